#include "network/local_relay_connection.h"

#include "common/loghelper.h"
#include "common/session_services.h"
#include "network/direct_proof.h"
#include "network/local_relay_pair.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

using loghelper::kv;

namespace {

// The lines left out before a line, as its last item ("notLogged=N|"), written only when there were some.
struct left_out {
    unsigned long n;
};
std::ostream& operator<<(std::ostream& os, const left_out& l) {
    if (l.n)
        os << " notLogged=" << l.n << '|';
    return os;
}

} // namespace

// One line about this connection, written while line_room() has room; end it with CONN_LEFT_OUT.
#define CONN_LOG(level)                                                                                                \
    if (const std::optional<unsigned long> conn_room_ = line_room(level); !conn_room_) {                              \
    } else                                                                                                             \
        LANTERN_LOG(line_level(level), log_tag_)
#define CONN_LEFT_OUT left_out{*conn_room_}

namespace {

std::mutex& timing_mutex() {
    static std::mutex m;
    return m;
}
local_relay_connection::timing& shared_timing() {
    static local_relay_connection::timing t;
    return t;
}

} // namespace

void local_relay_connection::setDefaultTiming(const timing& t) {
    std::lock_guard<std::mutex> hold(timing_mutex());
    shared_timing() = t;
}

local_relay_connection::timing local_relay_connection::defaultTiming() {
    std::lock_guard<std::mutex> hold(timing_mutex());
    return shared_timing();
}

local_relay_connection::local_relay_connection(listening_side, boost::asio::io_context& ioc,
                                               boost::asio::ssl::context* tls, std::weak_ptr<local_relay_pair> pair,
                                               bool listen, const std::string& host, int port)
    : base_connection(ioc, tls),
      m_pRelayPair(std::move(pair)), kind_{listen ? link_role::local_in : link_role::local_out},
      timing_(defaultTiming()), stop_timer_(ioc) {
    peer_host_ = host;
    peer_port_ = port;
}

local_relay_connection::local_relay_connection(connecting_side, boost::asio::io_context& ioc,
                                               boost::asio::ssl::context* tls, std::weak_ptr<local_relay_pair> pair,
                                               const std::string& key, const std::string& host, int port)
    : base_connection(ioc, tls), m_pRelayPair(std::move(pair)), m_strKey(key), timing_(defaultTiming()),
      stop_timer_(ioc) {
    peer_host_ = host;
    peer_port_ = port;
}

local_relay_connection::~local_relay_connection() {
    if (!kind_.common) {
        CONN_LOG(loghelper::Debug) << "local_relay_connection destructor|" << kv("islocal", kind_.local())
                                   << kv("this", static_cast<const void*>(this)) << CONN_LEFT_OUT;
    }
    close_pipe();
}

std::optional<unsigned long> local_relay_connection::line_room(loghelper::Severity_Level level) const {
    if (!outside_log_ || admitted_)
        return 0;
    // The refusals and failures take from the listener's budget; the life-cycle lines (debug lines then) from a
    // budget of their own, so that they never crowd a refusal out.
    static log_budget lifecycle = log_budget::for_refusals();
    return (level > loghelper::Warn ? lifecycle : *outside_log_).take();
}

loghelper::Severity_Level local_relay_connection::line_level(loghelper::Severity_Level level) const {
    return outside_log_ && !admitted_ && level > loghelper::Warn ? loghelper::Debug : level;
}

std::string local_relay_connection::pair_text() const {
    return "my_pairid=" + std::to_string(my_pairid) + "&partner_pairid=" + std::to_string(partner_pairid);
}

// ---- starts

int local_relay_connection::startRemote() {
    connStatus = status_connecting;
    m_nProcState = 2;
    stopped_ = false;
    if (!kind_.common)
        LOG_INFO(log_tag_) << "local_relay_connection::startRemote|" << kv("peerip", peer_host_)
                           << kv("peerport", peer_port_) << kv("isForSsl", is_ssl_) << kv("forDirect", kind_.direct())
                           << kv("forcommon", kind_.common);
    const auto endpoint = peer_endpoint();
    if (!endpoint) {
        handle_remote_connect(boost::asio::error::make_error_code(boost::asio::error::invalid_argument));
        return 0;
    }
    // A direct link checks the partner's certificate chain alone (its keyed head proves the partner); a relayed one
    // also checks that the certificate names the relay.
    if (is_ssl_)
        renew_tls_stream(true, !kind_.direct());
    async_connect_socket(*endpoint, [self = shared_from_this()](const boost::system::error_code& ec) {
        self->handle_remote_connect(ec);
    });
    if (kind_.direct()) {
        const unsigned generation = ++timer_generation_;
        timer_.expires_after(direct_connect_limit.count() > 0 ? direct_connect_limit : timing_.direct_connect);
        timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
            self->handleConnectTimeout(ec, generation);
        });
    }
    return 0;
}

int local_relay_connection::startLocal() {
    m_nProcState = 2;
    if (kind_.accepted()) {
        stopped_ = false;
        return -1;
    }
    stopped_ = false;
    if (tcp_socket().is_open() && (connStatus == status_connected || connStatus == status_connecting)) {
        LOG_WARN(log_tag_) << "local_relay_connection::startLocal|"
                           << kv("msg", "the socket is connecting or connected");
        stop(false);
        return -1;
    }
    const auto endpoint = peer_endpoint();
    if (!endpoint) {
        handle_local_connect(boost::asio::error::make_error_code(boost::asio::error::invalid_argument));
        return -1;
    }
    if (ftp_binding_) {
        // Bound and registered before the connect, so the server never sees this peer unregistered.
        boost::system::error_code ec;
        ftp_ticket_ = ftp_binding_(tcp_socket(), ec, m_wstrIdentifier);
        if (ec) {
            handle_local_connect(ec);
            return -1;
        }
    }
    connStatus = status_connecting;
    if (!kind_.common)
        LOG_INFO(log_tag_) << "local_relay_connection::startLocal|" << kv("peerip", peer_host_)
                           << kv("peerport", peer_port_) << kv("forcommon", kind_.common)
                           << kv("ftpregistered", static_cast<bool>(ftp_ticket_));
    async_connect_socket(*endpoint, [self = shared_from_this()](const boost::system::error_code& ec) {
        self->handle_local_connect(ec);
    });
    return 0;
}

// ---- connect completions

void local_relay_connection::handle_remote_connect(const boost::system::error_code& ec) {
    if (stopped_)
        return;
    if (ec) {
        DataNetEvent(kind_.local(), DATA_EVENT_REMOTE_CONNECT_FAILED, 0, common_text());
        LOG_ERROR(log_tag_) << "local_relay_connection::handle_remote_connect|" << kv("msg", "remote connect failed.")
                            << kv("peerip", peer_host_) << kv("peerport", peer_port_) << kv("err", ec.value())
                            << kv("errmsg", ec.message());
        // A direct attempt's controller learns of it before the stop's event, so that it can fall back.
        if (kind_.outgoing_direct())
            report_direct_failure();
        stop(false);
        return;
    }
    if (!set_nodelay()) {
        stop(false);
        return;
    }
    connStatus = status_connected;
    note_open();
    touch();
    arm_check(); // replaces the direct connect timer
    relay_.clear();
    if (is_ssl_) {
        async_tls_handshake(
            boost::asio::ssl::stream_base::client,
            [self = shared_from_this()](const boost::system::error_code& e) { self->handle_handshake(e, false); });
        return;
    }
    send_key(m_strKey);
}

void local_relay_connection::handle_local_connect(const boost::system::error_code& ec) {
    if (stopped_)
        return;
    if (ec) {
        CONN_LOG(loghelper::Error) << "local_relay_connection::handle_local_connect|" << kv("msg", "connect failed.")
                                   << kv("forDirect", kind_.direct()) << kv("isForSsl", is_ssl_)
                                   << kv("forDirectConnect", kind_.outgoing_direct()) << kv("peerip", peer_host_)
                                   << kv("peerport", peer_port_) << kv("err", ec.message()) << CONN_LEFT_OUT;
        DataNetEvent(kind_.local(), DATA_EVENT_LOCAL_CONNECT_FAILED, kind_.accepted() ? 1 : 0, common_text());
        stop(false);
        return;
    }
    if (!set_nodelay()) {
        DataNetEvent(kind_.local(), DATA_EVENT_LOCAL_CONNECT_FAILED, kind_.accepted() ? 1 : 0, common_text());
        stop(false);
        return;
    }
    connStatus = status_connected;
    note_open();
    touch();
    arm_check();
    relay_.clear();
    m_nProcState = 3;
    boost::system::error_code rec;
    const auto remote = tcp_socket().remote_endpoint(rec);
    const int listen_port = peer_port_;
    if (!rec) {
        peer_host_ = remote.address().to_string();
        peer_port_ = remote.port();
    }
    if (!kind_.common) {
        CONN_LOG(loghelper::Info) << "local_relay_connection::handle_local_connect|" << kv("peerip", peer_host_)
                                  << kv("peerport", peer_port_) << kv("listenport", listen_port)
                                  << kv("islocal", kind_.local()) << kv("forlisten", kind_.accepted())
                                  << kv("forDirect", kind_.direct()) << kv("forCommonHead", kind_.common_head())
                                  << CONN_LEFT_OUT;
    }
    if (is_ssl_) {
        const auto type =
            kind_.incoming_direct() ? boost::asio::ssl::stream_base::server : boost::asio::ssl::stream_base::client;
        async_tls_handshake(
            type, [self = shared_from_this()](const boost::system::error_code& e) { self->handle_handshake(e, true); });
        return;
    }
    if (kind_.common_head()) {
        start_receive_common_head();
        return;
    }
    if (kind_.direct()) {
        start_remote_receive();
        return;
    }
    // The local side of a pair: its partner (the remote side) is ready, relaying starts on both.
    on_startProxy();
    if (auto partner = m_pPartner.lock())
        boost::asio::post(partner->io_context(), [partner] { partner->on_startProxy(); });
}

// An aborted handshake lands here too (no stopped test): its failure report is still made, its stop is a no-op.
void local_relay_connection::handle_handshake(const boost::system::error_code& ec, bool fromLocalListen) {
    if (ec) {
        // A direct try that fails here falls back to the relay: the line says why, once.
        CONN_LOG(loghelper::Error) << "local_relay_connection::handle_handshake|"
                                   << kv("msg", kind_.direct() ? "direct TLS hand shake failed" : "hand shake failed")
                                   << kv("peerip", peer_host_) << kv("peerport", peer_port_) << kv("err", ec.value())
                                   << kv("errmsg", tls_failure_reason(ec))
                                   << kv("side", kind_.incoming_direct() ? "accepting" : "connecting") << CONN_LEFT_OUT;
        if (!kind_.direct())
            DataNetEvent(kind_.local(), DATA_EVENT_LOCAL_CONNECT_FAILED, kind_.accepted() ? 1 : 0, common_text());
        else
            report_direct_failure();
        stop(false);
        return;
    }
    if (stopped_)
        return;
    CONN_LOG(loghelper::Info) << "local_relay_connection::handle_handshake|" << kv("msg", "hand shake ok")
                              << CONN_LEFT_OUT;
    touch();
    if (kind_.direct()) {
        // A direct link's heads are sealed over this TLS session's keying material, so that they verify on this
        // session only: a proxy in the middle holds two sessions and cannot pass a head on.
        tls_binding_ = direct_proof::tls_binding(tls_stream_->native_handle());
        if (tls_binding_.empty()) {
            CONN_LOG(loghelper::Error) << "local_relay_connection::handle_handshake|"
                                       << kv("msg", "no keying material from the TLS session, closed")
                                       << kv("peerip", peer_host_) << kv("peerport", peer_port_) << CONN_LEFT_OUT;
            if (kind_.outgoing_direct())
                report_direct_failure();
            stop(false);
            return;
        }
    }
    if (fromLocalListen && kind_.direct()) {
        start_remote_receive();
        return;
    }
    if (kind_.direct() && m_strKey.size() >= kDirectHeadLen) {
        auto controller = session_services::find(m_wstrIdentifier);
        if (!controller) {
            report_direct_failure();
            stop(false);
            return;
        }
        send_key(controller->sealDirectHead(m_strKey.substr(0, kHeadLen), tls_binding_));
        return;
    }
    send_key(m_strKey);
}

// ---- the heads: 78 bytes, on a direct link sealed to 174

void local_relay_connection::send_key(const std::string& bytes) {
    relay_.clear();
    const std::size_t n = std::min(bytes.size(), kind_.direct() ? kDirectHeadLen : kHeadLen);
    std::memcpy(relay_.data(), bytes.data(), n);
    relay_.resize(n);
    SendRemoteData();
}

void local_relay_connection::SendRemoteData() {
    async_write_all(boost::asio::buffer(relay_.data(), relay_.size()),
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                        self->handle_remote_write(ec, n);
                    });
}

void local_relay_connection::handle_remote_write(const boost::system::error_code& ec, std::size_t bytes) {
    if (stopped_)
        return;
    if (ec) {
        LOG_ERROR(log_tag_) << "local_relay_connection::handle_remote_write|" << kv("err", ec.value())
                            << kv("errmsg", ec.message());
        if (kind_.outgoing_direct())
            report_direct_failure();
        stop(false);
        return;
    }
    touch();
    relay_.consume(bytes);
    if (relay_.size() > 0) {
        SendRemoteData();
        return;
    }
    relay_.clear();
    if (!kind_.incoming_direct()) {
        start_remote_receive();
        return;
    }
    // Accepted direct: the reply is out; the controller of the adopted session takes the connection over.
    auto controller = session_services::find(m_wstrIdentifier);
    if (!controller)
        return; // the set-up check ends it
    report_direct(true, controller);
    m_nProcState = 3;
    LOG_INFO(log_tag_) << "local_relay_connection::handle_remote_write|"
                       << kv("msg", "data channel handshake finished.");
}

void local_relay_connection::start_remote_receive() {
    head_count_ = 0;
    // A direct link's heads are sealed both ways or neither: an outgoing one expects its answer in the form of its
    // own head; an accepted one reads the 78 bytes first, and the proof after them only when the session they
    // name has a partner that seals (on_direct_head).
    head_want_ = kind_.outgoing_direct() && m_strKey.size() >= kDirectHeadLen ? kDirectHeadLen : kHeadLen;
    if (kind_.outgoing_direct())
        direct_sealed_ = head_want_ == kDirectHeadLen ? 1 : 0;
    read_remote_cmd(head_.data(), head_want_);
}

void local_relay_connection::read_remote_cmd(std::uint8_t* buffer, std::size_t length) {
    async_read_some_any(boost::asio::buffer(buffer, length),
                        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                            self->handle_remote_read(ec, n);
                        });
}

// Errors are handled before the stopped test, so that an outgoing direct connection always reports its failure.
void local_relay_connection::handle_remote_read(const boost::system::error_code& ec, std::size_t bytes) {
    if (ec) {
        if (!stopped_) {
            CONN_LOG(loghelper::Error) << "local_relay_connection::handle_remote_read|" << kv("err", ec.value())
                                       << kv("errmsg", ec.message()) << kv("headcount", head_count_)
                                       << CONN_LEFT_OUT;
        }
        if (kind_.outgoing_direct())
            report_direct_failure();
        stop(false);
        return;
    }
    if (stopped_)
        return;
    touch();
    head_count_ += bytes;
    head_[head_count_] = 0;
    if (head_count_ < head_want_) {
        read_remote_cmd(head_.data() + head_count_, head_want_ - head_count_);
        return;
    }
    if (!kind_.direct()) {
        m_nProcState = 3;
        if (!kind_.common)
            LOG_INFO(log_tag_) << "local_relay_connection::handle_remote_read|"
                           << kv("serviceid", std::string(reinterpret_cast<const char*>(head_.data()) + 67, 9))
                           << kv("msg", "data channel handshake finished.");
        DataNetEvent(false, DATA_EVENT_WAIT_LOCAL, 0, pair_text());
        return;
    }
    on_direct_head();
}

void local_relay_connection::on_direct_head() {
    const data_heads::direct_head h = data_heads::parse_direct_head(head_.data(), head_count_);
    std::shared_ptr<session_endpoint> controller;
    if (h.valid) {
        kind_.upnp = h.for_upnp;
        if (h.has_pair_ids && my_pairid == 0) {
            my_pairid = h.receiver_pair;
            partner_pairid = h.sender_pair;
        }
        controller = session_services::findById(h.controller_id);
    }
    if (!h.valid || !controller) {
        CONN_LOG(loghelper::Error) << "local_relay_connection::on_direct_head|" << kv("msg", "invalid direct head")
                                   << kv("forDirect", kind_.direct()) << kv("state", m_nProcState)
                                   << kv("valid", h.valid) << kv("controllerid", h.controller_id) << CONN_LEFT_OUT;
        if (kind_.outgoing_direct())
            report_direct_failure();
        stop(false);
        return;
    }
    if (direct_sealed_ < 0) {
        ask_sealing(controller);
        return;
    }
    // A session whose partner seals its heads: only that partner knows the key this side told it over the
    // command channel. A head without its proof, or with a proof seen before, is closed before it can use up a
    // wait; so is an unsealed head on such a session (an outgoing one's partner may have announced a key since
    // this side's head was built), or a sealed one where the partner announced no key.
    const bool sealed = direct_sealed_ == 1;
    if (sealed && head_count_ < kDirectHeadLen) {
        head_want_ = kDirectHeadLen;
        read_remote_cmd(head_.data() + head_count_, head_want_ - head_count_);
        return;
    }
    if (sealed ? head_count_ != kDirectHeadLen || !controller->admitDirectHead(head_.data(), tls_binding_)
               : head_count_ != kHeadLen || controller->directHeadsSealed()) {
        CONN_LOG(loghelper::Warn) << "local_relay_connection::on_direct_head|"
                                  << kv("msg", "direct head without a valid proof, closed")
                                  << kv("controllerid", h.controller_id)
                                  << kv("forDirectConnect", kind_.outgoing_direct()) << kv("sealed", sealed)
                                  << kv("headlen", head_count_) << kv("peerip", peer_host_)
                                  << kv("peerport", peer_port_) << CONN_LEFT_OUT;
        if (kind_.outgoing_direct())
            report_direct_failure();
        stop(false);
        return;
    }
    if (kind_.outgoing_direct()) {
        report_direct(true, controller);
        m_nProcState = 3;
        DataNetEvent(false, DATA_EVENT_DIRECT_WAIT_LOCAL, 0, pair_text());
        return;
    }
    // Accepted direct: only a partner of that session (its digest) for a pair that waits for it is answered.
    if (!data_heads::direct_digest_matches(head_.data(), head_count_, controller->getIdentifier())) {
        CONN_LOG(loghelper::Warn) << "local_relay_connection::on_direct_head|"
                                  << kv("msg", "direct head not of the named session, closed")
                                  << kv("controllerid", h.controller_id) << kv("peerip", peer_host_)
                                  << kv("peerport", peer_port_) << CONN_LEFT_OUT;
        stop(false);
        return;
    }
    const uint32_t my = my_pairid ? my_pairid : 1;
    const uint32_t partner = partner_pairid ? partner_pairid : 1;
    if (!direct_claim_ || !direct_claim_(h.controller_id, my, partner, kind_.upnp)) {
        CONN_LOG(loghelper::Warn) << "local_relay_connection::on_direct_head|"
                                  << kv("msg", "no pair waits for this direct connection, closed")
                                  << kv("controllerid", h.controller_id) << kv("my_pairid", my_pairid)
                                  << kv("partner_pairid", partner_pairid) << kv("forUpnp", kind_.upnp)
                                  << kv("peerip", peer_host_) << kv("peerport", peer_port_) << CONN_LEFT_OUT;
        stop(false);
        return;
    }
    // Adopt the session the head names and answer with its controller's reply.
    admitted_ = true;
    log_tag_ = controller->getIdentifierUtf8();
    setIdentifier(controller->getIdentifier());
    const std::string reply = controller->getDirectResponseConnString(kind_.upnp, my_pairid, partner_pairid);
    send_key(tls_binding_.empty() ? reply : controller->sealDirectHead(reply.substr(0, kHeadLen), tls_binding_));
}

void local_relay_connection::ask_sealing(const std::shared_ptr<session_endpoint>& controller) {
    post_to_endpoint(controller, [self = shared_from_this()](session_endpoint& c) {
        const int sealed = c.directHeadsSealed() ? 1 : 0;
        boost::asio::post(self->ioc_, [self, sealed] {
            if (self->stopped_)
                return;
            self->direct_sealed_ = sealed;
            self->on_direct_head();
        });
    });
}

void local_relay_connection::report_direct(bool success, const std::shared_ptr<session_endpoint>& to) {
    if (direct_reported_ || !to)
        return;
    direct_reported_ = true;
    post_to_endpoint(to, [success, forConnect = kind_.outgoing_direct(), forUpnp = kind_.upnp,
                          self = shared_from_this(), my = my_pairid, partner = partner_pairid](session_endpoint& c) {
        c.OnDirectConnResult(success, forConnect, forUpnp, self, my, partner);
    });
}

void local_relay_connection::report_direct_failure() {
    report_direct(false, session_services::find(m_wstrIdentifier));
}

// ---- the common head

void local_relay_connection::start_receive_common_head() {
    head_count_ = 0;
    read_common_cmd(head_.data(), kCommonHeadLen);
}

void local_relay_connection::read_common_cmd(std::uint8_t* buffer, std::size_t length) {
    if (!kind_.common)
        LOG_DEBUG(log_tag_) << "local_relay_connection::read_common_cmd|" << kv("size", length);
    socket_->async_read_some(boost::asio::buffer(buffer, length),
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                 self->handle_common_read(ec, n);
                             });
}

void local_relay_connection::handle_common_read(const boost::system::error_code& ec, std::size_t bytes) {
    if (ec) {
        if (!stopped_) {
            CONN_LOG(loghelper::Warn) << "local_relay_connection::handle_common_read|" << kv("isLocal", kind_.local())
                                      << kv("state", m_nProcState) << kv("err", ec.value()) << kv("msg", ec.message())
                                      << CONN_LEFT_OUT;
        }
        stop(false);
        return;
    }
    if (stopped_)
        return;
    touch();
    head_count_ += bytes;
    head_[head_count_] = 0;
    if (head_count_ < kCommonHeadLen) {
        read_common_cmd(head_.data() + head_count_, kCommonHeadLen - head_count_);
        return;
    }
    const std::string shown(reinterpret_cast<const char*>(head_.data()), kCommonHeadLen);
    const data_heads::common_head h = data_heads::parse_common_head(head_.data(), head_count_);
    if (!h.valid) {
        CONN_LOG(loghelper::Error) << "local_relay_connection::handle_common_read|"
                                   << kv("msg", "wrong common data.") << kv("commonCmd", shown) << CONN_LEFT_OUT;
        stop(false);
        return;
    }
    m_nProcState = 3;
    relay_.clear();
    if (!kind_.common)
        LOG_INFO(log_tag_) << "local_relay_connection::handle_common_read|" << kv("msg", "receive common data.")
                       << kv("commonCmd", shown);
    auto controller = session_services::findById(h.controller_id);
    if (!controller) {
        CONN_LOG(loghelper::Error) << "local_relay_connection::handle_common_read|"
                                   << kv("msg", "controller not found when common received.")
                                   << kv("controllerid", h.controller_id) << kv("dstport", h.dstport)
                                   << CONN_LEFT_OUT;
        stop(false);
        return;
    }
    // The owners were looked up by the listener before this connection started (set_peer_pids).
    admission_request request;
    request.peer_pids = peer_pids_;
    request.identifier = controller->getIdentifier();
    request.controller_id = h.controller_id;
    if (admission_ && !admission_(request)) {
        std::string pids;
        for (pid_t p : peer_pids_)
            pids += (pids.empty() ? "" : ",") + std::to_string(p);
        CONN_LOG(loghelper::Warn) << "local_relay_connection::handle_common_read|"
                                  << kv("msg", "peer process not admitted for the session, closed")
                                  << kv("controllerid", h.controller_id) << kv("peerpids", pids)
                                  << kv("peerport", peer_port_) << CONN_LEFT_OUT;
        stop(false);
        return;
    }
    admitted_ = true;
    post_to_endpoint(controller, [self = shared_from_this(), dstport = h.dstport](session_endpoint& c) {
        c.OnLocalPortConnected(self, dstport);
    });
}

// ---- the start of relaying (the pump itself is in local_relay_pump.cpp)

void local_relay_connection::on_startProxy() {
    if (stopped_)
        return;
    m_nProcState = 4;
    if (!kind_.common)
        LOG_INFO(log_tag_) << "local_relay_connection::on_startProxy|" << kv("isssl", is_ssl_)
                           << kv("islocal", kind_.local()) << kv("forlisten", kind_.accepted())
                           << kv("state", m_nProcState) << kv("m_Identifier", m_Identifier);
    const ConnectionPtr partner = m_pPartner.lock();
    if (m_wstrIdentifier.empty() && partner) {
        setIdentifier(partner->identifierW());
        if (log_tag_.empty())
            log_tag_ = partner->logTag();
        if (!kind_.common)
            LOG_INFO(log_tag_) << "local_relay_connection::on_startProxy|" << kv("setidentifier", m_Identifier);
    }
    // Nothing of the channel's own bytes says that the far end is still there (a viewer may wait minutes for a
    // screen update), so the system probes the link and a watch stops the channel once it stays unanswered. The
    // system itself does not give up as the command channel's does: while the whole link is out the channel waits
    // for the session's reconnection, so that a transfer rides out a short outage.
    if (!kind_.local() && timing_.dead_link.count() > 0) {
        if (enable_link_probes(false))
            arm_watch();
        else
            LOG_WARN(log_tag_) << "local_relay_connection::on_startProxy|" << kv("msg", "link probes not enabled")
                               << kv("errno", errno);
    }
    if (auto pair = m_pRelayPair.lock())
        pair->on_relaying();
    // The controller acts on the start of a session's own channels only; a common pair (one per file of the
    // client) starts unreported, so that its two connections do not wake the controller's thread for nothing.
    if (!kind_.common)
        DataNetEvent(kind_.local(), DATA_EVENT_CHANNEL_READY, kind_.accepted() ? 1 : 0, common_text());
    pump();
}

void local_relay_connection::on_partnerStartProxy(const ConnectionPtr& partner) {
    LOG_INFO(log_tag_) << "local_relay_connection::on_partnerStartProxy|" << kv("state", m_nProcState)
                       << kv("keylen", m_strKey.size());
    m_pPartner = partner;
    on_startProxy();
}

// ---- timers

void local_relay_connection::arm_check() {
    const unsigned generation = ++timer_generation_;
    timer_.expires_after(timing_.check);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
        self->handleTimeout(ec, generation);
    });
}

void local_relay_connection::handleTimeout(const boost::system::error_code& ec, unsigned generation) {
    if (stopped_ || ec || generation != timer_generation_ || m_nProcState > 3)
        return;
    const auto limit = m_nProcState == 3 ? timing_.limit_connected : timing_.limit_started;
    if (idle() < limit) {
        arm_check();
        return;
    }
    CONN_LOG(loghelper::Warn) << "local_relay_connection::handleTimeout|" << kv("msg", "data channel connect timeout")
                              << kv("isLocal", kind_.local()) << kv("state", m_nProcState) << kv("peerip", peer_host_)
                              << kv("peerport", peer_port_) << kv("forcommon", kind_.common) << CONN_LEFT_OUT;
    // A direct attempt whose partner accepted and then said nothing failed as a refused one does: its controller
    // falls back (and tells the supporter) before the stop.
    if (kind_.outgoing_direct())
        report_direct_failure();
    DataNetEvent(kind_.local(), DATA_EVENT_CONNECT_TIMEOUT, 0, common_text());
    stop(false);
}

void local_relay_connection::handleConnectTimeout(const boost::system::error_code& ec, unsigned generation) {
    if (stopped_ || ec || generation != timer_generation_ || !kind_.direct())
        return;
    LOG_WARN(log_tag_) << "local_relay_connection::handleConnectTimeout|" << kv("msg", "direct channel connect timeout")
                       << kv("peerip", peer_host_) << kv("peerport", peer_port_)
                       << kv("limit_ms", (direct_connect_limit.count() > 0 ? direct_connect_limit
                                                                          : timing_.direct_connect).count());
    report_direct_failure();
    stop(false);
}

void local_relay_connection::arm_watch() {
    const unsigned generation = ++timer_generation_;
    timer_.expires_after(timing_.watch);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
        self->handleWatch(ec, generation);
    });
}

void local_relay_connection::handleWatch(const boost::system::error_code& ec, unsigned generation) {
    if (stopped_ || ec || generation != timer_generation_)
        return;
    const auto silent = unanswered_for();
    if (silent >= timing_.dead_link) {
        // While the session's command channel is down or silent too the whole link is out (the session
        // reconnects): the channel then waits, so that a transfer rides out a short outage. While the command
        // channel hears from the relay, and has been back for the same limit, a channel still unanswered goes
        // another way than it and is given up.
        auto controller = session_services::find(m_wstrIdentifier);
        const long long up = controller ? controller->commandChannelUpMs() : std::numeric_limits<long long>::max();
        if (up >= timing_.dead_link.count()) {
            LOG_WARN(log_tag_) << "local_relay_connection::handleWatch|" << kv("msg", "data link dead, stopped")
                               << kv("unanswered_ms", silent.count()) << kv("peerip", peer_host_)
                               << kv("peerport", peer_port_) << kv("forcommon", kind_.common)
                               << kv("pair", pair_text());
            dead_link_ = failed_ = true;
            stop(false);
            return;
        }
    }
    arm_watch();
}

// The delayed stops use a timer of their own, so that no set-up check can replace them; the network thread
// never sleeps.
void local_relay_connection::arm_delayed_stop(std::chrono::milliseconds delay, bool fromPartner) {
    // An earlier stop replaces a later one (the partner's stop during the wait after an end of stream).
    const auto due = std::chrono::steady_clock::now() + delay;
    if (delayed_stop_pending_ && stop_timer_.expiry() <= due)
        return;
    delayed_stop_pending_ = true;
    stop_timer_.expires_at(due);
    stop_timer_.async_wait([self = shared_from_this(), fromPartner](const boost::system::error_code& ec) {
        if (ec || self->stopped_)
            return;
        self->stop(fromPartner);
    });
}

// ---- stopping

void local_relay_connection::on_partnerStop(bool failed) {
    if (stopped_)
        return;
    if (failed && kind_.local()) {
        // Closing with a reset instead of an end of stream.
        boost::system::error_code ignored;
        tcp_socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
    }
    if (!kind_.common)
        LOG_INFO(log_tag_) << "local_relay_connection::on_partnerStop|" << kv("islocal", kind_.local())
                           << kv("isForSsl", is_ssl_) << kv("m_nProcState", m_nProcState)
                           << kv("keylen", m_strKey.size());
    // The partner's reference goes now; it has stopped and must not be written to.
    m_pPartner.reset();
    // After this socket's own end of stream nothing unread is left on it, so closing it now loses nothing of
    // what was written to it; the pause is for a socket that may still be receiving.
    if (!kind_.local() && !read_ended_) {
        arm_delayed_stop(timing_.partner_stop_pause, true);
        return;
    }
    stop(true);
}

void local_relay_connection::stop(bool fromPartner) {
    if (stopped_)
        return;
    // A common-channel connection that relayed ends quietly: its pair's end is logged by the controller.
    if (!kind_.common || m_nProcState < 4) {
        CONN_LOG(loghelper::Info) << "local_relay_connection::stop|" << kv("islocal", kind_.local())
                                  << kv("isForSsl", is_ssl_) << kv("state", m_nProcState) << kv("peerip", peer_host_)
                                  << kv("peerport", peer_port_) << kv("fromPartner", fromPartner) << CONN_LEFT_OUT;
    }
    stopped_ = true;
    auto partner = m_pPartner.lock();
    m_pPartner.reset();
    if (partner) {
        if (!fromPartner)
            boost::asio::post(partner->io_context(), [partner, failed = failed_] { partner->on_partnerStop(failed); });
    }
    tls_io_.release(); // before the descriptor goes, so that its number is never read or written again
    close();
    close_pipe();
    timer_.cancel();
    stop_timer_.cancel();
    ftp_ticket_.reset();
    if (auto pair = m_pRelayPair.lock())
        pair->on_connection_stopped();
    else if (!kind_.common) {
        CONN_LOG(loghelper::Debug) << "local_relay_connection::stop|" << kv("msg", "m_pRelayPair.expired()")
                                   << CONN_LEFT_OUT;
    }
    DataNetEvent(kind_.local(), DATA_EVENT_CONNECT_DISCONNECTED, 0,
                 pair_text() + "&forcommon=" + common_text() + (dead_link_ ? "&deadlink=1" : ""));
}

void local_relay_connection::stop_if_started() {
    boost::asio::post(ioc_, [self = shared_from_this()] {
        if (self->m_nProcState > 1)
            self->stop(false);
    });
}

void local_relay_connection::set_pair_ids(uint32_t my, uint32_t partner) {
    my_pairid = my;
    partner_pairid = partner;
}

void local_relay_connection::set_common() {
    kind_.common = true;
}

void local_relay_connection::set_partner(const ConnectionPtr& partner) {
    m_pPartner = partner;
}

void local_relay_connection::set_identifier_and_tag(const std::wstring& identifier, const std::string& log_tag) {
    setIdentifier(identifier);
    if (!log_tag.empty())
        log_tag_ = log_tag;
}

void local_relay_connection::set_relay_pair(const std::weak_ptr<local_relay_pair>& pair) {
    m_pRelayPair = pair;
}

void local_relay_connection::set_reply_watch(const std::shared_ptr<ftp_reply_watch>& watch) {
    reply_watch_ = watch;
}

void local_relay_connection::post_common() {
    boost::asio::post(ioc_, [self = shared_from_this()] { self->set_common(); });
}

void local_relay_connection::post_partner(const ConnectionPtr& partner) {
    boost::asio::post(ioc_, [self = shared_from_this(), partner] { self->set_partner(partner); });
}

