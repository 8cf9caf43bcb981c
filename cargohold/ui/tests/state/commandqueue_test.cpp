/*
 * Drives one tab's command queue against a scripted engine and checks what is sent, what stays
 * queued and what is announced. A test loads replies, queues commands and plays the end of a
 * pending one through Finish, then compares the engine's log of command ids, the queue length, the
 * bells and the state events. WH_REPLY_WOULDBLOCK keeps a command in front until Finish, while
 * WH_REPLY_OK ends it inside the call that sent it. Entries in replies are used up in order, one
 * per engine call, before defaultReply answers, so both must be set before the call they are meant
 * for.
 */
#include "app/recentserversfile.h"
#include "commands.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/logincache.h"
#include "state/state.h"
#include "tabtestsupport.h"

#include <climits>

namespace {

// Receives the exclusive-engine grants as the transfer queue view would.
class CGrantReceiver final : public wxEvtHandler {
public:
    CGrantReceiver() { Bind(whEVT_GRANTEXCLUSIVEENGINE, &CGrantReceiver::OnGrant, this); }
    void OnGrant(CExclusiveEngineEvent& event) { grants.push_back(event.GetInt()); }
    // Runs the posted events by hand, as no event loop does it here. The pending list is null
    // until something is posted, and one ProcessPendingEvents call may handle just one event,
    // hence the check and the loop.
    void Deliver() {
        while (m_pendingEvents && !m_pendingEvents->IsEmpty())
            ProcessPendingEvents();
    }
    std::vector<int> grants;
};

class CommandQueueTest : public CTabTest {
protected:
    // The handler is registered after the tab is made, so events from creating the tab are not in
    // the counts. Pointing queueView at m_receiver brings the grants to this fixture.
    void SetUp() override {
        CTabTest::SetUp();
        m_state = NewTab();
        m_queue = m_state->GetCommandQueue();
        m_engine = &EngineOf(m_state);
        m_idle = std::make_unique<CRecordingHandler>();
        CContextStateRegistry::Get().RegisterHandler(m_idle.get(), STATENOTIFY_REMOTE_IDLE, false, false);
        m_frame.queueView = &m_receiver;
    }
    void TearDown() override {
        // Destroyed before the base class takes the tab down, so it records nothing from the
        // teardown.
        m_idle.reset();
        CTabTest::TearDown();
    }

    // Plays the engine's report that an operation ended. The default cmd_none stands for a notice
    // that belongs to no particular command, which the queue treats differently from one with an
    // id.
    void Finish(int reply, int commandId = cmd_none) {
        m_queue->OnCommandFinished(new COperationNotification(reply, commandId));
    }
    // A connected tab whose connect succeeded.
    void Connect(const CServerRecord& server) {
        // Just the connect blocks, so Finish has a pending command to end.
        m_engine->replies = {WH_REPLY_WOULDBLOCK};
        m_state->Connect(server, CServerPath());
        Finish(WH_REPLY_OK, cmd_connect); // the list of the current directory then answers 0
        // Both logs are emptied so that tests count from the connected state: a later "4 1" does
        // not include this connect and its list.
        m_engine->commandIds.clear();
        m_idle->events.clear();
    }

    CContextState* m_state = nullptr;
    CEngineCommandQueue* m_queue = nullptr;
    CScriptedEngine* m_engine = nullptr;
    std::unique_ptr<CRecordingHandler> m_idle;
    CGrantReceiver m_receiver;
};

TEST_F(CommandQueueTest, BusyIsAnnouncedBeforeTheEngineSeesTheCommandAndIdleAfterIt) {
    // 99 means "not announced yet". Only the first event stores the count, so the later idle event
    // cannot overwrite it; had the engine been called first, the stored value would be 1 instead
    // of 0.
    size_t commandsWhenAnnounced = 99;
    m_idle->action = [&](CContextState*, t_state_notification) {
        if (commandsWhenAnnounced == 99)
            commandsWhenAnnounced = m_engine->commandIds.size();
    };
    m_queue->QueueCommand(new CRawCommand(L"NOOP"));
    EXPECT_EQ(commandsWhenAnnounced, 0u);
    EXPECT_EQ(m_idle->events.size(), 2u) << "busy, then idle after the reply 0";
    EXPECT_TRUE(m_queue->IsIdle());
}

TEST_F(CommandQueueTest, AWouldBlockCommandStaysInFrontUntilItsEnd) {
    m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    m_queue->QueueCommand(new CRawCommand(L"A"));
    m_queue->QueueCommand(new CRawCommand(L"B"));
    // One 11 for two queued commands: B is held back while A is pending, and queueing it raises no
    // second busy event.
    EXPECT_EQ(m_engine->Log(), "11");
    EXPECT_EQ(m_queue->GetQueuedCount(), 2u);
    EXPECT_EQ(m_idle->events.size(), 1u);

    // B is sent from inside Finish, so its reply must be set first. With WH_REPLY_OK it ends there
    // too, and the one new event is idle: none is raised between A and B.
    m_engine->defaultReply = WH_REPLY_OK;
    Finish(WH_REPLY_OK, cmd_raw);
    EXPECT_EQ(m_engine->Log(), "11 11");
    EXPECT_TRUE(m_queue->IsIdle());
    EXPECT_EQ(m_idle->events.size(), 2u);
}

// A command that meets "already connected": the queue disconnects and tries again.
TEST_F(CommandQueueTest, AlreadyConnected) {
    struct Row {
        const char* what;
        int disconnectReply;
        const char* log;
        size_t queuedAfter;
        int bells;
    };
    const Row rows[] = {
        {"the disconnect ends at once: the command runs again", WH_REPLY_OK, "1 2 1", 0, 0},
        {"the disconnect blocks: it waits in front of the command", WH_REPLY_WOULDBLOCK, "1 2", 2, 0},
        {"the disconnect fails: the command is dropped", WH_REPLY_ERROR, "1 2", 0, 1},
    };
    for (const Row& row : rows) {
        // The rows share one tab and queue, so the log and bell count restart here and each row
        // has to leave the queue empty for the next.
        m_engine->commandIds.clear();
        m_frame.bells = 0;
        // In order: the connect is refused, the disconnect gets the row's reply, and the repeated
        // connect succeeds. When the disconnect blocks or fails, the third entry stays unused and
        // the next assignment replaces it.
        m_engine->replies = {WH_REPLY_ERROR | WH_REPLY_ALREADYCONNECTED, row.disconnectReply, WH_REPLY_OK};
        m_queue->QueueCommand(new CConnectCommand(MakeServer()));
        EXPECT_EQ(m_engine->Log(), row.log) << row.what;
        EXPECT_EQ(m_queue->GetQueuedCount(), row.queuedAfter) << row.what;
        EXPECT_EQ(m_frame.bells, row.bells) << row.what;
        if (row.queuedAfter) {
            // The disconnect's end runs the connect again.
            m_engine->replies = {WH_REPLY_OK};
            Finish(WH_REPLY_OK, cmd_disconnect);
            EXPECT_EQ(m_engine->Log(), "1 2 1") << row.what;
            EXPECT_TRUE(m_queue->IsIdle()) << row.what;
        }
    }
}

TEST_F(CommandQueueTest, LostConnectionReconnectsWhenTheTabHasAServer) {
    Connect(MakeServer());
    // The first reply fails the list as not connected; the second keeps the connect that repairs
    // it pending, so the log can be checked between the two.
    m_engine->replies = {WH_REPLY_ERROR | WH_REPLY_NOTCONNECTED, WH_REPLY_WOULDBLOCK};
    m_state->ChangeRemoteDir(CServerPath(L"/pub"));
    EXPECT_EQ(m_engine->Log(), "4 1") << "a connect goes in front of the list";
    // Answers the list, which was kept behind the connect and is sent again from inside Finish.
    // The path check proves it is still the /pub request, and the bell stays silent because the
    // loss was repaired.
    m_engine->replies = {WH_REPLY_OK};
    Finish(WH_REPLY_OK, cmd_connect);
    EXPECT_EQ(m_engine->Log(), "4 1 4");
    EXPECT_EQ(m_engine->listPaths.back(), L"/pub");
    EXPECT_EQ(m_frame.bells, 0);
    EXPECT_TRUE(m_queue->IsIdle());
    EXPECT_TRUE(m_state->GetServer());
}

TEST_F(CommandQueueTest, NotConnectedWithoutAServerDropsTheCommand) {
    // One reply for each of the three commands below. A repair attempt would show up as an extra 1
    // in the log and shift the replies.
    m_engine->replies = {WH_REPLY_ERROR | WH_REPLY_NOTCONNECTED, WH_REPLY_ERROR | WH_REPLY_NOTCONNECTED,
                         WH_REPLY_ERROR | WH_REPLY_NOTCONNECTED};
    m_queue->QueueCommand(new CListCommand(CServerPath(L"/pub")));
    EXPECT_EQ(m_engine->Log(), "4");
    EXPECT_EQ(m_frame.bells, 1);
    EXPECT_TRUE(m_queue->IsIdle());
    // Connect and disconnect are never repaired by a connect.
    m_queue->QueueCommand(new CConnectCommand(MakeServer()));
    m_queue->QueueCommand(new CDisconnectCommand);
    EXPECT_EQ(m_engine->Log(), "4 1 2");
    // The count runs on from the dropped list: 1 plus one each for the connect and the disconnect.
    EXPECT_EQ(m_frame.bells, 3);
    EXPECT_TRUE(m_queue->IsIdle());
}

TEST_F(CommandQueueTest, FailedConnectDropsEverythingUpToTheNextConnectAndClearsTheServer) {
    CRecordingHandler serverNotices;
    CContextStateRegistry::Get().RegisterHandler(&serverNotices, STATENOTIFY_SERVER, false, false);
    m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    CServerRecord const server = MakeServer();
    m_state->Connect(server, CServerPath(L"/pub"));
    m_queue->QueueCommand(new CMkdirCommand(CServerPath(L"/pub/new")));
    m_queue->QueueCommand(new CConnectCommand(server));
    m_queue->QueueCommand(new CListCommand(CServerPath(L"/other")));
    // Connect queues two commands, the connect and a list of /pub; the mkdir, the second connect
    // and the second list make five.
    EXPECT_EQ(m_queue->GetQueuedCount(), 5u);
    EXPECT_EQ(m_state->GetTitle(), server.FormatServer());

    // Commands that relied on the failed connect go with it, but the next connect starts a new
    // attempt and is sent at once. It blocks, leaving itself and the list of /other: 2.
    Finish(WH_REPLY_ERROR | WH_REPLY_CRITICALERROR, cmd_connect);
    EXPECT_EQ(m_engine->Log(), "1 1") << "the list and the mkdir went";
    EXPECT_EQ(m_queue->GetQueuedCount(), 2u);

    // No further connect is queued, so the rest of the queue is dropped and the tab loses its
    // server.
    Finish(WH_REPLY_ERROR, cmd_connect);
    EXPECT_TRUE(m_queue->IsIdle());
    EXPECT_EQ(m_state->GetServer(), nullptr) << "no connect succeeded";
    EXPECT_EQ(m_state->GetTitle(), L"Not connected");
    // The handler lives on this function's stack, so the registry must let go of it before the
    // test returns.
    CContextStateRegistry::Get().UnregisterHandler(&serverNotices, STATENOTIFY_NONE);
}

TEST_F(CommandQueueTest, SuccessfulConnectKeepsTheServerWhenTheQueueRunsEmpty) {
    Connect(MakeServer());
    EXPECT_TRUE(m_state->SuccessfulConnect());
    EXPECT_TRUE(m_state->IsRemoteConnected());
}

TEST_F(CommandQueueTest, OnlyALogonThatSucceededReachesTheRecentServers) {
    // Marks the connect while it is still pending, then ends it with the given reply. The mark has
    // to come before Finish, because the outcome of the logon decides whether the server is
    // recorded.
    auto attempt = [&](const wxString& password, int reply) {
        m_engine->replies = {WH_REPLY_WOULDBLOCK};
        m_state->Connect(MakeServer(L"127.0.0.1", 21, L"user", password), CServerPath());
        m_state->AddToRecentServersOnLogon();
        Finish(reply, cmd_connect);
    };
    const int refused = WH_REPLY_ERROR | WH_REPLY_DISCONNECTED | WH_REPLY_PASSWORDFAILED;
    attempt(L"wrong", refused);
    EXPECT_TRUE(CRecentServersFile::GetServers(true).empty()) << "a refused logon went into the list";
    attempt(L"right", WH_REPLY_OK);
    ASSERT_EQ(CRecentServersFile::GetServers(true).size(), 1u);
    // A mistyped password afterwards leaves the entry that works as it was.
    attempt(L"wrong", refused);
    // Host, port and user are the same as before, so a premature update would show as a changed
    // password, not as a second entry.
    const std::list<CServerRecord> servers = CRecentServersFile::GetServers(true);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers.front().GetPass(), L"right");
    // A connect not marked (a site, a bookmark) adds nothing.
    m_engine->replies = {WH_REPLY_WOULDBLOCK};
    // A different host, so a wrong addition would raise the size to 2. It also follows a marked
    // logon that was refused, which shows that the old mark does not carry over to this success.
    m_state->Connect(MakeServer(L"127.0.0.2"), CServerPath());
    Finish(WH_REPLY_OK, cmd_connect);
    EXPECT_EQ(CRecentServersFile::GetServers(true).size(), 1u);
}

TEST_F(CommandQueueTest, FailedListingsReachTheStateAndLinksThatAreFilesAreAnnounced) {
    Connect(MakeServer());
    CRecordingHandler links(m_state);
    m_state->RegisterHandler(&links, STATENOTIFY_REMOTE_LINK_IS_FILE);
    // Keeps both lists pending, so that each Finish decides how its list ends.
    m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    m_state->ChangeRemoteDir(CServerPath(L"/pub"), L"link");
    // The event carries the link name given to ChangeRemoteDir, not the directory.
    Finish(WH_REPLY_LINKNOTDIR, cmd_list);
    ASSERT_EQ(links.events.size(), 1u);
    EXPECT_EQ(links.events[0].data, L"link");

    m_state->ChangeRemoteDir(CServerPath(L"/pub"), L"gone");
    // An ordinary failure raises no link event, so the count stays at 1, yet the command still
    // leaves the queue.
    Finish(WH_REPLY_ERROR, cmd_list);
    EXPECT_EQ(links.events.size(), 1u);
    EXPECT_TRUE(m_queue->IsIdle());
}

TEST_F(CommandQueueTest, CancelAll) {
    struct Row {
        const char* what;
        int cancelReply;
        bool result;
        size_t left;
    };
    const Row rows[] = {
        {"the cancel ends at once", WH_REPLY_OK, true, 0},
        {"the cancel blocks: the front command waits for its end", WH_REPLY_WOULDBLOCK, false, 1},
    };
    for (const Row& row : rows) {
        // A blocks and is the running command; B and C wait behind it and are dropped by the
        // cancel in both rows.
        m_engine->replies = {WH_REPLY_WOULDBLOCK};
        m_queue->QueueCommand(new CRawCommand(L"A"));
        m_queue->QueueCommand(new CRawCommand(L"B"));
        m_queue->QueueCommand(new CRawCommand(L"C"));
        // Removes the busy event, so what is counted below comes from CancelAll alone: one idle
        // event if the cancel ends at once, none while A is still waiting for its end.
        m_idle->events.clear();
        m_engine->replies = {row.cancelReply};
        EXPECT_EQ(m_queue->CancelAll(), row.result) << row.what;
        EXPECT_EQ(m_queue->GetQueuedCount(), row.left) << row.what;
        EXPECT_EQ(m_engine->commandIds.back(), cmd_cancel) << row.what;
        EXPECT_EQ(m_idle->events.size(), row.result ? 1u : 0u) << row.what;
        if (row.left)
            Finish(WH_REPLY_CANCELED | WH_REPLY_ERROR, cmd_raw);
        EXPECT_TRUE(m_queue->IsIdle()) << row.what;
    }
    EXPECT_TRUE(m_queue->CancelAll()) << "nothing queued";
}

TEST_F(CommandQueueTest, ExclusiveEngineOnAnIdleAndABusyQueue) {
    m_queue->AskExclusiveEngine(true);
    int const first = m_queue->GetRequestId();
    EXPECT_EQ(m_idle->events.size(), 1u);
    EXPECT_FALSE(m_queue->IsIdle()) << "lent at once";
    EXPECT_TRUE(m_receiver.grants.empty()) << "the grant is posted, not sent";
    m_receiver.Deliver();
    ASSERT_EQ(m_receiver.grants.size(), 1u);
    EXPECT_EQ(m_receiver.grants[0], first);
    // An id that does not match the current request gets no engine, so a holder of an outdated
    // grant cannot use it.
    EXPECT_EQ(m_queue->GetGrantedEngine(first + 1), nullptr);
    // A lent engine cannot be cancelled from here, so the queue does not become idle.
    EXPECT_FALSE(m_queue->CancelAll());

    // While lent, commands wait and operation ends go to the transfer queue.
    m_queue->QueueCommand(new CRawCommand(L"A"));
    EXPECT_TRUE(m_engine->commandIds.empty());
    // This end belongs to the borrower's work: it is passed on once as nId_operation and does not
    // remove A from the queue.
    Finish(WH_REPLY_OK, cmd_raw);
    EXPECT_EQ(m_frame.queueNotificationIds, std::vector<int>{nId_operation});
    // Giving the engine back also starts the waiting commands; A is sent and ends within this
    // call.
    m_queue->ReleaseExclusiveEngine();
    EXPECT_EQ(m_engine->Log(), "11");
    EXPECT_TRUE(m_queue->IsIdle());

    // On a busy queue the grant follows the last command.
    m_engine->replies = {WH_REPLY_WOULDBLOCK};
    m_queue->QueueCommand(new CRawCommand(L"B"));
    m_queue->AskExclusiveEngine(true);
    m_queue->AskExclusiveEngine(true); // a second ask while waiting keeps the id
    int const second = m_queue->GetRequestId();
    EXPECT_EQ(second, first + 1);
    // Delivering here proves that nothing was posted while B is still running. The grant is posted
    // by B's end, so a second Deliver is needed after Finish.
    m_receiver.Deliver();
    EXPECT_EQ(m_receiver.grants.size(), 1u);
    Finish(WH_REPLY_OK, cmd_raw);
    m_receiver.Deliver();
    ASSERT_EQ(m_receiver.grants.size(), 2u);
    EXPECT_EQ(m_receiver.grants[1], second);

    // Withdrawing the request ends the loan without running the queue.
    m_queue->AskExclusiveEngine(false);
    EXPECT_TRUE(m_queue->IsIdle());
}

TEST_F(CommandQueueTest, RequestIdsRestartAtZeroAfterTheLargest) {
    // The counter is shared by all queues, and each new request takes the next value: INT_MAX - 1
    // gives INT_MAX, then 0 instead of a signed overflow.
    CEngineCommandQueue::SetRequestIdCounter(INT_MAX - 1);
    m_queue->AskExclusiveEngine(true);
    EXPECT_EQ(m_queue->GetRequestId(), INT_MAX);
    // The request must be withdrawn first, since asking again while one stands keeps its id.
    m_queue->AskExclusiveEngine(false);
    m_queue->AskExclusiveEngine(true);
    EXPECT_EQ(m_queue->GetRequestId(), 0);
    m_queue->AskExclusiveEngine(false);
    m_receiver.Deliver();
    // Withdrawing does not take back a grant already posted: both arrive, in order. A receiver
    // therefore has to check the id against the current request.
    EXPECT_EQ(m_receiver.grants, (std::vector<int>{INT_MAX, 0}));
}

// A rejected password (disconnected and password failed) forgets the cached login of the tab's server.
TEST_F(CommandQueueTest, RejectedPasswordForgetsTheCachedLogin) {
    // Answers the login prompt without a window. GetRemember returns true so that the typed
    // password goes into the cache, which the test needs to see an entry disappear.
    class CTypingPrompt final : public CLoginPrompt {
    public:
        bool Prepare(const CLoginPromptLayout&) override { return true; }
        bool Run() override { return true; }
        wxString GetNewUser() const override { return L"user"; }
        wxString GetPassword() const override { return L"typed"; }
        bool GetRemember() const override { return true; }
    };
    CLoginCache::SetPromptFactory([] { return std::make_unique<CTypingPrompt>(); });
    CServerRecord server = MakeServer(L"ftp.test", 21, L"user", wxString());
    server.SetLogonType(ASK);
    ASSERT_TRUE(CLoginCache::Get().QueryPassword(server, false));
    ASSERT_EQ(CLoginCache::Get().GetCount(), 1u);

    m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    m_state->Connect(server, CServerPath());
    // Without a command id while commands wait: ignored.
    Finish(WH_REPLY_DISCONNECTED | WH_REPLY_PASSWORDFAILED | WH_REPLY_ERROR);
    EXPECT_EQ(CLoginCache::Get().GetCount(), 1u);
    // The connect and its list are both still queued: the notice neither ended the connect nor
    // touched the cache.
    EXPECT_EQ(m_queue->GetQueuedCount(), 2u);

    Finish(WH_REPLY_DISCONNECTED | WH_REPLY_PASSWORDFAILED | WH_REPLY_ERROR, cmd_connect);
    EXPECT_EQ(CLoginCache::Get().GetCount(), 0u);
    EXPECT_TRUE(m_queue->IsIdle());

    // With the queue empty, a disconnect notice without a command id still forgets it.
    CServerRecord again = server;
    ASSERT_TRUE(CLoginCache::Get().QueryPassword(again, false));
    // The failed connect left the tab without a server, and the cached login is found through it.
    // Setting it directly queues no connect, so the queue stays empty for the notice.
    m_state->SetServer(&again);
    Finish(WH_REPLY_DISCONNECTED | WH_REPLY_PASSWORDFAILED | WH_REPLY_ERROR);
    EXPECT_EQ(CLoginCache::Get().GetCount(), 0u);
}

} // namespace
