/*
 * Builds the main menu bar from its resource, then keeps it in step with options and the current
 * tab. Load sets the first check marks and enabled states and only then subscribes to menu
 * commands, state notifications and option changes. From there HandleStateEvent and
 * OnOptionChanged update single entries or call RefreshItemStates and RebuildBookmarkItems. The
 * two bookmark maps link menu ids to names: RebuildBookmarkItems fills them and OnMenuCommand
 * looks clicked ids up in them. Entries taken out by StashItem belong to m_stashedItems until
 * UnstashItem puts them back.
 */
#include "mainframe/menubar.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/uilaunchvalues.h"
#include "launchvalues.h"
#include "mainframe/contextcontrol.h"
#include "mainframe/mainframe.h"
#include "mainframe/stashpositions.h"
#include "queue/queue.h"
#include "sites/bookmarksdialog.h"
#include "sites/sitemanagerstore.h"
#include "state/listingcomparer.h"

#include <wx/xrc/xmlres.h>

#include <memory>

// Lets the resource loader create this class by name through its default constructor. That is why
// the constructor takes no frame and Load sets m_mainFrame afterwards.
wxIMPLEMENT_DYNAMIC_CLASS(CMenuBar, wxMenuBar);

namespace {

// Zero-based position of the item among the menu's direct entries, separators included, or -1 when
// it is not one of them. Submenus are not searched, so the caller passes the menu that directly
// holds the item.
int PositionInMenu(wxMenu* menu, const wxMenuItem* item) {
    int position = 0;
    for (wxMenuItem* entry : menu->GetMenuItems()) {
        if (entry == item)
            return position;
        ++position;
    }
    return -1;
}

// Makes a bookmark name usable as one segment of a site path, where a plain slash separates
// segments. Backslashes must be doubled first; in the other order the backslash added before a
// slash would be doubled too. For example, a/b\c first becomes a/b\\c and then a\/b\\c.
wxString EscapeBookmarkName(wxString name) {
    name.Replace(L"\\", L"\\\\");
    name.Replace(L"/", L"\\/");
    return name;
}

} // namespace

CMenuBar::CMenuBar() : CStateEventHandler(nullptr) {}

CMenuBar::~CMenuBar() {
    // wxMenu::Remove detached these items from their menus, so no menu deletes them any more and
    // the bar has to.
    for (auto& menuStash : m_stashedItems)
        for (auto& entry : menuStash.second)
            delete entry.second;
    m_stashedItems.clear();
    // The frame holds a handler that points at this object; left bound, the next menu command
    // would call into a destroyed bar.
    if (m_mainFrame)
        m_mainFrame->Unbind(wxEVT_MENU, &CMenuBar::OnMenuCommand, this);
    m_globalBookmarks.clear();
    m_siteBookmarks.clear();
}

CMenuBar* CMenuBar::Load(CMainFrame* mainFrame) {
    if (LaunchControllerId > 0 && !LaunchFullInterface)
        return nullptr;
    // The loaded object is a CMenuBar only if the resource names that class. The cast gives null
    // for any other menu bar and for a failed load; deleting the loaded pointer covers both, since
    // deleting null does nothing.
    wxMenuBar* loaded = wxXmlResource::Get()->LoadMenuBar(L"ID_MENUBAR");
    CMenuBar* menuBar = wxDynamicCast(loaded, CMenuBar);
    if (!menuBar) {
        delete loaded;
        return nullptr;
    }
    // Set before the bookmarks are built below, because the current tab's site bookmarks are
    // reached through the frame.
    menuBar->m_mainFrame = mainFrame;

    if (OptionNumber(OPTION_DEFAULT_DISABLEUPDATECHECK)) {
        wxMenu* menu = nullptr;
        if (wxMenuItem* item = menuBar->FindItem(XRCID("ID_CHECKFORUPDATES"), &menu)) {
            const int count = static_cast<int>(menu->GetMenuItemCount());
            // Positions count from 0, so with 5 entries an item at 3 still has a follower at 4 (3
            // <= 5 - 2), while an item at 4 is the last. The follower is destroyed first, while
            // the position still describes the menu.
            const int position = PositionInMenu(menu, item);
            // The separator after the entry goes with it; as the last entry it goes alone.
            if (position != -1 && position <= count - 2)
                menu->Destroy(menu->FindItemByPosition(position + 1));
            menu->Destroy(item);
        }
    }

    if (OptionNumber(OPTION_DEBUG_MENU)) {
        if (wxMenu* debug = wxXmlResource::Get()->LoadMenu(L"ID_MENU_DEBUG"))
            menuBar->Append(debug, _("&Debug"));
    }

    menuBar->RebuildBookmarkItems();

    // Nothing is registered yet, so these calls copy the stored option values into the check marks
    // once; later changes to the options registered below arrive through OnOptionChanged.
    menuBar->CheckFromOption("ID_MENU_SERVER_VIEWHIDDEN", OPTION_VIEW_HIDDEN_FILES);
    menuBar->CheckRadioItems(OPTION_COMPARISONMODE);
    menuBar->CheckFromOption("ID_COMPARE_HIDEIDENTICAL", OPTION_COMPARE_HIDEIDENTICAL);
    menuBar->CheckFromOption("ID_VIEW_QUICKCONNECT", OPTION_SHOW_QUICKCONNECT);
    menuBar->CheckFromOption("ID_VIEW_MESSAGELOG", OPTION_SHOW_MESSAGELOG);
    menuBar->CheckFromOption("ID_VIEW_QUEUE", OPTION_SHOW_QUEUE);
    menuBar->CheckFromOption("ID_VIEW_LOCALTREE", OPTION_SHOW_TREE_LOCAL);
    menuBar->CheckFromOption("ID_VIEW_REMOTETREE", OPTION_SHOW_TREE_REMOTE);
    menuBar->CheckFromOption("ID_MENU_VIEW_FILELISTSTATUSBAR", OPTION_FILELIST_STATUSBAR);
    menuBar->CheckFromOption("ID_MENU_TRANSFER_PRESERVETIMES", OPTION_PRESERVE_TIMESTAMPS);
    menuBar->CheckRadioItems(OPTION_ASCIIBINARY);

    // Comes after the check marks, since a stashed entry can no longer be found by its id.
    // OnOptionChanged handles later changes of the position the same way.
    if (OptionNumber(OPTION_MESSAGELOG_POSITION) == 2)
        menuBar->StashItem(XRCID("ID_VIEW_MESSAGELOG"));

    menuBar->RefreshItemStates();

    // Menu commands are caught at the frame. Handlers bound at run time are asked before the
    // frame's static event table, so bookmark ids are taken here first and OnMenuCommand skips the
    // rest.
    if (mainFrame)
        mainFrame->Bind(wxEVT_MENU, &CMenuBar::OnMenuCommand, menuBar);

    // Each kind registered here and below has its own case in HandleStateEvent; a new kind needs
    // both, or it ends in the default branch and changes nothing.
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    for (t_state_notification kind :
         {STATENOTIFY_REMOTE_IDLE, STATENOTIFY_SERVER, STATENOTIFY_SYNC_BROWSE, STATENOTIFY_COMPARISON})
        registry.RegisterHandler(menuBar, kind, true, true);
    registry.RegisterHandler(menuBar, STATENOTIFY_QUEUE_PROCESSING, false, false);
    registry.RegisterHandler(menuBar, STATENOTIFY_CURRENT_CONTEXT, false, false);

    // Each of these options has a case in OnOptionChanged. An option handled there but not listed
    // here would leave its menu entry stale until the bar is loaded again.
    for (unsigned int option : std::initializer_list<unsigned int>{
             OPTION_ASCIIBINARY, OPTION_PRESERVE_TIMESTAMPS, OPTION_SHOW_MESSAGELOG, OPTION_SHOW_QUEUE,
             OPTION_SHOW_TREE_LOCAL, OPTION_SHOW_TREE_REMOTE, OPTION_MESSAGELOG_POSITION, OPTION_COMPARISONMODE,
             OPTION_COMPARE_HIDEIDENTICAL, OPTION_SPEEDLIMIT_ENABLE, OPTION_SPEEDLIMIT_INBOUND,
             OPTION_SPEEDLIMIT_OUTBOUND})
        menuBar->RegisterOption(option);
    return menuBar;
}

// The resource name is turned into its numeric id by XRCID. An entry that is not in the bar, for
// instance because it is stashed, is silently passed over.
void CMenuBar::SetItemEnabled(const char* item, bool enable) {
    if (wxMenuItem* entry = FindItem(XRCID(item)))
        entry->Enable(enable);
}

// Like SetItemEnabled, it ignores entries that are not in the bar. Plain entries are filtered out
// as well, because wxWidgets allows Check only on checkable items.
void CMenuBar::SetItemChecked(const char* item, bool check) {
    if (wxMenuItem* entry = FindItem(XRCID(item)); entry && entry->IsCheckable())
        entry->Check(check);
}

void CMenuBar::CheckFromOption(const char* item, unsigned int option) {
    SetItemChecked(item, OptionNumber(option) != 0);
}

// Only the chosen entry is checked, as wxWidgets clears the other radio items of its group. Values
// outside the named ones fall back: any comparison mode but 1 selects size, and any transfer type
// but 1 or 2 selects automatic. Other options are ignored.
void CMenuBar::CheckRadioItems(unsigned int option) {
    const int value = OptionNumber(option);
    if (option == OPTION_COMPARISONMODE) {
        SetItemChecked(value == 1 ? "ID_COMPARE_DATE" : "ID_COMPARE_SIZE", true);
    } else if (option == OPTION_ASCIIBINARY) {
        SetItemChecked(value == 1   ? "ID_MENU_TRANSFER_TYPE_ASCII"
                       : value == 2 ? "ID_MENU_TRANSFER_TYPE_BINARY"
                                    : "ID_MENU_TRANSFER_TYPE_AUTO",
                       true);
    }
}

// Derives the states from the current tab's context; without one the entries stay as they are.
// Connected means the context has a server, idle that its remote side has no operation running. A
// connected, busy tab therefore offers Cancel but not Disconnect, and an idle one the reverse.
void CMenuBar::RefreshItemStates() {
    CContextState* state = CContextStateRegistry::Get().GetCurrentContext();
    if (!state)
        return;
    const CServerRecord* server = state->GetServer();
    const bool connected = server != nullptr;
    const bool idle = state->IsRemoteIdle();
    SetItemEnabled("ID_MENU_SERVER_DISCONNECT", connected && idle);
    SetItemEnabled("ID_CANCEL", connected && !idle);
    SetItemEnabled("ID_MENU_SERVER_CMD", connected && idle);
    SetItemEnabled("ID_MENU_FILE_COPYSITEMANAGER", connected);
    SetItemEnabled("ID_TOOLBAR_COMPARISON", connected);
    SetItemEnabled("ID_TOOLBAR_SYNCHRONIZED_BROWSING", connected);
    SetItemEnabled("ID_MENU_SERVER_SEARCH", connected && idle);
    CListingComparer* comparer = state->GetComparer();
    SetItemChecked("ID_TOOLBAR_COMPARISON", comparer && comparer->IsComparing());
    SetItemChecked("ID_TOOLBAR_SYNCHRONIZED_BROWSING", state->GetSyncBrowse());
    // Reconnecting needs a remembered server, recognised by its non-empty host, and a tab that is
    // neither connected nor busy.
    SetItemEnabled("ID_MENU_SERVER_RECONNECT", !connected && idle && !state->GetLastServer().GetHost().empty());
    // Without a connection the transfer type stays available; with one, the protocol decides. The
    // test for a missing server comes first and so protects the use of the server pointer.
    SetItemEnabled("ID_MENU_TRANSFER_TYPE",
                   !connected || CServerRecord::ProtocolHasTransferType(server->GetProtocol()));
}

// Connection changes recompute the whole set of states, while the narrower notifications touch one
// check mark each. A missing context, comparer or queue view counts as off.
void CMenuBar::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&, const void*) {
    switch (kind) {
    case STATENOTIFY_REMOTE_IDLE:
    case STATENOTIFY_SERVER:
        RefreshItemStates();
        break;
    case STATENOTIFY_SYNC_BROWSE:
        SetItemChecked("ID_TOOLBAR_SYNCHRONIZED_BROWSING", state && state->GetSyncBrowse());
        break;
    case STATENOTIFY_COMPARISON:
        SetItemChecked("ID_TOOLBAR_COMPARISON", state && state->GetComparer() && state->GetComparer()->IsComparing());
        break;
    case STATENOTIFY_QUEUE_PROCESSING:
        SetItemChecked("ID_MENU_TRANSFER_PROCESSQUEUE",
                       m_mainFrame && m_mainFrame->GetQueueView() && m_mainFrame->GetQueueView()->IsActive());
        break;
    // Another tab brings its own connection and its own site bookmarks, so both the states and the
    // bookmark list are renewed.
    case STATENOTIFY_CURRENT_CONTEXT:
        RefreshItemStates();
        RebuildBookmarkItems();
        break;
    default:
        break;
    }
}

void CMenuBar::OnOptionChanged(unsigned int option) {
    switch (option) {
    // The mark means that a limit is really in force: the switch is on and at least one direction
    // is non-zero. With the switch on and both limits 0 it stays clear; an outbound limit of 50
    // sets it. All three options share this case because each can change the result.
    case OPTION_SPEEDLIMIT_ENABLE:
    case OPTION_SPEEDLIMIT_INBOUND:
    case OPTION_SPEEDLIMIT_OUTBOUND:
        SetItemChecked("ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE",
                       OptionNumber(OPTION_SPEEDLIMIT_ENABLE) &&
                           (OptionNumber(OPTION_SPEEDLIMIT_INBOUND) || OptionNumber(OPTION_SPEEDLIMIT_OUTBOUND)));
        break;
    case OPTION_PRESERVE_TIMESTAMPS:
        CheckFromOption("ID_MENU_TRANSFER_PRESERVETIMES", option);
        break;
    case OPTION_SHOW_TREE_LOCAL:
        CheckFromOption("ID_VIEW_LOCALTREE", option);
        break;
    case OPTION_SHOW_TREE_REMOTE:
        CheckFromOption("ID_VIEW_REMOTETREE", option);
        break;
    case OPTION_SHOW_QUEUE:
        CheckFromOption("ID_VIEW_QUEUE", option);
        break;
    case OPTION_SHOW_MESSAGELOG:
        CheckFromOption("ID_VIEW_MESSAGELOG", option);
        break;
    case OPTION_COMPARE_HIDEIDENTICAL:
        CheckFromOption("ID_COMPARE_HIDEIDENTICAL", option);
        break;
    case OPTION_ASCIIBINARY:
    case OPTION_COMPARISONMODE:
        CheckRadioItems(option);
        break;
    case OPTION_MESSAGELOG_POSITION:
        // At value 2 the entry leaves the menu. A repeated change to 2 finds nothing to stash and
        // does no harm.
        if (OptionNumber(option) == 2) {
            StashItem(XRCID("ID_VIEW_MESSAGELOG"));
        } else {
            UnstashItem(XRCID("ID_VIEW_MESSAGELOG"));
            // While stashed, the entry could not be found by OPTION_SHOW_MESSAGELOG changes, so
            // its mark may be out of date and is read again once the entry is back.
            CheckFromOption("ID_VIEW_MESSAGELOG", OPTION_SHOW_MESSAGELOG);
        }
        break;
    default:
        break;
    }
}

// Rebuilds the dynamic part of the bookmark menu from scratch: global bookmarks first, then those
// of the current tab's site, each group behind its own separator and left out when empty. The menu
// is located through its add entry; if that is missing, nothing changes.
void CMenuBar::RebuildBookmarkItems() {
    wxMenu* menu = nullptr;
    if (!FindItem(XRCID("ID_BOOKMARK_ADD"), &menu) || !menu)
        return;

    for (const auto& entry : m_globalBookmarks)
        if (wxMenuItem* item = menu->FindItem(entry.first))
            menu->Destroy(item);
    for (const auto& entry : m_siteBookmarks)
        if (wxMenuItem* item = menu->FindItem(entry.first))
            menu->Destroy(item);
    m_globalBookmarks.clear();
    m_siteBookmarks.clear();
    // The first two entries are the fixed ones from the resource. Separators carry no bookmark id,
    // so they survive the loops above; with both groups shown, 4 entries are left here and the
    // last 2 are removed.
    while (menu->GetMenuItemCount() > 2)
        menu->Destroy(menu->FindItemByPosition(2));

    size_t nextId = 0;
    // Hands out ids from a pool that outlives each rebuild, and asks wxWidgets for a new one only
    // when the pool is used up. After rebuilds with 3, 5 and 2 bookmarks the pool holds 5 ids.
    // Both groups draw from the same run, so an id is never in both maps.
    auto takeId = [&]() {
        if (nextId == m_bookmarkIds.size())
            m_bookmarkIds.push_back(wxWindow::NewControlId());
        return m_bookmarkIds[nextId++];
    };
    auto appendAll = [&](const std::vector<wxString>& names, std::map<int, wxString>& entries) {
        menu->AppendSeparator();
        for (const wxString& name : names) {
            const int id = takeId();
            wxString label = name;
            // A single ampersand in a menu label marks the access key, so it is doubled to be
            // shown. The map keeps the unchanged name, which is what the bookmark is later looked
            // up by.
            label.Replace(L"&", L"&&");
            menu->Append(id, label, wxString());
            entries[id] = name;
        }
    };

    std::vector<wxString> globalNames;
    if (CBookmarksDialog::ReadGlobalBookmarks(globalNames) && !globalNames.empty())
        appendAll(globalNames, m_globalBookmarks);

    CContextControl* tabs = m_mainFrame ? m_mainFrame->GetContextControl() : nullptr;
    CTabControls* controls = tabs ? tabs->CurrentTabControls() : nullptr;
    if (controls && controls->site_bookmarks && !controls->site_bookmarks->bookmarks.empty())
        appendAll(controls->site_bookmarks->bookmarks, m_siteBookmarks);
}

// Gives the current tab an empty site bookmark record if it has none, keeps an existing one, and
// rebuilds the menu in both cases. Without a current tab it does nothing.
void CMenuBar::EnsureSiteBookmarks() {
    CContextControl* tabs = m_mainFrame ? m_mainFrame->GetContextControl() : nullptr;
    CTabControls* controls = tabs ? tabs->CurrentTabControls() : nullptr;
    if (!controls)
        return;
    if (!controls->site_bookmarks)
        controls->site_bookmarks = std::make_shared<CSiteBookmarks>();
    RebuildBookmarkItems();
}

// Opens the bookmark behind a clicked id. A bookmark command ends here even when the bookmark
// cannot be loaded or there is no context; only other ids are skipped on to the frame's handlers.
void CMenuBar::OnMenuCommand(wxCommandEvent& event) {
    const int id = event.GetId();
    CContextState* state = CContextStateRegistry::Get().GetCurrentContext();

    if (const auto site = m_siteBookmarks.find(id); site != m_siteBookmarks.end()) {
        CContextControl* tabs = m_mainFrame ? m_mainFrame->GetContextControl() : nullptr;
        CTabControls* controls = tabs ? tabs->CurrentTabControls() : nullptr;
        if (!controls || !controls->site_bookmarks || controls->site_bookmarks->sitePath.empty())
            return;
        // The name is read from the map before anything connects: a rebuild of the menu clears the
        // map and would leave this iterator dangling.
        std::unique_ptr<CSiteManagerItemData_Site> record(CSiteManagerStore::LoadSiteByPath(
            controls->site_bookmarks->sitePath + L"/" + EscapeBookmarkName(site->second)));
        if (!state || !record)
            return;
        // Synchronized browsing is off while the directories change one after the other. It is
        // switched on again only if the bookmark asks for it and the local directory was accepted.
        state->SetSyncBrowse(false);
        if (!record->m_remoteDir.IsEmpty() && state->IsRemoteIdle()) {
            // A bookmark of another server, or a tab without one, needs a new connection; on the
            // same server a directory change is enough. Clearing the local directory after
            // ConnectToSite makes the local step below a no-op on that path.
            if (!state->GetServer() || *state->GetServer() != record->m_server) {
                m_mainFrame->ConnectToSite(*record);
                record->m_localDir.clear();
            } else {
                state->ChangeRemoteDir(record->m_remoteDir);
            }
        }
        if (!record->m_localDir.empty() && state->SetLocalDir(record->m_localDir) && record->m_sync)
            state->SetSyncBrowse(true, record->m_remoteDir);
        return;
    }

    if (const auto global = m_globalBookmarks.find(id); global != m_globalBookmarks.end()) {
        wxString localDir;
        CServerPath remoteDir;
        bool sync = false;
        if (!CBookmarksDialog::ReadGlobalBookmark(global->second, localDir, remoteDir, sync) || !state)
            return;
        state->SetSyncBrowse(false);
        if (!remoteDir.IsEmpty() && state->IsRemoteIdle() && state->GetServer()) {
            const CServerPath current = state->GetRemotePath();
            // A path written for one server type cannot be applied to another, so the bookmark is
            // refused before either directory changes. While the current remote path is still
            // empty there is nothing to compare with.
            if (!current.IsEmpty() && current.GetType() != remoteDir.GetType()) {
                ShowMessageBox(_("Selected global bookmark and current server use a different server type.\nUse "
                                 "site-specific bookmarks for this server."),
                               _("Bookmark"), MessageIcon::warning);
                return;
            }
            state->ChangeRemoteDir(remoteDir);
        }
        if (!localDir.empty() && state->SetLocalDir(localDir) && sync)
            state->SetSyncBrowse(true, remoteDir);
        return;
    }

    // Not a bookmark: without this the command would stop here and the frame would never see it.
    event.Skip();
}

// Takes an entry out of its menu and keeps it with a key from which its place can be found again.
// Returns false, with nothing changed, when the entry is not in the bar, which includes one
// already stashed.
bool CMenuBar::StashItem(int id) {
    wxMenu* menu = nullptr;
    wxMenuItem* item = FindItem(id, &menu);
    if (!item || !menu)
        return false;
    // The position has to be read before Remove, which detaches the item without deleting it; from
    // then on the stash owns it.
    const int shown = PositionInMenu(menu, item);
    if (shown == -1 || !menu->Remove(item))
        return false;
    auto& stash = m_stashedItems[menu];
    const int key = StashKeyForShownPosition(stash, shown);
    if (auto existing = stash.find(key); existing != stash.end())
        delete existing->second;
    stash[key] = item;
    return true;
}

// Searches the stashes of all menus for the id and returns false if the entry is not stashed, as
// when the log position changes between two values other than 2.
bool CMenuBar::UnstashItem(int id) {
    for (auto menuStash = m_stashedItems.begin(); menuStash != m_stashedItems.end(); ++menuStash) {
        auto& stash = menuStash->second;
        for (auto entry = stash.begin(); entry != stash.end(); ++entry) {
            if (entry->second->GetId() != id)
                continue;
            // The place is worked out while the entry is still in the stash, as the calculation
            // takes the whole stash. Insert hands ownership back to the menu, so the entry is then
            // erased without deleting the item.
            menuStash->first->Insert(ShownPositionForStashKey(stash, entry->first), entry->second);
            stash.erase(entry);
            if (stash.empty())
                m_stashedItems.erase(menuStash);
            // Leaves at once, because the erasures above have invalidated the iterators of these
            // loops.
            return true;
        }
    }
    return false;
}
