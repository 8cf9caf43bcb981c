/*
 * Plays the relay's end of a command channel over loopback sockets and checks what
 * local_cmd_connection writes, which events it raises and when it stops. The channels run on the
 * shared network io context, the test's own thread acts as the relay, and events land in a
 * recording controller with a thread of its own. A typical test makes a channel, lets ready()
 * start it and answer its connection string, then exchanges frames. Because three threads take
 * part, tests wait for an event first and call settle() before they compare exact event lists or
 * check that something did not happen.
 */
#include "network/local_cmd_connection.h"

#include "common/remote_config.h"
#include "network/cmd_wire.h"
#include "network/tests/fake_peer.h"
#include "network/tests/private_loopback.h"
#include "network/tests/test_certs.h"
#include "network/tls_client.h"
#include "testsupport/log_capture.h"
#include "testsupport/recording_controller.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using testpeer::fake_peer;
using testsupport::recorded_event;

namespace {

using event_key = std::pair<recorded_event::kind_t, uint32_t>;
// 8037 carries the relay's notice and comes just before 1001, which marks the channel ready. 1002
// reports a failed connect, 1004 a handshake not finished within the setup limit, and 1005 the
// stop.
const event_key k8037{recorded_event::wrapper, 8037};
const event_key k1001{recorded_event::cmd, 1001};
const event_key k1002{recorded_event::cmd, 1002};
const event_key k1004{recorded_event::cmd, 1004};
const event_key k1005{recorded_event::cmd, 1005};

// Short delays keep the tests quick, but the keep-alive interval stays at 10 s so that no
// keep-alive turns up among the frames a test reads. Tests that need other limits change a copy.
local_cmd_connection::timing fast_timing() {
    local_cmd_connection::timing t;
    t.check = 20ms;
    t.heartbeat_after = 10s;
    t.setup_limit = 5s;
    t.disconnect_delay = 100ms;
    return t;
}

// A relay's answer is a connection string followed by a notice field of fixed length. The resize
// pads a short notice with zero bytes and would cut a longer one.
std::string reply_for(const std::string& notice) {
    std::string r = cmd_wire::connection_string(false, "standin", "800000000");
    std::string n = notice;
    n.resize(cmd_wire::kNoticeLen, '\0');
    return r + n;
}

// encode_header takes no reserved value, so bytes 2 and 3 are patched in afterwards, high byte
// first: 0xABCD becomes AB CD. The length is narrowed to 16 bits, so a text above 65535 bytes
// would get a wrong header.
std::string frame(uint16_t id, uint32_t param, const std::string& text, uint16_t reserved = 0) {
    std::string out(cmd_wire::kHeaderLen, '\0');
    cmd_wire::encode_header(static_cast<uint16_t>(text.size()), id, param, reinterpret_cast<uint8_t*>(&out[0]));
    out[2] = static_cast<char>(reserved >> 8);
    out[3] = static_cast<char>(reserved);
    return out + text;
}

struct wire_frame {
    cmd_wire::frame_header header;
    std::string text;
};

// Gives nullopt when no whole frame arrives, which tests also use to show that the channel stayed
// silent. The timeout applies to the header and the payload separately, so a call can take up to
// twice as long. A header already read is lost if its payload does not follow.
std::optional<wire_frame> read_frame(fake_peer& peer, std::chrono::milliseconds timeout = 5s) {
    auto head = peer.read_exact(cmd_wire::kHeaderLen, timeout);
    if (!head)
        return std::nullopt;
    wire_frame f;
    f.header = cmd_wire::decode_header(reinterpret_cast<const uint8_t*>(head->data()));
    if (f.header.length > 0) {
        auto body = peer.read_exact(f.header.length, timeout);
        if (!body)
            return std::nullopt;
        f.text = *body;
    }
    return f;
}

// Events pile up in the recorder for the whole test and are not cleared between rounds, so tests
// with several channels or rounds wait for a growing total instead of a single new event.
class cmd_channel : public ::testing::Test {
protected:
    // The order matters: the channels stop first, settle() then lets the handlers that those stops
    // posted finish on both threads, and only after that are the controller and the log capture
    // released.
    void TearDown() override {
        for (auto& ch : channels_)
            ch->stop();
        settle();
        // The controller goes here, on the test's thread, not later in a handler on its own thread while the
        // process is already running its exit.
        testsupport::services().removeController(identifier_);
        ctl_.reset();
        log_.reset();
    }

    // A log capture that lives until the channels have stopped and everything they logged is in: a capture that
    // goes while the network thread still writes a line would pull the stream from under it.
    testsupport::log_capture& capture_log(loghelper::Severity_Level level = loghelper::Debug) {
        log_ = std::make_unique<testsupport::log_capture>(level);
        return *log_;
    }

    // Port 0 stands for the fixture's own listener, and a null tls gives a plain TCP channel. The
    // channel is not started here. It is kept in channels_ so that TearDown can stop it even when
    // a failed assertion ends the test early.
    std::shared_ptr<local_cmd_connection> make(bool driver = true, boost::asio::ssl::context* tls = nullptr,
                                               local_cmd_connection::timing t = fast_timing(),
                                               const std::string& host = "127.0.0.1", int port = 0) {
        auto ch = std::make_shared<local_cmd_connection>(net_, tls);
        ch->setIdentifier(identifier_);
        ch->setConnInfo(host, port ? port : relay_.port());
        ch->setAsDriver(driver);
        ch->setTiming(t);
        ch->setLogTag("cmdtest");
        channels_.push_back(ch);
        return ch;
    }
    // Posted, so startConnect runs on the network thread and this returns before the connect is
    // done. The handler's copy of the pointer keeps the channel alive until then.
    void start(const std::shared_ptr<local_cmd_connection>& ch) {
        boost::asio::post(net_, [ch] { ch->startConnect(); });
    }
    // Accepts the channel and checks its connection string; the reply is left to the test.
    fake_peer accept_checked(bool driver = true) {
        // EXPECT is used throughout because the ASSERT macros return without a value and so do not
        // compile in a function that returns a peer.
        fake_peer peer = relay_.accept();
        EXPECT_TRUE(peer.valid());
        auto conn = peer.read_exact(cmd_wire::kConnStringLen);
        EXPECT_TRUE(conn.has_value());
        if (conn) {
            EXPECT_EQ(*conn, cmd_wire::connection_string(driver, "cmdtest-session", "800000000"));
        }
        return peer;
    }
    // Accepts, answers the handshake and waits for the channel to be ready.
    fake_peer ready(const std::shared_ptr<local_cmd_connection>& ch, const std::string& notice = "b=1.1.1.1") {
        // Taken before the start, since earlier rounds have left their own 1001 events: on a
        // reconnect the count is already 1, and only the second event means that this handshake is
        // complete.
        const std::size_t before = count(k1001);
        start(ch);
        fake_peer peer = accept_checked();
        EXPECT_TRUE(peer.write(reply_for(notice)));
        EXPECT_TRUE(wait_for_key(k1001, before + 1));
        return peer;
    }

    // Runs fn on the network io thread and waits for it.
    template <typename Fn> auto on_net(Fn fn) {
        // The task carries a result or an exception back to the caller. Capturing it by reference
        // works because get() blocks until it has run. For the same reason, calling this from the
        // network thread itself would wait forever.
        std::packaged_task<decltype(fn())()> task(fn);
        auto result = task.get_future();
        boost::asio::post(net_, [&task] { task(); });
        return result.get();
    }
    // Everything the channel has posted so far has reached the controller.
    void settle() {
        // The network thread is flushed first because its handlers are what post to the
        // controller. In the other order, an event could be posted behind the barrier and be
        // missed.
        on_net([] { return 0; });
        // Not recording_controller::post: the barrier must not hold the controller, and it runs only after the
        // handlers posted before it (with the references they held) are gone.
        std::promise<void> done;
        boost::asio::post(ctl_->getIOService(), [&] { done.set_value(); });
        done.get_future().wait();
    }

    // Keeps the channel's own events and leaves out wrapper messages made from received frames, so
    // that a test can compare the exact order of state changes. wrappers_of returns precisely the
    // events dropped here.
    static std::vector<event_key> keys_of(const std::vector<recorded_event>& events) {
        std::vector<event_key> out;
        for (const auto& e : events)
            if (e.kind != recorded_event::wrapper || e.number == 8037)
                out.emplace_back(e.kind, e.number);
        return out;
    }
    static std::size_t count_of(const std::vector<recorded_event>& events, const event_key& k) {
        std::size_t n = 0;
        for (const auto& e : keys_of(events))
            n += e == k;
        return n;
    }
    static std::vector<recorded_event> wrappers_of(const std::vector<recorded_event>& events) {
        std::vector<recorded_event> out;
        for (const auto& e : events)
            if (e.kind == recorded_event::wrapper && e.number != 8037)
                out.push_back(e);
        return out;
    }
    std::vector<event_key> keys() const { return keys_of(ctl_->events()); }
    std::size_t count(const event_key& k) const { return count_of(ctl_->events(), k); }
    std::vector<recorded_event> wrappers() const { return wrappers_of(ctl_->events()); }
    // The recorder holds its lock while it evaluates a predicate: predicates look only at the events given.
    bool wait_for_key(const event_key& k, std::size_t n = 1, std::chrono::milliseconds t = 5s) {
        // n is a total since the test began, not a number of further events, so the wait returns
        // at once if enough were recorded earlier.
        return ctl_->wait_until([&](const auto& ev) { return count_of(ev, k) >= n; }, t);
    }
    bool wait_for_wrappers(std::size_t n) {
        return ctl_->wait_until([&](const auto& ev) { return wrappers_of(ev).size() >= n; });
    }

    testsupport::recording_controllers rec_;
    const std::wstring identifier_ = L"cmdtest-session";
    // Members are initialised in the order of declaration, so rec_ and identifier_ must stay above
    // this line.
    std::shared_ptr<testsupport::recording_controller> ctl_ = rec_.create(identifier_);
    boost::asio::io_context& net_ = testsupport::services().getNetIOService();
    testpeer::fake_listener relay_;
    std::vector<std::shared_ptr<local_cmd_connection>> channels_;
    std::unique_ptr<testsupport::log_capture> log_;
};

} // namespace

TEST_F(cmd_channel, ReplyInPiecesRaisesTheNoticeOnceThenConnected) {
    const std::string notice = "b=203.0.113.9&a=198.51.100.7&d=1&j=1500";
    auto ch = make(false);
    start(ch);
    fake_peer peer = accept_checked(false);
    const std::string reply = reply_for(notice);
    // 78 bytes of connection string plus 256 of notice. The cuts at 100 and 300 both fall inside
    // the notice, so the channel has to gather three pieces before it may raise anything.
    ASSERT_EQ(reply.size(), 334u);
    ASSERT_TRUE(peer.write(reply.substr(0, 100)));
    ASSERT_TRUE(peer.write(reply.substr(100, 200)));
    ASSERT_TRUE(peer.write(reply.substr(300)));
    ASSERT_TRUE(wait_for_key(k1001));
    settle();
    EXPECT_EQ(keys(), (std::vector<event_key>{k8037, k1001}));
    // The channel appends its own local address to the relay's text, and the zero padding of the
    // notice field must not show up in between.
    EXPECT_EQ(ctl_->events()[0].text, notice + "&mylocalip=127.0.0.1");
    EXPECT_EQ(ctl_->events()[0].param, 0u);
    EXPECT_TRUE(ctl_->events()[0].on_own_thread);
}

// The round trip the direct connect limit grows with: none before the channel connects, the kernel's measure
// once it has.
TEST_F(cmd_channel, RoundTripIsKnownOnceConnected) {
    auto ch = make(false);
    EXPECT_EQ(ch->roundTrip().count(), 0);
    start(ch);
    fake_peer peer = accept_checked(false);
    ASSERT_TRUE(peer.write(reply_for("b=1&a=2")));
    ASSERT_TRUE(wait_for_key(k1001));
    EXPECT_GT(ch->roundTrip().count(), 0);
    EXPECT_LT(ch->roundTrip(), std::chrono::microseconds(1000000)) << "a loopback round trip";
}

TEST_F(cmd_channel, NoticeTextOfEveryLength) {
    // The two extremes: an empty notice is all padding, while one of 256 characters fills the
    // field and leaves no terminating zero, so the field's length alone must bound it.
    const std::pair<std::string, std::string> rows[] = {
        {"", "&mylocalip=127.0.0.1"},
        {std::string(256, 'k'), std::string(256, 'k') + "&mylocalip=127.0.0.1"},
    };
    for (const auto& row : rows) {
        auto ch = make();
        const std::size_t before = count(k8037);
        fake_peer peer = ready(ch, row.first);
        ASSERT_EQ(count(k8037), before + 1);
        std::string text;
        // Earlier rounds' notices are still in the list. The loop runs to the end, so the last
        // one, this round's, remains in text.
        for (const auto& e : ctl_->events())
            if (e.kind == recorded_event::wrapper && e.number == 8037)
                text = e.text;
        EXPECT_EQ(text, row.second);
        ch->stop();
    }
}

TEST_F(cmd_channel, ReceivedFramesBecomeWrapperMessages) {
    auto ch = make();
    fake_peer peer = ready(ch);
    ASSERT_TRUE(peer.write(frame(8010, 3, "")));
    ASSERT_TRUE(peer.write(frame(7999, 0, "")));  // keep-alive: consumed
    ASSERT_TRUE(peer.write(frame(7999, 0, "x"))); // with a payload: delivered
    // The reserved field is set to something other than zero to show that the receiver does not
    // reject the frame for it.
    ASSERT_TRUE(peer.write(frame(8011, 1, "r=1", 0xABCD)));
    // 0x3FFF is 16383, the longest payload accepted; the next test sends a header that claims one
    // byte more.
    const std::string big(0x3FFF, 'B');
    ASSERT_TRUE(peer.write(frame(8012, 0, big)));
    ASSERT_TRUE(peer.write(frame(8013, 0xFFFFFFFFu, "k=v")));
    // Six frames were written, but the empty 7999 is swallowed, so five arrive. The last parameter
    // must come out as 4294967295 in the 64-bit field, not sign-extended.
    ASSERT_TRUE(wait_for_wrappers(5));
    settle();
    const auto w = wrappers();
    ASSERT_EQ(w.size(), 5u);
    const std::tuple<uint32_t, uint64_t, std::string> expected[] = {
        {8010, 3, ""}, {7999, 0, "x"}, {8011, 1, "r=1"}, {8012, 0, big}, {8013, 0xFFFFFFFFull, "k=v"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(w[i].number, std::get<0>(expected[i]));
        EXPECT_EQ(w[i].param, std::get<1>(expected[i]));
        EXPECT_EQ(w[i].text, std::get<2>(expected[i]));
    }
    EXPECT_EQ(count(k1005), 0u);
}

TEST_F(cmd_channel, OversizedFrameStopsTheChannelWithoutReadingItsPayload) {
    testsupport::log_capture& log = capture_log();
    auto ch = make();
    fake_peer peer = ready(ch);
    // Only the header: a channel waiting for the payload would not stop.
    std::string header(cmd_wire::kHeaderLen, '\0');
    // 0x4000 is 16384, the first length refused. The header is encoded directly because frame()
    // derives the length from a text it would also append.
    cmd_wire::encode_header(0x4000, 8000, 0, reinterpret_cast<uint8_t*>(&header[0]));
    ASSERT_TRUE(peer.write(header));
    ASSERT_TRUE(wait_for_key(k1005));
    EXPECT_TRUE(peer.wait_closed());
    settle();
    EXPECT_TRUE(wrappers().empty());
    EXPECT_TRUE(log.contains("MAX_CLIENT_PACK_LEN=16384|"));
    EXPECT_TRUE(log.contains("data len is wrong or too long"));
}

TEST_F(cmd_channel, SentFramesCarryTheLow32BitsAndLeaveInOrder) {
    auto ch = make();
    fake_peer peer = ready(ch);
    // The parameter is 2^32 + 5, which needs a 64-bit unsigned long. The wire field has 32 bits,
    // so 5 is what arrives.
    ch->invokeCall(8035, (1ul << 32) + 5, "10.0.0.1");
    ch->invokeCall(8048, 20220831, "");
    for (int i = 0; i < 50; ++i)
        ch->invokeCall(8100, i, "n=" + std::to_string(i));
    auto f = read_frame(peer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.id, 8035);
    EXPECT_EQ(f->header.param, 5u);
    EXPECT_EQ(f->header.reserved, 0);
    EXPECT_EQ(f->text, "10.0.0.1");
    f = read_frame(peer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.id, 8048);
    EXPECT_EQ(f->header.length, 0);
    EXPECT_EQ(f->header.param, 20220831u);
    // Fifty calls made without waiting pile up in the queue; reading them back by number shows
    // that none is lost, merged or overtaken.
    for (int i = 0; i < 50; ++i) {
        f = read_frame(peer);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->text, "n=" + std::to_string(i));
    }
    // The last bytes can arrive before their write completion has run.
    EXPECT_TRUE(testsupport::wait_for([&] { return on_net([ch] { return ch->queuedFrames(); }) == 0; }));
}

TEST_F(cmd_channel, TextTooLongForAFrameIsRefusedNotTruncated) {
    testsupport::log_capture& log = capture_log();
    auto ch = make();
    fake_peer peer = ready(ch);
    // One byte above the longest payload. The 70000 on the next line would shrink to 4464 in a
    // 16-bit length, so a check made after the narrowing would let it pass.
    ch->invokeCall(8100, 0, std::string(16384, 'L'));
    ch->invokeCall(8100, 0, std::string(70000, 'L'));
    ch->invokeCall(8101, 0, "after");
    // That the first frame read is 8101 proves that the refused texts put no bytes on the wire,
    // not even a header.
    auto f = read_frame(peer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.id, 8101);
    EXPECT_EQ(f->text, "after");
    EXPECT_TRUE(log.contains("text too long for a frame, refused"));
}

TEST_F(cmd_channel, MessagesBeforeReadyAreNeverSent) {
    testsupport::log_capture& log = capture_log(loghelper::Warn);
    auto ch = make();
    start(ch);
    ch->invokeCall(8000, 0, "before-connect");
    fake_peer peer = accept_checked();
    ch->invokeCall(8000, 0, "during-handshake");
    // Flushes the network thread before the reply goes out, so that the second message is dealt
    // with while the channel is still in its handshake.
    settle();
    ASSERT_TRUE(peer.write(reply_for("b=1")));
    ASSERT_TRUE(wait_for_key(k1001));
    ch->invokeCall(8001, 0, "ready");
    auto f = read_frame(peer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.id, 8001);
    EXPECT_EQ(f->text, "ready");
    // Nothing follows the one frame, so the earlier messages were dropped and not merely held back
    // until later.
    EXPECT_EQ(peer.available(), 0u);
    EXPECT_TRUE(log.contains("channel not ready, message dropped"));
    EXPECT_TRUE(log.contains("[Warn ]"));
}

TEST_F(cmd_channel, MessagesAfterStopLeaveNothingQueued) {
    auto ch = make();
    fake_peer peer = ready(ch);
    ch->stop();
    ch->invokeCall(8000, 0, "late-1");
    ch->invokeCall(8000, 0, "late-2");
    settle();
    EXPECT_EQ(on_net([ch] { return ch->queuedFrames(); }), 0u);
    // Fails on end of stream without waiting for the deadline, and would succeed if either late
    // message had been written before the close.
    EXPECT_FALSE(peer.read_exact(1).has_value());
    EXPECT_FALSE(ch->isOpen());
}

TEST_F(cmd_channel, StopTwiceRaisesStoppedOnce) {
    auto ch = make();
    fake_peer peer = ready(ch);
    EXPECT_TRUE(ch->isOpen());
    ch->stop();
    ch->stop();
    ASSERT_TRUE(wait_for_key(k1005));
    // The third stop comes from the network thread after the channel has already stopped, whereas
    // the first two come from the test's thread. None may raise a second 1005, and settle() gives
    // a stray one time to be recorded before the count.
    on_net([ch] {
        ch->stop();
        return 0;
    });
    settle();
    EXPECT_EQ(count(k1005), 1u);
}

TEST_F(cmd_channel, DisconnectWritesTheClosingMessageThenStops) {
    auto ch = make();
    fake_peer peer = ready(ch);
    ch->invokeCall(cmd_wire::UM_CLOSE_CONNECT, 0, "");
    // The closing message may still be queued at this point. The stop comes after
    // disconnect_delay, 100 ms here, which leaves time to write it.
    ch->DisConnect();
    auto f = read_frame(peer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.id, 8029);
    EXPECT_TRUE(peer.wait_closed());
    ASSERT_TRUE(wait_for_key(k1005));
    settle();
    EXPECT_EQ(keys(), (std::vector<event_key>{k8037, k1001, k1005}));
}

TEST_F(cmd_channel, ConnectFailuresRaiseFailedThenStopped) {
    const testpeer::closed_port refused;
    // One row fails in the connect, on a port that is held but not listening, the other in the
    // name lookup, since the .invalid domain is reserved and does not resolve. Both must end in
    // the same pair of events.
    const std::pair<std::string, int> rows[] = {{"127.0.0.1", refused.port()}, {"relay.invalid", 80}};
    std::size_t round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        auto ch = make(true, nullptr, fast_timing(), row.first, row.second);
        start(ch);
        ++round;
        ASSERT_TRUE(wait_for_key(k1005, round));
        settle();
        EXPECT_EQ(count(k1002), round);
        EXPECT_EQ(count(k1001), 0u);
    }
    EXPECT_EQ(keys(), (std::vector<event_key>{k1002, k1005, k1002, k1005}));
}

TEST_F(cmd_channel, SilentOrShortRelayIsGivenUp) {
    auto t = fast_timing();
    t.setup_limit = 200ms;
    // No answer at all, then 100 bytes: a whole connection string with only 22 bytes of the
    // notice. A partial answer must not keep the channel past its 200 ms setup limit.
    const std::size_t answered[] = {0, 100};
    std::size_t round = 0;
    for (std::size_t part : answered) {
        SCOPED_TRACE(part);
        auto ch = make(true, nullptr, t);
        start(ch);
        fake_peer peer = accept_checked();
        if (part) {
            ASSERT_TRUE(peer.write(reply_for("b=1").substr(0, part)));
        }
        ++round;
        ASSERT_TRUE(wait_for_key(k1005, round));
        EXPECT_TRUE(peer.wait_closed());
    }
    settle();
    EXPECT_EQ(keys(), (std::vector<event_key>{k1004, k1005, k1004, k1005}));
}

// The stop that DisConnect arms is not replaced by the periodic check that a completing connect arms, nor by a
// handshake that completes meanwhile: the channel stops after the delay wherever it was.
TEST_F(cmd_channel, DisconnectBeforeReadyStopsTheChannel) {
    struct row {
        const char* name;
        bool after_connect; // the disconnect comes once the relay has accepted, else before the connect completes
    };
    const row rows[] = {{"during the connect", false}, {"during the handshake", true}};
    std::size_t round = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto ch = make();
        start(ch);
        if (!r.after_connect)
            ch->DisConnect(); // queued right behind startConnect, so it runs before the connect's completion
        fake_peer peer = accept_checked();
        if (r.after_connect)
            ch->DisConnect();
        ++round;
        // The 3 s wait is shorter than the 5 s setup limit of fast_timing, so a channel stopped by
        // that limit instead of by DisConnect fails here.
        ASSERT_TRUE(wait_for_key(k1005, round, 3s));
        EXPECT_TRUE(peer.wait_closed());
        EXPECT_FALSE(ch->isOpen());
    }
    settle();
    EXPECT_EQ(count(k1001), 0u);
    EXPECT_EQ(count(k1005), 2u);
}

TEST_F(cmd_channel, HeartbeatOnlyAfterTheIdleIntervalWithoutTraffic) {
    auto t = fast_timing();
    t.heartbeat_after = 300ms;
    auto ch = make(true, nullptr, t);
    fake_peer peer = ready(ch);
    auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        auto f = read_frame(peer, 3s);
        ASSERT_TRUE(f);
        const auto gap = std::chrono::steady_clock::now() - since;
        since = std::chrono::steady_clock::now();
        EXPECT_EQ(f->header.id, 7999);
        EXPECT_EQ(f->header.length, 0);
        EXPECT_EQ(f->header.param, 0u);
        // The limit lies 50 ms below the interval because the channel's idle time starts slightly
        // before since is taken, at its last traffic and not when the test sees it.
        EXPECT_GE(gap, 250ms);
    }
    // While the relay talks more often than the interval, its frames are the traffic and no keep-alive goes out.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    // Runs for five intervals with a frame roughly every 100 ms, so the 300 ms idle time is not
    // reached as long as received frames count as traffic.
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(peer.write(frame(8010, 0, "")));
        EXPECT_FALSE(read_frame(peer, 100ms)) << "a keep-alive while the relay kept talking";
    }
    settle();
    EXPECT_EQ(count(k1005), 0u);
}

// The relay answers no keep-alive and may say nothing for minutes: the channel stays, and the relay's side still
// counts as heard, through its system's answers to the probes.
TEST_F(cmd_channel, ASilentRelayKeepsTheChannel) {
    auto ch = make();
    fake_peer peer = ready(ch);
    const auto until = std::chrono::steady_clock::now() + 3500ms;
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_FALSE(read_frame(peer, 200ms)) << "a frame before the keep-alive interval";
        // No frame is exchanged for 3.5 s, so a value that stays below 2000 can only come from the
        // answers to the system's probes.
        EXPECT_LT(ch->heardAgoMs(), 2000);
    }
    settle();
    EXPECT_EQ(keys(), (std::vector<event_key>{k8037, k1001}));
    EXPECT_TRUE(ch->isOpen());
}

// A route that dies sends no reset and the relay answers nothing of this side's own: the system's keep-alive and
// its user time-out (the defaults of the keep-alive settings) end the channel within 5 s, whether it was idle or
// had a frame waiting for its acknowledgement.
TEST_F(cmd_channel, ADeadLinkEndsTheChannelWithinFiveSeconds) {
    struct row {
        const char* name;
        bool sends;                      // a frame goes out after the drop
        std::chrono::milliseconds after; // this long after it: data sent then restarts the system's own clock
    };
    const row rows[] = {{"idle", false, 0ms}, {"sending", true, 0ms}, {"sending late", true, 1500ms}};
    std::size_t round = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        testpeer::private_loopback link;
        if (!link.open())
            GTEST_SKIP() << "no network namespace (needs root)";
        auto ch = make(true, nullptr, fast_timing(), "127.0.0.1", link.listener().port());
        const int fd = link.take_socket();
        // The channel gets a socket that belongs to the link, so that its connection runs over the
        // loopback the test takes down. The assignment is done on the network thread, where the
        // channel uses its socket.
        on_net([ch, fd] {
            ch->tcp_socket().assign(boost::asio::ip::tcp::v4(), fd);
            return 0;
        });
        const std::size_t before = count(k1001);
        start(ch);
        fake_peer peer = link.listener().accept();
        ASSERT_TRUE(peer.read_exact(cmd_wire::kConnStringLen));
        ASSERT_TRUE(peer.write(reply_for("b=1")));
        ASSERT_TRUE(wait_for_key(k1001, before + 1));
        // Healthy first: the relay's silence past the probes' time-out is no dead link.
        EXPECT_FALSE(wait_for_key(k1005, round + 1, 5s));
        ASSERT_TRUE(link.take_down());
        const auto down = std::chrono::steady_clock::now();
        if (r.after.count() > 0) {
            // Serves as the delay before sending and also checks that the idle channel has not
            // ended already, which would leave nothing to send on.
            EXPECT_FALSE(wait_for_key(k1005, round + 1, r.after));
        }
        if (r.sends)
            ch->invokeCall(8010, 0, "after the drop");
        ++round;
        // Waits longer than the 5 s allowed, so a stop that comes late is reported as too slow and
        // not as missing.
        ASSERT_TRUE(wait_for_key(k1005, round, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - down, 5s);
    }
}

TEST_F(cmd_channel, ReconnectRunsTheWholeHandshakeAgain) {
    auto ch = make();
    fake_peer first = ready(ch, "b=first");
    first.close();
    // The stop must be seen before the same channel object is started again; otherwise its 1005
    // could fall among the events of the second handshake.
    ASSERT_TRUE(wait_for_key(k1005));
    fake_peer second = ready(ch, "b=second");
    settle();
    EXPECT_EQ(keys(), (std::vector<event_key>{k8037, k1001, k1005, k8037, k1001}));
    ch->invokeCall(8002, 0, "again");
    auto f = read_frame(second);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text, "again");
}

TEST_F(cmd_channel, TheDataJoinKeyIsMaskedInTheLog) {
    testsupport::log_capture& log = capture_log();
    auto ch = make();
    fake_peer peer = ready(ch);
    // The key has to reach the relay, and in the other direction the controller, unchanged. Only
    // the log shows asterisks, and only for the identifier, so the pair ids remain readable there.
    const std::string text = "identifier=JOINKEY42&my_pairid=1&partner_pairid=2";
    ch->invokeCall(cmd_wire::UM_NOTICE_DATA_CONN, 0, text);
    auto f = read_frame(peer);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text, text);
    ASSERT_TRUE(peer.write(frame(cmd_wire::UM_NOTICE_DATA_CONN, 0, "identifier=PEERKEY77&my_pairid=2")));
    ASSERT_TRUE(wait_for_wrappers(1));
    settle();
    EXPECT_EQ(wrappers()[0].text, "identifier=PEERKEY77&my_pairid=2");
    EXPECT_FALSE(log.contains("JOINKEY42"));
    EXPECT_FALSE(log.contains("PEERKEY77"));
    EXPECT_TRUE(log.contains("identifier=***&my_pairid=1"));
}

// TLS: the relay's certificate must chain to the configured authority and name the relay address.
TEST_F(cmd_channel, TlsVerifiesTheRelayCertificate) {
    testsupport::temp_dir dir;
    const std::string d = dir.str();
    ASSERT_TRUE(testcerts::make_authority(d, "trusted"));
    ASSERT_TRUE(testcerts::make_authority(d, "stranger"));
    ASSERT_TRUE(testcerts::make_server(d, "trusted", "good", "IP:127.0.0.1"));
    ASSERT_TRUE(testcerts::make_server(d, "stranger", "foreign", "IP:127.0.0.1"));
    ASSERT_TRUE(testcerts::make_server(d, "trusted", "othername", "IP:127.0.0.2"));
    {
        // The inner scope closes the stream, so the settings are on disk before initConfig reads
        // them.
        std::ofstream ini(d + "serverset.ini");
        ini << "[set]\ncafile=" << d << "trusted.pem\n";
    }

    struct row {
        const char* server;
        bool trust_from_setting;
        bool ready;
    };
    const row rows[] = {
        {"good", false, true}, {"foreign", false, false}, {"othername", false, false}, {"good", true, true}};
    testsupport::log_capture& log = capture_log();
    std::size_t stops = 0, ready_count = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.server) + (r.trust_from_setting ? " (setting)" : ""));
        boost::asio::ssl::context client(boost::asio::ssl::context::tls_client);
        if (r.trust_from_setting)
            Singleton<remote_config>::instance()->initConfig(d + "serverset.ini");
        else
            tls_client::ensure_trust(client, d + "trusted.pem");

        boost::asio::io_context server_ioc;
        boost::asio::ssl::context server_ctx(boost::asio::ssl::context::tls_server);
        server_ctx.use_certificate_chain_file(d + r.server + ".pem");
        server_ctx.use_private_key_file(d + r.server + ".key", boost::asio::ssl::context::pem);
        boost::asio::ip::tcp::acceptor acceptor(server_ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        std::promise<bool> server_handshake;
        // The relay side uses blocking calls and so needs its own thread while the test waits for
        // events. All its socket calls report through ec, since an exception leaving a thread's
        // function would end the process.
        std::thread server([&] {
            boost::system::error_code ec;
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket> s(server_ioc, server_ctx);
            acceptor.accept(s.next_layer(), ec);
            s.handshake(boost::asio::ssl::stream_base::server, ec);
            // Set before the early return, so that the test's get() has a result after a failed
            // handshake too.
            server_handshake.set_value(!ec);
            if (ec)
                return;
            std::string conn(78, '\0');
            boost::asio::read(s, boost::asio::buffer(&conn[0], conn.size()), ec);
            boost::asio::write(s, boost::asio::buffer(reply_for("b=tls")), ec);
            char sink[64];
            // Keeps the connection open until the channel closes it, which ends the loop and lets
            // the join return. In the ready rows that depends on the ch->stop() below.
            while (!ec)
                s.read_some(boost::asio::buffer(sink), ec);
        });
        auto ch = make(true, &client, fast_timing(), "127.0.0.1", acceptor.local_endpoint().port());
        start(ch);
        if (r.ready) {
            ++ready_count;
            EXPECT_TRUE(wait_for_key(k1001, ready_count));
            EXPECT_TRUE(ch->isSsl());
            ch->stop();
        }
        ++stops;
        EXPECT_TRUE(wait_for_key(k1005, stops));
        // The server finishes its handshake only after the client's last handshake message, which
        // a client that rejects the certificate does not send, so both ends must agree on the
        // outcome.
        EXPECT_EQ(server_handshake.get_future().get(), r.ready);
        server.join();
        settle();
        // In the rejected rows ready_count has not grown, so this shows that no channel became
        // ready on a certificate it refused.
        EXPECT_EQ(count(k1001), ready_count);
    }
    EXPECT_TRUE(log.contains("hand shake failed"));
    EXPECT_TRUE(log.contains("hand shake ok"));
}
