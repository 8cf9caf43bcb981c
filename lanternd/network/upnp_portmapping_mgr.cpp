/*
 * Carries one run from the posted InitUpnp through device discovery to a TCP forwarding on the
 * gateway that leads to localPort. doInitUpnp finds the gateway and hands its control data to
 * StartAddUpnpPort, which reads the mapping table into a local map, works through it, and ends by
 * either reusing a row or adding one. The static helpers hold no state and report plain codes. The
 * outcome is published in state, upnpLocalIp and publicPort under mutex_, which is not held during
 * gateway calls. isEnableUpnp and localPort must be set before the run starts.
 */
#include "network/upnp_portmapping_mgr.h"

#include "common/loghelper.h"
#include "common/socket_helper.h"

#include <boost/asio/post.hpp>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using loghelper::kv;

namespace {

// Text without leading digits, such as an empty field from the gateway, gives 0, which the reuse
// check in StartAddUpnpPort turns down as a port.
int to_int(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// strupnperror returns null for codes it has no text for, and a null must not reach the log stream
// or printf's %s.
const char* upnp_error_text(int code) {
    const char* text = strupnperror(code);
    return text ? text : "unknown";
}

} // namespace

upnp_portmapping_mgr::upnp_portmapping_mgr() : IOServiceBase(1) {}

// The mapping stays on the gateway: the next run reuses it or, once its port is free, removes it. A gateway
// conversation still running on the manager's thread is given a few seconds to end before the members go.
upnp_portmapping_mgr::~upnp_portmapping_mgr() {
    m_ioServicePool.stop();
    // At most 300 rounds of 10 ms, so 3 s; the loop ends early once busy_ is cleared.
    for (int i = 0; i < 300 && busy_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int upnp_portmapping_mgr::getState() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return state;
}

std::string upnp_portmapping_mgr::getUpnpLocalIp() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return upnpLocalIp;
}

int upnp_portmapping_mgr::getPublicPort() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return publicPort;
}

// One lock covers all three fields, so they belong to the same moment; three separate getter calls
// could straddle an update.
upnp_portmapping_mgr::status upnp_portmapping_mgr::snapshot() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return {state, upnpLocalIp, publicPort};
}

void upnp_portmapping_mgr::setStatus(const status& s) {
    std::lock_guard<std::mutex> hold(mutex_);
    state = s.state;
    upnpLocalIp = s.upnpLocalIp;
    publicPort = s.publicPort;
}

void upnp_portmapping_mgr::set_state(int s) {
    std::lock_guard<std::mutex> hold(mutex_);
    state = s;
}

void upnp_portmapping_mgr::set_public_port(int port) {
    std::lock_guard<std::mutex> hold(mutex_);
    publicPort = port;
}

// Returns at once and drops InitUpnp's result, so a caller learns the outcome from state.
void upnp_portmapping_mgr::postInitUpnp() {
    boost::asio::post(getIOService(), [this] { InitUpnp(); });
}

bool upnp_portmapping_mgr::InitUpnp() {
    // Tested before the exchange below, so that a call made while disabled does not use up the
    // single run.
    if (!isEnableUpnp) {
        LOG_INFO("") << "upnp_portmapping_mgr::InitUpnp|" << kv("msg", "upnp not enabled");
        return false;
    }
    // The exchange lets exactly one caller through even if several arrive together. A run that
    // found no device is not repeated either: later calls return true while state still says
    // eUpnp_NoDevice.
    if (isUpnpStarted.exchange(true))
        return true;
    busy_ = true;
    const bool ret = doInitUpnp();
    busy_ = false;
    return ret;
}

bool upnp_portmapping_mgr::doInitUpnp() {
    char lanaddr[64] = "unset";
    int error = 0;
    // The unique_ptr frees the device list on each return path. The search uses the default
    // interface, any source port, IPv4 and a TTL of 2.
    std::unique_ptr<UPNPDev, void (*)(UPNPDev*)> devlist(
        upnpDiscover(discoverDelayMs.load(), nullptr, nullptr, 0, 0, 2, &error), freeUPNPDevlist);
    if (!devlist) {
        std::printf("upnpDiscover() error code=%d\n", error);
        std::fflush(stdout);
        LOG_WARN("") << "upnp_portmapping_mgr::doInitUpnp|" << kv("msg", "no upnp device found") << kv("err", error);
        set_state(eUpnp_NoDevice);
        return false;
    }
    std::printf("List of UPNP devices found on the network :\n");
    for (UPNPDev* device = devlist.get(); device; device = device->pNext)
        std::printf(" desc: %s\n st: %s\n\n", device->descURL, device->st);

    UPNPUrls urls;
    IGDdatas data;
    // Zeroed because the library may leave both structures unfilled when it finds no gateway;
    // controlURL is then null, which the code below tests for, and freeing the URLs stays
    // harmless.
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
    // Also writes this host's own address on the gateway's network into lanaddr, the address the
    // mapping will point to.
    const int r = UPNP_GetValidIGD(devlist.get(), &urls, &data, lanaddr, sizeof lanaddr);
    const char* control = urls.controlURL ? urls.controlURL : "";
    switch (r) {
    case 1:
        std::printf("Found valid IGD : %s\n", control);
        break;
    case 2:
        std::printf("Found a (not connected?) IGD : %s\n", control);
        break;
    case 3:
        std::printf("UPnP device found. Is it an IGD ? : %s\n", control);
        break;
    default:
        std::printf("Found device (igd ?) : %s\n", control);
        break;
    }
    // No result ends the run here; whether a control URL exists decides in StartAddUpnpPort.
    if (r != 1)
        std::printf("Trying to continue anyway\n");
    std::fflush(stdout);
    LOG_INFO("") << "upnp_portmapping_mgr::doInitUpnp|" << kv("igd", r) << kv("controlurl", control)
                 << kv("lanaddr", lanaddr);
    StartAddUpnpPort(lanaddr, &urls, &data);
    // Only after StartAddUpnpPort has returned, as it uses the URL strings without copying them.
    FreeUPNPUrls(&urls);
    // True means that a device answered, not that a mapping exists; for that, state must be
    // eUpnp_Mapped.
    return true;
}

void upnp_portmapping_mgr::StartAddUpnpPort(const std::string& localIp) {
    StartAddUpnpPort(localIp, urls_, data_);
}

void upnp_portmapping_mgr::StartAddUpnpPort(const std::string& localIp, const UPNPUrls* urls, const IGDdatas* data) {
    LOG_INFO("") << "upnp_portmapping_mgr::StartAddUpnpPort|" << kv("localip", localIp);
    {
        // The inner scope releases the lock before the slow gateway calls, so readers are not held
        // up by them.
        std::lock_guard<std::mutex> hold(mutex_);
        upnpLocalIp = localIp;
    }
    if (!urls || !data || !urls->controlURL) {
        LOG_ERROR("") << "upnp_portmapping_mgr::StartAddUpnpPort|" << kv("msg", "no gateway to talk to");
        return;
    }
    // Read once, so that the scan and the new mapping agree on one port even if localPort changes
    // meanwhile.
    const int listenPort = localPort.load();
    std::map<int, UpnpMapInfo> table;
    ListRedirections(urls, data, table);

    // Rows come in ascending external port. Each path that stays in the loop either advances the
    // iterator or takes the next one from erase.
    for (auto it = table.begin(); it != table.end();) {
        const UpnpMapInfo& entry = it->second;
        if (entry.internalClient != localIp) {
            ++it;
            continue;
        }
        LOG_INFO("") << "ListRedirections|" << kv("gateport", entry.externalPort)
                     << kv("innerport", entry.internalPort) << kv("desc", entry.description);
        // Another program's mapping to this host is never touched, however free its port looks.
        if (entry.description != kDescription) {
            LOG_INFO("") << "ListRedirections|" << kv("gateport", entry.externalPort)
                         << kv("msg", "mapping of another program left alone");
            ++it;
            continue;
        }
        // This test comes before the reuse test, so the listener must already hold its port: a
        // mapping to a port reported free is removed even if it is the listener's own.
        if (CSocketHelper::IsPortFree(static_cast<unsigned long>(entry.internalPort))) {
            const std::string eport = std::to_string(entry.externalPort);
            const int r = RemoveRedirect(urls, data, eport.c_str(), "TCP", "");
            LOG_INFO("") << "RemoveRedirect|" << kv("gateport", entry.externalPort) << kv("innerip", localIp)
                         << kv("innerport", entry.internalPort) << kv("ret", r)
                         << kv("msg", "remove portmap because it is free");
            // entry refers into this row and must not be used after the erase. With the row gone,
            // its external port counts as available in the search below.
            it = table.erase(it);
            continue;
        }
        if (entry.internalPort == listenPort) {
            // An external port of 0 cannot be offered to a partner, so the scan ends and a new
            // mapping is tried.
            if (entry.externalPort < 1)
                break;
            LOG_INFO("") << "FindAvailableUpnpPort|" << kv("gateport", entry.externalPort) << kv("innerip", localIp)
                         << kv("innerport", listenPort);
            // Port and state change under one lock, so snapshot never shows eUpnp_Mapped with an
            // outdated port.
            std::lock_guard<std::mutex> hold(mutex_);
            publicPort = entry.externalPort;
            state = eUpnp_Mapped;
            return;
        }
        ++it;
    }

    // The search starts at the listener's own number and steps over every TCP row left in the
    // table, other hosts' included. With listenPort 5000 and rows for 5000 and 5001, it settles on
    // 5002.
    int port = listenPort;
    while (table.count(port) && port < 65535)
        ++port;
    // Published before the outcome is known, so publicPort counts only together with eUpnp_Mapped;
    // a failed add leaves the port set and state unchanged.
    set_public_port(port);
    // In UPnP a lease of 0 seconds means that the mapping does not expire.
    const std::string lease = "0";
    // The search can stop at 65535 with that port taken as well; -1 then goes to the failure
    // branch without asking the gateway.
    const int r = table.count(port) ? -1
                                    : SetRedirectAndTest(urls, data, localIp.c_str(), listenPort, port, "TCP",
                                                         lease.c_str(), nullptr, kDescription);
    if (r == 0) {
        LOG_INFO("") << "SetUpnpRedirect|" << kv("innerip", localIp) << kv("innerport", listenPort)
                     << kv("gateport", port) << kv("ret", r) << kv("msg", "add portmap success.");
        set_state(eUpnp_Mapped);
    } else {
        LOG_ERROR("") << "SetUpnpRedirect|" << kv("innerip", localIp) << kv("innerport", listenPort)
                      << kv("gateport", port) << kv("ret", r) << kv("msg", "add portmap failed");
    }
}

void upnp_portmapping_mgr::ListRedirections(const UPNPUrls* urls, const IGDdatas* data,
                                            std::map<int, UpnpMapInfo>& table) {
    for (int i = 0; i < kMaxListedEntries; ++i) {
        // The library writes into these buffers without being told their sizes, so none may be
        // made smaller. Six bytes hold five digits and the terminator, enough for 65535.
        char index[6], extPort[6] = {0}, intClient[40] = {0}, intPort[6] = {0}, protocol[4] = {0}, desc[80] = {0},
                       enabled[6] = {0}, rHost[64] = {0}, duration[16] = {0};
        std::snprintf(index, sizeof index, "%d", i);
        const int r = UPNP_GetGenericPortMappingEntry(urls->controlURL, data->first.servicetype, index, extPort,
                                                      intClient, intPort, protocol, desc, enabled, rHost, duration);
        // The normal end of the listing: a gateway answers an index past its last entry with an
        // error. Another failure ends it the same way, with the rows read so far kept.
        if (r != 0)
            return;
        // TCP and UDP port numbers are separate, so a UDP row does not occupy the external port
        // wanted here.
        if (std::strcmp(protocol, "TCP") != 0)
            continue;
        UpnpMapInfo info;
        info.externalPort = to_int(extPort);
        info.internalClient = intClient;
        info.internalPort = to_int(intPort);
        info.leaseDuration = to_int(duration);
        info.description = desc;
        // A later row with the same external port replaces the earlier one.
        table[info.externalPort] = std::move(info);
    }
    LOG_WARN("") << "ListRedirections|" << kv("msg", "listing stopped at its bound") << kv("entries", kMaxListedEntries);
}

int upnp_portmapping_mgr::SetRedirectAndTest(const UPNPUrls* urls, const IGDdatas* data, const char* iaddr, int iport,
                                             int eport, const char* proto, const char* leaseDuration,
                                             const char* remoteHost, const char* description) {
    if (!iaddr || !proto) {
        std::fprintf(stderr, "Wrong arguments\n");
        return -1;
    }
    const char* fixed = protofix(proto);
    if (!fixed) {
        std::fprintf(stderr, "invalid protocol\n");
        return -1;
    }
    char iportText[6], eportText[6];
    // Ports must be within 0 to 65535; a longer number would be cut to five characters, 123456
    // becoming 12345.
    std::snprintf(iportText, sizeof iportText, "%d", iport);
    std::snprintf(eportText, sizeof eportText, "%d", eport);
    char externalIp[40] = {0};
    // Asked only for the printed lines; a failure here does not stop the mapping.
    if (UPNP_GetExternalIPAddress(urls->controlURL, data->first.servicetype, externalIp) == 0)
        std::printf("ExternalIPAddress = %s\n", externalIp);
    else
        std::printf("GetExternalIPAddress failed.\n");
    // The external port goes before the internal one; both are text, so swapping them would
    // compile unnoticed.
    int r = UPNP_AddPortMapping(urls->controlURL, data->first.servicetype, eportText, iportText, iaddr, description,
                                fixed, remoteHost, leaseDuration);
    if (r != 0) {
        LOG_ERROR("") << "UPNP_AddPortMapping|" << kv("innerip", iaddr) << kv("innerport", iportText)
                      << kv("gateport", eportText) << kv("ret", r) << kv("msg", upnp_error_text(r));
        std::printf("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", eportText, iportText, iaddr, r,
                    upnp_error_text(r));
        std::fflush(stdout);
        return -2;
    }
    char intClient[40] = {0}, intPort[6] = {0}, desc[80] = {0}, enabled[6] = {0}, duration[16] = {0};
    // Reads the entry back under the same external port, protocol and remote host. An add that was
    // accepted but cannot be looked up returns -2, so the caller does not report it as mapped.
    r = UPNP_GetSpecificPortMappingEntry(urls->controlURL, data->first.servicetype, eportText, fixed, remoteHost,
                                         intClient, intPort, desc, enabled, duration);
    if (r != 0) {
        std::printf("GetSpecificPortMappingEntry() failed with code %d (%s)\n", r, upnp_error_text(r));
        std::fflush(stdout);
        return -2;
    }
    std::printf("InternalIP:Port = %s:%s\n", intClient, intPort);
    std::printf("external %s:%s %s is redirected to internal %s:%s (duration=%s)\n", externalIp, eportText, fixed,
                intClient, intPort, duration);
    std::fflush(stdout);
    return 0;
}

int upnp_portmapping_mgr::RemoveRedirect(const UPNPUrls* urls, const IGDdatas* data, const char* eport,
                                         const char* proto, const char* remoteHost) {
    if (!eport || !proto) {
        std::fprintf(stderr, "invalid arguments\n");
        return -1;
    }
    const char* fixed = protofix(proto);
    if (!fixed) {
        std::fprintf(stderr, "protocol invalid\n");
        return -1;
    }
    // The gateway identifies a mapping by remote host, external port and protocol together, so
    // these must name the one that was added.
    const int r = UPNP_DeletePortMapping(urls->controlURL, data->first.servicetype, eport, fixed, remoteHost);
    if (r != 0) {
        std::printf("UPNP_DeletePortMapping() failed with code : %d\n", r);
        std::fflush(stdout);
        return -2;
    }
    std::printf("UPNP_DeletePortMapping() returned : %d\n", r);
    std::fflush(stdout);
    return 0;
}

// The result points to a static array, so it stays valid after the call and does not depend on the
// caller's text.
const char* upnp_portmapping_mgr::protofix(const char* proto) {
    static const char kTcp[] = "TCP";
    static const char kUdp[] = "UDP";
    if (!proto)
        return nullptr;
    // Each of the four bytes (three letters and the terminator) equals the name's byte, or that byte with 0x20
    // set: any letter case, and a name followed by one blank.
    auto matches = [proto](const char* name) {
        for (int i = 0; i < 4; ++i) {
            const char c = proto[i];
            // For 'T', 0x54, the other accepted byte is 0x74, 't'. For the terminator it is 0x20,
            // a blank, so "tcpx" fails at its fourth byte.
            if (c != name[i] && c != (name[i] | 0x20))
                return false; // a shorter text fails here, before reading past its end
        }
        return true;
    };
    if (matches(kTcp))
        return kTcp;
    if (matches(kUdp))
        return kUdp;
    return nullptr;
}
