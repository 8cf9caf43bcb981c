#ifndef CARGOHOLD_UI_LOCALLISTVIEW_H
#define CARGOHOLD_UI_LOCALLISTVIEW_H

#include "app/systemimagelist.h"
#include "panes/filelistctrl.h"
#include "panes/localfiledata.h"
#include "state/state.h"

#include <wx/dnd.h>

class CQueueTarget;
class CRemoteDataObject;

// The file list of a tab's local pane: the entries of the tab's local directory with sortable, configurable
// columns, type-to-find and the selection in its status line; entering, creating, renaming, deleting, queueing
// uploads and dragging entries. Fed by the tab state's notifications. GUI thread only.
class CLocalListView final : public CFileListCtrl<CLocalFileData>, public CStateEventHandler, public CSystemImageList {
public:
    CLocalListView(wxWindow* parent, CContextState* state, CQueueTarget* queue);
    ~CLocalListView() override;

    // Reads the directory (ending in "/"); false, with no row but "..", when it cannot be opened.
    bool ShowDirectory(const wxString& path);
    // Re-reads one entry of the shown directory: updated in place, inserted at its sorted place, or removed
    // when it is gone or now filtered.
    void UpdateEntry(const wxString& name);
    void ReapplyFilters();

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    // The comparison side: always ready.
    bool IsReadyToCompare(wxString* error) override;
    void BeginComparison() override;
    bool NextEntryForComparison(wxString& name, bool& isDirectory, std::int64_t& size, wxDateTime& time,
                                bool& hasTime) override;

    const wxString& GetCurrentDirectory() const { return m_dir; }
    const std::vector<CLocalFileData>& Records() const { return m_fileData; }
    const std::vector<unsigned int>& RowIndex() const { return m_rowIndex; }
    int GetDropHighlightRow() const { return m_dropHighlightRow; }
    // Hit-testing for the drop target: the row under a point of the list, or -1.
    long RowAt(const wxPoint& point);

    // Commands, also reached from the context menu and the keys.
    void ActivateRow(long row);
    void UploadSelected(bool queueOnly);
    void PromptCreateDirectory();
    void DeleteSelected();
    void BeginRenameSelected();
    void EnterSelectedDirectory();
    // Opens the selection (or, with none, the shown directory) with the desktop's programs.
    void OpenSelected();
    // Hands the selected files to the edit handler.
    void EditSelected();

private:
    friend class CLocalListViewDropTarget;

    wxString GetCellText(long row, int columnId) const override;
    int OnGetItemImage(long item) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;
    bool CanEditLabel(wxListEvent& event) override;
    bool CommitLabelEdit(wxListEvent& event) override;
    bool OnListKey(wxKeyEvent& event) override;
    void NavigateByKey(bool forward) override;
    bool IsRowDirectory(unsigned int index) const override;
    std::int64_t GetRowSize(unsigned int index) const override;
    std::unique_ptr<CListViewSort> MakeSortComparator() override;

    void OnItemActivated(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnBeginDrag(wxListEvent& event);

    bool IsParentRow(long row) const { return row == 0 && m_hasParentRow; }
    bool ChangeDir(const wxString& name);
    SavedLocalSelection SaveSelection();
    void RestoreSelection(const SavedLocalSelection& saved);
    bool Filtered(const CLocalFileData& record) const;
    void CountTotals(const CLocalFileData& record, int sign);
    void CountRow(unsigned int index, int& files, int& dirs, std::int64_t& size, int& unknown) const;
    void SetDropHighlight(int row);
    void RemoveRecord(std::size_t index);

    CContextState* m_state;
    CQueueTarget* m_queue;
    wxString m_dir;
    int m_dropHighlightRow = -1;
    mutable wxItemAttr m_highlight;
};

// Takes local files dropped from this or another program (copied or moved into the shown directory, or into
// the directory row under the pointer) and remote entries of this process's own drag (queued for download).
class CLocalListViewDropTarget final : public wxDropTarget {
public:
    explicit CLocalListViewDropTarget(CLocalListView* list);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDrop(wxCoord x, wxCoord y) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

private:
    // The directory to drop into, empty when the drop is not allowed there.
    wxString Destination(long row) const;
    // The directory row under the point, or -1; selected rows of this list's own drag do not count when
    // forHover is set (a directory cannot receive itself).
    long TargetRow(wxCoord x, wxCoord y, bool forHover) const;

    CLocalListView* m_list;
    wxFileDataObject* m_files;
    CRemoteDataObject* m_remote;
    wxDataObjectComposite* m_composite;
};

#endif
