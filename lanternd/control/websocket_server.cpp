#include "control/websocket_server.h"

#include "common/log_budget.h"
#include "common/loghelper.h"
#include "common/own_files.h"
#include "common/remote_config.h"
#include "common/util.h"
#include "control/connection_mgr.h"
#include "control/invoke_dispatch.h"
#include "control/request_text.h"
#include "network/peer_lookup.h"
#include "network/peer_process.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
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

// Wrong keys one connection may send; the answer to the last one is its final frame.
constexpr int kRefusalsPerConnection = 3;

} // namespace

// What the listeners of one server share: the limits read at start, the count of open connections, and the
// record of wrong keys per peer address. Used by both listener threads; the record has its own lock.
struct control_limits {
    using clock = std::chrono::steady_clock;

    std::vector<std::string> origins;
    int max_connections = 256;
    std::atomic<int> open{0};
    std::atomic<unsigned long> accept_failures{0};
    log_budget refusal_log = log_budget::for_refusals();
    log_budget foreign_log = log_budget::for_refusals();

    // An address that gave this many wrong keys has its invokes checked one per step from then on, however
    // many connections it opens; its record is forgotten a while after its last wrong key.
    static constexpr int kFreeRefusals = 3;
    static constexpr std::chrono::milliseconds kStep{500};
    static constexpr std::chrono::seconds kForget{60};

    // When an invoke of the address may be read: now, or the address's next free step.
    clock::time_point slot_for(const net::ip::address& address) {
        std::lock_guard<std::mutex> hold(lock);
        const auto now = clock::now();
        auto it = peers.find(address);
        if (it == peers.end())
            return now;
        if (now - it->second.last_refusal >= kForget) {
            peers.erase(it);
            return now;
        }
        if (it->second.refusals < kFreeRefusals)
            return now;
        const auto slot = std::max(now, it->second.next_slot);
        it->second.next_slot = slot + kStep;
        return slot;
    }

    void refused(const net::ip::address& address) {
        std::lock_guard<std::mutex> hold(lock);
        auto& record = peers[address];
        ++record.refusals;
        record.last_refusal = clock::now();
    }

    bool origin_allowed(beast::string_view origin) const {
        for (const auto& allowed : origins)
            if (beast::iequals(origin, allowed))
                return true;
        return false;
    }

private:
    struct peer_record {
        int refusals = 0;
        clock::time_point last_refusal, next_slot;
    };
    std::mutex lock;
    std::map<net::ip::address, peer_record> peers;
};

namespace {

// One websocket connection of the control endpoint; CRTP leaves differ only in the stream below the
// websocket (plain TCP, or TLS with its handshake first). Runs on its listener's one thread.
template <class Derived> class control_session : public control_peer {
public:
    control_session(std::shared_ptr<control_limits> limits, net::ip::address peer)
        : limits_(std::move(limits)), peer_(std::move(peer)) {
        ++limits_->open;
    }
    ~control_session() override {
        g_connMgr.removeConnection(handle_);
        --limits_->open;
    }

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
        // A browser names the page's origin; only the origins of the settings may drive the service, so
        // that any web page the user opens cannot. Clients that are no browser send none.
        const auto origin = parser_->get().find(http::field::origin);
        if (origin != parser_->get().end() && !limits_->origin_allowed(origin->value()))
            return refuse_origin(std::string(origin->value()));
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

    void refuse_origin(std::string origin) {
        if (const auto skipped = limits_->refusal_log.take()) {
            if (origin.size() > 200)
                origin = origin.substr(0, 200) + "...";
            LOG_WARN("") << "WebsocketServer::handshake|" << kv("msg", "origin refused.") << kv("origin", origin)
                         << kv("peer", peer_.to_string()) << kv("notLogged", *skipped);
        }
        refusal_ = std::make_shared<http::response<http::string_body>>(http::status::forbidden,
                                                                       parser_->get().version());
        refusal_->set(http::field::connection, "close");
        refusal_->body() = "origin not allowed\n";
        refusal_->prepare_payload();
        http::async_write(derived().ws().next_layer(), *refusal_,
                          beast::bind_front_handler(&control_session::on_refused, self()));
    }

    void on_refused(beast::error_code, std::size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(derived().ws()).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(derived().ws()).close();
    }

    void do_read() { derived().ws().async_read(frame_, beast::bind_front_handler(&control_session::on_read, self())); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec)
            return on_close();
        std::string payload = beast::buffers_to_string(frame_.data());
        frame_.consume(frame_.size());
        // An empty frame has no kind marker and nothing to decide on: ignored.
        if (payload.empty())
            return do_read();
        std::string message = payload.substr(1);
        if (!isInvokeRequest(message)) {
            send(kEcho);
            return do_read();
        }
        // An address that gave wrong keys waits for its step; reading stops meanwhile, so that neither
        // more frames nor more connections let it check keys faster.
        const auto slot = limits_->slot_for(peer_);
        if (slot <= std::chrono::steady_clock::now())
            return run_invoke(std::move(message));
        if (!slot_timer_)
            slot_timer_.emplace(derived().ws().get_executor());
        slot_timer_->expires_at(slot);
        slot_timer_->async_wait(
            [self = self(), message = std::move(message)](beast::error_code e) mutable {
                if (e)
                    return;
                self->run_invoke(std::move(message));
            });
    }

    void run_invoke(std::string message) {
        invoke_outcome outcome = invoke_outcome::unreadable;
        {
            std::lock_guard<std::mutex> hold(gl_lockData);
            g_connMgr.addConnection(handle_, std::weak_ptr<control_peer>(self()));
            if (CWebControlWrapper::NoticeInvoke(message, handle_, &outcome))
                g_currClient = handle_;
        }
        if (outcome == invoke_outcome::refused) {
            limits_->refused(peer_);
            if (++refusals_ >= kRefusalsPerConnection) {
                // The refusal answer leaves first; the close follows the last write.
                closing_ = true;
                drain();
                if (out_.empty())
                    close_now();
                return;
            }
        }
        do_read();
    }

    void close_now() {
        derived().ws().async_close(websocket::close_code::policy_error,
                                   [self = self()](beast::error_code) { self->on_close(); });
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
        else if (closing_)
            close_now();
    }

    const std::shared_ptr<control_limits> limits_;
    const net::ip::address peer_;
    std::optional<net::steady_timer> slot_timer_;
    std::shared_ptr<http::response<http::string_body>> refusal_;
    int refusals_ = 0;
    bool closing_ = false;
    const conn_handle handle_ = next_conn_handle();
    beast::flat_buffer buffer_;
    beast::flat_buffer frame_;
    boost::optional<http::request_parser<http::string_body>> parser_;
    std::deque<std::string> out_;
};

class plain_control_session : public control_session<plain_control_session>,
                              public std::enable_shared_from_this<plain_control_session> {
public:
    plain_control_session(tcp::socket socket, std::shared_ptr<control_limits> limits, net::ip::address peer)
        : control_session(std::move(limits), std::move(peer)), ws_(std::move(socket)) {}
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }
    void run() { do_read_request(); }

private:
    websocket::stream<beast::tcp_stream> ws_;
};

class tls_control_session : public control_session<tls_control_session>,
                            public std::enable_shared_from_this<tls_control_session> {
public:
    tls_control_session(tcp::socket socket, net::ssl::context& ctx, std::shared_ptr<control_limits> limits,
                        net::ip::address peer)
        : control_session(std::move(limits), std::move(peer)), ws_(std::move(socket), ctx) {}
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

// Accepts the connections of one listen address on its listener's thread. A connection beyond the limit is
// closed at once; a failed accept (no descriptors left) is retried after a pause that doubles up to two
// seconds, never in a tight loop.
class control_listener : public std::enable_shared_from_this<control_listener> {
public:
    control_listener(net::io_context& ioc, net::ssl::context* tls, std::shared_ptr<control_limits> limits)
        : ioc_(ioc), acceptor_(ioc), retry_(ioc), tls_(tls), limits_(std::move(limits)) {}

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
            self->closed_ = true;
            self->acceptor_.close(ignored);
            self->retry_.cancel();
        });
    }

private:
    static constexpr std::chrono::milliseconds kRetryFirst{100};
    static constexpr std::chrono::milliseconds kRetryMost{2000};

    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || closed_)
            return;
        if (ec)
            return on_accept_failed(ec);
        backoff_ = std::chrono::milliseconds(0);
        // Only the user the service runs for drives it: the owner of the peer's socket is asked of the kernel, one
        // lookup by the connection's ends, never a read of the socket tables here, so that connections opened and
        // closed in bulk cannot hold this thread (which also answers the front-end's invokes).
        const auto owner = peer_process::peer_uid_now(socket);
        if (owner.state == peer_process::owner_answer::unknown) {
            // This kernel cannot look sockets up: the tables are read on the look-up worker, and the connection
            // goes on here once they told.
            beast::error_code e1, e2;
            const auto ours = socket.local_endpoint(e1);
            const auto theirs = socket.remote_endpoint(e2);
            auto held = std::make_shared<tcp::socket>(std::move(socket));
            peer_lookup::shared().find_uid(ours, theirs, [self = shared_from_this(), held](std::optional<uid_t> uid) {
                net::post(self->ioc_, [self, held, uid] {
                    if (!self->closed_)
                        self->admit(std::move(*held), uid);
                });
            });
            return do_accept();
        }
        admit(std::move(socket),
              owner.state == peer_process::owner_answer::found ? std::optional<uid_t>(owner.uid) : std::nullopt);
        do_accept();
    }

    // A connection whose socket another user owns (or whose owner cannot be found: it has gone already, or it is
    // on another machine) is closed before it counts anywhere, so that no other user can use up the connections
    // or the back-off of wrong keys.
    void admit(tcp::socket socket, std::optional<uid_t> owner) {
        beast::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored).address();
        if (!owner || *owner != ::geteuid()) {
            if (const auto skipped = limits_->foreign_log.take())
                LOG_WARN("") << "WebsocketServer::accept|" << kv("msg", "connection of another user closed.")
                             << kv("uid", owner ? std::to_string(*owner) : std::string("unknown"))
                             << kv("peer", peer.to_string()) << kv("notLogged", *skipped);
            socket.close(ignored);
            return;
        }
        if (limits_->open.load() >= limits_->max_connections) {
            if (const auto skipped = limits_->refusal_log.take())
                LOG_WARN("") << "WebsocketServer::accept|" << kv("msg", "connection limit reached.")
                             << kv("limit", limits_->max_connections) << kv("peer", peer.to_string())
                             << kv("notLogged", *skipped);
            socket.close(ignored);
            return;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls_)
            std::make_shared<tls_control_session>(std::move(socket), *tls_, limits_, peer)->run();
        else
            std::make_shared<plain_control_session>(std::move(socket), limits_, peer)->run();
    }

    void on_accept_failed(beast::error_code ec) {
        ++limits_->accept_failures;
        backoff_ = backoff_.count() == 0 ? kRetryFirst : std::min(backoff_ * 2, kRetryMost);
        if (const auto skipped = limits_->refusal_log.take())
            LOG_ERROR("") << "WebsocketServer::accept|" << kv("err", ec.value()) << kv("msg", ec.message())
                          << kv("retryMs", backoff_.count()) << kv("notLogged", *skipped);
        retry_.expires_after(backoff_);
        retry_.async_wait([self = shared_from_this()](beast::error_code e) {
            if (e || self->closed_)
                return;
            self->do_accept();
        });
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    net::ssl::context* tls_;
    const std::shared_ptr<control_limits> limits_;
    std::chrono::milliseconds backoff_{0};
    bool closed_ = false;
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
    // Notified under the lock: the waiter may return, and its caller destroy this server, as soon as it sees the
    // flag, and a notify after the unlock would then run on a destroyed condition variable.
    std::lock_guard<std::mutex> hold(readyMutex);
    ready = true;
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
    limits = std::make_shared<control_limits>();
    limits->max_connections = remote_config::instance()->getWebsocketMaxConnections();
    std::istringstream origins(remote_config::instance()->getWebsocketOrigins());
    for (std::string origin; std::getline(origins, origin, ',');) {
        const auto first = origin.find_first_not_of(" \t");
        if (first != std::string::npos)
            limits->origins.push_back(origin.substr(first, origin.find_last_not_of(" \t") - first + 1));
    }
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
        own_files::add(certFile);
        own_files::add(keyFile);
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
        listener = std::make_shared<control_listener>(ioc, tls ? &tlsContext : nullptr, limits);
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

unsigned long WebsocketServer::acceptFailures() const {
    return limits ? limits->accept_failures.load() : 0;
}

int WebsocketServer::openConnections() const {
    return limits ? limits->open.load() : 0;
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
