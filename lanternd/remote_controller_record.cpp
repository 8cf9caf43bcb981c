// Session control: screen-recording requests of the invoker, the viewer-window check of a running recording,
// the recorder's reports, and the records and recordings handed to the upload manager.

#include "remote_controller.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "utils/WndMessagePump.h"
#include "utils/screen_recorder.h"
#include "utils/upload_mgr.h"

#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <future>
#include <mutex>

using loghelper::kv;

namespace {

// How long a recording request waits for the controller's thread: an invoke only briefly, so that the
// control server goes on with other sessions' invokes; a direct call of the engine API up to 10 s.
constexpr std::chrono::milliseconds kRecordInvokeWait{50};
constexpr std::chrono::seconds kRecordEventWait{10};

// The numbers come from the caller as they are; one not listed, such as 2, is answered 5 by
// recordEventHere.
enum eRecordEvent { eRecordEvent_Start = 1, eRecordEvent_Pause = 3, eRecordEvent_Stop = 4 };

} // namespace

// Loaded atomically because the controller's thread may store the recorder while another thread
// asks for it. The returned pointer keeps the recorder alive for its user; it is null before the
// first start.
std::shared_ptr<screen_recorder> CRemoteController::getRecorder() const {
    return std::atomic_load(&recorder);
}

// Answers 0 for accepted, 5 for refused or not decided in time, 10 for forbidden, and
// kRecordAnswerLater when lateAnswer will bring the decision. With the controller's thread busy
// for 200 ms, a call with lateAnswer returns after 50 ms and is answered later; one without it
// waits and returns the decision itself.
int CRemoteController::RecordEvent(int eventType, const std::wstring& savepath, int fps, int quality_, int showtime,
                                   int recordType, std::function<void(int)> lateAnswer) {
    LOG_INFO(transid) << "RecordEvent|" << kv("eventType", eventType) << kv("savepath", savepath) << kv("fps", fps)
                      << kv("quality", quality_) << kv("showtime", showtime) << kv("recordType", recordType);
    // On the controller's own thread a posted request could not run while this call waits for it,
    // so the decision is taken directly.
    if (isOwnThread())
        return recordEventHere(eventType, savepath, fps, quality_, showtime, recordType);
    // The decision reads the session's state and arms its timer: both belong to the controller's thread. The
    // caller's answer is always the decision taken there: given here when it comes in time, else later by
    // lateAnswer, or (without one) the request is dropped and answered 5.
    struct pending {
        // Guards the fields below, which both threads use. The controller's thread sets decided
        // and answer; the caller sets late or gaveUp, never both, once its wait has run out.
        std::mutex mutex;
        std::condition_variable cv;
        bool decided = false, gaveUp = false, late = false;
        int answer = 5;
        std::function<void(int)> lateAnswer;
    };
    // Shared, because the posted function may run after the caller has returned and its stack is
    // gone.
    auto state = std::make_shared<pending>();
    state->lateAnswer = std::move(lateAnswer);
    const bool canAnswerLater = static_cast<bool>(state->lateAnswer);
    // Captured by copy, the text of savepath included, since the caller's string may no longer
    // exist when this runs.
    postNow([=](CRemoteController& c) {
        {
            // Held only to look at gaveUp. The decision itself runs without the lock, as the
            // waiting caller needs it to return when its time is up.
            std::lock_guard<std::mutex> hold(state->mutex);
            if (state->gaveUp) {
                LOG_WARN(c.transid) << "RecordEvent|" << kv("eventType", eventType)
                                    << kv("msg", "answered 5 already, request dropped");
                return;
            }
        }
        const int answer = c.recordEventHere(eventType, savepath, fps, quality_, showtime, recordType);
        // Moved out under the lock but called after it is released, so the callback does not run
        // with the mutex held. It stays empty while the caller is still waiting and takes the
        // answer itself.
        std::function<void(int)> late;
        {
            std::lock_guard<std::mutex> hold(state->mutex);
            state->decided = true;
            state->answer = answer;
            if (state->late)
                late = std::move(state->lateAnswer);
        }
        state->cv.notify_all();
        if (late)
            late(answer);
    });
    // From the end of the wait until late or gaveUp is set the lock stays held, so a decision
    // cannot slip in between and leave the caller without an answer. One made just as the time
    // runs out still counts, as the predicate is checked a last time.
    std::unique_lock<std::mutex> hold(state->mutex);
    if (state->cv.wait_for(hold, canAnswerLater ? std::chrono::milliseconds(kRecordInvokeWait)
                                                : std::chrono::milliseconds(kRecordEventWait),
                           [&] { return state->decided; }))
        return state->answer;
    if (canAnswerLater) {
        LOG_INFO(transid) << "RecordEvent|" << kv("msg", "the session is busy, answered once it has decided");
        state->late = true;
        return kRecordAnswerLater;
    }
    LOG_ERROR(transid) << "RecordEvent|" << kv("msg", "the session did not answer in time");
    state->gaveUp = true;
    return 5;
}

int CRemoteController::recordEventHere(int eventType, const std::wstring& savepath, int fps, int quality_,
                                       int showtime, int recordType) {
    // Comes before the event type, so pause and stop are answered 10 as well.
    if (forbidrecord) {
        LOG_INFO(transid) << "RecordEvent|" << kv("eventType", eventType) << kv("savepath", savepath)
                          << kv("msg", "screenrecord is forbidden");
        return 10;
    }
    auto current = getRecorder();
    switch (eventType) {
    case eRecordEvent_Pause:
        // The invoker's pause holds: the window check does not resume it.
        disarmTimer(recordCheckTimer);
        if (current)
            current->pause_record();
        return 0;
    case eRecordEvent_Stop:
        // Stopping without a recorder is no error: like pause, it is answered 0.
        disarmTimer(recordCheckTimer);
        if (current)
            current->stop_record();
        return 0;
    case eRecordEvent_Start:
        // A recording needs a viewer window that exists at this moment; on the side without one a
        // start is answered 5.
        if (!isViewer || viewerHwnd == 0 || !viewerWindowExists())
            return 5;
        // Made at the first start and used again by later ones. The atomic store matches the load
        // in getRecorder.
        if (!current) {
            current = std::make_shared<screen_recorder>();
            std::atomic_store(&recorder, current);
        }
        // A recordType outside 1 to 4 becomes 1: 3 stays 3, while 0 or 9 is taken as 1.
        current->start_record(transid, identifier, savepath, fps, quality_, showtime,
                              static_cast<eRecordType>(recordType >= 1 && recordType <= 4 ? recordType : 1),
                              viewerHwnd);
        // Arms one check; timeCheckVNCViewHandle arms the next one itself for as long as the
        // window exists.
        armTimer(recordCheckTimer, recordCheckInterval, [this] { timeCheckVNCViewHandle(); });
        return 0;
    default:
        return 5;
    }
}

bool CRemoteController::TryStopRecording() {
    // Runs under the container's exclusive lock: nothing here waits for another thread.
    post([](CRemoteController& c) { c.disarmTimer(c.recordCheckTimer); });
    // The timer belongs to the controller's thread, so its disarming is posted above, while the
    // recorder is reached from here through its shared pointer. The result is true only if a
    // recording was there to stop.
    auto current = getRecorder();
    bool paused = false;
    if (!current || !current->isRecording(paused))
        return false;
    current->stop_record();
    return true;
}

// Pauses the recording while the viewer window is minimised and resumes it afterwards. A pause by
// the invoker disarms this timer, so a pause found here is normally the check's own. Returning
// without arming the timer ends the checks until the next start.
void CRemoteController::timeCheckVNCViewHandle() {
    auto current = getRecorder();
    bool paused = false;
    if (!current || !current->isRecording(paused) || !isViewer)
        return;
    if (viewerHwnd != 0 && viewerWindowExists()) {
        if (viewerWindowMinimised()) {
            if (!paused)
                current->pause_record();
        } else if (paused) {
            current->resume_record();
        }
        armTimer(recordCheckTimer, recordCheckInterval, [this] { timeCheckVNCViewHandle(); });
        return;
    }
    // No viewer window known: nothing to record until the next start.
    if (!paused)
        current->pause_record();
}

bool CRemoteController::viewerWindowMinimised() {
    bool minimised = false;
    host.withPump([&](WndMessagePump& pump) { minimised = pump.isIconic(controllerid, viewerHwnd); });
    return minimised;
}

// Only state 4 can lead to an upload, but the invoker hears of every state. With a session id and
// an address set, state 4 for a.mp4 gives two notices, "4,a.mp4" and then "5,upload mp4file".
void CRemoteController::onRecordReport(uint64_t state, const std::string& path) {
    bool uploading = false;
    if (state == 4) {
        if (sessionid.empty() || mp4url.empty()) {
            LOG_INFO(transid) << "UM_NOTICE_RECORD|" << kv("sessionid", sessionid) << kv("mp4url", !mp4url.empty())
                              << kv("msg", "sessionid or mp4url is empty, do not upload.");
        } else {
            // Without a recorder the times stay 0 and the file is still handed over.
            int64_t start = 0;
            int32_t elapsed = 0, recorded = 0;
            if (auto current = getRecorder())
                current->getRecordTime(start, elapsed, recorded);
            postMp4Upload(path, start, static_cast<uint32_t>(elapsed), static_cast<uint32_t>(recorded));
            uploading = true;
        }
    }
    wchar_t notice[1024];
    std::swprintf(notice, sizeof notice / sizeof notice[0], L"%d,%ls", static_cast<int>(state),
                  util::Utf8ToUnicode(path.c_str()).c_str());
    // The state goes out before the upload line, so the invoker learns the file's path first.
    NoticeToInvoker(eRemoteNotice_RecordEvent, notice);
    if (uploading)
        NoticeToInvoker(eRemoteNotice_RecordEvent, L"5,upload mp4file");
}

void CRemoteController::postMp4Upload(const std::string& path, int64_t startTime, uint32_t elapsedSeconds,
                                      uint32_t recordedSeconds) {
    upload_mgr::instance()->upload_mp4(sessionid, identifierUtf8, transid, mp4url, path, startTime, elapsedSeconds,
                                       recordedSeconds);
}

// Called by SetParam as soon as flag 6 brings a non-empty address, so the upload manager knows it
// before onRecordReport hands over a file for it.
void CRemoteController::nameRecordingAddress(const std::string& url) {
    upload_mgr::instance()->allowAddress(url);
}

// Sends the notice as its number and its text in UTF-8, to the address set by flag 5.
void CRemoteController::postRecordUpload(eRemoteNotice notice, const std::wstring& text) {
    upload_mgr::instance()->postRecord(sessionid, identifierUtf8, transid, recordUrl, static_cast<int>(notice),
                                       util::UnicodeToUtf8(text.c_str()), starttime);
}
