#include "remote_controller.h"

#include "control_test_env.h"
#include "network/local_cmd_connection.h"
#include "remote_container.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    const std::map<eDataNetConnState, int>& errors() const { return nErrorCount; }
    int qualityValue() const { return quality; }
    int relayModeValue() const { return relaymode; }
};

struct notice {
    std::wstring identifier;
    int code;
    std::wstring text;
};

std::mutex g_lock;
std::vector<notice> g_notices;

void record_notice(void*, const wchar_t* identifier, int code, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_notices.push_back({identifier, code, text});
}

std::vector<notice> notices() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_notices;
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        container().setControllerFactory(
            [](const std::wstring& id, int n) { return std::make_shared<open_controller>(id, n); });
        c = std::static_pointer_cast<open_controller>(container().at(L"ctl-1", true));
        container().setControllerFactory({});
    }
    void TearDown() override { container().removeController(L"ctl-1"); }

    // Runs fn on the controller's thread and waits for it.
    void on_thread(std::function<void(open_controller&)> fn) {
        std::promise<void> done;
        c->post([&](CRemoteController& self) {
            fn(static_cast<open_controller&>(self));
            done.set_value();
        });
        done.get_future().wait();
    }

    controltest::settings_env env;
    std::shared_ptr<open_controller> c;
};

} // namespace

TEST_F(Controller, FreshControllerHasItsInitialShape) {
    int conn = -1;
    EXPECT_EQ(c->GetStatus(conn), 0);
    EXPECT_EQ(conn, 0);
    EXPECT_EQ(c->errors().size(), 5u);
    for (const auto& e : c->errors())
        EXPECT_EQ(e.second, 0);
    EXPECT_EQ(c->qualityValue(), 1);
    EXPECT_EQ(c->relayModeValue(), 1);
    EXPECT_FALSE(c->isInited());
    EXPECT_FALSE(c->getCmdConnection());
}

TEST_F(Controller, AppChannelBitsAreIndependent) {
    c->SetAppChannel(eAppChannel_Cargohold, false);
    EXPECT_EQ(c->getAppChannels(), 2u);
    c->SetAppChannel(eAppChannel_Remote, false);
    c->SetAppChannel(eAppChannel_Cargohold, true);
    EXPECT_EQ(c->getAppChannels(), 1u);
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
    auto first = c->getCmdConnection();
    ASSERT_TRUE(first);
    EXPECT_TRUE(c->isInited());
    EXPECT_TRUE(c->isAsSupporter());
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "127.0.0.2", 10, record_notice, nullptr); });
    EXPECT_EQ(c->getCmdConnection(), first);
    // A change of the TLS mode makes a new connection.
    container().setSslMode(true);
    on_thread([](open_controller& self) { self.InitRemoteInfo(true, "127.0.0.2", 10, record_notice, nullptr); });
    container().setSslMode(false);
    EXPECT_NE(c->getCmdConnection(), first);
    EXPECT_TRUE(c->getCmdConnection()->isSsl());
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

TEST_F(Controller, NoticeReachesNobodyOnceTheSessionLeftTheContainer) {
    on_thread([](open_controller& self) { self.InitRemoteInfo(false, "127.0.0.1", 9, record_notice, nullptr); });
    container().removeController(L"ctl-1");
    on_thread([](open_controller& self) { self.NoticeToInvoker(eRemoteNotice_Connected); });
    EXPECT_TRUE(notices().empty());
}

TEST_F(Controller, PeerglassNoticeOnViewerSideStampsTheStartTime) {
    c->setViewer(true);
    on_thread([](open_controller& self) { self.NoticeToInvoker(eRemoteNotice_PeerglassSuccess, L"x"); });
    EXPECT_GT(c->startTime(), 0);
}

TEST(ControllerTexts, SuccessNoticesNameKindAndSecurity) {
    EXPECT_EQ(CRemoteController::successNoticeText(eRemoteNotice_RemoteSuccess, eDataNetConnState_Transfer, false),
              L"remotesuccess| conntype=transfer| secure=plain|");
    EXPECT_EQ(CRemoteController::successNoticeText(eRemoteNotice_PeerglassSuccess, eDataNetConnState_Upnp, true),
              L"peerglasssuccess| conntype=p2p| secure=ssl");
    EXPECT_EQ(CRemoteController::noticeText(eRemoteNotice_NotInAuthList), L"server info is not in auth list.");
    EXPECT_EQ(CRemoteController::noticeText(eRemoteNotice_ConnectLocalServerFailed),
              L"eConnectLocalServerFailed| connect local serverfailed.");
}
