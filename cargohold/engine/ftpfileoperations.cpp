// The FTP operations that change the remote side without a data connection: delete, remove directory,
// make directory (with its missing parents), rename, change permissions and raw commands. Each patches the
// caches so later listings and directory changes stay true without asking the server.

#include "ftpcontrolsocket.h"

#include "directorycache.h"
#include "engineprivate.h"
#include "pathcache.h"

#include <wx/intl.h>

namespace {

// GetReplyCode gives only the first digit of the reply. Class 3 has to count as success because
// "RNFR" is answered with 350, which asks for the "RNTO" that completes it. A 0, meaning no reply,
// falls on the failure side.
bool PositiveClass(int code) {
    return code == 2 || code == 3;
}

} // namespace

// Delete

int CFtpControlSocket::Delete(const CServerPath& path, const std::vector<wxString>& files) {
    auto* const pData = new CFtpDeleteOpData;
    m_pCurOpData = pData;
    pData->path = path;
    pData->files.assign(files.begin(), files.end());
    pData->omitPath = true;
    // The operation is already in m_pCurOpData at this point, so a directory change that has to
    // wait for the server can hand its result to DeleteSubcommandResult later. Only an immediate
    // WH_REPLY_OK continues from here.
    int const result = ChangeDir(pData->path);
    if (result != WH_REPLY_OK)
        return result;
    return SendNextCommand();
}

int CFtpControlSocket::DeleteSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::DeleteSubcommandResult()");
    auto* const pData = static_cast<CFtpDeleteOpData*>(m_pCurOpData);
    // A failed directory change does not end the deletion. The names are then sent with their full
    // path, since the session's working directory cannot be relied on.
    if (prevResult != WH_REPLY_OK)
        pData->omitPath = false;
    return SendNextCommand();
}

// Sends one "DELE" for the front of the queue. The name stays queued until its reply is in,
// because DeleteParseResponse reads it again to patch the cache.
int CFtpControlSocket::DeleteSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::DeleteSend()");
    auto* const pData = static_cast<CFtpDeleteOpData*>(m_pCurOpData);
    if (pData->files.empty() || pData->files.front().empty()) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceInfo, L"Empty filename");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    wxString const& file = pData->files.front();
    wxString const filename = pData->path.FormatFilename(file, pData->omitPath);
    if (filename.empty()) {
        LogMessage(LogError, _("Filename cannot be constructed for directory %s and filename %s"),
                   pData->path.GetPath(), file);
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    // Set at the first command only, so the one-second interval between view refreshes starts with
    // the deletions and not with the directory change before them.
    if (!pData->m_time.IsValid())
        pData->m_time = wxDateTime::UNow();
    // Done before sending, so that a connection lost between command and reply does not leave the
    // cache vouching for a file that may be gone.
    CDirCache().InvalidateFile(*m_pCurrentServer, pData->path, file);
    return SendCommand(L"DELE " + filename) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

// Handles the reply for the front file, then moves on to the next. With the first command at 0 s
// and successes at 0.4, 0.9 and 1.3 s, the first two only set m_needSendListing; the third
// notifies at once, clears the flag and restarts the interval at 1.3 s.
int CFtpControlSocket::DeleteParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::DeleteParseResponse()");
    auto* const pData = static_cast<CFtpDeleteOpData*>(m_pCurOpData);
    if (PositiveClass(GetReplyCode())) {
        CDirCache().RemoveFile(*m_pCurrentServer, pData->path, pData->files.front());
        wxDateTime const now = wxDateTime::UNow();
        // A long run of deletions refreshes the owner's view about once a second, and once at the end.
        if (!now.IsValid() || !pData->m_time.IsValid() || (now - pData->m_time).GetMilliseconds() < 1000)
            pData->m_needSendListing = true;
        else {
            m_pEngine->SendDirectoryListingNotification(pData->path, false, true, false);
            pData->m_time = now;
            pData->m_needSendListing = false;
        }
    } else
        pData->m_deleteFailed = true;

    // The file leaves the queue whether or not it was deleted, so one refusal does not stop the
    // rest.
    pData->files.pop_front();
    if (!pData->files.empty())
        return SendNextCommand();
    // A single failed file makes the whole batch report an error, even when the others were
    // deleted.
    return ResetOperation(pData->m_deleteFailed ? WH_REPLY_ERROR : WH_REPLY_OK);
}

// Remove directory

int CFtpControlSocket::RemoveDir(const CServerPath& path, const wxString& subDir) {
    auto* const pData = new CFtpRemoveDirOpData;
    m_pCurOpData = pData;
    pData->path = path;
    pData->subDir = subDir;
    pData->omitPath = true;
    // Kept apart from path, which RemoveDirSubcommandResult may replace. For path /a and subDir b
    // this holds /a/b, the argument used when the directory change fails. A name that cannot be
    // appended ends the operation before anything is sent.
    pData->fullPath = path;
    if (!pData->fullPath.AddSegment(subDir)) {
        LogMessage(LogError, _("Path cannot be constructed for directory %s and subdir %s"), path.GetPath(), subDir);
        ResetOperation(WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    int const result = ChangeDir(pData->path);
    if (result != WH_REPLY_OK)
        return result;
    return SendNextCommand();
}

int CFtpControlSocket::RemoveDirSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RemoveDirSubcommandResult()");
    auto* const pData = static_cast<CFtpRemoveDirOpData*>(m_pCurOpData);
    // After a successful change, path takes the directory the session really is in, which can
    // differ from the requested one, for example behind a link. The cache calls that follow use it
    // as their key. After a failure the requested path stays and the full path is sent.
    if (prevResult != WH_REPLY_OK)
        pData->omitPath = false;
    else
        pData->path = m_CurrentPath;
    return SendNextCommand();
}

int CFtpControlSocket::RemoveDirSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RemoveDirSend()");
    auto* const pData = static_cast<CFtpRemoveDirOpData*>(m_pCurOpData);
    CDirCache().InvalidateFile(*m_pCurrentServer, pData->path, pData->subDir);
    CPathCache pathCache;
    // The path cache may know that the subdirectory leads somewhere other than its plain name
    // suggests. Without an entry, the target is simply the parent with the name appended. The
    // lookup must come before InvalidatePath below, which discards that very entry.
    CServerPath target = pathCache.Lookup(*m_pCurrentServer, pData->path, pData->subDir);
    if (target.IsEmpty()) {
        target = pData->path;
        target.AddSegment(pData->subDir);
    }
    // Working directories remembered for the target are dropped before the command goes out, so
    // they are not relied on even if the reply never arrives.
    m_pEngine->InvalidateCurrentWorkingDirs(target);
    pathCache.InvalidatePath(*m_pCurrentServer, pData->path, pData->subDir);
    wxString const argument = pData->omitPath ? pData->subDir : pData->fullPath.GetPath();
    return SendCommand(L"RMD " + argument) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

int CFtpControlSocket::RemoveDirParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RemoveDirParseResponse()");
    auto* const pData = static_cast<CFtpRemoveDirOpData*>(m_pCurOpData);
    // A refusal leaves the earlier invalidations in place; they cost a fresh query at most, while
    // the cached listing keeps its entry.
    if (!PositiveClass(GetReplyCode()))
        return ResetOperation(WH_REPLY_ERROR);
    CDirCache().RemoveDir(*m_pCurrentServer, pData->path, pData->subDir);
    m_pEngine->SendDirectoryListingNotification(pData->path, false, true, false);
    return ResetOperation(WH_REPLY_OK);
}

// Make directory: find a parent that exists, then create and enter the missing directories one by one;
// when any of that fails, try "MKD" with the full path.

int CFtpControlSocket::Mkdir(const CServerPath& path) {
    // Another operation can be running here, since Mkdir may be started as a step of it; the
    // status line is then left out.
    if (!m_pCurOpData)
        LogMessage(LogStatus, _("Creating directory '%s'..."), path.GetPath());

    auto* const pData = new CMkdirOpData;
    pData->path = path;
    if (!m_CurrentPath.IsEmpty()) {
        // Being in the directory, or somewhere below it, proves that it exists, so nothing is
        // sent. The data is not yet linked into the operation stack and must be deleted here.
        if (m_CurrentPath == path || path.IsParentOf(m_CurrentPath, false)) {
            delete pData;
            return WH_REPLY_OK;
        }
        // The common parent limits the upward search in MkdirParseResponse. With the session in
        // /a/b and a target of /a/c/d it is /a. When the current path is unknown it stays empty
        // and the search can go up to the root.
        if (m_CurrentPath.IsParentOf(path, false))
            pData->commonParent = m_CurrentPath;
        else
            pData->commonParent = path.GetCommonParent(m_CurrentPath);
    }
    if (path.HasParent()) {
        // A target of /a/c/d starts with currentPath /a/c and the single segment d. If the session
        // is already in /a/c, the "CWD" is skipped and "MKD d" goes out first.
        pData->currentPath = path.GetParent();
        pData->segments.push_back(path.GetLastSegment());
        pData->opState = pData->currentPath == m_CurrentPath ? mkdir_makesub : mkdir_seekparent;
    } else
        pData->opState = mkdir_full;

    // Stacks this operation on top of the one that asked for it, if there is one.
    pData->pNextOpData = m_pCurOpData;
    m_pCurOpData = pData;
    return SendNextCommand();
}

int CFtpControlSocket::MkdirSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::MkdirSend");
    auto* const pData = static_cast<CMkdirOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", pData->opState);
    // No command goes out until the cache lock is held; the state is unchanged, so a later call
    // starts at the same step.
    if (!pData->holdsLock && !TryLockCache(LOCK_REASON_MKDIR, pData->path))
        return WH_REPLY_WOULDBLOCK;

    wxString command;
    switch (pData->opState) {
    case mkdir_seekparent:
    case mkdir_entersub:
        // From sending "CWD" until its reply, the server's directory is uncertain. Clearing first
        // means a refusal or a lost reply leaves the path unknown instead of wrong.
        m_CurrentPath.Clear();
        command = L"CWD " + pData->currentPath.GetPath();
        break;
    case mkdir_makesub:
        // A bare name is enough because this state is reached only with the session in
        // currentPath.
        command = L"MKD " + pData->segments.front();
        break;
    case mkdir_full:
        command = L"MKD " + pData->path.GetPath();
        break;
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"unknown op state: %d", pData->opState);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    return SendCommand(command) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

// Moves the state on by one reply. For /a/b/c where only /a exists and the session is in /: "CWD
// /a/b" fails, segments become b, c; "CWD /a" works; "MKD b", "CWD /a/b" and "MKD c" follow, and
// the empty queue ends the operation.
int CFtpControlSocket::MkdirParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::MkdirParseResonse");
    auto* const pData = static_cast<CMkdirOpData*>(m_pCurOpData);
    LogMessage(LogTraceDebug, L"  state = %d", pData->opState);
    int const code = GetReplyCode();

    switch (pData->opState) {
    case mkdir_seekparent:
        if (PositiveClass(code)) {
            m_CurrentPath = pData->currentPath;
            pData->opState = mkdir_makesub;
        } else if (pData->currentPath == pData->commonParent || !pData->currentPath.HasParent())
            pData->opState = mkdir_full;
        else {
            // Added at the front so that the queue runs from the outermost missing directory to
            // the innermost.
            pData->segments.push_front(pData->currentPath.GetLastSegment());
            pData->currentPath = pData->currentPath.GetParent();
        }
        break;
    case mkdir_makesub: {
        bool exists = PositiveClass(code);
        if (!exists) {
            // Mid(4) skips the three digits and the separator. Servers refuse an existing
            // directory with an error, so the text decides. A phrase that also occurs in the path
            // proves nothing, as the server may only be quoting it: for /x/file exists, "cannot
            // create /x/file exists" is no match.
            wxString const text = m_replies.Reply().Mid(4).Lower();
            wxString const path = pData->path.GetPath().Lower();
            exists = text == L"directory already exists" ||
                     (text.Find(L"already exists") != wxNOT_FOUND && path.Find(L"already exists") == wxNOT_FOUND) ||
                     (text.Find(L"file exists") != wxNOT_FOUND && path.Find(L"file exists") == wxNOT_FOUND);
        }
        if (!exists) {
            pData->opState = mkdir_full;
            break;
        }
        if (pData->segments.empty()) {
            LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"  pData->segments is empty");
            ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
            return WH_REPLY_ERROR;
        }
        // Also runs for a directory that existed before, which the cached listing might lack.
        CDirCache().UpdateFile(*m_pCurrentServer, pData->currentPath, pData->segments.front(), true, CDirCache::dir);
        m_pEngine->SendDirectoryListingNotification(pData->currentPath, false, true, false);
        pData->currentPath.AddSegment(pData->segments.front());
        pData->segments.pop_front();
        // The last directory is created but not entered, so the session ends up in its parent.
        if (pData->segments.empty())
            return ResetOperation(WH_REPLY_OK);
        pData->opState = mkdir_entersub;
        break;
    }
    case mkdir_entersub:
        if (PositiveClass(code)) {
            m_CurrentPath = pData->currentPath;
            pData->opState = mkdir_makesub;
        } else
            pData->opState = mkdir_full;
        break;
    case mkdir_full:
        // The full-path attempt is the last resort, and its reply alone decides the result.
        return ResetOperation(PositiveClass(code) ? WH_REPLY_OK : WH_REPLY_ERROR);
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"unknown op state: %d", pData->opState);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    return SendNextCommand();
}

// Rename

int CFtpControlSocket::Rename(const CRenameCommand& command) {
    // Unlike Mkdir, a rename does not stack on a running operation; it resets it with an internal
    // error.
    if (m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"m_pCurOpData not empty");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    LogMessage(LogStatus, _("Renaming '%s' to '%s'"), command.GetFromPath().FormatFilename(command.GetFromFile()),
               command.GetToPath().FormatFilename(command.GetToFile()));
    auto* const pData = new CFtpRenameOpData(command);
    // State 1 sends "RNFR" and state 2 sends "RNTO".
    pData->opState = 1;
    m_pCurOpData = pData;
    int const result = ChangeDir(command.GetFromPath());
    if (result != WH_REPLY_OK)
        return result;
    return SendNextCommand();
}

int CFtpControlSocket::RenameSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RenameSubcommandResult()");
    if (prevResult != WH_REPLY_OK)
        static_cast<CFtpRenameOpData*>(m_pCurOpData)->m_useAbsolute = true;
    return SendNextCommand();
}

int CFtpControlSocket::RenameSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RenameSend()");
    auto* const pData = static_cast<CFtpRenameOpData*>(m_pCurOpData);
    CRenameCommand const& cmd = pData->m_cmd;
    switch (pData->opState) {
    case 1:
        return SendCommand(L"RNFR " + cmd.GetFromPath().FormatFilename(cmd.GetFromFile(), !pData->m_useAbsolute))
                   ? WH_REPLY_WOULDBLOCK
                   : WH_REPLY_ERROR;
    case 2: {
        CDirCache cache;
        cache.InvalidateFile(*m_pCurrentServer, cmd.GetFromPath(), cmd.GetFromFile());
        cache.InvalidateFile(*m_pCurrentServer, cmd.GetToPath(), cmd.GetToFile());
        CPathCache pathCache;
        // As in RemoveDirSend, the real target is looked up while the path cache still has its
        // entry. This matters when the renamed item is a directory that is remembered as a working
        // directory.
        CServerPath target = pathCache.Lookup(*m_pCurrentServer, cmd.GetFromPath(), cmd.GetFromFile());
        if (target.IsEmpty()) {
            target = cmd.GetFromPath();
            target.AddSegment(cmd.GetFromFile());
        }
        m_pEngine->InvalidateCurrentWorkingDirs(target);
        pathCache.InvalidatePath(*m_pCurrentServer, cmd.GetFromPath(), cmd.GetFromFile());
        pathCache.InvalidatePath(*m_pCurrentServer, cmd.GetToPath(), cmd.GetToFile());
        // The session is in the source directory, so a bare new name is right only when both
        // directories are the same. Moving x from /a to /b sends "RNFR x" and then "RNTO /b/x".
        bool const omit = !pData->m_useAbsolute && cmd.GetFromPath() == cmd.GetToPath();
        return SendCommand(L"RNTO " + cmd.GetToPath().FormatFilename(cmd.GetToFile(), omit)) ? WH_REPLY_WOULDBLOCK
                                                                                              : WH_REPLY_ERROR;
    }
    default:
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"unknown op state: %d", pData->opState);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
}

int CFtpControlSocket::RenameParseResponse() {
    auto* const pData = static_cast<CFtpRenameOpData*>(m_pCurOpData);
    if (!PositiveClass(GetReplyCode()))
        return ResetOperation(WH_REPLY_ERROR);
    // The first accepted reply only confirms the source name. The caches and views are patched
    // after the second one, when the rename has happened.
    if (pData->opState == 1) {
        pData->opState = 2;
        return SendNextCommand();
    }
    CRenameCommand const& cmd = pData->m_cmd;
    CDirCache().Rename(*m_pCurrentServer, cmd.GetFromPath(), cmd.GetFromFile(), cmd.GetToPath(), cmd.GetToFile());
    m_pEngine->SendDirectoryListingNotification(cmd.GetFromPath(), false, true, false);
    // A rename within one directory notifies once, not twice.
    if (cmd.GetFromPath() != cmd.GetToPath())
        m_pEngine->SendDirectoryListingNotification(cmd.GetToPath(), false, true, false);
    return ResetOperation(WH_REPLY_OK);
}

// Change permissions

int CFtpControlSocket::Chmod(const CChmodCommand& command) {
    if (m_pCurOpData) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"m_pCurOpData not empty");
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    LogMessage(LogStatus, _("Set permissions of '%s' to '%s'"), command.GetPath().FormatFilename(command.GetFile()),
               command.GetPermission());
    auto* const pData = new CFtpChmodOpData(command);
    pData->opState = 1;
    m_pCurOpData = pData;
    int const result = ChangeDir(command.GetPath());
    if (result != WH_REPLY_OK)
        return result;
    return SendNextCommand();
}

int CFtpControlSocket::ChmodSubcommandResult(int prevResult) {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ChmodSubcommandResult()");
    // Without the directory change, the file is addressed by its full path.
    if (prevResult != WH_REPLY_OK)
        static_cast<CFtpChmodOpData*>(m_pCurOpData)->m_useAbsolute = true;
    return SendNextCommand();
}

int CFtpControlSocket::ChmodSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::ChmodSend()");
    auto* const pData = static_cast<CFtpChmodOpData*>(m_pCurOpData);
    if (pData->opState != 1) {
        LogMessageWithSource(__FILE__, __LINE__, LogTraceWarning, L"unknown op state: %d", pData->opState);
        ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        return WH_REPLY_ERROR;
    }
    CChmodCommand const& cmd = pData->m_cmd;
    // The permission text is passed on unchanged, giving for example "SITE CHMOD 644 name".
    return SendCommand(L"SITE CHMOD " + cmd.GetPermission() + L" " +
                       cmd.GetPath().FormatFilename(cmd.GetFile(), !pData->m_useAbsolute))
               ? WH_REPLY_WOULDBLOCK
               : WH_REPLY_ERROR;
}

int CFtpControlSocket::ChmodParseResponse() {
    auto* const pData = static_cast<CFtpChmodOpData*>(m_pCurOpData);
    if (!PositiveClass(GetReplyCode()))
        return ResetOperation(WH_REPLY_ERROR);
    // The command names either a file or a directory without saying which, hence the unknown type.
    CDirCache().UpdateFile(*m_pCurrentServer, pData->m_cmd.GetPath(), pData->m_cmd.GetFile(), false,
                           CDirCache::unknown);
    return ResetOperation(WH_REPLY_OK);
}

// Raw command

int CFtpControlSocket::RawCommand(const wxString& command) {
    m_pCurOpData = new CRawCommandOpData(command);
    return SendNextCommand();
}

int CFtpControlSocket::RawCommandSend() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RawCommandSend");
    auto* const pData = static_cast<CRawCommandOpData*>(m_pCurOpData);
    // A raw command can change anything on the server, so all that is remembered about it is
    // dropped before sending: listings, paths, the working directory and the last transfer type,
    // which returns to its initial -1.
    CDirCache().InvalidateServer(*m_pCurrentServer);
    CPathCache().InvalidateServer(*m_pCurrentServer);
    m_CurrentPath.Clear();
    m_lastTypeBinary = -1;
    // A typed password must not end up readable in the log.
    wxString const verb = pData->m_command.BeforeFirst(' ').Upper();
    // The verb is uppercased first, so "pass" is masked like "PASS".
    bool const mask = verb == L"PASS" || verb == L"ACCT";
    return SendCommand(pData->m_command, mask) ? WH_REPLY_WOULDBLOCK : WH_REPLY_ERROR;
}

int CFtpControlSocket::RawCommandParseResponse() {
    LogMessage(LogTraceVerbose, L"CFtpControlSocket::RawCommandParseResponse");
    // Class 3 counts as success here too, so a raw "USER" answered with 331 does not report an
    // error.
    return ResetOperation(PositiveClass(GetReplyCode()) ? WH_REPLY_OK : WH_REPLY_ERROR);
}
