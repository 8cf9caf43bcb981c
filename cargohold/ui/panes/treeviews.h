#ifndef CARGOHOLD_UI_TREEVIEWS_H
#define CARGOHOLD_UI_TREEVIEWS_H

#include "app/systemimagelist.h"
#include "panes/localtreeview.h"
#include "panes/treectrlex.h"
#include "state/state.h"

#include <wx/dnd.h>

#include <memory>

class CDirListing;
class CRemoteDataObject;
class CFilterManager;
class CQueueView;
class CServerPath;

// The remote directory tree of a tab, built from the engine's directory cache only: each listing the tab
// shows makes the items of its path exist, merges the listed directory's children (keeping expanded items
// and the selection) and selects it. Directories never listed show the folder with a question mark and
// cannot be expanded; selecting one lists it. Its context menu, F2, Delete, label edits and drags act on one
// directory through the tab's command queue and recursive operation (decided by CRemoteTreeLogic). GUI thread
// only.
class CRemoteTreeView final : public wxTreeCtrlEx, public CSystemImageList, public CStateEventHandler {
public:
    CRemoteTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueView* queueView);
    ~CRemoteTreeView() override;

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    // The server path an item stands for; empty for the hidden root.
    CServerPath ItemPath(const wxTreeItemId& item) const;
    // Case-insensitive first, then case-sensitive: the order of every item list of the tree.
    static int TreeComparisonOrder(const wxString& a, const wxString& b);

    void ApplyListing(const std::shared_ptr<CDirListing>& listing, bool updated);
    void ReapplyFilters();
    // Brings the selected item into view once the tree has been laid out: while the tree was hidden, the
    // directory it selected for the tab could not be scrolled to.
    void ShowSelection();

    // Images of a listed directory: 0 folder, 2 opened; of one not in the cache: 1 and 3.
    wxImageList* GetTreeImages() const { return m_imageList.get(); }

    // The commands on the context item; the context menu and the keys set it, tests may too.
    void SetContextItem(const wxTreeItemId& item) { m_contextItem = item; }
    void DownloadContextItem(bool queueOnly);
    void DeleteContextItem();
    void RenameContextItem();
    void MkdirInContextItem();
    void ChmodContextItem();
    void CopyContextItemUrl();

protected:
    int OnCompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) override;

private:
    friend class CRemoteTreeViewDropTarget;

    CContextState* State() const { return GetBoundState(); }
    bool IsIdle() const;
    // The context item's path when the tab is idle; empty otherwise.
    CServerPath IdleContextPath() const;
    // Whether the cached listing of the directory's parent names it as a link.
    bool IsLinkInParent(const CServerPath& path) const;
    void ListDirectory(const CServerPath& path);

    wxTreeItemId EnsurePathItems(CServerPath path, bool expand);
    void MergeChildren(const wxTreeItemId& item, const CDirListing& listing, bool select);
    void FillChildren(const wxTreeItemId& item, const CDirListing& listing);
    bool FillFromCache(const wxTreeItemId& item);
    // Appends the item of one sub-directory of a listed directory, with a placeholder when it has some.
    void AppendDirectory(const wxTreeItemId& parent, const CServerPath& parentPath, const wxString& name);
    void SetFolderImages(const wxTreeItemId& item, bool unlisted);
    bool HasVisibleSubdirectories(const CDirListing& listing, const CFilterManager& filter) const;
    bool IsVisible(const CDirListing& listing, unsigned int index, const CFilterManager& filter) const;
    bool CacheLookup(const CServerPath& path, CDirListing& listing) const;
    bool HoldsSelection(const wxTreeItemId& item) const;
    void DeleteItem(const wxTreeItemId& item);

    void BuildImageList();
    wxBitmap ComposeFolderBitmap(int systemIndex, const wxString& overlay) const;

    void OnItemExpanding(wxTreeEvent& event);
    void OnSelectionChanged(wxTreeEvent& event);
    void OnActivateItem(wxTreeEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnContextMenu(wxTreeEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void ShowContextMenu(const wxTreeItemId& item);
    void OnChar(wxKeyEvent& event);
    void OnBeginLabelEdit(wxTreeEvent& event);
    void OnEndLabelEdit(wxTreeEvent& event);
    void OnBeginDrag(wxTreeEvent& event);
    void OnItemDeleted(wxTreeEvent& event);

    std::unique_ptr<wxImageList> m_imageList;
    bool m_busy = false;
    wxTreeItemId m_expandAfterList;
    wxTreeItemId m_contextItem;
};

// Takes local files dropped onto a directory of the remote tree (uploaded into it) and remote entries of this
// process's own drag of the same server (moved into it by rename commands). GUI thread only.
class CRemoteTreeViewDropTarget final : public wxDropTarget {
public:
    explicit CRemoteTreeViewDropTarget(CRemoteTreeView* tree);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDrop(wxCoord x, wxCoord y) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

private:
    // The path of the item under the point; empty outside items.
    CServerPath TargetPath(wxCoord x, wxCoord y, wxTreeItemId* item = nullptr) const;

    CRemoteTreeView* m_tree;
    wxFileDataObject* m_files;
    CRemoteDataObject* m_remote;
    wxDataObjectComposite* m_composite;
};

#endif
