// The screen program's outcome: a start of the session's sibling program counts only once the screen program has
// passed. On the screen-server side that is the gate's word (the server took the one-time password); on the viewer
// side, the first bytes of the partner's screen server through the main channel (a server speaks first, and the
// partner's gate lets nothing through before its server passed). The success notices wait for it, and so does
// the end of a reconnection; a screen program the gate refuses is a failed start. Controller's thread.

#include "common/loghelper.h"
#include "network/local_relay_pair.h"
#include "remote_controller.h"

#include <algorithm>

using loghelper::kv;

namespace {

// What the service needs of its screen program (docs/service.md), for the log line of a refused one.
constexpr const char* kScreenProgramNeeds =
    "a screen program that offers VNC authentication and reads its password from -PasswordFile (vncpasswd format)";

} // namespace

void CRemoteController::resetScreenOutcome() {
    screenPassed = false;
    remoteSuccessWaits = false;
    peerglassSuccessWaits = false;
}

void CRemoteController::armScreenGate() {
    const unsigned start = ++screenStartSeq;
    serverWrapper.setGateOutcome([weak = weak_from_this(), start](bool passed, const std::string& cause) {
        if (auto self = weak.lock())
            self->post([start, passed, cause](CRemoteController& c) { c.onScreenGateOutcome(start, passed, cause); });
    });
}

void CRemoteController::onScreenGateOutcome(unsigned start, bool passed, const std::string& cause) {
    if (start != screenStartSeq || !IsRemotingActive(eRunningMode_Server))
        return; // of a start that another one replaced, or of a side that stopped meanwhile
    if (passed) {
        LOG_INFO(transid) << "StartScreenhost|" << kv("msg", "the screen program passed the gate");
        screenPassed = true;
        screenRefusals = 0;
        screenRefusedCause.clear();
        onScreenProgress();
        return;
    }
    ++screenRefusals;
    screenRefusedCause = cause;
    // The gate closes the channel's connection next: that drop schedules the reconnection as any drop does,
    // while attempts are left. Each refused start after the first is one attempt, whenever this side's own
    // reconnection counts it (the partner may drive the next channel before that); the ready channels before a
    // refusal did not end the reconnection (onScreenProgress).
    const int restarts = std::max(screenRefusals - 1, isRetrying ? nRetryTimes : 0);
    if (enablereconnect && restarts < reconnecttimes) {
        LOG_WARN(transid) << "StartScreenhost|" << kv("msg", "the screen program did not pass the gate, a failed start")
                          << kv("attempt", screenRefusals) << kv("reconnecttimes", reconnecttimes);
        return;
    }
    disarmTimer(reconnectTimer);
    isRetrying = false;
    nRetryTimes = 0;
    StopRemote(false); // as a failed start: 8006 to the partner, notice 4, and the line with the cause
}

void CRemoteController::reportScreenRefusal() {
    if (screenRefusals == 0)
        return;
    LOG_ERROR(transid) << "StartScreenhost|" << kv("msg", "start screenhost failed.")
                       << kv("cause", "the screen program did not pass the gate: " + screenRefusedCause)
                       << kv("needs", kScreenProgramNeeds) << kv("attempts", screenRefusals);
    screenRefusals = 0;
    screenRefusedCause.clear();
}

void CRemoteController::onScreenBytes(bool fromLocal) {
    if (fromLocal || !isViewer || screenPassed || !IsRemotingActive(eRunningMode_Viewer))
        return;
    LOG_INFO(transid) << "StartPeerglass|" << kv("msg", "the partner's screen program is heard");
    screenPassed = true;
    onScreenProgress();
}

void CRemoteController::onScreenProgress() {
    if (!screenPassed)
        return;
    if (localChannelReady == 1 && remoteChannelReady == 1) {
        isRetrying = false;
        stopRequested = false;
    }
    auto remote = mainPair->remoteConn();
    const bool ssl = remote && remote->isSsl();
    if (remoteSuccessWaits && IsRemotingActive(eRunningMode_Server)) {
        remoteSuccessWaits = false;
        NoticeToInvoker(eRemoteNotice_RemoteSuccess,
                        successNoticeText(eRemoteNotice_RemoteSuccess, eCurrConnState, ssl));
    }
    if (peerglassSuccessWaits && IsRemotingActive(eRunningMode_Viewer)) {
        peerglassSuccessWaits = false;
        NoticeToInvoker(eRemoteNotice_PeerglassSuccess,
                        successNoticeText(eRemoteNotice_PeerglassSuccess, eCurrConnState, ssl));
    }
}
