/*
 * Starts a helper program as a child process, watches it and ends it, one child per object.
 * Initialize comes first: it stores the session identifier and draws a port. CreateInnerProcess
 * then forks, registers the child as a trusted peer under that identifier and lets it exec. The
 * state checks reap an ended child on the way, and CloseProcess stops a running one; both end in
 * forget, which drops the registration. A pid of 0 means that there is no child, and the methods
 * rely on that.
 */
#include "vncwrapper/AgentBase.h"

#include "common/loghelper.h"
#include "common/session_services.h"
#include "common/socket_helper.h"
#include "common/util.h"
#include "network/peer_admission.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

extern char** environ;

using loghelper::kv;

namespace {

// A static inside a function is built on first use, so agents created during static initialisation
// find it ready. default_timing works the same way and is touched only with this mutex held.
std::mutex& timing_mutex() {
    static std::mutex m;
    return m;
}
CAgentBase::timing& default_timing() {
    static CAgentBase::timing t;
    return t;
}

// Arguments are masked one by one, so that a password in an FTP address does not reach the log.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += ' ';
        out += CAgentBase::maskArgument(item);
    }
    return out;
}

// Closes every descriptor from 3 up; async-signal-safe, for the child between fork and exec.
void close_inherited(int maxfd) {
#ifdef SYS_close_range
    // Closes the whole range in one call. A kernel without it returns an error, and the loop below
    // does the work up to maxfd.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    for (int fd = 3; fd < maxfd; ++fd)
        ::close(fd);
}

// Repeats after partial writes and interruptions, and gives up silently on other errors. It also
// runs in the forked child, so it must not allocate or take locks.
void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

void CAgentBase::setDefaultTiming(const timing& t) {
    std::lock_guard<std::mutex> hold(timing_mutex());
    default_timing() = t;
}

CAgentBase::timing CAgentBase::defaultTiming() {
    std::lock_guard<std::mutex> hold(timing_mutex());
    return default_timing();
}

// The timing is copied here, so a later setDefaultTiming affects only agents built after it.
CAgentBase::CAgentBase() : timing_(defaultTiming()) {}

CAgentBase::~CAgentBase() {
    if (pid != 0)
        CloseProcess();
}

void CAgentBase::Initialize(uint64_t pumpHandle_, const std::wstring& identifier_, int controllerId_) {
    pumpHandle = pumpHandle_;
    identifier = identifier_;
    controllerId = controllerId_;
    InitPort();
}

int CAgentBase::drawPort() {
    // The system's random source: a port another user could foresee, it could take before the program does.
    uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        value = std::random_device{}();
    return static_cast<int>(value % kPortCount) + kFirstPort;
}

// Closing the probe socket gives the port back, so the answer holds for that moment only.
bool CAgentBase::isPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // cannot tell: the program's own start shows it
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without SO_REUSEADDR: a socket of anyone on 127.0.0.1 or on every address makes the bind fail.
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return free;
}

// At most tries draws are made, and the last one is returned without a test. With tries 3, two
// busy ports lead to a third draw that is handed back as it is; the child's own start then shows
// whether it works.
int CAgentBase::pickFreePort(const std::function<int()>& draw, int tries) {
    int port = draw();
    for (int i = 1; i < tries && !isPortFree(port); ++i)
        port = draw();
    return port;
}

int CAgentBase::RandNextFreePort() {
    return pickFreePort(&CAgentBase::drawPort);
}

int CAgentBase::InitPort() {
    port = RandNextFreePort();
    return port;
}

// The registration is looked up by identifier and pid together, so pid may be cleared only after
// the removal.
void CAgentBase::forget() {
    if (pid != 0)
        trusted_peers::instance()->remove(identifier, static_cast<pid_t>(pid));
    pid = 0;
}

// True means that the id is no longer ours and must not be signalled again. The method leaves pid
// as it is, so the caller has to follow up with forget.
bool CAgentBase::reap_nonblocking() {
    if (pid <= 0)
        return false; // waitpid(0) would reap any child of the service
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    // ECHILD: no longer a child of ours (reaped elsewhere); its id may be reused and must not be signalled.
    return r == static_cast<pid_t>(pid) || (r < 0 && errno == ECHILD);
}

bool CAgentBase::IsProcessRun() {
    if (pid == 0)
        return false;
    // Reaping has to come first: an ended child that nobody has waited for keeps its /proc entry
    // and would pass for running below. The check thus changes state and may set pid to 0.
    if (reap_nonblocking()) {
        forget();
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/", static_cast<int>(pid));
    std::printf("%s\n", path);
    std::fflush(stdout);
    return ::access(path, F_OK) == 0;
}

// The process is checked before the port, so a foreign program listening on the same port does not
// count once the child is gone.
bool CAgentBase::IsRunning() {
    return IsProcessRun() && CSocketHelper::IsRunning(static_cast<unsigned short>(port));
}

bool CAgentBase::IsConnected() {
    return IsProcessRun() && CSocketHelper::IsConnected(static_cast<unsigned short>(port));
}

// The unnamed bool only selects this overload, which asks the session's controller about the port
// instead of CSocketHelper. Without a controller for the identifier the answer is false.
bool CAgentBase::IsConnected(bool) {
    if (!IsProcessRun())
        return false;
    auto controller = session_services::find(identifier);
    return controller && controller->IsLocalConnected(port);
}

// For "/opt/x" and "agent" the result is "/opt/x/:/usr/lib/agent/".
std::string CAgentBase::libraryPathAddition(const std::string& exeDir, const std::string& exeName) {
    return exeDir + "/" + ":" + "/usr/lib/" + exeName + "/";
}

// The addition goes behind an existing value, so the inherited folders are searched first:
// "LD_LIBRARY_PATH=/a" with the addition "/b" becomes "LD_LIBRARY_PATH=/a:/b".
std::vector<std::string> CAgentBase::childEnvironment(const std::vector<std::string>& environment,
                                                      const std::string& addition, bool& found) {
    static const std::string name = "LD_LIBRARY_PATH=";
    std::vector<std::string> out;
    found = false;
    for (const auto& entry : environment) {
        if (entry.find(name) == std::string::npos) {
            out.push_back(entry);
            continue;
        }
        found = true;
        const auto first = entry.find_first_not_of(" \t\r\n\f\v");
        const auto last = entry.find_last_not_of(" \t\r\n\f\v");
        std::string trimmed = first == std::string::npos ? "" : entry.substr(first, last - first + 1);
        // An empty value gets the addition without a colon, because the loader reads an empty
        // element in this list as the current directory.
        if (trimmed != name)
            out.push_back(trimmed + ":" + addition);
        else
            out.push_back(name + addition);
    }
    if (!found)
        out.push_back(name + addition);
    return out;
}

std::string CAgentBase::maskArgument(const std::string& argument) {
    const auto scheme = argument.find("ftp://");
    if (scheme == std::string::npos)
        return argument;
    const auto start = scheme + 6;
    const auto at = argument.find('@', start);
    if (at == std::string::npos)
        return argument;
    const auto colon = argument.find(':', start);
    if (colon == std::string::npos || colon > at)
        return argument;
    std::string out = argument;
    for (auto i = colon + 1; i < at; ++i)
        out[i] = '*';
    return out;
}

bool CAgentBase::CreateInnerProcess(const std::wstring& wcsPath, const std::vector<std::wstring>& params,
                                    const std::wstring& directory, bool keepEnvironment, bool) {
    (void)directory;
    // Everything the child needs is built here, before the fork: the child of a threaded process may only make
    // async-signal-safe calls until it execs.
    const std::string path = util::UnicodeToUtf8(wcsPath.c_str());
    std::vector<std::string> args;
    for (const auto& p : params)
        args.push_back(util::UnicodeToUtf8(p.c_str()));
    LOG_INFO(logTag) << "CreateInnerProcess::Start|" << kv("wcsPath", path) << kv("params", joined(args));
    // The cut must come before argv is filled: argv points into the strings of args, so args may
    // not change from there until the exec.
    if (args.size() > kMaxArguments)
        args.resize(kMaxArguments);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    std::vector<char*> envp;
    bool found = false;
    // With keepEnvironment set, envp stays empty and the child uses the service's own environment
    // through execvp.
    if (!keepEnvironment) {
        std::vector<std::string> current;
        for (char** e = environ; e && *e; ++e)
            current.emplace_back(*e);
        const std::string addition = libraryPathAddition(util::getExeDirpath(),
                                                         util::UnicodeToUtf8(util::getExeNameW().c_str()));
        envStore = childEnvironment(current, addition, found);
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // This text is put together before the fork because building strings allocates memory, which
    // the child must not do.
    std::string lines;
    for (std::size_t i = 0; i < args.size(); ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "%d    ", static_cast<int>(i));
        lines += head + maskArgument(args[i]) + "\n";
    }
    lines += "_______" + std::to_string(args.size()) + "\n";
    if (!keepEnvironment)
        lines += std::string(found ? "find" : "not find") + " LD_LIBRARY_PATH: " + std::to_string(envStore.size()) +
                 "\n";
    struct rlimit limit {};
    // Bounds the fallback loop of close_inherited: the limit is capped at 1048576, and 1024 is
    // used when it is unlimited or cannot be read.
    const int maxfd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                          : 1024;

    // The child waits for this pipe until the parent has registered it as a trusted peer of the session, so
    // that even its first connection to a 127.0.0.1 listener is admitted.
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0)
        return false;
    // Taken before the fork so that the child can tell whether the service ended before prctl took
    // effect. In that case no death signal would come, and the child leaves by itself.
    const pid_t parent = ::getpid();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) {
        // The close calls may overwrite errno, which lastRunError hands to the caller.
        const int err = errno;
        ::close(gate[0]);
        ::close(gate[1]);
        errno = err;
        return false;
    }
    if (child == 0) {
        // The child ends with the service (with the forking thread, in fact; see the README).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(ECHILD);
        ::close(gate[1]);
        char byte;
        // The read also ends when the parent dies, as the pipe then has no writer left. That works
        // only because the child has closed its own copy of the write end.
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // This closes the read end of the gate too, so it cannot come before the wait.
        close_inherited(maxfd);
        // The service takes SIGTERM and SIGINT on its main thread only (blocked everywhere else); the program
        // starts with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        write_all(1, lines);
        // An exec returns only on failure, and the child then exits with errno as its status.
        // CreateInnerProcess returns true all the same; the failure shows later, when IsProcessRun
        // reaps the child.
        if (keepEnvironment)
            ::execvp(path.c_str(), argv.data());
        else
            ::execvpe(path.c_str(), argv.data(), envp.data());
        ::_exit(errno);
    }
    ::close(gate[0]);
    trusted_peers::instance()->add(identifier, child);
    char go = 1;
    write_all(gate[1], std::string(&go, 1));
    ::close(gate[1]);
    pid = child;
    m_hProcess = 1;
    return true;
}

void CAgentBase::CloseProcess() {
    if (pid == 0)
        return;
    const int64_t begin = util::GetCurrentStamp64();
    // The id is kept apart because IsProcessRun may set pid to 0 during the loop, while the log
    // line and the cleanup below still need it.
    const pid_t target = static_cast<pid_t>(pid);
    ::kill(target, SIGABRT);
    bool gone = false;
    // The wait lasts at most about stop_checks times stop_wait and ends early once the child has
    // been reaped.
    for (int i = 0; i < timing_.stop_checks; ++i) {
        if (reap_nonblocking() || !IsProcessRun()) {
            gone = true;
            break;
        }
        std::this_thread::sleep_for(timing_.stop_wait);
    }
    if (!gone && pid != 0) {
        // The child survived signal 6: it is killed and reaped, so that nothing runs on unwatched and no zombie
        // is left.
        LOG_WARN(logTag) << "CAgentBase::CloseProcess|" << kv("msg", "child alive after signal 6, killed")
                         << kv("pid", pid);
        ::kill(target, SIGKILL);
        // The wait has a limit because even a killed process can linger while it is stuck in a
        // kernel call.
        const auto deadline = std::chrono::steady_clock::now() + timing_.kill_wait;
        while (!reap_nonblocking() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    LOG_INFO(logTag) << "CAgentBase::CloseProcess|" << kv("interval", util::GetCurrentStamp64() - begin)
                     << kv("pid", static_cast<int64_t>(target));
    if (pid == 0)
        pid = target; // forget() needs the id to drop the registration
    forget();
}

// errno belongs to the calling thread and to its latest failed call, so this must be called right
// after CreateInnerProcess has returned false, on the same thread.
int64_t CAgentBase::lastRunError() {
    return static_cast<int64_t>(errno);
}
