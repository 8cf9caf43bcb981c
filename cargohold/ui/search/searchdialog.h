#ifndef CARGOHOLD_UI_SEARCHDIALOG_H
#define CARGOHOLD_UI_SEARCHDIALOG_H

#include "filters/filterconditionsdialog.h"
#include "search/searchcollector.h"
#include "search/searchselection.h"
#include "state/state.h"

#include <memory>

class CFilelistStatusBar;
class CQueueView;
class CSearchDialogFileList;
class CWindowStateManager;

// The remote file search of one tab: a start directory and condition rows, a walk over every directory below
// the start through the tab's command queue, the matching entries in a result list, and downloading or
// deleting what was found. The conditions of the last search live in "search.xml". Made on the stack by the
// main frame, run once. GUI thread only.
class CSearchDialog final : public CFilterConditionsDialog, public CStateEventHandler {
public:
    CSearchDialog(wxWindow* parent, CContextState* state, CQueueView* queueView);
    ~CSearchDialog() override;

    bool Load();
    void Run();

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    CSearchSelection SplitSelection() const;

private:
    void UpdateStartStopButtons();
    void ReadSavedConditions();
    void WriteSavedConditions();
    void CollectListing();
    void ListNextDirectory();

    void OnStartSearch(wxCommandEvent& event);
    void OnStopSearch(wxCommandEvent& event);
    void OnResultMenu(wxContextMenuEvent& event);
    void OnDownloadResults(wxCommandEvent& event);
    void OnDeleteResults(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event) override;

    CContextState* m_state;
    wxWindow* m_parent;
    CSearchDialogFileList* m_results = nullptr;
    CFilelistStatusBar* m_statusBar = nullptr;
    CQueueView* m_queueView;
    std::unique_ptr<CWindowStateManager> m_windowState;
    CFilterRule m_searchFilter;
    bool m_searching = false;
    CServerPath m_returnDir;
    CLocalPathName m_localTarget;
    CServerPath m_searchRoot;
    CSearchWalk m_walk;
    CServerPath m_listing; // the directory whose listing is awaited, empty when none
};

// Asks where found files go: the target directory, whether to flatten their paths and whether to start
// the transfers at once. GUI thread only.
class CSearchDownloadDialog final : public wxDialogEx {
public:
    // True when the user confirmed with OK; also false when the resource cannot be loaded.
    bool ShowForSelection(wxWindow* parent, const CLocalPathName& localPath, int files, int directories);

private:
    void OnBrowseTarget(wxCommandEvent& event);
    void OnConfirmTarget(wxCommandEvent& event);
};

#endif
