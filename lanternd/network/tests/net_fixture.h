#pragma once
// Shared set-up of the data-channel tests: recording controllers in the container, the container's network io
// thread, barriers that make sure everything posted so far has run, event look-ups, and a log capture that
// outlives the connections of a test.

#include "common/communicate_base.h"
#include "network/conn_strings.h"
#include "network/direct_proof.h"
#include "network/local_relay_connection.h"
#include "testsupport/log_capture.h"
#include "testsupport/recording_controller.h"
#include "testsupport/wait_for.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nettest {

// The key of the direct heads of every recording controller of these tests.
inline const std::string kDirectKey = "net-tests-direct-key";

using testsupport::recorded_event;
using namespace std::chrono_literals;

// Short periods for tests; each test may shorten further. The set-up limits are long: a test that waits for one
// sets its own, and on a loaded machine the network thread may not run for longer than a short limit between a
// connect and its completion, which would end a connection that no test meant to time out.
inline local_relay_connection::timing short_timing() {
    local_relay_connection::timing t;
    t.check = 20ms;
    t.limit_started = 10s;
    t.limit_connected = 10s;
    t.direct_connect = 200ms;
    t.local_stop_delay = 150ms;
    t.partner_stop_pause = 40ms;
    return t;
}

class net_fixture : public ::testing::Test {
protected:
    void SetUp() override { local_relay_connection::setDefaultTiming(short_timing()); }
    void TearDown() override {
        for (auto& c : connections_)
            boost::asio::post(net_, [c] { c->stop(false); });
        connections_.clear();
        settle_all();
        for (auto& entry : controllers_)
            testsupport::services().removeController(entry.first);
        controllers_.clear();
        log_.reset();
        local_relay_connection::setDefaultTiming(local_relay_connection::timing());
    }

    std::shared_ptr<testsupport::recording_controller> controller(const std::wstring& identifier) {
        auto& c = controllers_[identifier];
        if (!c) {
            c = rec_.create(identifier);
            // The head a controller answers: its side's kind letter, the data identifier with the partner's
            // controller id, and the command connection's id.
            c->set_direct_head_builder([](bool supporter, bool forUpnp, uint32_t my, uint32_t partner,
                                          const std::wstring& identifier, int partnerIdentity) {
                const std::string name =
                    conn_strings::generateDataDirectIdentifier(forUpnp, my, partner, identifier, partnerIdentity);
                return conn_strings::genFullConnFlag(supporter, name, "800000000", false, true);
            });
            // Both sides of these tests share one key; each nonce is admitted once.
            auto nonces = std::make_shared<direct_proof::nonce_record>();
            c->set_direct_proof(
                [](const std::string& head, const std::string& binding) {
                    return direct_proof::seal(head, kDirectKey, binding);
                },
                [nonces](const std::uint8_t* head, const std::string& binding) {
                    std::string nonce;
                    return direct_proof::verify(head, kDirectKey, nonce, binding) && nonces->use(nonce);
                });
        }
        return c;
    }
    // Connections that TearDown stops.
    ConnectionPtr keep(ConnectionPtr c) {
        connections_.push_back(c);
        return c;
    }

    template <typename Fn> auto on_net(Fn fn) {
        std::packaged_task<decltype(fn())()> task(fn);
        auto result = task.get_future();
        boost::asio::post(net_, [&task] { task(); });
        return result.get();
    }
    // What the network thread has posted to the controllers so far has run there (the barrier holds no
    // reference to a controller, and runs after the handlers before it, with their references, are gone).
    void settle_all() {
        on_net([] { return 0; });
        for (auto& entry : controllers_) {
            std::promise<void> done;
            boost::asio::post(entry.second->getIOService(), [&] { done.set_value(); });
            done.get_future().wait();
        }
    }
    testsupport::log_capture& capture_log(loghelper::Severity_Level level = loghelper::Debug) {
        log_ = std::make_unique<testsupport::log_capture>(level);
        return *log_;
    }

    static std::vector<recorded_event> data_events(const std::vector<recorded_event>& ev, uint32_t number) {
        std::vector<recorded_event> out;
        for (const auto& e : ev)
            if (e.kind == recorded_event::data && e.number == number)
                out.push_back(e);
        return out;
    }
    static std::vector<recorded_event> of_kind(const std::vector<recorded_event>& ev, recorded_event::kind_t kind) {
        std::vector<recorded_event> out;
        for (const auto& e : ev)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    static bool wait_data(const std::shared_ptr<testsupport::recording_controller>& c, uint32_t number,
                          std::size_t n = 1, std::chrono::milliseconds t = 5s) {
        return c->wait_until([&](const auto& ev) { return data_events(ev, number).size() >= n; }, t);
    }
    static bool wait_kind(const std::shared_ptr<testsupport::recording_controller>& c, recorded_event::kind_t kind,
                          std::size_t n = 1, std::chrono::milliseconds t = 5s) {
        return c->wait_until([&](const auto& ev) { return of_kind(ev, kind).size() >= n; }, t);
    }
    // The data event numbers in arrival order.
    static std::vector<uint32_t> data_numbers(const std::shared_ptr<testsupport::recording_controller>& c) {
        std::vector<uint32_t> out;
        for (const auto& e : c->events())
            if (e.kind == recorded_event::data)
                out.push_back(e.number);
        return out;
    }

    boost::asio::io_context& net_ = testsupport::services().getNetIOService();
    testsupport::recording_controllers rec_;
    std::map<std::wstring, std::shared_ptr<testsupport::recording_controller>> controllers_;
    std::vector<ConnectionPtr> connections_;
    std::unique_ptr<testsupport::log_capture> log_;
};

} // namespace nettest
