// upnp-probe list                 the gateway's TCP mappings, one "entry ..." line each
// upnp-probe add EPORT IPORT DESC  adds a mapping EPORT -> this host:IPORT with the description DESC
// upnp-probe run PORT [nolisten]   listens on PORT (unless nolisten), runs the UPnP manager once with PORT as
//                                  the listener's port, prints "result ret=... state=... localip=... publicport=..."
// Every line for the test starts with a word and "="-joined values; anything else on standard output is the
// library's and the manager's own report.

#include "network/upnp_portmapping_mgr.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace {

struct gateway {
    UPNPUrls urls{};
    IGDdatas data{};
    char lanaddr[64] = "";
    bool ok = false;
    ~gateway() {
        if (ok)
            FreeUPNPUrls(&urls);
    }
};

bool find_gateway(gateway& g) {
    int error = 0;
    UPNPDev* devices = upnpDiscover(1000, nullptr, nullptr, 0, 0, 2, &error);
    if (!devices) {
        std::printf("error=discovery code=%d\n", error);
        return false;
    }
    const int r = UPNP_GetValidIGD(devices, &g.urls, &g.data, g.lanaddr, sizeof g.lanaddr);
    freeUPNPDevlist(devices);
    g.ok = r != 0;
    if (!g.ok)
        std::printf("error=noigd\n");
    return g.ok;
}

int list() {
    gateway g;
    if (!find_gateway(g))
        return 1;
    std::map<int, UpnpMapInfo> table;
    upnp_portmapping_mgr::ListRedirections(&g.urls, &g.data, table);
    for (const auto& [port, e] : table)
        std::printf("entry eport=%d client=%s iport=%d desc=%s\n", port, e.internalClient.c_str(), e.internalPort,
                    e.description.c_str());
    std::printf("listed=%zu\n", table.size());
    return 0;
}

int add(const char* eport, const char* iport, const char* desc) {
    gateway g;
    if (!find_gateway(g))
        return 1;
    const int r = UPNP_AddPortMapping(g.urls.controlURL, g.data.first.servicetype, eport, iport, g.lanaddr, desc,
                                      "TCP", nullptr, "0");
    std::printf("added ret=%d\n", r);
    return r == 0 ? 0 : 1;
}

int run(int port, bool listen) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc);
    if (listen) {
        boost::system::error_code ec;
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::any(),
                                                      static_cast<unsigned short>(port));
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(16, ec);
        if (ec) {
            std::printf("error=listen %s\n", ec.message().c_str());
            return 1;
        }
    }
    upnp_portmapping_mgr mgr;
    mgr.localPort = port;
    mgr.isEnableUpnp = true;
    std::promise<bool> done;
    boost::asio::post(mgr.getIOService(), [&] { done.set_value(mgr.InitUpnp()); });
    const bool ret = done.get_future().get();
    const auto s = mgr.snapshot();
    std::fflush(stdout);
    std::printf("result ret=%d state=%d localip=%s publicport=%d\n", ret ? 1 : 0, s.state, s.upnpLocalIp.c_str(),
                s.publicPort);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "list")
        return list();
    if (cmd == "add" && argc == 5)
        return add(argv[2], argv[3], argv[4]);
    if (cmd == "run" && argc >= 3)
        return run(std::atoi(argv[2]), !(argc > 3 && std::strcmp(argv[3], "nolisten") == 0));
    std::fprintf(stderr, "usage: upnp-probe list | add EPORT IPORT DESC | run PORT [nolisten]\n");
    return 2;
}
