#pragma once
// Carries a TLS session straight on its socket once the Boost.Asio TLS stream that set it up has no operation
// left (after the handshake and the heads): SSL_read and SSL_write are called at once, without blocking, on a BIO
// over the descriptor, and the caller waits on the reactor only for what a call reports it needs. The stream's
// engine keeps the session in a memory BIO pair with two more copies of every byte; taking it over drops them.
// Ciphertext that the stream had already taken in but the session not yet read is handed on first: what sits in
// the BIO pair and what the stream read from the socket but had no room to put into the pair yet. Used on the
// socket's io thread only. Header-only: the relay stand-in of the tests drives its TLS pairs the same way.

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include <sys/socket.h>

namespace tls_socket_io_detail {

// The stream keeps the ciphertext it read ahead of its BIO pair in a member it does not expose; an explicit
// instantiation may name a private member, and the friend it defines hands the member's pointer on.
using tcp_tls_stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using core_member = boost::asio::ssl::detail::stream_core tcp_tls_stream::*;

template <typename Tag, core_member Member> struct expose_core {
    friend core_member stream_core_of(Tag) { return Member; }
};

struct core_tag {
    friend core_member stream_core_of(core_tag);
};

template struct expose_core<core_tag, &tcp_tls_stream::core_>;

inline boost::asio::ssl::detail::stream_core& core(tcp_tls_stream& stream) {
    return stream.*stream_core_of(core_tag{});
}

} // namespace tls_socket_io_detail

class tls_socket_io {
public:
    enum class status { done, want_read, want_write, failed };

    tls_socket_io() = default;
    tls_socket_io(const tls_socket_io&) = delete;
    tls_socket_io& operator=(const tls_socket_io&) = delete;
    ~tls_socket_io() { release(); }

    bool adopted() const { return ssl_ != nullptr; }

    // Moves the session of stream (no operation of it pending) onto its socket. False, with nothing changed,
    // when the stream still holds bytes to send: it must finish writing them first.
    bool adopt(tls_socket_io_detail::tcp_tls_stream& stream) {
        boost::asio::ssl::detail::stream_core& core = tls_socket_io_detail::core(stream);
        SSL* ssl = stream.native_handle();
        BIO* old = SSL_get_rbio(ssl);
        if (old && BIO_ctrl_wpending(old) > 0)
            return false;
        // What the stream has received and the session not yet read goes first, in the order it came: the BIO
        // pair's bytes, then what the stream read after them.
        leftover_.clear();
        leftover_pos_ = 0;
        if (old) {
            const std::size_t pending = BIO_ctrl_pending(old);
            if (pending > 0) {
                leftover_.resize(pending);
                const int got = BIO_read(old, leftover_.data(), static_cast<int>(pending));
                leftover_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            }
        }
        const auto* unput = static_cast<const unsigned char*>(core.input_.data());
        leftover_.insert(leftover_.end(), unput, unput + core.input_.size());
        core.input_ = boost::asio::const_buffer();
        const int fd = stream.next_layer().native_handle();
        BIO* bio = BIO_new(method());
        if (!bio)
            return false;
        BIO_set_data(bio, this);
        BIO_set_init(bio, 1);
        fd_ = fd;
        ssl_ = ssl;
        bio_ = bio;
        SSL_set_bio(ssl, bio, bio); // frees the stream's end of its BIO pair
        // Record buffers are kept (the stream's engine lets them go while idle, one allocation per record), and
        // a read takes what the socket has, not five bytes of head first.
        SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
        SSL_set_read_ahead(ssl, 1);
        return true;
    }

    // Detaches from the socket (before it closes, so that its number is never used again); later calls fail.
    void release() {
        if (bio_)
            BIO_set_data(bio_, nullptr);
        bio_ = nullptr;
        ssl_ = nullptr;
        fd_ = -1;
    }

    // One read of decrypted bytes into data (got > 0 when done). The end of the peer's stream is a failure with
    // asio's eof, as on a plain socket.
    status read(void* data, std::size_t size, std::size_t& got) {
        got = 0;
        if (!ssl_)
            return fail(boost::asio::error::bad_descriptor);
        more_ = false; // what a read may have to send (a key update) is not held back
        const int n = SSL_read(ssl_, data, static_cast<int>(size > INT_MAX ? INT_MAX : size));
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return status::done;
        }
        return after(n);
    }

    // Writes whole records of data (put bytes of it when done). more: further bytes follow at once, so the
    // socket may hold the last segment back for a fuller one (MSG_MORE). After want_write the same bytes must be
    // offered again.
    status write(const void* data, std::size_t size, std::size_t& put, bool more) {
        put = 0;
        if (!ssl_)
            return fail(boost::asio::error::bad_descriptor);
        more_ = more;
        const int n = SSL_write(ssl_, data, static_cast<int>(size > INT_MAX ? INT_MAX : size));
        if (n > 0) {
            put = static_cast<std::size_t>(n);
            return status::done;
        }
        return after(n);
    }

    // Ends this side's stream (a close_notify); reads go on until the peer ends its own. After want_write the
    // call is made again.
    status shutdown_write() {
        if (!ssl_)
            return fail(boost::asio::error::bad_descriptor);
        more_ = false;
        const int n = SSL_shutdown(ssl_);
        if (n >= 0)
            return status::done;
        return after(n);
    }

    // The failure of the last call that reported failed.
    const boost::system::error_code& error() const { return error_; }

private:
    status fail(const boost::system::error_code& ec) {
        error_ = ec;
        return status::failed;
    }
    template <typename E> status fail(E e) { return fail(boost::asio::error::make_error_code(e)); }

    status after(int n) {
        const int reason = SSL_get_error(ssl_, n);
        switch (reason) {
        case SSL_ERROR_WANT_READ:
            return status::want_read;
        case SSL_ERROR_WANT_WRITE:
            return status::want_write;
        case SSL_ERROR_ZERO_RETURN:
            return fail(boost::asio::error::eof);
        case SSL_ERROR_SYSCALL:
            ERR_clear_error();
            if (errno_ != 0)
                return fail(boost::system::error_code(errno_, boost::system::system_category()));
            return fail(boost::asio::error::eof);
        default: {
            const unsigned long e = ERR_get_error();
            ERR_clear_error();
            return fail(boost::system::error_code(static_cast<int>(e), boost::asio::error::get_ssl_category()));
        }
        }
    }

    static tls_socket_io* owner(BIO* bio) { return static_cast<tls_socket_io*>(BIO_get_data(bio)); }

    static int bio_read(BIO* bio, char* out, int size) {
        BIO_clear_retry_flags(bio);
        tls_socket_io* self = owner(bio);
        if (!self || self->fd_ < 0 || size <= 0)
            return -1;
        if (self->leftover_pos_ < self->leftover_.size()) {
            const std::size_t n =
                std::min(static_cast<std::size_t>(size), self->leftover_.size() - self->leftover_pos_);
            std::memcpy(out, self->leftover_.data() + self->leftover_pos_, n);
            self->leftover_pos_ += n;
            return static_cast<int>(n);
        }
        for (;;) {
            const ssize_t n = ::recv(self->fd_, out, static_cast<std::size_t>(size), MSG_DONTWAIT);
            if (n >= 0) {
                self->errno_ = 0;
                return static_cast<int>(n); // 0: the peer's end of stream
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                BIO_set_retry_read(bio);
                return -1;
            }
            self->errno_ = errno;
            return -1;
        }
    }

    static int bio_write(BIO* bio, const char* in, int size) {
        BIO_clear_retry_flags(bio);
        tls_socket_io* self = owner(bio);
        if (!self || self->fd_ < 0)
            return -1;
        const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (self->more_ ? MSG_MORE : 0);
        for (;;) {
            const ssize_t n = ::send(self->fd_, in, static_cast<std::size_t>(size), flags);
            if (n >= 0)
                return static_cast<int>(n);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                BIO_set_retry_write(bio);
                return -1;
            }
            self->errno_ = errno;
            return -1;
        }
    }

    static long bio_ctrl(BIO* bio, int cmd, long, void*) {
        tls_socket_io* self = owner(bio);
        switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_PENDING:
            return self ? static_cast<long>(self->leftover_.size() - self->leftover_pos_) : 0;
        default:
            return 0;
        }
    }

    static BIO_METHOD* method() {
        // Made once and kept for the life of the process.
        static BIO_METHOD* const m = [] {
            BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls_socket_io");
            BIO_meth_set_write(made, &tls_socket_io::bio_write);
            BIO_meth_set_read(made, &tls_socket_io::bio_read);
            BIO_meth_set_ctrl(made, &tls_socket_io::bio_ctrl);
            return made;
        }();
        return m;
    }

    SSL* ssl_ = nullptr;
    BIO* bio_ = nullptr;
    int fd_ = -1;
    bool more_ = false;
    int errno_ = 0;
    std::vector<unsigned char> leftover_;
    std::size_t leftover_pos_ = 0;
    boost::system::error_code error_;
};
