// relay-pair-harness: relay pairs of one service (one process, one network thread), joined through a relay
// server, or directly, to the pairs of another, for the benchmark.
//   relay-pair-harness --relay-port P [--tls --ca PEM] [--listen NAME ...] [--connect NAME=PORT ...] [--log-dir DIR]
//   relay-pair-harness --direct-listen NAME [--cert PEM --pass PHRASE]
//   relay-pair-harness --direct-connect NAME=PORT --direct-to PORT --direct-controller ID --direct-key KEY
//                      --partner-key KEY [--tls --ca PEM]
// --listen builds a pair whose local side listens once on 127.0.0.1 for a client (the viewer's side) and prints
// "listen_NAME=PORT"; --connect builds a pair whose local side connects to 127.0.0.1:PORT (the screen server's
// side). Pairs of the same NAME in two harnesses are joined by the relay; with --tls their remote sides speak TLS
// to the relay's TLS port, trusting the authority in --ca.
// --direct-listen opens the direct listener (TLS with the chain and encrypted key in --cert) and prints
// "direct_port=N", "direct_controller=ID", "direct_key=KEY" and "partner_key=KEY"; the other harness's
// --direct-connect then opens the direct link to it. The two keys are what the services of a session tell each
// other over the command channel: the connecting side proves its head under the listener's direct_key (its
// --partner-key) and checks the answer under its own key (its --direct-key, the listener's partner_key). The
// listening side's local side listens for the client, the connecting side's connects to PORT.
// It prints "ready" once every channel stands, and runs until SIGTERM or SIGINT.
//   relay-pair-harness --relay-port P --files [--log-dir DIR]
// File mode: the service's local-program listener admitting every local process, as the file-transfer client's
// side, and the far side in the same process. Each connection to the listener names its controller and port in its
// 20-byte head; it becomes a common pair relayed through the relay server to a far-side common pair that connects
// to 127.0.0.1 on the port the head named. Prints "mainport=PORT", "controllerid=ID", then "ready".

#include "common/loghelper.h"
#include "common/util.h"
#include "network/conn_strings.h"
#include "network/direct_proof.h"
#include "network/local_direct_mgr.h"
#include "network/local_relay_mgr.h"
#include "network/local_relay_pair.h"
#include "network/peer_admission.h"
#include "network/tls_client.h"
#include "remote_container.h"
#include "remote_controller.h"

#include <boost/log/core.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A controller that opens its pair's local side once the remote side stands, as session control does: a relayed
// remote side reports that it waits for the local side, a direct one arrives as the direct result.
class harness_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    std::function<void()> on_remote_ready;
    std::function<void(const ConnectionPtr&)> on_direct;
    void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) override {
        CRemoteController::OnDataNetEvent(fromLocal, event, param, text);
        if (event == DATA_EVENT_WAIT_LOCAL && on_remote_ready)
            on_remote_ready();
    }

    // File mode: the far side's controller, and the relay both sides' common pairs go through.
    harness_controller* far_side = nullptr;
    int relay_port = 0;

    // A connection of the local-program listener: its common pair here, the far side's pair there, both relayed
    // under one data identifier; each starts its local half when its relayed half stands (StartCommonRelay).
    void OnLocalPortConnected(ConnectionPtr connection, int dstport) override {
        if (!far_side) {
            CRemoteController::OnLocalPortConnected(connection, dstport);
            return;
        }
        static std::atomic<int> counter{0};
        const std::string name = "relay-file-" + std::to_string(++counter);
        auto pair = newCommonPair('0');
        pair->setAdmission(trusted_peers::admit_all());
        pair->setLocalConn(connection);
        relayPairs[pair->m_nPairId] = pair;
        const int port = relay_port;
        far_side->post([name, dstport, port](CRemoteController& c) {
            static_cast<harness_controller&>(c).open_far_pair(name, dstport, port);
        });
        pair->startRemote("127.0.0.1", port, conn_strings::genFullConnFlag(true, name, "800000000", false, false),
                          false);
    }

    void open_far_pair(const std::string& name, int dstport, int port) {
        auto pair = newCommonPair('1');
        pair->setAdmission(trusted_peers::admit_all());
        pair->m_nLocalPort = dstport;
        pair->m_isLocalPortExist = true;
        relayPairs[pair->m_nPairId] = pair;
        pair->startRemote("127.0.0.1", port, conn_strings::genFullConnFlag(false, name, "800000000", false, false),
                          false);
    }

    void OnDirectConnResult(bool success, bool, bool, ConnectionPtr connection, uint32_t, uint32_t) override {
        if (!success || !on_direct) {
            std::fprintf(stderr, "relay-pair-harness: the direct link failed\n");
            std::_Exit(1);
        }
        on_direct(connection);
        on_remote_ready();
    }
    // The values that the direct answer's connection string is made of.
    void set_direct_identity(bool supporter, int partner) {
        asSupporter = supporter;
        partneridentityid = partner;
    }
    // The keys of the direct heads' proof, as the partner-port messages would set them.
    void set_direct_keys(const std::string& own, const std::string& partner) {
        directAttempts.set_key(own);
        setPartnerDirectKey(partner);
    }
};

// The partner's connection string for a direct link to the pair 1 of the controller `controller`, from its pair 2,
// sealed under the key the listening side told it.
std::string direct_flag(const std::wstring& identifier, int controller, const std::string& key) {
    return direct_proof::seal(
        conn_strings::genFullConnFlag(false,
                                      conn_strings::generateDataDirectIdentifier(false, 2, 1, identifier, controller),
                                      "800000000", false, true),
        key);
}

// The benchmark's own programs carry the run's mark (BENCH_OWNER, which bench/common.bash sets). A client of a
// listening side whose program is found without it is another program that tried the port as its own: it is
// turned away, and the listener stays for the benchmark's client. A client whose program is gone already (it sent
// its bytes and closed) is taken. Run without the mark, every client is taken.
admission_check own_clients() {
    const char* mark = std::getenv("BENCH_OWNER");
    if (!mark || !*mark)
        return trusted_peers::admit_all();
    std::string wanted = std::string("BENCH_OWNER=") + mark;
    wanted.push_back('\0');
    return [wanted](const admission_request& request) {
        if (request.peer_pids.empty())
            return true;
        for (pid_t pid : request.peer_pids) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
            std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            environment.insert(environment.begin(), '\0');
            if (environment.find(std::string(1, '\0') + wanted) != std::string::npos)
                return true;
        }
        std::fprintf(stderr, "relay-pair-harness: a client of another program was turned away\n");
        return false;
    };
}

struct channel {
    std::string name;
    bool listen = false;
    int port = 0; // the local server, for --connect
    std::shared_ptr<harness_controller> controller;
    std::shared_ptr<local_relay_pair> pair;
};

} // namespace

int main(int argc, char** argv) {
    int relay_port = 0, direct_to = 0, direct_controller = 0;
    bool tls = false, direct_listen = false, direct_connect = false;
    std::vector<channel> channels;
    std::string log_dir, ca, cert, pass, direct_key, partner_key;
    bool files = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--files") {
            files = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tls") {
            tls = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const std::string v = argv[i + 1];
        if (a == "--relay-port") {
            relay_port = std::atoi(v.c_str());
        } else if (a == "--ca") {
            ca = v;
        } else if (a == "--cert") {
            cert = v;
        } else if (a == "--pass") {
            pass = v;
        } else if (a == "--direct-to") {
            direct_to = std::atoi(v.c_str());
        } else if (a == "--direct-controller") {
            direct_controller = std::atoi(v.c_str());
        } else if (a == "--direct-key") {
            direct_key = v;
        } else if (a == "--partner-key") {
            partner_key = v;
        } else if (a == "--direct-listen") {
            channel c;
            c.name = v;
            c.listen = direct_listen = true;
            channels.push_back(c);
        } else if (a == "--direct-connect" && v.find('=') != std::string::npos) {
            channel c;
            c.name = v.substr(0, v.find('='));
            c.port = std::atoi(v.c_str() + v.find('=') + 1);
            direct_connect = true;
            channels.push_back(c);
        } else if (a == "--listen") {
            channel c;
            c.name = v;
            c.listen = true;
            channels.push_back(c);
        } else if (a == "--connect" && v.find('=') != std::string::npos) {
            channel c;
            c.name = v.substr(0, v.find('='));
            c.port = std::atoi(v.c_str() + v.find('=') + 1);
            channels.push_back(c);
        } else if (a == "--log-dir") {
            log_dir = v;
        }
    }
    const bool direct = direct_listen || direct_connect;
    const bool bad_channels =
        channels.empty() ||
        (direct
             ? channels.size() != 1 || (direct_connect && (direct_to <= 0 || direct_key.empty() || partner_key.empty()))
             : relay_port <= 0) ||
        (tls && ca.empty() && !direct_listen);
    if (files ? relay_port <= 0 : bad_channels) {
        std::fprintf(stderr, "usage: relay-pair-harness --relay-port P [--tls --ca PEM] [--listen NAME ...] "
                             "[--connect NAME=PORT ...] [--log-dir DIR]\n"
                             "       relay-pair-harness --direct-listen NAME [--cert PEM --pass PHRASE]\n"
                             "       relay-pair-harness --direct-connect NAME=PORT --direct-to PORT "
                             "--direct-controller ID --direct-key KEY --partner-key KEY [--tls --ca PEM]\n"
                             "       relay-pair-harness --relay-port P --files [--log-dir DIR]\n");
        return 2;
    }
    if (log_dir.empty())
        boost::log::core::get()->set_logging_enabled(false);
    else
        loghelper::init(util::Utf8ToUnicode(log_dir.c_str()) + L"/", L"relay-pair-harness", loghelper::Info);

    // Block the stop signals before any thread starts, then wait for them on this thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto* container = Singleton<CRemoteContainer>::instance();
    container->setControllerFactory(
        [](const std::wstring& identifier, int id, controller_host& host) -> std::shared_ptr<CRemoteController> {
            return std::make_shared<harness_controller>(identifier, id, host);
        });

    if (files) {
        auto client = std::dynamic_pointer_cast<harness_controller>(container->at(L"harness-files", true));
        auto far = std::dynamic_pointer_cast<harness_controller>(container->at(L"harness-files-far", true));
        client->far_side = far.get();
        client->relay_port = relay_port;
        auto* listener = Singleton<local_relay_mgr>::instance();
        // The file-transfer client of a test is not a program this service started.
        listener->setAdmission(trusted_peers::admit_all());
        if (!listener->startListen()) {
            std::fprintf(stderr, "relay-pair-harness: the local-program listener did not start\n");
            std::_Exit(1); // the container's threads run: no orderly exit to wait for
        }
        std::printf("mainport=%d\ncontrollerid=%d\nready\n", listener->m_nPort.load(), client->getControllerId());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop_signals, &signal);
        std::_Exit(0);
    }

    if (!ca.empty() && !tls_client::ensure_trust(*container->getContext("relay-bench", true), ca)) {
        std::fprintf(stderr, "relay-pair-harness: cannot load %s\n", ca.c_str());
        std::_Exit(1); // the container's threads run: no orderly exit to wait for
    }
    local_direct_mgr* direct_mgr = direct ? local_direct_mgr::instance() : nullptr;
    if (direct_listen) {
        direct_mgr->isAcceptDirect = true;
        direct_mgr->setListenAddress("127.0.0.1");
        const bool secure = !cert.empty();
        if (direct_mgr->InitCertInfo(secure, util::Utf8ToUnicode(cert.c_str()), pass) != 0 ||
            direct_mgr->startListen() != 0) {
            std::fprintf(stderr, "relay-pair-harness: the direct listener did not open\n");
            std::_Exit(1); // the container's threads run: no orderly exit to wait for
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::size_t up = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        channel& c = channels[i];
        c.controller = std::dynamic_pointer_cast<harness_controller>(
            container->at(L"harness-" + util::Utf8ToUnicode(c.name.c_str()), true));
        c.pair =
            std::make_shared<local_relay_pair>(c.controller.get(), direct_connect ? 2 : 1, eDirectConnUseType_Main);
        c.pair->setIdentifier(c.controller->getIdentifier());
        c.pair->m_strName = "bench-" + c.name;
        c.pair->start();
        // The benchmark's client is not a program this service started.
        c.pair->setAdmission(own_clients());
        c.controller->on_remote_ready = [&, i] {
            channel& ch = channels[i];
            const bool ok = ch.listen ? ch.pair->startLocal("127.0.0.1", 0, true)
                                      : ch.pair->startLocal("127.0.0.1", ch.port, false);
            std::lock_guard<std::mutex> hold(lock);
            up += ok ? 1 : 0;
            changed.notify_all();
        };
        c.controller->on_direct = [&, i](const ConnectionPtr& link) { channels[i].pair->setDirectConn(link); };
        if (direct_listen) {
            c.pair->m_nPartnerPairId = 2;
            // The other harness's one controller has the same id as this one's.
            c.controller->set_direct_identity(true, c.controller->getControllerId());
            // Both sides' keys are drawn here; the connecting harness is given them crosswise.
            const std::string own = direct_proof::fresh_key(), partner = direct_proof::fresh_key();
            if (own.empty() || partner.empty()) {
                std::fprintf(stderr, "relay-pair-harness: no random keys\n");
                std::_Exit(1); // the container's threads run: no orderly exit to wait for
            }
            c.controller->set_direct_keys(own, partner);
            direct_mgr->expectDirectConn(c.controller->getControllerId(), c.pair, 2, false);
            std::printf("direct_port=%d\ndirect_controller=%d\ndirect_key=%s\npartner_key=%s\n",
                        direct_mgr->getLocalPort(), c.controller->getControllerId(), own.c_str(), partner.c_str());
            std::fflush(stdout);
        } else if (direct_connect) {
            c.pair->m_nPartnerPairId = 1;
            c.controller->set_direct_keys(direct_key, partner_key);
            if (!direct_mgr->startRemote(
                    eDirectConnLocal, c.pair->m_strName, c.controller->getIdentifier(), "127.0.0.1", direct_to,
                    direct_flag(c.controller->getIdentifier(), direct_controller, partner_key), c.pair, tls)) {
                std::fprintf(stderr, "relay-pair-harness: the direct link did not start\n");
                std::_Exit(1); // the container's threads run: no orderly exit to wait for
            }
        } else {
            c.pair->startRemote(
                "127.0.0.1", relay_port,
                conn_strings::genFullConnFlag(c.listen, "relay-bench-" + c.name, "800000000", false, false), tls);
        }
    }
    {
        // Far beyond what valgrind on a loaded machine needs; the benchmark's own wait for "ready" is longer.
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, std::chrono::seconds(60), [&] { return up == channels.size(); })) {
            std::fprintf(stderr, "relay-pair-harness: %zu of %zu channels did not come up within 60 s (%s)\n",
                         channels.size() - up, channels.size(),
                         direct ? "the direct link" : "no partner pair joined at the relay, or its local side failed");
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    for (const auto& c : channels)
        if (c.listen)
            std::printf("listen_%s=%d\n", c.name.c_str(), c.pair->m_nLocalPort);
    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    std::_Exit(0); // the sockets go with the process
}
