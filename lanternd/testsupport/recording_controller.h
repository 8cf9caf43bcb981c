#pragma once
// A session controller that records every entry point that reaches it, with the thread it ran on, so that
// tests of the components that report to controllers can see what arrived and in which order.
//
//   testsupport::recording_controllers rec;            // installs the factory, removes it when destroyed
//   auto c = rec.create(L"session-1");                  // CRemoteContainer::at(L"session-1", true)
//   ... let the component under test post events ...
//   ASSERT_TRUE(c->wait_count(2));
//   EXPECT_EQ(c->events()[0].number, 1001u);

#include "remote_container.h"
#include "remote_controller.h"
#include "testsupport/wait_for.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct recorded_event {
    enum kind_t { wrapper, cmd, data, direct_result, local_port } kind = wrapper;
    bool from_local = false; // data events
    uint32_t number = 0;     // message or event number; dstport for local_port
    uint64_t param = 0;
    std::string text;
    bool success = false, for_connect = false, for_upnp = false; // direct_result
    ConnectionPtr connection;                                    // direct_result, local_port
    uint32_t my_pair_id = 0, partner_pair_id = 0;                // direct_result
    bool on_own_thread = false;                                  // ran on the controller's thread
    std::thread::id thread;
};

class recording_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;

    void OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) override {
        push(simple(recorded_event::wrapper, false, message, param, text));
    }
    void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) override {
        push(simple(recorded_event::cmd, false, event, param, text));
    }
    void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) override {
        push(simple(recorded_event::data, fromLocal, event, param, text));
    }
    void OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection, uint32_t myPairId,
                            uint32_t partnerPairId) override {
        recorded_event e;
        e.kind = recorded_event::direct_result;
        e.success = success;
        e.for_connect = forConnect;
        e.for_upnp = forUpnp;
        e.connection = std::move(connection);
        e.my_pair_id = myPairId;
        e.partner_pair_id = partnerPairId;
        push(std::move(e));
    }
    void OnLocalPortConnected(ConnectionPtr connection, int dstport) override {
        recorded_event e;
        e.kind = recorded_event::local_port;
        e.connection = std::move(connection);
        e.number = static_cast<uint32_t>(dstport);
        push(std::move(e));
    }

    // Session-control values that getDirectResponseConnString reads.
    void set_supporter(bool supporter) { asSupporter = supporter; }
    void set_partner_identity(int id) { partneridentityid = id; }

    std::vector<recorded_event> events() const {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> hold(lock_);
        return events_.size();
    }
    // Waits until at least n events have arrived.
    bool wait_count(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> hold(lock_);
        return cv_.wait_for(hold, timeout, [&] { return events_.size() >= n; });
    }
    // Waits until pred(events) holds.
    template <typename Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> hold(lock_);
        return cv_.wait_for(hold, timeout, [&] { return pred(events_); });
    }

private:
    static recorded_event simple(recorded_event::kind_t kind, bool fromLocal, uint32_t number, uint64_t param,
                                 const std::string& text) {
        recorded_event e;
        e.kind = kind;
        e.from_local = fromLocal;
        e.number = number;
        e.param = param;
        e.text = text;
        return e;
    }

    void push(recorded_event e) {
        e.on_own_thread = isOwnThread();
        e.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> hold(lock_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }

    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    std::vector<recorded_event> events_;
};

// Makes the container build recording controllers while it lives.
class recording_controllers {
public:
    recording_controllers() {
        Singleton<CRemoteContainer>::instance()->setControllerFactory(
            [](const std::wstring& identifier, int id) -> std::shared_ptr<CRemoteController> {
                return std::make_shared<recording_controller>(identifier, id);
            });
    }
    ~recording_controllers() {
        auto* container = Singleton<CRemoteContainer>::instance();
        for (const auto& identifier : created_)
            container->removeController(identifier);
        container->setControllerFactory({});
    }
    recording_controllers(const recording_controllers&) = delete;
    recording_controllers& operator=(const recording_controllers&) = delete;

    // Creates (or finds) the controller of the identifier in the container.
    std::shared_ptr<recording_controller> create(const std::wstring& identifier) {
        created_.push_back(identifier);
        return std::dynamic_pointer_cast<recording_controller>(
            Singleton<CRemoteContainer>::instance()->at(identifier, true));
    }

private:
    std::vector<std::wstring> created_;
};

} // namespace testsupport
