#pragma once
// Bookkeeping of one session's screen recording on the viewer side: whether it runs or is paused, the MP4 file's
// name and the times. Every change of state is reported to the session's controller as message 8043 (state, file
// path): 1 started, 2 resumed, 3 paused, 4 finished (sent by stop_record once the recording is closed). The
// service writes no picture data itself. Reports leave from the recorder's own thread, in order, so a caller that
// holds the container's lock never waits on it. Any thread may call the operations.

#include "common/communicate_base.h"
#include "common/io_service_pool.h"

#include <cstdint>
#include <mutex>
#include <string>

// Kind of recording asked for, 1 to 4.
enum eRecordType { eRecordType_Screen = 1, eRecordType_Window = 2, eRecordType_Area = 3, eRecordType_Other = 4 };

// States of message 8043.
enum eRecordState { eRecordState_Started = 1, eRecordState_Resumed = 2, eRecordState_Paused = 3,
                    eRecordState_Finished = 4 };

class screen_recorder : public CommunicateBase, public IOServiceBase {
public:
    screen_recorder();
    ~screen_recorder() override;

    // Process-wide set-up; nothing to do on this platform.
    static void init();

    // From the stopped state: names the file and starts a recording (reported 1); while one runs or is paused,
    // reports 2 with its path and runs on, keeping its settings. Always 0.
    int start_record(const std::string& logTag, const std::wstring& identifier, const std::wstring& savepath,
                     int fps, int quality, int showtime, eRecordType recordType, uint64_t hwnd);
    // Running to paused (3); paused to running (2); otherwise nothing. Always 0.
    int pause_record();
    int resume_record();
    // Closes a running or paused recording and reports 4; a stop without a recording reports nothing. Always 0.
    int stop_record();
    // True while a recording runs or is paused; paused receives the paused flag.
    bool isRecording(bool& paused) const;
    void getRecordTime(int64_t& startTime, int32_t& elapsedSeconds, int32_t& recordedSeconds) const;
    // The start on the recorder's thread: reports 1 and stamps the start.
    void recording();

    std::string getFilePathUtf8() const;
    // Returns once the reports queued so far have been sent (at most 2 s).
    void drainReports();
    // Where a recording of that identifier started at `now` goes: savepath (or $HOME/RemoteRecord), "/", the
    // identifier with "/" made "_", "_", the seconds and ".mp4", with every "//" made "/".
    static std::wstring makeFilePath(const std::wstring& identifier, const std::wstring& savepath, int64_t now);

protected:
    // Sends one report to the controller (recorder's thread); tests record it instead.
    virtual void sendReport(int state, const std::string& path);

private:
    void report(int state, const std::string& path);

    mutable std::mutex m_lock; // guards every member below
    bool isPause = true;
    bool isStop = true;
    int fps = 3;
    int quality = 46;
    int showtime = 1;
    eRecordType recordType = eRecordType_Screen;
    uint64_t hwnd = 0;
    std::wstring filePath;
    std::string filePathUtf8;
    std::string logTag;
    int64_t recordStartTime = 0;
    int64_t recordedSeconds = 0;
};
