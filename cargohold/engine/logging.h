#ifndef CARGOHOLD_ENGINE_LOGGING_H
#define CARGOHOLD_ENGINE_LOGGING_H

#include <wx/string.h>

class CNotification;
class COptionsBase;

// The kinds of engine log messages; the value travels in the log-message notification.
enum LogMessageKind : int {
    LogStatus = 0,
    LogError = 1,
    LogCommand = 2,
    LogResponse = 3,
    LogTraceWarning = 4, // option 11 at least 1
    LogTraceInfo = 5,    // at least 2
    LogTraceVerbose = 6, // at least 3
    LogTraceDebug = 7,   // exactly 4
    LogListing = 8       // option 12 not 0
};

// What a CLogging needs of its engine: the settings, the engine's number for the log file and the queue that
// takes log lines to the owner. The engine implements it.
class CLogTarget {
public:
    // Null until the engine has its settings; trace kinds are then dropped and no file is written.
    virtual COptionsBase* GetLogOptions() = 0;
    virtual int GetEngineId() const = 0;
    // Takes ownership.
    virtual void AddNotification(CNotification* notification) = 0;

protected:
    ~CLogTarget() = default;
};

// The engine's log sink: every engine owns one and every control socket is one. A message that passes the
// debug-level filter becomes a log-message notification and, when the settings name a log file, a line of
// that file. The file is shared by all engines of the process and, through a lock taken while rotating, by
// several processes. GUI thread only.
class CLogging {
public:
    explicit CLogging(CLogTarget& target);
    virtual ~CLogging();

    CLogging(const CLogging&) = delete;
    CLogging& operator=(const CLogging&) = delete;

    // printf-style; the arguments must match the format (%d int, %s text, %p pointer, %lld 64-bit).
    template <typename... Args>
    void LogMessage(LogMessageKind kind, const wxString& format, const Args&... args) const {
        InitLogFile();
        if (!ShouldLog(kind))
            return;
        Deliver(kind, wxString::Format(format, args...));
    }

    void LogMessageRaw(LogMessageKind kind, const wxString& text) const;
    void LogMessageRaw(LogMessageKind kind, const wchar_t* text) const;

    // A trace line that names where it was written: "file(line): text   caller=0x...". Only trace kinds are
    // filtered.
    template <typename... Args>
    void LogMessageWithSource(const char* sourceFile, int line, LogMessageKind kind, const wxString& format,
                              const Args&... args) const {
        InitLogFile();
        if (kind >= LogTraceWarning && kind <= LogTraceDebug && !ShouldLog(kind))
            return;
        Deliver(kind, WithSource(sourceFile, line, wxString::Format(format, args...)));
    }

    // Closes the log file; the next message opens it again and re-reads its settings.
    static void CloseLogFile();

protected:
    CLogTarget& GetLogTarget() const { return m_target; }
    // Whether a message of that kind goes anywhere with the current settings.
    bool ShouldLog(LogMessageKind kind) const;

private:
    void InitLogFile() const;
    wxString WithSource(const char* sourceFile, int line, const wxString& text) const;
    void Deliver(LogMessageKind kind, const wxString& text) const;
    void LogToFile(LogMessageKind kind, const wxString& text) const;

    CLogTarget& m_target;
};

#endif
