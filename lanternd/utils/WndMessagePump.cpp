#include "utils/WndMessagePump.h"

#include "common/loghelper.h"
#include "common/session_services.h"
#include "common/socket_helper.h"
#include "common/util.h"
#include "network/peer_admission.h"
#include "network/peer_lookup.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <set>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using loghelper::kv;

namespace {
// Tries in one round of bind_attempt; after the 20th failure a timer starts a new round one second
// later.
constexpr int kBindAttempts = 20;
// Window argument of the notices given when an identity's record is created and when its
// connection ends.
constexpr uint32_t kWindowValue = 1000;
} // namespace

// One websocket connection of a sibling program. Runs on the pump thread; its handlers return at once once the
// pump is closing.
class pump_session : public std::enable_shared_from_this<pump_session> {
public:
    pump_session(WndMessagePump& pump, tcp::socket socket) : pump_(pump), ws_(std::move(socket)) {}

    // Takes a share of the closing flag, so a handler that completes late can still read it.
    // Nothing is read from the socket until the look-up has answered; until then id_ is 0 and
    // sessions_ has no entry for this connection.
    void run(std::shared_ptr<std::atomic<bool>> closing) {
        closing_ = std::move(closing);
        // A program this service started is found at once; any other peer's processes are looked up on the
        // look-up worker, never here: a walk of every process for a stranger's connection would hold the pump's
        // messages.
        // The pump waits for the answers in flight before its thread goes, so that none is posted to it after.
        auto executor = ws_.get_executor();
        // The callback holds its own share of the counter, so it can count down whatever has
        // become of the pump. The count goes up before find, so an answer that comes at once
        // cannot take it below zero.
        auto lookups = pump_.lookups_;
        ++*lookups;
        peer_lookup::shared().find(beast::get_lowest_layer(ws_).socket(), Singleton<trusted_peers>::instance()->all(),
                                   [self = shared_from_this(), executor, lookups](std::vector<pid_t> owners) {
                                       // Moves start onto the connection's strand. The captured
                                       // self is what keeps the session alive here, as no read is
                                       // pending yet.
                                       net::post(executor, [self, owners = std::move(owners)]() mutable {
                                           self->start(std::move(owners));
                                       });
                                       // Counted down after the post, so that zero tells the
                                       // destructor the answers are already queued.
                                       --*lookups;
                                   });
    }

    // Pump thread only. A websocket stream takes one text write at a time: a size of 1 after the
    // push means none is running, and with 2 or more on_write carries on. Text sent before the
    // handshake is done waits for on_accept.
    void send(const std::string& text) {
        queue_.push_back(text);
        if (queue_.size() == 1 && open_)
            do_write();
    }

    // Closing the socket aborts the pending read or write, whose handler then runs with an error.
    // The pump is not told here; that is left to finish.
    void close() {
        if (closed_)
            return;
        closed_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    WndMessagePump::conn_id id() const { return id_; }
    const std::vector<pid_t>& peer_pids() const { return peer_pids_; }
    std::set<int> admitted; // identities this connection was admitted for

private:
    bool closing() const { return closing_->load(); }

    void start(std::vector<pid_t> owners) {
        if (closing())
            return;
        peer_pids_ = std::move(owners);
        // Registered before the first read, so that finish has a real id to give to onClosed on
        // every later path.
        id_ = pump_.register_session(shared_from_this());
        // Covers the wait for the HTTP request: a peer that connects and stays silent for 30 s
        // ends in on_read_request with an error.
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
        parser_.emplace();
        parser_->body_limit(16 * 1024);
        http::async_read(ws_.next_layer(), buffer_, *parser_,
                         beast::bind_front_handler(&pump_session::on_read_request, shared_from_this()));
    }

    void on_read_request(beast::error_code ec, std::size_t) {
        if (closing() || ec)
            return finish();
        if (!websocket::is_upgrade(parser_->get())) {
            if (const auto skipped = pump_.connection_log_.take())
                LOG_ERROR("") << "event_handler|" << kv("msg", "error http request") << kv("conn", id_)
                              << kv("notLogged", *skipped);
            close();
            return finish();
        }
        // From here the websocket stream keeps its own timeouts; the timer of the TCP stream below
        // it must be off, or the two would interfere.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message above 65536 bytes fails the read, which ends the connection.
        ws_.read_message_max(64 * 1024);
        ws_.async_accept(parser_->release(), beast::bind_front_handler(&pump_session::on_accept, shared_from_this()));
    }

    void on_accept(beast::error_code ec) {
        if (closing() || ec)
            return finish();
        // Not admitted for any session yet: a debug line, on the budget of such connections.
        if (const auto skipped = pump_.connection_log_.take())
            LOG_DEBUG("") << "event_handler|" << kv("msg", "client connected") << kv("conn", id_)
                          << kv("notLogged", *skipped);
        // Set before the flush, because send starts no write until open_ is true and orders may
        // have queued up during the handshake.
        open_ = true;
        if (!queue_.empty())
            do_write();
        do_read();
    }

    void do_read() {
        ws_.async_read(in_, beast::bind_front_handler(&pump_session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (closing())
            return;
        if (ec)
            return finish();
        const std::string text = beast::buffers_to_string(in_.data());
        // Without this the next frame would be appended to the text already handled.
        in_.consume(in_.size());
        pump_.OnReceive(id_, text);
        // OnReceive may have closed this session by refusing its identity. No read is pending then
        // to report the end, so finish is called from here.
        if (!closed_)
            do_read();
        else
            finish();
    }

    void do_write() {
        ws_.text(true);
        // The buffer points into the front string, which must stay in place until on_write pops
        // it; push_back on a deque does not move it.
        ws_.async_write(net::buffer(queue_.front()),
                        beast::bind_front_handler(&pump_session::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        if (closing())
            return;
        // A failed write drops the waiting text but does not end the session; the pending read
        // does that.
        if (ec) {
            queue_.clear();
            return;
        }
        queue_.pop_front();
        if (!queue_.empty())
            do_write();
    }

    // The connection has ended (read error, close, refusal): once.
    void finish() {
        // Several handlers can get here, but onClosed must run once per connection. While the pump
        // is closing nothing is reported, so its shutdown gives no APP_VIEWER_EXIT notices.
        if (finished_ || closing())
            return;
        finished_ = true;
        open_ = false;
        close();
        pump_.onClosed(id_);
    }

    WndMessagePump& pump_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    beast::flat_buffer in_;
    boost::optional<http::request_parser<http::string_body>> parser_;
    std::deque<std::string> queue_;
    std::vector<pid_t> peer_pids_;
    std::shared_ptr<std::atomic<bool>> closing_;
    WndMessagePump::conn_id id_ = 0;
    bool open_ = false;
    bool closed_ = false;
    bool finished_ = false;
};


// The bind is posted from the body, when the members are built, and runs on the single pump
// thread.
WndMessagePump::WndMessagePump() : IOServiceBase(1), retry_(getIOService()) {
    net::post(getIOService(), [this] { OnWindowsMessageLoop(); });
}

WndMessagePump::~WndMessagePump() {
    std::atomic<bool>& closing = *closing_;
    // Everything is closed on the pump thread, then a barrier lets the aborted completions run out (they see
    // the closing flag and return) before the thread stops.
    auto on_pump = [this](std::function<void()> fn) {
        // On the pump thread itself, waiting for a posted task would block the very thread that
        // has to run it.
        if (m_ioServicePool.runningInThisThread()) {
            fn();
            return;
        }
        std::promise<void> done;
        net::post(getIOService(), [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait_for(std::chrono::seconds(5));
    };
    on_pump([this, &closing] {
        {
            // Changed under the lock so that a waitPort caller between its test and its sleep
            // cannot miss the wake-up.
            std::lock_guard<std::mutex> hold(listen_lock_);
            closing = true;
        }
        listen_cv_.notify_all();
        // The timer's handler then gets an error and starts no new bind round.
        retry_.cancel();
        beast::error_code ec;
        if (acceptor_)
            acceptor_->close(ec);
        for (auto& entry : sessions_)
            if (auto s = entry.second.lock())
                s->close();
        sessions_.clear();
    });
    on_pump([] {});
    // Owner look-ups still on the look-up worker post their answers here: they are quick, and waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls every millisecond for at most 2 s; after that the thread is stopped whatever the count
    // says.
    while (lookups_->load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_ioServicePool.stop();
    std::lock_guard<std::mutex> hold(lock_);
    remotes_.clear();
}

// The last two fields stay empty: (12, 7, "Hi") gives "12#7#Hi##", which splitFields cuts into the
// five fields 12, 7, Hi and two empty ones.
std::string WndMessagePump::formatMessage(int identity, int command, const std::string& value) {
    return std::to_string(identity) + "#" + std::to_string(command) + "#" + value + "##";
}

// The result has one field more than the text has "#", so an empty text still gives one empty
// field.
std::vector<std::string> WndMessagePump::splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (true) {
        const auto hash = text.find('#', start);
        if (hash == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, hash - start));
        start = hash + 1;
    }
}

// Also returns when the limit runs out or the pump closes. The port is then the one of the latest
// attempt, or 0 if none was made, so isListening tells whether it can be used.
int WndMessagePump::waitPort(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(listen_lock_);
    listen_cv_.wait_for(hold, limit, [this] { return listening_.load() || closing_->load(); });
    return port_.load();
}

void WndMessagePump::OnWindowsMessageLoop() {
    bind_attempt(0);
}

void WndMessagePump::bind_attempt(int attempt) {
    if (closing_->load())
        return;
    for (; attempt < kBindAttempts; ++attempt) {
        // Another program may take the port between this search and the bind, so each attempt
        // searches again from 11101.
        const int port = CSocketHelper::FindNextFreePort(11101);
        port_ = port;
        auto acceptor = std::make_unique<tcp::acceptor>(getIOService());
        const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
        beast::error_code ec;
        acceptor->open(at.protocol(), ec);
        if (!ec)
            acceptor->bind(at, ec);
        if (!ec)
            acceptor->listen(64, ec);
        if (ec) {
            LOG_ERROR("") << "OnWindowsMessageLoop|" << kv("msg", "bind failed") << kv("port", port);
            continue;
        }
        // Kept only once it listens; the acceptor of a failed attempt is destroyed at the end of
        // its turn.
        acceptor_ = std::move(acceptor);
        {
            std::lock_guard<std::mutex> hold(listen_lock_);
            listening_ = true;
        }
        listen_cv_.notify_all();
        LOG_INFO("") << "OnWindowsMessageLoop|" << kv("msg", "WindowsMessage listen success.") << kv("port", port);
        do_accept();
        return;
    }
    // No port could be bound: try again a little later rather than leave the sibling programs without a pump.
    LOG_ERROR("") << "OnWindowsMessageLoop|" << kv("msg", "no port bound, retrying in 1 s");
    retry_.expires_after(std::chrono::seconds(1));
    retry_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            bind_attempt(0);
    });
}

void WndMessagePump::do_accept() {
    // One accept is pending at a time, and on_accept arms the next. Each connection gets its own
    // strand.
    acceptor_->async_accept(net::make_strand(getIOService()),
                            [this](const boost::system::error_code& ec, tcp::socket socket) {
                                on_accept(ec, std::move(socket));
                            });
}

// An aborted accept ends the chain, as the acceptor was closed. Other errors are logged and
// accepting goes on.
void WndMessagePump::on_accept(const boost::system::error_code& ec, tcp::socket socket) {
    if (closing_->load() || ec == net::error::operation_aborted)
        return;
    if (!ec) {
        // No owner is kept here: the session lives as long as one of its pending handlers holds
        // it.
        std::make_shared<pump_session>(*this, std::move(socket))->run(closing_);
    } else {
        if (const auto skipped = connection_log_.take())
            LOG_ERROR("") << "event_handler|" << kv("msg", "accept failed") << kv("err", ec.message())
                          << kv("notLogged", *skipped);
    }
    do_accept();
}

// Ids start at 1 and are not reused, so the 0 in a fresh RemoteInfo matches no connection. The map
// holds weak pointers and does not prolong a session's life.
WndMessagePump::conn_id WndMessagePump::register_session(const std::shared_ptr<pump_session>& session) {
    const conn_id id = ++next_conn_;
    sessions_[id] = session;
    return id;
}

void WndMessagePump::setAdmission(admission_check check) {
    std::lock_guard<std::mutex> hold(lock_);
    admission_ = std::move(check);
}

void WndMessagePump::setNoticeSink(notice_sink sink) {
    std::lock_guard<std::mutex> hold(lock_);
    sink_ = std::move(sink);
}

bool WndMessagePump::hasRecord(int identity) {
    std::lock_guard<std::mutex> hold(lock_);
    return remotes_.count(identity) != 0;
}

// A yes is remembered in the session, so the check runs once per connection and identity. A no is
// not remembered, but OnReceive closes the connection on it.
bool WndMessagePump::admitted(conn_id connection, int identity) {
    auto it = sessions_.find(connection);
    auto session = it == sessions_.end() ? nullptr : it->second.lock();
    if (!session)
        return false;
    if (session->admitted.count(identity))
        return true;
    admission_request request;
    request.peer_pids = session->peer_pids();
    request.controller_id = identity;
    if (auto controller = session_services::findById(identity))
        request.identifier = controller->getIdentifier();
    admission_check check;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Copied out so that the check runs without lock_, which is not recursive; a check that
        // asked the pump something would otherwise deadlock.
        check = admission_;
    }
    if (!check)
        check = trusted_peers::registry_check();
    if (!check(request))
        return false;
    session->admitted.insert(identity);
    return true;
}

// An installed sink replaces the controller look-up entirely. Otherwise true means that a
// controller was found and the call posted, not that it has run.
bool WndMessagePump::notify(int identity, uint32_t window, uint32_t message) {
    notice_sink sink;
    {
        std::lock_guard<std::mutex> hold(lock_);
        sink = sink_;
    }
    if (sink)
        return sink(identity, window, message);
    auto controller = session_services::findById(identity);
    if (!controller)
        return false;
    // Message 0 stands for the file-transfer request; the two window notices have numbers above
    // 35000 and cannot be mistaken for it.
    if (message == 0)
        post_to_endpoint(controller, [](session_endpoint& c) { c.OnReceiveStartCargoholdFromViewer(); });
    else
        post_to_endpoint(controller,
                         [window, message](session_endpoint& c) { c.OnReceiveWindowsMessageFromVnc(window, message); });
    return true;
}

void WndMessagePump::OnReceive(conn_id connection, const std::string& text) {
    const std::vector<std::string> fields = splitFields(text);
    // A well-formed message has at least four "#", even when its last fields are empty. A shorter
    // one is dropped and the connection stays open.
    if (fields.size() < 5) {
        if (const auto skipped = connection_log_.take())
            LOG_ERROR("") << "OnReceive| " << kv("msg", "error msg") << kv("conn", connection)
                          << kv("data", loghelper::cut_for_log(text)) << kv("notLogged", *skipped);
        return;
    }
    // Text without leading digits becomes 0, which must pass admission like any other identity.
    const int identity = static_cast<int>(std::strtol(fields[0].c_str(), nullptr, 10));
    const int command = static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 10));
    if (!admitted(connection, identity)) {
        // Only a program this service started for that session may speak for it.
        if (const auto skipped = connection_log_.take())
            LOG_WARN("") << "OnReceive|" << kv("msg", "peer process not admitted for the identity, closed")
                         << kv("identity", identity) << kv("conn", connection) << kv("cmd", command)
                         << kv("data", loghelper::cut_for_log(text)) << kv("notLogged", *skipped);
        auto it = sessions_.find(connection);
        if (it != sessions_.end())
            if (auto s = it->second.lock())
                s->close();
        return;
    }
    LOG_INFO("") << "OnReceive|" << kv("identity", identity) << kv("conn", connection) << kv("cmd", command)
                 << kv("data", loghelper::cut_for_log(text));
    bool created = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = remotes_.find(identity);
        if (it != remotes_.end()) {
            if (it->second->connection != connection) {
                LOG_ERROR("") << "OnReceive|" << kv("msg", "conn is not equal")
                              << kv("saveconn", it->second->connection) << kv("msgconn", connection);
                // The newest speaker takes the record over. If identity 12 moves from connection 3
                // to 5, the later close of 3 no longer matches it and gives no exit notice.
                it->second->connection = connection;
            }
        } else {
            auto info = std::make_shared<RemoteInfo>();
            info->connection = connection;
            info->lastInput = static_cast<uint64_t>(util::GetCurrentStamp64());
            remotes_[identity] = info;
            created = true;
            LOG_INFO("") << "OnReceive|" << kv("msg", "add remote info") << kv("identity", identity);
        }
    }
    // Called after lock_ is released, since a sink may call accessors that take it.
    if (created)
        notify(identity, kWindowValue, APP_VIEWER_WINDOW);
    const std::string& value = fields[2];
    switch (command) {
    case eWebsocketMinimised: {
        std::lock_guard<std::mutex> hold(lock_);
        // The record is there: it was found or added above, and records are erased by onClosed on
        // this same thread. "1" means true, any other text false.
        remotes_[identity]->minimised = value == "1";
        break;
    }
    case eWebsocketLastInput: {
        std::lock_guard<std::mutex> hold(lock_);
        remotes_[identity]->lastInput = std::strtoull(value.c_str(), nullptr, 10);
        break;
    }
    case eWebsocketForeground: {
        std::lock_guard<std::mutex> hold(lock_);
        remotes_[identity]->foreground = value == "1";
        break;
    }
    case eWebsocketNoticeCargohold:
        if (!notify(identity, 0, 0))
            LOG_ERROR("") << "OnReceive|"
                          << kv("msg", "can not find controller when eWebsocketNoticeCargohold received.");
        break;
    default:
        break;
    }
}

// A connection that never got a record, or lost it to a newer one, goes silently. The record is
// erased before the notice, so its receiver already sees the identity as unknown.
void WndMessagePump::onClosed(conn_id connection) {
    sessions_.erase(connection);
    int identity = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = remotes_.begin(); it != remotes_.end(); ++it) {
            if (it->second->connection == connection) {
                identity = it->first;
                found = true;
                remotes_.erase(it);
                break;
            }
        }
    }
    if (!found)
        return;
    LOG_INFO("") << "event_handler|" << kv("msg", "connection closed") << kv("conn", connection)
                 << kv("identity", identity);
    notify(identity, kWindowValue, APP_VIEWER_EXIT);
}

void WndMessagePump::sendData(int identity, const std::string& text) {
    std::printf("sendData...\n");
    std::fflush(stdout);
    conn_id connection = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = remotes_.find(identity);
        if (it != remotes_.end()) {
            found = true;
            connection = it->second->connection;
        }
    }
    // sessions_ needs no lock on the pump thread. A record whose session is gone is logged apart
    // from a missing record.
    auto sit = found ? sessions_.find(connection) : sessions_.end();
    auto session = sit == sessions_.end() ? nullptr : sit->second.lock();
    if (!found) {
        LOG_ERROR("") << "sendData|" << kv("msg", "can not find websocket conn") << kv("identityid", identity)
                      << kv("data", text);
        return;
    }
    if (!session) {
        LOG_ERROR("") << "sendData|" << kv("msg", "websocket conn is nil") << kv("identityid", identity)
                      << kv("data", text);
        return;
    }
    session->send(text);
}

// The text is built on the caller's thread and captured by value, as title may be gone when the
// send runs. Returns 1 whether or not a program is connected; a null title sends an empty one.
int WndMessagePump::SetWindowText(int identity, uint32_t, const wchar_t* title) {
    const std::string text = formatMessage(identity, eWebsocketTitle, util::UnicodeToUtf8(title ? title : L""));
    net::post(getIOService(), [this, identity, text] { sendData(identity, text); });
    return 1;
}

// The order lies in the command number and the value stays empty: enabling control for identity 12
// sends "12#5###".
void WndMessagePump::NoticeControl(int identity, uint32_t, bool enable) {
    const std::string text = formatMessage(identity, enable ? eWebsocketControlEnabled : eWebsocketViewOnly, "");
    net::post(getIOService(), [this, identity, text] { sendData(identity, text); });
}

// Sends nothing to the sibling program and reports success.
int WndMessagePump::ShowWindow(int, uint32_t, int) {
    return 1;
}

bool WndMessagePump::isWindow(int, uint32_t) {
    return true;
}

bool WndMessagePump::isIconic(int identity, uint32_t) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = remotes_.find(identity);
    return it != remotes_.end() && it->second->minimised;
}

// False for an unknown identity, although a new record starts out as foreground.
bool WndMessagePump::getIsForeGroundWindow(int identity, uint32_t) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = remotes_.find(identity);
    return it != remotes_.end() && it->second->foreground;
}

// An unknown identity counts as having had input just now, so a session without a viewer does not
// look idle.
uint64_t WndMessagePump::getLastInputTime(int identity) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = remotes_.find(identity);
    return it != remotes_.end() ? it->second->lastInput : static_cast<uint64_t>(util::GetCurrentStamp64());
}

// Does nothing for an unknown identity; records are created by OnReceive alone.
void WndMessagePump::setLastInputInfo(int identity, uint64_t time) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = remotes_.find(identity);
    if (it != remotes_.end())
        it->second->lastInput = time;
}
