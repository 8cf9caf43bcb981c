#include "network/tls_socket_io.h"

#include "network/tests/test_certs.h"
#include "network/tls_client.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <poll.h>

using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) % 251);
    return s;
}

// Waits until fd is ready for what the last call asked; false after the deadline.
bool wait_socket(int fd, tls_socket_io::status st, std::chrono::milliseconds limit = 5s) {
    pollfd p{fd, static_cast<short>(st == tls_socket_io::status::want_write ? POLLOUT : POLLIN), 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

std::string read_all(tls_socket_io& io, int fd, std::size_t n) {
    std::string got;
    char buf[8192];
    while (got.size() < n) {
        std::size_t part = 0;
        const auto st = io.read(buf, std::min(sizeof buf, n - got.size()), part);
        if (st == tls_socket_io::status::done)
            got.append(buf, part);
        else if (st == tls_socket_io::status::failed || !wait_socket(fd, st))
            return got + "<read: " + io.error().message() + ">";
    }
    return got;
}

bool write_all(tls_socket_io& io, int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        std::size_t put = 0;
        const auto st = io.write(data.data() + off, std::min<std::size_t>(data.size() - off, 65536), put, false);
        if (st == tls_socket_io::status::done)
            off += put;
        else if (st == tls_socket_io::status::failed || !wait_socket(fd, st))
            return false;
    }
    return true;
}

// A TLS client stream that has read a head through asio, and a server on a thread that sent the head followed at
// once by more records.
class taken_over_stream : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = dir_.str();
        ASSERT_TRUE(testcerts::make_authority(d, "ca"));
        ASSERT_TRUE(testcerts::make_server(d, "ca", "peer", "IP:127.0.0.1"));
        ASSERT_TRUE(tls_client::ensure_trust(client_ctx_, d + "ca.pem"));
        server_ctx_.use_certificate_chain_file(d + "peer.pem");
        server_ctx_.use_private_key_file(d + "peer.key", boost::asio::ssl::context::pem);
    }

    // The server sends head and after, then reads back.size() bytes (into the future) and sends back.
    void start_server(const std::string& head, const std::string& after, std::size_t back_size,
                      const std::string& back) {
        server_ = std::thread([this, head, after, back_size, back] {
            boost::system::error_code ec;
            boost::asio::ssl::stream<tcp::socket> s(server_ioc_, server_ctx_);
            acceptor_.accept(s.next_layer(), ec);
            s.handshake(boost::asio::ssl::stream_base::server, ec);
            boost::asio::write(s, boost::asio::buffer(head), ec);
            boost::asio::write(s, boost::asio::buffer(after), ec);
            std::string got(back_size, '\0');
            boost::asio::read(s, boost::asio::buffer(&got[0], got.size()), ec);
            server_got_.set_value(ec ? "server: " + ec.message() : got);
            boost::asio::write(s, boost::asio::buffer(back), ec);
            char sink[256];
            while (!ec)
                s.read_some(boost::asio::buffer(sink), ec);
        });
    }

    void connect_and_read_head(std::size_t head_size) {
        client_->next_layer().connect(acceptor_.local_endpoint());
        client_->handshake(boost::asio::ssl::stream_base::client);
        std::string head(head_size, '\0');
        boost::asio::read(*client_, boost::asio::buffer(&head[0], head.size()));
        head_ = head;
    }

    // Waits until the BIO pair holds at least n bytes of ciphertext the session has not read yet.
    bool wait_pending(std::size_t n) {
        // The stream reads only when the session wants input, so the rest of what came is pulled in by hand
        // until n bytes wait: exactly what the stream itself would have put there.
        auto& core = tls_socket_io_detail::core(*client_);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (BIO_ctrl_pending(SSL_get_rbio(client_->native_handle())) < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            char buf[4096];
            boost::system::error_code ec;
            const std::size_t room = std::min(sizeof buf, n - BIO_ctrl_pending(SSL_get_rbio(client_->native_handle())));
            const std::size_t got = client_->next_layer().read_some(boost::asio::buffer(buf, room), ec);
            if (ec)
                return false;
            core.engine_.put_input(boost::asio::buffer(buf, got));
        }
        return true;
    }

    // Moves the last `keep` bytes of the BIO pair's unread ciphertext into the stream's read-ahead buffer, the
    // state the stream is in when a read brought more than the pair had room for.
    void move_tail_to_read_ahead(std::size_t keep) {
        auto& core = tls_socket_io_detail::core(*client_);
        BIO* rbio = SSL_get_rbio(client_->native_handle());
        std::string all(BIO_ctrl_pending(rbio), '\0');
        ASSERT_EQ(BIO_read(rbio, &all[0], static_cast<int>(all.size())), static_cast<int>(all.size()));
        ASSERT_GT(all.size(), keep);
        const std::size_t front = all.size() - keep;
        core.engine_.put_input(boost::asio::buffer(all.data(), front));
        std::memcpy(core.input_buffer_space_.data(), all.data() + front, keep);
        core.input_ = boost::asio::buffer(core.input_buffer_space_.data(), keep);
    }

    // Ends the last round (its server thread sees the close) and makes a new client stream.
    void next_round() {
        if (client_)
            client_->next_layer().close();
        if (server_.joinable())
            server_.join();
        client_ = std::make_unique<boost::asio::ssl::stream<tcp::socket>>(client_ioc_, client_ctx_);
        server_got_ = std::promise<std::string>();
    }

    void TearDown() override {
        if (client_)
            client_->next_layer().close();
        if (server_.joinable())
            server_.join();
    }

    testsupport::temp_dir dir_;
    boost::asio::ssl::context client_ctx_{boost::asio::ssl::context::tls_client};
    boost::asio::ssl::context server_ctx_{boost::asio::ssl::context::tls_server};
    boost::asio::io_context server_ioc_, client_ioc_;
    tcp::acceptor acceptor_{server_ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::unique_ptr<boost::asio::ssl::stream<tcp::socket>> client_;
    std::thread server_;
    std::promise<std::string> server_got_;
    std::string head_;
};

} // namespace

// Records the stream had taken in before the take-over, whether in its BIO pair or read ahead of it and split
// between the two, reach the reader whole and in order; then bulk goes both ways on the adopted session.
TEST_F(taken_over_stream, ReadAheadAndBioBytesAreHandedOnThenBulkFlowsBothWays) {
    struct row {
        const char* name;
        std::size_t after;   // bytes the server sends right behind the head
        std::size_t pending; // ciphertext waiting in the stream at the take-over
        std::size_t ahead;   // of it, bytes read ahead of the BIO pair
    };
    const row rows[] = {
        {"nothing waits", 0, 0, 0},
        {"BIO pair only", 3000, 1000, 0},
        {"a record split between the BIO pair and the read-ahead", 40000, 9000, 5000},
        {"read-ahead only", 3000, 1000, 1000},
    };
    const std::string head = pattern(78, 1), up = pattern(1 << 20, 3), down = pattern(1 << 20, 4);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        next_round();
        const std::string after = pattern(r.after, 2);
        start_server(head, after, up.size(), down);
        connect_and_read_head(head.size());
        ASSERT_EQ(head_, head);
        if (r.pending > 0) {
            ASSERT_TRUE(wait_pending(r.pending));
            if (r.ahead > 0)
                move_tail_to_read_ahead(r.ahead);
        }

        tls_socket_io io;
        ASSERT_TRUE(io.adopt(*client_));
        EXPECT_EQ(tls_socket_io_detail::core(*client_).input_.size(), 0u);
        const int fd = client_->next_layer().native_handle();
        EXPECT_EQ(read_all(io, fd, after.size()), after);
        std::thread writer([&] { EXPECT_TRUE(write_all(io, fd, up)); });
        auto got_up = server_got_.get_future();
        const bool server_done = got_up.wait_for(20s) == std::future_status::ready;
        writer.join();
        ASSERT_TRUE(server_done);
        EXPECT_TRUE(got_up.get() == up);
        EXPECT_TRUE(read_all(io, fd, down.size()) == down);
        io.release();
    }
}
