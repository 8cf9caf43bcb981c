#include "vncwrapper/screen_gate.h"

#include "common/log_budget.h"
#include "common/loghelper.h"
#include "network/peer_process.h"

#include <openssl/des.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

using loghelper::kv;

namespace vnc_auth {
namespace {

uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

// The fixed key of the vncpasswd file format, already in DES bit order.
constexpr uint8_t kFileKey[8] = {0xe8, 0x4a, 0xd6, 0x60, 0xc4, 0x72, 0x1a, 0xe0};

// The DES of VNC authentication is only in OpenSSL's low-level interface, deprecated since 3.0. (A define of
// OPENSSL_SUPPRESS_DEPRECATED would come too late: the precompiled headers bring OpenSSL's in before this file.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void des_block(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool encrypt) {
    DES_cblock k;
    std::memcpy(k, key, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock i, o;
    std::memcpy(i, in, 8);
    DES_ecb_encrypt(&i, &o, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, o, 8);
}
#pragma GCC diagnostic pop

} // namespace

std::string random_password() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    uint8_t raw[8];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return {};
    std::string out;
    for (uint8_t b : raw)
        out += alphabet[b % (sizeof alphabet - 1)];
    return out;
}

std::array<uint8_t, 16> challenge_answer(const std::string& password, const std::array<uint8_t, 16>& challenge) {
    uint8_t key[8] = {};
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i)
        key[i] = reversed(static_cast<uint8_t>(password[i]));
    std::array<uint8_t, 16> out{};
    des_block(key, challenge.data(), out.data(), true);
    des_block(key, challenge.data() + 8, out.data() + 8, true);
    return out;
}

std::array<uint8_t, 8> obfuscate(const std::string& password) {
    uint8_t plain[8] = {};
    std::memcpy(plain, password.data(), std::min<std::size_t>(8, password.size()));
    std::array<uint8_t, 8> out{};
    des_block(kFileKey, plain, out.data(), true);
    return out;
}

std::string deobfuscate(const std::array<uint8_t, 8>& stored) {
    uint8_t plain[9] = {};
    des_block(kFileKey, stored.data(), plain, false);
    return std::string(reinterpret_cast<const char*>(plain));
}

} // namespace vnc_auth

namespace {

// Waits for fd to be readable; false on time-out, on the wake pipe or an error. timeoutMs < 0 waits without limit.
bool wait_readable(int fd, int wake, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, wake >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (wake >= 0 && fds[1].revents))
            return false;
        return true;
    }
}

// A connection to the screen server on 127.0.0.1. The server is started just before the session's first viewer
// comes and may not listen yet: a refused connect is tried again for up to limitMs, unless the gate is closed.
int connect_server(int port, int wake, int limitMs) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (true) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0)
            return fd;
        const int err = errno;
        ::close(fd);
        if (err != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline) {
            errno = err;
            return -1;
        }
        pollfd w{wake, POLLIN, 0};
        if (::poll(&w, wake >= 0 ? 1 : 0, 50) > 0) {
            errno = err;
            return -1;
        }
    }
}

bool read_exact(int fd, void* data, std::size_t n, int wake, int timeoutMs) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        if (!wait_readable(fd, wake, timeoutMs))
            return false;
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

bool send_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The minor number of an "RFB 003.00x\n" greeting, -1 when it is none.
int rfb_minor(const char v[12]) {
    if (std::memcmp(v, "RFB 003.", 8) != 0 || v[11] != '\n')
        return -1;
    return std::atoi(std::string(v + 8, 3).c_str());
}

uint32_t read_u32(const uint8_t b[4]) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

boost::asio::ip::tcp::endpoint endpoint_of(const sockaddr_in& a) {
    return {boost::asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port)};
}

} // namespace

screen_gate::~screen_gate() {
    close();
}

std::string screen_gate::makePasswordFile(const std::string& logTag) {
    logTag_ = logTag;
    close();
    password_ = vnc_auth::random_password();
    if (password_.empty())
        return {};
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/lanternd-screen-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data()); // 0600, a name nobody held
    if (fd < 0) {
        LOG_ERROR(logTag_) << "screen_gate::makePasswordFile|" << kv("msg", "cannot create the password file")
                           << kv("err", std::strerror(errno));
        return {};
    }
    const auto stored = vnc_auth::obfuscate(password_);
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, stored.data(), stored.size()) == 8;
    ::close(fd);
    if (!written) {
        ::unlink(name.data());
        return {};
    }
    passwordFile_ = name.data();
    return passwordFile_;
}

int screen_gate::open(int serverPort, pid_t server) {
    server_ = server;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        LOG_ERROR(logTag_) << "screen_gate::open|" << kv("msg", "cannot listen") << kv("err", std::strerror(errno));
        if (listener >= 0)
            ::close(listener);
        return 0;
    }
    port_ = ntohs(at.sin_port);
    LOG_INFO(logTag_) << "screen_gate::open|" << kv("port", port_) << kv("serverport", serverPort)
                      << kv("serverpid", server_);
    thread_ = std::thread([this, listener, serverPort, wake = wake_[0]] { run(listener, serverPort, wake); });
    return port_;
}

void screen_gate::close() {
    if (thread_.joinable()) {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    port_ = 0;
    if (!passwordFile_.empty()) {
        ::unlink(passwordFile_.c_str());
        passwordFile_.clear();
    }
}

bool screen_gate::admitted(int fd) const {
    sockaddr_in local{}, remote{};
    socklen_t a = sizeof local, b = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &b) != 0)
        return false;
    // The peer's socket is the one whose own end is our remote end.
    const auto inode = peer_process::socket_inode(endpoint_of(remote), endpoint_of(local));
    if (!inode)
        return false;
    const pid_t self = ::getpid();
    const auto owners = peer_process::socket_owners(*inode, "/proc", {self});
    return !owners.empty() && std::all_of(owners.begin(), owners.end(), [self](pid_t p) { return p == self; });
}

bool screen_gate::reachedServer(int fd, int wake, int timeoutMs) const {
    // The server speaks first (its greeting), once it accepted: only then has its end of the connection an owner.
    if (!wait_readable(fd, wake, timeoutMs))
        return false;
    sockaddr_in local{}, remote{};
    socklen_t a = sizeof local, b = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &b) != 0)
        return false;
    const auto inode = peer_process::socket_inode(endpoint_of(remote), endpoint_of(local));
    return inode && peer_process::held_by(*inode, server_);
}

void screen_gate::run(int listener, int serverPort, int wake) {
    while (wait_readable(listener, wake, -1)) {
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            ::usleep(100000);
            continue;
        }
        if (!admitted(conn)) {
            static log_budget refusals = log_budget::for_refusals();
            if (const auto skipped = refusals.take())
                LOG_WARN(logTag_) << "screen_gate::run|" << kv("msg", "peer is not this service, closed")
                                  << kv("notLogged", *skipped);
            ::close(conn);
            continue;
        }
        serve(conn, serverPort);
        ::close(conn);
    }
    ::close(listener);
}

bool screen_gate::authenticate(int fd, const std::string& password, std::string& error, int timeoutMs) {
    char version[12];
    if (!read_exact(fd, version, 12, -1, timeoutMs)) {
        error = "no greeting";
        return false;
    }
    const int minor = rfb_minor(version);
    if (minor < 0) {
        error = "bad greeting";
        return false;
    }
    const char* mine = minor >= 8 ? "RFB 003.008\n" : minor == 7 ? "RFB 003.007\n" : "RFB 003.003\n";
    if (!send_all(fd, mine, 12)) {
        error = "send";
        return false;
    }
    if (minor >= 7) {
        uint8_t count = 0;
        if (!read_exact(fd, &count, 1, -1, timeoutMs) || count == 0) {
            error = "no security types";
            return false;
        }
        std::vector<uint8_t> types(count);
        if (!read_exact(fd, types.data(), count, -1, timeoutMs)) {
            error = "no security types";
            return false;
        }
        if (std::find(types.begin(), types.end(), 2) == types.end()) {
            error = "no VNC authentication offered";
            return false;
        }
        const uint8_t choice = 2;
        if (!send_all(fd, &choice, 1)) {
            error = "send";
            return false;
        }
    } else {
        uint8_t type[4];
        if (!read_exact(fd, type, 4, -1, timeoutMs) || read_u32(type) != 2) {
            error = "no VNC authentication offered";
            return false;
        }
    }
    std::array<uint8_t, 16> challenge{};
    if (!read_exact(fd, challenge.data(), 16, -1, timeoutMs)) {
        error = "no challenge";
        return false;
    }
    const auto answer = vnc_auth::challenge_answer(password, challenge);
    uint8_t result[4];
    if (!send_all(fd, answer.data(), answer.size()) || !read_exact(fd, result, 4, -1, timeoutMs)) {
        error = "no result";
        return false;
    }
    if (read_u32(result) != 0) {
        error = "password refused";
        return false;
    }
    return true;
}

void screen_gate::serve(int viewer, int serverPort) {
    const int wake = wake_[0];
    std::string error;
    const auto report = [this](bool passed, const std::string& cause) {
        if (outcome_)
            outcome_(passed, cause);
    };
    const int server = connect_server(serverPort, wake, kServerStartMs);
    if (server < 0) {
        const std::string err = std::strerror(errno);
        LOG_ERROR(logTag_) << "screen_gate::serve|" << kv("msg", "cannot reach the screen server")
                           << kv("port", serverPort) << kv("err", err);
        // A close of the gate (the session's stop) is no verdict on the screen server.
        if (!wait_readable(wake, -1, 0))
            report(false, "cannot reach the screen server: " + err);
        return;
    }
    if (!reachedServer(server, wake, kServerStartMs)) {
        LOG_ERROR(logTag_) << "screen_gate::serve|" << kv("msg", "the screen port is held by another process, closed")
                           << kv("port", serverPort) << kv("serverpid", server_);
        ::close(server);
        if (!wait_readable(wake, -1, 0))
            report(false, "the screen port is held by another process");
        return;
    }
    if (!authenticate(server, password_, error)) {
        LOG_ERROR(logTag_) << "screen_gate::serve|" << kv("msg", "screen server handshake failed") << kv("err", error);
        report(false, error);
        ::close(server);
        return;
    }
    LOG_INFO(logTag_) << "screen_gate::serve|" << kv("msg", "screen server authenticated");
    report(true, "");
    // The viewer is offered the handshake without authentication; the server already stands past its own.
    char version[12];
    bool ok = send_all(viewer, "RFB 003.008\n", 12) && read_exact(viewer, version, 12, wake, -1);
    const int minor = ok ? rfb_minor(version) : -1;
    if (minor >= 7) {
        const uint8_t none[2] = {1, 1};
        uint8_t choice = 0;
        ok = send_all(viewer, none, 2) && read_exact(viewer, &choice, 1, wake, -1) && choice == 1;
        const uint8_t passed[4] = {0, 0, 0, 0};
        if (ok && minor >= 8)
            ok = send_all(viewer, passed, 4);
    } else if (minor >= 0) {
        const uint8_t none[4] = {0, 0, 0, 1};
        ok = send_all(viewer, none, 4);
    } else {
        ok = false;
    }
    if (!ok) {
        LOG_WARN(logTag_) << "screen_gate::serve|" << kv("msg", "viewer handshake ended");
        ::close(server);
        return;
    }
    std::vector<uint8_t> buffer(65536);
    pollfd fds[3] = {{viewer, POLLIN, 0}, {server, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[2].revents)
            break;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            done = got <= 0 || !send_all(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got));
        }
        if (done)
            break;
    }
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
}
