#ifndef CARGOHOLD_UI_TREECTRLEX_H
#define CARGOHOLD_UI_TREECTRLEX_H

#include <wx/treectrl.h>

// The directory trees' control: selecting from code sets a flag that the selection handlers read, so that a
// tree following a directory change does not start another one. GUI thread only.
class wxTreeCtrlEx : public wxTreeCtrl {
public:
    wxTreeCtrlEx() = default;
    wxTreeCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT);
    ~wxTreeCtrlEx() override;

    // Selects the item; the selection events it raises see InProgrammaticSelection() true.
    void SafeSelectItem(const wxTreeItemId& item);
    bool InProgrammaticSelection() const { return m_inProgrammaticSelection; }

    // For drop targets: the item under a point, none above, below, beside or away from every item.
    wxTreeItemId DropItemAt(const wxPoint& point);
    // Moves the drop highlight to the item; none removes it.
    void SetDropHighlight(const wxTreeItemId& item);
    wxTreeItemId GetDropHighlight() const { return m_dropHighlight; }

protected:
    // Around the tree's own deletions, whose selection events must not count as the user's.
    void SetProgrammaticSelection(bool on) { m_inProgrammaticSelection = on; }

private:
    void OnDeleteItem(wxTreeEvent& event);

    bool m_inProgrammaticSelection = false;
    wxTreeItemId m_dropHighlight;

    wxDECLARE_DYNAMIC_CLASS(wxTreeCtrlEx);
};

#endif
