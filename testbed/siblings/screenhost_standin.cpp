// Stand-in for the screen server that lanternd starts on the controlled side.
//
//   screenhost -hwnd=H -contollerid=C -rfbport=P -IdleTimeout=0 -SecurityTypes=None [-logpath=FILE]
//
// Listens at once on 127.0.0.1:P and accepts one connection (the session's main channel): the service connects
// 500 ms after the start, so the listener comes before anything else. It then serves the screen of $DISPLAY with
// x11vnc (in its inetd mode, on that connection), or, when there is no DISPLAY or SCREENHOST_STANDIN=echo, answers
// as a tiny RFB server: the greeting "RFB 003.008\n", then an echo of every byte. Lines starting with
// "screenhost-standin:" go to standard output. Signal 6 or 15 ends it and its x11vnc.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_child = 0;

void say(const std::string& text) {
    const std::string line = "screenhost-standin: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Async-signal-safe: only write, kill, waitpid and _exit.
void on_stop(int signum) {
    static const char abrt[] = "screenhost-standin: stopped by signal 6\n";
    static const char term[] = "screenhost-standin: stopped by signal 15\n";
    if (signum == SIGABRT)
        (void)!::write(1, abrt, sizeof abrt - 1);
    else
        (void)!::write(1, term, sizeof term - 1);
    if (g_child > 0) {
        ::kill(g_child, SIGKILL);
        ::waitpid(g_child, nullptr, 0);
    }
    ::_exit(0);
}

std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> found;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (arg.size() > 1 && arg[0] == '-' && eq != std::string::npos)
            found[arg.substr(1, eq - 1)] = arg.substr(eq + 1);
    }
    return found;
}

bool send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

void echo(int conn) {
    static const char greeting[] = "RFB 003.008\n";
    if (!send_all(conn, greeting, sizeof greeting - 1))
        return;
    std::vector<char> buffer(65536);
    while (true) {
        const ssize_t n = ::recv(conn, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !send_all(conn, buffer.data(), static_cast<std::size_t>(n)))
            return;
    }
}

int serve_x11vnc(int conn, const std::map<std::string, std::string>& opts) {
    std::vector<std::string> args = {"x11vnc", "-inetd", "-display", std::getenv("DISPLAY"), "-nopw", "-q",
                                     "-noxdamage", "-nowf"};
    const auto log = opts.find("logpath");
    if (log != opts.end()) {
        args.push_back("-o");
        args.push_back(log->second);
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        say(std::string("fork failed: ") + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // x11vnc ends with this stand-in, however it ends
        ::signal(SIGABRT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::dup2(conn, 0);
        ::dup2(conn, 1);
        ::close(conn);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    g_child = child;
    ::close(conn);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    say("x11vnc ended with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto opts = options(argc, argv);
    const auto port_option = opts.find("rfbport");
    const int port = port_option == opts.end() ? 0 : std::atoi(port_option->second.c_str());

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0) {
        say("cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno));
        return 1;
    }

    struct sigaction stop{};
    stop.sa_handler = on_stop;
    ::sigaction(SIGABRT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);

    const char* mode_env = std::getenv("SCREENHOST_STANDIN");
    const char* display = std::getenv("DISPLAY");
    const bool echo_mode = (mode_env && std::string(mode_env) == "echo") || !display || !*display;
    const auto controller = opts.find("contollerid");
    say("listening port=" + std::to_string(port) +
        " controller=" + (controller == opts.end() ? std::string() : controller->second) +
        " mode=" + (echo_mode ? "echo" : "x11vnc"));

    int conn = -1;
    while ((conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
    }
    ::close(listener);
    if (conn < 0) {
        say(std::string("accept failed: ") + std::strerror(errno));
        return 1;
    }
    say("connected");
    if (!echo_mode)
        return serve_x11vnc(conn, opts);
    echo(conn);
    say("connection closed");
    return 0;
}
