/*
 * Gives the tests throwaway surroundings: private directories, whole-file reads and writes, child
 * processes driven through pipes, and a fixture for tests that need an options store. XmllintCount
 * is built on CChildProcess, whose Wait polls through WaitFor, so reading and waiting are bounded
 * by a timeout. CSettingsTest redirects HOME into its own CTempDir in SetUp, which has to happen
 * before CreateOptions is called. TearDown then drops the process-wide store, key and reporter
 * before it puts HOME back.
 */
#include "uitestsupport.h"

#include "app/options.h"
#include "app/passwordcrypt.h"
#include "app/recentserversfile.h"
#include "app/uilaunchvalues.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

CTempDir::CTempDir() {
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset. mkdtemp replaces the six X in place, so the
    // text must be writable and holds the real name afterwards.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/cargohold-ui-XXXXXX";
    if (!mkdtemp(&templ[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

CTempDir::~CTempDir() {
    std::error_code ec;
    // The error_code overload does not throw when something cannot be removed, which matters
    // inside a destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &info) == 0;
}

mode_t FileMode(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return 0;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 becomes 0600. A result of 0 also stands for a failed stat.
    return info.st_mode & 07777;
}

int XmllintCount(const std::string& file, const std::string& xpath) {
    // The expression is wrapped, so //Setting runs as count(//Setting) and prints one number. The
    // arguments reach the program without a shell, so quotes in them need no escaping.
    CChildProcess xmllint({XMLLINT_PATH, "--xpath", "count(" + xpath + ")", file});
    bool ok = false;
    const std::string line = xmllint.ReadLine(std::chrono::seconds(10), &ok);
    if (xmllint.Wait(std::chrono::seconds(10)) != 0 || !ok)
        return -1;
    return std::atoi(line.c_str());
}

void CFakeReporter::ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) {
    // Stored before the hook runs, so the hook already finds this message in the list.
    messages.push_back({text, caption, icon});
    if (onMessage)
        onMessage();
}

CChildProcess::CChildProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see its end. The copies made by dup2 on 0 and 1 lose the flag and
    // survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
    const int result = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the child's ends: with out[1] still open here, read would never
    // report the end of output.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (result != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

CChildProcess::~CChildProcess() {
    if (m_in != -1)
        close(m_in);
    if (m_out != -1)
        close(m_out);
    // Wait resets m_pid once it has collected the child, so the signal cannot hit another process
    // that got the same number. The waitpid after the kill leaves no zombie.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string CChildProcess::ReadLine(std::chrono::milliseconds timeout, bool* ok) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is served first: after reading "a\nb\nc" this call returns "a", the next
        // one "b", and "c" waits for more output.
        const auto newline = m_buffered.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffered.substr(0, newline);
            m_buffered.erase(0, newline + 1);
            if (ok)
                *ok = true;
            return line;
        }
        // Recomputed on each turn, so a line arriving in pieces still has one deadline. On a
        // timeout the piece read so far stays in m_buffered for the next call.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor{m_out, POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(m_out, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of output: a last line without a line break still counts.
            std::string rest;
            // The swap empties the buffer, so a further call reports the end with ok false.
            rest.swap(m_buffered);
            if (ok)
                *ok = !rest.empty();
            return rest;
        }
        m_buffered.append(buffer, static_cast<size_t>(n));
    }
    if (ok)
        *ok = false;
    return std::string();
}

void CChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(m_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

int CChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return -1;
    int status = 0;
    const bool ended = WaitFor(
        [&] {
            // WNOHANG returns 0 while the child runs, which makes WaitFor try again.
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            return done == m_pid;
        },
        timeout);
    if (!ended)
        return -1; // the destructor kills it
    m_pid = -1;
    // A child ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CSettingsTest::SetUp() {
    const char* home = std::getenv("HOME");
    // Tells an unset HOME from an empty one, so that TearDown can restore either.
    m_hadHome = home != nullptr;
    if (home)
        m_oldHome = home;
    ASSERT_EQ(mkdir(Home().c_str(), 0755), 0);
    setenv("HOME", Home().c_str(), 1);
    SetMessageReporter(&m_reporter);
    LaunchLimitSpeed = 0;
    LaunchLanguage = L"zh_CN";
}

void CSettingsTest::TearDown() {
    COptions::Destroy();
    CRecentServersFile::Reset();
    CPasswordCrypt::ForgetKey();
    SetMessageReporter(nullptr);
    LaunchLimitSpeed = 0;
    if (m_hadHome)
        setenv("HOME", m_oldHome.c_str(), 1);
    else
        unsetenv("HOME");
}

void CSettingsTest::CreateOptions(const std::string& defaultsDir) {
    COptions::Create(wxString::FromUTF8(defaultsDir.c_str()));
    ASSERT_NE(COptions::Instance(), nullptr);
}

void CSettingsTest::RestartOptions(const std::string& defaultsDir) {
    COptions::Destroy();
    CRecentServersFile::Reset();
    CreateOptions(defaultsDir);
}

void CSettingsTest::WriteDefaultsFile(const std::string& dir,
                                      const std::vector<std::pair<std::string, std::string>>& settings) {
    std::filesystem::create_directories(dir);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<Wharfside3>\n<Settings>\n";
    // Names and values go in as they are, so callers pass text already valid in XML, such as &amp;
    // for an ampersand.
    for (const auto& [name, value] : settings)
        text += "<Setting name=\"" + name + "\">" + value + "</Setting>\n";
    text += "</Settings>\n</Wharfside3>\n";
    WriteFileText(dir + "/baysetting.xml", text);
}
