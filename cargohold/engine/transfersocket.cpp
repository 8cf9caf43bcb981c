/*
 * Runs one FTP data connection for a listing, a download, an upload or a resume test. The control
 * socket sets it up passively or actively, and SetActive lets data flow; events arriving earlier
 * are remembered and replayed. Socket events drive OnReceive, OnSend and OnClose, while events of
 * the I/O thread restart them when a file buffer is ready. Bytes pass through a chain of backends,
 * with TLS on top of the plain socket when the data channel is protected. Whatever ends the
 * transfer goes through TransferEnd, which keeps the first reason and tells the engine once.
 */
#include "transfersocket.h"

#include "ftpcontrolsocket.h"
#include "engineprivate.h"
#include "enginehelpers.h"
#include "iothread.h"
#include "launchvalues.h"
#include "listingparser.h"
#include "optionsbase.h"
#include "proxysocket.h"
#include "socket.h"
#include "tlsbackend.h"

#include <wx/intl.h>

#include <cerrno>
#include <cstdio>

namespace {

// The next port of the limited active-mode range, shared by every transfer socket of the process.
int nextActivePort = 0;

// Relaying needs a positive controller id, and a force value of exactly 1 turns it off; any other
// force value leaves it on.
bool RelayMode() {
    return LaunchForceDataOrigin != 1 && LaunchControllerId > 0;
}

} // namespace

CTransferSocket::CTransferSocket(CWharfsideEnginePrivate* pEngine, CFtpControlSocket* pControlSocket,
                                 DataMode transferMode)
    : m_pEngine(pEngine), m_pControlSocket(pControlSocket), m_transferMode(transferMode) {
    // Binding alone brings no events: SetActive registers this object with the I/O thread, and the
    // destructor takes it off again.
    Bind(whEVT_IO_THREAD, &CTransferSocket::OnIOThreadEvent, this);
}

CTransferSocket::~CTransferSocket() {
    // A reason must stand before FinalizeWrite runs below. With one set, FinalizeWrite still hands
    // the last partly filled buffer to the I/O thread but returns before TransferEnd, so an object
    // being destroyed sends the engine no event.
    if (m_transferEndReason == outcome_none)
        m_transferEndReason = outcome_success;
    ResetSocket();
    if (m_transferMode == mode_upload || m_transferMode == mode_download) {
        if (CIOThread* const thread = GetIOThread()) {
            if (m_transferMode == mode_download)
                FinalizeWrite();
            thread->SetEventHandler(nullptr);
        }
    }
    // Events already queued for this object would otherwise be delivered after it is gone.
    CSocketEventDispatcher::Get().DropQueued(static_cast<CSocketEventHandler*>(this));
}

// The backends work on the socket, so they go before it. m_pBackend heads the chain, while
// m_pSocketBackend and m_pTlsBackend only point into it; they are cleared here and not deleted.
// Calling this with nothing open is harmless, as each pointer is null after the first run.
void CTransferSocket::ResetSocket() {
    delete m_pProxyBackend;
    m_pProxyBackend = nullptr;
    delete m_pSocketServer;
    m_pSocketServer = nullptr;
    delete m_pBackend;
    m_pBackend = nullptr;
    m_pSocketBackend = nullptr;
    m_pTlsBackend = nullptr;
    delete m_pSocket;
    m_pSocket = nullptr;
}

CIOThread* CTransferSocket::GetIOThread() {
    return m_pControlSocket->GetIOThread();
}

// Compares two addresses by meaning and not by spelling. Both go through the same normalising
// steps, and an unknown address on either side counts as a mismatch, so a connection whose origin
// cannot be told is refused.
bool CTransferSocket::IsSamePeer(const wxString& controlPeer, const wxString& dataPeer) {
    if (controlPeer.empty() || dataPeer.empty())
        return false;
    auto normalise = [](wxString address) {
        // An IPv4 peer seen on a dual-stack listener carries the mapped prefix.
        address.MakeLower();
        // Only the dotted form loses the seven characters of the prefix. A mapped address written
        // wholly in hexadecimal has no dot, keeps its prefix and goes on to the long form like
        // other IPv6 addresses.
        if (address.StartsWith(L"::ffff:") && address.Find('.') != wxNOT_FOUND)
            address = address.Mid(7);
        if (address.StartsWith(L"[") && address.EndsWith(L"]"))
            address = address.Mid(1, address.size() - 2);
        // The long form makes a shortened and a fully written IPv6 address equal. Where there is
        // none, the lower-case text itself is compared.
        wxString const longForm = GetIpv6LongForm(address);
        return longForm.empty() ? address : longForm;
    };
    return normalise(controlPeer) == normalise(dataPeer);
}

// Starts the outgoing connection and returns before it is made; true means only that the attempt
// is under way. Its result comes later as a connection event in OnSocketEvent. On false the socket
// has been removed again and no end event was sent, so the caller has to deal with the failure.
bool CTransferSocket::SetupPassiveTransfer(wxString host, int port) {
    ResetSocket();
    m_pSocket = new CSocket(this);
    m_controlPeer = m_pControlSocket->GetPeerIP();

    if (m_pControlSocket->GetProxyType()) {
        m_pProxyBackend = new CProxySocket(this, m_pSocket, m_pControlSocket);
        // The handshake is given the server's address as its destination before host and port are
        // overwritten with the proxy's, which is where the TCP connection really goes. Only
        // EINPROGRESS is accepted here, since nothing can have been completed before connecting.
        int const result = m_pProxyBackend->Handshake(m_pControlSocket->GetProxyType(), host,
                                                      static_cast<unsigned int>(port),
                                                      m_pControlSocket->GetProxyUser(),
                                                      m_pControlSocket->GetProxyPass());
        if (result != EINPROGRESS) {
            ResetSocket();
            return false;
        }
        host = m_pControlSocket->GetProxyHost();
        port = m_pControlSocket->GetProxyPort();
    }

    COptionsBase& options = m_pEngine->GetOptions();
    m_pSocket->SetBufferSizes(options.GetOptionNumber(OPTION_SOCKET_BUFFERSIZE_RECV),
                              options.GetOptionNumber(OPTION_SOCKET_BUFFERSIZE_SEND));
    m_received = 0;

    int result;
    if (!RelayMode()) {
        m_relayed = false;
        result = m_pSocket->Connect(host, port);
    } else {
        m_relayed = true;
        // The connection goes to a local port, so the port the server announced is kept for
        // SendToken, which puts it into the token.
        m_relayPort = port;
        result = m_pSocket->Connect(L"127.0.0.1", static_cast<int>(static_cast<std::uint32_t>(LaunchMainPort)));
    }
    // Zero and EINPROGRESS both count as started; other results are immediate failures.
    if (result != 0 && result != EINPROGRESS) {
        ResetSocket();
        return false;
    }
    return true;
}

// Listens on the control connection's own address and family, so the server can reach the port the
// same way it reaches the control connection. The caller owns the socket returned; null means this
// port could not be used, which is logged but does not end the transfer, because another port may
// still work.
CSocket* CTransferSocket::CreateSocketServer(int port) {
    auto* const socket = new CSocket(this);
    int const result = socket->Listen(m_pControlSocket->GetAddressFamily(), port, m_pControlSocket->GetLocalIP());
    if (result) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"Could not listen on port %d: %s", port,
                                     CSocket::GetErrorDescription(result));
        delete socket;
        return nullptr;
    }
    COptionsBase& options = m_pEngine->GetOptions();
    socket->SetBufferSizes(options.GetOptionNumber(OPTION_SOCKET_BUFFERSIZE_RECV),
                           options.GetOptionNumber(OPTION_SOCKET_BUFFERSIZE_SEND));
    return socket;
}

CSocket* CTransferSocket::CreateSocketServer() {
    COptionsBase& options = m_pEngine->GetOptions();
    if (!options.GetOptionNumber(OPTION_LIMITPORTS))
        return CreateSocketServer(0);

    int low = options.GetOptionNumber(OPTION_LIMITPORTS_LOW);
    int const high = options.GetOptionNumber(OPTION_LIMITPORTS_HIGH);
    // A reversed range shrinks to the single port high, so the random choice and the loop below
    // have a valid range.
    if (high < low)
        low = high;
    // The first use, or a changed range, starts at a random port within the limits. Otherwise the
    // counter goes on where the last transfer stopped, so consecutive transfers do not ask for the
    // same port again while the range has others.
    if (nextActivePort < low || nextActivePort > high)
        nextActivePort = GetRandomNumber(low, high);
    // Tries each port of the range once, wrapping at the top. With a range of 5000 to 5002 and the
    // counter at 5002, the order is 5002, 5000, 5001, and the counter ends at 5002 again. Null
    // comes back only when none of them could be opened.
    for (int i = 0; i <= high - low; ++i) {
        int const port = nextActivePort++;
        if (nextActivePort > high)
            nextActivePort = low;
        if (CSocket* const socket = CreateSocketServer(port))
            return socket;
    }
    return nullptr;
}

// Opens the listener and returns the argument that tells the server where to connect. An empty
// string means failure, with no listener left behind. The peer address of the control connection
// is stored first because OnAccept measures each incoming connection against it.
wxString CTransferSocket::SetupActiveTransfer(const wxString& localIP) {
    ResetSocket();
    m_controlPeer = m_pControlSocket->GetPeerIP();
    m_pSocketServer = CreateSocketServer();
    if (!m_pSocketServer) {
        m_pControlSocket->LogMessage(LogTraceWarning, L"CreateSocketServer failed");
        return wxString();
    }
    int error = 0;
    int const port = m_pSocketServer->GetLocalPort(error);
    if (port == -1) {
        delete m_pSocketServer;
        m_pSocketServer = nullptr;
        m_pControlSocket->LogMessage(LogTraceWarning, L"GetLocalPort failed: %s", CSocket::GetErrorDescription(error));
        return wxString();
    }
    // An IPv6 address does not fit the comma form, so it takes the extended one, where 2 stands
    // for IPv6 and the port is written as one number.
    if (m_pSocketServer->GetAddressFamily() == AddressFamily::ipv6)
        return wxString::Format(L"|2|%s|%d|", localIP, port);
    // The port is sent as its high and low byte: 50000 becomes 195,80, since 195 * 256 + 80 =
    // 50000. The dots of the address then turn into commas, giving six numbers in one list.
    wxString argument = localIP + wxString::Format(L",%d,%d", port / 256, port % 256);
    argument.Replace(L".", L",");
    return argument;
}

bool CTransferSocket::SendToken() {
    std::string const token = CRealControlSocket::FormatConnectionToken(LaunchControllerId, m_relayPort);
    if (token.empty())
        return false;
    // The relay reads exactly 20 bytes before anything else; the socket is fresh, so they fit its buffer.
    int error = 0;
    int const written = m_pSocket->Write(token.data(), static_cast<unsigned int>(token.size()), error);
    std::printf("generate: %s\n", token.c_str());
    std::fflush(stdout);
    // A partial write is a failure just like an error. Nothing here keeps the rest of the token
    // for a later attempt.
    return written == static_cast<int>(token.size());
}

// Sorts events by the phase the connection is in: proxy handshake first, then listening, then the
// data connection itself. The proxy backend and the listener mark the first two phases simply by
// existing, so each must be deleted and cleared before the next phase can receive its events.
void CTransferSocket::OnSocketEvent(CSocketEvent& event) {
    if (m_transferEndReason != outcome_none)
        return; // a relayed socket held after the end: nothing on it matters any more
    if (m_pProxyBackend) {
        if (event.GetType() == CSocketEvent::connection && !event.GetError()) {
            // The proxy backend lets go of the socket before it is deleted, because the same
            // socket goes on as the data connection. The pointer is cleared before OnConnect so
            // that later events reach the switch below.
            m_pProxyBackend->Detach();
            delete m_pProxyBackend;
            m_pProxyBackend = nullptr;
            OnConnect();
        } else if (event.GetType() == CSocketEvent::connection || event.GetType() == CSocketEvent::close) {
            m_pControlSocket->LogMessage(LogError, _("Proxy handshake failed: %s"),
                                         CSocket::GetErrorDescription(event.GetError()));
            TransferEnd(outcome_failure);
        }
        return;
    }

    if (m_pSocketServer) {
        if (event.GetType() == CSocketEvent::connection)
            OnAccept(event.GetError());
        else
            m_pControlSocket->LogMessage(LogTraceInfo, L"Unhandled socket event %d from listening socket",
                                         static_cast<int>(event.GetType()));
        return;
    }

    switch (event.GetType()) {
    case CSocketEvent::trying_address:
        break;
    case CSocketEvent::connection:
        if (event.GetError()) {
            // The data connection could not be made: nothing will ever arrive on it.
            m_pControlSocket->LogMessage(LogError, _("The data connection could not be established: %s"),
                                         CSocket::GetErrorDescription(event.GetError()));
            m_connectFailed = true;
            TransferEnd(outcome_connection_failure);
            break;
        }
        // The token has to leave before OnConnect, which may start a TLS handshake; handshake
        // bytes ahead of the token would be taken for the token.
        if (m_relayed && !SendToken()) {
            m_pControlSocket->LogMessage(LogError, _("The connection token could not be sent"));
            TransferEnd(outcome_connection_failure);
            break;
        }
        OnConnect();
        break;
    case CSocketEvent::read:
        OnReceive();
        break;
    case CSocketEvent::write:
        OnSend();
        break;
    case CSocketEvent::close:
        OnClose(event.GetError());
        break;
    default:
        m_pControlSocket->LogMessage(LogTraceInfo, L"Unhandled socket event %d", static_cast<int>(event.GetType()));
        break;
    }
}

// May be called repeatedly: an existing backend, perhaps already wrapped in TLS, is left alone. It
// fails only without a socket. OnClose relies on this when a close arrives before OnConnect had
// made a backend.
bool CTransferSocket::CreateBackend() {
    if (m_pBackend)
        return true;
    if (!m_pSocket)
        return false;
    m_pSocketBackend = new CSocketBackend(this, *m_pSocket);
    m_pBackend = m_pSocketBackend;
    return true;
}

// Ends a protected upload after the last byte of the file was written. The flag goes up first:
// from then on OnSend does nothing and OnReceive leads to ReadUntilClosed. The TLS closing message
// is sent before the TCP sending side is shut, as nothing can follow that.
void CTransferSocket::FinishTlsUpload() {
    m_uploadClosing = true;
    m_pTlsBackend->Shutdown();
    if (m_pSocket)
        m_pSocket->ShutdownWrite();
    ReadUntilClosed();
}

// Discards whatever the server still sends and waits for its end of the connection. EAGAIN returns
// and leaves the next read or close event to continue; once the close event has come, EAGAIN means
// nothing more will arrive and ends the transfer as well.
void CTransferSocket::ReadUntilClosed() {
    char buffer[4096];
    for (;;) {
        int error = 0;
        int const read = m_pBackend->Read(buffer, sizeof(buffer), error);
        if (read > 0)
            continue;
        if (read < 0 && error == EAGAIN && !m_onCloseCalled)
            return;
        // Closed (or reset) after all was sent: the server's reply tells whether the file arrived.
        TransferEnd(outcome_success);
        return;
    }
}

// Tells a read that was held back by the inbound rate limit from one that found the socket empty.
// After a close both appear as EAGAIN, but only the empty socket means the data is finished;
// ending on the other would cut off bytes still to be read.
bool CTransferSocket::InboundWaiting() const {
    return m_pSocketBackend && m_pSocketBackend->IsWaiting(RATE_INBOUND);
}

bool CTransferSocket::TlsHandshakePending() const {
    return m_pTlsBackend && !m_pTlsBackend->Established();
}

void CTransferSocket::StartTls() {
    CTlsBackend* const control = m_pControlSocket->GetTlsBackend();
    auto* const tls = new CTlsBackend(this, m_pBackend);
    // The new backend is put in the members before it is initialised, so a failure below can go
    // through TransferEnd, which deletes the whole chain.
    m_pBackend = tls;
    m_pTlsBackend = tls;
    wxString error;
    // The data connection takes its session from the control connection's TLS, so it cannot start
    // when the control connection has none.
    if (!control || !tls->InitResumed(*control, error)) {
        m_pControlSocket->LogMessage(LogError, _("Failed to initialize TLS: %s"), error);
        TransferEnd(outcome_connection_failure);
        return;
    }
    ContinueTlsHandshake();
}

// Takes the handshake one step further. StartTls makes the first call; while EAGAIN comes back,
// OnReceive, OnSend and OnClose call it again instead of touching data. No file or listing byte
// moves before both the handshake and the certificate comparison have succeeded.
void CTransferSocket::ContinueTlsHandshake() {
    wxString reason;
    int const result = m_pTlsBackend->Handshake(reason);
    if (result == EAGAIN)
        return;
    if (result != 0) {
        m_pControlSocket->LogMessage(LogError, _("TLS handshake of the data connection failed: %s"), reason);
        TransferEnd(outcome_connection_failure);
        return;
    }
    // The data must come from the server the user trusted on the control connection.
    CTlsBackend* const control = m_pControlSocket->GetTlsBackend();
    if (!control || !m_pTlsBackend->SamePeerAs(*control)) {
        m_pControlSocket->LogMessage(LogError,
                                     _("The data connection's certificate is not the control connection's"));
        TransferEnd(outcome_connection_failure);
        return;
    }
    m_pControlSocket->LogMessage(LogTraceInfo, L"TLS data connection established (%s), session %s",
                                 m_pTlsBackend->GetProtocolDescription(),
                                 m_pTlsBackend->SessionResumed() ? L"resumed" : L"not resumed");
    // Whatever the handshake's events held back runs now, or once the transfer command went out.
    m_postponedReceive = true;
    m_postponedSend = true;
    if (m_bActive)
        TriggerPostponedEvents();
}

// Common continuation of a direct connect, a finished proxy handshake and an accepted connection.
// It prepares the backend and then either starts TLS, which sets the postponed flags itself when
// done, or lets data flow at once if SetActive has already run.
void CTransferSocket::OnConnect() {
    m_pControlSocket->MarkActivity();
    m_pControlSocket->LogMessage(LogTraceVerbose, L"CTransferSocket::OnConnect");
    if (!m_pSocket) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"CTransferSocket::OnConnect called without socket");
        return;
    }
    CreateBackend();
    if (m_pControlSocket->ProtectDataChannel() && !m_pTlsBackend) {
        StartTls();
        return;
    }
    // A server that connects to us has mostly sent its data by the time the connection is taken: reading at once
    // spares the round through the socket's worker. Finding nothing arms the read event as usual.
    if (m_transferMode != mode_upload)
        m_postponedReceive = true;
    if (m_bActive)
        TriggerPostponedEvents();
}

void CTransferSocket::OnAccept(int error) {
    m_pControlSocket->MarkActivity();
    m_pControlSocket->LogMessage(LogTraceVerbose, L"CTransferSocket::OnAccept(%d)", error);
    if (!m_pSocketServer) {
        m_pControlSocket->LogMessage(LogTraceWarning, L"No socket server in OnAccept");
        return;
    }
    // Every waiting connection is taken: only finding none arms the listener's next event.
    CSocket* socket = nullptr;
    while (!socket) {
        int acceptError = 0;
        socket = m_pSocketServer->Accept(acceptError);
        if (!socket) {
            // An empty queue keeps the listener open and waits for the next event. A real accept
            // error ends the transfer, since the server has no other way in.
            if (acceptError == EAGAIN)
                m_pControlSocket->LogMessage(LogTraceVerbose, L"No pending connection");
            else {
                m_pControlSocket->LogMessage(LogStatus, _("Could not accept connection: %s"),
                                             CSocket::GetErrorDescription(acceptError));
                TransferEnd(outcome_connection_failure);
            }
            return;
        }
        // Only the server may deliver the data; anyone else who found the port is turned away.
        wxString const peer = socket->GetPeerIP(true);
        if (!IsSamePeer(m_controlPeer, peer)) {
            m_pControlSocket->LogMessage(LogStatus,
                                         _("Rejected data connection from %s, which is not the server %s"), peer,
                                         m_controlPeer);
            // A refused connection does not end the transfer: the loop goes on to the next waiting
            // one, so a stranger arriving first cannot take the server's place.
            delete socket;
            socket = nullptr;
        }
    }
    m_pSocket = socket;
    // One data connection is enough, so the port closes now. The pointer must be null before
    // OnConnect, because OnSocketEvent treats every event as the listener's while it is set.
    delete m_pSocketServer;
    m_pSocketServer = nullptr;
    OnConnect();
}

// False until a size has been announced. Without one, only the closing of the connection marks the
// end of the data.
bool CTransferSocket::ReceivedExpectedSize() const {
    return m_hasExpectedSize && static_cast<std::uint64_t>(m_received) == m_expectedSize;
}

// The size can become known before, during or after the data. With 1000 announced, 1200 bytes
// already received are an error, 1000 finish the transfer here, and 400 leave it running, with
// OnReceive reading at most the missing 600. TriggerPostponedEvents calls this again with the same
// size, because nothing finishes here before SetActive.
void CTransferSocket::SetExpectedSize(std::uint64_t size) {
    m_expectedSize = size;
    m_hasExpectedSize = true;
    if (m_transferEndReason != outcome_none)
        return;
    // The data may all be here already.
    if (static_cast<std::uint64_t>(m_received) > size) {
        m_pControlSocket->LogMessage(LogError, _("Received more data than the server announced"));
        TransferEnd(outcome_connection_failure);
        return;
    }
    if (ReceivedExpectedSize() && m_bActive && m_pBackend) {
        if (m_transferMode == mode_download)
            FinalizeWrite();
        else if (m_transferMode == mode_list)
            TransferEnd(outcome_success);
    }
}

// Reads until the socket is empty, the data ends or a consumer has to catch up. The checks come in
// a fixed order: a backend must exist, TLS must be established, a closing upload only drains, and
// data waits for SetActive. Each mode then has its own loop, and after a call to TransferEnd it
// must return at once, since the backend is gone.
void CTransferSocket::OnReceive() {
    m_pControlSocket->LogMessage(LogTraceDebug, L"CTransferSocket::OnReceive(), m_transferMode=%d",
                                 static_cast<int>(m_transferMode));
    if (!m_pBackend) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"Postponing receive, m_pBackend was false.");
        m_postponedReceive = true;
        return;
    }
    if (TlsHandshakePending()) {
        ContinueTlsHandshake();
        return;
    }
    if (m_uploadClosing) {
        ReadUntilClosed();
        return;
    }
    if (!m_bActive) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"Postponing receive, m_bActive was false.");
        m_postponedReceive = true;
        return;
    }

    if (m_transferMode == mode_list) {
        // Large reads: a long listing arrives faster than small pieces take it in. With the raw-listing log
        // every line becomes a notification, and small reads let the backlog check below hold them in time.
        unsigned int const readSize =
            m_pEngine->GetOptions().GetOptionNumber(OPTION_LOGGING_RAWLISTING) ? 4096 : 65536;
        for (;;) {
            // Announced data ends at its size: the relayed server keeps the connection open.
            if (ReceivedExpectedSize()) {
                TransferEnd(outcome_success);
                return;
            }
            unsigned int limit = readSize;
            // The comparison is made in 64 bits, so the narrowing below cannot lose anything. With
            // 100000 bytes announced and 65536 received, the next read asks for 34464. The limit
            // cannot be zero, because a reached size has already returned above.
            if (m_hasExpectedSize && m_expectedSize - static_cast<std::uint64_t>(m_received) < limit)
                limit = static_cast<unsigned int>(m_expectedSize - static_cast<std::uint64_t>(m_received));
            // Each round needs its own buffer, as ownership is handed to the listing parser.
            std::unique_ptr<char[]> buffer(new char[limit]);
            int error = 0;
            int const numread = m_pBackend->Read(buffer.get(), limit, error);
            if (numread < 0) {
                if (error == EAGAIN) {
                    // With the connection closed and no rate limit in the way, an empty socket is
                    // the end of the listing. Otherwise the next event continues here.
                    if (m_onCloseCalled && !InboundWaiting())
                        TransferEnd(outcome_success);
                    return;
                }
                std::printf("error.... %d\n", error);
                std::fflush(stdout);
                m_pControlSocket->LogMessage(LogError, L"Could not read from transfer socket: %s",
                                             CSocket::GetErrorDescription(error));
                TransferEnd(outcome_connection_failure);
                return;
            }
            if (numread == 0) {
                if (m_hasExpectedSize && static_cast<std::uint64_t>(m_received) < m_expectedSize) {
                    m_pControlSocket->LogMessage(LogError, _("The data connection closed before the announced size"));
                    TransferEnd(outcome_connection_failure);
                } else
                    TransferEnd(outcome_success);
                return;
            }
            m_received += numread;
            // A listing without a parser, or one the parser refuses, ends as a failure; going on
            // would present an incomplete directory as a good one.
            if (!m_pListingParser || !m_pListingParser->FeedBytes(std::move(buffer), numread)) {
                TransferEnd(outcome_connection_failure);
                return;
            }
            m_pEngine->SetActive(1);
            if (!m_madeProgress) {
                m_madeProgress = 2;
                m_pControlSocket->SetTransferStatusMadeProgress();
            }
            m_pControlSocket->UpdateTransferStatus(numread);
            // The raw-listing log makes a notification of every line.
            if (m_pEngine->NotificationsBacklogged()) {
                // The loop stops although the socket may hold more, so no read event can be relied
                // on to restart it. ResumeReceive does that when it finds this flag.
                m_receiveHeld = true;
                return;
            }
        }
    }

    if (m_transferMode == mode_download) {
        for (;;) {
            if (ReceivedExpectedSize()) {
                FinalizeWrite();
                return;
            }
            // False means either that the I/O thread has no free buffer yet, in which case its
            // event calls OnReceive again, or that the transfer has just ended. Both need an
            // immediate return.
            if (!CheckGetNextWriteBuffer())
                return;
            unsigned int limit = static_cast<unsigned int>(m_transferBufferLen);
            if (m_hasExpectedSize && m_expectedSize - static_cast<std::uint64_t>(m_received) < limit)
                limit = static_cast<unsigned int>(m_expectedSize - static_cast<std::uint64_t>(m_received));
            int error = 0;
            int const numread = m_pBackend->Read(m_pTransferBuffer, limit, error);
            if (numread < 0) {
                if (error == EAGAIN) {
                    if (m_onCloseCalled && !InboundWaiting())
                        FinalizeWrite();
                    return;
                }
                m_pControlSocket->LogMessage(LogError, L"Could not read from transfer socket: %s",
                                             CSocket::GetErrorDescription(error));
                // Bytes already placed in the current buffer still reach the file: the destructor
                // calls FinalizeWrite for downloads, and the buffer pointer is left set until
                // then.
                TransferEnd(outcome_connection_failure);
                return;
            }
            if (numread == 0) {
                if (m_hasExpectedSize && static_cast<std::uint64_t>(m_received) < m_expectedSize) {
                    m_pControlSocket->LogMessage(LogError, _("The data connection closed before the announced size"));
                    TransferEnd(outcome_connection_failure);
                } else
                    FinalizeWrite();
                return;
            }
            m_received += numread;
            m_pEngine->SetActive(1);
            if (!m_madeProgress) {
                m_madeProgress = 2;
                m_pControlSocket->SetTransferStatusMadeProgress();
            }
            m_pControlSocket->UpdateTransferStatus(numread);
            // In a download m_transferBufferLen counts the free space left in the buffer and the
            // pointer marks where it begins. When the space reaches 0, the next round fetches a
            // new buffer.
            m_pTransferBuffer += numread;
            m_transferBufferLen -= numread;
        }
    }

    // The test passes only if the server sends exactly one byte and then closes. The two-byte
    // buffer is enough to notice a second byte, whether both come in one read or in separate
    // events.
    if (m_transferMode == mode_resume_test) {
        for (;;) {
            char buffer[2];
            int error = 0;
            int const numread = m_pBackend->Read(buffer, 2, error);
            if (numread < 0) {
                if (error != EAGAIN) {
                    m_pControlSocket->LogMessage(LogError, L"Could not read from transfer socket: %s",
                                                 CSocket::GetErrorDescription(error));
                    TransferEnd(outcome_connection_failure);
                    return;
                }
                // Once the connection is closed and no rate limit holds data back, EAGAIN falls
                // through to the final check like an ordinary end of data.
                if (!m_onCloseCalled || InboundWaiting())
                    return;
            }
            if (numread > 0) {
                // In this mode m_transferBufferLen serves as the count of bytes received so far
                // and survives between events; no file buffer is involved.
                m_transferBufferLen += numread;
                if (m_transferBufferLen > 1) {
                    m_pControlSocket->LogMessage(LogTraceWarning, L"Server incorrectly sent %d bytes",
                                                 m_transferBufferLen);
                    TransferEnd(outcome_resume_test_failed);
                    return;
                }
                continue;
            }
            if (m_transferBufferLen == 1)
                TransferEnd(outcome_success);
            else {
                m_pControlSocket->LogMessage(LogTraceWarning, L"Server incorrectly sent %d bytes",
                                             m_transferBufferLen);
                TransferEnd(outcome_resume_test_failed);
            }
            return;
        }
    }
}

// Writes file data until the socket takes no more or no buffer is ready. The first case continues
// with the next write event, the second with an event of the I/O thread. Before SetActive the call
// is only remembered, and during a TLS handshake it moves the handshake on instead.
void CTransferSocket::OnSend() {
    if (!m_pBackend || m_uploadClosing)
        return;
    if (TlsHandshakePending()) {
        ContinueTlsHandshake();
        return;
    }
    if (!m_bActive) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"Postponing send");
        m_postponedSend = true;
        return;
    }
    if (m_transferMode != mode_upload)
        return;

    for (;;) {
        if (!CheckGetNextReadBuffer())
            return;
        int error = 0;
        int const written =
            m_pBackend->Write(m_pTransferBuffer, static_cast<unsigned int>(m_transferBufferLen), error);
        if (written < 0) {
            if (error == EAGAIN) {
                // Progress goes in two steps for uploads. The first EAGAIN shows only that the
                // local send buffer has filled up and sets 1; a successful write after that shows
                // bytes leaving and sets 2. Receiving jumps straight to 2, as arrived bytes are
                // proof enough.
                if (!m_madeProgress) {
                    m_pControlSocket->LogMessage(LogTraceDebug, L"First EAGAIN in CTransferSocket::OnSend()");
                    m_madeProgress = 1;
                    m_pControlSocket->SetTransferStatusMadeProgress();
                }
                return;
            }
            m_pControlSocket->LogMessage(LogError, L"Could not write to transfer socket: %s",
                                         CSocket::GetErrorDescription(error));
            TransferEnd(outcome_connection_failure);
            return;
        }
        if (written == 0)
            return;
        m_pEngine->SetActive(0);
        if (m_madeProgress == 1) {
            m_pControlSocket->LogMessage(LogTraceDebug, L"Made progress in CTransferSocket::OnSend()");
            m_madeProgress = 2;
            m_pControlSocket->SetTransferStatusMadeProgress();
        }
        m_pControlSocket->UpdateTransferStatus(written);
        // In an upload the length counts the bytes still to be sent. If 400 of 1000 are accepted,
        // the pointer moves by 400 and the remaining 600 go out first next time, before another
        // buffer is fetched.
        m_pTransferBuffer += written;
        m_transferBufferLen -= written;
    }
}

// Decides what a closed connection means for the mode at hand. A close is the normal end of a
// download or listing without an announced size, but data may still be waiting in the socket and
// must be read first. An error no longer matters once the announced size has arrived in full.
void CTransferSocket::OnClose(int error) {
    if (error && ReceivedExpectedSize()) {
        std::printf("onclose error, change to success.\n");
        std::fflush(stdout);
        error = 0;
    }
    m_pControlSocket->LogMessage(LogTraceVerbose, L"CTransferSocket::OnClose(%d)", error);
    // Set before the other checks, because the read loops take EAGAIN as the end of the data only
    // when they see this flag.
    m_onCloseCalled = true;
    if (m_transferEndReason != outcome_none)
        return;
    if (!CreateBackend()) {
        TransferEnd(outcome_connection_failure);
        return;
    }
    if (TlsHandshakePending()) {
        // A close in the middle of the handshake ends it with its reason.
        ContinueTlsHandshake();
        if (m_transferEndReason == outcome_none)
            TransferEnd(outcome_connection_failure);
        return;
    }
    // This test must precede the one for uploads: a close after everything was sent is expected,
    // while a close during sending means the server did not take the whole file.
    if (m_uploadClosing) {
        TransferEnd(outcome_success);
        return;
    }
    if (m_transferMode == mode_upload) {
        TransferEnd(outcome_connection_failure);
        return;
    }
    if (error) {
        m_pControlSocket->LogMessage(LogError, _("Transfer connection interrupted: %s"),
                                     CSocket::GetErrorDescription(error));
        TransferEnd(outcome_connection_failure);
        return;
    }
    char buffer[100];
    int peekError = 0;
    // Peek looks without consuming. If bytes remain, OnReceive reads them and ends the transfer
    // itself when it runs dry, or postpones them until SetActive.
    int const numread = m_pBackend->Peek(buffer, sizeof(buffer), peekError);
    if (numread > 0) {
        OnReceive();
        return;
    }
    if (numread < 0 && peekError != EAGAIN) {
        m_pControlSocket->LogMessage(LogError, _("Transfer connection interrupted: %s"),
                                     CSocket::GetErrorDescription(peekError));
        TransferEnd(outcome_connection_failure);
        return;
    }
    // Nothing is left to read at this point. The resume test still needs its single byte, a
    // download has to hand over its last buffer, and a listing is complete, even an empty one.
    if (m_transferMode == mode_resume_test && m_transferBufferLen != 1)
        TransferEnd(outcome_resume_test_failed);
    else if (m_transferMode == mode_download)
        FinalizeWrite();
    else
        TransferEnd(outcome_success);
}

// Opens the gate for data. The I/O thread learns its handler first, since the replayed events may
// find no buffer ready and then depend on its event to go on. The active flag is also set before
// the replay, or OnReceive and OnSend would only postpone themselves again.
void CTransferSocket::SetActive() {
    if (m_transferEndReason != outcome_none)
        return;
    if (m_transferMode == mode_upload || m_transferMode == mode_download) {
        if (CIOThread* const thread = GetIOThread())
            thread->SetEventHandler(this);
    }
    m_bActive = true;
    // The closing state counts too: a server with little to send may have sent it and closed
    // before this call, and that data still has to be read.
    if (m_pSocket && (m_pSocket->GetState() == CSocket::connected || m_pSocket->GetState() == CSocket::closing))
        TriggerPostponedEvents();
}

// Continues a listing that OnReceive stopped because of too many notifications. Calls without such
// a stop do nothing, and the flag is cleared first because OnReceive may set it again.
void CTransferSocket::ResumeReceive() {
    if (!m_receiveHeld)
        return;
    m_receiveHeld = false;
    if (m_pBackend && m_transferEndReason == outcome_none)
        OnReceive();
}

// Replays what came too early, in the order receive, send, close, so waiting data is read before
// the close is judged. Each flag is cleared before its call, since the handler may have to
// postpone again. After each step the end reason is checked, because a finished transfer has no
// backend left.
void CTransferSocket::TriggerPostponedEvents() {
    if (m_postponedReceive) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"Executing postponed receive");
        m_postponedReceive = false;
        OnReceive();
        if (m_transferEndReason != outcome_none)
            return;
    }
    if (m_postponedSend) {
        m_pControlSocket->LogMessage(LogTraceVerbose, L"Executing postponed send");
        m_postponedSend = false;
        OnSend();
        if (m_transferEndReason != outcome_none)
            return;
    }
    if (m_onCloseCalled) {
        // Zero is right here: a close that came with an error had already ended the transfer in
        // OnClose, so only an orderly one can still be waiting.
        OnClose(0);
        return;
    }
    // An announced size may already have been reached (an empty file or listing sends nothing at all).
    if (m_hasExpectedSize && m_pBackend && m_transferEndReason == outcome_none)
        SetExpectedSize(m_expectedSize);
}

// The I/O thread has news about a buffer, so the loop that stopped for lack of one runs again. An
// event queued before the transfer ended may arrive afterwards and is ignored.
void CTransferSocket::OnIOThreadEvent(CIOThreadEvent&) {
    if (!m_bActive || m_transferEndReason != outcome_none)
        return;
    if (m_transferMode == mode_download)
        OnReceive();
    else if (m_transferMode == mode_upload)
        OnSend();
}

void CTransferSocket::TransferEnd(TransferOutcome reason) {
    m_pControlSocket->LogMessage(LogTraceVerbose, L"CTransferSocket::TransferEnd(%d)", static_cast<int>(reason));
    if (m_transferEndReason != outcome_none)
        return;
    // The reason is stored before anything is torn down, so a nested call returns above and the
    // engine gets a single event. The first reason stands; a later failure cannot replace a
    // success, nor the reverse.
    m_transferEndReason = reason;
    // The TLS closing message goes out only after success, so the other side is not told of an
    // orderly end when the transfer broke off.
    if (m_pTlsBackend && m_pTlsBackend->Established() && reason == outcome_success)
        m_pTlsBackend->Shutdown();
    if (m_relayed && m_pSocket && !m_pSocketServer) {
        // The local relay admits a data connection only while it sees this process hold its socket, so a
        // relayed socket is kept (its sending side ended, which tells the end of an upload) until the
        // transfer's final reply, when this object goes; an empty file's connection is not gone before it.
        delete m_pProxyBackend;
        m_pProxyBackend = nullptr;
        delete m_pBackend;
        m_pBackend = nullptr;
        m_pSocketBackend = nullptr;
        m_pTlsBackend = nullptr;
        m_pSocket->ShutdownWrite();
    } else
        ResetSocket();
    // The engine gets only the event; the reason stays in m_transferEndReason.
    m_pEngine->SendEvent(engineTransferEnd);
}

// True guarantees at least one free byte at m_pTransferBuffer. A buffer with space left is used
// on; otherwise the I/O thread is asked for one. False covers both waiting and a transfer ended by
// an error, so callers return without looking further.
bool CTransferSocket::CheckGetNextWriteBuffer() {
    if (m_transferBufferLen)
        return true;
    CIOThread* const thread = GetIOThread();
    if (!thread) {
        TransferEnd(outcome_local_write_failure);
        return false;
    }
    int const result = thread->NextWriteBuffer(&m_pTransferBuffer);
    if (result == io_again)
        return false;
    if (result == io_error) {
        wxString const error = thread->GetErrorText();
        if (error.empty())
            m_pControlSocket->LogMessage(LogError, _("Can't write data to file."));
        else
            m_pControlSocket->LogMessage(LogError, _("Can't write data to file: %s"), error);
        TransferEnd(outcome_local_write_failure);
        return false;
    }
    // A new buffer is entirely free, so the remaining space starts at its full size.
    m_transferBufferLen = static_cast<int>(CIOThread::BUFFERSIZE);
    return true;
}

// Counterpart for uploads: true guarantees unsent bytes at m_pTransferBuffer. The result of the
// I/O thread is a byte count when positive, zero at the end of the file, and otherwise a request
// to wait or an error.
bool CTransferSocket::CheckGetNextReadBuffer() {
    if (m_transferBufferLen)
        return true;
    CIOThread* const thread = GetIOThread();
    if (!thread) {
        TransferEnd(outcome_connection_failure);
        return false;
    }
    int const result = thread->NextReadBuffer(&m_pTransferBuffer);
    if (result == io_again)
        return false;
    if (result == io_error) {
        m_pControlSocket->LogMessage(LogError, _("Can't read from file"));
        TransferEnd(outcome_connection_failure);
        return false;
    }
    if (result == 0) {
        // A protected upload needs its closing exchange before it is finished. A plain one can end
        // directly, as TransferEnd closes the socket or its sending side, and that marks the end
        // of the file for the server.
        if (m_pTlsBackend)
            FinishTlsUpload();
        else
            TransferEnd(outcome_success);
        return false;
    }
    m_transferBufferLen = result;
    return true;
}

// Hands the last buffer of a download to the I/O thread and turns the result into the transfer's
// outcome, so a download succeeds only if its final write did. It runs at the end of the data and
// again from the destructor.
void CTransferSocket::FinalizeWrite() {
    CIOThread* const thread = GetIOThread();
    // What was filled is the buffer size less the free space: with 1000 bytes still free, all but
    // the last 1000 are written. A completely full buffer has 0 free and is written whole; without
    // a buffer the count is 0.
    unsigned int const filled =
        m_pTransferBuffer ? CIOThread::BUFFERSIZE - static_cast<unsigned int>(m_transferBufferLen) : 0;
    bool const ok = thread && thread->Finalize(m_pTransferBuffer ? filled : 0);
    // Forgetting the buffer keeps the destructor's later call from writing the same bytes twice;
    // it then passes 0.
    m_transferBufferLen = 0;
    m_pTransferBuffer = nullptr;
    if (m_transferEndReason != outcome_none)
        return;
    if (ok) {
        TransferEnd(outcome_success);
        return;
    }
    wxString const error = thread ? thread->GetErrorText() : wxString();
    if (error.empty())
        m_pControlSocket->LogMessage(LogError, _("Can't write data to file."));
    else
        m_pControlSocket->LogMessage(LogError, _("Can't write data to file: %s"), error);
    TransferEnd(outcome_local_write_failure);
}
