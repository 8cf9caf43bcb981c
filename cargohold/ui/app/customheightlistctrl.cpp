/*
 * Draws and scrolls a list of rows of one height, while m_selection keeps the row count, the
 * selected rows and the focus row. A mouse press is turned into a row number and handed to
 * m_selection, which decides whether the owner gets a list box event. One scroll unit equals one
 * row, so a change of row height or row count has to go through SetScrollRange. Methods that
 * change what is drawn ask for a repaint, and OnDraw paints from m_selection alone.
 */
#include "app/customheightlistctrl.h"

#include <wx/dc.h>
#include <wx/settings.h>

wxCustomHeightListCtrl::wxCustomHeightListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                               const wxSize& size, long style)
    : wxScrolledWindow(parent, id, pos, size, style) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                             wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
                             wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL})
        Bind(type, &wxCustomHeightListCtrl::OnMouse, this);
}

// The vertical scroll unit is the row height, and the current start row is passed back in so that
// the view keeps its place. The zeros for the horizontal direction turn scrolling off there.
void wxCustomHeightListCtrl::SetScrollRange() {
    int x = 0;
    int y = 0;
    GetViewStart(&x, &y);
    SetScrollbars(0, m_rowHeight, 0, m_selection.RowCount(), 0, y);
}

void wxCustomHeightListCtrl::SetRowHeight(int height) {
    // At least 1, because OnMouse divides by the row height.
    m_rowHeight = height > 0 ? height : 1;
    SetScrollRange();
    Refresh();
}

void wxCustomHeightListCtrl::SetRowCount(int count) {
    m_selection.SetRowCount(count);
    int x = 0;
    int before = 0;
    // A shorter list can force the view to start at an earlier row, so the start is read before
    // and after the new range is set.
    GetViewStart(&x, &before);
    SetScrollRange();
    int after = 0;
    GetViewStart(&x, &after);
    if (after != before) {
        for (wxWindow* child : GetChildren()) {
            const wxPoint position = child->GetPosition();
            child->Move(position.x, position.y + m_rowHeight * (after - before));
        }
    }
    Refresh();
}

void wxCustomHeightListCtrl::DeselectAll() {
    m_selection.DeselectAll();
    Refresh();
}

void wxCustomHeightListCtrl::EnableSelection(bool enable) {
    m_selectionEnabled = enable;
    // Switching selection off also clears it; switching it on again starts with no row selected.
    if (!enable)
        DeselectAll();
}

// Sends no event, so an owner that selects a row from code is not called back.
void wxCustomHeightListCtrl::SelectSingleRow(int row) {
    m_selection.SelectSingleRow(row);
    Refresh();
}

// Handlers run before this returns. The event carries no row, so they read it through GetSelection
// or GetFocusRow.
void wxCustomHeightListCtrl::SendSelectionEvent() {
    wxCommandEvent event(wxEVT_LISTBOX, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

void wxCustomHeightListCtrl::OnMouse(wxMouseEvent& event) {
    // Skipped first so that the toolkit's own mouse handling still takes place, whatever is
    // decided below.
    event.Skip();
    if (!m_selectionEnabled || !event.ButtonDown())
        return;
    int x = 0;
    int y = 0;
    CalcUnscrolledPosition(event.GetX(), event.GetY(), &x, &y);
    // A press below the last row is passed on as the row count, one past the last index. With 3
    // rows of 20 pixels, y 45 gives row 2 and y 60 gives 3.
    const int row = y >= m_rowHeight * m_selection.RowCount() ? m_selection.RowCount() : y / m_rowHeight;
    const bool send = m_selection.Click(row, event.ShiftDown(), event.ControlDown());
    // The selection is already updated when the event goes out, so handlers see the new state.
    Refresh();
    if (send)
        SendSelectionEvent();
}

// The toolkit has already shifted the drawing context by the scroll position, so rows are drawn at
// their unscrolled place, row times height.
void wxCustomHeightListCtrl::OnDraw(wxDC& dc) {
    const int width = GetClientSize().GetWidth();
    const wxPen focusPen(*wxBLACK, 1, wxPENSTYLE_DOT);
    const int focus = m_selection.FocusRow();
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    for (const int row : m_selection.Selection()) {
        // Only the focus row gets a dotted outline; other selected rows are plain filled areas.
        dc.SetPen(row == focus ? focusPen : *wxTRANSPARENT_PEN);
        dc.DrawRectangle(0, row * m_rowHeight, width, m_rowHeight);
    }
    // A focus row outside the selection was not drawn by the loop, so it gets its outline here on
    // the normal background. -1 stands for no focus row.
    if (focus != -1 && !m_selection.Selection().count(focus)) {
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
        dc.SetPen(focusPen);
        dc.DrawRectangle(0, focus * m_rowHeight, width, m_rowHeight);
    }
}
