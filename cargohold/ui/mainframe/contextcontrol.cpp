/*
 * Manages connection tabs, each pairing a connection state with its own splitters, trees, lists
 * and headers in an m_tabs entry. A single tab fills this splitter window directly; a notebook is
 * put in between for the second tab and removed when one is left. CreateTab builds the windows and
 * then makes the state current in the registry, whose notification updates m_current_tab. Close
 * requests are queued and end in CloseTabAt, which keeps the entry with tab_index -1 so that
 * CreateTab can reuse its state.
 */
#include "mainframe/contextcontrol.h"

#include "app/auinotebook.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "app/splitter.h"
#include "mainframe/mainframe.h"
#include "panes/filelistatusbar.h"
#include "panes/filelistviews.h"
#include "panes/locallistview.h"
#include "panes/treeviews.h"
#include "panes/view.h"
#include "panes/viewheader.h"
#include "queue/queue.h"
#include "sites/sitemanagerstore.h"
#include "state/commandqueue.h"
#include "state/listingcomparer.h"
#include "state/recursiveoperation.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

// The event's id carries the request: zero or above closes the tab at that position, and a
// negative id closes all tabs but one.
wxDEFINE_EVENT(EVT_TAB_CLOSE_DEFERRED, wxCommandEvent);

namespace {

// Windows of a tab are built far off-screen so that nothing flickers before they are placed.
const wxPoint offScreen(1000000, 1000000);

} // namespace

CContextControl::CContextControl(CMainFrame* mainFrame) : CStateEventHandler(nullptr), m_mainFrame(mainFrame) {
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    // HandleStateEvent relies on these two notifications: the first keeps m_current_tab in step,
    // the second renews the tab captions.
    registry.RegisterHandler(this, STATENOTIFY_CURRENT_CONTEXT, false, false);
    registry.RegisterHandler(this, STATENOTIFY_SERVER, false, false);
}

CContextControl::~CContextControl() {
    for (CTabControls& controls : m_tabs)
        controls.site_bookmarks.reset();
}

bool CContextControl::Create(wxWindow* parent) {
    if (!wxSplitterWindow::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, L"splitter"))
        return false;
    // OnTabRightUp pops the menu up on this window, so the menu commands are bound here and not on
    // the notebook.
    Bind(wxEVT_MENU, &CContextControl::OnMenuRefresh, this, XRCID("ID_TABCONTEXT_REFRESH"));
    Bind(EVT_TAB_CLOSE_DEFERRED, &CContextControl::OnDeferredClose, this);
    Bind(wxEVT_MENU, &CContextControl::OnMenuCloseTab, this, XRCID("ID_TABCONTEXT_CLOSE"));
    Bind(wxEVT_MENU, &CContextControl::OnMenuCloseOthers, this, XRCID("ID_TABCONTEXT_CLOSEOTHERS"));
    Bind(wxEVT_MENU, &CContextControl::OnMenuNewTab, this, XRCID("ID_TABCONTEXT_NEW"));
    return true;
}

// Takes or makes a state, builds its windows, sets its reconnect target and local directory, and
// then makes it the current one.
void CContextControl::CreateTab() {
    Freeze();

    CTabControls* const currentTab = CurrentTabControls();
    // The tab pointer refers into m_tabs and goes stale with the erase below; the state pointer
    // stays usable.
    CContextState* const previous = currentTab ? currentTab->pState : nullptr;
    CContextState* state = nullptr;
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        CContextState* candidate = m_tabs[i].pState;
        // Reuses the state of a closed tab, provided it is disconnected and idle. One that is
        // still winding down is passed over.
        if (m_tabs[i].tab_index != -1 || !candidate || candidate->IsRemoteConnected() || !candidate->IsRemoteIdle())
            continue;
        state = candidate;
        m_tabs.erase(m_tabs.begin() + static_cast<long>(i));
        // Erasing shifts the later entries down: with entry 0 removed, a current index of 2
        // becomes 1.
        if (m_current_tab > static_cast<int>(i))
            --m_current_tab;
        break;
    }
    if (!state) {
        state = CContextStateRegistry::Get().CreateContext(m_mainFrame, m_mainFrame);
        if (!state->CreateEngine())
            wxMessageBox(_("Failed to initialize FTP engine"));
    }

    BuildTabWindows(state);

    // Reconnect's target: the current tab's last server, or for the first tab the stored one.
    CServerRecord lastServer;
    CServerPath lastPath;
    if (previous && previous != state) {
        lastServer = previous->GetLastServer();
        lastPath = previous->GetLastPath();
    } else if (COptions* options = COptions::Instance()) {
        CServerRecord stored;
        CServerPath storedPath;
        // Both the server and its path must be readable; otherwise the reconnect target stays
        // empty.
        if (options->GetLastServer(stored) && storedPath.SetSafePath(options->GetOptionText(OPTION_LASTSERVERPATH))) {
            lastServer = stored;
            lastPath = storedPath;
        }
    }
    state->SetLastServer(lastServer, lastPath);

    wxString error;
    const wxString lastLocal = COptions::Instance() ? COptions::Instance()->GetOptionText(OPTION_LASTLOCALDIR) : wxString();
    // The root directory steps in when no directory is stored or the stored one cannot be entered.
    if (lastLocal.empty() || !state->SetLocalDir(lastLocal, &error))
        state->SetLocalDir(L"/");

    // HandleStateEvent looks the state up in m_tabs, so BuildTabWindows must have added the entry
    // by now.
    CContextStateRegistry::Get().SetCurrentContext(state);

    if (!m_mainFrame->RestoreSplitterPositions())
        m_mainFrame->SetDefaultSplitterPositions();

    // Pages are appended without being selected, so the new tab is the last page and is brought to
    // the front here.
    if (m_notebook)
        m_notebook->SetSelection(m_notebook->GetPageCount() - 1);

    Thaw();
}

void CContextControl::BuildTabWindows(CContextState* state) {
    CTabControls* current = CurrentTabControls();
    wxWindow* parent = this;
    if (current) {
        if (!m_notebook) {
            // The second tab: a notebook takes the place of the first tab's panes.
            m_notebook = new wxAuiNotebookEx();
            m_notebook->Create(this, wxID_ANY, offScreen, current->pViewSplitter->GetSize(),
                               wxNO_BORDER | wxAUI_NB_CLOSE_ON_ALL_TABS | wxAUI_NB_WINDOWLIST_BUTTON |
                                   wxAUI_NB_SCROLL_BUTTONS);
            m_notebook->InstallTabArt();
            m_notebook->SetNormalFont(*wxNORMAL_FONT);
            m_notebook->SetSelectedFont(*wxNORMAL_FONT);
            m_notebook->RemoveExtraBorders();
            // The panes become the notebook's child before they are added as a page; ReplaceWindow
            // then puts the notebook in the place they held in this splitter.
            current->pViewSplitter->Reparent(m_notebook);
            m_notebook->AddPage(current->pViewSplitter, current->pState->GetTitle(), false);
            ReplaceWindow(current->pViewSplitter, m_notebook);
            // Connected after the first page is in, so events from setting up the notebook do not
            // reach the handlers.
            ConnectNotebookEvents();
        }
        // The present tab's splitter positions and column layouts are saved before the new windows
        // are built, and CreateTab restores the positions afterwards.
        m_mainFrame->RememberSplitterPositions();
        current->pLocalListView->StoreColumnLayout(OPTION_LOCALFILELIST_COLUMN_WIDTHS,
                                                   OPTION_LOCALFILELIST_COLUMN_SHOWN,
                                                   OPTION_LOCALFILELIST_COLUMN_ORDER);
        current->pRemoteListView->StoreColumnLayout(OPTION_REMOTEFILELIST_COLUMN_WIDTHS,
                                                    OPTION_REMOTEFILELIST_COLUMN_SHOWN,
                                                    OPTION_REMOTEFILELIST_COLUMN_ORDER);
        parent = m_notebook;
    }

    CTabControls tab;
    tab.pState = state;
    tab.pViewSplitter = new CSplitterWindowEx(parent, wxID_ANY, offScreen, wxDefaultSize, wxSP_LIVE_UPDATE);
    tab.pViewSplitter->SetMinimumPaneSize(50, 100);
    // A gravity of 0.5 shares a change in size evenly between the two sides.
    tab.pViewSplitter->SetSashGravity(0.5);
    tab.pLocalSplitter = new CSplitterWindowEx(tab.pViewSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                               wxSP_LIVE_UPDATE);
    tab.pLocalSplitter->SetMinimumPaneSize(50, 100);
    tab.pRemoteSplitter = new CSplitterWindowEx(tab.pViewSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                wxSP_LIVE_UPDATE);
    tab.pRemoteSplitter->SetMinimumPaneSize(50, 100);

    tab.pLocalTreeViewPanel = new CView();
    tab.pLocalTreeViewPanel->Create(tab.pLocalSplitter);
    tab.pLocalListViewPanel = new CView();
    tab.pLocalListViewPanel->Create(tab.pLocalSplitter);
    tab.pRemoteTreeViewPanel = new CView();
    tab.pRemoteTreeViewPanel->Create(tab.pRemoteSplitter);
    tab.pRemoteListViewPanel = new CView();
    tab.pRemoteListViewPanel->Create(tab.pRemoteSplitter);

    CQueueView* queueView = m_mainFrame->GetQueueView();
    state->GetRecursiveOperation()->AttachQueue(queueView);
    tab.pLocalTreeView = new CLocalTreeView(tab.pLocalTreeViewPanel, wxID_ANY, state, queueView);
    tab.pLocalListView = new CLocalListView(tab.pLocalListViewPanel, state, queueView);
    tab.pRemoteTreeView = new CRemoteTreeView(tab.pRemoteTreeViewPanel, wxID_ANY, state, queueView);
    tab.pRemoteListView = new CRemoteListView(tab.pRemoteListViewPanel, state, queueView);
    tab.pLocalTreeViewPanel->SetMainWindow(tab.pLocalTreeView);
    tab.pLocalListViewPanel->SetMainWindow(tab.pLocalListView);
    tab.pRemoteTreeViewPanel->SetMainWindow(tab.pRemoteTreeView);
    tab.pRemoteListViewPanel->SetMainWindow(tab.pRemoteListView);
    if (CListingComparer* comparer = state->GetComparer())
        comparer->AttachListings(tab.pLocalListView, tab.pRemoteListView);

    // The bars are created in either case and merely hidden when the option is off, so the lists
    // have one to report to.
    const bool showStatusBars = OptionNumber(OPTION_FILELIST_STATUSBAR) != 0;
    auto* localStatus = new CFilelistStatusBar(tab.pLocalListViewPanel);
    auto* remoteStatus = new CFilelistStatusBar(tab.pRemoteListViewPanel);
    localStatus->Show(showStatusBars);
    remoteStatus->Show(showStatusBars);
    tab.pLocalListViewPanel->SetStatusBar(localStatus);
    tab.pRemoteListViewPanel->SetStatusBar(remoteStatus);
    tab.pLocalListView->SetFilelistStatusBar(localStatus);
    tab.pRemoteListView->SetFilelistStatusBar(remoteStatus);
    remoteStatus->SetConnectedFlag(false);
    // The local list read its directory before it had a status bar.
    state->RefreshLocal();

    const int layout = OptionNumber(OPTION_FILEPANE_LAYOUT);
    const int swap = OptionNumber(OPTION_FILEPANE_SWAP);
    wxWindow* first = swap ? tab.pRemoteSplitter : tab.pLocalSplitter;
    wxWindow* second = swap ? tab.pLocalSplitter : tab.pRemoteSplitter;
    // Layout 1 puts the two sides one above the other, the other layouts side by side. With layout
    // 1 and swap on, the remote side is on top.
    if (layout == 1)
        tab.pViewSplitter->SplitHorizontally(first, second);
    else
        tab.pViewSplitter->SplitVertically(first, second);

    // One side: the header sits on the tree pane when the tree is shown, else on the list pane.
    auto arrangeSide = [&](CSplitterWindowEx* splitter, CView* treePane, CView* listPane, wxWindow* header,
                           bool showTree, bool listFirst) {
        // Layout 0 puts the tree above the list, the others beside it. Layout 3 mirrors the
        // right-hand side: without swap the order is local tree, local list, remote list, remote
        // tree, so the two lists meet in the middle.
        if (showTree) {
            treePane->SetHeader(header);
            if (layout == 3 && listFirst)
                splitter->SplitVertically(listPane, treePane);
            else if (layout != 0)
                splitter->SplitVertically(treePane, listPane);
            else
                splitter->SplitHorizontally(treePane, listPane);
        } else {
            // The tree pane still exists but is hidden, and the splitter starts with the list as
            // its single pane.
            treePane->Hide();
            listPane->SetHeader(header);
            splitter->Initialize(listPane);
        }
    };
    tab.pLocalViewHeader = new CLocalViewHeader(tab.pLocalSplitter, state);
    arrangeSide(tab.pLocalSplitter, tab.pLocalTreeViewPanel, tab.pLocalListViewPanel, tab.pLocalViewHeader,
                OptionNumber(OPTION_SHOW_TREE_LOCAL) != 0, swap != 0);
    tab.pRemoteViewHeader = new CRemoteViewHeader(tab.pRemoteSplitter, state);
    arrangeSide(tab.pRemoteSplitter, tab.pRemoteTreeViewPanel, tab.pRemoteListViewPanel, tab.pRemoteViewHeader,
                OptionNumber(OPTION_SHOW_TREE_REMOTE) != 0, swap == 0);
    if (layout == 3) {
        // The side on the right gives every extra pixel to its list.
        (swap ? tab.pLocalSplitter : tab.pRemoteSplitter)->SetSashGravity(1.0);
    }

    // The casts give the braced list one common element type, without which the loop could not
    // deduce it.
    for (wxWindow* window : {static_cast<wxWindow*>(tab.pLocalListView), static_cast<wxWindow*>(tab.pRemoteListView),
                             static_cast<wxWindow*>(tab.pLocalTreeView), static_cast<wxWindow*>(tab.pRemoteTreeView),
                             static_cast<wxWindow*>(tab.pLocalViewHeader),
                             static_cast<wxWindow*>(tab.pRemoteViewHeader)})
        m_mainFrame->ConnectNavigationHandler(window);

    if (m_notebook) {
        // Read before AddPage, the page count equals the position the new page gets: 1 when there
        // is one page so far.
        tab.tab_index = static_cast<int>(m_notebook->GetPageCount());
        m_notebook->AddPage(tab.pViewSplitter, state->GetTitle(), false);
        // The pointer is shared, not the contents copied, so both tabs see the same bookmarks.
        tab.site_bookmarks = current->site_bookmarks;
    } else {
        tab.tab_index = 0;
        tab.site_bookmarks = std::make_shared<CSiteBookmarks>();
        if (COptions* options = COptions::Instance())
            tab.site_bookmarks->sitePath = options->GetOptionText(OPTION_LAST_CONNECTED_SITE);
        if (!tab.site_bookmarks->sitePath.empty())
            CSiteManagerStore::ReadSiteBookmarks(tab.site_bookmarks->sitePath, tab.site_bookmarks->bookmarks);
        Initialize(tab.pViewSplitter);
    }
    // Appending may move the vector's storage and leave current dangling, so it comes after the
    // last use of that pointer.
    m_tabs.push_back(tab);
}

void CContextControl::ConnectNotebookEvents() {
    m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CContextControl::OnPageChanged, this);
    m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &CContextControl::OnPageClose, this);
    m_notebook->Bind(wxEVT_AUINOTEBOOK_BG_DCLICK, &CContextControl::OnBackgroundDoubleClick, this);
    m_notebook->Bind(wxEVT_AUINOTEBOOK_TAB_MIDDLE_UP, &CContextControl::OnPageClose, this);
    m_notebook->Bind(wxEVT_AUINOTEBOOK_TAB_RIGHT_UP, &CContextControl::OnTabRightUp, this);
}

// Returns false, changing nothing, when there is no notebook, so the last tab cannot be closed
// this way, when the position is unknown, or when the user keeps a busy tab. The state outlives
// its windows.
bool CContextControl::CloseTabAt(int tab) {
    if (!m_notebook || tab < 0)
        return false;
    CTabControls* closing = FindTabControlsByTab(tab);
    if (!closing)
        return false;
    CContextState* state = closing->pState;

    // The question comes before any change, and a missing reporter counts as a refusal. Each
    // branch freezes the window after that point, so the early returns need no matching Thaw.
    if (!state->IsCommandQueueIdle()) {
        CMessageReporter* reporter = GetMessageReporter();
        if (!reporter ||
            !reporter->AskYesNo(_("Cannot close tab while busy.\nCancel current operation and close tab?"),
                                L"Wharfside"))
            return false;
        Freeze();
        if (CEngineCommandQueue* queue = state->GetCommandQueue())
            queue->CancelAll();
        if (CRecursiveOperation* operation = state->GetRecursiveOperation())
            operation->StopOperation();
    } else {
        Freeze();
    }

    if (m_notebook->GetPageCount() == 2) {
        // Back to one tab: the remaining tab's panes go back into this window and the notebook goes.
        m_notebook->Unbind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CContextControl::OnPageChanged, this);
        const int other = tab == 0 ? 1 : 0;
        // RemovePage lets go of the page without destroying its window, which is still needed.
        m_notebook->RemovePage(other);
        CTabControls* remaining = FindTabControlsByTab(other);
        closing = FindTabControlsByTab(tab);
        remaining->pViewSplitter->Reparent(this);
        ReplaceWindow(m_notebook, remaining->pViewSplitter);
        // The notebook hides pages that are not selected, so the remaining panes may be hidden at
        // this point.
        remaining->pViewSplitter->Show();
        remaining->tab_index = 0;
        wxAuiNotebookEx* notebook = m_notebook;
        // Cleared before the context changes, so code that runs from there on sees the single-tab
        // arrangement.
        m_notebook = nullptr;
        closing->tab_index = -1;
        closing->site_bookmarks.reset();
        CContextStateRegistry::Get().SetCurrentContext(remaining->pState);
        // The closed tab's panes are still a child of the notebook and are destroyed with it.
        notebook->Destroy();
    } else {
        if (state == CContextStateRegistry::Get().GetCurrentContext()) {
            // The right neighbour takes over, or the left one for the last tab. Of three pages,
            // closing 0 selects 1; closing 2 gives 3, which is out of range, so 1 is chosen. These
            // are positions from before the shift below.
            int next = tab + 1;
            if (next >= static_cast<int>(m_notebook->GetPageCount()))
                next = static_cast<int>(m_notebook->GetPageCount()) - 2;
            if (CTabControls* controls = FindTabControlsByTab(next)) {
                m_notebook->SetSelection(next);
                CContextStateRegistry::Get().SetCurrentContext(controls->pState);
            }
        }
        // Closing tab 1 of 0 to 3 turns positions 2 and 3 into 1 and 2. This is done before
        // DeletePage, so a page change event raised there finds the new positions.
        for (CTabControls& controls : m_tabs)
            if (controls.tab_index > tab)
                --controls.tab_index;
        closing = nullptr;
        // After the shift the right neighbour has the same position as the closing tab, so the
        // state has to match too.
        for (CTabControls& controls : m_tabs)
            if (controls.pState == state && controls.tab_index == tab)
                closing = &controls;
        if (closing) {
            // The entry stays for its state alone: its window pointers are dead once the page is
            // deleted.
            closing->tab_index = -1;
            closing->site_bookmarks.reset();
        }
        m_notebook->DeletePage(tab);
    }

    // A busy state is disconnected by the main frame once it reports idle.
    state->Disconnect();
    Thaw();
    return true;
}

// The pointer refers into m_tabs and holds only until entries are added or erased.
CTabControls* CContextControl::CurrentTabControls() {
    if (m_current_tab < 0 || static_cast<size_t>(m_current_tab) >= m_tabs.size())
        return nullptr;
    return &m_tabs[m_current_tab];
}

// Entries of closed tabs are found as well, so a caller that needs a page must check tab_index for
// -1.
CTabControls* CContextControl::FindTabControlsByState(CContextState* state) {
    for (CTabControls& controls : m_tabs)
        if (controls.pState == state)
            return &controls;
    return nullptr;
}

// Passing -1 would match the entry of a closed tab, so callers need a real position.
CTabControls* CContextControl::FindTabControlsByTab(int tab) {
    for (CTabControls& controls : m_tabs)
        if (controls.tab_index == tab)
            return &controls;
    return nullptr;
}

int CContextControl::CurrentTabIndex() const {
    if (m_notebook)
        return m_notebook->GetSelection();
    return m_tabs.empty() ? -1 : 0;
}

// The size of m_tabs would not do, because it includes closed tabs: after one of two is closed it
// is still 2, while the count is 1.
int CContextControl::TabCount() const {
    if (m_notebook)
        return static_cast<int>(m_notebook->GetPageCount());
    return m_tabs.empty() ? 0 : 1;
}

bool CContextControl::ActivateTab(int tab) {
    if (tab < 0)
        return false;
    // Without a notebook the single tab is at position 0 and already in front, so there is nothing
    // to select.
    if (!m_notebook)
        return tab == 0;
    if (tab >= static_cast<int>(m_notebook->GetPageCount()))
        return false;
    m_notebook->SetSelection(tab);
    return true;
}

void CContextControl::CycleTab(bool forward) {
    if (m_notebook)
        m_notebook->AdvanceTab(forward);
}

void CContextControl::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&,
                                       const void*) {
    if (kind == STATENOTIFY_CURRENT_CONTEXT) {
        if (!state)
            return;
        // This is an index into m_tabs, not a page position, and the two part once a closed entry
        // is kept. With a closed entry 0 and an open entry 1, the index is 1 and the page position
        // 0.
        m_current_tab = -1;
        for (size_t i = 0; i < m_tabs.size(); ++i)
            if (m_tabs[i].pState == state) {
                m_current_tab = static_cast<int>(i);
                break;
            }
    } else if (kind == STATENOTIFY_SERVER && m_notebook) {
        CTabControls* controls = FindTabControlsByState(state);
        if (controls && controls->tab_index != -1)
            m_notebook->SetTabCaption(controls->tab_index, state->GetTitle());
    }
}

void CContextControl::OnPageChanged(wxAuiNotebookEvent& event) {
    event.Skip();
    const int page = m_notebook ? m_notebook->GetSelection() : -1;
    // BuildTabWindows adds a page before its m_tabs entry exists, so a page without an entry is
    // ignored.
    if (page < 0 || static_cast<size_t>(page) >= m_tabs.size())
        return;
    if (CTabControls* controls = FindTabControlsByTab(page))
        CContextStateRegistry::Get().SetCurrentContext(controls->pState);
}

void CContextControl::OnPageClose(wxAuiNotebookEvent& event) {
    // The veto keeps the notebook from removing the page itself. The close is queued because
    // CloseTabAt may destroy the notebook, which is still handling this event.
    event.Veto();
    wxCommandEvent* close = new wxCommandEvent(EVT_TAB_CLOSE_DEFERRED, event.GetSelection());
    wxQueueEvent(this, close);
}

void CContextControl::OnBackgroundDoubleClick(wxAuiNotebookEvent&) { CreateTab(); }

void CContextControl::OnTabRightUp(wxAuiNotebookEvent& event) {
    wxMenu* menu = wxXmlResource::Get()->LoadMenu(L"ID_MENU_TABCONTEXT");
    if (!menu) {
        wxBell();
        return;
    }
    if (!m_notebook || m_notebook->GetPageCount() < 2) {
        menu->Enable(XRCID("ID_TABCONTEXT_CLOSE"), false);
        menu->Enable(XRCID("ID_TABCONTEXT_CLOSEOTHERS"), false);
    }
    // Set before the menu opens, since the command handlers read the position from here.
    m_right_clicked_tab = event.GetSelection();
    PopupMenu(menu);
    delete menu;
}

void CContextControl::OnMenuNewTab(wxCommandEvent&) { CreateTab(); }

void CContextControl::OnMenuCloseTab(wxCommandEvent&) {
    if (m_right_clicked_tab == -1)
        return;
    wxQueueEvent(this, new wxCommandEvent(EVT_TAB_CLOSE_DEFERRED, m_right_clicked_tab));
}

void CContextControl::OnMenuCloseOthers(wxCommandEvent&) {
    // Adding 1 keeps position 0 distinct from a plain close request: keeping tab 0 sends -1,
    // keeping tab 2 sends -3.
    wxQueueEvent(this, new wxCommandEvent(EVT_TAB_CLOSE_DEFERRED, -(m_right_clicked_tab + 1)));
}

void CContextControl::OnMenuRefresh(wxCommandEvent&) {
    if (m_right_clicked_tab == -1)
        return;
    if (CTabControls* controls = FindTabControlsByTab(m_right_clicked_tab)) {
        controls->pState->RefreshLocal();
        controls->pState->RefreshRemote();
    }
}

void CContextControl::OnDeferredClose(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id >= 0) {
        CloseTabAt(id);
        return;
    }
    // Closing shifts the positions above the closed tab, so the kept one is followed by its state.
    const int keep = -(id + 1);
    // With an id of -3, keep is 2. The state is noted now, because the kept tab's position drops
    // as tabs below it close.
    CTabControls* kept = FindTabControlsByTab(keep);
    CContextState* keptState = kept ? kept->pState : nullptr;
    // Going from the top down leaves the positions still to be visited unchanged. With four tabs
    // and tab 1 kept, 3, 2 and 0 are closed, and the kept tab ends at position 0. A busy tab the
    // user declines to close stays open, and the loop goes on.
    for (int tab = TabCount() - 1; tab >= 0; --tab) {
        CTabControls* controls = FindTabControlsByTab(tab);
        if (controls && controls->pState != keptState)
            CloseTabAt(tab);
    }
}
