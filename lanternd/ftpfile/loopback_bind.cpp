/*
 * Binds a socket or acceptor to a loopback port drawn from the system's ephemeral range. The range
 * and its reserved parts are parsed from two kernel texts on first use and kept for the process,
 * so later changes there go unseen. Both public overloads run one template, which tries drawn
 * ports and then falls back to port 0.
 */
#include "ftpfile/loopback_bind.h"

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string first_line(const char* path) {
    // An unreadable file gives an empty text, which parse() turns into the defaults.
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

template <class Socket>
void bind_drawn(Socket& socket, boost::system::error_code& ec, const loopback_port_range& range) {
    using boost::asio::ip::tcp;
    const auto loopback = boost::asio::ip::address_v4::loopback();
    // The odd ports of the range, by index.
    const unsigned first_odd = range.low | 1u;
    if (first_odd <= range.high) {
        // For 32768 to 60999, first_odd is 32769 and count 14116; the last index, 14115, gives
        // 60999.
        const unsigned count = (range.high - first_odd) / 2 + 1;
        // One generator per thread, so concurrent binds need no lock.
        thread_local std::minstd_rand draw{std::random_device{}()};
        std::uniform_int_distribution<unsigned> pick(0, count - 1);
        for (int i = 0; i < kLoopbackBindTries; ++i) {
            const auto port = static_cast<std::uint16_t>(first_odd + 2 * pick(draw));
            // A reserved draw still uses up a try, so a fully reserved range ends too.
            if (range.is_reserved(port))
                continue;
            socket.bind(tcp::endpoint(loopback, port), ec);
            // Only a port in use earns another draw; other errors go straight to the caller.
            if (!ec || ec != boost::asio::error::address_in_use)
                return;
        }
    }
    // Also reached when the range holds no odd port; ec from the last try is overwritten.
    socket.bind(tcp::endpoint(loopback, 0), ec);
}

} // namespace

loopback_port_range loopback_port_range::parse(const std::string& range_text, const std::string& reserved_text) {
    loopback_port_range range;
    {
        std::stringstream in(range_text);
        unsigned low = 0, high = 0;
        // Both bounds are checked before either is stored, so the defaults are never half
        // replaced.
        if (in >> low >> high && low > 0 && low <= high && high <= 65535) {
            range.low = static_cast<std::uint16_t>(low);
            range.high = static_cast<std::uint16_t>(high);
        }
    }
    std::stringstream items(reserved_text);
    std::string item;
    while (std::getline(items, item, ',')) {
        unsigned a = 0, b = 0;
        char dash = 0;
        std::stringstream one(item);
        if (!(one >> a))
            continue;
        b = a;
        // "8080" becomes 8080 to 8080, "9000-9010" reads its end after the dash, and "7x" is
        // dropped.
        if (one >> dash && (dash != '-' || !(one >> b)))
            continue;
        if (a <= b && b <= 65535)
            range.reserved.emplace_back(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b));
    }
    return range;
}

const loopback_port_range& loopback_port_range::system() {
    static const loopback_port_range range = parse(first_line("/proc/sys/net/ipv4/ip_local_port_range"),
                                                   first_line("/proc/sys/net/ipv4/ip_local_reserved_ports"));
    return range;
}

bool loopback_port_range::is_reserved(std::uint16_t port) const {
    for (const auto& [a, b] : reserved)
        if (port >= a && port <= b)
            return true;
    return false;
}

void bind_loopback(boost::asio::ip::tcp::socket& socket, boost::system::error_code& ec,
                   const loopback_port_range& range) {
    bind_drawn(socket, ec, range);
}

void bind_loopback(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec,
                   const loopback_port_range& range) {
    bind_drawn(acceptor, ec, range);
}
