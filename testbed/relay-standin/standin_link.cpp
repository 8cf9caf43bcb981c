/*
 * Carries one connection, plain or TLS, behind a single set of asynchronous reads, writes and
 * shutdowns. Outgoing data goes through a queue with one write in flight, which keeps items in
 * order and lets the end of the stream be queued behind them. A TLS link starts on the asio stream
 * for its handshake and can later be adopted by io_, after which read_some, the queue and the
 * shutdown use non-blocking calls with waits on the socket. Pending operations hold a shared
 * pointer to the link, so it must be owned by one.
 */
#include "standin_link.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

namespace standin {

// Exactly one of tls_ and plain_ is set, and the other methods choose their path by that.
link::link(tcp::socket socket, boost::asio::ssl::context* tls, std::uint64_t number) : number_(number) {
    if (tls)
        tls_ = std::make_unique<boost::asio::ssl::stream<tcp::socket>>(std::move(socket), *tls);
    else
        plain_ = std::make_unique<tcp::socket>(std::move(socket));
    boost::system::error_code ec;
    // Small frames leave at once instead of being held back to be merged. The parameter hides the
    // method socket(), hence this->, and has been moved from already. A failure here is ignored.
    this->socket().set_option(tcp::no_delay(true), ec);
}

std::string link::peer() const {
    boost::system::error_code ec;
    const auto& s = tls_ ? tls_->next_layer() : *plain_;
    const auto ep = s.remote_endpoint(ec);
    // The endpoint can no longer be read once the peer has disconnected; "?" then keeps log lines
    // usable.
    return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Without TLS, done runs before this returns, so callers must not rely on a later callback.
void link::start_tls(done_fn done) {
    if (!tls_) {
        done({});
        return;
    }
    tls_->async_handshake(boost::asio::ssl::stream_base::server,
                          [self = shared_from_this(), done](const boost::system::error_code& ec) { done(ec); });
}

// Completes once all n bytes are in, or with an error if the stream ends sooner. The caller keeps
// out valid until done runs.
void link::read_exact(void* out, std::size_t n, done_fn done) {
    auto handler = [self = shared_from_this(), done](const boost::system::error_code& ec, std::size_t) { done(ec); };
    if (tls_)
        boost::asio::async_read(*tls_, boost::asio::buffer(out, n), handler);
    else
        boost::asio::async_read(*plain_, boost::asio::buffer(out, n), handler);
}

// Does nothing on a plain link or on a second call. Reads and writes begun afterwards take the
// adopted path.
void link::adopt_tls() {
    if (tls_ && !io_.adopted())
        io_.adopt(*tls_);
}

// The adopted link's read and write: tried at once, a wait on the socket only when they must; the completion is
// always posted, so that a caller's loop never recurses.
void link::adopted_read(void* out, std::size_t n,
                        std::function<void(const boost::system::error_code&, std::size_t)> done) {
    std::size_t got = 0;
    const auto st = io_.read(out, n, got);
    if (st == tls_socket_io::status::done || st == tls_socket_io::status::failed) {
        const boost::system::error_code ec = st == tls_socket_io::status::failed ? io_.error()
                                                                                 : boost::system::error_code();
        post([self = shared_from_this(), done, ec, got] { done(ec, got); });
        return;
    }
    // A TLS read may have to write first, so the wait follows the status rather than the direction
    // of the call. Once the socket is ready, the read is tried again from the start.
    socket().async_wait(st == tls_socket_io::status::want_read ? tcp::socket::wait_read : tcp::socket::wait_write,
                        [self = shared_from_this(), out, n, done](const boost::system::error_code& ec) {
                            if (ec)
                                return done(ec, 0);
                            self->adopted_read(out, n, done);
                        });
}

void link::adopted_write(const void* data, std::size_t n, std::size_t done_so_far,
                         std::function<void(const boost::system::error_code&, std::size_t)> done) {
    // Repeats until all n bytes are taken: if 65536 are asked for and a call takes 16384, the next
    // starts at offset 16384. With n at 0 the loop is skipped and success is posted.
    while (done_so_far < n) {
        std::size_t put = 0;
        const auto st = io_.write(static_cast<const char*>(data) + done_so_far, n - done_so_far, put, false);
        if (st == tls_socket_io::status::done) {
            done_so_far += put;
            continue;
        }
        if (st == tls_socket_io::status::failed) {
            post([self = shared_from_this(), done, ec = io_.error(), done_so_far] { done(ec, done_so_far); });
            return;
        }
        // done_so_far travels with the wait, so the retry resumes at the first byte not yet taken,
        // and an error reports how much went out.
        socket().async_wait(st == tls_socket_io::status::want_write ? tcp::socket::wait_write
                                                                    : tcp::socket::wait_read,
                            [self = shared_from_this(), data, n, done_so_far, done](const boost::system::error_code& ec) {
                                if (ec)
                                    return done(ec, done_so_far);
                                self->adopted_write(data, n, done_so_far, done);
                            });
        return;
    }
    post([self = shared_from_this(), done, n] { done({}, n); });
}

void link::read_some(void* out, std::size_t n,
                     std::function<void(const boost::system::error_code&, std::size_t)> done) {
    if (io_.adopted())
        return adopted_read(out, n, std::move(done));
    auto handler = [self = shared_from_this(), done](const boost::system::error_code& ec, std::size_t got) {
        done(ec, got);
    };
    if (tls_)
        tls_->async_read_some(boost::asio::buffer(out, n), handler);
    else
        plain_->async_read_some(boost::asio::buffer(out, n), handler);
}

void link::send(std::string bytes, done_fn done) {
    out_item item;
    item.owned = std::move(bytes);
    item.done = std::move(done);
    out_.push_back(std::move(item));
    // A size of 1 means that nothing was in flight. Otherwise the running write's handler picks
    // this item up.
    if (out_.size() == 1)
        write_next();
}

// The bytes are not copied: the caller must keep them unchanged until done runs.
void link::send_view(const void* data, std::size_t n, done_fn done) {
    out_item item;
    item.view = data;
    item.view_size = n;
    item.done = std::move(done);
    out_.push_back(std::move(item));
    if (out_.size() == 1)
        write_next();
}

void link::write_next() {
    const out_item& item = out_.front();
    // The buffer points into the front item, which stays in the queue until its write completes;
    // appending to a deque does not move existing elements.
    const auto buffer = item.view ? boost::asio::buffer(item.view, item.view_size) : boost::asio::buffer(item.owned);
    auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        out_item finished = std::move(self->out_.front());
        self->out_.pop_front();
        if (ec) {
            // The remaining items fail with the same error, in order.
            std::deque<out_item> rest;
            // The queue is emptied before any callback runs, so a callback that sends again starts
            // a fresh queue and does not disturb this loop.
            rest.swap(self->out_);
            if (finished.done)
                finished.done(ec);
            for (auto& r : rest)
                if (r.done)
                    r.done(ec);
            return;
        }
        // The next write starts before done is called. If done sends more, it finds the queue
        // occupied and just appends, so two writes never overlap; with an empty queue, its send
        // starts the write itself.
        if (!self->out_.empty())
            self->write_next();
        if (finished.done)
            finished.done(ec);
    };
    if (io_.adopted())
        adopted_write(buffer.data(), buffer.size(), 0, handler);
    else if (tls_)
        boost::asio::async_write(*tls_, buffer, handler);
    else
        boost::asio::async_write(*plain_, buffer, handler);
}

void link::end_send(done_fn done) {
    // An empty item keeps the order: the end leaves once everything queued before it has.
    send(std::string(), [self = shared_from_this(), done](const boost::system::error_code& ec) {
        if (ec)
            return done(ec);
        self->shut_write(done);
    });
}

// Ends the outgoing direction while reading stays possible. It calls itself again after each wait.
void link::shut_write(done_fn done) {
    // The link may have been closed while the end was queued or waiting.
    if (closed_)
        return done(boost::asio::error::make_error_code(boost::asio::error::bad_descriptor));
    // On an adopted link the TLS layer must finish its own shutdown before the socket's sending
    // side is closed, or what it still has to send could not leave.
    if (io_.adopted()) {
        const auto st = io_.shutdown_write();
        if (st == tls_socket_io::status::failed)
            return done(io_.error());
        if (st != tls_socket_io::status::done) {
            socket().async_wait(st == tls_socket_io::status::want_write ? tcp::socket::wait_write
                                                                        : tcp::socket::wait_read,
                                [self = shared_from_this(), done](const boost::system::error_code& ec) {
                                    if (ec)
                                        return done(ec);
                                    self->shut_write(done);
                                });
            return;
        }
    }
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_send, ec);
    done(ec);
}

void link::wait(tcp::socket::wait_type type, done_fn done) {
    socket().async_wait(type, [self = shared_from_this(), done](const boost::system::error_code& ec) { done(ec); });
}

void link::post(std::function<void()> fn) {
    boost::asio::post(socket().get_executor(), std::move(fn));
}

// Repeated calls are harmless, because the flag is set first. io_ lets go before the socket
// closes, and closing makes outstanding asynchronous operations complete with an error. Errors are
// ignored, since the peer may be gone already.
void link::close() {
    if (closed_)
        return;
    closed_ = true;
    io_.release();
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
}

} // namespace standin
