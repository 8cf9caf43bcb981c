#ifndef CARGOHOLD_UI_CONTEXTCONTROL_H
#define CARGOHOLD_UI_CONTEXTCONTROL_H

#include "state/state.h"

#include <wx/splitter.h>

#include <memory>
#include <vector>

class CFilelistStatusBar;
class CLocalListView;
class CLocalTreeView;
class CLocalViewHeader;
class CMainFrame;
class CRemoteListView;
class CRemoteTreeView;
class CRemoteViewHeader;
class CSplitterWindowEx;
class CView;
class wxAuiNotebookEx;
class wxAuiNotebookEvent;

// The site a tab was connected from and that site's bookmark names; tabs of one site share one.
struct CSiteBookmarks {
    wxString sitePath;
    std::vector<wxString> bookmarks;
};

// The windows and the state of one connection tab; the windows belong to the window tree.
struct CTabControls {
    CView* pLocalTreeViewPanel = nullptr;
    CView* pLocalListViewPanel = nullptr;
    CLocalTreeView* pLocalTreeView = nullptr;
    CLocalListView* pLocalListView = nullptr;
    CView* pRemoteTreeViewPanel = nullptr;
    CView* pRemoteListViewPanel = nullptr;
    CRemoteTreeView* pRemoteTreeView = nullptr;
    CRemoteListView* pRemoteListView = nullptr;
    CLocalViewHeader* pLocalViewHeader = nullptr;
    CRemoteViewHeader* pRemoteViewHeader = nullptr;
    CSplitterWindowEx* pViewSplitter = nullptr;
    CSplitterWindowEx* pLocalSplitter = nullptr;
    CSplitterWindowEx* pRemoteSplitter = nullptr;
    CContextState* pState = nullptr;
    int tab_index = -1;
    std::shared_ptr<CSiteBookmarks> site_bookmarks;
};

// The connection tabs of the main window. One tab shows its panes directly; from the second on, a tab
// notebook holds one page per tab. Closed tabs keep their state for reuse by a later tab once it is idle and
// disconnected. Keeps the current tab in step with the registry's current state. GUI thread only.
class CContextControl : public wxSplitterWindow, public CStateEventHandler {
public:
    explicit CContextControl(CMainFrame* mainFrame);
    ~CContextControl() override;

    bool Create(wxWindow* parent);

    void CreateTab();
    bool CloseTabAt(int tab);

    CTabControls* CurrentTabControls();
    CTabControls* FindTabControlsByState(CContextState* state);
    CTabControls* FindTabControlsByTab(int tab);
    int CurrentTabIndex() const;
    int TabCount() const;
    bool ActivateTab(int tab);
    void CycleTab(bool forward);

    wxAuiNotebookEx* GetNotebook() const { return m_notebook; }

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    void BuildTabWindows(CContextState* state);
    void ConnectNotebookEvents();

    void OnPageChanged(wxAuiNotebookEvent& event);
    void OnPageClose(wxAuiNotebookEvent& event);
    void OnBackgroundDoubleClick(wxAuiNotebookEvent& event);
    void OnTabRightUp(wxAuiNotebookEvent& event);
    void OnMenuNewTab(wxCommandEvent& event);
    void OnMenuCloseTab(wxCommandEvent& event);
    void OnMenuCloseOthers(wxCommandEvent& event);
    void OnMenuRefresh(wxCommandEvent& event);
    void OnDeferredClose(wxCommandEvent& event);

    std::vector<CTabControls> m_tabs;
    int m_current_tab = -1;
    wxAuiNotebookEx* m_notebook = nullptr;
    int m_right_clicked_tab = -1;
    CMainFrame* m_mainFrame;
};

// Posted to close a tab: an id of 0 or more closes that tab, -(n + 1) closes every tab but tab n.
wxDECLARE_EVENT(EVT_TAB_CLOSE_DEFERRED, wxCommandEvent);

#endif
