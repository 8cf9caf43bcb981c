// The FTP control connection: connect, reading replies, commands, the dispatch of
// operation steps, keep-alive and the logon. Listings, transfers and file operations are in ftptransfer.cpp
// and ftpfileoperations.cpp.

#include "ftpcontrolsocket.h"

#include "engineprivate.h"
#include "enginehelpers.h"
#include "externalipresolver.h"
#include "iothread.h"
#include "launchvalues.h"
#include "listingparser.h"
#include "optionsbase.h"
#include "serverfeatures.h"
#include "tlsbackend.h"

#include <wx/intl.h>
#include <wx/regex.h>
#include <wx/tokenzr.h>

#include <cstdio>

namespace {

// Gates the "set expected size" output and the SetExpectedSize call in ParseLine. Both values must
// agree: an origin of 1 turns it off whatever the controller id is, and so does an id of 0 or
// less.
bool RelayMode() {
    return LaunchForceDataOrigin != 1 && LaunchControllerId > 0;
}

} // namespace

// Each step starts out as needed. Connect then clears those the protocol or the server record
// rules out, and the replies to SYST can clear more, so a step nobody clears is considered by
// LogonAdvance.
CFtpLogonOpData::CFtpLogonOpData() {
    for (int& needed : neededCommands)
        needed = 1;
}

// The reply reader gets its text conversion as a callback into this object, so it must not outlive
// the socket. The timer is owned here too and sends its events to this handler.
CFtpControlSocket::CFtpControlSocket(CWharfsideEnginePrivate* pEngine)
    : CRealControlSocket(pEngine), m_replies([this](const char* bytes, size_t length) { return ConvToLocal(bytes, length); }),
      m_idleTimer(this) {
    Bind(wxEVT_TIMER, &CFtpControlSocket::OnKeepAliveTimer, this, m_idleTimer.GetId());
    Bind(whEVT_EXTERNAL_IP_RESOLVE, &CFtpControlSocket::OnExternalIPAddress, this);
    m_pSocket->SetFlags(CSocket::flag_nodelay | CSocket::flag_keepalive);
}

// DoClose has to run here and not be left to the base destructor: by then the overrides of this
// class, such as ResetOperation and ResetSocket, would no longer be called. The delete that
// follows does nothing if ResetOperation has already cleared the pointer.
CFtpControlSocket::~CFtpControlSocket() {
    DoClose(WH_REPLY_DISCONNECTED);
    m_idleTimer.Stop();
    delete m_pTransferSocket;
    m_pTransferSocket = nullptr;
}

// Walks from the running operation out through its parents along pNextOpData, since a raw transfer
// is stacked on the file transfer that started it. Returns null when no file transfer is on the
// stack, as during a listing.
CIOThread* CFtpControlSocket::GetIOThread() {
    // The data connection belongs to the raw transfer, whose parent is the file transfer holding the thread.
    for (COpData* data = m_pCurOpData; data; data = data->pNextOpData) {
        if (data->opId == cmd_transfer)
            return static_cast<CFtpCargoholdOpData*>(data)->pIOThread;
    }
    return nullptr;
}

// Asks the socket once and keeps the answer. The cache is only right for one connection, so
// ForgetAddresses has to run whenever the socket is connected or reset.
wxString CFtpControlSocket::GetPeerIP() const {
    if (m_peerIP.empty())
        m_peerIP = m_pSocket->GetPeerIP(true);
    return m_peerIP;
}

wxString CFtpControlSocket::GetLocalIP() const {
    if (m_localIP.empty())
        m_localIP = m_pSocket->GetLocalIP(true);
    return m_localIP;
}

// Here "any" doubles as the mark for "not asked yet"; while the socket reports no definite family,
// each call asks again.
AddressFamily CFtpControlSocket::GetAddressFamily() const {
    if (m_family == AddressFamily::any)
        m_family = m_pSocket->GetAddressFamily();
    return m_family;
}

// Called from OnConnect and ResetSocket. Without it the cached getters would go on reporting the
// addresses of the previous connection.
void CFtpControlSocket::ForgetAddresses() {
    m_peerIP.clear();
    m_localIP.clear();
    m_family = AddressFamily::any;
}

// Gives only the first digit, the class of the reply: "227 Entering Passive Mode" yields 2. An
// empty reply or one that starts with something other than a digit yields 0, which matches none of
// the success checks.
int CFtpControlSocket::GetReplyCode() const {
    if (m_replies.Reply().empty())
        return 0;
    wxChar const c = m_replies.Reply()[0];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// Looks at the text before the charset conversion and before SendCommand appends its own line end,
// so the one line break on the wire is the one added there. An empty command passes.
bool CFtpControlSocket::IsSendableCommand(const wxString& command) {
    for (wxUniChar c : command) {
        if (c == '\r' || c == '\n' || c == 0)
            return false;
    }
    return true;
}

// Used for the log only, never for what is sent. "PASS abc" has its space at 4, so the first 5
// characters stay and 8 - 4 - 1 = 3 stars follow: "PASS ***". A command without a space is
// returned as it is.
wxString CFtpControlSocket::MaskArguments(const wxString& command) {
    int const pos = command.Find(' ');
    if (pos == wxNOT_FOUND)
        return command;
    return command.Left(pos + 1) + wxString(L'*', command.size() - pos - 1);
}

// Writes size only when it returns true, so the caller's value survives a refusal. For "150
// Sending file,1024" the comma is at 16, the rest is "1024", and the value grows 1, 10, 102, 1024
// with nothing left over.
bool CFtpControlSocket::ParseAnnouncedSize(const wxString& line, std::uint64_t& size) {
    // The number after the first comma, when it ends the reply or only " bytes" follows: "150 Sending file,N",
    // "150 Opening data connection, N bytes". Anything else after the number (a file name that holds ", 12.txt")
    // announces nothing, for a wrong size would end the transfer early.
    if (line.size() < 5 || !line.StartsWith(L"150 "))
        return false;
    int const comma = line.Find(',');
    if (comma == wxNOT_FOUND)
        return false;
    wxString rest = line.Mid(static_cast<size_t>(comma) + 1);
    rest.Trim(false);
    size_t digits = 0;
    std::uint64_t value = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
        std::uint64_t const digit = static_cast<std::uint64_t>(rest[digits] - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 a next digit of 5
        // still fits and gives UINT64_MAX, while for 6 the limit drops to 1844674407370955160 and
        // the line is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (!digits)
        return false;
    // Compared whole and case-sensitively. In "150 Opening, 1,234 bytes" the digits stop after 1
    // and ",234 bytes" is left, so the line is refused rather than read as size 1.
    wxString const after = rest.Mid(digits);
    if (!after.empty() && after != L" bytes" && after != L" bytes.")
        return false;
    size = value;
    return true;
}

// Connect

int CFtpControlSocket::Connect(const CServerRecord& server) {
    if (m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"deleting nonzero pData");
        delete m_pCurOpData;
        m_pCurOpData = nullptr;
    }

    auto* const pData = new CFtpLogonOpData;
    m_pCurOpData = pData;

    COptionsBase& options = m_pEngine->GetOptions();
    int const genericProxyType = options.GetOptionNumber(OPTION_PROXY_TYPE);
    // An FTP proxy is not combined with generic proxy types 1 and 2; these override the FTP proxy
    // option. Otherwise the option applies unless the server record asks to bypass it. Type 0
    // means the server's own host and port are used.
    if (genericProxyType == 1 || genericProxyType == 2)
        pData->ftpProxyType = 0;
    else {
        pData->ftpProxyType = options.GetOptionNumber(OPTION_FTP_PROXY_TYPE);
        if (server.GetBypassProxy())
            pData->ftpProxyType = 0;
    }

    if (pData->ftpProxyType) {
        wxString const proxyHost = options.GetOptionText(OPTION_FTP_PROXY_HOST);
        wxString host = proxyHost;
        // Port for a proxy entry that names none.
        int port = 21;
        int const colon = host.Find(':');
        if (colon != wxNOT_FOUND) {
            unsigned long value = 0;
            // "proxy:2121" gives host "proxy" and port 2121. Text that is no number, or one above
            // 65535 such as "proxy:99999", becomes port 0 and is caught by the check below, so the
            // cast to int never sees a value out of range.
            port = host.Mid(colon + 1).ToULong(&value) && value <= 65535 ? static_cast<int>(value) : 0;
            host = host.Left(colon);
        }
        if (host.empty() || port < 1 || port > 65535) {
            // The record is replaced by a copy that this object owns, and it is in place before
            // DoClose runs, so the failed attempt is tied to the server that was asked for. The
            // same is done below when no login sequence can be built.
            delete m_pCurrentServer;
            m_pCurrentServer = new CServerRecord(server);
            LogMessage(LogError, _("Proxy set but proxy host or port invalid"));
            DoClose(WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        pData->host = host;
        pData->port = port;
        LogMessage(LogStatus, _("Using proxy %s"), proxyHost);
    } else {
        pData->host = server.GetHost();
        pData->port = static_cast<int>(server.GetPort());
    }

    // FTPES asks for TLS after the greeting ("AUTH SSL" only after "AUTH TLS" was refused); the login follows
    // inside TLS. Both secure protocols protect the data connections.
    int const protocol = server.GetProtocol();
    // Only FTPES negotiates TLS with a command. FTPS starts TLS before the greeting and the other
    // protocols do not use it, so neither AUTH step may be sent for them.
    if (protocol != FTPES) {
        pData->neededCommands[LOGON_AUTH_TLS] = 0;
        pData->neededCommands[LOGON_AUTH_SSL] = 0;
    }
    // This is a place to wait in, not a command: TlsReady sets the state to it and advances from
    // there. Since it is never needed, LogonAdvance steps over it.
    pData->neededCommands[LOGON_AUTH_WAIT] = 0;
    // PBSZ and PROT belong to FTP over TLS and have no meaning on a plain connection.
    if (protocol != FTPS && protocol != FTPES) {
        pData->neededCommands[LOGON_PBSZ] = 0;
        pData->neededCommands[LOGON_PROT] = 0;
    }
    // With an empty list the step has to be skipped, for LogonSend would find index 0 not below
    // size 0 and close the connection with an internal error.
    if (server.GetPostLoginCommands().empty())
        pData->neededCommands[LOGON_CUSTOMCOMMANDS] = 0;

    if (!GetLoginSequence(server)) {
        delete m_pCurrentServer;
        m_pCurrentServer = new CServerRecord(server);
        return DoClose(WH_REPLY_INTERNALERROR);
    }
    return CRealControlSocket::Connect(server);
}

// Puts the state that belongs to one connection back to its start. Counters left from an earlier
// connection would make ParseResponse skip or reject the first replies of this one.
void CFtpControlSocket::OnConnect() {
    ForgetAddresses();
    // -1 stands for "no type set yet"; 0 is ASCII, as the keep-alive code shows.
    m_lastTypeBinary = -1;
    m_sentRestartOffset = false;
    MarkActivity();
    m_repliesToSkip = 0;
    // The greeting arrives without a command, so it is counted as owed in advance. Otherwise
    // ParseResponse would drop it as unexpected and the logon would never start.
    m_pendingReplies = 1;
    m_useUTF8 = m_pCurrentServer && m_pCurrentServer->GetEncodingType() == ENCODING_UTF8;
    if (m_pCurrentServer && m_pCurrentServer->GetProtocol() == FTPS) {
        // Implicit TLS: the greeting already comes inside it.
        LogMessage(LogStatus, _("Connection established, initializing TLS..."));
        StartTls();
        return;
    }
    LogMessage(LogStatus, _("Connection established, waiting for welcome message..."));
}

// While the handshake runs, a writable socket means that TLS may go on; nothing of the command
// queue is handled until it is done.
void CFtpControlSocket::OnSend() {
    if (m_tlsState == tls_handshake) {
        ContinueHandshake();
        return;
    }
    CRealControlSocket::OnSend();
}

// Also returns the TLS state to none, so that a later connection on this object starts in clear
// text until its own handshake.
void CFtpControlSocket::ResetSocket() {
    // The server learns that the session ended on purpose.
    if (m_tlsState == tls_up && m_pTlsBackend)
        m_pTlsBackend->Shutdown();
    m_tlsState = tls_none;
    // m_pTlsBackend is a second pointer to the object in m_pBackend, not an owner. It is dropped
    // before the base class resets the socket, so it cannot be left dangling.
    m_pTlsBackend = nullptr;
    m_protectDataChannel = false;
    ForgetAddresses();
    CRealControlSocket::ResetSocket();
}

// Expects the reply class from GetReplyCode, not the full code. Any class but 2, including 0 for a
// malformed reply, counts as a refusal: the first one leads to "AUTH SSL", the second one ends the
// logon.
CFtpControlSocket::AuthReply CFtpControlSocket::ClassifyAuthReply(bool sslTried, int replyCode) {
    // "234" starts TLS; a "334" would ask for a security data exchange this client does not do.
    if (replyCode == 2)
        return AuthReply::start_tls;
    return sslTried ? AuthReply::refused : AuthReply::try_ssl;
}

// Layers TLS over the present backend and makes the result the new m_pBackend, so all later reads
// and writes pass through it. Needs m_pCurrentServer for the host name. Called from OnConnect for
// FTPS and after an accepted AUTH command for FTPES.
void CFtpControlSocket::StartTls() {
    auto* const tls = new CTlsBackend(this, m_pBackend);
    m_pBackend = tls;
    m_pTlsBackend = tls;
    m_tlsState = tls_handshake;
    // The chain and the name are checked against the system's store; what fails there goes to the user.
    wxString error;
    if (!tls->Init(m_pCurrentServer->GetHost(), wxString(), error, true)) {
        LogMessage(LogError, _("Failed to initialize TLS: %s"), error);
        DoClose(WH_REPLY_CRITICALERROR);
        return;
    }
    // The first step is taken at once, without waiting for a socket event; further ones come from
    // OnReceive and OnSend.
    ContinueHandshake();
}

// Can run many times for one handshake: EAGAIN means that TLS needs more socket events, and the
// state stays tls_handshake so that the next event leads back here. Any other nonzero result
// closes the connection.
void CFtpControlSocket::ContinueHandshake() {
    wxString reason;
    int const result = m_pTlsBackend->Handshake(reason);
    if (result == EAGAIN)
        return;
    if (result != 0) {
        LogMessage(LogError, _("TLS handshake failed: %s"), reason);
        DoClose(WH_REPLY_CRITICALERROR);
        return;
    }
    MarkActivity();
    // In this state OnReceive returns without reading, and LogonSend refuses the login because TLS
    // is not yet up.
    m_tlsState = tls_certificate;
    LogMessage(LogStatus, _("TLS connection established (%s)"), m_pTlsBackend->GetProtocolDescription());

    std::vector<CCertificate> chain;
    m_pTlsBackend->GetChain(chain);
    auto* const request = new CCertificateNotification(
        m_pCurrentServer->GetHost(), static_cast<int>(m_pCurrentServer->GetPort()),
        m_pTlsBackend->GetProtocolName() + L", " + m_pTlsBackend->GetCipherName(), m_pTlsBackend->GetMacName(),
        chain);
    // An empty chain counts as unverified even when the verify result is 0, since there is then no
    // certificate that the result could speak for.
    request->m_verified = m_pTlsBackend->VerifyResult() == 0 && !chain.empty();
    request->m_verificationError = m_pTlsBackend->VerifyErrorText();
    if (!request->m_verified)
        LogMessage(LogStatus, _("The server's certificate could not be verified: %s"),
                   request->m_verificationError.empty() ? wxString(_("no certificate")) : request->m_verificationError);
    // Nothing more is read or sent until the answer comes: the login waits for a certificate the user trusts.
    SendAsyncRequest(request);
}

// Carries on after the certificate question. FTPES has had its greeting and resumes the login
// after the AUTH steps; with FTPS the greeting is still to come, so the state stays at the welcome
// and only reading resumes.
void CFtpControlSocket::TlsReady() {
    // Must be set before LogonAdvance, which may send the first login command at once: LogonSend
    // closes a secure connection whose state is not tls_up.
    m_tlsState = tls_up;
    if (m_pCurrentServer->GetProtocol() == FTPES && m_pCurOpData && m_pCurOpData->opId == cmd_connect) {
        static_cast<CFtpLogonOpData*>(m_pCurOpData)->opState = LOGON_AUTH_WAIT;
        LogonAdvance();
    }
    // Replies that came in with the handshake wait in the TLS layer.
    if (m_pBackend && m_pCurrentServer && m_tlsState == tls_up)
        OnReceive();
}

// Reading replies

void CFtpControlSocket::OnReceive() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::OnReceive()");
    if (m_tlsState == tls_handshake) {
        ContinueHandshake();
        return;
    }
    if (m_tlsState == tls_certificate || !m_pBackend)
        return;
    char buffer[4096];
    for (;;) {
        int error = 0;
        int const read = m_pBackend->Read(buffer, sizeof buffer, error);
        if (read < 0) {
            // EAGAIN only says that there is nothing to read now; the next socket event calls this
            // method again.
            if (error == EAGAIN)
                return;
            LogMessage(LogError, _("Could not read from socket: %s"), CSocket::GetErrorDescription(error));
            if (GetCurrentCommandId() != cmd_connect)
                LogMessage(LogError, _("Disconnected from server"));
            DoClose();
            return;
        }
        // Zero bytes without an error is the orderly end of the stream by the peer.
        if (read == 0) {
            LogMessage(LogError, _("Connection closed by server"));
            DoClose();
            return;
        }
        m_pEngine->SetActive(1);

        // A read may end in the middle of a line. The reader keeps the rest, and NextLine gives
        // out complete lines only.
        m_replies.Feed(buffer, static_cast<size_t>(read));
        wxString line;
        while (m_replies.NextLine(line)) {
            ParseLine(line);
            // ParseLine may have closed the connection, in which case the server record is gone
            // and the remaining buffered lines must not be handled.
            if (!m_pCurrentServer)
                return;
            if (m_tlsState == tls_handshake || m_tlsState == tls_certificate) {
                // The reply started TLS: whatever followed it in clear text is not the server's.
                m_replies.DiscardPending();
                return;
            }
        }
        // Checked after the complete lines were taken out, so it concerns the unfinished rest; the
        // limit keeps a peer that never ends its line from filling memory.
        if (m_replies.LineTooLong()) {
            LogMessage(LogError, _("The server sent a reply line longer than %d bytes"),
                       static_cast<int>(CFtpReplyReader::maxLineLength));
            DoClose(WH_REPLY_DISCONNECTED);
            return;
        }
        if (HoldReceive())
            return;
        // A short read emptied the socket: wait for the next reply rather than read once more for EAGAIN.
        if (m_pBackend && m_pBackend->AwaitRead())
            return;
    }
}

// The data connection may have been held back together with the control connection, so both are
// woken.
void CFtpControlSocket::ResumeReceive() {
    CRealControlSocket::ResumeReceive();
    if (m_pTransferSocket)
        m_pTransferSocket->ResumeReceive();
}

// Sees every line, also those inside a multi-line reply, and does the work that needs single
// lines: the size announcement, the login challenge, the feature list and the first welcome line.
// Only then is the line added to the reply, and a complete reply goes to ParseResponse.
void CFtpControlSocket::ParseLine(wxString line) {
    // Needs an existing data connection, as the size is passed to it. Done on the line itself,
    // before any reply handling that might end the transfer.
    if (line.StartsWith(L"150") && m_pTransferSocket && RelayMode()) {
        std::uint64_t size = 0;
        if (ParseAnnouncedSize(line, size)) {
            std::printf("set expected size: %llu\n", static_cast<unsigned long long>(size));
            std::fflush(stdout);
            m_pTransferSocket->SetExpectedSize(size);
        }
    }

    LogMessageRaw(LogResponse, line);
    MarkActivity();

    if (m_pCurOpData && m_pCurOpData->opId == cmd_connect) {
        auto* const pData = static_cast<CFtpLogonOpData*>(m_pCurOpData);
        // Set by LogonSend when it sends a user step for an interactive logon. The whole text of
        // the answer is gathered, its lines joined by line feeds, to be shown to the user before
        // the password step.
        if (pData->waitChallenge) {
            if (!pData->challenge.empty())
                pData->challenge += L"\n";
            pData->challenge += line;
        } else if (pData->opState == LOGON_FEAT)
            ParseFeatLine(line);
        else if (pData->opState == LOGON_WELCOME && !pData->gotFirstWelcomeLine) {
            // An SSH server introduces itself with a line such as "SSH-2.0-...". Only the first
            // welcome line is tested, so a later line of a banner may begin with these letters.
            if (line.Left(3).Upper() == L"SSH") {
                LogMessage(LogError,
                           _("Cannot establish FTP connection to an SFTP server. Please select proper protocol."));
                DoClose(WH_REPLY_CRITICALERROR);
                return;
            }
            pData->gotFirstWelcomeLine = true;
        }
    }

    switch (m_replies.AddLine(line)) {
    case CFtpReplyReader::LineResult::more:
        break;
    case CFtpReplyReader::LineResult::reply:
        ParseResponse();
        // Cleared only after ParseResponse, whose handlers read the code and text from the reader.
        // Without it the next reply would meet the old text.
        m_replies.ClearReply();
        break;
    case CFtpReplyReader::LineResult::reply_too_long:
        LogMessage(LogError, _("The server sent a multi-line reply of more than %d lines or %d characters"),
                   static_cast<int>(CFtpReplyReader::maxMultilineLines),
                   static_cast<int>(CFtpReplyReader::maxMultilineLength));
        DoClose(WH_REPLY_CRITICALERROR);
        break;
    }
}

// Records one line of the FEAT answer as a capability and returns whether it was known. Feature
// lines start with a space, which the patterns include, so the opening and closing lines with
// their codes match nothing.
bool CFtpControlSocket::ParseFeatLine(wxString line) {
    if (!m_pCurrentServer)
        return false;
    // Matching is done in upper case, but the MLST facts are stored as the server wrote them.
    wxString const original = line;
    line.MakeUpper();
    // Accepts the bare name or the name followed by a space; length is that of the name plus one.
    // " MDTM" and " MDTM x" match for length 6, while " MDTMX" does not.
    auto prefix = [&](const wchar_t* text, size_t length) {
        return line == text || line.Left(length) == wxString(text) + L" ";
    };
    const CServerRecord& server = *m_pCurrentServer;
    if (line == L" UTF8")
        CServerFeatures::SetCapability(server, cap_utf8, yes);
    else if (prefix(L" CLNT", 6))
        CServerFeatures::SetCapability(server, cap_clnt, yes);
    else if (prefix(L" MLSD", 6))
        CServerFeatures::SetCapability(server, cap_mlsd, yes, wxString());
    else if (prefix(L" MLST", 6)) {
        // The facts begin after the six characters " MLST ". LogonAdvance reads them back to
        // decide on "OPTS MLST". The time zone offset is marked as not needed, as the times in
        // these facts are in UTC.
        CServerFeatures::SetCapability(server, cap_mlsd, yes, original.Mid(6));
        CServerFeatures::SetCapability(server, cap_timezone_offset, no);
    } else if (prefix(L" MODE Z", 8))
        CServerFeatures::SetCapability(server, cap_mode_z, yes);
    else if (prefix(L" MFMT", 6))
        CServerFeatures::SetCapability(server, cap_mfmt, yes);
    else if (prefix(L" PRET", 6))
        CServerFeatures::SetCapability(server, cap_pret, yes);
    else if (prefix(L" MDTM", 6))
        CServerFeatures::SetCapability(server, cap_mdtm, yes);
    else if (prefix(L" SIZE", 6))
        CServerFeatures::SetCapability(server, cap_size, yes);
    else if (line == L" TVFS")
        CServerFeatures::SetCapability(server, cap_tvfs, yes);
    else if (line == L" REST STREAM")
        CServerFeatures::SetCapability(server, cap_rest_stream, yes);
    else
        return false;
    return true;
}

// Matches a finished reply to the commands sent and passes it to the running operation. Expects a
// reply that is not empty, since the first character is read without a check.
void CFtpControlSocket::ParseResponse() {
    // A reply of class 1 is preliminary and a final one follows, so it does not settle a command.
    // "150" and then "226" after one RETR lower the count once.
    if (m_replies.Reply()[0] != '1') {
        if (m_pendingReplies < 1) {
            LogMessage(LogTraceWarning, L"Unexpected reply, no reply was pending.");
            return;
        }
        --m_pendingReplies;
    }

    // These replies answer commands whose operation is gone, or a keep-alive. They must be used up
    // before anything else, or the next operation would take them for its own.
    if (m_repliesToSkip > 0) {
        LogMessage(LogTraceInfo, L"Skipping reply after cancelled operation or keepalive command.");
        if (m_replies.Reply()[0] != '1')
            --m_repliesToSkip;
        if (m_repliesToSkip)
            return;
        SetWait(false);
        // The last stale reply has come. With no operation the idle time starts again; with one,
        // SendNextCommand has been putting it off for this moment and is now called again.
        if (!m_pCurOpData)
            StartKeepaliveTimer();
        else if (!m_pendingReplies)
            SendNextCommand();
        return;
    }

    switch (GetCurrentCommandId()) {
    case cmd_none:
        LogMessage(LogTraceVerbose, L"Out-of-order reply, ignoring.");
        break;
    case cmd_connect:
        LogonParseResponse();
        break;
    case cmd_list:
        ListParseResponse();
        break;
    case cmd_transfer:
        CargoholdParseResponse();
        break;
    case cmd_delete:
        DeleteParseResponse();
        break;
    case cmd_removedir:
        RemoveDirParseResponse();
        break;
    case cmd_mkdir:
        MkdirParseResponse();
        break;
    case cmd_rename:
        RenameParseResponse();
        break;
    case cmd_chmod:
        ChmodParseResponse();
        break;
    case cmd_raw:
        RawCommandParseResponse();
        break;
    case cmd_cwd:
        ChangeDirParseResponse();
        break;
    case cmd_rawtransfer:
        TransferParseResponse();
        break;
    default:
        LogMessage(LogTraceWarning, L"No action for parsing replies to command %d", GetCurrentCommandId());
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        break;
    }
}

// Sending commands

void CFtpControlSocket::FailCommand(const wxString& why) {
    LogMessage(LogError, why);
    if (GetCurrentCommandId() == cmd_connect)
        DoClose(WH_REPLY_INTERNALERROR);
    else
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

// Every command passes through here, so m_pendingReplies stays in step with what was sent. Returns
// false when nothing was sent; for the two failures handled here the operation has then already
// been ended, and callers must not go on using its data.
bool CFtpControlSocket::SendCommand(const wxString& command, bool maskArgs) {
    LogMessageRaw(LogCommand, maskArgs ? MaskArguments(command) : command);
    // A line break or zero byte would let a name or a typed text end the command and start another.
    if (!IsSendableCommand(command)) {
        FailCommand(_("Refusing to send a command that contains a line break or a zero byte"));
        return false;
    }
    wxCharBuffer const buffer = ConvToServer(command + L"\r\n");
    // A conversion can also fail by giving an empty buffer. As the text holds at least the line
    // end, a length of 0 for a command that is not empty means that it could not be converted.
    if (!buffer.data() || (!command.empty() && buffer.length() == 0)) {
        FailCommand(L"Failed to convert command to 8 bit charset");
        return false;
    }
    if (!Send(buffer.data(), static_cast<int>(buffer.length())))
        return false;
    // Counted only once Send has accepted it. A count for a command that never left would leave
    // ResetOperation waiting to skip a reply that does not come.
    ++m_pendingReplies;
    return true;
}

// Steps of operations

int CFtpControlSocket::SendNextCommand() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::SendNextCommand()");
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"SendNextCommand called without active operation");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    if (m_pCurOpData->waitForAsyncRequest) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Waiting for async request, ignoring SendNextCommand...");
        return WH_REPLY_WOULDBLOCK;
    }
    // Sending now would mix the new command's reply with those still owed to an earlier operation.
    // ParseResponse calls this method again when the last of them has arrived.
    if (m_repliesToSkip) {
        LogMessageWithSource(__FILE__, __LINE__, LogStatus,
                             L"Waiting for replies to skip before sending next command...");
        SetWait(true);
        return WH_REPLY_WOULDBLOCK;
    }
    switch (m_pCurOpData->opId) {
    case cmd_connect:
        return LogonSend();
    case cmd_list:
        return ListSend();
    case cmd_cwd:
        return ChangeDirSend();
    case cmd_transfer:
        return CargoholdSend();
    case cmd_delete:
        return DeleteSend();
    case cmd_removedir:
        return RemoveDirSend();
    case cmd_mkdir:
        return MkdirSend();
    case cmd_rename:
        return RenameSend();
    case cmd_chmod:
        return ChmodSend();
    case cmd_raw:
        return RawCommandSend();
    case cmd_rawtransfer:
        return TransferSend();
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown opID (%d) in SendNextCommand",
                             m_pCurOpData->opId);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
}

// Hands the result of a finished nested operation to the one that started it, which is then the
// current one again. An operation without a case here is not expected to have nested ones and ends
// with an internal error.
int CFtpControlSocket::ParseSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ParseSubcommandResult(%d)", prevResult);
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning,
                             L"ParseSubcommandResult called without active operation");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    switch (m_pCurOpData->opId) {
    case cmd_list:
        return ListSubcommandResult(prevResult);
    case cmd_transfer:
        return CargoholdSubcommandResult(prevResult);
    case cmd_delete:
        return DeleteSubcommandResult(prevResult);
    case cmd_removedir:
        return RemoveDirSubcommandResult(prevResult);
    case cmd_rename:
        return RenameSubcommandResult(prevResult);
    case cmd_chmod:
        return ChmodSubcommandResult(prevResult);
    case cmd_cwd:
        return ChangeDirSubcommandResult(prevResult);
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown opID (%d) in ParseSubcommandResult",
                             m_pCurOpData->opId);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
}

// Ends the current operation: drops the data connection and the address lookup, lets the operation
// tidy up, sets the idle timer and leaves the rest to the base class. Also works without an
// operation.
int CFtpControlSocket::ResetOperation(int nErrorCode) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ResetOperation(%d)", nErrorCode);

    delete m_pTransferSocket;
    m_pTransferSocket = nullptr;
    m_pIPResolver.reset();
    // Replies still owed to the ended operation will arrive later. With 2 pending, for instance,
    // the next 2 final replies are skipped before a new command goes out.
    m_repliesToSkip = m_pendingReplies;

    if (m_pCurOpData) {
        switch (m_pCurOpData->opId) {
        case cmd_transfer:
            // The file transfer may turn the code into another one; everything below, the timer
            // decision included, uses the new value.
            nErrorCode = CargoholdEnd(nErrorCode);
            break;
        case cmd_delete: {
            auto* const pData = static_cast<CFtpDeleteOpData*>(m_pCurOpData);
            // A delete reports its listing once at the end, if one is still owed, and not after a
            // disconnect.
            if (!(nErrorCode & WH_REPLY_DISCONNECTED) && pData->m_needSendListing)
                m_pEngine->SendDirectoryListingNotification(pData->path, false, true, false);
            break;
        }
        case cmd_rawtransfer:
            if (nErrorCode != WH_REPLY_OK) {
                auto* const pData = static_cast<CRawTransferOpData*>(m_pCurOpData);
                // The reason is only filled in while it still says success, so that a more exact
                // one set earlier is kept.
                if (pData->pOldData->transferEndReason == outcome_success) {
                    // WH_REPLY_TIMEOUT is compared as a whole because the code may combine several
                    // bits; sharing just one of them does not make it a timeout.
                    if ((nErrorCode & WH_REPLY_TIMEOUT) == WH_REPLY_TIMEOUT)
                        pData->pOldData->transferEndReason = outcome_timeout;
                    else if (!pData->pOldData->tranferCommandSent)
                        pData->pOldData->transferEndReason = outcome_before_command;
                    else
                        pData->pOldData->transferEndReason = outcome_failure;
                }
            }
            break;
        default:
            break;
        }
    }

    // The start of the idle period that StartKeepaliveTimer measures. Keep-alive commands do not
    // pass through here, so they do not extend it.
    m_lastCommandCompletionTime = wxDateTime::UNow();
    if (m_pCurOpData && !(nErrorCode & WH_REPLY_DISCONNECTED))
        StartKeepaliveTimer();
    else
        m_idleTimer.Stop();

    // Comes last, as the code above still reads m_pCurOpData and the base class finishes the
    // operation.
    return CControlSocket::ResetOperation(nErrorCode);
}

// Keep-alive

void CFtpControlSocket::StartKeepaliveTimer() {
    if (!m_pEngine->GetOptions().GetOptionNumber(OPTION_FTP_SENDKEEPALIVE))
        return;
    if (m_repliesToSkip || m_pendingReplies)
        return;
    if (!m_lastCommandCompletionTime.IsValid())
        return;
    wxTimeSpan const span = wxDateTime::UNow() - m_lastCommandCompletionTime;
    // After 1800000 ms, half an hour since the last operation ended, the connection is no longer
    // kept alive. With 30000 ms between commands that allows at most 60 of them.
    if (span.GetMilliseconds() >= 1800000)
        return;
    m_idleTimer.StartOnce(30000);
}

void CFtpControlSocket::OnKeepAliveTimer(wxTimerEvent& event) {
    // Timer events with another id are passed on rather than swallowed.
    if (event.GetId() != m_idleTimer.GetId()) {
        event.Skip();
        return;
    }
    // An operation may have started since the timer was set; its own commands keep the connection
    // busy, and a keep-alive in between would disturb the order of replies.
    if (m_pCurOpData || m_repliesToSkip || m_pendingReplies)
        return;
    LogMessage(LogStatus, _("Sending keep-alive command"));
    wxString command;
    int const choice = GetRandomNumber(0, 2);
    if (choice == 0)
        command = L"NOOP";
    else if (choice == 1)
        command = m_lastTypeBinary == 0 ? L"TYPE A" : L"TYPE I";
    else
        command = L"PWD";
    // No operation waits for the answer, so it is marked to be skipped. Its arrival starts the
    // next wait.
    if (SendCommand(command))
        ++m_repliesToSkip;
}

// The operation that asked for the address resumes here. ResetOperation drops the resolver, so an
// answer that comes after its operation ended finds none and is ignored.
void CFtpControlSocket::OnExternalIPAddress(wxEvent&) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::OnExternalIPAddress()");
    if (!m_pIPResolver) {
        LogMessage(LogTraceInfo, L"Ignoring event");
        return;
    }
    SendNextCommand();
}

// Logon

bool CFtpControlSocket::GetLoginSequence(const CServerRecord& server) {
    auto* const pData = static_cast<CFtpLogonOpData*>(m_pCurOpData);
    pData->loginSequence.clear();
    COptionsBase& options = m_pEngine->GetOptions();
    wxString const proxyUser = options.GetOptionText(OPTION_FTP_PROXY_USER);
    wxString const proxyPass = options.GetOptionText(OPTION_FTP_PROXY_PASS);
    wxString const account = server.GetLogonType() == ACCOUNT ? server.GetAccount() : wxString();
    // The port is left out of the host text when it is the protocol's default one.
    wxString const host =
        server.FormatHost(server.GetPort() == CServerRecord::GetDefaultPort(server.GetProtocol()));
    auto& sequence = pData->loginSequence;

    // Password and account are optional: a server that accepts the user name alone with a "230"
    // gets neither. The account step exists only for an account logon with a text.
    auto addPlain = [&] {
        sequence.push_back({true, true, LoginCommand::pass, wxString()});
        if (!account.empty())
            sequence.push_back({true, false, LoginCommand::account, wxString()});
    };
    // The proxy's own login comes first and is left out without a proxy user. Its password is
    // optional in the same way, so a proxy content with the name is not sent one.
    auto addProxyLogin = [&] {
        if (proxyUser.empty())
            return;
        sequence.push_back({false, false, LoginCommand::other, L"USER " + proxyUser});
        sequence.push_back({true, true, LoginCommand::other, L"PASS " + proxyPass});
    };

    switch (pData->ftpProxyType) {
    case 0:
        sequence.push_back({false, false, LoginCommand::user, wxString()});
        addPlain();
        break;
    // The target host travels inside the user name: "USER name@host" is sent to the proxy,
    // followed by the usual password.
    case 1:
        addProxyLogin();
        sequence.push_back({false, false, LoginCommand::user, wxString::Format(L"USER %s@%s", server.GetUser(), host)});
        addPlain();
        break;
    case 2:
    // Both types first name the target host, with "SITE host" for 2 and "OPEN host" for 3, and
    // then log on as if connected to it directly.
    case 3:
        addProxyLogin();
        sequence.push_back(
            {false, false, LoginCommand::user, (pData->ftpProxyType == 2 ? L"SITE " : L"OPEN ") + host});
        sequence.push_back({false, false, LoginCommand::user, wxString()});
        addPlain();
        break;
    case 4: {
        auto escape = [](wxString text) {
            text.Replace(L"%", L"%%");
            return text;
        };
        wxString const eProxyUser = escape(proxyUser);
        wxString const eProxyPass = escape(proxyPass);
        wxString const eHost = escape(host);
        wxString const eUser = escape(server.GetUser());
        wxString const eAccount = escape(account);
        wxStringTokenizer tokens(options.GetOptionText(OPTION_FTP_PROXY_CUSTOMLOGINSEQUENCE), L"\n",
                                 wxTOKEN_STRTOK);
        while (tokens.HasMoreTokens()) {
            wxString line = tokens.GetNextToken();
            line.Trim(true);
            line.Trim(false);
            if (line.empty())
                continue;
            // The placeholders are looked up before any is replaced, so that text from a user name
            // or password cannot change how the line is treated.
            bool const hasH = line.Find(L"%h") != wxNOT_FOUND;
            bool const hasU = line.Find(L"%u") != wxNOT_FOUND;
            bool const hasP = line.Find(L"%p") != wxNOT_FOUND;
            bool const hasS = line.Find(L"%s") != wxNOT_FOUND;
            bool const hasW = line.Find(L"%w") != wxNOT_FOUND;
            bool const hasA = line.Find(L"%a") != wxNOT_FOUND;
            if (hasA && account.empty())
                continue;
            // A line that only carries proxy credentials is pointless without a proxy user. One
            // that also names the host or the user is kept.
            if ((hasS || hasW) && !hasH && !hasU && proxyUser.empty())
                continue;
            line.Replace(L"%s", eProxyUser);
            line.Replace(L"%w", eProxyPass);
            line.Replace(L"%h", eHost);
            line.Replace(L"%u", eUser);
            line.Replace(L"%a", eAccount);
            bool hide = true;
            if (!hasP) {
                line.Replace(L"%%", L"%");
                hide = hasW;
            }
            if (!hasU && !hasA)
                sequence.push_back({true, hide, LoginCommand::pass, line});
            else
                sequence.push_back({false, hide, LoginCommand::other, line});
        }
        // Happens when the text is empty or every line was blank or skipped. An empty queue would
        // leave the logon with nothing to send.
        if (sequence.empty()) {
            LogMessage(LogError, _("Could not generate custom login sequence."));
            return false;
        }
        break;
    }
    default:
        LogMessage(LogError, _("Unknown FTP proxy type, cannot generate login sequence."));
        return false;
    }
    return true;
}

// Sends the command for the current state and changes no state itself; LogonParseResponse and
// LogonAdvance do that. WH_REPLY_WOULDBLOCK means that a reply or a user's answer is awaited.
int CFtpControlSocket::LogonSend() {
    auto* const pData = static_cast<CFtpLogonOpData*>(m_pCurOpData);
    if (!pData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"LogonParseResponse without m_pCurOpData called");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_INTERNALERROR | WH_REPLY_ERROR;
    }

    bool sent = false;
    int const protocol = m_pCurrentServer->GetProtocol();
    // Covers every state from the login on. The AUTH steps come before it, as they have to go out
    // while the connection is still in clear text.
    if (pData->opState >= LOGON_LOGON && (protocol == FTPS || protocol == FTPES) && m_tlsState != tls_up) {
        LogMessage(LogError, _("The login is not sent without TLS"));
        DoClose(WH_REPLY_CRITICALERROR);
        return WH_REPLY_ERROR;
    }
    switch (pData->opState) {
    case LOGON_AUTH_TLS:
        sent = SendCommand(L"AUTH TLS");
        break;
    case LOGON_AUTH_SSL:
        sent = SendCommand(L"AUTH SSL");
        break;
    case LOGON_PBSZ:
        sent = SendCommand(L"PBSZ 0");
        break;
    case LOGON_PROT:
        sent = SendCommand(L"PROT P");
        break;
    case LOGON_AUTH_WAIT:
        LogMessage(LogTraceInfo, L"LogonSend() called during LOGON_AUTH_WAIT, ignoring");
        return WH_REPLY_WOULDBLOCK;
    case LOGON_LOGON: {
        if (pData->loginSequence.empty())
            return WH_REPLY_ERROR;
        // The entry stays at the front of the queue until its reply arrives: LogonParseResponse
        // needs its kind to tell a refused password from other failures.
        LoginCommand const& cmd = pData->loginSequence.front();
        switch (cmd.type) {
        case LoginCommand::user:
            // From here on ParseLine gathers the reply text, which may hold a one-time challenge.
            // The old text is cleared first, so that prompts of two user steps are not mixed.
            if (m_pCurrentServer->GetLogonType() == INTERACTIVE) {
                pData->waitChallenge = true;
                pData->challenge.clear();
            }
            sent = SendCommand(cmd.command.empty() ? L"USER " + m_pCurrentServer->GetUser() : cmd.command);
            break;
        case LoginCommand::pass:
            // The server's text goes to the user first. It is cleared before the request is sent,
            // so the next call for this same step finds it empty and sends the password.
            if (!pData->challenge.empty()) {
                auto* const request = new CInteractiveLoginNotification(*m_pCurrentServer, pData->challenge);
                pData->challenge.clear();
                SendAsyncRequest(request);
                return WH_REPLY_WOULDBLOCK;
            }
            if (!cmd.command.empty()) {
                wxString password = m_pCurrentServer->GetPass();
                // Percent signs are doubled because the whole line is reduced from "%%" to "%"
                // afterwards. With "PASS %p" and the password "a%b" the text becomes "PASS a%%b"
                // and then "PASS a%b"; undoubled, a password holding "%%" would lose a character.
                password.Replace(L"%", L"%%");
                wxString text = cmd.command;
                text.Replace(L"%p", password);
                text.Replace(L"%%", L"%");
                sent = SendCommand(text, true);
            } else
                sent = SendCommand(L"PASS " + m_pCurrentServer->GetPass(), true);
            break;
        case LoginCommand::account:
            sent = SendCommand(cmd.command.empty() ? L"ACCT " + m_pCurrentServer->GetAccount() : cmd.command, true);
            break;
        case LoginCommand::other:
            sent = SendCommand(cmd.command, cmd.hideArguments);
            break;
        default:
            return WH_REPLY_ERROR;
        }
        break;
    }
    case LOGON_SYST:
        sent = SendCommand(L"SYST");
        break;
    case LOGON_FEAT:
        sent = SendCommand(L"FEAT");
        break;
    case LOGON_CLNT:
        sent = SendCommand(L"CLNT Wharfside");
        break;
    case LOGON_OPTSUTF8:
        sent = SendCommand(L"OPTS UTF8 ON");
        break;
    case LOGON_OPTSMLST: {
        wxString facts;
        // The fact list was put together and stored by LogonAdvance, possibly in an earlier logon
        // to this server.
        CServerFeatures::GetCapability(*m_pCurrentServer, cap_opts_mlst, &facts);
        sent = SendCommand(L"OPTS MLST " + facts);
        break;
    }
    case LOGON_CUSTOMCOMMANDS: {
        std::vector<wxString> const commands = m_pCurrentServer->GetPostLoginCommands();
        if (pData->customCommandIndex >= commands.size()) {
            LogMessage(LogTraceWarning,
                       L"pData->customCommandIndex >= m_pCurrentServer->GetPostLoginCommands().size()");
            DoClose(WH_REPLY_INTERNALERROR);
            return WH_REPLY_ERROR;
        }
        sent = SendCommand(commands[pData->customCommandIndex]);
        break;
    }
    default:
        return WH_REPLY_ERROR;
    }
    return sent ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

// Judges the reply to the current step, stores what it tells about the server and moves on through
// LogonAdvance or, inside the login queue and the custom commands, straight to the next command.
int CFtpControlSocket::LogonParseResponse() {
    auto* const pData = static_cast<CFtpLogonOpData*>(m_pCurOpData);
    if (!pData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"LogonParseResponse without m_pCurOpData called");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_INTERNALERROR | WH_REPLY_ERROR;
    }
    int const code = GetReplyCode();
    // A "120" greeting says the server is not ready yet: its final greeting follows.
    if (code == 1 && (pData->opState == LOGON_WELCOME || pData->opState == LOGON_LOGON))
        return WH_REPLY_WOULDBLOCK;

    switch (pData->opState) {
    case LOGON_WELCOME:
        // Only a permanent refusal, class 5, is reported as critical; a temporary one such as
        // "421" closes with code 0.
        if (code != 2 && code != 3) {
            DoClose(code == 5 ? WH_REPLY_CRITICALERROR : 0);
            return WH_REPLY_DISCONNECTED;
        }
        break;
    case LOGON_LOGON: {
        if (code != 2 && code != 3) {
            // A class 5 reply counts as a wrong password only when the step at the front was a
            // password step. A refused user name or proxy command does not.
            bool const passRefused = code == 5 && !pData->loginSequence.empty() &&
                                     pData->loginSequence.front().type == LoginCommand::pass;
            DoClose(passRefused ? WH_REPLY_PASSWORDFAILED | WH_REPLY_CRITICALERROR : 0);
            return WH_REPLY_ERROR;
        }
        // Kept before the entry is removed, for the hint about a missing account below.
        LoginCommand::Type const removedType = pData->loginSequence.front().type;
        pData->loginSequence.pop_front();
        // Success makes the optional steps right behind it needless. If a proxy answers "230" to
        // its USER, its PASS is dropped, but "OPEN host" is not optional and stays next.
        if (code == 2) {
            while (!pData->loginSequence.empty() && pData->loginSequence.front().optional)
                pData->loginSequence.pop_front();
        } else if (pData->loginSequence.empty()) {
            // Class 3 asks for more, but no step is left to give it.
            LogMessage(LogError, _("Login sequence fully executed yet not logged in. Aborting."));
            if (removedType == LoginCommand::pass && m_pCurrentServer->GetAccount().empty())
                LogMessage(LogError,
                           _("Server might require an account. Try specifying an account using the Site Manager"));
            DoClose(WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        if (!pData->loginSequence.empty()) {
            // The challenge is complete with this reply; later ones must not be added to it.
            pData->waitChallenge = false;
            return SendNextCommand();
        }
        break;
    }
    case LOGON_SYST: {
        const CServerRecord& server = *m_pCurrentServer;
        if (code == 2) {
            // Stored without the code and the blank, so "215 UNIX Type: L8" is kept as "UNIX Type:
            // L8". LogonAdvance evaluates the stored text in later logons instead of asking again.
            CServerFeatures::SetCapability(server, cap_syst, yes, m_replies.Reply().Mid(4));
            // A type chosen by the user is left alone; only the default is replaced by what the
            // server says.
            if (server.GetType() == DEFAULT) {
                if (m_replies.Reply().size() > 7 && m_replies.Reply().Mid(3, 4) == L" MVS")
                    m_pCurrentServer->SetType(MVS);
                else if (m_replies.Reply().size() > 12 && m_replies.Reply().Mid(3, 9).Upper() == L" NONSTOP ")
                    m_pCurrentServer->SetType(HPNONSTOP);
                // This system is recognised by the first line of a multi-line reply, not by its
                // last. Both are stored together, with that first line in front, where
                // LogonAdvance looks for it.
                if (!m_replies.MultilineLines().empty() && m_replies.MultilineLines().front().Mid(4, 4).Upper() == L"Z/VM") {
                    CServerFeatures::SetCapability(server, cap_syst, yes,
                                                   m_replies.MultilineLines().front().Mid(4) + L" " + m_replies.Reply().Mid(4));
                    m_pCurrentServer->SetType(ZVM);
                }
            }
        } else
            CServerFeatures::SetCapability(server, cap_syst, no);
        if (m_replies.Reply().Find(L"Wharfside") != wxNOT_FOUND) {
            pData->neededCommands[LOGON_CLNT] = 0;
            pData->neededCommands[LOGON_OPTSUTF8] = 0;
        }
        break;
    }
    case LOGON_FEAT: {
        const CServerRecord& server = *m_pCurrentServer;
        if (code == 2) {
            CServerFeatures::SetCapability(server, cap_feat, yes);
            // ParseLine has already recorded each feature line by now, so what is not "yes" was
            // not offered and is settled as "no". After a refused FEAT nothing is known of these
            // two, and they are left as they are.
            if (CServerFeatures::GetCapability(server, cap_utf8) != yes)
                CServerFeatures::SetCapability(server, cap_utf8, no);
            if (CServerFeatures::GetCapability(server, cap_clnt) != yes)
                CServerFeatures::SetCapability(server, cap_clnt, no);
        } else
            CServerFeatures::SetCapability(server, cap_feat, no);
        if (CServerFeatures::GetCapability(server, cap_tvfs) != yes)
            CServerFeatures::SetCapability(server, cap_tvfs, no);
        break;
    }
    case LOGON_AUTH_TLS:
    case LOGON_AUTH_SSL:
        switch (ClassifyAuthReply(pData->opState == LOGON_AUTH_SSL, code)) {
        case AuthReply::start_tls:
            LogMessage(LogStatus, _("Initializing TLS..."));
            StartTls();
            return WH_REPLY_WOULDBLOCK;
        // Leads to LogonAdvance, whose next needed step is "AUTH SSL".
        case AuthReply::try_ssl:
            break;
        case AuthReply::refused:
            LogMessage(LogError, _("The server refused FTP over TLS (\"AUTH TLS\" and \"AUTH SSL\"); the login was not sent"));
            DoClose(WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        break;
    case LOGON_PROT:
        if (code == 2)
            m_protectDataChannel = true;
        else
            LogMessage(LogStatus, _("The server refused \"PROT P\": listings and files go unencrypted"));
        break;
    // The reply code is not looked at: a custom command that fails does not stop those after it or
    // the logon.
    case LOGON_CUSTOMCOMMANDS:
        ++pData->customCommandIndex;
        if (pData->customCommandIndex < m_pCurrentServer->GetPostLoginCommands().size())
            return SendNextCommand();
        // LogonAdvance raises the state before testing it, so one less lands exactly on
        // LOGON_DONE.
        pData->opState = LOGON_DONE - 1;
        break;
    default:
        break;
    }
    return LogonAdvance();
}

// Moves to the next step that has something to send. Steps not needed, or already answered by what
// is known of the server, are passed over without a command; each continue below goes on with the
// outer loop.
int CFtpControlSocket::LogonAdvance() {
    auto* const pData = static_cast<CFtpLogonOpData*>(m_pCurOpData);
    const CServerRecord& server = *m_pCurrentServer;
    for (;;) {
        ++pData->opState;
        // Tested before neededCommands is read, so that the end state is never used as an index.
        // ResetOperation ends the logon, hence pData must not be touched after it.
        if (pData->opState == LOGON_DONE) {
            LogMessage(LogStatus, _("Connected"));
            ResetOperation(WH_REPLY_OK);
            return WH_REPLY_OK;
        }
        if (!pData->neededCommands[pData->opState])
            continue;
        switch (pData->opState) {
        case LOGON_SYST: {
            wxString system;
            CapabilityState const state = CServerFeatures::GetCapability(server, cap_syst, &system);
            // Asked only while nothing is known. A remembered "no" also counts as known, so a
            // server that refused SYST is not asked again.
            if (state == unknown)
                return SendNextCommand();
            if (state == yes) {
                // Repeats from the remembered text what LogonParseResponse works out from a fresh
                // reply; a type set there belongs only to that server record.
                if (server.GetType() == DEFAULT) {
                    if (system.StartsWith(L"MVS"))
                        m_pCurrentServer->SetType(MVS);
                    else if (system.Left(4).Upper() == L"Z/VM")
                        m_pCurrentServer->SetType(ZVM);
                    else if (system.Left(8).Upper() == L"NONSTOP ")
                        m_pCurrentServer->SetType(HPNONSTOP);
                }
                if (system.Find(L"Wharfside") != wxNOT_FOUND) {
                    pData->neededCommands[LOGON_CLNT] = 0;
                    pData->neededCommands[LOGON_OPTSUTF8] = 0;
                }
            }
            continue;
        }
        case LOGON_FEAT:
            if (CServerFeatures::GetCapability(server, cap_feat) == unknown)
                return SendNextCommand();
            continue;
        case LOGON_CLNT:
            // Sent only when the record asks for UTF-8 and the server listed the command, which
            // needs the FEAT step to have come first.
            if (m_useUTF8 && CServerFeatures::GetCapability(server, cap_clnt) == yes)
                return SendNextCommand();
            continue;
        case LOGON_OPTSUTF8:
            if (m_useUTF8 && CServerFeatures::GetCapability(server, cap_utf8) == yes)
                return SendNextCommand();
            continue;
        case LOGON_OPTSMLST: {
            wxString facts;
            // Without MLSD support there are no facts to choose.
            if (CServerFeatures::GetCapability(server, cap_mlsd, &facts) != yes)
                continue;
            CapabilityState const state = CServerFeatures::GetCapability(server, cap_opts_mlst);
            // An earlier logon found that the server's defaults do not suffice, and its request is
            // still stored. It has to be sent on each connection, as the choice lasts only for a
            // session.
            if (state == yes)
                return SendNextCommand();
            if (state == no)
                continue;
            MakeLowerAscii(facts);
            wxString request;
            bool needed = false;
            static const wchar_t* const wanted[] = {L"type",      L"size",       L"modify",     L"perm",
                                                    L"unix.mode", L"unix.owner", L"unix.user",  L"unix.group",
                                                    L"unix.uid",  L"unix.gid",   L"x.hidden"};
            // Takes the facts off the front one by one. A star marks those the server sends by
            // default: "type*;size*;perm;" gives the request "type;size;perm;", and perm, being
            // off, makes the command needed. Text after the last semicolon is ignored.
            while (!facts.empty()) {
                int const delim = facts.Find(';');
                if (delim == wxNOT_FOUND)
                    break;
                // An empty entry, as in ";;", is dropped; without this test the character before
                // position 0 would be read below.
                if (delim == 0) {
                    facts.Remove(0, 1);
                    continue;
                }
                bool enabled;
                wxString name;
                if (facts[delim - 1] == '*') {
                    // A star without a name: both characters go.
                    if (delim == 1) {
                        facts.Remove(0, 2);
                        continue;
                    }
                    name = facts.Left(delim - 1);
                    enabled = true;
                } else {
                    name = facts.Left(delim);
                    enabled = false;
                }
                facts.Remove(0, delim + 1);
                for (const wchar_t* fact : wanted) {
                    if (name == fact) {
                        // Facts that are already on are listed too, for "OPTS MLST" replaces the
                        // whole selection and would switch off what it does not name.
                        request += name + L";";
                        if (!enabled)
                            needed = true;
                    }
                }
            }
            if (needed) {
                CServerFeatures::SetCapability(server, cap_opts_mlst, yes, request);
                return SendNextCommand();
            }
            // The defaults already hold every wanted fact the server has, so later logons can skip
            // this work.
            CServerFeatures::SetCapability(server, cap_opts_mlst, no);
            continue;
        }
        // The remaining steps, such as the AUTH commands, the login, PBSZ and PROT, depend on
        // neededCommands alone.
        default:
            return SendNextCommand();
        }
    }
}
