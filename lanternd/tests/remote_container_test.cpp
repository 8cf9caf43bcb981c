#include "remote_container.h"
#include "remote_controller.h"

#include "common/util.h"
#include "network/conn_strings.h"
#include "tests/container_clock.h"
#include "tests/recording_controller.h"
#include "testsupport/wait_for.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

namespace remote_container_test {

using testsupport::recorded_event;
using testsupport::recording_controllers;
using containertest::fake_clock;

namespace {
CRemoteContainer& container() {
    return *Singleton<CRemoteContainer>::instance();
}
} // namespace

TEST(CRemoteContainer, LookupWithoutCreateChangesNothing) {
    EXPECT_FALSE(container().at(L"rc-absent", false));
    EXPECT_FALSE(container().contains(L"rc-absent"));
    EXPECT_FALSE(container().at(L"rc-absent", false));
}

TEST(CRemoteContainer, CreateGivesRisingIdsAndSameControllerForSameIdentifier) {
    recording_controllers rec;
    auto a = rec.create(L"rc-a");
    auto b = rec.create(L"rc-b");
    auto upper = rec.create(L"RC-A"); // case matters
    ASSERT_TRUE(a && b && upper);
    EXPECT_EQ(b->getControllerId(), a->getControllerId() + 1);
    EXPECT_EQ(upper->getControllerId(), a->getControllerId() + 2);
    EXPECT_EQ(container().at(L"rc-a", true), a);
    EXPECT_EQ(container().at(L"rc-a", false), a);
    EXPECT_EQ(container().findControllerById(b->getControllerId()), b);
    EXPECT_FALSE(container().findControllerById(-7));
    EXPECT_EQ(a->getIdentifier(), L"rc-a");
    EXPECT_EQ(a->getIdentifierUtf8(), "rc-a");
}

TEST(CRemoteContainer, ConcurrentCreationOfOneIdentifierBuildsOneController) {
    recording_controllers rec;
    std::vector<std::shared_ptr<CRemoteController>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = container().at(L"rc-race", true); });
    for (auto& t : threads)
        t.join();
    rec.create(L"rc-race"); // registers it for removal
    EXPECT_EQ(std::set<std::shared_ptr<CRemoteController>>(got.begin(), got.end()).size(), 1u);
    auto next = rec.create(L"rc-race-next");
    EXPECT_EQ(next->getControllerId(), got[0]->getControllerId() + 1);
}

TEST(CRemoteContainer, LookupsRefreshLastAccessTime) {
    recording_controllers rec;
    auto c = rec.create(L"rc-time");
    const uint64_t before = static_cast<uint64_t>(util::GetCurrentStamp64());
    EXPECT_LE(c->getLastAccessTime(), before);
    EXPECT_GT(c->getLastAccessTime(), 0u);
    testsupport::wait_for([&] { return static_cast<uint64_t>(util::GetCurrentStamp64()) > before; });
    container().at(L"rc-time", false);
    EXPECT_GT(c->getLastAccessTime(), before);
    const uint64_t after_at = c->getLastAccessTime();
    testsupport::wait_for([&] { return static_cast<uint64_t>(util::GetCurrentStamp64()) > after_at; });
    container().findControllerById(c->getControllerId());
    EXPECT_GT(c->getLastAccessTime(), after_at);
}

TEST(CRemoteContainer, TlsContextOnlyInTlsModeOrWhenForced) {
    EXPECT_EQ(container().getContext("relay.example", false), nullptr);
    auto* forced = container().getContext("relay.example", true);
    ASSERT_NE(forced, nullptr);
    container().setSslMode(true);
    EXPECT_EQ(container().getContext("relay.example", false), forced);
    container().setSslMode(false);
    EXPECT_EQ(container().getSslPort("x"), 9998);
}

TEST(CRemoteContainer, NetworkIoServiceHasItsOwnThread) {
    recording_controllers rec;
    auto c = rec.create(L"rc-net");
    std::promise<std::thread::id> net, own;
    boost::asio::post(container().getNetIOService(), [&] { net.set_value(std::this_thread::get_id()); });
    c->post([&](CRemoteController&) { own.set_value(std::this_thread::get_id()); });
    const auto net_id = net.get_future().get();
    const auto own_id = own.get_future().get();
    EXPECT_NE(net_id, own_id);
    EXPECT_NE(net_id, std::this_thread::get_id());
    EXPECT_EQ(&container().getNetIOService(), &container().getNetIOService());
}

TEST(CRemoteController, TransidEndsWithOneAndFourDigitControllerId) {
    recording_controllers rec;
    auto c = rec.create(L"rc-transid");
    const std::string& t = c->getTransid();
    char tail[16];
    std::snprintf(tail, sizeof tail, "-1%04d", c->getControllerId());
    ASSERT_GE(t.size(), 12u + 8u);
    EXPECT_EQ(t.substr(0, 12), util::getmd5("rc-transid").substr(0, 12));
    EXPECT_EQ(t.substr(20), tail);
}

TEST(CRemoteController, DataConnectionResultsArriveOnOwnThreadInOrder) {
    recording_controllers rec;
    auto c = rec.create(L"rc-direct");
    c->postDirectConnResult(true, true, false, nullptr, 0, 5);
    c->postLocalPortConnected(nullptr, 22212);
    c->postDirectConnResult(false, false, true, nullptr, 3, 4);
    ASSERT_TRUE(c->wait_count(3));
    const auto ev = c->events();
    EXPECT_EQ(ev[0].kind, recorded_event::direct_result);
    EXPECT_TRUE(ev[0].success);
    EXPECT_TRUE(ev[0].for_connect);
    EXPECT_FALSE(ev[0].for_upnp);
    EXPECT_EQ(ev[0].partner_pair_id, 5u);
    EXPECT_EQ(ev[1].kind, recorded_event::local_port);
    EXPECT_EQ(ev[1].number, 22212u);
    EXPECT_EQ(ev[2].kind, recorded_event::direct_result);
    EXPECT_TRUE(ev[2].for_upnp);
    EXPECT_EQ(ev[2].my_pair_id, 3u);
    for (const auto& e : ev)
        EXPECT_TRUE(e.on_own_thread);
}

TEST(CRemoteController, DirectResponseConnStringNamesSideAndPartner) {
    recording_controllers rec;
    auto c = rec.create(L"rc-conn");
    c->set_partner_identity(42);
    const std::string answer = c->getDirectResponseConnString(true, 1, 2);
    ASSERT_EQ(answer.size(), 174u);
    EXPECT_EQ(answer[0], 'b');
    EXPECT_EQ(answer.substr(1, 64), conn_strings::generateDataDirectIdentifier(true, 1, 2, L"rc-conn", 42));
    EXPECT_EQ(answer.substr(65, 13), "==800000000==");
    c->set_supporter(true);
    EXPECT_EQ(c->getDirectResponseConnString(true, 1, 2)[0], 'a');
}

// The two sides of a session: a head sealed with the key the receiving side announced is admitted once;
// a head of a side that knows another key, or none, is not.
TEST(CRemoteController, DirectHeadsCarryTheReceiversKey) {
    recording_controllers rec;
    auto receiver = rec.create(L"rc-proof-in");
    auto sender = rec.create(L"rc-proof-out");
    auto stranger = rec.create(L"rc-proof-other");
    sender->setPartnerDirectKey(receiver->newDirectKey());
    const std::string head = sender->getDirectResponseConnString(false, 1, 1);
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    EXPECT_TRUE(receiver->admitDirectHead(bytes(head), ""));
    EXPECT_FALSE(receiver->admitDirectHead(bytes(head), "")) << "replayed";
    EXPECT_FALSE(receiver->admitDirectHead(bytes(stranger->getDirectResponseConnString(false, 1, 1)), ""));
    stranger->setPartnerDirectKey(direct_proof::fresh_key());
    EXPECT_FALSE(receiver->admitDirectHead(bytes(stranger->getDirectResponseConnString(false, 1, 1)), ""));
    // Sealed over a TLS session's keying material, a head verifies on that session only: not on another one
    // (a proxy in the middle holds two), nor as a plain link's.
    const std::string session(32, 'a'), other(32, 'b');
    const std::string bound = sender->sealDirectHead(head.substr(0, 78), session);
    EXPECT_EQ(bound.size(), 174u);
    EXPECT_FALSE(receiver->admitDirectHead(bytes(bound), other));
    EXPECT_FALSE(receiver->admitDirectHead(bytes(bound), ""));
    EXPECT_TRUE(receiver->admitDirectHead(bytes(sender->sealDirectHead(head.substr(0, 78), session)), session));
    // A key announced anew replaces the old one: heads sealed with the old one are refused.
    const std::string old = sender->getDirectResponseConnString(false, 1, 1);
    receiver->newDirectKey();
    EXPECT_FALSE(receiver->admitDirectHead(bytes(old), ""));
}

TEST(CRemoteController, DefaultEntryPointsRunWithoutSessionState) {
    auto c = std::make_shared<CRemoteController>(L"rc-plain", 999, container());
    std::promise<void> done;
    c->post([&](CRemoteController& self) {
        self.OnWrapperMessage(8037, 0, "a=1");
        self.OnCmdNetEvent(1001, 0, "");
        self.OnDataNetEvent(true, 2008, 1, "1");
        self.OnDirectConnResult(false, true, true, nullptr, 1, 1);
        self.OnLocalPortConnected(nullptr, 21);
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The posted call still holds the controller until it returns; dropping the last reference there would
    // destroy the controller on its own thread while the process exits.
    EXPECT_TRUE(testsupport::wait_for([&] { return c.use_count() == 1; }));
}

namespace {
// A controller whose connect state and control type a test sets directly.
class cleanup_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    void set_connected_remote() {
        connectState = 2;
        SetStarting(eRunningMode_Server);
    }
};
} // namespace

TEST(CRemoteContainer, CleanupRemovesIdleSessionsAndSparesWhatTheFlagsSay) {
    fake_clock clock;
    container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
        return std::make_shared<cleanup_controller>(id, n, host);
    });
    auto idle = container().at(L"cl-idle", true);
    auto busy = std::static_pointer_cast<cleanup_controller>(container().at(L"cl-busy", true));
    container().setControllerFactory({});
    busy->set_connected_remote();
    container().setAutoDeleteOldWhenRemoting(0);

    clock.advance(100000); // not yet idle long enough
    container().runCheckNow();
    EXPECT_TRUE(container().at(L"cl-idle", false));
    idle->setLastAccessTimeTo(clock.now() - 100000);

    clock.advance(30000);
    container().runCheckNow();
    EXPECT_FALSE(container().at(L"cl-idle", false));
    EXPECT_EQ(busy->getLastAccessTime(), clock.now()); // spared and refreshed
    EXPECT_GE(container().retiredCount(), 1u);

    // Within 10 s of the last pass no pass runs; after it, flag 1 removes a connected remote session too.
    container().setAutoDeleteOldWhenRemoting(1);
    busy->setLastAccessTimeTo(clock.now() - 130000);
    clock.advance(5000);
    container().runCheckNow();
    EXPECT_TRUE(container().at(L"cl-busy", false));
    busy->setLastAccessTimeTo(clock.now() - 130000);
    clock.advance(6000);
    container().runCheckNow();
    EXPECT_FALSE(container().at(L"cl-busy", false));

    // A flag other than 1 switches the clean-up off.
    container().setAutoDelOldController(2);
    auto kept = container().at(L"cl-kept", true);
    kept->setLastAccessTimeTo(0);
    clock.advance(20000);
    container().runCheckNow();
    EXPECT_TRUE(container().removeController(L"cl-kept"));

    // The next pass releases what the last one retired.
    container().setAutoDelOldController(1);
    clock.advance(11000);
    container().runCheckNow();
    EXPECT_EQ(container().retiredCount(), 0u);

    // The stop and disconnect posted to the removed sessions run to their end before the test does: a
    // controller still logging while the process exits would outlive the log.
    for (const auto& removed : {idle, std::static_pointer_cast<CRemoteController>(busy)}) {
        std::promise<void> drained;
        removed->post([&drained](CRemoteController&) { drained.set_value(); });
        drained.get_future().wait();
    }
}

namespace {
// A controller whose thread asks the message pump what its timers' checks ask, round after round.
class pump_asking_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    // Controller's thread: asks until the pump is gone (its viewer window then no longer exists; the pump knows
    // every window as there); false when it is still there after 20 s.
    bool ask_until_gone(std::atomic<int>& rounds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (viewerWindowExists()) {
            viewerInForeground();
            viewerWindowMinimised();
            setViewerLastInput(viewerLastInput());
            ++rounds;
            if (std::chrono::steady_clock::now() > limit)
                return false;
        }
        return true;
    }
};

// The container's end, in a process of its own (it ends once per process): the pump goes while a controller's
// thread is still in and out of its calls. Exits 0 when the controller saw the pump go and carried on.
[[noreturn]] void shut_down_while_a_controller_asks_the_pump() {
    container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
        return std::make_shared<pump_asking_controller>(id, n, host);
    });
    std::atomic<int> rounds{0};
    std::atomic<int> outcome{-1};
    container().at(L"rc-pump-asker", true)->post([&](CRemoteController& self) {
        outcome = static_cast<pump_asking_controller&>(self).ask_until_gone(rounds) ? 1 : 0;
    });
    if (!testsupport::wait_for([&] { return rounds.load() > 100; }))
        std::exit(2);
    container().shutdown();
    std::exit(outcome.load() == 1 ? 0 : 3);
}
} // namespace

TEST(CRemoteContainer, ShutdownTakesThePumpOnlyOnceNoControllerIsInIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shut_down_while_a_controller_asks_the_pump(), ::testing::ExitedWithCode(0), "");
}

} // namespace remote_container_test
