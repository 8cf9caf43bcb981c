// The invoker's per-session parameters (upload addresses, session id, file transfer off on this side, speed
// limit, control mode, time limits) and the once-a-second check of the time limits on the viewer side.
// Controller's thread.

#include "common/loghelper.h"
#include "common/util.h"
#include "relay_message_ids.h"
#include "remote_controller.h"
#include "utils/WndMessagePump.h"

#include <cstdio>

using loghelper::kv;

namespace {

// Which check found the timeout; only logged.
enum timeout_reason { reason_total = 0, reason_background = 1, reason_no_input = 2 };

} // namespace

// Text flags read paramValue, the others the integer parsed once at the top. The values are only
// stored here: checkRemoteTimeout applies the limits at its next run, and the upload methods read
// the addresses when they are called.
void CRemoteController::SetParam(int paramFlag, const std::wstring& paramValue) {
    const int number = util::wtoi(paramValue.c_str());
    // The literal word "undefined" leaves a text setting as it was, while an empty string replaces
    // it. For flag 6 an empty value thus clears mp4url, and onRecordReport then uploads nothing.
    const bool undefined = paramValue == L"undefined";
    switch (paramFlag) {
    case 5:
        if (!undefined)
            recordUrl = util::UnicodeToUtf8(paramValue.c_str());
        break;
    case 6:
        if (!undefined) {
            mp4url = util::UnicodeToUtf8(paramValue.c_str());
            if (!mp4url.empty())
                nameRecordingAddress(mp4url);
        }
        break;
    case 7:
        if (!undefined)
            sessionid = util::UnicodeToUtf8(paramValue.c_str());
        break;
    case 8: {
        // Taken before the flag changes, so that the same value set twice announces nothing.
        // Before the first port announcement announceFileServing does nothing; handleRelaySettings
        // then asks mayServeFiles itself.
        const bool served = mayServeFiles();
        forbidcargohold_by_local = number;
        // The relay server's settings may have come first (a start and the flag in one invoke, posted apart):
        // the partner then learns at once that this side serves files no more, or again.
        if (served != mayServeFiles())
            announceFileServing();
        break;
    }
    case 9:
        speed_limit = number;
        break;
    case 11:
        changeControlType(number);
        break;
    case 13: {
        // Both clocks restart, so time already used does not count: a limit of 3600 set two hours
        // into a session leaves one more hour from this call.
        const uint64_t now = currentStamp();
        inactiveSince = now;
        remoteStartTime = now;
        LOG_INFO(transid) << "CRemoteController::setMaxRemoteSeconds|" << kv("seconds", number)
                          << kv("flag", currtimeouttype);
        maxRemoteSeconds = number;
        // Zero turns the limit off and also withdraws a pending notice; otherwise
        // checkRemoteTimeout would still disconnect once the wait after the notice ran out.
        if (maxRemoteSeconds == 0)
            currtimeouttype = eRemoteTimeout_None;
        break;
    }
    case 14:
        // Counts as input now, so the no-input test measures the new limit from this call and not
        // from an older keystroke.
        setViewerLastInput(currentStamp());
        LOG_INFO(transid) << "CRemoteController::setMaxInActiveSeconds|" << kv("seconds", number)
                          << kv("flag", currtimeouttype);
        maxInActiveSeconds = number;
        if (maxInActiveSeconds == 0)
            currtimeouttype = eRemoteTimeout_None;
        break;
    case 15:
        LOG_INFO(transid) << "CRemoteController::setAutoCloseAfterNoticeInterval|" << kv("seconds", number);
        // A negative value reads as a huge unsigned wait, as the limits do: it never expires.
        autoCloseAfterNoticeInterval = static_cast<uint64_t>(static_cast<int64_t>(number));
        break;
    case 16:
        LOG_INFO(transid) << "CRemoteController::setContinueWhenTimeout|" << kv("type", number)
                          << kv("currtimeouttype", currtimeouttype);
        // The invoker's choice to go on after a notice. Only the clock that belongs to the named
        // type restarts; another number leaves both as they are.
        if (number == eRemoteTimeout_Inactive)
            inactiveSince = currentStamp();
        else if (number == eRemoteTimeout_Total)
            remoteStartTime = currentStamp();
        // Ends the countdown after the notice; the next checkRemoteTimeout tests the limits again.
        currtimeouttype = eRemoteTimeout_None;
        break;
    default:
        break; // process-wide flags are the engine API's; unknown ones are ignored
    }
}

// The viewer side applies a new mode to its own window, and NoticeVNCControl then tells the
// partner. The server side has no such window, so it sends the wish over; the partner's handler
// stores it and runs NoticeVNCControl there.
void CRemoteController::changeControlType(int wanted) {
    const int mode = GetRemoteMode();
    const int old = controltype.load();
    LOG_INFO(transid) << "CRemoteController::SetParam|" << kv("type", wanted) << kv("oldtype", old)
                      << kv("remotemode", mode) << kv("connstate", connectState.load());
    // A request refused here is dropped, not kept for later: one made before the connection is up
    // has to be made again.
    if (wanted == 0 || wanted == old || mode == 0 || connectState.load() != 2)
        return;
    // Stored before the notice, because NoticeVNCControl takes the mode from controltype and not
    // from an argument.
    controltype = wanted;
    if (mode == eRunningMode_Viewer)
        NoticeVNCControl();
    else if (mode == eRunningMode_Server)
        sendRelayMessage(UM_NOTICE_SET_CONTROLTYPE, static_cast<uint64_t>(wanted), "");
}

// Builds the JSON text of the timeout notice. msg holds only fixed words and a number, so it needs
// no escaping, and both buffers have room for the longest int values.
std::wstring CRemoteController::timeoutNoticeText(int type, uint64_t waitInterval, int64_t inactiveLimit,
                                                  int64_t totalLimit) {
    char msg[96];
    if (type == eRemoteTimeout_Inactive)
        std::snprintf(msg, sizeof msg, "remote inactive time is more than %d seconds", static_cast<int>(inactiveLimit));
    else
        std::snprintf(msg, sizeof msg, "remote control time is more than %d seconds", static_cast<int>(totalLimit));
    char text[192];
    // The wait is narrowed back to int: one set as -1 is held as 2^64-1 and appears as -1 in the
    // text.
    std::snprintf(text, sizeof text, "{\"type\":%d, \"waitinterval\":%d, \"msg\":\"%s\"}", type,
                  static_cast<int>(waitInterval), msg);
    return util::AnsiToUnicode(text);
}

// Works in two phases. With no notice pending it tests the limits, and the first one exceeded
// raises a notice; with one pending it only waits for the grace time to pass, then disconnects.
// Flag 16, or a zero limit, takes it back to the first phase.
void CRemoteController::checkRemoteTimeout() {
    if (!IsConnected() || GetRemoteMode() == 0 || !isViewer || !viewerWindowExists())
        return;
    const uint64_t now = currentStamp();
    if (currtimeouttype != eRemoteTimeout_None) {
        // Stamps are milliseconds and the wait is seconds: with a wait of 30 the session ends at
        // the first check more than 30000 ms after the notice.
        if (now - timeoutNoticeTime > autoCloseAfterNoticeInterval * 1000) {
            LOG_INFO(transid) << "checkRemoteTimeout|" << kv("msg", "stop timeout remote after interval seconds.")
                              << kv("currtimeouttype", currtimeouttype)
                              << kv("autoCloseAfterNoticeInterval", autoCloseAfterNoticeInterval);
            currtimeouttype = eRemoteTimeout_None;
            DisConnect();
        }
        // The limits are not tested while a notice is pending, so the invoker is told once and not
        // every second.
        return;
    }

    int type = eRemoteTimeout_None;
    int reason = reason_total;
    uint64_t start = 0, limit = 0;
    if (maxInActiveSeconds != 0) {
        const uint64_t inactiveLimit = static_cast<uint64_t>(maxInActiveSeconds) * 1000;
        // Zero means that no background time has been measured yet. Starting from now keeps the
        // whole clock value from counting as inactivity.
        if (inactiveSince == 0)
            inactiveSince = now;
        // While the window is in front, each check moves the mark forward, so inactiveSince is the
        // last moment it was seen there.
        if (viewerInForeground()) {
            inactiveSince = now;
        } else if (now > inactiveSince && now - inactiveSince > inactiveLimit) {
            type = eRemoteTimeout_Inactive, reason = reason_background, start = inactiveSince, limit = inactiveLimit;
        }
        // Tested for a foreground window too: a viewer left in front without input still counts as
        // inactive.
        const uint64_t last = viewerLastInput();
        // The stamps are unsigned, so a last input later than now would wrap to a huge difference.
        // That does occur: without a record viewerLastInput reads the clock again, after now was
        // taken.
        if (type == eRemoteTimeout_None && now > last && now - last > inactiveLimit)
            type = eRemoteTimeout_Inactive, reason = reason_no_input, start = last, limit = inactiveLimit;
    }
    // Reached only when inactivity found nothing, so inactivity is the type reported if both
    // limits are exceeded at the same check.
    if (type == eRemoteTimeout_None && maxRemoteSeconds != 0) {
        const uint64_t totalLimit = static_cast<uint64_t>(maxRemoteSeconds) * 1000;
        if (now - remoteStartTime > totalLimit)
            type = eRemoteTimeout_Total, reason = reason_total, start = remoteStartTime, limit = totalLimit;
    }
    if (type == eRemoteTimeout_None)
        return;

    std::printf(type == eRemoteTimeout_Inactive ? "inactive2, %llu - %llu > %lld \n" : "maxremote, %llu - %llu > %lld \n",
                static_cast<unsigned long long>(now), static_cast<unsigned long long>(start),
                static_cast<long long>(limit));
    std::fflush(stdout);
    // Set before the invoker is told, so that an answer by flag 16 finds the pending state it has
    // to clear.
    currtimeouttype = type;
    timeoutNoticeTime = now;
    NoticeToInvoker(eRemoteNotice_Timeout,
                    timeoutNoticeText(type, autoCloseAfterNoticeInterval, maxInActiveSeconds, maxRemoteSeconds));
    const char* what = autoCloseAfterNoticeInterval != 0 ? "notice ui the timeout event." : "stop timeout remote right now.";
    LOG_INFO(transid) << "checkRemoteTimeout|" << kv("msg", what) << kv("currtimeouttype", currtimeouttype)
                      << kv("autoCloseAfterNoticeInterval", autoCloseAfterNoticeInterval)
                      << kv("maxInActiveSeconds", maxInActiveSeconds) << kv("maxRemoteSeconds", maxRemoteSeconds)
                      << kv("reason", reason);
    // With no wait the notice and the end come in the same check; without this branch the session
    // would last until a later one.
    if (autoCloseAfterNoticeInterval == 0) {
        currtimeouttype = eRemoteTimeout_None;
        DisConnect();
    }
}

// ---------------------------------------------------------------------------------------------------------
// The clock and the viewer's window state as the message pump knows them

uint64_t CRemoteController::currentStamp() {
    return static_cast<uint64_t>(util::GetCurrentStamp64());
}

// The result is read as soon as withPump returns, so the lambda must have run by then; if it did
// not run, the window counts as missing.
bool CRemoteController::viewerWindowExists() {
    bool exists = false;
    host.withPump([&](WndMessagePump& pump) { exists = pump.isWindow(controllerid, viewerHwnd); });
    return exists;
}

bool CRemoteController::viewerInForeground() {
    bool foreground = false;
    host.withPump([&](WndMessagePump& pump) { foreground = pump.getIsForeGroundWindow(controllerid, viewerHwnd); });
    return foreground;
}

// The separate known flag tells a missing record from a recorded stamp of 0, which would look like
// endless inactivity.
uint64_t CRemoteController::viewerLastInput() {
    bool known = false;
    uint64_t last = 0;
    host.withPump([&](WndMessagePump& pump) {
        known = pump.hasRecord(controllerid);
        if (known)
            last = pump.getLastInputTime(controllerid);
    });
    return known ? last : currentStamp(); // no input known: counts as input now
}

void CRemoteController::setViewerLastInput(uint64_t stamp) {
    host.withPump([&](WndMessagePump& pump) { pump.setLastInputInfo(controllerid, stamp); });
}
