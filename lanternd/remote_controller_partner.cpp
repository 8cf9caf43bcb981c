// The partner watch of a session: whether the partner's service is still there once the relay server says its
// side went or a probe over the command channel goes unanswered, notice 13 for the client's transfers that the
// partner's going broke off, and the end of a session whose partner does not come back. Controller's thread.

#include "common/loghelper.h"
#include "relay_message_ids.h"
#include "remote_controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>

using loghelper::kv;

void CRemoteController::onPartnerGone(const char* how, long long dataEndsSinceMs) {
    if (partnerGone)
        return;
    partnerGone = true;
    partnerGoneNoticed = false;
    stopIdleSpares();
    // The channels that still stand are left alone: a partner whose link is only out comes back, and its
    // transfers with it. Those that ended are broken transfers (none can complete while the partner is away).
    const bool transfer = lastDataPairEndMs != 0 && lastDataPairEndMs >= dataEndsSinceMs;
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
    if (partnerGoneNoticed)
        return;
    partnerGoneNoticed = true;
    NoticeToInvoker(eRemoteNotice_TransferFailed, L"transferfailed| side=client| reason=partner gone|");
}

void CRemoteController::probePartner() {
    if (!partnerAnswersProbes || partnerGone || probeSeq != 0 || !IsConnected())
        return;
    static std::atomic<uint64_t> next{1};
    probeSeq = next.fetch_add(1);
    probeSentMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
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
        // The close that sent the probe was the partner's end of a transfer.
        onPartnerGone("the partner does not answer on the command channel", probeSentMs - 2000);
    });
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
