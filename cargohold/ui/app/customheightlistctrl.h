#ifndef CARGOHOLD_UI_CUSTOMHEIGHTLISTCTRL_H
#define CARGOHOLD_UI_CUSTOMHEIGHTLISTCTRL_H

#include "app/rowselection.h"

#include <wx/scrolwin.h>

#include <set>

// A scrolled area of equally high rows whose controls the owner places, one group per row; it draws the
// selection and the focus row behind them and scrolls them as a whole. GUI thread only.
class wxCustomHeightListCtrl : public wxScrolledWindow {
public:
    wxCustomHeightListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = wxHSCROLL | wxVSCROLL);

    void SetRowHeight(int height);
    void SetRowCount(int count);
    void DeselectAll();
    void EnableSelection(bool enable);
    void SelectSingleRow(int row);
    std::set<int> GetSelection() const { return m_selection.Selection(); }
    int GetFocusRow() const { return m_selection.FocusRow(); }

    // Takes the keyboard focus itself rather than passing it to the first child.
    void SetFocus() override { wxWindow::SetFocus(); }
    void OnDraw(wxDC& dc) override;

private:
    void OnMouse(wxMouseEvent& event);
    void SetScrollRange();
    void SendSelectionEvent();

    int m_rowHeight = 20;
    CRowSelection m_selection;
    bool m_selectionEnabled = true;
};

#endif
