#include "ftpfile/ftp_server.h"

#include "common/loghelper.h"
#include "common/remote_config.h"
#include "ftpfile/ftp_console.h"
#include "ftpfile/user_database.h"
#include "tests/ftp_test_client.h"
#include "testsupport/recording_controller.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ftptest;

namespace {

// The process's one server, started once with HOME at a private folder (written with a trailing slash) and
// passwords from a settings file.
struct started_server {
    testsupport::temp_dir home;
    testsupport::temp_dir config_dir;
    std::string console;
    std::mutex console_mutex;
    ftp_server* server = nullptr;

    started_server() {
        ftp_console::setSink([this](ftp_console::stream, const std::string& line) {
            std::lock_guard<std::mutex> hold(console_mutex);
            console += line + "\n";
        });
        ::setenv("HOME", (home.path().string() + "/").c_str(), 1);
        std::ofstream(home.str() + "file.txt") << "home file";
        const std::string ini = config_dir.str() + "serverset.ini";
        std::ofstream(ini) << "[set]\nftp_myuser_password=from-settings\n";
        Singleton<remote_config>::instance()->initConfig(ini);
        server = Singleton<ftp_server>::instance();
        server->start();
    }
    // Goes before the server (built after it): the sessions end first, and no later line reaches this capture.
    ~started_server() {
        server->stop();
        ftp_console::setSink({});
    }
};

started_server& env() {
    static started_server s;
    return s;
}

// A control connection made the way the relay pairs make theirs: bound and registered before the connect.
struct registered_client {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket{ioc};
    ftp_peer_registry::ticket ticket;
    explicit registered_client(unsigned short port) {
        boost::system::error_code ec;
        ticket = env().server->peerRegistry().bindAndRegister(socket, ec);
        if (ec)
            throw std::runtime_error("bind failed");
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
    }
    boost::asio::streambuf buf;
    std::string read_reply() {
        boost::system::error_code ec;
        const std::size_t n = boost::asio::read_until(socket, buf, "\r\n", ec);
        if (ec)
            return "<" + ec.message() + ">";
        std::string line(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_begin(buf.data()) + n - 2);
        buf.consume(n);
        return line;
    }
    std::string command(const std::string& line) {
        boost::asio::write(socket, boost::asio::buffer(line + "\r\n"));
        return read_reply();
    }
};

} // namespace

TEST(ftp_server, StartsOnceOnLoopbackWithTheHomeDirectoryAsRoot) {
    ftp_server* server = env().server;
    const int port = server->getPort();
    ASSERT_GT(port, 0);
    // A second start, also from another thread, changes nothing.
    std::thread other([&] { EXPECT_TRUE(server->start()); });
    EXPECT_TRUE(server->start());
    other.join();
    EXPECT_EQ(server->getPort(), port);
    EXPECT_EQ(Singleton<ftp_server>::instance(), server);
    EXPECT_TRUE(server->isOwnPort(port));

    server->setAdmissionCheck(&ftp_server::admitAll);
    client c(static_cast<unsigned short>(port));
    EXPECT_EQ(c.reply(), "220 Welcome to cargohold Server");
    // One trailing slash, though HOME had one already.
    EXPECT_EQ(c.command("USER anonymous"), "331 Please enter password");
    EXPECT_EQ(c.command("PASS whatever"), "230 Login successful, /");
    EXPECT_EQ(c.command("SIZE file.txt"), "213 9");
    // Only loopback: the listener is bound to 127.0.0.1.
    server->setAdmissionCheck({});
    {
        std::lock_guard<std::mutex> hold(env().console_mutex);
        EXPECT_NE(env().console.find("Successfully added anonymous user.\n"), std::string::npos);
        EXPECT_NE(env().console.find("Successfully added user \"MyUser\".\n"), std::string::npos);
    }
}

// With no descriptor left the start gives up after its second of retries instead of holding the caller for
// ever; once descriptors are free again a new start listens. (Each test runs in its own process: this server
// is fresh.)
TEST(ftp_server, StartGivesUpWithoutDescriptorsAndWorksAgainLater) {
    ftp_server* server = Singleton<ftp_server>::instance();
    // The settings, an account and a log line are made once beforehand, so that the behaviour sanitizer has
    // checked their types: without a free descriptor it cannot read memory to check them and reports them as
    // broken.
    Singleton<remote_config>::instance();
    UserDatabase().addUser("anonymous", "", "/", AllRights);
    LOG_INFO("") << "ftp_server_test|" << loghelper::kv("msg", "descriptors go next");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        filler.push_back(fd);
    const bool started = server->start();
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_EQ(server->getPort(), 0);
    EXPECT_TRUE(server->start());
    EXPECT_GT(server->getPort(), 0);
    server->stop();
}

TEST(ftp_server, MyUserTakesThePasswordFromTheSettings) {
    ftp_server* server = env().server;
    server->setAdmissionCheck(&ftp_server::admitAll);
    client c(static_cast<unsigned short>(server->getPort()));
    c.reply();
    c.command("USER MyUser");
    EXPECT_EQ(c.command("PASS ToKelbrund"), "530 Failed to log in");
    c.command("USER MyUser");
    EXPECT_EQ(c.command("PASS from-settings"), "230 Login successful, /");
    EXPECT_EQ(server->getAnonymousPassword(), "8068259");
    server->setAdmissionCheck({});
}

TEST(ftp_server, ByDefaultAdmitsOnlyRegisteredPeers) {
    ftp_server* server = env().server;
    const auto port = static_cast<unsigned short>(server->getPort());
    // Any other local process: closed without a greeting.
    client stranger(port);
    EXPECT_EQ(stranger.reply(), "<eof>");

    registered_client own(port);
    EXPECT_EQ(own.read_reply(), "220 Welcome to cargohold Server");
    EXPECT_EQ(own.command("USER anonymous"), "331 Please enter password");
    EXPECT_EQ(own.command("PASS x").substr(0, 4), "230 ");
    const std::string pasv = own.command("PASV");
    unsigned a, b, cc, d, p1, p2;
    ASSERT_EQ(std::sscanf(pasv.c_str(), "227 Entering passive mode (%u,%u,%u,%u,%u,%u)", &a, &b, &cc, &d, &p1, &p2), 6);
    const int data_port = static_cast<int>(p1 * 256 + p2);
    EXPECT_TRUE(server->isOwnPort(data_port));
    EXPECT_FALSE(server->isOwnPort(data_port == 65535 ? 1 : data_port + 1));
    EXPECT_FALSE(server->isOwnPort(0));
    EXPECT_FALSE(server->isOwnPort(70000));

    EXPECT_EQ(own.command("RETR file.txt"), "150 Sending file,9");
    // A stranger on the data port is closed; the registered data connection gets the file.
    connection stranger_data(static_cast<unsigned short>(data_port));
    EXPECT_EQ(stranger_data.receive_all(), "");
    boost::asio::ip::tcp::socket data(own.ioc);
    boost::system::error_code ec;
    auto data_ticket = server->peerRegistry().bindAndRegister(data, ec);
    ASSERT_FALSE(ec);
    data.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(data_port)});
    std::string got;
    boost::asio::read(data, boost::asio::dynamic_buffer(got), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
    EXPECT_EQ(got, "home file");
    EXPECT_EQ(own.read_reply(), "226 Done");

    // The session's end takes its passive port out of the own ports.
    own.command("QUIT");
    own.socket.close();
    EXPECT_TRUE(testsupport::wait_for([&] { return !server->isOwnPort(data_port); }));
    {
        std::lock_guard<std::mutex> hold(env().console_mutex);
        EXPECT_EQ(env().console.find("FTP << PASS x"), std::string::npos);
    }
}

TEST(ftp_server, PeerRegistryTicketsAndThreads) {
    ftp_peer_registry registry;
    const boost::asio::ip::tcp::endpoint e{boost::asio::ip::address_v4::loopback(), 40000};
    {
        auto t = registry.registerEndpoint(e);
        EXPECT_TRUE(t);
        EXPECT_TRUE(registry.contains(e));
        auto moved = std::move(t);
        EXPECT_FALSE(t);
        EXPECT_TRUE(registry.contains(e));
    }
    EXPECT_FALSE(registry.contains(e));

    // Pairs register and leave on several threads while the server asks.
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        while (!stop)
            registry.contains(e);
    });
    std::vector<std::thread> pairs;
    for (int i = 0; i < 4; ++i)
        pairs.emplace_back([&registry, i] {
            for (int n = 0; n < 2000; ++n) {
                auto t = registry.registerEndpoint(
                    {boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(41000 + i * 2000 + n)});
            }
        });
    for (auto& t : pairs)
        t.join();
    stop = true;
    asker.join();
    EXPECT_EQ(registry.size(), 0u);

    // A ticket that outlives its registry does nothing when it goes.
    ftp_peer_registry::ticket late;
    {
        ftp_peer_registry gone;
        late = gone.registerEndpoint(e);
    }
    EXPECT_FALSE(late);
}
