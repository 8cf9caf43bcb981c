// relay-bench-tool: the ends of a benchmark connection, with blocking sockets on 127.0.0.1.
//   relay-bench-tool sink [HEAD]       listens, prints "port=N" and "ready", takes one connection, reads to its end,
//                                      then prints "bytes=N seconds=S mbps=M" (first to last byte)
//   relay-bench-tool source PORT BYTES [HEAD]
//                                      connects and writes BYTES bytes, then closes
// HEAD makes an end speak the relay's data-connection opening, so that a relay pair or the relay stand-in can be
// measured alone: "answer" (sink: reads the pair's 78-byte head and answers with one, as the relay does once the
// partner is there), or a letter e or f (source, or sink once accepted: sends a 78-byte head with that letter and
// a fixed name, then reads the 78-byte answer before the data).
//   relay-bench-tool echo              listens, prints "port=N" and "ready", echoes one connection
//   relay-bench-tool pingpong PORT COUNT SIZE
//                                      COUNT round trips of SIZE bytes; prints "median_us=.. p99_us=.. max_us=.."

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

int listen_any(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
        return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A 78-byte data-connection head: letter, the name padded with blanks to 64 bytes, "==800000000==".
std::string relay_head(char letter) {
    std::string name = "relay-bench-hop";
    name.resize(64, ' ');
    return std::string(1, letter) + name + "==800000000==";
}

// The opening of HEAD (see the top of the file) on a connected socket.
bool open_relay(int fd, const std::string& head) {
    if (head.empty())
        return true;
    std::string in(78, '\0');
    if (head == "answer")
        return read_all(fd, &in[0], in.size()) && write_all(fd, relay_head('f').data(), 78);
    return write_all(fd, relay_head(head[0]).data(), 78) && read_all(fd, &in[0], in.size());
}

int serve(bool echo, const std::string& head = {}) {
    int port = 0;
    const int l = listen_any(port);
    if (l < 0)
        return 1;
    std::printf("port=%d\nready\n", port);
    std::fflush(stdout);
    const int fd = ::accept(l, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!open_relay(fd, head))
        return 1;
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    // From the first byte to the last one: the end of the stream is not waited for, since a chain may close a
    // while after the last byte (a service's local side stops 800 ms after its program's end of stream).
    clock_type::time_point first{}, last{};
    for (;;) {
        const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (r <= 0)
            break;
        last = clock_type::now();
        if (total == 0)
            first = last;
        total += static_cast<std::uint64_t>(r);
        if (echo && !write_all(fd, buffer.data(), static_cast<std::size_t>(r)))
            break;
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    if (!echo)
        std::printf("bytes=%llu seconds=%.3f mbps=%.1f\n", static_cast<unsigned long long>(total), seconds,
                    seconds > 0 ? total / seconds / 1e6 : 0.0);
    std::fflush(stdout);
    ::close(fd);
    ::close(l);
    return 0;
}

int source(int port, std::uint64_t bytes, const std::string& head) {
    const int fd = connect_to(port);
    if (fd < 0 || !open_relay(fd, head))
        return 1;
    std::vector<char> buffer(1 << 16);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(i * 2654435761u >> 24);
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
        if (!write_all(fd, buffer.data(), n))
            return 1;
        done += n;
    }
    ::shutdown(fd, SHUT_WR);
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    return 0;
}

int pingpong(int port, int count, std::size_t size) {
    const int fd = connect_to(port);
    if (fd < 0)
        return 1;
    std::string out(size, 'p'), in(size, '\0');
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        const auto start = clock_type::now();
        if (!write_all(fd, out.data(), size) || !read_all(fd, &in[0], size))
            return 1;
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("median_us=%.0f p99_us=%.0f max_us=%.0f\n", us[us.size() / 2], us[us.size() * 99 / 100], us.back());
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sink" && argc <= 3)
        return serve(false, argc == 3 ? argv[2] : "");
    if (mode == "echo")
        return serve(true);
    if (mode == "source" && (argc == 4 || argc == 5))
        return source(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10), argc == 5 ? argv[4] : "");
    if (mode == "pingpong" && argc == 5)
        return pingpong(std::atoi(argv[2]), std::atoi(argv[3]), static_cast<std::size_t>(std::atoi(argv[4])));
    std::fprintf(stderr,
                 "usage: relay-bench-tool sink [HEAD] | echo | source PORT BYTES [HEAD] | pingpong PORT COUNT SIZE\n");
    return 2;
}
