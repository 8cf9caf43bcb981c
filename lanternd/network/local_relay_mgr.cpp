#include "network/local_relay_mgr.h"

#include "common/log_budget.h"
#include "common/loghelper.h"
#include "common/session_services.h"
#include "common/util.h"
#include "network/io_thread_call.h"
#include "network/peer_lookup.h"

#include <boost/asio/post.hpp>

#include <thread>

using loghelper::kv;
using tcp = boost::asio::ip::tcp;

local_relay_mgr::local_relay_mgr() : admission_(trusted_peers::registry_check()) {
    // The container (and its network thread) is built first, so that it is destroyed after this listener.
    getIOService();
}

local_relay_mgr::~local_relay_mgr() {
    close();
}

void local_relay_mgr::close() {
    // The acceptor and the retry timer are closed on the network thread, where their completions run; those
    // still queued see a closed acceptor or a cancelled wait and leave this object alone.
    auto& ioc = getIOService();
    auto shut = [this] {
        boost::system::error_code ec;
        if (m_pAcceptor)
            m_pAcceptor->close(ec);
        if (accept_retry_)
            accept_retry_->cancel();
        closed_ = true;
    };
    io_thread_call::run_and_wait(ioc, shut, std::chrono::seconds(2));
}

boost::asio::io_context& local_relay_mgr::getIOService() {
    return session_services::netIOService();
}

void local_relay_mgr::setAdmission(admission_check check) {
    std::lock_guard<std::mutex> hold(mutex_);
    admission_ = check ? std::move(check) : trusted_peers::registry_check();
}

admission_check local_relay_mgr::admission() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return admission_;
}

bool local_relay_mgr::startListen() {
    std::lock_guard<std::mutex> hold(start_mutex_);
    if (s_started)
        return true;
    // Binding 127.0.0.1:0 fails only when the system refuses the socket itself; retry for a while, paced, and
    // let a later call try again rather than block the caller's thread for ever.
    for (int attempt = 0; attempt < timing_.start_attempts; ++attempt) {
        if (doStartListen()) {
            s_started = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool local_relay_mgr::doStartListen() {
    util::setDefaultLocale();
    boost::system::error_code ec;
    listen_endpoint_ = tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    auto acceptor = std::make_shared<tcp::acceptor>(getIOService());
    acceptor->open(listen_endpoint_.protocol(), ec);
    if (!ec)
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(listen_endpoint_, ec);
    if (!ec)
        acceptor->listen(128, ec);
    tcp::endpoint bound;
    if (!ec)
        bound = acceptor->local_endpoint(ec);
    if (ec) {
        LOG_ERROR("") << "local_relay_mgr::startListenPort|"
                      << kv("err", ec.message().empty() ? std::string("listen unknown exception") : ec.message());
        return false;
    }
    m_nPort = bound.port();
    boost::asio::post(getIOService(), [this, acceptor] {
        m_pAcceptor = acceptor;
        startAccept();
    });
    LOG_INFO("") << "local_relay_mgr::startListenPort|" << kv("port", m_nPort.load());
    return true;
}

log_budget& local_relay_mgr::connectionLog() {
    static log_budget budget = log_budget::for_refusals();
    return budget;
}

void local_relay_mgr::startAccept() {
    auto conn =
        std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, getIOService(), nullptr,
                                                 std::weak_ptr<local_relay_pair>(), true, "127.0.0.1", m_nPort.load());
    conn->set_kind({local_relay_connection::link_role::common_in, false, true});
    conn->set_outside_log(&connectionLog());
    m_pConn = conn;
    accept_once(conn);
}

void local_relay_mgr::accept_once(const ConnectionPtr& conn) {
    auto acceptor = m_pAcceptor;
    if (!acceptor || closed_)
        return;
    acceptor->async_accept(conn->tcp_socket(), [this, acceptor](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted && !acceptor->is_open())
            return; // closed by the destructor
        handleAccept(ec);
    });
}

void local_relay_mgr::handleAccept(const boost::system::error_code& ec) {
    if (!ec) {
        accept_backoff_ = std::chrono::milliseconds(0);
        auto conn = std::move(m_pConn);
        // The owner of a program this service started is found at once; any other peer is looked up on the
        // look-up worker, so that no relaying channel of this thread waits for a walk of every process. The
        // connection starts when the answer is back here (its first bytes wait in the socket meanwhile).
        // The programs this service started are looked at first: a client may close a short data connection
        // (an empty file) moments after it connected, and an owner is only found while its socket is open.
        peer_lookup::shared().find(conn->tcp_socket(), trusted_peers::instance()->all(),
                                   [conn, check = admission()](std::vector<pid_t> pids) {
                                       boost::asio::post(conn->io_context(), [conn, check, pids = std::move(pids)] {
                                           conn->set_peer_pids(pids);
                                           conn->set_admission(check);
                                           conn->handle_local_connect({});
                                       });
                                   });
        startAccept();
        return;
    }
    if (const auto skipped = connectionLog().take())
        LOG_ERROR("") << "handleAccept|" << kv("err", ec.value()) << kv("msg", ec.message())
                      << kv("notLogged", *skipped);
    // Paced re-accept: a failure that repeats (no descriptors left) must not spin the network thread.
    accept_backoff_ = accept_backoff_.count() == 0 ? timing_.accept_retry_first
                                                   : std::min(accept_backoff_ * 2, timing_.accept_retry_max);
    if (!accept_retry_)
        accept_retry_ = std::make_shared<boost::asio::steady_timer>(getIOService());
    accept_retry_->expires_after(accept_backoff_);
    accept_retry_->async_wait([this, timer = accept_retry_](const boost::system::error_code& e) {
        if (e || closed_)
            return;
        startAccept();
    });
}
