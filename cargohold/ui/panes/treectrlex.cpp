#include "panes/treectrlex.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxTreeCtrlEx, wxTreeCtrl);

wxTreeCtrlEx::wxTreeCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxTreeCtrl(parent, id, pos, size, style, wxDefaultValidator, L"treeCtrl") {
    Bind(wxEVT_TREE_DELETE_ITEM, &wxTreeCtrlEx::OnDeleteItem, this);
}

// The base class deletes the items in its own destructor and reports each deletion: by then this part of the
// object is gone, so its handler must not be called.
wxTreeCtrlEx::~wxTreeCtrlEx() {
    Unbind(wxEVT_TREE_DELETE_ITEM, &wxTreeCtrlEx::OnDeleteItem, this);
}

void wxTreeCtrlEx::OnDeleteItem(wxTreeEvent& event) {
    if (event.GetItem() == m_dropHighlight)
        m_dropHighlight = wxTreeItemId();
    event.Skip();
}

wxTreeItemId wxTreeCtrlEx::DropItemAt(const wxPoint& point) {
    int flags = 0;
    const wxTreeItemId hit = HitTest(point, flags);
    if (flags & (wxTREE_HITTEST_ABOVE | wxTREE_HITTEST_BELOW | wxTREE_HITTEST_NOWHERE | wxTREE_HITTEST_TOLEFT |
                 wxTREE_HITTEST_TORIGHT))
        return wxTreeItemId();
    return hit;
}

void wxTreeCtrlEx::SetDropHighlight(const wxTreeItemId& item) {
    if (item == m_dropHighlight)
        return;
    if (m_dropHighlight)
        SetItemDropHighlight(m_dropHighlight, false);
    m_dropHighlight = item;
    if (item)
        SetItemDropHighlight(item, true);
}

void wxTreeCtrlEx::SafeSelectItem(const wxTreeItemId& item) {
    const wxTreeItemId previous = GetSelection();
    m_inProgrammaticSelection = true;
    SelectItem(item);
    m_inProgrammaticSelection = false;
    if (item.IsOk() && item != previous)
        EnsureVisible(item);
}
