#pragma once
// The socket holder shared by the command channel and the data connections: one TCP connection, plain or inside
// a TLS stream, its io_context, one timer, the stop flag, the connection status, the last activity and the log
// tag. It does no protocol work; the derived classes start connects, reads, writes and timer waits through the
// helpers below, which pick the TLS stream or the plain socket. Used on the io_context's thread, except isOpen().

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

class base_connection {
public:
    using tcp = boost::asio::ip::tcp;
    using tls_stream = boost::asio::ssl::stream<tcp::socket>;
    using clock = std::chrono::steady_clock;

    // connStatus values.
    enum { status_not_connected = 1, status_connected = 2, status_connecting = 3 };

    base_connection(boost::asio::io_context& ioc, boost::asio::ssl::context* tls_context);
    virtual ~base_connection();

    base_connection(const base_connection&) = delete;
    base_connection& operator=(const base_connection&) = delete;

    // Closes the descriptor (no TLS shutdown exchange); pending operations complete with operation_aborted.
    // Closing a closed or never-opened socket does nothing.
    void close();
    // Whether the socket is connected and not closed. Safe from any thread (the owner polls it).
    bool isOpen() const { return open_.load(); }
    bool isSsl() const { return is_ssl_; }

    boost::asio::io_context& io_context() { return ioc_; }
    const std::string& peerHost() const { return peer_host_; }
    int peerPort() const { return peer_port_; }
    int getConnStatus() const { return connStatus; }
    const std::string& logTag() const { return log_tag_; }
    void setLogTag(const std::string& tag) { log_tag_ = tag; }

    // The TCP socket itself (under the TLS stream when there is one); acceptors accept into it.
    tcp::socket& tcp_socket() { return is_ssl_ ? tls_stream_->next_layer() : *socket_; }

protected:
    // A fresh TLS stream on the io_context replaces the previous one (before a connect). As a client it verifies
    // the server against the context's trust anchors (loaded from the `cafile` setting) and, with check_name, that
    // its certificate names the peer host.
    void renew_tls_stream(bool as_client, bool check_name = true);
    // Why the TLS handshake of the current stream failed, for the log (the certificate check's reason, if any).
    std::string tls_failure_reason(const boost::system::error_code& ec);
    // The peer host read as IPv6 text or else IPv4 text, with the peer port; empty when it is neither.
    std::optional<tcp::endpoint> peer_endpoint() const;
    // Switches TCP_NODELAY on; false when that fails.
    bool set_nodelay();
    // Has the system probe the peer once nothing came in for the keep-alive settings' idle time, every interval
    // after that (the peer's system answers), so that an idle but healthy link still shows answers. With
    // give_up the system also ends the connection (its reads fail with a time-out) once the peer has answered
    // nothing for the settings' user time-out; without it the system waits for minutes and the caller decides.
    // False when an option could not be set.
    bool enable_link_probes(bool give_up);
    // How long the peer has answered nothing (no acknowledgement) while something of this side waits for an
    // answer (a probe or data sent again); zero when nothing waits or the socket cannot be asked.
    std::chrono::milliseconds unanswered_for() const;
    // Marks the socket as connected for isOpen().
    void note_open() { open_.store(tcp_socket().is_open()); }

    void touch() { last_activity_ = clock::now(); }
    clock::duration idle() const { return clock::now() - last_activity_; }

    template <typename Handler> void async_connect_socket(const tcp::endpoint& endpoint, Handler&& handler) {
        if (is_ssl_)
            tls_stream_->next_layer().async_connect(endpoint, hold_stream(std::forward<Handler>(handler)));
        else
            socket_->async_connect(endpoint, std::forward<Handler>(handler));
    }
    // The TLS helpers hold the stream they started on until they complete: a reconnect replaces tls_stream_
    // while the aborted operations of the old stream may still be queued.
    template <typename Buffers, typename Handler> void async_read_some_any(const Buffers& buffers, Handler&& handler) {
        if (is_ssl_)
            tls_stream_->async_read_some(buffers, hold_stream(std::forward<Handler>(handler)));
        else
            socket_->async_read_some(buffers, std::forward<Handler>(handler));
    }
    // Writes all of buffers (a composed write) or fails on the first error.
    template <typename Buffers, typename Handler> void async_write_all(const Buffers& buffers, Handler&& handler) {
        if (is_ssl_)
            boost::asio::async_write(*tls_stream_, buffers, hold_stream(std::forward<Handler>(handler)));
        else
            boost::asio::async_write(*socket_, buffers, std::forward<Handler>(handler));
    }
    template <typename Handler>
    void async_tls_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler) {
        tls_stream_->async_handshake(type, hold_stream(std::forward<Handler>(handler)));
    }

    boost::asio::io_context& ioc_;
    boost::asio::ssl::context* tls_context_;
    std::shared_ptr<tls_stream> tls_stream_;
    std::shared_ptr<tcp::socket> socket_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
    std::string peer_host_;
    int peer_port_ = 0;
    clock::time_point last_activity_ = clock::now();
    int connStatus = status_not_connected;
    std::string log_tag_;
    const bool is_ssl_;

private:
    template <typename Handler> auto hold_stream(Handler&& handler) {
        return [stream = tls_stream_, h = std::forward<Handler>(handler)](auto&&... args) mutable {
            h(std::forward<decltype(args)>(args)...);
        };
    }

    std::atomic<bool> open_{false};
};
