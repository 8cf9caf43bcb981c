#include "ftpfile/ftp_server.h"

#include "common/communicate_base.h"
#include "common/loghelper.h"
#include "common/own_files.h"
#include "common/remote_config.h"
#include "common/util.h"
#include "ftpfile/ftp_session.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <list>
#include <set>
#include <thread>

namespace net = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;
using loghelper::kv;

namespace {
// Threads that do the sessions' file-system work.
constexpr int file_worker_threads = 2;

// The folder of util::getAppDataPath that holds the service's own files.
constexpr char data_folder[] = "Pindleremote";

std::string endpoint_text(const tcp::endpoint& e) {
    return e.address().to_string() + ":" + std::to_string(e.port());
}
} // namespace

// Everything the accept loop and the sessions need, shared so that pending handlers keep it alive after the
// server object is gone at process exit.
struct ftp_server::listener : std::enable_shared_from_this<ftp_server::listener> {
    explicit listener(net::io_context& ioc) : context(ioc), m_acceptor(ioc) {}

    bool admits(const tcp::endpoint& peer) {
        ftp_admission_check current;
        {
            std::lock_guard<std::mutex> hold(check_mutex);
            current = check;
        }
        if (current)
            return current(peer);
        return registry.contains(peer);
    }

    void startAccept() {
        m_pSession = std::make_shared<FtpSession>(context, services, &ftp_server::onSessionExit);
        m_acceptor.async_accept(m_pSession->getSocket(),
                                [self = shared_from_this(), session = m_pSession](const error_code& ec) {
                                    self->handleAccept(session, ec);
                                });
    }

    void handleAccept(const std::shared_ptr<FtpSession>& session, const error_code& ec) {
        if (ec == net::error::operation_aborted && !m_acceptor.is_open())
            return; // closed at process exit
        if (stopped)
            return;
        if (ec) {
            if (const auto skipped = services.takeConnectionLine())
                LOG_ERROR("") << "ftp_server::handleAccept|" << kv("err", ec.value()) << kv("msg", ec.message())
                              << kv("notLogged", *skipped);
        } else {
            error_code pec;
            const tcp::endpoint peer = session->getSocket().remote_endpoint(pec);
            if (pec || !admits(peer)) {
                if (const auto skipped = services.takeConnectionLine())
                    LOG_WARN("") << "ftp_server::handleAccept|"
                                 << kv("peer", pec ? std::string("?") : endpoint_text(peer))
                                 << kv("msg", "connection refused") << kv("notLogged", *skipped);
                error_code ignored;
                session->getSocket().close(ignored);
            } else {
                sessions.remove_if([](const std::weak_ptr<FtpSession>& s) { return s.expired(); });
                sessions.push_back(session);
                net::post(session->getSocket().get_executor(), [session] { session->start(); });
            }
        }
        startAccept();
    }

    // Closes the acceptor and every running session; the server's network thread.
    void stopAll() {
        stopped = true;
        error_code ignored;
        m_acceptor.close(ignored);
        m_pSession.reset();
        for (auto& weak : sessions)
            if (auto s = weak.lock())
                s->stop();
    }
    bool anySession() {
        sessions.remove_if([](const std::weak_ptr<FtpSession>& s) { return s.expired(); });
        return !sessions.empty();
    }

    net::io_context& context;
    tcp::acceptor m_acceptor;
    std::shared_ptr<FtpSession> m_pSession;
    std::list<std::weak_ptr<FtpSession>> sessions; // admitted ones; server thread only
    bool stopped = false;                          // server thread only
    ftp_session_services services;
    std::mutex check_mutex;
    ftp_admission_check check;
    ftp_peer_registry registry;
};

ftp_server::ftp_server() : m_context(s_run_on.load()), m_userDatabase(std::make_shared<UserDatabase>()) {
    if (!m_context) {
        m_net = std::make_shared<IOServicePool>(1);
        m_net->open();
        m_context = &m_net->getIOService();
    }
    m_listener = std::make_shared<listener>(getIOService());
    auto workers = std::make_shared<IOServicePool>(file_worker_threads);
    workers->open();
    m_listener->services.accounts = m_userDatabase;
    m_listener->services.file_workers = workers;
    m_listener->services.passive_ports = std::make_shared<ftp_port_set>();
    m_listener->services.connection_log = std::make_shared<log_budget>(log_budget::kRefusalLines, log_budget::kRefusalStretch);
    std::weak_ptr<listener> weak = m_listener;
    m_listener->services.admits = [weak](const tcp::endpoint& peer) {
        auto l = weak.lock();
        return l && l->admits(peer);
    };
    // A broken transfer is told to the session whose relay pair carries the client's control connection.
    m_listener->services.owner_of = [weak](const tcp::endpoint& control_peer) {
        auto l = weak.lock();
        return l ? l->registry.ownerOf(control_peer) : std::wstring();
    };
    m_listener->services.transfer_broken = [](const std::wstring& owner, bool upload, const std::string& path) {
        LOG_WARN("") << "ftp_server::transfer_broken|" << kv("path", path) << kv("upload", upload)
                     << kv("session", util::UnicodeToUtf8(owner.c_str()));
        if (!owner.empty())
            CommunicateBase().DataNetEvent(owner, true, DATA_EVENT_FTP_TRANSFER_BROKEN, 0,
                                           std::string("direction=") + (upload ? "upload" : "download") +
                                               "&path=" + path);
    };
}

ftp_server::~ftp_server() {
    s_started = nullptr;
    // The acceptor belongs to the server's network thread: it is closed there, and the pending accept ends quietly.
    auto l = m_listener;
    net::post(l->m_acceptor.get_executor(), [l] {
        error_code ignored;
        l->m_acceptor.close(ignored);
    });
}

std::atomic<ftp_server*> ftp_server::s_started{nullptr};
std::atomic<net::io_context*> ftp_server::s_run_on{nullptr};

void ftp_server::runOn(net::io_context* ioc) {
    s_run_on = ioc;
}

void ftp_server::stopIfStarted() {
    if (ftp_server* server = s_started.load())
        server->stop();
}

void ftp_server::stop() {
    stopSessions();
    // Then the file workers: their jobs hold strands of the server's io_context, whose thread must not go
    // before them.
    m_listener->services.file_workers->join();
    if (m_net)
        m_net->join();
}

void ftp_server::stopSessions() {
    auto l = m_listener;
    auto closed = std::make_shared<std::promise<void>>();
    net::post(l->m_acceptor.get_executor(), [l, closed] {
        l->stopAll();
        closed->set_value();
    });
    if (closed->get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        return; // the server's thread no longer runs: its sessions go with its io_context
    // The sessions end as their cancelled operations complete on the server's thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        auto left = std::make_shared<std::promise<bool>>();
        auto answer = left->get_future();
        net::post(l->m_acceptor.get_executor(), [l, left] { left->set_value(l->anySession()); });
        if (answer.wait_until(deadline) != std::future_status::ready || !answer.get())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

net::io_context& ftp_server::getIOService() {
    return *m_context;
}

bool ftp_server::start() {
    std::lock_guard<std::mutex> hold(m_startMutex);
    if (m_started)
        return true;
    // Only the system can refuse a socket on 127.0.0.1 with port 0 (descriptors exhausted): wait a little, for
    // 1 s at most, since the caller is a session's controller thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int attempt = 0; !doStartListen(); ++attempt) {
        if (std::chrono::steady_clock::now() >= deadline) {
            LOG_ERROR("") << "ftp_server::start|" << kv("attempts", attempt + 1)
                          << kv("msg", "listen failed for 1 s, no file transfer");
            return false;
        }
        if (attempt == 0)
            LOG_WARN("") << "ftp_server::start|" << kv("msg", "listen failed, retrying");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_started = true;
    s_started = this;
    return true;
}

bool ftp_server::doStartListen() {
    const std::string root = util::getUserPath();
    const remote_config* config = Singleton<remote_config>::instance();
    // The service's data folder (logs, recording history and its upload queue) lies in the root but is never
    // served: the partner must not read the logs or plant rows that the upload manager would act on. It is made
    // now, so that nobody else makes it first.
    util::getAppDataPath(util::Utf8ToUnicode(data_folder));
    const std::set<std::string> hidden{data_folder};
    // The service's own files are never served, wherever they lie: the program folder (the service, its sibling
    // programs and libraries, the programs it starts and their folders), the resource folder, the settings file,
    // the data folder, and what the other components named (log folder, certificates and keys), also when those
    // are named after the start. The service named its own at its start; this names them for a server started
    // without it.
    own_files::addServiceFiles();
    m_listener->services.kept = [] { return own_files::current(); };
    m_userDatabase->addUser("anonymous", config->getFtpAnonymousPassword(), root, AllRights, hidden);
    m_userDatabase->addUser("MyUser", config->getFtpMyUserPassword(), root, AllRights, hidden);

    tcp::acceptor& acceptor = m_listener->m_acceptor;
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
    if (!ec)
        acceptor.listen(128, ec);
    tcp::endpoint bound;
    if (!ec)
        bound = acceptor.local_endpoint(ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    m_nPort = bound.port();
    LOG_INFO("") << "ftp_server::start|" << kv("port", m_nPort.load()) << kv("msg", "ftp server is ready.");
    // The accept loop belongs to the server's network thread.
    auto l = m_listener;
    net::post(l->m_acceptor.get_executor(), [l] { l->startAccept(); });
    return true;
}

bool ftp_server::isOwnPort(int port) const {
    if (port <= 0 || port > 65535)
        return false;
    const int own = m_nPort.load();
    if (own != 0 && port == own)
        return true;
    return m_listener->services.passive_ports->contains(static_cast<unsigned short>(port));
}

std::string ftp_server::getAnonymousPassword() const {
    return Singleton<remote_config>::instance()->getFtpAnonymousPassword();
}

ftp_peer_registry& ftp_server::peerRegistry() {
    return m_listener->registry;
}

void ftp_server::setAdmissionCheck(ftp_admission_check check) {
    std::lock_guard<std::mutex> hold(m_listener->check_mutex);
    m_listener->check = std::move(check);
}
