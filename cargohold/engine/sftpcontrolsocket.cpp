/*
 * Runs SFTP sessions through a separate helper process, writing text lines to it and acting on the
 * messages it sends back. Connect stores the operation data and starts the helper; its messages
 * reach OnSftpEvent, where replies go through ProcessReply to the handler of the current command.
 * That handler moves the operation's state on and calls SendNextCommand, which writes the next
 * line and returns until another reply comes. Prompts for passwords and host keys leave this loop
 * as asynchronous requests and return through SetAsyncRequestReply. m_pCurOpData ties the steps
 * together: its opId must match its real type, because handlers cast it on that basis.
 */
#include "sftpcontrolsocket.h"

#include "engineprivate.h"
#include "optionsbase.h"

#include <wx/intl.h>
#include <wx/tokenzr.h>

#include <climits>
#include <cstdio>

namespace {

// The password never reaches the log, not even its length.
const wchar_t* const passwordMask = L"********";

} // namespace

CSftpControlSocket::CSftpControlSocket(CWharfsideEnginePrivate* pEngine) : CControlSocket(pEngine) {
    m_useUTF8 = true;
    Bind(whEVT_SFTP_MESSAGES, &CSftpControlSocket::OnSftpEvent, this);
}

// Closing stops the helper before the members go away. The limiter keeps a pointer to this object,
// so the object must be off its list by the time destruction ends; Get() can give null, hence the
// test.
CSftpControlSocket::~CSftpControlSocket() {
    DoClose(WH_REPLY_DISCONNECTED);
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->RemoveObject(this);
}

// Wraps the text in double quotes and doubles those inside it, so a"b becomes "a""b". Empty text
// becomes a pair of quotes and still holds its place as an argument.
wxString CSftpControlSocket::QuoteFilename(const wxString& text) {
    wxString quoted = text;
    quoted.Replace(L"\"", L"\"\"");
    return L"\"" + quoted + L"\"";
}

// NUL counts as a break along with CR and LF. SendCommand depends on this to keep one command on
// one line.
bool CSftpControlSocket::HoldsLineBreak(const wxString& text) {
    for (wxUniChar const c : text) {
        if (c == '\r' || c == '\n' || c == 0)
            return true;
    }
    return false;
}

// Puts a backslash before each of * ? [ ] and the backslash itself, so a*[1] becomes a\*\[1\]. The
// 8 extra characters reserved are no limit; the string grows when more are needed.
wxString CSftpControlSocket::WildcardEscape(const wxString& text) {
    wxString escaped;
    escaped.reserve(text.size() + 8);
    for (wxUniChar const c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ']')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Starting the helper and writing to it

int CSftpControlSocket::StartHelper() {
    // Registration comes before the start, so each failure branch below has to go through DoClose,
    // which takes the object off the limiter again.
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->AddObject(this);

    wxString executable = m_pEngine->GetOptions().GetOptionText(OPTION_ZUZOZI_PATH);
    LogMessage(LogTraceVerbose, L"Going to execute %s", executable);
    // The start-up search encloses a path holding a blank in double quotes; no shell reads it here, so the
    // quotes are only taken off.
    if (executable.length() >= 2 && executable.StartsWith(L"\"") && executable.EndsWith(L"\""))
        executable = executable.Mid(1, executable.length() - 2);

    switch (m_helper.Start(executable, this, m_useUTF8)) {
    case CSftpHelperProcess::StartResult::started:
        break;
    case CSftpHelperProcess::StartResult::notExecutable:
        LogMessage(LogTraceWarning, L"The SFTP helper must be an absolute path to an executable file");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    case CSftpHelperProcess::StartResult::noProcess:
        LogMessage(LogTraceWarning, L"wxExecute failed");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    case CSftpHelperProcess::StartResult::noThread:
        LogMessage(LogTraceWarning, L"Thread creation failed");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }
    // Nothing has been sent yet at this point. The helper's first reply finds the connect
    // operation in state 0, and ConnectParseResponse goes on from there.
    return WH_REPLY_WOULDBLOCK;
}

// The helper is stopped before the base class closes, so the Running() tests in OnSftpEvent and
// OnTerminate turn away messages that were still queued.
int CSftpControlSocket::DoClose(int nErrorCode) {
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->RemoveObject(this);
    m_helper.Stop();
    return CControlSocket::DoClose(nErrorCode);
}

// Handles a helper that ended by itself. After a DoClose from this side the helper no longer runs
// and the call does nothing. The error line is logged only when a command other than connect was
// under way.
void CSftpControlSocket::OnTerminate() {
    if (!m_helper.Running())
        return;
    if (GetCurrentCommandId() != cmd_connect && GetCurrentCommandId() != cmd_none)
        LogMessage(LogError, _("Disconnected from server"));
    m_helper.Stop();
    CControlSocket::DoClose(WH_REPLY_DISCONNECTED);
}

bool CSftpControlSocket::WriteBytes(const char* data, size_t length) {
    return m_helper.Write(data, length);
}

// Converts the text to the server's encoding and writes the bytes as they are; the caller adds the
// line end. False means that the helper takes no input, the conversion failed or the write failed.
bool CSftpControlSocket::AddToStream(const wxString& text, bool forceUtf8) {
    if (!m_helper.CanWrite())
        return false;
    wxCharBuffer const bytes = ConvToServer(text, forceUtf8);
    // A failed conversion can show as a null buffer or as an empty one. Empty output counts as
    // failure only if the text was not empty, so sending an empty string stays valid.
    if (!bytes.data() || (!text.empty() && !*bytes.data())) {
        LogMessage(LogError, _("Could not convert command to server encoding"));
        return false;
    }
    // The length is in bytes, not characters: an e with an acute accent plus a newline is two
    // characters but three bytes in UTF-8.
    return WriteBytes(bytes.data(), bytes.length());
}

// Sends one command line. The show text replaces the command in the log and must be given whenever
// the command holds a secret, because an empty show logs the command itself, even if it is then
// refused.
bool CSftpControlSocket::SendCommand(const wxString& command, const wxString& show) {
    SetWait(true);
    LogMessageRaw(LogCommand, show.empty() ? command : show);
    // A line break inside the command would end it early and leave the rest to be read as a
    // further command, so nothing is written at all.
    if (HoldsLineBreak(command)) {
        LogMessage(LogTraceWarning, L"Command containing newline characters, aborting");
        m_sendFailure = WH_REPLY_INTERNALERROR | WH_REPLY_ERROR;
        return false;
    }
    // Set before the write, and so also when the write succeeds: m_sendFailure has meaning only
    // after SendCommand returned false. It separates a refused command, which adds the internal
    // error bit, from a failed write.
    m_sendFailure = WH_REPLY_ERROR;
    return AddToStream(command + L"\n");
}

// The helper's events

void CSftpControlSocket::OnSftpEvent(wxThreadEvent&) {
    // An event can still be delivered after the helper was stopped; its messages are then left
    // alone.
    if (!m_helper.Running())
        return;
    std::list<std::unique_ptr<CSftpMessage>> messages = m_helper.TakeMessages();
    for (auto& message : messages) {
        // An earlier message of this batch may have ended the connection.
        if (!m_helper.Running())
            break;
        if (CSftpHelperProcess::MovedBytes(*message))
            MarkActivity();
        switch (message->type) {
        case sftpReply:
            LogMessageRaw(LogResponse, message->text);
            ProcessReply(true, message->text);
            break;
        // Only the exact text 1 means success; any other text is a failure. The handler gets an
        // empty reply either way.
        case sftpDone:
            ProcessReply(message->text == L"1", wxString());
            break;
        case sftpError:
            LogMessageRaw(LogError, message->text);
            break;
        case sftpVerbose:
            LogMessageRaw(LogTraceInfo, message->text);
            break;
        case sftpStatus:
            LogMessageRaw(LogStatus, message->text);
            break;
        case sftpRecv:
            m_pEngine->ShowActivity(1);
            break;
        case sftpSend:
            m_pEngine->ShowActivity(0);
            break;
        case sftpRequest:
            HandlePasswordPrompt(message->text);
            break;
        case sftpListentry:
            ListParseEntry(message->text);
            break;
        case sftpRead:
        case sftpWrite:
            OnTransferProgress(message->number);
            break;
        // The preamble and the instruction come ahead of the prompt they belong to. They are kept
        // here until HandlePasswordPrompt joins them with it.
        case sftpRequestPreamble:
            m_requestPreamble = message->text;
            break;
        case sftpRequestInstruction:
            m_requestInstruction = message->text;
            break;
        case sftpUsedQuotaRecv:
            OnQuotaRequest(RATE_INBOUND);
            break;
        case sftpUsedQuotaSend:
            OnQuotaRequest(RATE_OUTBOUND);
            break;
        // This and the following cases gather the negotiated algorithms one by one.
        // ConnectParseResponse publishes a copy of the whole set once the connection is open.
        case sftpKexAlgorithm:
            m_encryptionDetails.kexAlgorithm = message->text;
            break;
        case sftpKexHash:
            m_encryptionDetails.kexHash = message->text;
            break;
        case sftpCipherClientToServer:
            m_encryptionDetails.cipherClientToServer = message->text;
            break;
        case sftpCipherServerToClient:
            m_encryptionDetails.cipherServerToClient = message->text;
            break;
        case sftpMacClientToServer:
            m_encryptionDetails.macClientToServer = message->text;
            break;
        case sftpMacServerToClient:
            m_encryptionDetails.macServerToClient = message->text;
            break;
        case sftpHostkey:
            m_encryptionDetails.hostKey = message->text;
            break;
        case sftpHostkeyRequest:
            HandleHostKeyRequest(*message);
            break;
        case sftpLog:
            LogMessageRaw(static_cast<LogMessageKind>(message->number), message->text);
            break;
        // OnTerminate stops the helper, so the test at the top of the loop drops whatever follows
        // in this batch.
        case sftpEnded:
            OnTerminate();
            break;
        default:
            break;
        }
    }
}

// Decides when a transfer counts as having made progress. A download does so with the first
// positive byte count. An upload must be more than 65565 bytes past its start: from offset 1000,
// the current offset has to exceed 66565. The test runs before UpdateTransferStatus, so it sees
// the offset as it stood before this message.
void CSftpControlSocket::OnTransferProgress(int bytes) {
    if (m_pTransferStatus && !m_pTransferStatus->madeProgress && m_pCurOpData &&
        m_pCurOpData->opId == cmd_transfer) {
        auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
        if (data->download) {
            if (bytes > 0)
                SetTransferStatusMadeProgress();
        } else if (m_pTransferStatus->currentOffset > m_pTransferStatus->startOffset + 65565)
            SetTransferStatusMadeProgress();
    }
    UpdateTransferStatus(bytes);
}

// Answers the helper's request for transfer budget in one direction. A positive budget is granted
// and booked, zero sends nothing now and waits, and a negative one is answered with a dash in
// place of the amount and books nothing.
void CSftpControlSocket::OnQuotaRequest(int direction) {
    if (!m_helper.CanWrite())
        return;
    std::int64_t const budget = GetAvailableBytes(direction);
    char line[64];
    if (budget > 0) {
        // The amount is printed as an int, so a larger budget is cut to INT_MAX. UpdateUsage books
        // this cut amount, not the full budget.
        std::int64_t const grant = budget > INT_MAX ? INT_MAX : budget;
        // Direction and amount stand side by side without a separator: direction 1 with 5000 bytes
        // gives -15000. The direction therefore has to stay a single digit.
        int const length = std::snprintf(line, sizeof(line), "-%d%d\n", direction, static_cast<int>(grant));
        WriteBytes(line, static_cast<size_t>(length));
        UpdateUsage(direction, grant);
    } else if (budget == 0)
        Wait(direction);
    else {
        int const length = std::snprintf(line, sizeof(line), "-%d-\n", direction);
        WriteBytes(line, static_cast<size_t>(length));
    }
}

// Goes through SendCommand with the mask as log text, so a password holding a line break is
// refused like any other command.
bool CSftpControlSocket::SendPassword(const wxString& password) {
    return SendCommand(password, wxString(L"Pass: ") + passwordMask);
}

// With the interactive logon type the user is asked at each prompt. Otherwise the stored password
// is sent for the first prompt only, and a second prompt ends the connection.
void CSftpControlSocket::HandlePasswordPrompt(const wxString& prompt) {
    if (GetCurrentCommandId() != cmd_connect || !m_pCurrentServer || !m_pCurOpData) {
        LogMessage(LogTraceWarning, L"sftpReqPassword outside connect operation, ignoring.");
        return;
    }
    auto* const data = static_cast<CSftpConnectOpData*>(m_pCurOpData);
    if (m_pCurrentServer->GetLogonType() == INTERACTIVE) {
        wxString challenge;
        if (!m_requestPreamble.empty())
            challenge += m_requestPreamble + L"\n";
        if (!m_requestInstruction.empty())
            challenge += m_requestInstruction + L"\n";
        // The plain Password: prompt adds nothing for the user and is left out; the challenge is
        // then empty unless a preamble or an instruction came with it.
        if (prompt != L"Password:")
            challenge += prompt;
        SendAsyncRequest(new CInteractiveLoginNotification(*m_pCurrentServer, challenge));
        return;
    }

    wxString const challenge = m_requestPreamble + L"\n" + m_requestInstruction + prompt;
    // A second prompt means that the stored password was not enough. The same challenge again is
    // reported as a failed login, a different one as an additional prompt; both close with the
    // critical and password failure bits.
    if (data->lastChallenge) {
        if (*data->lastChallenge == challenge)
            LogMessage(LogError, _("Authentication failed."));
        else
            LogMessage(LogError,
                       _("Server sent an additional login prompt. You need to use the interactive login type."));
        DoClose(WH_REPLY_CRITICALERROR | WH_REPLY_PASSWORDFAILED);
        return;
    }
    // A null pointer means that no prompt was answered yet, which an empty string could not tell
    // apart from an empty challenge. It is set before sending so that the next prompt is
    // recognised as a repeat.
    data->lastChallenge = std::make_unique<wxString>(challenge);
    if (!SendPassword(m_pCurrentServer->GetPass()))
        DoClose(WH_REPLY_ERROR);
}

void CSftpControlSocket::HandleHostKeyRequest(const CSftpMessage& message) {
    if (GetCurrentCommandId() != cmd_connect || !m_pCurOpData) {
        // Nobody can answer: the key is refused.
        LogMessage(LogTraceWarning, L"Host key request outside connect operation, refusing.");
        AddToStream(L"\n");
        return;
    }
    SendAsyncRequest(new CHostKeyNotification(message.text, message.number, message.fingerprint, message.changed));
}

// Takes the user's answer to a request sent earlier. A reply is dropped when the current operation
// is not waiting for one, so a late or repeated answer cannot write a stray line to the helper.
bool CSftpControlSocket::SetAsyncRequestReply(CAsyncRequestNotification* pNotification) {
    if (m_pCurOpData) {
        if (!m_pCurOpData->waitForAsyncRequest) {
            LogMessage(LogTraceInfo, L"Not waiting for request reply, ignoring request reply %d",
                       pNotification->GetRequestID());
            return false;
        }
        // Cleared before the answer is handled, because SendNextCommand does nothing while this
        // flag is set.
        m_pCurOpData->waitForAsyncRequest = false;
    }

    switch (pNotification->GetRequestID()) {
    case reqId_fileexists:
        return SetFileExistsAction(static_cast<CFileExistsNotification*>(pNotification));
    case reqId_interactiveLogin: {
        auto* const login = static_cast<CInteractiveLoginNotification*>(pNotification);
        if (!login->passwordSet || !m_pCurrentServer) {
            DoClose(WH_REPLY_CANCELED | WH_REPLY_ERROR);
            return false;
        }
        wxString const password = login->server.GetPass();
        // The entered password is kept in the current server record, so later reads of that record
        // see it too.
        m_pCurrentServer->SetUser(m_pCurrentServer->GetUser(), password);
        if (!SendPassword(password))
            DoClose(WH_REPLY_ERROR);
        return true;
    }
    case reqId_hostkey:
    case reqId_hostkeyChanged: {
        if (GetCurrentCommandId() != cmd_connect || !m_pCurrentServer) {
            LogMessage(LogTraceInfo, L"SetAsyncRequestReply called to wrong time");
            return false;
        }
        auto* const hostKey = static_cast<CHostKeyNotification*>(pNotification);
        wxString const question = pNotification->GetRequestID() == reqId_hostkey ? _("Trust new Hostkey:")
                                                                                  : _("Trust changed Hostkey:");
        bool sent;
        // The answers are easy to misread: an empty line refuses the key, y trusts it for good and
        // n trusts it for this connection only. A refusal also sets criticalFailure, which
        // ResetOperation turns into a critical error.
        if (!hostKey->m_trust) {
            sent = SendCommand(wxString(), question + L" " + _("No"));
            if (m_pCurOpData && m_pCurOpData->opId == cmd_connect)
                static_cast<CSftpConnectOpData*>(m_pCurOpData)->criticalFailure = true;
        } else if (hostKey->m_alwaysTrust)
            sent = SendCommand(L"y", question + L" " + _("Yes"));
        else
            sent = SendCommand(L"n", question + L" " + _("Once"));
        if (!sent)
            DoClose(WH_REPLY_ERROR);
        return true;
    }
    default:
        LogMessage(LogTraceWarning, L"Unknown async request reply id: %d", pNotification->GetRequestID());
        return false;
    }
}

// Dispatchers

void CSftpControlSocket::ProcessReply(bool successful, const wxString& reply) {
    // A reply that arrives with no command active, or for one without a handler, ends in the
    // default branch and resets with an internal error.
    switch (GetCurrentCommandId()) {
    case cmd_connect:
        ConnectParseResponse(successful, reply);
        break;
    case cmd_list:
        ListParseResponse(successful, reply);
        break;
    case cmd_transfer:
        CargoholdParseResponse(successful, reply);
        break;
    case cmd_delete:
        DeleteParseResponse(successful, reply);
        break;
    case cmd_removedir:
        RemoveDirParseResponse(successful, reply);
        break;
    case cmd_mkdir:
        MkdirParseResponse(successful, reply);
        break;
    case cmd_rename:
        RenameParseResponse(successful, reply);
        break;
    case cmd_chmod:
        ChmodParseResponse(successful, reply);
        break;
    case cmd_cwd:
        ChangeDirParseResponse(successful, reply);
        break;
    default:
        LogMessage(LogTraceWarning, L"No action for parsing replies to command %d", GetCurrentCommandId());
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        break;
    }
}

int CSftpControlSocket::SendNextCommand() {
    if (!m_pCurOpData) {
        LogMessage(LogTraceWarning, L"SendNextCommand called without active operation");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    // While a question to the user is open nothing may be sent, or the helper would take the next
    // command as the answer.
    if (m_pCurOpData->waitForAsyncRequest) {
        LogMessage(LogTraceInfo, L"Waiting for async request, ignoring SendNextCommand");
        return WH_REPLY_WOULDBLOCK;
    }
    switch (m_pCurOpData->opId) {
    case cmd_connect:
        return ConnectSend();
    case cmd_list:
        return ListSend();
    case cmd_transfer:
        return CargoholdSend();
    case cmd_delete:
        return DeleteSend();
    case cmd_mkdir:
        return MkdirSend();
    case cmd_rename:
        return RenameSend();
    case cmd_chmod:
        return ChmodSend();
    case cmd_cwd:
        return ChangeDirSend();
    default:
        LogMessage(LogTraceWarning, L"Unknown opID (%d) in SendNextCommand", m_pCurOpData->opId);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
}

int CSftpControlSocket::ParseSubcommandResult(int prevResult) {
    if (!m_pCurOpData) {
        LogMessage(LogTraceWarning, L"ParseSubcommandResult called without active operation");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    switch (m_pCurOpData->opId) {
    case cmd_list:
        return ListSubcommandResult(prevResult);
    case cmd_transfer:
        return CargoholdSubcommandResult(prevResult);
    case cmd_rename:
    case cmd_chmod:
        // A failed subcommand does not end a rename or chmod. The operation is switched to
        // useAbsolute and continues with its next command.
        if (prevResult != WH_REPLY_OK) {
            if (m_pCurOpData->opId == cmd_rename)
                static_cast<CSftpRenameOpData*>(m_pCurOpData)->useAbsolute = true;
            else
                static_cast<CSftpChmodOpData*>(m_pCurOpData)->useAbsolute = true;
        }
        return SendNextCommand();
    case cmd_cwd:
        return SendNextCommand();
    default:
        LogMessage(LogTraceWarning, L"Unknown opID (%d) in ParseSubcommandResult", m_pCurOpData->opId);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
}

int CSftpControlSocket::ResetOperation(int nErrorCode) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ResetOperation(%d)", nErrorCode);
    if (m_pCurOpData && m_pCurOpData->opId == cmd_connect) {
        auto* const data = static_cast<CSftpConnectOpData*>(m_pCurOpData);
        // State 0 lasts until the first successful reply, so a connect that ends in it never got
        // the helper going. A cancel by the user is not reported this way.
        if (data->opState == 0 && (nErrorCode & WH_REPLY_CANCELED) != WH_REPLY_CANCELED)
            LogMessage(LogError, _("zuzozi could not be started"));
        if (data->criticalFailure)
            nErrorCode |= WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;
    }
    // A listing notification that the delete still owes is sent now, while its path can be read
    // from the operation data. It is left out when the connection is gone.
    if (m_pCurOpData && m_pCurOpData->opId == cmd_delete && !(nErrorCode & WH_REPLY_DISCONNECTED)) {
        auto* const data = static_cast<CSftpDeleteOpData*>(m_pCurOpData);
        if (data->notificationPending)
            m_pEngine->SendDirectoryListingNotification(data->path, false, true, false);
    }
    return CControlSocket::ResetOperation(nErrorCode);
}

int CSftpControlSocket::Cancel() {
    // The helper cannot be interrupted mid-request: canceling ends the connection with it.
    if (GetCurrentCommandId() != cmd_none)
        return DoClose(WH_REPLY_CANCELED | WH_REPLY_ERROR);
    return WH_REPLY_OK;
}

// Connect

int CSftpControlSocket::Connect(const CServerRecord& server) {
    LogMessage(LogStatus, _("Connecting to %s..."), server.FormatHost());
    SetWait(true);
    // Clears the algorithms of an earlier connection, so that they cannot mix with those of the
    // new one.
    m_encryptionDetails = CSftpEncryptionNotification();
    m_useUTF8 = true;
    // The old record is deleted before the new one is copied, so the server argument must not
    // refer to *m_pCurrentServer.
    delete m_pCurrentServer;
    m_pCurrentServer = new CServerRecord(server);
    m_closed = false;

    auto* const data = new CSftpConnectOpData;
    // wxTOKEN_STRTOK skips empty tokens, so blank lines in the option produce no key files with
    // empty names.
    wxStringTokenizer tokens(m_pEngine->GetOptions().GetOptionText(OPTION_SFTP_KEYFILES), L"\n",
                             wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        data->keyFiles.push_back(tokens.GetNextToken());
    delete m_pCurOpData;
    // The operation has to be in place before the helper starts, because replies and failures are
    // handled through it.
    m_pCurOpData = data;
    return StartHelper();
}

int CSftpControlSocket::ConnectParseResponse(bool successful, const wxString&) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ConnectParseResponse()");
    if (!m_pCurOpData) {
        LogMessage(LogTraceInfo, L"Empty m_pCurOpData");
        DoClose(WH_REPLY_INTERNALERROR);
        return WH_REPLY_ERROR;
    }
    if (!successful) {
        DoClose(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const data = static_cast<CSftpConnectOpData*>(m_pCurOpData);
    bool const haveKeys = !data->keyFiles.empty();
    // The state names the step whose reply has just come in: 0 start, 1 proxy, 2 key file, 3 open.
    // Steps that do not apply are skipped, so without proxy and keys state 0 leads straight to 3.
    // A failed reply at any step has already closed the connection above.
    switch (data->opState) {
    case 0:
        if (m_pEngine->GetOptions().GetOptionNumber(OPTION_PROXY_TYPE) != 0 && !m_pCurrentServer->GetBypassProxy())
            data->opState = 1;
        else
            data->opState = haveKeys ? 2 : 3;
        break;
    case 1:
        data->opState = haveKeys ? 2 : 3;
        break;
    case 2:
        // ConnectSend has already moved nextKeyFile past the key just answered. With two keys, the
        // first reply sees 1 and stays in this state; the second sees 2 and goes on to open.
        if (data->nextKeyFile >= data->keyFiles.size())
            data->opState = 3;
        break;
    case 3:
        m_pEngine->AddNotification(new CSftpEncryptionNotification(m_encryptionDetails));
        ResetOperation(WH_REPLY_OK);
        return WH_REPLY_OK;
    default:
        LogMessage(LogTraceWarning, L"Unknown op state: %d", data->opState);
        DoClose(WH_REPLY_INTERNALERROR);
        return WH_REPLY_ERROR;
    }
    return SendNextCommand();
}

// Writes the command for the state that ConnectParseResponse has chosen. State 0 has none, since
// the helper speaks first.
int CSftpControlSocket::ConnectSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ConnectSend()");
    auto* const data = static_cast<CSftpConnectOpData*>(m_pCurOpData);
    COptionsBase& options = m_pEngine->GetOptions();
    bool sent = false;
    switch (data->opState) {
    case 1: {
        int const type = options.GetOptionNumber(OPTION_PROXY_TYPE);
        if (type != 1 && type != 2) {
            LogMessage(LogTraceWarning, L"Unsupported proxy type");
            DoClose(WH_REPLY_INTERNALERROR);
            return WH_REPLY_ERROR;
        }
        wxString const user = options.GetOptionText(OPTION_PROXY_USER);
        wxString const pass = options.GetOptionText(OPTION_PROXY_PASS);
        wxString command = wxString::Format(L"proxy %d ", type) + QuoteFilename(options.GetOptionText(OPTION_PROXY_HOST)) +
                           wxString::Format(L" %d", options.GetOptionNumber(OPTION_PROXY_PORT));
        // A password without a user name still sends the empty quoted user, so that the password
        // keeps its position as the last argument.
        if (!user.empty() || !pass.empty())
            command += L" " + QuoteFilename(user);
        // Copied before the password is added, so the log line gets the mask where the command
        // gets the password.
        wxString show = command;
        if (!pass.empty()) {
            command += L" " + QuoteFilename(pass);
            show += L" " + QuoteFilename(passwordMask);
        }
        sent = SendCommand(command, show);
        break;
    }
    case 2:
        // Reads the key and steps to the next in one go. This relies on state 2 being entered or
        // kept only while a key is left.
        sent = SendCommand(L"keyfile " + QuoteFilename(data->keyFiles[data->nextKeyFile++]));
        break;
    case 3:
        // User and host form one quoted argument and the port follows it, as in open "user@host"
        // 22.
        sent = SendCommand(L"open " + QuoteFilename(m_pCurrentServer->GetUser() + L"@" + m_pCurrentServer->GetHost()) +
                           wxString::Format(L" %u", m_pCurrentServer->GetPort()));
        break;
    default:
        LogMessage(LogTraceWarning, L"Unknown op state: %d", data->opState);
        DoClose(WH_REPLY_INTERNALERROR);
        return WH_REPLY_ERROR;
    }
    if (!sent) {
        DoClose(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    return WH_REPLY_WOULDBLOCK;
}
