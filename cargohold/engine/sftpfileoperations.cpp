// The SFTP operations that change the remote side without moving file contents: delete, remove directory, make
// directory (with its missing parents), rename and change permissions. Each patches the caches so that later
// listings and directory changes stay true without asking the server.

#include "sftpcontrolsocket.h"

#include "directorycache.h"
#include "engineprivate.h"
#include "pathcache.h"

#include <wx/datetime.h>
#include <wx/intl.h>

namespace {

// UNow keeps milliseconds, where wxDateTime::Now stops at whole seconds. The first GetValue yields
// a wxLongLong, the second its native integer.
std::int64_t NowMilliseconds() {
    return wxDateTime::UNow().GetValue().GetValue();
}

} // namespace

// Delete

int CSftpControlSocket::Delete(const CServerPath& path, const std::vector<wxString>& files) {
    // The operation holds its own list of names and replaces whatever m_pCurOpData pointed to. The
    // list is worked off from the front: DeleteSend requests the first name, DeleteParseResponse
    // drops it and starts the next.
    auto* const data = new CSftpDeleteOpData;
    data->path = path;
    data->files = files;
    delete m_pCurOpData;
    m_pCurOpData = data;
    return SendNextCommand();
}

// Sends one rm request for the first remaining name; its reply is handled by DeleteParseResponse.
// An empty list or an empty first name ends the whole operation, so names behind it are not tried.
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
    // A negative time means that no request has been prepared yet, so the first notification
    // interval is measured from the first file.
    if (data->lastNotificationTime < 0)
        data->lastNotificationTime = NowMilliseconds();
    CDirCache cache;
    // Done before the request, because the outcome is unknown until the reply. If the deletion
    // fails, the cached entry stays invalidated; if it succeeds, DeleteParseResponse removes it.
    cache.InvalidateFile(*m_pCurrentServer, data->path, file);
    wxString const quoted = QuoteFilename(name);
    if (!SendCommand(L"rm " + WildcardEscape(quoted), L"rm " + quoted))
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

// Handles the reply for the first name and moves on whether or not it succeeded. One failure does
// not stop the remaining deletions, but deleteFailed stays set, so the operation then ends with
// WH_REPLY_ERROR.
int CSftpControlSocket::DeleteParseResponse(bool successful, const wxString&) {
    auto* const data = static_cast<CSftpDeleteOpData*>(m_pCurOpData);
    if (successful) {
        CDirCache cache;
        cache.RemoveFile(*m_pCurrentServer, data->path, data->files.front());
        std::int64_t const now = NowMilliseconds();
        // Limits listing notifications during a long deletion to one per second. With the clock
        // started at 5000, a reply at 5400 only marks a notification as pending; one at 6100 sends
        // it and restarts the clock, so the next is due from 7100 on.
        if (data->lastNotificationTime >= 0 && now - data->lastNotificationTime >= 1000) {
            m_pEngine->SendDirectoryListingNotification(data->path, false, true, false);
            data->notificationPending = false;
            data->lastNotificationTime = now;
        } else
            data->notificationPending = true;
    } else
        data->deleteFailed = true;
    // Erasing the front is what advances the operation. It has to follow RemoveFile, which still
    // reads the name from there.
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

    // A path the cache already knows is preferred to one built by appending subDir. The lookup has
    // to come before InvalidatePath below, which invalidates the very entry it asks for.
    CPathCache pathCache;
    CServerPath fullPath = pathCache.Lookup(*m_pCurrentServer, path, subDir);
    if (fullPath.IsEmpty()) {
        fullPath = path;
        // An empty subDir is refused as well, since without a name the rmdir would not point at a
        // child of path.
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

    // The request carries the full path, so unlike Rename and Chmod this operation needs no
    // ChangeDir first.
    wxString const quoted = QuoteFilename(fullPath.GetPath());
    if (!SendCommand(L"rmdir " + WildcardEscape(quoted), L"rmdir " + quoted))
        return ResetOperation(m_sendFailure);
    return WH_REPLY_WOULDBLOCK;
}

// On success the entry leaves the cached parent listing before the notification goes out, so a
// receiver that reads the cache finds it gone. On failure the invalidations made by RemoveDir stay
// in place.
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
    // Mkdir can also run as a step of another operation, which is then kept in pNextOpData below;
    // the status line is written only when there is none.
    if (!m_pCurOpData)
        LogMessage(LogStatus, _("Creating directory '%s'..."), path.GetPath());

    auto* const data = new CSftpMkdirOpData;
    data->path = path;
    if (!m_CurrentPath.IsEmpty()) {
        // A session standing in path or beneath it shows that path exists, so no request is
        // needed: for path /a/b and current directory /a/b/c this returns at once. The data is not
        // linked into the operation chain yet, hence the direct delete.
        if (m_CurrentPath == path || m_CurrentPath.IsSubdirOf(path, false)) {
            delete data;
            return WH_REPLY_OK;
        }
        // Sets the upper bound of the parent search, because what path shares with the current
        // directory is taken to exist. For path /a/b/c/d and current directory /a/x it is /a. With
        // no known current directory it stays empty and the search can climb until a path has no
        // parent.
        if (m_CurrentPath.IsParentOf(path, false))
            data->commonParent = m_CurrentPath;
        else
            data->commonParent = path.GetCommonParent(m_CurrentPath);
    }
    if (path.HasParent()) {
        data->currentPath = path.GetParent();
        data->segments.push_back(path.GetLastSegment());
        // When the session already stands in the parent, the cd is skipped and the first request
        // is the mkdir itself.
        data->opState = data->currentPath == m_CurrentPath ? CSftpMkdirOpData::mkd_mkdsub
                                                           : CSftpMkdirOpData::mkd_findparent;
    } else
        data->opState = CSftpMkdirOpData::mkd_tryfull;

    data->pNextOpData = m_pCurOpData;
    m_pCurOpData = data;
    return SendNextCommand();
}

// Sends the request that belongs to the current state and leaves the state alone;
// MkdirParseResponse chooses the next one. When the cache lock is not obtained nothing is sent, so
// a later call resumes at the same step.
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
        // The helper's directory is uncertain until the cd is answered. MkdirParseResponse sets
        // the member again on success; after a failed cd it stays empty, so nothing builds on a
        // stale directory.
        m_CurrentPath.Clear();
        sent = SendCommand(L"cd " + QuoteFilename(data->currentPath.GetPath()));
        break;
    case CSftpMkdirOpData::mkd_mkdsub:
        // A bare name, relative to the directory just entered or already current. The list is not
        // empty here: Mkdir puts in one name, the search only adds more, and mkd_cwdsub is chosen
        // only while names remain.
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

// For path /a/b/c/d with only /a/b existing and the session in /a: cd /a/b/c fails, so c goes in
// front of d and cd /a/b is tried. That succeeds, then follow mkdir c, cd /a/b/c and mkdir d,
// after which no segments are left and the operation ends.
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
        // A refused step is not final: mkd_tryfull sends the full path once and its reply decides
        // the result. That state leads to no other, so the fallback cannot loop.
        if (!successful) {
            data->opState = CSftpMkdirOpData::mkd_tryfull;
            return MkdirSend();
        }
        if (data->segments.empty()) {
            LogMessage(LogTraceWarning, L"  pData->segments is empty");
            return ResetOperation(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR);
        }
        CDirCache cache;
        // The cache update and the notification need currentPath while it is still the parent.
        // Only afterwards is it extended to the new directory, which mkd_cwdsub enters if more
        // segments follow.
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
    // Set before ChangeDir, since RenameSend accepts no other state. Any result but WH_REPLY_OK is
    // passed straight on, and no mv is started from here.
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
    // The target is invalidated too, as a cached entry of that name may no longer be true after
    // the move.
    cache.InvalidateFile(*m_pCurrentServer, command.GetToPath(), command.GetToFile());

    wxString const from = QuoteFilename(command.GetFromPath().FormatFilename(command.GetFromFile(), !data->useAbsolute));
    // The session stands in the source directory, so the target may go without its path only if
    // both directories are the same. useAbsolute forces full paths for both names.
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
    // Only the source is escaped, as it names an existing object that must not be matched as a
    // pattern; the target is a new name and is sent just quoted.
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
    // A move between directories changes two listings; within one directory a second notification
    // would only repeat the first.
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
    // As in Rename, the state must be in place before ChangeDir, because ChmodSend rejects any
    // value but 1.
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
    // The cached entry is touched before the request, whatever the outcome; ChmodParseResponse
    // leaves the cache alone and sends no notification.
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
