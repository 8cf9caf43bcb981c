// The partner watch of a session: whether the partner's service is still there once the relay server says its
// side went or a probe over the command channel goes unanswered, notice 13 for the client's transfers that the
// partner's going broke off, and the end of a session whose partner does not come back. Controller's thread.

#include "common/loghelper.h"
#include "network/ftp_reply_watch.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "remote_controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>

using loghelper::kv;

namespace {

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void CRemoteController::onPartnerGone(const char* how, long long dataEndsSinceMs) {
    if (partnerGone)
        return;
    partnerGone = true;
    partnerGoneNoticed = false;
    stopIdleSpares();
    // The channels that still stand are left alone: a partner whose link is only out comes back, and its
    // transfers with it. A transfer that ended without its final reply was broken off (none can complete while
    // the partner is away); one that had its final reply completed, however soon the partner went after it.
    const bool transfer = lastCutTransferMs != 0 && lastCutTransferMs >= dataEndsSinceMs;
    LOG_WARN(transid) << "onPartnerGone|" << kv("how", how) << kv("transfer", transfer)
                      << kv("enablereconnect", enablereconnect) << kv("reconnecttimes", reconnecttimes)
                      << kv("reconnectinterval", reconnectinterval);
    if (transfer)
        noticePartnerGoneTransfer();
    const auto wait = enablereconnect ? std::chrono::milliseconds(static_cast<long long>(std::max(reconnecttimes, 0)) *
                                                                  std::max(reconnectinterval, 0)) +
                                            partnerReturnGrace
                                      : std::chrono::milliseconds(0);
    armTimer(partnerReturnTimer, wait, [this] { partnerDidNotComeBack(); });
}

void CRemoteController::noticePartnerGoneTransfer() {
    if (partnerGoneNoticed || ownStop)
        return;
    partnerGoneNoticed = true;
    NoticeToInvoker(eRemoteNotice_TransferFailed, L"transferfailed| side=client| reason=partner gone|");
}

void CRemoteController::watchControlReplies(const std::shared_ptr<local_relay_pair>& pair, int dstport) {
    if (dstport <= 0 || dstport != partnerfileport)
        return; // a passive data connection
    auto watch = std::make_shared<ftp_reply_watch>();
    // The port of each passive reply goes to this thread as soon as the network thread has read it.
    watch->on_passive([weak = weak_from_this()](int port) {
        if (auto self = weak.lock())
            self->post([port](CRemoteController& c) { c.onPassiveReply(port); });
    });
    controlReplies[pair->m_nPairId] = watch;
    pair->setReplyWatch(std::move(watch));
}

void CRemoteController::onClientPairClosed(uint32_t id) {
    auto it = controlReplies.find(id);
    if (it == controlReplies.end())
        return;
    const bool cut = it->second->awaiting_final();
    controlReplies.erase(it);
    if (!cut)
        return; // between transfers: the client's own end, or the server's
    if (ownStop) {
        LOG_INFO(transid) << "onClientPairClosed|" << kv("pairid", id)
                          << kv("msg", "a transfer ended by this side's own stop");
        return;
    }
    lastCutTransferMs = steady_ms();
    LOG_INFO(transid) << "onClientPairClosed|" << kv("pairid", id) << kv("partnerGone", partnerGone)
                      << kv("msg", "the control connection ended while a transfer waited for its final reply");
    // No transfer completes while the partner is away; otherwise the partner's going may be why it broke.
    if (partnerGone)
        noticePartnerGoneTransfer();
    else
        probePartner();
}

void CRemoteController::probePartner() {
    if (!partnerAnswersProbes || partnerGone || ownStop || probeSeq != 0 || !IsConnected())
        return;
    static std::atomic<uint64_t> next{1};
    probeSeq = next.fetch_add(1);
    probeSentMs = steady_ms();
    sendRelayMessage(UM_PARTNER_PROBE, probeSeq, "");
    armTimer(probeTimer, probeDeadline + 2 * relayRoundTrip(), [this, seq = probeSeq] {
        if (probeSeq != seq)
            return; // answered
        probeSeq = 0;
        // Lost with a command channel that went meanwhile (its own handling decides then), or unanswered.
        if (!IsConnected() || connectedAtMs.load() > probeSentMs) {
            LOG_INFO(transid) << "probePartner|" << kv("msg", "the command channel went meanwhile, no verdict");
            return;
        }
        // A relay server may drop the ids it does not know: silence says nothing until the partner has answered
        // on this command connection, and the session goes on as without probes.
        if (!presenceTrusted) {
            LOG_INFO(transid) << "probePartner|"
                              << kv("msg", "unanswered, and the partner never answered on this channel: no verdict");
            return;
        }
        // The transfer that broke off and sent the probe was the partner's going.
        onPartnerGone("the partner does not answer on the command channel", probeSentMs - 2000);
    });
}

void CRemoteController::onPartnerPresent(uint64_t seq) {
    if (seq == 0)
        return;
    if (!presenceTrusted)
        LOG_INFO(transid) << "onPartnerPresent|" << kv("msg", "the partner answers probes on this channel");
    presenceTrusted = true;
    if (seq == probeSeq) {
        probeSeq = 0;
        disarmTimer(probeTimer);
    }
}

void CRemoteController::endPartnerWait() {
    partnerGone = false;
    disarmTimer(partnerReturnTimer);
}

void CRemoteController::onPartnerBack() {
    if (!partnerGone)
        return;
    endPartnerWait();
    LOG_INFO(transid) << "onPartnerBack|" << kv("msg", "the partner is back on the command channel");
}

void CRemoteController::partnerDidNotComeBack() {
    if (!partnerGone)
        return;
    const bool channelDown = connectState.load() == 0;
    LOG_WARN(transid) << "onPartnerGone|" << kv("connectState", connectState.load())
                      << kv("msg", "the partner did not come back, the session ends");
    // A disconnect: the programs stop (notice 4 per active mode), and the command channel's end raises
    // notice 5; a channel that is down already raises nothing more, so the notice comes from here.
    DisConnect();
    if (channelDown)
        NoticeToInvoker(eRemoteNotice_Disconnected);
}
