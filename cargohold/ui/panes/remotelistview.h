#ifndef CARGOHOLD_UI_REMOTELISTVIEW_H
#define CARGOHOLD_UI_REMOTELISTVIEW_H

#include "app/systemimagelist.h"
#include "panes/filelistctrl.h"
#include "panes/remotelistdata.h"
#include "panes/remotelistops.h"
#include "state/state.h"

#include <wx/dnd.h>

#include <memory>

class CQueueTarget;
class CRemoteDataObject;

// One line of text over the empty area of a list ("Not connected to any server" and the like). A child of
// the list, drawn with the list's font and colours. GUI thread only.
class CInfoText final : public wxWindow {
public:
    CInfoText(wxWindow* parent, const wxString& text);

    void SetText(const wxString& text);
    const wxString& GetText() const { return m_text; }
    wxSize GetTextSize() const { return wxSize(m_width, m_height); }

private:
    void Measure();
    void OnPaint(wxPaintEvent& event);

    wxString m_text;
    int m_width = 0;
    int m_height = 0;
};

// The link directory the user last tried to enter; downloaded as a file when the engine finds a file there.
struct CLinkTarget {
    CServerRecord server;
    CServerPath remotePath; // the directory holding the link
    wxString linkName;
    CLocalPathName localDir; // the tab's local directory at the time
};

// The file list of a tab's remote pane: the tab's current listing with its ".." row, six sortable columns,
// the selection kept by name across refreshes, large listings updated in place, its side of the directory
// comparison, entering directories and links, downloads through the queue, drags of its entries and the
// file operations of its context menu. Fed by the tab state's notifications; commands go through the tab's
// command queue. GUI thread only.
class CRemoteListView final : public CFileListCtrl<CGenericFileData>,
                              public CStateEventHandler,
                              public CSystemImageList {
public:
    CRemoteListView(wxWindow* parent, CContextState* state, CQueueTarget* queue);
    ~CRemoteListView() override;

    void SetDirectoryListing(std::shared_ptr<CDirListing> listing);
    bool TryFastUpdate(std::shared_ptr<CDirListing> listing);
    void ReapplyFilters();
    void HandleLinkIsFile(const CServerPath& path, const wxString& name);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    // The comparison side.
    bool IsReadyToCompare(wxString* error) override;
    void BeginComparison() override;
    bool NextEntryForComparison(wxString& name, bool& isDirectory, std::int64_t& size, wxDateTime& time,
                                bool& hasTime) override;
    void ShowComparisonResult() override;
    void EndComparisonView() override;

    // Commands, also reached from the context menu and the keys.
    void ActivateRow(long row);
    void EnterSelectedDirectory();
    void DownloadSelected(bool queueOnly);
    void TransferSelected(const CLocalPathName& localDir, bool queueOnly);
    void OnRefresh();
    // The file operations: a new directory, deleting the selection, renaming in place, permissions, the
    // entries' URLs on the clipboard, and viewing or editing remote files in a local program.
    void PromptCreateDirectory();
    void DeleteSelected();
    void BeginRenameSelected();
    void ChmodSelected();
    void CopyUrlsToClipboard();
    void EditSelected();
    // What the context menu shows for the current selection.
    RemoteMenuDecision DecideMenu() const;

    const std::shared_ptr<CDirListing>& GetListing() const { return m_rows.Listing(); }
    const std::vector<CGenericFileData>& Records() const { return m_fileData; }
    const std::vector<unsigned int>& RowIndex() const { return m_rowIndex; }
    CInfoText* GetInfoText() const { return m_infoText; }
    int GetDropHighlightRow() const { return m_dropHighlightRow; }
    const CLinkTarget* GetPendingLink() const { return m_pendingLink.get(); }
    // Hit-testing for the drop target: the row under a point of the list, or -1.
    long RowAt(const wxPoint& point);
    // The entry of a row, or null for "..", fillers and rows past the end.
    const CDirentry* EntryOfRow(long row) const;
    wxString GetCellText(long row, int columnId) const override;

private:
    friend class CRemoteListViewDropTarget;

    int OnGetItemImage(long item) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;
    bool OnListKey(wxKeyEvent& event) override;
    bool CanEditLabel(wxListEvent& event) override;
    bool CommitLabelEdit(wxListEvent& event) override;
    std::vector<CRemoteSelectedRow> SelectedRows() const;
    // One file of EditSelected, from its questions to its download into the edit handler's directory.
    void EditEntry(const CDirentry& entry, const CServerPath& path, const CServerRecord& server);
    void NavigateByKey(bool forward) override;
    bool IsRowDirectory(unsigned int index) const override;
    std::int64_t GetRowSize(unsigned int index) const override;
    std::unique_ptr<CListViewSort> MakeSortComparator() override;

    void ShowContextMenu(wxContextMenuEvent& event);
    void StartDrag(wxListEvent& event);
    void SetInfoText();
    void PositionInfoText();
    SavedRemoteSelection SaveSelection();
    void RestoreSelection(const SavedRemoteSelection& saved);
    CRemoteListRows::Filter MakeFilter() const;
    void EnterDirectoryRow(const CDirentry& entry);
    void GoUp();
    void SetDropHighlight(int row);
    void CheckDropHighlight();
    void PublishCounts(const CFilelistCounts& counts);

    CContextState* m_state;
    CQueueTarget* m_queue;
    CRemoteListRows m_rows;
    int m_directoryIcon = -1;
    CInfoText* m_infoText = nullptr;
    int m_dropHighlightRow = -1;
    std::unique_ptr<CLinkTarget> m_pendingLink;
    mutable wxItemAttr m_highlight;
};

// Takes local files dropped onto the remote list (uploaded into the shown directory or the directory row
// under the pointer) and remote entries of this process's own drag of the same server (moved there by rename
// commands).
class CRemoteListViewDropTarget final : public wxDropTarget {
public:
    explicit CRemoteListViewDropTarget(CRemoteListView* list);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDrop(wxCoord x, wxCoord y) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

    // The drop of remote entries of this process's drag, once the payload was accepted: rename commands into
    // the directory row (".." its parent, empty the shown directory) and one list command. Refusals show a
    // message and queue nothing; false when refused.
    static bool MoveRemoteEntries(CRemoteListView* list, const CRemoteDataPayload& payload, const wxString& subdir);

private:
    // The directory or ".." row under the point, or -1.
    long TargetRow(wxCoord x, wxCoord y) const;

    CRemoteListView* m_list;
    wxFileDataObject* m_files;
    CRemoteDataObject* m_remote;
    wxDataObjectComposite* m_composite;
};

#endif
