/*
 * Runs one server connection for the engine, from starting a command to reporting its result. The
 * operation in progress is the top of a linked stack; ResetOperation pops it and either passes the
 * result to the parent through ParseSubcommandResult or logs it and reports it to the engine.
 * Directory locks live in one list shared by the process, and releasing a lock posts an event to
 * the next connection in line. The socket half adds a backend, which is the plain socket or a
 * proxy wrapper, a buffer for unsent bytes, and the dispatch of socket events. Its DoClose drops
 * the network side first and then lets the base DoClose end the operation and forget the server.
 */
#include "ControlSocket.h"

#include "directorycache.h"
#include "enginehelpers.h"
#include "engineprivate.h"
#include "launchvalues.h"
#include "localfilesystem.h"
#include "localpath.h"
#include "optionsbase.h"
#include "proxysocket.h"
#include "serverfeatures.h"
#include "sizeformatter.h"

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/strconv.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <list>
#include <sys/stat.h>

namespace {

// Who works on which directory, for all connections of the process, in the order of the requests.
struct t_lockInfo {
    // Also the key of the entry: a connection has at most one, because TryLockCache adds one only
    // when FindEntry finds none.
    CControlSocket* pControlSocket;
    CServerPath directory;
    LockReason reason;
    // True while an earlier entry for the same server, directory and reason is still in the list;
    // lockcount is 0 for that time.
    bool waiting;
    // Counts the operations on this connection's stack that share the lock. A parent that holds it
    // and a child that asks again make 2, and the entry goes away when the count is back at 0.
    int lockcount;
};
// The order is the waiting queue: new entries go to the end, and an entry may take its lock only
// when no matching entry stands before it.
std::list<t_lockInfo> lockInfoList;

// Hands a released directory lock to the connection that waits for it, after the releasing call returned.
class CObtainLockEvent;
wxDECLARE_EVENT(EVT_OBTAIN_LOCK, CObtainLockEvent);

class CObtainLockEvent : public wxEvent {
public:
    CObtainLockEvent() : wxEvent(0, EVT_OBTAIN_LOCK) {}
    // wxEvent leaves Clone pure virtual, so the class could not be instantiated without it.
    wxEvent* Clone() const override { return new CObtainLockEvent(*this); }
};

wxDEFINE_EVENT(EVT_OBTAIN_LOCK, CObtainLockEvent);

// Wall clock time in milliseconds since the epoch. It can jump when the system clock is set, which
// is why the timeout check uses steady_clock instead and the transfer time has a lower bound.
std::int64_t NowMilliseconds() {
    return wxDateTime::UNow().GetValue().GetValue();
}

} // namespace

CControlSocket::CControlSocket(CWharfsideEnginePrivate* pEngine)
    : CLogging(*pEngine), m_pEngine(pEngine), m_timer(this) {
    Bind(wxEVT_TIMER, &CControlSocket::OnTimer, this, m_timer.GetId());
    Bind(EVT_OBTAIN_LOCK, &CControlSocket::OnObtainLock, this);
}

// Virtual calls made from here reach the versions of this class, as the derived part is already
// destroyed. The derived destructor therefore has to close its socket and free its backends
// itself.
CControlSocket::~CControlSocket() {
    // Comes before the list is swept below, because ResetOperation releases a held lock through
    // UnlockCache, which also wakes the next connection in line. Merely erasing the entry would
    // wake nobody.
    DoClose(WH_REPLY_DISCONNECTED);
    m_timer.Stop();
    // DoClose returns early on a connection that is already closed, so an operation set after that
    // point is still here to be freed.
    delete m_pCurOpData;
    m_pCurOpData = nullptr;
    delete m_pTransferStatus;
    // A lock entry of a connection that goes away must not block the others.
    for (auto it = lockInfoList.begin(); it != lockInfoList.end();) {
        if (it->pControlSocket == this)
            it = lockInfoList.erase(it);
        else
            ++it;
    }
}

int CControlSocket::Disconnect() {
    LogMessage(LogStatus, _("Disconnected from server"));
    DoClose(WH_REPLY_DISCONNECTED);
    return 0;
}

// Acts on the innermost operation. With none in progress it returns 0 and changes nothing.
int CControlSocket::Cancel() {
    int const command = GetCurrentCommandId();
    if (command == cmd_none)
        return 0;
    // A half-made connection is of no use, so cancelling a connect closes it. Other commands only
    // end their operation and leave the connection open.
    if (command == cmd_connect)
        return DoClose(WH_REPLY_CANCELED | WH_REPLY_ERROR);
    return ResetOperation(WH_REPLY_CANCELED | WH_REPLY_ERROR);
}

// This and the following commands are the answers for a protocol that does not implement them.
// They only return the code: no operation was set up, so there is nothing for ResetOperation to
// undo.
int CControlSocket::List(CServerPath, wxString, int) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::Cargohold(const wxString&, const CServerPath&, const wxString&, bool, const CTransferSettings&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::RawCommand(const wxString&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::Delete(const CServerPath&, const std::vector<wxString>&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::RemoveDir(const CServerPath&, const wxString&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::Mkdir(const CServerPath&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::Rename(const CRenameCommand&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

int CControlSocket::Chmod(const CChmodCommand&) {
    return WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
}

// Ends the connection once; further calls return the code they were given without touching
// anything.
int CControlSocket::DoClose(int nErrorCode) {
    LogMessage(LogTraceDebug, L"CControlSocket::DoClose(%d)", nErrorCode);
    if (m_closed)
        return nErrorCode;
    // Set before ResetOperation, so that a close requested while the operation is being wound up
    // returns at once instead of running a second time.
    m_closed = true;
    // The disconnect bit keeps the code from being one of the plain results that ResetOperation
    // offers to a parent, so the whole operation stack is unwound.
    int const result = ResetOperation(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED | nErrorCode);
    // Must follow ResetOperation, which needs the server to correct the directory cache after an
    // upload and to find the next connection waiting for a released lock.
    delete m_pCurrentServer;
    m_pCurrentServer = nullptr;
    return result;
}

// Ends the top operation with the given result. With a parent below it, the parent takes over;
// otherwise the outcome is logged, the transfer status and timer are cleared, and the engine is
// told. The operation data may be deleted on return, so callers must not use pointers to it
// afterwards.
int CControlSocket::ResetOperation(int nErrorCode) {
    LogMessage(LogTraceVerbose, L"CControlSocket::ResetOperation(%d)", nErrorCode);
    // A critical failure is a failure: readers test the error bit (the queue would retry without it).
    if (nErrorCode & WH_REPLY_CRITICALERROR)
        nErrorCode |= WH_REPLY_ERROR;
    if (nErrorCode & WH_REPLY_WOULDBLOCK)
        LogMessage(LogTraceWarning, L"ResetOperation with WH_REPLY_WOULDBLOCK in nErrorCode (%d)", nErrorCode);

    // Has to happen while the finished operation is still on top, since UnlockCache reads and
    // clears the holdsLock flag of m_pCurOpData.
    if (m_pCurOpData && m_pCurOpData->holdsLock)
        UnlockCache();

    if (m_pCurOpData && m_pCurOpData->pNextOpData) {
        COpData* const next = m_pCurOpData->pNextOpData;
        // Unlinked first, so that deleting the finished child cannot take the parent with it.
        m_pCurOpData->pNextOpData = nullptr;
        delete m_pCurOpData;
        m_pCurOpData = next;
        // Only a plain success, failure or critical failure is something the parent can react to.
        // A code with further bits, such as a cancel or a disconnect, skips the parent's logic and
        // ends each remaining level in turn.
        if (nErrorCode == WH_REPLY_OK || nErrorCode == WH_REPLY_ERROR ||
            nErrorCode == (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR))
            return ParseSubcommandResult(nErrorCode);
        return ResetOperation(nErrorCode);
    }

    bool const critical =
        (nErrorCode & (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR)) == (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR);
    bool const cancelled = (nErrorCode & (WH_REPLY_ERROR | WH_REPLY_CANCELED)) == (WH_REPLY_ERROR | WH_REPLY_CANCELED);
    // Transfers are left out because LogTransferResultMessage words a critical failure itself,
    // with the amount transferred.
    if (critical && (!m_pCurOpData || m_pCurOpData->opId != cmd_transfer))
        LogMessage(LogError, _("Critical error"));

    if (m_pCurOpData) {
        switch (m_pCurOpData->opId) {
        case cmd_none:
            break;
        case cmd_connect:
            if (cancelled)
                LogMessage(LogError, _("Connection attempt interrupted by user"));
            else if (nErrorCode != WH_REPLY_OK)
                LogMessage(LogError, _("Could not connect to server"));
            break;
        case cmd_list:
            if (cancelled)
                LogMessage(LogError, _("Directory listing aborted by user"));
            else if (nErrorCode != WH_REPLY_OK)
                LogMessage(LogError, _("Failed to retrieve directory listing"));
            else
                LogMessage(LogStatus, _("Directory listing successful"));
            break;
        case cmd_transfer: {
            auto* const data = static_cast<CCargoholdOpData*>(m_pCurOpData);
            // Once an upload has begun, the file on the server no longer matches the cached entry,
            // even if the upload failed. A success stores the local size; a failure stores -1, as
            // the size that arrived is not known.
            if (!data->download && data->transferInitiated) {
                if (!m_pCurrentServer)
                    LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"m_pCurrentServer is 0");
                else {
                    CDirCache cache;
                    bool const updated =
                        cache.UpdateFile(*m_pCurrentServer, data->remotePath, data->remoteFile, true, CDirCache::file,
                                         nErrorCode == WH_REPLY_OK ? data->localFileSize : -1);
                    if (updated)
                        m_pEngine->SendDirectoryListingNotification(data->remotePath, false, true, false);
                }
            }
            // Reads the offsets and start time in m_pTransferStatus, so it has to run before
            // ResetTransferStatus below deletes them.
            LogTransferResultMessage(nErrorCode, data);
            break;
        }
        default:
            if (cancelled)
                LogMessage(LogError, _("Interrupted by user"));
            break;
        }
        delete m_pCurOpData;
        m_pCurOpData = nullptr;
    }

    ResetTransferStatus();
    SetWait(false);
    // Carries out the request InvalidateWorkingDir put off while the operation was still using the
    // path.
    if (m_invalidateCurrentPath) {
        m_CurrentPath.Clear();
        m_invalidateCurrentPath = false;
    }
    // Comes last, when this object has no operation, transfer status or running timer left from
    // the finished command.
    return m_pEngine->ResetOperation(nErrorCode);
}

// Reports amount and time if the transfer succeeded or made progress, provided a transfer status
// exists. Otherwise a shorter message is used, which for a success also tells a real transfer from
// a skipped one by transferInitiated.
void CControlSocket::LogTransferResultMessage(int nErrorCode, CCargoholdOpData* pData) {
    bool const critical =
        (nErrorCode & (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR)) == (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR);
    bool const cancelled = (nErrorCode & (WH_REPLY_ERROR | WH_REPLY_CANCELED)) == (WH_REPLY_ERROR | WH_REPLY_CANCELED);

    if (m_pTransferStatus && (nErrorCode == WH_REPLY_OK || m_pTransferStatus->madeProgress)) {
        // A transfer whose data never started has taken no measurable time.
        std::int64_t elapsed = 0;
        if (m_pTransferStatus->started >= 0)
            elapsed = (NowMilliseconds() - m_pTransferStatus->started) / 1000;
        // Whole seconds are cut off, so 2500 ms counts as 2 and 400 ms as 0. The minimum of 1
        // covers the short transfers as well as a clock that was set back meanwhile.
        if (elapsed <= 0)
            elapsed = 1;
        // The plural form and %d take an int, so a longer time is capped rather than narrowed to a
        // wrong value.
        int const seconds = elapsed > INT_MAX ? INT_MAX : static_cast<int>(elapsed);
        wxString const time = wxString::Format(wxPLURAL("%d second", "%d seconds", seconds), seconds);
        // Only the bytes moved by this transfer count: one resumed at 1000 that reached 5000
        // reports 4000.
        wxString const amount = CSizeFormatter::Format(
            m_pEngine->GetOptions(), m_pTransferStatus->currentOffset - m_pTransferStatus->startOffset, true);

        if (nErrorCode == WH_REPLY_OK)
            LogMessage(LogStatus, _("File transfer successful, transferred %s in %s"), amount, time);
        else if (cancelled)
            LogMessage(LogError, _("File transfer aborted by user after transferring %s in %s"), amount, time);
        else if (critical)
            LogMessage(LogError, _("Critical file transfer error after transferring %s in %s"), amount, time);
        else
            LogMessage(LogError, _("File transfer failed after transferring %s in %s"), amount, time);
        return;
    }

    if (cancelled)
        LogMessage(LogError, _("File transfer aborted by user"));
    else if (nErrorCode == WH_REPLY_OK) {
        if (pData->transferInitiated)
            LogMessage(LogStatus, _("File transfer successful"));
        else
            LogMessage(LogStatus, _("File transfer skipped"));
    } else if (critical)
        LogMessage(LogError, _("Critical file transfer error"));
    else
        LogMessage(LogError, _("File transfer failed"));
}

// The base class has no next step for any operation, so arriving here ends the current one as an
// internal error.
int CControlSocket::SendNextCommand() {
    ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

// Receives a child's result on behalf of the parent that is now on top. This version ends the
// parent too, and since the internal error code is not a plain result, ResetOperation unwinds the
// levels below without calling back here.
int CControlSocket::ParseSubcommandResult(int) {
    ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

// Gives the innermost operation if there is one. Otherwise the engine's command is used, which
// covers a command that has no operation data on the stack yet.
int CControlSocket::GetCurrentCommandId() const {
    if (m_pCurOpData)
        return m_pCurOpData->opId;
    return m_pEngine->GetCurrentCommandId();
}

// Switches the timeout watch on or off. Switching it on while it already runs leaves m_idleSince
// alone, so repeated calls do not extend the timeout.
void CControlSocket::SetWait(bool waiting) {
    if (waiting) {
        if (!m_timer.IsRunning()) {
            m_idleSince = std::chrono::steady_clock::now();
            m_timer.Start(1000);
        }
    } else if (m_timer.IsRunning())
        m_timer.Stop();
}

// Ticks once a second while SetWait is on and closes the connection after too long a silence. With
// a timeout of 20, the close comes at the first tick more than 20 seconds after m_idleSince.
void CControlSocket::OnTimer(wxTimerEvent&) {
    int const timeout = m_pEngine->GetOptions().GetOptionNumber(OPTION_TIMEOUT);
    // Zero or a negative number turns the timeout off.
    if (timeout <= 0)
        return;
    // The delay is on the side of whoever has to answer the request, not of the server.
    if (m_pCurOpData && m_pCurOpData->waitForAsyncRequest)
        return;
    // Another connection holds the directory, so the server has not been asked for anything it
    // could be late with.
    if (IsWaitingForLock())
        return;
    if (std::chrono::steady_clock::now() - m_idleSince > std::chrono::seconds(timeout)) {
        LogMessage(LogError, _("Connection timed out"));
        DoClose(WH_REPLY_TIMEOUT | WH_REPLY_ERROR);
    }
}

// Numbers the question and hands it to the engine. The flag on the operation stops OnTimer from
// closing the connection while the answer is pending.
void CControlSocket::SendAsyncRequest(CAsyncRequestNotification* pNotification) {
    pNotification->requestNumber = m_pEngine->GetNextAsyncRequestNumber();
    if (m_pCurOpData)
        m_pCurOpData->waitForAsyncRequest = true;
    m_pEngine->AddNotification(pNotification);
}

// Prepares the counters for a new transfer and replaces those of an earlier one. The clock does
// not start here but in SetTransferStatusStartTime, so time spent on preparation is not counted.
void CControlSocket::InitTransferStatus(std::int64_t totalSize, std::int64_t startOffset, bool list) {
    delete m_pTransferStatus;
    if (startOffset < 0)
        startOffset = 0;
    m_pTransferStatus = new CTransferStatus;
    // Stands for "no data yet"; LogTransferResultMessage takes a negative start as no measurable
    // time.
    m_pTransferStatus->started = -1;
    m_pTransferStatus->totalSize = totalSize;
    m_pTransferStatus->startOffset = startOffset;
    m_pTransferStatus->currentOffset = startOffset;
    m_pTransferStatus->madeProgress = false;
    m_pTransferStatus->list = list;
}

void CControlSocket::SetTransferStatusStartTime() {
    if (m_pTransferStatus)
        m_pTransferStatus->started = NowMilliseconds();
}

void CControlSocket::SetTransferStatusMadeProgress() {
    if (m_pTransferStatus)
        m_pTransferStatus->madeProgress = true;
}

// Adds to the offset, so callers pass the bytes since the last call and not a total. Does nothing
// without InitTransferStatus.
void CControlSocket::UpdateTransferStatus(std::int64_t transferredBytes) {
    if (!m_pTransferStatus)
        return;
    m_pTransferStatus->currentOffset += transferredBytes;
    // A notification goes out only when the reader has gone quiet. The states are 0 for no reader
    // active, 2 for changes not yet read and 1 for read since the last change. Many updates
    // between two reads thus cost one notification. It carries a copy, as the original keeps
    // changing and may be deleted first.
    if (m_transferStatusSendState == 0)
        m_pEngine->AddNotification(new CTransferStatusNotification(new CTransferStatus(*m_pTransferStatus)));
    m_transferStatusSendState = 2;
}

// The notification without a status tells the receiver that no transfer is running any more. State
// 0 makes the first update of the next transfer send a notification again.
void CControlSocket::ResetTransferStatus() {
    delete m_pTransferStatus;
    m_pTransferStatus = nullptr;
    m_pEngine->AddNotification(new CTransferStatusNotification(nullptr));
    m_transferStatusSendState = 0;
}

// Polled by the reader after a notification. Returns false when there is no transfer, and then
// leaves status untouched.
bool CControlSocket::ReadTransferStatus(CTransferStatus& status, bool& changed) {
    if (!m_pTransferStatus) {
        changed = false;
        m_transferStatusSendState = 0;
        return false;
    }
    status = *m_pTransferStatus;
    // A read after a change lowers 2 to 1, and a second read without a change lowers 1 to 0. Only
    // then does UpdateTransferStatus notify again; a change in state 1 goes back to 2 silently,
    // because the reader is still polling.
    if (m_transferStatusSendState == 2) {
        changed = true;
        m_transferStatusSendState = 1;
    } else {
        changed = false;
        m_transferStatusSendState = 0;
    }
    return true;
}

// Returns 0 both for no offset and for an unknown one, so callers can add the result without a
// check.
std::int64_t CControlSocket::GetTimezoneOffset() const {
    if (!m_pCurrentServer)
        return 0;
    int offset = 0;
    if (CServerFeatures::GetCapability(*m_pCurrentServer, cap_timezone_offset, &offset) != yes)
        return 0;
    // Widened before the multiplication, which could overflow an int. The result matches the
    // millisecond times used elsewhere here: an offset of 3600 becomes 3600000.
    return static_cast<std::int64_t>(offset) * 1000;
}

// Sets m_CurrentPath from the server's reply, or from defaultPath if the reply is of no use. With
// unquoted set, the whole reply is taken as the path.
bool CControlSocket::ParsePwdReply(wxString reply, bool unquoted, const CServerPath& defaultPath) {
    if (!unquoted) {
        // Takes the text between the first and the last double quote, so spaces survive: 257
        // "/home/a b" is current gives /home/a b. A lone quote makes both positions equal and
        // fails the test below.
        int const first = reply.Find('"');
        int const last = reply.Find('"', true);
        if (first != wxNOT_FOUND && first < last)
            reply = reply.Mid(first + 1, last - first - 1);
        else {
            int const firstSingle = reply.Find('\'');
            int const lastSingle = reply.Find('\'', true);
            if (firstSingle != wxNOT_FOUND && firstSingle < lastSingle) {
                reply = reply.Mid(firstSingle + 1, lastSingle - firstSingle - 1);
                LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                     L"Broken server sending single-quoted path instead of double-quoted path.");
            } else {
                LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                     L"Broken server, no quoted path found in pwd reply, trying first token as path");
                // Skips the reply code and takes the word after it: 257 /home/user is current
                // gives /home/user. A path with spaces is cut at the first one here. Without any
                // space there is no path, and the reply counts as empty.
                int const space = reply.Find(' ');
                if (space == wxNOT_FOUND)
                    reply.clear();
                else {
                    reply = reply.Mid(space + 1);
                    int const next = reply.Find(' ');
                    if (next != wxNOT_FOUND)
                        reply.Truncate(next);
                }
            }
        }
    }

    // Set before SetPath, since the type decides which path syntax the text is read in.
    m_CurrentPath.SetType(m_pCurrentServer ? m_pCurrentServer->GetType() : DEFAULT);
    if (!reply.empty() && m_CurrentPath.SetPath(reply))
        return true;

    if (!reply.empty())
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Failed to parse returned path.");
    else
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Server returned empty path.");
    // An empty default means the caller has no better guess, so the failure is passed on.
    if (defaultPath.IsEmpty())
        return false;
    LogMessage(LogTraceWarning, L"Assuming path is '%s'.", defaultPath.GetPath());
    m_CurrentPath = defaultPath;
    return true;
}

// Turns server bytes into text by trying encodings in turn. A failed conversion yields an empty
// string, which is the sign to try the next one.
wxString CControlSocket::ConvToLocal(const char* buffer, size_t length) {
    if (m_useUTF8) {
        // Bytes that are not UTF-8 are kept, so that the name goes back as it came (ConvToServer).
        wxString const text(buffer, ByteKeepingUtf8(), length);
        if (!text.empty())
            return text;
    }
    // ISO-8859-1 has a character for each byte value, so a non-empty input normally ends here,
    // even if some characters then look wrong.
    wxCSConv latin1(L"ISO-8859-1");
    wxString const text(buffer, latin1, length);
    if (!text.empty())
        return text;
    return wxString(buffer, *wxConvCurrent, length);
}

// Same purpose as ConvToLocal but for a raw wide buffer, and without the ISO-8859-1 step. The
// result can hold a null pointer if the last conversion fails too, so callers have to check
// data().
wxWCharBuffer CControlSocket::ConvToLocalBuffer(const char* buffer, size_t length) {
    if (m_useUTF8) {
        wxWCharBuffer const text = ByteKeepingUtf8().cMB2WC(buffer, length, nullptr);
        // A buffer that starts with the terminator counts as a failure as well, not only a null
        // one.
        if (text.data() && *text.data())
            return text;
    }
    return wxConvCurrent->cMB2WC(buffer, length, nullptr);
}

// The counterpart of ConvToLocal for text sent to the server. With force_utf8 there is no
// fallback: a failed conversion comes back as a buffer without data, and the caller must test for
// it.
wxCharBuffer CControlSocket::ConvToServer(const wxString& text, bool force_utf8) {
    if (m_useUTF8 || force_utf8) {
        wxCharBuffer const buffer = text.mb_str(ByteKeepingUtf8());
        if (buffer.data() || force_utf8)
            return buffer;
    }
    wxCharBuffer const local = text.mb_str(*wxConvCurrent);
    // An empty result is right only for empty text. For any other text it means the local charset
    // could not express it, and ISO-8859-1 is tried.
    if (local.data() && (text.empty() || *local.data()))
        return local;
    wxCSConv latin1(L"ISO8859-1");
    return text.mb_str(latin1);
}

// Answers a listing from the cache when it can be relied on in full; false means the caller has to
// ask the server. The current server must be set, as it is dereferenced without a test.
bool CControlSocket::ListFromCache(bool primary) {
    CDirCache cache;
    std::uint32_t unsure = 0;
    bool outdated = false;
    // Any unsure flag rejects the listing, even if it concerns a single entry.
    if (!cache.DoesExist(*m_pCurrentServer, m_CurrentPath, unsure, outdated) || outdated || unsure)
        return false;
    m_pEngine->SendDirectoryListingNotification(m_CurrentPath, primary, false, false);
    return true;
}

// Finds out whether the transfer would hit an existing target. Returns 0 if it may go on, or
// WH_REPLY_WOULDBLOCK after asking, in which case the transfer stands still until
// SetFileExistsAction gets the answer. The current operation must be a transfer, since it is cast
// without a look at opId.
int CControlSocket::CheckOverwriteFile() {
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty m_pCurOpData");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const data = static_cast<CCargoholdOpData*>(m_pCurOpData);

    bool isLink = false;
    wxDateTime localTime;
    CLocalFileSystem::LocalFileType const localType =
        CLocalFileSystem::GetFileInfo(data->localFile, isLink, nullptr, &localTime);
    // For a download the local file is the target; where there is none, nothing can be
    // overwritten.
    if (data->download && localType == CLocalFileSystem::TypeUnknown)
        return 0;

    CDirentry entry;
    bool dirDidExist = false;
    bool matchedCase = false;
    // The file is looked up where the transfer will address it: in the current directory if there
    // is one, unless the operation uses absolute paths.
    CServerPath const path = (data->tryAbsolutePath || m_CurrentPath.IsEmpty()) ? data->remotePath : m_CurrentPath;
    bool found = false;
    if (m_pCurrentServer) {
        CDirCache cache;
        found = cache.LookupFile(entry, *m_pCurrentServer, path, data->remoteFile, dirDidExist, matchedCase);
    }
    // A cached name that differs only in case may be another file on the server, so it does not
    // count as the target.
    bool const useEntry = found && matchedCase;
    // For an upload, the cache, a size or a time can each show that the remote file exists. With
    // none of them, there is nothing to ask about.
    if (!useEntry && !data->download && data->remoteFileSize == -1 && data->fileTime == -1)
        return 0;

    auto* const notification = new CFileExistsNotification;
    notification->download = data->download;
    notification->localFile = data->localFile;
    notification->remoteFile = data->remoteFile;
    notification->remotePath = data->remotePath;
    notification->localSize = data->localFileSize;
    notification->remoteSize = data->remoteFileSize;
    notification->ascii = !data->binary;
    // Resuming needs the size of the partial target, which is the local file for a download and
    // the remote file for an upload.
    notification->canResume =
        (data->download && data->localFileSize >= 0) || (!data->download && data->remoteFileSize >= 0);
    // GetTicks counts seconds while the notification holds milliseconds, like remoteTime below.
    if (localType != CLocalFileSystem::TypeUnknown && localTime.IsValid())
        notification->localTime = localTime.GetTicks() * static_cast<std::int64_t>(1000);
    // A time the operation already has wins over the cached one. A cached time is also stored in
    // the operation, so that it is available there later.
    if (data->fileTime != -1)
        notification->remoteTime = data->fileTime;
    else if (useEntry && entry.has_date() && entry.time.IsValid()) {
        notification->remoteTime = entry.time.GetValue().GetValue();
        data->fileTime = notification->remoteTime;
    }

    SendAsyncRequest(notification);
    return WH_REPLY_WOULDBLOCK;
}

// Continues a transfer after CheckOverwriteFile asked about its target. Returns false if no
// transfer is in progress or the action is unknown, and true in the other cases, also when the
// answer led to a skip or to another question. Both SendNextCommand and ResetOperation can delete
// the operation, so data must not be used after them.
bool CControlSocket::SetFileExistsAction(CFileExistsNotification* pFileExistsNotification) {
    if (!m_pCurOpData || m_pCurOpData->opId != cmd_transfer) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                             L"No or invalid operation in progress, ignoring request reply %d",
                             pFileExistsNotification->requestNumber);
        return false;
    }
    auto* const data = static_cast<CCargoholdOpData*>(m_pCurOpData);
    CFileExistsNotification const& answer = *pFileExistsNotification;

    auto skip = [&] {
        if (data->download)
            LogMessage(LogStatus, _("Skipping download of %s"), data->remotePath.FormatFilename(data->remoteFile));
        else
            LogMessage(LogStatus, _("Skipping upload of %s"), data->localFile);
        // Skipping counts as success. The message comes first because it reads data, which this
        // call deletes.
        ResetOperation(WH_REPLY_OK);
        return true;
    };
    // An unknown time on either side leads to a transfer, as nothing shows the target to be up to
    // date.
    auto overwriteIfNewer = [&] {
        if (answer.localTime == -1 || answer.remoteTime == -1) {
            SendNextCommand();
            return true;
        }
        // The source must be strictly newer. A download with local time 1000 and remote time 2000
        // goes ahead; with equal times it is skipped.
        bool const newer = data->download ? answer.localTime < answer.remoteTime : answer.remoteTime < answer.localTime;
        if (!newer)
            return skip();
        SendNextCommand();
        return true;
    };

    switch (answer.overwriteAction) {
    case CFileExistsNotification::overwrite:
        SendNextCommand();
        return true;
    case CFileExistsNotification::overwriteNewer:
        return overwriteIfNewer();
    case CFileExistsNotification::overwriteSize:
        // Two unknown sizes of -1 are equal but say nothing, so the test for -1 comes first. Sizes
        // 500 and 500 skip, 500 and 600 transfer.
        if (answer.localSize == -1 || answer.localSize != answer.remoteSize) {
            SendNextCommand();
            return true;
        }
        return skip();
    case CFileExistsNotification::overwriteSizeOrNewer:
        // Different sizes or an unknown time are reason enough to transfer. Only for equal sizes
        // do the times decide.
        if (answer.localTime == -1 || answer.remoteTime == -1 || answer.localSize != answer.remoteSize) {
            SendNextCommand();
            return true;
        }
        return overwriteIfNewer();
    case CFileExistsNotification::resume:
        // Without a known size of the target there is no offset to resume at, so the flag is left
        // alone and the transfer simply goes on.
        if (data->download ? answer.localSize != -1 : answer.remoteSize != -1)
            data->resume = true;
        SendNextCommand();
        return true;
    case CFileExistsNotification::rename:
        if (data->download) {
            wxString file;
            CLocalPathName const directory(data->localFile, &file);
            // The two parts are joined without a separator, so GetPath has to end with one.
            data->localFile = directory.GetPath() + answer.newName;
            bool isLink = false;
            std::int64_t size = -1;
            // The stored size belonged to the old name. It is replaced by that of the new target,
            // or by -1 if no regular file has that name, before the check below uses it.
            if (CLocalFileSystem::GetFileInfo(data->localFile, isLink, &size) == CLocalFileSystem::TypeFile)
                data->localFileSize = size;
            else
                data->localFileSize = -1;
            // The new name may be taken too. Then a new question goes out and its answer arrives
            // in this method again; only 0 lets the transfer continue now.
            if (CheckOverwriteFile() == 0)
                SendNextCommand();
        } else {
            data->remoteFile = answer.newName;
            CDirentry entry;
            bool dirDidExist = false;
            bool matchedCase = false;
            CDirCache cache;
            CServerPath const path =
                (data->tryAbsolutePath || m_CurrentPath.IsEmpty()) ? data->remotePath : m_CurrentPath;
            if (m_pCurrentServer &&
                cache.LookupFile(entry, *m_pCurrentServer, path, data->remoteFile, dirDidExist, matchedCase) &&
                matchedCase) {
                data->remoteFileSize = entry.size;
                if (entry.has_date() && entry.time.IsValid())
                    data->fileTime = entry.time.GetValue().GetValue();
                if (CheckOverwriteFile() != 0)
                    return true;
            } else {
                // Nothing is known about a file of the new name. Values left from the old one
                // would make the transfer believe the target exists.
                data->remoteFileSize = -1;
                data->fileTime = -1;
            }
            SendNextCommand();
        }
        return true;
    case CFileExistsNotification::skip:
        return skip();
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown file exists action: %d",
                             answer.overwriteAction);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return false;
    }
}

// Creates the missing directories above local_file and announces the deepest one. Failures are not
// reported to the caller, so a transfer notices them when it opens its file.
void CControlSocket::CreateLocalDir(const wxString& local_file) {
    wxString file;
    CLocalPathName directory(local_file, &file);
    if (directory.IsEmpty() || !directory.HasParent())
        return;

    std::vector<wxString> segments;
    // Walks up to the first directory that exists and collects the missing names, deepest first.
    // For /a/b/c/f.txt with only /a present, segments becomes c, b; taking from the back then
    // creates /a/b before /a/b/c.
    while (!directory.Exists() && directory.HasParent()) {
        wxString segment;
        directory.MakeParent(&segment);
        segments.push_back(segment);
    }

    CLocalPathName created;
    while (!segments.empty()) {
        directory.AddSegment(segments.back());
        segments.pop_back();
        // An existing directory is no error, as another connection or program may have made it
        // since the walk up. Any other error ends the loop, since the deeper levels need this one.
        if (mkdir(static_cast<const char*>(directory.GetPath().fn_str()), 0777) != 0 && errno != EEXIST)
            break;
        created = directory;
    }
    if (!created.IsEmpty())
        m_pEngine->AddNotification(new CLocalDirCreatedNotification(created));
}

// Forgets the working directory when it or a directory above it is no longer valid, for instance
// after a removal or rename.
void CControlSocket::InvalidateWorkingDir(const CServerPath& path) {
    if (m_CurrentPath.IsEmpty())
        return;
    if (m_CurrentPath == path || path.IsParentOf(m_CurrentPath, false)) {
        // A running operation may still rely on m_CurrentPath, as CheckOverwriteFile does, so the
        // clearing waits for ResetOperation.
        if (m_pCurOpData)
            m_invalidateCurrentPath = true;
        else
            m_CurrentPath.Clear();
    }
}

namespace {

// Two connections without a server are not on the same one, so entries of closed connections match
// nothing.
bool SameServer(const CControlSocket* a, const CControlSocket* b) {
    const CServerRecord* const first = a->GetCurrentServer();
    const CServerRecord* const second = b->GetCurrentServer();
    return first && second && *first == *second;
}

bool Matches(const t_lockInfo& a, const t_lockInfo& b) {
    return a.reason == b.reason && a.directory == b.directory && SameServer(a.pControlSocket, b.pControlSocket);
}

std::list<t_lockInfo>::iterator FindEntry(const CControlSocket* socket) {
    for (auto it = lockInfoList.begin(); it != lockInfoList.end(); ++it) {
        if (it->pControlSocket == socket)
            return it;
    }
    return lockInfoList.end();
}

// Tells whether someone ahead in the queue wants or holds the same lock. The iterator must point
// into the list, since the loop ends only on reaching it.
bool EarlierMatch(std::list<t_lockInfo>::iterator own) {
    for (auto it = lockInfoList.begin(); it != own; ++it) {
        if (Matches(*it, *own))
            return true;
    }
    return false;
}

} // namespace

// Asks for the directory on behalf of the current operation. On false the connection is queued and
// the operation has to pause; OnObtainLock calls SendNextCommand when its turn comes.
bool CControlSocket::TryLockCache(LockReason reason, const CServerPath& directory) {
    if (!m_pCurOpData)
        return true;
    auto own = FindEntry(this);
    if (own != lockInfoList.end() && own->lockcount > 0) {
        // The connection already has its lock, so a nested operation joins it. The flag makes each
        // operation count once, however often it asks, which keeps lockcount in step with the
        // unlocks.
        if (!m_pCurOpData->holdsLock) {
            m_pCurOpData->holdsLock = true;
            ++own->lockcount;
        }
        return true;
    }
    if (own == lockInfoList.end())
        own = lockInfoList.insert(lockInfoList.end(), t_lockInfo{this, directory, reason, true, 0});
    // Set even if the lock is not granted yet. Should the operation be cancelled while waiting,
    // ResetOperation then calls UnlockCache, which takes the entry out of the queue.
    m_pCurOpData->holdsLock = true;
    if (EarlierMatch(own))
        return false;
    own->waiting = false;
    ++own->lockcount;
    return true;
}

// Tells whether the directory is taken or wanted on this server. Any entry of this connection
// itself also counts, whatever directory it names.
bool CControlSocket::IsLocked(LockReason reason, const CServerPath& directory) {
    if (FindEntry(this) != lockInfoList.end())
        return true;
    if (!m_pCurrentServer)
        return false;
    for (const t_lockInfo& entry : lockInfoList) {
        if (entry.reason == reason && entry.directory == directory && entry.pControlSocket->GetCurrentServer() &&
            *entry.pControlSocket->GetCurrentServer() == *m_pCurrentServer)
            return true;
    }
    return false;
}

// Gives up the current operation's share of the lock, or its place in the queue. Calling it twice
// is harmless, as the flag is cleared the first time.
void CControlSocket::UnlockCache() {
    if (!m_pCurOpData || !m_pCurOpData->holdsLock)
        return;
    m_pCurOpData->holdsLock = false;

    auto own = FindEntry(this);
    if (own == lockInfoList.end())
        return;
    // Copied because the entry is erased before the search for the next connection needs its
    // directory and reason.
    t_lockInfo const released = *own;
    // A waiting entry has a count of 0 and is dropped directly. A held one stays until the last
    // operation sharing it lets go.
    if (!own->waiting) {
        if (--own->lockcount > 0)
            return;
    }
    lockInfoList.erase(own);

    if (!m_pCurrentServer) {
        LogMessage(LogTraceWarning, L"UnlockCache called with !m_pCurrentServer");
        return;
    }
    // Wakes just the first match, which is the one whose turn it is. The entries after it have to
    // wait for that one to unlock.
    for (t_lockInfo& entry : lockInfoList) {
        if (!entry.pControlSocket->GetCurrentServer()) {
            LogMessage(LogTraceWarning, L"UnlockCache found other instance with !m_pCurrentServer");
            continue;
        }
        if (entry.reason != released.reason || entry.directory != released.directory ||
            *entry.pControlSocket->GetCurrentServer() != *m_pCurrentServer)
            continue;
        // Queued instead of called, so the other connection does not run inside this one's
        // ResetOperation. wxQueueEvent takes ownership of the event.
        wxQueueEvent(entry.pControlSocket, new CObtainLockEvent);
        break;
    }
}

// Takes the lock if this connection is first in line and returns its reason, or -1 if there is
// nothing to take.
LockReason CControlSocket::ObtainLockFromEvent() {
    auto own = FindEntry(this);
    // Checked afresh, since things may have changed after the event was queued: the wait may have
    // been cancelled, or the lock granted already by another TryLockCache call. The event can also
    // reach a connection that holds the lock, when a waiting one behind it gave up.
    if (own == lockInfoList.end() || !own->waiting || EarlierMatch(own))
        return static_cast<LockReason>(-1);
    own->waiting = false;
    ++own->lockcount;
    return own->reason;
}

void CControlSocket::OnObtainLock(wxEvent&) {
    if (ObtainLockFromEvent() == static_cast<LockReason>(-1))
        return;
    SendNextCommand();
    UnlockCache();
}

bool CControlSocket::IsWaitingForLock() {
    auto own = FindEntry(this);
    return own != lockInfoList.end() && own->waiting;
}

// Counts held and waiting entries of all connections in the process, not just those of this one.
size_t CControlSocket::GetLockCount() {
    return lockInfoList.size();
}

// CRealControlSocket

CRealControlSocket::CRealControlSocket(CWharfsideEnginePrivate* pEngine) : CControlSocket(pEngine) {
    m_pSocket = new CSocket(this);
    m_pBackend = new CSocketBackend(this, *m_pSocket);
}

CRealControlSocket::~CRealControlSocket() {
    m_pSocket->Close();
    // During a proxy handshake both pointers name the same object, which must be deleted only
    // once. After the handshake they differ and each needs its own delete.
    if (m_pProxyBackend && m_pProxyBackend != m_pBackend)
        delete m_pProxyBackend;
    // The backends were built on the socket, so they go before it.
    delete m_pBackend;
    m_pProxyBackend = nullptr;
    m_pBackend = nullptr;
    delete m_pSocket;
    m_pSocket = nullptr;
}

// Starts the timeout watch and the connection attempt. The outcome arrives later as a socket
// event, unless the attempt fails at once.
int CRealControlSocket::Connect(const CServerRecord& server) {
    SetWait(true);
    delete m_pCurrentServer;
    m_pCurrentServer = new CServerRecord(server);
    return ContinueConnect();
}

bool CRealControlSocket::Connected() {
    return m_pSocket && m_pSocket->GetState() == CSocket::connected;
}

// Builds the 20-character text that announces a relayed connection: id, port, their sum and a 1,
// joined by underscores and filled up with 1s. Returns an empty string if the id is out of range
// or the text does not fit.
std::string CRealControlSocket::FormatConnectionToken(std::int64_t controllerId, int port) {
    if (controllerId <= 0 || controllerId > INT32_MAX)
        return std::string();
    auto const id = static_cast<std::int32_t>(controllerId);
    // The relay compares the 32-bit sum; computed unsigned, it wraps instead of overflowing.
    auto const sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(port));
    char text[64];
    int const length = std::snprintf(text, sizeof(text), "%d_%d_%d_1", id, port, sum);
    // Id 1234567 with port 21 gives 1234567_21_1234588_1, exactly 20 characters. An id one digit
    // longer appears twice, once in the sum, and makes 22, which is refused because cutting it
    // would change the numbers.
    if (length < 0 || length > 20)
        return std::string();
    std::string token(text, static_cast<size_t>(length));
    // Id 5 and port 21 give 5_21_26_1, which has 9 characters and gets eleven more 1s.
    token.append(20 - token.size(), '1');
    return token;
}

// Picks the target, sets up a proxy if one applies, and starts to connect. WH_REPLY_WOULDBLOCK
// means the attempt is under way; on WH_REPLY_ERROR the connection has already been closed.
int CRealControlSocket::ContinueConnect() {
    if (!m_pCurrentServer) {
        DoClose(WH_REPLY_INTERNALERROR);
        return WH_REPLY_ERROR;
    }
    wxString host;
    int port = 0;
    // The connect operation may name a host and port of its own, and these take precedence over
    // those of the server record.
    if (m_pCurOpData && m_pCurOpData->opId == cmd_connect) {
        if (auto* const data = dynamic_cast<CConnectOpData*>(m_pCurOpData)) {
            host = data->host;
            port = data->port;
        }
    }
    if (host.empty()) {
        host = m_pCurrentServer->GetHost();
        port = static_cast<int>(m_pCurrentServer->GetPort());
    }

    if (!IsIpAddress(host))
        LogMessage(LogStatus, _("Resolving address of %s"), host);

    // ResetSocket leaves no backend behind, and OnSocketEvent ignores events without one.
    if (!m_pBackend)
        m_pBackend = new CSocketBackend(this, *m_pSocket);

    // A generic proxy carries the connection unless the service relays it or the server bypasses proxies.
    COptionsBase& options = m_pEngine->GetOptions();
    int const proxyType = options.GetOptionNumber(OPTION_PROXY_TYPE);
    m_proxyType = 0;
    if ((proxyType == CProxySocket::proxy_http || proxyType == CProxySocket::proxy_socks5) &&
        !m_pCurrentServer->GetBypassProxy() && LaunchMainPort < 1) {
        m_proxyHost = options.GetOptionText(OPTION_PROXY_HOST);
        m_proxyPort = options.GetOptionNumber(OPTION_PROXY_PORT);
        m_proxyUser = options.GetOptionText(OPTION_PROXY_USER);
        m_proxyPass = options.GetOptionText(OPTION_PROXY_PASS);
        if (m_proxyHost.empty() || m_proxyPort < 1 || m_proxyPort > 65535) {
            LogMessage(LogError, _("Proxy set but proxy host or port invalid"));
            DoClose(WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        LogMessage(LogStatus, _("Connecting to %s through proxy"), m_pCurrentServer->FormatHost());
        // The proxy object takes the place of the plain backend. While m_pBackend and
        // m_pProxyBackend are equal, the handshake is still going on; OnSocketEvent and OnClose
        // rely on that.
        delete m_pBackend;
        auto* const proxy = new CProxySocket(this, m_pSocket, this);
        m_pBackend = proxy;
        m_pProxyBackend = proxy;
        // Gets the real target, which the proxy is asked to reach. The socket itself connects to
        // the proxy, so host and port are replaced below, after this call.
        int const started = proxy->Handshake(proxyType, host, static_cast<unsigned int>(port), m_proxyUser,
                                             m_proxyPass);
        if (started != EINPROGRESS) {
            LogMessage(LogError, _("Could not start proxy handshake: %s"), CSocket::GetErrorDescription(started));
            DoClose(WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        m_proxyType = proxyType;
        host = m_proxyHost;
        port = m_proxyPort;
    }

    int result;
    if (LaunchMainPort >= 1) {
        // Tried out before connecting, so that an id that does not fit is reported right away and
        // not after the relay has accepted the connection.
        if (LaunchControllerId > 0 && FormatConnectionToken(LaunchControllerId, port).empty()) {
            LogMessage(LogError, _("The controller id %lld cannot be sent in a connection token"),
                       static_cast<long long>(LaunchControllerId));
            DoClose(WH_REPLY_DISCONNECTED | WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        m_relayed = true;
        // The socket connects to the local relay port, so the real port has to be kept for the
        // token sent once the connection is up.
        m_keptPort = port;
        result = m_pSocket->Connect(L"127.0.0.1", static_cast<int>(static_cast<std::uint32_t>(LaunchMainPort)));
    } else {
        m_relayed = false;
        result = m_pSocket->Connect(host, port);
    }
    // Both 0 and EINPROGRESS mean that an event will report the outcome.
    if (result != 0 && result != EINPROGRESS) {
        LogMessage(LogError, _("Could not connect to server: %s"), CSocket::GetErrorDescription(result));
        DoClose(WH_REPLY_DISCONNECTED);
        return WH_REPLY_ERROR;
    }
    return WH_REPLY_WOULDBLOCK;
}

// Turns socket events into the calls OnConnect, OnReceive, OnSend and OnClose that the protocols
// build on.
void CRealControlSocket::OnSocketEvent(CSocketEvent& event) {
    // The connection was reset, so events still arriving from it are dropped.
    if (!m_pBackend)
        return;
    switch (event.GetType()) {
    case CSocketEvent::trying_address:
        LogMessage(LogStatus, _("Connecting to %s..."), event.GetData());
        break;
    case CSocketEvent::attempt_failed:
        if (event.GetError())
            LogMessage(LogStatus, _("Connection attempt failed with \"%s\", trying next address."),
                       CSocket::GetErrorDescription(event.GetError()));
        break;
    case CSocketEvent::connection:
        if (event.GetError()) {
            if (m_pProxyBackend && m_pProxyBackend == m_pBackend)
                LogMessage(LogError, _("Proxy handshake failed: %s"), CSocket::GetErrorDescription(event.GetError()));
            else
                LogMessage(LogStatus, _("Connection attempt failed with \"%s\"."),
                           CSocket::GetErrorDescription(event.GetError()));
            OnClose(event.GetError());
            break;
        }
        if (m_pProxyBackend && m_pProxyBackend == m_pBackend) {
            // The tunnel is open: from now on the data goes straight through the socket.
            static_cast<CProxySocket*>(m_pProxyBackend)->Detach();
            m_pBackend = new CSocketBackend(this, *m_pSocket);
        }
        // The token has to be the first data on the connection, so it goes out before OnConnect
        // lets the protocol begin.
        if (m_relayed && LaunchControllerId > 0) {
            std::string const token = FormatConnectionToken(LaunchControllerId, m_keptPort);
            // On false Send has already closed the connection or found no backend, and OnConnect
            // must not run.
            if (!Send(token.data(), static_cast<int>(token.size())))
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
        LogMessage(LogTraceWarning, L"Unhandled socket event %d", static_cast<int>(event.GetType()));
        break;
    }
}

// Sends what the socket accepts and keeps the rest for OnSend. True therefore means sent or
// stored; false means the connection is gone, and the caller must not go on using the operation.
bool CRealControlSocket::Send(const char* buffer, int len) {
    if (!m_timer.IsRunning())
        SetWait(true);
    if (!m_pBackend)
        return false;
    // Bytes are already waiting, so new ones queue behind them. Writing directly would let them
    // overtake the older data.
    if (!m_sendBuffer.empty()) {
        m_sendBuffer.insert(m_sendBuffer.end(), buffer, buffer + len);
        return true;
    }

    int error = 0;
    int written = m_pBackend->Write(buffer, static_cast<unsigned int>(len), error);
    if (written < 0) {
        if (error != EAGAIN) {
            LogMessage(LogError, _("Could not write to socket: %s"), CSocket::GetErrorDescription(error));
            LogMessage(LogError, _("Disconnected from server"));
            DoClose();
            return false;
        }
        written = 0;
    }
    if (written > 0)
        m_pEngine->SetActive(0);
    // If 60 of 100 bytes were written, the last 40 are stored. With EAGAIN written is 0 and all of
    // them are.
    if (written < len)
        m_sendBuffer.assign(buffer + written, buffer + len);
    return true;
}

// Called when the socket can take more data. It makes one write and removes what was accepted from
// the front of the buffer; the rest waits for the next write event.
void CRealControlSocket::OnSend() {
    if (m_sendBuffer.empty() || !m_pBackend)
        return;
    int error = 0;
    int const written = m_pBackend->Write(m_sendBuffer.data(), static_cast<unsigned int>(m_sendBuffer.size()), error);
    if (written < 0) {
        if (error == EAGAIN)
            return;
        LogMessage(LogError, _("Could not write to socket: %s"), CSocket::GetErrorDescription(error));
        // A failed connect gets its own message from ResetOperation, and nothing had been
        // connected yet.
        if (GetCurrentCommandId() != cmd_connect)
            LogMessage(LogError, _("Disconnected from server"));
        DoClose();
        return;
    }
    if (written > 0) {
        MarkActivity();
        m_pEngine->SetActive(0);
        m_sendBuffer.erase(m_sendBuffer.begin(), m_sendBuffer.begin() + written);
    }
}

// Handles the end of the connection, by the server or through an error, and finishes with DoClose.
void CRealControlSocket::OnClose(int error) {
    LogMessage(LogTraceVerbose, L"CRealControlSocket::OnClose(%d)", error);
    if (m_receiveHeld && !error) {
        // What the server sent before it closed is read first, without waiting for the owner.
        m_receiveHeld = false;
        // Makes HoldReceive return false, so OnReceive can read to the end even if the
        // notifications are backed up. No later event would offer the data again.
        m_draining = true;
        OnReceive();
        m_draining = false;
        // OnReceive may have closed the connection itself, for instance on a bad reply, and then
        // there is nothing left to report.
        if (!m_pBackend)
            return;
    }
    if (m_pProxyBackend && m_pProxyBackend == m_pBackend) {
        LogMessage(LogError, _("Proxy handshake failed: %s"), CSocket::GetErrorDescription(error));
        DoClose();
        return;
    }
    if (GetCurrentCommandId() != cmd_connect) {
        if (error)
            LogMessage(LogError, _("Disconnected from server: %s"), CSocket::GetErrorDescription(error));
        else
            LogMessage(LogError, _("Connection closed by server"));
    }
    DoClose();
}

// Drops the network side and whatever was not sent yet. It can run repeatedly, because the
// pointers are null afterwards. The socket object itself stays, so that ContinueConnect can use it
// again.
void CRealControlSocket::ResetSocket() {
    m_pSocket->Close();
    m_sendBuffer.clear();
    m_sendBuffer.shrink_to_fit();
    if (m_pProxyBackend && m_pProxyBackend != m_pBackend)
        delete m_pProxyBackend;
    delete m_pBackend;
    m_pProxyBackend = nullptr;
    m_pBackend = nullptr;
    m_relayed = false;
    m_receiveHeld = false;
}

// Lets reading pause while the owner is behind with its notifications. On true the caller stops
// reading and leaves the data in the socket until ResumeReceive.
bool CRealControlSocket::HoldReceive() {
    if (m_draining || !m_pEngine->NotificationsBacklogged())
        return false;
    m_receiveHeld = true;
    return true;
}

void CRealControlSocket::ResumeReceive() {
    if (!m_receiveHeld)
        return;
    // Cleared before OnReceive, which may hold again if the backlog is still there.
    m_receiveHeld = false;
    if (m_pBackend)
        OnReceive();
}

// The socket goes first: while the base class winds up the operation, Send finds no backend and
// returns false, so nothing more reaches the old connection.
int CRealControlSocket::DoClose(int nErrorCode) {
    ResetSocket();
    return CControlSocket::DoClose(nErrorCode);
}
