// The main window's menu, toolbar and accelerator commands, and the menu bar and toolbar it makes for them.
#include "mainframe/mainframe.h"

#include "app/aboutdialog.h"
#include "app/builddetails.h"
#include "app/conditionaldialog.h"
#include "app/inputdialog.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "app/splitter.h"
#include "app/wrapengine.h"
#include "commands.h"
#include "filters/filterdialog.h"
#include "filters/filtermanager.h"
#include "launchvalues.h"
#include "mainframe/contextcontrol.h"
#include "mainframe/menubar.h"
#include "mainframe/menucommandlogic.h"
#include "mainframe/quickconnectbar.h"
#include "mainframe/toolbar.h"
#include "panes/edithandlerdialogs.h"
#include "panes/localtreeview.h"
#include "panes/treeviews.h"
#include "panes/view.h"
#include "queue/manualtransfer.h"
#include "queue/queue.h"
#include "search/searchdialog.h"
#include "settings/settingsdialog.h"
#include "sharedstrings.h"
#include "sites/bookmarksdialog.h"
#include "sites/sitemanagerstore.h"
#include "state/commandqueue.h"
#include "state/fileexistsdlg.h"
#include "state/listingcomparer.h"
#include "state/recursiveoperation.h"
#include "state/serverconnector.h"
#include "state/statusview.h"
#include "wizards/netconfwizard.h"
#include "wizards/updatewizard.h"

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <memory>

namespace {

// Does nothing when there is no options object, so callers get no error and the old value stays in
// force. The menu handlers store their values through here and read them back with OptionNumber.
void SetOption(unsigned int id, int value) {
    if (COptions* options = COptions::Instance())
        options->SetOptionNumber(id, value);
}

// Without a message reporter the answer counts as No, so an action that needs consent, such as the
// one in OnCancel, is then left undone.
bool Ask(const wxString& text, const wxString& caption) {
    CMessageReporter* reporter = GetMessageReporter();
    return reporter && reporter->AskYesNo(text, caption);
}

// The result can be null and holds only for the moment. Callers test it, and SendRawCommand
// fetches it again after each dialog, because the current tab may have changed by then.
CContextState* CurrentState() {
    return CContextStateRegistry::Get().GetCurrentContext();
}

// Accepts null. A true result also guarantees a command queue, which is why SendRawCommand uses
// GetCommandQueue() right after it without a test of its own.
bool ConnectedAndIdle(const CContextState* state) {
    return state && state->GetCommandQueue() && state->IsRemoteConnected() && state->IsRemoteIdle();
}

} // namespace

// The old bar is detached from the frame before it is deleted, since the frame would otherwise
// keep a pointer to freed memory. If loading fails, the frame is left with no menu bar and
// m_menuBar stays null, which is why the handlers below test it before each use. Must not run
// while a command from the old bar is still being handled; OpenSettings defers it for that reason.
bool CMainFrame::CreateMenus() {
    if (m_menuBar) {
        SetMenuBar(nullptr);
        delete m_menuBar;
        m_menuBar = nullptr;
    }
    m_menuBar = CMenuBar::Load(this);
    if (!m_menuBar)
        return false;
    SetMenuBar(m_menuBar);
    // The bar is newly loaded, so the update checker has to bring its entry up to date again after
    // every rebuild.
    if (m_updateChecker)
        m_updateChecker->UpdateMenuEntry();
    return true;
}

// Replaces the toolbar in the same order as CreateMenus: detach, destroy, load, attach. After a
// failure m_toolBar is null and false is returned, so a caller may touch m_toolBar only when the
// result is true. The new bar's tool states are not set here; OpenSettings calls RefreshToolStates
// afterwards.
bool CMainFrame::CreateToolBar() {
    if (m_toolBar) {
        SetToolBar(nullptr);
        m_toolBar->Destroy();
        m_toolBar = nullptr;
    }
    m_toolBar = CToolBar::Load(this);
    if (!m_toolBar) {
        wxLogError(_("Cannot load toolbar from resource file"));
        return false;
    }
    SetToolBar(m_toolBar);
    if (wxWindow* bar = GetQuickconnectBar())
        bar->Refresh();
    return true;
}

void CMainFrame::BindCommands() {
    // Ties one handler to several resource names, so that a toolbar button and its menu entry run
    // the same code. XRCID turns each name into the numeric id that the event carries.
    auto bind = [this](void (CMainFrame::*handler)(wxCommandEvent&), std::initializer_list<const char*> ids) {
        for (const char* id : ids)
            Bind(wxEVT_MENU, handler, this, XRCID(id));
    };
    bind(&CMainFrame::OnDisconnect, {"ID_TOOLBAR_DISCONNECT", "ID_MENU_SERVER_DISCONNECT"});
    bind(&CMainFrame::OnCancel, {"ID_TOOLBAR_CANCEL", "ID_CANCEL"});
    bind(&CMainFrame::OnRefresh, {"ID_TOOLBAR_REFRESH", "ID_REFRESH"});
    bind(&CMainFrame::OnSiteManager, {"ID_TOOLBAR_SITEMANAGER"});
    bind(&CMainFrame::OnProcessQueue, {"ID_TOOLBAR_PROCESSQUEUE"});
    bind(&CMainFrame::OnToggleLogView, {"ID_TOOLBAR_LOGVIEW", "ID_VIEW_MESSAGELOG"});
    bind(&CMainFrame::OnToggleLocalTreeView, {"ID_TOOLBAR_LOCALTREEVIEW", "ID_VIEW_LOCALTREE"});
    bind(&CMainFrame::OnToggleRemoteTreeView, {"ID_TOOLBAR_REMOTETREEVIEW", "ID_VIEW_REMOTETREE"});
    bind(&CMainFrame::OnToggleQueueView, {"ID_TOOLBAR_QUEUEVIEW", "ID_VIEW_QUEUE"});
    Bind(wxEVT_MENU, &CMainFrame::OnAbout, this, wxID_ABOUT);
    bind(&CMainFrame::OnFilter, {"ID_TOOLBAR_FILTER", "ID_MENU_VIEW_FILTERS"});
    // A right click on a tool arrives as its own event type, so the same id can have a second
    // action beside its normal click.
    Bind(wxEVT_TOOL_RCLICKED, &CMainFrame::OnFilterRightClicked, this, XRCID("ID_TOOLBAR_FILTER"));
    bind(&CMainFrame::OnCheckForUpdates, {"ID_CHECKFORUPDATES"});
    Bind(wxEVT_TOOL_RCLICKED, &CMainFrame::OnSiteManagerDropdown, this, XRCID("ID_TOOLBAR_SITEMANAGER"));
    bind(&CMainFrame::ToggleComparison, {"ID_TOOLBAR_COMPARISON"});
    Bind(wxEVT_TOOL_RCLICKED, &CMainFrame::OnComparisonDropdown, this, XRCID("ID_TOOLBAR_COMPARISON"));
    bind(&CMainFrame::OnComparisonMode, {"ID_COMPARE_SIZE", "ID_COMPARE_DATE"});
    bind(&CMainFrame::OnComparisonHideIdentical, {"ID_COMPARE_HIDEIDENTICAL"});
    bind(&CMainFrame::OnSyncBrowse, {"ID_TOOLBAR_SYNCHRONIZED_BROWSING"});
    bind(&CMainFrame::OnSearch, {"ID_TOOLBAR_FIND", "ID_MENU_SERVER_SEARCH"});
    bind(&CMainFrame::OnMenuNewTab, {"ID_MENU_FILE_NEWTAB"});
    bind(&CMainFrame::OnMenuCloseTab, {"ID_MENU_FILE_CLOSETAB"});
    // Handlers bound later run first: the general dispatch sees every command before the single-id ones.
    Bind(wxEVT_MENU, &CMainFrame::OnMenuHandler, this);
}

// Compares ids in an if chain because XRCID values are only known at run time and cannot be case
// labels. A branch that matches consumes the event. Commands bound to their own handlers in
// BindCommands match no branch here and travel on through the Skip in the last one.
void CMainFrame::OnMenuHandler(wxCommandEvent& event) {
    const int id = event.GetId();
    CContextState* state = CurrentState();

    if (id == wxID_EXIT) {
        Close();
    } else if (id == XRCID("ID_MENU_FILE_SITEMANAGER")) {
        OpenSiteManager();
    } else if (id == XRCID("ID_MENU_FILE_COPYSITEMANAGER")) {
        // OpenSiteManager copies the record before it defers the dialog, so the pointer only has
        // to stay valid during this call.
        if (state && state->GetServer())
            OpenSiteManager(state->GetServer());
        else
            wxMessageBox(_("Not connected to any server."), _("Cannot add server to Site Manager"), wxICON_EXCLAMATION);
    } else if (id == XRCID("ID_MENU_SERVER_CMD")) {
        SendRawCommand();
    } else if (id == wxID_PREFERENCES) {
        OpenSettings();
    } else if (id == XRCID("ID_MENU_EDIT_NETCONFWIZARD")) {
        if (COptions* options = COptions::Instance())
            RunNetConfWizard(this, *options);
    } else if (id == XRCID("ID_CRASH")) {
        // The debug menu's crash entry only leaves a line on standard output, where the log lines go: this
        // client never ends itself on purpose.
        std::printf("Debug menu: crash requested, ignored\n");
        std::fflush(stdout);
    } else if (id == XRCID("ID_CLEARCACHE_LAYOUT")) {
        CWrapEngine::ClearCache();
    } else if (id == XRCID("ID_COALESCER_CLEAR")) {
        CSharedStrings::Clear();
    } else if (id == XRCID("ID_COALESCER_BENCHMARK")) {
        CSharedStrings::Benchmark();
    } else if (id == XRCID("ID_MENU_TRANSFER_FILEEXISTS")) {
        CDefaultFileExistsDlg dialog;
        if (dialog.Load(this, false))
            dialog.Run(nullptr, nullptr);
    } else if (id == XRCID("ID_MENU_EDIT_CLEARPRIVATEDATA")) {
        ClearPrivateData();
        if (m_menuBar)
            m_menuBar->RefreshItemStates();
        if (m_toolBar)
            m_toolBar->RefreshToolStates();
    } else if (id == XRCID("ID_MENU_SERVER_VIEWHIDDEN")) {
        ToggleHiddenFiles();
    } else if (id == XRCID("ID_EXPORT") || id == XRCID("ID_IMPORT")) {
        ExportOrImport(id == XRCID("ID_EXPORT"));
    } else if (id == XRCID("ID_MENU_FILE_EDITED")) {
        CEditHandlerStatusDialog dialog(this);
        dialog.ShowModal();
    } else if (id == XRCID("ID_MENU_TRANSFER_TYPE_AUTO")) {
        // The three transfer type entries share one option: 0 is automatic, 1 is ASCII and 2 is
        // binary.
        SetOption(OPTION_ASCIIBINARY, 0);
    } else if (id == XRCID("ID_MENU_TRANSFER_TYPE_ASCII")) {
        SetOption(OPTION_ASCIIBINARY, 1);
    } else if (id == XRCID("ID_MENU_TRANSFER_TYPE_BINARY")) {
        SetOption(OPTION_ASCIIBINARY, 2);
    } else if (id == XRCID("ID_MENU_TRANSFER_PRESERVETIMES")) {
        // The entry has already toggled when the event arrives, so IsChecked gives the wanted new
        // state. The notice appears only when switching on, and its result is not used: the option
        // is stored either way.
        if (event.IsChecked()) {
            CConditionalDialog dialog(this, CConditionalDialog::PreserveTimestamps, CConditionalDialog::Information,
                                      true);
            dialog.SetTitle(_("Preserving file timestamps"));
            dialog.AddText(_("Please note that preserving timestamps on uploads on FTP, FTPS and FTPES servers only "
                             "works if they support the MFMT command."));
            dialog.Run();
        }
        SetOption(OPTION_PRESERVE_TIMESTAMPS, event.IsChecked() ? 1 : 0);
    } else if (id == XRCID("ID_MENU_TRANSFER_PROCESSQUEUE")) {
        if (m_queueView)
            m_queueView->SetActive(event.IsChecked());
    } else if (id == XRCID("ID_MENU_HELP_GETTINGHELP") || id == XRCID("ID_MENU_HELP_BUGREPORT")) {
        OpenHelpPage(id == XRCID("ID_MENU_HELP_BUGREPORT"));
    } else if (id == XRCID("ID_MENU_VIEW_FILELISTSTATUSBAR")) {
        // The new state is the opposite of the stored option and not the event's check mark, so
        // the option stays the one source of truth. A stored 1 gives show = false and writes 0.
        const bool show = !OptionNumber(OPTION_FILELIST_STATUSBAR);
        SetOption(OPTION_FILELIST_STATUSBAR, show ? 1 : 0);
        if (CTabControls* controls = m_contextControl->CurrentTabControls()) {
            for (CView* pane : {controls->pLocalListViewPanel, controls->pRemoteListViewPanel}) {
                if (!pane)
                    continue;
                if (wxWindow* bar = pane->GetStatusBar())
                    bar->Show(show);
                // Showing or hiding the bar does not change the pane's own size, so no size event
                // would come by itself. This made-up one, with the unchanged size, makes the pane
                // lay out its list and bar again.
                wxSizeEvent size(pane->GetSize(), pane->GetId());
                size.SetEventObject(pane);
                pane->GetEventHandler()->ProcessEvent(size);
            }
        }
    } else if (id == XRCID("ID_VIEW_QUICKCONNECT")) {
        ToggleQuickconnectBar();
    } else if (id == XRCID("ID_MENU_TRANSFER_MANUAL")) {
        // Without a tab or queue the request is refused.
        if (!state || !m_queueView)
            wxBell();
        else {
            CManualTransfer dialog(m_queueView);
            dialog.Run(this, state);
        }
    } else if (id == XRCID("ID_BOOKMARK_ADD") || id == XRCID("ID_BOOKMARK_MANAGE")) {
        OnBookmarks(id == XRCID("ID_BOOKMARK_ADD"));
    } else if (id == XRCID("ID_MENU_HELP_WELCOME")) {
        // Nothing: the welcome dialog shows on its own once per version.
    } else if (id == XRCID("ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE")) {
        ToggleSpeedLimits();
        // The entry toggled itself when clicked; it shows what the options say, also when nothing changed.
        if (m_menuBar)
            m_menuBar->OnOptionChanged(OPTION_SPEEDLIMIT_ENABLE);
    } else if (id == XRCID("ID_MENU_TRANSFER_SPEEDLIMITS_CONFIGURE")) {
        // A launch speed value of 1 or more keeps the dialog closed, and the entry then does
        // nothing.
        if (LaunchLimitSpeed < 1)
            OpenSpeedLimitsDialog();
    } else {
        // Last resort: the id may belong to an entry of the Sites menu, whose ids are made at run
        // time. The lookup also fills sitePath, and the returned site is owned here.
        wxString sitePath;
        std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::TakeSiteForMenuId(id, sitePath));
        if (!site) {
            // Needed for every command that has its own handler. This dispatch runs before them,
            // so without Skip commands such as refresh, disconnect and the view toggles would end
            // here.
            event.Skip();
            return;
        }
        // The path is remembered for the tab only after the connection attempt was accepted;
        // otherwise the tab keeps the site and bookmarks it had.
        if (ConnectToSite(*site)) {
            SetCurrentSitePath(sitePath);
            if (m_menuBar)
                m_menuBar->RebuildBookmarkItems();
        }
    }
}

// The state is checked three times: before the input dialog, after it, and after the possible
// question about 'quote'. Each modal dialog runs its own event loop, in which the connection can
// drop, an operation can start or the user can change tabs. The command goes to the tab that is
// current at the last check. The first check returns silently; the later ones ring the bell,
// because the user has typed something by then.
void CMainFrame::SendRawCommand() {
    CContextState* state = CurrentState();
    if (!ConnectedAndIdle(state))
        return;
    CInputDialog dialog;
    if (!dialog.Create(this, _("Enter custom command"),
                       _("Please enter raw FTP command.\nUsing raw ftp commands will clear the directory cache.")))
        return;
    if (dialog.ShowModal() != wxID_OK)
        return;
    state = CurrentState();
    if (!ConnectedAndIdle(state)) {
        wxBell();
        return;
    }
    const wxString command = dialog.GetValue();
    // A line break would smuggle a second command past this question to the server.
    if (!CMenuCommandLogic::IsSendableRawCommand(command)) {
        wxBell();
        return;
    }
    // The question only warns. If the user agrees, the text is queued exactly as typed, with its
    // leading 'quote' still in place.
    if (CMenuCommandLogic::StartsWithQuote(command)) {
        CConditionalDialog question(this, CConditionalDialog::RawCommandQuote, CConditionalDialog::Question);
        question.SetTitle(_("Raw FTP command"));
        question.AddText(_("'quote' is usually a local command used by commandline clients to send the arguments "
                           "following 'quote' to the server. You might want to enter the raw command without the "
                           "leading 'quote'."));
        question.AddText(wxString::Format(_("Do you really want to send '%s' to the server?"), command));
        if (!question.Run())
            return;
    }
    // Fetched anew, since a pointer taken before the question may no longer be the current tab's
    // state.
    state = CurrentState();
    if (ConnectedAndIdle(state))
        state->GetCommandQueue()->QueueCommand(new CRawCommand(command));
    else
        wxBell();
}

// Switching on shows a notice first, whose result is not used; switching off asks nothing. With a
// stored 0 the dialog runs and 1 is written; with a stored 1 the 0 is written at once.
void CMainFrame::ToggleHiddenFiles() {
    bool show = false;
    if (!OptionNumber(OPTION_VIEW_HIDDEN_FILES)) {
        CConditionalDialog dialog(this, CConditionalDialog::ForceShowHidden, CConditionalDialog::Information, false);
        dialog.SetTitle(_("Force showing hidden files"));
        dialog.AddText(_("Note that this feature is only supported using the FTP protocol."));
        dialog.AddText(_("A proper server always shows all files, but some broken servers hide files from the user. "
                         "Use this option to force the server to show all files."));
        dialog.AddText(_("Keep in mind that not all servers support this feature and may return incorrect listings "
                         "if this option is enabled. Although Wharfside performs some tests to check if the server "
                         "supports this feature, the test may fail."));
        dialog.AddText(_("Disable this option again if you will not be able to see the correct directory contents "
                         "anymore."));
        dialog.Run();
        show = true;
    }
    // Must come before the loop below, so that the listings requested there are made under the new
    // setting.
    SetOption(OPTION_VIEW_HIDDEN_FILES, show ? 1 : 0);
    // The option is shared by all tabs, so each one with a command queue and a remote path lists
    // its present directory again. A tab that has no remote path yet has nothing to reload.
    for (CContextState* state : CContextStateRegistry::Get().GetAllStates()) {
        const CServerPath path = state->GetRemotePath();
        if (state->GetCommandQueue() && !path.IsEmpty())
            state->ChangeRemoteDir(path, wxString(), LIST_REFRESH, false);
    }
}

void CMainFrame::OpenHelpPage(bool bugReport) {
    wxLaunchDefaultBrowser(CMenuCommandLogic::HelpPageUrl(bugReport, CBuildDetails::GetVersionText()));
}

// Finds the server for the dialogs in two steps: the tab's live server first, then the one stored
// with its remembered site. If neither exists, server stays null and the dialogs still open. The
// tab's bookmark holder gives the site path and receives the new bookmarks after OK.
void CMainFrame::OnBookmarks(bool add) {
    CContextState* state = CurrentState();
    CTabControls* controls = m_contextControl->CurrentTabControls();
    if (!controls || !controls->site_bookmarks)
        return;
    CSiteBookmarks* holder = controls->site_bookmarks.get();
    std::unique_ptr<CServerRecord> server;
    // A copy, because the modal dialog below lets other events run and the tab's own record may
    // change meanwhile.
    if (state && state->GetServer())
        server = std::make_unique<CServerRecord>(*state->GetServer());
    if (!server && !holder->sitePath.empty()) {
        std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(holder->sitePath));
        if (site) {
            server = std::make_unique<CServerRecord>(site->m_server);
        } else {
            // The remembered site can no longer be loaded, so the tab forgets it. Tabs of one site
            // share this holder, so the change reaches all of them, and the menu must drop the old
            // bookmarks at once.
            holder->sitePath.clear();
            holder->bookmarks.clear();
            if (m_menuBar)
                m_menuBar->RebuildBookmarkItems();
        }
    }
    const wxString localDir = state ? state->GetLocalDir().GetPath() : wxString();
    const CServerPath remotePath = state ? state->GetRemotePath() : CServerPath();
    int result = wxID_CANCEL;
    if (add)
        result = CNewBookmarkDialog(this, holder->sitePath, server.get()).Run(localDir, remotePath);
    else
        result = CBookmarksDialog(this, holder->sitePath, server.get()).Run();
    if (result != wxID_OK)
        return;
    // The list is read again from the store instead of being patched, so that it matches what the
    // dialog saved. It is emptied first, so that no old entry is left beside the new ones.
    holder->bookmarks.clear();
    CSiteManagerStore::ReadSiteBookmarks(holder->sitePath, holder->bookmarks);
    if (m_menuBar)
        m_menuBar->RebuildBookmarkItems();
}

// CMenuCommandLogic decides from the switch, both limits and the launch value; this method only
// carries the decision out. flip turns a stored 1 into 0 and a 0 into 1, while enable writes 1
// whatever was stored. showDialog leaves the switch to the dialog and writes nothing here.
void CMainFrame::ToggleSpeedLimits() {
    using Action = CMenuCommandLogic::SpeedLimitAction;
    const int enabled = OptionNumber(OPTION_SPEEDLIMIT_ENABLE);
    switch (CMenuCommandLogic::SpeedLimitToggle(enabled, OptionNumber(OPTION_SPEEDLIMIT_INBOUND),
                                                OptionNumber(OPTION_SPEEDLIMIT_OUTBOUND), LaunchLimitSpeed)) {
    case Action::flip:
        SetOption(OPTION_SPEEDLIMIT_ENABLE, enabled ? 0 : 1);
        break;
    case Action::enable:
        SetOption(OPTION_SPEEDLIMIT_ENABLE, 1);
        break;
    case Action::showDialog:
        OpenSpeedLimitsDialog();
        break;
    case Action::nothing:
        break;
    }
}

void CMainFrame::OpenSettings() {
    // The preview and wizard hooks are static on CSettingsDialog, and the preview captures this
    // frame. They are set just before Open and removed right after it, ahead of the test for ok,
    // so that a cancelled dialog leaves no hook behind either.
    CSettingsDialog::SetLayoutPreview(
        [this](int layout, int swap, int messageLogPosition) { UpdateLayout(layout, swap, messageLogPosition); });
    CSettingsDialog::SetWizardStarters(
        [](wxWindow* parent) {
            COptions* const options = COptions::Instance();
            return options && RunNetConfWizard(parent, *options);
        },
        [](wxWindow* parent) { RunUpdateCheck(parent); });
    const CSettingsOutcome outcome = CSettingsDialog::Open(this);
    CSettingsDialog::SetWizardStarters(nullptr, nullptr);
    CSettingsDialog::SetLayoutPreview(nullptr);
    if (!outcome.ok)
        return;
    // Theme, icon size and language all show on the toolbar, so any of them calls for a new one.
    // The new bar starts with its default states, hence the refresh, which may run only if loading
    // succeeded.
    if (outcome.themeChanged || outcome.iconSizeChanged || outcome.languageChanged) {
        if (CreateToolBar())
            m_toolBar->RefreshToolStates();
    }
    if (outcome.languageChanged || outcome.timestampsChanged)
        m_statusView->InitDefaults();
    // The menu bar whose entry opened the dialog is replaced once its command has returned.
    if (outcome.languageChanged || outcome.debugMenuChanged)
        CallAfter([this]() { CreateMenus(); });
    // Runs at once, ahead of the deferred CreateMenus, so a language change is applied while the
    // old menu bar is still attached.
    ApplyOptionChanges();
}

// A busy connection is left alone: the running operation has to end or be cancelled before
// disconnecting works.
void CMainFrame::OnDisconnect(wxCommandEvent&) {
    CContextState* state = CurrentState();
    if (state && state->IsRemoteConnected() && state->IsRemoteIdle())
        state->Disconnect();
}

// With an idle queue there is nothing to cancel, so the user is not even asked.
void CMainFrame::OnCancel(wxCommandEvent&) {
    CContextState* state = CurrentState();
    if (!state || !state->GetCommandQueue() || state->GetCommandQueue()->IsIdle())
        return;
    if (!Ask(_("Really cancel current operation?"), L"Wharfside"))
        return;
    state->GetCommandQueue()->CancelAll();
    // The recursive operation is an object apart from the command queue, so it has to be told to
    // stop as well.
    if (CRecursiveOperation* operation = state->GetRecursiveOperation())
        operation->StopOperation();
}

void CMainFrame::OnRefresh(wxCommandEvent&) {
    if (CContextState* state = CurrentState()) {
        state->RefreshRemote();
        state->RefreshLocal();
    }
}

void CMainFrame::OnSiteManager(wxCommandEvent&) {
    OpenSiteManager();
}

// The entry chosen in the popup comes back as a menu command and is resolved in the last branch of
// OnMenuHandler.
void CMainFrame::OnSiteManagerDropdown(wxCommandEvent&) {
    ShowSitesMenu();
}

void CMainFrame::OnProcessQueue(wxCommandEvent& event) {
    if (m_queueView)
        m_queueView->SetActive(event.IsChecked());
}

// The middle splitter holds the tabs above the bottom splitter, which holds the queue pane. Hiding
// the queue means unsplitting the middle one, which removes the whole bottom part.
void CMainFrame::OnToggleQueueView(wxCommandEvent&) {
    if (m_middleSplitter->IsSplit()) {
        m_middleSplitter->Unsplit(m_bottomSplitter);
    } else {
        // A splitter must be given its single window before it can show it. This is needed only
        // while the queue pane is in neither half; once placed there it stays across later
        // toggles.
        if (m_bottomSplitter->GetWindow1() != m_queuePane && m_bottomSplitter->GetWindow2() != m_queuePane)
            m_bottomSplitter->Initialize(m_queuePane);
        // Unsplit hides the window it removes, so the bottom part has to be shown again before it
        // is split back in.
        m_queuePane->Show();
        m_bottomSplitter->Show();
        m_middleSplitter->SplitHorizontally(m_contextControl, m_bottomSplitter);
    }
    // Stores what the splitter really shows after the change, not what was asked for.
    SetOption(OPTION_SHOW_QUEUE, m_middleSplitter->IsSplit() ? 1 : 0);
}

// Works on all tabs and skips those whose local tree is already visible, so it can be called
// whatever mix of states the tabs are in. Both OnToggleLocalTreeView and ToggleComparison rely on
// that. It does not write the option; the toggle handler does.
void CMainFrame::ShowLocalTrees() {
    const int layout = OptionNumber(OPTION_FILEPANE_LAYOUT);
    const int swap = OptionNumber(OPTION_FILEPANE_SWAP);
    for (int tab = 0; tab < m_contextControl->TabCount(); ++tab) {
        CTabControls* controls = m_contextControl->FindTabControlsByTab(tab);
        if (!controls || controls->pLocalSplitter->IsSplit())
            continue;
        // There is one header per side, and it sits on the tree while the tree is visible. It
        // moves from the list to the tree here, and the toggle handler moves it back before hiding
        // the tree.
        controls->pLocalTreeViewPanel->SetHeader(controls->pLocalListViewPanel->DetachHeader());
        controls->pLocalTreeViewPanel->Show();
        // Layout 0 puts the tree above the list; other layouts put them side by side with the tree
        // on the left. The exception is layout 3 with swap set, where the tree goes to the right.
        // ShowRemoteTrees tests for swap not set, so in layout 3 the two sides are always
        // mirrored: with swap 0 the local side is tree then list, the remote side list then tree.
        if (layout == 3 && swap)
            controls->pLocalSplitter->SplitVertically(controls->pLocalListViewPanel, controls->pLocalTreeViewPanel);
        else if (layout)
            controls->pLocalSplitter->SplitVertically(controls->pLocalTreeViewPanel, controls->pLocalListViewPanel);
        else
            controls->pLocalSplitter->SplitHorizontally(controls->pLocalTreeViewPanel, controls->pLocalListViewPanel);
        controls->pLocalTreeView->ShowSelection();
    }
}

// The remote counterpart of ShowLocalTrees, with the swap test reversed. A change to the layout
// rules has to be made in both.
void CMainFrame::ShowRemoteTrees() {
    const int layout = OptionNumber(OPTION_FILEPANE_LAYOUT);
    const int swap = OptionNumber(OPTION_FILEPANE_SWAP);
    for (int tab = 0; tab < m_contextControl->TabCount(); ++tab) {
        CTabControls* controls = m_contextControl->FindTabControlsByTab(tab);
        if (!controls || controls->pRemoteSplitter->IsSplit())
            continue;
        controls->pRemoteTreeViewPanel->SetHeader(controls->pRemoteListViewPanel->DetachHeader());
        controls->pRemoteTreeViewPanel->Show();
        if (layout == 3 && !swap)
            controls->pRemoteSplitter->SplitVertically(controls->pRemoteListViewPanel, controls->pRemoteTreeViewPanel);
        else if (layout)
            controls->pRemoteSplitter->SplitVertically(controls->pRemoteTreeViewPanel, controls->pRemoteListViewPanel);
        else
            controls->pRemoteSplitter->SplitHorizontally(controls->pRemoteTreeViewPanel,
                                                         controls->pRemoteListViewPanel);
        controls->pRemoteTreeView->ShowSelection();
    }
}

// The current tab decides the direction for all tabs. If its tree is hidden, or there is no
// current tab, trees are shown everywhere; otherwise they are hidden everywhere. Tabs that
// differed before are alike afterwards, which fits the single option that is stored.
void CMainFrame::OnToggleLocalTreeView(wxCommandEvent&) {
    CTabControls* current = m_contextControl->CurrentTabControls();
    if (!current || !current->pLocalSplitter->IsSplit()) {
        ShowLocalTrees();
        SetOption(OPTION_SHOW_TREE_LOCAL, 1);
        return;
    }
    for (int tab = 0; tab < m_contextControl->TabCount(); ++tab) {
        CTabControls* controls = m_contextControl->FindTabControlsByTab(tab);
        if (!controls || !controls->pLocalSplitter->IsSplit())
            continue;
        // The header has to leave the tree pane before Unsplit hides that pane, or it would
        // disappear along with it.
        controls->pLocalListViewPanel->SetHeader(controls->pLocalTreeViewPanel->DetachHeader());
        controls->pLocalSplitter->Unsplit(controls->pLocalTreeViewPanel);
    }
    SetOption(OPTION_SHOW_TREE_LOCAL, 0);
}

// Follows the same rule as the local toggle, on the remote splitter and its own option.
void CMainFrame::OnToggleRemoteTreeView(wxCommandEvent&) {
    CTabControls* current = m_contextControl->CurrentTabControls();
    if (!current || !current->pRemoteSplitter->IsSplit()) {
        ShowRemoteTrees();
        SetOption(OPTION_SHOW_TREE_REMOTE, 1);
        return;
    }
    for (int tab = 0; tab < m_contextControl->TabCount(); ++tab) {
        CTabControls* controls = m_contextControl->FindTabControlsByTab(tab);
        if (!controls || !controls->pRemoteSplitter->IsSplit())
            continue;
        controls->pRemoteListViewPanel->SetHeader(controls->pRemoteTreeViewPanel->DetachHeader());
        controls->pRemoteSplitter->Unsplit(controls->pRemoteTreeViewPanel);
    }
    SetOption(OPTION_SHOW_TREE_REMOTE, 0);
}

void CMainFrame::OnToggleLogView(wxCommandEvent&) {
    // The message log is always a page of the queue notebook here; there is nothing to show or hide.
}

void CMainFrame::OnAbout(wxCommandEvent&) {
    CAboutDialog dialog;
    if (dialog.Create(this))
        dialog.ShowModal();
}

// A click with Shift held acts like a right click and only switches filtering on or off, without
// opening the dialog.
void CMainFrame::OnFilter(wxCommandEvent& event) {
    if (wxGetKeyState(WXK_SHIFT)) {
        OnFilterRightClicked(event);
        return;
    }
    {
        // The callback lets the dialog announce changes while it is still open. The inner block
        // ends the dialog's life before the final notification goes out to the tabs.
        CFilterDialog dialog(
            [] { CContextStateRegistry::Get().NotifyAllContexts(STATENOTIFY_FILTERS_CHANGED); });
        if (dialog.Create(this))
            dialog.ShowModal();
    }
    // Whatever the dialog answered: an Apply may have changed the filters before a Cancel.
    CContextStateRegistry::Get().NotifyAllContexts(STATENOTIFY_FILTERS_CHANGED);
}

// Compares the state before and after the toggle, because toggling need not change anything, for
// instance when no filter is selected. The tabs are notified only on a real difference, which
// spares them needless work.
void CMainFrame::OnFilterRightClicked(wxCommandEvent&) {
    CFilterManager filters;
    const bool before = filters.HasEnabledFilters(false);
    filters.ToggleFiltering();
    if (filters.HasEnabledFilters(false) != before)
        CContextStateRegistry::Get().NotifyAllContexts(STATENOTIFY_FILTERS_CHANGED);
}

void CMainFrame::OnCheckForUpdates(wxCommandEvent&) {
    const wxString version = CBuildDetails::GetVersionText();
    // Only a version text that starts with a digit counts as a release number: "3.1" passes, while
    // "custom" is refused. The empty test comes first, so that version[0] is not read from an
    // empty text.
    if (version.empty() || version[0] < '0' || version[0] > '9') {
        wxMessageBox(_("Executable contains no version info, cannot check for updates."), _("Check for updates failed"),
                     wxICON_ERROR, this);
        return;
    }
    RunUpdateCheck(this);
}

// Stops a running comparison, or else starts one. Only layout 0, where trees stand above the
// lists, needs preparation: there both lists must begin at the same height, so the trees must be
// both shown or both hidden and the sashes equal. In the other layouts the comparison starts
// directly.
void CMainFrame::ToggleComparison(wxCommandEvent&) {
    CContextState* state = CurrentState();
    if (!state || !state->GetComparer())
        return;
    CListingComparer* comparer = state->GetComparer();
    if (comparer->IsComparing()) {
        comparer->StopComparison();
        return;
    }
    if (OptionNumber(OPTION_FILEPANE_LAYOUT)) {
        comparer->RunComparison();
        return;
    }
    CTabControls* controls = m_contextControl->CurrentTabControls();
    if (!controls)
        return;
    // True only when exactly one side shows its tree. Both shown or both hidden goes on without a
    // question.
    if (controls->pLocalSplitter->IsSplit() != controls->pRemoteSplitter->IsSplit()) {
        CConditionalDialog dialog(this, CConditionalDialog::CompareShowTrees, CConditionalDialog::Question);
        dialog.SetTitle(_("Directory comparison"));
        dialog.AddText(_("To compare directories, both file lists have to be aligned."));
        dialog.AddText(_("To do this, the directory trees need to be both shown or both hidden."));
        dialog.AddText(_("Show both directory trees and continue comparing?"));
        if (!dialog.Run()) {
            // Nothing has started, but the handlers are still told, so that controls showing the
            // comparison state can return to the real one.
            state->NotifyHandlers(STATENOTIFY_COMPARISON);
            return;
        }
        // Both are called without asking which side was missing, since each skips the tabs that
        // are already split.
        ShowLocalTrees();
        ShowRemoteTrees();
    }
    // Both sashes meet halfway: positions 120 and 180 both become 150. This comes after the trees
    // are shown, because a sash position has a meaning only in a split window.
    const int sash = (controls->pLocalSplitter->GetSashPosition() + controls->pRemoteSplitter->GetSashPosition()) / 2;
    controls->pLocalSplitter->SetSashPosition(sash);
    controls->pRemoteSplitter->SetSashPosition(sash);
    comparer->RunComparison();
}

void CMainFrame::OnComparisonDropdown(wxCommandEvent&) {
    CContextState* state = CurrentState();
    if (!state || !m_toolBar)
        return;
    // The loaded menu belongs to the caller, and PopupMenu does not take it over, so the
    // unique_ptr frees it once the popup has closed.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_TOOLBAR_COMPARISON_DROPDOWN"));
    if (!menu)
        return;
    // An entry missing from the resource is passed over, so a changed menu does not break the
    // popup.
    auto check = [&](const char* name, bool checked) {
        if (wxMenuItem* item = menu->FindItem(XRCID(name)))
            item->Check(checked);
    };
    check("ID_TOOLBAR_COMPARISON", state->GetComparer() && state->GetComparer()->IsComparing());
    check(OptionNumber(OPTION_COMPARISONMODE) == 0 ? "ID_COMPARE_SIZE" : "ID_COMPARE_DATE", true);
    check("ID_COMPARE_HIDEIDENTICAL", OptionNumber(OPTION_COMPARE_HIDEIDENTICAL) != 0);
    // The popup's commands travel from the toolbar up to this frame, where OnComparisonMode and
    // the other comparison handlers receive them.
    m_toolBar->PopupMenu(menu.get());
}

// One handler serves both mode entries: the date entry gives 1, the size entry 0. Choosing the
// mode already in use changes nothing and starts no new comparison.
void CMainFrame::OnComparisonMode(wxCommandEvent& event) {
    CContextState* state = CurrentState();
    if (!state)
        return;
    const int mode = event.GetId() == XRCID("ID_COMPARE_DATE") ? 1 : 0;
    if (OptionNumber(OPTION_COMPARISONMODE) == mode)
        return;
    // Stored before the comparison is run again, so that the new run finds the new mode. If none
    // is running, the mode simply waits for the next one.
    SetOption(OPTION_COMPARISONMODE, mode);
    if (state->GetComparer() && state->GetComparer()->IsComparing())
        state->GetComparer()->RunComparison();
}

// Works like OnComparisonMode, except that the new value comes from the entry's check mark, which
// has already toggled when the event arrives.
void CMainFrame::OnComparisonHideIdentical(wxCommandEvent& event) {
    CContextState* state = CurrentState();
    if (!state)
        return;
    const int hide = event.IsChecked() ? 1 : 0;
    if (OptionNumber(OPTION_COMPARE_HIDEIDENTICAL) == hide)
        return;
    SetOption(OPTION_COMPARE_HIDEIDENTICAL, hide);
    if (state->GetComparer() && state->GetComparer()->IsComparing())
        state->GetComparer()->RunComparison();
}

void CMainFrame::OnSyncBrowse(wxCommandEvent&) {
    if (CContextState* state = CurrentState())
        state->SetSyncBrowse(!state->GetSyncBrowse());
}

void CMainFrame::OnSearch(wxCommandEvent&) {
    CContextState* state = CurrentState();
    if (!state)
        return;
    CSearchDialog dialog(this, state, m_queueView);
    if (dialog.Load())
        dialog.Run();
}

void CMainFrame::OnMenuNewTab(wxCommandEvent&) {
    m_contextControl->CreateTab();
}

void CMainFrame::OnMenuCloseTab(wxCommandEvent&) {
    m_contextControl->CloseTabAt(m_contextControl->CurrentTabIndex());
}
