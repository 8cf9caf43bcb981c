#pragma once
// A session controller that records every entry point that reaches it, with the thread it ran on, so that the
// container's tests can see what arrived and in which order.
//
//   testsupport::recording_controllers rec;            // installs the factory, removes it when destroyed
//   auto c = rec.create(L"session-1");                  // CRemoteContainer::at(L"session-1", true)
//   ASSERT_TRUE(c->wait_count(2));

#include "remote_container.h"
#include "remote_controller.h"
#include "testsupport/recorded_events.h"

#include <string>
#include <vector>

namespace testsupport {

class recording_controller : public CRemoteController, public event_recorder {
public:
    using CRemoteController::CRemoteController;

    void OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) override {
        push(simple(recorded_event::wrapper, false, message, param, text), isOwnThread());
    }
    void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) override {
        push(simple(recorded_event::cmd, false, event, param, text), isOwnThread());
    }
    void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) override {
        push(simple(recorded_event::data, fromLocal, event, param, text), isOwnThread());
    }
    void OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection, uint32_t myPairId,
                            uint32_t partnerPairId) override {
        push(direct(success, forConnect, forUpnp, std::move(connection), myPairId, partnerPairId), isOwnThread());
    }
    void OnLocalPortConnected(ConnectionPtr connection, int dstport) override {
        push(local_port(std::move(connection), dstport), isOwnThread());
    }

    // Session-control values that getDirectResponseConnString reads.
    void set_supporter(bool supporter) { asSupporter = supporter; }
    void set_partner_identity(int id) { partneridentityid = id; }
};

// Makes the container build recording controllers while it lives.
class recording_controllers {
public:
    recording_controllers() {
        Singleton<CRemoteContainer>::instance()->setControllerFactory(
            [](const std::wstring& identifier, int id, controller_host& host) -> std::shared_ptr<CRemoteController> {
                return std::make_shared<recording_controller>(identifier, id, host);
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
