/*
 * Runs the proxy handshake over real loopback connections, with the test itself playing the proxy.
 * Bytes are exchanged through CFakeProxy, whose reads keep the event loop turning so that the
 * client can answer. The outcome arrives as a single kind of event in CRecorder: connection once
 * the tunnel is open, close with an error code otherwise. Log lines end up in CLogSink. A
 * handshake is requested before its socket connects, and after success Detach gives the socket
 * back for direct reading.
 */
#include "proxysocket.h"

#include "eventloop.h"
#include "logging.h"
#include "memoryoptions.h"
#include "notification.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace proxysocket_test {

using namespace std::chrono_literals;

namespace {

// Keeps the log lines of the proxy's owner.
class CLogSink final : public CLogTarget {
public:
    CLogSink() { m_options.SetOptionNumber(OPTION_LOGGING_DEBUGLEVEL, 4); }
    COptionsBase* GetLogOptions() override { return &m_options; }
    int GetEngineId() const override { return 0; }
    // Takes ownership of every notification, whatever its type, so the text has to be copied out
    // before the delete.
    void AddNotification(CNotification* notification) override {
        if (auto* const message = dynamic_cast<CLogmsgNotification*>(notification))
            lines.push_back(message->msg);
        delete notification;
    }
    std::vector<wxString> lines;

private:
    CMemoryOptions m_options;
};

// Receives the events the proxy raises for its user.
class CRecorder final : public CSocketEventHandler {
public:
    void OnSocketEvent(CSocketEvent& event) override {
        events.push_back({event.GetType(), event.GetError()});
    }
    std::vector<std::pair<CSocketEvent::EventType, int>> events;
};

// A listening socket the test plays the proxy on.
class CFakeProxy {
public:
    CFakeProxy() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at 0, so the system picks a free one, and getsockname below reads it
        // back. A fixed port could collide with another process.
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener, 1);
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~CFakeProxy() {
        // Stays -1 when no connection was accepted.
        if (m_conn != -1)
            close(m_conn);
        close(m_listener);
    }
    int Port() const { return m_port; }
    // Blocks without running the event loop, so the client's Connect must have been started first.
    void Accept() { m_conn = accept(m_listener, nullptr, nullptr); }
    // Reads exactly n bytes (the test knows what the client must send), running the event loop meanwhile so
    // that the client's socket events are handled.
    std::string Receive(size_t n) {
        std::string bytes;
        // MSG_DONTWAIT makes recv return at once when nothing has arrived, which lets the loop
        // handle the client's events; a blocking read would stall the very client it waits for.
        // Capping the request at the bytes still missing leaves later ones for the next call. If
        // the wait runs out, a short string comes back and the caller's comparison fails.
        WaitFor([&] {
            char buffer[512];
            ssize_t got;
            while (bytes.size() < n &&
                   (got = recv(m_conn, buffer, std::min(sizeof(buffer), n - bytes.size()), MSG_DONTWAIT)) > 0)
                bytes.append(buffer, static_cast<size_t>(got));
            return bytes.size() >= n;
        });
        return bytes;
    }
    std::string ReceiveHeader() {
        std::string bytes;
        // One byte at a time, so that reading stops right behind the blank line and leaves
        // whatever follows in the socket.
        WaitFor([&] {
            char c;
            while (bytes.find("\r\n\r\n") == std::string::npos && recv(m_conn, &c, 1, MSG_DONTWAIT) == 1)
                bytes += c;
            return bytes.find("\r\n\r\n") != std::string::npos;
        });
        return bytes;
    }
    // With MSG_NOSIGNAL a peer that has closed gives an error instead of a SIGPIPE that would end
    // the test program.
    void Send(const std::string& bytes) { send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
    int m_listener{-1};
    int m_conn{-1};
    int m_port{0};
};

class ProxySocketTest : public ::testing::Test {
protected:
    ProxySocketTest() : m_logging(m_sink), m_socket(nullptr) {}

    // Starts a handshake towards host:port through the fake proxy and accepts its connection.
    void Start(int type, const wxString& host, unsigned int port, const wxString& user = wxString(),
               const wxString& pass = wxString()) {
        m_proxySocket = std::make_unique<CProxySocket>(&m_recorder, &m_socket, &m_logging);
        // Nothing is connected yet, so the handshake can merely be pending; it proceeds once the
        // Connect below succeeds. A failed ASSERT here leaves Start but not the test that called
        // it.
        ASSERT_EQ(EINPROGRESS, m_proxySocket->Handshake(type, host, port, user, pass));
        ASSERT_EQ(EINPROGRESS, m_socket.Connect(L"127.0.0.1", m_proxy.Port()));
        m_proxy.Accept();
    }
    bool WaitForEvent() {
        return WaitFor([&] { return !m_recorder.events.empty(); }, 5s);
    }
    bool Logged(const wxString& text) {
        for (const wxString& line : m_sink.lines) {
            if (line.Find(text) != wxNOT_FOUND)
                return true;
        }
        return false;
    }

    // The order matters. m_logging is built on m_sink, and m_proxySocket holds pointers to the
    // recorder, the socket and the logging, so it comes last in order to be destroyed first.
    CLogSink m_sink;
    CLogging m_logging;
    CRecorder m_recorder;
    CSocket m_socket;
    CFakeProxy m_proxy;
    std::unique_ptr<CProxySocket> m_proxySocket;
};

TEST_F(ProxySocketTest, HttpTunnelLeavesTheServersGreetingInTheSocket) {
    // The user name and colon make six bytes, as the accented letter takes two in UTF-8, and six
    // bytes encode to eight Base64 characters without padding.
    Start(CProxySocket::proxy_http, L"ftp.example.org", 21, L"us\u00e9r", L"");
    std::string const request = m_proxy.ReceiveHeader();
    // "usér:" in UTF-8, Base64; an empty password still sends the colon.
    EXPECT_EQ("CONNECT ftp.example.org:21 HTTP/1.1\r\nHost: ftp.example.org:21\r\n"
              "Proxy-Authorization: Basic dXPDqXI6\r\nUser-Agent: Wharfside\r\n\r\n",
              request);
    // Reply and greeting go out in one send. The proxy code must stop reading at the blank line,
    // or the server's first line would be lost to whoever uses the socket next.
    m_proxy.Send("HTTP/1.1 200 Connection established\r\n\r\n220 greeting\r\n");
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(CSocketEvent::connection, m_recorder.events[0].first);
    EXPECT_EQ(0, m_recorder.events[0].second);
    EXPECT_EQ(CProxySocket::tunnel_open, m_proxySocket->GetState());
    m_proxySocket->Detach();
    char buffer[64];
    int error = 0;
    int const n = m_socket.Read(buffer, sizeof(buffer), error);
    // A failed read returns a negative count, which would turn into a huge length if it were cast
    // unchecked.
    EXPECT_EQ("220 greeting\r\n", std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

TEST_F(ProxySocketTest, HttpRefusalClosesWithReset) {
    Start(CProxySocket::proxy_http, L"127.0.0.1", 21);
    // Without a user name the header is left out altogether, rather than sent with empty
    // credentials.
    EXPECT_EQ(std::string::npos, m_proxy.ReceiveHeader().find("Proxy-Authorization"));
    m_proxy.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(CSocketEvent::close, m_recorder.events[0].first);
    EXPECT_EQ(ECONNRESET, m_recorder.events[0].second);
    EXPECT_TRUE(Logged(L"Proxy reply: HTTP/1.1 407 Proxy Authentication Required"));
}

TEST_F(ProxySocketTest, HttpHeaderTooLarge) {
    Start(CProxySocket::proxy_http, L"127.0.0.1", 21);
    m_proxy.ReceiveHeader();
    // 5000 bytes with no blank line: the handshake gives up with ENOMEM instead of collecting a
    // header without end.
    m_proxy.Send("HTTP/1.1 200 OK\r\n" + std::string(5000, 'x'));
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(std::make_pair(CSocketEvent::close, ENOMEM), m_recorder.events[0]);
}

TEST_F(ProxySocketTest, HttpReplyInTwoPiecesOpensTheTunnelOnceComplete) {
    Start(CProxySocket::proxy_http, L"127.0.0.1", 21);
    m_proxy.ReceiveHeader();
    m_proxy.Send("HTTP/1.1 200 Connection established\r\n");
    // The status line already says 200, but the header is incomplete. Only letting events run for
    // a while can show that no early one is raised.
    RunEventsFor(100ms);
    EXPECT_TRUE(m_recorder.events.empty());
    m_proxy.Send("\r\n");
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(std::make_pair(CSocketEvent::connection, 0), m_recorder.events[0]);
    EXPECT_EQ(CProxySocket::tunnel_open, m_proxySocket->GetState());
}

struct SocksCase {
    const char* name;
    const wchar_t* host;
    std::string request; // the CONNECT request after the method exchange
};

TEST_F(ProxySocketTest, Socks5ConnectRequests) {
    // The explicit lengths are needed because the requests contain zero bytes, at which a plain
    // literal would end. Each holds version 5, command 1, a zero, the address type (1, 4 or 3),
    // the address and the port, where 00 15 is 21. A name is preceded by its length, 0x0b for the
    // 11 characters of example.org. That text is a separate literal, since its first letter would
    // otherwise be read as another hex digit of \x0b.
    std::vector<SocksCase> const cases = {
        {"IPv4", L"192.0.2.1", std::string("\x05\x01\x00\x01\xc0\x00\x02\x01\x00\x15", 10)},
        {"IPv6", L"::1", std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x00\x15", 3)},
        {"Name", L"example.org", std::string("\x05\x01\x00\x03\x0b", 5) + "example.org" + std::string("\x00\x15", 2)},
    };
    for (SocksCase const& c : cases) {
        // Every case gets a new proxy, socket and recorder, so events[0] belongs to this case. The
        // handshake is declared last and so destroyed before the objects it points to.
        CFakeProxy proxy;
        CSocket socket(nullptr);
        CRecorder recorder;
        CProxySocket handshake(&recorder, &socket, &m_logging);
        ASSERT_EQ(EINPROGRESS, handshake.Handshake(CProxySocket::proxy_socks5, c.host, 21, L"", L""));
        ASSERT_EQ(EINPROGRESS, socket.Connect(L"127.0.0.1", proxy.Port()));
        proxy.Accept();
        // Without a user a single method is offered: 0, no authentication.
        EXPECT_EQ(std::string("\x05\x01\x00", 3), proxy.Receive(3)) << c.name;
        proxy.Send(std::string("\x05\x00", 2));
        EXPECT_EQ(c.request, proxy.Receive(c.request.size())) << c.name;
        // A reply naming a bound IPv4 address; nothing after it is read.
        proxy.Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34", 10) + "220 hi\r\n");
        ASSERT_TRUE(WaitFor([&] { return !recorder.events.empty(); }, 5s)) << c.name;
        EXPECT_EQ(std::make_pair(CSocketEvent::connection, 0), recorder.events[0]) << c.name;
        handshake.Detach();
        char buffer[16];
        int error = 0;
        // All eight bytes of "220 hi" and its line end are still there, so the handshake took
        // exactly the ten bytes of the reply.
        EXPECT_EQ(8, socket.Read(buffer, sizeof(buffer), error)) << c.name;
    }
}

TEST_F(ProxySocketTest, Socks5WithUserAndRefusals) {
    Start(CProxySocket::proxy_socks5, L"192.0.2.1", 21, L"user", L"pw");
    // With a user two methods are offered, 0 and 2, and the proxy's answer picks 2, user name and
    // password.
    EXPECT_EQ(std::string("\x05\x02\x00\x02", 4), m_proxy.Receive(4));
    m_proxy.Send(std::string("\x05\x02", 2));
    EXPECT_EQ(std::string("\x01\x04user\x02pw", 8), m_proxy.Receive(8));
    m_proxy.Send(std::string("\x01\x00", 2));
    EXPECT_EQ(10u, m_proxy.Receive(10).size());
    // The second byte is the reply code, 5 for a refused connection. The address that would
    // normally follow is not sent, so the failure has to be reported from these four bytes alone.
    m_proxy.Send(std::string("\x05\x05\x00\x01", 4));
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(std::make_pair(CSocketEvent::close, ECONNABORTED), m_recorder.events[0]);
    EXPECT_TRUE(Logged(L"Proxy request failed: Connection refused"));
}

TEST_F(ProxySocketTest, Socks5MethodNoneAcceptable) {
    Start(CProxySocket::proxy_socks5, L"192.0.2.1", 21);
    m_proxy.Receive(3);
    // 0xff is the proxy's way of saying that it accepts none of the offered methods.
    m_proxy.Send(std::string("\x05\xff", 2));
    ASSERT_TRUE(WaitForEvent());
    EXPECT_EQ(std::make_pair(CSocketEvent::close, ECONNABORTED), m_recorder.events[0]);
    EXPECT_TRUE(Logged(L"No supported SOCKS5 auth method"));
}

TEST_F(ProxySocketTest, HandshakeArguments) {
    CSocket socket(nullptr);
    CRecorder recorder;
    CProxySocket handshake(&recorder, &socket, &m_logging);
    EXPECT_EQ(EINVAL, handshake.Handshake(0, L"host", 21, L"", L""));
    EXPECT_EQ(EINVAL, handshake.Handshake(1, L"", 21, L"", L""));
    EXPECT_EQ(EINVAL, handshake.Handshake(1, L"host", 0, L"", L""));
    // A line break in the host would end the request line early and add a header of its own to an
    // HTTP request.
    EXPECT_EQ(EINVAL, handshake.Handshake(1, L"host\r\nX: y", 21, L"", L""));
    // One more character than the single length byte of a SOCKS5 name can express.
    EXPECT_EQ(EINVAL, handshake.Handshake(2, wxString(L'h', 256), 21, L"", L""));
    EXPECT_EQ(EPROTONOSUPPORT, handshake.Handshake(3, L"host", 21, L"", L""));
    // The refused calls above must leave no state behind, since the same object still has to
    // accept this one. Once a handshake is pending, a second one gets EALREADY.
    EXPECT_EQ(EINPROGRESS, handshake.Handshake(1, L"host", 21, L"", L""));
    EXPECT_EQ(EALREADY, handshake.Handshake(1, L"host", 21, L"", L""));
}

} // namespace

} // namespace proxysocket_test
