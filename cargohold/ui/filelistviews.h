#ifndef CARGOHOLD_UI_FILELISTVIEWS_H
#define CARGOHOLD_UI_FILELISTVIEWS_H

#include "listctrlex.h"
#include "state.h"

#include <wx/datetime.h>

#include <cstdint>
#include <vector>

class CFilelistStatusBar;
class CQueueView;

// The file list of one side of a tab: name, size and modification time, directories first, ".." below the
// root; activating a directory enters it through the tab's state. Fed by the state's notifications.
// GUI thread only.
class CFileListView : public wxListCtrlEx, public CStateEventHandler {
public:
    struct Row {
        wxString name;
        bool dir = false;
        std::int64_t size = -1;
        wxDateTime time;
    };

    void SetFilelistStatusBar(CFilelistStatusBar* statusBar) { m_statusBar = statusBar; }
    CFilelistStatusBar* GetFilelistStatusBar() const { return m_statusBar; }
    const std::vector<Row>& GetRows() const { return m_rows; }

protected:
    CFileListView(wxWindow* parent, CContextState* state, CQueueView* queueView, unsigned int widthsOption,
                  unsigned int shownOption, unsigned int orderOption);

    // Sorts the rows (directories first, then by name) and puts ".." on top when there is a parent.
    void SetRows(std::vector<Row> rows, bool withParentRow);
    // Enters the directory of the activated row (".." for the parent).
    virtual void EnterDirectory(const wxString& name) = 0;

    CContextState* m_state;
    CQueueView* m_queueView;
    CFilelistStatusBar* m_statusBar = nullptr;

private:
    wxString OnGetItemText(long item, long column) const override;
    void OnItemActivated(wxListEvent& event);

    std::vector<Row> m_rows;
};

// The remote side's list: the tab's current remote listing, empty while there is none.
class CRemoteListView final : public CFileListView {
public:
    CRemoteListView(wxWindow* parent, CContextState* state, CQueueView* queueView);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    void EnterDirectory(const wxString& name) override;
    void ShowListing();
};

#endif
