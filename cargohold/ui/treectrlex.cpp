/*
 * Tree control whose programmatic selections raise a flag while SelectItem runs, so that code
 * called from inside it can tell them from the user's.
 */
#include "treectrlex.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxTreeCtrlEx, wxTreeCtrl);

wxTreeCtrlEx::wxTreeCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxTreeCtrl(parent, id, pos, size, style, wxDefaultValidator, L"treeCtrl") {}

void wxTreeCtrlEx::SafeSelectItem(const wxTreeItemId& item) {
    // Read before SelectItem, so that selecting the same item again does not scroll.
    const wxTreeItemId previous = GetSelection();
    m_inProgrammaticSelection = true;
    SelectItem(item);
    m_inProgrammaticSelection = false;
    if (item.IsOk() && item != previous)
        EnsureVisible(item);
}
