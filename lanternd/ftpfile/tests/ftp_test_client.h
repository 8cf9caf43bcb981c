#pragma once
// A blocking FTP client for the tests: command lines out, whole replies in, passive data connections. Every
// read gives up after a few seconds, so a server that stays silent fails the test instead of hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace ftptest {

// One TCP connection to 127.0.0.1.
class connection {
public:
    connection() = default;
    // Connects at once; bind_port 0 lets the system choose the local port.
    explicit connection(unsigned short port, int timeout_ms = 5000) { open(port, timeout_ms); }
    ~connection() { close(); }
    connection(connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    connection& operator=(connection&& o) noexcept {
        if (this != &o) {
            close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }

    // A socket bound to 127.0.0.1 (port chosen by the system) but not connected yet.
    static connection bound(unsigned short& local_port) {
        connection c;
        c.fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        if (::bind(c.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind failed");
        socklen_t len = sizeof a;
        ::getsockname(c.fd_, reinterpret_cast<sockaddr*>(&a), &len);
        local_port = ntohs(a.sin_port);
        return c;
    }

    void open(unsigned short port, int timeout_ms = 5000) {
        if (fd_ < 0)
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in a = loopback(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Some bytes; empty at end of stream; nullopt on timeout or error.
    std::optional<std::string> receive_some() {
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // Everything up to the end of the stream; eof tells whether the end came (false: timeout or error).
    std::string receive_all(bool* eof = nullptr) {
        std::string all;
        for (;;) {
            auto part = receive_some();
            if (!part) {
                if (eof)
                    *eof = false;
                return all;
            }
            if (part->empty()) {
                if (eof)
                    *eof = true;
                return all;
            }
            all += *part;
        }
    }

    // Closes with a reset instead of an orderly end.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    static sockaddr_in loopback(unsigned short port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    int fd_ = -1;
};

// The control connection: replies are read whole (multi-line replies up to their "NNN " line), without the
// final CR LF; a reply that does not come within the timeout reads as "<timeout>", a closed connection "<eof>".
class client {
public:
    explicit client(unsigned short port) : control_(port) {}

    std::string reply() {
        for (;;) {
            auto end = buffer_.find("\r\n");
            while (end != std::string::npos) {
                // A reply ends with a line "NNN text" (a blank after the code).
                const std::size_t line_start = scan_;
                const std::string line = buffer_.substr(line_start, end - line_start);
                scan_ = end + 2;
                if (line.size() >= 4 && line[3] == ' ' && isdigit(line[0]) && isdigit(line[1]) && isdigit(line[2])) {
                    std::string whole = buffer_.substr(0, end);
                    buffer_.erase(0, end + 2);
                    scan_ = 0;
                    return whole;
                }
                end = buffer_.find("\r\n", scan_);
            }
            auto part = control_.receive_some();
            if (!part)
                return "<timeout>";
            if (part->empty())
                return buffer_.empty() ? "<eof>" : "<eof>" + buffer_;
            buffer_ += *part;
        }
    }

    std::string command(const std::string& line) {
        control_.send(line + "\r\n");
        return reply();
    }

    void login(const std::string& user = "anonymous", const std::string& password = "x") {
        reply_or_throw(command("USER " + user), "331");
        reply_or_throw(command("PASS " + password), "230");
    }

    // PASV and the announced port.
    unsigned short pasv() {
        const std::string r = command("PASV");
        reply_or_throw(r, "227 Entering passive mode (127,0,0,1,");
        unsigned a, b, c, d, p1, p2;
        if (std::sscanf(r.c_str(), "227 Entering passive mode (%u,%u,%u,%u,%u,%u)", &a, &b, &c, &d, &p1, &p2) != 6)
            throw std::runtime_error("bad PASV reply: " + r);
        return static_cast<unsigned short>(p1 * 256 + p2);
    }

    connection& control() { return control_; }

private:
    static void reply_or_throw(const std::string& r, const std::string& prefix) {
        if (r.compare(0, prefix.size(), prefix) != 0)
            throw std::runtime_error("unexpected reply: " + r);
    }
    connection control_;
    std::string buffer_;
    std::size_t scan_ = 0;
};

} // namespace ftptest
