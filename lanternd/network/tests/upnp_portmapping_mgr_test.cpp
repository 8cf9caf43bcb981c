/*
 * Exercises the UPnP port mapping manager without a real router. Protocol names and refused
 * arguments are checked by calling its static functions directly, while InitUpnp is posted to the
 * manager's own io service and awaited with a time limit. The listing test points the manager at a
 * small HTTP server on a thread, which answers with one mapping per request and counts the
 * requests. That count and the size of the resulting table together show where the listing
 * stopped.
 */
#include "network/upnp_portmapping_mgr.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <miniupnpc/miniupnpc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <regex>
#include <thread>

using tcp = boost::asio::ip::tcp;

namespace {

// The return value says only whether InitUpnp came back within five seconds; its own answer goes
// to result, which a timeout leaves untouched. Callers therefore preset result to the opposite of
// what they expect.
bool run_on(upnp_portmapping_mgr& mgr, bool& result) {
    std::promise<bool> done;
    boost::asio::post(mgr.getIOService(), [&] { done.set_value(mgr.InitUpnp()); });
    auto f = done.get_future();
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return false;
    result = f.get();
    return true;
}

// A gateway control URL on 127.0.0.1 whose mapping table never ends: every GetGenericPortMappingEntry is
// answered with a TCP entry whose external port is the index plus 1000.
class endless_table {
public:
    // Port 0 lets the system pick a free port. The acceptor already listens before the thread
    // starts, so a client may connect as soon as it knows port().
    endless_table() : acceptor_(ioc_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~endless_table() {
        // The order matters: serve() sits in a blocking accept, so stop_ is set first and the
        // throwaway connection then wakes it to see the flag. Without that connection the join
        // would wait forever.
        stop_ = true;
        boost::system::error_code ec;
        tcp::socket wake(ioc_);
        wake.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        while (!stop_) {
            tcp::socket s(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            if (ec || stop_)
                return;
            boost::asio::streambuf in;
            // read_until may take in part of the body as well. head counts only the bytes through
            // the blank line, so the body still due is measured against head + length: with a head
            // of 200, a length of 600 and 350 bytes read, 450 more are awaited.
            const std::size_t head = boost::asio::read_until(s, in, "\r\n\r\n", ec);
            if (ec)
                continue;
            std::string text(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
            std::smatch m;
            std::size_t length = 0;
            if (std::regex_search(text, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase)))
                length = std::stoul(m[1]);
            while (text.size() < head + length) {
                char more[4096];
                const std::size_t n = s.read_some(boost::asio::buffer(more), ec);
                if (ec)
                    break;
                text.append(more, n);
            }
            int index = 0;
            if (std::regex_search(text, m, std::regex("<NewPortMappingIndex>([0-9]+)<")))
                index = std::stoi(m[1]);
            // Counted before the reply goes out, so a client that has its answer finds its request
            // already in the count.
            ++requests_;
            // Each index gets a port of its own (index 7 gives 1007), so entries keyed by external
            // port do not overwrite one another.
            const std::string body =
                "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                "<u:GetGenericPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                "<NewRemoteHost></NewRemoteHost><NewExternalPort>" +
                std::to_string(1000 + index) +
                "</NewExternalPort><NewProtocol>TCP</NewProtocol><NewInternalPort>5000</NewInternalPort>"
                "<NewInternalClient>10.0.0.2</NewInternalClient><NewEnabled>1</NewEnabled>"
                "<NewPortMappingDescription>x</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"
                "</u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>";
            // One request per connection: the socket closes at the end of the loop pass, and the
            // client connects anew for the next index.
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                                      "Connection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            boost::asio::write(s, boost::asio::buffer(reply), ec);
        }
    }

    boost::asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace

TEST(upnp_portmapping_mgr, Protofix) {
    struct row {
        const char* in;
        const char* out;
    };
    // A null out means the name must be refused. Case and a trailing space are forgiven, but
    // "TCPX" shows that a matching prefix is not enough.
    const row rows[] = {{"TCP", "TCP"},  {"tcp", "TCP"},   {"Tcp", "TCP"}, {"TCP ", "TCP"}, {"udp", "UDP"},
                        {"uDP ", "UDP"}, {"TCPX", nullptr}, {"TC", nullptr}, {"", nullptr},  {"SCTP", nullptr}};
    for (const auto& r : rows) {
        const char* got = upnp_portmapping_mgr::protofix(r.in);
        if (r.out)
            EXPECT_STREQ(got, r.out) << r.in;
        else
            EXPECT_EQ(got, nullptr) << r.in;
    }
    EXPECT_EQ(upnp_portmapping_mgr::protofix(nullptr), nullptr);
}

// Neither case may reach the network: disabled returns at once, and a started manager does not start again.
TEST(upnp_portmapping_mgr, InitUpnpRunsOnlyWhenEnabledAndOnce) {
    upnp_portmapping_mgr disabled;
    bool result = true;
    ASSERT_TRUE(run_on(disabled, result));
    EXPECT_FALSE(result);
    EXPECT_FALSE(disabled.isUpnpStarted.load());
    EXPECT_EQ(disabled.getState(), 0);
    EXPECT_EQ(disabled.getPublicPort(), 0);

    // Both flags are set by hand, so InitUpnp must answer true without doing the work: the state
    // stays 0 and no local address is recorded.
    upnp_portmapping_mgr started;
    started.isEnableUpnp = true;
    started.isUpnpStarted = true;
    result = false;
    ASSERT_TRUE(run_on(started, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(started.getState(), 0);
    EXPECT_EQ(started.getUpnpLocalIp(), "");
}

TEST(upnp_portmapping_mgr, ArgumentChecksOfTheCommands) {
    UPNPUrls urls;
    IGDdatas data;
    // Each call below carries one bad argument: a null client address, an unknown protocol, a null
    // external port, then "tcpx".
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
    EXPECT_EQ(upnp_portmapping_mgr::SetRedirectAndTest(&urls, &data, nullptr, 1, 1, "TCP", "0", nullptr, nullptr), -1);
    EXPECT_EQ(upnp_portmapping_mgr::SetRedirectAndTest(&urls, &data, "10.0.0.2", 1, 1, "SCTP", "0", nullptr, nullptr),
              -1);
    EXPECT_EQ(upnp_portmapping_mgr::RemoveRedirect(&urls, &data, nullptr, "TCP", ""), -1);
    EXPECT_EQ(upnp_portmapping_mgr::RemoveRedirect(&urls, &data, "1000", "tcpx", ""), -1);

    // Without a gateway nothing is added; the address is still recorded.
    upnp_portmapping_mgr mgr;
    mgr.localPort = 30000;
    mgr.StartAddUpnpPort("10.0.0.2");
    EXPECT_EQ(mgr.getState(), 0);
    EXPECT_EQ(mgr.getUpnpLocalIp(), "10.0.0.2");
}

TEST(upnp_portmapping_mgr, ListingStopsAtItsBound) {
    endless_table gateway;
    UPNPUrls urls;
    IGDdatas data;
    std::memset(&urls, 0, sizeof urls);
    std::memset(&data, 0, sizeof data);
    // controlURL points into this string, which must outlive the listing and keeps ownership of
    // the memory.
    std::string control = "http://127.0.0.1:" + std::to_string(gateway.port()) + "/ctl/IPConn";
    urls.controlURL = control.data();
    std::strcpy(data.first.servicetype, "urn:schemas-upnp-org:service:WANIPConnection:1");
    std::map<int, UpnpMapInfo> table;
    upnp_portmapping_mgr::ListRedirections(&urls, &data, table);
    // The gateway never reports an end of table, so only the manager's own bound can end the
    // listing.
    EXPECT_EQ(gateway.requests(), upnp_portmapping_mgr::kMaxListedEntries);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(upnp_portmapping_mgr::kMaxListedEntries));
    // The map is ordered by port, so its first entry is the answer to index 0.
    EXPECT_EQ(table.begin()->first, 1000);
    EXPECT_EQ(table.begin()->second.internalClient, "10.0.0.2");
    EXPECT_EQ(table.begin()->second.internalPort, 5000);
    EXPECT_EQ(table.begin()->second.description, "x");
}
