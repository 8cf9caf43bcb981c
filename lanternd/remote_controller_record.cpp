// Session control: screen-recording requests of the invoker, the viewer-window check of a running recording,
// the recorder's reports, and the records and recordings handed to the upload manager.

#include "remote_controller.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "remote_container.h"
#include "utils/WndMessagePump.h"
#include "utils/screen_recorder.h"
#include "utils/upload_mgr.h"

#include <chrono>
#include <cwchar>
#include <future>

using loghelper::kv;

namespace {

// How long an invoker's recording request waits for the controller's thread.
constexpr std::chrono::seconds kRecordEventWait{10};

enum eRecordEvent { eRecordEvent_Start = 1, eRecordEvent_Pause = 3, eRecordEvent_Stop = 4 };

} // namespace

std::shared_ptr<screen_recorder> CRemoteController::getRecorder() const {
    return std::atomic_load(&recorder);
}

int CRemoteController::RecordEvent(int eventType, const std::wstring& savepath, int fps, int quality_, int showtime,
                                   int recordType) {
    LOG_INFO(transid) << "RecordEvent|" << kv("eventType", eventType) << kv("savepath", savepath) << kv("fps", fps)
                      << kv("quality", quality_) << kv("showtime", showtime) << kv("recordType", recordType);
    if (isOwnThread())
        return recordEventHere(eventType, savepath, fps, quality_, showtime, recordType);
    // The decision reads the session's state and arms its timer: both belong to the controller's thread.
    auto result = std::make_shared<std::promise<int>>();
    auto answer = result->get_future();
    post([=](CRemoteController& c) {
        result->set_value(c.recordEventHere(eventType, savepath, fps, quality_, showtime, recordType));
    });
    if (answer.wait_for(kRecordEventWait) != std::future_status::ready) {
        LOG_ERROR(transid) << "RecordEvent|" << kv("msg", "the session did not answer in time");
        return 5;
    }
    return answer.get();
}

int CRemoteController::recordEventHere(int eventType, const std::wstring& savepath, int fps, int quality_,
                                       int showtime, int recordType) {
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
        disarmTimer(recordCheckTimer);
        if (current)
            current->stop_record();
        return 0;
    case eRecordEvent_Start:
        if (!isViewer || viewerHwnd == 0 || !viewerWindowExists())
            return 5;
        if (!current) {
            current = std::make_shared<screen_recorder>();
            std::atomic_store(&recorder, current);
        }
        current->start_record(transid, identifier, savepath, fps, quality_, showtime,
                              static_cast<eRecordType>(recordType >= 1 && recordType <= 4 ? recordType : 1),
                              viewerHwnd);
        armTimer(recordCheckTimer, recordCheckInterval, [this] { timeCheckVNCViewHandle(); });
        return 0;
    default:
        return 5;
    }
}

bool CRemoteController::TryStopRecording() {
    // Runs under the container's exclusive lock: nothing here waits for another thread.
    post([](CRemoteController& c) { c.disarmTimer(c.recordCheckTimer); });
    auto current = getRecorder();
    bool paused = false;
    if (!current || !current->isRecording(paused))
        return false;
    current->stop_record();
    return true;
}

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
    WndMessagePump* pump = CRemoteContainer::instance()->getPump();
    return pump && pump->isIconic(controllerid, viewerHwnd);
}

void CRemoteController::onRecordReport(uint64_t state, const std::string& path) {
    bool uploading = false;
    if (state == 4) {
        if (sessionid.empty() || mp4url.empty()) {
            LOG_INFO(transid) << "UM_NOTICE_RECORD|" << kv("sessionid", sessionid) << kv("mp4url", !mp4url.empty())
                              << kv("msg", "sessionid or mp4url is empty, do not upload.");
        } else {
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
    NoticeToInvoker(eRemoteNotice_RecordEvent, notice);
    if (uploading)
        NoticeToInvoker(eRemoteNotice_RecordEvent, L"5,upload mp4file");
}

void CRemoteController::postMp4Upload(const std::string& path, int64_t startTime, uint32_t elapsedSeconds,
                                      uint32_t recordedSeconds) {
    upload_mgr::instance()->upload_mp4(sessionid, identifierUtf8, transid, mp4url, path, startTime, elapsedSeconds,
                                       recordedSeconds);
}

void CRemoteController::postRecordUpload(eRemoteNotice notice, const std::wstring& text) {
    upload_mgr::instance()->postRecord(sessionid, identifierUtf8, transid, recordUrl, static_cast<int>(notice),
                                       util::UnicodeToUtf8(text.c_str()), starttime);
}
