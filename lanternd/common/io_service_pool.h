#pragma once
// IOServicePool: a fixed set of io_contexts, each kept alive by a work guard and run by a thread of its
// own from open() on, handed out strictly round robin. IOServiceBase: base of a component that owns one
// such pool and runs it from its construction. Any thread may call getIOService, stop and the destructors;
// join and drain are for a thread outside the pool (the orderly end of the process).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads whose pool was destroyed on the thread itself (the last reference to a controller dropped inside one
// of its own handlers), with the pool's io_contexts. Such a thread cannot be joined there; it is joined here at
// process exit, so that none is still finishing its handler while static objects such as the log core are
// destroyed. The io_contexts stay: the handler that destroyed the pool may have been posted by a thread that is
// still inside that post (it wakes the pool's thread before it returns), and an io_context must outlive every call
// on it. The list itself is never destroyed, since a pool may still end on its own thread after those joins; the
// joins are run by an object built on first use, that is after the log core, and so destroyed before it.
class orphan_threads {
public:
    using context_list = std::vector<std::shared_ptr<boost::asio::io_context>>;
    static orphan_threads& instance() {
        static orphan_threads* const threads = new orphan_threads;
        static const exit_joins joins{threads};
        return *threads;
    }
    void adopt(std::shared_ptr<std::thread> t, const context_list& contexts) {
        std::lock_guard<std::mutex> hold(lock_);
        contexts_.insert(contexts_.end(), contexts.begin(), contexts.end());
        if (joined_) {
            t->detach(); // the process is ending, and the joins are done
            return;
        }
        threads_.push_back(std::move(t));
    }

private:
    struct exit_joins {
        orphan_threads* threads;
        ~exit_joins() { threads->join_all(); }
    };
    orphan_threads() = default;
    void join_all() {
        std::vector<std::shared_ptr<std::thread>> threads;
        {
            std::lock_guard<std::mutex> hold(lock_);
            joined_ = true;
            threads.swap(threads_);
        }
        for (auto& t : threads)
            if (t->joinable() && t->get_id() != std::this_thread::get_id())
                t->join();
    }
    std::mutex lock_;
    bool joined_ = false;
    std::vector<std::shared_ptr<std::thread>> threads_;
    context_list contexts_;
};

class IOServicePool {
public:
    explicit IOServicePool(std::uint64_t size) : size_(size ? size : 1) {
        for (std::uint64_t i = 0; i < size_; ++i)
            io_contexts_.push_back(std::make_shared<boost::asio::io_context>());
    }

    IOServicePool(const IOServicePool&) = delete;
    IOServicePool& operator=(const IOServicePool&) = delete;

    // Joins the threads, unless the pool is destroyed on one of them: that one ends once its current handler
    // returns (it holds its own reference to its io_context) and is joined at process exit.
    ~IOServicePool() { join(); }

    // Starts one thread per io_context; handlers posted before run now.
    int open() {
        std::lock_guard<std::mutex> hold(lock_);
        if (running_.exchange(true))
            return 0;
        for (auto& ioc : io_contexts_) {
            guards_.push_back(std::make_shared<guard_t>(ioc->get_executor()));
            threads_.push_back(std::make_shared<std::thread>([ioc, ended = ended_] {
                ioc->run();
                std::lock_guard<std::mutex> hold(ended->lock);
                ++ended->count;
                ended->cv.notify_all();
            }));
        }
        return 0;
    }

    // Round robin over the io_contexts.
    boost::asio::io_context& getIOService() {
        const std::uint64_t index = next_index_.fetch_add(1, std::memory_order_relaxed) % size_;
        return *io_contexts_[index];
    }

    // Drops the work guards and stops every io_context; handlers not run yet are discarded. Does not wait.
    void stop() {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        for (auto& guard : guards_)
            guard->reset();
        guards_.clear();
        for (auto& ioc : io_contexts_)
            ioc->stop();
    }

    // Stops the io_contexts and joins the threads (a thread of the pool itself is left to end on its own and
    // joined at process exit). The io_contexts stay: objects built on them may still be destroyed.
    void join() {
        stop();
        std::vector<std::shared_ptr<std::thread>> threads;
        {
            std::lock_guard<std::mutex> hold(lock_);
            threads.swap(threads_);
        }
        const auto self = std::this_thread::get_id();
        for (auto& t : threads) {
            if (!t->joinable())
                continue;
            if (t->get_id() == self)
                orphan_threads::instance().adopt(t, io_contexts_);
            else
                t->join();
        }
    }

    // Lets the threads finish what is queued and pending (the work guards go, nothing is discarded) and joins
    // them; whatever is still running after the limit is stopped. True when every thread ran out of work.
    bool drain(std::chrono::milliseconds limit) {
        std::size_t started = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            started = threads_.size();
            for (auto& guard : guards_)
                guard->reset();
            guards_.clear();
        }
        bool finished = false;
        {
            std::unique_lock<std::mutex> hold(ended_->lock);
            finished = ended_->cv.wait_for(hold, limit, [&] { return ended_->count >= started; });
        }
        join();
        return finished;
    }

    // True from open() to stop(); code on the pool's threads may loop while it is set.
    bool isRunning() const { return running_.load(); }

    std::uint64_t size() const { return size_; }

    // True when called on one of the pool's threads.
    bool runningInThisThread() const {
        for (auto& ioc : io_contexts_)
            if (ioc->get_executor().running_in_this_thread())
                return true;
        return false;
    }

private:
    using guard_t = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    // How many threads returned from run(); shared with the threads, which may outlive the pool.
    struct ended_state {
        std::mutex lock;
        std::condition_variable cv;
        std::size_t count = 0;
    };

    std::vector<std::shared_ptr<boost::asio::io_context>> io_contexts_;
    std::vector<std::shared_ptr<guard_t>> guards_;
    std::vector<std::shared_ptr<std::thread>> threads_;
    const std::uint64_t size_;
    std::atomic<std::uint64_t> next_index_{0};
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::shared_ptr<ended_state> ended_ = std::make_shared<ended_state>();
};

class IOServiceBase {
public:
    explicit IOServiceBase(int size) : m_ioServicePool(static_cast<std::uint64_t>(size > 0 ? size : 1)) {
        m_ioServicePool.open();
    }
    virtual ~IOServiceBase() { m_ioServicePool.stop(); }

    IOServiceBase(const IOServiceBase&) = delete;
    IOServiceBase& operator=(const IOServiceBase&) = delete;

    // The io_context (with a pool of one always the same) on which the component runs its work.
    boost::asio::io_context& getIOService() { return m_ioServicePool.getIOService(); }

protected:
    IOServicePool m_ioServicePool;
};
