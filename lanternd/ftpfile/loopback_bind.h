#pragma once
// Binding a socket or an acceptor to 127.0.0.1 on a port of its own, cheaply while many closed connections wait
// in TIME_WAIT. The system's own pick (port 0) scans its range for a port that no socket holds at all, so once
// thousands of recent connections hold ports each bind walks thousands of them (milliseconds per bind, on the
// thread that binds). Here odd ports are drawn at random from the system's range and bound as they are: each try
// costs one look at that port, and a port held by any socket (a listener, a connection, one in TIME_WAIT) is
// refused without address reuse, so the bound end stays this socket's alone. Connects keep the even ports, as
// the system arranges. Any thread.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct loopback_port_range {
    std::uint16_t low = 32768;
    std::uint16_t high = 60999;                                // inclusive
    std::vector<std::pair<std::uint16_t, std::uint16_t>> reserved; // inclusive, never drawn

    // The system's ranges from ip_local_port_range and ip_local_reserved_ports, read once; the defaults
    // above when they cannot be read.
    static const loopback_port_range& system();
    // From the texts of those two files; a range text that does not read keeps the defaults.
    static loopback_port_range parse(const std::string& range_text, const std::string& reserved_text);
    bool is_reserved(std::uint16_t port) const;
};

// How many drawn ports are tried before the system's own pick.
constexpr int kLoopbackBindTries = 64;

// Binds the open IPv4 socket (no address reuse set) to 127.0.0.1: a drawn port, else port 0. ec as bind's.
void bind_loopback(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec,
                   const loopback_port_range& range = loopback_port_range::system());
void bind_loopback(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec,
                   const loopback_port_range& range = loopback_port_range::system());
