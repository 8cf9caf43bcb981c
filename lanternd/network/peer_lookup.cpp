/*
 * Runs socket look-ups one after another on a single thread. Both find_uid and the endpoint form
 * of find wrap their arguments in a job; queue appends it under the mutex and wakes run, which
 * takes jobs from the front. The socket form of find first tries to answer on the caller's thread.
 * Destruction waits for a job already running.
 */
#include "network/peer_lookup.h"

#include "network/peer_process.h"

peer_lookup& peer_lookup::shared() {
    static peer_lookup worker;
    return worker;
}

// worker_ is declared last, so the mutex, queue and flag exist before run starts using them.
peer_lookup::peer_lookup(std::string proc_root) : proc_root_(std::move(proc_root)), worker_([this] { run(); }) {}

peer_lookup::~peer_lookup() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void peer_lookup::find(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& theirs,
                       std::vector<pid_t> first, done_fn done) {
    auto job = [this, ours, theirs, first = std::move(first), done = std::move(done)] {
        std::vector<pid_t> owners;
        // The socket table is read in pieces while other sockets come and go, so a read can miss a live entry.
        for (int attempt = 0; attempt < 3 && owners.empty(); ++attempt)
            owners = peer_process::find_peer(ours, theirs, first, proc_root_);
        done(std::move(owners));
    };
    queue(std::move(job));
}

void peer_lookup::find_uid(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& theirs,
                           uid_fn done) {
    // The ends are swapped because the peer's socket has theirs as its local end.
    queue([this, ours, theirs, done = std::move(done)] { done(peer_process::socket_uid(theirs, ours, proc_root_)); });
}

void peer_lookup::queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void peer_lookup::find(const boost::asio::ip::tcp::socket& accepted, std::vector<pid_t> first, done_fn done) {
    boost::system::error_code e1, e2;
    const auto ours = accepted.local_endpoint(e1);
    const auto theirs = accepted.remote_endpoint(e2);
    if (e1 || e2) {
        queue([done = std::move(done)] { done({}); });
        return;
    }
    // started_peer_now takes no root and reads /proc itself, so another root must go to the
    // worker.
    if (proc_root_ == "/proc")
        if (const auto started = peer_process::started_peer_now(accepted, first)) {
            done({*started});
            return;
        }
    find(ours, theirs, std::move(first), std::move(done));
}

void peer_lookup::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return; // at the end of the process: what is left is dropped, its callers are going
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so callers can queue meanwhile.
        job();
    }
}
