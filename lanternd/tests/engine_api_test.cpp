/*
 * Calls the engine's entry points as a client would and checks their integer results along with
 * the state they leave behind in the session container, the direct listener and the UPnP manager.
 * The fixture registers one session with a relay address and one without, and the result table and
 * the parameter tests work on these. The status and listen address tests instead install a
 * controller factory, so that they get controllers whose inner state they can set. The container
 * and both managers are shared by the whole process, so flags, factories and sessions changed by
 * one test can reach the next, and the order of calls within a test matters.
 */
#include "engine_api.h"

#include "control_test_env.h"
#include "network/local_direct_mgr.h"
#include "network/upnp_portmapping_mgr.h"
#include "remote_container.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace engine_api_test {

namespace {

CRemoteContainer& container() {
    return *CRemoteContainer::instance();
}

class EngineApi : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver flag 1 given here is what the table's later calls for e-init are compared
        // with.
        ASSERT_EQ(InitRemoteInfo(L"e-init", 1, L"127.0.0.1", 9, nullptr, nullptr), 0);
        // Answers 4 for the empty address but still leaves a controller behind, which is why later
        // calls on e-noaddr give 4 and not the 1 of an unknown session.
        ASSERT_EQ(InitRemoteInfo(L"e-noaddr", 0, L"", 9, nullptr, nullptr), 4);
        auto c = container().at(L"e-init", false);
        // The controller may still be initialising when InitRemoteInfo returns, so the tests start
        // only once it is done.
        ASSERT_TRUE(testsupport::wait_for([&] { return c->isInited(); }));
    }
    void TearDown() override {
        container().setSslMode(false);
        container().setAutoDelOldController(1);
        container().setAutoDeleteOldWhenRemoting(1);
        for (const wchar_t* id : {L"e-init", L"e-noaddr"})
            container().removeController(id);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the settings are
    // loaded before the first session is made.
    controltest::settings_env env;
};

} // namespace

// The rows run in order against the same two sessions. They also show which check comes first:
// direct connections are off in both "direct" rows, yet the empty identifier gives 2, not 7.
TEST_F(EngineApi, ResultCodeTable) {
    struct row {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    const std::vector<row> rows = {
        {"InitEngine", [] { return InitEngine(L"x"); }, 1},
        {"init, empty identifier", [] { return InitRemoteInfo(L"", 1, L"127.0.0.1", 9, nullptr, nullptr); }, 2},
        {"init, other driver flag", [] { return InitRemoteInfo(L"e-init", 0, L"127.0.0.1", 9, nullptr, nullptr); }, 3},
        {"init, same driver flag", [] { return InitRemoteInfo(L"e-init", 1, L"127.0.0.1", 9, nullptr, nullptr); }, 0},
        {"start, no controller", [] { return StartRemote(L"e-absent", 1, 1, 9, L"", L""); }, 1},
        {"start, quality 0", [] { return StartRemote(L"e-init", 1, 1, 0, L"", L""); }, 2},
        {"start, quality 4", [] { return StartRemote(L"e-init", 1, 1, 4, L"", L""); }, 2},
        {"start, screen side ignores quality", [] { return StartRemote(L"e-init", 0, 0, 77, L"", L""); }, 0},
        {"start, unresolved relay", [] { return StartRemote(L"e-noaddr", 0, 0, 1, L"", L""); }, 4},
        {"stop, no controller", [] { return StopRemote(L"e-absent"); }, 1},
        {"stop, unresolved relay", [] { return StopRemote(L"e-noaddr"); }, 4},
        {"disconnect, unresolved relay", [] { return DisConnect(L"e-noaddr"); }, 4},
        {"cargohold, no controller", [] { return StartCargohold(L"e-absent", 1); }, 1},
        {"param 1, empty identifier", [] { return SetParam(L"", 1, L"2"); }, 0},
        {"param 10, empty identifier", [] { return SetParam(L"", 10, L"2"); }, 0},
        {"param 4, empty identifier", [] { return SetParam(L"", 4, L"1"); }, 0},
        {"param 99, no controller", [] { return SetParam(L"e-absent", 99, L"1"); }, 1},
        {"param 99, controller", [] { return SetParam(L"e-init", 99, L"1"); }, 0},
        {"direct, empty identifier", [] { return InitDirectInfo(L"", 1, L"/x", "pw"); }, 2},
        {"direct, not accepted", [] { return InitDirectInfo(L"e-init", 0, L"", ""); }, 7},
        {"record, no controller", [] { return RecordEvent(L"e-absent", 1, L"", 10, 1, 0, 0); }, 1},
        {"record, no recorder", [] { return RecordEvent(L"e-init", 1, L"", 10, 1, 0, 5); }, 5},
        {"status, no controller", [] { return GetStatus(L"e-absent"); }, 0},
        {"proxy", [] { return SetProxy(1, L"p", 1, L"u", L"pw", L"d"); }, 0},
        {"narrow twin", [] { return start_remote("e-absent", 1, 1, 1, "", ""); }, 1},
        {"narrow proxy", [] { return set_proxy(1, "p", 1, "u", "pw", "d"); }, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.call(), r.expected) << r.what;
    // Calls on an unknown identifier must not create its controller as a side effect.
    EXPECT_FALSE(container().contains(L"e-absent"));
}

TEST_F(EngineApi, ProcessWideParamsReachTheContainer) {
    EXPECT_EQ(SetParam(L"", 1, L"1"), 0);
    EXPECT_TRUE(container().getSslMode());
    EXPECT_EQ(SetParam(L"", 1, L"2"), 0);
    EXPECT_FALSE(container().getSslMode());
    // The leading blank and the trailing letter are tolerated: " 443x" is read as 443.
    EXPECT_EQ(SetParam(L"", 2, L" 443x"), 0);
    EXPECT_EQ(container().getSslPort(""), 443);
    // TearDown does not reset the port, so it is set here.
    container().setSslPort(9998);
    EXPECT_EQ(SetParam(L"", 10, L"2"), 0);
    EXPECT_EQ(container().getAutoDelOldController(), 2);
    EXPECT_EQ(SetParam(L"", 12, L"0"), 0);
    EXPECT_EQ(container().getAutoDeleteOldWhenRemoting(), 0);
}

// Flags 3 and 4, then the direct set-up: it opens the listener once and hands its port to the UPnP manager.
// UPnP stays off here, so no discovery leaves this machine.
TEST_F(EngineApi, DirectSetUpFollowsFlagsThreeAndFour) {
    auto* direct = local_direct_mgr::instance();
    auto* upnp = upnp_portmapping_mgr::instance();
    direct->setListenAddress("127.0.0.1");
    EXPECT_EQ(InitDirectInfo(L"e-init", 0, L"", ""), 7);
    EXPECT_EQ(SetParam(L"", 4, L"1"), 0);
    EXPECT_FALSE(upnp->isEnableUpnp.load()); // direct connections are still off
    EXPECT_EQ(SetParam(L"", 3, L"1"), 0);
    EXPECT_TRUE(direct->isAcceptDirect.load());
    // With flag 3 on, flag 4 could now take effect; 0 keeps UPnP off before the set-up below.
    EXPECT_EQ(SetParam(L"", 4, L"0"), 0);
    EXPECT_FALSE(upnp->isEnableUpnp.load());

    // With 1 as second argument a certificate is needed: an empty path gives 9, one that cannot be
    // loaded gives 8. Neither failure opens the listener, so the plain set-up after them can still
    // succeed.
    EXPECT_EQ(InitDirectInfo(L"e-init", 1, L"", "pw"), 9);
    EXPECT_EQ(InitDirectInfo(L"e-init", 1, L"/nonexistent/cert.pem", "pw"), 8);
    EXPECT_EQ(direct->getLocalPort(), 0);
    EXPECT_EQ(InitDirectInfo(L"e-init", 0, L"", ""), 0);
    const int port = direct->getLocalPort();
    EXPECT_GT(port, 0);
    EXPECT_FALSE(direct->isSSL.load());
    EXPECT_EQ(upnp->localPort.load(), port);
    // Later set-ups change nothing and answer 0.
    EXPECT_EQ(InitDirectInfo(L"e-init", 1, L"", ""), 0);
    // The same request with an empty certificate path gave 9 before; an open listener is noticed
    // before the certificate is looked at.
    EXPECT_EQ(direct->getLocalPort(), port);
    EXPECT_FALSE(direct->isSSL.load());
    EXPECT_FALSE(upnp->isUpnpStarted.load());
    // Switched off later: set-ups are refused again, the running listener stays.
    EXPECT_EQ(SetParam(L"", 3, L"0"), 0);
    // Flag 3 is checked before the open listener is, so this call gives 7 where it gave 0 above.
    EXPECT_EQ(InitDirectInfo(L"e-init", 0, L"", ""), 7);
    EXPECT_TRUE(direct->isListening.load());
}

namespace {
// A controller whose session state a test sets directly.
class state_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    void set(int connect, int control, bool retrying) {
        connectState = connect;
        controltype = control;
        isRetrying = retrying;
    }
};
} // namespace

// The status is a decimal sum: mode + 10 x control type + 100000 x connect state + 1000000 while
// retrying. Connect state 2, control type 1 and viewer mode 1 give 200000 + 10 + 1 = 200011.
TEST(EngineApiStatus, StatusAddsConnectStateAndReconnectFlag) {
    controltest::settings_env env;
    container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
        return std::make_shared<state_controller>(id, n, host);
    });
    // The static cast holds only because the factory above has just made this controller; e-status
    // must not exist beforehand.
    auto c = std::static_pointer_cast<state_controller>(container().at(L"e-status", true));
    container().setControllerFactory({});
    EXPECT_EQ(GetStatus(L"e-status"), 0);
    c->SetStarting(eRunningMode_Viewer);
    c->set(2, 1, false);
    EXPECT_EQ(GetStatus(L"e-status"), 200011);
    c->set(1, 2, true);
    EXPECT_EQ(GetStatus(L"e-status"), 1100021); // mode + 10 x control type
    // Ends the viewer mode first, so that the status below shows the server mode alone.
    c->ClearAllRemote();
    c->SetStarting(eRunningMode_Server);
    c->set(0, 0, false);
    EXPECT_EQ(GetStatus(L"e-status"), 2);
    container().removeController(L"e-status");
}

namespace {
// A controller that has learnt the local address it announces.
class announcing_controller : public CRemoteController {
public:
    announcing_controller(const std::wstring& id, int n, controller_host& host) : CRemoteController(id, n, host) {
        // Set during construction, so the address is there before any set-up can look for it.
        mylocalip = "127.0.0.1";
    }
};
} // namespace

// The listener binds the session's announced local address when the set-up finds one.
TEST(EngineApiDirect, TheListenerBindsTheAnnouncedLocalAddress) {
    controltest::settings_env env;
    container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
        return std::make_shared<announcing_controller>(id, n, host);
    });
    container().at(L"e-announce", true);
    container().setControllerFactory({});
    auto* direct = local_direct_mgr::instance();
    direct->setListenAddress("127.0.0.2"); // what a set-up without an announced address would bind
    EXPECT_EQ(SetParam(L"", 3, L"1"), 0);
    EXPECT_EQ(InitDirectInfo(L"e-announce", 0, L"", ""), 0);
    EXPECT_EQ(direct->listenAddress(), "127.0.0.1");
    EXPECT_TRUE(direct->isListening.load());
    container().removeController(L"e-announce");
}

} // namespace engine_api_test
