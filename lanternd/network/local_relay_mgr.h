#pragma once
// The process's 127.0.0.1 listener for local programs (the file-transfer client): started once by the first file
// transfer of any session, never stopped. Every accepted connection becomes a common-channel data connection
// that reads the 20-byte head naming its controller and destination port; a peer whose process the admission
// check refuses for that session is closed. startListen runs on a controller's thread; accepts and connections
// run on the container's network io thread.

#include "common/log_budget.h"
#include "common/singleton.h"
#include "network/local_relay_connection.h"
#include "network/peer_admission.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class local_relay_mgr : public Singleton<local_relay_mgr> {
public:
    struct timing {
        std::chrono::milliseconds accept_retry_first{100}; // back-off after a failed accept, doubling
        std::chrono::milliseconds accept_retry_max{1000};
        int start_attempts = 50; // start-up attempts, 20 ms apart, before startListen gives up for this call
    };

    // The service uses the singleton; tests build their own.
    local_relay_mgr();
    virtual ~local_relay_mgr();

    // Starts the listener once per process; a second caller waits for the first. True once it listens.
    bool startListen();
    static boost::asio::io_context& getIOService();
    // The budget of the listener's lines about refused and failed connections, and about the connections it
    // accepted that have not shown a valid head yet.
    static log_budget& connectionLog();

    // Who may hand a connection to a session (default: the processes started for that session).
    void setAdmission(admission_check check);
    void setTiming(const timing& t) { timing_ = t; }

    // The accept completion (public so that tests can drive it).
    void handleAccept(const boost::system::error_code& ec);

    // The bound port; 0 until startListen has succeeded.
    std::atomic<int> m_nPort{0};

protected:
    // One accept into conn's socket (tests replace it to inject accept results).
    virtual void accept_once(const ConnectionPtr& conn);
    // Closes the listener and its retry timer on the network thread, and waits there; no accept runs after it.
    // The destructor does it; a derived listener whose accept_once uses its own members does it in its own
    // destructor, before they go (and before its accept_once does).
    void close();

private:
    bool doStartListen();
    void startAccept();
    admission_check admission() const;

    boost::asio::ip::tcp::endpoint listen_endpoint_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_pAcceptor;
    ConnectionPtr m_pConn;
    std::chrono::milliseconds accept_backoff_{0};
    std::shared_ptr<boost::asio::steady_timer> accept_retry_;
    timing timing_;
    mutable std::mutex mutex_;
    std::mutex start_mutex_;
    bool s_started = false;
    bool closed_ = false; // set on the network thread by the destructor
    admission_check admission_;
};
