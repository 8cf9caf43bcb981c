// The command channel against the relay stand-in on loopback: a driver ("c") and a partner ("d") channel of one
// session exchange frames through it, and its knobs, sessions file, TLS port and data splicing behave as the
// tests of the later subsystems expect.

#include "network/cmd_wire.h"
#include "network/local_cmd_connection.h"
#include "network/tests/fake_peer.h"
#include "network/tests/test_certs.h"
#include "network/tls_client.h"
#include "standin_process.h"
#include "testsupport/recording_controller.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <sstream>

using namespace std::chrono_literals;
using testsupport::recorded_event;

namespace {

// The stand-in's notice for sessions its sessions file does not name.
const std::string default_notice = "b=127.0.0.1&a=127.0.0.1&d=0&c=0&e=0&f=0&h=1&i=3&j=1000&g=1&k=0";

// Checks every 20 ms; setup: how long a channel waits for the stand-in's answer (which comes once the partner is
// there too) without progress. Seconds, so that a slow TLS handshake on a loaded machine is no give-up.
local_cmd_connection::timing quick(std::chrono::milliseconds setup = 3s) {
    local_cmd_connection::timing t;
    t.check = 20ms;
    t.setup_limit = setup;
    return t;
}

class standin_session : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& ch : channels_)
            ch->stop();
        settle();
        testsupport::services().removeController(identifier_);
        ctl_.reset();
    }

    // Starts the stand-in with the log in the test's folder and the given extra arguments.
    void run_standin(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--port", "0", "--log", log_path()};
        args.insert(args.end(), extra.begin(), extra.end());
        relay_ = std::make_unique<testbed::standin_process>(RELAY_STANDIN_PATH, args);
        ASSERT_TRUE(relay_->ready());
        ASSERT_GT(relay_->number("port"), 0);
    }
    std::string log_path() const { return dir_.str() + "relay.jsonl"; }
    std::string log_text() const {
        std::ifstream in(log_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool log_has(const std::string& part) {
        return testsupport::wait_for([&] { return log_text().find(part) != std::string::npos; });
    }

    std::shared_ptr<local_cmd_connection> channel(bool driver, boost::asio::ssl::context* tls = nullptr, int port = 0,
                                                  std::optional<local_cmd_connection::timing> timing = {}) {
        auto ch = std::make_shared<local_cmd_connection>(net_, tls);
        ch->setIdentifier(identifier_);
        ch->setConnInfo("127.0.0.1", port ? port : relay_->number("port"));
        ch->setAsDriver(driver);
        ch->setTiming(timing ? *timing : quick(setup_limit_));
        ch->setLogTag(driver ? "driver" : "partner");
        channels_.push_back(ch);
        boost::asio::post(net_, [ch] { ch->startConnect(); });
        return ch;
    }

    static std::size_t count_of(const std::vector<recorded_event>& ev, recorded_event::kind_t kind, uint32_t n) {
        std::size_t c = 0;
        for (const auto& e : ev)
            c += e.kind == kind && e.number == n;
        return c;
    }
    bool wait_cmd(uint32_t event, std::size_t n) {
        return ctl_->wait_until([&](const auto& ev) { return count_of(ev, recorded_event::cmd, event) >= n; });
    }
    bool wait_wrapper(uint32_t id, std::size_t n = 1) {
        return ctl_->wait_until([&](const auto& ev) { return count_of(ev, recorded_event::wrapper, id) >= n; });
    }
    std::vector<std::string> texts_of(uint32_t id) const {
        std::vector<std::string> out;
        for (const auto& e : ctl_->events())
            if (e.kind == recorded_event::wrapper && e.number == id)
                out.push_back(e.text);
        return out;
    }
    // Waits until every channel is ready (state 4), reading the states on the network thread, which owns them.
    bool all_ready(std::initializer_list<std::shared_ptr<local_cmd_connection>> chs) {
        return testsupport::wait_for([&] {
            std::promise<bool> ready;
            boost::asio::post(net_, [&] {
                bool all = true;
                for (const auto& c : chs)
                    all = all && c->procState() == 4;
                ready.set_value(all);
            });
            return ready.get_future().get();
        });
    }
    void settle() {
        std::promise<void> on_net;
        boost::asio::post(net_, [&] { on_net.set_value(); });
        on_net.get_future().wait();
        std::promise<void> on_ctl;
        boost::asio::post(ctl_->getIOService(), [&] { on_ctl.set_value(); });
        on_ctl.get_future().wait();
    }

    testsupport::temp_dir dir_;
    testsupport::recording_controllers rec_;
    const std::wstring identifier_ = L"e2e-session-7";
    std::chrono::milliseconds setup_limit_ = 3s;
    std::shared_ptr<testsupport::recording_controller> ctl_ = rec_.create(identifier_);
    boost::asio::io_context& net_ = testsupport::services().getNetIOService();
    std::unique_ptr<testbed::standin_process> relay_;
    std::vector<std::shared_ptr<local_cmd_connection>> channels_;
};

} // namespace

TEST_F(standin_session, DriverAndPartnerExchangeFramesBothWays) {
    run_standin();
    auto driver = channel(true);
    auto partner = channel(false);
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 2));
    // Both sides got the default notice and their local address.
    ASSERT_TRUE(wait_wrapper(8037, 2));
    for (const auto& text : texts_of(8037))
        EXPECT_EQ(text, default_notice + "&mylocalip=127.0.0.1");

    driver->invokeCall(8035, 2, "from-driver");
    partner->invokeCall(8038, 0, "partnerlocalport=0&partneridentityid=9");
    driver->invokeCall(8048, 20220831, "");
    ASSERT_TRUE(wait_wrapper(8035));
    ASSERT_TRUE(wait_wrapper(8038));
    ASSERT_TRUE(wait_wrapper(8048));
    EXPECT_EQ(texts_of(8035), std::vector<std::string>{"from-driver"});
    EXPECT_EQ(texts_of(8038), std::vector<std::string>{"partnerlocalport=0&partneridentityid=9"});
    EXPECT_TRUE(log_has("\"ev\":\"frame\",\"session\":\"e2e-session-7\",\"dir\":\"c>d\",\"id\":8035,\"param\":2,"
                        "\"text\":\"from-driver\""));
    EXPECT_TRUE(log_has("\"dir\":\"d>c\",\"id\":8038"));
    EXPECT_TRUE(log_has("\"ev\":\"join\",\"kind\":\"cmd\",\"session\":\"e2e-session-7\",\"letter\":\"d\""));
}

TEST_F(standin_session, FramesWaitForAnAbsentPartnerInOrder) {
    run_standin();
    auto driver = channel(true);
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 1));
    for (int i = 0; i < 3; ++i)
        driver->invokeCall(8100, i, "n=" + std::to_string(i));
    ASSERT_TRUE(testsupport::wait_for([&] {
        const std::string t = log_text();
        std::size_t n = 0;
        for (auto p = t.find("\"how\":\"queued\""); p != std::string::npos; p = t.find("\"how\":\"queued\"", p + 1))
            ++n;
        return n == 3;
    }));
    auto partner = channel(false);
    ASSERT_TRUE(wait_wrapper(8100, 3));
    EXPECT_EQ(texts_of(8100), (std::vector<std::string>{"n=0", "n=1", "n=2"}));
    EXPECT_TRUE(log_has("\"letter\":\"d\",\"tls\":false,\"flushed\":3"));
}

TEST_F(standin_session, ASecondChannelOfTheSameLetterReplacesTheFirst) {
    run_standin();
    auto driver = channel(true);
    auto first = channel(false);
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 2));
    auto second = channel(false);
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 3));
    ASSERT_TRUE(wait_cmd(CMD_EVENT_STOPPED, 1)); // the first partner channel is closed by the stand-in
    EXPECT_FALSE(first->isOpen());
    driver->invokeCall(8101, 0, "to-the-new-one");
    ASSERT_TRUE(wait_wrapper(8101));
    settle();
    EXPECT_EQ(texts_of(8101).size(), 1u);
    EXPECT_TRUE(log_has("\"ev\":\"replaced\",\"session\":\"e2e-session-7\",\"letter\":\"d\""));
}

TEST_F(standin_session, KnobsThatStallTheHandshakeMakeTheChannelGiveUp) {
    const std::vector<std::string> knobs[] = {{"--no-answer"}, {"--short-answer", "100"}};
    setup_limit_ = 300ms;
    std::size_t round = 0;
    for (const auto& knob : knobs) {
        SCOPED_TRACE(knob[0]);
        run_standin(knob);
        channel(true);
        ++round;
        ASSERT_TRUE(wait_cmd(CMD_EVENT_STOPPED, round));
        settle();
        EXPECT_EQ(count_of(ctl_->events(), recorded_event::cmd, CMD_EVENT_CONNECT_TIMEOUT), round);
        EXPECT_EQ(count_of(ctl_->events(), recorded_event::cmd, CMD_EVENT_CONNECTED), 0u);
    }
}

TEST_F(standin_session, CloseAfterFramesEndsThatChannelOnly) {
    run_standin({"--close-after", "2", "--knob-letter", "c"});
    auto driver = channel(true);
    auto partner = channel(false);
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 2));
    driver->invokeCall(8100, 0, "one");
    driver->invokeCall(8100, 0, "two");
    ASSERT_TRUE(wait_cmd(CMD_EVENT_STOPPED, 1));
    ASSERT_TRUE(wait_wrapper(8100, 2));
    EXPECT_FALSE(driver->isOpen());
    EXPECT_TRUE(partner->isOpen());
}

TEST_F(standin_session, NoticeComesFromTheSessionsFile) {
    {
        std::ofstream f(dir_.str() + "sessions");
        f << "# test sessions\n"
          << "e2e-session-7 b=203.0.113.5&a=198.51.100.6&c=1&g=2&l=|127.0.0.1|\n"
          << "* b=127.0.0.9\n";
    }
    run_standin({"--sessions", dir_.str() + "sessions"});
    channel(true);
    ASSERT_TRUE(wait_wrapper(8037));
    EXPECT_EQ(texts_of(8037)[0], "b=203.0.113.5&a=198.51.100.6&c=1&g=2&l=|127.0.0.1|&mylocalip=127.0.0.1");
}

TEST_F(standin_session, TlsPortWithAVerifiedCertificate) {
    const std::string d = dir_.str();
    ASSERT_TRUE(testcerts::make_authority(d, "ca"));
    ASSERT_TRUE(testcerts::make_server(d, "ca", "relay", "IP:127.0.0.1"));
    run_standin({"--tls-port", "0", "--cert", d + "relay.pem", "--key", d + "relay.key"});
    ASSERT_GT(relay_->number("tls_port"), 0);
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    tls_client::ensure_trust(tls, d + "ca.pem");
    auto driver = channel(true, &tls, relay_->number("tls_port"));
    auto partner = channel(false); // plain: both ports serve the same sessions
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 2));
    partner->invokeCall(8102, 0, "over-plain");
    driver->invokeCall(8103, 0, "over-tls");
    ASSERT_TRUE(wait_wrapper(8102));
    ASSERT_TRUE(wait_wrapper(8103));
    EXPECT_TRUE(log_has("\"letter\":\"c\",\"tls\":true"));
}

TEST_F(standin_session, DataConnectionsAreAnsweredOnceBothAreThereThenSpliced) {
    run_standin();
    const int port = relay_->number("port");
    const std::string key = "0123456789abcdef0123456789abcdef" + std::string(32, '7');
    const std::string e_head = "e" + key + "==800000000==";
    const std::string f_head = "f" + key + "==800000000==";
    ASSERT_EQ(e_head.size(), 78u);
    testpeer::fake_peer e = testpeer::connect_to(port);
    ASSERT_TRUE(e.write(e_head + "early"));
    ASSERT_TRUE(log_has("\"ev\":\"data_wait\""));
    EXPECT_FALSE(e.read_exact(1, 100ms).has_value()); // no answer while alone
    testpeer::fake_peer f = testpeer::connect_to(port);
    ASSERT_TRUE(f.write(f_head));
    EXPECT_EQ(e.read_exact(78), f_head);
    EXPECT_EQ(f.read_exact(78), e_head);
    EXPECT_EQ(f.read_exact(5), std::string("early"));
    const std::string block(200000, 'x');
    ASSERT_TRUE(f.write(block));
    EXPECT_EQ(e.read_exact(block.size()), block);
    ASSERT_TRUE(e.write("back"));
    EXPECT_EQ(f.read_exact(4), std::string("back"));
    // One side's end of stream reaches the other after its bytes; the other direction still carries bytes, and
    // the pair closes once both sides have ended.
    ::shutdown(e.fd(), SHUT_WR);
    EXPECT_TRUE(f.wait_closed());
    ASSERT_TRUE(log_has("\"ev\":\"data_end\""));
    EXPECT_EQ(log_text().find("\"ev\":\"data_close\""), std::string::npos);
    ASSERT_TRUE(f.write("after the end"));
    EXPECT_EQ(e.read_exact(13), std::string("after the end"));
    f.close();
    EXPECT_TRUE(e.wait_closed());
    EXPECT_TRUE(log_has("\"bytes_ef\":9,\"bytes_fe\":200013"));
}

TEST_F(standin_session, ASideGoneWithoutItsClosingMessageIsReportedToThePartner) {
    // The driver sends quick keep-alives, which the stand-in consumes without an answer; the partner says nothing
    // for longer than the deadline and is not taken for gone (its system answers the stand-in's probes).
    auto lively = quick();
    lively.heartbeat_after = 100ms;
    struct end_case {
        const char* name;
        bool says_close; // sends 8029 itself before it goes
    };
    const end_case cases[] = {
        {"closes without 8029", false},
        {"says 8029, then closes", true},
    };
    run_standin({"--deadline-ms", "400"});
    std::size_t stops = 0, closes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto partner = channel(false, nullptr, 0, quick());
        auto driver = channel(true, nullptr, 0, lively);
        ASSERT_TRUE(all_ready({partner, driver}));
        // The partner stays silent past the deadline, and the stand-in keeps it.
        const auto quiet_until = std::chrono::steady_clock::now() + 1200ms;
        while (std::chrono::steady_clock::now() < quiet_until)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(partner->isOpen());
        if (c.says_close) {
            driver->invokeCall(8029, 0, "");
            driver->DisConnect();
        } else {
            driver->stop();
        }
        ++closes;
        ASSERT_TRUE(wait_wrapper(8029, closes));
        ASSERT_TRUE(wait_cmd(CMD_EVENT_STOPPED, ++stops)); // the driver's end
        // Exactly one 8029 per end, and the partner's channel lives on without an answer to anything.
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        settle();
        EXPECT_EQ(texts_of(8029).size(), closes);
        // The side's own 8029 is forwarded as it was (lParam 0); the relay's word that the side is gone has 1.
        uint64_t last_param = 99;
        for (const auto& e : ctl_->events())
            if (e.kind == recorded_event::wrapper && e.number == 8029)
                last_param = e.param;
        EXPECT_EQ(last_param, c.says_close ? 0u : 1u);
        EXPECT_EQ(count_of(ctl_->events(), recorded_event::cmd, CMD_EVENT_STOPPED), stops);
        EXPECT_TRUE(partner->isOpen());
        partner->stop();
        ASSERT_TRUE(wait_cmd(CMD_EVENT_STOPPED, ++stops));
    }
    EXPECT_TRUE(log_has("\"id\":7999,\"param\":0,\"text\":\"\",\"how\":\"consumed\""));
    EXPECT_TRUE(log_has("\"dir\":\"relay>d\",\"id\":8029,\"param\":1"));
    const std::string log = log_text();
    EXPECT_EQ(log.find("\"reason\":\"deadline\""), std::string::npos);
    EXPECT_EQ(log.find("\"how\":\"answered\""), std::string::npos);
}

TEST_F(standin_session, SilentPartnerEndTellsNobodyThatASideWent) {
    run_standin({"--silent-partner-end"});
    auto partner = channel(false);
    auto driver = channel(true);
    ASSERT_TRUE(all_ready({partner, driver}));
    driver->stop();
    ASSERT_TRUE(log_has("\"ev\":\"close\",\"kind\":\"cmd\",\"session\":\"e2e-session-7\",\"letter\":\"c\""));
    // A frame of a new driver channel comes after anything the stand-in sent the partner at the first one's end.
    auto again = channel(true);
    ASSERT_TRUE(all_ready({again}));
    again->invokeCall(8102, 0, "after");
    ASSERT_TRUE(wait_wrapper(8102));
    EXPECT_TRUE(texts_of(8029).empty());
    EXPECT_TRUE(partner->isOpen());
}

// A relay server that knows only the original protocol's ids forwards those and drops the others (the service's
// own 8030-8032 among them); keep-alives are consumed as before.
TEST_F(standin_session, KnownIdsOnlyDropsTheOthers) {
    run_standin({"--known-ids-only"});
    auto driver = channel(true);
    auto partner = channel(false);
    ASSERT_TRUE(wait_cmd(CMD_EVENT_CONNECTED, 2));
    for (uint16_t id : {8030, 8031, 8032, 8100, 8038, 8046, 8048})
        driver->invokeCall(id, 1, "n=" + std::to_string(id));
    ASSERT_TRUE(wait_wrapper(8048));
    settle();
    for (uint32_t id : {8038u, 8046u, 8048u})
        EXPECT_EQ(texts_of(id), std::vector<std::string>{"n=" + std::to_string(id)}) << id;
    for (uint32_t id : {8030u, 8031u, 8032u, 8100u}) {
        EXPECT_TRUE(texts_of(id).empty()) << id;
        EXPECT_TRUE(log_has("\"id\":" + std::to_string(id) + ",\"param\":1,\"text\":\"n=" + std::to_string(id) +
                            "\",\"how\":\"dropped\""))
            << id;
    }
}
