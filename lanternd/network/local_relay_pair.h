#pragma once
// One data channel of a session seen from this machine: the local side (a 127.0.0.1 connection to or from a
// local program) and the remote side (relayed through the relay server, or a direct link handed over by the
// direct-connection manager), linked as each other's partners so that each writes what the other reads. The
// session controller creates it, calls it on its own thread and keeps it in its pair table; the pair's
// connections, its one-shot listener and its timers run on the container's network io thread, and every change
// to a running connection is posted there.

#include "common/communicate_base.h"
#include "network/local_relay_connection.h"
#include "network/peer_admission.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class session_endpoint;

enum eDirectConnUseType { eDirectConnUseType_Main = 0, eDirectConnUseType_Common = 1 };

class local_relay_pair : public CommunicateBase, public std::enable_shared_from_this<local_relay_pair> {
public:
    struct timing {
        std::chrono::milliseconds accept_retry_first{100}; // back-off after a failed accept, doubling
        std::chrono::milliseconds accept_retry_max{1000};
        std::chrono::milliseconds join_limit{30000}; // a common pair that never relays is dropped after this
    };

    // The timing every new pair starts with (tests shorten it).
    static void setDefaultTiming(const timing& t);
    static timing defaultTiming();

    // Made with make_shared, then started: the constructor cannot hand out a pointer to the pair.
    local_relay_pair(session_endpoint* controller, uint32_t pairId, eDirectConnUseType useType);
    ~local_relay_pair() override;

    // Starts what a new pair runs by itself: a common pair's join limit (network io thread). Once, right after
    // make_shared; a pair dropped before its start has run is not kept for it.
    void start();

    // The container's network io service: the pair's listener and all its connections run there.
    static boost::asio::io_context& getIOService();

    // Opens the relayed remote side to the relay server; connflag (78 bytes) goes first. TLS when the service
    // runs in TLS mode or forcessl is set. A remote side it replaces is stopped.
    void startRemote(const std::string& relaySvrIP, int relaySvrPort, const std::string& connflag, bool forcessl);
    // Adopts a connected direct link as the remote side; an empty pointer clears the remote side. A remote
    // side it replaces is stopped.
    void setDirectConn(const ConnectionPtr& conn);
    // Opens the local side: connects to localip:localPort, or (isLocalListen) listens once on 127.0.0.1 at
    // localPort (0 picks a port, then m_nLocalPort holds it). The remote side must be installed first.
    bool startLocal(const std::string& localip, int localPort, bool isLocalListen);
    // Adopts a connection accepted by the local-program listener as the local side; it carries the pair's
    // session identifier and ids from now on.
    void setLocalConn(const ConnectionPtr& conn);
    // Links the two sides and starts relaying on both (common channel, local side from the listener).
    void startCommonProxy();
    // Whether the local side exists and its socket is open; the port is only logged.
    bool isLocalConnected(int port);
    // Closes the pair's listener and stops both sides (the controller's stop of the channel); the pair may be
    // started again afterwards. Controller's thread.
    void stop();
    // A connection of the pair has stopped (network io thread): only logged, the connection tells its partner.
    void on_connection_stopped();

    // Who may connect to the pair's one-shot listener (default: the processes started for the session).
    void setAdmission(admission_check check);
    // How a common pair's local side registers with the embedded FTP server before it connects there
    // (ftp_peer_registry::asBinding of the server's registry); without it the side connects unregistered.
    // Controller's thread, before startLocal.
    void setFtpBinding(ftp_peer_registry::binding bind) { ftp_binding_ = std::move(bind); }
    // Follows the FTP server's replies that the remote side carries to the local program (the client's control
    // connection, on its side of a common pair); controller's thread, before startCommonProxy.
    void setReplyWatch(std::shared_ptr<ftp_reply_watch> watch) { reply_watch_ = std::move(watch); }
    const std::shared_ptr<ftp_reply_watch>& replyWatch() const { return reply_watch_; }

    ConnectionPtr localConn() const;
    ConnectionPtr remoteConn() const;
    // Whether source (CommunicateBase::sourceId()) is a connection that a later one replaced in this pair: its
    // late events must not act on the channel of its successor. Any thread.
    bool replaced(std::uint64_t source) const;
    bool isListening() const { return listening_.load(); }
    bool hasRelayed() const { return relayed_.load(); }

    // A connection of this pair started relaying (network io thread).
    void on_relaying();

    // A spare of the common channel: a pair opened ahead of the client's next connection, so that its remote
    // side already stands when that connection arrives. The opening side gives an unused spare up after the
    // join limit; the partner's spare waits twice as long, so that the opening side decides and the end of
    // its remote side ends the partner's. Controller's thread, except where noted.
    void markSpare(bool opener);
    // Takes an unused spare into use (a fresh join limit starts); false when it was given up meanwhile.
    bool takeSpare();
    // A spare not taken into use yet. Any thread.
    bool isIdleSpare() const { return spare_state_.load() == spare_idle; }
    // The remote side of this common pair is established (the controller has seen its event).
    bool m_isRemoteReady = false;
    // The listener's accept completion (public so that tests can drive it).
    void handleAccept(const boost::system::error_code& ec, const ConnectionPtr& conn);
    // The look-up's answer for an accepted connection: admitted, it becomes the local side; else it is closed
    // and the listener accepts again.
    void on_peer_found(const ConnectionPtr& conn, const std::vector<pid_t>& owners);

    std::string m_strLocalIp;
    int m_nLocalPort = 0;
    std::string m_strRelaySvrIp;
    int m_nRelaySvrPort = 0;
    std::string m_strConnFlag;
    std::string m_strName;
    session_endpoint* m_pController;
    const uint32_t m_nPairId;
    uint32_t m_nPartnerPairId = 0;
    const eDirectConnUseType m_eUseType;
    bool m_isLocalConnSet = false;
    bool m_isCommonPair = false;
    // A common pair whose local half connects to m_nLocalPort (the partner asked for that port).
    bool m_isLocalPortExist = false;

protected:
    // One accept into conn's socket (tests replace it to inject accept results).
    virtual void accept_once(const ConnectionPtr& conn);

private:
    bool startListen(int port);
    void startAccept();
    void install_local(const ConnectionPtr& conn);
    void install_remote(const ConnectionPtr& conn);
    void on_accept(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor, const boost::system::error_code& ec,
                   const ConnectionPtr& conn);
    void arm_join_timer(std::chrono::steady_clock::duration limit);
    void give_up_unjoined();
    admission_check admission() const;

    mutable std::mutex conns_mutex_; // the controller's thread reads the sides while the network thread replaces
    ConnectionPtr m_pLocalConn;
    ConnectionPtr m_pRemoteConn;
    std::vector<std::uint64_t> replaced_; // sources of the sides that new ones took the place of

    boost::asio::ip::tcp::endpoint listen_endpoint_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_pAcceptor;
    int m_nAcceptErrors = 0;
    std::chrono::milliseconds accept_backoff_{0};
    std::shared_ptr<boost::asio::steady_timer> accept_retry_;
    std::shared_ptr<boost::asio::steady_timer> join_timer_;
    admission_check admission_;
    ftp_peer_registry::binding ftp_binding_;
    std::shared_ptr<ftp_reply_watch> reply_watch_;
    timing timing_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> relayed_{false};

    enum { spare_none, spare_idle, spare_taken, spare_given_up };
    std::atomic<int> spare_state_{spare_none};
    std::atomic<std::int64_t> spare_taken_at_{0}; // steady clock, nanoseconds
    bool spare_opener_ = false;
    bool spare_extended_ = false; // network io thread: the partner's idle spare had its second wait
};
