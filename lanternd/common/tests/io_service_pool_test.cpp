/*
 * Exercises a pool of io_context objects handed out in turn, the service base class built on it,
 * and the singleton helper. Work can be posted to a context at once but runs after open(); stop()
 * then drops what is still queued, while drain() lets it finish within a time limit. Several tests
 * block a handler on a shared future, so that the order of posting, stopping and releasing is
 * fixed and not left to timing.
 */
#include "common/io_service_pool.h"
#include "common/singleton.h"

#include "testsupport/wait_for.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

using testsupport::wait_for;

TEST(IOServicePool, PoolOfOneAlwaysHandsOutTheSameContext) {
    IOServicePool pool(1);
    auto* first = &pool.getIOService();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(&pool.getIOService(), first);
}

TEST(IOServicePool, HandsOutStrictlyRoundRobin) {
    IOServicePool pool(2);
    auto* a = &pool.getIOService();
    auto* b = &pool.getIOService();
    EXPECT_NE(a, b);
    const std::vector<boost::asio::io_context*> expected{a, b, a, b, a, b};
    std::vector<boost::asio::io_context*> got;
    for (int i = 0; i < 6; ++i)
        got.push_back(&pool.getIOService());
    EXPECT_EQ(got, expected);
}

TEST(IOServicePool, RoundRobinHoldsUnderConcurrentCallers) {
    IOServicePool pool(3);
    std::vector<boost::asio::io_context*> all(3);
    // Three calls bring the rotation back to its start and record the contexts before the threads
    // begin to read the list.
    for (auto& p : all)
        p = &pool.getIOService();
    std::atomic<int> counts[3] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                auto* ioc = &pool.getIOService();
                for (int k = 0; k < 3; ++k)
                    if (ioc == all[k])
                        ++counts[k];
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 300 calls make 1200, and 1200 / 3 contexts is exactly 400. A step of the
    // rotation lost or taken twice under contention could unbalance the counts.
    for (auto& c : counts)
        EXPECT_EQ(c.load(), 400);
}

TEST(IOServicePool, WorkPostedBeforeOpenRunsAfterOpen) {
    IOServicePool pool(1);
    std::atomic<bool> ran{false};
    // The context exists before open() and accepts the handler, but no thread is there to run it
    // yet.
    boost::asio::post(pool.getIOService(), [&] { ran = true; });
    EXPECT_FALSE(pool.isRunning());
    EXPECT_FALSE(ran.load());
    pool.open();
    EXPECT_TRUE(pool.isRunning());
    EXPECT_TRUE(wait_for([&] { return ran.load(); }));
}

TEST(IOServicePool, StopReturnsWithoutWaitingAndDiscardsQueuedWork) {
    IOServicePool pool(1);
    pool.open();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> blocked{false}, later{false};
    boost::asio::post(pool.getIOService(), [&, released] {
        blocked = true;
        released.wait();
    });
    // The pool has one thread, so this handler stays queued behind the blocked one.
    boost::asio::post(pool.getIOService(), [&] { later = true; });
    ASSERT_TRUE(wait_for([&] { return blocked.load(); }));
    pool.stop(); // the thread is still inside the first handler
    EXPECT_FALSE(pool.isRunning());
    // The release comes after stop() has returned. Had stop() joined the thread, the test would
    // hang before reaching this line.
    release.set_value();
    EXPECT_TRUE(wait_for([&] { return pool.getIOService().stopped(); }));
    EXPECT_FALSE(later.load());
}

// A thread cannot join itself, so the destructor has to cope with being run by the pool's own
// thread. The flag is set after the destructor has returned, which is what shows that it did not
// block.
TEST(IOServicePool, DestroyedOnItsOwnThreadDoesNotHang) {
    auto pool = std::make_shared<IOServicePool>(1);
    pool->open();
    std::atomic<bool> done{false};
    // Fetched before the lambda takes over the pointer, because the move leaves pool empty.
    auto& ioc = pool->getIOService();
    boost::asio::post(ioc, [&done, p = std::move(pool)]() mutable {
        p.reset(); // last reference: the destructor runs on the pool's own thread
        done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done.load(); }));
}

// The orderly end: queued work and work that queued work adds still run, and the threads are joined; a wait that
// would outlast the limit is stopped instead of holding the end up.
TEST(IOServicePool, DrainRunsWhatIsQueuedThenJoins) {
    IOServicePool pool(2);
    pool.open();
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i) {
        auto& ioc = pool.getIOService();
        boost::asio::post(ioc, [&ran, &ioc] {
            // The sleep gives drain() time to start waiting before the inner handler is posted, so
            // that late work is covered too.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            boost::asio::post(ioc, [&ran] { ++ran; });
            ++ran;
        });
    }
    EXPECT_TRUE(pool.drain(std::chrono::seconds(5)));
    // Two outer handlers plus the one that each of them posts.
    EXPECT_EQ(ran.load(), 4);
    EXPECT_FALSE(pool.isRunning());
}

TEST(IOServicePool, DrainStopsWorkThatOutlastsTheLimit) {
    IOServicePool pool(1);
    pool.open();
    // Declared after the pool and therefore destroyed before it, while the io_context it refers to
    // still exists.
    boost::asio::steady_timer timer(pool.getIOService(), std::chrono::hours(1));
    std::atomic<bool> fired{false};
    // The error code is ignored, so a cancelled wait would set the flag as well. It stays false
    // because the stopped context does not invoke the handler at all.
    timer.async_wait([&](const boost::system::error_code&) { fired = true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.drain(std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(pool.getIOService().stopped());
    EXPECT_FALSE(fired.load());
}

namespace {
struct worker : IOServiceBase {
    worker() : IOServiceBase(1) {}
};
} // namespace

TEST(IOServiceBase, RunsFromConstructionAndStopsOnDestruction) {
    std::atomic<bool> first{false}, second{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    std::thread::id worker_thread;
    // Declared outside the block, since this thread has to run while w is being destroyed and is
    // joined afterwards.
    std::thread releaser;
    {
        worker w;
        boost::asio::post(w.getIOService(), [&, released] {
            worker_thread = std::this_thread::get_id();
            first = true;
            released.wait();
        });
        boost::asio::post(w.getIOService(), [&] { second = true; });
        ASSERT_TRUE(wait_for([&] { return first.load(); }));
        // Let the first handler finish only once the destructor has stopped the io_context.
        boost::asio::io_context* ioc = &w.getIOService();
        // The pointer stays valid while it is polled: the destructor joins the pool's thread, and
        // the first handler holds that thread until release is set.
        releaser = std::thread([&, ioc] {
            wait_for([&] { return ioc->stopped(); });
            release.set_value();
        });
        // The destructor stops the pool and joins its thread; the queued second handler never runs.
    }
    releaser.join();
    EXPECT_NE(worker_thread, std::this_thread::get_id());
    EXPECT_FALSE(second.load());
}

namespace {
struct counted {
    counted() {
        // Counted before the sleep, so a second thread entering the constructor shows in the
        // total.
        ++constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the race window
    }
    static std::atomic<int> constructions;
};
std::atomic<int> counted::constructions{0};
} // namespace

TEST(Singleton, ConcurrentFirstCallsBuildOneInstance) {
    std::vector<std::thread> threads;
    std::vector<counted*> seen(8);
    // Each thread writes its own element of a vector that already has its full size, so the writes
    // need no lock.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = Singleton<counted>::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counted::constructions.load(), 1);
    EXPECT_EQ(std::set<counted*>(seen.begin(), seen.end()).size(), 1u);
}
