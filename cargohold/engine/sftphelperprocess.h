#ifndef CARGOHOLD_ENGINE_SFTPHELPERPROCESS_H
#define CARGOHOLD_ENGINE_SFTPHELPERPROCESS_H

#include "sftpinputthread.h"

#include <wx/string.h>

#include <cstddef>
#include <list>
#include <memory>
#include <sys/types.h>

class wxEvtHandler;

// The SFTP helper program of one connection and its two streams: request lines go to its standard input (a
// socket, so that writing to a helper that died gives an error, not SIGPIPE), and its event lines come from its
// standard output through a CSftpInputThread, which posts whEVT_SFTP_MESSAGES to the owner, who takes them
// here. The helper inherits no other descriptor; stopping kills and reaps it. GUI thread only.
class CSftpHelperProcess final {
public:
    enum class StartResult { started, notExecutable, noProcess, noThread };

    CSftpHelperProcess() = default;
    ~CSftpHelperProcess();
    CSftpHelperProcess(const CSftpHelperProcess&) = delete;
    CSftpHelperProcess& operator=(const CSftpHelperProcess&) = delete;

    // Runs the program at path (only an absolute path to an executable file: never a shell, the search path or
    // the current directory) with "-v". useUtf8 chooses the conversion of its text. After noThread the
    // process runs until Stop.
    StartResult Start(const wxString& path, wxEvtHandler* owner, bool useUtf8);
    // Kills and reaps the helper and closes both streams; nothing is posted after it.
    void Stop();

    // True from a start until Stop: its event lines are being read.
    bool Running() const { return m_inputThread != nullptr; }
    bool CanWrite() const { return m_toHelper != -1; }
    // Writes all of the bytes; false when the helper cannot take them.
    bool Write(const char* data, std::size_t length);
    // The event lines read so far, in order.
    std::list<std::unique_ptr<CSftpMessage>> TakeMessages();

    // The process id, 0 when none.
    pid_t Pid() const { return m_pid; }

    // True for the events that show bytes moving between the helper and the server; only they restart the
    // idle clock.
    static bool MovedBytes(const CSftpMessage& message);

private:
    pid_t m_pid{0};
    int m_toHelper{-1};   // the helper's standard input
    int m_fromHelper{-1}; // its standard output
    std::unique_ptr<CSftpInputThread> m_inputThread;
};

#endif
