#pragma once
// The embedded FTP server's front, one per process (Singleton<ftp_server>): started once by the first session
// that enables file transfer, never stopped. It holds the two accounts rooted at the user's home directory,
// listens on 127.0.0.1 with a port the system picks and hands every admitted connection to a new FtpSession.
// start() runs on a controller's thread. In the service the listener and all sessions run on the container's
// network io thread, the one that carries the relay pairs: a command that a pair writes into the server's
// control connection is read there without waking another thread, and so is the reply on its way back (a
// file's bytes move on the file workers: sendfile for downloads, the disk writes of uploads). Without a service
// (the standalone server, the server's own tests) it runs a network thread of its own. getPort, isOwnPort,
// setAdmissionCheck and peerRegistry may be called from any thread.

#include "common/io_service_pool.h"
#include "common/singleton.h"
#include "ftpfile/ftp_peer_registry.h"
#include "ftpfile/ftp_session_services.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class FtpSession;

class ftp_server : public Singleton<ftp_server> {
public:
    ~ftp_server();
    ftp_server(const ftp_server&) = delete;
    ftp_server& operator=(const ftp_server&) = delete;

    // Starts the server once per process (two callers at once: the second waits for the first). False when it
    // could not listen for 1 s (retried every 100 ms); a later call tries again.
    bool start();
    // The end of the process: closes the listener and every session on the server's network thread and waits
    // (at most 2 s) until the sessions are gone, then stops and joins the file workers and the server's own
    // thread when it has one. Call from a thread other than the server's.
    void stop();
    // stop() on the process's server when it was started; nothing otherwise (no server is built for it).
    static void stopIfStarted();
    // The listening port; 0 until start() has succeeded.
    int getPort() const { return m_nPort.load(); }
    // True for the listening port and for every passive data port that a session holds open right now (the
    // ports a partner's common-channel request may name).
    bool isOwnPort(int port) const;

    // Password of the account "anonymous" as configured (serverset.ini), for the client's FTP address.
    std::string getAnonymousPassword() const;

    // The check applied to every accepted control and data connection; a refused peer is closed at once,
    // without a greeting, and logged. By default it admits exactly the endpoints in peerRegistry(), i.e. the
    // local ends of connections this process made to the server. An empty function restores the default.
    void setAdmissionCheck(ftp_admission_check check);
    static bool admitAll(const boost::asio::ip::tcp::endpoint&) { return true; }
    // Where relay pairs register the local end of each connection they open to the server.
    ftp_peer_registry& peerRegistry();

    // The network io service on which the listener and every session run.
    boost::asio::io_context& getIOService();
    // For a server built from now on: run it on ioc (the service's network io thread) instead of a thread of
    // its own; null goes back to a thread of its own. ioc must outlive the server and run until stop() returns.
    static void runOn(boost::asio::io_context* ioc);

    // Called by every session when it ends; the server keeps no list of sessions.
    static void onSessionExit() {}

private:
    friend class Singleton<ftp_server>;
    ftp_server();

    struct listener;
    bool doStartListen();
    void stopSessions(); // the first half of stop()

    std::atomic<int> m_nPort{0};
    // Before the listener: its acceptor and the sessions' sockets must not outlive their io_context. Empty when
    // the server runs on an io_context given to runOn.
    std::shared_ptr<IOServicePool> m_net;
    boost::asio::io_context* m_context;
    std::shared_ptr<listener> m_listener; // the acceptor, the session waiting for the next accept, shared state
    std::shared_ptr<UserDatabase> m_userDatabase;
    std::mutex m_startMutex;
    bool m_started = false;
    static std::atomic<ftp_server*> s_started;
    static std::atomic<boost::asio::io_context*> s_run_on;
};
