#pragma once
// Asks the local network's Internet gateway over UPnP to forward one TCP port to the direct-connection
// listener: finds the gateway, removes this service's stale mappings, reuses one that already leads to the
// listener, or adds a new one on a free external port. It only ever deletes or reuses mappings that carry
// this service's own description. The work runs once per process on the manager's own io thread (InitUpnp is
// posted there); session-controller threads read the outcome (state, upnpLocalIp, publicPort) under its lock.

#include "common/io_service_pool.h"
#include "common/singleton.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

struct UPNPUrls;
struct IGDdatas;

// One row of the gateway's mapping table.
struct UpnpMapInfo {
    int externalPort = 0;
    std::string internalClient;
    int internalPort = 0;
    int leaseDuration = 0;
    std::string description;
};

class upnp_portmapping_mgr : public IOServiceBase, public Singleton<upnp_portmapping_mgr> {
public:
    // The description this service gives its mappings; only mappings with it are deleted or reused.
    static constexpr const char* kDescription = "lanternd";
    // Listing the gateway's table stops after this many entries.
    static constexpr int kMaxListedEntries = 1024;

    // Values of state.
    enum { eUpnp_Initial = 0, eUpnp_NoDevice = 1, eUpnp_Mapped = 3 };

    // The service uses the singleton; tests build their own.
    upnp_portmapping_mgr();
    ~upnp_portmapping_mgr() override;

    // Entry point, run on the manager's thread: false without doing anything while isEnableUpnp is false;
    // true at once when it has run before; otherwise the result of doInitUpnp.
    bool InitUpnp();
    // Posts InitUpnp onto the manager's thread (how the engine API starts it).
    void postInitUpnp();
    // Discovery and gateway choice, then StartAddUpnpPort; false when no device answered.
    bool doInitUpnp();
    // Clean-up, reuse or port choice, and the new mapping, for this host's address localIp.
    void StartAddUpnpPort(const std::string& localIp);

    // The gateway's TCP mappings (at most kMaxListedEntries read), keyed by external port.
    static void ListRedirections(const UPNPUrls* urls, const IGDdatas* data, std::map<int, UpnpMapInfo>& table);
    // The same against a gateway found by other means (tests, and doInitUpnp).
    void StartAddUpnpPort(const std::string& localIp, const UPNPUrls* urls, const IGDdatas* data);
    // Adds one mapping and reads it back: 0 success, -1 bad arguments, -2 refused or not readable.
    static int SetRedirectAndTest(const UPNPUrls* urls, const IGDdatas* data, const char* iaddr, int iport, int eport,
                                  const char* proto, const char* leaseDuration, const char* remoteHost,
                                  const char* description);
    // Deletes one mapping: 0 success, -1 bad arguments, -2 refused.
    static int RemoveRedirect(const UPNPUrls* urls, const IGDdatas* data, const char* eport, const char* proto,
                              const char* remoteHost);
    // "TCP" or "UDP" for a protocol name in any letter case; null for anything else.
    static const char* protofix(const char* proto);

    // What the direct-connection manager reads; any thread.
    int getState() const;
    std::string getUpnpLocalIp() const;
    int getPublicPort() const;
    struct status {
        int state = 0;
        std::string upnpLocalIp;
        int publicPort = 0;
    };
    status snapshot() const;
    // Test hook: what a finished run would have left.
    void setStatus(const status& s);

    // Written by the engine API before InitUpnp is posted.
    std::atomic<bool> isEnableUpnp{false};
    std::atomic<int> localPort{0};
    std::atomic<bool> isUpnpStarted{false};

    // How long the discovery waits for answers (tests shorten it).
    std::atomic<int> discoverDelayMs{650};

private:
    void set_state(int state);
    void set_public_port(int port);

    mutable std::mutex mutex_; // guards state, upnpLocalIp, publicPort
    int state = eUpnp_Initial;
    std::string upnpLocalIp;
    int publicPort = 0;

    // The gateway of the running doInitUpnp (manager's thread only).
    const UPNPUrls* urls_ = nullptr;
    const IGDdatas* data_ = nullptr;
    std::atomic<bool> busy_{false}; // a gateway conversation is running; the destructor waits for its end
};
