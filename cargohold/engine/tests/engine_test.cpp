/*
 * Drives an engine through commands and checks its replies, notifications and log lines, with no
 * network behind it. The fixture gives the engine a factory for fake control sockets, whose
 * connect ends as the test asks and whose other operations stay open until Finish or a cancel. A
 * command settled at once answers with its return value; one that returns WH_REPLY_WOULDBLOCK
 * answers later with an operation notification, which the driver collects while the test runs the
 * event loop. Failed logins, cached listings and server features are kept outside the single
 * engine, so SetUp clears them before each test.
 */
#include "engine.h"

#include "ControlSocket.h"
#include "directorycache.h"
#include "enginedriver.h"
#include "eventloop.h"
#include "serverfeatures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// How the fake protocol answers a connect.
enum class ConnectBehaviour { succeed, fail, failCritical, pending };

// A protocol that does nothing on the network: each operation waits until the test ends it.
class CFakeControlSocket : public CControlSocket {
public:
    CFakeControlSocket(CWharfsideEnginePrivate* engine, ConnectBehaviour behaviour)
        : CControlSocket(engine), m_behaviour(behaviour) {}

    // Puts the server and the operation data in place before the outcome is chosen, so that
    // ResetOperation and DoClose have a connect to end. With pending, the data stays where it is
    // and the connect remains open.
    int Connect(const CServerRecord& server) override {
        m_pCurrentServer = new CServerRecord(server);
        m_pCurOpData = new CConnectOpData;
        switch (m_behaviour) {
        case ConnectBehaviour::succeed:
            m_connected = true;
            return ResetOperation(WH_REPLY_OK);
        case ConnectBehaviour::fail:
            return DoClose(WH_REPLY_DISCONNECTED);
        case ConnectBehaviour::failCritical:
            return DoClose(WH_REPLY_CRITICALERROR);
        case ConnectBehaviour::pending:
            break;
        }
        return WH_REPLY_WOULDBLOCK;
    }
    bool Connected() override { return m_connected; }
    int DoClose(int code = WH_REPLY_DISCONNECTED) override {
        m_connected = false;
        return CControlSocket::DoClose(code);
    }
    // Ignores its arguments and counts the calls, which lets a test tell a listing answered from
    // the cache from one that went to the server. The new operation data keeps the engine busy.
    int List(CServerPath, wxString, int) override {
        ++lists;
        m_pCurOpData = new COpData(cmd_list);
        return WH_REPLY_WOULDBLOCK;
    }
    int RawCommand(const wxString&) override {
        m_pCurOpData = new COpData(cmd_raw);
        return WH_REPLY_WOULDBLOCK;
    }
    // Records the number of each answer that gets through the engine, so a test can see that a
    // stale one did not arrive here.
    bool SetAsyncRequestReply(CAsyncRequestNotification* notification) override {
        answered.push_back(notification->requestNumber);
        return true;
    }

    void Ask() { SendAsyncRequest(new CFileExistsNotification); }
    void Finish(int code) { ResetOperation(code); }

    int lists{0};
    std::vector<int> answered;

private:
    ConnectBehaviour const m_behaviour;
    bool m_connected{false};
};

class EngineTest : public ::testing::Test {
protected:
    // A failed login left from another test could delay a connect, and a cached listing could
    // answer a command that should reach the fake.
    void SetUp() override {
        CWharfsideEnginePrivate::ClearFailedLogins();
        CDirCache::Clear();
        CServerFeatures::Clear();
    }
    void TearDown() override {
        CWharfsideEnginePrivate::ClearFailedLogins();
        CDirCache::Clear();
    }

    // Every control socket the driver's engine makes is a fake with this behaviour.
    void UseFakes(CEngineDriver& driver, ConnectBehaviour behaviour) {
        // Calling this again replaces the factory, so a test can let the next attempt end
        // differently. m_created goes up with each socket made and so gives the number of
        // connection attempts.
        driver.Engine().SetControlSocketFactory([this, behaviour](CWharfsideEnginePrivate& engine) {
            ++m_created;
            auto* const socket = new CFakeControlSocket(&engine, behaviour);
            m_last = socket;
            return socket;
        });
    }
    CFakeControlSocket* Socket(CEngineDriver& driver) {
        return static_cast<CFakeControlSocket*>(driver.Engine().GetControlSocket());
    }

    CServerRecord m_server{FTP, UNIX, L"files.test", 21, L"user", L"pass"};
    int m_created{0};
    CFakeControlSocket* m_last{};
};

TEST_F(EngineTest, CancelWhileIdleReturnsOkAndQueuesNothing) {
    CEngineDriver driver;
    EXPECT_EQ(WH_REPLY_OK, driver.Engine().Command(CCancelCommand()));
    RunEventsFor(50ms);
    EXPECT_TRUE(driver.operations.empty());
    EXPECT_TRUE(driver.requests.empty());
}

TEST_F(EngineTest, RefusesWhileBusyButAcceptsCancel) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    ASSERT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(m_server)));
    ASSERT_TRUE(driver.Engine().IsConnected());

    // The fake leaves the listing open, so the commands that follow find the engine busy.
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CListCommand(CServerPath(L"/pub"))));
    EXPECT_TRUE(driver.Engine().IsBusy());
    EXPECT_EQ(WH_REPLY_BUSY | WH_REPLY_ERROR, driver.Engine().Command(CRawCommand(L"NOOP")));
    EXPECT_EQ(WH_REPLY_BUSY | WH_REPLY_ERROR, driver.Engine().Command(CConnectCommand(m_server)));

    // The cancel itself only returns WH_REPLY_WOULDBLOCK. The result comes as the notification of
    // the listing it ended, so the id is cmd_list and the code carries the cancelled bit.
    EXPECT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CCancelCommand()));
    int code = 0;
    int id = 0;
    ASSERT_TRUE(driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_CANCELED | WH_REPLY_ERROR, code);
    EXPECT_EQ(cmd_list, id);
    EXPECT_TRUE(driver.HasLog(L"Directory listing aborted by user"));
    EXPECT_FALSE(driver.Engine().IsBusy());
}

TEST_F(EngineTest, CommandsThatNeedAConnectionOrValidArgumentsAreRefusedAtOnce) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    CServerPath const path(L"/pub");

    // A command with the replies expected before and after the connect. A 0 under connected leaves
    // the row out of the second round, because the valid transfer is checked separately below.
    struct Row {
        std::unique_ptr<CCommand> command;
        int unconnected;
        int connected;
    };
    std::vector<Row> rows;
    int const notConnected = WH_REPLY_NOTCONNECTED | WH_REPLY_ERROR;
    int const syntax = WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    // Each row but the last breaks a rule for arguments, such as a name without a path, a link
    // listing without a name, two flags that exclude each other, or creating the root.
    rows.push_back({std::make_unique<CListCommand>(CServerPath(), L"x"), notConnected, syntax});
    rows.push_back({std::make_unique<CListCommand>(path, L"", LIST_LINK), notConnected, syntax});
    rows.push_back(
        {std::make_unique<CListCommand>(path, L"", LIST_REFRESH | LIST_CACHED_SILENT), notConnected, syntax});
    rows.push_back({std::make_unique<CDeleteCommand>(path, std::vector<wxString>()), notConnected, syntax});
    rows.push_back({std::make_unique<CRemoveDirCommand>(path, L""), notConnected, syntax});
    rows.push_back({std::make_unique<CMkdirCommand>(CServerPath(L"/")), notConnected, syntax});
    rows.push_back({std::make_unique<CRenameCommand>(path, L"a", path, L""), notConnected, syntax});
    rows.push_back({std::make_unique<CChmodCommand>(path, L"a", L""), notConnected, syntax});
    rows.push_back({std::make_unique<CRawCommand>(L""), notConnected, syntax});
    rows.push_back({std::make_unique<CCargoholdCommand>(L"/tmp/x", path, L"x", true), notConnected, 0});

    // With no connection the bad arguments are not reported: WH_REPLY_NOTCONNECTED comes first for
    // every row.
    for (const Row& row : rows)
        EXPECT_EQ(row.unconnected, driver.Engine().Command(*row.command)) << row.command->GetId();
    ASSERT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(m_server)));
    for (const Row& row : rows) {
        if (row.connected) {
            EXPECT_EQ(row.connected, driver.Engine().Command(*row.command)) << row.command->GetId();
        }
    }
    // The base protocol has no transfers: refused, and said so.
    EXPECT_EQ(WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR,
              driver.Engine().Command(CCargoholdCommand(L"/tmp/x", path, L"x", true)));
    RunEventsFor(50ms);
    EXPECT_TRUE(driver.HasLog(L"Command not supported by this protocol"));
    EXPECT_FALSE(driver.Engine().IsBusy());
    // None of the refusals produced an operation notification.
    EXPECT_TRUE(driver.operations.empty());

    class CUnknownCommand : public CCommand {
    public:
        // An id the engine has no handling for ends as a syntax error, even with a connection.
        int GetId() const override { return 12; }
        CCommand* Clone() const override { return new CUnknownCommand; }
    };
    EXPECT_EQ(syntax, driver.Engine().Command(CUnknownCommand()));
}

TEST_F(EngineTest, DisconnectEndsWithoutAnOperationNotification) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    EXPECT_EQ(WH_REPLY_OK, driver.Engine().Command(CDisconnectCommand()));
    ASSERT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(m_server)));
    EXPECT_EQ(WH_REPLY_OK, driver.Engine().Command(CDisconnectCommand()));
    EXPECT_FALSE(driver.Engine().IsConnected());
    EXPECT_EQ(nullptr, driver.Engine().GetControlSocket());
    RunEventsFor(50ms);
    EXPECT_TRUE(driver.operations.empty());
    EXPECT_TRUE(driver.HasLog(L"Disconnected from server"));
}

TEST_F(EngineTest, FailedConnectsAreRetriedUpToTheReconnectCount) {
    CEngineDriver driver;
    driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 3);
    UseFakes(driver, ConnectBehaviour::fail);
    // The first attempt fails inside Command, but with a retry to come the call returns
    // WH_REPLY_WOULDBLOCK. The driver sets the reconnect delay to 0, so the attempts follow each
    // other quickly.
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CConnectCommand(m_server, true)));
    int code = 0;
    int id = 0;
    ASSERT_TRUE(driver.WaitForOperation(code, id));
    // The count includes the first attempt: 3 sockets with 2 waits between them, and one
    // notification for the whole connect rather than one per attempt.
    EXPECT_EQ(3, m_created);
    EXPECT_EQ(2, driver.CountLog(L"Waiting to retry..."));
    EXPECT_EQ(cmd_connect, id);
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, code);
    EXPECT_EQ(1u, driver.operations.size());

    // Without the retry flag one attempt is all.
    m_created = 0;
    CWharfsideEnginePrivate::ClearFailedLogins();
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, driver.Engine().Command(CConnectCommand(m_server, false)));
    EXPECT_EQ(1, m_created);
}

TEST_F(EngineTest, CriticalFailureIsNotRetriedAndDelaysTheNextAttempt) {
    CEngineDriver driver;
    driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 3);
    driver.Options().SetOptionNumber(OPTION_RECONNECTDELAY, 1);
    UseFakes(driver, ConnectBehaviour::failCritical);
    // A critical failure ends the connect inside Command despite the retry flag and a count of 3,
    // so the reply comes as the return value.
    int const result = driver.Engine().Command(CConnectCommand(m_server, true));
    EXPECT_EQ(WH_REPLY_CRITICALERROR | WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, result);
    EXPECT_EQ(1, m_created);
    EXPECT_TRUE(driver.HasLog(L"Critical error"));

    // The next socket would succeed at once, so what holds the second connect up is the remembered
    // failure.
    UseFakes(driver, ConnectBehaviour::succeed);
    auto const start = std::chrono::steady_clock::now();
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CConnectCommand(m_server, true)));
    EXPECT_TRUE(driver.Engine().IsWaitingToRetry());
    EXPECT_TRUE(driver.HasLog(L"Delaying connection for 1 second due to previously failed connection attempt..."));
    int code = -1;
    int id = 0;
    ASSERT_TRUE(driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_OK, code);
    // The clock starts after the failure has been recorded, so the wait measured here may be a
    // little short of the full second. The limit is therefore 900 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(2, m_created);
}

TEST_F(EngineTest, CancelOfAWaitingConnectEndsIt) {
    CEngineDriver driver;
    driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 5);
    // A delay of 60 seconds keeps the engine waiting between attempts, so the cancel hits the wait
    // and not a running attempt.
    driver.Options().SetOptionNumber(OPTION_RECONNECTDELAY, 60);
    UseFakes(driver, ConnectBehaviour::fail);
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CConnectCommand(m_server, true)));
    ASSERT_TRUE(driver.Engine().IsWaitingToRetry());
    EXPECT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CCancelCommand()));
    EXPECT_FALSE(driver.Engine().IsBusy());
    EXPECT_FALSE(driver.Engine().IsWaitingToRetry());
    int code = 0;
    int id = 0;
    ASSERT_TRUE(driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_CANCELED | WH_REPLY_ERROR, code);
    EXPECT_EQ(cmd_connect, id);
    EXPECT_TRUE(driver.HasLog(L"Connection attempt interrupted by user"));
}

TEST_F(EngineTest, PortOfAnotherProtocolIsMentionedAndUsed) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    // Port 22 is the usual one for SFTP, while the record asks for FTP. That brings a log line
    // only, and the connect goes ahead.
    CServerRecord const server(FTP, UNIX, L"files.test", 22, L"user", L"pass");
    EXPECT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(server)));
    RunEventsFor(20ms);
    EXPECT_TRUE(driver.HasLog(L"Selected port usually in use by a different protocol."));
    EXPECT_TRUE(driver.Engine().IsConnected());
}

TEST_F(EngineTest, InvalidProtocolIsRefusedWithoutASocket) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    CServerRecord server = m_server;
    // The engine takes 7 for no valid protocol. The refusal comes before the factory is called, so
    // no socket is made.
    server.SetProtocol(static_cast<ProtocolId>(7));
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR,
              driver.Engine().Command(CConnectCommand(server)));
    EXPECT_EQ(0, m_created);
}

TEST_F(EngineTest, NotificationsDrainToTheirEndMarker) {
    CEngineDriver driver;
    driver.drain = false;
    for (int i = 0; i < 10; ++i)
        driver.Engine().AddNotification(new CActiveNotification(0));
    // The driver leaves the queue alone here, as drain is off. Ten notifications raise one event,
    // and no further one comes until the queue has been read to its null end marker.
    ASSERT_TRUE(WaitFor([&] { return driver.notificationEvents == 1; }));
    RunEventsFor(20ms);
    EXPECT_EQ(1, driver.notificationEvents);

    int handed = 0;
    bool queuedDuringDrain = false;
    while (CNotification* notification = driver.Engine().GetNextNotification()) {
        delete notification;
        ++handed;
        // Queues an eleventh notification in the middle of the drain. The loop still ends after
        // 10, so code that queues while it drains cannot keep the loop going forever.
        if (!queuedDuringDrain) {
            driver.Engine().AddNotification(new CActiveNotification(1));
            queuedDuringDrain = true;
        }
    }
    EXPECT_EQ(10, handed);
    // The one queued during the drain comes with a second event.
    ASSERT_TRUE(WaitFor([&] { return driver.notificationEvents == 2; }));
    CNotification* const late = driver.Engine().GetNextNotification();
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(nId_active, late->GetID());
    delete late;
    EXPECT_EQ(nullptr, driver.Engine().GetNextNotification());
}

TEST_F(EngineTest, ActivityLightsAnswerOncePerActivity) {
    CEngineDriver driver;
    // The lights are static, so earlier tests may have left one on. Asking clears it, and these
    // calls start the test from a known state.
    CWharfsideEnginePrivate::IsActive(0);
    CWharfsideEnginePrivate::IsActive(0);
    driver.Engine().SetActive(0);
    EXPECT_TRUE(CWharfsideEnginePrivate::IsActive(0));
    EXPECT_FALSE(CWharfsideEnginePrivate::IsActive(0));
    driver.Engine().SetActive(0);
    EXPECT_TRUE(CWharfsideEnginePrivate::IsActive(0));
}

TEST_F(EngineTest, StaleRequestAnswersAreIgnored) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    ASSERT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(m_server)));
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CRawCommand(L"SITE X")));
    Socket(driver)->Ask();
    Socket(driver)->Ask();
    ASSERT_TRUE(WaitFor([&] { return driver.requests.size() == 2; }));
    CAsyncRequestNotification* const first = driver.requests[0].get();
    CAsyncRequestNotification* const second = driver.requests[1].get();
    EXPECT_EQ(first->requestNumber + 1, second->requestNumber);

    // Only the newest request can be answered: sending the second made the first stale, and its
    // answer does not reach the socket.
    EXPECT_FALSE(driver.Engine().IsPendingAsyncRequestReply(first));
    EXPECT_FALSE(driver.Engine().SetAsyncRequestReply(first));
    EXPECT_TRUE(driver.Engine().IsPendingAsyncRequestReply(second));
    EXPECT_TRUE(driver.Engine().SetAsyncRequestReply(second));
    EXPECT_EQ(std::vector<int>{second->requestNumber}, Socket(driver)->answered);
    EXPECT_FALSE(driver.Engine().SetAsyncRequestReply(nullptr));

    // Once idle nothing is pending.
    Socket(driver)->Finish(WH_REPLY_OK);
    EXPECT_FALSE(driver.Engine().IsPendingAsyncRequestReply(second));
}

TEST_F(EngineTest, LinkThatIsNoDirectoryIsReportedAlone) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    ASSERT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(m_server)));
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CListCommand(CServerPath(L"/pub"), L"link", LIST_LINK)));
    Socket(driver)->Finish(WH_REPLY_LINKNOTDIR);
    int code = 0;
    int id = 0;
    ASSERT_TRUE(driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_LINKNOTDIR, code);
    EXPECT_EQ(cmd_list, id);
}

TEST_F(EngineTest, CachedListingAnswersWithoutTheServer) {
    CEngineDriver driver;
    UseFakes(driver, ConnectBehaviour::succeed);
    ASSERT_EQ(WH_REPLY_OK, driver.Engine().Command(CConnectCommand(m_server)));

    CDirListing listing;
    listing.m_path = CServerPath(L"/pub");
    listing.m_firstListTime = CSeqTime::Now();
    CDirentry entry;
    entry.name = L"file";
    listing.Assign(std::vector<CDirentry>{entry});
    CDirCache cache;
    // A local cache object is enough, because the stored listings are common to CDirCache objects
    // and the engine finds this one under the same server and path.
    cache.Store(listing, m_server);

    EXPECT_EQ(WH_REPLY_OK, driver.Engine().Command(CListCommand(CServerPath(L"/pub"))));
    ASSERT_TRUE(WaitFor([&] { return !driver.listings.empty(); }));
    EXPECT_EQ(CServerPath(L"/pub"), driver.listings[0]);
    EXPECT_EQ(0, Socket(driver)->lists);

    // With LIST_CACHED_SILENT the cached listing settles the command without a notification, so
    // the count stays at 1.
    EXPECT_EQ(WH_REPLY_OK, driver.Engine().Command(CListCommand(CServerPath(L"/pub"), L"", LIST_CACHED_SILENT)));
    RunEventsFor(20ms);
    EXPECT_EQ(1u, driver.listings.size());

    // LIST_REFRESH passes the cache by, and the socket gets its first List call.
    EXPECT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CListCommand(CServerPath(L"/pub"), L"", LIST_REFRESH)));
    EXPECT_EQ(1, Socket(driver)->lists);

    CDirListing found;
    EXPECT_EQ(0, driver.Engine().CacheLookup(CServerPath(L"/pub"), found));
    EXPECT_EQ(1u, found.GetEntryCount());
    EXPECT_EQ(2, driver.Engine().CacheLookup(CServerPath(L"/other"), found));
}

TEST_F(EngineTest, ChangedListingIsAnnouncedToOtherEnginesShowingIt) {
    CEngineDriver first;
    CEngineDriver second;
    UseFakes(first, ConnectBehaviour::succeed);
    UseFakes(second, ConnectBehaviour::succeed);
    ASSERT_EQ(WH_REPLY_OK, first.Engine().Command(CConnectCommand(m_server)));
    ASSERT_EQ(WH_REPLY_OK, second.Engine().Command(CConnectCommand(m_server)));

    CServerPath const path(L"/pub");
    CDirListing listing;
    listing.m_path = path;
    listing.m_firstListTime = CSeqTime::Now();
    CDirCache cache;
    cache.Store(listing, m_server);
    // Makes /pub the directory the second engine is showing, which is what lets a later change
    // there concern it.
    second.Engine().SendDirectoryListingNotification(path, true, false, false);
    ASSERT_TRUE(WaitFor([&] { return second.listings.size() == 1; }));

    // A later time makes the stored listing newer than the one the second engine was told of.
    listing.m_firstListTime = CSeqTime::Now();
    cache.Store(listing, m_server);
    first.Engine().SendDirectoryListingNotification(path, false, true, false);
    // Only the first engine sends, yet both receive: the first its own notification, the second
    // one because it shows the same path on the same server.
    ASSERT_TRUE(WaitFor([&] { return second.listings.size() == 2 && first.listings.size() == 1; }));
    EXPECT_TRUE(second.listingModified[1]);
    EXPECT_TRUE(first.listingModified[0]);
}

} // namespace
