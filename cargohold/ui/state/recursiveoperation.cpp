/*
 * Drives the walk as a chain of requests and answers over one list, m_dirsToVisit. StartOperation
 * checks and stores the settings, then ProcessNextDirectory requests a listing for the front
 * entry. The answer comes back through HandleStateEvent or HandleListingFailure, whose handling
 * takes that entry off, acts on it and calls ProcessNextDirectory again. Sub-directories go in at
 * the front, so the walk is depth first. Directories must be queued before StartOperation; when
 * the list runs dry, StopOperation resets the walk and m_finalDir is listed.
 */
#include "state/recursiveoperation.h"

#include "app/localnames.h"
#include "commands.h"
#include "directorylisting.h"
#include "state/commandqueue.h"
#include "state/queuetarget.h"

#include <wx/filename.h>

namespace {

// Relies on the four transfer modes having the adjacent values 1 to 4; a mode inserted between
// them would count as a transfer.
bool IsTransferMode(int mode) {
    return mode >= RECURSE_DOWNLOAD && mode <= RECURSE_ADD_TO_QUEUE_FLAT;
}

bool IsQueueOnly(int mode) {
    return mode == RECURSE_ADD_TO_QUEUE || mode == RECURSE_ADD_TO_QUEUE_FLAT;
}

// The modes whose local directories follow the remote tree.
bool IsTreeMode(int mode) {
    return mode == RECURSE_DOWNLOAD || mode == RECURSE_ADD_TO_QUEUE;
}

// Names a listing may hold that never stand for a sub-directory: the directory itself, its parent, and
// names no server path can take as one segment.
bool IsWalkableName(const wxString& name) {
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == wxString::npos &&
           name.find(L'\0') == wxString::npos;
}

} // namespace

CRecursiveOperation::CRecursiveOperation(CContextState* state) : CStateEventHandler(state) {
    // Registered as not blockable, so the walk goes on while BlockHandlers silences other handlers
    // of these notifications.
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, false);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_LINK_IS_FILE, false);
}

CRecursiveOperation::~CRecursiveOperation() {
    SetPermissionsDialog(nullptr);
}

// Owns the choice it is given. Passing the pointer already held releases nothing, or the walk
// would keep a destroyed object.
void CRecursiveOperation::SetPermissionsDialog(CChmodChoice* dialog) {
    if (m_chmodDialog && m_chmodDialog != dialog)
        m_chmodDialog->Release();
    m_chmodDialog = dialog;
}

void CRecursiveOperation::QueueDirectory(const CServerPath& parent, const wxString& subdir,
                                         const CLocalPathName& localDir, bool isLink) {
    CDirToVisit dir;
    dir.parent = parent;
    dir.subdir = subdir;
    dir.localDir = localDir;
    dir.link = isLink ? 2 : 0;
    m_dirsToVisit.push_back(dir);
}

void CRecursiveOperation::QueueRestrictedDirectory(const CServerPath& path, const wxString& restrict, bool recurse) {
    CDirToVisit dir;
    dir.parent = path;
    dir.restrict = restrict;
    dir.recurse = recurse;
    m_dirsToVisit.push_back(dir);
}

// The checks come before the first change, so a refused start leaves directories queued before in
// m_dirsToVisit, until a later start walks them or StopOperation clears them.
void CRecursiveOperation::StartOperation(int mode, const CServerPath& startDir, const std::vector<CFilterRule>& filters,
                                         bool allowParent, const CServerPath& finalDir, bool strictNames) {
    CContextState* const state = GetBoundState();
    if (m_mode != RECURSE_NONE || !state || !state->IsRemoteConnected() || startDir.IsEmpty())
        return;
    if (mode <= RECURSE_NONE || mode > RECURSE_LIST)
        return;
    if (mode == RECURSE_CHMOD && !m_chmodDialog)
        return;
    if (IsTransferMode(mode) && !m_queue)
        return;
    if (m_dirsToVisit.empty())
        return;

    // Set before the notification, because a handler may ask IsRemoteIdle, which reads the mode
    // and must already report busy.
    m_mode = mode;
    state->NotifyHandlers(STATENOTIFY_REMOTE_IDLE);

    m_startDir = startDir;
    m_finalDir = finalDir.IsEmpty() ? startDir : finalDir;
    m_allowParent = allowParent;
    m_strictNames = strictNames;
    m_filters = filters;

    ProcessNextDirectory();
}

void CRecursiveOperation::StopOperation() {
    if (m_mode != RECURSE_NONE) {
        m_mode = RECURSE_NONE;
        if (CContextState* state = GetBoundState())
            state->NotifyHandlers(STATENOTIFY_REMOTE_IDLE);
    }
    m_dirsToVisit.clear();
    m_visitedDirs.clear();
    SetPermissionsDialog(nullptr);
}

bool CRecursiveOperation::SwitchMode(int mode) {
    if (mode != RECURSE_ADD_TO_QUEUE && mode != RECURSE_ADD_TO_QUEUE_FLAT && m_mode != RECURSE_DOWNLOAD &&
        m_mode != RECURSE_DOWNLOAD_FLAT)
        return false;
    m_mode = mode;
    return true;
}

// Takes ownership of the command: without a command queue it is deleted here.
void CRecursiveOperation::QueueCommand(CCommand* command) {
    CContextState* const state = GetBoundState();
    CEngineCommandQueue* const queue = state ? state->GetCommandQueue() : nullptr;
    if (!queue) {
        delete command;
        return;
    }
    queue->QueueCommand(command);
}

// Removal steps are issued without waiting for an answer. For a directory a that holds b, the list
// goes from "a" to "b, remove a" and then to "remove b, remove a"; this one loop then issues both
// removals, b first.
bool CRecursiveOperation::ProcessNextDirectory() {
    if (m_mode == RECURSE_NONE)
        return false;

    while (!m_dirsToVisit.empty()) {
        const CDirToVisit& dir = m_dirsToVisit.front();
        if (m_mode == RECURSE_DELETE && !dir.doVisit) {
            // Built before pop_front, which destroys the entry that dir refers to.
            CCommand* const removal = new CRemoveDirCommand(dir.parent, dir.subdir);
            m_dirsToVisit.pop_front();
            QueueCommand(removal);
            continue;
        }
        // The front entry stays until its listing or its failure arrives.
        QueueCommand(new CListCommand(dir.parent, dir.subdir, dir.link ? LIST_LINK : 0));
        return true;
    }

    // Copied first, so the closing listing does not depend on what handlers notified by
    // StopOperation change. It arrives with the mode at RECURSE_NONE and is therefore not walked.
    const CServerPath finalDir = m_finalDir;
    StopOperation();
    QueueCommand(new CListCommand(finalDir, wxString(), 0));
    return false;
}

// Judges the path of the listing received, not the one requested. An entry with its own start_dir
// is measured against that alone. Otherwise m_startDir is the bound, and the extra test admits
// m_startDir itself when m_allowParent is set.
bool CRecursiveOperation::IsWithinOperationRoot(const CServerPath& path, CDirToVisit& dir) const {
    if (!dir.start_dir.IsEmpty())
        return path.IsSubdirOf(dir.start_dir, false);
    if (path.IsSubdirOf(m_startDir, false))
        return true;
    if (m_allowParent && path == m_startDir)
        return true;
    if (dir.link == 2) {
        // A link the user chose: its resolved target bounds everything below it.
        dir.start_dir = path;
        return true;
    }
    return false;
}

std::optional<wxString> CRecursiveOperation::LocalName(const wxString& remote, const CServerPath& dir,
                                                       bool isDir) const {
    const wxString local = LocalNameForRemote(remote, dir.GetType(), isDir);
    if (local.empty())
        return std::nullopt;
    return local;
}

// A null listing ends the walk. A failed one changes nothing here: the front entry stays for
// HandleListingFailure, which decides on a second attempt.
void CRecursiveOperation::ProcessListing(const CDirListing* listing) {
    if (!listing) {
        StopOperation();
        return;
    }
    if (m_mode == RECURSE_NONE || listing->m_failed)
        return;
    CContextState* const state = GetBoundState();
    if (!state || !state->IsRemoteConnected() || m_dirsToVisit.empty()) {
        StopOperation();
        return;
    }

    CDirToVisit dir = m_dirsToVisit.front();
    m_dirsToVisit.pop_front();

    if (!IsWithinOperationRoot(listing->m_path, dir)) {
        ProcessNextDirectory();
        return;
    }

    // The removal step goes to the front before the sub-directories do, so they are handled ahead
    // of it. It is added after the root check, so a directory outside the bound gets none, and
    // neither does an entry with an empty subdir.
    if (m_mode == RECURSE_DELETE && dir.doVisit && !dir.subdir.empty()) {
        CDirToVisit removal = dir;
        removal.doVisit = false;
        m_dirsToVisit.push_front(removal);
    }

    // The link test comes first, so the target of a link that is only listed is not recorded as
    // visited and can still be walked as a real directory. A path already in the set is skipped,
    // which ends loops.
    if ((dir.link && !dir.recurse) || !m_visitedDirs.insert(listing->m_path).second) {
        // Links met during the walk are listed only to learn that they are no files; never walked.
        ProcessNextDirectory();
        return;
    }

    const CServerRecord* const server = state->GetServer();
    // An empty directory yields no file whose transfer would carry its path, so the tree modes
    // handle it here: created locally, or queued as an entry without names.
    if (!listing->GetEntryCount()) {
        if (m_mode == RECURSE_DOWNLOAD && !dir.localDir.IsEmpty()) {
            wxFileName::Mkdir(dir.localDir.GetPath(), 0777, wxPATH_MKDIR_FULL);
            // The local views show the first new level below their directory, however deep the new one lies.
            state->RefreshLocalSubtree(dir.localDir);
        } else if (m_mode == RECURSE_ADD_TO_QUEUE && m_queue && server) {
            m_queue->QueueFile(true, true, wxString(), wxString(), dir.localDir, CServerPath(), *server, -1);
            m_queue->CommitQueuedItems(false);
        }
    }

    const wxString pathText = listing->m_path.GetPath();
    std::vector<wxString> filesToDelete;
    bool added = false;

    // Runs backwards because push_front reverses the order again: from a, b, c it pushes c, b, a,
    // and the walk visits a first.
    for (unsigned int i = listing->GetEntryCount(); i-- > 0;) {
        const CDirentry& entry = (*listing)[i];
        // The restriction holds for this level only: sub starts with an empty restrict, so the
        // filters apply again below the chosen entry.
        if (!dir.restrict.empty()) {
            if (entry.name != dir.restrict)
                continue;
        } else if (CFilterManager::MatchesAnyFilter(m_filters, entry.name, pathText, entry.is_dir(), entry.size, 0,
                                                    entry.has_date() ? &entry.time : nullptr)) {
            continue;
        }

        if (entry.is_dir()) {
            // A link is deleted by name like a file; walking it would delete what its target
            // holds.
            if (entry.is_link() && m_mode == RECURSE_DELETE) {
                if (IsWalkableName(entry.name))
                    filesToDelete.push_back(entry.name);
            } else if (dir.recurse && IsWalkableName(entry.name)) {
                CDirToVisit sub;
                sub.parent = listing->m_path;
                sub.subdir = entry.name;
                sub.localDir = dir.localDir;
                sub.start_dir = dir.start_dir;
                bool usable = true;
                // The flat modes keep dir.localDir, so files of the whole tree land in one
                // directory. The tree modes append the local name, and a directory without one is
                // dropped with everything below it.
                if (IsTreeMode(m_mode)) {
                    const std::optional<wxString> local = LocalName(entry.name, listing->m_path, true);
                    if (local)
                        sub.localDir.AddSegment(*local);
                    usable = local.has_value();
                }
                if (entry.is_link()) {
                    sub.link = 1;
                    sub.recurse = false;
                }
                if (usable)
                    m_dirsToVisit.push_front(sub);
            }
        } else if (IsTransferMode(m_mode)) {
            if (m_strictNames && !IsWalkableName(entry.name))
                continue;
            const std::optional<wxString> local = LocalName(entry.name, listing->m_path, false);
            if (local && server) {
                m_queue->QueueFile(IsQueueOnly(m_mode), true, *local, entry.name, dir.localDir, listing->m_path,
                                   *server, entry.size);
                added = true;
            }
        } else if (m_mode == RECURSE_DELETE) {
            if (IsWalkableName(entry.name))
                filesToDelete.push_back(entry.name);
        }

        if (m_mode == RECURSE_CHMOD && m_chmodDialog) {
            const int scope = m_chmodDialog->GetApplyScope();
            if (scope == 0 || (scope == 1 && !entry.is_dir()) || (scope == 2 && entry.is_dir())) {
                // An unreadable permission text is passed on as null, not as zeroed states, so
                // that ComposePermissionText can tell the two apart.
                CChmodChoice::States previous{};
                const bool known = m_chmodDialog->ReadPermissions(entry.permissions, previous);
                const wxString text = m_chmodDialog->ComposePermissionText(known ? &previous : nullptr, entry.is_dir());
                QueueCommand(new CChmodCommand(listing->m_path, entry.name, text));
            }
        }
    }

    if (added)
        m_queue->CommitQueuedItems(!IsQueueOnly(m_mode));
    if (m_mode == RECURSE_DELETE && !filesToDelete.empty())
        QueueCommand(new CDeleteCommand(listing->m_path, filesToDelete));

    ProcessNextDirectory();
}

void CRecursiveOperation::HandleLinkIsFile() {
    if (m_mode == RECURSE_NONE || m_dirsToVisit.empty())
        return;
    CDirToVisit dir = m_dirsToVisit.front();
    m_dirsToVisit.pop_front();

    CContextState* const state = GetBoundState();
    const CServerRecord* const server = state ? state->GetServer() : nullptr;
    if (!server) {
        ProcessNextDirectory();
        return;
    }

    if (m_mode == RECURSE_DELETE) {
        if (!dir.subdir.empty())
            QueueCommand(new CDeleteCommand(dir.parent, {dir.subdir}));
    } else if (IsTransferMode(m_mode) && m_queue) {
        const std::optional<wxString> local = LocalName(dir.subdir, dir.parent, false);
        if (local) {
            CLocalPathName localDir = dir.localDir;
            // In the tree modes ProcessListing has already appended the link's name as a
            // directory, say /dl/docs/readme/; MakeParent goes back to /dl/docs/, which receives
            // the file.
            if (IsTreeMode(m_mode))
                localDir.MakeParent();
            m_queue->QueueFile(IsQueueOnly(m_mode), true, *local, dir.subdir, localDir, dir.parent, *server, -1);
            m_queue->CommitQueuedItems(!IsQueueOnly(m_mode));
        }
    }
    ProcessNextDirectory();
}

// The retry is a copy with second_try set, put back at the front, so the same directory is
// requested next. A second failure drops it, as does a first one whose reply has the bits of both
// error constants.
void CRecursiveOperation::HandleListingFailure(int replyCode) {
    if (m_mode == RECURSE_NONE || m_dirsToVisit.empty())
        return;
    CDirToVisit dir = m_dirsToVisit.front();
    m_dirsToVisit.pop_front();
    const bool critical =
        (replyCode & (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR)) == (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR);
    if (!critical && !dir.second_try) {
        dir.second_try = true;
        m_dirsToVisit.push_front(dir);
    }
    ProcessNextDirectory();
}

void CRecursiveOperation::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                                           const void* data2) {
    if (kind == STATENOTIFY_REMOTE_LINK_IS_FILE) {
        // Only the answer to the walk's own list command of the front directory counts.
        if (m_mode != RECURSE_NONE && !m_dirsToVisit.empty() && data2) {
            const CDirToVisit& front = m_dirsToVisit.front();
            if (front.parent != *static_cast<const CServerPath*>(data2) || front.subdir != data)
                return;
        }
        HandleLinkIsFile();
        return;
    }
    // The shared pointer keeps the listing alive even if the tab's listing is replaced while this
    // one is processed.
    std::shared_ptr<CDirListing> listing = state ? state->GetRemoteListing() : nullptr;
    ProcessListing(listing.get());
}
