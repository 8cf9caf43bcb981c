#pragma once
// Deadline waits for tests: never sleep a fixed time, wait for a condition.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>

namespace testsupport {

// Runs ioc in short slices until pred() holds or the timeout passes; returns pred()'s last value.
template <typename Pred>
bool wait_for(boost::asio::io_context& ioc, Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        if (ioc.stopped())
            ioc.restart();
        ioc.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

// For work that other threads do (controller threads, the network io thread): checks pred() until it holds
// or the timeout passes, yielding in between.
template <typename Pred> bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace testsupport
