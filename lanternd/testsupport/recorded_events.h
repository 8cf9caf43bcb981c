#pragma once
// The record of what reached a session endpoint (engine events, data-connection results), with the thread it
// ran on, and waits on it. Shared by the fake endpoint of the lower layers' tests and by the recording
// controller of session control's tests. Any thread may read and wait; the endpoint's thread records.

#include "common/session_services.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct recorded_event {
    enum kind_t { wrapper, cmd, data, direct_result, local_port, vnc_window, vnc_cargohold } kind = wrapper;
    bool from_local = false; // data events
    uint32_t number = 0;     // message or event number; dstport for local_port; the message for vnc_window
    uint64_t param = 0;      // the window for vnc_window
    std::string text;
    bool success = false, for_connect = false, for_upnp = false; // direct_result
    ConnectionPtr connection;                                    // direct_result, local_port
    uint32_t my_pair_id = 0, partner_pair_id = 0;                // direct_result
    bool on_own_thread = false;                                  // ran on the endpoint's thread
    std::thread::id thread;
};

class event_recorder {
public:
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
    // Waits until pred(events) holds; the lock is held while pred runs.
    template <typename Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> hold(lock_);
        return cv_.wait_for(hold, timeout, [&] { return pred(events_); });
    }

protected:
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
    static recorded_event direct(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                 uint32_t myPairId, uint32_t partnerPairId) {
        recorded_event e;
        e.kind = recorded_event::direct_result;
        e.success = success;
        e.for_connect = forConnect;
        e.for_upnp = forUpnp;
        e.connection = std::move(connection);
        e.my_pair_id = myPairId;
        e.partner_pair_id = partnerPairId;
        return e;
    }
    static recorded_event local_port(ConnectionPtr connection, int dstport) {
        recorded_event e;
        e.kind = recorded_event::local_port;
        e.connection = std::move(connection);
        e.number = static_cast<uint32_t>(dstport);
        return e;
    }

    void push(recorded_event e, bool onOwnThread) {
        e.on_own_thread = onOwnThread;
        e.thread = std::this_thread::get_id();
        {
            std::lock_guard<std::mutex> hold(lock_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    std::vector<recorded_event> events_;
};

} // namespace testsupport
