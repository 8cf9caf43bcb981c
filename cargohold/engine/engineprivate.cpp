/*
 * Runs one command at a time on a control socket. Command passes each request to a method that
 * checks it, keeps a clone as the current command and calls the socket. An immediate end is told
 * by the return value; a later one goes through ResetOperation, which queues a notification or,
 * for a failed connect, starts the retry timer. The owner drains the queue after an event. Events
 * the engine posts to itself carry cancels, transfer ends and resumed receiving to the socket.
 * Engines share a list of each other, to pass on directory changes, and the failed logins that
 * delay new connects.
 */
#include "engineprivate.h"

#include "ControlSocket.h"
#include "directorycache.h"
#include "ftpcontrolsocket.h"
#include "httpcontrolsocket.h"
#include "sftpcontrolsocket.h"
#include "optionsbase.h"
#include "pathcache.h"
#include "ratelimiter.h"
#include "socket.h"

#include <wx/datetime.h>
#include <wx/intl.h>

#include <algorithm>

wxDEFINE_EVENT(whEVT_NOTIFICATION, wxWhEvent);
wxDEFINE_EVENT(whEVT_ENGINE_EVENT, wxWhEngineEvent);

// These static members are common to all engines and are used without a lock, so they must stay on
// one thread. m_mutex guards the notification queue, its two flags and the request counter.
std::list<CWharfsideEnginePrivate*> CWharfsideEnginePrivate::m_engineList;
int CWharfsideEnginePrivate::m_engine_id_counter = 0;
std::list<CWharfsideEnginePrivate::t_failedLogin> CWharfsideEnginePrivate::m_failedLogins;
int CWharfsideEnginePrivate::m_activeStatus[2] = {0, 0};

namespace {

// Wall-clock time since 1970, from which the ages of failed logins are taken.
std::int64_t NowMilliseconds() {
    return wxDateTime::UNow().GetValue().GetValue();
}

} // namespace

CWharfsideEnginePrivate::CWharfsideEnginePrivate() : m_retryTimer(this) {
    m_engineList.push_back(this);
    m_engine_id = ++m_engine_id_counter;
    m_pLogging = std::make_unique<CLogging>(*this);
    Bind(whEVT_ENGINE_EVENT, &CWharfsideEnginePrivate::OnEngineEvent, this);
    Bind(wxEVT_TIMER, &CWharfsideEnginePrivate::OnRetryTimer, this, m_retryTimer.GetId());
}

CWharfsideEnginePrivate::~CWharfsideEnginePrivate() {
    // Closing the socket below still reports to this engine; nothing may reach the owner from an engine that
    // is going away.
    m_pEventHandler = nullptr;
    m_retryTimer.Stop();
    // The socket goes while the logging object, the current command and the engine's place in the
    // list still exist, since its closing may call back into this engine.
    DeleteControlSocket();
    m_pCurrentCommand.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The queue may hold the null entry that marks the end of a drain; deleting null does
        // nothing.
        for (CNotification* notification : m_NotificationList)
            delete notification;
        m_NotificationList.clear();
    }
    m_engineList.remove(this);
    m_pLogging.reset();
    // Balances the Create in Init; an engine that was never initialised holds no limiter.
    if (m_pRateLimiter)
        CRateLimiter::Free();
    if (m_engineList.empty())
        CSocket::JoinDetachedWorkers(true);
}

int CWharfsideEnginePrivate::Init(wxEvtHandler* eventHandler, COptionsBase* options) {
    m_pEventHandler = eventHandler;
    m_pOptions = options;
    // A repeated Init changes the owner and the options but keeps the limiter, so that the one
    // Free in the destructor matches one Create.
    if (!m_pRateLimiter)
        m_pRateLimiter = CRateLimiter::Create(options);
    return 0;
}

bool CWharfsideEnginePrivate::IsConnected() const {
    return m_pControlSocket && m_pControlSocket->Connected();
}

int CWharfsideEnginePrivate::GetCurrentCommandId() const {
    return m_pCurrentCommand ? m_pCurrentCommand->GetId() : cmd_none;
}

// The member is cleared before the delete, so that calls coming back into the engine during the
// socket's destruction find no socket.
void CWharfsideEnginePrivate::DeleteControlSocket() {
    CControlSocket* const socket = m_pControlSocket;
    m_pControlSocket = nullptr;
    delete socket;
}

int CWharfsideEnginePrivate::Command(const CCommand& command) {
    // Only a cancel may arrive while a command is current; others are refused here without
    // touching the running one.
    if (m_pCurrentCommand && command.GetId() != cmd_cancel)
        return WH_REPLY_BUSY | WH_REPLY_ERROR;

    // While this flag is set, ResetOperation gathers codes in m_nControlSocketError instead of
    // queueing a notification, so that a command that ends within this call is reported by the
    // return value alone.
    m_bIsInCommand = true;
    m_failureReason.clear();
    int result;
    switch (command.GetId()) {
    case cmd_connect:
        result = Connect(static_cast<const CConnectCommand&>(command));
        break;
    case cmd_disconnect:
        result = Disconnect(static_cast<const CDisconnectCommand&>(command));
        break;
    case cmd_cancel:
        result = Cancel(static_cast<const CCancelCommand&>(command));
        break;
    case cmd_list:
        result = List(static_cast<const CListCommand&>(command));
        break;
    case cmd_transfer:
        result = Cargohold(static_cast<const CCargoholdCommand&>(command));
        break;
    case cmd_delete:
        result = Delete(static_cast<const CDeleteCommand&>(command));
        break;
    case cmd_removedir:
        result = RemoveDir(static_cast<const CRemoveDirCommand&>(command));
        break;
    case cmd_mkdir:
        result = Mkdir(static_cast<const CMkdirCommand&>(command));
        break;
    case cmd_rename:
        result = Rename(static_cast<const CRenameCommand&>(command));
        break;
    case cmd_chmod:
        result = Chmod(static_cast<const CChmodCommand&>(command));
        break;
    case cmd_raw:
        result = RawCommand(static_cast<const CRawCommand&>(command));
        break;
    default:
        m_bIsInCommand = false;
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    }

    if (result == WH_REPLY_WOULDBLOCK) {
        m_bIsInCommand = false;
        // The operation may have ended inside the call although the method answered
        // WH_REPLY_WOULDBLOCK. Merging its error code makes the result differ from
        // WH_REPLY_WOULDBLOCK, which tells the caller that no notification will follow.
        if (command.GetId() != cmd_disconnect)
            result |= m_nControlSocketError;
    } else {
        // The flag must still be set here: clearing it first would queue a notification for an end
        // that the return value already reports. If the socket has ended the command before, this
        // call finds none and queues nothing.
        ResetOperation(result);
        m_bIsInCommand = false;
        if (command.GetId() == cmd_disconnect) {
            // Losing the connection is what a disconnect asks for, so it counts as success.
            if (result & WH_REPLY_DISCONNECTED)
                result = WH_REPLY_OK;
        } else
            result |= m_nControlSocketError;
    }
    // Cleared for the next command, which would otherwise inherit these codes.
    m_nControlSocketError = 0;
    return result;
}

// Gate for commands that need an idle connection: 0 lets them go on, anything else is the reply to
// return. Callers run it before they use m_pControlSocket, which IsConnected proves to be set.
int CWharfsideEnginePrivate::CheckConnectedAndIdle() const {
    if (!IsConnected())
        return WH_REPLY_NOTCONNECTED | WH_REPLY_ERROR;
    if (IsBusy())
        return WH_REPLY_BUSY | WH_REPLY_ERROR;
    return 0;
}

// The command methods call this only after their checks, so a refused command never becomes
// current and cannot replace another.
void CWharfsideEnginePrivate::SetCurrent(const CCommand& command) {
    m_pCurrentCommand.reset(command.Clone());
}

int CWharfsideEnginePrivate::Connect(const CConnectCommand& command) {
    if (IsConnected())
        return WH_REPLY_ALREADYCONNECTED | WH_REPLY_ERROR;
    if (IsBusy())
        return WH_REPLY_BUSY | WH_REPLY_ERROR;

    // A connect asked for by the owner starts a fresh count; retries enter at ContinueConnect and
    // keep it.
    m_retryCount = 0;
    // A socket may be left from an attempt that failed. It is removed before the new command
    // becomes current, so that whatever its closing reports cannot end that command, and the codes
    // it leaves are dropped.
    if (m_pControlSocket) {
        DeleteControlSocket();
        m_nControlSocketError = 0;
    }
    SetCurrent(command);

    const CServerRecord& server = command.GetServer();
    if (server.GetPort() != CServerRecord::GetDefaultPort(server.GetProtocol())) {
        ProtocolId const byPort = CServerRecord::GetProtocolFromPort(server.GetPort(), true);
        // This is only a hint in the log; the connect goes on with the protocol as given.
        if (byPort != UNKNOWN_PROTOCOL && byPort != server.GetProtocol())
            m_pLogging->LogMessage(LogStatus, _("Selected port usually in use by a different protocol."));
    }
    return ContinueConnect();
}

// A factory, when set, takes the place of the choice by protocol. The engine owns the result
// either way. Protocols not named here get the FTP socket, which is why ContinueConnect checks the
// range of the protocol first.
CControlSocket* CWharfsideEnginePrivate::CreateControlSocket(const CServerRecord& server) {
    if (m_controlSocketFactory)
        return m_controlSocketFactory(*this);
    switch (server.GetProtocol()) {
    case HTTP:
    case HTTPS:
        return new CHttpControlSocket(this);
    case SFTP:
        return new CSftpControlSocket(this);
    default:
        return new CFtpControlSocket(this);
    }
}

// Serves the first attempt and each retry alike. The current command must be a connect, as the
// cast relies on it.
int CWharfsideEnginePrivate::ContinueConnect() {
    const auto* const command = static_cast<const CConnectCommand*>(m_pCurrentCommand.get());
    const CServerRecord& server = command->GetServer();

    unsigned int const delay = GetRemainingReconnectDelay(server);
    if (delay) {
        // Rounded up, so that 1200 ms is announced as 2 seconds and a short wait never as 0.
        int const seconds = static_cast<int>((delay + 999) / 1000);
        m_pLogging->LogMessage(
            LogStatus,
            wxPLURAL("Delaying connection for %d second due to previously failed connection attempt...",
                     "Delaying connection for %d seconds due to previously failed connection attempt...", seconds),
            seconds);
        // No socket exists for this attempt yet; OnRetryTimer comes back here when the wait is
        // over.
        m_retryTimer.StartOnce(static_cast<int>(delay));
        return WH_REPLY_WOULDBLOCK;
    }

    int const protocol = server.GetProtocol();
    if (protocol < 0 || protocol > INSECURE_FTP) {
        m_pLogging->LogMessage(LogTraceWarning, L"Not a valid protocol: %d", protocol);
        return WH_REPLY_DISCONNECTED | WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    }

    m_pControlSocket = CreateControlSocket(server);
    if (!m_pControlSocket)
        return WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;

    int const result = m_pControlSocket->Connect(server);
    // The attempt may have failed within the call and made ResetOperation start the timer. The
    // command is then still pending, whatever the socket returned.
    if (m_retryTimer.IsRunning())
        return WH_REPLY_WOULDBLOCK;
    return result;
}

int CWharfsideEnginePrivate::Disconnect(const CDisconnectCommand& command) {
    if (!IsConnected())
        return WH_REPLY_OK;
    SetCurrent(command);
    int const result = m_pControlSocket->Disconnect();
    // A nonzero result, WH_REPLY_WOULDBLOCK included, leaves the socket in place; it is deleted
    // here only when the disconnect is complete.
    if (result)
        return result;
    DeleteControlSocket();
    return WH_REPLY_OK;
}

int CWharfsideEnginePrivate::Cancel(const CCancelCommand&) {
    if (!IsBusy())
        return WH_REPLY_OK;

    // With no retry waiting, the cancel is posted and takes effect in OnEngineEvent, after this
    // call has returned to the event loop.
    if (!m_retryTimer.IsRunning()) {
        SendEvent(engineCancel);
        return WH_REPLY_WOULDBLOCK;
    }

    // A connect waits to be retried: end it here. The command goes first, so that closing the socket cannot
    // count as another failed attempt.
    m_pCurrentCommand.reset();
    DeleteControlSocket();
    m_retryTimer.Stop();
    m_pLogging->LogMessage(LogError, _("Connection attempt interrupted by user"));
    // With the command already gone, ResetOperation has nothing to report, so the end of the
    // connect is queued by hand.
    AddNotification(
        new COperationNotification(WH_REPLY_DISCONNECTED | WH_REPLY_CANCELED | WH_REPLY_ERROR, cmd_connect));
    return WH_REPLY_WOULDBLOCK;
}

int CWharfsideEnginePrivate::List(const CListCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;

    int const flags = command.GetFlags();
    // A subdirectory needs a path to start from, a link needs its name in the subdirectory field,
    // and a forced refresh contradicts a silent answer from the cache.
    if ((command.GetPath().IsEmpty() && !command.GetSubDir().empty()) ||
        ((flags & LIST_LINK) && command.GetSubDir().empty()) ||
        ((flags & LIST_REFRESH) && (flags & LIST_CACHED_SILENT)))
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;

    const CServerRecord* const server = m_pControlSocket->GetCurrentServer();
    if (!(flags & LIST_REFRESH) && server) {
        CPathCache pathCache;
        // The path cache may know where the subdirectory leads. If it does not, a plain path is
        // its own target, but a path with a subdirectory is left to the server rather than joined
        // by guesswork.
        CServerPath target = pathCache.Lookup(*server, command.GetPath(), command.GetSubDir());
        if (target.IsEmpty() && command.GetSubDir().empty())
            target = command.GetPath();
        if (!target.IsEmpty()) {
            CDirCache cache;
            CDirListing listing;
            bool outdated = false;
            // Only a listing that is neither outdated nor marked by flags answers the command;
            // otherwise the server is asked.
            if (cache.Lookup(listing, *server, target, true, outdated) && !outdated && !listing.m_flags) {
                if (!(flags & LIST_CACHED_SILENT)) {
                    // Other engines compare these two values when they change a directory, to
                    // decide whether this engine has to be told.
                    m_lastListDir = listing.m_path;
                    m_lastListTime = listing.m_firstListTime;
                    AddNotification(new CDirectoryListingNotification(listing.m_path));
                }
                return WH_REPLY_OK;
            }
        }
    }

    SetCurrent(command);
    return m_pControlSocket->List(command.GetPath(), command.GetSubDir(), flags);
}

int CWharfsideEnginePrivate::Cargohold(const CCargoholdCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    // The command becomes current before the socket is called, because the operation may end
    // during the call and ResetOperation works on the current command. The methods below keep the
    // same order.
    SetCurrent(command);
    return m_pControlSocket->Cargohold(command.GetLocalFile(), command.GetRemotePath(), command.GetRemoteFile(),
                                       command.Download(), command.GetTransferSettings());
}

int CWharfsideEnginePrivate::Delete(const CDeleteCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    if (command.GetPath().IsEmpty() || command.GetFiles().empty())
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    SetCurrent(command);
    return m_pControlSocket->Delete(command.GetPath(), command.GetFiles());
}

int CWharfsideEnginePrivate::RemoveDir(const CRemoveDirCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    if (command.GetPath().IsEmpty() || command.GetSubDir().empty())
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    SetCurrent(command);
    return m_pControlSocket->RemoveDir(command.GetPath(), command.GetSubDir());
}

int CWharfsideEnginePrivate::Mkdir(const CMkdirCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    // A path without a parent is a root, which cannot be created.
    if (command.GetPath().IsEmpty() || !command.GetPath().HasParent())
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    SetCurrent(command);
    return m_pControlSocket->Mkdir(command.GetPath());
}

int CWharfsideEnginePrivate::Rename(const CRenameCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    if (command.GetFromPath().IsEmpty() || command.GetToPath().IsEmpty() || command.GetFromFile().empty() ||
        command.GetToFile().empty())
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    SetCurrent(command);
    // The socket gets the caller's own object, not the clone, so the reference is good only for
    // the length of this call. Chmod does the same.
    return m_pControlSocket->Rename(command);
}

int CWharfsideEnginePrivate::Chmod(const CChmodCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    if (command.GetPath().IsEmpty() || command.GetFile().empty() || command.GetPermission().empty())
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    SetCurrent(command);
    return m_pControlSocket->Chmod(command);
}

int CWharfsideEnginePrivate::RawCommand(const CRawCommand& command) {
    if (int const refused = CheckConnectedAndIdle())
        return refused;
    if (command.GetCommand().empty())
        return WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR;
    SetCurrent(command);
    return m_pControlSocket->RawCommand(command.GetCommand());
}

// Ends the current command, or keeps a failed connect alive for another try; in that case it
// returns WH_REPLY_WOULDBLOCK and reports nothing yet.
int CWharfsideEnginePrivate::ResetOperation(int nErrorCode) {
    m_pLogging->LogMessage(LogTraceDebug, L"CWharfsideEnginePrivate::ResetOperation(%d)", nErrorCode);

    // Without a connection this engine shows no directory, so changes made by other engines no
    // longer concern it.
    if (nErrorCode & WH_REPLY_DISCONNECTED)
        m_lastListDir.Clear();

    if (!m_pCurrentCommand) {
        // A connection lost between commands is still reported, under cmd_none; inside Command the
        // return value tells it.
        if ((nErrorCode & WH_REPLY_DISCONNECTED) && !m_bIsInCommand)
            AddNotification(new COperationNotification(nErrorCode, cmd_none));
        return nErrorCode;
    }

    if ((nErrorCode & WH_REPLY_NOTSUPPORTED) && (nErrorCode & WH_REPLY_ERROR))
        m_pLogging->LogMessage(LogError, _("Command not supported by this protocol"));

    if (m_pCurrentCommand->GetId() == cmd_connect) {
        int const allowed = WH_REPLY_ERROR | WH_REPLY_CRITICALERROR | WH_REPLY_DISCONNECTED | WH_REPLY_PASSWORDFAILED |
                            WH_REPLY_TIMEOUT;
        // The first test drops results with other bits, such as a canceled or unsupported connect;
        // the second drops success. What remains is a failed login or connection.
        if (!(nErrorCode & ~allowed) && (nErrorCode & (WH_REPLY_ERROR | WH_REPLY_DISCONNECTED))) {
            const auto& command = static_cast<const CConnectCommand&>(*m_pCurrentCommand);
            // Both bits are needed. A critical failure is recorded but not retried.
            bool const critical =
                (nErrorCode & (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR)) == (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR);
            RegisterFailedLoginAttempt(command.GetServer(), critical);
            if (!critical) {
                ++m_retryCount;
                // The option counts attempts, not repeats: with 3, the first and second failures
                // lead to a retry and the third ends the connect.
                if (m_retryCount < m_pOptions->GetOptionNumber(OPTION_RECONNECTCOUNT) && command.RetryConnecting()) {
                    unsigned int delay = GetRemainingReconnectDelay(command.GetServer());
                    // Even without a wait the retry goes through the timer, so that it starts from
                    // the event loop and not inside this call.
                    if (!delay)
                        delay = 1;
                    m_pLogging->LogMessage(LogStatus, _("Waiting to retry..."));
                    // The command and the old socket both stay. OnRetryTimer deletes the socket,
                    // since this method may be running on a call from it.
                    m_retryTimer.StartOnce(static_cast<int>(delay));
                    return WH_REPLY_WOULDBLOCK;
                }
            }
        }
    }

    if (m_bIsInCommand)
        m_nControlSocketError |= nErrorCode;
    else {
        AddNotification(new COperationNotification(nErrorCode, m_pCurrentCommand->GetId(), m_failureReason));
        // Inside Command the reason is kept instead, so that GetFailureReason can return it until
        // the next command clears it.
        m_failureReason.clear();
    }
    m_pCurrentCommand.reset();
    return nErrorCode;
}

void CWharfsideEnginePrivate::OnRetryTimer(wxTimerEvent&) {
    // A timer event may already be under way when the command ends; it then finds no connect to
    // continue.
    if (!m_pCurrentCommand || m_pCurrentCommand->GetId() != cmd_connect)
        return;
    DeleteControlSocket();
    int const result = ContinueConnect();
    // An attempt refused before any socket existed has reported nothing yet.
    if (result != WH_REPLY_WOULDBLOCK && !m_pControlSocket && m_pCurrentCommand)
        ResetOperation(result);
}

// wxQueueEvent takes over the event and may be called from any thread; OnEngineEvent runs later,
// from the event loop.
void CWharfsideEnginePrivate::SendEvent(int engineEventType, int data) {
    wxQueueEvent(this, new wxWhEngineEvent(engineEventType, data));
}

void CWharfsideEnginePrivate::OnEngineEvent(wxWhEngineEvent& event) {
    switch (event.m_engineEventType) {
    case engineCancel:
        // The command may have ended between the posting of the cancel and its handling.
        if (!m_pCurrentCommand)
            break;
        if (m_pControlSocket)
            m_pControlSocket->Cancel();
        else
            ResetOperation(WH_REPLY_CANCELED | WH_REPLY_ERROR);
        break;
    case engineTransferEnd:
        // The event may be handled after its socket was deleted, hence this test and the one for
        // resumed receiving.
        if (m_pControlSocket)
            m_pControlSocket->TransferEnd();
        break;
    case engineResumeReceive:
        if (m_pControlSocket)
            m_pControlSocket->ResumeReceive();
        break;
    default:
        break;
    }
}

// Takes ownership of the notification. One event announces any number of entries: the flag drops
// with the event and is raised again by GetNextNotification. Without an owner the entries just
// stay queued.
void CWharfsideEnginePrivate::AddNotification(CNotification* notification) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_NotificationList.push_back(notification);
    if (m_maySendNotificationEvent && m_pEventHandler) {
        m_maySendNotificationEvent = false;
        wxEvtHandler* const owner = m_pEventHandler;
        // The lock is released before the event is posted, so that the queue is not held while the
        // event system does its own work.
        lock.unlock();
        wxQueueEvent(owner, new wxWhEvent(this));
    }
}

// The question has an effect: a full queue marks receiving as held, and GetNextNotification later
// posts the event that resumes it.
bool CWharfsideEnginePrivate::NotificationsBacklogged() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_NotificationList.size() < maxQueuedNotifications)
        return false;
    m_receiveHeld = true;
    return true;
}

CNotification* CWharfsideEnginePrivate::GetNextNotification() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Receiving resumes only at a quarter of the limit, not just below it, so that it does not
    // stop and start with every entry.
    if (m_receiveHeld && m_NotificationList.size() <= maxQueuedNotifications / 4) {
        m_receiveHeld = false;
        lock.unlock();
        SendEvent(engineResumeReceive);
        lock.lock();
    }
    // Once the flag is raised, a later AddNotification posts a new event. Its entry lands behind
    // the null and belongs to the next drain, so steady traffic cannot hold the owner in its loop.
    if (!m_maySendNotificationEvent) {
        // First call after an event: what is queued now is this drain; the null entry marks its end.
        m_maySendNotificationEvent = true;
        if (m_NotificationList.empty())
            return nullptr;
        m_NotificationList.push_back(nullptr);
    } else if (m_NotificationList.empty())
        return nullptr;
    // This may be the null marker itself, which ends the owner's loop.
    CNotification* const notification = m_NotificationList.front();
    m_NotificationList.pop_front();
    return notification;
}

// Each new number makes earlier requests stale, since a reply is accepted only when its number
// equals the counter.
int CWharfsideEnginePrivate::GetNextAsyncRequestNumber() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_asyncRequestCounter;
}

bool CWharfsideEnginePrivate::SetAsyncRequestReply(CAsyncRequestNotification* notification) {
    if (!notification || !IsBusy())
        return false;
    {
        // The lock covers only the comparison. Holding it while the socket is called would
        // deadlock as soon as the socket queued a notification.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (notification->requestNumber != m_asyncRequestCounter)
            return false;
    }
    if (!m_pControlSocket)
        return false;
    m_pControlSocket->MarkActivity();
    return m_pControlSocket->SetAsyncRequestReply(notification);
}

bool CWharfsideEnginePrivate::IsPendingAsyncRequestReply(const CAsyncRequestNotification* notification) {
    if (!notification || !IsBusy())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return notification->requestNumber == m_asyncRequestCounter;
}

void CWharfsideEnginePrivate::SetActive(int direction) {
    if (m_pControlSocket)
        m_pControlSocket->MarkActivity();
    ShowActivity(direction);
}

// Queues a notification only when the direction was idle, so steady traffic does not fill the
// queue. The direction is an index and must be 0 or 1.
void CWharfsideEnginePrivate::ShowActivity(int direction) {
    if (!m_activeStatus[direction])
        AddNotification(new CActiveNotification(direction));
    m_activeStatus[direction] = 2;
}

// Each poll steps the state down: after activity the first call turns 2 into 1 and answers true,
// and the next, with nothing new, sets 0 and answers false. Only then can ShowActivity notify
// again, so the owner polls until it gets false.
bool CWharfsideEnginePrivate::IsActive(int direction) {
    if (m_activeStatus[direction] == 2) {
        m_activeStatus[direction] = 1;
        return true;
    }
    m_activeStatus[direction] = 0;
    return false;
}

bool CWharfsideEnginePrivate::GetTransferStatus(CTransferStatus& status, bool& changed) {
    if (!m_pControlSocket) {
        changed = false;
        return false;
    }
    return m_pControlSocket->ReadTransferStatus(status, changed);
}

int CWharfsideEnginePrivate::CacheLookup(const CServerPath& path, CDirListing& listing) {
    if (!IsConnected() || !m_pControlSocket->GetCurrentServer())
        return 2;
    CDirCache cache;
    bool outdated = false;
    if (!cache.Lookup(listing, *m_pControlSocket->GetCurrentServer(), path, true, outdated))
        return 2;
    return 0;
}

// Tells this engine's owner about a listing and, when it was modified, also the owners of engines
// that last listed the same path on the same server.
void CWharfsideEnginePrivate::SendDirectoryListingNotification(const CServerPath& path, bool onList, bool modified,
                                                               bool failed) {
    m_lastListDir = path;
    if (failed) {
        AddNotification(new CDirectoryListingNotification(path, false, true));
        m_lastListTime = CSeqTime::Now();
        return;
    }
    if (!m_pControlSocket || !m_pControlSocket->GetCurrentServer())
        return;
    const CServerRecord& server = *m_pControlSocket->GetCurrentServer();
    CDirCache cache;
    CSeqTime changeTime;
    // Without a change time in the cache there is no listing to fetch, so nobody is told.
    if (!cache.GetChangeTime(changeTime, server, path))
        return;
    AddNotification(new CDirectoryListingNotification(path, !onList, false));
    m_lastListTime = changeTime;

    if (!modified)
        return;
    for (CWharfsideEnginePrivate* other : m_engineList) {
        if (other == this || !other->m_pControlSocket || other->m_pControlSocket == m_pControlSocket)
            continue;
        const CServerRecord* const otherServer = other->m_pControlSocket->GetCurrentServer();
        if (!otherServer || *otherServer != server || other->m_lastListDir != path)
            continue;
        // An engine that already knows this change or a later one is skipped, which avoids telling
        // it twice; an invalid time means it knows none.
        if (other->m_lastListTime.IsValid() && !(other->m_lastListTime < changeTime))
            continue;
        other->m_lastListTime = changeTime;
        other->AddNotification(new CDirectoryListingNotification(path, true, false));
    }
}

void CWharfsideEnginePrivate::InvalidateCurrentWorkingDirs(const CServerPath& path) {
    if (!m_pControlSocket || !m_pControlSocket->GetCurrentServer())
        return;
    const CServerRecord& server = *m_pControlSocket->GetCurrentServer();
    // Passes the path to every other engine on the same server; this engine's own socket is left
    // out.
    for (CWharfsideEnginePrivate* other : m_engineList) {
        if (other == this || !other->m_pControlSocket)
            continue;
        const CServerRecord* const otherServer = other->m_pControlSocket->GetCurrentServer();
        if (otherServer && *otherServer == server)
            other->m_pControlSocket->InvalidateWorkingDir(path);
    }
}

void CWharfsideEnginePrivate::RegisterFailedLoginAttempt(const CServerRecord& server, bool critical) {
    int const delay = m_pOptions ? m_pOptions->GetOptionNumber(OPTION_RECONNECTDELAY) : 0;
    std::int64_t const now = NowMilliseconds();
    // Clears out expired entries and those the new failure replaces: the same server, and after a
    // non-critical failure also non-identical records with the same host and port.
    for (auto it = m_failedLogins.begin(); it != m_failedLogins.end();) {
        std::int64_t const age = (now - it->time) / 1000;
        if (age >= delay || it->server == server ||
            (!critical && it->server.GetHost() == server.GetHost() && it->server.GetPort() == server.GetPort()))
            it = m_failedLogins.erase(it);
        else
            ++it;
    }
    m_failedLogins.push_back({server, now, critical});
}

// Although const, this prunes expired entries, which it can do because the list is static.
unsigned int CWharfsideEnginePrivate::GetRemainingReconnectDelay(const CServerRecord& server) const {
    int const delay = m_pOptions ? m_pOptions->GetOptionNumber(OPTION_RECONNECTDELAY) : 0;
    std::int64_t const now = NowMilliseconds();
    for (auto it = m_failedLogins.begin(); it != m_failedLogins.end();) {
        std::int64_t const age = now - it->time;
        if (age / 1000 >= delay) {
            it = m_failedLogins.erase(it);
            continue;
        }
        // A non-critical failure delays any login to that host and port, a critical one only the
        // same server record. With a delay of 5 seconds and an age of 1200 ms, 3800 ms remain.
        if ((!it->critical && it->server.GetHost() == server.GetHost() && it->server.GetPort() == server.GetPort()) ||
            it->server == server)
            return static_cast<unsigned int>(std::max<std::int64_t>(0, delay * 1000 - age));
        ++it;
    }
    return 0;
}

// Affects all engines, but a retry timer that is already running keeps its wait.
void CWharfsideEnginePrivate::ClearFailedLogins() {
    m_failedLogins.clear();
}
