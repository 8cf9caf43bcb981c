#ifndef CARGOHOLD_ENGINE_PROXYSOCKET_H
#define CARGOHOLD_ENGINE_PROXYSOCKET_H

#include "backend.h"
#include "socketevents.h"

#include <wx/string.h>

#include <memory>
#include <string>

class CSocket;
class CLogging;

// Talks a generic proxy into opening a tunnel to the server: an HTTP CONNECT (optionally with Basic
// authorisation) or a SOCKS5 CONNECT (optionally with user and password). While the handshake runs it is the
// socket's event handler and, to its user, a backend that carries no data; the open tunnel is reported as a
// connection event (source: this object), a failure as one close or connection event with the error. It
// never reads a byte past the proxy's own reply, so the server's first bytes stay in the socket. GUI thread.
class CProxySocket final : public CSocketEventHandler, public CBackend, public CSocketEventSource {
public:
    enum ProxyType { proxy_none = 0, proxy_http = 1, proxy_socks5 = 2 };
    enum ProxyState { not_connected = 0, handshake = 1, tunnel_open = 2 };
    enum HandshakeState {
        http_reply = 0,
        socks_method_reply = 1,
        socks_auth_reply = 2,
        socks_connect_reply = 3,
        socks_address_type = 4,
        socks_bound_address = 5
    };

    // The handler receives the tunnel's connection and close events; the owner's log takes the messages.
    CProxySocket(CSocketEventHandler* handler, CSocket* socket, const CLogging* owner);
    ~CProxySocket() override;

    // EINPROGRESS once the first request is ready (it goes out on the socket's next write event); EINVAL
    // for type 0, an empty host or a bad port, or credentials and names too long for SOCKS5; EALREADY when
    // already used; EPROTONOSUPPORT for an unknown type.
    int Handshake(int type, const wxString& host, unsigned int port, const wxString& user,
                  const wxString& pass);
    // Stops handling the socket's events; called when the tunnel is open.
    void Detach();

    ProxyState GetState() const { return m_proxyState; }

    void OnSocketEvent(CSocketEvent& event) override;

    // A backend that cannot carry data yet.
    int Read(void* buffer, unsigned int length, int& error) override;
    int Peek(void* buffer, unsigned int length, int& error) override;
    int Write(const void* buffer, unsigned int length, int& error) override;
    void OnRateAvailable(int) override {}

private:
    void OnSend();
    void OnReceive();
    void ReceiveHttp();
    void ReceiveSocks();
    void SendConnectRequest();
    void Fail(int error, bool asConnection = false);
    void Succeed();

    CSocket* m_pSocket;
    const CLogging* m_pOwner;
    int m_proxyType{proxy_none};
    wxString m_host;
    int m_port{};
    wxString m_user;
    wxString m_pass;
    ProxyState m_proxyState{not_connected};
    HandshakeState m_handshakeState{http_reply};
    std::string m_sendBuffer;
    std::unique_ptr<char[]> m_recvBuffer;
    int m_recvBufferPos{};
    int m_recvBufferLen{};
    bool m_canWrite{};
    bool m_canRead{};
};

#endif
