/*
 * Fetches a page over plain HTTP and keeps the address found in the first line of its body in a
 * process-wide cache. Start parses the address, opens the socket and prepares the request; socket
 * events then drive OnSend until the request is out, and OnReceive passes the bytes to OnHeader,
 * then to OnChunkedData or OnData. OnData collects the first line for Evaluate, while a redirect
 * leads from OnHeader back to Start. Close frees the socket and buffers and posts the event, so a
 * method that learns of an end must return without touching them.
 */
#include "externalipresolver.h"

#include "socket.h"

#include <wx/regex.h>

#include <cerrno>
#include <climits>
#include <cstring>

wxDEFINE_EVENT(whEVT_EXTERNAL_IP_RESOLVE, whExternalIPResolveEvent);

namespace {

// Also limits a header or chunk-size line: with its CR LF it has to fit, so 4094 characters is the
// longest. Body data has no such limit, as it is consumed after each read.
constexpr unsigned int receiveBufferSize = 4096;
const wchar_t userAgent[] = L"Wharfside 3.5.0";

// One answer for the whole process.
wxString cachedAddress;
// Tells a failed lookup, which leaves cachedAddress empty, from no lookup at all.
bool answered = false;

// The received bytes carry no terminating null, so the length is compared before memcmp may look
// at them.
bool StartsWith(const char* data, unsigned int length, const char* prefix) {
    size_t const prefixLength = std::strlen(prefix);
    return length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

} // namespace

CExternalIPResolver::CExternalIPResolver(wxEvtHandler* handler, int id) : m_handler(handler), m_id(id) {}

// Defined here because the header only forward-declares CSocket, and destroying the unique_ptr
// needs the complete type.
CExternalIPResolver::~CExternalIPResolver() = default;

wxString CExternalIPResolver::GetCachedAddress() {
    return cachedAddress;
}

void CExternalIPResolver::ResetCache() {
    cachedAddress.clear();
    answered = false;
}

// A failed lookup counts as answered too: without force its empty address is reused, with no
// connection and no event.
void CExternalIPResolver::GetExternalIP(const wxString& address, AddressFamily protocol, bool force) {
    if (answered) {
        if (!force) {
            m_done = true;
            return;
        }
        answered = false;
    }
    m_protocol = protocol;
    Start(address);
}

// Splits the address into host, port and path. For example "host:8080/ip" gives path "/ip", Host
// header "host:8080", port 8080 and "host" to connect to. OnHeader calls it again with the target
// of a redirect.
void CExternalIPResolver::Start(const wxString& address) {
    m_address = address;

    wxString host = address;
    int const scheme = host.Find(L"://");
    if (scheme != wxNOT_FOUND)
        host = host.Mid(scheme + 3);
    wxString path = L"/";
    int const slash = host.Find('/');
    if (slash != wxNOT_FOUND) {
        path = host.Mid(slash);
        host.Truncate(slash);
    }
    // Taken before the port and brackets are cut off, because the Host header needs both.
    wxString const hostWithPort = host;

    m_port = 80;
    // Searched from the end, since an IPv6 host has colons of its own. If the host ends in a
    // bracket, the last colon belongs to the address and there is no port.
    int const colon = host.Find(':', true);
    if (colon != wxNOT_FOUND && !host.EndsWith(L"]")) {
        unsigned long port = 0;
        // A port that is no number or out of range leaves 80 in place, but its text is still cut
        // from the host.
        if (host.Mid(colon + 1).ToULong(&port) && port >= 1 && port <= 65535)
            m_port = static_cast<int>(port);
        host.Truncate(colon);
    }
    if (host.StartsWith(L"[") && host.EndsWith(L"]"))
        host = host.Mid(1, host.length() - 2);
    if (host.empty()) {
        // Nothing to ask, and so nothing to answer.
        m_done = true;
        return;
    }

    // A request line or header with a control character in it could become two.
    for (wxUniChar c : path + hostWithPort) {
        // The lower bound 0x21 refuses the space as well, which would split the request line into
        // more fields.
        if (c < 0x21 || c == 0x7f) {
            Close(false);
            return;
        }
    }

    m_pSocket = std::make_unique<CSocket>(this);
    int const result = m_pSocket->Connect(host, m_port, m_protocol);
    // EINPROGRESS is the normal start of a non-blocking connect; the outcome arrives later as a
    // connection event.
    if (result != 0 && result != EINPROGRESS) {
        Close(false);
        return;
    }

    wxString const request = wxString::Format(
        L"GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\nConnection: close\r\n\r\n", path, hostWithPort, userAgent);
    wxCharBuffer const bytes = request.mb_str(wxConvLibc);
    // A failed conversion to the C library's encoding yields no bytes, and then there is no
    // request to send.
    if (!bytes.data() || !*bytes.data()) {
        Close(false);
        return;
    }
    m_sendBuffer = bytes.data();
    m_sending = true;
}

void CExternalIPResolver::OnSocketEvent(CSocketEvent& event) {
    // Close has already dropped the socket if an event still arrives after the end.
    if (!m_pSocket)
        return;
    switch (event.GetType()) {
    case CSocketEvent::connection:
        if (event.GetError())
            Close(false);
        break;
    case CSocketEvent::read:
        OnReceive();
        break;
    case CSocketEvent::write:
        OnSend();
        break;
    case CSocketEvent::close:
        OnConnectionEnd();
        break;
    default:
        break;
    }
}

// Write may take only part of the request, so what it took is erased and the loop offers the rest.
// On EAGAIN the remainder stays in m_sendBuffer until the next write event.
void CExternalIPResolver::OnSend() {
    while (m_sending) {
        if (m_sendBuffer.empty()) {
            m_sending = false;
            break;
        }
        int error = 0;
        int const written =
            m_pSocket->Write(m_sendBuffer.data(), static_cast<unsigned int>(m_sendBuffer.size()), error);
        if (written < 0) {
            if (error != EAGAIN)
                Close(false);
            return;
        }
        if (written == 0) {
            Close(false);
            return;
        }
        m_sendBuffer.erase(0, static_cast<size_t>(written));
    }
    // Read events that came during sending were passed over by OnReceive, so data may already be
    // waiting.
    OnReceive();
}

void CExternalIPResolver::OnReceive() {
    if (!m_pRecvBuffer) {
        m_pRecvBuffer = std::make_unique<char[]>(receiveBufferSize);
        m_recvBufferPos = 0;
    }
    // An early response stays in the socket until the request is out; OnSend then calls this
    // method again.
    if (m_sending)
        return;

    // Reads until the socket has no more data. There is room in the buffer at each Read, because
    // the header and chunk parsers fail on a full buffer without a complete line and plain body
    // data empties it.
    while (m_pSocket) {
        int error = 0;
        int const read =
            m_pSocket->Read(m_pRecvBuffer.get() + m_recvBufferPos, receiveBufferSize - m_recvBufferPos, error);
        if (read < 0) {
            if (error != EAGAIN)
                Close(false);
            return;
        }
        if (read == 0) {
            OnConnectionEnd();
            return;
        }
        // Reading on discards what follows until the connection ends, where OnConnectionEnd
        // evaluates a first line that had no line break.
        if (m_chunkData.finished) {
            // The body is complete; the rest is of no interest.
            continue;
        }
        m_recvBufferPos += static_cast<unsigned int>(read);

        if (!m_gotHeader) {
            if (!OnHeader())
                return;
        } else if (m_transferEncoding == chunked) {
            if (!OnChunkedData())
                return;
        } else {
            unsigned int const length = m_recvBufferPos;
            m_recvBufferPos = 0;
            if (!OnData(m_pRecvBuffer.get(), length))
                return;
        }
    }
}

// Takes complete lines off the front of the buffer, first the status line, then the headers up to
// the empty line. An incomplete line stays for the next read to extend, and true is returned.
bool CExternalIPResolver::OnHeader() {
    char* const buffer = m_pRecvBuffer.get();
    while (!m_gotHeader) {
        unsigned int lineLength = 0;
        bool complete = false;
        for (unsigned int i = 0; i < m_recvBufferPos; ++i) {
            if (buffer[i] != '\r')
                continue;
            // A CR as the last byte received decides nothing yet, as its LF may come with the next
            // read.
            if (i + 1 >= m_recvBufferPos)
                break;
            if (buffer[i + 1] != '\n') {
                Close(false);
                return false;
            }
            lineLength = i;
            complete = true;
            break;
        }
        if (!complete) {
            if (m_recvBufferPos >= receiveBufferSize) {
                Close(false);
                return false;
            }
            return true;
        }

        if (!m_responseCode) {
            m_responseString = wxString(buffer, *wxConvCurrent, lineLength);
            // In "HTTP/1.1 200 OK" the three digits of the code stand at offsets 9 to 11, giving 2
            // * 100 + 0 * 10 + 0 = 200. The test for 16 bytes keeps these accesses inside the
            // received data.
            if (m_recvBufferPos < 16 || !StartsWith(buffer, lineLength, "HTTP/1.") || buffer[9] < '1' ||
                buffer[9] > '5' || buffer[10] < '0' || buffer[10] > '9' || buffer[11] < '0' || buffer[11] > '9') {
                Close(false);
                return false;
            }
            m_responseCode = (buffer[9] - '0') * 100 + (buffer[10] - '0') * 10 + buffer[11] - '0';
            if (m_responseCode >= 400 || m_responseCode == 305) {
                Close(false);
                return false;
            }
        } else if (lineLength == 0) {
            // Drops the CR LF of the empty line; whatever remains in the buffer is already the
            // start of the body.
            std::memmove(buffer, buffer + 2, m_recvBufferPos - 2);
            m_recvBufferPos -= 2;
            if (m_responseCode < 300) {
                m_gotHeader = true;
                if (!m_recvBufferPos)
                    return true;
                if (m_transferEncoding == chunked)
                    return OnChunkedData();
                unsigned int const length = m_recvBufferPos;
                m_recvBufferPos = 0;
                return OnData(buffer, length);
            }

            // A redirect: the same lookup starts again at the new address.
            if (++m_redirectCount > 5) {
                Close(false);
                return false;
            }
            // Copied first because ResetHttpData clears m_location.
            wxString const location = m_location;
            m_pSocket.reset();
            m_pRecvBuffer.reset();
            m_recvBufferPos = 0;
            ResetHttpData(false);
            if (location.empty()) {
                Close(false);
                return false;
            }
            // False is returned although the lookup goes on: the buffer parsed here has been
            // freed, and the events of the new socket take over.
            Start(location);
            return false;
        } else if (lineLength > 10 && StartsWith(buffer, lineLength, "Location: ")) {
            // The 10 here and the 19 below are the lengths of the header prefixes, so the value
            // starts right after them.
            m_location = wxString(buffer + 10, *wxConvCurrent, lineLength - 10);
        } else if (lineLength > 19 && StartsWith(buffer, lineLength, "Transfer-Encoding: ")) {
            wxString const encoding(buffer + 19, *wxConvCurrent, lineLength - 19);
            if (encoding == L"chunked")
                m_transferEncoding = chunked;
            else if (encoding == L"identity")
                m_transferEncoding = identity;
            else
                m_transferEncoding = unknown;
        }

        std::memmove(buffer, buffer + lineLength + 2, m_recvBufferPos - lineLength - 2);
        m_recvBufferPos -= lineLength + 2;
    }
    return true;
}

// Works through size line, data, the line break after the data, and the trailer. For the lines
// "3", "abc", "0" and an empty one, size becomes 3, abc goes to OnData, terminateChunk takes the
// line break, 0 sets getTrailer, and the empty line sets finished. The state lives in m_chunkData,
// so a read may end at any point.
bool CExternalIPResolver::OnChunkedData() {
    char* const buffer = m_pRecvBuffer.get();
    char* p = buffer;
    unsigned int length = m_recvBufferPos;

    while (length) {
        if (m_chunkData.size > 0 && !m_chunkData.getTrailer) {
            unsigned int dataLength = length;
            // The buffer may hold more than this chunk; the bytes beyond it are the line break and
            // the next size line.
            if (static_cast<std::int64_t>(dataLength) > m_chunkData.size)
                dataLength = static_cast<unsigned int>(m_chunkData.size);
            // On false the buffer p points into has been freed by Close.
            if (!OnData(p, dataLength))
                return false;
            m_chunkData.size -= dataLength;
            p += dataLength;
            length -= dataLength;
            if (m_chunkData.size == 0)
                m_chunkData.terminateChunk = true;
            continue;
        }

        unsigned int lineLength = 0;
        bool complete = false;
        for (unsigned int i = 0; i < length; ++i) {
            if (p[i] != '\r')
                continue;
            if (i + 1 >= length)
                break;
            if (p[i + 1] != '\n') {
                Close(false);
                return false;
            }
            lineLength = i;
            complete = true;
            break;
        }
        if (!complete) {
            if (length >= receiveBufferSize) {
                Close(false);
                return false;
            }
            break;
        }

        // Nothing may stand between the end of the chunk's data and its line break.
        if (m_chunkData.terminateChunk) {
            if (lineLength) {
                Close(false);
                return false;
            }
            m_chunkData.terminateChunk = false;
        } else if (!m_chunkData.getTrailer) {
            std::int64_t size = 0;
            for (unsigned int i = 0; i < lineLength; ++i) {
                char const c = p[i];
                // Chunk extensions after the size are ignored: "1a;x" gives 1 * 16 + 10 = 26.
                if (c == ';' || c == ' ')
                    break;
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else if (c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else {
                    Close(false);
                    return false;
                }
                // Checked before multiplying: up to this bound, size * 16 + 15 still fits into 64
                // bits.
                if (size > (INT64_MAX >> 4)) {
                    Close(false);
                    return false;
                }
                size = size * 16 + digit;
            }
            if (size == 0)
                m_chunkData.getTrailer = true;
            else
                m_chunkData.size = size;
        } else if (lineLength == 0) {
            m_recvBufferPos = 0;
            m_chunkData.finished = true;
            return true;
        }

        p += lineLength + 2;
        length -= lineLength + 2;
    }

    // Moves an unfinished line to the front, where OnReceive appends the next bytes.
    if (p != buffer && length)
        std::memmove(buffer, p, length);
    m_recvBufferPos = length;
    return true;
}

// Collects the first line across calls, since a read or chunk may end in the middle of it. The
// first CR or LF triggers Evaluate, so later lines are not looked at; a byte outside ASCII fails
// the lookup.
bool CExternalIPResolver::OnData(const char* data, unsigned int length) {
    for (unsigned int i = 0; i < length; ++i) {
        char const c = data[i];
        if (c == '\r' || c == '\n') {
            Evaluate();
            return false;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            Close(false);
            return false;
        }
        m_data += wxUniChar(static_cast<unsigned char>(c));
    }
    return true;
}

// A body without a line break is complete only when the server closes, which the request asked for
// with "Connection: close". An end before any body data is a failure.
void CExternalIPResolver::OnConnectionEnd() {
    if (!m_pSocket)
        return;
    if (m_data.empty()) {
        Close(false);
        return;
    }
    Evaluate();
}

void CExternalIPResolver::Evaluate() {
    // For IPv6 the whole line must be the address, with or without brackets. It is cached without
    // them, in the form received; the long form only serves as a validity check. Other families
    // take the IPv4 search below.
    if (m_protocol == AddressFamily::ipv6) {
        wxString address = m_data;
        if (address.StartsWith(L"[")) {
            if (!address.EndsWith(L"]")) {
                Close(false);
                return;
            }
            address = address.Mid(1, address.length() - 2);
        }
        if (GetIpv6LongForm(address).empty()) {
            Close(false);
            return;
        }
        cachedAddress = address;
        Close(true);
        return;
    }

    // The outer groups refuse a digit or dot next to the address, so "1.2.3.4.5" yields no match.
    // Group 2 is the address without its neighbours.
    wxRegEx const pattern(L"(^|[^\\.[:digit:]])(0*[0-9]{1,3}\\.0*[0-9]{1,3}\\.0*[0-9]{1,3}\\.0*[0-9]{1,3})"
                          L"([^\\.[:digit:]]|$)",
                          wxRE_EXTENDED);
    if (!pattern.IsValid() || !pattern.Matches(m_data)) {
        Close(false);
        return;
    }
    cachedAddress = pattern.GetMatch(m_data, 2);
    Close(true);
}

// A redirect passes false so that the count, and with it the limit, spans the whole chain.
void CExternalIPResolver::ResetHttpData(bool resetRedirectCount) {
    m_gotHeader = false;
    m_location.clear();
    m_responseCode = 0;
    m_responseString.clear();
    if (resetRedirectCount)
        m_redirectCount = 0;
    m_transferEncoding = unknown;
    m_chunkData.getTrailer = false;
    m_chunkData.terminateChunk = false;
    m_chunkData.size = 0;
    m_chunkData.finished = false;
}

void CExternalIPResolver::Close(bool successful) {
    m_sendBuffer.clear();
    m_sending = false;
    m_pRecvBuffer.reset();
    m_recvBufferPos = 0;
    m_pSocket.reset();

    // A second call still releases the socket and buffers but leaves the cached answer alone and
    // posts nothing.
    if (m_done)
        return;
    m_done = true;
    if (!successful)
        cachedAddress.clear();
    answered = true;
    if (m_handler) {
        // Queued, so the handler runs after the current socket callback has returned, and by then
        // cachedAddress holds the result.
        wxQueueEvent(m_handler, new whExternalIPResolveEvent(m_id));
        m_handler = nullptr;
    }
}
