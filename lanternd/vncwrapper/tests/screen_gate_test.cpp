#include "vncwrapper/screen_gate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string hex(const uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::array<uint8_t, 16> counting_challenge() {
    std::array<uint8_t, 16> c{};
    for (int i = 0; i < 16; ++i)
        c[i] = static_cast<uint8_t>(i);
    return c;
}

bool read_n(int fd, void* data, std::size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// A screen server with VNC authentication (protocol 3.8, challenge 00..0f) that accepts one connection, admits
// the answer `accepts` approves and then echoes every byte.
class vncauth_server {
public:
    explicit vncauth_server(std::function<bool(const std::array<uint8_t, 16>&)> accepts, int port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this, accepts] {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0)
                return;
            char version[12];
            uint8_t choice = 0;
            std::array<uint8_t, 16> answer{};
            const auto challenge = counting_challenge();
            const uint8_t types[2] = {1, 2};
            if (::send(c, "RFB 003.008\n", 12, 0) == 12 && read_n(c, version, 12) && ::send(c, types, 2, 0) == 2 &&
                read_n(c, &choice, 1) && choice == 2 && ::send(c, challenge.data(), 16, 0) == 16 &&
                read_n(c, answer.data(), 16)) {
                const bool ok = accepts(answer);
                const uint8_t result[4] = {0, 0, 0, static_cast<uint8_t>(ok ? 0 : 1)};
                ::send(c, result, 4, 0);
                char buffer[256];
                ssize_t n = 0;
                while (ok && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
                    ::send(c, buffer, static_cast<std::size_t>(n), 0);
            }
            ::close(c);
        });
    }
    ~vncauth_server() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A screen server that offers security type None alone (protocol 3.8), as one built without the password check:
// it accepts one connection.
class none_only_server {
public:
    none_only_server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0)
                return;
            char version[12];
            const uint8_t types[2] = {1, 1};
            uint8_t choice = 0;
            if (::send(c, "RFB 003.008\n", 12, 0) == 12 && read_n(c, version, 12) && ::send(c, types, 2, 0) == 2)
                read_n(c, &choice, 1);
            ::close(c);
        });
    }
    ~none_only_server() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace

// Values from an independent DES (openssl enc -des-ecb): the answer to the challenge 00..0f under "secret12",
// and the vncpasswd file bytes of two passwords.
TEST(vnc_auth, KnownValues) {
    const auto answer = vnc_auth::challenge_answer("secret12", counting_challenge());
    EXPECT_EQ(hex(answer.data(), answer.size()), "adcd997f8e16fee575e973f93c2b62b4");
    const struct {
        const char* password;
        const char* stored;
    } files[] = {{"password", "dbd83cfd727a1458"}, {"abc", "9c0a172d3482e122"}};
    for (const auto& row : files) {
        const auto stored = vnc_auth::obfuscate(row.password);
        EXPECT_EQ(hex(stored.data(), stored.size()), row.stored) << row.password;
        EXPECT_EQ(vnc_auth::deobfuscate(stored), row.password);
    }
    const std::string a = vnc_auth::random_password(), b = vnc_auth::random_password();
    EXPECT_EQ(a.size(), 8u);
    EXPECT_NE(a, b);
}

TEST(screen_gate, AuthenticatesOnlyWithTheRightPassword) {
    const auto expected = vnc_auth::challenge_answer("secret12", counting_challenge());
    for (const std::string password : {"secret12", "secret13"}) {
        vncauth_server server([&](const std::array<uint8_t, 16>& got) { return got == expected; });
        const int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        std::string error;
        EXPECT_EQ(screen_gate::authenticate(fd, password, error, 5000), password == "secret12") << error;
        if (password != "secret12") {
            EXPECT_EQ(error, "password refused");
        }
        ::close(fd);
    }
}

// The gate admits this process only, authenticates to the server with the file's password, offers the viewer
// security type None, then carries the bytes; closing removes the 0600 password file.
TEST(screen_gate, JoinsThisProcessToTheServerAndRefusesOthers) {
    screen_gate gate;
    const std::string file = gate.makePasswordFile("gate-test");
    ASSERT_FALSE(file.empty());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::array<uint8_t, 8> stored{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(stored.data()), 8);
    const std::string password = vnc_auth::deobfuscate(stored);
    vncauth_server server([&](const std::array<uint8_t, 16>& got) {
        return got == vnc_auth::challenge_answer(password, counting_challenge());
    });
    const int port = gate.open(server.port(), ::getpid());
    ASSERT_GT(port, 0);

    // Another process (a child of this one) is closed before it reads a byte.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = connect_to(port);
        char c;
        ::_exit(fd >= 0 && ::recv(fd, &c, 1, 0) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    char version[12];
    ASSERT_TRUE(read_n(fd, version, 12));
    EXPECT_EQ(std::string(version, 12), "RFB 003.008\n");
    ::send(fd, "RFB 003.008\n", 12, 0);
    uint8_t types[2];
    ASSERT_TRUE(read_n(fd, types, 2));
    EXPECT_EQ(hex(types, 2), "0101");
    const uint8_t none = 1;
    ::send(fd, &none, 1, 0);
    uint8_t result[4];
    ASSERT_TRUE(read_n(fd, result, 4));
    EXPECT_EQ(hex(result, 4), "00000000");
    ::send(fd, "client-init", 11, 0);
    char echo[11];
    ASSERT_TRUE(read_n(fd, echo, 11));
    EXPECT_EQ(std::string(echo, 11), "client-init");
    ::close(fd);
    gate.close();
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

// A viewer that comes before the screen server listens (it starts with the session) is joined once it does.
TEST(screen_gate, ViewerBeforeTheServerListensIsJoinedOnceItDoes) {
    screen_gate gate;
    const std::string file = gate.makePasswordFile("gate-test");
    std::array<uint8_t, 8> stored{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(stored.data()), 8);
    const std::string password = vnc_auth::deobfuscate(stored);
    // A port nothing listens on (picked by the system, then let go).
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const int serverPort = ntohs(at.sin_port);
    ::close(probe);

    const int port = gate.open(serverPort, ::getpid());
    ASSERT_GT(port, 0);
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server starts late
    vncauth_server server(
        [&](const std::array<uint8_t, 16>& got) {
            return got == vnc_auth::challenge_answer(password, counting_challenge());
        },
        serverPort);
    char version[12];
    ASSERT_TRUE(read_n(fd, version, 12));
    EXPECT_EQ(std::string(version, 12), "RFB 003.008\n");
    ::close(fd);
    gate.close();
}

// The gate tells its owner, per connection, whether the screen server passed: one that takes the password does,
// one that offers no VNC authentication does not, and its channel is closed without a byte.
TEST(screen_gate, ReportsWhetherTheScreenServerPassed) {
    for (const bool with_password : {true, false}) {
        SCOPED_TRACE(with_password ? "VNC authentication" : "security type None alone");
        screen_gate gate;
        const std::string file = gate.makePasswordFile("gate-test");
        std::array<uint8_t, 8> stored{};
        std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(stored.data()), 8);
        const std::string password = vnc_auth::deobfuscate(stored);
        std::mutex lock;
        std::condition_variable told;
        std::vector<std::pair<bool, std::string>> outcomes;
        gate.setOutcome([&](bool passed, const std::string& cause) {
            std::lock_guard<std::mutex> hold(lock);
            outcomes.emplace_back(passed, cause);
            told.notify_all();
        });
        std::unique_ptr<vncauth_server> keyed;
        std::unique_ptr<none_only_server> none;
        if (with_password)
            keyed = std::make_unique<vncauth_server>([&](const std::array<uint8_t, 16>& got) {
                return got == vnc_auth::challenge_answer(password, counting_challenge());
            });
        else
            none = std::make_unique<none_only_server>();
        const int port = gate.open(keyed ? keyed->port() : none->port(), ::getpid());
        ASSERT_GT(port, 0);
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        char version[12];
        EXPECT_EQ(read_n(fd, version, 12), with_password);
        {
            std::unique_lock<std::mutex> hold(lock);
            ASSERT_TRUE(told.wait_for(hold, std::chrono::seconds(10), [&] { return !outcomes.empty(); }));
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].first, with_password);
            EXPECT_EQ(outcomes[0].second, with_password ? "" : "no VNC authentication offered");
        }
        ::close(fd);
        gate.close();
    }
}

// A process other than the screen server (here this test process, against a server pid that is not its ancestor)
// that took the server's port: the gate waits for its greeting, sees who accepted, and closes without sending a
// byte; the channel hears of it as a refused screen program.
TEST(screen_gate, NeverSpeaksToAProcessThatTookTheServersPort) {
    const pid_t server = ::fork(); // the screen server the wrapper started: it listens nowhere
    if (server == 0) {
        ::pause();
        ::_exit(0);
    }
    const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(squatter, 4), 0);
    ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&at), &len), 0);
    std::atomic<long> heard{-1};
    std::thread squat([&] {
        const int c = ::accept(squatter, nullptr, nullptr);
        if (c < 0)
            return;
        ::send(c, "RFB 003.008\n", 12, 0); // bait: a greeting as a screen server gives
        long total = 0;
        char buffer[256];
        for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;)
            total += n;
        heard = total;
        ::close(c);
    });

    screen_gate gate;
    gate.makePasswordFile("gate-test");
    std::mutex lock;
    std::condition_variable told;
    std::vector<std::pair<bool, std::string>> outcomes;
    gate.setOutcome([&](bool passed, const std::string& cause) {
        std::lock_guard<std::mutex> hold(lock);
        outcomes.emplace_back(passed, cause);
        told.notify_all();
    });
    const int port = gate.open(ntohs(at.sin_port), server);
    ASSERT_GT(port, 0);
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0); // the channel is closed without a byte
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(told.wait_for(hold, std::chrono::seconds(10), [&] { return !outcomes.empty(); }));
        EXPECT_FALSE(outcomes[0].first);
        EXPECT_EQ(outcomes[0].second, "the screen port is held by another process");
    }
    squat.join(); // the gate closed its connection: the squatter's read ended
    EXPECT_EQ(heard.load(), 0);
    ::close(fd);
    gate.close();
    ::close(squatter);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}
