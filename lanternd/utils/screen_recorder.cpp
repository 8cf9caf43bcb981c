/*
 * Keeps the state of one recording behind m_lock and turns each change of it into a report to the
 * controller. start_record sets the flags and posts recording() to the recorder's thread, which
 * stamps the start and sends state 1. Pause, resume and stop each flip a flag, copy the path,
 * release the lock and only then report. isStop outranks isPause: the paused flag means something
 * only while isStop is false.
 */
#include "utils/screen_recorder.h"

#include "common/loghelper.h"
#include "common/util.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>

using loghelper::kv;

namespace {

int64_t nowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. One pass can therefore leave new matches: "////" with "//" to "/" ends as
// "//". The searched text must not be empty, as an empty match is found everywhere and the loop
// would not end.
void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

screen_recorder::screen_recorder() : IOServiceBase(1) {}

// A derived class is already destroyed here, so reports sent from now on reach this class's
// sendReport and not an override; a subclass that wants them calls drainReports() in its own
// destructor.
screen_recorder::~screen_recorder() {
    // Let the reports already queued leave before the members go; the thread is stopped after them.
    drainReports();
    m_ioServicePool.stop();
}

void screen_recorder::drainReports() {
    // On the recorder's thread the marker below could not run before this call returns, so the
    // wait would just use up its two seconds.
    if (m_ioServicePool.runningInThisThread())
        return;
    // Shared with the handler, because the wait can time out and the handler may then set the
    // promise after this function has returned.
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    boost::asio::post(getIOService(), [drained] { drained->set_value(); });
    done.wait_for(std::chrono::seconds(2));
}

void screen_recorder::init() {}

std::wstring screen_recorder::makeFilePath(const std::wstring& identifier, const std::wstring& savepath,
                                           int64_t now) {
    // With identifier "a/b", savepath "/tmp/" and now 100, the name becomes "a_b_100.mp4" and the
    // path "/tmp//a_b_100.mp4", which the loop reduces to "/tmp/a_b_100.mp4".
    std::wstring name = identifier;
    replaceAll(name, L"/", L"_");
    name += L"_" + std::to_wstring(now) + L".mp4";
    if (savepath.empty())
        return util::getAppDataPath(L"RemoteRecord") + name;
    std::wstring path = savepath + L"/" + name;
    // Repeated because a single pass over a longer run of slashes still leaves a double one.
    while (path.find(L"//") != std::wstring::npos)
        replaceAll(path, L"//", L"/");
    return path;
}

int screen_recorder::start_record(const std::string& logTag_, const std::wstring& identifier,
                                  const std::wstring& savepath, int fps_, int quality_, int showtime_,
                                  eRecordType recordType_, uint64_t hwnd_) {
    // Built before it is known whether a recording runs; if one does, this path is only logged,
    // while the new identifier and log tag are taken over all the same.
    const std::wstring path = makeFilePath(identifier, savepath, nowSeconds());
    setIdentifier(identifier);
    std::unique_lock<std::mutex> hold(m_lock);
    logTag = logTag_;
    LOG_INFO(logTag) << "screen_recorder::start_record|" << kv("isStop", isStop) << kv("isPause", isPause)
                     << kv("identifier", identifier) << kv("fps", fps_) << kv("quality", quality_)
                     << kv("showtime", showtime_) << kv("recordType", static_cast<int>(recordType_))
                     << kv("pathEmpty", savepath.empty()) << kv("filePath", path);
    if (isStop) {
        fps = fps_;
        quality = quality_;
        showtime = showtime_;
        recordType = recordType_;
        hwnd = hwnd_;
        isStop = false;
        isPause = false;
        filePath = path;
        filePathUtf8 = util::UnicodeToUtf8(path.c_str());
        hold.unlock();
        boost::asio::post(getIOService(), [this] { recording(); });
        return 0;
    }
    const std::string running = filePathUtf8;
    isPause = false;
    // Released before reporting: on the recorder's thread report() calls sendReport directly, and
    // an override that asks for the state would block on the lock.
    hold.unlock();
    report(eRecordState_Resumed, running);
    return 0;
}

// The start time is the moment this handler runs, not the moment of the call to start_record.
// isStop is not looked at, so a stop right after the start still gives state 1 and then 4.
void screen_recorder::recording() {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        LOG_INFO(logTag) << "screen_recorder::recording|" << kv("eRecordType", static_cast<int>(recordType))
                         << kv("hwnd", hwnd) << kv("path", filePathUtf8) << kv("msg", "start");
        recordStartTime = nowSeconds();
        recordedSeconds = 0;
        path = filePathUtf8;
    }
    report(eRecordState_Started, path);
}

int screen_recorder::pause_record() {
    std::unique_lock<std::mutex> hold(m_lock);
    // Both flags can be true at once, at first and after stopping a paused recording, hence isStop
    // is tested too.
    if (isStop || isPause)
        return 0;
    isPause = true;
    const std::string path = filePathUtf8;
    hold.unlock();
    report(eRecordState_Paused, path);
    return 0;
}

int screen_recorder::resume_record() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (isStop || !isPause)
        return 0;
    isPause = false;
    const std::string path = filePathUtf8;
    hold.unlock();
    report(eRecordState_Resumed, path);
    return 0;
}

int screen_recorder::stop_record() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (isStop)
        return 0;
    isStop = true;
    const std::string path = filePathUtf8;
    LOG_INFO(logTag) << "screen_recorder::stop_record|" << kv("path", path) << kv("msg", "end");
    hold.unlock();
    report(eRecordState_Finished, path);
    return 0;
}

// The paused flag is written even when the result is false, and is true on a fresh recorder, so
// read the result first.
bool screen_recorder::isRecording(bool& paused) const {
    std::lock_guard<std::mutex> hold(m_lock);
    paused = isPause;
    return !isStop;
}

void screen_recorder::getRecordTime(int64_t& startTime, int32_t& elapsedSeconds, int32_t& recordedSeconds_) const {
    std::lock_guard<std::mutex> hold(m_lock);
    startTime = recordStartTime;
    // Wall-clock time since the start, with pauses included: 60 seconds after the start, 20 of
    // them paused, it gives 60.
    elapsedSeconds = static_cast<int32_t>(nowSeconds() - recordStartTime);
    recordedSeconds_ = static_cast<int32_t>(recordedSeconds);
}

std::string screen_recorder::getFilePathUtf8() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return filePathUtf8;
}

void screen_recorder::report(int state, const std::string& path) {
    // Every report leaves from the recorder's thread, so they keep their order and a caller holding the
    // container's lock (its clean-up) does not wait for the lookup of the controller.
    if (getIOService().get_executor().running_in_this_thread()) {
        // Posting again from here would put state 1 behind a pause queued while recording()
        // waited, and the controller would see 3 before 1.
        sendReport(state, path);
        return;
    }
    boost::asio::post(getIOService(), [this, state, path] { sendReport(state, path); });
}

// A failed send is only logged: the report is not repeated and the recorder keeps its new state.
void screen_recorder::sendReport(int state, const std::string& path) {
    if (!MessWrapper(UM_RECORD_STATE, static_cast<uint64_t>(state), path))
        LOG_WARN(logTag) << "screen_recorder::report|" << kv("state", state) << kv("msg", "no controller");
}
