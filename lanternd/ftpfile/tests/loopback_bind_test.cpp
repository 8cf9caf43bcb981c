/*
 * Exercises the parsing of port range texts and the binding of sockets and acceptors to loopback
 * ports. The parsing test feeds text pairs to the parser and compares the resulting bounds and
 * reserved pairs. The binding tests then pass such a range to bind_loopback, either the system's
 * own or one narrowed to a single port, and look at the local endpoint that comes out. Real kernel
 * sockets occupy the ports, so each check depends on those sockets staying open until it has run.
 */
#include "ftpfile/loopback_bind.h"

#include "common/socket_helper.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

#include <memory>
#include <set>
#include <vector>

using boost::asio::ip::tcp;

namespace {

const auto kLoopback = boost::asio::ip::address_v4::loopback();

TEST(LoopbackPortRange, ReadsTheSystemsTexts) {
    struct row {
        const char* range;
        const char* reserved;
        unsigned low, high;
        // Both ends of a pair are included, so the single port 50000 is expected as {50000,
        // 50000}. Entries that don't parse, such as "x" and "40090-", are dropped without losing
        // the good ones beside them.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> want_reserved;
    };
    const row rows[] = {
        {"32768\t60999", "", 32768, 60999, {}},
        {"1024 65535", "48270-48279,50000", 1024, 65535, {{48270, 48279}, {50000, 50000}}},
        {"40000 40100", "40001-40003,x,40090-", 40000, 40100, {{40001, 40003}}},
        {"", "", 32768, 60999, {}},            // unreadable: the defaults
        {"60999 32768", "", 32768, 60999, {}}, // backwards: the defaults
        {"0 100", "", 32768, 60999, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.range) + " / " + r.reserved);
        const auto range = loopback_port_range::parse(r.range, r.reserved);
        EXPECT_EQ(range.low, r.low);
        EXPECT_EQ(range.high, r.high);
        EXPECT_EQ(range.reserved, r.want_reserved);
    }
    const auto range = loopback_port_range::parse("40000 40100", "40001-40003,40050");
    EXPECT_TRUE(range.is_reserved(40001));
    EXPECT_TRUE(range.is_reserved(40003));
    EXPECT_TRUE(range.is_reserved(40050));
    // 40004 and 40049 lie just outside the reserved entries, which catches an off-by-one at either
    // end.
    EXPECT_FALSE(range.is_reserved(40004));
    EXPECT_FALSE(range.is_reserved(40049));
}

// Sockets held at once get odd ports of the range on 127.0.0.1, each its own and none reserved.
TEST(LoopbackBind, DrawsOddFreePortsOfTheRange) {
    boost::asio::io_context ioc;
    loopback_port_range range = loopback_port_range::system();
    // Keeps every socket open for the whole loop; a closed one would free its port, which could
    // then be drawn again and fail the uniqueness check.
    std::vector<std::unique_ptr<tcp::socket>> held;
    std::set<unsigned short> ports;
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<tcp::socket>(ioc, tcp::v4());
        boost::system::error_code ec;
        bind_loopback(*s, ec, range);
        ASSERT_FALSE(ec) << ec.message();
        const auto local = s->local_endpoint();
        EXPECT_EQ(local.address(), kLoopback);
        EXPECT_EQ(local.port() % 2, 1) << local.port();
        EXPECT_GE(local.port(), range.low);
        EXPECT_LE(local.port(), range.high);
        EXPECT_FALSE(range.is_reserved(local.port()));
        EXPECT_TRUE(ports.insert(local.port()).second) << local.port();
        held.push_back(std::move(s));
    }
}

// A range whose only odd port is held, reserved or absent: the bind falls back to the system's pick and never
// shares the held port, whatever holds it (a listener, a connection, one waiting in TIME_WAIT).
TEST(LoopbackBind, NeverSharesAHeldPort) {
    boost::asio::io_context ioc;
    tcp::acceptor server(ioc, tcp::endpoint(kLoopback, 0));

    // Holds an odd port with the given kind of socket; returns the port.
    std::vector<std::unique_ptr<tcp::socket>> keep;
    // The system picks the port and even picks are retried; an even socket closes when its pointer
    // leaves scope at the end of the pass.
    auto odd_bound = [&] {
        for (;;) {
            auto s = std::make_unique<tcp::socket>(ioc, tcp::v4());
            s->bind(tcp::endpoint(kLoopback, 0));
            if (s->local_endpoint().port() % 2 == 1)
                return s;
        }
    };
    enum class holder { listener, connection, time_wait, reserved, even_range };
    for (holder h : {holder::listener, holder::connection, holder::time_wait, holder::reserved, holder::even_range}) {
        SCOPED_TRACE(static_cast<int>(h));
        unsigned short port = 0;
        loopback_port_range range;
        if (h == holder::listener) {
            auto s = odd_bound();
            port = s->local_endpoint().port();
            // The probe socket only found an odd port; it must let go before the acceptor can bind
            // the same one.
            s->close();
            // The false turns off address reuse, which this constructor otherwise sets.
            auto a = std::make_unique<tcp::acceptor>(ioc, tcp::endpoint(kLoopback, port), false);
            a->listen();
            range.low = range.high = port;
            boost::system::error_code ec;
            tcp::socket s2(ioc, tcp::v4());
            bind_loopback(s2, ec, range);
            ASSERT_FALSE(ec) << ec.message();
            EXPECT_NE(s2.local_endpoint().port(), port);
            // The acceptor lives only in this block, so the bind and its checks are done here
            // while it still holds the port.
            continue;
        }
        if (h == holder::connection || h == holder::time_wait) {
            auto s = odd_bound();
            port = s->local_endpoint().port();
            // The kernel completes the handshake from the listen backlog, so this blocking connect
            // returns before accept is called on the same thread.
            s->connect(server.local_endpoint());
            tcp::socket peer(ioc);
            server.accept(peer);
            if (h == holder::time_wait) {
                // This side ends first, so this side's end waits in TIME_WAIT once the peer has ended too.
                s->shutdown(tcp::socket::shutdown_send);
                char byte;
                boost::system::error_code ec;
                // Reading to end of stream proves that this side's end has arrived before the peer
                // closes, which fixes the order of the two ends.
                boost::asio::read(peer, boost::asio::buffer(&byte, 1), ec);
                ASSERT_EQ(ec, boost::asio::error::eof);
                peer.close();
                ASSERT_TRUE(testsupport::wait_for([&] {
                    unsigned long state = 0;
                    return linux_port_state(port, &state, 6) && state == 6;
                })) << "no TIME_WAIT on " << port;
                s->close();
            } else {
                // Without this the peer would close at the end of the block and the connection
                // would no longer be established during the bind.
                keep.push_back(std::make_unique<tcp::socket>(std::move(peer)));
            }
            keep.push_back(std::move(s));
            range.low = range.high = port;
        } else if (h == holder::reserved) {
            range.low = range.high = 40001;
            range.reserved = {{40001, 40001}};
            port = 40001;
        } else {
            range.low = range.high = 40002; // no odd port at all
            port = 40002;
        }
        tcp::socket s2(ioc, tcp::v4());
        boost::system::error_code ec;
        bind_loopback(s2, ec, range);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(s2.local_endpoint().address(), kLoopback);
        // In the reserved and even cases no socket holds the port, so the system's fallback pick
        // may happen to be that very number.
        if (h != holder::reserved && h != holder::even_range) {
            EXPECT_NE(s2.local_endpoint().port(), port);
        }
    }
}

// An acceptor is bound the same way and listens.
TEST(LoopbackBind, BindsAnAcceptor) {
    boost::asio::io_context ioc;
    tcp::acceptor a(ioc);
    a.open(tcp::v4());
    boost::system::error_code ec;
    bind_loopback(a, ec);
    ASSERT_FALSE(ec) << ec.message();
    a.listen();
    EXPECT_EQ(a.local_endpoint().port() % 2, 1);
    tcp::socket c(ioc);
    c.connect(a.local_endpoint());
    tcp::socket s(ioc);
    a.accept(s);
    // Matching endpoints show that the client reached this acceptor and no other listener.
    EXPECT_EQ(s.remote_endpoint(), c.local_endpoint());
}

} // namespace
