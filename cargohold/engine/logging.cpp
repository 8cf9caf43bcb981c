/*
 * Passes each message that is let through first to the log file, when one is open, and then to the
 * log target as a notification. Every log call starts with InitLogFile, so the first message sets
 * up the file state that all instances share until the last one goes or CloseLogFile is called.
 * LogToFile rotates an oversized file before it writes. On failure it sets the handle to -1 before
 * logging the error, so that the report reaches the target without coming back to the file.
 */
#include "logging.h"

#include "notification.h"
#include "optionsbase.h"

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every CLogging of the process; the GUI thread is the only one that logs.
int instanceCount = 0;
// Kept apart from logFile, because -1 there can also mean that no file is configured or that
// opening failed.
bool setupDone = false;
int logFile = -1;
wxString logFileName;
wxString prefixes[9];
unsigned int processId = 0;
// In bytes; 0 turns rotation off.
std::int32_t sizeLimit = 0;

// O_APPEND puts each write at the current end of the file, so processes sharing it do not
// overwrite each other's lines.
int OpenLogFile(const wxString& name) {
    // The log holds server names and commands: readable by its owner only.
    return open(static_cast<const char*>(name.fn_str()), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace

CLogging::CLogging(CLogTarget& target) : m_target(target) {
    ++instanceCount;
}

CLogging::~CLogging() {
    if (--instanceCount == 0)
        CloseLogFile();
}

void CLogging::CloseLogFile() {
    if (logFile != -1) {
        close(logFile);
        logFile = -1;
    }
    setupDone = false;
}

void CLogging::InitLogFile() const {
    if (setupDone)
        return;
    setupDone = true; // a failed set-up is not retried

    COptionsBase* const options = m_target.GetLogOptions();
    if (!options)
        return;
    logFileName = options->GetOptionText(OPTION_LOGGING_FILE);
    if (logFileName.empty())
        return;

    logFile = OpenLogFile(logFileName);
    if (logFile == -1) {
        int const error = errno;
        // This comes back into InitLogFile, which returns at once because setupDone is already
        // set.
        LogMessage(LogError, _("Could not open log file: %s"), wxSysErrorMsgStr(error));
        return;
    }

    prefixes[LogStatus] = _("Status:");
    prefixes[LogError] = _("Error:");
    prefixes[LogCommand] = _("Command:");
    prefixes[LogResponse] = _("Response:");
    for (int kind = LogTraceWarning; kind <= LogTraceDebug; ++kind)
        prefixes[kind] = _("Trace:");
    prefixes[LogListing] = _("Listing:");

    processId = static_cast<unsigned int>(getpid());

    int const limit = options->GetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT);
    // The option counts units of 1024 * 1024 bytes. The cap of 2000 gives 2097152000, which still
    // fits a signed 32-bit integer.
    if (limit < 0)
        sizeLimit = 0;
    else if (limit > 2000)
        sizeLimit = 2000 * 1024 * 1024;
    else
        sizeLimit = limit * 1024 * 1024;
}

bool CLogging::ShouldLog(LogMessageKind kind) const {
    // Relies on the order of the enum: status, error, command and response come before the trace
    // kinds and pass even without options.
    if (kind < LogTraceWarning)
        return true;
    COptionsBase* const options = m_target.GetLogOptions();
    if (!options)
        return false;
    if (kind == LogListing)
        return options->GetOptionNumber(OPTION_LOGGING_RAWLISTING) != 0;
    int const level = options->GetOptionNumber(OPTION_LOGGING_DEBUGLEVEL);
    switch (kind) {
    case LogTraceWarning:
        return level >= 1;
    case LogTraceInfo:
        return level >= 2;
    case LogTraceVerbose:
        return level >= 3;
    case LogTraceDebug:
        return level == 4;
    default:
        return false;
    }
}

wxString CLogging::WithSource(const char* sourceFile, int line, const wxString& text) const {
    wxString file = sourceFile ? wxString(sourceFile, wxConvLibc) : wxString();
    // Both separators are cut in turn, each at its last occurrence: "x\y/z.cpp" becomes "y/z.cpp"
    // and then "z.cpp".
    int const backslash = file.Find('\\', true);
    if (backslash != wxNOT_FOUND)
        file = file.Mid(backslash + 1);
    int const slash = file.Find('/', true);
    if (slash != wxNOT_FOUND)
        file = file.Mid(slash + 1);
    return wxString::Format(L"%s(%d): %s   caller=%p", file, line, text, static_cast<const void*>(this));
}

// The text is not used as a format, so percent signs in it stay as they are.
void CLogging::LogMessageRaw(LogMessageKind kind, const wxString& text) const {
    InitLogFile();
    if (!ShouldLog(kind))
        return;
    Deliver(kind, text);
}

void CLogging::LogMessageRaw(LogMessageKind kind, const wchar_t* text) const {
    LogMessageRaw(kind, text ? wxString(text) : wxString());
}

void CLogging::Deliver(LogMessageKind kind, const wxString& text) const {
    LogToFile(kind, text);
    m_target.AddNotification(new CLogmsgNotification(kind, text));
}

void CLogging::LogToFile(LogMessageKind kind, const wxString& text) const {
    if (logFile == -1)
        return;

    wxString const line = wxString::Format(L"%s %u %d %s %s\n", wxDateTime::Now().Format(L"%Y-%m-%d %H:%M:%S"),
                                           processId, m_target.GetEngineId(), prefixes[kind], text);
    wxScopedCharBuffer const utf8 = line.utf8_str();
    if (!utf8.data() || utf8.length() == 0)
        return;

    if (sizeLimit) {
        struct stat current {};
        if (fstat(logFile, &current) == 0) {
            // The size is tested before the new line is added, so a file may pass the limit by its
            // last line. Each further pass looks at the file that is open by then.
            while (current.st_size > sizeLimit) {
                // Only one process rotates at a time; the lock goes with the descriptor that holds it.
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = 0;
                // One byte is enough, as every process locks the same one. The call waits for the
                // lock and is repeated when a signal interrupts it.
                lock.l_len = 1;
                while (fcntl(logFile, F_SETLKW, &lock) == -1 && errno == EINTR) {
                }

                // Opening the name again shows whether it still leads to the file held here;
                // another device or inode number means it was rotated during the wait.
                int const reopened = OpenLogFile(logFileName);
                if (reopened == -1) {
                    int const error = errno;
                    close(logFile);
                    logFile = -1;
                    LogMessageRaw(LogError, wxSysErrorMsgStr(error));
                    return;
                }
                struct stat fresh {};
                if (fstat(reopened, &fresh) == 0 &&
                    (fresh.st_dev != current.st_dev || fresh.st_ino != current.st_ino)) {
                    // Another process has rotated it already: continue in the new file.
                    close(logFile);
                    logFile = reopened;
                    current = fresh;
                    continue;
                }

                // rename replaces an existing ".1" file, so one older log is kept.
                wxString const rotated = logFileName + L".1";
                bool const renamed = rename(static_cast<const char*>(logFileName.fn_str()),
                                            static_cast<const char*>(rotated.fn_str())) == 0;
                // Closing any descriptor of a file drops the process's fcntl locks on it, so both
                // are closed only after the rename.
                close(reopened);
                close(logFile);
                logFile = OpenLogFile(logFileName);
                if (logFile == -1) {
                    int const error = errno;
                    LogMessageRaw(LogError, wxSysErrorMsgStr(error));
                    return;
                }
                // After a failed rename the name still leads to the oversized file and the loop
                // would not end; the line is then written to that file.
                if (!renamed || fstat(logFile, &current) != 0)
                    break;
            }
        }
    }

    ssize_t const written = write(logFile, utf8.data(), utf8.length());
    if (written != static_cast<ssize_t>(utf8.length())) {
        // A short write sets no errno, so it is reported as a full disk.
        int const error = written == -1 ? errno : ENOSPC;
        close(logFile);
        logFile = -1;
        LogMessage(LogError, _("Could not write to log file: %s"), wxSysErrorMsgStr(error));
    }
}
