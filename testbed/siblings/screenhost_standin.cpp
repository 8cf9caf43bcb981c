// Stand-in for the screen server that lanternd starts on the controlled side.
//
//   screenhost -hwnd=H -contollerid=C -rfbport=P -IdleTimeout=0 -SecurityTypes=VncAuth -PasswordFile=FILE
//              [-logpath=FILE]
//
// Listens at once on 127.0.0.1:P (the service connects 500 ms after the start, so the listener comes before
// anything else). It serves the screen of $DISPLAY with x11vnc (in its inetd mode, on each connection, with
// -rfbauth FILE; connections are served side by side, as a VNC server serves several viewers), or, when there
// is no DISPLAY or SCREENHOST_STANDIN=echo, answers as a tiny RFB server: the greeting "RFB 003.008\n", VNC
// authentication with the password of FILE (the vncpasswd format), then an echo of every byte. A connection that
// fails the authentication is closed ("authentication failed") and the next one is accepted. With
// -SecurityTypes=None (no FILE) it accepts one connection only, offers security type None alone and echoes once
// the viewer took it (x11vnc runs with -nopw then). SCREENHOST_STANDIN_SECURITY=None makes it behave so whatever
// its command line says, as a screen program built for -SecurityTypes=None alone, without a password check.
// SCREENHOST_STANDIN_LISTEN_DELAY_MS delays the listen, as a slow start would.
// Lines starting with "screenhost-standin:" go to standard output. Signal 6 or 15 ends it and its x11vnc.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The running x11vnc processes, one per connection; a slot is 0 when free. Lock-free atomics: the connection
// threads take and free slots while the signal handler reads them.
constexpr int kMaxChildren = 16;
std::atomic<pid_t> g_children[kMaxChildren] = {};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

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
    for (int i = 0; i < kMaxChildren; ++i) {
        const pid_t child = g_children[i].load();
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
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

bool recv_all(int fd, void* data, std::size_t n) {
    auto* p = static_cast<unsigned char*>(data);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void des(const unsigned char key[8], const unsigned char* in, unsigned char* out, bool encrypt) {
    DES_cblock k, i, o;
    std::memcpy(k, key, 8);
    std::memcpy(i, in, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_ecb_encrypt(&i, &o, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, o, 8);
}

// The password of a vncpasswd file: 8 bytes under the format's fixed key.
std::string read_password(const std::string& path) {
    static const unsigned char key[8] = {0xe8, 0x4a, 0xd6, 0x60, 0xc4, 0x72, 0x1a, 0xe0};
    unsigned char stored[8] = {}, plain[9] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(stored), 8))
        return {};
    des(key, stored, plain, false);
    return reinterpret_cast<const char*>(plain);
}

// The server's half of protocol 3.8 with VNC authentication: true when the client answered the challenge.
bool authenticate(int conn, const std::string& password) {
    char version[12];
    unsigned char choice = 0;
    static const unsigned char types[2] = {1, 2};
    std::array<unsigned char, 16> challenge{}, answer{}, expected{};
    RAND_bytes(challenge.data(), 16);
    if (!send_all(conn, "RFB 003.008\n", 12) || !recv_all(conn, version, 12) ||
        !send_all(conn, reinterpret_cast<const char*>(types), 2) || !recv_all(conn, &choice, 1) || choice != 2 ||
        !send_all(conn, reinterpret_cast<const char*>(challenge.data()), 16) || !recv_all(conn, answer.data(), 16))
        return false;
    unsigned char key[8] = {};
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        const auto b = static_cast<unsigned char>(password[i]);
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1u << bit))
                key[i] |= static_cast<unsigned char>(0x80u >> bit);
    }
    des(key, challenge.data(), expected.data(), true);
    des(key, challenge.data() + 8, expected.data() + 8, true);
    const bool ok = !password.empty() && answer == expected;
    static const char passed[4] = {0, 0, 0, 0};
    static const char failed[] = {0, 0, 0, 1, 0, 0, 0, 21, 'a', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'a', 't',
                                  'i', 'o', 'n', ' ', 'f', 'a', 'i', 'l', 'e', 'd'};
    send_all(conn, ok ? passed : failed, ok ? sizeof passed : sizeof failed);
    return ok;
}

// The server's half of protocol 3.8 without authentication: true when the client took security type None.
bool offer_none(int conn) {
    char version[12];
    unsigned char choice = 0;
    static const unsigned char types[2] = {1, 1};
    static const char passed[4] = {0, 0, 0, 0};
    return send_all(conn, "RFB 003.008\n", 12) && recv_all(conn, version, 12) &&
           send_all(conn, reinterpret_cast<const char*>(types), 2) && recv_all(conn, &choice, 1) && choice == 1 &&
           send_all(conn, passed, sizeof passed);
}

void echo(int conn, bool greet) {
    if (greet && !offer_none(conn)) {
        say("handshake without authentication ended");
        return;
    }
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
    std::vector<std::string> args = {"x11vnc", "-inetd", "-display", std::getenv("DISPLAY"), "-q", "-noxdamage",
                                     "-nowf"};
    const auto file = opts.find("PasswordFile");
    if (file != opts.end()) {
        args.push_back("-rfbauth"); // the same vncpasswd file
        args.push_back(file->second);
    } else {
        args.push_back("-nopw");
    }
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
    int slot = 0;
    for (pid_t empty = 0; slot < kMaxChildren && !g_children[slot].compare_exchange_strong(empty, child); empty = 0)
        ++slot;
    ::close(conn);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (slot < kMaxChildren)
        g_children[slot].store(0);
    say("x11vnc ended with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    auto opts = options(argc, argv);
    const auto port_option = opts.find("rfbport");
    const int port = port_option == opts.end() ? 0 : std::atoi(port_option->second.c_str());

    // SCREENHOST_STANDIN_LISTEN_DELAY_MS: listens that much later, as a screen server that takes its time to start.
    if (const char* delay = std::getenv("SCREENHOST_STANDIN_LISTEN_DELAY_MS"); delay && *delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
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
    auto types = opts.find("SecurityTypes");
    const char* forced = std::getenv("SCREENHOST_STANDIN_SECURITY");
    if (forced && std::string(forced) == "None") {
        opts.erase("PasswordFile");
        opts["SecurityTypes"] = "None";
        types = opts.find("SecurityTypes");
    }
    const bool vncauth = types != opts.end() && types->second == "VncAuth";
    const auto controller = opts.find("contollerid");
    say("listening port=" + std::to_string(port) +
        " controller=" + (controller == opts.end() ? std::string() : controller->second) +
        " mode=" + (echo_mode ? "echo" : "x11vnc") + " security=" + (vncauth ? "VncAuth" : "None"));
    const auto file = opts.find("PasswordFile");
    const std::string password = vncauth && file != opts.end() ? read_password(file->second) : std::string();
    if (vncauth && password.empty())
        say("no password in the password file");

    while (true) {
        int conn = -1;
        while ((conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
        }
        if (conn < 0) {
            say(std::string("accept failed: ") + std::strerror(errno));
            return 1;
        }
        if (!vncauth) {
            ::close(listener);
            say("connected");
            if (!echo_mode)
                return serve_x11vnc(conn, opts);
            echo(conn, true);
            say("connection closed");
            return 0;
        }
        // With authentication the listener stays open: a connection that fails it does not end the server.
        // Each x11vnc waits in a thread of its own (it is killed when the thread that forked it ends), so a
        // viewer that holds one does not keep the next connection waiting.
        if (!echo_mode) {
            say("connected");
            std::thread([conn, &opts] { serve_x11vnc(conn, opts); }).detach();
            continue;
        }
        if (!authenticate(conn, password)) {
            say("authentication failed");
            ::close(conn);
            continue;
        }
        say("connected");
        echo(conn, false);
        ::close(conn);
        say("connection closed");
    }
}
