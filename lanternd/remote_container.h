#pragma once
// The process-wide owner of every session controller, keyed by session identifier, and of what sessions
// share: the TLS context, and the network io service on which every relay, command, direct and FTP socket
// runs. Any thread may look controllers up; the map is guarded by a shared mutex.

#include "common/io_service_pool.h"
#include "common/singleton.h"

#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class CRemoteController;

class CRemoteContainer : public Singleton<CRemoteContainer>, public IOServiceBase {
public:
    ~CRemoteContainer() override;

    // The controller of the identifier, its last-access time refreshed; without create an empty pointer when
    // there is none. With create a missing controller is built with the next controller id (1, 2, ...).
    std::shared_ptr<CRemoteController> at(const std::wstring& identifier, bool create);
    bool contains(const std::wstring& identifier);
    // The first controller (in identifier order) with that controller id, refreshed; empty when none.
    std::shared_ptr<CRemoteController> findControllerById(int controllerId);

    // The shared TLS context when TLS mode is on or forceget is set, else null (plain TCP). The host is
    // only logged. The context lives as long as the process.
    boost::asio::ssl::context* getContext(const std::string& host, bool forceget);
    int getSslPort(const std::string& identifier);
    bool getSslMode() const { return sslMode.load(); }
    void setSslMode(bool mode);
    void setSslPort(int port);
    void setAutoDelOldController(int flag);
    void setAutoDeleteOldWhenRemoting(int flag);
    int getAutoDelOldController() const { return autoDelOldController.load(); }
    int getAutoDeleteOldWhenRemoting() const { return autoDeleteOldWhenRemoting.load(); }

    // The network io thread's io_context: relay pairs, command channels, listeners and the FTP server.
    boost::asio::io_context& getNetIOService() { return netService->getIOService(); }

    // Test hook: builds the controllers that at() creates from now on; an empty function restores the default.
    using controller_factory = std::function<std::shared_ptr<CRemoteController>(const std::wstring&, int)>;
    void setControllerFactory(controller_factory factory);
    // Takes a controller out of the map (the idle clean-up and tests); returns it, or empty when absent.
    std::shared_ptr<CRemoteController> removeController(const std::wstring& identifier);

private:
    friend class Singleton<CRemoteContainer>;
    CRemoteContainer();

    std::map<std::wstring, std::shared_ptr<CRemoteController>> controllers;
    std::shared_mutex controllersMutex;
    std::atomic<bool> sslMode{false};
    boost::asio::ssl::context sslContext;
    std::atomic<int> sslPort{9998};
    std::atomic<int> autoDelOldController{1};
    std::atomic<int> autoDeleteOldWhenRemoting{1};
    std::unique_ptr<IOServiceBase> netService;
    controller_factory factory;
    std::mutex factoryMutex;

    static std::atomic<int> s_controllerId;
};
