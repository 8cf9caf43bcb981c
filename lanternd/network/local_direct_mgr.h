#pragma once
// The process's direct-connection manager: the one listener (plain or TLS) that partners' services connect to,
// the outgoing direct connections that sessions ask for, the rules that say whether a direct attempt makes
// sense, and the ports a session announces. Set-up (InitCertInfo, startListen, the flags) runs on the engine
// API's thread; the rules, the ports, startRemote and the direct waits on session-controller threads; accepts
// and every connection on the container's network io thread.

#include "common/communicate_base.h"
#include "common/log_budget.h"
#include "common/singleton.h"
#include "network/local_relay_connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class local_relay_pair;
class upnp_portmapping_mgr;

// Which kind of outgoing direct connection a session asks for.
enum eDirectConnType {
    eDirectConnLocal = 1, // the partner's local-network address and its listener's port
    eDirectConnUpnp = 2,  // the partner's public address and the port its gateway forwards
};

// The pairs that wait for a partner's direct connection, keyed by controller id and own pair id. An accepted
// connection is admitted only against a wait for the controller and pair its head names, and uses it up. Any
// thread; guarded by its own mutex.
class direct_waits {
public:
    struct wait {
        std::weak_ptr<local_relay_pair> pair;
        uint32_t partnerPairId = 1;
        bool forUpnp = false;
        std::chrono::steady_clock::time_point until;
    };
    void add(int controllerId, uint32_t pairId, wait w);
    void cancel(int controllerId, uint32_t pairId);
    // True, and the wait removed, when the pair waits for a connection with these ids and path and still lives.
    bool claim(int controllerId, uint32_t pairId, uint32_t partnerPairId, bool forUpnp);
    std::size_t size() const;

private:
    void drop_expired(std::chrono::steady_clock::time_point now);
    mutable std::mutex mutex_;
    std::map<std::pair<int, uint32_t>, wait> waits_;
};

class local_direct_mgr : public CommunicateBase, public Singleton<local_direct_mgr> {
public:
    struct timing {
        std::chrono::milliseconds accept_retry_first{100}; // back-off after a failed accept, doubling
        std::chrono::milliseconds accept_retry_max{1000};
        std::chrono::milliseconds wait_limit{60000}; // how long a pair waits for the partner's connection
        int port_attempts = 5;                       // drawn ports tried before startListen gives up
        std::function<int()> draw_port;              // tests: the ports to try (default: 22021 to 51999 at random)
    };

    // Results of InitCertInfo and startListen.
    enum {
        eDirect_Ok = 0,
        eDirect_Listening = 6,
        eDirect_NotAccepted = 7,
        eDirect_Failed = 8,
        eDirect_NoCertificate = 9,
    };

    // The service uses the singleton; tests build their own.
    local_direct_mgr();
    ~local_direct_mgr() override;

    // The container's network io service: the listener and every direct connection run there.
    static boost::asio::io_context& getIOService();
    // The budget of the listener's lines about refused and failed connections, and about the connections it
    // accepted that have not shown a valid head yet.
    static log_budget& connectionLog();

    // Prepares TLS for the listener: 0 done, 6 a listener already runs, 7 direct connections not enabled,
    // 8 certificate chain or key not loadable, 9 TLS asked for with an empty path or pass phrase.
    int InitCertInfo(bool isssl, const std::wstring& certPath, const std::string& password);
    // Opens the listener once per process and starts accepting: 0, 6, 7, or 8 (no certificate for TLS, no
    // port could be bound).
    int startListen();

    // sslPort for a TLS listener, else plainPort; 0 while none was opened.
    int getLocalPort() const;
    // The UPnP manager's external port; 0 while no mapping exists.
    int getPublicPort() const;
    // Direct attempt on one network (same public address) or to this host's own public address.
    bool canTryConnect(const std::string& logTag, const std::string& myPublicIp, const std::string& peerPublicIp,
                       const std::string& localIp, bool forCheckNoticeOther) const;
    // Attempt through this host's gateway mapping: the mapping is in place for the local address localIp.
    bool supportUpnp(const std::string& logTag, const std::string& localIp, bool forCheckNoticeOther) const;

    // The connect side of a direct attempt: opens one outgoing direct connection for pair (which must not be
    // empty); connflag (174 bytes, the controller's getDirectResponseConnString) goes first. The outcome reaches
    // the controller of identifier through OnDirectConnResult. The connection is returned for the caller's
    // log and its source id only; the manager keeps no reference. connectLimit bounds the TCP connect (zero:
    // the connection's default).
    ConnectionPtr startRemote(eDirectConnType type, const std::string& logTag, const std::wstring& identifier,
                              const std::string& peerIP, int peerPort, const std::string& connflag,
                              const std::shared_ptr<local_relay_pair>& pair, bool isRemoteSSL,
                              std::chrono::milliseconds connectLimit = std::chrono::milliseconds(0));

    // Direct connections per session: parameter 3 given with a session's identifier holds for that session
    // alone; given without one, it is the default of every session without its own value. Any thread.
    void setSessionAcceptDirect(const std::wstring& identifier, bool accept);
    bool sessionAcceptsDirect(const std::wstring& identifier) const;

    // The listen side of a direct attempt: pair of controller controllerId waits for the partner's connection
    // from partnerPairId over the local path or (forUpnp) the mapped port. Call it before telling the partner
    // (relay message 8039 or 8040). Without such a wait an accepted connection is closed. A wait is used up by
    // its connection, dropped by cancelDirectConn, after timing::wait_limit, or when the pair is gone.
    void expectDirectConn(int controllerId, const std::shared_ptr<local_relay_pair>& pair, uint32_t partnerPairId,
                          bool forUpnp);
    void cancelDirectConn(int controllerId, uint32_t pairId);
    std::size_t waitingCount() const { return waits_->size(); }

    // The address the listener binds: the service's announced local address where it has one; empty (the
    // default) binds every IPv4 address. Read by the next startListen that opens the listener.
    void setListenAddress(const std::string& ip);
    std::string listenAddress() const;

    std::string getPassword() const;
    // Writes one log line; the listener stays open until the process ends.
    void stop();

    void setTiming(const timing& t);
    // The UPnP manager that getPublicPort and supportUpnp read (tests); null restores the process's one.
    void setUpnpManager(upnp_portmapping_mgr* mgr) { upnp_ = mgr; }

    // Written during set-up (engine API), read by any thread.
    std::atomic<int> plainPort{0};
    std::atomic<int> sslPort{0};
    std::atomic<bool> isSSL{false};
    std::atomic<bool> isListening{false};
    std::atomic<bool> isAcceptDirect{false};
    std::atomic<bool> isCertLoaded{false};

    // The accept completions (public so that tests can drive them).
    void handleAccept(const boost::system::error_code& ec, const ConnectionPtr& conn);
    void handleAcceptSSL(const boost::system::error_code& ec, const ConnectionPtr& conn);

protected:
    // One accept into conn's socket (tests replace it to inject accept results).
    virtual void accept_into(const ConnectionPtr& conn);

private:
    void startAccept();
    void startAcceptSSL();
    void on_accept(const boost::system::error_code& ec, const ConnectionPtr& conn, bool tls);
    ConnectionPtr make_accepted(bool tls);
    upnp_portmapping_mgr& upnp() const;
    bool bind_listener(int port, std::string& error);

    mutable std::mutex setup_mutex_; // InitCertInfo and startListen from concurrent invokes
    boost::asio::ssl::context m_sslContext;
    std::string m_password;
    mutable std::mutex password_mutex_;
    std::string listen_address_;
    mutable std::mutex sessions_mutex_;
    std::map<std::wstring, bool> session_direct_;
    bool default_direct_ = false;
    boost::asio::ip::tcp::endpoint m_plainEndpoint, m_sslEndpoint;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_plainAcceptor, m_sslAcceptor;
    ConnectionPtr m_pPendingConn, m_pPendingConnSSL; // network thread only
    std::chrono::milliseconds accept_backoff_{0};
    std::shared_ptr<boost::asio::steady_timer> accept_retry_;
    bool closed_ = false; // set on the network thread by the destructor
    timing timing_;
    std::shared_ptr<direct_waits> waits_ = std::make_shared<direct_waits>();
    std::atomic<upnp_portmapping_mgr*> upnp_{nullptr};
};
