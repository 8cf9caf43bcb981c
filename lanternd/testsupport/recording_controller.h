#pragma once
// A fake of session control for the tests of the lower libraries: session endpoints that record every entry
// point that reaches them, with the thread it ran on, and the process-wide services that hold them and run
// the network io thread. Including this header makes the fake the services built on first use, as session
// control's container is in the service.
//
//   testsupport::recording_controllers rec;            // removes what it created when destroyed
//   auto c = rec.create(L"session-1");                  // the endpoint, with the next controller id
//   ... let the component under test post events ...
//   ASSERT_TRUE(c->wait_count(2));
//   EXPECT_EQ(c->events()[0].number, 1001u);

#include "common/io_service_pool.h"
#include "common/loghelper.h"
#include "common/session_services.h"
#include "common/singleton.h"
#include "common/util.h"
#include "testsupport/recorded_events.h"
#include "testsupport/wait_for.h"

#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Builds the head an endpoint answers to a direct connection, from its side (true: supporter), the direct path
// (true: UPnP), the two pair ids, the session's identifier and the partner's controller id.
using direct_head_builder =
    std::function<std::string(bool supporter, bool forUpnp, uint32_t myPairId, uint32_t partnerPairId,
                              const std::wstring& identifier, int partnerIdentity)>;

// One session's endpoint with a thread of its own, as a controller has.
class recording_controller : public session_endpoint,
                             public event_recorder,
                             public std::enable_shared_from_this<recording_controller> {
public:
    recording_controller(const std::wstring& identifier, int controllerId)
        : identifier_(identifier), identifierUtf8_(util::UnicodeToUtf8(identifier.c_str())),
          controllerId_(controllerId), transid_("transid-" + identifierUtf8_ + "-" + std::to_string(controllerId)) {}

    const std::wstring& getIdentifier() const override { return identifier_; }
    const std::string& getIdentifierUtf8() const override { return identifierUtf8_; }
    // The command channel's state as the data connections ask it: connected for ever unless a test says.
    long long commandChannelUpMs() const override { return commandUpMs_.load(); }
    void setCommandChannelUpMs(long long ms) { commandUpMs_.store(ms); }
    int getControllerId() const override { return controllerId_; }
    // A transaction id for the log tags of tests: fixed, the identifier and the controller id.
    const std::string& getTransid() const { return transid_; }
    boost::asio::io_context& getIOService() override { return ioc_; }
    bool isOwnThread() const { return ioc_.get_executor().running_in_this_thread(); }

    // Runs fn on the endpoint's thread, after everything posted before; the call keeps the endpoint alive.
    void post(std::function<void(recording_controller&)> fn) {
        boost::asio::post(getIOService(), [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
    }

    void OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) override {
        record(simple(recorded_event::wrapper, false, message, param, text));
    }
    void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) override {
        record(simple(recorded_event::cmd, false, event, param, text));
    }
    void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) override {
        record(simple(recorded_event::data, fromLocal, event, param, text));
    }
    void OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection, uint32_t myPairId,
                            uint32_t partnerPairId) override {
        record(direct(success, forConnect, forUpnp, std::move(connection), myPairId, partnerPairId));
    }
    void OnLocalPortConnected(ConnectionPtr connection, int dstport) override {
        record(local_port(std::move(connection), dstport));
    }
    void OnReceiveWindowsMessageFromVnc(uint32_t window, uint32_t message) override {
        record(simple(recorded_event::vnc_window, false, message, window, ""));
    }
    void OnReceiveStartCargoholdFromViewer() override { record(simple(recorded_event::vnc_cargohold, false, 0, 0, "")); }

    // The answer a controller gives, as the head builder makes it: sealed or padded to 174 bytes, or the 78 bytes
    // alone while the heads are unsealed.
    std::string getDirectResponseConnString(bool forUpnp, uint32_t myPairId, uint32_t partnerPairId) override {
        std::lock_guard<std::mutex> hold(proof_mutex_);
        std::string head = head_builder_ ? head_builder_(supporter_.load(), forUpnp, myPairId, partnerPairId,
                                                         identifier_, partnerIdentity_.load())
                                         : std::string();
        if (!sealed_.load()) {
            head.resize(78, ' ');
            return head;
        }
        if (seal_)
            return seal_(head, std::string());
        head.resize(174, '0');
        return head;
    }
    std::string sealDirectHead(const std::string& head, const std::string& binding) override {
        std::lock_guard<std::mutex> hold(proof_mutex_);
        std::string out = head;
        if (!sealed_.load()) {
            out.resize(78, ' ');
            return out;
        }
        if (seal_)
            return seal_(out, binding);
        out.resize(174, '0');
        return out;
    }
    bool admitDirectHead(const std::uint8_t* head, const std::string& binding) override {
        std::lock_guard<std::mutex> hold(proof_mutex_);
        return admit_ ? admit_(head, binding) : true;
    }
    // The proof of direct heads: without one, heads are padded and every head is admitted; the direct tests
    // install the real one (network/direct_proof.h), which this header cannot name. Both take the binding of the
    // head's TLS session (empty on a plain link).
    void set_direct_proof(std::function<std::string(const std::string&, const std::string&)> seal,
                          std::function<bool(const std::uint8_t*, const std::string&)> admit) {
        std::lock_guard<std::mutex> hold(proof_mutex_);
        seal_ = std::move(seal);
        admit_ = std::move(admit);
    }
    // The connection strings are built in network, which this header cannot name either: without a builder the
    // head is empty before padding; the tests of network and above install the real one.
    void set_direct_head_builder(direct_head_builder build) {
        std::lock_guard<std::mutex> hold(proof_mutex_);
        head_builder_ = std::move(build);
    }
    bool IsLocalConnected(int) override { return localConnected_.load(); }
    bool directHeadsSealed() const override { return sealed_.load(); }
    // A partner that announced no key: unsealed direct heads both ways.
    void set_sealed(bool sealed) { sealed_ = sealed; }

    // What getDirectResponseConnString and IsLocalConnected answer.
    void set_supporter(bool supporter) { supporter_ = supporter; }
    void set_partner_identity(int id) { partnerIdentity_ = id; }
    void set_local_connected(bool connected) { localConnected_ = connected; }

private:
    void record(recorded_event e) { push(std::move(e), isOwnThread()); }

    std::atomic<long long> commandUpMs_{std::numeric_limits<long long>::max()};
    const std::wstring identifier_;
    const std::string identifierUtf8_;
    const int controllerId_;
    const std::string transid_;
    std::atomic<bool> supporter_{false};
    std::atomic<int> partnerIdentity_{0};
    std::atomic<bool> localConnected_{false};
    std::atomic<bool> sealed_{true};
    std::mutex proof_mutex_;
    std::function<std::string(const std::string&, const std::string&)> seal_;
    std::function<bool(const std::uint8_t*, const std::string&)> admit_;
    direct_head_builder head_builder_;
    IOServiceBase thread_{1};
    boost::asio::io_context& ioc_ = thread_.getIOService();
};

// The process-wide services of the fake: its endpoints by identifier, a TLS context and the network io thread.
class fake_session_services : public session_services, public Singleton<fake_session_services> {
public:
    static session_services* build() { return Singleton<fake_session_services>::instance(); }

    // The endpoint of the identifier, made with the next controller id when there is none.
    std::shared_ptr<recording_controller> create(const std::wstring& identifier) {
        std::lock_guard<std::mutex> hold(lock_);
        auto& slot = endpoints_[identifier];
        if (!slot)
            slot = std::make_shared<recording_controller>(identifier, ++lastId_);
        return slot;
    }
    // Takes an endpoint out; returns it, or empty when absent.
    std::shared_ptr<recording_controller> removeController(const std::wstring& identifier) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = endpoints_.find(identifier);
        if (it == endpoints_.end())
            return {};
        auto gone = it->second;
        endpoints_.erase(it);
        return gone;
    }
    bool contains(const std::wstring& identifier) {
        std::lock_guard<std::mutex> hold(lock_);
        return endpoints_.count(identifier) != 0;
    }
    void setSslMode(bool mode) { sslMode_ = mode; }
    void setPumpPort(int port) { pumpPort_ = port; }

    std::shared_ptr<session_endpoint> endpointAt(const std::wstring& identifier) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = endpoints_.find(identifier);
        return it == endpoints_.end() ? nullptr : it->second;
    }
    std::shared_ptr<session_endpoint> endpointById(int controllerId) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& entry : endpoints_)
            if (entry.second->getControllerId() == controllerId)
                return entry.second;
        return nullptr;
    }
    boost::asio::ssl::context* getContext(const std::string&, bool forceget) override {
        return (sslMode_.load() || forceget) ? &sslContext_ : nullptr;
    }
    boost::asio::io_context& getNetIOService() override { return net_->getIOService(); }
    int getPumpPort() const override { return pumpPort_.load(); }

private:
    friend class Singleton<fake_session_services>;
    fake_session_services() : sslContext_(boost::asio::ssl::context::sslv23), net_(std::make_unique<IOServiceBase>(1)) {
        sslContext_.set_options(boost::asio::ssl::context::no_compression);
        // The log is set up first, so that it outlives what the network thread still logs at exit.
        LOG_INFO("") << "fake_session_services constructor|";
        session_services::install(this);
    }
    ~fake_session_services() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            endpoints_.clear();
        }
        net_.reset();
        session_services::setBuilder(nullptr);
        session_services::uninstall(this);
    }

    std::mutex lock_;
    std::map<std::wstring, std::shared_ptr<recording_controller>> endpoints_;
    int lastId_ = 0;
    std::atomic<bool> sslMode_{false};
    std::atomic<int> pumpPort_{0};
    boost::asio::ssl::context sslContext_;
    std::unique_ptr<IOServiceBase> net_;
};

// The fake is what the lower layers build on their first look-up in a test program.
inline const bool fake_session_services_registered =
    (session_services::setBuilder(&fake_session_services::build), true);

inline fake_session_services& services() {
    return *Singleton<fake_session_services>::instance();
}

// Creates endpoints while it lives and removes them when it goes.
class recording_controllers {
public:
    recording_controllers() = default;
    ~recording_controllers() {
        for (const auto& identifier : created_)
            services().removeController(identifier);
    }
    recording_controllers(const recording_controllers&) = delete;
    recording_controllers& operator=(const recording_controllers&) = delete;

    std::shared_ptr<recording_controller> create(const std::wstring& identifier) {
        created_.push_back(identifier);
        return services().create(identifier);
    }

private:
    std::vector<std::wstring> created_;
};

} // namespace testsupport
