/*
 * Runs the key helper as a child process and carries on the conversation that loads or converts a
 * private key. CKeyHelper owns the process and one socket that serves as the child's input and
 * output; CKeyFileLoader builds the sequence of requests on top and puts questions to the user
 * through CKeyFileUser. Each request that was sent must be followed by reading its reply, or later
 * replies would be matched to the wrong request. A time-out or closed connection ends the helper,
 * and the loader does not start it again.
 */
#include "settings/keyhelper.h"

#include <wx/intl.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How long End waits for the helper to exit before it sends SIGKILL.
constexpr std::chrono::milliseconds closeGrace(1000);

} // namespace

// Destroying a running helper can block for about the length of closeGrace.
CKeyHelper::~CKeyHelper() {
    Close();
}

// Cuts at the last slash and keeps it, so "/opt/app/sftp" in double quotes gives
// "/opt/app/vadadiviri".
wxString CKeyHelper::PathBesideSftpHelper(const wxString& sftpHelper) {
    wxString path = sftpHelper;
    if (path.StartsWith(L"\""))
        path = path.Mid(1);
    if (path.EndsWith(L"\""))
        path.RemoveLast();
    const int slash = path.Find(L'/', true);
    if (slash == wxNOT_FOUND)
        return wxString();
    return path.Left(slash + 1) + L"vadadiviri";
}

bool CKeyHelper::Start(const wxString& program) {
    if (IsRunning() || program.empty())
        return false;
    int fds[2];
    // Both ends close on exec, so other programs started by this process do not inherit them. The
    // copies that dup2 makes for the child's input and output do not carry that flag and stay open
    // in the helper.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string path = program.utf8_string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    // The parent's copy of the child's end is closed whether or not the spawn worked. If it stayed
    // open, Read would never see the end of the stream after the helper exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (result != 0) {
        ::close(fds[0]);
        return false;
    }
    m_pid = pid;
    m_fd = fds[0];
    m_buffer.clear();
    return true;
}

bool CKeyHelper::Send(const wxString& line) {
    if (!IsRunning())
        return false;
    const std::string bytes = line.utf8_string();
    // A line break inside the text would reach the helper as a second request and put requests and
    // replies out of step.
    for (char c : bytes)
        if (c == '\n' || c == '\r' || c == '\0')
            return false;
    // A text that could not be converted to UTF-8 comes out empty and is refused here, not sent as
    // a blank line.
    if (!line.empty() && bytes.empty())
        return false;
    const std::string data = bytes + "\n";
    size_t sent = 0;
    while (sent < data.size()) {
        // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns
        // writing to a helper that has exited into an error return; without it SIGPIPE could end
        // the whole program.
        const ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

CKeyHelper::Reply CKeyHelper::Read(wxString& text) {
    if (!IsRunning())
        return none;
    // One deadline covers the whole call, so skipped lines, partial data and interrupted waits do
    // not extend it.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        // Buffered bytes come first, since one recv may have delivered more than one line. A line
        // "01" is returned as success with the text "1", and "2bad" as failure with the text
        // "bad".
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            const char status = line[0];
            if (status != '0' && status != '1' && status != '2')
                continue;
            text = wxString::FromUTF8(line.data() + 1, line.size() - 1);
            return status == '2' ? failure : success;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one counts as expired.
        if (left.count() <= 0) {
            End(true);
            return none;
        }
        pollfd pfd = {m_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            End(true);
            return none;
        }
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the helper closed its end, so it gets the grace period to exit without a
        // SIGTERM first.
        if (n <= 0) {
            End(false);
            return none;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

void CKeyHelper::Close() {
    if (!IsRunning())
        return;
    ::shutdown(m_fd, SHUT_WR);
    End(false);
}

// Closes the socket before waiting, as the helper may be waiting for more input and would
// otherwise not exit. From then on IsRunning is false and further calls to Send and Read return at
// once.
void CKeyHelper::End(bool kill) {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid <= 0)
        return;
    if (kill)
        ::kill(m_pid, SIGTERM);
    // A helper that does not end once its input is closed is stopped.
    const auto deadline = std::chrono::steady_clock::now() + closeGrace;
    // waitpid returns 0 only while the child is still running; both a reaped child and an error
    // leave the loop. After SIGKILL the wait blocks, so that no zombie remains.
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        ::usleep(2000);
    }
    m_pid = -1;
    m_buffer.clear();
}

bool CKeyFileLoader::StartKeyHelper() {
    // Later calls only report whether the helper is still running. A failed start is therefore
    // announced once, and a helper that has ended makes every later load fail without a new
    // message.
    if (m_startAttempted)
        return m_helper.IsRunning();
    m_startAttempted = true;
    const wxString program = CKeyHelper::PathBesideSftpHelper(m_sftpHelper);
    if (program.empty() || !m_helper.Start(program)) {
        m_user.ShowMessage(_("vadadiviri could not be started.\nPlease make sure this executable exists in the same "
                             "directory as the main Wharfside executable."),
                           _("Error starting program"), MessageIcon::warning);
        return false;
    }
    return true;
}

bool CKeyFileLoader::SendHelperCommand(const wxString& command) {
    if (!m_helper.IsRunning())
        return false;
    // A refused line does not end the helper, so another file can still be tried.
    if (!m_helper.Send(command)) {
        m_user.ShowMessage(_("Could not send command to vadadiviri."), _("Command failed"), MessageIcon::warning);
        return false;
    }
    return true;
}

int CKeyFileLoader::ReadHelperReply(wxString& reply) {
    // Returns none without a message when the helper is already gone; the call that lost it has
    // shown the warning.
    if (!m_helper.IsRunning())
        return CKeyHelper::none;
    const CKeyHelper::Reply result = m_helper.Read(reply);
    if (result == CKeyHelper::none)
        m_user.ShowMessage(_("Could not get reply from vadadiviri."), _("Command failed"), MessageIcon::warning);
    return result;
}

// The requests run in a fixed order: "file", "encrypted", then "load" for a key that is usable as
// it is. A conversion goes through "password" if needed, "load" and "write". Both ways end in
// FetchDetails.
bool CKeyFileLoader::LoadKeyFile(wxString& path, bool silent, wxString& comment, wxString& data) {
    if (!StartKeyHelper())
        return false;
    wxString reply;
    if (!SendHelperCommand(L"file " + path))
        return false;
    const int fileResult = ReadHelperReply(reply);
    if (fileResult == CKeyHelper::none)
        return false;
    // The status and the text are separate answers: the status says whether the request worked,
    // the text "0" or "1" whether the format needs converting.
    if (fileResult != CKeyHelper::success || (reply != L"0" && reply != L"1")) {
        if (!silent)
            m_user.ShowMessage(
                wxString::Format(_("The file '%s' could not be loaded or does not contain a private key."), path),
                _("Could not load keyfile"), MessageIcon::warning);
        return false;
    }
    const bool needsConversion = reply == L"1";
    if (needsConversion && silent)
        return false;

    // The reply is read only if the request went out; otherwise Read would wait for its full
    // time-out. The same pattern recurs below.
    if (!SendHelperCommand(L"encrypted") || ReadHelperReply(reply) != CKeyHelper::success)
        return false;
    bool needsPassword = false;
    wxString question;
    if (reply == L"1") {
        if (silent)
            return false;
        question =
            needsConversion
                ? wxString::Format(_("The file '%s' is not in a format supported by Wharfside.\nThe file is also "
                                     "password protected. Password protected keyfiles are not supported by "
                                     "Wharfside yet.\nWould you like to convert it into a supported, "
                                     "unprotected format?"),
                                   path)
                : wxString::Format(_("The file '%s' is password protected. Password protected keyfiles are not "
                                     "supported by Wharfside yet.\nWould you like to convert it into an "
                                     "unprotected file?"),
                                   path);
        needsPassword = true;
    } else if (needsConversion) {
        question = wxString::Format(
            _("The file '%s' is not in a format supported by Wharfside.\nWould you like to convert it into a "
              "supported format?"),
            path);
    } else {
        if (!SendHelperCommand(L"load") || ReadHelperReply(reply) != CKeyHelper::success)
            return false;
        return FetchDetails(comment, data);
    }

    if (!m_user.AskYesNo(question, _("Convert keyfile")))
        return false;
    if (needsPassword) {
        wxString password;
        if (!m_user.AskPassword(wxString::Format(_("Enter the password for the file '%s'.\nPlease note that the "
                                                   "converted file will not be password protected."),
                                                 path),
                                password))
            return false;
        if (!SendHelperCommand(L"password " + password) || ReadHelperReply(reply) != CKeyHelper::success)
            return false;
    }
    {
        if (!SendHelperCommand(L"load"))
            return false;
        const int loaded = ReadHelperReply(reply);
        if (loaded == CKeyHelper::none)
            return false;
        if (loaded != CKeyHelper::success) {
            m_user.ShowMessage(wxString::Format(_("Failed to load private key: %s"), reply),
                               _("Could not load private key"), MessageIcon::warning);
            return false;
        }
        wxString target;
        if (!m_user.AskSaveName(target) || target.empty())
            return false;
        // Checked before "write" is sent, so the helper is not asked to write over the name it has
        // just loaded.
        if (target == path) {
            m_user.ShowMessage(_("Source and target file may not be the same"), _("Could not convert private key"),
                               MessageIcon::warning);
            return false;
        }
        // A name the helper cannot be sent (a line break in it) would otherwise wait for a reply that never comes.
        if (!SendHelperCommand(L"write " + target))
            return false;
        const int written = ReadHelperReply(reply);
        if (written == CKeyHelper::none)
            return false;
        if (written != CKeyHelper::success) {
            m_user.ShowMessage(wxString::Format(_("Could not write keyfile: %s"), reply),
                               _("Could not convert private key"), MessageIcon::warning);
            return false;
        }
        // The caller gets the converted file's name in place of the one it passed in.
        path = target;
    }
    return FetchDetails(comment, data);
}

// Needs a key that "load" has already accepted. comment may be filled in even when fetching data
// then fails, so both count only when the result is true.
bool CKeyFileLoader::FetchDetails(wxString& comment, wxString& data) {
    if (!SendHelperCommand(L"comment") || ReadHelperReply(comment) != CKeyHelper::success)
        return false;
    return SendHelperCommand(L"data") && ReadHelperReply(data) == CKeyHelper::success;
}
