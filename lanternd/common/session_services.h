#pragma once
// What the components below session control (the foundation, the links, the FTP server, the wrappers and the
// pump) use of it, declared here so that they never name the controller or its container. session_endpoint is
// one session's controller; session_services is the container. Session control implements both and installs
// its container; tests of the lower libraries install a small fake. The look-ups and the two io services may
// be used from any thread; the On* entry points run only on the endpoint's own thread (post_to_endpoint).

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace boost::asio::ssl {
class context;
}

class local_relay_connection;
using ConnectionPtr = std::shared_ptr<local_relay_connection>;

class session_endpoint {
public:
    virtual ~session_endpoint() = default;

    // The session identifier, its UTF-8 form (the log tag of connections that adopt the session) and the
    // controller id the container gave the endpoint. Any thread.
    virtual const std::wstring& getIdentifier() const = 0;
    virtual const std::string& getIdentifierUtf8() const = 0;
    virtual int getControllerId() const = 0;
    // The endpoint's own thread: everything posted there runs one after the other, in posting order.
    virtual boost::asio::io_context& getIOService() = 0;

    // Engine events and the results of data connections; endpoint's thread.
    virtual void OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) = 0;
    virtual void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) = 0;
    virtual void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) = 0;
    // The same events naming the object that raised them (CommunicateBase::sourceId()); session control drops
    // those of a connection or pair it has replaced. By default the source is not looked at.
    virtual void OnCmdNetEventFrom(uint64_t source, uint32_t event, uint64_t param, const std::string& text) {
        (void)source;
        OnCmdNetEvent(event, param, text);
    }
    virtual void OnDataNetEventFrom(uint64_t source, bool fromLocal, uint32_t event, uint64_t param,
                                    const std::string& text) {
        (void)source;
        OnDataNetEvent(fromLocal, event, param, text);
    }
    virtual void OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                    uint32_t myPairId, uint32_t partnerPairId) = 0;
    virtual void OnLocalPortConnected(ConnectionPtr connection, int dstport) = 0;
    // Notices of the sibling programs, posted by the message pump; endpoint's thread.
    virtual void OnReceiveWindowsMessageFromVnc(uint32_t window, uint32_t message) = 0;
    virtual void OnReceiveStartCargoholdFromViewer() = 0;

    // The direct head of this side (78 bytes), sealed for the partner (174 bytes) while directHeadsSealed: the
    // head of an outgoing direct connection and the answer of an accepted one. Any thread (also the network io
    // thread).
    virtual std::string getDirectResponseConnString(bool forUpnp, uint32_t myPairId, uint32_t partnerPairId) = 0;
    // The 78 bytes of a direct head sealed for the partner over a TLS session's binding (direct_proof), or the 78
    // bytes alone while the heads are unsealed. Any thread.
    virtual std::string sealDirectHead(const std::string& head, const std::string& binding) = 0;
    // Whether the 174 bytes of a direct head carry this side's proof, for the TLS session of the binding (empty
    // on a plain link), with a nonce not seen before (which is then used up). Network io thread.
    virtual bool admitDirectHead(const std::uint8_t* head, const std::string& binding) = 0;
    // Whether the session's direct heads are sealed, both ways: true unless the partner announced no key (a
    // partner without the proof, whose heads are the 78 bytes alone); a partner that once announced one stays
    // sealed. Any thread.
    virtual bool directHeadsSealed() const { return true; }
    // Whether the main channel's local connection is open (the wrappers' connected check); any thread.
    virtual bool IsLocalConnected(int port) = 0;
    // How long the session's command channel has been connected, in milliseconds, while it hears from the
    // relay server now (a byte, or its system's answer to a keep-alive probe, within 2 s); -1 while it is down or
    // silent (a link that is out, a session that reconnects). An endpoint without a command channel of its own counts as connected for ever.
    // Any thread.
    virtual long long commandChannelUpMs() const { return std::numeric_limits<long long>::max(); }
};

class session_services {
public:
    virtual ~session_services() = default;

    // The installed services; when none is installed yet, the registered builder makes them (session control
    // builds its container on first use). Null when there is neither, or once the installed ones have gone.
    static session_services* current();
    // Installs or removes the process-wide services; removing only clears what is installed now.
    static void install(session_services* services);
    static void uninstall(session_services* services);
    // How to build the services on first use; null removes it.
    using builder_fn = session_services* (*)();
    static void setBuilder(builder_fn builder);

    // The endpoint of a session identifier, or of a controller id, its last-access time refreshed; empty when
    // there is none. Never creates one.
    virtual std::shared_ptr<session_endpoint> endpointAt(const std::wstring& identifier) = 0;
    virtual std::shared_ptr<session_endpoint> endpointById(int controllerId) = 0;
    // The shared TLS context in TLS mode or when forceget is set, else null (plain TCP); the host is only logged.
    virtual boost::asio::ssl::context* getContext(const std::string& host, bool forceget) = 0;
    // The network io thread's io_context: relay pairs, command channels, listeners and the FTP server.
    virtual boost::asio::io_context& getNetIOService() = 0;
    // The port of the message pump to the sibling programs.
    virtual int getPumpPort() const = 0;

    // Null-safe forms of the look-ups and of getContext on the installed services.
    static std::shared_ptr<session_endpoint> find(const std::wstring& identifier);
    static std::shared_ptr<session_endpoint> findById(int controllerId);
    static boost::asio::ssl::context* context(const std::string& host, bool forceget);
    // The installed services' network io_context; the services must be there (the builder or a fake). One
    // thread runs it: a relay pair's pump writes to its partner's socket directly, which is safe only while
    // both connections' handlers run on that one thread (asserted in debug builds).
    static boost::asio::io_context& netIOService();
};

// Runs fn(endpoint) on the endpoint's own thread; the posted call keeps the endpoint alive until it has run.
template <typename Fn> void post_to_endpoint(const std::shared_ptr<session_endpoint>& endpoint, Fn fn) {
    boost::asio::post(endpoint->getIOService(),
                      [endpoint, fn = std::move(fn)]() mutable { fn(*endpoint); });
}
