// The partner watch by itself, with a session that records what the watch asks of it and a clock the test sets.
// The watch's timers run on the test's own io_context, which each step runs until nothing waits any more: a wait
// that was disarmed ends at once, one that stands runs when its (short) time comes.

#include "partner_watch.h"

#include "network/ftp_reply_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

class fake_session : public partner_watch_host {
public:
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    long long now = 100000;
    int state = 2;
    long long connectedAt = 1;
    reconnect_settings reconnect{false, 0, 0};
    bool stopping = false;
    std::vector<uint64_t> probes;
    int transferNotices = 0;
    int spareStops = 0;
    int ends = 0;

    std::weak_ptr<const void> watch_keepalive() override { return alive; }
    long long watch_now_ms() const override { return now; }
    int command_state() const override { return state; }
    long long command_connected_at_ms() const override { return connectedAt; }
    milliseconds relay_round_trip() const override { return milliseconds(0); }
    reconnect_settings partner_reconnect() const override { return reconnect; }
    bool own_stop() const override { return stopping; }
    void send_probe(uint64_t seq) override { probes.push_back(seq); }
    void notice_transfer_broken() override { ++transferNotices; }
    void stop_idle_spares() override { ++spareStops; }
    void end_session_without_partner() override { ++ends; }
    const std::string& watch_log_tag() const override { return tag; }
    std::string tag = "watch-test";
};

// The client's control connection (pair id) closes after these replies of the partner's FTP server.
void control_closes(partner_watch& w, uint32_t id, const char* replies) {
    auto replyWatch = std::make_shared<ftp_reply_watch>();
    replyWatch->feed(reinterpret_cast<const std::uint8_t*>(replies), std::string(replies).size());
    w.follow_control(id, replyWatch);
    w.on_control_closed(id);
}

class PartnerWatch : public ::testing::Test {
protected:
    boost::asio::io_context io;
    fake_session session;
    partner_watch watch{io, session};

    PartnerWatch() {
        watch.set_probe_deadline(milliseconds(5));
        watch.set_return_grace(milliseconds(5));
    }
    // Runs the timers until none waits.
    void settle() {
        io.restart();
        io.run();
    }
    // A partner that announced presence=1 and answered the probe its 8038 brought.
    void trust() {
        watch.on_partner_ports(true);
        ASSERT_FALSE(session.probes.empty());
        watch.on_partner_present(session.probes.back());
        ASSERT_TRUE(watch.trusted());
    }
};

const char* const kUnderWay = "220 ready\r\n230 in\r\n227 pasv\r\n150 Opening\r\n";
const char* const kCompleted = "220 ready\r\n230 in\r\n227 pasv\r\n150 Opening\r\n226 Transfer complete\r\n";

// Who is asked: a partner that announced presence=1, once at once and then once per broken transfer, one probe at a
// time, only while the command channel is up and this side is not stopping; a partner that did not announce it
// never.
TEST_F(PartnerWatch, ProbesOnlyAPartnerThatAnswersProbes) {
    watch.on_partner_ports(false);
    watch.probe();
    EXPECT_TRUE(session.probes.empty());

    session.state = 1; // connecting
    watch.on_partner_ports(true);
    EXPECT_TRUE(session.probes.empty());
    session.stopping = true;
    session.state = 2;
    watch.probe();
    EXPECT_TRUE(session.probes.empty());
    session.stopping = false;

    watch.on_partner_ports(true);
    ASSERT_EQ(session.probes.size(), 1u);
    watch.probe();
    EXPECT_EQ(session.probes.size(), 1u) << "a second probe while one waits";
    watch.on_partner_present(session.probes[0]);
    EXPECT_FALSE(watch.probe_waiting());
    watch.on_partner_ports(true); // a trusted partner's 8038 again: not asked again
    EXPECT_EQ(session.probes.size(), 1u);
    watch.probe();
    ASSERT_EQ(session.probes.size(), 2u);
    EXPECT_NE(session.probes[1], session.probes[0]);
    settle();
}

// An unanswered probe: before the partner's first 8032 on this command connection its silence proves nothing (a relay
// may drop the ids it does not know), and the session goes on; after it, the partner has gone. A command channel that
// went or connected again meanwhile gives no verdict either.
TEST_F(PartnerWatch, SilenceCountsOnlyAfterTheFirstAnswer) {
    struct row {
        const char* name;
        bool answeredBefore;     // the partner answered a probe on this connection
        bool channelDown;        // the command channel is down at the deadline
        bool channelReconnected; // it connected again after the probe went
        bool gone;
    };
    const row rows[] = {
        {"never answered", false, false, false, false},
        {"answered before", true, false, false, true},
        {"answered before, the channel went", true, true, false, false},
        {"answered before, the channel came up again", true, false, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        session = fake_session{};
        boost::asio::io_context rowIo;
        partner_watch w(rowIo, session);
        w.set_probe_deadline(milliseconds(5));
        w.on_partner_ports(true);
        if (r.answeredBefore) {
            w.on_partner_present(session.probes.back());
            w.probe();
        }
        ASSERT_TRUE(w.probe_waiting());
        if (r.channelDown)
            session.state = 0;
        if (r.channelReconnected)
            session.connectedAt = session.now + 10;
        rowIo.run();
        EXPECT_FALSE(w.probe_waiting());
        EXPECT_EQ(w.gone(), r.gone);
        EXPECT_EQ(session.spareStops, r.gone ? 1 : 0);
        // No reconnect settings: a partner that went ends the session at once.
        EXPECT_EQ(session.ends, r.gone ? 1 : 0);
    }
}

// A new command connection trusts the partner anew: its silence proves nothing again until it answers there.
TEST_F(PartnerWatch, ANewConnectionTrustsAnew) {
    trust();
    watch.on_connect_started();
    EXPECT_FALSE(watch.trusted());
    watch.on_partner_ports(true);
    EXPECT_EQ(session.probes.size(), 2u);
    settle();
    EXPECT_FALSE(watch.gone());
}

// A partner that went has the relay's reconnect settings and the grace to come back: its 8048 within them ends the
// wait and nothing ends; otherwise the session ends once. The partner's going gives the idle spares up.
TEST_F(PartnerWatch, APartnerThatWentHasTheReconnectSpanToComeBack) {
    session.reconnect = {true, 2, 5};
    watch.on_relay_reports_gone();
    EXPECT_TRUE(watch.gone());
    EXPECT_EQ(session.spareStops, 1);
    watch.on_relay_reports_gone(); // told again: one wait
    EXPECT_EQ(session.spareStops, 1);
    settle();
    EXPECT_EQ(session.ends, 1);

    session.ends = 0;
    watch.end_wait();
    watch.set_return_grace(std::chrono::seconds(60));
    watch.on_relay_reports_gone();
    watch.on_partner_back();
    EXPECT_FALSE(watch.gone());
    settle(); // the disarmed wait ends at once and runs nothing
    EXPECT_EQ(session.ends, 0);
    watch.on_partner_back(); // a partner heard that had not gone: nothing to end
    EXPECT_FALSE(watch.gone());
}

// This side's stop during a wait ends it: neither the wait for the partner's return nor a probe's deadline runs its
// verdict, and a later probe goes as before. Once the process ends, no wait is armed any more.
TEST_F(PartnerWatch, StopDuringAWaitEndsIt) {
    session.reconnect = {true, 1, 1};
    watch.set_return_grace(std::chrono::seconds(60));
    watch.set_probe_deadline(std::chrono::seconds(60));
    trust();
    watch.probe();
    ASSERT_TRUE(watch.probe_waiting());
    watch.stop();
    EXPECT_FALSE(watch.probe_waiting());
    watch.on_relay_reports_gone();
    ASSERT_TRUE(watch.gone());
    watch.stop();
    EXPECT_FALSE(watch.gone());
    settle();
    EXPECT_EQ(session.ends, 0);
    watch.probe();
    EXPECT_EQ(session.probes.size(), 3u);

    watch.stop();
    watch.set_return_grace(milliseconds(5));
    watch.finish();
    watch.on_relay_reports_gone();
    settle();
    EXPECT_EQ(session.ends, 0);
}

// A wait whose session is going away runs nothing into it.
TEST_F(PartnerWatch, AWaitOfASessionGoingAwayRunsNothing) {
    watch.on_relay_reports_gone();
    session.alive.reset();
    settle();
    EXPECT_EQ(session.ends, 0);
}

// Notice 13 for the client's transfers that the partner's going broke off: a control connection that ended with a
// transfer waiting for its final reply within 2 s before the relay's word, or while the partner is away; once per
// going. A completed transfer, an older cut and this side's own stop raise none; a cut while the partner is there
// asks it whether it still is.
TEST_F(PartnerWatch, ATransferCutByThePartnersGoingIsToldOnce) {
    struct row {
        const char* name;
        const char* replies;
        long long cutBeforeWordMs; // < 0: the connection ends after the word
        bool stopping;
        int notices;
        // What is seen before the control connection's own end, after the word: nothing, the client's end, or the
        // session's end here (its command channel went, no reconnection).
        enum { connection, client_end, session_end } first = connection;
    };
    const row rows[] = {
        {"cut just before the word", kUnderWay, 500, false, 1},
        {"cut 1.9 s before the word", kUnderWay, 1900, false, 1},
        {"cut 2.1 s before the word", kUnderWay, 2100, false, 0},
        {"completed just before the word", kCompleted, 500, false, 0},
        {"cut while the partner is away", kUnderWay, -1, false, 1},
        {"ended between transfers while the partner is away", kCompleted, -1, false, 0},
        {"cut by this side's own stop", kUnderWay, 500, true, 0},
        {"cut while the partner is away, the client's end seen first", kUnderWay, -1, false, 1, row::client_end},
        {"between transfers, the client's end seen first", kCompleted, -1, false, 0, row::client_end},
        {"under way as the session ends while the partner is away", kUnderWay, -1, false, 1, row::session_end},
        {"between transfers as the session ends while the partner is away", kCompleted, -1, false, 0,
         row::session_end},
        {"under way as the session ends by this side's own stop", kUnderWay, -1, true, 0, row::session_end},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        session = fake_session{};
        session.stopping = r.stopping;
        session.reconnect = {true, 1, 1};
        boost::asio::io_context rowIo;
        partner_watch w(rowIo, session);
        w.set_return_grace(std::chrono::seconds(60));
        w.on_partner_ports(true);
        if (!session.probes.empty())
            w.on_partner_present(session.probes.back());
        const std::size_t probesBefore = session.probes.size();
        if (r.cutBeforeWordMs >= 0) {
            session.now -= r.cutBeforeWordMs;
            control_closes(w, 7, r.replies);
            // A cut while the partner is there asks whether it still is.
            const bool cut = std::string(r.replies) == kUnderWay && !r.stopping;
            EXPECT_EQ(session.probes.size(), probesBefore + (cut ? 1 : 0));
            session.now += r.cutBeforeWordMs;
        }
        w.on_relay_reports_gone();
        if (r.cutBeforeWordMs < 0 && r.first != row::connection) {
            auto replyWatch = std::make_shared<ftp_reply_watch>();
            replyWatch->feed(reinterpret_cast<const std::uint8_t*>(r.replies), std::string(r.replies).size());
            w.follow_control(8, replyWatch);
            if (r.first == row::client_end)
                w.on_client_ended();
            else
                w.on_session_ended();
            w.on_control_closed(8); // the pair's own end, later: nothing more
        } else if (r.cutBeforeWordMs < 0) {
            control_closes(w, 8, r.replies);
            control_closes(w, 9, r.replies); // a second one: told once
        }
        EXPECT_EQ(session.transferNotices, r.notices);
        w.stop();
        rowIo.restart();
        rowIo.run();
    }
}

} // namespace
