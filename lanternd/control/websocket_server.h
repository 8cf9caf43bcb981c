#pragma once
// The control endpoint of the front-end: up to two websocket listeners, one plain and one TLS, each with a
// thread of its own on which its connections, their frames and every invoke that arrives on it run. A frame
// is an invoke (handed to the invoke dispatch with its connection as context) or a heartbeat (answered at
// once); callback texts queued for a connection (CallbackFunc) leave on its listener's thread in queue order.
// main builds the server, starts it once and stops it when the process ends. Only connections whose socket
// belongs to the service's own uid are kept; others are closed at accept. A handshake naming an Origin
// outside the settings' list is refused; a connection is closed after three wrong keys, and an address that
// keeps sending them has its invokes read one per half second; connections beyond a limit are closed at
// accept, and failed accepts are retried after a growing pause.

#include "common/io_service_pool.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class control_listener;
struct control_limits;

// What a listen text binds: a bare port 127.0.0.1 at that port; "address:port" that address. False when the
// text is neither.
bool parseListenText(const std::string& text, boost::asio::ip::tcp::endpoint& endpoint);

class WebsocketServer {
public:
    WebsocketServer();
    ~WebsocketServer();
    WebsocketServer(const WebsocketServer&) = delete;
    WebsocketServer& operator=(const WebsocketServer&) = delete;

    // Starts the listeners of the non-empty texts, the plain one first (when it fails the TLS one is not
    // started). True when every listener asked for listens. Blocks while they bind (at most 16 s each).
    bool startServer(const std::string& plainText, const std::string& tlsText);
    // Binds one listener and starts accepting; runs on that listener's thread.
    void Run(bool tls);
    // Closes both listeners and every connection.
    void Stop();
    // The end of the process: Stop, then the listener threads stop and are joined, so that no invoke runs
    // from now on. Call from a thread of neither listener.
    void Shutdown();

    bool isPlainListening() const { return plainListening.load(); }
    bool isTlsListening() const { return tlsListening.load(); }
    // The bound ports (0 when not listening); tests bind port 0.
    unsigned short plainPort() const { return plainBound.load(); }
    unsigned short tlsPort() const { return tlsBound.load(); }

    // The TLS listener's certificate and key files; by default "websocket.pem" and "websocket.key" beside the
    // executable, else in the resource folder. Set before startServer.
    void setTlsFiles(const std::string& certificate, const std::string& key);

    // Accepts that failed since the start (each is retried after a pause), and connections open now.
    unsigned long acceptFailures() const;
    int openConnections() const;

private:
    void findTlsFiles();
    void markReady(std::atomic<bool>& ready);
    void waitReady(std::atomic<bool>& ready);

    // Declared first so that it outlives the pools, whose io_contexts may still hold TLS connections.
    boost::asio::ssl::context tlsContext{boost::asio::ssl::context::tls_server};
    IOServicePool plainPool{1};
    IOServicePool tlsPool{1};
    std::mutex readyMutex;
    std::condition_variable readyCv;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> plainReady{false}, tlsReady{false};
    std::atomic<bool> plainListening{false}, tlsListening{false};
    std::atomic<unsigned short> plainBound{0}, tlsBound{0};
    std::string plainText, tlsText;
    std::string certFile, keyFile;
    // The origins allowed, the connection limit and the record of wrong keys, shared by both listeners and
    // their connections; built by startServer from the settings.
    std::shared_ptr<control_limits> limits;
    std::shared_ptr<control_listener> plainListener, tlsListener;
};
