/*
 * Holds what one tab knows of its server, remote listing and local directory, and tells registered
 * handlers when these change. Connect puts commands on the queue; results come back through
 * SetRemoteDir, ListingFailed and LinkIsFile. NotifyHandlers calls the tab's own handlers first
 * and then those of the registry. Synchronized browsing pairs two root directories and moves the
 * local side once the remote listing has arrived. CreateEngine must have succeeded before Connect
 * can do anything. CContextStateRegistry owns the tabs and tracks the current one by index.
 */
#include "state/state.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/recentserversfile.h"
#include "commands.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/listingcomparer.h"
#include "state/recursiveoperation.h"
#include "state/tabengine.h"

#include <wx/intl.h>

#include <algorithm>

namespace {

CContextState::EngineFactory& Factory() {
    static CContextState::EngineFactory factory;
    return factory;
}

// Removing one node is enough, because both RegisterHandler methods refuse a handler that is
// already in the list.
template <class List> void RemoveFirst(List& list, const CStateEventHandler* handler) {
    auto const it =
        std::find_if(list.begin(), list.end(), [handler](const auto& node) { return node.handler == handler; });
    if (it != list.end())
        list.erase(it);
}

template <class List> bool Contains(const List& list, const CStateEventHandler* handler) {
    return std::any_of(list.begin(), list.end(), [handler](const auto& node) { return node.handler == handler; });
}

// Whether the handler is still in the list; dispatch walks a snapshot, so a node removed meanwhile is skipped.
template <class List> bool StillRegistered(const List& list, const CStateEventHandler* handler) {
    return Contains(list, handler);
}

wxString SyncTitle() {
    return _("Synchronized browsing");
}

// A question of synchronized browsing: only Yes goes on; without anyone to ask, nothing changes.
bool AskSync(const wxString& question) {
    CMessageReporter* reporter = GetMessageReporter();
    return reporter && reporter->AskYesNo(question, SyncTitle());
}

} // namespace

// CStateEventHandler

CStateEventHandler::CStateEventHandler(CContextState* state) : m_state(state) {}

// The lists hold raw pointers, so a handler leaves the registry's lists and those of each
// registered tab here; otherwise a later notification would call a destroyed object.
CStateEventHandler::~CStateEventHandler() {
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    for (auto& list : registry.m_handlers)
        list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& node) { return node.handler == this; }),
                   list.end());
    for (CContextState* state : registry.m_states)
        state->RemoveHandlerEverywhere(this);
}

// CContextState

CContextState::CContextState(CMainFrameServices* frame, wxEvtHandler* engineReceiver)
    : m_localDir(L"/"), m_title(_("Not connected")), m_mainFrame(frame), m_engineReceiver(engineReceiver) {
    m_comparer = std::make_unique<CListingComparer>(this);
    m_recursiveOperation = std::make_unique<CRecursiveOperation>(this);
}

// The command queue was given raw pointers to the engine and to this state, so it goes before the
// engine. m_recursiveOperation outlives the queue because ListingFailed uses it without a test.
// Handlers that live longer than the tab get a null m_state instead of a dangling one.
CContextState::~CContextState() {
    m_server.reset();
    ClearKeptDetails();
    m_comparer.reset();
    m_commandQueue.reset();
    m_engine.reset();
    for (auto& list : m_handlers) {
        for (const t_handler& node : list)
            node.handler->m_state = nullptr;
        list.clear();
    }
    m_recursiveOperation.reset();
}

void CContextState::SetEngineFactory(EngineFactory factory) {
    Factory() = std::move(factory);
}

// Does nothing when an engine exists. A factory set through SetEngineFactory replaces the default
// engine; if it returns null, no command queue is made either, so the two exist together or not at
// all.
bool CContextState::CreateEngine() {
    if (m_engine)
        return true;
    if (Factory())
        m_engine = Factory()(*this);
    else
        m_engine = std::make_unique<CWharfsideTabEngine>(m_engineReceiver, COptions::Instance());
    if (!m_engine)
        return false;
    m_commandQueue = std::make_unique<CEngineCommandQueue>(m_engine.get(), m_mainFrame, this);
    return true;
}

void CContextState::DestroyEngine() {
    m_commandQueue.reset();
    m_engine.reset();
}

CWharfsideEngine* CContextState::GetEngine() const {
    return m_engine ? m_engine->GetEngine() : nullptr;
}

CServerPath CContextState::GetRemotePath() const {
    return m_remoteListing ? m_remoteListing->m_path : CServerPath();
}

// Tells that the tab has an engine and a server. Connect sets the server before its command runs,
// so this is true while the connection is still being made.
bool CContextState::IsRemoteConnected() const {
    return m_engine && m_server;
}

bool CContextState::IsCommandQueueIdle() const {
    return !m_commandQueue || m_commandQueue->IsIdle();
}

// A walk makes the tab busy even between two of its commands, when the queue itself may be idle.
bool CContextState::IsRemoteIdle() const {
    if (m_recursiveOperation && m_recursiveOperation->GetOperationMode() != CRecursiveOperation::recursive_none)
        return false;
    return IsCommandQueueIdle();
}

// Setting an unchanged server is ignored, without a notification and with the listing kept. Any
// other change drops the old listing, which also ends synchronized browsing, and the kept security
// details. Null leaves m_lastServer and m_lastPath alone, which is what lets a disconnected tab
// reconnect.
void CContextState::SetServer(const CServerRecord* server) {
    if (m_server) {
        if (server && *server == *m_server && server->GetName() == m_server->GetName() &&
            server->GetMaximumMultipleConnections() == m_server->GetMaximumMultipleConnections())
            return;
        SetRemoteDir(nullptr, false);
        m_server.reset();
        ClearKeptDetails();
    }
    if (!server) {
        m_server.reset();
        m_title = _("Not connected");
    } else {
        // The last path belongs to the last server, so it is kept for the same server and cleared
        // for a different one.
        if (m_lastServer != *server)
            m_lastPath = CServerPath();
        m_lastServer = *server;
        m_server = std::make_unique<CServerRecord>(*server);
        wxString const formatted = server->FormatServer();
        m_title = server->GetName().empty() ? formatted : server->GetName() + L" - " + formatted;
    }
    // Both flags belong to one connection. A wish to add the server to the recent ones must
    // therefore be set after this call.
    m_successfulConnect = false;
    m_addToRecentServers = false;
    NotifyHandlers(STATENOTIFY_SERVER);
}

// The wish is used up by the first success, so a later call does not add the server again.
void CContextState::SetSuccessfulConnect() {
    m_successfulConnect = true;
    if (m_addToRecentServers && m_server)
        CRecentServersFile::AddServer(*m_server);
    m_addToRecentServers = false;
}

// Cancels what runs and stops the walk and synchronized browsing before the server changes, so
// they do not take listings of the new connection for their own. True says that the connect was
// handed to the queue, not that a connection stands.
bool CContextState::Connect(const CServerRecord& server, const CServerPath& path) {
    if (!m_engine)
        return false;
    if (m_engine->IsConnected() || m_engine->IsBusy() || !IsCommandQueueIdle())
        m_commandQueue->CancelAll();
    m_recursiveOperation->StopOperation();
    SetSyncBrowse(false);
    // The server is the tab's before the connect runs: a connect the engine refuses at once takes it away again
    // (the queue drops the server of a connect that did not succeed), and then there is nothing to list.
    SetServer(&server);
    m_commandQueue->QueueCommand(new CConnectCommand(server, true));
    if (m_server)
        m_commandQueue->QueueCommand(new CListCommand(path, wxString(), LIST_CURRENT_ON_FAILURE));
    return true;
}

// A tab without a server counts as disconnected already. A busy tab refuses, so a running walk has
// to be stopped first.
bool CContextState::Disconnect() {
    if (!m_engine)
        return false;
    if (!m_server)
        return true;
    if (!IsRemoteIdle())
        return false;
    SetServer(nullptr);
    m_commandQueue->QueueCommand(new CDisconnectCommand);
    return true;
}

bool CContextState::RefreshRemote() {
    if (!m_commandQueue || !m_engine || !m_server || !IsRemoteIdle())
        return false;
    return ChangeRemoteDir(GetRemotePath(), wxString(), LIST_REFRESH);
}

// Takes ownership of the listing on every path, so the caller must not use it afterwards. Null
// with modified set leaves the shown listing in place, though synchronized browsing ends in that
// case too.
bool CContextState::SetRemoteDir(CDirListing* listing, bool modified) {
    std::unique_ptr<CDirListing> owned(listing);
    if (!owned) {
        SetSyncBrowse(false);
        if (modified)
            return false;
        if (m_remoteListing) {
            m_remoteListing.reset();
            NotifyHandlers(STATENOTIFY_REMOTE_DIR);
        }
        return true;
    }

    if (modified) {
        // A patched listing counts only for the directory shown, and never replaces it by a failure.
        if (!m_remoteListing || m_remoteListing->m_path != owned->m_path)
            return true;
        if (owned->m_failed)
            return true;
        m_remoteListing = std::shared_ptr<CDirListing>(owned.release());
        NotifyHandlers(STATENOTIFY_REMOTE_DIR_UPDATED);
        return true;
    }

    m_lastPath = owned->m_path;
    // A failed listing of the directory already shown does not replace the good one; a failed
    // listing of another directory does.
    if (m_remoteListing && m_remoteListing->m_path == owned->m_path && owned->m_failed)
        return true;
    m_remoteListing = std::shared_ptr<CDirListing>(owned.release());
    NotifyHandlers(STATENOTIFY_REMOTE_DIR);
    // Tested after the notification, since a handler may have ended synchronized browsing. The
    // flag is cleared before following, because SetLocalDir refuses to work while it is set.
    if (m_syncBrowsePending) {
        m_syncBrowsePending = false;
        FollowSynchronizedListing();
    }
    return true;
}

// Needs a remote listing. The path is checked again here, although ChangeRemoteDir checked its
// target, because the listing received may lie elsewhere than the one requested.
void CContextState::FollowSynchronizedListing() {
    const CServerPath path = m_remoteListing->m_path;
    if (path != m_syncRemoteRoot && !path.IsSubdirOf(m_syncRemoteRoot, false)) {
        SetSyncBrowse(false);
        ShowMessageBox(wxString::Format(_("Current remote directory (%s) is not below the synchronization root "
                                          "(%s).\nSynchronized browsing has been disabled."),
                                        path.GetPath(), m_syncRemoteRoot.GetPath()),
                       SyncTitle());
        return;
    }
    const CLocalPathName local = GetSynchronizedLocalDir(path);
    if (local.IsEmpty()) {
        SetSyncBrowse(false);
        ShowMessageBox(wxString::Format(_("Could not obtain corresponding local directory for the remote directory "
                                          "'%s'.\nSynchronized browsing has been disabled."),
                                        path.GetPath()),
                       SyncTitle());
        return;
    }
    wxString error;
    if (!local.Exists(&error)) {
        SetSyncBrowse(false);
        ShowMessageBox(error + L"\n" + _("Synchronized browsing has been disabled."), SyncTitle());
        return;
    }
    // SetLocalDir would request the matching remote listing again, as synchronized browsing is
    // still on; the plain variant only moves the local side.
    SetLocalDirPlain(local);
    if (m_compareAfterSync && m_comparer)
        m_comparer->RunComparison();
}

// Without synchronized browsing the list command is queued as it is. With it, the target is worked
// out and its local partner checked first, so the remote side does not move where the local one
// cannot follow. True means that a listing was requested; false means that nothing was queued.
bool CContextState::ChangeRemoteDir(const CServerPath& path, const wxString& subdir, int listFlags, bool ignoreBusy) {
    if (!m_server || !m_commandQueue)
        return false;
    auto plain = [&]() {
        m_commandQueue->QueueCommand(new CListCommand(path, subdir, listFlags));
        return true;
    };
    if (!GetSyncBrowse())
        return plain();

    CServerPath target = path;
    if (!subdir.empty() && !target.ChangePath(subdir)) {
        ShowMessageBox(_("Could not get full remote path."), SyncTitle());
        return false;
    }
    // Yes ends synchronized browsing and sends the unchanged request; No leaves both directories
    // and the pairing as they are.
    auto disableAndGoOn = [&](const wxString& question) {
        if (!AskSync(question))
            return false;
        SetSyncBrowse(false);
        return plain();
    };
    const wxString goOn = _("Disable synchronized browsing and continue changing the remote directory?");
    if (target != m_syncRemoteRoot && !target.IsSubdirOf(m_syncRemoteRoot, false))
        return disableAndGoOn(wxString::Format(_("The remote directory '%s' is not below the synchronization root "
                                                 "(%s).\nDisable synchronized browsing and continue changing the "
                                                 "remote directory?"),
                                               target.GetPath(), m_syncRemoteRoot.GetPath()));
    if (!IsRemoteIdle() && !ignoreBusy) {
        ShowMessageBox(_("Another remote operation is already in progress, cannot change directory now."), SyncTitle(),
                       MessageIcon::warning);
        return false;
    }
    const CLocalPathName local = GetSynchronizedLocalDir(target);
    if (local.IsEmpty())
        return disableAndGoOn(wxString::Format(_("Could not obtain corresponding local directory for the remote "
                                                 "directory '%s'.\nDisable synchronized browsing and continue "
                                                 "changing the remote directory?"),
                                               target.GetPath()));
    wxString error;
    if (!local.Exists(&error))
        return disableAndGoOn(error + L"\n" + goOn);
    // Set before the command is queued, so a listing that arrives at once is still followed.
    // Whether a comparison is active is noted now, as it is the state at the request that counts.
    m_syncBrowsePending = true;
    m_compareAfterSync = m_comparer && m_comparer->IsComparing();
    return plain();
}

// Works on a copy that starts at the present directory, so a failure leaves m_localDir alone. The
// error text comes from the existence check only; a path that ChangePath refuses gives false
// without one.
bool CContextState::SetLocalDir(const wxString& dir, wxString* error) {
    if (m_syncBrowsePending) {
        // The text stays untranslated, as it always has been; its title is translated.
        ShowMessageBox(L"Cannot change directory, there already is a synchronized browsing operation in progress.",
                       SyncTitle());
        return false;
    }
    CLocalPathName next(m_localDir);
    if (!next.ChangePath(dir))
        return false;
    if (!next.Exists(error))
        return false;
    if (!GetSyncBrowse()) {
        SetLocalDirPlain(next);
        return true;
    }
    if (next != m_syncLocalRoot && !next.IsSubdirOf(m_syncLocalRoot)) {
        if (!AskSync(wxString::Format(_("The local directory '%s' is not below the synchronization root (%s).\n"
                                        "Disable synchronized browsing and continue changing the local directory?"),
                                      next.GetPath(), m_syncLocalRoot.GetPath())))
            return false;
        SetSyncBrowse(false);
        SetLocalDirPlain(next);
        return true;
    }
    if (IsRemoteIdle()) {
        const CServerPath remote = GetSynchronizedRemoteDir(next);
        // IsRemoteIdle is also true without a command queue, hence the second test.
        if (remote.IsEmpty() || !m_commandQueue) {
            SetSyncBrowse(false);
            ShowMessageBox(wxString::Format(_("Could not obtain corresponding remote directory for the local "
                                              "directory '%s'.\nSynchronized browsing has been disabled."),
                                            next.GetPath()),
                           SyncTitle());
            return false;
        }
        m_syncBrowsePending = true;
        m_compareAfterSync = m_comparer && m_comparer->IsComparing();
        // The local side moves once this listing arrives.
        m_commandQueue->QueueCommand(new CListCommand(remote, wxString(), 0));
        // True although m_localDir is still the old one: FollowSynchronizedListing moves it later.
        return true;
    }
    if (!AskSync(_("A remote operation is in progress and synchronized browsing is enabled.\nDisable synchronized "
                   "browsing and continue changing the local directory?")))
        return false;
    SetSyncBrowse(false);
    SetLocalDirPlain(next);
    return true;
}

// Does no check of its own; callers have made sure that the directory exists. The directory is
// also stored as an option, for all tabs alike.
void CContextState::SetLocalDirPlain(const CLocalPathName& dir) {
    m_localDir = dir;
    if (COptions* options = COptions::Instance())
        options->SetOptionText(OPTION_LASTLOCALDIR, m_localDir.GetPath());
    NotifyHandlers(STATENOTIFY_LOCAL_DIR);
}

// Returns whether synchronized browsing is on after the call, not whether the call succeeded.
// Switching it off also drops a pending follow-up, so a listing still under way no longer moves
// the local directory.
bool CContextState::SetSyncBrowse(bool enable, const CServerPath& remoteRoot) {
    if (enable == GetSyncBrowse())
        return GetSyncBrowse();
    if (!enable) {
        m_syncLocalRoot.Clear();
        m_syncRemoteRoot = CServerPath();
        m_syncBrowsePending = false;
        NotifyHandlers(STATENOTIFY_SYNC_BROWSE);
        return false;
    }
    if (!m_remoteListing && remoteRoot.IsEmpty()) {
        NotifyHandlers(STATENOTIFY_SYNC_BROWSE);
        return false;
    }
    m_syncBrowsePending = false;
    m_syncLocalRoot = m_localDir;
    // A given root may not be listed yet, as right after a connect, so the next listing is treated
    // as one to follow. Without it the directory shown becomes the root and nothing is pending.
    if (!remoteRoot.IsEmpty()) {
        m_syncRemoteRoot = remoteRoot;
        m_compareAfterSync = false;
        m_syncBrowsePending = true;
    } else {
        m_syncRemoteRoot = m_remoteListing->m_path;
    }
    // Common trailing segments say nothing about the pairing: /home/u/www/site/ and /var/www/site pair as
    // /home/u/ and /var.
    while (m_syncLocalRoot.HasParent() && m_syncRemoteRoot.HasParent() &&
           m_syncLocalRoot.GetLastSegment() == m_syncRemoteRoot.GetLastSegment()) {
        m_syncLocalRoot.MakeParent();
        m_syncRemoteRoot = m_syncRemoteRoot.GetParent();
    }
    NotifyHandlers(STATENOTIFY_SYNC_BROWSE);
    return true;
}

// Climbs from the remote directory to the root, collecting names, then replays them in reverse
// below the local root. With the roots /var and /home/u/, /var/www/site collects "site", "www" and
// gives /home/u/www/site/. A path not below the root ends at the top without meeting it and gives
// an empty result.
CLocalPathName CContextState::GetSynchronizedLocalDir(CServerPath remote) const {
    std::vector<wxString> segments;
    while (remote.HasParent() && remote != m_syncRemoteRoot) {
        segments.push_back(remote.GetLastSegment());
        remote = remote.GetParent();
    }
    if (remote != m_syncRemoteRoot || m_syncLocalRoot.IsEmpty())
        return CLocalPathName();
    CLocalPathName local = m_syncLocalRoot;
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment)
        local.AddSegment(*segment);
    return local;
}

CServerPath CContextState::GetSynchronizedRemoteDir(CLocalPathName local) const {
    std::vector<wxString> segments;
    while (local.HasParent() && local != m_syncLocalRoot) {
        wxString segment;
        local.MakeParent(&segment);
        segments.push_back(segment);
    }
    if (local != m_syncLocalRoot || m_syncRemoteRoot.IsEmpty())
        return CServerPath();
    CServerPath remote = m_syncRemoteRoot;
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment)
        if (!remote.AddSegment(*segment))
            return CServerPath();
    return remote;
}

void CContextState::RefreshLocal() {
    NotifyHandlers(STATENOTIFY_LOCAL_DIR);
}

// A path that names a directory leaves file empty; its last segment then becomes the entry, so
// /home/u/docs/ refreshes "docs" in /home/u/. Entries outside the directory shown, and the topmost
// directory, are ignored.
void CContextState::RefreshLocalFile(const wxString& path) {
    wxString file;
    CLocalPathName dir;
    if (!dir.SetPath(path, &file))
        return;
    if (file.empty()) {
        if (!dir.HasParent())
            return;
        dir.MakeParent(&file);
    }
    if (dir == m_localDir)
        NotifyHandlers(STATENOTIFY_LOCAL_DIR_ENTRY, file);
}

// Cuts the local directory off the front and reports the first segment left: with /dl/ shown,
// /dl/a/b/ leaves "a/b/" and refreshes "a". The test for a positive position also rejects a text
// without a slash.
void CContextState::RefreshLocalSubtree(const CLocalPathName& path) {
    if (!m_localDir.IsParentOf(path))
        return;
    wxString const rest = path.GetPath().Mid(m_localDir.GetPath().size());
    int const slash = rest.Find(L'/');
    if (slash > 0)
        NotifyHandlers(STATENOTIFY_LOCAL_DIR_ENTRY, rest.Left(slash));
}

// The expected listing will not come, so the pending mark must go, or SetLocalDir would keep
// refusing.
void CContextState::ListingFailed(int replyCode) {
    m_syncBrowsePending = false;
    m_recursiveOperation->HandleListingFailure(replyCode);
}

// The path travels as an untyped pointer that handlers cast back to CServerPath; it points to the
// caller's object, so a handler must copy it to keep it.
void CContextState::LinkIsFile(const CServerPath& path, const wxString& subdir) {
    m_syncBrowsePending = false;
    NotifyHandlers(STATENOTIFY_REMOTE_LINK_IS_FILE, subdir, &path);
}

void CContextState::ClearKeptDetails() {
    m_certificateInfo.reset();
    m_sftpEncryptionInfo.reset();
}

// Certificate and SFTP details exclude each other: setting one drops both kinds first. For that
// reason info must not be the object kept here.
void CContextState::SetCertificateInfo(const CCertificateNotification& info) {
    ClearKeptDetails();
    m_certificateInfo = std::make_unique<CCertificateNotification>(info);
}

void CContextState::SetSftpEncryptionInfo(const CSftpEncryptionNotification& info) {
    ClearKeptDetails();
    m_sftpEncryptionInfo = std::make_unique<CSftpEncryptionNotification>(info);
}

// The pointer stays owned by the tab and ends with the next change of details or server.
bool CContextState::GetCertificateInfo(const CCertificateNotification*& info) const {
    info = m_certificateInfo.get();
    return info != nullptr;
}

bool CContextState::GetSftpEncryptionInfo(const CSftpEncryptionNotification*& info) const {
    info = m_sftpEncryptionInfo.get();
    return info != nullptr;
}

// Accepts only handlers constructed for this tab. A second registration for the same kind is
// ignored, so the first blockable setting stays.
void CContextState::RegisterHandler(CStateEventHandler* handler, t_state_notification kind, bool blockable) {
    if (!handler || handler->m_state != this || kind <= STATENOTIFY_NONE || kind >= STATENOTIFY_COUNT)
        return;
    auto& list = m_handlers[kind];
    if (Contains(list, handler))
        return;
    list.push_back({handler, blockable});
}

// STATENOTIFY_NONE stands for all kinds here, as it does in BlockHandlers and UnblockHandlers.
void CContextState::UnregisterHandler(CStateEventHandler* handler, t_state_notification kind) {
    if (kind == STATENOTIFY_NONE) {
        for (auto& list : m_handlers)
            RemoveFirst(list, handler);
    } else if (kind < STATENOTIFY_COUNT)
        RemoveFirst(m_handlers[kind], handler);
}

void CContextState::RemoveHandlerEverywhere(CStateEventHandler* handler) {
    for (auto& list : m_handlers)
        list.erase(std::remove_if(list.begin(), list.end(), [handler](const t_handler& n) { return n.handler == handler; }),
                   list.end());
}

// A block is a flag, not a count: one UnblockHandlers undoes any number of blocks. Notifications
// that blocked handlers miss are not sent later.
void CContextState::BlockHandlers(t_state_notification kind) {
    if (kind == STATENOTIFY_NONE)
        std::fill(std::begin(m_blocked), std::end(m_blocked), true);
    else if (kind < STATENOTIFY_COUNT)
        m_blocked[kind] = true;
}

void CContextState::UnblockHandlers(t_state_notification kind) {
    if (kind == STATENOTIFY_NONE)
        std::fill(std::begin(m_blocked), std::end(m_blocked), false);
    else if (kind < STATENOTIFY_COUNT)
        m_blocked[kind] = false;
}

void CContextState::NotifyHandlers(t_state_notification kind, const wxString& data, const void* data2) {
    if (kind <= STATENOTIFY_NONE || kind >= STATENOTIFY_COUNT)
        return;
    // A snapshot: handlers may unregister themselves or others, and a node removed meanwhile is not called.
    // The state itself may not be deleted by a handler.
    std::vector<t_handler> const snapshot = m_handlers[kind];
    for (const t_handler& node : snapshot) {
        if (m_blocked[kind] && node.blockable)
            continue;
        if (!StillRegistered(m_handlers[kind], node.handler))
            continue;
        node.handler->HandleStateEvent(this, kind, data, data2);
    }
    // Registry handlers come after the tab's own and get the block state passed in, because it is
    // kept per tab.
    CContextStateRegistry::Get().NotifyHandlers(this, kind, data, data2, m_blocked[kind]);
}

// CContextStateRegistry

CContextStateRegistry& CContextStateRegistry::Get() {
    // Never destroyed: states left at exit are not deleted.
    static CContextStateRegistry* const registry = new CContextStateRegistry;
    return *registry;
}

// The registry owns the new tab. It is in m_states before the notification but does not become
// current; that takes SetCurrentContext.
CContextState* CContextStateRegistry::CreateContext(CMainFrameServices* frame, wxEvtHandler* engineReceiver) {
    auto* const state = new CContextState(frame, engineReceiver);
    m_states.push_back(state);
    NotifyHandlers(state, STATENOTIFY_CONTEXT_CREATED, wxString(), nullptr, false);
    return state;
}

// Keeps the index on the same tab where possible. With three tabs and index 2, removing tab 0
// gives index 1, still the same tab, so no change is announced. Removing tab 2 itself moves to
// index 1, and removing the only tab gives -1 and announces a null context.
void CContextStateRegistry::DestroyContext(CContextState* state) {
    auto const it = std::find(m_states.begin(), m_states.end(), state);
    if (it == m_states.end())
        return;
    int const index = static_cast<int>(it - m_states.begin());
    m_states.erase(it);
    if (index < m_currentIndex)
        --m_currentIndex;
    else if (index == m_currentIndex) {
        if (m_currentIndex >= static_cast<int>(m_states.size()))
            m_currentIndex = static_cast<int>(m_states.size()) - 1;
        NotifyHandlers(GetCurrentContext(), STATENOTIFY_CURRENT_CONTEXT, wxString(), nullptr, false);
    }
    // The tab still exists here, so handlers may read it, but it has left m_states. It can no
    // longer be the current context, so handlers registered with currentOnly are passed over.
    NotifyHandlers(state, STATENOTIFY_CONTEXT_REMOVED, wxString(), nullptr, false);
    delete state;
}

// The current context is cleared first, so no remaining tab becomes current for a moment while the
// others are deleted.
void CContextStateRegistry::DestroyAllContexts() {
    m_currentIndex = -1;
    NotifyHandlers(nullptr, STATENOTIFY_CURRENT_CONTEXT, wxString(), nullptr, false);
    while (!m_states.empty()) {
        CContextState* const state = m_states.back();
        m_states.pop_back();
        NotifyHandlers(state, STATENOTIFY_CONTEXT_REMOVED, wxString(), nullptr, false);
        delete state;
    }
}

// Null or an unregistered tab is ignored, so this method cannot leave the program without a
// current tab.
void CContextStateRegistry::SetCurrentContext(CContextState* state) {
    if (GetCurrentContext() == state)
        return;
    auto const it = std::find(m_states.begin(), m_states.end(), state);
    if (it == m_states.end())
        return;
    m_currentIndex = static_cast<int>(it - m_states.begin());
    NotifyHandlers(state, STATENOTIFY_CURRENT_CONTEXT, wxString(), nullptr, false);
}

CContextState* CContextStateRegistry::GetCurrentContext() const {
    if (m_currentIndex < 0 || m_currentIndex >= static_cast<int>(m_states.size()))
        return nullptr;
    return m_states[m_currentIndex];
}

// Uses kind as an index without a check; RegisterHandler tests the range before it calls this.
bool CContextStateRegistry::IsRegistered(const CStateEventHandler* handler, t_state_notification kind) const {
    return Contains(m_handlers[kind], handler);
}

void CContextStateRegistry::RegisterHandler(CStateEventHandler* handler, t_state_notification kind,
                                            bool currentOnly, bool blockable) {
    if (!handler || kind <= STATENOTIFY_NONE || kind >= STATENOTIFY_COUNT || IsRegistered(handler, kind))
        return;
    m_handlers[kind].push_back({handler, blockable, currentOnly});
}

void CContextStateRegistry::UnregisterHandler(CStateEventHandler* handler, t_state_notification kind) {
    if (kind == STATENOTIFY_NONE) {
        for (auto& list : m_handlers)
            RemoveFirst(list, handler);
    } else if (kind < STATENOTIFY_COUNT)
        RemoveFirst(m_handlers[kind], handler);
}

void CContextStateRegistry::NotifyHandlers(CContextState* state, t_state_notification kind, const wxString& data,
                                           const void* data2, bool blocked) {
    if (kind <= STATENOTIFY_NONE || kind >= STATENOTIFY_COUNT)
        return;
    std::vector<t_handler> const snapshot = m_handlers[kind];
    for (const t_handler& node : snapshot) {
        if (blocked && node.blockable)
            continue;
        // Asked anew for each handler, since an earlier one may have switched tabs. A null state
        // passes when there is no current tab, which is how these handlers learn that the last one
        // is gone.
        if (node.currentOnly && state != GetCurrentContext())
            continue;
        if (!IsRegistered(node.handler, kind))
            continue;
        node.handler->HandleStateEvent(state, kind, data, data2);
    }
}

// For events that belong to no tab: handlers get a null state and must expect it. Neither
// currentOnly nor blocking holds anyone back here.
void CContextStateRegistry::NotifyGlobalHandlers(t_state_notification kind, const wxString& data, const void* data2) {
    if (kind <= STATENOTIFY_NONE || kind >= STATENOTIFY_COUNT)
        return;
    std::vector<t_handler> const snapshot = m_handlers[kind];
    for (const t_handler& node : snapshot) {
        if (IsRegistered(node.handler, kind))
            node.handler->HandleStateEvent(nullptr, kind, data, data2);
    }
}

void CContextStateRegistry::NotifyAllContexts(t_state_notification kind, const wxString& data, const void* data2) {
    // A copy: a handler may open or close tabs.
    std::vector<CContextState*> const states = m_states;
    // The notification of each tab also reaches the registry's handlers, so one registered there
    // without currentOnly is called once per tab.
    for (CContextState* state : states) {
        if (std::find(m_states.begin(), m_states.end(), state) != m_states.end())
            state->NotifyHandlers(kind, data, data2);
    }
}
