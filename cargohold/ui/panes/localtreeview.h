#ifndef CARGOHOLD_UI_LOCALTREEVIEW_H
#define CARGOHOLD_UI_LOCALTREEVIEW_H

#include "app/systemimagelist.h"
#include "panes/localtreelogic.h"
#include "panes/treectrlex.h"
#include "state/state.h"

#include <memory>

class CQueueTarget;
class CLocalTreeViewDropTarget;

// The local directory tree of one tab: follows and changes the tab's local directory, lists directories as
// they are opened, and creates, renames, deletes, opens, uploads and drags directories; local and remote
// entries can be dropped on its folders. What it does with its items is CLocalTreeLogic's; this window wires
// the toolkit to it. GUI thread only.
class CLocalTreeView final : public wxTreeCtrlEx, public CSystemImageList, public CStateEventHandler {
public:
    CLocalTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueTarget* queue);
    ~CLocalTreeView() override;

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    // The path of an item ("/" for the root and for no item), and the item of a shown path.
    wxString ItemPath(const wxTreeItemId& item);
    wxTreeItemId FindItem(const wxString& path);
    // Re-reads every listed directory; exposed for the tab's refresh.
    void ResyncWithDisk();
    // Brings the selected item into view once the tree has been laid out: while the tree was hidden, the
    // directory it selected for the tab could not be scrolled to.
    void ShowSelection();

protected:
    int OnCompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) override;

private:
    friend class CLocalTreeViewDropTarget;
    class CItems;

    CContextState* State() const { return GetBoundState(); }

    void OnItemExpanding(wxTreeEvent& event);
    void OnSelectionChanged(wxTreeEvent& event);
    void OnBeginDrag(wxTreeEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnContextMenu(wxTreeEvent& event);
    void OnMenuUpload(wxCommandEvent& event);
    void OnMenuDelete(wxCommandEvent& event);
    void OnMenuRename(wxCommandEvent& event);
    void OnMenuMkdir(wxCommandEvent& event);
    void OnMenuOpen(wxCommandEvent& event);
    void OnBeginLabelEdit(wxTreeEvent& event);
    void OnEndLabelEdit(wxTreeEvent& event);
    void OnChar(wxKeyEvent& event);

    // Whether the item is the selection or one of its ancestors.
    bool HoldsSelection(const wxTreeItemId& item);

    CQueueTarget* m_queue;
    wxTreeItemId m_contextMenuItem;
    std::unique_ptr<CItems> m_items;
    std::unique_ptr<CLocalTreeLogic> m_logic;
};

#endif
