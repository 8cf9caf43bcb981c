/*
 * Checks the port queries in two ways: against a hand-written socket table in a temporary folder,
 * where the states are fixed, and against the live kernel table while the test itself holds
 * sockets on loopback. The live tests bind to port 0, so the kernel picks the number and the test
 * reads it back from the acceptor. The queries print what they find, so stdout is captured around
 * them, either to check the text or to keep it out of the test output. Each capture has to be
 * ended before the next one starts.
 */
#include "common/socket_helper.h"

#include "testsupport/temp_dir.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A table in the kernel's format: header, then one line per socket (local port, state).
std::string table_with(const std::vector<std::pair<unsigned, unsigned>>& rows) {
    std::string out =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    int slot = 0;
    for (const auto& [port, state] : rows) {
        char line[200];
        std::snprintf(
            line, sizeof line,
            "%4d: 0100007F:%04X 0100007F:1F90 %02X 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n",
            slot++, port, state);
        out += line;
    }
    return out;
}

} // namespace

TEST(CSocketHelper, ScanPrefersTheWantedStateElseTheLastMatch) {
    testsupport::temp_dir tmp;
    const std::string path = tmp.str() + "tcp";
    std::ofstream(path) << table_with({{8081, 6}, {9000, 1}, {8081, 10}, {8081, 1}, {8081, 8}}) << "garbage line\n";
    struct row {
        unsigned long port, wanted, state;
    };
    // Port 8081 has the states 6, 10, 1 and 8 in that order. Wanting 10 or 1 finds that row
    // although others follow; wanting 0 matches none, so the last row's 8 is returned. Port 9000
    // falls back to its single state 1, and 1234 has no row and gives 0.
    const row rows[] = {{8081, 10, 10}, {8081, 1, 1}, {8081, 0, 8}, {9000, 10, 1}, {1234, 1, 0}};
    for (const auto& r : rows) {
        // 99 is no expected result, so a call that fails to write the state is noticed.
        unsigned long state = 99;
        EXPECT_TRUE(linux_port_state(r.port, &state, r.wanted, path.c_str()));
        EXPECT_EQ(state, r.state) << r.port << " wanted " << r.wanted;
    }
    EXPECT_TRUE(linux_port_state(8081, nullptr, 1, path.c_str()));
    unsigned long state = 99;
    // A table that cannot be opened returns false but still sets the state to 0, unlike a port
    // without a row, which returns true with 0.
    EXPECT_FALSE(linux_port_state(8081, &state, 1, (tmp.str() + "absent").c_str()));
    EXPECT_EQ(state, 0u);
}

TEST(CSocketHelper, StateNames) {
    const std::pair<unsigned long, const char*> rows[] = {
        {0, "UNKNOWN"},   {1, "ESTABLISHED"}, {2, "SYN_SENT"}, {3, "SYN_RECV"},   {4, "FIN_WAIT1"},
        {5, "FIN_WAIT2"}, {6, "TIME_WAIT"},   {7, "CLOSE"},    {8, "CLOSE_WAIT"}, {9, "LAST_ACK"},
        {10, "LISTEN"},   {11, "CLOSING"},    {12, "UNKNOWN"}};
    for (const auto& [state, name] : rows)
        EXPECT_STREQ(CSocketHelper::stateName(state), name);
}

TEST(CSocketHelper, QueriesSeeASocketTheTestOpens) {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = acceptor.local_endpoint().port();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CSocketHelper::IsListening(port));
    EXPECT_TRUE(CSocketHelper::IsRunning(port));
    EXPECT_FALSE(CSocketHelper::IsPortFree(port));
    EXPECT_FALSE(CSocketHelper::IsConnected(port));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("the state of port[" + std::to_string(port) + "] is: 10, LISTEN\n"), std::string::npos) << out;

    tcp::socket client(ioc);
    // The kernel completes the connection from the listen queue, so connect returns before accept
    // is called and one thread is enough. From here the port has both a listening and an
    // established entry, which is why the connected and listening queries are both true below.
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CSocketHelper::IsConnected(port));
    EXPECT_TRUE(CSocketHelper::IsRunning(port));
    EXPECT_TRUE(CSocketHelper::IsListening(port));
    unsigned long state = 0;
    EXPECT_TRUE(CSocketHelper::GetPortState(port, &state, 1));
    EXPECT_EQ(state, 1u);
    testing::internal::GetCapturedStdout();
}

TEST(CSocketHelper, PortWithoutSocketIsFree) {
    net::io_context ioc;
    unsigned short port;
    {
        // Opening and closing an acceptor yields a port number that was free a moment ago.
        tcp::acceptor probe(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    } // closed without a connection: nothing of it stays in the table
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CSocketHelper::IsPortFree(port));
    EXPECT_FALSE(CSocketHelper::IsRunning(port));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is: 0, UNKNOWN\n"), std::string::npos) << out;
}

TEST(CSocketHelper, PortUsedOnlyByIPv6CountsAsFree) {
    // An IPv4 socket of another process may hold the same port number by chance (tests run in parallel), so
    // a few ports are tried; counting the IPv6 listener would make every one of them look busy.
    bool free = false;
    for (int attempt = 0; attempt < 5 && !free; ++attempt) {
        net::io_context ioc;
        tcp::acceptor acceptor(ioc);
        boost::system::error_code ec;
        acceptor.open(tcp::v6(), ec);
        // The option has to be set after open and before bind. Each step runs only while the
        // earlier ones succeeded, so ec keeps the first error for the skip message.
        if (!ec)
            acceptor.set_option(net::ip::v6_only(true), ec);
        if (!ec)
            acceptor.bind(tcp::endpoint(net::ip::make_address("::1"), 0), ec);
        if (!ec)
            acceptor.listen(128, ec);
        if (ec)
            GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
        testing::internal::CaptureStdout();
        free = CSocketHelper::IsPortFree(acceptor.local_endpoint().port());
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(free);
}

TEST(CSocketHelper, RandomPortsStayInRange) {
    for (int i = 0; i < 2000; ++i) {
        const int port = CSocketHelper::FindNextFreePort(22212);
        ASSERT_GE(port, 22212);
        ASSERT_LE(port, 51999);
    }
    // With the lower bound at the upper limit the range holds one value, which shows that both
    // ends are inclusive.
    EXPECT_EQ(CSocketHelper::FindNextFreePort(51999), 51999);
}
