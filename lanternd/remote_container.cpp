#include "remote_container.h"

#include "common/boost_mempool.h"
#include "common/loghelper.h"
#include "ftpfile/ftp_server.h"
#include "remote_controller.h"
#include "utils/WndMessagePump.h"

#include "common/util.h"

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <vector>

using loghelper::kv;

std::atomic<int> CRemoteContainer::s_controllerId{0};
CRemoteContainer::release_hook CRemoteContainer::s_releaseHook;
std::mutex CRemoteContainer::s_releaseHookMutex;

namespace {
// A session nobody looked up for this long is a clean-up candidate.
constexpr uint64_t kIdleLimitMs = 120000;
// The clean-up pass runs at most this often.
constexpr uint64_t kDeletePeriodMs = 10000;
// The lower layers reach the container through session_services; their first look-up builds it.
session_services* build_container() {
    return Singleton<CRemoteContainer>::instance();
}
const bool container_builder_registered = (session_services::setBuilder(&build_container), true);
} // namespace

CRemoteContainer::CRemoteContainer()
    : IOServiceBase(1), sslContext(boost::asio::ssl::context::sslv23), checkTimer(getIOService()),
      // One network thread, never more: it is the strand of every link, and a relay pair's pump writes to its
      // partner's socket directly (see session_services::netIOService).
      netService(std::make_unique<IOServicePool>(1)), pump(std::make_unique<WndMessagePump>()) {
    netService->open();
    sslContext.set_options(boost::asio::ssl::context::no_compression);
    // OpenSSL 3 locks by itself, so no thread callbacks are installed.
    MemPool::instance()->InitPool(512, 1024);
    MemPool::instance()->InitPool(1024, 1024);
    LOG_INFO("") << "CRemoteContainer constructor|" << kv("this", static_cast<const void*>(this));
    armCheckTimer();
    // The FTP server, built after the container and so destroyed before it, reads what the relay pairs write
    // into it on their own thread.
    ftp_server::runOn(&netService->getIOService());
    session_services::install(this);
}

CRemoteContainer::~CRemoteContainer() {
    shutdown();
    // Gone for the lower layers from here on, and never built again: what still asks for the network io
    // service while its queued work goes gets one that runs nothing.
    session_services::setBuilder(nullptr);
    session_services::uninstall(this);
    ftp_server::runOn(nullptr);
    // What the stopped network thread still had queued (closed connections, the FTP server's sessions) goes
    // with its io_context.
    netService.reset();
}

void CRemoteContainer::shutdown() {
    if (shutDown.exchange(true))
        return;
    // The check timer stops on its own thread first, so that no check runs while the members go.
    if (m_ioServicePool.runningInThisThread()) {
        stopping = true;
        checkTimer.cancel();
    } else {
        auto done = std::make_shared<std::promise<void>>();
        boost::asio::post(getIOService(), [this, done] {
            stopping = true;
            checkTimer.cancel();
            done->set_value();
        });
        done->get_future().wait_for(std::chrono::seconds(5));
        m_ioServicePool.join();
    }
    // The pump goes first: it posts to controllers. Their threads still run and may be inside a call to it: it is
    // taken once none is, and none starts after (withPump).
    std::unique_ptr<WndMessagePump> gonePump;
    {
        std::unique_lock<std::shared_mutex> hold(pumpMutex);
        gonePump.swap(pump);
    }
    gonePump.reset();
    // The FTP server stops accepting and closes its sessions while the network thread still runs them out.
    ftp_server::stopIfStarted();
    // The network thread stops next: no connection raises events into a controller from now on, while the
    // connections themselves stay until their controllers release them.
    if (!netService->runningInThisThread())
        netService->join();
    // The controllers go next (outside the lock: a controller's thread may still be looking one up). Each
    // finishes what its thread has queued, then the last references drop here.
    std::map<std::wstring, std::shared_ptr<CRemoteController>> gone;
    {
        std::unique_lock<std::shared_mutex> hold(controllersMutex);
        gone.swap(controllers);
    }
    std::list<std::shared_ptr<CRemoteController>> retired;
    if (!m_ioServicePool.runningInThisThread())
        retired.swap(retiredControllers);
    for (auto& entry : gone)
        entry.second->finishForExit();
    for (auto& controller : retired)
        controller->finishForExit();
    gone.clear();
    retired.clear();
    // A controller whose last reference was dropped by someone else may still be on its way out on its own
    // thread: its connections were built on the network io_context, which must outlive them.
    if (!CRemoteController::waitUntilNoneLive(std::chrono::seconds(5)))
        LOG_WARN("") << "CRemoteContainer::shutdown|" << kv("live", CRemoteController::liveCount())
                     << kv("msg", "controllers still alive at exit");
    LOG_INFO("") << "CRemoteContainer::shutdown|" << kv("msg", "stopped");
}

bool CRemoteContainer::withPump(const std::function<void(WndMessagePump&)>& use) {
    std::shared_lock<std::shared_mutex> hold(pumpMutex);
    if (!pump)
        return false;
    use(*pump);
    return true;
}

uint64_t CRemoteContainer::getPumpHWND() const {
    std::shared_lock<std::shared_mutex> hold(pumpMutex);
    return pump ? pump->getHWND() : 0;
}

int CRemoteContainer::getPumpPort() const {
    std::shared_lock<std::shared_mutex> hold(pumpMutex);
    // A session may start its siblings as soon as the service answers, which can be before the pump's bind.
    return pump ? pump->waitPort(std::chrono::seconds(5)) : 0;
}

uint64_t CRemoteContainer::now() {
    {
        std::lock_guard<std::mutex> hold(factoryMutex);
        if (clock)
            return clock();
    }
    return static_cast<uint64_t>(util::GetCurrentStamp64());
}

void CRemoteContainer::armCheckTimer() {
    checkTimer.expires_after(std::chrono::seconds(1));
    checkTimer.async_wait([this](const boost::system::error_code& ec) { handleCheckController(ec); });
}

void CRemoteContainer::handleCheckController(const boost::system::error_code&) {
    if (stopping)
        return;
    checkOnce();
    armCheckTimer();
}

void CRemoteContainer::checkOnce() {
    checkRemoteTimeout();
    const uint64_t current = now();
    if (autoDelOldController.load() == 1 && current - lastCheckDeleteTime > kDeletePeriodMs) {
        lastCheckDeleteTime = current;
        doCheckDelete();
    }
}

void CRemoteContainer::checkRemoteTimeout() {
    std::shared_lock<std::shared_mutex> hold(controllersMutex);
    for (auto& entry : controllers)
        entry.second->post([](CRemoteController& c) { c.checkRemoteTimeout(); });
}

void CRemoteContainer::setReleaseHook(release_hook hook) {
    std::lock_guard<std::mutex> hold(s_releaseHookMutex);
    s_releaseHook = std::move(hook);
}

void CRemoteContainer::doCheckDelete() {
    std::vector<std::wstring> released;
    for (const auto& controller : retiredControllers)
        released.push_back(controller->getIdentifier());
    retiredControllers.clear();
    // The ended sessions' threads freed what they held, but the allocator keeps it in their arenas: given back to
    // the system here, the service's memory returns to what the sessions still alive need.
    if (!released.empty())
        ::malloc_trim(0);
    std::unique_lock<std::shared_mutex> hold(controllersMutex);
    {
        // A released identifier that an invoke has since given a new controller keeps what goes with it.
        std::lock_guard<std::mutex> hook(s_releaseHookMutex);
        if (s_releaseHook)
            for (const auto& id : released)
                if (controllers.find(id) == controllers.end())
                    s_releaseHook(id);
    }
    const uint64_t current = now();
    std::vector<std::wstring> removal;
    for (auto& entry : controllers) {
        CRemoteController& c = *entry.second;
        const uint64_t last = c.getLastAccessTime();
        if (current - last <= kIdleLimitMs)
            continue;
        // A connected command channel sends keep-alives: the session is in use even when the front-end has
        // not called for a while.
        if (c.isCommandChannelAlive()) {
            c.setLastAccessTimeTo(current);
            continue;
        }
        int connectStatus = 0;
        const int remoteStatus = c.GetStatus(connectStatus);
        LOG_INFO("") << "handleCheckController|" << kv("identifier", entry.first) << kv("lastaccesstime", last)
                     << kv("connectStatus", connectStatus) << kv("remoteStatus", remoteStatus)
                     << kv("autodeleteFlag", autoDeleteOldWhenRemoting.load());
        if (remoteStatus != 0 && connectStatus == 2 && autoDeleteOldWhenRemoting.load() != 1)
            c.setLastAccessTimeTo(current);
        else
            removal.push_back(entry.first);
    }
    for (const auto& id : removal) {
        auto it = controllers.find(id);
        if (it == controllers.end())
            continue;
        auto controller = it->second;
        const uint64_t last = controller->getLastAccessTime();
        const bool recording = controller->TryStopRecording();
        LOG_ERROR("") << "handleCheckController|" << kv("identifier", id) << kv("lastaccesstime", last)
                      << kv("overtime", current - last) << kv("isrecording", recording);
        if (recording)
            continue;
        controllers.erase(it);
        controller->post([](CRemoteController& c) { c.StopRemote(true); });
        controller->post([](CRemoteController& c) { c.DisConnect(); });
        retiredControllers.push_back(controller);
    }
}

void CRemoteContainer::setClock(clock_fn fn) {
    std::lock_guard<std::mutex> hold(factoryMutex);
    clock = std::move(fn);
}

void CRemoteContainer::runCheckNow() {
    if (m_ioServicePool.runningInThisThread()) {
        checkOnce();
        return;
    }
    std::promise<void> done;
    boost::asio::post(getIOService(), [this, &done] {
        checkOnce();
        done.set_value();
    });
    done.get_future().wait();
}

std::size_t CRemoteContainer::retiredCount() {
    std::promise<std::size_t> count;
    boost::asio::post(getIOService(), [this, &count] { count.set_value(retiredControllers.size()); });
    return count.get_future().get();
}

std::shared_ptr<CRemoteController> CRemoteContainer::at(const std::wstring& identifier, bool create) {
    {
        std::shared_lock<std::shared_mutex> hold(controllersMutex);
        auto it = controllers.find(identifier);
        if (it != controllers.end()) {
            it->second->setLastAccessTime();
            return it->second;
        }
    }
    if (!create)
        return {};
    std::unique_lock<std::shared_mutex> hold(controllersMutex);
    auto it = controllers.find(identifier);
    if (it != controllers.end()) {
        it->second->setLastAccessTime();
        return it->second;
    }
    const int id = ++s_controllerId;
    controller_factory make;
    {
        std::lock_guard<std::mutex> f(factoryMutex);
        make = factory;
    }
    std::shared_ptr<CRemoteController> controller =
        make ? make(identifier, id, *this) : std::make_shared<CRemoteController>(identifier, id, *this);
    if (!controller)
        return {};
    controller->setLastAccessTime();
    controllers.emplace(identifier, controller);
    return controller;
}

bool CRemoteContainer::contains(const std::wstring& identifier) {
    return at(identifier, false) != nullptr;
}

std::shared_ptr<CRemoteController> CRemoteContainer::findControllerById(int controllerId) {
    std::shared_lock<std::shared_mutex> hold(controllersMutex);
    for (auto& entry : controllers) {
        if (entry.second->getControllerId() == controllerId) {
            entry.second->setLastAccessTime();
            return entry.second;
        }
    }
    return {};
}

std::shared_ptr<session_endpoint> CRemoteContainer::endpointAt(const std::wstring& identifier) {
    return at(identifier, false);
}

std::shared_ptr<session_endpoint> CRemoteContainer::endpointById(int controllerId) {
    return findControllerById(controllerId);
}

boost::asio::ssl::context* CRemoteContainer::getContext(const std::string& host, bool forceget) {
    const bool mode = sslMode.load();
    if (mode || forceget)
        LOG_INFO("") << "getContext|" << kv("host", host) << kv("isssl", mode) << kv("forceget", forceget);
    return (mode || forceget) ? &sslContext : nullptr;
}

int CRemoteContainer::getSslPort(const std::string& identifier) {
    const int port = sslPort.load();
    LOG_INFO(identifier) << "getSslPort|" << kv("isssl", sslMode.load()) << kv("port", port);
    return port;
}

void CRemoteContainer::setSslMode(bool mode) {
    sslMode = mode;
    LOG_INFO("") << "setSslMode|" << kv("isssl", mode);
}

void CRemoteContainer::setSslPort(int port) {
    sslPort = port;
    LOG_INFO("") << "setSslPort|" << kv("port", port);
}

void CRemoteContainer::setAutoDelOldController(int flag) {
    autoDelOldController = flag;
    LOG_INFO("") << "setAutoDelOldController|" << kv("flag", flag);
}

void CRemoteContainer::setAutoDeleteOldWhenRemoting(int flag) {
    autoDeleteOldWhenRemoting = flag;
    LOG_INFO("") << "setAutoDeleteOldWhenRemoting|" << kv("flag", flag);
}

void CRemoteContainer::setControllerFactory(controller_factory f) {
    std::lock_guard<std::mutex> hold(factoryMutex);
    factory = std::move(f);
}

std::shared_ptr<CRemoteController> CRemoteContainer::removeController(const std::wstring& identifier) {
    std::unique_lock<std::shared_mutex> hold(controllersMutex);
    auto it = controllers.find(identifier);
    if (it == controllers.end())
        return {};
    auto controller = it->second;
    controllers.erase(it);
    return controller;
}
