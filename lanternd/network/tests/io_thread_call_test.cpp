/*
 * Checks io_thread_call::run_and_wait in three situations: a running context, a stopped one, and
 * one whose thread is held up past the wait.
 */
#include "network/io_thread_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

TEST(io_thread_call, RunsOnTheContextsThreadAndWaits) {
    boost::asio::io_context ioc;
    // Without the guard, run() could return for lack of work before the call posts any.
    auto guard = boost::asio::make_work_guard(ioc);
    std::thread runner([&] { ioc.run(); });
    std::thread::id ran_on;
    EXPECT_TRUE(io_thread_call::run_and_wait(ioc, [&] { ran_on = std::this_thread::get_id(); }, 2s));
    EXPECT_EQ(ran_on, runner.get_id());
    guard.reset();
    runner.join();
}

TEST(io_thread_call, RunsAtOnceOnAStoppedContext) {
    boost::asio::io_context ioc;
    ioc.stop();
    bool ran = false;
    EXPECT_TRUE(io_thread_call::run_and_wait(ioc, [&] { ran = true; }, 10ms));
    EXPECT_TRUE(ran);
}

// A thread held up past the wait: the work must not run later, when its owner is gone.
TEST(io_thread_call, WorkNotStartedInTimeNeverRuns) {
    boost::asio::io_context ioc;
    auto guard = boost::asio::make_work_guard(ioc);
    std::promise<void> release;
    auto released = release.get_future().share();
    // Posted before the thread starts, so it is first in the queue and blocks whatever the call
    // adds.
    boost::asio::post(ioc, [released] { released.wait(); });
    std::thread runner([&] { ioc.run(); });
    std::atomic<bool> ran{false};
    EXPECT_FALSE(io_thread_call::run_and_wait(ioc, [&] { ran = true; }, 50ms));
    release.set_value();
    guard.reset();
    // run() returns only once the queue is empty, so after the join a late run would already show
    // in ran.
    runner.join();
    EXPECT_FALSE(ran);
}
