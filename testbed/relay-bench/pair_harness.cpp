// relay-pair-harness: relay pairs of the service joined through a relay server, for the benchmark.
//   relay-pair-harness --relay-port P --sink PORT [--sink PORT ...] [--log-dir DIR]
// For each sink it builds one data channel: pair A listens once on 127.0.0.1 for a client, pair B connects to the
// sink; both remote sides go through the relay at 127.0.0.1:P. It prints "listen_<i>=PORT" for each channel,
// then "ready", and runs until SIGTERM or SIGINT. All sockets share the service's one network thread.

#include "common/loghelper.h"
#include "common/util.h"
#include "network/local_relay_pair.h"
#include "remote_container.h"
#include "remote_controller.h"

#include <boost/log/core.hpp>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A controller that opens its pair's local side once the remote side stands, as session control does.
class harness_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    std::function<void()> on_remote_ready;
    void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) override {
        CRemoteController::OnDataNetEvent(fromLocal, event, param, text);
        if (event == DATA_EVENT_WAIT_LOCAL && on_remote_ready)
            on_remote_ready();
    }
};

struct channel {
    std::shared_ptr<harness_controller> viewer, screen;
    std::shared_ptr<local_relay_pair> a, b;
    int sink = 0;
};

} // namespace

int main(int argc, char** argv) {
    int relay_port = 0;
    std::vector<int> sinks;
    std::string log_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--relay-port")
            relay_port = std::atoi(argv[i + 1]);
        else if (a == "--sink")
            sinks.push_back(std::atoi(argv[i + 1]));
        else if (a == "--log-dir")
            log_dir = argv[i + 1];
    }
    if (relay_port <= 0 || sinks.empty()) {
        std::fprintf(stderr, "usage: relay-pair-harness --relay-port P --sink PORT [--sink PORT ...] [--log-dir D]\n");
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
    container->setControllerFactory([](const std::wstring& identifier, int id) -> std::shared_ptr<CRemoteController> {
        return std::make_shared<harness_controller>(identifier, id);
    });

    std::mutex lock;
    std::condition_variable changed;
    int listening = 0, connected = 0;
    std::vector<channel> channels(sinks.size());
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        channel& c = channels[i];
        c.sink = sinks[i];
        const std::wstring n = std::to_wstring(i);
        c.viewer = std::dynamic_pointer_cast<harness_controller>(container->at(L"harness-viewer-" + n, true));
        c.screen = std::dynamic_pointer_cast<harness_controller>(container->at(L"harness-screen-" + n, true));
        c.a = std::make_shared<local_relay_pair>(c.viewer.get(), 1, eDirectConnUseType_Main);
        c.b = std::make_shared<local_relay_pair>(c.screen.get(), 1, eDirectConnUseType_Main);
        c.a->setIdentifier(c.viewer->getIdentifier());
        c.b->setIdentifier(c.screen->getIdentifier());
        c.a->m_strName = "bench-viewer-" + std::to_string(i);
        c.b->m_strName = "bench-screen-" + std::to_string(i);
        // The benchmark's client is not a program this service started.
        c.a->setAdmission(trusted_peers::admit_all());
        c.viewer->on_remote_ready = [&, i] {
            if (channels[i].a->startLocal("127.0.0.1", 0, true)) {
                std::lock_guard<std::mutex> hold(lock);
                ++listening;
                changed.notify_all();
            }
        };
        c.screen->on_remote_ready = [&, i] {
            channels[i].b->startLocal("127.0.0.1", channels[i].sink, false);
            std::lock_guard<std::mutex> hold(lock);
            ++connected;
            changed.notify_all();
        };
        const std::string data_id = "relay-bench-channel-" + std::to_string(i) + "-" + std::to_string(::getpid());
        c.a->startRemote("127.0.0.1", relay_port, util::genFullConnFlag(true, data_id, "800000000", false, false),
                         false);
        c.b->startRemote("127.0.0.1", relay_port, util::genFullConnFlag(false, data_id, "800000000", false, false),
                         false);
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, std::chrono::seconds(10), [&] {
                return listening == static_cast<int>(sinks.size()) && connected == static_cast<int>(sinks.size());
            })) {
            std::fprintf(stderr, "relay-pair-harness: the channels did not come up\n");
            return 1;
        }
    }
    for (std::size_t i = 0; i < channels.size(); ++i)
        std::printf("listen_%zu=%d\n", i, channels[i].a->m_nLocalPort);
    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    std::_Exit(0); // the sockets go with the process
}
