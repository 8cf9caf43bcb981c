#ifndef TESTBED_ZUZOZI_PROXYTUNNEL_H
#define TESTBED_ZUZOZI_PROXYTUNNEL_H

#include <string>

// Blocking TCP connections for the helper: straight to a host, or through an HTTP CONNECT (type 1) or SOCKS5
// (type 2) proxy that opens a tunnel to it. The handshake reads nothing beyond the proxy's own reply, so the
// SSH server's greeting stays in the socket.
struct CProxySettings {
    int type{0}; // 0 none, 1 HTTP, 2 SOCKS5
    std::string host;
    int port{0};
    std::string user;
    std::string password;
};

// A connected socket, or -1 with the reason in error.
int ConnectTcp(const std::string& host, int port, std::string& error);
int OpenTunnel(const CProxySettings& proxy, const std::string& host, int port, std::string& error);

#endif
