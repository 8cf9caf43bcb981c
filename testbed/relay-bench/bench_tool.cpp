// relay-bench-tool: the ends of a benchmark connection, with blocking sockets on 127.0.0.1.
//   relay-bench-tool sink [HEAD]       listens, prints "port=N" and "ready", takes one connection, reads to its end,
//                                      then prints "bytes=N seconds=S mbps=M" (first to last byte)
//   relay-bench-tool source PORT BYTES [HEAD]
//                                      connects and writes BYTES bytes, then closes; prints "sending" once the
//                                      first 4 MiB (or all, when fewer) are written
// HEAD makes an end speak the relay's data-connection opening, so that a relay pair or the relay stand-in can be
// measured alone: "answer" (sink: reads the pair's 78-byte head and answers with one, as the relay does once the
// partner is there), or a letter e or f (source, or sink once accepted: sends a 78-byte head with that letter and
// a fixed name, then reads the 78-byte answer before the data).
//   relay-bench-tool echo              listens, prints "port=N" and "ready", echoes one connection
//   relay-bench-tool pingpong PORT COUNT SIZE
//                                      COUNT round trips of SIZE bytes; prints "median_us=.. p99_us=.. max_us=.."
// With RELAY_BENCH_FROM=ADDRESS (a 127.x.y.z) in the environment, source and pingpong connect from that address,
// which the benchmark's socat hops take connections from alone.
// A listening end takes the first connection whose first bytes are the benchmark's (the source's pattern, the
// ping-pong's bytes, a relay head) and turns away any other (a program that tried the port as its own).
// Every wait has a limit: a connection to come, the next bytes, room to write, the far end's close. A wait that
// runs out ends the tool with status 1 and a line on standard error that says what did not come.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// How long any one wait may last: a connection, the next bytes, room to write. Far beyond what a loaded machine
// or valgrind needs, short enough that a stuck chain fails the benchmark with a reason before its smoke test's
// own limit.
constexpr int kWaitSeconds = 60;
// After this much a source says that its bytes are on their way.
constexpr std::uint64_t kSendingAfter = 4 << 20;

const char* g_mode = "";

// Ends the tool: what did not come within the wait.
[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "relay-bench-tool %s: %s\n", g_mode, what.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

// What ended the last wait: its limit, the far end's close (errno 0) or an error.
std::string why() {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return "within " + std::to_string(kWaitSeconds) + " s";
    if (errno == 0)
        return "(the connection closed)";
    return std::string("(") + std::strerror(errno) + ")";
}

// Reads and writes of the socket give up after the wait (EAGAIN) instead of blocking for ever.
void limit_waits(int fd) {
    timeval limit{kWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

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
    if (const char* from = std::getenv("RELAY_BENCH_FROM")) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &own.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
            give_up(std::string("cannot connect from ") + from + " (" + std::strerror(errno) + ")");
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    limit_waits(fd); // the connect as well
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        give_up("no connection to 127.0.0.1:" + std::to_string(port) + " " + why());
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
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
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = 0;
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

// The source's bytes: the sink knows its connection by their start.
char pattern(std::uint64_t i) {
    return static_cast<char>(static_cast<std::uint32_t>(i * 2654435761u) >> 24);
}

// A connection to a listening end, until its first bytes say whether it is the benchmark's.
struct candidate {
    int fd;
    std::string got;
};

// What the first bytes of a listening end's connection must be: a relay head (HEAD "answer": the pair's; a
// letter: the relay's answer to the head this end sent), the ping-pong's bytes (echo) or the source's.
struct expectation {
    std::string head;
    bool echo = false;

    std::size_t needed() const { return head.empty() ? (echo ? 1 : 16) : 78; }
    // False as soon as the bytes so far cannot be the benchmark's.
    bool fits(const std::string& got) const {
        if (!head.empty()) {
            static const std::string tail = "==800000000==";
            return got.size() < 78 || got.compare(78 - tail.size(), tail.size(), tail) == 0;
        }
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != (echo ? 'p' : pattern(i)))
                return false;
        return true;
    }
};

// The one connection of a listening end. Another program that finds the port (one that picked it as free a
// moment before and now tries it) may connect first: a connection whose first bytes are not the benchmark's, or
// that closes before them, is closed and the end goes on listening. Gives up when nothing happens within the
// wait. What was read of the chosen connection beyond a relay head is left in `data`.
int accept_ours(int l, int port, const expectation& want, std::string& data) {
    std::vector<candidate> candidates;
    int turned_away = 0;
    for (;;) {
        std::vector<pollfd> p{{l, POLLIN, 0}};
        for (const auto& c : candidates)
            p.push_back({c.fd, POLLIN, 0});
        int ready;
        while ((ready = ::poll(p.data(), p.size(), kWaitSeconds * 1000)) < 0 && errno == EINTR) {
        }
        if (ready == 0)
            give_up((candidates.empty() ? "no connection came to port " : "no connection of the benchmark came to port ") +
                    std::to_string(port) + " within " + std::to_string(kWaitSeconds) + " s" +
                    (turned_away ? " (" + std::to_string(turned_away) + " of other programs turned away)" : ""));
        if (p[0].revents & POLLIN) {
            const int fd = ::accept(l, nullptr, nullptr);
            if (fd >= 0) {
                limit_waits(fd);
                // The relay's answer comes to a head that this end sends first.
                if (!want.head.empty() && want.head != "answer" && !write_all(fd, relay_head(want.head[0]).data(), 78))
                    ::close(fd);
                else
                    candidates.push_back({fd, {}});
            }
        }
        for (std::size_t i = 1; i < p.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            candidate& c = candidates[i - 1];
            char chunk[1 << 16];
            const std::size_t room = want.head.empty() ? sizeof chunk : 78 - c.got.size();
            const ssize_t r = ::recv(c.fd, chunk, room, 0);
            if (r > 0)
                c.got.append(chunk, static_cast<std::size_t>(r));
            if (r > 0 && want.fits(c.got)) {
                if (c.got.size() < want.needed())
                    continue; // more of its first bytes to come
                const int chosen = c.fd;
                data = want.head.empty() ? c.got : std::string();
                for (auto& other : candidates)
                    if (other.fd != chosen)
                        ::close(other.fd);
                if (turned_away)
                    std::fprintf(stderr, "relay-bench-tool %s: %d connection(s) of other programs turned away\n",
                                 g_mode, turned_away);
                return chosen;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // Closed, failed, or not the benchmark's.
            ::close(c.fd);
            c.fd = -1;
            ++turned_away;
        }
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [](const candidate& c) { return c.fd < 0; }),
                         candidates.end());
    }
}

// The opening of HEAD (see the top of the file) on a connected socket of a source.
bool open_relay(int fd, const std::string& head) {
    if (head.empty())
        return true;
    std::string in(78, '\0');
    return write_all(fd, relay_head(head[0]).data(), 78) && read_all(fd, &in[0], in.size());
}

int serve(bool echo, const std::string& head = {}) {
    int port = 0;
    const int l = listen_any(port);
    if (l < 0)
        give_up("cannot listen on 127.0.0.1 (" + std::string(std::strerror(errno)) + ")");
    std::printf("port=%d\nready\n", port);
    std::fflush(stdout);
    std::string early;
    const int fd = accept_ours(l, port, expectation{head, echo}, early);
    ::close(l);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (head == "answer" && !write_all(fd, relay_head('f').data(), 78))
        give_up("could not answer the relay head " + why());
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = early.size();
    // From the first byte to the last one: the end of the stream is not waited for, since a chain may close a
    // while after the last byte (a service's local side stops 800 ms after its program's end of stream).
    clock_type::time_point first{}, last{};
    if (total > 0)
        first = last = clock_type::now();
    if (echo && !early.empty() && !write_all(fd, early.data(), early.size()))
        give_up("could not echo " + why() + " after " + std::to_string(total) + " bytes");
    for (;;) {
        const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            give_up("no more bytes " + why() + " after " + std::to_string(total) + " bytes");
        if (r == 0)
            break;
        last = clock_type::now();
        if (total == 0)
            first = last;
        total += static_cast<std::uint64_t>(r);
        if (echo && !write_all(fd, buffer.data(), static_cast<std::size_t>(r)))
            give_up("could not echo " + why() + " after " + std::to_string(total) + " bytes");
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    if (!echo)
        std::printf("bytes=%llu seconds=%.3f mbps=%.1f\n", static_cast<unsigned long long>(total), seconds,
                    seconds > 0 ? total / seconds / 1e6 : 0.0);
    std::fflush(stdout);
    ::close(fd);
    return 0;
}

int source(int port, std::uint64_t bytes, const std::string& head) {
    const int fd = connect_to(port);
    if (!open_relay(fd, head))
        give_up("the relay's answer to the head did not come " + why());
    // The pattern continues from one buffer to the next only at its start: sizes are multiples of 2^16 in the
    // benchmark, and the sink checks only the first bytes.
    std::vector<char> buffer(1 << 16);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = pattern(i);
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
        if (!write_all(fd, buffer.data(), n))
            give_up("could not write " + why() + " after " + std::to_string(done) + " of " +
                    std::to_string(bytes) + " bytes");
        const bool first = done < kSendingAfter;
        done += n;
        if (first && (done >= kSendingAfter || done == bytes)) {
            std::printf("sending\n");
            std::fflush(stdout);
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The far end closes once it has all the bytes.
    char c;
    ssize_t r;
    while ((r = ::recv(fd, &c, 1, 0)) > 0 || (r < 0 && errno == EINTR)) {
    }
    // A reset counts as the end as well: whether every byte arrived, the sink's count says.
    if (r < 0 && errno != ECONNRESET)
        give_up("the far end did not close " + why() + " after all " + std::to_string(bytes) + " bytes");
    ::close(fd);
    return 0;
}

int pingpong(int port, int count, std::size_t size) {
    const int fd = connect_to(port);
    std::string out(size, 'p'), in(size, '\0');
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        const auto start = clock_type::now();
        if (!write_all(fd, out.data(), size) || !read_all(fd, &in[0], size))
            give_up("round trip " + std::to_string(i + 1) + " of " + std::to_string(count) + " did not come back " +
                    why());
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
    g_mode = argc > 1 ? argv[1] : "";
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
