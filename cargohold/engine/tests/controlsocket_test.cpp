/*
 * Exercises the control socket base classes at two depths. The first half drives CControlSocket
 * through a subclass that opens its protected services and mostly records what it is told, so
 * operations, locks, questions and idle time are set up by hand without a network. The second half
 * runs CRealControlSocket, mostly against a small peer on the loopback address whose received
 * bytes are compared. Log lines, requests and results reach the driver through the event loop, so
 * tests let it run before they look. Launch values, the directory cache and the failed logins
 * outlive a single test and are reset by the fixtures.
 */
#include "ControlSocket.h"

#include "directorycache.h"
#include "enginedriver.h"
#include "eventloop.h"
#include "launchvalues.h"
#include "sizeformatter.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Milliseconds since the epoch, the unit in which the outcome test moves a transfer's start into
// the past.
std::int64_t Now() {
    return wxDateTime::UNow().GetValue().GetValue();
}

// The base alone, with its services opened up for the tests.
class CBareControlSocket : public CControlSocket {
public:
    explicit CBareControlSocket(CWharfsideEnginePrivate* engine) : CControlSocket(engine) {}

    // Succeeds at once without a network: the server is stored first, which is what Connected()
    // looks at, and ResetOperation then ends the connect command with its result.
    int Connect(const CServerRecord& server) override {
        m_pCurrentServer = new CServerRecord(server);
        return ResetOperation(WH_REPLY_OK);
    }
    bool Connected() override { return m_pCurrentServer != nullptr; }
    // Leaves a list operation pending, and nothing here ever completes it. A test ends it with
    // ResetOperation, or lets the idle timeout do so.
    int List(CServerPath, wxString, int) override {
        m_pCurOpData = new COpData(cmd_list);
        return WH_REPLY_WOULDBLOCK;
    }
    bool SetAsyncRequestReply(CAsyncRequestNotification* notification) override {
        if (notification->GetRequestID() == reqId_fileexists)
            return SetFileExistsAction(static_cast<CFileExistsNotification*>(notification));
        return false;
    }
    // Only counts. A rise tells a test that the base wanted the current operation to go on, after
    // an overwrite answer or once a lock came free.
    int SendNextCommand() override {
        ++nextCommands;
        return WH_REPLY_WOULDBLOCK;
    }
    // Records the result a finished sub-operation hands to the one that was waiting for it, and
    // leaves that operation current so that the test can inspect it.
    int ParseSubcommandResult(int prevResult) override {
        subcommandResults.push_back(prevResult);
        return WH_REPLY_WOULDBLOCK;
    }

    using CControlSocket::CheckOverwriteFile;
    using CControlSocket::CreateLocalDir;
    using CControlSocket::InitTransferStatus;
    using CControlSocket::IsLocked;
    using CControlSocket::ParsePwdReply;
    using CControlSocket::SetTransferStatusMadeProgress;
    using CControlSocket::TryLockCache;
    using CControlSocket::UnlockCache;
    using CControlSocket::UpdateTransferStatus;

    // Replaces (and frees) the current operation.
    void SetOperation(COpData* data) {
        // Setting the operation that is already current must not free it, or the pointer stored
        // next would dangle.
        if (m_pCurOpData != data)
            delete m_pCurOpData;
        m_pCurOpData = data;
    }
    COpData* Operation() const { return m_pCurOpData; }
    CTransferStatus* Status() const { return m_pTransferStatus; }
    void Path(const CServerPath& path) { m_CurrentPath = path; }
    // Makes the connection look idle for the given time already, so a timeout of seconds can be
    // tested without sitting through it. The start is moved back after SetWait, so that the
    // backdated value is the one that stands.
    void StartIdleFor(long milliseconds) {
        SetWait(true);
        m_idleSince = std::chrono::steady_clock::now() - std::chrono::milliseconds(milliseconds);
    }

    int nextCommands{0};
    std::vector<int> subcommandResults;
};

// One connected engine per test, with CBareControlSocket as its control socket. The directory
// cache is cleared on both sides of a test, so that no listing carries over from one to the next.
class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        CDirCache::Clear();
        m_driver = std::make_unique<CEngineDriver>();
        // The factory has to be in place before the connect command runs, because Socket() casts
        // the engine's control socket to the type made here without checking it.
        m_driver->Engine().SetControlSocketFactory(
            [](CWharfsideEnginePrivate& engine) { return new CBareControlSocket(&engine); });
        ASSERT_EQ(WH_REPLY_OK, m_driver->Engine().Command(CConnectCommand(m_server)));
    }
    void TearDown() override {
        m_driver.reset();
        CDirCache::Clear();
    }
    CBareControlSocket& Socket() { return *static_cast<CBareControlSocket*>(m_driver->Engine().GetControlSocket()); }
    // Gives the event loop 5 ms first, since a message logged just now reaches the driver's log
    // only when events are handled.
    bool Logged(const wxString& text) {
        RunEventsFor(5ms);
        return m_driver->HasLog(text);
    }

    CServerRecord m_server{FTP, UNIX, L"files.test", 21, L"user", L"pass"};
    std::unique_ptr<CEngineDriver> m_driver;
};

TEST_F(ControlSocketTest, ChainedOperationContinuesOnlyForPlainResults) {
    for (int code : {0, 2, 6}) { // ok, error, critical error
        auto* const list = new COpData(cmd_list);
        auto* const cwd = new CChangeDirOpData;
        // The change of directory is current and the listing waits behind it. ResetOperation must
        // drop the first, pass its code to ParseSubcommandResult and make the second current
        // again.
        cwd->pNextOpData = list;
        Socket().SetOperation(cwd);
        Socket().subcommandResults.clear();
        Socket().ResetOperation(code);
        EXPECT_EQ(std::vector<int>{code}, Socket().subcommandResults);
        EXPECT_EQ(list, Socket().Operation());
        // Frees the listing, which is still current, so that the next code starts without an
        // operation.
        Socket().SetOperation(nullptr);
    }

    // Anything else ends the interrupted operation as well.
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, m_driver->Engine().Command(CListCommand(CServerPath(L"/pub"))));
    auto* const cwd = new CChangeDirOpData;
    cwd->pNextOpData = new COpData(cmd_list);
    // Frees the operation that the list command left and puts the chain in its place. The engine
    // still counts the list command as running, so the result awaited below carries cmd_list.
    Socket().SetOperation(cwd);
    Socket().subcommandResults.clear();
    // The combined code is not one of the plain values of the loop above, so both operations of
    // the chain go, and the interrupted one never sees a sub-result.
    Socket().ResetOperation(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR);
    EXPECT_TRUE(Socket().subcommandResults.empty());
    EXPECT_EQ(nullptr, Socket().Operation());
    int code = 0;
    int id = 0;
    ASSERT_TRUE(m_driver->WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, code);
    EXPECT_EQ(cmd_list, id);
    EXPECT_TRUE(m_driver->HasLog(L"Failed to retrieve directory listing"));
}

// Each row sets up a transfer in one state, ends it with a code and expects one log line. The
// amount and duration appear only when progress was marked: the second row has a status with 1000
// bytes counted, yet its message is the bare failure.
TEST_F(ControlSocketTest, TransferOutcomeMessagesFollowProgressAndResult) {
    // Built with the same formatter and options as the engine under test, so the expected text
    // follows the size format in force.
    wxString const amount = CSizeFormatter::Format(m_driver->Options(), 1000, true);
    struct Row {
        bool withStatus;
        std::int64_t millisecondsAgo;
        bool progress;
        bool initiated;
        int code;
        wxString expected;
    };
    // Durations are given in whole seconds and at least one: 3200 ms reads as 3 seconds, 400 ms as
    // 1 second. Without an initiated transfer, a plain success is reported as skipped.
    const Row rows[] = {
        {false, 0, false, true, WH_REPLY_ERROR, L"File transfer failed"},
        {true, 0, false, true, WH_REPLY_ERROR, L"File transfer failed"},
        {true, 3200, true, true, WH_REPLY_ERROR,
         L"File transfer failed after transferring " + amount + L" in 3 seconds"},
        {true, 400, true, true, WH_REPLY_OK, L"File transfer successful, transferred " + amount + L" in 1 second"},
        {true, 2000, true, true, WH_REPLY_CANCELED | WH_REPLY_ERROR,
         L"File transfer aborted by user after transferring " + amount + L" in 2 seconds"},
        {true, 5000, true, true, WH_REPLY_CRITICALERROR | WH_REPLY_ERROR,
         L"Critical file transfer error after transferring " + amount + L" in 5 seconds"},
        {false, 0, false, false, WH_REPLY_CANCELED | WH_REPLY_ERROR, L"File transfer aborted by user"},
        {false, 0, false, false, WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, L"Critical file transfer error"},
        {false, 0, false, false, WH_REPLY_OK, L"File transfer skipped"},
        {false, 0, false, true, WH_REPLY_OK, L"File transfer successful"},
    };
    for (const Row& row : rows) {
        auto* const data = new CCargoholdOpData(true, L"/tmp/local", L"remote", CServerPath(L"/r"));
        data->transferInitiated = row.initiated;
        Socket().SetOperation(data);
        if (row.withStatus) {
            Socket().InitTransferStatus(5000, 0, false);
            // Possible only after InitTransferStatus has created the status. The start is moved
            // back instead of sleeping, so a row of 5000 ms costs no time.
            Socket().Status()->started = Now() - row.millisecondsAgo;
            Socket().UpdateTransferStatus(1000);
            if (row.progress)
                Socket().SetTransferStatusMadeProgress();
        }
        // Cleared after the setup, so that what is found below was logged by ResetOperation.
        m_driver->logs.clear();
        Socket().ResetOperation(row.code);
        EXPECT_TRUE(Logged(row.expected)) << row.expected << "\n" << m_driver->Log();
        // The critical note is for failures outside transfers only.
        EXPECT_FALSE(m_driver->HasLog(L"Critical error"));
    }
}

// A path in double quotes is taken silently. Single quotes or a bare token are accepted as well,
// but leave a debug line that starts with the name of the source file.
TEST_F(ControlSocketTest, PwdRepliesGiveTheQuotedPathOrTheFirstToken) {
    struct Row {
        const wchar_t* reply;
        const wchar_t* path;
        const wchar_t* traced; // start of the debug line, when one is expected
    };
    const Row rows[] = {
        {L"257 \"/srv/ftp\" is current", L"/srv/ftp", nullptr},
        {L"257 '/single' is current", L"/single", L"ControlSocket.cpp("},
        {L"257 /plain is current", L"/plain", L"ControlSocket.cpp("},
    };
    for (const Row& row : rows) {
        m_driver->logs.clear();
        EXPECT_TRUE(Socket().ParsePwdReply(row.reply)) << row.reply;
        EXPECT_EQ(CServerPath(row.path), Socket().GetCurrentPath()) << row.reply;
        if (row.traced) {
            RunEventsFor(5ms);
            EXPECT_TRUE(m_driver->HasLogStartingWith(row.traced)) << m_driver->Log();
        }
    }
    // A reply with no text after the code gives no path and fails, unless the caller passes a path
    // to fall back on, which then becomes the current one.
    EXPECT_FALSE(Socket().ParsePwdReply(L"257"));
    EXPECT_TRUE(Socket().ParsePwdReply(L"257", false, CServerPath(L"/fallback")));
    EXPECT_EQ(CServerPath(L"/fallback"), Socket().GetCurrentPath());
}

TEST_F(ControlSocketTest, FileExistsQuestionOnlyWhenThereIsSomethingToAsk) {
    CTempDir dir;
    std::string const existing = dir.Path() + "/existing";
    WriteWholeFile(existing, "12345");

    // Two cases that need no question: a download whose local target does not exist, and an
    // upload, where the existing local file is the source and not what would be overwritten.
    auto* const absent = new CCargoholdOpData(true, wxString(dir.Path() + "/absent"), L"f", CServerPath(L"/r"));
    Socket().SetOperation(absent);
    EXPECT_EQ(WH_REPLY_OK, Socket().CheckOverwriteFile());

    auto* const upload = new CCargoholdOpData(false, wxString(existing), L"f", CServerPath(L"/r"));
    Socket().SetOperation(upload);
    EXPECT_EQ(WH_REPLY_OK, Socket().CheckOverwriteFile());
    // A request sent by mistake would arrive through the event loop, so the list is checked only
    // after it has run.
    RunEventsFor(10ms);
    EXPECT_TRUE(m_driver->requests.empty());

    auto* const download = new CCargoholdOpData(true, wxString(existing), L"f", CServerPath(L"/r"));
    // The sizes are set by hand and must come back in the question unchanged: 5 bytes here, 7 on
    // the server, with resuming on offer.
    download->localFileSize = 5;
    download->remoteFileSize = 7;
    Socket().SetOperation(download);
    // The operation now waits for an answer: the call reports that it would block, and
    // waitForAsyncRequest stays set until the reply comes.
    EXPECT_EQ(WH_REPLY_WOULDBLOCK, Socket().CheckOverwriteFile());
    ASSERT_TRUE(WaitFor([&] { return m_driver->requests.size() == 1; }));
    auto* const question = static_cast<CFileExistsNotification*>(m_driver->requests[0].get());
    EXPECT_TRUE(question->download);
    EXPECT_EQ(5, question->localSize);
    EXPECT_EQ(7, question->remoteSize);
    EXPECT_TRUE(question->canResume);
    EXPECT_GT(question->localTime, 0);
    EXPECT_TRUE(download->waitForAsyncRequest);
    // The question is never answered, so the operation is dropped by hand.
    Socket().SetOperation(nullptr);
}

// Each row answers the question for a fresh download and expects either the transfer to go on,
// seen as one call of SendNextCommand, or the operation to end with a skip message.
TEST_F(ControlSocketTest, FileExistsAnswersOverwriteOrSkip) {
    struct Row {
        int action;
        std::int64_t localSize, remoteSize, localTime, remoteTime;
        bool overwrite;
    };
    // A time or size of -1 is unknown and decides for overwriting. With overwriteSizeOrNewer one
    // reason is enough: sizes 1 and 2 overwrite although the local time 9 is later than the remote
    // 5, while equal sizes with those times skip.
    const Row rows[] = {
        {CFileExistsNotification::overwrite, 1, 1, 5, 5, true},
        {CFileExistsNotification::overwriteNewer, 1, 1, 5, 9, true},  // the remote file is newer
        {CFileExistsNotification::overwriteNewer, 1, 1, 9, 5, false}, // the local file is newer
        {CFileExistsNotification::overwriteNewer, 1, 1, -1, 5, true}, // unknown time
        {CFileExistsNotification::overwriteSize, 1, 2, 5, 5, true},
        {CFileExistsNotification::overwriteSize, 2, 2, 5, 5, false},
        {CFileExistsNotification::overwriteSize, -1, 2, 5, 5, true},
        {CFileExistsNotification::overwriteSizeOrNewer, 2, 2, 9, 5, false},
        {CFileExistsNotification::overwriteSizeOrNewer, 1, 2, 9, 5, true},
        {CFileExistsNotification::overwriteSizeOrNewer, 2, 2, 5, 9, true},
        {CFileExistsNotification::resume, 2, 2, 5, 9, true},
        {CFileExistsNotification::skip, 1, 2, 5, 9, false},
    };
    for (const Row& row : rows) {
        auto* const data = new CCargoholdOpData(true, L"/tmp/l", L"f", CServerPath(L"/r"));
        Socket().SetOperation(data);
        Socket().nextCommands = 0;
        m_driver->logs.clear();
        CFileExistsNotification answer;
        answer.overwriteAction = row.action;
        answer.localSize = row.localSize;
        answer.remoteSize = row.remoteSize;
        answer.localTime = row.localTime;
        answer.remoteTime = row.remoteTime;
        EXPECT_TRUE(Socket().SetAsyncRequestReply(&answer));
        EXPECT_EQ(row.overwrite ? 1 : 0, Socket().nextCommands) << row.action;
        // The operation's data may be read only in this branch, where it is still current. After a
        // skip the socket has already ended the operation and the pointer must not be used.
        if (row.overwrite) {
            EXPECT_EQ(row.action == CFileExistsNotification::resume, data->resume);
            Socket().SetOperation(nullptr);
        } else {
            EXPECT_TRUE(Logged(L"Skipping download of /r/f")) << row.action;
            EXPECT_EQ(nullptr, Socket().Operation());
        }
    }

    // An unknown action fails the transfer.
    Socket().SetOperation(new CCargoholdOpData(true, L"/tmp/l", L"f", CServerPath(L"/r")));
    CFileExistsNotification unknown;
    EXPECT_FALSE(Socket().SetAsyncRequestReply(&unknown));
    EXPECT_EQ(nullptr, Socket().Operation());
}

TEST_F(ControlSocketTest, CreatesMissingLocalDirectoriesAndReportsTheDeepest) {
    CTempDir dir;
    // The last part of the path is taken as the file's name, so directories are made down to c and
    // no further.
    Socket().CreateLocalDir(wxString(dir.Path() + "/a/b/c/file.txt"));
    EXPECT_TRUE(FileExists(dir.Path() + "/a/b/c"));
    ASSERT_TRUE(WaitFor([&] { return m_driver->notificationEvents > 0; }));
    RunEventsFor(5ms);
    // Nothing created: nothing announced.
    int const before = m_driver->notificationEvents;
    Socket().CreateLocalDir(wxString(dir.Path() + "/a/b/c/other.txt"));
    // The absence of a notification can be checked only after giving a late one time to arrive,
    // here 20 ms.
    RunEventsFor(20ms);
    EXPECT_EQ(before, m_driver->notificationEvents);
}

// Two engines connected to the same server compete for one directory. The second has to wait
// without timing out, and must be told to go on once the first one's operation ends.
TEST_F(ControlSocketTest, SecondConnectionWaitsForTheDirectoryLock) {
    CEngineDriver other;
    other.Engine().SetControlSocketFactory(
        [](CWharfsideEnginePrivate& engine) { return new CBareControlSocket(&engine); });
    // Connected to the same server record as the fixture's engine; the lock is contested because
    // server, directory and reason all agree.
    ASSERT_EQ(WH_REPLY_OK, other.Engine().Command(CConnectCommand(m_server)));
    auto& second = *static_cast<CBareControlSocket*>(other.Engine().GetControlSocket());
    other.Options().SetOptionNumber(OPTION_TIMEOUT, 1);

    CServerPath const dir(L"/pub");
    // Both sockets need a current operation: it is what waits for the lock, and ending it is what
    // gives the lock back.
    Socket().SetOperation(new COpData(cmd_list));
    second.SetOperation(new COpData(cmd_list));
    EXPECT_TRUE(Socket().TryLockCache(LOCK_REASON_LIST, dir));
    EXPECT_FALSE(second.TryLockCache(LOCK_REASON_LIST, dir));
    EXPECT_TRUE(second.IsWaitingForLock());
    EXPECT_TRUE(second.IsLocked(LOCK_REASON_LIST, dir));

    // Waiting for the lock does not count as inactivity.
    second.StartIdleFor(5000);
    RunEventsFor(1200ms);
    EXPECT_FALSE(other.HasLog(L"Connection timed out"));
    EXPECT_EQ(0, second.nextCommands);

    // Ending the first operation releases its lock. The waiting socket is resumed through the
    // event loop rather than inside this call, hence the wait for its SendNextCommand.
    Socket().ResetOperation(WH_REPLY_OK);
    ASSERT_TRUE(WaitFor([&] { return second.nextCommands == 1; }));
    EXPECT_FALSE(second.IsWaitingForLock());
    second.ResetOperation(WH_REPLY_OK);
    // Counts the locks of all sockets, so zero shows that neither operation left one behind.
    EXPECT_EQ(0u, CControlSocket::GetLockCount());
}

// The counterpart of the lock test: a pending list that waits for nothing else is ended by the
// timeout. It is made to look 5 seconds idle against a limit of 2, and the wait of up to 5 seconds
// covers the delay until the timer notices.
TEST_F(ControlSocketTest, IdleConnectionTimesOut) {
    m_driver->Options().SetOptionNumber(OPTION_TIMEOUT, 2);
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, m_driver->Engine().Command(CListCommand(CServerPath(L"/pub"))));
    Socket().StartIdleFor(5000);
    int code = 0;
    int id = 0;
    ASSERT_TRUE(m_driver->WaitForOperation(code, id, 5s));
    EXPECT_EQ(WH_REPLY_TIMEOUT | WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, code);
    EXPECT_TRUE(m_driver->HasLog(L"Connection timed out"));
}

// A protocol over a real socket that greets with one line and answers nothing.
class CGreetingProtocol : public CRealControlSocket {
public:
    explicit CGreetingProtocol(CWharfsideEnginePrivate* engine) : CRealControlSocket(engine) {}

    // The connect operation is set before the base starts connecting, so that a failure has an
    // operation to end.
    int Connect(const CServerRecord& server) override {
        m_pCurOpData = new CConnectOpData;
        return CRealControlSocket::Connect(server);
    }
    bool SetAsyncRequestReply(CAsyncRequestNotification*) override { return false; }
    // Sends the command as one UTF-8 line ended by CR LF. The operation stays pending after a
    // successful send, and since replies are only discarded, it ends when the connection does.
    int RawCommand(const wxString& command) override {
        m_pCurOpData = new COpData(cmd_raw);
        std::string const line = std::string(command.utf8_str()) + "\r\n";
        return Send(line.data(), static_cast<int>(line.size())) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
    }

    using CRealControlSocket::Send;
    // Swaps the backend for one of the test's (owned by the socket from now on).
    void UseBackend(CBackend* backend) {
        delete m_pBackend;
        m_pBackend = backend;
    }
    size_t Buffered() const { return m_sendBuffer.size(); }
    void TriggerSend() { OnSend(); }

protected:
    // Sends the 7 bytes of the greeting as soon as the connection stands, then completes the
    // connect command. A token sent by the base must therefore reach the peer before this text.
    void OnConnect() override {
        Send("HELLO\r\n", 7);
        ResetOperation(WH_REPLY_OK);
    }
    void OnReceive() override {
        char buffer[256];
        // Reads and discards until the backend has nothing more. Zero is the peer's orderly end
        // and is passed on as a close without an error; a negative result, as when reading would
        // block, leaves the rest to the next event.
        for (;;) {
            int error = 0;
            int const read = m_pBackend->Read(buffer, sizeof(buffer), error);
            if (read == 0) {
                OnClose(0);
                return;
            }
            if (read < 0)
                return;
        }
    }
};

// Accepts one connection on 127.0.0.1 and reads from it on a thread of its own.
class CPeer {
public:
    CPeer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, so the system picks a free one and getsockname tells which.
        // Tests running side by side then do not collide on a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener, 1);
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started only once the socket listens and the port is known. A client may connect before
        // accept is reached, because the backlog holds it.
        m_thread = std::thread([this] {
            int const fd = accept(m_listener, nullptr, nullptr);
            if (fd == -1)
                return;
            char buffer[256];
            // Ends after the wanted number of bytes, or earlier when the other side closes or recv
            // fails. Closing the descriptor afterwards is what the engine sees as the server
            // hanging up.
            while (received.load() < wanted) {
                ssize_t const n = recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> lock(mutex);
                bytes.append(buffer, static_cast<size_t>(n));
                // Set after the bytes were appended and under the same mutex, so whoever sees the
                // count reach a number finds at least that many in Bytes().
                received = bytes.size();
            }
            close(fd);
        });
    }
    // Shutting the listener down makes a blocked accept return on Linux, so that the thread can be
    // joined even if nobody connected. A thread in recv ends only with the connection or its
    // wanted bytes, which is why tests declare the peer before the driver: the driver is destroyed
    // first.
    ~CPeer() {
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }

    int port{0};
    // A token of 20 bytes and the greeting of 7. Tests that expect another amount change it before
    // anything connects, as the thread first reads it after accept.
    size_t wanted{27};
    std::atomic<size_t> received{0};
    std::mutex mutex;
    std::string bytes;

private:
    int m_listener;
    std::thread m_thread;
};

// The connection head as the remote-assistance service's local listener reads it: exactly 20 bytes, four
// fields split at "_", the first a non-negative 32-bit id, the third the 32-bit sum of the first two. The
// destination port, or -1 when the head is refused.
long CheckHeadAsTheLocalListenerDoes(const std::string& head, long& controllerId) {
    if (head.size() != 20)
        return -1;
    // Starts with one empty field for the text before the first separator, so three separators
    // make the required four. For "7_21_28_111111111111" they are 7, 21, 28 and the filler, whose
    // content is not looked at.
    std::vector<std::string> fields(1);
    for (char c : head) {
        if (c == '_')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() != 4)
        return -1;
    // Keeps the low 32 bits of the parsed number, so an id of 2 to the power of 32 plus 7 would be
    // read as 7.
    auto number = [](const std::string& text) {
        return static_cast<std::int32_t>(std::strtoll(text.c_str(), nullptr, 10));
    };
    std::int32_t const id = number(fields[0]);
    std::int32_t const port = number(fields[1]);
    std::int32_t const sum = number(fields[2]);
    // The addition is done unsigned, where it wraps instead of overflowing. The id is handed out
    // only when the head is accepted, so a caller's variable keeps its value otherwise.
    if (id < 0 || static_cast<std::uint32_t>(sum) != static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(port))
        return -1;
    controllerId = id;
    return port;
}

class RealControlSocketTest : public ::testing::Test {
protected:
    // The launch values are globals that the connect path reads, and failed logins are kept
    // outside the engine object. Left as they are, they would steer the next test's connection.
    void TearDown() override {
        LaunchMainPort = 0;
        LaunchControllerId = 0;
        CWharfsideEnginePrivate::ClearFailedLogins();
    }
    void UseGreetingProtocol(CEngineDriver& driver) {
        driver.Engine().SetControlSocketFactory(
            [](CWharfsideEnginePrivate& engine) { return new CGreetingProtocol(&engine); });
    }
};

TEST_F(RealControlSocketTest, TokenTextForControllerAndPort) {
    // The first three fields with their separators take 8 characters, and 12 ones fill the token
    // up to 20. In the next case 18 are taken and two ones remain.
    EXPECT_EQ("7_21_28_111111111111", CRealControlSocket::FormatConnectionToken(7, 21));
    EXPECT_EQ("12345_65535_77880_11", CRealControlSocket::FormatConnectionToken(12345, 65535));
    // Id, port and sum 188991 with their separators already fill all 20 characters; the fourth
    // field needs at least one more, so there is no token.
    EXPECT_EQ("", CRealControlSocket::FormatConnectionToken(123456, 65535)); // 21 characters
    // The sum wraps as the relay computes it instead of overflowing.
    EXPECT_EQ("", CRealControlSocket::FormatConnectionToken(INT32_MAX, 65535)); // 30 characters: no room
    EXPECT_EQ("", CRealControlSocket::FormatConnectionToken(0, 21));
    EXPECT_EQ("", CRealControlSocket::FormatConnectionToken(-5, 21));
    // Above 32 bits the id would name another controller.
    EXPECT_EQ("", CRealControlSocket::FormatConnectionToken((std::int64_t{1} << 32) + 7, 21));
    // Round trip through the listener's check: every token made for id 42 must be accepted and
    // give back the port and the id.
    for (int port : {1, 21, 990, 65535}) {
        std::string const token = CRealControlSocket::FormatConnectionToken(42, port);
        long id = 0;
        EXPECT_EQ(port, CheckHeadAsTheLocalListenerDoes(token, id)) << token;
        EXPECT_EQ(42, id);
    }
}

TEST_F(RealControlSocketTest, RelayedConnectionStartsWithTheToken) {
    CPeer peer;
    LaunchMainPort = peer.port;
    LaunchControllerId = 7;
    CEngineDriver driver;
    UseGreetingProtocol(driver);
    // Names under .invalid never resolve, so the connect can succeed only by going to the relay's
    // port on the loopback address. Port 21 is not connected to; it travels inside the token as
    // the destination.
    CServerRecord const server(FTP, UNIX, L"partner.invalid", 21, L"anonymous", L"");
    EXPECT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(server, false)));
    ASSERT_TRUE(WaitFor([&] { return peer.received.load() >= 27; }));

    std::string const bytes = peer.Bytes();
    // The token comes first and appears once, directly followed by the protocol's own first bytes:
    // 20 + 7 = 27.
    EXPECT_EQ("7_21_28_111111111111HELLO\r\n", bytes);
    long id = 0;
    EXPECT_EQ(21, CheckHeadAsTheLocalListenerDoes(bytes.substr(0, 20), id));
    EXPECT_EQ(7, id);
    EXPECT_TRUE(driver.HasLog(L"Resolving address of partner.invalid"));
    EXPECT_TRUE(driver.HasLog(wxString::Format(L"Connecting to 127.0.0.1:%d...", peer.port)));
}

// Both halves are needed for a token. In the first round the relay port is set but the id is 0, in
// the second the id is 7 but there is no relay, and either way the peer must see the bare
// greeting.
TEST_F(RealControlSocketTest, NoTokenWithoutControllerIdOrWithoutRelay) {
    for (bool relay : {true, false}) {
        CPeer peer;
        peer.wanted = 7;
        LaunchMainPort = relay ? peer.port : 0;
        LaunchControllerId = relay ? 0 : 7; // a controller id alone does not make a relayed connection
        CEngineDriver driver;
        UseGreetingProtocol(driver);
        CServerRecord const server(FTP, UNIX, L"127.0.0.1", static_cast<unsigned int>(peer.port), L"anonymous", L"");
        EXPECT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(server, false)));
        ASSERT_TRUE(WaitFor([&] { return peer.received.load() >= 7; }));
        EXPECT_EQ("HELLO\r\n", peer.Bytes()) << relay;
        // The address is numeric in both rounds, so no lookup is announced.
        EXPECT_FALSE(driver.HasLogStartingWith(L"Resolving address of"));
    }
}

TEST_F(RealControlSocketTest, ControllerIdThatDoesNotFitIsRefusedBeforeConnecting) {
    CPeer peer;
    LaunchMainPort = peer.port;
    // With port 65535 this id would need 30 characters, so no token can be formed and the attempt
    // has to stop before any byte goes out.
    LaunchControllerId = INT32_MAX;
    CEngineDriver driver;
    UseGreetingProtocol(driver);
    CServerRecord const server(FTP, UNIX, L"partner.invalid", 65535, L"anonymous", L"");
    // Retrying is allowed by the second argument, yet the command must end at once with a critical
    // error, since another attempt would meet the same id.
    int const result = driver.Run(CConnectCommand(server, true));
    EXPECT_EQ(WH_REPLY_CRITICALERROR | WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, result);
    EXPECT_TRUE(
        driver.HasLog(wxString::Format(L"The controller id %d cannot be sent in a connection token", INT32_MAX)));
    // Leaves time for a connection started by mistake to deliver something before the count is
    // checked.
    RunEventsFor(50ms);
    EXPECT_EQ(0u, peer.received.load());
}

TEST_F(RealControlSocketTest, ClosedByServerWhileACommandRunsButOnlyTheConnectFailureWhileConnecting) {
    {
        CPeer peer;
        peer.wanted = 7 + 6; // greeting and "NOOP\r\n", then the peer closes
        CEngineDriver driver;
        UseGreetingProtocol(driver);
        CServerRecord const server(FTP, UNIX, L"127.0.0.1", static_cast<unsigned int>(peer.port), L"a", L"");
        ASSERT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(server, false)));
        // The peer reads the command and closes without answering. The socket reads zero, and the
        // close ends the pending raw command as disconnected.
        EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, driver.Run(CRawCommand(L"NOOP")));
        EXPECT_TRUE(driver.HasLog(L"Connection closed by server"));
    }
    {
        // A port nobody listens on.
        int const reserved = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound but never listening: the system refuses connections to the port, and no other
        // program can be given it while the descriptor stays open. It is therefore closed only
        // after the attempt.
        bind(reserved, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length);
        CEngineDriver driver;
        UseGreetingProtocol(driver);
        CServerRecord const server(FTP, UNIX, L"127.0.0.1", ntohs(address.sin_port), L"a", L"");
        EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, driver.Run(CConnectCommand(server, false)));
        close(reserved);
        EXPECT_TRUE(driver.HasLog(L"Connection attempt failed with \"ECONNREFUSED - Connection refused by server\"."));
        EXPECT_TRUE(driver.HasLog(L"Could not connect to server"));
        // No connection ever stood, so the messages about losing one must not appear beside the
        // connect failure.
        EXPECT_FALSE(driver.HasLog(L"Connection closed by server"));
        EXPECT_FALSE(driver.HasLogStartingWith(L"Disconnected from server"));
    }
}

// Takes at most a fixed number of bytes per call and records them.
class CStingyBackend : public CBackend {
public:
    CStingyBackend(CSocketEventHandler* handler, std::string& sink) : CBackend(handler), m_sink(sink) {}
    int Read(void*, unsigned int, int& error) override {
        error = EAGAIN;
        return -1;
    }
    int Peek(void*, unsigned int, int& error) override {
        error = EAGAIN;
        return -1;
    }
    // Each grant in take serves one call: it is set to zero even if fewer bytes were written, and
    // further calls report EAGAIN until a test grants more. This imitates a full send buffer at an
    // exact byte.
    int Write(const void* buffer, unsigned int length, int& error) override {
        if (!take) {
            error = EAGAIN;
            return -1;
        }
        unsigned int const n = length < take ? length : take;
        m_sink.append(static_cast<const char*>(buffer), n);
        take = 0;
        return static_cast<int>(n);
    }
    unsigned int take{0};

private:
    std::string& m_sink;
};

TEST_F(RealControlSocketTest, UnsentBytesWaitInOrderForTheNextWriteEvent) {
    CEngineDriver driver;
    // Created directly rather than by the factory, so the test owns it and calls its send
    // functions without a connection.
    CGreetingProtocol socket(&driver.Engine());
    std::string sink;
    auto* const backend = new CStingyBackend(&socket, sink);
    socket.UseBackend(backend);

    std::string hundred;
    // Repeating digits make lost, doubled or reordered bytes show up in the final comparison.
    for (int i = 0; i < 100; ++i)
        hundred += static_cast<char>('0' + i % 10);
    // Of 100 bytes 60 go out and 40 stay buffered. Send still reports success, because the rest is
    // kept for later, and the 4 bytes of the second call bring the buffer to 44.
    backend->take = 60;
    ASSERT_TRUE(socket.Send(hundred.data(), 100));
    EXPECT_EQ(40u, socket.Buffered());
    ASSERT_TRUE(socket.Send("tail", 4)); // behind what waits, not before it
    EXPECT_EQ(44u, socket.Buffered());
    EXPECT_EQ(60u, sink.size());

    // The first write event takes 30 of the 44 bytes and leaves 14, which the second one sends
    // with room to spare.
    backend->take = 30;
    socket.TriggerSend();
    backend->take = 100;
    socket.TriggerSend();
    EXPECT_EQ(0u, socket.Buffered());
    EXPECT_EQ(hundred + "tail", sink);
}

} // namespace
