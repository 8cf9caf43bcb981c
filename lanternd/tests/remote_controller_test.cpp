/*
 * Drives a remote-control session object through its public calls and hand-fed network events,
 * then checks its state, the connections it holds and the notice codes it raises. A fixture
 * creates one controller per test in the shared container, through a temporary factory that yields
 * a subclass exposing protected state. Most work is posted to the controller's own thread and
 * waited for, so results can be read afterwards from the test thread. Notices arrive through a
 * plain callback that appends to a locked global list, which is emptied before each fixture test.
 * Direct connections are built but not started, so their outcomes are delivered by the tests
 * themselves.
 */
#include "remote_controller.h"

#include "control_test_env.h"
#include "network/local_cmd_connection.h"
#include "network/local_relay_pair.h"
#include "remote_container.h"
#include "testsupport/wait_for.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace remote_controller_test {

namespace {

CRemoteContainer& container() {
    return *CRemoteContainer::instance();
}

// A controller whose session state a test may set.
class open_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    void setAuth(std::string list) { authList = std::move(list); }
    void setSession(std::string id, std::string url) {
        sessionid = std::move(id);
        recordUrl = std::move(url);
    }
    void setViewer(bool viewer) { isViewer = viewer; }
    int64_t startTime() const { return starttime; }
    // One failure counter per connection state; the entries exist from construction, with zero
    // counts.
    const std::map<eDataNetConnState, int>& errors() const { return directAttempts.failures(); }
    int qualityValue() const { return quality; }
    int relayModeValue() const { return relaymode; }
    std::shared_ptr<local_relay_pair> main() const { return mainPair; }
    void setReconnect(int times, int intervalMs) {
        enablereconnect = true;
        reconnecttimes = times;
        reconnectinterval = intervalMs;
    }
    // Forwards to the disconnect handler and hands back its result. The reconnection test expects
    // true both when a reconnection is first scheduled and when a second drop finds it waiting.
    bool drop(bool isCmdChannel, bool isFromLocal) { return onConnectDisconnected(isCmdChannel, isFromLocal); }
    void passScreen() { screenPassed = true; }
    int retries() const { return nRetryTimes; }

    // The direct connections this side opened (made, not started) and the relay messages it sent.
    std::vector<ConnectionPtr> outgoing;
    // Appended on the controller's thread, so read it there or after on_thread has returned.
    std::vector<uint16_t> sentIds;

protected:
    // Lets direct attempts through whatever the settings say, so that a partner's request reaches
    // directStartRemote.
    bool directAllowed() override { return true; }
    uint64_t directStartRemote(bool, const std::string& ip, int port, const std::string& connflag,
                               const std::shared_ptr<local_relay_pair>& pair) override {
        // Builds the connection with the pair and flag it was given but does not start it, so no
        // result arrives on its own. The returned source id is the one later events must carry to
        // be matched with this attempt.
        auto conn = std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{},
                                                             local_relay_pair::getIOService(), nullptr, pair, connflag,
                                                             ip, port);
        conn->set_kind({local_relay_connection::link_role::direct_out});
        outgoing.push_back(conn);
        return conn->sourceId();
    }
    void sendRelayMessage(uint16_t id, uint64_t param, const std::string& text) override {
        // Records the id before the base class runs, so the message is counted and still takes its
        // normal path.
        sentIds.push_back(id);
        CRemoteController::sendRelayMessage(id, param, text);
    }
};

struct notice {
    std::wstring identifier;
    int code;
    std::wstring text;
};

// Guards g_notices, because the callback may run on a different thread from the test that reads
// the list.
std::mutex g_lock;
std::vector<notice> g_notices;

void record_notice(void*, const wchar_t* identifier, int code, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Copies both strings into the record, so the list doesn't depend on the caller's buffers.
    // Neither pointer may be null, since std::wstring is built from each.
    g_notices.push_back({identifier, code, text});
}

std::vector<notice> notices() {
    std::lock_guard<std::mutex> hold(g_lock);
    // Returns a copy made under the lock, so a test can index it while further notices arrive.
    return g_notices;
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        // The factory is in place only for the at() call below. That call must create the
        // controller, because the static cast is valid only for an object made here as
        // open_controller.
        container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
            return std::make_shared<open_controller>(id, n, host);
        });
        c = std::static_pointer_cast<open_controller>(container().at(L"ctl-1", true));
        container().setControllerFactory({});
    }
    // Removes the entry so the next test's at() creates a new controller under the same
    // identifier. One test has already removed it by then, so this call must accept an absent
    // identifier.
    void TearDown() override { container().removeController(L"ctl-1"); }

    // Runs fn on the controller's thread and waits for it.
    void on_thread(std::function<void(open_controller&)> fn) {
        // The lambda captures fn and the promise by reference, which holds because this frame
        // stays blocked until set_value. Calling it from the controller's own thread would
        // deadlock: the posted work could not run while that thread waits.
        std::promise<void> done;
        c->post([&](CRemoteController& self) {
            fn(static_cast<open_controller&>(self));
            done.set_value();
        });
        done.get_future().wait();
    }

    // Declared before c, so it is built first and destroyed after the fixture has let go of the
    // controller.
    controltest::settings_env env;
    std::shared_ptr<open_controller> c;
};

} // namespace

TEST_F(Controller, FreshControllerHasItsInitialShape) {
    // Starts at -1 so the zero checked below proves that GetStatus wrote to it.
    int conn = -1;
    EXPECT_EQ(c->GetStatus(conn), 0);
    EXPECT_EQ(conn, 0);
    // Checking the size first keeps the loop below from passing on an empty map.
    EXPECT_EQ(c->errors().size(), 5u);
    for (const auto& e : c->errors())
        EXPECT_EQ(e.second, 0);
    EXPECT_EQ(c->qualityValue(), 1);
    EXPECT_EQ(c->relayModeValue(), 1);
    EXPECT_FALSE(c->isInited());
    EXPECT_FALSE(c->getCmdConnection());
}

TEST_F(Controller, AppChannelBitsAreIndependent) {
    // Both bits start set: clearing Cargohold leaves 2, so Remote is bit value 2 and Cargohold is
    // 1. Clearing Remote and setting Cargohold again then gives 1.
    c->SetAppChannel(eAppChannel_Cargohold, false);
    EXPECT_EQ(c->getAppChannels(), 2u);
    c->SetAppChannel(eAppChannel_Remote, false);
    c->SetAppChannel(eAppChannel_Cargohold, true);
    EXPECT_EQ(c->getAppChannels(), 1u);
    // A clear bit means the channel still needs starting, so Remote, now clear, answers true and
    // Cargohold, now set, answers false.
    EXPECT_TRUE(c->IsNeedStartRemote());
    EXPECT_FALSE(c->IsNeedStartCargohold());
}

TEST_F(Controller, AuthListNeedsAddressAndPortItem) {
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "10.1.2.3", 8000, nullptr, nullptr); });
    const std::vector<std::pair<std::string, bool>> rows = {
        {"", false},
        {"10.1.2.3|8000|", false},
        {"10.1.2.3|9000|;other|8000|", false}, // the two searches are independent
        {"110.1.2.30|8000|", false},           // part of a longer address
        {"10.1.2.3|9000|", true},
        {"10.9.9.9|8000|", true},
    };
    for (const auto& r : rows) {
        c->setAuth(r.first);
        EXPECT_EQ(c->isInvalidAuth(), r.second) << r.first;
    }
}

TEST_F(Controller, SecondInitKeepsTheConnectionAndRetargetsIt) {
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "127.0.0.1", 9, record_notice, nullptr); });
    // Holding this pointer keeps the first connection alive, so a later connection cannot reuse
    // its address and the inequality check below stays meaningful.
    auto first = c->getCmdConnection();
    ASSERT_TRUE(first);
    EXPECT_TRUE(c->isInited());
    EXPECT_TRUE(c->isAsSupporter());
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "127.0.0.2", 10, record_notice, nullptr); });
    EXPECT_EQ(c->getCmdConnection(), first);
    // A change of the TLS mode makes a new connection.
    container().setSslMode(true);
    // Address and port match the previous call, so the TLS mode is the only difference that can
    // account for the new connection.
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "127.0.0.2", 10, record_notice, nullptr); });
    // The container is a singleton, so the mode is put back before later tests use it.
    container().setSslMode(false);
    EXPECT_NE(c->getCmdConnection(), first);
    EXPECT_TRUE(c->getCmdConnection()->isSsl());
}

// The network thread reads the connection's server, driver flag, identifier and log tag while the channel runs:
// a later InitRemoteInfo changes them on that thread, never from the controller's.
TEST_F(Controller, SecondInitChangesTheLiveConnectionOnItsOwnThread) {
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "127.0.0.1", 9, record_notice, nullptr); });
    auto conn = c->getCmdConnection();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->peerHost(), "127.0.0.1");
    // Hold the network thread, as a handler of the running channel would.
    std::promise<void> holding, release;
    // A shared future can be copied into the handler, which a plain future could not be inside a
    // copyable lambda.
    auto released = release.get_future().share();
    boost::asio::post(conn->io_context(), [&holding, released] {
        holding.set_value();
        released.wait();
    });
    // Waits until the handler is actually running; otherwise the change made next could be queued
    // ahead of it and be applied early.
    holding.get_future().wait();
    // This returns while the network thread is still blocked, which also shows that InitRemoteInfo
    // does not wait for that thread.
    on_thread([](open_controller& self) { self.InitRemoteInfo(false, "127.0.0.2", 10, record_notice, nullptr); });
    EXPECT_EQ(conn->peerHost(), "127.0.0.1") << "changed off the connection's thread";
    EXPECT_EQ(conn->peerPort(), 9);
    EXPECT_TRUE(conn->isAsDriver());
    release.set_value();
    std::promise<std::pair<std::string, int>> seen;
    // Queued behind the change that InitRemoteInfo posted, so it reads the values after that
    // change has been applied. Waiting on the future also orders the isAsDriver read below after
    // it.
    boost::asio::post(conn->io_context(), [&] { seen.set_value({conn->peerHost(), conn->peerPort()}); });
    EXPECT_EQ(seen.get_future().get(), (std::pair<std::string, int>{"127.0.0.2", 10}));
    EXPECT_FALSE(conn->isAsDriver());
    EXPECT_EQ(c->getCmdConnection(), conn);
}

TEST_F(Controller, CommandEventsRaiseTheirNotices) {
    on_thread([](open_controller& self) {
        self.InitRemoteInfo(false, "127.0.0.1", 9, record_notice, nullptr);
        self.SetStarting(eRunningMode_Server);
        self.OnCmdNetEvent(1001, 0, "");
    });
    EXPECT_TRUE(c->IsConnected());
    on_thread([](open_controller& self) {
        self.OnCmdNetEvent(1005, 0, "");
        self.OnCmdNetEvent(1002, 0, "");
        self.OnCmdNetEvent(1234, 0, "");
    });
    EXPECT_EQ(c->getConnectState(), 0);
    const auto got = notices();
    // Event 1001 gives one notice, 1005 gives two (5, then 4), 1002 gives one and the unknown 1234
    // none, so four in all. ASSERT stops the test before the indexing below could run past the
    // end.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].code, 0);
    EXPECT_EQ(got[0].text, L"connected");
    EXPECT_EQ(got[0].identifier, L"ctl-1");
    EXPECT_EQ(got[1].code, 5); // no reconnection: disconnected
    EXPECT_EQ(got[1].text, L"disconnected");
    EXPECT_EQ(got[2].code, 4); // the screen-server side stopped
    EXPECT_EQ(got[2].text, L"remotestopped");
    EXPECT_EQ(got[3].code, 1);
    EXPECT_EQ(got[3].text, L"connect failed.");
}

// Each source's events: those of a replaced command connection or data connection change nothing, those of
// the current one (or naming no source) still act.
TEST_F(Controller, EventsOfReplacedSourcesAreDropped) {
    std::shared_ptr<local_cmd_connection> old, current;
    on_thread([&](open_controller& self) {
        self.InitRemoteInfo(false, "127.0.0.1", 9, record_notice, nullptr);
        self.SetStarting(eRunningMode_Server);
        old = self.getCmdConnection();
        // Switching the TLS mode makes the second InitRemoteInfo replace the connection, which
        // leaves both an old and a current source to send events from.
        container().setSslMode(true);
        self.InitRemoteInfo(false, "127.0.0.1", 9, record_notice, nullptr);
        container().setSslMode(false);
        current = self.getCmdConnection();
    });
    ASSERT_NE(old, current);
    auto pair = c->main();
    auto make_remote = [&] {
        return std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{},
                                                        local_relay_pair::getIOService(), nullptr, pair,
                                                        std::string(78, 'e'), "127.0.0.1", 9);
    };
    auto first = make_remote(), second = make_remote();
    // The second call supersedes the first; from then on the pair reports the first source id as
    // replaced.
    pair->setDirectConn(first);
    pair->setDirectConn(second);
    EXPECT_TRUE(pair->replaced(first->sourceId()));
    EXPECT_FALSE(pair->replaced(second->sourceId()));

    // The partner asks this (non-supporter) side twice to connect directly for the main pair: the first
    // attempt is superseded by the second.
    on_thread([](open_controller& self) {
        // Both requests name the same pair ids, so the second attempt takes the place of the
        // first. The override stores the two unstarted connections in order.
        for (int i = 0; i < 2; ++i)
            self.OnWrapperMessage(8039, 1,
                                  "partnerlocalport=9&partneridentityid=3&partnerlocalssl=0&my_pairid=1"
                                  "&partner_pairid=1");
    });
    ASSERT_EQ(c->outgoing.size(), 2u);
    const ConnectionPtr superseded = c->outgoing[0], latest = c->outgoing[1];
    auto sent = [&](uint16_t id) {
        int n = 0;
        // Counts on the controller's thread, where sentIds is written. It must therefore be called
        // from the test thread, or on_thread would wait for itself.
        on_thread([&](open_controller& self) {
            n = static_cast<int>(std::count(self.sentIds.begin(), self.sentIds.end(), id));
        });
        return n;
    };

    // The event runs on the controller's thread, and notices lists the codes that this event alone
    // should raise, in order. The check runs afterwards on the test thread, which sent() requires.
    struct row {
        const char* name;
        std::function<void(open_controller&)> event;
        std::vector<int> notices;
        std::function<void()> check = [] {};
    };
    // The rows share one session and run in order, each building on the state left by those
    // before. The current connection's stop comes last because it ends the session.
    const row rows[] = {
        {"ready of the replaced remote side",
         [&](open_controller& self) { self.OnDataNetEventFrom(first->sourceId(), true, 2008, 0, "0"); }, {}},
        {"ready of the current remote side",
         [&](open_controller& self) {
             self.passScreen();
             self.OnDataNetEventFrom(second->sourceId(), true, 2008, 0, "0");
         },
         {2}},
        {"connected of the replaced command connection",
         [&](open_controller& self) { self.OnCmdNetEventFrom(old->sourceId(), 1001, 0, ""); }, {}},
        {"stopped of the replaced command connection",
         [&](open_controller& self) { self.OnCmdNetEventFrom(old->sourceId(), 1005, 0, ""); }, {}},
        {"connected of the current command connection",
         [&](open_controller& self) { self.OnCmdNetEventFrom(current->sourceId(), 1001, 0, ""); }, {0}},
        {"failed of the replaced command connection",
         [&](open_controller& self) { self.OnCmdNetEventFrom(old->sourceId(), 1002, 0, ""); }, {}},
        {"success of the superseded direct connect",
         [&](open_controller& self) { self.OnDirectConnResult(true, true, false, superseded, 1, 1); }, {},
         [&] { EXPECT_EQ(pair->remoteConn(), second) << "the pair took the superseded connection"; }},
        {"stop of the superseded direct connect",
         [&](open_controller& self) {
             self.OnDataNetEventFrom(superseded->sourceId(), false, 2003, 0,
                                     "my_pairid=1&partner_pairid=1&forcommon=0");
         },
         {}},
        {"failure of the current direct connect, after its stop",
         [&](open_controller& self) {
             // The stop arrives before the result and must not use up the attempt: the failure
             // that follows still has to send 8041 once. The next row repeats the result and
             // expects the count to stay at 1.
             self.OnDataNetEventFrom(latest->sourceId(), false, 2003, 0, "my_pairid=1&partner_pairid=1&forcommon=0");
             self.OnDirectConnResult(false, true, false, latest, 1, 1);
         },
         {}, [&] { EXPECT_EQ(sent(8041), 1) << "the supporter was not told of the failed attempt"; }},
        {"a second result of the current direct connect",
         [&](open_controller& self) { self.OnDirectConnResult(false, true, false, latest, 1, 1); }, {},
         [&] { EXPECT_EQ(sent(8041), 1) << "told twice"; }},
        {"stopped of the current command connection",
         [&](open_controller& self) { self.OnCmdNetEventFrom(current->sourceId(), 1005, 0, ""); }, {5, 4}},
    };
    for (const auto& r : rows) {
        // Remembers the list's length so that only notices added by this row are compared.
        const std::size_t before = notices().size();
        on_thread(r.event);
        std::vector<int> got;
        for (std::size_t i = before; i < notices().size(); ++i)
            got.push_back(notices()[i].code);
        EXPECT_EQ(got, r.notices) << r.name;
        // Names the row in failures reported from inside its check.
        SCOPED_TRACE(r.name);
        r.check();
    }
    EXPECT_EQ(c->getConnectState(), 0);
    // Takes the test's own connection off the pair before the fixture removes the controller.
    pair->setDirectConn(nullptr);
}

// A second drop while a reconnection waits arms the timer again: the waiting reconnection runs at once
// instead of being lost (the interval here is far longer than the test), and the session reconnects.
TEST_F(Controller, SecondDropRunsTheWaitingReconnectionAtOnce) {
    on_thread([](open_controller& self) {
        self.InitRemoteInfo(false, "127.0.0.1", 9, record_notice, nullptr);
        self.SetStarting(eRunningMode_Server);
        // Three retries at 600,000 ms each, so a retry seen within the test's wait cannot come
        // from the interval running out.
        self.setReconnect(3, 10 * 60 * 1000);
        EXPECT_TRUE(self.drop(true, false));
        // Scheduling does not count as a retry; the counter moves only once the reconnection runs.
        EXPECT_EQ(self.retries(), 0);
        EXPECT_TRUE(self.drop(true, false));
    });
    // The reconnection runs after the posted block has returned, so the counter is polled on the
    // controller's thread. Accepting one or more keeps further attempts from failing the test.
    EXPECT_TRUE(testsupport::wait_for([&] {
        int n = 0;
        on_thread([&](open_controller& self) { n = self.retries(); });
        return n >= 1;
    }));
    // A stop drops the waiting reconnection instead.
    on_thread([](open_controller& self) { self.DisConnect(); });
}

TEST_F(Controller, NoticeReachesNobodyOnceTheSessionLeftTheContainer) {
    on_thread([](open_controller& self) { self.InitRemoteInfo(false, "127.0.0.1", 9, record_notice, nullptr); });
    // The fixture's pointer keeps the object alive after removal, so work can still be posted to
    // it. The callback is still registered too, so the empty list comes from the missing container
    // entry.
    container().removeController(L"ctl-1");
    on_thread([](open_controller& self) { self.NoticeToInvoker(eRemoteNotice_Connected); });
    EXPECT_TRUE(notices().empty());
}

TEST_F(Controller, PeerglassNoticeOnViewerSideStampsTheStartTime) {
    // Set before the notice because the stamp is expected on the viewer side. InitRemoteInfo is
    // not called, so the test looks at the stored time and not at a callback.
    c->setViewer(true);
    on_thread([](open_controller& self) { self.NoticeToInvoker(eRemoteNotice_PeerglassSuccess, L"x"); });
    EXPECT_GT(c->startTime(), 0);
}

TEST(ControllerTexts, SuccessNoticesNameKindAndSecurity) {
    // Texts are compared exactly: the remote form ends with a bar and the peerglass form does not.
    // The Upnp state is reported as p2p, and the flag chooses between plain and ssl.
    EXPECT_EQ(CRemoteController::successNoticeText(eRemoteNotice_RemoteSuccess, eDataNetConnState_Transfer, false),
              L"remotesuccess| conntype=transfer| secure=plain|");
    EXPECT_EQ(CRemoteController::successNoticeText(eRemoteNotice_PeerglassSuccess, eDataNetConnState_Upnp, true),
              L"peerglasssuccess| conntype=p2p| secure=ssl");
    EXPECT_EQ(CRemoteController::noticeText(eRemoteNotice_NotInAuthList), L"server info is not in auth list.");
    EXPECT_EQ(CRemoteController::noticeText(eRemoteNotice_ConnectLocalServerFailed),
              L"eConnectLocalServerFailed| connect local serverfailed.");
}

} // namespace remote_controller_test
