// ws-invoke URL [--tls] [--ca PEM] [--wait SECONDS] [--until TEXT]... [--marker C] JSON...
//   Connects to lanternd's control endpoint (ws://host:port or wss://host:port), prints every frame it receives
//   on its own line (the welcome first), sends each JSON invoke behind a marker byte, and then prints what
//   arrives until the wait ends (default 2 s) or, with --until, as soon as every given text has been seen.
//   Exit 0; 2 on a usage or connection error; 3 when a --until text did not arrive in time.
// ws-invoke URL [--tls] [--ca PEM] --repeat N [--connections K] JSON
//   Latency mode: K connections at once each send the invoke N times, one at a time, each timed from the
//   send to its answer frame; prints count, median and 99th percentile in microseconds.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

struct options {
    bool tls = false;
    std::string host, port, path = "/", ca;
    double wait = 2.0;
    std::vector<std::string> until;
    char marker = '1';
    std::vector<std::string> invokes;
    int repeat = 0;
    int connections = 1;
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "ws-invoke: %s\nusage: ws-invoke URL [--tls] [--ca PEM] [--wait SECONDS] [--until TEXT]... "
                 "[--marker C] JSON...\n       ws-invoke URL [--tls] [--ca PEM] --repeat N [--connections K] JSON\n",
                 why);
    return 2;
}

bool parse_url(const std::string& url, options& o) {
    std::string rest;
    if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else if (url.rfind("wss://", 0) == 0) {
        o.tls = true;
        rest = url.substr(6);
    } else {
        return false;
    }
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
        o.path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 == rest.size())
        return false;
    o.host = rest.substr(0, colon);
    o.port = rest.substr(colon + 1);
    if (o.host.size() > 2 && o.host.front() == '[')
        o.host = o.host.substr(1, o.host.size() - 2);
    return !o.host.empty();
}

std::string shown(std::string frame) {
    if (!frame.empty() && frame.back() == '\n')
        frame.pop_back();
    return frame;
}

// One connection, plain or TLS, driven synchronously with deadlines on its own io_context.
class client {
public:
    explicit client(const options& o) : o_(o), ssl_(net::ssl::context::tls_client) {}

    bool connect(std::string& error) {
        beast::error_code ec;
        tcp::resolver resolver(ioc_);
        const auto results = resolver.resolve(o_.host, o_.port, ec);
        if (ec)
            return fail(error, "resolve", ec);
        if (o_.tls) {
            ssl_.set_verify_mode(net::ssl::verify_peer);
            if (!o_.ca.empty())
                ssl_.load_verify_file(o_.ca, ec);
            else
                ssl_.set_default_verify_paths(ec);
            if (ec)
                return fail(error, "ca", ec);
            tls_ws_.emplace(ioc_, ssl_);
            auto& layer = beast::get_lowest_layer(*tls_ws_);
            layer.expires_after(std::chrono::seconds(10));
            layer.connect(results, ec);
            if (ec)
                return fail(error, "connect", ec);
            tls_ws_->next_layer().set_verify_callback(net::ssl::host_name_verification(o_.host));
            beast::error_code not_address;
            net::ip::make_address(o_.host, not_address);
            if (not_address) // a host name goes out as SNI; an address does not
                SSL_set_tlsext_host_name(tls_ws_->next_layer().native_handle(), o_.host.c_str());
            tls_ws_->next_layer().handshake(net::ssl::stream_base::client, ec);
            if (ec)
                return fail(error, "tls handshake", ec);
            // The upgrade's answer has the same limit; reads set their own.
            tls_ws_->handshake(o_.host + ":" + o_.port, o_.path, ec);
            layer.expires_never();
        } else {
            ws_.emplace(ioc_);
            auto& layer = beast::get_lowest_layer(*ws_);
            layer.expires_after(std::chrono::seconds(10));
            layer.connect(results, ec);
            if (ec)
                return fail(error, "connect", ec);
            ws_->handshake(o_.host + ":" + o_.port, o_.path, ec);
            layer.expires_never();
        }
        if (ec)
            return fail(error, "websocket handshake", ec);
        return true;
    }

    bool send(const std::string& json) {
        beast::error_code ec;
        const std::string frame = std::string(1, o_.marker) + json;
        if (tls_ws_) {
            tls_ws_->text(true);
            tls_ws_->write(net::buffer(frame), ec);
        } else {
            ws_->text(true);
            ws_->write(net::buffer(frame), ec);
        }
        return !ec;
    }

    // The next frame before the deadline; false on timeout or a closed connection.
    bool read(std::string& out, steady::time_point deadline) {
        if (closed_)
            return false;
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code result;
        auto handler = [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        };
        if (tls_ws_)
            tls_ws_->async_read(buffer, handler);
        else
            ws_->async_read(buffer, handler);
        ioc_.restart();
        ioc_.run_until(deadline);
        if (!done) {
            // A cancelled read leaves the stream unusable: the caller is finished with it.
            closed_ = true;
            if (tls_ws_)
                beast::get_lowest_layer(*tls_ws_).cancel();
            else
                beast::get_lowest_layer(*ws_).cancel();
            ioc_.restart();
            ioc_.run();
            return false;
        }
        if (result) {
            closed_ = true;
            return false;
        }
        out = beast::buffers_to_string(buffer.data());
        return true;
    }

    void close() {
        if (closed_)
            return;
        beast::error_code ec;
        if (tls_ws_)
            tls_ws_->close(websocket::close_code::normal, ec);
        else
            ws_->close(websocket::close_code::normal, ec);
    }

private:
    static bool fail(std::string& error, const char* what, const beast::error_code& ec) {
        error = std::string(what) + ": " + ec.message();
        return false;
    }

    const options& o_;
    net::io_context ioc_;
    net::ssl::context ssl_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> tls_ws_;
    bool closed_ = false;
};

steady::time_point after(double seconds) {
    return steady::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

int run_invokes(const options& o) {
    client c(o);
    std::string error;
    if (!c.connect(error)) {
        std::fprintf(stderr, "ws-invoke: %s\n", error.c_str());
        return 2;
    }
    std::string frame;
    if (c.read(frame, after(10)))
        std::printf("%s\n", shown(frame).c_str());
    std::fflush(stdout);
    for (const auto& json : o.invokes)
        if (!c.send(json)) {
            std::fprintf(stderr, "ws-invoke: send failed\n");
            return 2;
        }
    std::vector<bool> seen(o.until.size(), false);
    auto all_seen = [&] { return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }); };
    const auto deadline = after(o.wait);
    while (o.until.empty() || !all_seen()) {
        if (!c.read(frame, deadline))
            break;
        std::printf("%s\n", shown(frame).c_str());
        std::fflush(stdout);
        for (std::size_t i = 0; i < o.until.size(); ++i)
            if (!seen[i] && frame.find(o.until[i]) != std::string::npos)
                seen[i] = true;
    }
    c.close();
    for (std::size_t i = 0; i < o.until.size(); ++i)
        if (!seen[i])
            std::fprintf(stderr, "ws-invoke: no frame with \"%s\" within %g s\n", o.until[i].c_str(), o.wait);
    return all_seen() ? 0 : 3;
}

int run_latency(const options& o) {
    std::mutex lock;
    std::vector<long long> latencies;
    int failures = 0;
    auto worker = [&](int number) {
        client c(o);
        std::string error, frame;
        std::vector<long long> mine;
        bool ok = c.connect(error);
        if (ok && !(ok = c.read(frame, after(10))))
            error = "no welcome frame within 10 s";
        for (int i = 0; ok && i < o.repeat; ++i) {
            const auto start = steady::now();
            if (!(ok = c.send(o.invokes.front()))) {
                error = "send " + std::to_string(i + 1) + " failed";
                break;
            }
            // The answer is the next callback frame; echoes do not come, as nothing else is sent.
            while ((ok = c.read(frame, after(10))) && frame.rfind("1{", 0) != 0) {
            }
            if (ok)
                mine.push_back(std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - start).count());
            else
                error = "no answer to invoke " + std::to_string(i + 1) + " within 10 s";
        }
        c.close();
        std::lock_guard<std::mutex> hold(lock);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
        if (!ok) {
            ++failures;
            std::fprintf(stderr, "ws-invoke: connection %d: %s\n", number + 1, error.c_str());
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < o.connections; ++i)
        threads.emplace_back(worker, i);
    for (auto& t : threads)
        t.join();
    if (latencies.empty()) {
        std::fprintf(stderr, "ws-invoke: no answer measured\n");
        return 2;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        std::size_t index = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1) + 0.5);
        return latencies[std::min(index, latencies.size() - 1)];
    };
    std::printf("connections=%d invokes=%zu failed_connections=%d median_us=%lld p99_us=%lld max_us=%lld\n",
                o.connections, latencies.size(), failures, at(0.5), at(0.99), latencies.back());
    return failures ? 3 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage("no URL");
    options o;
    if (!parse_url(argv[1], o))
        return usage("URL must be ws://host:port or wss://host:port");
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                usage((std::string(name) + " needs a value").c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--tls")
            o.tls = true;
        else if (a == "--ca")
            o.ca = value("--ca");
        else if (a == "--wait")
            o.wait = std::atof(value("--wait"));
        else if (a == "--until")
            o.until.push_back(value("--until"));
        else if (a == "--marker")
            o.marker = value("--marker")[0];
        else if (a == "--repeat")
            o.repeat = std::atoi(value("--repeat"));
        else if (a == "--connections")
            o.connections = std::max(1, std::atoi(value("--connections")));
        else if (a.rfind("--", 0) == 0)
            return usage(("unknown option " + a).c_str());
        else
            o.invokes.push_back(a);
    }
    if (o.repeat > 0) {
        if (o.invokes.size() != 1)
            return usage("--repeat takes exactly one JSON invoke");
        return run_latency(o);
    }
    return run_invokes(o);
}
