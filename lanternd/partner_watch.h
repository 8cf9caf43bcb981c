#pragma once
// The partner watch of a session: whether the partner's service is still there once the relay server says its
// side went or a probe over the command channel goes unanswered, notice 13 for the client's transfers that the
// partner's going broke off, and the end of a session whose partner does not come back. It runs on the session
// controller's thread and reaches the session only through partner_watch_host.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ftp_reply_watch;

// What the partner watch needs of its session. Called on the session's thread.
class partner_watch_host {
public:
    virtual ~partner_watch_host() = default;

    // Held while a handler of the watch's timers runs; expired once the session is going away (the watch's
    // cancelled waits then never run into it).
    virtual std::weak_ptr<const void> watch_keepalive() = 0;
    // The steady clock, in milliseconds.
    virtual long long watch_now_ms() const = 0;
    // The command channel: 0 not connected, 1 connecting, 2 connected; the steady time of its last handshake.
    virtual int command_state() const = 0;
    virtual long long command_connected_at_ms() const = 0;
    // The time a message takes to the partner and back through the relay server, beside a probe's deadline.
    virtual std::chrono::milliseconds relay_round_trip() const = 0;
    // The relay server's reconnect settings: a partner that went has their span to come back.
    struct reconnect_settings {
        bool enabled;
        int times;
        int interval_ms;
    };
    virtual reconnect_settings partner_reconnect() const = 0;
    // This side's own disconnect is under way: what it closes says nothing of the partner.
    virtual bool own_stop() const = 0;
    // Asks the partner over the command channel whether it is still there (8031 with this lParam).
    virtual void send_probe(uint64_t seq) = 0;
    // Tells the front-end that the partner's going broke a transfer of the client (notice 13).
    virtual void notice_transfer_broken() = 0;
    // The partner went: the spares nobody took are given up.
    virtual void stop_idle_spares() = 0;
    // The partner did not come back: the session ends as a disconnect does.
    virtual void end_session_without_partner() = 0;
    // The tag of the session's log lines.
    virtual const std::string& watch_log_tag() const = 0;
};

class partner_watch {
public:
    partner_watch(boost::asio::io_context& io, partner_watch_host& host);
    partner_watch(const partner_watch&) = delete;
    partner_watch& operator=(const partner_watch&) = delete;

    // The command channel's connect starts: answers on an earlier connection prove nothing of this one.
    void on_connect_started() { trusted_ = false; }
    // The partner's 8038 said whether it answers probes (presence=1); such a partner is asked once at once, so
    // that its answer shows whether probes cross the relay server at all.
    void on_partner_ports(bool answers_probes);
    // An 8032 of the partner: it is there, and answers probes on this command connection.
    void on_partner_present(uint64_t seq);
    // The partner is heard on the command channel (its 8048): the wait for its return ends.
    void on_partner_back();
    // The relay server reports the partner's side gone (8029 with lParam 1). A killed partner's connections end
    // at once: a transfer of the client that broke off a moment before was cut by its going.
    void on_relay_reports_gone();
    // A transfer broke off (the client's, or one of this side's FTP server): a partner that answers probes is
    // asked whether it is still there; one that gives no answer within the deadline, while this side's command
    // channel stayed up, is gone, but only once it has answered a probe on this command connection (a relay
    // server may drop the ids it does not know).
    void probe();

    // Client's side: the replies of the partner's FTP server on one of the client's control connections (its
    // pair's id), which tell a transfer that completed from one that broke off.
    void follow_control(uint32_t pair_id, std::shared_ptr<ftp_reply_watch> replies);
    // That pair closed: a control connection that ended with a transfer waiting for its final reply is a
    // transfer broken off, which the partner's going may explain.
    void on_control_closed(uint32_t pair_id);
    // The client's process ended: its control connections are closed with it, even where their close has not
    // been seen yet (a process's end may be reaped before its sockets' ends are read).
    void on_client_ended();

    // The session ended, or the partner is back: no wait for the partner any more.
    void end_wait();
    // The session ended on this side (its command channel went and no reconnection follows): end_wait, and a
    // transfer that still waits for its final reply while the partner is gone is broken (its control connection's
    // end may be read only later).
    void on_session_ended();
    // This side disconnects: no wait for the partner, and no probe waits for its answer.
    void stop();
    // The end of the process: the timers are cancelled and none is armed again.
    void finish();

    bool gone() const { return gone_; }
    // The partner answered a probe on this command connection.
    bool trusted() const { return trusted_; }
    // A probe waits for its answer.
    bool probe_waiting() const { return probe_seq_ != 0; }

    // How long a probe waits for its answer (besides two round trips), and how long a partner that went has
    // beyond the relay's reconnect settings to come back. Tests shorten them.
    void set_probe_deadline(std::chrono::milliseconds d) { probe_deadline_ = d; }
    void set_return_grace(std::chrono::milliseconds d) { return_grace_ = d; }
    // Test hook: forgets when a transfer last broke off.
    void forget_cut_transfer() { last_cut_transfer_ms_ = 0; }

private:
    // The partner went without closing the session: a transfer of the client that ended without its final reply
    // since data_ends_since_ms (steady clock), or ends so while the partner is away, was broken off (notice 13,
    // once); a partner that has not come back within the relay server's reconnect settings and the grace ends
    // the session as a disconnect does.
    void on_gone(const char* how, long long data_ends_since_ms);
    void on_probe_deadline();
    void did_not_come_back();
    void notice_transfer_broken();

    // One wait per timer; a wait that was disarmed or armed again never runs its handler.
    struct wait {
        explicit wait(boost::asio::io_context& io) : timer(io) {}
        boost::asio::steady_timer timer;
        unsigned generation = 0;
    };
    void arm(wait& w, std::chrono::milliseconds delay, void (partner_watch::*handler)());
    void disarm(wait& w);

    partner_watch_host& host_;
    wait return_wait_;
    wait probe_wait_;
    bool finished_ = false;

    bool gone_ = false;
    bool gone_noticed_ = false;
    std::chrono::milliseconds return_grace_{30000};
    // When a control connection of the client last ended with a transfer still waiting for its final reply
    // (steady clock, ms).
    std::map<uint32_t, std::shared_ptr<ftp_reply_watch>> control_replies_;
    long long last_cut_transfer_ms_ = 0;

    bool answers_probes_ = false;
    bool trusted_ = false;
    uint64_t probe_seq_ = 0;      // of the probe that waits for its answer; 0: none waits
    long long probe_sent_ms_ = 0; // steady clock
    std::chrono::milliseconds probe_deadline_{6000};
};
