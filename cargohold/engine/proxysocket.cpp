/*
 * Runs a proxy handshake as a state machine driven by socket events. Handshake checks its
 * arguments and queues the first request in m_sendBuffer; OnSend drains that buffer on write
 * events, and OnReceive hands read and close events to the HTTP or the SOCKS5 parser. A SOCKS5
 * reply can queue a further request, so that path alternates between sending and receiving until
 * the bound address has been read. m_canWrite and m_canRead remember readiness between calls,
 * which lets one side resume the other without a fresh event. Succeed and Fail end the handshake
 * and post the outcome to the handler.
 */
#include "proxysocket.h"

#include "enginehelpers.h"
#include "logging.h"
#include "socket.h"

#include <wx/intl.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Utf8(const wxString& text) {
    wxScopedCharBuffer const buffer = text.utf8_str();
    // The explicit length keeps embedded NULs, so Handshake can find and reject them.
    return std::string(buffer.data(), buffer.length());
}

// Encodes three bytes as four characters of six bits each: "a:b" is 0x613A62, which splits into
// 24, 19, 41, 34 and gives "YTpi". Empty input gives an empty string.
std::string Base64(const std::string& in) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte above 127 would be
        // sign-extended and spoil the higher bits.
        unsigned const v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left over. The missing ones count as zero bits and show as padding: "a"
    // becomes "YQ==" and "a:" becomes "YTo=".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

CProxySocket::CProxySocket(CSocketEventHandler* handler, CSocket* socket, const CLogging* owner)
    : CBackend(handler), m_pSocket(socket), m_pOwner(owner) {
    // From here on the socket's events arrive at this object instead of the previous handler,
    // until Detach or the destructor clears it.
    m_pSocket->ChangeHandler(this);
}

CProxySocket::~CProxySocket() {
    if (m_pSocket)
        m_pSocket->ChangeHandler(nullptr);
    // Events already queued with this object as their source would otherwise reach the handler
    // with a dangling pointer. The cast picks the event source base, since the class has several
    // bases.
    CSocketEventDispatcher::Get().DropQueued(static_cast<CSocketEventSource*>(this));
}

void CProxySocket::Detach() {
    if (m_pSocket)
        m_pSocket->ChangeHandler(nullptr);
    // With the pointer null the destructor leaves the socket's handler alone, so a handler
    // installed after Detach survives this object's destruction. OnSend and OnReceive also return
    // early on it.
    m_pSocket = nullptr;
}

// All checks come before the first member is changed, so a rejected call leaves the object as it
// was.
int CProxySocket::Handshake(int type, const wxString& host, unsigned int port, const wxString& user,
                            const wxString& pass) {
    if (type == proxy_none || host.empty() || port < 1 || port > 65535)
        return EINVAL;
    if (m_proxyState != not_connected)
        return EALREADY;
    if (type != proxy_http && type != proxy_socks5)
        return EPROTONOSUPPORT;

    std::string const hostUtf8 = Utf8(host);
    std::string const userUtf8 = Utf8(user);
    std::string const passUtf8 = Utf8(pass);
    // SOCKS5 sends each of these strings behind a single length byte, so 255 is the limit. It
    // applies to UTF-8 bytes, not characters: 200 two-byte letters make 400 bytes and are refused.
    if (type == proxy_socks5 && (hostUtf8.size() > 255 || userUtf8.size() > 255 || passUtf8.size() > 255))
        return EINVAL;
    // Nothing the user typed may end the CONNECT request's header early.
    for (char c : hostUtf8 + userUtf8 + passUtf8) {
        if (c == '\r' || c == '\n' || c == '\0')
            return EINVAL;
    }

    m_proxyType = type;
    m_host = host;
    m_port = static_cast<int>(port);
    m_user = user;
    m_pass = pass;
    m_proxyState = handshake;

    if (type == proxy_http) {
        // For HTTP, m_recvBufferLen is the fixed capacity of the buffer and m_recvBufferPos the
        // number of header bytes consumed so far.
        m_handshakeState = http_reply;
        m_recvBuffer.reset(new char[4096]);
        m_recvBufferLen = 4096;
        m_recvBufferPos = 0;
        std::string const target = hostUtf8 + ":" + std::to_string(port);
        m_sendBuffer = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!user.empty())
            m_sendBuffer += "Proxy-Authorization: Basic " + Base64(userUtf8 + ":" + passUtf8) + "\r\n";
        m_sendBuffer += "User-Agent: Wharfside\r\n\r\n";
    } else {
        m_handshakeState = socks_method_reply;
        m_recvBuffer.reset(new char[1024]);
        // For SOCKS5, m_recvBufferLen counts the bytes still wanted for the current reply part,
        // not the capacity. The method reply has two: version and chosen method.
        m_recvBufferLen = 2;
        m_recvBufferPos = 0;
        // The greeting holds version 5, the number of methods and the methods: 0 for no
        // authentication, 2 for user and password. The lengths are spelled out because the zero
        // byte would end a plain C string.
        m_sendBuffer = user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
    }
    return EINPROGRESS;
}

// Turns the socket's events into handshake steps. Progress on single addresses is only logged; the
// user of this object hears about the final result.
void CProxySocket::OnSocketEvent(CSocketEvent& event) {
    switch (event.GetType()) {
    case CSocketEvent::trying_address:
        m_pOwner->LogMessage(LogStatus, _("Connecting to %s..."), event.GetData());
        break;
    case CSocketEvent::attempt_failed:
        if (event.GetError())
            m_pOwner->LogMessage(LogStatus, _("Connection attempt failed with \"%s\", trying next address."),
                                 CSocket::GetErrorDescription(event.GetError()));
        break;
    case CSocketEvent::connection:
        // The proxy itself could not be reached. The error is passed on as a connection event with
        // this object as its source, and the state falls back so that late read or write events
        // are ignored.
        if (event.GetError()) {
            if (m_proxyState == handshake)
                m_proxyState = not_connected;
            CSocketEventDispatcher::Get().SendEvent(
                new CSocketEvent(m_pEvtHandler, this, CSocketEvent::connection, event.GetError()));
            break;
        }
        // Nothing is sent here: the request prepared by Handshake leaves with the write event.
        m_pOwner->LogMessage(LogStatus, _("Connection with proxy established, performing handshake..."));
        break;
    case CSocketEvent::write:
        OnSend();
        break;
    case CSocketEvent::read:
    // Close shares the read path, so a reply that arrived before the proxy hung up can still be
    // parsed. The end of the stream then shows up as a read of zero bytes or an error.
    case CSocketEvent::close:
        OnReceive();
        break;
    default:
        m_pOwner->LogMessage(LogTraceWarning, L"Unhandled socket event %d", static_cast<int>(event.GetType()));
        break;
    }
}

void CProxySocket::Fail(int error, bool asConnection) {
    // The state changes before the event is sent, so a handler that asks for it sees the final
    // one, and the parsing loops stop.
    m_proxyState = not_connected;
    CSocketEventDispatcher::Get().SendEvent(new CSocketEvent(
        m_pEvtHandler, this, asConnection ? CSocketEvent::connection : CSocketEvent::close, error));
}

void CProxySocket::Succeed() {
    m_proxyState = tunnel_open;
    CSocketEventDispatcher::Get().SendEvent(new CSocketEvent(m_pEvtHandler, this, CSocketEvent::connection, 0));
}

void CProxySocket::OnSend() {
    // Recorded even when there is nothing to send, because ReceiveSocks uses it to decide whether
    // its next request can go out at once.
    m_canWrite = true;
    if (m_proxyState != handshake || m_sendBuffer.empty() || !m_pSocket)
        return;
    while (!m_sendBuffer.empty()) {
        int error = 0;
        int const written =
            m_pSocket->Write(m_sendBuffer.data(), static_cast<unsigned int>(m_sendBuffer.size()), error);
        if (written < 0) {
            // The unsent rest stays in m_sendBuffer, and the next write event continues from
            // there.
            if (error == EAGAIN) {
                m_canWrite = false;
                return;
            }
            Fail(error);
            return;
        }
        // A write may take only part of the buffer. Removing just that part keeps the remaining
        // bytes in order.
        m_sendBuffer.erase(0, static_cast<size_t>(written));
    }
    // The read event may have come while the request was still going out. It will not necessarily
    // be repeated, so the noted readiness is used now.
    if (m_canRead)
        OnReceive();
}

void CProxySocket::OnReceive() {
    // Noted before the early return and before the parsers run, so OnSend can pick up a reply that
    // could not be handled yet.
    m_canRead = true;
    if (m_proxyState != handshake || !m_pSocket)
        return;
    if (m_handshakeState == http_reply)
        ReceiveHttp();
    else
        ReceiveSocks();
}

// Peeks first and then reads only up to the blank line that ends the header, so whatever follows
// it stays in the socket. Loops until the header is complete, the socket runs dry or the handshake
// fails.
void CProxySocket::ReceiveHttp() {
    for (;;) {
        int error = 0;
        int const peeked = m_pSocket->Peek(m_recvBuffer.get() + m_recvBufferPos,
                                           static_cast<unsigned int>(m_recvBufferLen - m_recvBufferPos - 1), error);
        if (peeked < 0) {
            if (error == EAGAIN) {
                m_canRead = false;
                return;
            }
            Fail(error);
            return;
        }
        // Zero bytes means the proxy closed the connection before its header was complete.
        if (peeked == 0) {
            Fail(ECONNABORTED);
            return;
        }
        if (!m_sendBuffer.empty()) {
            m_pOwner->LogMessage(LogTraceWarning, L"Incoming data before requst fully sent");
            Fail(ECONNABORTED);
            return;
        }

        int const have = m_recvBufferPos + peeked;
        int toRead = peeked;
        bool complete = false;
        // The end of the header may begin in bytes already read.
        int const searchFrom = m_recvBufferPos > 3 ? m_recvBufferPos - 3 : 0;
        // Starting three bytes back finds a split terminator. With 100 bytes consumed that end in
        // "\r\n\r", a peeked "\n" makes have 101; the match at 97 gives toRead = 97 + 4 - 100 = 1.
        for (int i = searchFrom; i + 3 < have; ++i) {
            if (std::memcmp(m_recvBuffer.get() + i, "\r\n\r\n", 4) == 0) {
                toRead = i + 4 - m_recvBufferPos;
                complete = true;
                break;
            }
        }
        // The peek leaves one byte of the buffer unused, so have reaches at most 4095. Stopping
        // here also keeps the next peek from asking for zero bytes, which would look like a closed
        // connection.
        if (!complete && have >= m_recvBufferLen - 1) {
            m_pOwner->LogMessage(LogTraceWarning, L"Incoming header too large");
            Fail(ENOMEM);
            return;
        }

        int const read =
            m_pSocket->Read(m_recvBuffer.get() + m_recvBufferPos, static_cast<unsigned int>(toRead), error);
        // The bytes were just peeked, so a short or failed read means the socket's state no longer
        // matches what was parsed.
        if (read != toRead) {
            m_pOwner->LogMessage(LogTraceWarning, L"Could not read what got peeked");
            Fail(ECONNABORTED);
            return;
        }
        m_recvBufferPos += read;
        if (!complete)
            continue;

        const char* const start = m_recvBuffer.get();
        const char* end = static_cast<const char*>(std::memchr(start, '\r', static_cast<size_t>(m_recvBufferPos)));
        std::string const statusLine(start, end ? static_cast<size_t>(end - start) : 0);
        m_pOwner->LogMessage(LogResponse, _("Proxy reply: %s"), wxString::FromUTF8(statusLine.c_str()));
        // Ten characters reach as far as the first digit of the status code, so any 2xx reply
        // opens the tunnel, while "HTTP/1.1 407" ends in ECONNRESET.
        if (statusLine.compare(0, 10, "HTTP/1.1 2") == 0 || statusLine.compare(0, 10, "HTTP/1.0 2") == 0)
            Succeed();
        else
            Fail(ECONNRESET);
        return;
    }
}

// Builds the SOCKS5 CONNECT request and expects a two-byte reply start. It only fills
// m_sendBuffer; ReceiveSocks, its caller, starts the sending.
void CProxySocket::SendConnectRequest() {
    m_handshakeState = socks_connect_reply;
    m_recvBufferLen = 2;
    m_recvBufferPos = 0;
    // Version 5, command 1 for CONNECT and a reserved zero, followed by address type, address and
    // port.
    std::string request("\x05\x01\x00", 3);
    wxString const longForm = IsIpAddress(m_host) ? GetIpv6LongForm(m_host) : wxString();
    if (!longForm.empty()) {
        request += '\x04';
        wxString digits = longForm;
        digits.Replace(L":", L"");
        // Each pair of hex digits becomes one byte, so the 32 digits of a full IPv6 address give
        // the 16 bytes that address type 4 requires.
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            request += static_cast<char>(DigitHexToDecNum(digits[i]) * 16 + DigitHexToDecNum(digits[i + 1]));
    } else if (IsIpAddress(m_host)) {
        request += '\x01';
        unsigned long part = 0;
        for (const wxString& number : wxSplit(m_host, '.')) {
            number.ToULong(&part);
            request += static_cast<char>(part);
        }
    } else {
        std::string const name = Utf8(m_host);
        request += '\x03';
        // Handshake has limited the name to 255 bytes, so its size fits this one byte. The proxy
        // resolves the name.
        request += static_cast<char>(name.size());
        request += name;
    }
    // The port goes high byte first: 8080 is 0x1F90 and is sent as 0x1F, 0x90.
    request += static_cast<char>((m_port >> 8) & 0xff);
    request += static_cast<char>(m_port & 0xff);
    m_sendBuffer = request;
}

// Reads exactly the bytes the current state wants, then lets the state decide on the next length
// or request. Partial reads are gathered across events through m_recvBufferPos and
// m_recvBufferLen.
void CProxySocket::ReceiveSocks() {
    if (!m_sendBuffer.empty())
        return;
    while (m_recvBufferLen > 0 && m_canRead && m_proxyState == handshake) {
        int error = 0;
        int const read = m_pSocket->Read(m_recvBuffer.get() + m_recvBufferPos,
                                         static_cast<unsigned int>(m_recvBufferLen), error);
        if (read < 0) {
            if (error == EAGAIN) {
                m_canRead = false;
                return;
            }
            Fail(error);
            return;
        }
        if (read == 0) {
            Fail(ECONNABORTED);
            return;
        }
        m_recvBufferPos += read;
        m_recvBufferLen -= read;
        if (m_recvBufferLen > 0)
            continue;

        // Read as unsigned, since lengths and codes above 127 would otherwise be negative.
        auto const* const reply = reinterpret_cast<const unsigned char*>(m_recvBuffer.get());
        m_recvBufferPos = 0;
        // The user and password reply carries its own version number, 1, and is checked in its
        // case below. The later parts of the CONNECT reply do not begin with a version.
        if ((m_handshakeState == socks_method_reply || m_handshakeState == socks_connect_reply) && reply[0] != 5) {
            m_pOwner->LogMessage(LogTraceWarning, L"Unknown SOCKS protocol version: %d", static_cast<int>(reply[0]));
            Fail(ECONNABORTED);
            return;
        }
        switch (m_handshakeState) {
        case socks_method_reply:
            if (reply[1] == 0)
                SendConnectRequest();
            else if (reply[1] == 2) {
                std::string const user = Utf8(m_user);
                std::string const pass = Utf8(m_pass);
                m_handshakeState = socks_auth_reply;
                m_recvBufferLen = 2;
                // Version 1, then user and password, each behind its length byte. Handshake has
                // made sure that both lengths fit.
                m_sendBuffer = std::string(1, '\x01') + static_cast<char>(user.size()) + user +
                               static_cast<char>(pass.size()) + pass;
            } else {
                m_pOwner->LogMessage(LogTraceWarning, L"No supported SOCKS5 auth method");
                Fail(ECONNABORTED);
                return;
            }
            break;
        case socks_auth_reply:
            if (reply[0] != 1) {
                m_pOwner->LogMessage(
                    LogTraceWarning,
                    L"Unknown protocol version of SOCKS Username/Password Authentication subnegotiation: %d",
                    static_cast<int>(reply[0]));
                Fail(ECONNABORTED);
                return;
            }
            if (reply[1] != 0) {
                m_pOwner->LogMessage(LogTraceWarning, L"Proxy authentication failed");
                Fail(ECONNABORTED);
                return;
            }
            SendConnectRequest();
            break;
        case socks_connect_reply:
            if (reply[1] != 0) {
                static const wchar_t* const reasons[] = {L"",
                                                         L"General SOCKS server failure",
                                                         L"Connection not allowed by ruleset",
                                                         L"Network unreachable",
                                                         L"Host unreachable",
                                                         L"Connection refused",
                                                         L"TTL expired",
                                                         L"Command not supported",
                                                         L"Address type not supported"};
                wxString const reason = reply[1] <= 8 ? wxString(reasons[reply[1]])
                                                      : wxString::Format(L"Unassigned error code %d", reply[1]);
                m_pOwner->LogMessage(LogTraceWarning, L"Proxy request failed: %s", reason);
                Fail(ECONNABORTED);
                return;
            }
            m_handshakeState = socks_address_type;
            // Three more bytes: a reserved one, the address type and the first byte of the
            // address. That last one is the length when the address is a name.
            m_recvBufferLen = 3;
            break;
        case socks_address_type:
            // The remaining length is the rest of the address plus two port bytes. One address
            // byte is already read, so IPv4 leaves 3 + 2 = 5 and IPv6 15 + 2 = 17; a name of 10
            // bytes leaves 12.
            switch (reply[1]) {
            case 1:
                m_recvBufferLen = 5;
                break;
            case 4:
                m_recvBufferLen = 17;
                break;
            case 3:
                m_recvBufferLen = reply[2] + 2;
                break;
            default:
                m_pOwner->LogMessage(LogTraceWarning, L"Proxy request failed: Unknown address type in CONNECT reply");
                Fail(ECONNABORTED);
                return;
            }
            m_handshakeState = socks_bound_address;
            break;
        case socks_bound_address:
            // The bound address is not used, but it had to be consumed so that the socket's next
            // byte belongs to the tunnel.
            Succeed();
            return;
        default:
            m_pOwner->LogMessage(LogTraceWarning, L"Unhandled handshake state %d", static_cast<int>(m_handshakeState));
            Fail(ECONNABORTED);
            return;
        }
        // A new request is pending, and its reply cannot be read before it is sent. OnSend calls
        // back into OnReceive when data may be waiting, so this outer loop must return rather than
        // go on.
        if (!m_sendBuffer.empty()) {
            if (m_canWrite)
                OnSend();
            return;
        }
    }
}

// Read, Peek and Write report "try again" in every state, even once the tunnel is open: payload
// goes through the socket itself.
int CProxySocket::Read(void*, unsigned int, int& error) {
    error = EAGAIN;
    return -1;
}

int CProxySocket::Peek(void*, unsigned int, int& error) {
    error = EAGAIN;
    return -1;
}

int CProxySocket::Write(const void*, unsigned int, int& error) {
    error = EAGAIN;
    return -1;
}
