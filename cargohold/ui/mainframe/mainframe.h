#ifndef CARGOHOLD_UI_MAINFRAME_H
#define CARGOHOLD_UI_MAINFRAME_H

#include "state/mainframeservices.h"
#include "state/state.h"

#include <wx/frame.h>

#include <memory>

class CUpdateWizard;
class CAsyncRequestQueue;
class CRequestDialogs;
class CContextControl;
class CEngineEventBridge;
class CLaunchArguments;
class CLed;
class CEditHandlerServices;
class CFailedEditUploads;
class CMainFrame;
class CMenuBar;
class CSiteManagerItemData_Site;
class CToolBar;
class CQueue;
class CQuickconnectBar;
class CQueueView;
class CServerConnector;
class CServerPath;
class CServerRecord;
class CSplitterWindowEx;
class CStatusBar;
class CStatusView;
class CThemeProvider;
class CWindowStateManager;
class wxTaskBarIcon;
class wxTaskBarIconEvent;

// Keeps the window title: "Cargohold", or the current tab's title before it while the tab has a server;
// disconnects a closed tab's state once it reports idle. A global observer. GUI thread only.
class CMainFrameStateEventHandler final : public CStateEventHandler {
public:
    explicit CMainFrameStateEventHandler(CMainFrame* frame);
    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    CMainFrame* m_frame;
};

// The client's one top-level window: menu bar and toolbar, the connection tabs above the queue notebook (whose
// fourth page is the message log), the status bar with the two activity lamps, the engine events of every tab,
// the menu and toolbar commands, keyboard focus cycling and the sash positions. Started by the
// remote-assistance service it has no menu bar and no quick-connect bar.
// Closing it ends the process at once. GUI thread only.
class CMainFrame : public wxFrame, public CMainFrameServices {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Flashes lamp 0 (sending) or 1 (receiving).
    void UpdateActivityLed(int index);
    // Connects the first tab as the command line asks.
    void ConnectFromCommandLine(CLaunchArguments* arguments);
    bool ConnectToServer(const CServerRecord& server, const CServerPath& path);
    bool ConnectToSite(CSiteManagerItemData_Site& site);
    // Keeps the update checker while "Update Check" is on and update checks are not disabled.
    void StartUpdateCheck();
    CUpdateWizard* GetUpdateChecker() const { return m_updateChecker.get(); }
    void ApplyOptionChanges();

    // Arranges the message log and every tab's panes; -1 takes the option's value.
    void UpdateLayout(int layout = -1, int swap = -1, int messageLogPosition = -1);
    void LayoutFrameContents();
    // "Splitter positions (v2)".
    void RememberSplitterPositions();
    bool RestoreSplitterPositions();
    void SetDefaultSplitterPositions();
    void ConnectNavigationHandler(wxWindow* window);

    // Menu bar and toolbar: each replaces the one before; false when there is none afterwards (the reduced
    // interface has no menu bar).
    bool CreateMenus();
    bool CreateToolBar();
    CMenuBar* GetMenuBarEx() const { return m_menuBar; }
    CToolBar* GetToolBarEx() const { return m_toolBar; }
    // The settings dialog; on OK the bars, the log and the layout follow what changed.
    void OpenSettings();
    void ShowLocalTrees();
    void ShowRemoteTrees();

    CStatusBar* GetStatusBarEx() const { return m_statusBar; }
    CLed* GetLed(int index) const { return (index == 0 || index == 1) ? m_leds[index] : nullptr; }
    CContextControl* GetContextControl() const { return m_contextControl; }
    CQueue* GetQueue() const { return m_queuePane; }
    CQueueView* GetQueueView() const { return m_queueView; }
    CStatusView* GetStatusView() const { return m_statusView; }
    CAsyncRequestQueue* GetAsyncRequestQueue() const { return m_asyncRequestQueue; }
    CSplitterWindowEx* GetTopSplitter() const { return m_topSplitter; }
    CSplitterWindowEx* GetMiddleSplitter() const { return m_middleSplitter; }
    CSplitterWindowEx* GetBottomSplitter() const { return m_bottomSplitter; }
    // The quick-connect bar exists only in the full interface.
    CQuickconnectBar* GetQuickconnectBar() const { return m_quickconnectBar; }
    // Replaces the quick-connect bar with a new one above the top splitter; a bar that cannot be loaded is
    // dropped and the frame goes on without it.
    bool CreateQuickconnectBar();
    bool IsReducedInterface() const;
    // The command ids of Ctrl+0 ... Ctrl+9.
    static int TabSelectId(int index);

    // CMainFrameServices
    void SetFrameTitle(const wxString& title) override { SetTitle(title); }
    void AddToLog(CLogmsgNotification* notification) override;
    void HighlightLogPage() override;
    void FlashLed(int direction) override { UpdateActivityLed(direction); }
    void DisplayQueueSize(std::int64_t totalSize, bool hasUnknown) override;
    void Bell() override;
    void QueueViewNotification(CNotification* notification) override;
    wxEvtHandler* GetQueueViewEventHandler() override;
    bool IsQueueProcessing() override;
    void AddAsyncRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification) override;
    CQueueTarget* GetQueueTarget() override;
    int AskAlreadyConnected(bool preselectOldTab, bool& newTab) override;
    CContextState* CreateTab() override;
    void ShowFrame() override { Show(); }
    // Both in mainframe_sites.cpp.
    void OpenSiteManager(const CServerRecord* server = nullptr) override;
    void SetCurrentSitePath(const wxString& sitePath) override;

private:
    void ApplyUpdateCheckOptions();
    // In mainframe_sites.cpp.
    void RunSiteManager(const CServerRecord* server);
    void ShowSitesMenu();
    void ClearPrivateData();
    void ExportOrImport(bool exporting);
    void PlaceMessageLogAndQueue();
    void ArrangeTabPanes(int layout, int swap);

    void OnSize(wxSizeEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnEngineEvent(wxEvent& event);
    void OnNavigationKeyEvent(wxNavigationKeyEvent& event);
    void OnGetFocus(wxFocusEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnTabSelect(wxCommandEvent& event);
    void OnReconnect(wxCommandEvent& event);

    // Menu and toolbar commands: the general dispatch sees every command first and passes on what it does
    // not handle to the single-id handlers.
    void BindCommands();
    void OnMenuHandler(wxCommandEvent& event);
    void SendRawCommand();
    void ToggleHiddenFiles();
    void OpenHelpPage(bool bugReport);
    void OnBookmarks(bool add);
    void ToggleSpeedLimits();
    void OpenSpeedLimitsDialog();
    void ToggleQuickconnectBar();
    void OnDisconnect(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnSiteManager(wxCommandEvent& event);
    void OnSiteManagerDropdown(wxCommandEvent& event);
    void OnProcessQueue(wxCommandEvent& event);
    void OnToggleQueueView(wxCommandEvent& event);
    void OnToggleLocalTreeView(wxCommandEvent& event);
    void OnToggleRemoteTreeView(wxCommandEvent& event);
    void OnToggleLogView(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnFilter(wxCommandEvent& event);
    void OnFilterRightClicked(wxCommandEvent& event);
    void OnCheckForUpdates(wxCommandEvent& event);
    void ToggleComparison(wxCommandEvent& event);
    void OnComparisonDropdown(wxCommandEvent& event);
    void OnComparisonMode(wxCommandEvent& event);
    void OnComparisonHideIdentical(wxCommandEvent& event);
    void OnSyncBrowse(wxCommandEvent& event);
    void OnSearch(wxCommandEvent& event);
    void OnMenuNewTab(wxCommandEvent& event);
    void OnMenuCloseTab(wxCommandEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnTaskBarClick(wxTaskBarIconEvent& event);

    CMenuBar* m_menuBar = nullptr;
    CToolBar* m_toolBar = nullptr;
    CQuickconnectBar* m_quickconnectBar = nullptr;
    CStatusBar* m_statusBar = nullptr;
    CLed* m_leds[2] = {nullptr, nullptr};
    CThemeProvider* m_themeProvider = nullptr;
    CSplitterWindowEx* m_topSplitter = nullptr;
    CSplitterWindowEx* m_middleSplitter = nullptr;
    CSplitterWindowEx* m_bottomSplitter = nullptr;
    CContextControl* m_contextControl = nullptr;
    CStatusView* m_statusView = nullptr;
    CQueue* m_queuePane = nullptr;
    CQueueView* m_queueView = nullptr;
    CAsyncRequestQueue* m_asyncRequestQueue = nullptr;
    std::unique_ptr<CMainFrameStateEventHandler> m_stateEventHandler;
    std::unique_ptr<CWindowStateManager> m_windowStateManager;
    std::unique_ptr<CEngineEventBridge> m_engineBridge;
    std::unique_ptr<CServerConnector> m_serverConnector;
    std::unique_ptr<CRequestDialogs> m_requestDialogs;
    // Never shown: the automatic update check and the "New version available!" menu, while the options allow.
    std::unique_ptr<CUpdateWizard> m_updateChecker;
    // What the edit handler needs of the windows; lives as long as the handler.
    std::unique_ptr<CEditHandlerServices> m_editServices;
    std::unique_ptr<CFailedEditUploads> m_failedEditUploads;
    wxTaskBarIcon* m_taskBarIcon = nullptr;
    // Set while a restore from the tray finishes, so that its own iconize events do not hide the window again.
    bool m_restoring = false;
};

#endif
