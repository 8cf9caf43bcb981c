// The SFTP operations that need the working directory or move file contents: changing directories, listings
// (with the server's clock offset found from one entry's exact time) and file transfers.

#include "sftpcontrolsocket.h"

#include "directorycache.h"
#include "engineprivate.h"
#include "localfilesystem.h"
#include "optionsbase.h"
#include "pathcache.h"
#include "serverfeatures.h"

#include <wx/datetime.h>
#include <wx/intl.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

namespace {

// True only for one or more ASCII digits. It guards the number conversions of server replies,
// which would by themselves also take a sign or leading spaces.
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

// Change directory

int CSftpControlSocket::ChangeDir(CServerPath path, wxString subDir, bool linkDiscovery) {
    if (path.GetType() == DEFAULT && m_pCurrentServer)
        path.SetType(m_pCurrentServer->GetType());

    // Picks the first step: 1 asks for the directory with pwd, 2 changes to path, 3 changes to
    // subDir from within path. When the cache or m_CurrentPath shows that the connection is
    // already there, it returns OK without creating an operation, and the caller must carry on by
    // itself.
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
            // The cache knows where path and subDir lead together, so a single cd is enough and
            // subDir is dropped. If "b" in "/a" is known to lead to "/data", the command is cd
            // "/data" instead of cd "/a" followed by cd "b".
            if (target == m_CurrentPath)
                return WH_REPLY_OK;
            path = target;
            subDir.clear();
            state = 2;
        } else {
            target = pathCache.Lookup(*m_pCurrentServer, path);
            state = 2;
            // The place of subDir is unknown, but the connection already stands in its parent, so
            // the cd to path is skipped.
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
    // Only an upload may create the missing remote directory; a download from a missing directory
    // has nothing to fetch. This must be read before the new operation takes the place of
    // m_pCurOpData.
    if (m_pCurOpData && m_pCurOpData->opId == cmd_transfer && !static_cast<CCargoholdOpData*>(m_pCurOpData)->download)
        data->tryMkdOnFail = true;
    // The operation that asked for the change stays linked below the new one and goes on when this
    // one is done.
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
        // Creating a directory needs the lock on its path. If the lock is already taken, this
        // operation gives up creating the directory itself and only waits for its turn. opState
        // stays 2, so a later call continues with the cd.
        if (data->tryMkdOnFail && !data->holdsLock) {
            if (IsLocked(LOCK_REASON_MKDIR, data->path))
                data->tryMkdOnFail = false;
            if (!TryLockCache(LOCK_REASON_MKDIR, data->path))
                return WH_REPLY_WOULDBLOCK;
        }
        // Until the reply names the new directory, the position is unknown. Keeping the old value
        // would let ChangeDir take a shortcut on a wrong directory after a failed cd.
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

// Handles the reply to the command ChangeDirSend sent for the same opState. A successful cd
// answers with the directory reached, which is parsed like a pwd reply, so links and relative
// parts are settled by the server.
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
            // Remembers which real directory the requested path led to, so that a later ChangeDir
            // can compare it with m_CurrentPath and save the command.
            pathCache.Store(*m_pCurrentServer, m_CurrentPath, data->path);
            // Only the parent has been reached; a second cd, now in state 3, enters subDir.
            if (!data->subDir.empty()) {
                data->target.Clear();
                data->opState = 3;
                return SendNextCommand();
            }
            return ResetOperation(WH_REPLY_OK);
        }
        if (data->tryMkdOnFail) {
            // Cleared before Mkdir so that creation is tried once: if the repeated cd fails too,
            // the operation ends with an error. opState is still 2, so SendNextCommand repeats the
            // same cd.
            data->tryMkdOnFail = false;
            int const result = Mkdir(data->path);
            if (result != WH_REPLY_OK)
                return result;
            return SendNextCommand();
        }
        return ResetOperation(WH_REPLY_ERROR);
    case 3:
        // A success without a directory in the reply counts as a failure here, since there would
        // be nothing to store.
        if (successful && !reply.empty()) {
            if (!ParsePwdReply(reply))
                return ResetOperation(WH_REPLY_ERROR);
            pathCache.Store(*m_pCurrentServer, m_CurrentPath, data->path, data->subDir);
            return ResetOperation(WH_REPLY_OK);
        }
        // The caller wanted to know whether a link leads to a directory, so this failure is an
        // answer of its own and gets its own code.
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
    // State 1 waits for the directory change, 2 collects the entries of ls, and 3 asks for one
    // exact time to find the clock offset. The operation is pushed before ChangeDir is called, so
    // that the change is stacked on top of it.
    auto* const data = new CSftpListOpData;
    data->opState = 1;
    if (path.GetType() == DEFAULT)
        path.SetType(m_pCurrentServer->GetType());
    data->path = path;
    data->subDir = subDir;
    data->refresh = (flags & LIST_REFRESH) != 0;
    // Falling back makes sense only if a path was asked for; an empty path already means the
    // current directory.
    data->fallbackToCurrent = !path.IsEmpty() && (flags & LIST_CURRENT_ON_FAILURE) != 0;
    data->pNextOpData = m_pCurOpData;
    m_pCurOpData = data;

    // Anything but OK means that the change is waiting for a reply or has failed. OK means that no
    // command was needed, so the result is passed on here as if a subcommand had just finished.
    int const result = ChangeDir(path, subDir, (flags & LIST_LINK) != 0);
    if (result != WH_REPLY_OK)
        return result;
    return ParseSubcommandResult(WH_REPLY_OK);
}

// Continues the listing once the directory change is over. It can run twice for one listing: first
// with the failure of the requested path, then with the result of the fallback.
int CSftpControlSocket::ListSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ListSubcommandResult()");
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    if (data->opState != 1)
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    if (prevResult != WH_REPLY_OK) {
        if (!data->fallbackToCurrent)
            return ResetOperation(prevResult);
        // Cleared first so that a second failure ends the listing. With path and subDir empty,
        // ChangeDir returns at once if the directory is known and otherwise asks with pwd; opState
        // stays 1, so the answer comes back to this method.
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
    // Without the lock the operation waits with opState still 1; ListSend moves it on to 2 when it
    // is called later.
    if (!data->holdsLock && !TryLockCache(LOCK_REASON_LIST, m_CurrentPath))
        return WH_REPLY_WOULDBLOCK;
    data->opState = 2;
    return SendNextCommand();
}

int CSftpControlSocket::ListSend() {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::ListSend()");
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", data->opState);
    // Reached after waiting for the lock in ListSubcommandResult, which returned before it could
    // set state 2.
    if (data->opState == 1)
        data->opState = 2;
    if (data->opState == 2) {
        // The parser must exist before ls is sent, because ListParseEntry feeds it each entry
        // while the reply is still outstanding.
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

// Takes one entry line while ls is running. WH_REPLY_WOULDBLOCK tells the caller that the
// operation goes on; an entry that arrives at any other time ends it with an internal error.
int CSftpControlSocket::ListParseEntry(const wxString& entry) {
    wxString problem;
    // The order of these tests matters: the later ones dereference m_pCurOpData and cast it to the
    // list type, which is valid only after the null and opId tests.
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
        // Writes the breaks as visible \r and \n, so that the message stays on one line.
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
        // A listing that went over the parser's limit fails as a whole, so that an incomplete one
        // never reaches the cache.
        if (data->pParser->Overflowed())
            return ResetOperation(WH_REPLY_ERROR);
        data->pParser.reset();
        // OK means that no offset has to be found and the listing can finish now. Otherwise an
        // mtime command is on its way, and the reply comes back here in state 3.
        int const result = ListCheckTimezoneDetection();
        if (result != WH_REPLY_OK)
            return result;
        return ListFinish();
    }
    if (data->opState == 3) {
        // A failed or unreadable mtime reply does not fail the listing: the times then stay as
        // they are.
        ListApplyClockOffset(successful, reply);
        return ListFinish();
    }
    LogMessage(LogTraceWarning, L"ListParseResponse called at inproper time: %d", data->opState);
    return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

// Stores the listing before announcing it, because the notification carries the path and not the
// entries. ResetOperation comes last, since data belongs to the operation that it ends.
int CSftpControlSocket::ListFinish() {
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    CDirCache cache;
    cache.Store(data->directoryListing, *m_pCurrentServer);
    m_pEngine->SendDirectoryListingNotification(m_CurrentPath, !data->pNextOpData, true, false);
    return ResetOperation(WH_REPLY_OK);
}

int CSftpControlSocket::ListCheckTimezoneDetection() {
    auto* const data = static_cast<CSftpListOpData*>(m_pCurOpData);
    // The offset is looked for only while it is unknown for this server, so most listings need no
    // extra command.
    if (CServerFeatures::GetCapability(*m_pCurrentServer, cap_timezone_offset) != unknown)
        return WH_REPLY_OK;
    unsigned int const count = data->directoryListing.GetEntryCount();
    for (unsigned int i = 0; i < count; ++i) {
        const CDirentry& entry = data->directoryListing[i];
        // The entry must show a time of day to compare with. Links are passed over, because a link
        // and its target can have different times. If no entry fits, the offset stays unknown and
        // the next listing tries again.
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
    // Returning here leaves the capability unknown, so a later listing can try again.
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
    // Takes the offset set for the server, in minutes, out of the entry's time, so that the
    // comparison is with the time the server itself showed.
    wxDateTime const entryTime = entry.time - wxTimeSpan::Minutes(m_pCurrentServer->GetTimezoneOffset());
    int serverOffset = static_cast<int>((replyTime - entryTime).GetSeconds().GetValue());
    // Without seconds the listing time is cut to the minute, so the difference is rounded down to
    // whole minutes. Shown 14:00 and exact 12:00:37 UTC give -7163; minus 59 is -7222, and
    // dividing and multiplying by 60 gives -7200. The 59 is needed because integer division rounds
    // towards zero.
    if (!entry.has_seconds()) {
        if (serverOffset < 0)
            serverOffset -= 59;
        serverOffset = serverOffset / 60 * 60;
    }
    time_t const now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    int const localOffset = static_cast<int>(local.tm_gmtoff);
    // serverOffset is negative for a server ahead of UTC. With the server two hours ahead and this
    // machine one hour ahead, -7200 + 3600 = -3600, so a listed 14:00 becomes 13:00 local time.
    int const difference = serverOffset + localOffset;
    LogMessage(LogStatus, _("Timezone offsets: Server: %d seconds. Local: %d seconds. Difference: %d seconds."),
               -serverOffset, localOffset, difference);

    wxTimeSpan const span = wxTimeSpan::Seconds(difference);
    unsigned int const count = data->directoryListing.GetEntryCount();
    for (unsigned int i = 0; i < count; ++i) {
        // An entry with only a date has no time of day to correct, and a shift could move it to
        // another day.
        if (!data->directoryListing[i].has_time())
            continue;
        CDirentry& changed = data->directoryListing.GetMutableEntry(i);
        changed.time += span;
    }
    // From now on ListCheckTimezoneDetection finds the offset known and does not ask again.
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
    // State 1 changes the directory, 2 lists it, 3 asks for the remote file time, 4 transfers and
    // 5 sets the time of an uploaded file. States 2, 3 and 5 are used only when needed.
    data->opState = 1;
    data->binary = transferSettings.binary;
    if (data->remotePath.GetType() == DEFAULT && m_pCurrentServer)
        data->remotePath.SetType(m_pCurrentServer->GetType());
    bool isLink = false;
    std::int64_t size = -1;
    // The size is taken only from a regular file; for anything else localFileSize keeps its
    // initial value.
    if (CLocalFileSystem::GetFileInfo(localFile, isLink, &size) == CLocalFileSystem::TypeFile)
        data->localFileSize = size;
    // Must be set before ChangeDir, which looks at the current operation to see whether this is an
    // upload that may create the remote directory.
    m_pCurOpData = data;

    int const result = ChangeDir(data->remotePath);
    if (result != WH_REPLY_OK)
        return result;
    return ParseSubcommandResult(WH_REPLY_OK);
}

// Enters a state and starts its work. The state is stored first, because the calls below may
// return while waiting, and the later reply or result is handled by opState.
int CSftpControlSocket::CargoholdGoTo(int state) {
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    data->opState = state;
    if (state == 2) {
        // An empty path lists the current directory, and LIST_REFRESH keeps the cache from
        // answering. The listing therefore has to wait for the server, and an immediate OK is
        // treated as an internal error.
        int const result = List(CServerPath(), wxString(), LIST_REFRESH);
        if (result != WH_REPLY_OK)
            return result;
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
    if (state == 4) {
        // Any result but OK holds the transfer back; state 4 is already set, so the next send
        // starts it.
        int const result = CheckOverwriteFile();
        if (result != WH_REPLY_OK)
            return result;
    }
    return SendNextCommand();
}

// Decides from the cached listing what is still missing before the transfer. afterListing is true
// when a listing was just made for this file; the doubtful cases then go on to mtime instead of
// listing again, which would loop.
int CSftpControlSocket::CargoholdCheckFile(bool afterListing) {
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    bool const preserve = m_pEngine->GetOptions().GetOptionNumber(OPTION_PRESERVE_TIMESTAMPS) != 0;
    CDirCache cache;
    CDirentry entry;
    bool dirDidExist = false;
    bool matchedCase = false;
    // Without a usable current directory, the file is looked up under the full remote path.
    CServerPath const path = data->tryAbsolutePath || m_CurrentPath.IsEmpty() ? data->remotePath : m_CurrentPath;
    bool const found = cache.LookupFile(entry, *m_pCurrentServer, path, data->remoteFile, dirDidExist, matchedCase);
    int const downloadState = preserve ? 3 : 4;
    if (found) {
        if (entry.is_unsure())
            return CargoholdGoTo(afterListing ? 3 : 2);
        // Only a name that differs in upper and lower case was found. It may be another file, so
        // its size and time are not used and the server is asked for the exact name.
        if (!matchedCase)
            return CargoholdGoTo(3);
        data->remoteFileSize = entry.size;
        if (entry.has_date())
            data->fileTime = entry.time.GetValue().GetValue();
        // The listing gives at most a date. A download that preserves timestamps first asks for
        // the exact time; otherwise the transfer starts directly.
        if (data->download && !entry.has_time())
            return CargoholdGoTo(downloadState);
        return CargoholdGoTo(4);
    }
    if (!dirDidExist)
        return CargoholdGoTo(afterListing ? 3 : 2);
    // The directory is known and the file is not in it. An upload can start, while a download
    // still tries, as the server may have the file all the same.
    return CargoholdGoTo(data->download ? downloadState : 4);
}

int CSftpControlSocket::CargoholdSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CSftpControlSocket::CargoholdSubcommandResult()");
    auto* const data = static_cast<CSftpCargoholdOpData*>(m_pCurOpData);
    if (data->opState == 1) {
        if (prevResult != WH_REPLY_OK) {
            // The directory could not be entered, so later commands name the file by its full path
            // instead of relative to the current directory.
            data->tryAbsolutePath = true;
            return CargoholdGoTo(3);
        }
        return CargoholdCheckFile(false);
    }
    if (data->opState == 2) {
        // A failed listing does not stop the transfer; the file is asked for directly with mtime.
        if (prevResult != WH_REPLY_OK)
            return CargoholdGoTo(3);
        return CargoholdCheckFile(true);
    }
    LogMessage(LogTraceWarning, L"  Unknown opState (%d)", data->opState);
    return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
}

// Sends the get or put line in pieces, because the remote name goes through the server's text
// conversion while the local name must reach the helper as unchanged bytes. On false,
// m_sendFailure holds the code for the caller to end the operation with.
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
    // An inner quote is doubled: the name a"b is sent as "a""b".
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
    // The helper reads one command per line, so a line break inside a name would cut the command
    // in two.
    if (HoldsLineBreak(remote) || local.find_first_of("\r\n") != std::string::npos) {
        LogMessage(LogTraceWarning, L"Command containing newline characters, aborting");
        m_sendFailure = WH_REPLY_INTERNALERROR | WH_REPLY_ERROR;
        return false;
    }
    m_sendFailure = WH_REPLY_ERROR;
    SetWait(true);
    if (data.download) {
        // The log shows the final target, while the bytes sent name the file that is being
        // written, which may be a different one.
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
            // A resumed download continues an existing file, so its directory is already there.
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
        // The third state of progress is the starting point: a resumed transfer begins at the size
        // that the receiving side already has, the local size for a download and the remote size
        // for an upload.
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
        // fileTime is in milliseconds and the command takes whole seconds: 1700000000000 becomes
        // 1700000000. The value is printed as an int, so one above INT_MAX is replaced by -1
        // instead of being cut off by the cast.
        std::int64_t seconds = data->fileTime < 0 ? -1 : data->fileTime / 1000;
        if (seconds > INT_MAX)
            seconds = -1;
        wxString const name = QuoteFilename(data->remotePath.FormatFilename(data->remoteFile, !data->tryAbsolutePath));
        wxString const time = wxString::Format(L"chmtime %d ", static_cast<int>(seconds));
        if (!SendCommand(time + WildcardEscape(name), time + name))
            return ResetOperation(m_sendFailure);
        return WH_REPLY_WOULDBLOCK;
    }
    // States 1 and 2 wait for a subcommand and have nothing of their own to send.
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
        // The time is optional: if the reply is no plain number, fileTime keeps its earlier value
        // and the transfer goes on.
        if (successful && IsDecimal(reply) && reply.ToULongLong(&seconds))
            data->fileTime = static_cast<std::int64_t>(seconds) * 1000;
        return CargoholdGoTo(4);
    }
    case 4: {
        if (!successful)
            return ResetOperation(WH_REPLY_ERROR);
        if (data->download) {
            // Must come before the time is set below, because utime works on the target name and
            // the finished file has to be in place by then.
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
                // A negative fileTime means that the time is not known; 0 is a valid time. The
                // result of utime is not checked, so the download succeeds even if the time cannot
                // be set.
                if (data->fileTime >= 0) {
                    utimbuf times{static_cast<time_t>(data->fileTime / 1000), static_cast<time_t>(data->fileTime / 1000)};
                    utime(local.c_str(), &times);
                }
            } else {
                struct stat st {};
                // The time to give the remote file is read from the local file now. If that fails,
                // the upload still ends as a success, just without the chmtime step.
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
        // The contents have already arrived, so a refused chmtime does not turn the upload into a
        // failure.
        return ResetOperation(WH_REPLY_OK);
    default:
        LogMessage(LogTraceInfo, L"  Called at improper time: opState == %d", data->opState);
        return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    }
}
