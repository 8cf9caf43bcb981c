// The direct attempts of a session by themselves: the keys of its heads, the attempt under way per pair with its
// outgoing connection and fallback, and the kinds that failed. The fallbacks' timers are the test's: an armed
// handler runs when the test fires it.

#include "direct_attempts.h"

#include "common/communicate_base.h"
#include "network/data_heads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

class DirectAttempts : public ::testing::Test {
protected:
    // The fallback armed for a timer, and its delay; fire() runs it once.
    struct armed {
        milliseconds delay{0};
        std::function<void()> handler;
    };
    std::map<const boost::asio::steady_timer*, armed> timers;
    boost::asio::io_context ioc;
    direct_attempts attempts{"attempts-test",
                             {&ioc,
                              [this](boost::asio::steady_timer& t, milliseconds d, std::function<void()> h) {
                                  timers[&t] = {d, h};
                              },
                              [this](boost::asio::steady_timer& t) { timers.erase(&t); }}};

    std::vector<uint32_t> fired;
    void arm(uint32_t own, direct_attempts::kind k, milliseconds round_trip = milliseconds(0)) {
        attempts.begin(own, k);
        attempts.arm_fallback(own, k, round_trip, [this, own] { fired.push_back(own); });
    }
    // Runs every armed handler once, as expired waits do.
    void fire_all() {
        auto pending = std::move(timers);
        timers.clear();
        for (auto& entry : pending)
            entry.second.handler();
    }
};

const std::string kHead = data_heads::encode_direct_head(true, false, 3, 5, L"attempts-session", 7, "800000000");

const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// What the partner announces, in order ("" for an announcement without a key, "K" for the receiver's key), and
// what becomes of the heads this side seals for the partner then.
TEST_F(DirectAttempts, PartnerAnnouncementsDecideHowHeadsAreSealed) {
    struct row {
        const char* what;
        std::vector<std::string> announced;
        bool sealed;   // the session's heads are sealed
        bool admitted; // a head sealed now passes at the receiver
    };
    const row rows[] = {
        {"nothing announced yet", {}, true, false},
        {"a key", {"K"}, true, true},
        {"no key", {""}, false, false},
        {"no key, then a key", {"", "K"}, true, true},
        {"a key, then none: the key stays", {"K", ""}, true, true},
        {"no key twice", {"", ""}, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        direct_attempts sender("sender", {&ioc, nullptr, nullptr});
        direct_attempts receiver("receiver", {&ioc, nullptr, nullptr});
        const std::string receiver_key = receiver.new_key();
        for (const auto& a : r.announced)
            sender.set_partner_key(a == "K" ? receiver_key : a);
        EXPECT_EQ(sender.heads_sealed(), r.sealed);
        const std::string head = sender.seal(kHead, "binding");
        EXPECT_EQ(head.size(), r.sealed ? data_heads::kSealedLen : data_heads::kHeadLen);
        EXPECT_EQ(head.substr(0, data_heads::kHeadLen), kHead);
        EXPECT_EQ(receiver.admit(bytes(head + std::string(data_heads::kSealedLen, '0')), "binding"), r.admitted);
    }
}

// A head passes once, on the link it was sealed for, under the receiver's key of now.
TEST_F(DirectAttempts, AdmittedHeadsAreBoundToTheirLinkTheirNonceAndTheKey) {
    direct_attempts sender("sender", {&ioc, nullptr, nullptr});
    direct_attempts receiver("receiver", {&ioc, nullptr, nullptr});
    sender.set_partner_key(receiver.new_key());
    const std::string head = sender.seal(kHead, "tls-a");
    EXPECT_FALSE(receiver.admit(bytes(head), "tls-b"));
    EXPECT_TRUE(receiver.admit(bytes(head), "tls-a"));
    EXPECT_FALSE(receiver.admit(bytes(head), "tls-a")) << "replayed";
    const std::string before = sender.seal(kHead, "tls-a");
    receiver.new_key();
    EXPECT_FALSE(receiver.admit(bytes(before), "tls-a")) << "sealed under the receiver's last key";
    receiver.set_key(attempts.key());
    sender.set_partner_key(attempts.key());
    EXPECT_TRUE(receiver.admit(bytes(sender.seal(kHead, "")), ""));
}

TEST_F(DirectAttempts, TheSupporterStopsTryingAKindThatFailedTooOften) {
    const auto k = eDataNetConnState_LocalDirect;
    EXPECT_EQ(attempts.failures().size(), 5u);
    EXPECT_TRUE(attempts.may_try(k, true));
    attempts.failures()[k] = 14;
    EXPECT_TRUE(attempts.may_try(k, true));
    attempts.failures()[k] = 15;
    EXPECT_FALSE(attempts.may_try(k, true));
    EXPECT_TRUE(attempts.may_try(k, false)) << "the other side never refuses a kind";
    attempts.forbid(eDataNetConnState_Upnp, false);
    EXPECT_EQ(attempts.failures()[eDataNetConnState_Upnp], 0);
    attempts.forbid(eDataNetConnState_Upnp, true);
    EXPECT_EQ(attempts.failures()[eDataNetConnState_Upnp], 1000);
    EXPECT_FALSE(attempts.may_try(eDataNetConnState_Upnp, true));
    EXPECT_TRUE(attempts.may_try(eDataNetConnState_UpnpConnect, true));
}

// Only the outgoing connection of the attempt under way reports for its pair; one that another attempt replaced
// changes nothing, and its events stay its own until its stop.
TEST_F(DirectAttempts, ResultsOfOutgoingConnections) {
    attempts.note_outgoing(1, 100);
    attempts.note_outgoing(1, 101); // a second attempt replaces the first connection
    EXPECT_FALSE(attempts.take_result(1, 100, true, true)) << "superseded";
    EXPECT_TRUE(attempts.own_event(100, DATA_EVENT_CHANNEL_READY));
    EXPECT_TRUE(attempts.own_event(100, DATA_EVENT_CONNECT_DISCONNECTED));
    EXPECT_FALSE(attempts.own_event(100, DATA_EVENT_CONNECT_DISCONNECTED)) << "forgotten at its stop";

    EXPECT_TRUE(attempts.own_event(101, DATA_EVENT_CHANNEL_READY)) << "an attempt's own until it succeeds";
    EXPECT_TRUE(attempts.take_result(1, 101, true, true));
    EXPECT_FALSE(attempts.own_event(101, DATA_EVENT_CONNECT_DISCONNECTED)) << "a side of its pair now";
    EXPECT_FALSE(attempts.take_result(1, 101, true, false)) << "no longer awaited";

    // A failed accepted connection becomes an attempt's own; a successful one is the pair's.
    EXPECT_TRUE(attempts.take_result(2, 200, false, false));
    EXPECT_TRUE(attempts.own_event(200, DATA_EVENT_CONNECT_DISCONNECTED));
    EXPECT_TRUE(attempts.take_result(2, 201, false, true));
    EXPECT_FALSE(attempts.own_event(201, DATA_EVENT_CONNECT_DISCONNECTED));
}

// The supporter's attempt under way per pair, settled once by a result of its kind, or by its fallback.
TEST_F(DirectAttempts, AttemptsSettleOnceByTheirKind) {
    arm(1, eDataNetConnState_LocalDirect);
    EXPECT_FALSE(attempts.settle(1, eDataNetConnState_Upnp)) << "another kind";
    EXPECT_FALSE(attempts.settle(2, eDataNetConnState_LocalDirect)) << "another pair";
    EXPECT_TRUE(attempts.settle(1, eDataNetConnState_LocalDirect));
    EXPECT_TRUE(timers.empty()) << "the fallback is disarmed";
    EXPECT_FALSE(attempts.settle(1, eDataNetConnState_LocalDirect)) << "settled already";
}

TEST_F(DirectAttempts, FallbackFiresOnlyForTheAttemptStillUnderWay) {
    struct row {
        const char* what;
        std::function<void(direct_attempts&)> meanwhile;
        bool fires;
        bool outgoing_forgotten; // a later result of the attempt's outgoing connection is of a superseded one
    };
    const row rows[] = {
        {"never heard back", [](direct_attempts&) {}, true, true},
        {"settled", [](direct_attempts& a) { a.settle(1, eDataNetConnState_LocalDirectConnect); }, false, false},
        {"a later attempt of another kind", [](direct_attempts& a) { a.begin(1, eDataNetConnState_Upnp); }, false,
         false},
        {"the relayed path taken", [](direct_attempts& a) { a.drop(1); }, false, true},
        {"the pair closed", [](direct_attempts& a) { a.forget(1); }, false, true},
        {"the channels going", [](direct_attempts& a) { a.cancel_all(); }, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fired.clear();
        arm(1, eDataNetConnState_LocalDirectConnect);
        attempts.note_outgoing(1, 300);
        // The handler is taken before the change: a disarmed wait that still completes must not act.
        auto pending = timers;
        r.meanwhile(attempts);
        for (auto& entry : pending)
            entry.second.handler();
        timers.clear();
        EXPECT_EQ(fired, r.fires ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(attempts.take_result(1, 300, true, true), !r.outgoing_forgotten);
        attempts.drop(1);
    }
}

TEST_F(DirectAttempts, TheFallbackWaitsForTheConnectLimitAndTwoRoundTrips) {
    attempts.connect_base = milliseconds(3000);
    attempts.fallback_margin = milliseconds(2000);
    EXPECT_EQ(attempts.connect_limit(milliseconds(0)), milliseconds(3000));
    EXPECT_EQ(attempts.connect_limit(milliseconds(100)), milliseconds(3400));
    EXPECT_EQ(attempts.connect_limit(milliseconds(5000)), milliseconds(20000)) << "at most 20 s";
    arm(4, eDataNetConnState_Upnp, milliseconds(100));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers.begin()->second.delay, milliseconds(3400 + 200 + 2000));
    fire_all();
    EXPECT_EQ(fired, std::vector<uint32_t>{4});
}

} // namespace
