/*
 * Drives the queue processor with scripted engines that do nothing until a test finishes their
 * command, so each transfer can be stepped through by hand. A test queues files and starts the
 * queue; each engine then holds a connect command, and after a good reply a transfer. A reply is
 * set on the engine first and reaches the processor only through OnEngineEvent. The tests then
 * read the failed and successful lists, the engine records and what the test services noted down,
 * such as finished items, prompts and actions. The later tests add a fake browsing tab whose
 * engine, listing or folder walk the queue has to take into account.
 */
#include "queuetestsupport.h"
#include "state/recursiveoperation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace {

class QueueProcessing : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/queueproc-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        server.SetHost(L"ftp.example.test", 21);
        remote.SetPath(L"/pub");
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup cannot end the test
        // run.
        std::filesystem::remove_all(m_dir, ec);
    }

    CLocalPathName Local() const { return CLocalPathName(wxString::FromUTF8(m_dir) + L"/"); }
    void Download(const wxString& name, int priority = 2) {
        f.queue.QueueFile(false, true, name, wxString(), Local(), remote, server, 100);
        // Priority 2 is taken as what a new file already has. Otherwise the file just queued is
        // found through Last, which holds because the fixture queues for a single server.
        if (priority != 2)
            Last()->SetPriority(priority);
    }
    // Finds the newest child of the last server. Both calls pass false so that status rows are not
    // counted. There must be at least one server, and its last child must be a file item.
    CFileItem* Last() const {
        CServerItem* item = f.queue.ServerItems().back();
        return static_cast<CFileItem*>(item->GetChild(item->GetChildrenCount(false) - 1, false));
    }
    // The engines and records are made on the first start.
    void Start(int transfers = 2) {
        // The number of transfers is set before the engines are created, so that as many exist as
        // the test asks for.
        f.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, transfers);
        f.queue.CreateTransferEngines();
        f.queue.CommitQueuedItems(true);
    }
    CScriptedQueueEngine& Engine(std::size_t i) { return *f.services.engines.at(i); }
    void Done(std::size_t engine, int code) {
        // Finish only leaves the reply in the engine; the queue acts on it during the call that
        // follows. Tests that need something in between do the two steps themselves.
        Engine(engine).Finish(code);
        f.queue.OnEngineEvent(&Engine(engine));
    }
    // What the engines reported reaches the queue.
    void Deliver() {
        // Also calls for engines that have nothing to report, which the queue has to take without
        // harm.
        for (CScriptedQueueEngine* engine : f.services.engines)
            f.queue.OnEngineEvent(engine);
    }
    // Record 0 is the place for a tab's borrowed engine, so engine 0 belongs to record 1 and
    // engine 1 to record 2.
    QueueEngineRecord& Record(std::size_t i) { return *f.queue.Records().at(i); }
    // Connects engine i and lets its transfer begin.
    void Connect(std::size_t engine) {
        // A failed ASSERT leaves this helper only, and the calling test goes on.
        ASSERT_EQ(Engine(engine).running, cmd_connect);
        Done(engine, WH_REPLY_OK);
        ASSERT_EQ(Engine(engine).running, cmd_transfer);
    }

    std::string m_dir;
    CQueueFixture f;
    CServerRecord server;
    CServerPath remote;
};

// Three files run over two engines. When a is done, engine 0 goes straight on to c; b ends on
// engine 1 with c still running, so the completion action has to wait until engine 0 finishes
// again.
TEST_F(QueueProcessing, RunsWithinTheLimitAndEndsOnce) {
    Download(L"a");
    Download(L"b");
    Download(L"c");
    f.queue.SetActionAfterCompletion(ACTIONAFTER_SHOWMESSAGE);
    Start(2);
    EXPECT_EQ(f.queue.ActiveCount(), 2) << "two engines, the third item waits";
    EXPECT_EQ(f.queue.GetMode(), QUEUEMODE_IMMEDIATE);
    // One server row, three files and two status rows make six.
    EXPECT_EQ(f.queue.ItemCount(), 1 + 3 + 2) << "a status row below each running file";
    Connect(0);
    Connect(1);
    const auto& transfer = static_cast<const CCargoholdCommand&>(*Engine(0).LastCommand());
    EXPECT_TRUE(transfer.Download());
    EXPECT_TRUE(transfer.GetTransferSettings().binary);
    EXPECT_EQ(transfer.GetLocalFile(), Local().GetPath() + L"a");

    Done(0, WH_REPLY_OK);
    EXPECT_EQ(f.successful.FileCount(), 1);
    EXPECT_EQ(Engine(0).running, cmd_transfer) << "the connected engine takes the third item without connecting";
    Done(1, WH_REPLY_OK);
    // One engine is idle now, but the queue is not done while the other still transfers.
    EXPECT_EQ(f.services.actions.size(), 0u);
    Done(0, WH_REPLY_OK);
    EXPECT_EQ(f.successful.FileCount(), 3);
    EXPECT_TRUE(f.queue.ServerItems().empty());
    EXPECT_EQ(f.queue.ItemCount(), 0);
    EXPECT_EQ(f.queue.GetMode(), QUEUEMODE_OFF);
    EXPECT_EQ(f.services.actions, std::vector<int>{ACTIONAFTER_SHOWMESSAGE});
    EXPECT_EQ(f.queue.GetActionAfterCompletion(), ACTIONAFTER_NONE);
    EXPECT_EQ(f.services.processingNotices, 2) << "on and off";
}

// Each row repeats one reply code until the file lands in the failed list. Besides the final
// state, this pins down the number of attempts and the reason shown to the user.
TEST_F(QueueProcessing, FailuresByReplyCode) {
    struct Row {
        const char* what;
        // When set, the connection succeeds first and the code answers the transfer; otherwise it
        // answers the connect command.
        bool inTransfer;
        int code;
        int attempts; // replies with this code until the item fails
        const wchar_t* reason;
        const wchar_t* systemReason = L""; // what the engine gives with a local failure
    };
    // "Reconnect count" 2: three attempts, except where one failure is final.
    const Row rows[] = {
        {"timeout while connecting", false, WH_REPLY_TIMEOUT | WH_REPLY_ERROR, 3, L"Timeout"},
        {"refused connection", false, WH_REPLY_ERROR, 3, L"Connection attempt failed"},
        {"disconnected while connecting", false, WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, 3,
         L"Disconnected from server"},
        {"local write failed", true, WH_REPLY_WRITEFAILED | WH_REPLY_ERROR, 1, L"Could not write to local file"},
        {"local file not writable", true, WH_REPLY_WRITEFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, 1,
         L"Could not write to local file: Read-only file system", L"Read-only file system"},
        {"critical error", true, WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, 1, L"Could not start transfer"},
        {"transfer error", true, WH_REPLY_ERROR, 3, L"Could not start transfer"},
        {"timeout in transfer", true, WH_REPLY_TIMEOUT | WH_REPLY_ERROR, 3, L"Timeout"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row gets its own queue, so the lists and counts start at zero and no connection is
        // carried over.
        CQueueFixture g;
        g.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
        g.queue.CreateTransferEngines();
        g.queue.QueueFile(false, true, L"x", wxString(), Local(), remote, server, 5);
        g.queue.CommitQueuedItems(true);
        CScriptedQueueEngine& engine = *g.services.engines.at(0);
        for (int attempt = 0; attempt < row.attempts; ++attempt) {
            // Makes a connection whenever the engine is back at connecting, so the row's code
            // always meets a transfer. An engine still connected skips this.
            if (row.inTransfer && engine.running == cmd_connect) {
                engine.Finish(WH_REPLY_OK);
                g.queue.OnEngineEvent(&engine);
            }
            ASSERT_NE(engine.running, 0) << "attempt " << attempt;
            // Checked before every reply, so a file that fails one attempt early is noticed as
            // well as one that fails late.
            ASSERT_EQ(g.failed.FileCount(), 0) << "attempt " << attempt;
            engine.Finish(row.code, row.systemReason);
            g.queue.OnEngineEvent(&engine);
        }
        ASSERT_EQ(g.failed.FileCount(), 1);
        EXPECT_EQ(g.successful.FileCount(), 0) << "a failure is never a success";
        ASSERT_EQ(g.services.finished.size(), 1u);
        // The file is reported as finished once, after the last attempt; the retries before it
        // report nothing.
        EXPECT_EQ(g.services.finished[0].reason, RESET_FAILURE);
        EXPECT_EQ(g.services.finished[0].status, row.reason);
        EXPECT_EQ(g.queue.ActiveCount(), 0);
        EXPECT_EQ(g.queue.GetMode(), QUEUEMODE_OFF);
    }
}

TEST_F(QueueProcessing, ATransferRefusedAtOnceFailsWithItsReason) {
    // The engine refuses the transfer command itself (a local file it cannot open): the failed row tells why,
    // and a critical refusal is not tried again.
    const struct {
        int code;
        int transfers; // transfer commands until the item fails
        const wchar_t* systemReason;
        const wchar_t* reason;
    } rows[] = {
        {WH_REPLY_ERROR, 3, L"", L"Could not start transfer"},
        {WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, 1, L"", L"Could not start transfer"},
        {WH_REPLY_WRITEFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, 1, L"Permission denied",
         L"Could not write to local file: Permission denied"},
    };
    for (const auto& row : rows) {
        CQueueFixture g;
        g.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
        g.queue.CreateTransferEngines();
        CScriptedQueueEngine& engine = *g.services.engines.at(0);
        // The transfer command gets its final code as the direct answer, with no event to follow.
        // Other commands answer that they would block and stay open until Finish. Capturing row by
        // reference is fine because the engine lives only for this pass of the loop.
        engine.answer = [&row](const CCommand& command) {
            return command.GetId() == cmd_transfer ? row.code : WH_REPLY_WOULDBLOCK;
        };
        engine.failureReason = row.systemReason;
        g.queue.QueueFile(false, false, L"gone.txt", wxString(), Local(), remote, server, 5);
        g.queue.CommitQueuedItems(true);
        engine.Finish(WH_REPLY_OK);
        // The good reply to the connect starts the first transfer, and all refused attempts run
        // inside this one call. No further event is needed before the file is in the failed list.
        g.queue.OnEngineEvent(&engine);
        ASSERT_EQ(g.failed.FileCount(), 1);
        EXPECT_EQ(engine.CountCommands(cmd_transfer), row.transfers);
        ASSERT_EQ(g.services.finished.size(), 1u);
        EXPECT_EQ(g.services.finished[0].status, row.reason);
        EXPECT_EQ(g.queue.GetMode(), QUEUEMODE_OFF);
    }
}

TEST_F(QueueProcessing, OnlyTheTransfersOwnSuccessCounts) {
    Download(L"a");
    Start(1);
    Connect(0);
    // A late reply of another command is no success of the transfer.
    Engine(0).running = cmd_list;
    Done(0, WH_REPLY_OK);
    EXPECT_EQ(f.successful.FileCount(), 0);
    EXPECT_EQ(Last()->errorCount, 1);
    EXPECT_EQ(Engine(0).running, cmd_transfer) << "sent again";
    Done(0, WH_REPLY_OK);
    EXPECT_EQ(f.successful.FileCount(), 1);
}

// Stops the queue with a in transfer and b still connecting, then starts it again and removes a
// running file.
TEST_F(QueueProcessing, StopPutsRunningItemsBackQueued) {
    Download(L"a");
    Download(L"b");
    Start(2);
    Connect(0);
    Engine(0).Progress(500);
    f.queue.OnEngineEvent(&Engine(0));
    f.queue.SetActive(false);
    // Stopping only cancels the commands. The files are put back when the engines' replies reach
    // the queue.
    Deliver();
    EXPECT_EQ(f.queue.ActiveCount(), 0);
    EXPECT_EQ(f.successful.FileCount() + f.failed.FileCount(), 0) << "cancel is neither success nor failure";
    CServerItem* serverItem = f.queue.ServerItems().at(0);
    for (CQueueItem* child : serverItem->Children()) {
        auto* file = static_cast<CFileItem*>(child);
        EXPECT_TRUE(file->Queued());
        EXPECT_FALSE(file->IsActive());
        EXPECT_EQ(file->statusText, L"Interrupted by user");
        EXPECT_EQ(file->errorCount, 0);
    }
    // Child 0 is a, the file that had reported 500 bytes. Its next attempt is to continue and not
    // start over.
    EXPECT_EQ(static_cast<CFileItem*>(serverItem->GetChild(0, false))->retryAction, CFileExistsNotification::resume)
        << "it had made progress";
    EXPECT_EQ(f.queue.ItemCount(), 3) << "the status rows are gone";

    // Removing a running item cancels it and removes it, without a success.
    f.queue.SetActive(true);
    // Both files are queued ones now, and starting the queue again takes them up.
    ASSERT_EQ(f.queue.ActiveCount(), 2);
    f.queue.RemoveItem(serverItem->GetChild(0, false));
    // As with stopping, a running file leaves the queue only after its engine has answered the
    // cancel.
    Deliver();
    EXPECT_EQ(f.queue.ActiveCount(), 1);
    EXPECT_EQ(f.services.finished.back().reason, RESET_REMOVE);
    EXPECT_EQ(f.successful.FileCount(), 0);
}

// Engine 1 loses its connection attempt for b while engine 0 is connected and idle. Instead of
// counting an error, the queue gives b to engine 0, which needs no new connection.
TEST_F(QueueProcessing, DisconnectedWhileAnotherEngineIsConnectedMovesTheItem) {
    Download(L"a");
    Download(L"b");
    Start(2);
    Connect(0);
    Done(0, WH_REPLY_OK); // engine 0 stays connected and idle
    ASSERT_FALSE(Record(1).active);
    ASSERT_TRUE(Engine(0).connected);
    CFileItem* b = static_cast<CFileItem*>(f.queue.ServerItems().at(0)->GetChild(0, false));
    Done(1, WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
    EXPECT_EQ(b->errorCount, 0) << "exactly 0x42 with another engine connected is no error";
    // Record 1 is the record of engine 0, so the file has changed engines.
    EXPECT_EQ(b->engineRecord, &Record(1));
    EXPECT_EQ(Engine(0).running, cmd_transfer) << "the connected engine took the item";
    EXPECT_EQ(Engine(0).CountCommands(cmd_transfer), 2);
    Done(0, WH_REPLY_OK);
    EXPECT_EQ(f.successful.FileCount(), 2);
}

// An attempt that breaks off is forgiven only when it got past the furthest byte so far. The
// counted errors run 0 after 1000 bytes, 1 after 1000 again, 1 after 5000, 2 after no data, and
// the second 5000 is the third error and ends the file.
TEST_F(QueueProcessing, ResumesOnlyWhenTheAttemptGotFurther) {
    Download(L"big");
    Start(1);
    Connect(0);
    CFileItem* item = Last();
    // Reports progress, breaks the connection and answers the reconnect, so that the next call
    // finds a transfer running. A negative offset stands for an attempt that moved no data.
    auto breakAfter = [&](std::int64_t offset) {
        if (offset >= 0) {
            Engine(0).Progress(offset);
            f.queue.OnEngineEvent(&Engine(0));
        }
        Done(0, WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
        // After the last counted failure nothing is left to connect for, so the reply is sent only
        // if the engine is connecting.
        if (Engine(0).running == cmd_connect)
            Done(0, WH_REPLY_OK);
    };
    breakAfter(1000);
    EXPECT_EQ(item->errorCount, 0) << "data moved";
    EXPECT_EQ(item->retryAction, CFileExistsNotification::resume);

    // The resumed attempt asks about the existing file: it is resumed.
    auto* request = new CFileExistsNotification;
    request->canResume = true;
    // The request is placed as if the engine had raised it; the following event lets the queue
    // pick it up and answer it.
    Engine(0).pending.push_back(request);
    f.queue.OnEngineEvent(&Engine(0));
    ASSERT_EQ(f.services.requests.size(), 1u);
    EXPECT_EQ(static_cast<CFileExistsNotification&>(*f.services.requests[0]).overwriteAction,
              CFileExistsNotification::resume);

    // A server that ignores REST sends the same bytes again: no further, so it counts.
    breakAfter(1000);
    EXPECT_EQ(item->errorCount, 1);
    breakAfter(5000);
    EXPECT_EQ(item->errorCount, 1) << "further than ever";
    breakAfter(-1);
    EXPECT_EQ(item->errorCount, 2);
    breakAfter(5000);
    EXPECT_EQ(f.failed.FileCount(), 1) << "the same byte again: the third counted failure ends it";
    EXPECT_EQ(f.services.finished.back().status, L"Disconnected from server");
}

TEST_F(QueueProcessing, AnItemIsNeverAskedAboutItsOwnPartialFile) {
    // Once an attempt moved data, every later file-exists request of the item is answered by the queue: resume
    // where the target holds the item's bytes, overwrite where a download that replaced an existing file broke
    // off (the old file is left as it was, so appending to it would corrupt it). Neither the item's default
    // (here skip) nor the user can turn the partial file into a success.
    const struct Row {
        const char* what;
        bool download;
        bool existed;       // the target existed: the first attempt asked, answered by the item's default
        std::int64_t start; // where the first attempt's data started
        // What the request itself says about resuming. When it is false, even a file that holds
        // the right bytes has to be overwritten.
        bool canResume;
        // The answer expected in both later attempts. For a download over an existing file it
        // turns on the start: from 0 the old file is not part of this transfer, so overwrite; from
        // 4000 the data was being added to it, so resume.
        int expected;
    } rows[] = {
        {"new local file", true, false, 0, true, CFileExistsNotification::resume},
        {"new local file, the request cannot resume", true, false, 0, false, CFileExistsNotification::overwrite},
        {"existing local file overwritten", true, true, 0, true, CFileExistsNotification::overwrite},
        {"existing local file resumed", true, true, 4000, true, CFileExistsNotification::resume},
        {"existing remote file overwritten", false, true, 0, true, CFileExistsNotification::resume},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CQueueFixture g;
        g.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
        g.queue.CreateTransferEngines();
        g.queue.QueueFile(false, row.download, L"big", wxString(), Local(), remote, server, 1 << 20);
        g.queue.CommitQueuedItems(true);
        CServerItem* serverItem = g.queue.ServerItems().at(0);
        auto* item = static_cast<CFileItem*>(serverItem->GetChild(0, false));
        item->binary = true;
        // Skip would end the file without moving data, so an answer that wrongly came from this
        // default would show at once.
        serverItem->SetDefaultFileExistsAction(CFileExistsNotification::skip, DIRECTION_BOTH);
        CScriptedQueueEngine& engine = *g.services.engines.at(0);
        auto deliver = [&] { g.queue.OnEngineEvent(&engine); };
        // Raises a file-exists request on the running transfer and returns the action the queue
        // filled in. EXPECT is used because ASSERT cannot stand in a function that returns a
        // value.
        auto ask = [&]() -> int {
            auto* request = new CFileExistsNotification;
            request->download = row.download;
            request->canResume = row.canResume;
            engine.pending.push_back(request);
            const std::size_t before = g.services.requests.size();
            deliver();
            EXPECT_EQ(g.services.requests.size(), before + 1);
            return static_cast<CFileExistsNotification&>(*g.services.requests.back()).overwriteAction;
        };
        engine.Finish(WH_REPLY_OK); // connected
        deliver();
        ASSERT_EQ(engine.running, cmd_transfer);
        if (row.existed) {
            EXPECT_EQ(ask(), CFileExistsNotification::skip) << "before any data moved the item's default holds";
        }
        // The first number is the position reached and the second where the data began, so the
        // resumed row goes from 4000 to 7000. From here on the file counts as having moved data.
        engine.Progress(row.start + 3000, row.start);
        deliver();
        // The privileged parent's "500 OOPS: child died": the attempt fails on a connection that is going.
        engine.Finish(WH_REPLY_ERROR);
        deliver();
        // The failed attempt had moved 3000 bytes, so it is not counted.
        EXPECT_EQ(item->errorCount, 0);
        ASSERT_EQ(engine.running, cmd_transfer) << "sent again";
        EXPECT_EQ(ask(), row.expected);
        // That attempt moves nothing and dies with the connection: it counts, and the reconnect's attempt is
        // answered the same way.
        engine.Finish(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
        deliver();
        EXPECT_EQ(item->errorCount, 1);
        // This reply included the disconnect, so the engine has to connect before the third
        // attempt.
        ASSERT_EQ(engine.running, cmd_connect);
        engine.Finish(WH_REPLY_OK);
        deliver();
        EXPECT_EQ(ask(), row.expected);
        engine.Finish(WH_REPLY_OK);
        deliver();
        EXPECT_EQ(g.successful.FileCount(), 1);
        EXPECT_EQ(g.failed.FileCount(), 0);
    }
}

// Two engines need the same password at the same time. Both records wait, one prompt is posted,
// and its answer serves both.
TEST_F(QueueProcessing, OnePasswordPromptAtATime) {
    server.SetLogonType(ASK);
    server.SetUser(L"user");
    Download(L"a");
    Download(L"b");
    Start(2);
    EXPECT_EQ(Record(1).state, ENGINESTATE_ASKPASSWORD);
    EXPECT_EQ(Record(2).state, ENGINESTATE_ASKPASSWORD);
    EXPECT_EQ(f.services.passwordPosts, 1) << "one prompt is posted for both";
    f.services.promptAnswer = L"secret";
    // Called by hand in place of the posted prompt, which the test services only count.
    f.queue.AskForPasswords();
    EXPECT_EQ(f.services.prompts, 1) << "the second finds the password in the cache";
    EXPECT_EQ(Engine(0).running, cmd_connect);
    EXPECT_EQ(Engine(1).running, cmd_connect);
    // Engine 1 belongs to the record that was not prompted for, so its password can only have come
    // from the cache.
    EXPECT_EQ(static_cast<const CConnectCommand&>(*Engine(1).LastCommand()).GetServer().GetPass(), L"secret");

    // A refused password is forgotten; the record waits for the user again.
    Done(0, WH_REPLY_PASSWORDFAILED | WH_REPLY_ERROR);
    // The rejected password has to leave the cache, or the next attempt would send it again
    // without asking.
    EXPECT_EQ(f.services.passwords.count(L"ftp.example.test"), 0u);
    EXPECT_EQ(Record(1).pItem->errorCount, 1);
    EXPECT_EQ(Record(1).pItem->statusText, L"Waiting for password");
    EXPECT_EQ(Record(1).state, ENGINESTATE_ASKPASSWORD);
    EXPECT_EQ(f.services.passwordPosts, 2);
    // Cancelled: the item leaves the queue.
    f.services.promptAnswer.clear();
    f.queue.AskForPasswords();
    EXPECT_EQ(f.services.finished.back().reason, RESET_REMOVE);
}

// An empty source name with a target name queues a folder. The queue creates it on disk itself,
// without a connection.
TEST_F(QueueProcessing, DownloadFolderItems) {
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // queue runs.
    std::ofstream(m_dir + "/blocker") << "a file";
    f.queue.QueueFile(false, true, wxString(), L"made", Local(), remote, server, -1);
    f.queue.QueueFile(false, true, wxString(), L"blocker", Local(), remote, server, -1);
    CFileItem* blocked = Last();
    // Below a file: cannot be made.
    const_cast<CLocalPathName&>(blocked->GetLocalPath()).AddSegment(L"sub");
    Start(1);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir + "/made"));
    EXPECT_EQ(f.services.engines.at(0)->commands.size(), 0u) << "folder items never reach an engine";
    ASSERT_EQ(f.failed.FileCount(), 1);
    std::error_code expected;
    // Provokes the same error directly to learn the system's wording, which differs between
    // platforms and languages.
    std::filesystem::create_directories(m_dir + "/blocker/sub", expected);
    ASSERT_TRUE(expected);
    EXPECT_EQ(f.services.finished.back().status, wxString::FromUTF8(expected.message()))
        << "the system's reason, not silence";
    EXPECT_TRUE(f.queue.ServerItems().empty());
}

TEST_F(QueueProcessing, LimitsAndPriorities) {
    // With three engines and this limit d1 and u1 run, while d2 stays waiting although an engine
    // is free.
    f.services.options.SetOptionNumber(OPTION_CONCURRENTDOWNLOADLIMIT, 1);
    Download(L"d1");
    Download(L"d2");
    f.queue.QueueFile(false, false, L"u1", wxString(), Local(), remote, server, 1);
    Start(3);
    EXPECT_EQ(f.queue.ActiveCount(), 2) << "one download and the upload";
    CServerRecord other;
    other.SetHost(L"other.test", 21);
    f.queue.SetActive(false);
    Deliver();
    ASSERT_EQ(f.queue.ActiveCount(), 0);

    // Highest of a later server goes before High of the first.
    CQueueFixture g;
    g.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
    g.queue.CreateTransferEngines();
    g.queue.QueueFile(false, true, L"high", wxString(), Local(), remote, server, 1);
    static_cast<CFileItem*>(g.queue.ServerItems()[0]->GetChild(0, false))->SetPriority(3);
    g.queue.QueueFile(false, true, L"highest", wxString(), Local(), remote, other, 1);
    // Priority 4 on the second server against 3 on the first: servers are not simply worked off in
    // order.
    static_cast<CFileItem*>(g.queue.ServerItems()[1]->GetChild(0, false))->SetPriority(4);
    g.queue.CommitQueuedItems(true);
    ASSERT_NE(g.queue.Records().at(1)->pItem, nullptr);
    EXPECT_EQ(g.queue.Records().at(1)->pItem->GetSourceFile(), L"highest");
}

// Each pair is the sum of the known sizes and whether any size is unknown. File a gives 100; b,
// without a size, leaves 100 but sets the flag; giving b 50 bytes makes 150 and clears it.
TEST_F(QueueProcessing, TheStatusBarHearsEveryChangeOfTheTotals) {
    using Sizes = std::vector<std::pair<std::int64_t, bool>>;
    Download(L"a");
    f.queue.QueueFile(false, true, L"b", wxString(), Local(), remote, server, -1);
    CFileItem* unknown = Last();
    f.queue.UpdateItemSize(unknown, 50);
    f.queue.RefreshQueueTotals();
    EXPECT_EQ(f.services.queueSizes, (Sizes{{100, false}, {100, true}, {150, false}}))
        << "a recount that finds the same totals tells nothing";
    // Removing b takes its 50 bytes off again without a separate refresh.
    f.queue.RemoveQueueItem(unknown, true, true, true);
    EXPECT_EQ(f.services.queueSizes.back(), (std::pair<std::int64_t, bool>{100, false}));
}

} // namespace

namespace {

// A tab connected to the server, whose engine the queue may borrow.
class CFakeTab final : public CQueueTab {
public:
    const CServerRecord* GetServer() const override { return &server; }
    // The interface asks for a changeable engine from a const method, hence the cast.
    CWharfsideEngine* GetEngine() const override { return const_cast<CWharfsideEngine*>(&engine); }
    void AskExclusiveEngine(bool request) override { asks.push_back(request); }
    // The tab never grants its engine, so a queue that asked for it stays waiting for as long as
    // the test runs.
    CWharfsideEngine* GetGrantedEngine(int) override { return nullptr; }
    void ReleaseExclusiveEngine() override { ++releases; }
    // Without a listing path the tab reports no listing. Only the refresh test sets one, so the
    // other tests see no extra list commands.
    bool GetListing(CServerPath& path, CSeqTime& time) const override {
        path = listingPath;
        time = listingTime;
        return !listingPath.IsEmpty();
    }
    void RefreshLocalFile(const wxString& path) override { refreshed.push_back(path); }
    int GetRecursionMode() const override { return recursionMode; }
    // Notes the request and takes on the new mode, so later questions about the mode see the
    // change.
    bool SwitchRecursionMode(int mode) override {
        switches.push_back(mode);
        recursionMode = mode;
        return true;
    }

    int recursionMode = RECURSE_NONE;
    std::vector<int> switches;
    CServerRecord server;
    CWharfsideEngine engine;
    std::vector<bool> asks;
    int releases = 0;
    CServerPath listingPath;
    CSeqTime listingTime;
    std::vector<wxString> refreshed;
};

class CTabServices final : public CTestQueueServices {
public:
    // Hands out the address of a member, so the services object has to outlive the queue that uses
    // the tab.
    std::vector<CQueueTab*> Tabs() override { return {&tab}; }
    CFakeTab tab;
};

// The server allows one connection and the tab is already on that server. Though two engines are
// free, the queue asks for the tab's engine for a and lets b wait.
TEST(QueueBorrowing, ASingleConnectionServerWaitsForTheTabsEngine) {
    CTabServices services;
    CQueueListModel failed(L"Failed transfers");
    CQueueListModel successful(L"Successful transfers");
    CQueueProcessor queue(services, failed, successful);
    CServerRecord server;
    server.SetHost(L"single.example.test", 21);
    server.SetMaximumMultipleConnections(1);
    services.tab.server = server;
    services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 2);
    queue.CreateTransferEngines();
    CServerPath remote;
    remote.SetPath(L"/pub");
    queue.QueueFile(false, true, L"a", wxString(), CLocalPathName(L"/tmp/"), remote, server, 1);
    queue.QueueFile(false, true, L"b", wxString(), CLocalPathName(L"/tmp/"), remote, server, 1);
    queue.CommitQueuedItems(true);

    // Record 0 takes the borrowed engine; the queue's own engines begin at record 1.
    const QueueEngineRecord& borrowed = *queue.Records().at(0);
    EXPECT_TRUE(borrowed.active);
    EXPECT_EQ(borrowed.state, ENGINESTATE_WAITBROWSING);
    EXPECT_EQ(borrowed.pEngine, &services.tab.engine);
    EXPECT_EQ(borrowed.pItem->statusText, L"Waiting for browsing connection");
    EXPECT_EQ(services.tab.asks, std::vector<bool>{true});
    EXPECT_EQ(queue.ActiveCount(), 1) << "no second connection is opened";
    for (CScriptedQueueEngine* engine : services.engines)
        EXPECT_TRUE(engine->commands.empty());

    // Stopping withdraws the request and gives the engine back.
    queue.SetActive(false);
    EXPECT_EQ(services.tab.asks, (std::vector<bool>{true, false}));
    EXPECT_EQ(services.tab.releases, 1);
    EXPECT_EQ(queue.Records().at(0)->pEngine, nullptr);
    EXPECT_EQ(failed.FileCount() + successful.FileCount(), 0);
}

} // namespace

namespace {

// A processor whose services have one tab, walking in the given mode.
struct CTabQueue {
    explicit CTabQueue(int recursionMode) { services.tab.recursionMode = recursionMode; }
    CTabServices services;
    CQueueListModel failed{L"Failed transfers"};
    CQueueListModel successful{L"Successful transfers"};
    CQueueProcessor queue{services, failed, successful};
};

// Only the two download modes change when the queue stops, each to its queueing partner, and the
// flat one stays flat. The other modes show that unrelated walks are left as they are.
TEST(QueueWalks, StoppingTurnsDownloadWalksIntoQueueing) {
    const struct {
        int mode;
        std::vector<int> switches;
    } rows[] = {{RECURSE_NONE, {}},
                {RECURSE_DOWNLOAD, {RECURSE_ADD_TO_QUEUE}},
                {RECURSE_DOWNLOAD_FLAT, {RECURSE_ADD_TO_QUEUE_FLAT}},
                {RECURSE_ADD_TO_QUEUE, {}},
                {RECURSE_DELETE, {}},
                {RECURSE_LIST, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        CTabQueue t(row.mode);
        CTabServices& services = t.services;
        CQueueProcessor& queue = t.queue;
        queue.SetActive(true);
        EXPECT_TRUE(services.tab.switches.empty()) << "starting leaves the walk alone";
        queue.SetActive(false);
        EXPECT_EQ(services.tab.switches, row.switches);
    }
}

// One file is run to its end with the tab in each mode. It succeeds in every case, but while the
// tab walks to download the completion action is held back.
TEST(QueueWalks, TheActionAfterCompletionWaitsForADownloadWalk) {
    // More files are coming while a tab walks to download; a walk that only queues adds nothing to this run.
    const struct {
        int mode;
        std::vector<int> actions;
    } rows[] = {{RECURSE_DOWNLOAD, {}},
                {RECURSE_DOWNLOAD_FLAT, {}},
                {RECURSE_ADD_TO_QUEUE, {ACTIONAFTER_SHOWMESSAGE}},
                {RECURSE_NONE, {ACTIONAFTER_SHOWMESSAGE}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        CTabQueue t(row.mode);
        CTabServices& services = t.services;
        CQueueProcessor& queue = t.queue;
        services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
        queue.CreateTransferEngines();
        queue.SetActionAfterCompletion(ACTIONAFTER_SHOWMESSAGE);
        CServerRecord server;
        server.SetHost(L"walked.example.test", 21);
        CServerPath remote;
        remote.SetPath(L"/pub");
        queue.QueueFile(false, true, L"a", wxString(), CLocalPathName(L"/tmp/"), remote, server, 1);
        queue.CommitQueuedItems(true);
        CScriptedQueueEngine& engine = *services.engines.at(0);
        // Answers first the connection and then the transfer, checking that the engine is at the
        // right command before each reply.
        for (int command : {cmd_connect, cmd_transfer}) {
            ASSERT_EQ(engine.running, command);
            engine.Finish(WH_REPLY_OK);
            queue.OnEngineEvent(&engine);
        }
        EXPECT_EQ(t.successful.FileCount(), 1);
        EXPECT_EQ(services.actions, row.actions);
    }
}

TEST(QueueBorrowing, TheTabsListingIsRefreshedOnceAfterTheQueueRan) {
    CTabServices services;
    CQueueListModel failed(L"Failed transfers");
    CQueueListModel successful(L"Successful transfers");
    CQueueProcessor queue(services, failed, successful);
    CServerRecord server;
    server.SetHost(L"browsed.example.test", 21);
    services.tab.server = server;
    services.tab.listingPath.SetPath(L"/pub");
    services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
    queue.CreateTransferEngines();
    CScriptedQueueEngine& engine = *services.engines.at(0);
    // The second round queues the same file for the same directory, to show that the listing is
    // not asked for again.
    for (int round = 0; round < 2; ++round) {
        queue.QueueFile(false, true, L"a", wxString(), CLocalPathName(L"/tmp/"), services.tab.listingPath, server, 1);
        queue.CommitQueuedItems(true);
        // If the engine is still connected from the round before, it goes straight to the
        // transfer.
        if (engine.running == cmd_connect) {
            engine.Finish(WH_REPLY_OK);
            queue.OnEngineEvent(&engine);
        }
        ASSERT_EQ(engine.running, cmd_transfer);
        engine.Finish(WH_REPLY_OK);
        queue.OnEngineEvent(&engine);
        if (round == 0) {
            // The listing goes out once the last transfer is done, on the engine that ran it.
            ASSERT_EQ(engine.running, cmd_list) << "the tab shows this server's directory";
            const auto& list = static_cast<const CListCommand&>(*engine.LastCommand());
            EXPECT_EQ(list.GetPath().GetPath(), L"/pub");
            EXPECT_EQ(list.GetFlags(), 2);
            engine.Finish(WH_REPLY_OK);
            queue.OnEngineEvent(&engine);
        } else
            EXPECT_EQ(engine.running, 0) << "the same listing is not refreshed twice";
        EXPECT_EQ(queue.ActiveCount(), 0);
    }
    EXPECT_EQ(engine.CountCommands(cmd_list), 1);
    // Unlike the remote listing, the local file is reported after each download, so the same path
    // appears twice.
    EXPECT_EQ(services.tab.refreshed, (std::vector<wxString>{L"/tmp/a", L"/tmp/a"})) << "the local views learn of it";
    EXPECT_EQ(successful.FileCount(), 2);
}

} // namespace
