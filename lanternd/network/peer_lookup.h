#pragma once
// The owner look-up of accepted 127.0.0.1 connections, off the network thread: one worker thread of its own
// reads the socket tables and the descriptor lists, and hands each answer to a completion that the caller posts
// back to its own thread. The common case, a connection of a program this service started, is a few system calls
// and is answered at once on the caller's thread, without the two thread wake-ups of the worker's round trip;
// a peer that is none of them costs a walk of every process on the worker, which no relaying channel waits for.

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class peer_lookup {
public:
    using done_fn = std::function<void(std::vector<pid_t> owners)>;
    using uid_fn = std::function<void(std::optional<uid_t> uid)>;

    // The process's one worker, started at first use.
    static peer_lookup& shared();

    explicit peer_lookup(std::string proc_root = "/proc");
    ~peer_lookup();
    peer_lookup(const peer_lookup&) = delete;
    peer_lookup& operator=(const peer_lookup&) = delete;

    // The owners of the peer end of an accepted connection (ours: its local end, theirs: its remote end),
    // with the processes in `first` looked at first (peer_process::find_peer). A table that misses a live entry
    // is read again, up to three reads. done runs on the worker thread.
    void find(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& theirs,
              std::vector<pid_t> first, done_fn done);
    // The same for an accepted socket. When one of `first` holds the peer's socket (peer_process::started_peer_now),
    // done runs at once on the caller's thread; else the worker looks (empty owners, on the worker, when the
    // socket has no endpoints).
    void find(const boost::asio::ip::tcp::socket& accepted, std::vector<pid_t> first, done_fn done);

    // The uid that owns the peer end (peer_process::socket_uid, tables included), for a kernel that cannot look
    // sockets up. done runs on the worker thread.
    void find_uid(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& theirs,
                  uid_fn done);

private:
    void run();
    void queue(std::function<void()> job);

    const std::string proc_root_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};
