// relay-standin: a small relay server for tests, on 127.0.0.1 only.
//   relay-standin --port P [--tls-port T --cert PEM --key PEM] [--sessions FILE] [--log FILE]
//                 [--no-answer] [--short-answer N] [--close-after N] [--knob-letter c|d] [--deadline-ms N]
//                 [--direct-port-to P] [--silent-partner-end] [--known-ids-only]
// Port 0 lets the system pick; the ports in use are printed first as "port=N" and "tls_port=N", then "ready".
// SIGTERM or SIGINT ends it.

#include "event_log.h"
#include "hub.h"
#include "standin_link.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

using tcp = boost::asio::ip::tcp;

void usage() {
    std::fprintf(stderr, "usage: relay-standin --port P [--tls-port T --cert PEM --key PEM] [--sessions FILE]\n"
                         "                     [--log FILE] [--no-answer] [--short-answer N] [--close-after N]\n"
                         "                     [--knob-letter c|d] [--deadline-ms N] [--direct-port-to P]\n"
                         "                     [--silent-partner-end] [--known-ids-only]\n");
}

// Accepts text that is a decimal number up to its end and no larger than max; out keeps its old
// value on failure. "80x" fails because the scan stops at the x, and "-1" wraps to a value far
// above the limits used here.
bool to_number(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // Empty text needs its own test: strtoul leaves end at the terminator then, which would pass
    // as a complete 0.
    if (!text[0] || *end || v > max)
        return false;
    out = v;
    return true;
}

// Lines "NAME NOTICE" ("*" names the default); blank lines and lines starting with '#' are skipped.
bool load_sessions(const std::string& path, std::map<std::string, std::string>& out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "relay-standin: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Skipped lines are counted too, so that the number in the error message matches the file.
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the first run of blanks. "alpha  hello you" gives space 5, the name "alpha"
        // and a notice starting at index 7, "hello you", inner blanks kept. A line without a blank
        // is all name, with an empty notice.
        const auto space = line.find_first_of(" \t");
        const std::string name = line.substr(0, space);
        std::string notice = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
        if (notice.size() > 256) {
            std::fprintf(stderr, "relay-standin: %s:%d: notice longer than 256 bytes\n", path.c_str(), number);
            return false;
        }
        // A name given twice keeps its last notice. "*" is stored under that key like any other
        // name.
        out[name] = notice;
    }
    return true;
}

// Accepts connections on one loopback port, with one accept outstanding at a time, and hands each
// to the hub once its handshake is done. The handlers capture a bare this and the members are
// references, so the listener, hub and log must outlive the run of the io_context.
class listener {
public:
    listener(boost::asio::io_context& ioc, unsigned short port, boost::asio::ssl::context* tls, standin::hub& hub,
             standin::event_log& log)
        : ioc_(ioc), acceptor_(ioc), retry_(ioc), tls_(tls), hub_(hub), log_(log) {
        // These calls throw on failure, such as a port already in use; main catches that and exits
        // with 1.
        const tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(at.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(at);
        acceptor_.listen(128);
    }
    // Asks the socket rather than remembering the constructor's argument, since a requested port 0
    // has become a real one by now.
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    void start() {
        acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) {
                // Out of descriptors and the like: try again shortly, not in a tight loop.
                retry_.expires_after(std::chrono::milliseconds(100));
                retry_.async_wait([this](const boost::system::error_code&) { start(); });
                return;
            }
            auto l = std::make_shared<standin::link>(std::move(socket), tls_, ++count_);
            // The callback holds l, which keeps the link alive through the handshake. On a plain
            // link it runs at once, inside start_tls, so the hub has the link before the next
            // accept is started.
            l->start_tls([this, l](const boost::system::error_code& e) {
                if (e) {
                    log_.write("tls_fail", {standin::event_log::text("peer", l->peer()),
                                            standin::event_log::text("reason", e.message())});
                    l->close();
                    return;
                }
                hub_.accepted(l);
            });
            // Accepts again without waiting for the handshake, so a client that stalls in it does
            // not hold up others.
            start();
        });
    }
    void close() {
        boost::system::error_code ec;
        acceptor_.close(ec);
        retry_.cancel();
    }

private:
    boost::asio::io_context& ioc_;
    tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    // Null on the plain port; otherwise owned by main.
    boost::asio::ssl::context* tls_;
    standin::hub& hub_;
    standin::event_log& log_;
    std::uint64_t count_ = 0;
};

} // namespace

// Exit status: 2 for bad arguments or an unusable sessions or log file, 1 for an exception during
// set-up or the run, 0 after a signal.
int main(int argc, char** argv) {
    // A splice into a socket whose peer is gone (a killed partner) must fail with EPIPE, not end the relay.
    std::signal(SIGPIPE, SIG_IGN);
    // -1 stands for "not given", because 0 is a valid request for a port picked by the system.
    long port = -1, tls_port = -1;
    std::string cert, key, sessions, log_path;
    standin::options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Both helpers advance i past the value they take, and fail when the option is the last
        // argument.
        auto value = [&](unsigned long max, unsigned long& out) {
            return i + 1 < argc && to_number(argv[++i], max, out);
        };
        auto text = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        unsigned long n = 0;
        bool ok = true;
        // The comma expressions assign and then yield the verdict: "true" where 0 is allowed, "n >
        // 0" where it is refused. The limit 333 for --short-answer is one byte less than the full
        // reply of 334.
        if (a == "--port")
            ok = value(65535, n) && (port = static_cast<long>(n), true);
        else if (a == "--tls-port")
            ok = value(65535, n) && (tls_port = static_cast<long>(n), true);
        else if (a == "--cert")
            ok = text(cert);
        else if (a == "--key")
            ok = text(key);
        else if (a == "--sessions")
            ok = text(sessions);
        else if (a == "--log")
            ok = text(log_path);
        else if (a == "--no-answer")
            opts.no_answer = true;
        else if (a == "--silent-partner-end")
            opts.report_gone = false;
        else if (a == "--known-ids-only")
            opts.known_ids_only = true;
        else if (a == "--short-answer")
            ok = value(333, n) && (opts.short_answer = n, n > 0);
        else if (a == "--deadline-ms")
            ok = value(3600000, n) && (opts.deadline = std::chrono::milliseconds(n), true);
        else if (a == "--close-after")
            ok = value(1000000, n) && (opts.close_after = n, n > 0);
        else if (a == "--direct-port-to")
            ok = value(65535, n) && (opts.direct_port_to = n, n > 0);
        else if (a == "--knob-letter") {
            std::string l;
            ok = text(l) && (l == "c" || l == "d") && (opts.knob_letter = l[0], true);
        } else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "relay-standin: bad argument %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    // The plain port is required even when a TLS port is given, and a TLS port needs both the
    // certificate and the key.
    if (port < 0 || (tls_port >= 0 && (cert.empty() || key.empty()))) {
        usage();
        return 2;
    }
    if (!sessions.empty() && !load_sessions(sessions, opts.notices))
        return 2;

    // Declared outside the try block and before the hub and listeners, which keep references to
    // it.
    standin::event_log log;
    if (!log.open(log_path)) {
        std::fprintf(stderr, "relay-standin: cannot write %s\n", log_path.c_str());
        return 2;
    }

    try {
        boost::asio::io_context ioc(1);
        // Declared before the listeners, so that the context outlives the TLS listener's bare
        // pointer to it.
        std::unique_ptr<boost::asio::ssl::context> tls;
        if (tls_port >= 0) {
            tls = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
            tls->use_certificate_chain_file(cert);
            tls->use_private_key_file(key, boost::asio::ssl::context::pem);
        }
        standin::hub hub(opts, log);
        listener plain(ioc, static_cast<unsigned short>(port), nullptr, hub, log);
        std::unique_ptr<listener> secure;
        if (tls)
            secure = std::make_unique<listener>(ioc, static_cast<unsigned short>(tls_port), tls.get(), hub, log);
        // Both listeners are bound and listening by now, so a test may connect as soon as it reads
        // "ready"; the system queues such connections until the accepts start.
        std::printf("port=%u\n", plain.port());
        if (secure)
            std::printf("tls_port=%u\n", secure->port());
        std::printf("ready\n");
        // Output to a pipe is buffered, so without the flush a waiting test would not see the
        // ports.
        std::fflush(stdout);
        log.write("start", {standin::event_log::number("port", plain.port()),
                            standin::event_log::number("tls_port", secure ? secure->port() : 0)});
        plain.start();
        if (secure)
            secure->start();

        boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
        // The lambda refers to main's locals, which stay in place while run() blocks below.
        // Stopping the context makes run() return without waiting for operations still pending.
        signals.async_wait([&](const boost::system::error_code&, int) {
            log.write("stop", {});
            hub.stop();
            plain.close();
            if (secure)
                secure->close();
            ioc.stop();
        });
        ioc.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
