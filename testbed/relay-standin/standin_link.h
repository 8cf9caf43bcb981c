#pragma once
// One accepted connection of the relay stand-in, plain or TLS, with the reads and the queued writes its users
// need. Everything runs on the stand-in's one io_context thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "network/tls_socket_io.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace standin {

class link : public std::enable_shared_from_this<link> {
public:
    using tcp = boost::asio::ip::tcp;
    using done_fn = std::function<void(const boost::system::error_code&)>;

    link(tcp::socket socket, boost::asio::ssl::context* tls, std::uint64_t number);

    // The server side of the TLS handshake (nothing to do for a plain link).
    void start_tls(done_fn done);
    // Exactly n bytes into out (which must live until done).
    void read_exact(void* out, std::size_t n, done_fn done);
    // Whatever one read delivers, up to n bytes.
    void read_some(void* out, std::size_t n, std::function<void(const boost::system::error_code&, std::size_t)> done);
    // Queues bytes; they leave in order, one write at a time. done (optional) runs when these bytes are written.
    void send(std::string bytes, done_fn done = {});
    // Queues a view of caller-owned bytes (which must live until done).
    void send_view(const void* data, std::size_t n, done_fn done);
    // After every queued byte, ends this link's outgoing stream (a TLS link's close_notify, then the socket's
    // write direction); reading goes on. done runs once the end is out.
    void end_send(done_fn done);
    void close();
    bool closed() const { return closed_; }
    // Whether every queued byte has been written.
    bool idle() const { return out_.empty(); }

    // Moves a TLS link's session onto its socket (no operation of the link may be pending): from then on its reads
    // and writes are non-blocking calls that wait on the reactor only when they must.
    void adopt_tls();
    bool adopted() const { return io_.adopted(); }
    // The adopted link's calls, for the relaying loop (same meaning as tls_socket_io's).
    tls_socket_io& tls_io() { return io_; }

    // For the splice path of plain links: the descriptor and a wait for it to become readable or writable.
    int native_fd() { return socket().native_handle(); }
    void wait(tcp::socket::wait_type type, done_fn done);
    // Runs fn later on the link's io_context.
    void post(std::function<void()> fn);

    std::uint64_t number() const { return number_; }
    bool is_tls() const { return tls_ != nullptr; }
    std::string peer() const;

private:
    struct out_item {
        std::string owned;
        const void* view = nullptr;
        std::size_t view_size = 0;
        done_fn done;
    };
    void write_next();
    void shut_write(done_fn done);
    void adopted_read(void* out, std::size_t n, std::function<void(const boost::system::error_code&, std::size_t)> done);
    void adopted_write(const void* data, std::size_t n, std::size_t done_so_far,
                       std::function<void(const boost::system::error_code&, std::size_t)> done);
    tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

    std::unique_ptr<boost::asio::ssl::stream<tcp::socket>> tls_;
    std::unique_ptr<tcp::socket> plain_;
    tls_socket_io io_;
    std::deque<out_item> out_;
    bool closed_ = false;
    const std::uint64_t number_;
};

} // namespace standin
