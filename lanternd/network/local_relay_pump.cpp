#include "network/local_relay_connection.h"

#include "common/loghelper.h"
#include "common/sigpipe_guard.h"

#include <boost/asio/post.hpp>

#include <cassert>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using loghelper::kv;

// A completion of the pump: holds the connection (and, for a write, the partner whose socket it writes to) and
// takes its memory from the connection's handler_memory. Called with no arguments it resumes the pump after a
// yield; with an error alone it ends a wait of a TLS link.
struct local_relay_connection::proxy_handler {
    using allocator_type = handler_allocator<void>;
    using completion = void (local_relay_connection::*)(const boost::system::error_code&, std::size_t);
    using waited = void (local_relay_connection::*)(const boost::system::error_code&);

    std::shared_ptr<local_relay_connection> self;
    ConnectionPtr partner;
    completion complete = nullptr;
    waited wait_done = nullptr;

    allocator_type get_allocator() const noexcept { return allocator_type(self->proxy_memory_); }
    void operator()(const boost::system::error_code& ec, std::size_t bytes) { ((*self).*complete)(ec, bytes); }
    void operator()(const boost::system::error_code& ec) { ((*self).*wait_done)(ec); }
    void operator()() { self->pump(); }
};

void local_relay_connection::pump() {
    if (stopped_)
        return;
    for (int chunk = 0; chunk < kProxyBurst; ++chunk) {
        if (relay_.size() == 0 && in_pipe_ == 0 && !(pipe_[0] >= 0 ? SpliceIn() : ReadProxyData()))
            return;
        if (!(in_pipe_ > 0 ? SpliceOut() : SendProxyData()))
            return;
    }
    // Long enough on this thread: the other connections get their turn first.
    uncork_partner();
    boost::asio::post(ioc_, proxy_handler{shared_from_this(), nullptr, nullptr});
}

bool local_relay_connection::tls_ready() {
    if (tls_io_.adopted())
        return true;
    if (stopped_ || !tls_stream_)
        return false;
    if (!tls_io_.adopt(*tls_stream_)) {
        LOG_ERROR(log_tag_) << "local_relay_connection::tls_ready|"
                            << kv("msg", "the TLS session still has bytes to send, not relayed")
                            << kv("islocal", kind_.local()) << kv("state", m_nProcState);
        return false;
    }
    return true;
}

bool local_relay_connection::ReadProxyData() {
    relay_.clear();
    if (is_ssl_) {
        if (!tls_ready()) {
            stop(false);
            return false;
        }
        std::size_t got = 0;
        const auto st = tls_io_.read(relay_.tail(), relay_.tail_space(), got);
        if (st == tls_socket_io::status::done) {
            relay_.resize(got);
            if (reply_watch_)
                reply_watch_->feed(relay_.data(), relay_.size());
            return true;
        }
        // Nothing more to read for now: what was held back for a fuller segment goes out before the wait.
        uncork_partner();
        if (st == tls_socket_io::status::failed) {
            handle_proxy_read(tls_io_.error(), 0);
            return false;
        }
        tcp_socket().async_wait(st == tls_socket_io::status::want_read ? tcp::socket::wait_read
                                                                       : tcp::socket::wait_write,
                                proxy_handler{shared_from_this(), nullptr, nullptr,
                                              &local_relay_connection::handle_proxy_readable});
        return false;
    }
    for (;;) {
        const ssize_t n = ::recv(socket_->native_handle(), relay_.tail(), relay_.tail_space(), MSG_DONTWAIT);
        if (n > 0) {
            relay_.resize(static_cast<std::size_t>(n));
            if (reply_watch_)
                reply_watch_->feed(relay_.data(), relay_.size());
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more to read for now: what was held back for a fuller segment goes out before the wait.
        uncork_partner();
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            socket_->async_read_some(
                boost::asio::buffer(relay_.tail(), relay_.tail_space()),
                proxy_handler{shared_from_this(), nullptr, &local_relay_connection::handle_proxy_read});
        } else {
            handle_proxy_read(n == 0 ? boost::asio::error::make_error_code(boost::asio::error::eof)
                                     : boost::system::error_code(errno, boost::system::system_category()),
                              0);
        }
        return false;
    }
}

void local_relay_connection::handle_proxy_read(const boost::system::error_code& ec, std::size_t bytes) {
    if (stopped_)
        return;
    if (ec == boost::asio::error::eof) {
        on_read_end();
        return;
    }
    if (ec) {
        LOG_INFO(log_tag_) << "local_relay_connection::handle_proxy_read|" << kv("isLocal", kind_.local())
                           << kv("state", m_nProcState) << kv("err", ec.value()) << kv("msg", ec.message());
        // The local program's end: its partner may still be writing the far end's last bytes to it.
        if (kind_.local()) {
            arm_delayed_stop(timing_.local_stop_delay, false);
        } else {
            failed_ = true;
            stop(false);
        }
        return;
    }
    // Last activity is kept at the waits of the pump, not per chunk: nothing reads it while relaying.
    touch();
    if (reply_watch_)
        reply_watch_->feed(relay_.data() + relay_.size(), bytes);
    relay_.resize(relay_.size() + bytes);
    if (SendProxyData())
        pump();
}

void local_relay_connection::handle_proxy_readable(const boost::system::error_code& ec) {
    if (stopped_)
        return;
    if (ec) {
        handle_proxy_read(ec, 0);
        return;
    }
    touch();
    pump();
}

bool local_relay_connection::SendProxyData() {
    const ConnectionPtr partner = m_pPartner.lock();
    if (!partner) {
        stop(false);
        return false;
    }
    if (!first_bytes_told_) {
        first_bytes_told_ = true;
        if (!kind_.local() && !kind_.common)
            DataNetEvent(false, DATA_EVENT_FIRST_BYTES, 0, common_text());
    }
    assert(partner->io_context().get_executor().running_in_this_thread()); // see session_services::netIOService
    // A full buffer says more is waiting: the socket may hold this chunk's tail back for a fuller segment (the
    // link runs with TCP_NODELAY, which would send every 16 KiB chunk as segments of its own). The pump pushes it
    // out whenever its read finds nothing more (uncork_partner), so nothing waits while the pump does.
    const bool more = relay_.end_offset_ == relay_.capacity();
    if (partner->is_ssl_) {
        if (!partner->tls_ready()) {
            handle_proxy_write(boost::asio::error::make_error_code(boost::asio::error::bad_descriptor), 0);
            return false;
        }
        while (relay_.size() > 0) {
            std::size_t put = 0;
            const auto st = partner->tls_io_.write(relay_.data(), relay_.size(), put, more);
            if (st == tls_socket_io::status::done) {
                relay_.consume(put);
                partner_corked_ = more;
                continue;
            }
            if (st == tls_socket_io::status::failed) {
                handle_proxy_write(partner->tls_io_.error(), 0);
                return false;
            }
            // The record stays with the session; the same bytes are offered again once the socket is ready.
            partner->tcp_socket().async_wait(st == tls_socket_io::status::want_write ? tcp::socket::wait_write
                                                                                     : tcp::socket::wait_read,
                                             proxy_handler{shared_from_this(), partner, nullptr,
                                                           &local_relay_connection::handle_proxy_writable});
            return false;
        }
        return true;
    }
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    while (relay_.size() > 0) {
        const ssize_t n = ::send(partner->socket_->native_handle(), relay_.data(), relay_.size(), flags);
        if (n >= 0) {
            relay_.consume(static_cast<std::size_t>(n));
            partner_corked_ = more;
            if (more && relay_.size() == 0)
                try_splice();
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            partner->socket_->async_write_some(
                boost::asio::buffer(relay_.data(), relay_.size()),
                proxy_handler{shared_from_this(), partner, &local_relay_connection::handle_proxy_write});
        } else {
            handle_proxy_write(boost::system::error_code(errno, boost::system::system_category()), 0);
        }
        return false;
    }
    return true;
}

void local_relay_connection::try_splice() {
    const ConnectionPtr partner = m_pPartner.lock();
    if (splice_tried_ || is_ssl_ || !partner || partner->is_ssl_ || reply_watch_)
        return;
    splice_tried_ = true;
    // Without a pipe (no descriptors left) the pump goes on copying.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    ::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kSpliceChunk)); // a smaller pipe only moves less per call
    // splice honours the sockets' own blocking mode; asio copes with a descriptor already non-blocking.
    for (int fd : {socket_->native_handle(), partner->socket_->native_handle()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sigpipe_guard::block_here();
}

bool local_relay_connection::SpliceIn() {
    for (;;) {
        const ssize_t n = ::splice(socket_->native_handle(), nullptr, pipe_[1], nullptr, kSpliceChunk,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            in_pipe_ = static_cast<std::size_t>(n);
            splice_more_ = in_pipe_ == kSpliceChunk;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        uncork_partner();
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            socket_->async_wait(tcp::socket::wait_read, proxy_handler{shared_from_this(), nullptr, nullptr,
                                                                      &local_relay_connection::handle_proxy_readable});
        } else {
            handle_proxy_read(n == 0 ? boost::asio::error::make_error_code(boost::asio::error::eof)
                                     : boost::system::error_code(errno, boost::system::system_category()),
                              0);
        }
        return false;
    }
}

bool local_relay_connection::SpliceOut() {
    const ConnectionPtr partner = m_pPartner.lock();
    if (!partner) {
        stop(false);
        return false;
    }
    assert(partner->io_context().get_executor().running_in_this_thread()); // see session_services::netIOService
    const unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK | (splice_more_ ? SPLICE_F_MORE : 0);
    while (in_pipe_ > 0) {
        const ssize_t n = ::splice(pipe_[0], nullptr, partner->socket_->native_handle(), nullptr, in_pipe_, flags);
        if (n > 0) {
            in_pipe_ -= static_cast<std::size_t>(n);
            partner_corked_ = splice_more_;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            partner->socket_->async_wait(tcp::socket::wait_write,
                                         proxy_handler{shared_from_this(), partner, nullptr,
                                                       &local_relay_connection::handle_proxy_writable});
            return false;
        }
        if (n < 0 && errno == EPIPE)
            sigpipe_guard::drop_pending();
        handle_proxy_write(n == 0 ? boost::asio::error::make_error_code(boost::asio::error::broken_pipe)
                                  : boost::system::error_code(errno, boost::system::system_category()),
                           0);
        return false;
    }
    return true;
}

void local_relay_connection::close_pipe() {
    for (int& fd : pipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    in_pipe_ = 0;
}

void local_relay_connection::handle_proxy_write(const boost::system::error_code& ec, std::size_t bytes) {
    if (stopped_)
        return;
    if (ec) {
        LOG_INFO(log_tag_) << "local_relay_connection::handle_proxy_write|" << kv("isLocal", kind_.local())
                           << kv("state", m_nProcState) << kv("err", ec.value()) << kv("msg", ec.message());
        failed_ = true;
        stop(false);
        return;
    }
    touch();
    relay_.consume(bytes);
    // The rest of a partial write goes first; the next read only when the buffer is empty.
    if (relay_.size() > 0 && !SendProxyData())
        return;
    pump();
}

void local_relay_connection::handle_proxy_writable(const boost::system::error_code& ec) {
    handle_proxy_write(ec, 0);
}

void local_relay_connection::on_read_end() {
    if (!kind_.common)
        LOG_INFO(log_tag_) << "local_relay_connection::on_read_end|" << kv("isLocal", kind_.local())
                           << kv("state", m_nProcState) << kv("partnerEnded", partner_ended_);
    const ConnectionPtr partner = m_pPartner.lock();
    if (!partner) {
        stop(false);
        return;
    }
    // A read comes only after the last bytes read have all been written, so nothing of this direction is left.
    if (!end_partner_write())
        return;
    read_ended_ = true;
    if (partner_ended_) {
        stop(false);
        return;
    }
    boost::asio::post(partner->io_context(), [partner] { partner->on_partnerEnd(); });
    // The far end's last bytes may still be on their way here; they are written until both directions are
    // done, or until the delay ends. A file connection's far end that ended first leaves the local program
    // (the FTP server) to read what came and close; stopping it sooner would cut a transfer not yet taken.
    arm_delayed_stop(kind_.common && !kind_.local() ? timing_.far_end_wait : timing_.local_stop_delay, false);
}

bool local_relay_connection::end_partner_write() {
    const ConnectionPtr partner = m_pPartner.lock();
    partner_corked_ = false;
    if (!partner) {
        stop(false);
        return false;
    }
    assert(partner->io_context().get_executor().running_in_this_thread()); // see session_services::netIOService
    if (partner->is_ssl_) {
        if (!partner->tls_ready()) {
            handle_proxy_write(boost::asio::error::make_error_code(boost::asio::error::bad_descriptor), 0);
            return false;
        }
        const auto st = partner->tls_io_.shutdown_write();
        if (st == tls_socket_io::status::failed) {
            handle_proxy_write(partner->tls_io_.error(), 0);
            return false;
        }
        if (st != tls_socket_io::status::done) {
            partner->tcp_socket().async_wait(st == tls_socket_io::status::want_write ? tcp::socket::wait_write
                                                                                     : tcp::socket::wait_read,
                                             proxy_handler{shared_from_this(), partner, nullptr,
                                                           &local_relay_connection::handle_end_writable});
            return false;
        }
    }
    // After a TLS end too: a peer that reads only the socket sees it as well.
    if (::shutdown(partner->tcp_socket().native_handle(), SHUT_WR) != 0 && errno != ENOTCONN) {
        handle_proxy_write(boost::system::error_code(errno, boost::system::system_category()), 0);
        return false;
    }
    return true;
}

void local_relay_connection::handle_end_writable(const boost::system::error_code& ec) {
    if (stopped_)
        return;
    if (ec) {
        handle_proxy_write(ec, 0);
        return;
    }
    on_read_end();
}

void local_relay_connection::on_partnerEnd() {
    if (stopped_)
        return;
    partner_ended_ = true;
    if (read_ended_)
        stop(false);
}

void local_relay_connection::uncork_partner() {
    if (!partner_corked_)
        return;
    partner_corked_ = false;
    // Switching TCP_NODELAY on (it stays on) sends what the socket holds back.
    if (auto partner = m_pPartner.lock())
        partner->set_nodelay();
}
