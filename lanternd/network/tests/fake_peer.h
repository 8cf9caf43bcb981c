#pragma once
// Plain POSIX sockets for playing the far end of a connection in tests, with a deadline on every wait, so a test
// can read exactly what the code under test wrote, answer in pieces, and see it close.

#include "network/peer_process.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace testpeer {

class fake_peer {
public:
    explicit fake_peer(int fd = -1) : fd_(fd) {}
    ~fake_peer() { close(); }
    fake_peer(fake_peer&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    fake_peer& operator=(fake_peer&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Exactly n bytes, or nullopt on end of stream, error or deadline.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::string out(n, '\0');
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got < n) {
            if (!wait_readable(deadline))
                return std::nullopt;
            const ssize_t r = ::recv(fd_, &out[got], n - got, 0);
            if (r <= 0)
                return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        return out;
    }
    bool write(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            sent += static_cast<std::size_t>(r);
        }
        return true;
    }
    // True when the other side closed (end of stream or reset) before the deadline; bytes still arriving are read
    // and dropped.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char sink[4096];
        while (wait_readable(deadline)) {
            const ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
            if (r <= 0)
                return true;
        }
        return false;
    }
    std::size_t available() const {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return static_cast<std::size_t>(n);
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    bool wait_readable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0)
                return true;
            if (r == 0)
                return false;
        }
    }
    int fd_;
};

// A listener on 127.0.0.1 with a port the system picks.
class fake_listener {
public:
    fake_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~fake_listener() { close(); }
    int port() const { return port_; }
    // The next connection of the code under test. Another program on the machine that tries the port as its
    // own (a test that found it free a moment before, and now waits for its server's greeting, or probes it) may
    // connect first: a connection held by a process that is neither this one nor one it started, or one that
    // ended without a byte before its owner could be seen, is closed, and the wait goes on.
    fake_peer accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return fake_peer();
            fake_peer accepted(::accept(fd_, nullptr, nullptr));
            if (accepted.valid() && ours(accepted.fd()))
                return accepted;
        }
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    static bool ours(int fd) {
        sockaddr_in local{}, remote{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            return true;
        len = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0)
            return true;
        using boost::asio::ip::tcp;
        const tcp::endpoint a(boost::asio::ip::address_v4(ntohl(local.sin_addr.s_addr)), ntohs(local.sin_port));
        const tcp::endpoint b(boost::asio::ip::address_v4(ntohl(remote.sin_addr.s_addr)), ntohs(remote.sin_port));
        const auto owners = peer_process::find_peer(a, b, {::getpid()});
        if (owners.empty()) {
            char c;
            return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
        }
        for (pid_t pid : owners)
            if (peer_process::descends_from(pid, ::getpid()))
                return true;
        return false;
    }

    int fd_ = -1;
    int port_ = 0;
};

// A 127.0.0.1 port on which nothing listens, held for the object's life: bound, never listening, so a connect
// there is refused, and no other program can take the port meanwhile. (A port bound and released at once may be
// another test's listener a moment later, which a connect meant to fail would reach and disturb.)
class closed_port {
public:
    closed_port() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~closed_port() { ::close(fd_); }
    closed_port(const closed_port&) = delete;
    closed_port& operator=(const closed_port&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A client connection to 127.0.0.1:port.
inline fake_peer connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return fake_peer();
    }
    return fake_peer(fd);
}

} // namespace testpeer
