#include "partner_watch.h"

#include "common/loghelper.h"
#include "network/ftp_reply_watch.h"

#include <algorithm>
#include <atomic>
#include <vector>

using loghelper::kv;

partner_watch::partner_watch(boost::asio::io_context& io, partner_watch_host& host)
    : host_(host), return_wait_(io), probe_wait_(io) {}

void partner_watch::arm(wait& w, std::chrono::milliseconds delay, void (partner_watch::*handler)()) {
    if (finished_)
        return;
    const unsigned generation = ++w.generation;
    w.timer.expires_after(delay);
    // The handler holds the session only weakly: a session being destroyed cancels the watch's timers, and the
    // cancelled waits must not run into it.
    w.timer.async_wait(
        [keep = host_.watch_keepalive(), this, &w, generation, handler](const boost::system::error_code&) {
            auto hold = keep.lock();
            if (!hold || finished_ || w.generation != generation)
                return;
            ++w.generation;
            (this->*handler)();
        });
}

void partner_watch::disarm(wait& w) {
    ++w.generation;
    w.timer.cancel();
}

void partner_watch::finish() {
    finished_ = true;
    return_wait_.timer.cancel();
    probe_wait_.timer.cancel();
}

void partner_watch::on_relay_reports_gone() {
    on_gone("the relay server reports the partner's side gone", host_.watch_now_ms() - 2000);
}

void partner_watch::on_gone(const char* how, long long data_ends_since_ms) {
    if (gone_)
        return;
    gone_ = true;
    gone_noticed_ = false;
    host_.stop_idle_spares();
    // The channels that still stand are left alone: a partner whose link is only out comes back, and its
    // transfers with it. A transfer that ended without its final reply was broken off (none can complete while
    // the partner is away); one that had its final reply completed, however soon the partner went after it.
    const bool transfer = last_cut_transfer_ms_ != 0 && last_cut_transfer_ms_ >= data_ends_since_ms;
    const auto reconnect = host_.partner_reconnect();
    LOG_WARN(host_.watch_log_tag()) << "onPartnerGone|" << kv("how", how) << kv("transfer", transfer)
                                    << kv("enablereconnect", reconnect.enabled) << kv("reconnecttimes", reconnect.times)
                                    << kv("reconnectinterval", reconnect.interval_ms);
    if (transfer)
        notice_transfer_broken();
    const auto span = reconnect.enabled
                          ? std::chrono::milliseconds(static_cast<long long>(std::max(reconnect.times, 0)) *
                                                      std::max(reconnect.interval_ms, 0)) +
                                return_grace_
                          : std::chrono::milliseconds(0);
    arm(return_wait_, span, &partner_watch::did_not_come_back);
}

void partner_watch::notice_transfer_broken() {
    if (gone_noticed_ || host_.own_stop())
        return;
    gone_noticed_ = true;
    host_.notice_transfer_broken();
}

void partner_watch::follow_control(uint32_t pair_id, std::shared_ptr<ftp_reply_watch> replies) {
    control_replies_[pair_id] = std::move(replies);
}

void partner_watch::on_control_closed(uint32_t pair_id) {
    auto it = control_replies_.find(pair_id);
    if (it == control_replies_.end())
        return;
    const bool cut = it->second->awaiting_final();
    control_replies_.erase(it);
    if (!cut)
        return; // between transfers: the client's own end, or the server's
    const std::string& tag = host_.watch_log_tag();
    if (host_.own_stop()) {
        LOG_INFO(tag) << "onClientPairClosed|" << kv("pairid", pair_id)
                      << kv("msg", "a transfer ended by this side's own stop");
        return;
    }
    last_cut_transfer_ms_ = host_.watch_now_ms();
    LOG_INFO(tag) << "onClientPairClosed|" << kv("pairid", pair_id) << kv("partnerGone", gone_)
                  << kv("msg", "the control connection ended while a transfer waited for its final reply");
    // No transfer completes while the partner is away; otherwise the partner's going may be why it broke.
    if (gone_)
        notice_transfer_broken();
    else
        probe();
}

void partner_watch::on_client_ended() {
    std::vector<uint32_t> open;
    for (const auto& followed : control_replies_)
        open.push_back(followed.first);
    for (uint32_t pair_id : open)
        on_control_closed(pair_id);
}

void partner_watch::on_partner_ports(bool answers_probes) {
    answers_probes_ = answers_probes;
    // Whether the partner's answers reach this side through the relay at all.
    if (answers_probes_ && !trusted_)
        probe();
}

void partner_watch::probe() {
    if (!answers_probes_ || gone_ || host_.own_stop() || probe_seq_ != 0 || host_.command_state() != 2)
        return;
    static std::atomic<uint64_t> next{1};
    probe_seq_ = next.fetch_add(1);
    probe_sent_ms_ = host_.watch_now_ms();
    host_.send_probe(probe_seq_);
    arm(probe_wait_, probe_deadline_ + 2 * host_.relay_round_trip(), &partner_watch::on_probe_deadline);
}

void partner_watch::on_probe_deadline() {
    if (probe_seq_ == 0)
        return; // answered
    probe_seq_ = 0;
    const std::string& tag = host_.watch_log_tag();
    // Lost with a command channel that went meanwhile (its own handling decides then), or unanswered.
    if (host_.command_state() != 2 || host_.command_connected_at_ms() > probe_sent_ms_) {
        LOG_INFO(tag) << "probePartner|" << kv("msg", "the command channel went meanwhile, no verdict");
        return;
    }
    // A relay server may drop the ids it does not know: silence says nothing until the partner has answered
    // on this command connection, and the session goes on as without probes.
    if (!trusted_) {
        LOG_INFO(tag) << "probePartner|"
                      << kv("msg", "unanswered, and the partner never answered on this channel: no verdict");
        return;
    }
    // The transfer that broke off and sent the probe was the partner's going.
    on_gone("the partner does not answer on the command channel", probe_sent_ms_ - 2000);
}

void partner_watch::on_partner_present(uint64_t seq) {
    if (seq == 0)
        return;
    if (!trusted_)
        LOG_INFO(host_.watch_log_tag()) << "onPartnerPresent|"
                                        << kv("msg", "the partner answers probes on this channel");
    trusted_ = true;
    if (seq == probe_seq_) {
        probe_seq_ = 0;
        disarm(probe_wait_);
    }
}

void partner_watch::on_session_ended() {
    // While the partner is gone no transfer completes; with the session's end here none can any more.
    if (gone_ && std::any_of(control_replies_.begin(), control_replies_.end(),
                             [](const auto& followed) { return followed.second->awaiting_final(); }))
        notice_transfer_broken();
    end_wait();
}

void partner_watch::end_wait() {
    gone_ = false;
    disarm(return_wait_);
}

void partner_watch::stop() {
    end_wait();
    probe_seq_ = 0;
    disarm(probe_wait_);
}

void partner_watch::on_partner_back() {
    if (!gone_)
        return;
    end_wait();
    LOG_INFO(host_.watch_log_tag()) << "onPartnerBack|" << kv("msg", "the partner is back on the command channel");
}

void partner_watch::did_not_come_back() {
    if (!gone_)
        return;
    LOG_WARN(host_.watch_log_tag()) << "onPartnerGone|" << kv("connectState", host_.command_state())
                                    << kv("msg", "the partner did not come back, the session ends");
    host_.end_session_without_partner();
}
