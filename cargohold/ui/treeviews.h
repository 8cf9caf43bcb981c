#ifndef CARGOHOLD_UI_TREEVIEWS_H
#define CARGOHOLD_UI_TREEVIEWS_H

#include "localtreeview.h"
#include "state.h"
#include "systemimagelist.h"
#include "treectrlex.h"

#include <memory>

class CDirListing;
class CFilterManager;
class CQueueView;
class CServerPath;

// The remote directory tree of a tab, built from the engine's directory cache only: each listing the tab
// shows makes the items of its path exist, merges the listed directory's children (keeping expanded items
// and the selection) and selects it. Directories never listed show the folder with a question mark and
// cannot be expanded; selecting one lists it. GUI thread only.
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

protected:
    int OnCompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) override;

private:
    CContextState* State() const { return GetBoundState(); }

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

    std::unique_ptr<wxImageList> m_imageList;
    bool m_busy = false;
    wxTreeItemId m_expandAfterList;
    wxTreeItemId m_dropHighlight;
    wxTreeItemId m_contextItem;
};

#endif
