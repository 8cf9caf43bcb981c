#include "sftphelperprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

CSftpHelperProcess::~CSftpHelperProcess() {
    Stop();
}

CSftpHelperProcess::StartResult CSftpHelperProcess::Start(const wxString& executable, wxEvtHandler* owner,
                                                          bool useUtf8) {
    std::string const path(static_cast<const char*>(executable.fn_str()));
    struct stat st {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(path.c_str(), X_OK) != 0)
        return StartResult::notExecutable;

    int input[2];
    int output[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return StartResult::noProcess;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return StartResult::noProcess;
    }

    std::string const argument("-v");
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t const pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on. dup2 clears close-on-exec on the new descriptors;
        // every other descriptor is closed, so the helper inherits nothing else.
        dup2(input[1], 0);
        dup2(output[1], 1);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv);
        _exit(127);
    }
    close(input[1]);
    close(output[1]);
    if (pid < 0) {
        close(input[0]);
        close(output[0]);
        return StartResult::noProcess;
    }
    m_pid = pid;
    m_toHelper = input[0];
    m_fromHelper = output[0];

    m_inputThread = std::make_unique<CSftpInputThread>(m_fromHelper, owner, useUtf8);
    if (m_inputThread->Create() != wxTHREAD_NO_ERROR || m_inputThread->Run() != wxTHREAD_NO_ERROR)
        return StartResult::noThread;
    return StartResult::started;
}

void CSftpHelperProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
    }
    if (m_toHelper != -1)
        close(m_toHelper);
    m_toHelper = -1;
    // The helper is gone, so the thread's read has returned or returns now.
    m_inputThread.reset();
    if (m_fromHelper != -1)
        close(m_fromHelper);
    m_fromHelper = -1;
}

bool CSftpHelperProcess::Write(const char* data, std::size_t length) {
    if (m_toHelper == -1)
        return false;
    while (length > 0) {
        ssize_t const written = send(m_toHelper, data, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

std::list<std::unique_ptr<CSftpMessage>> CSftpHelperProcess::TakeMessages() {
    if (!m_inputThread)
        return {};
    return m_inputThread->TakeMessages();
}

bool CSftpHelperProcess::MovedBytes(const CSftpMessage& message) {
    switch (message.type) {
    // What the server sent: replies, listing entries, prompts, the handshake's findings, and bytes of a file.
    case sftpReply:
    case sftpDone:
    case sftpRequest:
    case sftpListentry:
    case sftpRequestPreamble:
    case sftpRequestInstruction:
    case sftpKexAlgorithm:
    case sftpKexHash:
    case sftpCipherClientToServer:
    case sftpCipherServerToClient:
    case sftpMacClientToServer:
    case sftpMacServerToClient:
    case sftpHostkey:
    case sftpHostkeyRequest:
        return true;
    case sftpRead:
    case sftpWrite:
        return message.number > 0;
    // The helper's own words: its activity ticks (which it sends while it merely waits), its log lines and its
    // budget requests. A stalled server keeps none of them from timing out.
    default:
        return false;
    }
}
