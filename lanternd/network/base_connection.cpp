/*
 * Creates, closes and replaces the socket of a connection, and sets or queries its TCP options.
 * The TLS choice made in the constructor decides for good which of the two socket pointers is
 * used. For a TLS connect the stream is renewed first, while the keep-alive helpers work on the
 * descriptor beneath it.
 */
#include "network/base_connection.h"

#include "common/remote_config.h"
#include "network/tls_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

base_connection::base_connection(boost::asio::io_context& ioc, boost::asio::ssl::context* tls_context)
    : ioc_(ioc), tls_context_(tls_context), timer_(ioc), is_ssl_(tls_context != nullptr) {
    // Just one of the two pointers is filled; tcp_socket() dereferences by is_ssl_ without a null
    // check.
    if (is_ssl_)
        tls_stream_ = std::make_shared<tls_stream>(ioc_, *tls_context_);
    else
        socket_ = std::make_shared<tcp::socket>(ioc_);
}

base_connection::~base_connection() = default;

void base_connection::close() {
    // Cleared before the descriptor closes, so a thread polling isOpen() does not see a closed
    // socket as open.
    open_.store(false);
    boost::system::error_code ec;
    if (tls_stream_ && tls_stream_->next_layer().is_open())
        tls_stream_->next_layer().close(ec);
    if (socket_ && socket_->is_open())
        socket_->close(ec);
}

void base_connection::renew_tls_stream(bool as_client, bool check_name) {
    if (!is_ssl_)
        return;
    // The trust anchors go into the shared context before a stream is built from it.
    if (as_client)
        tls_client::ensure_trust(*tls_context_, Singleton<remote_config>::instance()->getCaFile());
    open_.store(false);
    // Pending handlers of the old stream hold their own reference, so replacing the pointer does
    // not destroy it under them.
    tls_stream_ = std::make_shared<tls_stream>(ioc_, *tls_context_);
    if (as_client)
        tls_client::prepare_stream(*tls_stream_, peer_host_, check_name);
}

std::string base_connection::tls_failure_reason(const boost::system::error_code& ec) {
    return tls_stream_ ? tls_client::failure_reason(*tls_stream_, ec) : ec.message();
}

std::optional<base_connection::tcp::endpoint> base_connection::peer_endpoint() const {
    boost::system::error_code ec;
    auto v6 = boost::asio::ip::make_address_v6(peer_host_, ec);
    if (!ec)
        return tcp::endpoint(v6, static_cast<unsigned short>(peer_port_));
    auto v4 = boost::asio::ip::make_address_v4(peer_host_, ec);
    if (!ec)
        return tcp::endpoint(v4, static_cast<unsigned short>(peer_port_));
    return std::nullopt;
}

bool base_connection::enable_link_probes(bool give_up) {
    const int fd = tcp_socket().native_handle();
    const remote_config::link_keepalive k = Singleton<remote_config>::instance()->getLinkKeepAlive();
    // Without give_up the probes only show the link; the system gives up on its own only after minutes.
    const int on = 1, idle = k.idle_s, interval = k.interval_s, probes = give_up ? k.count : 127;
    // Zero leaves the time-out to the system's default.
    const unsigned user_timeout = give_up ? static_cast<unsigned>(k.user_timeout_ms) : 0u;
    // The chain stops at the first failure, and options set before it stay set.
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) == 0;
}

std::chrono::milliseconds base_connection::unanswered_for() const {
    // The cast is needed because tcp_socket() is not const; the handle is just read.
    const int fd = const_cast<base_connection*>(this)->tcp_socket().native_handle();
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return std::chrono::milliseconds(0);
    // Probes the peer answers (also those of a peer whose window is closed) and data it acknowledges reset both
    // counters; a peer that is merely slow to read is not silent.
    if (info.tcpi_probes == 0 && info.tcpi_retransmits == 0)
        return std::chrono::milliseconds(0);
    // The kernel reports this as milliseconds since the last acknowledgement arrived.
    return std::chrono::milliseconds(info.tcpi_last_ack_recv);
}

bool base_connection::set_nodelay() {
    boost::system::error_code ec;
    tcp_socket().set_option(tcp::no_delay(true), ec);
    return !ec;
}
