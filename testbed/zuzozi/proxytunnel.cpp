/*
 * Opens a TCP connection to a host and port, either directly or through an HTTP CONNECT or SOCKS5
 * proxy, and hands back a plain socket descriptor. OpenTunnel picks the route: ConnectTcp makes
 * the socket, then one handshake function talks to the proxy over it using the blocking SendAll
 * and ReadExactly helpers. The handshakes read no further than the proxy's reply, so the first
 * byte the caller receives belongs to the target. Failures travel back as false or -1 with a
 * message in error, and the handshakes leave closing the socket to OpenTunnel.
 */
#include "proxytunnel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t const n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// False covers an orderly close (recv gives 0), an error and an expired receive timeout alike, so
// callers cannot tell them apart. Bytes read before the failure are lost to the caller.
bool ReadExactly(int fd, unsigned char* buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t const n = recv(fd, buffer + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Packs three bytes into 24 bits and emits four 6-bit table indexes: "a:b" gives 24, 19, 41, 34,
// which is "YTpi". The casts to unsigned char keep bytes above 127 from sign-extending into the
// neighbouring bits.
std::string Base64(const std::string& in) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned const v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes remain; the missing ones count as zero bits and padding fills the group to
    // four characters. "a" becomes "YQ==" and "a:" becomes "YTo=".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool HttpConnect(int fd, const CProxySettings& proxy, const std::string& host, int port, std::string& error) {
    // An IPv6 literal needs brackets, otherwise its colons would run into the port separator:
    // "::1" with port 22 becomes "[::1]:22".
    std::string const target = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string request = "CONNECT " + target + ":" + std::to_string(port) + " HTTP/1.1\r\nHost: " + target + ":" +
                          std::to_string(port) + "\r\n";
    if (!proxy.user.empty())
        request += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
    request += "User-Agent: Wharfside\r\n\r\n";
    if (!SendAll(fd, request)) {
        error = "Could not send the request to the proxy";
        return false;
    }
    // Byte by byte, so that nothing after the header's blank line is taken from the socket.
    std::string header;
    // Stops at the blank line or at 4096 bytes, which bounds memory if the proxy keeps sending.
    // The size check before compare keeps the subtraction from wrapping.
    while (header.size() < 4096 && (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0)) {
        unsigned char c;
        if (!ReadExactly(fd, &c, 1)) {
            error = "The proxy closed the connection";
            return false;
        }
        header += static_cast<char>(c);
    }
    std::string const status = header.substr(0, header.find('\r'));
    if (header.size() >= 4096 && header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
        error = "The proxy's reply header is too large";
        return false;
    }
    // The ten characters compared end with the first digit of the status code, so any 2xx reply
    // counts as success.
    if (status.compare(0, 10, "HTTP/1.1 2") != 0 && status.compare(0, 10, "HTTP/1.0 2") != 0) {
        error = "Proxy reply: " + status;
        return false;
    }
    return true;
}

bool Socks5Connect(int fd, const CProxySettings& proxy, const std::string& host, int port, std::string& error) {
    // SOCKS5 sends each of these lengths in a single byte, so a longer value would be cut by the
    // casts below.
    if (proxy.user.size() > 255 || proxy.password.size() > 255 || host.size() > 255) {
        error = "User, password or host name too long for SOCKS5";
        return false;
    }
    // Offers no authentication only, or that plus user/password when a user is set. The explicit
    // lengths are needed because the zero byte would otherwise end the string.
    std::string greeting = proxy.user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
    unsigned char reply[262];
    if (!SendAll(fd, greeting) || !ReadExactly(fd, reply, 2)) {
        error = "The proxy closed the connection";
        return false;
    }
    if (reply[0] != 5) {
        error = "Unknown SOCKS protocol version: " + std::to_string(reply[0]);
        return false;
    }
    if (reply[1] == 2) {
        std::string auth(1, '\x01');
        auth += static_cast<char>(proxy.user.size());
        auth += proxy.user;
        auth += static_cast<char>(proxy.password.size());
        auth += proxy.password;
        if (!SendAll(fd, auth) || !ReadExactly(fd, reply, 2)) {
            error = "The proxy closed the connection";
            return false;
        }
        if (reply[1] != 0) {
            error = "Proxy authentication failed";
            return false;
        }
    } else if (reply[1] != 0) {
        error = "No supported SOCKS5 auth method";
        return false;
    }

    std::string request("\x05\x01\x00", 3);
    unsigned char address[16];
    // Address literals go out in binary as type 1 or 4. Anything else is sent as a name, type 3,
    // for the proxy to resolve, so no local lookup of the target takes place.
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        request += '\x01';
        request.append(reinterpret_cast<char*>(address), 4);
    } else if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        request += '\x04';
        request.append(reinterpret_cast<char*>(address), 16);
    } else {
        request += '\x03';
        request += static_cast<char>(host.size());
        request += host;
    }
    // High byte first, as network order requires: port 8080 is sent as 0x1F, 0x90.
    request += static_cast<char>((port >> 8) & 0xff);
    request += static_cast<char>(port & 0xff);
    if (!SendAll(fd, request) || !ReadExactly(fd, reply, 4)) {
        error = "The proxy closed the connection";
        return false;
    }
    static const char* const reasons[] = {"",
                                          "General SOCKS server failure",
                                          "Connection not allowed by ruleset",
                                          "Network unreachable",
                                          "Host unreachable",
                                          "Connection refused",
                                          "TTL expired",
                                          "Command not supported",
                                          "Address type not supported"};
    if (reply[0] != 5) {
        error = "Unknown SOCKS protocol version: " + std::to_string(reply[0]);
        return false;
    }
    if (reply[1] != 0) {
        error = std::string("Proxy request failed: ") +
                (reply[1] <= 8 ? reasons[reply[1]] : ("Unassigned error code " + std::to_string(reply[1])).c_str());
        return false;
    }
    // The bound address and port go unused but must be drained, or they would show up as the
    // tunnel's first data. The longest case, a 255-byte name plus port, is 257 bytes and fits in
    // reply.
    size_t rest;
    if (reply[3] == 1)
        rest = 4 + 2;
    else if (reply[3] == 4)
        rest = 16 + 2;
    else if (reply[3] == 3) {
        if (!ReadExactly(fd, reply, 1)) {
            error = "The proxy closed the connection";
            return false;
        }
        rest = reply[0] + 2u;
    } else {
        error = "Proxy request failed: Unknown address type in CONNECT reply";
        return false;
    }
    if (!ReadExactly(fd, reply, rest)) {
        error = "The proxy closed the connection";
        return false;
    }
    return true;
}

} // namespace

// Tries each resolved address in turn, IPv4 or IPv6, until one connects. The caller owns the
// returned descriptor, which is closed on exec.
int ConnectTcp(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int const rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        error = std::string("Cannot resolve ") + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    int lastError = 0;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        // Saved before close, which may overwrite errno. Resetting fd to -1 then lets the check
        // after the loop recognise that no address worked.
        lastError = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        error = "Cannot connect to " + host + ": " + std::strerror(lastError);
        return -1;
    }
    int const one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Type 0 connects directly, 1 uses HTTP CONNECT and any other value SOCKS5. The caller must close
// the returned descriptor.
int OpenTunnel(const CProxySettings& proxy, const std::string& host, int port, std::string& error) {
    if (proxy.type == 0)
        return ConnectTcp(host, port, error);
    int const fd = ConnectTcp(proxy.host, proxy.port, error);
    if (fd < 0)
        return -1;
    // A proxy that never answers must not hang the helper.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    bool const ok = proxy.type == 1 ? HttpConnect(fd, proxy, host, port, error)
                                    : Socks5Connect(fd, proxy, host, port, error);
    // A zero timeout means wait forever. Without this reset, a tunnel idle for 30 seconds would
    // fail in the caller's recv.
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}
