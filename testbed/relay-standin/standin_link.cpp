#include "standin_link.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

namespace standin {

link::link(tcp::socket socket, boost::asio::ssl::context* tls, std::uint64_t number) : number_(number) {
    if (tls)
        tls_ = std::make_unique<boost::asio::ssl::stream<tcp::socket>>(std::move(socket), *tls);
    else
        plain_ = std::make_unique<tcp::socket>(std::move(socket));
    boost::system::error_code ec;
    this->socket().set_option(tcp::no_delay(true), ec);
}

std::string link::peer() const {
    boost::system::error_code ec;
    const auto& s = tls_ ? tls_->next_layer() : *plain_;
    const auto ep = s.remote_endpoint(ec);
    return ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
}

void link::start_tls(done_fn done) {
    if (!tls_) {
        done({});
        return;
    }
    tls_->async_handshake(boost::asio::ssl::stream_base::server,
                          [self = shared_from_this(), done](const boost::system::error_code& ec) { done(ec); });
}

void link::read_exact(void* out, std::size_t n, done_fn done) {
    auto handler = [self = shared_from_this(), done](const boost::system::error_code& ec, std::size_t) { done(ec); };
    if (tls_)
        boost::asio::async_read(*tls_, boost::asio::buffer(out, n), handler);
    else
        boost::asio::async_read(*plain_, boost::asio::buffer(out, n), handler);
}

void link::read_some(void* out, std::size_t n,
                     std::function<void(const boost::system::error_code&, std::size_t)> done) {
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
    if (out_.size() == 1)
        write_next();
}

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
    const auto buffer = item.view ? boost::asio::buffer(item.view, item.view_size) : boost::asio::buffer(item.owned);
    auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        out_item finished = std::move(self->out_.front());
        self->out_.pop_front();
        if (ec) {
            // The remaining items fail with the same error, in order.
            std::deque<out_item> rest;
            rest.swap(self->out_);
            if (finished.done)
                finished.done(ec);
            for (auto& r : rest)
                if (r.done)
                    r.done(ec);
            return;
        }
        if (!self->out_.empty())
            self->write_next();
        if (finished.done)
            finished.done(ec);
    };
    if (tls_)
        boost::asio::async_write(*tls_, buffer, handler);
    else
        boost::asio::async_write(*plain_, buffer, handler);
}

void link::wait(tcp::socket::wait_type type, done_fn done) {
    socket().async_wait(type, [self = shared_from_this(), done](const boost::system::error_code& ec) { done(ec); });
}

void link::post(std::function<void()> fn) {
    boost::asio::post(socket().get_executor(), std::move(fn));
}

void link::close() {
    if (closed_)
        return;
    closed_ = true;
    boost::system::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
}

} // namespace standin
