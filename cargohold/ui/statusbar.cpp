/*
 * Positions the registered controls from the field's current rectangle, so the layout is computed
 * again whenever a control is added or the bar is resized.
 */
#include "statusbar.h"

CStatusBar::CStatusBar(wxWindow* parent) : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE, L"statusBar") {
    const int widths[fieldCount] = {-1, 150, 40};
    SetFieldsCount(fieldCount, widths);
    Bind(wxEVT_SIZE, &CStatusBar::OnSize, this);
}

void CStatusBar::AddChild(int field, int key, wxWindow* child) {
    m_children[key] = {field, child};
    PositionChildren();
}

void CStatusBar::PositionChildren() {
    std::map<int, int> used;
    for (auto& [key, record] : m_children) {
        wxRect rect;
        if (!GetFieldRect(record.field, rect))
            continue;
        const wxSize size = record.window->GetSize();
        int& offset = used[record.field];
        // The offset grows by each control's own width plus a gap of 4: two controls 16 wide start
        // 20 and 40 left of the field's right edge.
        offset += size.x + 4;
        record.window->Move(rect.GetRight() - offset, rect.y + (rect.height - size.y) / 2);
    }
}

void CStatusBar::OnSize(wxSizeEvent& event) {
    PositionChildren();
    event.Skip();
}
