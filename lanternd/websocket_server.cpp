#include "websocket_server.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "connection_mgr.h"
#include "invoke_dispatch.h"
#include "request_text.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using loghelper::kv;

namespace {

// Serialises frame handling and close events across both listeners: invokes never overlap, and the current
// client changes only under it.
std::mutex gl_lockData;

const char* const kWelcome = "0,welcome!";
const char* const kEcho = "1{\"command\":\"echo\"}";

// One websocket connection of the control endpoint; CRTP leaves differ only in the stream below the
// websocket (plain TCP, or TLS with its handshake first). Runs on its listener's one thread.
template <class Derived> class control_session : public control_peer {
public:
    ~control_session() override { g_connMgr.removeConnection(handle_); }

    void wake() override {
        net::post(derived().ws().get_executor(), beast::bind_front_handler(&control_session::drain, self()));
    }

protected:
    Derived& derived() { return static_cast<Derived&>(*this); }
    std::shared_ptr<Derived> self() { return derived().shared_from_this(); }

    // Reads the upgrade request; a request without an upgrade gets no answer.
    void do_read_request() {
        beast::get_lowest_layer(derived().ws()).expires_after(std::chrono::seconds(30));
        parser_.emplace();
        parser_->body_limit(64 * 1024);
        http::async_read(derived().ws().next_layer(), buffer_, *parser_,
                         beast::bind_front_handler(&control_session::on_read_request, self()));
    }

    void on_read_request(beast::error_code ec, std::size_t) {
        if (ec)
            return;
        if (!websocket::is_upgrade(parser_->get())) {
            beast::get_lowest_layer(derived().ws()).close();
            return;
        }
        auto& ws = derived().ws();
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(1 << 20);
        ws.async_accept(parser_->release(), beast::bind_front_handler(&control_session::on_accept, self()));
    }

    void on_accept(beast::error_code ec) {
        if (ec)
            return;
        std::printf("received MG_EV_WEBSOCKET_HANDSHAKE_DONE\n");
        std::fflush(stdout);
        send(kWelcome);
        do_read();
    }

    void do_read() { derived().ws().async_read(frame_, beast::bind_front_handler(&control_session::on_read, self())); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec)
            return on_close();
        std::string payload = beast::buffers_to_string(frame_.data());
        frame_.consume(frame_.size());
        // An empty frame has no kind marker and nothing to decide on: ignored.
        if (!payload.empty()) {
            const std::string message = payload.substr(1);
            const bool invoke = isInvokeRequest(message);
            std::lock_guard<std::mutex> hold(gl_lockData);
            if (invoke) {
                g_connMgr.addConnection(handle_, std::weak_ptr<control_peer>(self()));
                if (CWebControlWrapper::NoticeInvoke(message, handle_))
                    g_currClient = handle_;
            } else {
                send(kEcho);
            }
        }
        do_read();
    }

    void on_close() {
        std::lock_guard<std::mutex> hold(gl_lockData);
        conn_handle mine = handle_;
        g_currClient.compare_exchange_strong(mine, nullptr);
        g_connMgr.removeConnection(handle_);
    }

    // Moves the texts queued for this connection into its write queue.
    void drain() {
        auto texts = g_connMgr.takeResults(handle_);
        if (texts.empty())
            return;
        std::printf("send\n");
        for (auto& text : texts)
            send(std::move(text));
    }

    // One write in flight; the rest wait in order.
    void send(std::string text) {
        out_.push_back(std::move(text));
        if (out_.size() == 1)
            do_write();
    }

    void do_write() {
        derived().ws().text(true);
        derived().ws().async_write(net::buffer(out_.front()),
                                   beast::bind_front_handler(&control_session::on_write, self()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (ec) {
            out_.clear();
            return;
        }
        out_.pop_front();
        if (!out_.empty())
            do_write();
    }

    const conn_handle handle_ = next_conn_handle();
    beast::flat_buffer buffer_;
    beast::flat_buffer frame_;
    boost::optional<http::request_parser<http::string_body>> parser_;
    std::deque<std::string> out_;
};

class plain_control_session : public control_session<plain_control_session>,
                              public std::enable_shared_from_this<plain_control_session> {
public:
    explicit plain_control_session(tcp::socket socket) : ws_(std::move(socket)) {}
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }
    void run() { do_read_request(); }

private:
    websocket::stream<beast::tcp_stream> ws_;
};

class tls_control_session : public control_session<tls_control_session>,
                            public std::enable_shared_from_this<tls_control_session> {
public:
    tls_control_session(tcp::socket socket, net::ssl::context& ctx) : ws_(std::move(socket), ctx) {}
    websocket::stream<beast::ssl_stream<beast::tcp_stream>>& ws() { return ws_; }
    void run() {
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
        ws_.next_layer().async_handshake(
            net::ssl::stream_base::server,
            beast::bind_front_handler(&tls_control_session::on_handshake, shared_from_this()));
    }

private:
    void on_handshake(beast::error_code ec) {
        if (ec)
            return;
        do_read_request();
    }

    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

} // namespace

// Accepts the connections of one listen address on its listener's thread.
class control_listener : public std::enable_shared_from_this<control_listener> {
public:
    control_listener(net::io_context& ioc, net::ssl::context* tls) : ioc_(ioc), acceptor_(ioc), tls_(tls) {}

    bool open(const tcp::endpoint& endpoint, beast::error_code& ec) {
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            return false;
        port_ = acceptor_.local_endpoint(ec).port();
        return !ec;
    }
    unsigned short port() const { return port_; }

    void do_accept() {
        acceptor_.async_accept(ioc_, beast::bind_front_handler(&control_listener::on_accept, shared_from_this()));
    }

    void close() {
        net::post(ioc_, [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

private:
    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            if (tls_)
                std::make_shared<tls_control_session>(std::move(socket), *tls_)->run();
            else
                std::make_shared<plain_control_session>(std::move(socket))->run();
        }
        do_accept();
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    net::ssl::context* tls_;
    unsigned short port_ = 0;
};

bool parseListenText(const std::string& text, tcp::endpoint& endpoint) {
    auto port_of = [](const std::string& digits, unsigned short& port) {
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long value = std::stoul(digits);
        if (value > 65535)
            return false;
        port = static_cast<unsigned short>(value);
        return true;
    };
    unsigned short port = 0;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        // A bare port is the front-end's endpoint on this machine only.
        if (!port_of(text, port))
            return false;
        endpoint = tcp::endpoint(net::ip::address_v4::loopback(), port);
        return true;
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    beast::error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec || !port_of(text.substr(colon + 1), port))
        return false;
    endpoint = tcp::endpoint(address, port);
    return true;
}

WebsocketServer::WebsocketServer() {
    plainPool.open();
    tlsPool.open();
}

WebsocketServer::~WebsocketServer() {
    Stop();
    plainPool.stop();
    tlsPool.stop();
}

void WebsocketServer::setTlsFiles(const std::string& certificate, const std::string& key) {
    certFile = certificate;
    keyFile = key;
}

void WebsocketServer::findTlsFiles() {
    if (!certFile.empty())
        return;
    const std::string exeDir = util::getExeDirpath();
    const std::string resource = util::UnicodeToUtf8(util::getLinuxResourcePath().c_str());
    certFile = exeDir + "/websocket.pem";
    keyFile = exeDir + "/websocket.key";
    if (util::IsFileExistent(certFile))
        return;
    const std::string path1 = certFile;
    certFile = resource + "websocket.pem";
    keyFile = resource + "websocket.key";
    if (!util::IsFileExistent(certFile))
        LOG_WARN("") << "WebsocketServer::Run|" << kv("msg", "websocket cert not found") << kv("path1", path1)
                     << kv("path2", certFile);
}

void WebsocketServer::markReady(std::atomic<bool>& ready) {
    {
        std::lock_guard<std::mutex> hold(readyMutex);
        ready = true;
    }
    readyCv.notify_all();
}

void WebsocketServer::waitReady(std::atomic<bool>& ready) {
    std::unique_lock<std::mutex> hold(readyMutex);
    readyCv.wait_for(hold, std::chrono::seconds(16), [&] { return ready.load(); });
}

bool WebsocketServer::startServer(const std::string& plain, const std::string& tls) {
    plainText = plain;
    tlsText = tls;
    stopFlag = false;
    if (!plainText.empty()) {
        plainReady = false;
        net::post(plainPool.getIOService(), [this] { Run(false); });
        waitReady(plainReady);
        if (!plainListening) {
            stopFlag = true;
            return false;
        }
    }
    if (tlsText.empty())
        return true;
    tlsReady = false;
    net::post(tlsPool.getIOService(), [this] { Run(true); });
    waitReady(tlsReady);
    return tlsListening.load();
}

void WebsocketServer::Run(bool tls) {
    const std::string& text = tls ? tlsText : plainText;
    beast::error_code ec;
    std::string error;
    tcp::endpoint endpoint;
    if (!parseListenText(text, endpoint)) {
        ec = net::error::invalid_argument;
        error = "invalid listen text";
    }
    if (tls && !ec) {
        findTlsFiles();
        std::printf("Starting SSL server on port %s, cert from %s, key from %s\n", text.c_str(), certFile.c_str(),
                    keyFile.c_str());
        std::fflush(stdout);
        tlsContext.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                               net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                               net::ssl::context::no_tlsv1_1);
        tlsContext.use_certificate_chain_file(certFile, ec);
        if (!ec)
            tlsContext.use_private_key_file(keyFile, net::ssl::context::pem, ec);
        if (ec)
            error = ec.message();
    }
    std::shared_ptr<control_listener> listener;
    if (!ec) {
        auto& ioc = tls ? tlsPool.getIOService() : plainPool.getIOService();
        listener = std::make_shared<control_listener>(ioc, tls ? &tlsContext : nullptr);
        if (!listener->open(endpoint, ec))
            error = ec.message();
    }
    if (ec) {
        if (tls)
            LOG_ERROR("") << "WebsocketServer::Run|" << kv("msg", "bind ssl failed.") << kv("port", text)
                          << kv("error", error);
        else
            LOG_ERROR("") << "WebsocketServer::Run|" << kv("msg", "bind failed.") << kv("port", text)
                          << kv("error", error);
        std::printf("websocket listen(%s/%d) failed: %s.\n", text.c_str(), tls ? 1 : 0, error.c_str());
        std::fflush(stdout);
        markReady(tls ? tlsReady : plainReady);
        return;
    }
    listener->do_accept();
    (tls ? tlsListener : plainListener) = listener;
    (tls ? tlsBound : plainBound) = listener->port();
    // A listen text with port 0 is shown with the port the system chose.
    std::string shown = text;
    if (endpoint.port() == 0)
        shown = (text.find(':') == std::string::npos ? std::string() : text.substr(0, text.rfind(':') + 1)) +
                std::to_string(listener->port());
    std::printf("Started on port %s\n", shown.c_str());
    std::fflush(stdout);
    LOG_INFO("") << "WebsocketServer::Run|" << kv("port", text) << kv("bound", listener->port()) << kv("isssl", tls);
    (tls ? tlsListening : plainListening) = true;
    markReady(tls ? tlsReady : plainReady);
}

void WebsocketServer::Shutdown() {
    Stop();
    // The closes posted by Stop run before the threads see the stop.
    plainPool.drain(std::chrono::milliseconds(200));
    tlsPool.drain(std::chrono::milliseconds(200));
}

void WebsocketServer::Stop() {
    stopFlag = true;
    if (plainListener)
        plainListener->close();
    if (tlsListener)
        tlsListener->close();
}
