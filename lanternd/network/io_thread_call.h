#pragma once
// Running a piece of work on an io_context's thread and waiting for it, for owners that must close their
// acceptors and timers where those objects' completions run before they go away.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace io_thread_call {

// Runs work at once when the context is stopped or this is its thread; otherwise posts it and waits up to
// timeout. Work that has not started by then is dropped and never runs later, when its owner may be gone.
// True when the work ran.
inline bool run_and_wait(boost::asio::io_context& ioc, std::function<void()> work,
                         std::chrono::milliseconds timeout) {
    if (ioc.stopped() || ioc.get_executor().running_in_this_thread()) {
        work();
        return true;
    }
    struct state {
        std::mutex mutex;
        std::condition_variable finished;
        std::function<void()> work;
        bool done = false;
        bool abandoned = false;
    };
    auto shared = std::make_shared<state>();
    shared->work = std::move(work);
    boost::asio::post(ioc, [shared] {
        // The waiter cannot give up while the work runs: it needs this lock to decide.
        std::lock_guard<std::mutex> hold(shared->mutex);
        if (!shared->abandoned)
            shared->work();
        shared->work = nullptr;
        shared->done = true;
        shared->finished.notify_all();
    });
    std::unique_lock<std::mutex> hold(shared->mutex);
    if (!shared->finished.wait_for(hold, timeout, [&] { return shared->done; }))
        shared->abandoned = true;
    return shared->done;
}

} // namespace io_thread_call
