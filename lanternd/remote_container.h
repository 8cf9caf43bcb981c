#pragma once
// The process-wide owner of every session controller, keyed by session identifier, and of what sessions
// share: the TLS context, and the network io service on which every relay, command, direct and FTP socket
// runs. Its own io thread runs the one-second check timer: each session's time limits, and every 10 s the
// removal of idle sessions. Any thread may look controllers up; the map is guarded by a shared mutex. It is the
// session_services of the lower layers: built on their first look-up, it installs itself; and the controller_host
// of every controller it builds.

#include "common/io_service_pool.h"
#include "common/session_services.h"
#include "common/singleton.h"
#include "controller_host.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class CRemoteController;
class WndMessagePump;

class CRemoteContainer : public Singleton<CRemoteContainer>,
                         public IOServiceBase,
                         public session_services,
                         public controller_host {
public:
    ~CRemoteContainer() override;

    // The orderly end (main on SIGTERM or SIGINT, else the destructor): stops the check timer and the pump, the
    // network thread, then lets every controller finish its queued work and releases it, waiting until none is
    // left. Once only; call from a thread of none of them.
    void shutdown();

    // The controller of the identifier, its last-access time refreshed; without create an empty pointer when
    // there is none. With create a missing controller is built with the next controller id (1, 2, ...).
    std::shared_ptr<CRemoteController> at(const std::wstring& identifier, bool create);
    bool contains(const std::wstring& identifier) override;
    // The first controller (in identifier order) with that controller id, refreshed; empty when none.
    std::shared_ptr<CRemoteController> findControllerById(int controllerId);
    // The two look-ups as the lower layers see them (at without create, findControllerById).
    std::shared_ptr<session_endpoint> endpointAt(const std::wstring& identifier) override;
    std::shared_ptr<session_endpoint> endpointById(int controllerId) override;

    // The shared TLS context when TLS mode is on or forceget is set, else null (plain TCP). The host is
    // only logged. The context lives as long as the process.
    boost::asio::ssl::context* getContext(const std::string& host, bool forceget) override;
    int getSslPort(const std::string& identifier) override;
    bool getSslMode() const override { return sslMode.load(); }
    void setSslMode(bool mode);
    void setSslPort(int port);
    void setAutoDelOldController(int flag);
    void setAutoDeleteOldWhenRemoting(int flag);
    int getAutoDelOldController() const { return autoDelOldController.load(); }
    int getAutoDeleteOldWhenRemoting() const { return autoDeleteOldWhenRemoting.load(); }

    // The message pump to the sibling programs, its window handle (0 on this platform) and its port (0 once the
    // pump is gone).
    bool withPump(const std::function<void(WndMessagePump&)>& use) override;
    uint64_t getPumpHWND() const override;
    int getPumpPort() const override;

    // The network io thread's io_context: relay pairs, command channels, listeners and the FTP server.
    boost::asio::io_context& getNetIOService() override { return netService->getIOService(); }
    bool isShutDown() const override { return shutDown.load(); }

    // Test hook: builds the controllers that at() creates from now on; an empty function restores the default.
    using controller_factory =
        std::function<std::shared_ptr<CRemoteController>(const std::wstring&, int, controller_host&)>;
    void setControllerFactory(controller_factory factory);
    // Takes a controller out of the map (the idle clean-up and tests); returns it, or empty when absent.
    std::shared_ptr<CRemoteController> removeController(const std::wstring& identifier);

    // Test hooks of the check timer: the millisecond clock the clean-up reads (empty: the system clock), and
    // one check (time limits, then the clean-up when due) run on the container's thread, waited for.
    using clock_fn = std::function<uint64_t()>;
    void setClock(clock_fn clock);
    void runCheckNow();
    // How many controllers the clean-up retired and has not released yet (container thread's list).
    std::size_t retiredCount();

    // Called on the container's thread, under the controller map's lock, with the identifier of each retired
    // controller the clean-up releases while no new controller has the identifier: what other parts keep per
    // session identifier (the invoke registry's caller) goes with it, so that a long run of sessions leaves
    // nothing behind. The hook must not call back into the container. Set once at start; empty: none.
    using release_hook = std::function<void(const std::wstring& identifier)>;
    static void setReleaseHook(release_hook hook);

private:
    friend class Singleton<CRemoteContainer>;
    CRemoteContainer();

    uint64_t now();
    void armCheckTimer();
    void handleCheckController(const boost::system::error_code& ec);
    void checkOnce();
    void checkRemoteTimeout();
    void doCheckDelete();

    std::map<std::wstring, std::shared_ptr<CRemoteController>> controllers;
    std::list<std::shared_ptr<CRemoteController>> retiredControllers; // container thread only
    std::shared_mutex controllersMutex;
    std::atomic<bool> sslMode{false};
    boost::asio::ssl::context sslContext;
    std::atomic<int> sslPort{9998};
    boost::asio::steady_timer checkTimer;
    std::atomic<int> autoDelOldController{1};
    std::atomic<int> autoDeleteOldWhenRemoting{1};
    std::unique_ptr<IOServicePool> netService;
    std::unique_ptr<WndMessagePump> pump;
    mutable std::shared_mutex pumpMutex; // shared while a controller uses the pump; alone to take it away
    uint64_t lastCheckDeleteTime = 0; // container thread only
    bool stopping = false;            // container thread only
    std::atomic<bool> shutDown{false};
    controller_factory factory;
    clock_fn clock;
    std::mutex factoryMutex; // guards factory and clock

    static std::atomic<int> s_controllerId;
    static release_hook s_releaseHook;
    static std::mutex s_releaseHookMutex;
};
