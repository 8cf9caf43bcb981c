#include "sftpcontrolsocket.h"

#include "directorycache.h"
#include "engineprivate.h"
#include "localfilesystem.h"
#include "optionsbase.h"
#include "pathcache.h"
#include "serverfeatures.h"

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/tokenzr.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

std::int64_t NowMilliseconds() {
    return wxDateTime::UNow().GetValue().GetValue();
}

bool HoldsLineBreak(const wxString& text) {
    for (wxUniChar const c : text) {
        if (c == '\r' || c == '\n' || c == 0)
            return true;
    }
    return false;
}

// The password never reaches the log, not even its length.
const wchar_t* const passwordMask = L"********";

bool IsDecimal(const wxString& text) {
    if (text.empty())
        return false;
    for (wxUniChar const c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

CSftpControlSocket::CSftpControlSocket(CWharfsideEnginePrivate* pEngine) : CControlSocket(pEngine) {
    m_useUTF8 = true;
    Bind(whEVT_SFTP_MESSAGES, &CSftpControlSocket::OnSftpEvent, this);
}

CSftpControlSocket::~CSftpControlSocket() {
    DoClose(WH_REPLY_DISCONNECTED);
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->RemoveObject(this);
}

wxString CSftpControlSocket::QuoteFilename(const wxString& text) {
    wxString quoted = text;
    quoted.Replace(L"\"", L"\"\"");
    return L"\"" + quoted + L"\"";
}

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

// The helper process

int CSftpControlSocket::StartHelper() {
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->AddObject(this);

    wxString executable = m_pEngine->GetOptions().GetOptionText(OPTION_ZUZOZI_PATH);
    LogMessage(LogTraceVerbose, L"Going to execute %s", executable);
    // The start-up search encloses a path holding a blank in double quotes; no shell reads it here, so the
    // quotes are only taken off.
    if (executable.length() >= 2 && executable.StartsWith(L"\"") && executable.EndsWith(L"\""))
        executable = executable.Mid(1, executable.length() - 2);

    // Only an absolute path to an executable file is run: never a shell, the search path or the current
    // directory.
    std::string const path(static_cast<const char*>(executable.fn_str()));
    struct stat st {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(path.c_str(), X_OK) != 0) {
        LogMessage(LogTraceWarning, L"The SFTP helper must be an absolute path to an executable file");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }

    // Its standard input is a socket, so that writing to a helper that died gives an error, not SIGPIPE.
    int input[2];
    int output[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        LogMessage(LogTraceWarning, L"wxExecute failed");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        LogMessage(LogTraceWarning, L"wxExecute failed");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }

    std::string const argument("-v");
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t const pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on. dup2 clears close-on-exec on the new descriptors;
        // every other descriptor is closed, so the helper inherits nothing else.
        dup2(input[1], 0);
        dup2(output[1], 1);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv);
        _exit(127);
    }
    close(input[1]);
    close(output[1]);
    if (pid < 0) {
        close(input[0]);
        close(output[0]);
        LogMessage(LogTraceWarning, L"wxExecute failed");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }
    m_pid = pid;
    m_toHelper = input[0];
    m_fromHelper = output[0];

    m_pInputThread = std::make_unique<CSftpInputThread>(m_fromHelper, this, m_useUTF8);
    if (m_pInputThread->Create() != wxTHREAD_NO_ERROR || m_pInputThread->Run() != wxTHREAD_NO_ERROR) {
        LogMessage(LogTraceWarning, L"Thread creation failed");
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }
    return WH_REPLY_WOULDBLOCK;
}

void CSftpControlSocket::StopHelper() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
    }
    if (m_toHelper != -1)
        close(m_toHelper);
    m_toHelper = -1;
    // The helper is gone, so the thread's read has returned or returns now.
    m_pInputThread.reset();
    if (m_fromHelper != -1)
        close(m_fromHelper);
    m_fromHelper = -1;
}

int CSftpControlSocket::DoClose(int nErrorCode) {
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->RemoveObject(this);
    StopHelper();
    return CControlSocket::DoClose(nErrorCode);
}

void CSftpControlSocket::OnTerminate() {
    if (!m_pInputThread)
        return;
    if (GetCurrentCommandId() != cmd_connect && GetCurrentCommandId() != cmd_none)
        LogMessage(LogError, _("Disconnected from server"));
    StopHelper();
    CControlSocket::DoClose(WH_REPLY_DISCONNECTED);
}

bool CSftpControlSocket::WriteBytes(const char* data, size_t length) {
    if (m_toHelper == -1)
        return false;
    while (length > 0) {
        ssize_t const written = send(m_toHelper, data, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool CSftpControlSocket::AddToStream(const wxString& text, bool forceUtf8) {
    if (m_toHelper == -1)
        return false;
    wxCharBuffer const bytes = ConvToServer(text, forceUtf8);
    if (!bytes.data() || (!text.empty() && !*bytes.data())) {
        LogMessage(LogError, _("Could not convert command to server encoding"));
        return false;
    }
    return WriteBytes(bytes.data(), bytes.length());
}

bool CSftpControlSocket::SendCommand(const wxString& command, const wxString& show) {
    SetWait(true);
    LogMessageRaw(LogCommand, show.empty() ? command : show);
    if (HoldsLineBreak(command)) {
        LogMessage(LogTraceWarning, L"Command containing newline characters, aborting");
        m_sendFailure = WH_REPLY_INTERNALERROR | WH_REPLY_ERROR;
        return false;
    }
    m_sendFailure = WH_REPLY_ERROR;
    return AddToStream(command + L"\n");
}

// The helper's events

void CSftpControlSocket::OnSftpEvent(wxThreadEvent&) {
    if (!m_pInputThread)
        return;
    std::list<std::unique_ptr<CSftpMessage>> messages = m_pInputThread->TakeMessages();
    for (auto& message : messages) {
        // An earlier message of this batch may have ended the connection.
        if (!m_pInputThread)
            break;
        if (MovedBytes(*message))
            MarkActivity();
        switch (message->type) {
        case sftpReply:
            LogMessageRaw(LogResponse, message->text);
            ProcessReply(true, message->text);
            break;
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
        case sftpEnded:
            OnTerminate();
            break;
        default:
            break;
        }
    }
}

bool CSftpControlSocket::MovedBytes(const CSftpMessage& message) {
    switch (message.type) {
    // What the server sent: replies, listing entries, prompts, the handshake's findings, and bytes of a file.
    case sftpReply:
    case sftpDone:
    case sftpRequest:
    case sftpListentry:
    case sftpRequestPreamble:
    case sftpRequestInstruction:
    case sftpKexAlgorithm:
    case sftpKexHash:
    case sftpCipherClientToServer:
    case sftpCipherServerToClient:
    case sftpMacClientToServer:
    case sftpMacServerToClient:
    case sftpHostkey:
    case sftpHostkeyRequest:
        return true;
    case sftpRead:
    case sftpWrite:
        return message.number > 0;
    // The helper's own words: its activity ticks (which it sends while it merely waits), its log lines and its
    // budget requests. A stalled server keeps none of them from timing out.
    default:
        return false;
    }
}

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

void CSftpControlSocket::OnQuotaRequest(int direction) {
    if (m_toHelper == -1)
        return;
    std::int64_t const budget = GetAvailableBytes(direction);
    char line[64];
    if (budget > 0) {
        std::int64_t const grant = budget > INT_MAX ? INT_MAX : budget;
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

bool CSftpControlSocket::SendPassword(const wxString& password) {
    return SendCommand(password, wxString(L"Pass: ") + passwordMask);
}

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
        if (prompt != L"Password:")
            challenge += prompt;
        SendAsyncRequest(new CInteractiveLoginNotification(*m_pCurrentServer, challenge));
        return;
    }

    wxString const challenge = m_requestPreamble + L"\n" + m_requestInstruction + prompt;
    if (data->lastChallenge) {
        if (*data->lastChallenge == challenge)
            LogMessage(LogError, _("Authentication failed."));
        else
            LogMessage(LogError,
                       _("Server sent an additional login prompt. You need to use the interactive login type."));
        DoClose(WH_REPLY_CRITICALERROR | WH_REPLY_PASSWORDFAILED);
        return;
    }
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

bool CSftpControlSocket::SetAsyncRequestReply(CAsyncRequestNotification* pNotification) {
    if (m_pCurOpData) {
        if (!m_pCurOpData->waitForAsyncRequest) {
            LogMessage(LogTraceInfo, L"Not waiting for request reply, ignoring request reply %d",
                       pNotification->GetRequestID());
            return false;
        }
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
        if (data->opState == 0 && (nErrorCode & WH_REPLY_CANCELED) != WH_REPLY_CANCELED)
            LogMessage(LogError, _("zuzozi could not be started"));
        if (data->criticalFailure)
            nErrorCode |= WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;
    }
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
    m_encryptionDetails = CSftpEncryptionNotification();
    m_useUTF8 = true;
    delete m_pCurrentServer;
    m_pCurrentServer = new CServerRecord(server);
    m_closed = false;

    auto* const data = new CSftpConnectOpData;
    wxStringTokenizer tokens(m_pEngine->GetOptions().GetOptionText(OPTION_SFTP_KEYFILES), L"\n",
                             wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        data->keyFiles.push_back(tokens.GetNextToken());
    delete m_pCurOpData;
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
        if (!user.empty() || !pass.empty())
            command += L" " + QuoteFilename(user);
        wxString show = command;
        if (!pass.empty()) {
            command += L" " + QuoteFilename(pass);
            show += L" " + QuoteFilename(passwordMask);
        }
        sent = SendCommand(command, show);
        break;
    }
    case 2:
        sent = SendCommand(L"keyfile " + QuoteFilename(data->keyFiles[data->nextKeyFile++]));
        break;
    case 3:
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

// Change directory

int CSftpControlSocket::ChangeDir(CServerPath path, wxString subDir, bool linkDiscovery) {
    if (path.GetType() == DEFAULT && m_pCurrentServer)
        path.SetType(m_pCurrentServer->GetType());

    CPathCache pathCache;
    CServerPath target;
    int state;
    if (path.IsEmpty()) {
        if (!m_CurrentPath.IsEmpty())
            return WH_REPLY_OK;
        state = 1;
    } else if (!subDir.empty()) {
        target = pathCache.Lookup(*m_pCurrentServer, path, subDir);
        if (!target.IsEmpty()) {
            if (target == m_CurrentPath)
                return WH_REPLY_OK;
            path = target;
            subDir.clear();
            state = 2;
        } else {
            target = pathCache.Lookup(*m_pCurrentServer, path);
            state = 2;
            if (m_CurrentPath == path || (!target.IsEmpty() && target == m_CurrentPath)) {
                target.Clear();
                state = 3;
            }
        }
    } else {
        target = pathCache.Lookup(*m_pCurrentServer, path);
        if (m_CurrentPath == path || (!target.IsEmpty() && target == m_CurrentPath))
            return WH_REPLY_OK;
        state = 2;
    }

    auto* const data = new CSftpChangeDirOpData;
    data->opState = state;
    data->path = path;
    data->subDir = subDir;
    data->target = target;
    data->link_discovery = linkDiscovery;
    if (m_pCurOpData && m_pCurOpData->opId == cmd_transfer && !static_cast<CCargoholdOpData*>(m_pCurOpData)->download)
        data->tryMkdOnFail = true;
    data->pNextOpData = m_pCurOpData;
    m_pCurOpData = data;
    return SendNextCommand();
}

int CSftpControlSocket::ChangeDirSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ChangeDirSend()");
    auto* const data = static_cast<CSftpChangeDirOpData*>(m_pCurOpData);
    bool sent = false;
    switch (data->opState) {
    case 1:
        sent = SendCommand(L"pwd");
        break;
    case 2:
        if (data->tryMkdOnFail && !data->holdsLock) {
            if (IsLocked(LOCK_REASON_MKDIR, data->path))
                data->tryMkdOnFail = false;
            if (!TryLockCache(LOCK_REASON_MKDIR, data->path))
                return WH_REPLY_WOULDBLOCK;
        }
        m_CurrentPath.Clear();
        sent = SendCommand(L"cd " + QuoteFilename(data->path.GetPath()));
        break;
    case 3:
        if (data->subDir.empty())
            return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        m_CurrentPath.Clear();
        sent = SendCommand(L"cd " + QuoteFilename(data->subDir));
        break;
    default:
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    if (!sent)
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

int CSftpControlSocket::ChangeDirParseResponse(bool successful, const wxString& reply) {
    if (!m_pCurOpData)
        return ResetOperation(WH_REPLY_ERROR);
    auto* const data = static_cast<CSftpChangeDirOpData*>(m_pCurOpData);
    CPathCache pathCache;
    switch (data->opState) {
    case 1:
        return ResetOperation(ParsePwdReply(reply) ? WH_REPLY_OK : WH_REPLY_ERROR);
    case 2:
        if (successful) {
            if (reply.empty() || !ParsePwdReply(reply))
                return ResetOperation(WH_REPLY_ERROR);
            pathCache.Store(*m_pCurrentServer, m_CurrentPath, data->path);
            if (!data->subDir.empty()) {
                data->target.Clear();
                data->opState = 3;
                return SendNextCommand();
            }
            return ResetOperation(WH_REPLY_OK);
        }
        if (data->tryMkdOnFail) {
            data->tryMkdOnFail = false;
            int const result = Mkdir(data->path);
            if (result != WH_REPLY_OK)
                return result;
            return SendNextCommand();
        }
        return ResetOperation(WH_REPLY_ERROR);
    case 3:
        if (successful && !reply.empty()) {
            if (!ParsePwdReply(reply))
                return ResetOperation(WH_REPLY_ERROR);
            pathCache.Store(*m_pCurrentServer, m_CurrentPath, data->path, data->subDir);
            return ResetOperation(WH_REPLY_OK);
        }
        if (data->link_discovery) {
            LogMessage(LogTraceInfo, L"Symlink does not link to a directory, probably a file");
            return ResetOperation(WH_REPLY_LINKNOTDIR);
        }
        return ResetOperation(WH_REPLY_ERROR);
    default:
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
}

// List

int CSftpControlSocket::List(CServerPath path, wxString subDir, int flags) {
    LogMessage(LogStatus, _("Retrieving directory listing..."));
    if (m_pCurOpData)
        LogMessage(LogTraceInfo, L"List called from other command");
    if (!m_pCurrentServer) {
        LogMessage(LogTraceWarning, L"m_pCurrenServer == 0");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const data = new CSftpListOpData;
    data->opState = 1;
    if (path.GetType() == DEFAULT)
        path.SetType(m_pCurrentServer->GetType());
    data->path = path;
    data->subDir = subDir;
    data->refresh = (flags & LIST_REFRESH) != 0;
    data->fallbackToCurrent = !path.IsEmpty() && (flags & LIST_CURRENT_ON_FAILURE) != 0;
    data->pNextOpData = m_pCurOpData;
    m_pCurOpData = data;

    int const result = ChangeDir(path, subDir, (flags & LIST_LINK) != 0);
    if (result != WH_REPLY_OK)
        return result;
    return ParseSubcommandResult(WH_REPLY_OK);
}

int CSftpControlSocket::ListSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ListSubcommandResult()");
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    if (data->opState != 1)
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    if (prevResult != WH_REPLY_OK) {
        if (!data->fallbackToCurrent)
            return ResetOperation(prevResult);
        data->fallbackToCurrent = false;
        data->path.Clear();
        data->subDir.clear();
        int const result = ChangeDir();
        if (result != WH_REPLY_OK)
            return result;
    }
    if (data->path.IsEmpty())
        data->path = m_CurrentPath;

    if (!data->refresh && ListFromCache(!data->pNextOpData))
        return ResetOperation(WH_REPLY_OK);
    if (!data->holdsLock && !TryLockCache(LOCK_REASON_LIST, m_CurrentPath))
        return WH_REPLY_WOULDBLOCK;
    data->opState = 2;
    return SendNextCommand();
}

int CSftpControlSocket::ListSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ListSend()");
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", data->opState);
    if (data->opState == 1)
        data->opState = 2;
    if (data->opState == 2) {
        data->pParser = std::make_unique<CListingParser>(this, *m_pCurrentServer);
        data->pParser->SetTimeOffset(GetTimezoneOffset());
        data->pParser->SetListingPath(m_CurrentPath.GetPath());
        if (!SendCommand(L"ls"))
            return ResetOperation(m_sendFailure);
        return WH_REPLY_WOULDBLOCK;
    }
    if (data->opState == 3) {
        LogMessage(LogStatus, _("Calculating timezone offset of server..."));
        wxString const name = QuoteFilename(data->directoryListing[static_cast<unsigned int>(data->mtimeIndex)].name);
        if (!SendCommand(L"mtime " + WildcardEscape(name), L"mtime " + name))
            return ResetOperation(m_sendFailure);
        return WH_REPLY_WOULDBLOCK;
    }
    LogMessage(LogTraceWarning, L"Unknown opStatein CSftpControlSocket::ListSend");
    return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

int CSftpControlSocket::ListParseEntry(const wxString& entry) {
    wxString problem;
    if (!m_pCurOpData)
        problem = L"Empty m_pCurOpData";
    else if (m_pCurOpData->opId != cmd_list)
        problem = L"Listentry received, but current operation is not cmd_list";
    else if (m_pCurOpData->opState != 2)
        problem = wxString::Format(L"ListParseResponse called at inproper time: %d", m_pCurOpData->opState);
    else if (!static_cast<CSftpListOpData*>(m_pCurOpData)->pParser)
        problem = L"pData->pParser is 0";
    else if (entry.Find('\r') != wxNOT_FOUND || entry.Find('\n') != wxNOT_FOUND) {
        // A name that held a line break: the helper could not pass it on whole (it turns a line feed into a
        // carriage return), so the name is not the real one. Only this entry is left out.
        wxString shown;
        for (wxUniChar const c : entry)
            shown += c == '\r' ? wxString(L"\\r") : c == '\n' ? wxString(L"\\n") : wxString(c);
        LogMessage(LogStatus, _("Skipped the listing entry \"%s\": its name holds a line break"), shown);
        return WH_REPLY_WOULDBLOCK;
    }
    if (problem.empty()) {
        static_cast<CSftpListOpData*>(m_pCurOpData)->pParser->FeedLine(entry);
        return WH_REPLY_WOULDBLOCK;
    }
    LogMessageRaw(LogListing, entry);
    LogMessageRaw(LogTraceWarning, problem);
    return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

int CSftpControlSocket::ListParseResponse(bool successful, const wxString& reply) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ListParseResponse()");
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    if (data->opState == 2) {
        if (!successful)
            return ResetOperation(WH_REPLY_ERROR);
        if (!data->pParser) {
            LogMessage(LogTraceWarning, L"pData->pParser is 0");
            return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        }
        data->directoryListing = data->pParser->BuildListing(m_CurrentPath);
        if (data->pParser->Overflowed())
            return ResetOperation(WH_REPLY_ERROR);
        data->pParser.reset();
        int const result = ListCheckTimezoneDetection();
        if (result != WH_REPLY_OK)
            return result;
        return ListFinish();
    }
    if (data->opState == 3) {
        ListApplyClockOffset(successful, reply);
        return ListFinish();
    }
    LogMessage(LogTraceWarning, L"ListParseResponse called at inproper time: %d", data->opState);
    return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

int CSftpControlSocket::ListFinish() {
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    CDirCache cache;
    cache.Store(data->directoryListing, *m_pCurrentServer);
    m_pEngine->SendDirectoryListingNotification(m_CurrentPath, !data->pNextOpData, true, false);
    return ResetOperation(WH_REPLY_OK);
}

int CSftpControlSocket::ListCheckTimezoneDetection() {
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    if (CServerFeatures::GetCapability(*m_pCurrentServer, cap_timezone_offset) != unknown)
        return WH_REPLY_OK;
    unsigned int const count = data->directoryListing.GetEntryCount();
    for (unsigned int i = 0; i < count; ++i) {
        const CDirentry& entry = data->directoryListing[i];
        if (!entry.has_time() || entry.is_link())
            continue;
        data->mtimeIndex = static_cast<int>(i);
        data->opState = 3;
        return SendNextCommand();
    }
    return WH_REPLY_OK;
}

void CSftpControlSocket::ListApplyClockOffset(bool successful, const wxString& reply) {
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    unsigned long long seconds = 0;
    if (!successful || !IsDecimal(reply) || !reply.ToULongLong(&seconds))
        return;
    const CDirentry& entry = data->directoryListing[static_cast<unsigned int>(data->mtimeIndex)];
    // The instant's UTC fields read as local time, the way listing times are held.
    time_t const instant = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&instant, &utc);
    wxDateTime const replyTime(static_cast<wxDateTime::wxDateTime_t>(utc.tm_mday),
                               static_cast<wxDateTime::Month>(utc.tm_mon), utc.tm_year + 1900,
                               static_cast<wxDateTime::wxDateTime_t>(utc.tm_hour),
                               static_cast<wxDateTime::wxDateTime_t>(utc.tm_min),
                               static_cast<wxDateTime::wxDateTime_t>(utc.tm_sec));
    wxDateTime const entryTime = entry.time - wxTimeSpan::Minutes(m_pCurrentServer->GetTimezoneOffset());
    int serverOffset = static_cast<int>((replyTime - entryTime).GetSeconds().GetValue());
    if (!entry.has_seconds()) {
        if (serverOffset < 0)
            serverOffset -= 59;
        serverOffset = serverOffset / 60 * 60;
    }
    time_t const now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    int const localOffset = static_cast<int>(local.tm_gmtoff);
    int const difference = serverOffset + localOffset;
    LogMessage(LogStatus, _("Timezone offsets: Server: %d seconds. Local: %d seconds. Difference: %d seconds."),
               -serverOffset, localOffset, difference);

    wxTimeSpan const span = wxTimeSpan::Seconds(difference);
    unsigned int const count = data->directoryListing.GetEntryCount();
    for (unsigned int i = 0; i < count; ++i) {
        if (!data->directoryListing[i].has_time())
            continue;
        CDirentry& changed = data->directoryListing.GetMutableEntry(i);
        changed.time += span;
    }
    CServerFeatures::SetCapability(*m_pCurrentServer, cap_timezone_offset, yes, difference);
}

// File transfer

int CSftpControlSocket::Cargohold(const wxString& localFile, const CServerPath& remotePath,
                                  const wxString& remoteFile, bool download,
                                  const CTransferSettings& transferSettings) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::Cargohold()");
    if (localFile.empty()) {
        int const code = download ? (WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR)
                                  : (WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);
        ResetOperation(code);
        return WH_REPLY_ERROR;
    }
    if (download)
        LogMessage(LogStatus, _("Starting download of %s"), remotePath.FormatFilename(remoteFile));
    else
        LogMessage(LogStatus, _("Starting upload of %s"), localFile);
    if (m_pCurOpData) {
        LogMessage(LogTraceInfo, L"deleting nonzero pData");
        delete m_pCurOpData;
        m_pCurOpData = nullptr;
    }

    auto* const data = new CSftpCargoholdOpData(download, localFile, remoteFile, remotePath);
    data->opState = 1;
    data->binary = transferSettings.binary;
    if (data->remotePath.GetType() == DEFAULT && m_pCurrentServer)
        data->remotePath.SetType(m_pCurrentServer->GetType());
    bool isLink = false;
    std::int64_t size = -1;
    if (CLocalFileSystem::GetFileInfo(localFile, isLink, &size) == CLocalFileSystem::TypeFile)
        data->localFileSize = size;
    m_pCurOpData = data;

    int const result = ChangeDir(data->remotePath);
    if (result != WH_REPLY_OK)
        return result;
    return ParseSubcommandResult(WH_REPLY_OK);
}

int CSftpControlSocket::CargoholdGoTo(int state) {
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    data->opState = state;
    if (state == 2) {
        int const result = List(CServerPath(), wxString(), LIST_REFRESH);
        if (result != WH_REPLY_OK)
            return result;
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    if (state == 4) {
        int const result = CheckOverwriteFile();
        if (result != WH_REPLY_OK)
            return result;
    }
    return SendNextCommand();
}

int CSftpControlSocket::CargoholdCheckFile(bool afterListing) {
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    bool const preserve = m_pEngine->GetOptions().GetOptionNumber(OPTION_PRESERVE_TIMESTAMPS) != 0;
    CDirCache cache;
    CDirentry entry;
    bool dirDidExist = false;
    bool matchedCase = false;
    CServerPath const path = data->tryAbsolutePath || m_CurrentPath.IsEmpty() ? data->remotePath : m_CurrentPath;
    bool const found = cache.LookupFile(entry, *m_pCurrentServer, path, data->remoteFile, dirDidExist, matchedCase);
    int const downloadState = preserve ? 3 : 4;
    if (found) {
        if (entry.is_unsure())
            return CargoholdGoTo(afterListing ? 3 : 2);
        if (!matchedCase)
            return CargoholdGoTo(3);
        data->remoteFileSize = entry.size;
        if (entry.has_date())
            data->fileTime = entry.time.GetValue().GetValue();
        if (data->download && !entry.has_time())
            return CargoholdGoTo(downloadState);
        return CargoholdGoTo(4);
    }
    if (!dirDidExist)
        return CargoholdGoTo(afterListing ? 3 : 2);
    return CargoholdGoTo(data->download ? downloadState : 4);
}

int CSftpControlSocket::CargoholdSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::CargoholdSubcommandResult()");
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    if (data->opState == 1) {
        if (prevResult != WH_REPLY_OK) {
            data->tryAbsolutePath = true;
            return CargoholdGoTo(3);
        }
        return CargoholdCheckFile(false);
    }
    if (data->opState == 2) {
        if (prevResult != WH_REPLY_OK)
            return CargoholdGoTo(3);
        return CargoholdCheckFile(true);
    }
    LogMessage(LogTraceWarning, L"  Unknown opState (%d)", data->opState);
    return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

bool CSftpControlSocket::SendTransferRequest(CSftpCargoholdOpData& data) {
    wxString const remote = QuoteFilename(data.remotePath.FormatFilename(data.remoteFile, !data.tryAbsolutePath));
    wxString const prefix = data.resume ? L"re" : L"";
    // The local name goes as the bytes of the file the helper is to open, whatever they are; quoted as
    // QuoteFilename quotes.
    std::string local = data.download ? data.file.GetWriteName() : std::string();
    if (!data.download) {
        wxCharBuffer const bytes = data.localFile.fn_str();
        if (bytes.data())
            local = bytes.data();
    }
    std::string quotedLocal = "\"";
    for (char const c : local) {
        quotedLocal += c;
        if (c == '"')
            quotedLocal += '"';
    }
    quotedLocal += '"';

    // Every piece is checked before the first is written.
    if (local.empty()) {
        LogMessage(LogError, _("Could not convert command to server encoding"));
        m_sendFailure = WH_REPLY_ERROR;
        return false;
    }
    if (HoldsLineBreak(remote) || local.find_first_of("\r\n") != std::string::npos) {
        LogMessage(LogTraceWarning, L"Command containing newline characters, aborting");
        m_sendFailure = WH_REPLY_INTERNALERROR | WH_REPLY_ERROR;
        return false;
    }
    m_sendFailure = WH_REPLY_ERROR;
    SetWait(true);
    if (data.download) {
        LogMessageRaw(LogCommand, prefix + L"get " + remote + L" " + QuoteFilename(data.localFile));
        return AddToStream(prefix + L"get " + remote + L" ") && WriteBytes(quotedLocal.data(), quotedLocal.size()) &&
               WriteBytes("\n", 1);
    }
    LogMessageRaw(LogCommand, prefix + L"put " + QuoteFilename(data.localFile) + L" " + remote);
    return AddToStream(prefix + L"put ") && WriteBytes(quotedLocal.data(), quotedLocal.size()) &&
           WriteBytes(" ", 1) && AddToStream(remote + L"\n");
}

int CSftpControlSocket::CargoholdSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::CargoholdSend()");
    if (!m_pCurOpData) {
        LogMessage(LogTraceInfo, L"Empty m_pCurOpData");
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    switch (data->opState) {
    case 3: {
        wxString const name = QuoteFilename(data->remotePath.FormatFilename(data->remoteFile, !data->tryAbsolutePath));
        if (!SendCommand(L"mtime " + WildcardEscape(name), L"mtime " + name))
            return ResetOperation(m_sendFailure);
        return WH_REPLY_WOULDBLOCK;
    }
    case 4: {
        if (data->download) {
            if (!data->resume)
                CreateLocalDir(data->localFile);
            // A download that does not resume goes to a fresh file beside the target, which replaces the
            // target only when complete.
            if (int const error = data->file.Open(data->localFile, data->resume)) {
                LogMessage(LogError, _("Failed to open \"%s\" for writing: %s"), data->localFile,
                           wxString(std::strerror(error)));
                return ResetOperation(WH_REPLY_ERROR | WH_REPLY_CRITICALERROR);
            }
        }
        if (data->download)
            InitTransferStatus(data->remoteFileSize, data->resume ? data->localFileSize : 0, false);
        else
            InitTransferStatus(data->localFileSize, data->resume ? data->remoteFileSize : 0, false);
        if (!SendTransferRequest(*data))
            return ResetOperation(m_sendFailure);
        SetTransferStatusStartTime();
        data->transferInitiated = true;
        return WH_REPLY_WOULDBLOCK;
    }
    case 5: {
        if (data->download) {
            LogMessage(LogTraceInfo, L"  cargohold_chmtime during download");
            return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        }
        std::int64_t seconds = data->fileTime < 0 ? -1 : data->fileTime / 1000;
        if (seconds > INT_MAX)
            seconds = -1;
        wxString const name = QuoteFilename(data->remotePath.FormatFilename(data->remoteFile, !data->tryAbsolutePath));
        wxString const time = wxString::Format(L"chmtime %d ", static_cast<int>(seconds));
        if (!SendCommand(time + WildcardEscape(name), time + name))
            return ResetOperation(m_sendFailure);
        return WH_REPLY_WOULDBLOCK;
    }
    default:
        return WH_REPLY_WOULDBLOCK;
    }
}

int CSftpControlSocket::CargoholdParseResponse(bool successful, const wxString& reply) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::CargoholdParseResponse()");
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    switch (data->opState) {
    case 3: {
        unsigned long long seconds = 0;
        if (successful && IsDecimal(reply) && reply.ToULongLong(&seconds))
            data->fileTime = static_cast<std::int64_t>(seconds) * 1000;
        return CargoholdGoTo(4);
    }
    case 4: {
        if (!successful)
            return ResetOperation(WH_REPLY_ERROR);
        if (data->download) {
            if (int const error = data->file.Complete(true)) {
                LogMessage(LogError, _("Could not move the downloaded file into place: %s"),
                           wxString(std::strerror(error)));
                return ResetOperation(WH_REPLY_ERROR);
            }
        }
        bool const preserve = m_pEngine->GetOptions().GetOptionNumber(OPTION_PRESERVE_TIMESTAMPS) != 0;
        if (preserve) {
            std::string const local(static_cast<const char*>(data->localFile.fn_str()));
            if (data->download) {
                if (data->fileTime >= 0) {
                    utimbuf times{static_cast<time_t>(data->fileTime / 1000), static_cast<time_t>(data->fileTime / 1000)};
                    utime(local.c_str(), &times);
                }
            } else {
                struct stat st {};
                if (stat(local.c_str(), &st) == 0) {
                    data->fileTime = static_cast<std::int64_t>(st.st_mtime) * 1000;
                    data->opState = 5;
                    return SendNextCommand();
                }
            }
        }
        return ResetOperation(WH_REPLY_OK);
    }
    case 5:
        if (data->download) {
            LogMessage(LogTraceInfo, L"  cargohold_chmtime during download");
            return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        }
        return ResetOperation(WH_REPLY_OK);
    default:
        LogMessage(LogTraceInfo, L"  Called at improper time: opState == %d", data->opState);
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
}

// Delete

int CSftpControlSocket::Delete(const CServerPath& path, const std::vector<wxString>& files) {
    auto* const data = new CSftpDeleteOpData;
    data->path = path;
    data->files = files;
    delete m_pCurOpData;
    m_pCurOpData = data;
    return SendNextCommand();
}

int CSftpControlSocket::DeleteSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::DeleteSend()");
    auto* const data = static_cast<CSftpDeleteOpData*>(m_pCurOpData);
    if (data->files.empty() || data->files.front().empty()) {
        LogMessage(LogTraceInfo, L"Empty filename");
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    wxString const& file = data->files.front();
    wxString const name = data->path.FormatFilename(file);
    if (name.empty()) {
        LogMessage(LogError, _("Filename cannot be constructed for directory %s and filename %s"),
                   data->path.GetPath(), file);
        return ResetOperation(WH_REPLY_ERROR);
    }
    if (data->lastNotificationTime < 0)
        data->lastNotificationTime = NowMilliseconds();
    CDirCache cache;
    cache.InvalidateFile(*m_pCurrentServer, data->path, file);
    wxString const quoted = QuoteFilename(name);
    if (!SendCommand(L"rm " + WildcardEscape(quoted), L"rm " + quoted))
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

int CSftpControlSocket::DeleteParseResponse(bool successful, const wxString&) {
    auto* const data = static_cast<CSftpDeleteOpData*>(m_pCurOpData);
    if (successful) {
        CDirCache cache;
        cache.RemoveFile(*m_pCurrentServer, data->path, data->files.front());
        std::int64_t const now = NowMilliseconds();
        if (data->lastNotificationTime >= 0 && now - data->lastNotificationTime >= 1000) {
            m_pEngine->SendDirectoryListingNotification(data->path, false, true, false);
            data->notificationPending = false;
            data->lastNotificationTime = now;
        } else
            data->notificationPending = true;
    } else
        data->deleteFailed = true;
    data->files.erase(data->files.begin());
    if (!data->files.empty())
        return SendNextCommand();
    return ResetOperation(data->deleteFailed ? WH_REPLY_ERROR : WH_REPLY_OK);
}

// Remove directory

int CSftpControlSocket::RemoveDir(const CServerPath& path, const wxString& subDir) {
    auto* const data = new CSftpRemoveDirOpData;
    data->path = path;
    data->subDir = subDir;
    delete m_pCurOpData;
    m_pCurOpData = data;

    CPathCache pathCache;
    CServerPath fullPath = pathCache.Lookup(*m_pCurrentServer, path, subDir);
    if (fullPath.IsEmpty()) {
        fullPath = path;
        if (!fullPath.AddSegment(subDir) || subDir.empty()) {
            LogMessage(LogError, _("Path cannot be constructed for directory %s and subdir %s"), path.GetPath(),
                       subDir);
            return ResetOperation(WH_REPLY_ERROR);
        }
    }
    CDirCache cache;
    cache.InvalidateFile(*m_pCurrentServer, path, subDir);
    pathCache.InvalidatePath(*m_pCurrentServer, path, subDir);
    m_pEngine->InvalidateCurrentWorkingDirs(fullPath);

    wxString const quoted = QuoteFilename(fullPath.GetPath());
    if (!SendCommand(L"rmdir " + WildcardEscape(quoted), L"rmdir " + quoted))
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

int CSftpControlSocket::RemoveDirParseResponse(bool successful, const wxString&) {
    auto* const data = static_cast<CSftpRemoveDirOpData*>(m_pCurOpData);
    if (!successful)
        return ResetOperation(WH_REPLY_ERROR);
    if (data->path.IsEmpty()) {
        LogMessage(LogTraceInfo, L"Empty pData->path");
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    CDirCache cache;
    cache.RemoveDir(*m_pCurrentServer, data->path, data->subDir);
    m_pEngine->SendDirectoryListingNotification(data->path, false, true, false);
    return ResetOperation(WH_REPLY_OK);
}

// Make directory

int CSftpControlSocket::Mkdir(const CServerPath& path) {
    if (!m_pCurOpData)
        LogMessage(LogStatus, _("Creating directory '%s'..."), path.GetPath());

    auto* const data = new CSftpMkdirOpData;
    data->path = path;
    if (!m_CurrentPath.IsEmpty()) {
        if (m_CurrentPath == path || m_CurrentPath.IsSubdirOf(path, false)) {
            delete data;
            return WH_REPLY_OK;
        }
        if (m_CurrentPath.IsParentOf(path, false))
            data->commonParent = m_CurrentPath;
        else
            data->commonParent = path.GetCommonParent(m_CurrentPath);
    }
    if (path.HasParent()) {
        data->currentPath = path.GetParent();
        data->segments.push_back(path.GetLastSegment());
        data->opState = data->currentPath == m_CurrentPath ? CSftpMkdirOpData::mkd_mkdsub
                                                           : CSftpMkdirOpData::mkd_findparent;
    } else
        data->opState = CSftpMkdirOpData::mkd_tryfull;

    data->pNextOpData = m_pCurOpData;
    m_pCurOpData = data;
    return SendNextCommand();
}

int CSftpControlSocket::MkdirSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::MkdirSend()");
    auto* const data = static_cast<CSftpMkdirOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", data->opState);
    if (!data->holdsLock && !TryLockCache(LOCK_REASON_MKDIR, data->path))
        return WH_REPLY_WOULDBLOCK;
    bool sent;
    switch (data->opState) {
    case CSftpMkdirOpData::mkd_findparent:
    case CSftpMkdirOpData::mkd_cwdsub:
        m_CurrentPath.Clear();
        sent = SendCommand(L"cd " + QuoteFilename(data->currentPath.GetPath()));
        break;
    case CSftpMkdirOpData::mkd_mkdsub:
        sent = SendCommand(L"mkdir " + QuoteFilename(data->segments.front()));
        break;
    case CSftpMkdirOpData::mkd_tryfull:
        sent = SendCommand(L"mkdir " + QuoteFilename(data->path.GetPath()));
        break;
    default:
        LogMessage(LogTraceWarning, L"unknown op state: %d", data->opState);
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    if (!sent)
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

int CSftpControlSocket::MkdirParseResponse(bool successful, const wxString&) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::MkdirParseResponse()");
    auto* const data = static_cast<CSftpMkdirOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", data->opState);
    switch (data->opState) {
    case CSftpMkdirOpData::mkd_findparent:
    case CSftpMkdirOpData::mkd_cwdsub:
        if (successful) {
            m_CurrentPath = data->currentPath;
            data->opState = CSftpMkdirOpData::mkd_mkdsub;
        } else if (data->opState == CSftpMkdirOpData::mkd_findparent && data->currentPath != data->commonParent &&
                   data->currentPath.HasParent()) {
            data->segments.insert(data->segments.begin(), data->currentPath.GetLastSegment());
            data->currentPath = data->currentPath.GetParent();
        } else
            data->opState = CSftpMkdirOpData::mkd_tryfull;
        return MkdirSend();
    case CSftpMkdirOpData::mkd_mkdsub: {
        if (!successful) {
            data->opState = CSftpMkdirOpData::mkd_tryfull;
            return MkdirSend();
        }
        if (data->segments.empty()) {
            LogMessage(LogTraceWarning, L"  pData->segments is empty");
            return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        }
        CDirCache cache;
        cache.UpdateFile(*m_pCurrentServer, data->currentPath, data->segments.front(), true, CDirCache::dir);
        m_pEngine->SendDirectoryListingNotification(data->currentPath, false, true, false);
        data->currentPath.AddSegment(data->segments.front());
        data->segments.erase(data->segments.begin());
        if (data->segments.empty())
            return ResetOperation(WH_REPLY_OK);
        data->opState = CSftpMkdirOpData::mkd_cwdsub;
        return MkdirSend();
    }
    case CSftpMkdirOpData::mkd_tryfull:
        return ResetOperation(successful ? WH_REPLY_OK : WH_REPLY_ERROR);
    default:
        LogMessage(LogTraceWarning, L"unknown op state: %d", data->opState);
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
}

// Rename

int CSftpControlSocket::Rename(const CRenameCommand& command) {
    if (m_pCurOpData) {
        LogMessage(LogTraceWarning, L"m_pCurOpData not empty");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    LogMessage(LogStatus, _("Renaming '%s' to '%s'"), command.GetFromPath().FormatFilename(command.GetFromFile()),
               command.GetToPath().FormatFilename(command.GetToFile()));
    auto* const data = new CSftpRenameOpData(command);
    data->opState = 1;
    m_pCurOpData = data;
    int const result = ChangeDir(command.GetFromPath());
    if (result != WH_REPLY_OK)
        return result;
    return SendNextCommand();
}

int CSftpControlSocket::RenameSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::RenameSend()");
    auto* const data = static_cast<CSftpRenameOpData*>(m_pCurOpData);
    if (data->opState != 1) {
        LogMessage(LogTraceWarning, L"unknown op state: %d", data->opState);
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    const CRenameCommand& command = data->command;
    CDirCache cache;
    bool wasDir = false;
    cache.InvalidateFile(*m_pCurrentServer, command.GetFromPath(), command.GetFromFile(), &wasDir);
    cache.InvalidateFile(*m_pCurrentServer, command.GetToPath(), command.GetToFile());

    wxString const from = QuoteFilename(command.GetFromPath().FormatFilename(command.GetFromFile(), !data->useAbsolute));
    wxString const to = QuoteFilename(command.GetToPath().FormatFilename(
        command.GetToFile(), !data->useAbsolute && command.GetFromPath() == command.GetToPath()));

    CPathCache pathCache;
    pathCache.InvalidatePath(*m_pCurrentServer, command.GetFromPath(), command.GetFromFile());
    pathCache.InvalidatePath(*m_pCurrentServer, command.GetToPath(), command.GetToFile());
    if (wasDir) {
        CServerPath fullPath = pathCache.Lookup(*m_pCurrentServer, command.GetFromPath(), command.GetFromFile());
        if (fullPath.IsEmpty()) {
            fullPath = command.GetFromPath();
            fullPath.AddSegment(command.GetFromFile());
        }
        m_pEngine->InvalidateCurrentWorkingDirs(fullPath);
    }
    if (!SendCommand(L"mv " + WildcardEscape(from) + L" " + to, L"mv " + from + L" " + to))
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

int CSftpControlSocket::RenameParseResponse(bool successful, const wxString&) {
    auto* const data = static_cast<CSftpRenameOpData*>(m_pCurOpData);
    if (!successful)
        return ResetOperation(WH_REPLY_ERROR);
    const CRenameCommand& command = data->command;
    CDirCache cache;
    cache.Rename(*m_pCurrentServer, command.GetFromPath(), command.GetFromFile(), command.GetToPath(),
                 command.GetToFile());
    m_pEngine->SendDirectoryListingNotification(command.GetFromPath(), false, true, false);
    if (command.GetFromPath() != command.GetToPath())
        m_pEngine->SendDirectoryListingNotification(command.GetToPath(), false, true, false);
    return ResetOperation(WH_REPLY_OK);
}

// Change permissions

int CSftpControlSocket::Chmod(const CChmodCommand& command) {
    if (m_pCurOpData) {
        LogMessage(LogTraceWarning, L"m_pCurOpData not empty");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    LogMessage(LogStatus, _("Set permissions of '%s' to '%s'"), command.GetPath().FormatFilename(command.GetFile()),
               command.GetPermission());
    auto* const data = new CSftpChmodOpData(command);
    data->opState = 1;
    m_pCurOpData = data;
    int const result = ChangeDir(command.GetPath());
    if (result != WH_REPLY_OK)
        return result;
    return SendNextCommand();
}

int CSftpControlSocket::ChmodSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ChmodSend()");
    auto* const data = static_cast<CSftpChmodOpData*>(m_pCurOpData);
    if (data->opState != 1) {
        LogMessage(LogTraceWarning, L"unknown op state: %d", data->opState);
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    const CChmodCommand& command = data->command;
    CDirCache cache;
    cache.UpdateFile(*m_pCurrentServer, command.GetPath(), command.GetFile(), false, CDirCache::unknown);
    wxString const name = QuoteFilename(command.GetPath().FormatFilename(command.GetFile(), !data->useAbsolute));
    wxString const prefix = L"chmod " + command.GetPermission() + L" ";
    if (!SendCommand(prefix + WildcardEscape(name), prefix + name))
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

int CSftpControlSocket::ChmodParseResponse(bool successful, const wxString&) {
    return ResetOperation(successful ? WH_REPLY_OK : WH_REPLY_ERROR);
}
