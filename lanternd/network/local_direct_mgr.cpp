/*
 * Listens on one plain or TLS port for direct connections from partners and starts outgoing ones.
 * InitCertInfo chooses plain or TLS and comes before startListen, which binds a port and starts
 * the accept loop on the network thread. An accepted connection belongs to no pair yet: it is
 * matched through a claim against the waits that expectDirectConn has registered. Set-up values
 * are shared under setup_mutex_, the waits and the session switches have locks of their own, and
 * the accept loop's state is used on the network thread.
 */
#include "network/local_direct_mgr.h"

#include "common/loghelper.h"
#include "common/session_services.h"
#include "common/socket_helper.h"
#include "common/util.h"
#include "network/io_thread_call.h"
#include "network/local_relay_pair.h"
#include "network/upnp_portmapping_mgr.h"

#include <boost/asio/post.hpp>

#include <openssl/ssl.h>

using loghelper::kv;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr unsigned long kFirstListenPort = 22021;

// Pair id 0 counts as 1, for keys and comparisons alike. A wait added for controller 5 and pair 0
// is stored under {5, 1} and is found by a claim that names pair 1.
uint32_t pair_or_one(uint32_t id) {
    return id ? id : 1;
}

} // namespace

// ---- direct_waits

void direct_waits::add(int controllerId, uint32_t pairId, wait w) {
    std::lock_guard<std::mutex> hold(mutex_);
    drop_expired(std::chrono::steady_clock::now());
    // There is one wait for a controller and pair: adding again replaces the earlier one, with its
    // partner, kind and deadline.
    waits_[{controllerId, pair_or_one(pairId)}] = std::move(w);
}

void direct_waits::cancel(int controllerId, uint32_t pairId) {
    std::lock_guard<std::mutex> hold(mutex_);
    waits_.erase({controllerId, pair_or_one(pairId)});
}

// Decides whether an incoming connection was announced. A successful claim uses the wait up, so a
// second connection with the same ids is refused until expectDirectConn is called again.
bool direct_waits::claim(int controllerId, uint32_t pairId, uint32_t partnerPairId, bool forUpnp) {
    std::lock_guard<std::mutex> hold(mutex_);
    drop_expired(std::chrono::steady_clock::now());
    auto it = waits_.find({controllerId, pair_or_one(pairId)});
    if (it == waits_.end())
        return false;
    const wait& w = it->second;
    // A mismatch leaves the wait in place, so a connection that names the wrong partner or kind
    // does not spoil it for the expected one. Partner ids 0 and 1 match each other here too.
    if (w.pair.expired() || w.forUpnp != forUpnp || pair_or_one(w.partnerPairId) != pair_or_one(partnerPairId))
        return false;
    // A side that is set up and running is never replaced by a new connection; the wait goes with it.
    // Runs on the network io thread, where the pair's connections change.
    const auto pair = w.pair.lock();
    if (pair) {
        const auto remote = pair->remoteConn();
        if (remote && !remote->stopped() && remote->procState() == 3) {
            LOG_WARN(pair->m_strName) << "direct_waits::claim|"
                                      << kv("msg", "the pair's remote side is set up, the new connection is refused")
                                      << kv("controllerid", controllerId) << kv("my_pairid", pairId);
            waits_.erase(it);
            return false;
        }
    }
    waits_.erase(it);
    return true;
}

std::size_t direct_waits::size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return waits_.size();
}

// The caller must hold mutex_. Runs with each add and claim, so no timer is needed to clear old
// waits. A wait whose deadline is exactly now has ended, as has one whose pair no longer exists.
void direct_waits::drop_expired(std::chrono::steady_clock::time_point now) {
    for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->second.until <= now || it->second.pair.expired())
            it = waits_.erase(it);
        else
            ++it;
    }
}

// ---- local_direct_mgr

local_direct_mgr::local_direct_mgr() : m_sslContext(boost::asio::ssl::context::sslv23) {
    m_sslContext.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_compression);
    // The container (and its network thread) is built first, so that it is destroyed after this manager.
    getIOService();
}

local_direct_mgr::~local_direct_mgr() {
    // The acceptors and the retry timer are closed on the network thread, where their completions run; those
    // still queued see a closed acceptor or a cancelled wait and leave this object alone.
    auto& ioc = getIOService();
    auto close = [this] {
        // The overloads with an error code keep a failed close from throwing out of the
        // destructor.
        boost::system::error_code ec;
        if (m_plainAcceptor)
            m_plainAcceptor->close(ec);
        if (m_sslAcceptor)
            m_sslAcceptor->close(ec);
        if (accept_retry_)
            accept_retry_->cancel();
        m_pPendingConn.reset();
        m_pPendingConnSSL.reset();
        // Tells a later accept completion or retry on the network thread not to start another
        // accept.
        closed_ = true;
    };
    // On the network thread itself, or with a stopped context, the work runs inline; waiting there
    // for a posted handler could not succeed, as nobody would run it.
    io_thread_call::run_and_wait(ioc, close, std::chrono::seconds(2));
}

boost::asio::io_context& local_direct_mgr::getIOService() {
    return session_services::netIOService();
}

void local_direct_mgr::setTiming(const timing& t) {
    std::lock_guard<std::mutex> hold(setup_mutex_);
    timing_ = t;
}

void local_direct_mgr::setListenAddress(const std::string& ip) {
    std::lock_guard<std::mutex> hold(setup_mutex_);
    listen_address_ = ip;
}

std::string local_direct_mgr::listenAddress() const {
    std::lock_guard<std::mutex> hold(setup_mutex_);
    return listen_address_;
}

// Has a mutex of its own because OpenSSL asks for the pass phrase while InitCertInfo loads the key
// and holds setup_mutex_. Taking that one again on the same thread would deadlock.
std::string local_direct_mgr::getPassword() const {
    std::lock_guard<std::mutex> hold(password_mutex_);
    return m_password;
}

upnp_portmapping_mgr& local_direct_mgr::upnp() const {
    // A manager set in upnp_ takes precedence; otherwise the process-wide instance is used.
    upnp_portmapping_mgr* mgr = upnp_.load();
    return mgr ? *mgr : *Singleton<upnp_portmapping_mgr>::instance();
}

// ---- set-up

int local_direct_mgr::InitCertInfo(bool isssl, const std::wstring& certPath, const std::string& password) {
    std::lock_guard<std::mutex> hold(setup_mutex_);
    if (!isAcceptDirect)
        return eDirect_NotAccepted;
    // isSSL decides which acceptor is used and which port getLocalPort reports, so it must not
    // change under a running listener.
    if (isListening)
        return eDirect_Listening;
    // Set before the certificate is checked. When a first load fails, isSSL stays true with
    // isCertLoaded false, and startListen refuses instead of quietly listening without TLS.
    isSSL = isssl;
    if (!isssl)
        return eDirect_Ok;
    if (certPath.empty() || password.empty()) {
        LOG_ERROR("") << "local_direct_mgr::InitCertInfo|" << kv("msg", "empty certificate path or pass phrase");
        return eDirect_NoCertificate;
    }
    SSL_CTX_set_cipher_list(m_sslContext.native_handle(), "HIGH:MEDIUM:!aNULL:!DES:!MD5:!RC4");
    // The path as the file system spells it (UTF-8 on this platform).
    const std::string path = util::UnicodeToUtf8(certPath.c_str());
    try {
        {
            std::lock_guard<std::mutex> pw(password_mutex_);
            m_password = password;
        }
        // Must be in place before the key is loaded, since an encrypted key needs the pass phrase
        // during that call.
        m_sslContext.set_password_callback(
            [this](std::size_t, boost::asio::ssl::context::password_purpose) { return getPassword(); });
        boost::system::error_code ec;
        // One PEM file holds both the certificate chain and the private key. The key is read only
        // if the chain loaded, so ec still carries the first error when it is tested.
        m_sslContext.use_certificate_chain_file(path, ec);
        if (!ec)
            m_sslContext.use_private_key_file(path, boost::asio::ssl::context::pem, ec);
        if (ec) {
            LOG_ERROR("") << "local_direct_mgr::InitCertInfo|" << kv("certpath", path)
                          << kv("error", ec.message());
            return eDirect_Failed;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("") << "local_direct_mgr::InitCertInfo|" << kv("certpath", path) << kv("error", e.what());
        return eDirect_Failed;
    } catch (...) {
        LOG_ERROR("") << "local_direct_mgr::InitCertInfo|" << kv("certpath", path) << kv("msg", "unknown exception");
        return eDirect_Failed;
    }
    isCertLoaded = true;
    LOG_INFO("") << "local_direct_mgr::InitCertInfo|" << kv("certpath", path) << kv("msg", "certificate loaded");
    return eDirect_Ok;
}

// The caller holds setup_mutex_. The acceptor is kept in a local until listen() has succeeded; on
// failure it closes itself on return, the members stay as they were, and the next port starts with
// a fresh socket.
bool local_direct_mgr::bind_listener(int port, std::string& error) {
    boost::system::error_code ec;
    boost::asio::ip::address address = boost::asio::ip::address_v4::any();
    if (!listen_address_.empty()) {
        address = boost::asio::ip::make_address(listen_address_, ec);
        if (ec) {
            error = "invalid listen address " + listen_address_;
            return false;
        }
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto acceptor = std::make_shared<tcp::acceptor>(getIOService());
    acceptor->open(endpoint.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so ec names the first failure. The
    // reuse option must precede bind; it lets a port be bound although old connections on it are
    // still in TIME_WAIT.
    if (!ec)
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(128, ec);
    if (ec) {
        error = ec.message().empty() ? std::string("listen unknown exception") : ec.message();
        return false;
    }
    if (isSSL) {
        m_sslEndpoint = endpoint;
        m_sslAcceptor = acceptor;
    } else {
        m_plainEndpoint = endpoint;
        m_plainAcceptor = acceptor;
    }
    return true;
}

int local_direct_mgr::startListen() {
    std::lock_guard<std::mutex> hold(setup_mutex_);
    if (!isAcceptDirect)
        return eDirect_NotAccepted;
    if (isListening)
        return eDirect_Listening;
    // Read once, so the certificate test, the port stored and the accept loop started all follow
    // the same choice.
    const bool tls = isSSL;
    if (tls && !isCertLoaded) {
        LOG_ERROR("") << "local_direct_mgr::startListen|" << kv("msg", "TLS asked for without a certificate");
        return eDirect_Failed;
    }
    if (!tls) {
        // Numbers without digit grouping throughout the process; a locale the machine lacks leaves it as it is.
        try {
            util::setDefaultLocale();
        } catch (const std::exception& e) {
            LOG_WARN("") << "local_direct_mgr::startListen|" << kv("msg", "locale not set") << kv("err", e.what());
        }
    }
    // A drawn port may be taken; a few others are tried before direct connections are given up.
    const int attempts = timing_.port_attempts > 0 ? timing_.port_attempts : 1;
    int port = 0;
    bool bound = false;
    for (int attempt = 0; attempt < attempts && !bound; ++attempt) {
        port = timing_.draw_port ? timing_.draw_port() : CSocketHelper::FindNextFreePort(kFirstListenPort);
        // A draw without a result uses up one of the tries. With three tries that draw 0, a taken
        // port and a free one, the third is bound; an exception from bind_listener counts as a
        // failed try too.
        if (port < 1)
            continue;
        std::string error;
        try {
            bound = bind_listener(port, error);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "listen unknown exception";
        }
        if (!bound)
            LOG_WARN("") << "local_direct_mgr::startListen|" << kv("port", port) << kv("isSSL", tls)
                         << kv("address", listen_address_.empty() ? std::string("0.0.0.0") : listen_address_)
                         << kv("err", error);
    }
    if (!bound) {
        LOG_ERROR("") << "local_direct_mgr::startListen|" << kv("msg", "no port could be bound")
                      << kv("attempts", attempts);
        return eDirect_Failed;
    }
    (tls ? sslPort : plainPort) = port;
    // Set after the port is stored, so a thread that sees the manager listening also finds its
    // port.
    isListening = true;
    // The pending connection and the rest of the loop's state belong to the network thread, so the
    // first accept is started there. Partners that connect before it runs wait in the system's
    // backlog, since listen() has already been called.
    boost::asio::post(getIOService(), [this, tls] {
        if (tls)
            startAcceptSSL();
        else
            startAccept();
    });
    LOG_INFO("") << "local_direct_mgr::startListen|" << kv("port", port) << kv("isSSL", tls)
                 << kv("address", listen_address_.empty() ? std::string("0.0.0.0") : listen_address_)
                 << kv("msg", "ok");
    return eDirect_Ok;
}

// ---- the accept loop (network thread)

ConnectionPtr local_direct_mgr::make_accepted(bool tls) {
    // Built before anyone connects, because async_accept needs a socket to fill. The pair is left
    // empty: which one the connection serves is known only when its claim succeeds.
    auto conn = std::make_shared<local_relay_connection>(
        local_relay_connection::listening_side{}, getIOService(), tls ? &m_sslContext : nullptr,
        std::weak_ptr<local_relay_pair>(), true, "127.0.0.1", tls ? sslPort.load() : plainPort.load());
    conn->setIdentifier(m_wstrIdentifier);
    conn->set_kind({local_relay_connection::link_role::direct_in});
    conn->set_outside_log(&connectionLog());
    // Captures waits_ instead of this, so a claim does not go through the manager. The claim runs
    // later, once the connection knows the ids and the kind to ask for.
    conn->set_direct_claim([waits = waits_](int controllerId, uint32_t my, uint32_t partner, bool forUpnp) {
        return waits->claim(controllerId, my, partner, forUpnp);
    });
    return conn;
}

void local_direct_mgr::startAccept() {
    m_pPendingConn = make_accepted(false);
    accept_into(m_pPendingConn);
}

void local_direct_mgr::startAcceptSSL() {
    m_pPendingConnSSL = make_accepted(true);
    accept_into(m_pPendingConnSSL);
}

void local_direct_mgr::accept_into(const ConnectionPtr& conn) {
    const bool tls = conn->isSsl();
    // The handler keeps its own copy of the acceptor pointer, so it can still ask whether the
    // acceptor is open after the manager has let go of it.
    auto acceptor = tls ? m_sslAcceptor : m_plainAcceptor;
    if (!acceptor || closed_)
        return;
    acceptor->async_accept(conn->tcp_socket(), [this, acceptor, conn, tls](const boost::system::error_code& ec) {
        // Tested before anything else because the manager may be gone by the time an aborted
        // accept completes; only the captured acceptor is used up to this return.
        if (ec == boost::asio::error::operation_aborted && !acceptor->is_open())
            return; // closed by the destructor
        if (tls)
            handleAcceptSSL(ec, conn);
        else
            handleAccept(ec, conn);
    });
}

log_budget& local_direct_mgr::connectionLog() {
    // One budget for the whole process, shared by failed accepts and the accepted connections that
    // make_accepted hands it to. A flood from outside therefore cannot fill the log, and the next
    // line that is written tells how many were left out.
    static log_budget budget = log_budget::for_refusals();
    return budget;
}

void local_direct_mgr::handleAccept(const boost::system::error_code& ec, const ConnectionPtr& conn) {
    if (ec)
        if (const auto skipped = connectionLog().take())
            LOG_ERROR("") << "local_direct_mgr::handleAccept|" << kv("err", ec.value()) << kv("msg", ec.message())
                          << kv("notLogged", *skipped);
    on_accept(ec, conn, false);
}

void local_direct_mgr::handleAcceptSSL(const boost::system::error_code& ec, const ConnectionPtr& conn) {
    if (ec)
        if (const auto skipped = connectionLog().take())
            LOG_ERROR("") << "local_direct_mgr::handleAcceptSSL|" << kv("err", ec.value())
                          << kv("msg", ec.message()) << kv("notLogged", *skipped);
    on_accept(ec, conn, true);
}

// Keeps the accept loop going: each completion leads to exactly one next accept, at once after a
// success and after a pause following a failure, unless the manager has closed.
void local_direct_mgr::on_accept(const boost::system::error_code& ec, const ConnectionPtr& conn, bool tls) {
    if (closed_)
        return;
    auto next = [this, tls] {
        if (tls)
            startAcceptSSL();
        else
            startAccept();
    };
    if (!ec) {
        accept_backoff_ = std::chrono::milliseconds(0);
        // The connection's own work is posted, so the next accept is set up before it starts. The
        // handler holds the connection, which is about to be replaced as the pending one.
        boost::asio::post(conn->io_context(), [conn] { conn->handle_local_connect({}); });
        next();
        return;
    }
    // Paced re-accept: a failure that repeats (no descriptors left) must not spin the network thread.
    std::chrono::milliseconds first, most;
    {
        std::lock_guard<std::mutex> hold(setup_mutex_);
        first = timing_.accept_retry_first;
        most = timing_.accept_retry_max;
    }
    // Doubles with each failure in a row up to the maximum: a first pause of 100 ms and a maximum
    // of 1000 give 100, 200, 400, 800, 1000, 1000. A successful accept sets it back to zero, and
    // the next failure starts again with the first pause.
    accept_backoff_ = accept_backoff_.count() == 0 ? first : std::min(accept_backoff_ * 2, most);
    if (!accept_retry_)
        accept_retry_ = std::make_shared<boost::asio::steady_timer>(getIOService());
    accept_retry_->expires_after(accept_backoff_);
    // The handler's copy of the pointer keeps the timer alive while it waits. The error is tested
    // first, so a wait cancelled by the destructor reads nothing of this object.
    accept_retry_->async_wait([this, next, timer = accept_retry_](const boost::system::error_code& e) {
        if (e || closed_)
            return;
        next();
    });
}

// ---- ports and rules

int local_direct_mgr::getLocalPort() const {
    return isSSL ? sslPort.load() : plainPort.load();
}

int local_direct_mgr::getPublicPort() const {
    // State and port come from one snapshot, so they belong to the same moment; two separate reads
    // could pair a mapped state with an outdated port. 0 means that no mapping is in force.
    const auto s = upnp().snapshot();
    return s.state == upnp_portmapping_mgr::eUpnp_Mapped ? s.publicPort : 0;
}

bool local_direct_mgr::canTryConnect(const std::string& logTag, const std::string& myPublicIp,
                                     const std::string& peerPublicIp, const std::string& localIp,
                                     bool forCheckNoticeOther) const {
    // Equal public addresses suggest that both sides sit behind the same router and can reach each
    // other inside it. If this machine's public address is also its local one, there is no
    // translation in between and partners can connect from anywhere. isAcceptDirect and
    // forCheckNoticeOther are only logged.
    const bool ret = isListening && (myPublicIp == peerPublicIp || myPublicIp == localIp);
    LOG_INFO(logTag) << "local_direct_mgr::canTryConnect|" << kv("mypublicip", myPublicIp)
                     << kv("peerpublicip", peerPublicIp) << kv("localip", localIp)
                     << kv("isAcceptDirect", isAcceptDirect.load()) << kv("forCheckNoticeOther", forCheckNoticeOther)
                     << kv("isLocalSSL", isSSL.load()) << kv("localPort", getLocalPort())
                     << kv("publicPort", getPublicPort()) << kv("ret", ret);
    return ret;
}

bool local_direct_mgr::supportUpnp(const std::string& logTag, const std::string& localIp,
                                   bool forCheckNoticeOther) const {
    const auto& mgr = upnp();
    const auto s = mgr.snapshot();
    // The router forwards the mapped port to the one local address it was mapped for. A session
    // that uses another of this machine's addresses must not offer the mapping.
    const bool ret = isListening && s.state == upnp_portmapping_mgr::eUpnp_Mapped && s.upnpLocalIp == localIp;
    LOG_INFO(logTag) << "local_direct_mgr::supportUpnp|" << kv("localip", localIp) << kv("upnplocalip", s.upnpLocalIp)
                     << kv("upnpstate", s.state) << kv("isEnableUpnp", mgr.isEnableUpnp.load())
                     << kv("forCheckNoticeOther", forCheckNoticeOther) << kv("localPort", getLocalPort())
                     << kv("publicPort", s.publicPort) << kv("ret", ret);
    return ret;
}

// ---- direct attempts

ConnectionPtr local_direct_mgr::startRemote(eDirectConnType type, const std::string& logTag,
                                            const std::wstring& identifier, const std::string& peerIP, int peerPort,
                                            const std::string& connflag,
                                            const std::shared_ptr<local_relay_pair>& pair, bool isRemoteSSL,
                                            std::chrono::milliseconds connectLimit) {
    // The ids and use type below are read from the pair, so without one there is no attempt;
    // callers must be ready for a null result.
    if (!pair) {
        LOG_ERROR(logTag) << "local_direct_mgr::startRemote|" << kv("msg", "no relay pair");
        return nullptr;
    }
    boost::asio::ssl::context* tls =
        isRemoteSSL ? session_services::context(logTag, true) : nullptr;
    auto conn = std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{}, getIOService(), tls,
                                                         pair, connflag, peerIP, peerPort);
    // Everything is set before the start is posted, because from then on the network thread uses
    // the connection.
    conn->setLogTag(logTag);
    conn->setIdentifier(identifier);
    conn->set_kind({local_relay_connection::link_role::direct_out, type == eDirectConnUpnp,
                    pair->m_eUseType == eDirectConnUseType_Common});
    conn->my_pairid = pair->m_nPairId;
    conn->partner_pairid = pair->m_nPartnerPairId;
    conn->direct_connect_limit = connectLimit;
    LOG_INFO(logTag) << "local_direct_mgr::startRemote|" << kv("type", static_cast<int>(type)) << kv("peerip", peerIP)
                     << kv("peerport", peerPort) << kv("isssl", tls != nullptr) << kv("my_pairid", conn->my_pairid)
                     << kv("partner_pairid", conn->partner_pairid) << kv("forcommon", conn->kind().common)
                     << kv("limit_ms", connectLimit.count());
    // Returns before the connect has begun, so a returned connection says nothing about success.
    // The posted handler holds a reference, which keeps the connection alive until it has started.
    boost::asio::post(conn->io_context(), [conn] { conn->startRemote(); });
    return conn;
}

void local_direct_mgr::setSessionAcceptDirect(const std::wstring& identifier, bool accept) {
    std::lock_guard<std::mutex> hold(sessions_mutex_);
    // An empty identifier changes the default, which applies to sessions without an entry of their
    // own, including those asked about later. An entry set explicitly keeps its value when the
    // default changes.
    if (identifier.empty())
        default_direct_ = accept;
    else
        session_direct_[identifier] = accept;
}

bool local_direct_mgr::sessionAcceptsDirect(const std::wstring& identifier) const {
    std::lock_guard<std::mutex> hold(sessions_mutex_);
    auto it = session_direct_.find(identifier);
    return it == session_direct_.end() ? default_direct_ : it->second;
}

// Announces a connection the partner is about to make. It has to be called before that connection
// makes its claim, or the claim finds no wait and is refused.
void local_direct_mgr::expectDirectConn(int controllerId, const std::shared_ptr<local_relay_pair>& pair,
                                        uint32_t partnerPairId, bool forUpnp) {
    if (!pair)
        return;
    direct_waits::wait w;
    // The wait refers to the pair weakly: it does not keep an abandoned pair alive, and it lapses
    // together with it.
    w.pair = pair;
    w.partnerPairId = partnerPairId;
    w.forUpnp = forUpnp;
    std::chrono::milliseconds limit;
    {
        // Held only while the limit is copied, so setup_mutex_ is free again before add() takes
        // the lock of the waits.
        std::lock_guard<std::mutex> hold(setup_mutex_);
        limit = timing_.wait_limit;
    }
    w.until = std::chrono::steady_clock::now() + limit;
    waits_->add(controllerId, pair->m_nPairId, std::move(w));
    LOG_INFO(pair->m_strName) << "local_direct_mgr::expectDirectConn|" << kv("controllerid", controllerId)
                              << kv("my_pairid", pair->m_nPairId) << kv("partner_pairid", partnerPairId)
                              << kv("forupnp", forUpnp);
}

void local_direct_mgr::cancelDirectConn(int controllerId, uint32_t pairId) {
    // Pair id 0 is treated as 1 here as well, so the same id that was announced finds its wait.
    // After a claim or an expiry there is nothing left to erase, and the call has no effect.
    waits_->cancel(controllerId, pairId);
}

void local_direct_mgr::stop() {
    LOG_INFO("") << "local_direct_mgr::stop|" << kv("isListening", isListening.load());
}
