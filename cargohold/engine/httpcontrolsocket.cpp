/*
 * Downloads one file over HTTP or HTTPS as an event-driven state machine. Cargohold prepares a
 * temporary file and puts a connect step on top of the transfer; CargoholdSend writes the GET
 * request once that step, TLS handshake included, has succeeded. Received bytes gather in one
 * buffer and go from DoReceive to ReadHeaderLines, then to ProcessBodyBuffer or DecodeChunks, and
 * through HandleBody to the file or the engine. A redirect clears the response state and connects
 * again within the same transfer. ResetOperation ends a step or the whole transfer, after which
 * callers must not touch its data or the receive buffer.
 */
#include "httpcontrolsocket.h"

#include "enginehelpers.h"
#include "engineprivate.h"
#include "localfilesystem.h"
#include "optionsbase.h"
#include "tlsbackend.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Body bytes are read in large pieces; a header or chunk-size line may still be at most maxLineLength long.
constexpr unsigned int receiveBufferSize = 256 * 1024;
constexpr unsigned int maxLineLength = 4096;
// A response header longer than this fails the download: a server could send header lines without end.
constexpr int maxHeaderLines = 256;
// Counts the whole response header, line ends included, over however many reads it takes to
// arrive.
constexpr size_t maxHeaderLength = 256 * 1024;
const wchar_t userAgent[] = L"Wharfside 3.5.0";

// The length is compared first because received data has no terminating zero: a line shorter than
// the prefix must not be read past its end.
bool StartsWith(const char* data, unsigned int length, const char* prefix) {
    size_t const prefixLength = std::strlen(prefix);
    return length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// Nothing in a request may end a header line early.
bool HasControlCharacter(const wxString& text) {
    for (wxUniChar c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

// CHttpCargoholdOpData

CHttpCargoholdOpData::~CHttpCargoholdOpData() {
    Discard();
}

// Returns 0 or an errno value. Any earlier temporary file is dropped first, and the members are
// set only on success, so Discard removes nothing but a file created here. Creating the file
// beside the target lets Finish put it in place with a plain rename.
int CHttpCargoholdOpData::OpenFile() {
    Discard();
    std::string templateName;
    int const fd = CreateTemporaryBeside(std::string(static_cast<const char*>(localFile.fn_str())), templateName);
    if (fd == -1)
        return errno;
    m_fd = fd;
    m_tempName = templateName;
    return 0;
}

// A single write may take only part of the data, so the loop goes on with the rest: of 1000 bytes
// with 600 written, data moves on by 600 and 400 remain. An interrupted call is repeated.
bool CHttpCargoholdOpData::Write(const char* data, unsigned int length) {
    while (length > 0) {
        ssize_t const written = ::write(m_fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Zero bytes written counts as a failure; otherwise the loop could run forever without
        // progress.
        if (written == 0)
            return false;
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return true;
}

// Makes the download visible under its real name and returns 0 or an errno value. Without an open
// file there is nothing to do, so a download to memory or a second call succeeds. On failure the
// temporary file is removed and the existing target stays as it was.
int CHttpCargoholdOpData::Finish() {
    if (m_fd == -1)
        return 0;
    int const fd = m_fd;
    // Cleared before closing, so that a later Discard cannot close the same descriptor number
    // again, even when close reports an error.
    m_fd = -1;
    if (close(fd) != 0) {
        // Saved before unlink, which may change errno.
        int const error = errno;
        unlink(m_tempName.c_str());
        m_tempName.clear();
        return error;
    }
    // Renaming comes only after a successful close, since close can still report a write error.
    // Until this point a file already at the target keeps its old content.
    if (rename(m_tempName.c_str(), static_cast<const char*>(localFile.fn_str())) != 0) {
        int const error = errno;
        unlink(m_tempName.c_str());
        m_tempName.clear();
        return error;
    }
    m_tempName.clear();
    return 0;
}

// May be called repeatedly and at any stage: both members are reset once handled, and after a
// successful Finish neither is set, so the finished file is not touched.
void CHttpCargoholdOpData::Discard() {
    if (m_fd != -1) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_tempName.empty()) {
        unlink(m_tempName.c_str());
        m_tempName.clear();
    }
}

// CHttpControlSocket

CHttpControlSocket::CHttpControlSocket(CWharfsideEnginePrivate* pEngine) : CRealControlSocket(pEngine) {}

CHttpControlSocket::~CHttpControlSocket() {
    DoClose(WH_REPLY_DISCONNECTED);
}

// Turns a path into the bytes for the request line, working on its UTF-8 form. For example "a
// b?x=1%20" becomes "/a%20b?x=1%20". A path with a line break gives an empty string, which
// CargoholdSend refuses to send.
std::string CHttpControlSocket::EncodeRequestTarget(const wxString& path) {
    for (wxUniChar c : path) {
        if (c == '\r' || c == '\n')
            return std::string();
    }
    wxScopedCharBuffer const utf8 = path.utf8_str();
    static const char hex[] = "0123456789ABCDEF";
    std::string target;
    auto const isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    bool inQuery = false;
    for (size_t i = 0; i < utf8.length(); ++i) {
        auto const c = static_cast<unsigned char>(utf8.data()[i]);
        // The first "?" starts the query, and an escape already written ("%20") is kept as it stands.
        bool const query = c == '?' && !inQuery;
        // The bound makes sure that both digits exist before they are looked at. A "%" without two
        // hex digits after it is no escape and is itself encoded, so "50%" becomes "50%25".
        bool const escape = c == '%' && i + 2 < utf8.length() && isHex(utf8.data()[i + 1]) && isHex(utf8.data()[i + 2]);
        if (query)
            inQuery = true;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || query || escape ||
            std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr) {
            target += static_cast<char>(c);
        } else {
            // The high four bits give the first digit and the low four the second: a space, 0x20,
            // becomes "%20". A character of several UTF-8 bytes gives one such group for each
            // byte.
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 0x0f];
        }
    }
    if (target.empty() || target[0] != '/')
        target.insert(target.begin(), '/');
    return target;
}

// The connect command succeeds without any network traffic, because Cargohold opens a connection
// of its own for the download.
int CHttpControlSocket::ContinueConnect() {
    LogMessageWithSource(__FILE__, __LINE__, LogTraceVerbose, L"CHttpControlSocket::ContinueConnect() m_pEngine=%p",
                         static_cast<void*>(m_pEngine));
    if (GetCurrentCommandId() != cmd_connect || !m_pCurrentServer) {
        LogMessage(LogTraceWarning, L"Invalid context for call to ContinueConnect(), cmd=%d, m_pCurrentServer=%p",
                   GetCurrentCommandId(), static_cast<void*>(m_pCurrentServer));
        return DoClose(WH_REPLY_INTERNALERROR);
    }
    return ResetOperation(WH_REPLY_OK);
}

int CHttpControlSocket::Disconnect() {
    DoClose(WH_REPLY_DISCONNECTED);
    return WH_REPLY_OK;
}

// Creates the directory and the temporary file. On failure the operation has already been reset
// when this returns, so callers must leave at once without using data again. They test the result
// for nonzero.
int CHttpControlSocket::OpenLocalFile(CHttpCargoholdOpData& data) {
    CreateLocalDir(data.localFile);
    // The target itself is only replaced once the download is complete, but it must be replaceable.
    bool isLink = false;
    CLocalFileSystem::LocalFileType const type = CLocalFileSystem::GetFileInfo(data.localFile, isLink);
    // Renaming over a file needs rights on its directory, not on the file itself. Without the
    // access test a write-protected target would be replaced all the same. Anything that exists
    // but is not a regular file, such as a directory, is refused as well.
    bool const unusable =
        (type != CLocalFileSystem::TypeUnknown && type != CLocalFileSystem::TypeFile) ||
        (type == CLocalFileSystem::TypeFile && access(static_cast<const char*>(data.localFile.fn_str()), W_OK) != 0);
    if (unusable || data.OpenFile() != 0) {
        LogMessage(LogError, _("Failed to open \"%s\" for writing"), data.localFile);
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    return WH_REPLY_OK;
}

// Starts a download. The state opState 1 means that the question about an existing file may still
// be open, and 2 that the local file is settled and the request can follow. An empty localFile
// skips both the question and the file, and the body then goes to the engine in blocks.
int CHttpControlSocket::Cargohold(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile,
                                  bool download, const CTransferSettings& transferSettings) {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::Cargohold()");
    LogMessage(LogStatus, _("Downloading %s"), remotePath.FormatFilename(remoteFile));

    if (!download)
        return ResetOperation(WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);

    if (m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"deleting nonzero pData");
        delete m_pCurOpData;
        m_pCurOpData = nullptr;
    }

    auto* const data = new CHttpCargoholdOpData(download, localFile, remoteFile, remotePath);
    data->binary = transferSettings.binary;
    m_pCurOpData = data;
    // A second pointer to the same object, seen as HTTP response state. It stays reachable while a
    // connect step lies on top in m_pCurOpData, and it does not own the object.
    m_pHttpOpData = data;

    if (!localFile.empty()) {
        data->opState = 1;
        int const result = CheckOverwriteFile();
        // On any result but OK, opState stays 1. If the operation goes on after an answer,
        // CargoholdSend sees this and makes up for opening the file and connecting.
        if (result != WH_REPLY_OK)
            return result;
        data->opState = 2;
        if (int const opened = OpenLocalFile(*data))
            return opened;
    } else
        data->opState = 2;

    int const result =
        InternalConnect(m_pCurrentServer->GetHost(), static_cast<unsigned short>(m_pCurrentServer->GetPort()),
                        m_pCurrentServer->GetProtocol() == HTTPS);
    if (result != WH_REPLY_OK)
        return result;
    return CargoholdSend();
}

// Puts a connect step on top of the current operation, which stays linked through pNextOpData.
// That link is how ResetOperation tells the end of the connect step from the end of the download.
// Used for the first connection and for redirects.
int CHttpControlSocket::InternalConnect(wxString host, unsigned short port, bool tls) {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::InternalConnect()");

    auto* const data = new CHttpConnectOpData;
    data->host = host;
    data->port = port;
    data->tls = tls;
    data->pNextOpData = m_pCurOpData;
    m_pCurOpData = data;

    if (!IsIpAddress(host))
        LogMessage(LogStatus, _("Resolving address of %s"), host);
    return DoInternalConnect();
}

int CHttpControlSocket::DoInternalConnect() {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::DoInternalConnect()");
    auto* const data = static_cast<CHttpConnectOpData*>(m_pCurOpData);

    // A new connection starts with a plain socket backend. The TLS pointer only refers to the
    // backend in use, so it has to be cleared along with it; OnConnect sets it again if needed.
    delete m_pBackend;
    m_pTlsBackend = nullptr;
    m_pBackend = new CSocketBackend(this, *m_pSocket);
    SetWait(true);

    wxString host = data->host;
    // An IPv6 host taken from a redirect still has its brackets, which belong to the URL form and
    // not to the address handed to the socket.
    if (host.StartsWith(L"[") && host.EndsWith(L"]"))
        host = host.Mid(1, host.length() - 2);
    int const result = m_pSocket->Connect(host, data->port);
    if (result == 0)
        return WH_REPLY_OK;
    // The connection is still being made; OnConnect carries on when it is up.
    if (result == EINPROGRESS)
        return WH_REPLY_WOULDBLOCK;
    LogMessage(LogError, _("Could not connect to server: %s"), CSocket::GetErrorDescription(result));
    return ResetOperation(WH_REPLY_ERROR);
}

void CHttpControlSocket::OnConnect() {
    // The cast gives null when there is no operation or another one is on top, and the event is
    // then ignored.
    auto* const data = dynamic_cast<CHttpConnectOpData*>(m_pCurOpData);
    if (!data)
        return;
    if (!data->tls) {
        LogMessage(LogStatus, _("Connection established, sending HTTP request"));
        ResetOperation(WH_REPLY_OK);
        return;
    }
    // The chain is checked against the trusted certificate of the settings when there is one, else against
    // the system's store; the name against the host connected to.
    LogMessage(LogStatus, _("Connection established, initializing TLS..."));
    // The TLS backend is layered over the existing backend and takes its place in m_pBackend, so
    // later reads through m_pBackend deliver decrypted data.
    auto* const tls = new CTlsBackend(this, m_pBackend);
    m_pBackend = tls;
    m_pTlsBackend = tls;
    wxString error;
    if (!tls->Init(data->host, m_pEngine->GetOptions().GetOptionText(OPTION_TRUSTEDCAS), error)) {
        LogMessage(LogError, _("Failed to initialize TLS: %s"), error);
        ResetOperation(WH_REPLY_ERROR);
        return;
    }
    ContinueHandshake();
}

// The pointers are compared before Established is called, so m_pTlsBackend is used only while it
// is really the current backend. HandshakeDone follows the same order.
bool CHttpControlSocket::HandshakePending() const {
    return m_pTlsBackend && m_pTlsBackend == m_pBackend && !m_pTlsBackend->Established();
}

// Takes the handshake one step further. It is entered from OnConnect and then from both OnSend and
// OnReceive, since a handshake may have to wait for either direction. EAGAIN means to come back
// with the next event.
void CHttpControlSocket::ContinueHandshake() {
    wxString reason;
    int const result = m_pTlsBackend->Handshake(reason);
    if (result == EAGAIN)
        return;
    if (result != 0) {
        LogMessage(LogError, _("TLS handshake failed: %s"), reason);
        ResetOperation(WH_REPLY_ERROR);
        return;
    }
    LogMessage(LogStatus, _("TLS connection established (%s), sending HTTP request"),
               m_pTlsBackend->GetProtocolDescription());
    // Ending the connect step lets the transfer go on, and this may already fail and tear the
    // connection down. That is why HandshakeDone looks at the backend afresh afterwards.
    ResetOperation(WH_REPLY_OK);
    // The handshake's last read may have taken all there was without waiting; a read now arms the next event.
    if (HandshakeDone())
        DoReceive();
}

bool CHttpControlSocket::HandshakeDone() const {
    return m_pTlsBackend && m_pTlsBackend == m_pBackend && m_pTlsBackend->Established();
}

// Until the handshake is finished, a writable socket serves the handshake and not the queued
// request data.
void CHttpControlSocket::OnSend() {
    if (HandshakePending()) {
        ContinueHandshake();
        return;
    }
    CRealControlSocket::OnSend();
}

// Sends the request for the transfer on top of the operation stack. It is reached after the
// file-exists answer, with opState 1, and after each successful connect step, with opState 2,
// including the one made for a redirect.
int CHttpControlSocket::CargoholdSend() {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::CargoholdSend()");
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty m_pCurOpData");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const data = static_cast<CHttpCargoholdOpData*>(m_pCurOpData);

    if (data->opState == 1) {
        // The owner has just answered the file-exists question.
        data->opState = 2;
        if (!data->localFile.empty()) {
            if (int const opened = OpenLocalFile(*data))
                return opened;
        }
        int const result =
            InternalConnect(m_pCurrentServer->GetHost(), static_cast<unsigned short>(m_pCurrentServer->GetPort()),
                            m_pCurrentServer->GetProtocol() == HTTPS);
        // The usual result is that the connection is pending. The request is then sent by a later
        // call, made when the connect step has succeeded.
        if (result != WH_REPLY_OK)
            return result;
    }

    std::string target;
    wxString host;
    if (!data->m_newLocation.empty()) {
        // After a redirect: the path of the new location, as the server wrote it.
        wxString location = data->m_newLocation;
        int const scheme = location.Find(L"://");
        if (scheme != wxNOT_FOUND)
            location = location.Mid(scheme + 3);
        int const slash = location.Find('/');
        wxString const path = slash == wxNOT_FOUND ? wxString(L"/") : location.Mid(slash);
        // The redirect path is not encoded again, so a space or control character in it would
        // break up the request line. Leaving target empty leads to the error below.
        if (!HasControlCharacter(path) && path.Find(' ') == wxNOT_FOUND)
            target = static_cast<const char*>(path.mb_str(wxConvLibc));
        // Set together with the new connection in ReadHeaderLines, so the Host line names the
        // server actually connected to.
        host = data->m_newHostWithPort;
    } else {
        target = EncodeRequestTarget(data->remotePath.FormatFilename(data->remoteFile));
        host = wxString::Format(L"%s:%d", m_pCurrentServer->FormatHost(true),
                                static_cast<int>(m_pCurrentServer->GetPort()));
    }
    if (target.empty() || HasControlCharacter(host)) {
        LogMessage(LogError, _("The path or address cannot be sent in an HTTP request"));
        ResetOperation(WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }

    wxString const action = wxString::Format(L"GET %s HTTP/1.1", wxString(target.c_str(), wxConvLibc));
    LogMessageRaw(LogCommand, action);

    // "Connection: close" asks the server to end the connection after the reply. A body sent
    // without a length can only be recognized as finished in that way.
    wxString const request =
        wxString::Format(L"%s\r\nHost: %s\r\nUser-Agent: %s\r\nConnection: close\r\n\r\n", action, host, userAgent);
    wxCharBuffer const bytes = request.mb_str(wxConvLibc);
    // Text that cannot be expressed in the target encoding may convert to nothing; an empty
    // request must not go out.
    if (!bytes.data() || !*bytes.data()) {
        LogMessage(LogError, _("The path or address cannot be sent in an HTTP request"));
        ResetOperation(WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    data->transferInitiated = true;
    if (!Send(bytes.data(), static_cast<int>(std::strlen(bytes.data()))))
        return WH_REPLY_ERROR;
    return WH_REPLY_WOULDBLOCK;
}

void CHttpControlSocket::OnReceive() {
    if (HandshakePending()) {
        ContinueHandshake();
        return;
    }
    DoReceive();
}

// Reads until the socket has nothing more, the operation ends or reading is held. From the
// handlers called here WH_REPLY_WOULDBLOCK means to read on. Any other result means that the
// operation has ended or moved to another connection, so httpState and the buffer may be gone and
// the loop has to return at once.
int CHttpControlSocket::DoReceive(bool mayHold) {
    for (bool first = true;; first = false) {
        // At least one read is made in every call before a hold is considered. OnClose passes
        // false, because what is left on a closing connection has to be taken now.
        if (!first && mayHold && HoldReceive())
            return WH_REPLY_WOULDBLOCK;
        CSocket::SocketState const state = m_pSocket->GetState();
        if (!m_pBackend || (state != CSocket::connected && state != CSocket::closing))
            return WH_REPLY_WOULDBLOCK;

        if (!m_pRecvBuffer) {
            m_pRecvBuffer = std::make_unique<char[]>(receiveBufferSize);
            m_recvBufferPos = 0;
        }

        int error = 0;
        // New bytes go behind an unfinished line kept from the last read. There is room for them:
        // the line readers fail once 4096 bytes hold no line end, and a plain body leaves nothing
        // behind. A request for zero bytes could be mistaken for the end of the connection.
        int const read =
            m_pBackend->Read(m_pRecvBuffer.get() + m_recvBufferPos, receiveBufferSize - m_recvBufferPos, error);
        if (read < 0) {
            if (error == EAGAIN)
                return WH_REPLY_WOULDBLOCK;
            ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
            return WH_REPLY_ERROR;
        }

        m_pEngine->SetActive(1);

        if (!m_pCurOpData || m_pCurOpData->opId == cmd_connect || !m_pHttpOpData)
            return WH_REPLY_WOULDBLOCK; // nothing to read it for

        CHttpOpData& httpState = *m_pHttpOpData;
        if (!httpState.m_gotHeader) {
            // A connection that ends inside the header is an error, whatever has arrived so far.
            if (!read) {
                ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
                return WH_REPLY_ERROR;
            }
            m_recvBufferPos += static_cast<unsigned int>(read);
            int const result = ReadHeaderLines(httpState);
            if (result == (WH_REPLY_ALREADYCONNECTED | WH_REPLY_ERROR | WH_REPLY_WOULDBLOCK))
                return result;
            if (result != WH_REPLY_WOULDBLOCK)
                return result;
        } else if (httpState.m_transferEncoding == CHttpOpData::chunked) {
            // A chunked body announces its own end, so reaching the end of the connection here
            // means that the end was not seen.
            if (!read) {
                ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
                return WH_REPLY_ERROR;
            }
            m_recvBufferPos += static_cast<unsigned int>(read);
            int const result = DecodeChunks(httpState);
            if (result != WH_REPLY_WOULDBLOCK)
                return result;
        } else {
            if (!read) {
                // Without a length the body ends with the connection; with one, it must have all arrived.
                if (httpState.m_totalSize == -1 || httpState.m_receivedData == httpState.m_totalSize)
                    return HandleBody(nullptr, 0);
                ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
                return WH_REPLY_ERROR;
            }
            m_recvBufferPos += static_cast<unsigned int>(read);
            int const result = ProcessBodyBuffer(httpState);
            if (result != WH_REPLY_WOULDBLOCK)
                return result;
        }
    }
}

// Handles the body bytes now in the buffer. It is called for each read of the body and once at the
// end of the header, when the same read may have brought the first body bytes or none. A
// Content-Length of 0 is therefore completed without waiting for another read.
int CHttpControlSocket::ProcessBodyBuffer(CHttpOpData& state) {
    if (state.m_transferEncoding == CHttpOpData::chunked)
        return DecodeChunks(state);

    unsigned int length = m_recvBufferPos;
    // A plain body leaves nothing for the next read, so the position is reset before HandleBody,
    // which may end the operation and free the buffer.
    m_recvBufferPos = 0;
    // Bytes beyond the announced length are dropped: with a total of 100, 90 received and 30 in
    // the buffer, only 10 are passed on. The comparison is done in 64 bits, so the narrowing cast
    // cannot lose anything.
    if (state.m_totalSize >= 0 && static_cast<std::int64_t>(length) > state.m_totalSize - state.m_receivedData)
        length = static_cast<unsigned int>(state.m_totalSize - state.m_receivedData);
    if (length) {
        state.m_receivedData += length;
        int const result = HandleBody(m_pRecvBuffer.get(), length);
        if (result != WH_REPLY_WOULDBLOCK)
            return result;
    }
    // A server that keeps the connection open after the announced length has sent the whole body.
    if (state.m_totalSize >= 0 && state.m_receivedData == state.m_totalSize)
        return HandleBody(nullptr, 0);
    return WH_REPLY_WOULDBLOCK;
}

// Takes complete lines from the front of the buffer until the empty line that ends the header. An
// unfinished line stays there for the next read. The result is that of the body handling when the
// header ends here, or a special combination of codes when a redirect is connecting.
int CHttpControlSocket::ReadHeaderLines(CHttpOpData& state) {
    char* const buffer = m_pRecvBuffer.get();
    while (!state.m_gotHeader) {
        unsigned int lineLength = 0;
        bool complete = false;
        for (unsigned int i = 0; i < m_recvBufferPos; ++i) {
            if (buffer[i] != '\r')
                continue;
            // The "\r" is the last byte received, so its "\n" may still be on the way; this is an
            // unfinished line and no error.
            if (i + 1 >= m_recvBufferPos)
                break;
            if (buffer[i + 1] != '\n') {
                LogMessage(LogError, _("Malformed reply, server not sending proper line endings"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            lineLength = i;
            complete = true;
            break;
        }
        if (!complete) {
            if (m_recvBufferPos >= maxLineLength) {
                LogMessage(LogError, _("Too long header line"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            return WH_REPLY_WOULDBLOCK;
        }

        // The 2 is for the "\r\n". Both counters live in the state because the header may be
        // spread over several reads.
        state.m_headerLength += lineLength + 2;
        if (++state.m_headerLines > maxHeaderLines || state.m_headerLength > maxHeaderLength) {
            LogMessage(LogError, _("The server sent a response header of more than %d lines or %d bytes"),
                       maxHeaderLines, static_cast<int>(maxHeaderLength));
            ResetOperation(WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }

        wxString const line(buffer, *wxConvCurrent, lineLength);
        if (lineLength)
            LogMessageRaw(LogResponse, line);

        if (state.m_responseCode == -1) {
            state.m_responseString = line;
            // At least 16 bytes are required, which keeps the positions 9 to 11 read below inside
            // the received data.
            if (m_recvBufferPos < 16 || !StartsWith(buffer, lineLength, "HTTP/1.")) {
                LogMessage(LogError, _("Invalid HTTP Response"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            if (buffer[9] < '1' || buffer[9] > '5' || buffer[10] < '0' || buffer[10] > '9' || buffer[11] < '0' ||
                buffer[11] > '9') {
                LogMessage(LogError, _("Invalid response code"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            // In "HTTP/1.1 200 OK" the code stands at positions 9 to 11, giving 2 * 100 + 0 * 10 +
            // 0 = 200. Codes from 400 on end the download at once, without reading the rest of the
            // header.
            state.m_responseCode = (buffer[9] - '0') * 100 + (buffer[10] - '0') * 10 + buffer[11] - '0';
            if (state.m_responseCode >= 400) {
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            if (state.m_responseCode == 305) {
                LogMessage(LogError, _("Unsupported redirect"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
        } else if (lineLength == 0) {
            // Removes the empty line, so that the buffer starts with the first byte of the body
            // when ProcessBodyBuffer takes over.
            std::memmove(buffer, buffer + 2, m_recvBufferPos - 2);
            m_recvBufferPos -= 2;

            if (state.m_responseCode < 300) {
                state.m_gotHeader = true;
                return ProcessBodyBuffer(state);
            }

            // A redirect: the same download goes on from the new location on a new connection.
            if (state.m_redirectionCount++ == 5) {
                // Five redirects are followed: the counter is 0 to 4 when they are checked, and
                // the sixth finds 5. ClearHttpState leaves the counter alone, or a loop of
                // redirects would never end.
                LogMessage(LogError, _("Too many redirects"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            // ClearHttpState frees the receive buffer, so the local pointer buffer is invalid from
            // here on. Each way out of this branch returns instead of going back to the loop.
            ResetSocket();
            ClearHttpState(state);

            wxString location = state.m_newLocation;
            ProtocolId protocol = HTTP;
            int const scheme = location.Find(L"://");
            if (scheme != wxNOT_FOUND) {
                protocol = CServerRecord::GetProtocolFromPrefix(location.Left(scheme));
                location = location.Mid(scheme + 3);
            }
            int const slash = location.Find('/');
            if (slash != wxNOT_FOUND)
                location.Truncate(slash);
            unsigned long port = 0;
            // Searches from the end, since an IPv6 host contains colons itself. "host:8080" gives
            // "host" and 8080. If the text ends with "]", the last colon belongs to the address,
            // nothing is cut off and the default port of the protocol applies.
            int const colon = location.Find(':', true);
            if (colon != wxNOT_FOUND && location.Mid(colon + 1).ToULong(&port) && port >= 1 && port <= 65535 &&
                !location.EndsWith(L"]")) {
                location.Truncate(colon);
            } else {
                port = protocol == HTTPS ? 443 : 80;
                if (colon != wxNOT_FOUND && !location.EndsWith(L"]"))
                    location.Truncate(colon);
            }
            // A location that begins with a slash names no host and is empty by now. Control
            // characters are refused because the host goes into the Host line of the next request.
            if (location.empty() || HasControlCharacter(location)) {
                LogMessage(LogError, _("Redirection to invalid address"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            // A download from a secured server follows redirects only within that server.
            if (m_pCurrentServer->GetProtocol() == HTTPS &&
                (protocol != HTTPS || ConvertHostName(location).Lower() != m_pCurrentServer->GetHost().Lower() ||
                 port != m_pCurrentServer->GetPort())) {
                LogMessage(LogError, _("Redirection away from the secured server refused"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            state.m_newHostWithPort = wxString::Format(L"%s:%d", location, static_cast<int>(port));

            // A pending connection is reported with a combination of codes of its own. DoReceive
            // passes it on, and OnClose recognizes by it that the transfer now lives on a new
            // connection and must not be reset.
            int const result =
                InternalConnect(ConvertHostName(location), static_cast<unsigned short>(port), protocol == HTTPS);
            if (result == WH_REPLY_WOULDBLOCK)
                return WH_REPLY_ALREADYCONNECTED | WH_REPLY_ERROR | WH_REPLY_WOULDBLOCK;
            return result;
        } else if (lineLength > 10 && StartsWith(buffer, lineLength, "Location: ")) {
            state.m_newLocation = wxString(buffer + 10, *wxConvCurrent, lineLength - 10);
        } else if (lineLength > 19 && StartsWith(buffer, lineLength, "Transfer-Encoding: ")) {
            // Only "chunked" changes how the body is read; identity and unknown both take the path
            // that relies on Content-Length or the end of the connection.
            wxString const encoding(buffer + 19, *wxConvCurrent, lineLength - 19);
            if (encoding == L"chunked")
                state.m_transferEncoding = CHttpOpData::chunked;
            else if (encoding == L"identity")
                state.m_transferEncoding = CHttpOpData::identity;
            else
                state.m_transferEncoding = CHttpOpData::unknown;
        } else if (lineLength > 16 && StartsWith(buffer, lineLength, "Content-Length: ")) {
            std::int64_t size = 0;
            bool valid = true;
            for (unsigned int i = 16; i < lineLength && valid; ++i) {
                char const c = buffer[i];
                // The limit is tested before multiplying, so size * 10 + digit cannot overflow.
                // Signs, spaces and other non-digits make the value invalid; "120" is built up as
                // 1, 12, 120.
                if (c < '0' || c > '9' || size > (INT64_MAX - (c - '0')) / 10)
                    valid = false;
                else
                    size = size * 10 + (c - '0');
            }
            if (!valid) {
                LogMessage(LogError, _("Malformed header: %s"), _("Invalid Content-Length"));
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            state.m_totalSize = size;
        }

        // Moves the rest to the front, so the next pass finds its line at the start of the buffer.
        // The regions may overlap, hence memmove.
        std::memmove(buffer, buffer + lineLength + 2, m_recvBufferPos - lineLength - 2);
        m_recvBufferPos -= lineLength + 2;
    }
    return WH_REPLY_WOULDBLOCK;
}

// Decodes as much of the chunked body as the buffer holds and keeps its place in m_chunkData
// between reads. For "5\r\nhello\r\n0\r\n\r\n" it reads size 5, passes on "hello", expects the
// empty line after it, takes size 0 as the start of the trailer, and ends the body at the last
// empty line.
int CHttpControlSocket::DecodeChunks(CHttpOpData& state) {
    char* const buffer = m_pRecvBuffer.get();
    char* p = buffer;
    unsigned int length = m_recvBufferPos;

    auto fail = [this](const wxString& reason) {
        LogMessage(LogError, _("Malformed chunk data: %s"), reason);
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    };

    while (length) {
        // Chunk data is passed on as it comes, without waiting for the whole chunk. With size 1000
        // and 300 bytes present, 300 are handed over and 700 remain for later reads.
        if (state.m_chunkData.size > 0 && !state.m_chunkData.getTrailer) {
            unsigned int dataLength = length;
            if (static_cast<std::int64_t>(dataLength) > state.m_chunkData.size)
                dataLength = static_cast<unsigned int>(state.m_chunkData.size);
            state.m_receivedData += dataLength;
            int const result = HandleBody(p, dataLength);
            if (result != WH_REPLY_WOULDBLOCK)
                return result;
            state.m_chunkData.size -= dataLength;
            p += dataLength;
            length -= dataLength;
            // The data is followed by a line end of its own, which must be taken off before the
            // next size line is read.
            if (state.m_chunkData.size == 0)
                state.m_chunkData.terminateChunk = true;
            continue;
        }

        unsigned int lineLength = 0;
        bool complete = false;
        for (unsigned int i = 0; i < length; ++i) {
            if (p[i] != '\r')
                continue;
            if (i + 1 >= length)
                break;
            if (p[i + 1] != '\n')
                return fail(_("Wrong line endings"));
            lineLength = i;
            complete = true;
            break;
        }
        if (!complete) {
            // No line end in sight yet: wait for more, but only up to the limit, so that what is
            // kept leaves room in the buffer.
            if (length >= maxLineLength)
                return fail(_("Line length exceeded"));
            break;
        }

        if (state.m_chunkData.terminateChunk) {
            if (lineLength)
                return fail(_("Chunk data improperly terminated"));
            state.m_chunkData.terminateChunk = false;
        } else if (!state.m_chunkData.getTrailer) {
            std::int64_t size = 0;
            for (unsigned int i = 0; i < lineLength; ++i) {
                char const c = p[i];
                // Whatever follows the number, such as a chunk extension after ";", is ignored.
                if (c == ';' || c == ' ')
                    break;
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else if (c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else
                    return fail(_("Invalid chunk size"));
                // Checked before the shift by one hex digit: up to this limit size * 16 + 15 still
                // fits into 64 bits. "1A3" is built up as 1, 26, 419.
                if (size > (INT64_MAX >> 4))
                    return fail(_("Invalid chunk size"));
                size = size * 16 + digit;
            }
            // Size 0 marks the last chunk. From then on lines are trailer lines, which are skipped
            // until an empty one comes.
            if (size == 0)
                state.m_chunkData.getTrailer = true;
            else
                state.m_chunkData.size = size;
        } else if (lineLength == 0) {
            // The empty line after the trailer ends the body.
            m_recvBufferPos = 0;
            return HandleBody(nullptr, 0);
        }

        p += lineLength + 2;
        length -= lineLength + 2;
    }

    // Keeps the unfinished line at the front of the buffer, where the next read appends to it. If
    // nothing was consumed it is already there.
    if (p != buffer && length)
        std::memmove(buffer, p, length);
    m_recvBufferPos = length;
    return WH_REPLY_WOULDBLOCK;
}

// A null p with length 0 signals the end of the body; other calls carry decoded body bytes. After
// the end signal the operation is over.
int CHttpControlSocket::HandleBody(const char* p, unsigned int len) {
    if (GetCurrentCommandId() == cmd_transfer)
        return CargoholdParseResponse(p, len);
    LogMessage(LogTraceWarning, L"No action for parsing data for command %d", GetCurrentCommandId());
    ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

// Returns WH_REPLY_WOULDBLOCK while more data is expected. At the end of the body Finish must come
// before ResetOperation, which discards a temporary file that has not yet been moved into place.
int CHttpControlSocket::CargoholdParseResponse(const char* p, unsigned int len) {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::CargoholdParseResponse(%p, %d)", static_cast<const void*>(p),
               static_cast<int>(len));
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty m_pCurOpData");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const data = static_cast<CHttpCargoholdOpData*>(m_pCurOpData);

    if (!p) {
        if (int const error = data->Finish()) {
            LogMessage(LogError, _("Failed to write to file %s"), data->localFile);
            LogMessage(LogError, L"%s", wxSysErrorMsgStr(error));
            return ResetOperation(WH_REPLY_ERROR);
        }
        return ResetOperation(WH_REPLY_OK);
    }

    // Set up with the first body bytes because the header has been read by then. The total is -1
    // if the server gave no length.
    if (!m_pTransferStatus) {
        InitTransferStatus(data->m_totalSize, 0, false);
        SetTransferStatusStartTime();
    }

    if (!data->HasFile()) {
        // The receive buffer is used again for the next read, so the engine gets a copy. The block
        // is handed to the notification and not freed here.
        char* const block = new char[len];
        std::memcpy(block, p, len);
        m_pEngine->AddNotification(new CDataNotification(block, static_cast<int>(len)));
    } else if (!data->Write(p, len)) {
        LogMessage(LogError, _("Failed to write to file %s"), data->localFile);
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }

    SetTransferStatusMadeProgress();
    UpdateTransferStatus(len);
    return WH_REPLY_WOULDBLOCK;
}

// A failed connect step ends the transfer with the same code; after a successful one the request
// is sent on the new connection.
int CHttpControlSocket::CargoholdSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::CargoholdSubcommandResult(%d)", prevResult);
    if (prevResult != WH_REPLY_OK) {
        ResetOperation(prevResult);
        return WH_REPLY_ERROR;
    }
    return CargoholdSend();
}

// Makes the state ready for a second response within the same transfer. The redirect counter and
// the new location are deliberately left: the one limits the chain, the other is still needed for
// the next request. Pointers into the receive buffer become invalid.
void CHttpControlSocket::ClearHttpState(CHttpOpData& state) {
    FreeReceiveBuffer();
    state.m_gotHeader = false;
    state.m_headerLines = 0;
    state.m_headerLength = 0;
    state.m_responseCode = -1;
    state.m_totalSize = -1;
    state.m_receivedData = 0;
    state.m_transferEncoding = CHttpOpData::unknown;
    state.m_chunkData.getTrailer = false;
    state.m_chunkData.terminateChunk = false;
    state.m_chunkData.size = 0;
}

void CHttpControlSocket::FreeReceiveBuffer() {
    m_pRecvBuffer.reset();
    m_recvBufferPos = 0;
}

int CHttpControlSocket::SendNextCommand() {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::SendNextCommand()");
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"SendNextCommand called without active operation");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    // The operation waits for an answer, for example about an existing file. Going on now would
    // act before the decision is made; SetAsyncRequestReply clears the flag.
    if (m_pCurOpData->waitForAsyncRequest) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Waiting for async request, ignoring SendNextCommand");
        return WH_REPLY_WOULDBLOCK;
    }
    if (m_pCurOpData->opId == cmd_transfer)
        return CargoholdSend();
    LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown opID (%d) in SendNextCommand",
                         m_pCurOpData->opId);
    ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

// Receives the outcome of a nested step while the transfer is the current operation again, and
// passes it on to the transfer.
int CHttpControlSocket::ParseSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::SendNextCommand(%d)", prevResult);
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"SendNextCommand called without active operation");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    if (m_pCurOpData->opId == cmd_transfer)
        return CargoholdSubcommandResult(prevResult);
    LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown opID (%d) in SendNextCommand",
                         m_pCurOpData->opId);
    ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

void CHttpControlSocket::OnClose(int error) {
    LogMessage(LogTraceVerbose, L"CHttpControlSocket::OnClose(%d)", error);
    if (error) {
        LogMessage(LogError, _("Disconnected from server: %s"), CSocket::GetErrorDescription(error));
        ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
        return;
    }
    // What the server sent before closing is all read now: the end of the body is decided below.
    if (DoReceive(false) == (WH_REPLY_ALREADYCONNECTED | WH_REPLY_ERROR | WH_REPLY_WOULDBLOCK))
        return;
    // Reached with a transfer only if DoReceive has not already ended it. With a connect step on
    // top, pNextOpData is set and the response does not count as finished.
    if (m_pCurOpData && m_pCurOpData->opId == cmd_transfer && !m_pCurOpData->pNextOpData && m_pHttpOpData) {
        CHttpOpData const& state = *m_pHttpOpData;
        // A chunked body is complete once the chunk of size 0 has been seen, even without the end
        // of the trailer. A plain one needs its full length, or no announced length at all, where
        // the close itself is the end.
        bool const complete = state.m_transferEncoding == CHttpOpData::chunked
                                  ? state.m_chunkData.getTrailer
                                  : (state.m_totalSize == -1 || state.m_receivedData == state.m_totalSize);
        if (state.m_gotHeader && complete) {
            HandleBody(nullptr, 0);
            return;
        }
    }
    // What is still active here was cut off, so it ends with an error and its temporary file is
    // not moved to the target.
    if (m_pCurOpData)
        ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED);
}

bool CHttpControlSocket::SetAsyncRequestReply(CAsyncRequestNotification* pNotification) {
    if (m_pCurOpData) {
        if (!m_pCurOpData->waitForAsyncRequest) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                 L"Not waiting for request reply, ignoring request reply %d",
                                 pNotification->GetRequestID());
            return false;
        }
        // Cleared before the answer is handled, because SendNextCommand does nothing while it is
        // set.
        m_pCurOpData->waitForAsyncRequest = false;
    }

    switch (pNotification->GetRequestID()) {
    case reqId_fileexists: {
        if (!m_pCurOpData || m_pCurOpData->opId != cmd_transfer) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                 L"No or invalid operation in progress, ignoring request reply %d",
                                 pNotification->GetRequestID());
            return false;
        }
        auto* const answer = static_cast<CFileExistsNotification*>(pNotification);
        if (answer->overwriteAction == CFileExistsNotification::resume) {
            // A download over HTTP always starts from the beginning.
            ResetOperation(WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);
            return true;
        }
        return SetFileExistsAction(answer);
    }
    case reqId_certificate:
        return true;
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown request %d", pNotification->GetRequestID());
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return false;
    }
}

// Ends the operation on top. For a transfer, Discard removes an unfinished file; after a
// successful Finish it has nothing left to do.
int CHttpControlSocket::ResetOperation(int nErrorCode) {
    if (m_pCurOpData && m_pCurOpData->opId == cmd_transfer)
        static_cast<CHttpCargoholdOpData*>(m_pCurOpData)->Discard();

    // Only a nested step has ended. Socket, response state and buffer are kept, since the transfer
    // below goes on with this connection.
    if (m_pCurOpData && m_pCurOpData->pNextOpData)
        return CRealControlSocket::ResetOperation(nErrorCode);

    CSocket::SocketState const state = m_pSocket ? m_pSocket->GetState() : CSocket::idle;
    if (m_pBackend && (state == CSocket::connected || state == CSocket::closing)) {
        if (nErrorCode == WH_REPLY_OK)
            LogMessage(LogStatus, _("Disconnected from server"));
        else
            LogMessage(LogError, _("Disconnected from server"));
    }
    if (m_pSocket)
        ResetSocket();
    // The pointer refers into the operation data, so it is cleared before the base class finishes
    // the operation.
    m_pHttpOpData = nullptr;
    FreeReceiveBuffer();
    return CRealControlSocket::ResetOperation(nErrorCode);
}
