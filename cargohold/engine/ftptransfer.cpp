// The FTP operations that need the working directory or a data connection: changing directories,
// listings, the raw transfer that runs every data connection, and file transfers.

#include "ftpcontrolsocket.h"

#include "directorycache.h"
#include "engineprivate.h"
#include "enginehelpers.h"
#include "externalipresolver.h"
#include "iothread.h"
#include "launchvalues.h"
#include "listingparser.h"
#include "localfilesystem.h"
#include "optionsbase.h"
#include "pathcache.h"
#include "serverfeatures.h"

#include <wx/intl.h>
#include <wx/regex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Drives directory changes, listings and file transfers as a stack of state machines: m_pCurOpData
// is the running operation and pNextOpData the one waiting beneath it. The Send methods issue the
// command of the present state, the ParseResponse methods move the state on by the reply, and the
// SubcommandResult methods resume from the result of a nested operation. Listings and file
// transfers first change directory, then create m_pTransferSocket and push a raw transfer, which
// negotiates type, mode and restart offset. They share m_CurrentPath, the transfer socket and the
// last transfer type, so these must be cleared or updated as commands are sent.
enum ChangeDirState { cwd_none = 0, cwd_pwd, cwd_cwd, cwd_pwd_cwd, cwd_cwd_subdir, cwd_pwd_subdir };
// The usual way is list_waitcwd, then list_waittransfer. list_waitlock comes between when the
// cache lock is taken, and leads back to list_waitcwd; list_mdtm follows the transfer when one
// file is probed for the server's timezone.
enum ListState { list_none = 0, list_waitcwd, list_waitlock, list_waittransfer, list_mdtm };
// The states up to xfer_resumetest collect what is known of the remote file, and those already
// answered by the directory cache are skipped. A file found there with its size and time goes from
// xfer_cwd straight to xfer_resumetest. xfer_waitresumetest and xfer_waittransfer wait for a
// nested raw transfer, and xfer_mfmt comes only after a successful upload.
enum FileTransferState {
    xfer_none = 0,
    xfer_cwd,
    xfer_list,
    xfer_size,
    xfer_mdtm,
    xfer_resumetest,
    xfer_transfer,
    xfer_waittransfer,
    xfer_waitresumetest,
    xfer_mfmt
};

// Both conditions must hold. The result matters in two places: StartRawTransfer then allows
// passive mode only, and TransferEnd closes the control connection when the data connection could
// not be made.
bool RelayMode() {
    return LaunchForceDataOrigin != 1 && LaunchControllerId > 0;
}

// Takes the first digit of a reply code, not the whole code. Class 3 counts as success because
// REST is answered with 350; class 1 does not, because a further reply is still to come.
bool PositiveClass(int code) {
    return code == 2 || code == 3;
}

} // namespace

CFtpCargoholdOpData::CFtpCargoholdOpData(bool is_download, const wxString& local_file, const wxString& remote_file,
                                         const CServerPath& remote_path)
    : CCargoholdOpData(is_download, local_file, remote_file, remote_path) {}

// CargoholdEnd frees the thread and sets the pointer to null, so this acts only on an operation
// deleted without that step.
CFtpCargoholdOpData::~CFtpCargoholdOpData() {
    if (pIOThread) {
        pIOThread->Destroy();
        delete pIOThread;
        pIOThread = nullptr;
    }
}

// Change directory

int CFtpControlSocket::ChangeDir(CServerPath path, wxString subDir, bool link_discovery) {
    // A path of type DEFAULT takes the server's type before it is compared, looked up or turned
    // into a command below.
    if (path.GetType() == DEFAULT)
        path.SetType(m_pCurrentServer->GetType());

    // The path the server is known to report for the request, learned from an earlier PWD and kept
    // in the path cache. While it is empty, the CWD has to be followed by a PWD.
    CServerPath target;
    int state;
    CPathCache cache;
    if (path.IsEmpty()) {
        // An empty path means the current directory, so the server is asked only if that is not
        // known.
        if (!m_CurrentPath.IsEmpty())
            return WH_REPLY_OK;
        state = cwd_pwd;
    } else if (!subDir.empty()) {
        target = cache.Lookup(*m_pCurrentServer, path, subDir);
        if (!target.IsEmpty()) {
            // A cached result for path and subDir together saves the way through the parent. If
            // "link" below /pub was once reported as /data/files, one CWD to /data/files replaces
            // two CWDs and their PWDs.
            if (m_CurrentPath == target)
                return WH_REPLY_OK;
            path = target;
            subDir.clear();
            state = cwd_cwd;
        } else {
            target = cache.Lookup(*m_pCurrentServer, path);
            if (m_CurrentPath == path || (!target.IsEmpty() && target == m_CurrentPath)) {
                // The connection already stands in the parent, so only the step into subDir is
                // left. The target named the parent, not the directory to reach, and is therefore
                // dropped.
                target.Clear();
                state = cwd_cwd_subdir;
            } else
                state = cwd_cwd;
        }
    } else {
        target = cache.Lookup(*m_pCurrentServer, path);
        if (m_CurrentPath == path || (!target.IsEmpty() && target == m_CurrentPath))
            return WH_REPLY_OK;
        state = cwd_cwd;
    }

    auto* const pData = new CFtpChangeDirOpData;
    pData->opState = state;
    pData->path = path;
    pData->subDir = subDir;
    pData->target = target;
    pData->link_discovery = link_discovery;
    // Looks at the operation that asked for the change, so it has to run before the new data goes
    // on top of the stack. Only an upload may create a missing directory; a download or a listing
    // fails instead.
    if (m_pCurOpData && m_pCurOpData->opId == cmd_transfer &&
        !static_cast<CFtpCargoholdOpData*>(m_pCurOpData)->download)
        pData->tryMkdOnFail = true;
    pData->pNextOpData = m_pCurOpData;
    m_pCurOpData = pData;
    return SendNextCommand();
}

// Sends the one command that belongs to the present state and leaves the state alone;
// ChangeDirParseResponse moves it on. WH_REPLY_WOULDBLOCK means that a reply or a lock is awaited.
int CFtpControlSocket::ChangeDirSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ChangeDirSend()");
    auto* const pData = static_cast<CFtpChangeDirOpData*>(m_pCurOpData);
    wxString command;
    switch (pData->opState) {
    case cwd_pwd:
    case cwd_pwd_cwd:
    case cwd_pwd_subdir:
        command = L"PWD";
        break;
    case cwd_cwd:
        if (pData->tryMkdOnFail && !pData->holdsLock) {
            // When the path is already locked for creation, this operation gives up its own Mkdir
            // and only waits for its turn. Once it goes on, it sends the CWD, and a failure of
            // that is then final.
            if (IsLocked(LOCK_REASON_MKDIR, pData->path))
                pData->tryMkdOnFail = false;
            if (!TryLockCache(LOCK_REASON_MKDIR, pData->path))
                return WH_REPLY_WOULDBLOCK;
        }
        command = L"CWD " + pData->path.GetPath();
        // Between the CWD and its reply the directory is uncertain. If the old path stayed here
        // after a failed change, a later ChangeDir could skip a command it needs.
        m_CurrentPath.Clear();
        break;
    case cwd_cwd_subdir:
        if (pData->subDir.empty()) {
            ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }
        // For ".." CDUP is tried first and "CWD .." only after triedCdup is set. Another name is a
        // single path segment, so separators inside it are escaped before it is sent.
        if (pData->subDir == L".." && !pData->triedCdup)
            command = L"CDUP";
        else
            command = L"CWD " + CServerPath::EscapeSeparators(pData->path.GetType(), pData->subDir);
        m_CurrentPath.Clear();
        break;
    default:
        break;
    }
    if (command.empty())
        return WH_REPLY_WOULDBLOCK;
    return SendCommand(command) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

// Moves the change on by one reply. With nothing cached, path /pub and subDir docs take four
// commands: CWD /pub, PWD, CWD docs, PWD. A cached target for /pub saves the first PWD, because
// m_CurrentPath is then set from the cache.
int CFtpControlSocket::ChangeDirParseResponse() {
    auto* const pData = static_cast<CFtpChangeDirOpData*>(m_pCurOpData);
    int const code = GetReplyCode();
    auto fail = [this] {
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    };
    switch (pData->opState) {
    case cwd_pwd:
        if (PositiveClass(code) && ParsePwdReply(m_replies.Reply()))
            return ResetOperation(WH_REPLY_OK);
        return fail();
    case cwd_cwd:
        if (PositiveClass(code)) {
            if (pData->target.IsEmpty()) {
                pData->opState = cwd_pwd_cwd;
                break;
            }
            m_CurrentPath = pData->target;
            if (pData->subDir.empty())
                return ResetOperation(WH_REPLY_OK);
            // The target described the parent just entered; the directory below it has yet to be
            // asked for with its own PWD.
            pData->target.Clear();
            pData->opState = cwd_cwd_subdir;
            break;
        }
        if (pData->tryMkdOnFail) {
            // Cleared before Mkdir so that the directory is created at most once. The state stays
            // cwd_cwd, so the next command is the same CWD again, and a second refusal ends the
            // operation instead of looping.
            pData->tryMkdOnFail = false;
            int const result = Mkdir(pData->path);
            if (result != WH_REPLY_OK)
                return result;
            break;
        }
        return fail();
    case cwd_pwd_cwd:
        if (PositiveClass(code)) {
            if (!ParsePwdReply(m_replies.Reply(), false, pData->path))
                return fail();
        } else {
            // The CWD was accepted, so a refused PWD does not fail the change; the path asked for
            // is taken as the current one. A positive reply that cannot be parsed does fail it.
            LogMessage(LogTraceWarning, L"PWD failed, assuming path is '%s'.", pData->path.GetPath());
            m_CurrentPath = pData->path;
        }
        // Keeps the path the server reported under the path that was requested, which is what the
        // lookups in ChangeDir find as target next time.
        CPathCache().Store(*m_pCurrentServer, m_CurrentPath, pData->path);
        if (pData->subDir.empty())
            return ResetOperation(WH_REPLY_OK);
        pData->opState = cwd_cwd_subdir;
        break;
    case cwd_cwd_subdir:
        if (PositiveClass(code)) {
            pData->opState = cwd_pwd_subdir;
            break;
        }
        // A reply such as "502 Command not implemented" means that CDUP is unknown, not that the
        // parent is missing. With triedCdup set, the same state then sends "CWD ..".
        if (pData->subDir == L".." && !pData->triedCdup && m_replies.Reply().StartsWith(L"50")) {
            pData->triedCdup = true;
            break;
        }
        // During link discovery a refused CWD is an answer: the link leads to something other than
        // a directory. The separate result code lets ListSubcommandResult tell it from an ordinary
        // failure, for which it may fall back to the current directory.
        if (pData->link_discovery) {
            LogMessage(LogTraceInfo, L"Symlink does not link to a directory, probably a file");
            ResetOperation(WH_REPLY_LINKNOTDIR);
            return WH_REPLY_ERROR;
        }
        return fail();
    case cwd_pwd_subdir: {
        // The path worked out on the client's side, used to read the PWD reply and to stand in for
        // it if PWD is refused. From /pub/docs, ".." gives /pub and "a" gives /pub/docs/a; for
        // ".." without a parent it stays empty, and a refused PWD is then an error.
        CServerPath assumed;
        if (pData->subDir == L"..") {
            if (pData->path.HasParent())
                assumed = pData->path.GetParent();
        } else {
            assumed = pData->path;
            assumed.AddSegment(pData->subDir);
        }
        if (PositiveClass(code)) {
            if (!ParsePwdReply(m_replies.Reply(), false, assumed))
                return fail();
        } else if (assumed.IsEmpty()) {
            LogMessage(LogTraceWarning, L"PWD failed, unable to guess current path.");
            return fail();
        } else {
            LogMessage(LogTraceWarning, L"PWD failed, assuming path is '%s'.", assumed.GetPath());
            m_CurrentPath = assumed;
        }
        // Stored under the parent and the name together, so that a later change to the same pair
        // needs a single CWD.
        CPathCache().Store(*m_pCurrentServer, m_CurrentPath, pData->path, pData->subDir);
        return ResetOperation(WH_REPLY_OK);
    }
    default:
        break;
    }
    return SendNextCommand();
}

// Runs after Mkdir and ignores its result on purpose: the state is still cwd_cwd, so the CWD is
// sent again, and its reply decides whether the directory can be used.
int CFtpControlSocket::ChangeDirSubcommandResult(int) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ChangeDirSubcommandResult()");
    return SendNextCommand();
}

// Listing

int CFtpControlSocket::List(CServerPath path, wxString subDir, int flags) {
    LogMessage(LogStatus, _("Retrieving directory listing..."));
    // Only logged, because a listing may well run inside another operation: a file transfer asks
    // for one when the cache does not know the file. The new data goes on top of that operation.
    if (m_pCurOpData)
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"List called from other command");

    auto* const pData = new CFtpListOpData;
    pData->opState = list_waitcwd;
    if (path.GetType() == DEFAULT)
        path.SetType(m_pCurrentServer->GetType());
    pData->path = path;
    pData->subDir = subDir;
    // Falling back makes sense only if a path was given; an empty path already means the current
    // directory.
    pData->fallback_to_current = !path.IsEmpty() && (flags & LIST_CURRENT_ON_FAILURE);
    pData->refresh = (flags & LIST_REFRESH) != 0;
    pData->pNextOpData = m_pCurOpData;
    m_pCurOpData = pData;

    // The change of directory runs as a nested operation on top of the listing. WH_REPLY_OK here
    // means that nothing had to be sent.
    int const result = ChangeDir(path, subDir, (flags & LIST_LINK) != 0);
    if (result != WH_REPLY_OK)
        return result;
    // No nested operation will report back in this case, so the listing is continued by hand as if
    // one had just succeeded.
    return ParseSubcommandResult(WH_REPLY_OK);
}

// Continues the listing after either of its nested operations: after the directory change in
// list_waitcwd, where the cache, the lock and the transfer are dealt with, and after the raw
// transfer in list_waittransfer, where the parsed result is judged, stored and announced.
int CFtpControlSocket::ListSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ListSubcommandResult()");
    auto* const pData = static_cast<CFtpListOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", pData->opState);
    // True when the listing was asked for by itself, false when another operation waits beneath
    // it. It is passed on with the notifications.
    bool const onList = !pData->pNextOpData;

    if (pData->opState == list_waitcwd) {
        if (prevResult != WH_REPLY_OK) {
            // A link that is no directory must not fall back, since listing the current directory
            // would answer another question.
            if ((prevResult & WH_REPLY_LINKNOTDIR) || !pData->fallback_to_current) {
                ResetOperation(prevResult);
                return WH_REPLY_ERROR;
            }
            // Cleared first, so a failure of the fallback itself comes back here and ends the
            // listing. The empty path makes ChangeDir ask for the current directory.
            pData->fallback_to_current = false;
            pData->path.Clear();
            pData->subDir.clear();
            int const result = ChangeDir();
            if (result != WH_REPLY_OK)
                return result;
        }
        if (pData->path.IsEmpty())
            pData->path = m_CurrentPath;

        if (!pData->refresh && ListFromCache(onList))
            return ResetOperation(WH_REPLY_OK);
        if (!pData->holdsLock && !TryLockCache(LOCK_REASON_LIST, m_CurrentPath)) {
            pData->opState = list_waitlock;
            // The moment the wait began. ListSend compares it with the cached listing's time to
            // tell a listing made during the wait from one that was there before.
            pData->m_time_before_locking = CSeqTime::Now();
            return WH_REPLY_WOULDBLOCK;
        }

        // The socket and its parser have to be in place before StartRawTransfer, because
        // TransferSend ends the operation if there is no transfer socket.
        delete m_pTransferSocket;
        m_pTransferSocket = new CTransferSocket(m_pEngine, this, mode_list);
        pData->pParser = std::make_unique<CListingParser>(this, *m_pCurrentServer);
        pData->pParser->SetTimeOffset(GetTimezoneOffset());
        pData->pParser->SetListingPath(m_CurrentPath.GetPath());
        m_pTransferSocket->m_pListingParser = pData->pParser.get();
        InitTransferStatus(-1, 0, true);
        pData->opState = list_waittransfer;

        // MLSD is preferred when the server has it, and the hidden files option is then not looked
        // at. That option only changes the LIST command.
        if (CServerFeatures::GetCapability(*m_pCurrentServer, cap_mlsd) == yes)
            return StartRawTransfer(L"MLSD", pData);
        if (m_pEngine->GetOptions().GetOptionNumber(OPTION_VIEW_HIDDEN_FILES)) {
            CapabilityState const state = CServerFeatures::GetCapability(*m_pCurrentServer, cap_list_hidden);
            // Whether the server understands "LIST -a" is not known yet, so this first run is a
            // plain LIST. Its result is kept for comparison with a second run that uses -a.
            if (state == unknown)
                pData->viewHiddenCheck = true;
            else if (state == yes)
                pData->viewHidden = true;
            else
                LogMessage(LogTraceInfo, _("View hidden option set, but unsupported by server"));
        }
        return StartRawTransfer(pData->viewHidden ? L"LIST -a" : L"LIST", pData);
    }

    if (pData->opState != list_waittransfer) {
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }

    auto finish = [&](CDirListing& listing) {
        // Anything but WH_REPLY_OK means that an MDTM probe was started or failed to start. The
        // listing must not be stored here then: after a probe, ListParseResponse stores and
        // announces it, with its times corrected.
        int const result = ListCheckTimezoneDetection(listing);
        if (result != WH_REPLY_OK)
            return result;
        CDirCache().Store(listing, *m_pCurrentServer);
        m_pEngine->SendDirectoryListingNotification(m_CurrentPath, onList, true, false);
        return ResetOperation(WH_REPLY_OK);
    };
    // Starts the second run of the hidden files check. The first listing is put aside in
    // directoryListing, and the transfer gets a new socket and an emptied parser, so that the
    // entries of the two runs do not mix.
    auto retryHidden = [&](const CDirListing& listing) {
        pData->viewHidden = true;
        pData->directoryListing = listing;
        pData->transferEndReason = outcome_success;
        pData->tranferCommandSent = false;
        delete m_pTransferSocket;
        m_pTransferSocket = new CTransferSocket(m_pEngine, this, mode_list);
        pData->pParser->Reset();
        m_pTransferSocket->m_pListingParser = pData->pParser.get();
        return StartRawTransfer(L"LIST -a", pData);
    };

    if (prevResult == WH_REPLY_OK) {
        CDirListing listing = pData->pParser->BuildListing(m_CurrentPath);
        if (pData->viewHiddenCheck) {
            if (!pData->viewHidden)
                return retryHidden(listing);
            // A server that understands -a returns at least the names of the plain listing. One
            // that takes "-a" for a file name returns something else, and the plain listing is
            // then the one to keep.
            if (CheckInclusion(listing, pData->directoryListing)) {
                LogMessage(LogTraceInfo, L"Server seems to support LIST -a");
                CServerFeatures::SetCapability(*m_pCurrentServer, cap_list_hidden, yes);
            } else {
                LogMessage(LogTraceInfo, L"Server does not seem to support LIST -a");
                CServerFeatures::SetCapability(*m_pCurrentServer, cap_list_hidden, no);
                listing = pData->directoryListing;
            }
        }
        MarkActivity();
        return finish(listing);
    }

    // Some servers answer LIST in an empty directory with an error, which is turned into an empty
    // listing here. The reply counts only if the transfer command was sent; before that it would
    // belong to another command.
    if (pData->tranferCommandSent && IsMisleadingListResponse()) {
        CDirListing listing;
        listing.m_path = m_CurrentPath;
        listing.m_firstListTime = CSeqTime::Now();
        if (pData->viewHiddenCheck) {
            if (!pData->viewHidden)
                return retryHidden(listing);
            // The run with -a came back empty. If the plain run had entries, -a cannot have worked
            // and the plain listing is used; if both were empty, nothing speaks against -a and it
            // is marked as supported.
            if (pData->directoryListing.GetEntryCount()) {
                LogMessage(LogTraceInfo, L"Server does not seem to support LIST -a");
                CServerFeatures::SetCapability(*m_pCurrentServer, cap_list_hidden, no);
                listing = pData->directoryListing;
            } else {
                LogMessage(LogTraceInfo, L"Server seems to support LIST -a");
                CServerFeatures::SetCapability(*m_pCurrentServer, cap_list_hidden, yes);
            }
        }
        return finish(listing);
    }

    // Only the extra run with -a was refused. The plain listing had already succeeded, so it is
    // delivered and the whole operation still ends well.
    if (pData->viewHiddenCheck && pData->viewHidden && pData->transferEndReason == outcome_command_refused) {
        CServerFeatures::SetCapability(*m_pCurrentServer, cap_list_hidden, no);
        CDirListing listing = pData->directoryListing;
        return finish(listing);
    }
    if (prevResult & WH_REPLY_ERROR)
        m_pEngine->SendDirectoryListingNotification(m_CurrentPath, onList, true, true);
    ResetOperation(WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

// Acts in two states only: list_waitlock, once the lock has been granted, and list_mdtm, which
// probes one file. The listing command itself is sent by the nested raw transfer.
int CFtpControlSocket::ListSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ListSend()");
    auto* const pData = static_cast<CFtpListOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", pData->opState);
    if (pData->opState == list_waitlock) {
        if (!pData->holdsLock) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Not holding the lock as expected");
            ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }
        CDirListing listing;
        bool outdated = false;
        // Whoever held the lock may have listed the same directory in the meantime. That result is
        // taken if it is complete, not outdated and newer than the start of the wait, which saves
        // a second transfer.
        if (CDirCache().Lookup(listing, *m_pCurrentServer, pData->path, true, outdated) && !outdated &&
            !listing.m_flags && listing.m_firstListTime > pData->m_time_before_locking) {
            m_pEngine->SendDirectoryListingNotification(listing.m_path, !pData->pNextOpData, false, false);
            return ResetOperation(WH_REPLY_OK);
        }
        // No usable result appeared, so the listing goes on from the point where it stopped for
        // the lock. holdsLock is set by now, so it is not asked for again.
        pData->opState = list_waitcwd;
        return ListSubcommandResult(WH_REPLY_OK);
    }
    if (pData->opState == list_mdtm) {
        LogMessage(LogStatus, _("Calculating timezone offset of server..."));
        // The index was checked against the same listing by ListCheckTimezoneDetection, which
        // stored both together.
        wxString const name = pData->directoryListing[static_cast<unsigned int>(pData->mdtm_index)].name;
        return SendCommand(L"MDTM " + m_CurrentPath.FormatFilename(name, true)) ? WH_REPLY_WOULDBLOCK
                                                                                : WH_REPLY_ERROR;
    }
    LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"invalid opstate");
    ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
    return WH_REPLY_ERROR;
}

// Handles the reply to the MDTM probe. Whatever that reply says, the listing is stored and
// announced at the end, so a failed probe costs the time correction and not the listing.
int CFtpControlSocket::ListParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ListParseResponse()");
    auto* const pData = static_cast<CFtpListOpData*>(m_pCurOpData);
    if (pData->opState != list_mdtm) {
        LogMessage(LogTraceWarning, L"ListParseResponse should never be called if opState != list_mdtm");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    const CServerRecord& server = *m_pCurrentServer;
    if (CServerFeatures::GetCapability(server, cap_timezone_offset) != unknown)
        CServerFeatures::SetCapability(server, cap_timezone_offset, no);
    else if (m_replies.Reply().StartsWith(L"213 ") && m_replies.Reply().size() > 16) {
        wxDateTime date;
        wxString::const_iterator end;
        if (date.ParseFormat(m_replies.Reply().Mid(4), L"%Y%m%d%H%M%S", &end) && date.IsValid()) {
            CDirentry const& entry = pData->directoryListing[static_cast<unsigned int>(pData->mdtm_index)];
            // Seconds from the listed time to the MDTM time, with the configured offset, given in
            // minutes, added. Suppose a file is listed at 14:00, MDTM says 12:00 and we are one
            // hour ahead of UTC. With no configured offset this gives -7200, the sum below is
            // -7200 + 3600 = -3600, and the entry moves to 13:00, its time on our clock.
            std::int64_t offset = (date.GetValue().GetValue() + server.GetTimezoneOffset() * 60000LL -
                                   entry.time.GetValue().GetValue()) /
                                  1000;
            // A listing without seconds has them cut off, so the difference is rounded down to a
            // whole minute. Division cuts towards zero, hence the 59 for negative values: -7170
            // becomes -7229, then -120 minutes, then -7200 seconds.
            if (!entry.has_seconds()) {
                if (offset < 0)
                    offset -= 59;
                offset = offset / 60 * 60;
            }
            // From the C library, as the listing's dates are: the toolkit keeps the zone it saw first.
            time_t const now = std::time(nullptr);
            tm localNow{};
            localtime_r(&now, &localNow);
            int const local = static_cast<int>(localNow.tm_gmtoff);
            // The listing's times are the server's local time read as ours: the probed file's true time is the
            // MDTM time (UTC) read as ours plus our own offset.
            int const sum = static_cast<int>(offset) + local;
            LogMessage(LogStatus, _("Timezone offsets: Server: %d seconds. Local: %d seconds. Difference: %d seconds."),
                       static_cast<int>(-offset), local, sum);
            // A server that lists in our own time needs no shift, and a long listing keeps its shared entries.
            if (sum != 0) {
                CDirListing& listing = pData->directoryListing;
                // The entries are copied and shifted one by one in a builder, which then replaces
                // the listing's contents.
                CDirListing::CEntryBuilder entries;
                for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
                    CDirentry& shifted = entries.Next();
                    shifted = listing[i];
                    // An entry that shows only a date has no time of day to correct, and a shift
                    // could move it to another day.
                    if (shifted.has_time())
                        shifted.time += wxTimeSpan::Milliseconds(static_cast<wxLongLong>(sum) * 1000);
                    entries.Commit();
                }
                listing.Assign(entries);
            }
            // The difference is kept with the capability. As it is no longer unknown,
            // ListCheckTimezoneDetection sends no further probe.
            CServerFeatures::SetCapability(server, cap_timezone_offset, yes, sum);
        } else {
            // A 213 reply whose digits cannot be read makes MDTM useless as a whole, so file
            // transfers no longer count on it for timestamps either.
            CServerFeatures::SetCapability(server, cap_mdtm, no);
            CServerFeatures::SetCapability(server, cap_timezone_offset, no);
        }
    } else
        CServerFeatures::SetCapability(server, cap_timezone_offset, no);

    CDirCache().Store(pData->directoryListing, server);
    m_pEngine->SendDirectoryListingNotification(m_CurrentPath, !pData->pNextOpData, true, false);
    return ResetOperation(WH_REPLY_OK);
}

// Looks for one file whose time can be compared with an MDTM reply. WH_REPLY_OK tells the caller
// to finish the listing itself; another result means that the probe has taken over.
int CFtpControlSocket::ListCheckTimezoneDetection(CDirListing& listing) {
    auto* const pData = static_cast<CFtpListOpData*>(m_pCurOpData);
    if (CServerFeatures::GetCapability(*m_pCurrentServer, cap_timezone_offset) != unknown)
        return WH_REPLY_OK;
    if (CServerFeatures::GetCapability(*m_pCurrentServer, cap_mdtm) != yes) {
        // Without MDTM the offset cannot be measured. Marking it as such makes later listings
        // return at the first check.
        CServerFeatures::SetCapability(*m_pCurrentServer, cap_timezone_offset, no);
        return WH_REPLY_OK;
    }
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        // Directories and entries with a date only are no use for the comparison. If nothing else
        // is listed, the capability stays unknown and the next listing tries again.
        if (listing[i].is_dir() || !listing[i].has_time())
            continue;
        // The state, the listing and the index must be set before the command goes out: ListSend
        // takes the file name from them and ListParseResponse the listed time.
        pData->opState = list_mdtm;
        pData->directoryListing = listing;
        pData->mdtm_index = static_cast<int>(i);
        return SendNextCommand();
    }
    return WH_REPLY_OK;
}

// Compares the whole reply, apart from case, with three known texts. Other 550 replies, such as a
// refused permission, stay errors.
bool CFtpControlSocket::IsMisleadingListResponse() const {
    wxString const lower = m_replies.Reply().Lower();
    return lower == L"550 no members found." || lower == L"550 no data sets found." ||
           lower == L"550 no files found.";
}

// Tells whether the names in listing2 all occur in listing1. Both are sorted and walked once side
// by side: {.a, b, c} includes {b, c} but not {b, d}.
bool CFtpControlSocket::CheckInclusion(const CDirListing& listing1, const CDirListing& listing2) {
    if (listing2.GetEntryCount() > listing1.GetEntryCount())
        return false;
    std::vector<wxString> names1, names2;
    for (unsigned int i = 0; i < listing1.GetEntryCount(); ++i)
        names1.push_back(listing1[i].name);
    for (unsigned int i = 0; i < listing2.GetEntryCount(); ++i)
        names2.push_back(listing2[i].name);
    std::sort(names1.begin(), names1.end());
    std::sort(names2.begin(), names2.end());
    auto it1 = names1.begin();
    for (const wxString& name : names2) {
        while (it1 != names1.end() && *it1 != name)
            ++it1;
        if (it1 == names1.end())
            return false;
        // Each name uses up its match, so a name that appears twice in listing2 must appear twice
        // in listing1.
        ++it1;
    }
    return true;
}

// Raw transfer

bool CFtpControlSocket::ParsePasvReply(const wxString& reply, wxString& host, int& port) {
    // Looks for six numbers separated by commas, after a space or an opening bracket and before a
    // space, a closing bracket or the end. Servers word this reply differently, so the text around
    // the numbers is not relied on.
    static wxRegEx const pattern(
        L"( |\\()(0*[0-9]{1,3},0*[0-9]{1,3},0*[0-9]{1,3},0*[0-9]{1,3},0*[0-9]{1,3},0*[0-9]{1,3})( |\\)|$)",
        wxRE_EXTENDED);
    if (!pattern.Matches(reply))
        return false;
    wxString const numbers = pattern.GetMatch(reply, 2);
    wxArrayString const parts = wxSplit(numbers, ',');
    if (parts.size() != 6)
        return false;
    unsigned long values[6];
    for (int i = 0; i < 6; ++i) {
        // The pattern lets numbers up to 999 through, so the byte range is checked here. Leading
        // zeros do not make a number octal: "010" is ten.
        if (!parts[i].ToULong(&values[i]) || values[i] > 255)
            return false;
    }
    host = wxString::Format(L"%lu.%lu.%lu.%lu", values[0], values[1], values[2], values[3]);
    // The last two numbers are the high and the low byte of the port: 19,137 gives 19 * 256 + 137
    // = 5001. Port 0 is refused by the return below.
    port = static_cast<int>(values[4] * 256 + values[5]);
    return port >= 1;
}

// Reads a reply of the form "(|||5001|)". The number starts four characters behind the opening
// mark; an end position of 0 means that no digits are there and -1 that the closing mark is
// missing.
bool CFtpControlSocket::ParseEpsvReply(const wxString& reply, int& port) {
    int const start = reply.Find(L"(|||");
    if (start == wxNOT_FOUND)
        return false;
    wxString const rest = reply.Mid(start + 4);
    int const end = rest.Find(L"|)");
    if (end <= 0)
        return false;
    unsigned long value = 0;
    if (!rest.Left(end).ToULong(&value) || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

// Fills in host and port for the passive connection. False makes TransferParseResponse try active
// mode, if that is allowed and was not tried yet, or else end the transfer.
bool CFtpControlSocket::ParsePasvResponse(CRawTransferOpData* pData) {
    wxString host;
    int port = 0;
    if (!ParsePasvReply(m_replies.Reply(), host, port))
        return false;
    // The port is taken from the reply in all cases; only the host may be replaced below.
    pData->port = port;
    // Through a proxy the tunnel goes to the server by its own name, never to an address the reply names.
    if (GetProxyType()) {
        pData->host = m_pCurrentServer->GetHost();
        return true;
    }
    wxString const peer = GetPeerIP();
    if (!CTransferSocket::IsSamePeer(peer, host)) {
        AddressFamily const family = GetAddressFamily();
        int const fallbackMode = m_pEngine->GetOptions().GetOptionNumber(OPTION_PASVREPLYFALLBACKMODE);
        // The server names an address that cannot be reached from outside although it is itself
        // reached at a routable one, as happens behind address translation.
        bool const unroutable = !IsRoutableAddress(host, family) && IsRoutableAddress(peer, family);
        // In fallback mode 1 the passive attempt is given up here so that active mode gets its
        // chance. Once active mode was tried, no alternative is left and the server's own address
        // is used.
        if (unroutable && fallbackMode == 1 && !pData->bTriedActive) {
            LogMessage(LogStatus, _("Server sent passive reply with unroutable address. Passive mode failed."));
            LogMessage(LogTraceInfo, L"  Reply: %s, peer: %s", host, peer);
            return false;
        }
        // The data connection never goes anywhere but to the server itself: a reply naming another host, even a
        // reachable one, would have the client connect wherever the server likes.
        if (unroutable)
            LogMessage(LogStatus,
                       _("Server sent passive reply with unroutable address. Using server address instead."));
        else
            LogMessage(LogStatus, _("Server sent passive reply naming another host (%s). Using server address %s "
                                    "instead."),
                       host, peer);
        LogMessage(LogTraceInfo, L"  Reply: %s, peer: %s", host, peer);
        host = peer;
    }
    pData->host = host;
    return true;
}

// An EPSV reply carries a port but no host, so the data connection goes to the address of the
// control connection or, through a proxy, to the server's name.
bool CFtpControlSocket::ParseEpsvResponse(CRawTransferOpData* pData) {
    int port = 0;
    if (!ParseEpsvReply(m_replies.Reply(), port))
        return false;
    pData->port = port;
    pData->host = GetProxyType() ? m_pCurrentServer->GetHost() : GetPeerIP();
    return true;
}

// Pushes a raw transfer on top of the operation that needs it. The caller must have created
// m_pTransferSocket and set its own waiting state before. The outcome fields are reset because the
// same operation may run two transfers, as with "LIST -a" or the resume test.
int CFtpControlSocket::StartRawTransfer(const wxString& command, CFtpTransferOpData* pOldData) {
    pOldData->tranferCommandSent = false;
    pOldData->transferEndReason = outcome_success;

    auto* const pData = new CRawTransferOpData;
    pData->cmd = command;
    // The same parent operation under its transfer type. The raw transfer reads the type and the
    // resume offset from it and writes the outcome back, so the parent can judge it afterwards.
    pData->pOldData = pOldData;
    pData->pNextOpData = m_pCurOpData;
    m_pCurOpData = pData;

    if (GetProxyType() || RelayMode()) {
        // A proxy cannot carry an active connection, and the relayed server only knows passive mode.
        pData->bPasv = true;
        // Counting active mode as already tried keeps TransferParseResponse from falling back to
        // it when passive mode is refused.
        pData->bTriedActive = true;
    } else {
        switch (m_pCurrentServer->GetPasvMode()) {
        case MODE_ACTIVE:
            pData->bPasv = false;
            break;
        case MODE_PASSIVE:
            pData->bPasv = true;
            break;
        default:
            pData->bPasv = m_pEngine->GetOptions().GetOptionNumber(OPTION_USEPASV) != 0;
            break;
        }
    }
    // m_lastTypeBinary is 1 for binary, 0 for ASCII and -1 while the type is uncertain. TYPE is
    // sent only if the server is not known to be in the wanted type already.
    pData->opState = m_lastTypeBinary == (pOldData->binary ? 1 : 0) ? rawtransfer_mode : rawtransfer_settype;
    return SendNextCommand();
}

// Finds the address to announce to the server for an active transfer. It may return
// WH_REPLY_WOULDBLOCK while a lookup runs; the caller then keeps its state and calls again later.
// If no external address can be had, the local one is used.
int CFtpControlSocket::GetActiveModeAddress(wxString& address) {
    COptionsBase& options = m_pEngine->GetOptions();
    auto local = [&] {
        address = GetLocalIP();
        if (address.empty()) {
            LogMessage(LogError, _("Failed to retrieve local ip address."));
            return WH_REPLY_ERROR;
        }
        return WH_REPLY_OK;
    };
    // The external address settings apply to IPv4 only; with IPv6 the local address is announced
    // as it is.
    if (GetAddressFamily() == AddressFamily::ipv6)
        return local();
    int const mode = options.GetOptionNumber(OPTION_EXTERNALIPMODE);
    // A server on the local network can reach the local address directly, so the external one is
    // not used there if the option asks for this.
    if (mode && options.GetOptionNumber(OPTION_NOEXTERNALONLOCAL) &&
        !IsRoutableAddress(GetPeerIP(), GetAddressFamily()))
        return local();
    if (mode == 1) {
        address = options.GetOptionText(OPTION_EXTERNALIP);
        if (!address.empty())
            return WH_REPLY_OK;
        LogMessage(LogTraceWarning, _("No external IP address set, trying default."));
        return local();
    }
    if (mode == 2) {
        // This part may run twice. The first call starts the resolver and usually leaves with
        // WH_REPLY_WOULDBLOCK; the second finds the resolver set, skips the start and picks up the
        // result below.
        if (!m_pIPResolver) {
            wxString const localAddress = GetLocalIP();
            // If the local address is the very one last resolved as external, there is no
            // translation in between and no lookup is needed.
            if (!localAddress.empty() && localAddress == options.GetOptionText(OPTION_LASTRESOLVEDIP)) {
                LogMessage(LogTraceVerbose, L"Using cached external IP address");
                address = localAddress;
                return WH_REPLY_OK;
            }
            wxString const resolver = options.GetOptionText(OPTION_EXTERNALIPRESOLVER);
            LogMessage(LogTraceInfo, _("Retrieving external IP address from %s"), resolver);
            m_pIPResolver = std::make_unique<CExternalIPResolver>(this);
            m_pIPResolver->GetExternalIP(resolver, AddressFamily::ipv4);
            if (!m_pIPResolver->IsFinished()) {
                LogMessage(LogTraceVerbose, L"Waiting for resolver thread");
                return WH_REPLY_WOULDBLOCK;
            }
        }
        wxString const cached = CExternalIPResolver::GetCachedAddress();
        m_pIPResolver.reset();
        if (!cached.empty()) {
            LogMessage(LogTraceInfo, L"Got external IP address");
            address = cached;
            // Remembered for the comparison with the local address at the next active transfer.
            options.SetOptionText(OPTION_LASTRESOLVEDIP, cached);
            return WH_REPLY_OK;
        }
        LogMessage(LogTraceWarning, _("Failed to retrieve external ip address, using local address"));
    }
    return local();
}

// Sends the next command of the data connection's setup. The order is TYPE if needed, then the
// mode, then REST if needed, then the transfer command.
int CFtpControlSocket::TransferSend() {
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty m_pCurOpData");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    if (!m_pTransferSocket) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty m_pTransferSocket");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const pData = static_cast<CRawTransferOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", pData->opState);

    wxString command;
    switch (pData->opState) {
    case rawtransfer_settype:
        // Until the server accepts the new type, neither type can be relied on. If the command
        // fails, the -1 stays and the next transfer sends TYPE again.
        m_lastTypeBinary = -1;
        command = pData->pOldData->binary ? L"TYPE I" : L"TYPE A";
        break;
    case rawtransfer_mode:
        if (pData->bPasv) {
            pData->bTriedPasv = true;
            command = GetAddressFamily() == AddressFamily::ipv6 ? L"EPSV" : L"PASV";
            break;
        } else {
            wxString address;
            int const result = GetActiveModeAddress(address);
            // The state remains rawtransfer_mode, so this branch runs again from the start when
            // the resolver is done.
            if (result == WH_REPLY_WOULDBLOCK)
                return result;
            if (result == WH_REPLY_OK) {
                // The listening socket has to exist before the command goes out, since the command
                // names its port. An empty argument means that it could not be set up.
                wxString const argument = m_pTransferSocket->SetupActiveTransfer(address);
                if (!argument.empty()) {
                    pData->bTriedActive = true;
                    command = (GetAddressFamily() == AddressFamily::ipv6 ? L"EPRT " : L"PORT ") + argument;
                    break;
                }
            }
            // No command was sent for active mode, so passive mode can take its place at once in
            // the same state. Setting both flags ends the switching: a refusal of this command is
            // final.
            if (m_pEngine->GetOptions().GetOptionNumber(OPTION_ALLOW_TRANSFERMODEFALLBACK) && !pData->bTriedPasv) {
                LogMessage(LogTraceWarning, _("Failed to create listening socket for active mode transfer"));
                pData->bTriedActive = true;
                pData->bTriedPasv = true;
                pData->bPasv = true;
                command = GetAddressFamily() == AddressFamily::ipv6 ? L"EPSV" : L"PASV";
                break;
            }
            LogMessage(LogError, _("Failed to create listening socket for active mode transfer"));
            ResetOperation(WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }
    case rawtransfer_restart:
        command = wxString::Format(L"REST %lld", static_cast<long long>(pData->pOldData->resumeOffset));
        // From here on the server may hold a restart offset. The flag makes the next transfer send
        // REST even if its own offset is 0, so that it does not start in the middle of a file.
        if (pData->pOldData->resumeOffset > 0)
            m_sentRestartOffset = true;
        break;
    case rawtransfer_command:
        // In passive mode the data connection is set up before the transfer command, towards the
        // host and port from the reply.
        if (pData->bPasv && !m_pTransferSocket->SetupPassiveTransfer(pData->host, pData->port)) {
            LogMessage(LogError, _("Could not establish connection to server"));
            ResetOperation(WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }
        command = pData->cmd;
        // Set before sending because later steps read it: without it ListSubcommandResult does not
        // take a 550 for an empty directory, and CargoholdEnd does not look at the transfer's
        // outcome.
        pData->pOldData->tranferCommandSent = true;
        SetTransferStatusStartTime();
        m_pTransferSocket->SetActive();
        break;
    // Nothing is to be sent in these states; what is missing is a reply, the end of the data
    // connection, or both.
    case rawtransfer_waitboth:
    case rawtransfer_waitpreliminary:
    case rawtransfer_waitfinal:
    case rawtransfer_waitsocket:
        return WH_REPLY_WOULDBLOCK;
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"invalid opstate");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    return SendCommand(command) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

// A transfer ends when the final reply and the end of the data connection have both arrived, in
// either order. If the replies come first, the states are rawtransfer_waitboth and
// rawtransfer_waitsocket, and TransferEnd finishes. If the data ends before the first reply, they
// are rawtransfer_waitpreliminary and rawtransfer_waitfinal, and this method finishes.
int CFtpControlSocket::TransferParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::TransferParseResponse()");
    if (!m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty m_pCurOpData");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    auto* const pData = static_cast<CRawTransferOpData*>(m_pCurOpData);
    int const code = GetReplyCode();
    LogMessage(LogTraceDebug, L"  code = %d", code);
    LogMessage(LogTraceDebug, L"  state = %d", pData->opState);
    bool const fallback = m_pEngine->GetOptions().GetOptionNumber(OPTION_ALLOW_TRANSFERMODEFALLBACK) != 0;
    auto fail = [this] {
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    };
    // The first cause is kept: if the data connection has already recorded a local write failure,
    // the error reply that follows must not hide it.
    auto setReason = [pData](TransferOutcome reason) {
        if (pData->pOldData->transferEndReason == outcome_success)
            pData->pOldData->transferEndReason = reason;
    };
    // REST is needed for an offset of this transfer, or to take back one that an earlier transfer
    // left on the server.
    auto next = [&] {
        return pData->pOldData->resumeOffset > 0 || m_sentRestartOffset ? rawtransfer_restart : rawtransfer_command;
    };

    switch (pData->opState) {
    case rawtransfer_settype:
        if (code != 2)
            return fail();
        m_lastTypeBinary = pData->pOldData->binary ? 1 : 0;
        pData->opState = rawtransfer_mode;
        break;
    case rawtransfer_mode:
        if (PositiveClass(code)) {
            if (pData->bPasv) {
                bool const parsed =
                    GetAddressFamily() == AddressFamily::ipv6 ? ParseEpsvResponse(pData) : ParsePasvResponse(pData);
                if (!parsed) {
                    // The passive reply was accepted but of no use. Active mode is the only way
                    // left, and only if falling back is allowed and it was not tried before.
                    if (!fallback || pData->bTriedActive)
                        return fail();
                    pData->bPasv = false;
                    break;
                }
            }
            pData->opState = next();
            break;
        }
        if (!fallback)
            return fail();
        // The server refused the mode. After an active attempt passive mode comes next; after a
        // passive one bTriedPasv is already set, and active mode follows below unless it was tried
        // too. Each mode is thus tried once at most.
        if (!pData->bTriedPasv) {
            pData->bPasv = true;
            break;
        }
        if (pData->bTriedActive)
            return fail();
        pData->bPasv = false;
        break;
    case rawtransfer_restart:
        // With offset 0 the command only resets the server, so its reply does not matter. With a
        // real offset a refusal must end the transfer, because the data would otherwise start at
        // byte 0 and land in the wrong place.
        if (pData->pOldData->resumeOffset == 0)
            m_sentRestartOffset = false;
        else if (!PositiveClass(code))
            return fail();
        pData->opState = rawtransfer_command;
        break;
    case rawtransfer_command:
        // Only a preliminary reply such as 150 lets the transfer go on. The socket has not
        // reported its end yet, so both the final reply and that report are still awaited.
        if (code == 1) {
            pData->opState = rawtransfer_waitboth;
            return WH_REPLY_WOULDBLOCK;
        }
        setReason(outcome_command_refused);
        return fail();
    case rawtransfer_waitboth:
        if (PositiveClass(code)) {
            // The server has finished, but bytes may still be on their way through the data
            // connection, so the result is left to TransferEnd.
            pData->opState = rawtransfer_waitsocket;
            return WH_REPLY_WOULDBLOCK;
        }
        setReason(outcome_command_failed);
        return fail();
    case rawtransfer_waitpreliminary:
        if (code == 1) {
            pData->opState = rawtransfer_waitfinal;
            return WH_REPLY_WOULDBLOCK;
        }
        setReason(outcome_command_refused);
        return fail();
    case rawtransfer_waitfinal:
        if (PositiveClass(code)) {
            // A positive final reply does not make up for a failure on the data side, which
            // TransferEnd has recorded before this state was entered.
            if (pData->pOldData->transferEndReason == outcome_success)
                return ResetOperation(WH_REPLY_OK);
            return fail();
        }
        setReason(outcome_command_failed);
        return fail();
    case rawtransfer_waitsocket:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Extra reply received during rawtransfer_waitsocket.");
        return fail();
    case rawtransfer_none:
        return WH_REPLY_ERROR;
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown op state");
        return fail();
    }
    return SendNextCommand();
}

// Takes the report that the data connection has ended and pairs it with the replies seen so far.
// TransferParseResponse covers the other half.
void CFtpControlSocket::TransferEnd() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::TransferEnd()");
    // The report can come after its transfer was ended by other means. It must not touch another
    // kind of operation, because the casts below expect a raw transfer.
    if (!m_pCurOpData || !m_pTransferSocket || m_pCurOpData->opId != cmd_rawtransfer) {
        LogMessage(LogTraceVerbose, L"Call to TransferEnd at unusual time, ignoring");
        return;
    }
    TransferOutcome const reason = m_pTransferSocket->GetTransferEndReason();
    if (reason == outcome_none) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Call to TransferEnd at unusual time");
        return;
    }
    if (reason == outcome_success)
        MarkActivity();
    auto* const pData = static_cast<CRawTransferOpData*>(m_pCurOpData);
    // As with setReason in TransferParseResponse, a cause recorded earlier is not overwritten.
    if (pData->pOldData->transferEndReason == outcome_success)
        pData->pOldData->transferEndReason = reason;

    // The relayed server may wait for a data connection that will never come, and its reply with it: end the
    // transfer now and the connection with it, so that nothing waits for that reply.
    if (RelayMode() && m_pTransferSocket->ConnectFailed()) {
        LogMessage(LogError, _("Closing the connection: the server waits for a data connection that failed"));
        DoClose(WH_REPLY_ERROR);
        return;
    }

    // The first two cases still lack a reply and only note that the data side is done. In
    // rawtransfer_waitsocket the final reply has been seen, so the socket's outcome alone decides
    // the result.
    switch (pData->opState) {
    case rawtransfer_command:
        pData->opState = rawtransfer_waitpreliminary;
        break;
    case rawtransfer_waitboth:
        pData->opState = rawtransfer_waitfinal;
        break;
    case rawtransfer_waitsocket:
        ResetOperation(reason == outcome_success ? WH_REPLY_OK : WH_REPLY_ERROR);
        break;
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"TransferEnd at unusual op state, ignoring");
        break;
    }
}

// File transfer

int CFtpControlSocket::Cargohold(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile,
                                 bool download, const CTransferSettings& transferSettings) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::Cargohold()");
    if (localFile.empty()) {
        ResetOperation(download ? WH_REPLY_SYNTAXERROR | WH_REPLY_ERROR
                                : WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    if (download)
        LogMessage(LogStatus, _("Starting download of %s"), remotePath.FormatFilename(remoteFile));
    else
        LogMessage(LogStatus, _("Starting upload of %s"), localFile);
    // A file transfer is started at the bottom of the stack and is not nested, so an operation
    // still present is dropped.
    if (m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"deleting nonzero pData");
        delete m_pCurOpData;
        m_pCurOpData = nullptr;
    }

    auto* const pData = new CFtpCargoholdOpData(download, localFile, remoteFile, remotePath);
    m_pCurOpData = pData;
    pData->CCargoholdOpData::binary = transferSettings.binary;
    static_cast<CFtpTransferOpData*>(pData)->binary = transferSettings.binary;
    bool isLink = false;
    std::int64_t size = -1;
    // The size is taken over only for a regular file; if there is none at this path, localFileSize
    // keeps its initial value.
    if (CLocalFileSystem::GetFileInfo(localFile, isLink, &size) == CLocalFileSystem::TypeFile)
        pData->localFileSize = size;
    pData->opState = xfer_cwd;
    if (pData->remotePath.GetType() == DEFAULT)
        pData->remotePath.SetType(m_pCurrentServer->GetType());

    // The directory change is nested on top of the transfer. As an upload is waiting beneath it,
    // it may create the directory.
    int const result = ChangeDir(pData->remotePath);
    if (result != WH_REPLY_OK)
        return result;
    return CargoholdSubcommandResult(WH_REPLY_OK);
}

// Picks the next state after a nested operation: the directory change, the listing, the resume
// test or the transfer itself. Options and capabilities are read afresh on each call, since a
// nested operation may have changed what is known of the server.
int CFtpControlSocket::CargoholdSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::CargoholdSubcommandResult()");
    auto* const pData = static_cast<CFtpCargoholdOpData*>(m_pCurOpData);
    COptionsBase& options = m_pEngine->GetOptions();
    bool const preserve = options.GetOptionNumber(OPTION_PRESERVE_TIMESTAMPS) != 0;
    bool const mdtm = CServerFeatures::GetCapability(*m_pCurrentServer, cap_mdtm) == yes;

    // Chooses the next state from what the directory cache knows of the remote file. Before a
    // listing was made, a doubtful or absent answer leads to xfer_list; after it, afterList turns
    // the same doubt into xfer_size, so at most one listing is made.
    auto lookup = [&](bool afterList) {
        CServerPath const dir = pData->tryAbsolutePath || m_CurrentPath.IsEmpty() ? pData->remotePath : m_CurrentPath;
        CDirentry entry;
        bool dirDidExist = false;
        bool matchedCase = false;
        bool const found =
            CDirCache().LookupFile(entry, *m_pCurrentServer, dir, pData->remoteFile, dirDidExist, matchedCase);
        if (found) {
            if (entry.is_unsure() && !afterList)
                return static_cast<int>(xfer_list);
            // The cache matched a name that differs in case, or still is not sure of the entry.
            // Its size may then be that of another file or out of date, so the server is asked for
            // the exact name.
            if (!matchedCase || entry.is_unsure())
                return static_cast<int>(xfer_size);
            pData->remoteFileSize = entry.size;
            if (entry.has_date())
                pData->fileTime = entry.time.GetValue().GetValue();
            // The listing gave a date without a time of day. To preserve the timestamp of a
            // download exactly, MDTM is asked for it.
            if (pData->download && !entry.has_time() && preserve && mdtm)
                return static_cast<int>(xfer_mdtm);
            return static_cast<int>(xfer_resumetest);
        }
        // The directory is in the cache and the file is not. An upload can go straight on; a
        // download may still ask for the time, because the file could exist all the same.
        if (dirDidExist)
            return static_cast<int>(pData->download && preserve && mdtm ? xfer_mdtm : xfer_resumetest);
        return static_cast<int>(afterList ? xfer_size : xfer_list);
    };

    switch (pData->opState) {
    case xfer_cwd:
        if (prevResult != WH_REPLY_OK) {
            // A failed directory change does not end the transfer: the file commands then carry
            // the full remote path instead of the bare name.
            pData->tryAbsolutePath = true;
            pData->opState = xfer_size;
        } else
            pData->opState = lookup(false);
        if (pData->opState == xfer_list) {
            // The empty path lists the current directory, and LIST_REFRESH passes over the cache
            // that had no clear answer. The listing must therefore ask the server, and an
            // immediate WH_REPLY_OK is treated as an internal error.
            int const result = List(CServerPath(), wxString(), LIST_REFRESH);
            if (result == WH_REPLY_OK) {
                ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            return result;
        }
        break;
    case xfer_list:
        pData->opState = prevResult != WH_REPLY_OK ? static_cast<int>(xfer_size) : lookup(true);
        break;
    case xfer_waittransfer:
        // After a successful upload the remote file gets the local file's modification time, if
        // the server offers MFMT. If the time cannot be read, the transfer simply ends with its
        // result.
        if (prevResult == WH_REPLY_OK && preserve && !pData->download &&
            CServerFeatures::GetCapability(*m_pCurrentServer, cap_mfmt) == yes) {
            bool isLink = false;
            wxDateTime time;
            if (CLocalFileSystem::GetFileInfo(pData->localFile, isLink, nullptr, &time) !=
                    CLocalFileSystem::TypeUnknown &&
                time.IsValid()) {
                pData->fileTime = time.GetValue().GetValue();
                pData->opState = xfer_mfmt;
                return SendNextCommand();
            }
        }
        return ResetOperation(prevResult);
    case xfer_waitresumetest: {
        int const capability = pData->localFileSize > 4294967296LL ? cap_resume_4gb_bug : cap_resume_2gb_bug;
        if (prevResult == WH_REPLY_OK) {
            CServerFeatures::SetCapability(*m_pCurrentServer, capability, no);
            // xfer_transfer and not xfer_resumetest: CargoholdSend runs the test only in the
            // latter, so this keeps the test from being repeated, and the overwrite check too.
            pData->opState = xfer_transfer;
            break;
        }
        // Only this outcome proves that the server cannot resume at such an offset. A lost
        // connection or a refused command says nothing about it, so the capability is then left
        // unknown.
        if (pData->transferEndReason == outcome_resume_test_failed) {
            CServerFeatures::SetCapability(*m_pCurrentServer, capability, yes);
            LogMessage(LogError, capability == cap_resume_4gb_bug ? _("Server does not support resume of files > 4GB.")
                                                                  : _("Server does not support resume of files > 2GB."));
            ResetOperation(prevResult | WH_REPLY_CRITICALERROR);
            return WH_REPLY_ERROR;
        }
        return ResetOperation(prevResult);
    }
    default:
        break;
    }

    if (pData->opState == xfer_resumetest) {
        // Whether an existing file may be replaced is settled before the transfer starts. With
        // another result than WH_REPLY_OK no command is sent from here.
        int const result = CheckOverwriteFile();
        if (result != WH_REPLY_OK)
            return result;
    }
    return SendNextCommand();
}

// Opens the target of a download and derives the offsets from it; for an upload it does nothing,
// since CargoholdSend opens the source itself. It does not reset the operation on failure but
// leaves that to the caller.
int CFtpControlSocket::CargoholdOpenLocalFile(CFtpCargoholdOpData& data) {
    if (data.download) {
        // A new file may need its directory created first; a resumed one is already in place.
        if (!data.resume)
            CreateLocalDir(data.localFile);
        int const error = data.downloadFile.Open(data.localFile, data.resume);
        if (error) {
            // A local write failure: the queue fails the item at once and shows the system's reason.
            wxString const reason(std::strerror(error), wxConvLocal);
            LogMessage(LogError,
                       data.resume ? _("Failed to open \"%s\" for appending/writing: %s")
                                   : _("Failed to open \"%s\" for writing: %s"),
                       data.localFile, reason);
            m_pEngine->SetFailureReason(reason);
            return WH_REPLY_WRITEFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;
        }
        data.fileDidExist = data.downloadFile.TargetDidExist();
        // The length found when the file was opened replaces the size read in Cargohold, which may
        // have changed while the user was asked or the server probed. A resumed download restarts
        // at exactly this byte.
        data.localFileSize = data.downloadFile.GetStartOffset();
        data.resumeOffset = data.resume ? data.localFileSize : 0;
        InitTransferStatus(data.remoteFileSize, data.resumeOffset, false);
        return WH_REPLY_OK;
    }
    return WH_REPLY_OK;
}

int CFtpControlSocket::CargoholdSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::CargoholdSend()");
    auto* const pData = static_cast<CFtpCargoholdOpData*>(m_pCurOpData);
    // After a successful directory change the bare name is enough; with tryAbsolutePath the full
    // path is needed, as the connection stands elsewhere.
    wxString const name = pData->remotePath.FormatFilename(pData->remoteFile, !pData->tryAbsolutePath);

    switch (pData->opState) {
    case xfer_size:
        return SendCommand(L"SIZE " + name) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
    case xfer_mdtm:
        return SendCommand(L"MDTM " + name) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
    case xfer_mfmt: {
        wxDateTime const time(wxLongLong(pData->fileTime));
        // MFMT expects the time in UTC. The space at the end of the format separates it from the
        // file name.
        wxString const text = time.ToUTC().Format(L"%Y%m%d%H%M%S ");
        return SendCommand(L"MFMT " + text + name) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
    }
    case xfer_resumetest:
    case xfer_transfer: {
        // A resume test leaves its own socket behind, which must go before one for the real
        // transfer is created.
        if (m_pTransferSocket) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceVerbose, L"m_pTransferSocket != 0");
            delete m_pTransferSocket;
            m_pTransferSocket = nullptr;
        }
        int fd = -1;
        if (pData->download) {
            // A resumed download whose local file is already complete needs no data connection.
            if (pData->resume && pData->remoteFileSize >= 0 && pData->localFileSize == pData->remoteFileSize) {
                LogMessage(LogStatus, _("The local file is already complete"));
                return ResetOperation(WH_REPLY_OK);
            }
            if (pData->opState == xfer_resumetest && pData->resume) {
                int const result = CargoholdTestResumeCapability();
                // This pair of flags means that the test ended the operation successfully because
                // nothing was left to fetch. The operation has been reset already, so pData must
                // not be used again.
                if ((result & (WH_REPLY_CANCELED | WH_REPLY_ERROR)) == (WH_REPLY_CANCELED | WH_REPLY_ERROR))
                    return WH_REPLY_OK;
                if (result != WH_REPLY_OK)
                    return result;
            }
            if (int const failed = CargoholdOpenLocalFile(*pData); failed != WH_REPLY_OK) {
                ResetOperation(failed);
                return WH_REPLY_ERROR;
            }
            // The IO thread gets a descriptor of its own, while downloadFile keeps the one
            // CargoholdEnd needs to complete the file. Duplicates share the file position, so
            // writing continues where the file was opened.
            fd = dup(pData->downloadFile.GetFd());
        } else {
            fd = open(static_cast<const char*>(pData->localFile.fn_str()), O_RDONLY | O_CLOEXEC);
            if (fd == -1) {
                LogMessage(LogError, _("Failed to open \"%s\" for reading"), pData->localFile);
                ResetOperation(WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            struct stat st {};
            fstat(fd, &st);
            std::int64_t startOffset = 0;
            // The server already has the first part of the file, so reading starts behind it: with
            // 1000 bytes there, the first byte sent is the one at offset 1000.
            if (pData->resume && pData->remoteFileSize > 0) {
                startOffset = pData->remoteFileSize;
                if (lseek(fd, static_cast<off_t>(startOffset), SEEK_SET) < 0) {
                    close(fd);
                    LogMessage(LogError, _("Could not seek to offset %s within file"),
                               wxString::Format(L"%lld", static_cast<long long>(startOffset)));
                    ResetOperation(WH_REPLY_ERROR);
                    return WH_REPLY_ERROR;
                }
            }
            pData->localFileSize = st.st_size;
            // With REST support the offset is sent and STOR continues at it. Without it the offset
            // stays 0, so that no REST asks for it, and APPE adds the bytes at the end instead.
            // The choice of command below has to follow the same test.
            pData->resumeOffset =
                CServerFeatures::GetCapability(*m_pCurrentServer, cap_rest_stream) == yes ? startOffset : 0;
            // Progress counts from startOffset and not from resumeOffset, which is 0 for APPE
            // although part of the file is skipped.
            InitTransferStatus(st.st_size, startOffset, false);
        }

        pData->pIOThread = new CIOThread;
        // The second argument is the direction: an upload reads from the file, a download writes
        // to it.
        if (fd == -1 || !pData->pIOThread->Create(fd, !pData->download, pData->CCargoholdOpData::binary)) {
            delete pData->pIOThread;
            pData->pIOThread = nullptr;
            LogMessage(LogError, _("Could not spawn IO thread"));
            ResetOperation(WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }
        m_pTransferSocket = new CTransferSocket(m_pEngine, this, pData->download ? mode_download : mode_upload);

        wxString command;
        if (pData->download)
            command = L"RETR ";
        else if (pData->resume && CServerFeatures::GetCapability(*m_pCurrentServer, cap_rest_stream) != yes)
            command = L"APPE ";
        else
            command = L"STOR ";
        // Set before the raw transfer starts, since its result is handled according to this state.
        pData->opState = xfer_waittransfer;
        return StartRawTransfer(command + name, pData);
    }
    default:
        LogMessage(LogTraceWarning, L"Unhandled opState: %d", pData->opState);
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
}

// Handles the replies to the single commands SIZE, MDTM and MFMT; the replies to the transfer
// itself go to the raw transfer. A failed probe does not end the transfer but only leaves the size
// or time unknown.
int CFtpControlSocket::CargoholdParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::CargoholdParseResponse()");
    auto* const pData = static_cast<CFtpCargoholdOpData*>(m_pCurOpData);
    if (pData->opState == xfer_none)
        return WH_REPLY_ERROR;
    int const code = GetReplyCode();
    const CServerRecord& server = *m_pCurrentServer;

    switch (pData->opState) {
    case xfer_size:
        if (PositiveClass(code)) {
            pData->opState = xfer_mdtm;
            if (m_replies.Reply().StartsWith(L"213 ") && m_replies.Reply().size() > 4) {
                if (CServerFeatures::GetCapability(server, cap_size) == unknown)
                    CServerFeatures::SetCapability(server, cap_size, yes);
                std::int64_t size = 0;
                // Reads digits up to the first other character, so "213 1024 bytes" gives 1024.
                for (wxUniChar c : m_replies.Reply().Mid(4)) {
                    if (c < '0' || c > '9')
                        break;
                    size = size * 10 + (c - '0');
                }
                pData->remoteFileSize = size;
            } else
                LogMessage(LogTraceInfo, L"Invalid SIZE reply");
        } else {
            bool missing = false;
            // While SIZE is not known to work, an error may just mean that the command is missing.
            // The file counts as absent only if the reply says so, and only if those words are not
            // simply the file's own name repeated by the server, as with "file not found.txt".
            if (CServerFeatures::GetCapability(server, cap_size) != yes) {
                wxString const lower = m_replies.Reply().Lower();
                wxString const file = pData->remotePath.FormatFilename(pData->remoteFile, !pData->tryAbsolutePath).Lower();
                missing = m_replies.Reply().Mid(4).Lower() == L"file not found" ||
                          (lower.Find(L"file not found") != wxNOT_FOUND && file.Find(L"file not found") == wxNOT_FOUND);
            }
            // The file is taken as absent, so asking for its time is pointless. Otherwise the SIZE
            // command itself may be the trouble, and MDTM is tried as a second source.
            if (CServerFeatures::GetCapability(server, cap_size) == yes || missing) {
                pData->opState = xfer_resumetest;
                int const result = CheckOverwriteFile();
                if (result != WH_REPLY_OK)
                    return result;
            } else
                pData->opState = xfer_mdtm;
        }
        break;
    case xfer_mdtm: {
        // The next state is the same whether or not the time can be read; fileTime just keeps its
        // former value on failure.
        pData->opState = xfer_resumetest;
        if (m_replies.Reply().StartsWith(L"213 ") && m_replies.Reply().size() > 16) {
            wxDateTime date;
            wxString::const_iterator end;
            wxString const text = m_replies.Reply().Mid(4);
            if (date.ParseFormat(text, L"%Y%m%d%H%M%S", &end) || date.ParseFormat(text, L"%Y%m%d%H%M", &end)) {
                // The digits are UTC.
                date.MakeFromUTC();
                // The configured server offset is in minutes and fileTime in milliseconds: an
                // offset of 60 adds 3600000.
                pData->fileTime = date.GetValue().GetValue() + server.GetTimezoneOffset() * 60000LL;
            }
        }
        int const result = CheckOverwriteFile();
        if (result != WH_REPLY_OK)
            return result;
        break;
    }
    case xfer_mfmt:
        // The reply is not looked at. The upload is complete by now, and a server that will not
        // set the time does not make it a failure.
        return ResetOperation(WH_REPLY_OK);
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown op state");
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    return SendNextCommand();
}

// Some servers lose the upper part of a large restart offset and send the wrong bytes. This finds
// out before data is appended to the local file. WH_REPLY_OK lets the download go on,
// WH_REPLY_WOULDBLOCK means that a test transfer is running, and WH_REPLY_CANCELED with
// WH_REPLY_ERROR that the download has already ended well.
int CFtpControlSocket::CargoholdTestResumeCapability() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::CargoholdTestResumeCapability()");
    auto* const pData = static_cast<CFtpCargoholdOpData*>(m_pCurOpData);
    if (!pData->download)
        return WH_REPLY_OK;
    for (int i = 0; i < 2; ++i) {
        int const gb = i == 0 ? 4 : 2;
        // Gives 4294967296 and 2147483648 bytes. The value is widened before the shift because 4
        // << 30 does not fit into a 32-bit int.
        std::int64_t const threshold = static_cast<std::int64_t>(gb) << 30;
        int const capability = i == 0 ? cap_resume_4gb_bug : cap_resume_2gb_bug;
        // A limit matters only if the local file has reached it. A local file of 3 GB skips the
        // first round and is checked against the 2 GB limit alone.
        if (pData->localFileSize < threshold)
            continue;
        CapabilityState const state = CServerFeatures::GetCapability(*m_pCurrentServer, capability);
        if (state == yes) {
            if (pData->remoteFileSize != pData->localFileSize) {
                LogMessage(LogError, _("Server does not support resume of files > %d GB."), gb);
                ResetOperation(WH_REPLY_CRITICALERROR | WH_REPLY_ERROR);
                return WH_REPLY_ERROR;
            }
            LogMessage(LogTraceInfo, _("Server does not support resume of files > %d GB. End transfer since file sizes match."),
                       gb);
            ResetOperation(WH_REPLY_OK);
            return WH_REPLY_CANCELED | WH_REPLY_ERROR;
        }
        if (state == unknown) {
            if (pData->remoteFileSize == pData->localFileSize) {
                LogMessage(LogTraceInfo,
                           _("Server may not support resume of files > %d GB. End transfer since file sizes match."), gb);
                ResetOperation(WH_REPLY_OK);
                return WH_REPLY_CANCELED | WH_REPLY_ERROR;
            }
            if (pData->remoteFileSize > pData->localFileSize) {
                LogMessage(LogStatus, _("Testing resume capabilities of server"));
                pData->opState = xfer_waitresumetest;
                // Asks for the last byte only. With a remote size of 5000000000 the command is
                // REST 4999999999, and a server that handles the offset has one byte left to send,
                // while one that cuts it sends far more.
                pData->resumeOffset = pData->remoteFileSize - 1;
                // This socket judges the data instead of storing it, so neither the local file nor
                // an IO thread is needed yet. CargoholdSend deletes it before the real transfer.
                m_pTransferSocket = new CTransferSocket(m_pEngine, this, mode_resume_test);
                int const result = StartRawTransfer(
                    L"RETR " + pData->remotePath.FormatFilename(pData->remoteFile, !pData->tryAbsolutePath), pData);
                return result == WH_REPLY_WOULDBLOCK ? WH_REPLY_WOULDBLOCK : result;
            }
        }
    }
    return WH_REPLY_OK;
}

// Refines the result of a transfer and lets go of its resources. The order matters: the error text
// is read while the IO thread exists, the thread is stopped before the file is completed, and the
// time is set last. The returned code replaces the one passed in.
int CFtpControlSocket::CargoholdEnd(int nErrorCode) {
    auto* const pData = static_cast<CFtpCargoholdOpData*>(m_pCurOpData);
    if (pData->tranferCommandSent) {
        // A full disk or a similar local fault will not go away by trying again, so the error is
        // made critical and the system's reason is passed on.
        if (pData->transferEndReason == outcome_local_write_failure) {
            nErrorCode |= WH_REPLY_WRITEFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;
            pData->transferInitiated = true;
            if (pData->pIOThread)
                m_pEngine->SetFailureReason(pData->pIOThread->GetErrorText());
        } else if (pData->transferEndReason == outcome_command_refused && GetReplyCode() == 5) {
            // The server refused the transfer command with a 5xx reply, which is permanent. A
            // plain error becomes critical; a code with other flags, such as a cancellation, is
            // left as it is. A 4xx reply is temporary and takes the other branch.
            if (nErrorCode == WH_REPLY_ERROR)
                nErrorCode |= WH_REPLY_CRITICALERROR;
        } else
            pData->transferInitiated = true;
    }
    // The thread writes to the same file through its duplicated descriptor, so it has to be
    // finished before Complete below.
    if (pData->pIOThread) {
        pData->pIOThread->Destroy();
        delete pData->pIOThread;
        pData->pIOThread = nullptr;
    }
    // The descriptor is -1 if the local file was not opened, for example when the overwrite check
    // ended the transfer; there is nothing to complete then.
    if (pData->download && pData->downloadFile.GetFd() != -1) {
        int const error = pData->downloadFile.Complete(nErrorCode == WH_REPLY_OK);
        if (error) {
            wxString const reason(std::strerror(error), wxConvLocal);
            LogMessage(LogError, _("Could not move the downloaded file into place: %s"), reason);
            m_pEngine->SetFailureReason(reason);
            // The data arrived, but the file is not where it belongs, so even a successful
            // transfer turns into a write failure.
            nErrorCode = WH_REPLY_WRITEFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;
        } else if (nErrorCode == WH_REPLY_OK && pData->fileTime >= 0 &&
                   m_pEngine->GetOptions().GetOptionNumber(OPTION_PRESERVE_TIMESTAMPS)) {
            struct utimbuf times {};
            // fileTime counts milliseconds and utime takes seconds. This works on the final path
            // and so has to come after Complete; its result is not checked, as the download stands
            // without it.
            times.actime = times.modtime = static_cast<time_t>(pData->fileTime / 1000);
            utime(static_cast<const char*>(pData->localFile.fn_str()), &times);
        }
    }
    return nErrorCode;
}

// Hands the answer to a question back to the operation that asked it. False means that the answer
// was ignored or has ended the operation.
bool CFtpControlSocket::SetAsyncRequestReply(CAsyncRequestNotification* pNotification) {
    if (m_pCurOpData) {
        // The operation that asked may be gone and another one running by the time the answer
        // arrives; an answer nobody waits for must not change it.
        if (!m_pCurOpData->waitForAsyncRequest) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                 L"Not waiting for request reply, ignoring request reply %d",
                                 pNotification->requestNumber);
            return false;
        }
        // Cleared before the answer is acted on, because that may send the next command or raise
        // another question, which sets the flag anew.
        m_pCurOpData->waitForAsyncRequest = false;
    }
    switch (pNotification->GetRequestID()) {
    case reqId_fileexists:
        return SetFileExistsAction(static_cast<CFileExistsNotification*>(pNotification));
    case reqId_interactiveLogin: {
        // Both this case and the certificate belong to the logon only, and the cast below relies
        // on that operation being on top.
        if (!m_pCurOpData || m_pCurOpData->opId != cmd_connect) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                 L"No or invalid operation in progress, ignoring request reply %d",
                                 pNotification->requestNumber);
            return false;
        }
        auto* const login = static_cast<CInteractiveLoginNotification*>(pNotification);
        if (!login->passwordSet) {
            DoClose(WH_REPLY_CANCELED);
            return false;
        }
        // Only the password is taken from the answer; the user name stays as it was. Both it and
        // gotPassword must be set before the logon goes on.
        m_pCurrentServer->SetUser(m_pCurrentServer->GetUser(), login->server.GetPass());
        static_cast<CFtpLogonOpData*>(m_pCurOpData)->gotPassword = true;
        SendNextCommand();
        return true;
    }
    case reqId_certificate: {
        // The TLS state is checked as well, since a certificate can be answered only while the
        // handshake is held up for it.
        if (!m_pCurOpData || m_pCurOpData->opId != cmd_connect || m_tlsState != tls_certificate) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo,
                                 L"No or invalid operation in progress, ignoring request reply %d",
                                 pNotification->requestNumber);
            return false;
        }
        if (!static_cast<CCertificateNotification*>(pNotification)->m_trusted) {
            LogMessage(LogError, _("The server's certificate was not accepted"));
            // Closed with a critical error: the certificate was refused, and connecting again
            // would only raise the same question.
            DoClose(WH_REPLY_CRITICALERROR);
            return false;
        }
        TlsReady();
        return true;
    }
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"Unknown request %d", pNotification->GetRequestID());
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return false;
    }
}
