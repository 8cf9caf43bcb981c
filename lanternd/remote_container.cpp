#include "remote_container.h"

#include "common/boost_mempool.h"
#include "common/loghelper.h"
#include "remote_controller.h"

using loghelper::kv;

std::atomic<int> CRemoteContainer::s_controllerId{0};

CRemoteContainer::CRemoteContainer()
    : IOServiceBase(1), sslContext(boost::asio::ssl::context::sslv23), netService(std::make_unique<IOServiceBase>(1)) {
    sslContext.set_options(boost::asio::ssl::context::no_compression);
    // OpenSSL 3 locks by itself, so no thread callbacks are installed.
    MemPool::instance()->InitPool(512, 1024);
    MemPool::instance()->InitPool(1024, 1024);
    LOG_INFO("") << "CRemoteContainer constructor|" << kv("this", static_cast<const void*>(this));
}

CRemoteContainer::~CRemoteContainer() {
    // The sockets stop first, then the controllers go; the base stops the container's own thread last.
    netService.reset();
    // Controllers are released outside the lock: a controller's thread may still be looking one up.
    std::map<std::wstring, std::shared_ptr<CRemoteController>> gone;
    {
        std::unique_lock<std::shared_mutex> hold(controllersMutex);
        gone.swap(controllers);
    }
    gone.clear();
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
        make ? make(identifier, id) : std::make_shared<CRemoteController>(identifier, id);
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

boost::asio::ssl::context* CRemoteContainer::getContext(const std::string& host, bool forceget) {
    const bool mode = sslMode.load();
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
