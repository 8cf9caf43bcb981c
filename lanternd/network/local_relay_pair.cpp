/*
 * Holds the two connections of one data channel, a local side toward a program on this machine and
 * a remote side toward the partner, and joins them so that they can relay. Callers build or hand
 * over the sides on their own threads; connects, accepts, timers and stops run as handlers on the
 * network io_context. The two slots are shared between threads and are read and replaced under
 * conns_mutex_. An outgoing local side needs the remote one in place first, while a listener or
 * startCommonProxy can join them later. Pending accepts, look-ups and timers hold the pair weakly,
 * so a dropped pair is not kept alive by them. A common pair also runs a timer that drops it if it
 * never relays.
 */
#include "network/local_relay_pair.h"

#include "common/log_budget.h"
#include "common/loghelper.h"
#include "common/session_services.h"
#include "common/util.h"
#include "network/peer_lookup.h"

#include <boost/asio/post.hpp>

#include <algorithm>

using loghelper::kv;
using tcp = boost::asio::ip::tcp;

namespace {

// A function-local static is built at its first use, under the language's own lock, so callers do
// not depend on the order in which files initialize their statics. It guards the value behind
// pair_timing().
std::mutex& pair_timing_mutex() {
    static std::mutex m;
    return m;
}
local_relay_pair::timing& pair_timing() {
    static local_relay_pair::timing t;
    return t;
}

// The lines of the pairs' listeners about refused and failed connections, for every pair of the process.
log_budget& connection_log() {
    static log_budget budget = log_budget::for_refusals();
    return budget;
}

} // namespace

// Reaches only pairs built afterwards: the constructor copies the default into timing_, and a pair
// keeps that copy.
void local_relay_pair::setDefaultTiming(const timing& t) {
    std::lock_guard<std::mutex> hold(pair_timing_mutex());
    pair_timing() = t;
}

local_relay_pair::timing local_relay_pair::defaultTiming() {
    std::lock_guard<std::mutex> hold(pair_timing_mutex());
    return pair_timing();
}

// The join timer is not armed here because weak_from_this() is still empty during construction;
// start() does it once a shared_ptr owns the pair.
local_relay_pair::local_relay_pair(session_endpoint* controller, uint32_t pairId, eDirectConnUseType useType)
    : m_pController(controller), m_nPairId(pairId), m_eUseType(useType), admission_(trusted_peers::registry_check()),
      timing_(defaultTiming()) {}

// Call it after a shared_ptr has taken the pair: with an empty weak pointer the posted handler
// would find nothing and arm no timer. Pairs of another use have no join limit.
void local_relay_pair::start() {
    if (m_eUseType != eDirectConnUseType_Common)
        return;
    // The pointer taken on the network thread may be the pair's last one; the pair then ends there.
    boost::asio::post(getIOService(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->arm_join_timer(self->timing_.join_limit);
    });
}

// Runs on whichever thread drops the last pointer. Resetting the slots only lets go of the
// connections; ending running ones with a report is the work of stop().
local_relay_pair::~local_relay_pair() {
    {
        std::lock_guard<std::mutex> hold(conns_mutex_);
        m_pLocalConn.reset();
        m_pRemoteConn.reset();
    }
    if (m_eUseType != eDirectConnUseType_Common)
        LOG_INFO(m_strName) << "local_relay_pair destructor|" << kv("pairid", m_nPairId)
                        << kv("this", static_cast<const void*>(this));
    // The listener and the timers are closed where their completions run: on their own io_context, which
    // may be shutting down already (this pair then goes with a handler it discards), so the container is
    // not asked for it.
    if (!m_pAcceptor && !accept_retry_ && !join_timer_)
        return;
    // The return above guarantees that at least one of the three exists, so the last branch never
    // follows a null pointer. The executor is taken before the moves below empty the members.
    const auto executor = m_pAcceptor       ? m_pAcceptor->get_executor()
                          : accept_retry_ ? accept_retry_->get_executor()
                                          : join_timer_->get_executor();
    // The handler owns the three objects, not the pair, which is gone by the time it runs. If the
    // io_context discards the handler, they are destroyed with it.
    boost::asio::post(executor, [acceptor = std::move(m_pAcceptor), retry = std::move(accept_retry_),
                                 join = std::move(join_timer_)] {
        boost::system::error_code ec;
        if (acceptor)
            acceptor->close(ec);
        if (retry)
            retry->cancel();
        if (join)
            join->cancel();
    });
}

boost::asio::io_context& local_relay_pair::getIOService() {
    return session_services::netIOService();
}

// Returns a copy, so the connection stays alive for the caller after the lock is released, even if
// another thread replaces the slot.
ConnectionPtr local_relay_pair::localConn() const {
    std::lock_guard<std::mutex> hold(conns_mutex_);
    return m_pLocalConn;
}

ConnectionPtr local_relay_pair::remoteConn() const {
    std::lock_guard<std::mutex> hold(conns_mutex_);
    return m_pRemoteConn;
}

// Puts conn in the slot and ends the one it displaces. Passing the same connection again changes
// nothing; passing null empties the slot and stops the old side without listing it as replaced.
void local_relay_pair::install_local(const ConnectionPtr& conn) {
    ConnectionPtr old;
    {
        std::lock_guard<std::mutex> hold(conns_mutex_);
        old = std::move(m_pLocalConn);
        m_pLocalConn = conn;
        // Keeps the source id and not the pointer, so that a replaced connection can still be
        // freed while replaced() goes on recognizing it.
        if (old && conn && old != conn)
            replaced_.push_back(old->sourceId());
    }
    // Done after the lock is released: conns_mutex_ is not recursive, so a stop that reached back
    // into localConn() or replaced() on this thread would block on itself.
    if (old && old != conn)
        old->stop_if_started();
}

// Works as install_local does, for the remote slot, and shares the replaced_ list with it.
void local_relay_pair::install_remote(const ConnectionPtr& conn) {
    ConnectionPtr old;
    {
        std::lock_guard<std::mutex> hold(conns_mutex_);
        old = std::move(m_pRemoteConn);
        m_pRemoteConn = conn;
        if (old && conn && old != conn)
            replaced_.push_back(old->sourceId());
    }
    if (old && old != conn)
        old->stop_if_started();
}

// True for a side whose place another connection took. Sides taken out by stop() are not listed,
// because the slot is already empty when the next one is installed.
bool local_relay_pair::replaced(std::uint64_t source) const {
    std::lock_guard<std::mutex> hold(conns_mutex_);
    return std::find(replaced_.begin(), replaced_.end(), source) != replaced_.end();
}

// A null check brings back the default registry check; it does not switch admission off.
void local_relay_pair::setAdmission(admission_check check) {
    std::lock_guard<std::mutex> hold(conns_mutex_);
    admission_ = check ? std::move(check) : trusted_peers::registry_check();
}

// Hands out a copy, so that the check itself runs without conns_mutex_ held.
admission_check local_relay_pair::admission() const {
    std::lock_guard<std::mutex> hold(conns_mutex_);
    return admission_;
}

void local_relay_pair::startRemote(const std::string& relaySvrIP, int relaySvrPort, const std::string& connflag,
                                   bool forcessl) {
    m_strRelaySvrIp = relaySvrIP;
    m_nRelaySvrPort = relaySvrPort;
    m_strConnFlag = connflag;
    boost::asio::ssl::context* tls = session_services::context(m_strName, forcessl);
    auto conn = std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{}, getIOService(), tls,
                                                         weak_from_this(), connflag, relaySvrIP, relaySvrPort);
    // Plain writes are enough here: no handler knows the connection until the post at the end,
    // which comes after the last setting and after the slot is filled.
    conn->setIdentifier(m_wstrIdentifier);
    conn->setLogTag(m_strName);
    conn->my_pairid = m_nPairId;
    conn->partner_pairid = m_nPartnerPairId;
    conn->set_kind({local_relay_connection::link_role::relayed, false, m_eUseType == eDirectConnUseType_Common});
    if (m_eUseType != eDirectConnUseType_Common)
        LOG_INFO(m_strName) << "local_relay_pair::startRemote|" << kv("pairid", m_nPairId)
                        << kv("partner_pairid", m_nPartnerPairId) << kv("relayip", relaySvrIP)
                        << kv("relayport", relaySvrPort) << kv("isssl", tls != nullptr);
    install_remote(conn);
    boost::asio::post(conn->io_context(), [conn] { conn->startRemote(); });
}

// Adopts a connection that may already be running, so its ids and channel are changed by a handler
// on its own io_context. The handler carries copies of the values and does not touch the pair.
// Null clears the remote slot and stops the side that was there.
void local_relay_pair::setDirectConn(const ConnectionPtr& conn) {
    LOG_INFO(m_strName) << "local_relay_pair::setDirectConn|" << kv("pairid", m_nPairId)
                        << kv("conn", static_cast<const void*>(conn.get()));
    if (conn) {
        // An accepted direct link does not know its use until now: its stop must end this pair, not be taken
        // for the loss of the session's main channel.
        boost::asio::post(conn->io_context(), [conn, my = m_nPairId, partner = m_nPartnerPairId,
                                               common = m_eUseType == eDirectConnUseType_Common] {
            conn->set_pair_ids(my, partner);
            if (common)
                conn->set_common();
        });
    }
    install_remote(conn);
}

// For a listen, localip is ignored and the result says whether the port is bound. For an outgoing
// link, true means only that the connect has been posted; its outcome comes later on the network
// thread.
bool local_relay_pair::startLocal(const std::string& localip, int localPort, bool isLocalListen) {
    if (isLocalListen)
        return startListen(localPort);
    auto remote = remoteConn();
    if (!remote) {
        LOG_ERROR(m_strName) << "local_relay_pair::startLocal|" << kv("msg", "no remote side to join")
                             << kv("pairid", m_nPairId);
        return false;
    }
    m_strLocalIp = localip;
    m_nLocalPort = localPort;
    auto conn = std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, getIOService(),
                                                         nullptr, weak_from_this(), false, localip, localPort);
    conn->setIdentifier(m_wstrIdentifier);
    conn->setLogTag(m_strName);
    conn->my_pairid = m_nPairId;
    conn->partner_pairid = m_nPartnerPairId;
    if (m_eUseType == eDirectConnUseType_Common) {
        conn->set_kind({local_relay_connection::link_role::local_out, false, true});
        // A common pair's local side goes to the embedded FTP server, which admits only registered peers.
        conn->set_ftp_binding(ftp_binding_);
    }
    // Set directly because the new connection has not been posted yet. The remote side may be
    // running, so its own link back is changed in the handler below.
    conn->m_pPartner = remote;
    install_local(conn);
    if (m_eUseType != eDirectConnUseType_Common)
        LOG_INFO(m_strName) << "local_relay_pair::startLocal|" << kv("localip", localip) << kv("localport", localPort)
                        << kv("pairid", m_nPairId);
    // One handler on the network thread (the remote side runs there too): the partner's connect starts with it.
    boost::asio::post(conn->io_context(), [conn, remote] {
        // Before startLocal, so that the remote side already knows its partner whatever the
        // connect leads to.
        remote->set_partner(conn);
        conn->startLocal();
    });
    return true;
}

void local_relay_pair::setLocalConn(const ConnectionPtr& conn) {
    if (m_eUseType != eDirectConnUseType_Common)
        LOG_INFO(m_strName) << "local_relay_pair::setLocalConn|" << kv("pairid", m_nPairId)
                        << kv("partner_pairid", m_nPartnerPairId);
    if (conn) {
        // From now on its stop and time-out reach the controller, which then drops the pair.
        boost::asio::post(conn->io_context(), [conn, my = m_nPairId, partner = m_nPartnerPairId,
                                               identifier = m_wstrIdentifier, tag = m_strName,
                                               pair = weak_from_this()] {
            // The pair goes in as a weak pointer: the pair holds the connection strongly, and a
            // strong pointer back would keep both alive for ever.
            conn->set_pair_ids(my, partner);
            conn->set_identifier_and_tag(identifier, tag);
            conn->set_relay_pair(pair);
        });
    }
    m_isLocalConnSet = true;
    install_local(conn);
}

// Does nothing while a side is missing, so the call that counts is the one made once both slots
// are filled.
void local_relay_pair::startCommonProxy() {
    auto local = localConn();
    auto remote = remoteConn();
    if (m_eUseType != eDirectConnUseType_Common)
        LOG_INFO(m_strName) << "local_relay_pair::startCommonProxy|" << kv("pairid", m_nPairId)
                        << kv("haslocal", local != nullptr) << kv("hasremote", remote != nullptr);
    if (!local || !remote)
        return;
    // Both sides run on the network thread: one handler joins and starts them.
    boost::asio::post(local->io_context(), [local, remote, watch = reply_watch_] {
        // The order matters: both partner links and the reply watch are in place before either
        // side starts, since a started pump writes to its partner's socket and the watch has to
        // see the stream from its first byte.
        remote->set_partner(local);
        local->set_partner(remote);
        if (watch)
            remote->set_reply_watch(watch);
        local->on_startProxy();
        remote->on_startProxy();
    });
}

// The port is only logged; the answer is about whichever connection is in the local slot now.
bool local_relay_pair::isLocalConnected(int port) {
    auto local = localConn();
    const bool connected = local && local->isOpen();
    LOG_INFO(m_strName) << "local_relay_pair::isLocalConnected|" << kv("port", port) << kv("connected", connected);
    return connected;
}

// Empties the slots at once on the caller's thread and ends the connections later on the network
// thread. The handler holds the pair by shared_from_this(), so a shared_ptr must own the pair when
// this is called.
void local_relay_pair::stop() {
    LOG_INFO(m_strName) << "local_relay_pair::stop|" << kv("pairid", m_nPairId);
    ConnectionPtr local, remote;
    {
        std::lock_guard<std::mutex> hold(conns_mutex_);
        local = std::move(m_pLocalConn);
        remote = std::move(m_pRemoteConn);
    }
    listening_ = false;
    m_isLocalConnSet = false;
    // The sides taken here are the ones stopped: a later start installs new ones, which this does not touch.
    boost::asio::post(getIOService(), [self = shared_from_this(), local, remote] {
        boost::system::error_code ec;
        // Clearing the pointer also disowns work under way: on_accept and the look-up's answer
        // compare their acceptor with m_pAcceptor and drop out when it differs.
        if (self->m_pAcceptor) {
            self->m_pAcceptor->close(ec);
            self->m_pAcceptor.reset();
        }
        if (self->accept_retry_)
            self->accept_retry_->cancel();
        for (const auto& conn : {local, remote}) {
            // A side may have ended by itself between the call and this handler; it is not stopped
            // twice.
            if (!conn || conn->stopped())
                continue;
            // The state begins at 1, so a higher value means that the connection has been started
            // and its end must be reported.
            if (conn->procState() > 1)
                conn->stop(false);
            else
                conn->close(); // never started (a listener's waiting side): nothing to report
        }
    });
}

// Only logs. The slot keeps the ended connection until a replacement, stop() or the destructor
// releases it.
void local_relay_pair::on_connection_stopped() {
    if (m_eUseType != eDirectConnUseType_Common)
        LOG_INFO(m_strName) << "local_relay_pair::on_connection_stopped|" << kv("pairid", m_nPairId);
}

// The join timer is not cancelled; when it fires, give_up_unjoined sees this flag and returns.
void local_relay_pair::on_relaying() {
    relayed_ = true;
}

// ---- the one-shot listener

bool local_relay_pair::startListen(int port) {
    // Opens, binds and listens on the caller's thread, so that a port in use is reported by the
    // return value. Each step runs only if ec is still clear, so the error logged is that of the
    // first step that failed.
    m_nLocalPort = port;
    m_nAcceptErrors = 0;
    util::setDefaultLocale();
    boost::system::error_code ec;
    listen_endpoint_ = tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    auto acceptor = std::make_shared<tcp::acceptor>(getIOService());
    acceptor->open(listen_endpoint_.protocol(), ec);
    if (!ec)
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(listen_endpoint_, ec);
    if (!ec)
        acceptor->listen(128, ec);
    if (ec) {
        LOG_ERROR(m_strName) << "startListenPort|"
                             << kv("err", ec.message().empty() ? "listen unknown exception" : ec.message())
                             << kv("port", port);
        return false;
    }
    // Port 0 lets the system choose. If it picks 40123, m_nLocalPort becomes 40123, and the log
    // line and the connections made by startAccept use that number.
    if (port == 0)
        m_nLocalPort = acceptor->local_endpoint(ec).port();
    LOG_INFO(m_strName) << "startListenPort|" << kv("port", m_nLocalPort) << kv("pairid", m_nPairId);
    // Clients may connect from here on, before the accept is armed: the system queues them in the
    // listen backlog until startAccept runs.
    listening_ = true;
    boost::asio::post(getIOService(), [self = shared_from_this(), acceptor] {
        boost::system::error_code e;
        // A listen on a pair that already has a listener closes the older one. Its aborted accept
        // then arrives with the old acceptor and on_accept ignores it.
        if (self->m_pAcceptor && self->m_pAcceptor != acceptor)
            self->m_pAcceptor->close(e);
        self->m_pAcceptor = acceptor;
        self->accept_backoff_ = std::chrono::milliseconds(0);
        self->startAccept();
    });
    return true;
}

// Runs on the network thread and needs m_pAcceptor set. Each accept gets a new connection, which
// takes the local slot in place of the one that waited before it. Without a remote side the
// partner links stay unset for now.
void local_relay_pair::startAccept() {
    auto conn = std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, getIOService(),
                                                         nullptr, weak_from_this(), true, "127.0.0.1", m_nLocalPort);
    conn->setIdentifier(m_wstrIdentifier);
    conn->setLogTag(m_strName);
    conn->my_pairid = m_nPairId;
    conn->partner_pairid = m_nPartnerPairId;
    if (auto remote = remoteConn()) {
        conn->m_pPartner = remote;
        remote->m_pPartner = conn; // on the network thread, where the remote side runs
    }
    install_local(conn);
    accept_once(conn);
}

void local_relay_pair::accept_once(const ConnectionPtr& conn) {
    auto acceptor = m_pAcceptor;
    std::weak_ptr<local_relay_pair> weak = weak_from_this();
    // The handler holds the connection and the acceptor because the operation uses both until it
    // completes. It holds the pair weakly, so that a listener nobody connects to does not keep the
    // pair alive.
    acceptor->async_accept(conn->tcp_socket(), [weak, acceptor, conn](const boost::system::error_code& ec) {
        if (auto self = weak.lock())
            self->on_accept(acceptor, ec, conn);
    });
}

void local_relay_pair::on_accept(const std::shared_ptr<tcp::acceptor>& acceptor, const boost::system::error_code& ec,
                                 const ConnectionPtr& conn) {
    // This also catches the aborted accept after stop(), where m_pAcceptor is null, so a
    // deliberate close is not counted as an accept error.
    if (acceptor != m_pAcceptor)
        return; // a listener replaced by a later listen
    handleAccept(ec, conn);
}

// Decides on an accepted connection once the owners of the peer's socket are known. An empty owner
// list is passed on as it is, and the check decides what that means.
void local_relay_pair::on_peer_found(const ConnectionPtr& conn, const std::vector<pid_t>& owners) {
    admission_request request;
    request.peer_pids = owners;
    request.identifier = m_wstrIdentifier;
    const auto check = admission();
    if (check && !check(request)) {
        std::string pids;
        // Joins the ids with commas for the log: 12 and 34 give "12,34", and no owner gives an
        // empty text.
        for (pid_t p : request.peer_pids)
            pids += (pids.empty() ? "" : ",") + std::to_string(p);
        if (const auto skipped = connection_log().take())
            LOG_WARN(m_strName) << "local_relay_pair::handleAccept|"
                                << kv("msg", "peer process not admitted for the session, closed")
                                << kv("peerpids", pids) << kv("port", m_nLocalPort) << kv("notLogged", *skipped);
        // A refusal does not use up the one-shot listen: the acceptor stays open and a new
        // connection waits for the next client.
        conn->close();
        startAccept();
        return;
    }
    // One connection per listen: the listener closes.
    boost::system::error_code e;
    if (m_pAcceptor)
        m_pAcceptor->close(e);
    listening_ = false;
    boost::asio::post(conn->io_context(), [conn] { conn->handle_local_connect({}); });
}

// Takes both outcomes of an accept. Success clears the error count and the back-off, even if the
// peer is refused later; failure retries with growing pauses and at last gives up.
void local_relay_pair::handleAccept(const boost::system::error_code& ec, const ConnectionPtr& conn) {
    if (!ec) {
        m_nAcceptErrors = 0;
        accept_backoff_ = std::chrono::milliseconds(0);
        // The owner is looked up (at once for a program this service started, else on the look-up worker); the
        // listener takes no further connection until the answer is back here, on the network thread. The look-up
        // (some tens of microseconds of system calls) waits behind what this thread has already seen ready: a
        // client sends its transfer command right after it connects, and that command is on every file's way.
        std::weak_ptr<local_relay_pair> weak = weak_from_this();
        boost::asio::post(conn->io_context(), [weak, conn, acceptor = m_pAcceptor] {
            // Every step captures conn, so its socket outlives the look-up even if the pair goes.
            // The answer may come on the look-up worker, so it is posted back before the pair's
            // state is touched.
            peer_lookup::shared().find(
                conn->tcp_socket(), trusted_peers::instance()->all(),
                [weak, conn, acceptor](std::vector<pid_t> pids) {
                    boost::asio::post(conn->io_context(), [weak, conn, acceptor, pids = std::move(pids)] {
                        auto self = weak.lock();
                        if (!self || acceptor != self->m_pAcceptor) {
                            conn->close(); // the pair or its listener has gone meanwhile
                            return;
                        }
                        self->on_peer_found(conn, pids);
                    });
                });
        });
        return;
    }
    if (const auto skipped = connection_log().take())
        LOG_ERROR(m_strName) << "handleAccept|" << kv("err", ec.value()) << kv("msg", ec.message())
                             << kv("errors", m_nAcceptErrors) << kv("notLogged", *skipped);
    // Failures in a row are counted from 0, so the first 31 are retried (counts 0 to 30) and the
    // 32nd ends the listening. With a first delay of 100 ms and a largest of 1000, the pauses
    // would be 100, 200, 400, 800, then 1000 each time.
    if (m_nAcceptErrors <= 30) {
        ++m_nAcceptErrors;
        // Re-armed after a back-off that doubles from the first delay up to the largest, never in a tight loop.
        accept_backoff_ = accept_backoff_.count() == 0 ? timing_.accept_retry_first
                                                       : std::min(accept_backoff_ * 2, timing_.accept_retry_max);
        if (!accept_retry_)
            accept_retry_ = std::make_shared<boost::asio::steady_timer>(getIOService());
        // A new expiry cancels a wait still pending on this timer, so retries do not pile up.
        accept_retry_->expires_after(accept_backoff_);
        std::weak_ptr<local_relay_pair> weak = weak_from_this();
        accept_retry_->async_wait([weak](const boost::system::error_code& e) {
            auto self = weak.lock();
            if (e || !self)
                return;
            self->startAccept();
        });
        return;
    }
    ++m_nAcceptErrors;
    // No further accept is armed from here; the event below is how the controller learns that no
    // local program will be joined.
    listening_ = false;
    DataNetEvent(true, DATA_EVENT_LOCAL_CONNECT_FAILED, 0, "");
}

// ---- common pairs that never join

void local_relay_pair::markSpare(bool opener) {
    // Written before the state: the atomic store publishes it, so a thread that sees spare_idle
    // also sees the right opener flag.
    spare_opener_ = opener;
    spare_state_ = spare_idle;
}

// Claims an idle spare for use. False means that it was not idle, for instance because it was
// taken already or the join timer gave it up first; the exchange lets only one of the two win.
bool local_relay_pair::takeSpare() {
    int idle = spare_idle;
    // Stored before the exchange, because the timer's handler may see spare_taken at once and
    // subtract this time. With the time still unset the spare would look long overdue and be
    // dropped.
    spare_taken_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
    return spare_state_.compare_exchange_strong(idle, spare_taken);
}

// Runs on the network thread. Each call makes a new timer, and letting go of the old one cancels
// any wait still on it, whose handler then returns on the error.
void local_relay_pair::arm_join_timer(std::chrono::steady_clock::duration limit) {
    join_timer_ = std::make_shared<boost::asio::steady_timer>(getIOService());
    join_timer_->expires_after(limit);
    std::weak_ptr<local_relay_pair> weak = weak_from_this();
    join_timer_->async_wait([weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        self->give_up_unjoined();
    });
}

// Runs each time the join timer fires on a pair that may not have relayed. An idle spare on the
// side that did not open it gets one extra period: with a limit of 20 s it is given up after 40 s,
// the opener's after 20 s. A pair that is neither idle nor taken is dropped at the first firing.
void local_relay_pair::give_up_unjoined() {
    if (relayed_)
        return;
    int state = spare_state_.load();
    if (state == spare_idle && !spare_opener_ && !spare_extended_) {
        spare_extended_ = true;
        arm_join_timer(timing_.join_limit);
        return;
    }
    // An idle spare is given up here unless the controller takes it first; a taken one has its own limit.
    if (state == spare_idle && spare_state_.compare_exchange_strong(state, spare_given_up))
        state = spare_given_up;
    // If the exchange above lost to takeSpare, it has written spare_taken into state, so a spare
    // claimed at the last moment is handled here and not dropped.
    if (state == spare_taken) {
        // A taken spare has the full limit from the moment it was taken. With 20 s, one taken at
        // 15 s is checked at 20 s, when 5 s have passed, and the timer is armed for the remaining
        // 15 s, up to 35 s.
        const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                           std::chrono::steady_clock::duration(spare_taken_at_.load());
        if (since < timing_.join_limit) {
            arm_join_timer(timing_.join_limit - since);
            return;
        }
    }
    auto local = localConn();
    auto remote = remoteConn();
    LOG_WARN(m_strName) << "local_relay_pair::give_up_unjoined|" << kv("msg", "common pair never joined, dropped")
                        << kv("pairid", m_nPairId) << kv("haslocal", local != nullptr)
                        << kv("hasremote", remote != nullptr);
    // Tells whether a connection will report the end through its own stop. A pair with only a
    // waiting side, still in state 1, leaves this false and sends the event itself, for example
    // "my_pairid=7&partner_pairid=9&forcommon=1".
    bool started = false;
    for (const auto& conn : {local, remote}) {
        if (conn && conn->procState() > 1 && !conn->stopped()) {
            conn->stop(false);
            started = true;
        }
    }
    // With no connection to report it, the pair itself tells the controller to drop it.
    if (!started)
        DataNetEvent(true, DATA_EVENT_CONNECT_DISCONNECTED, 0,
                     "my_pairid=" + std::to_string(m_nPairId) + "&partner_pairid=" + std::to_string(m_nPartnerPairId) +
                         "&forcommon=1");
}
