/*
 * Lays out a pane's child windows on size events and header changes; a new main window or status
 * bar waits for the next Arrange.
 */
#include "panes/view.h"

bool CView::Create(wxWindow* parent) {
    if (!wxWindow::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER, L"panel"))
        return false;
    Bind(wxEVT_SIZE, &CView::OnSize, this);
    return true;
}

void CView::SetHeader(wxWindow* header) {
    m_header = header;
    if (m_header && m_header->GetParent() != this)
        m_header->Reparent(this);
    Arrange();
}

// The window stays a child of this pane until someone reparents it, as SetHeader of another pane
// does.
wxWindow* CView::DetachHeader() {
    wxWindow* header = m_header;
    m_header = nullptr;
    return header;
}

void CView::Arrange() {
    const wxSize size = GetClientSize();
    int top = 0;
    if (m_header) {
        const int height = m_header->GetSize().y;
        m_header->SetSize(0, 0, size.x, height);
        top = height;
    }
    int bottom = size.y;
    if (m_statusBar && m_statusBar->IsShown()) {
        const int height = m_statusBar->GetSize().y;
        bottom -= height;
        m_statusBar->SetSize(0, bottom, size.x, height);
    }
    // Client height 100, header 20 and shown status bar 15 leave 65; bars taller than the pane
    // give 0, not a negative height.
    if (m_mainWindow)
        m_mainWindow->SetSize(0, top, size.x, std::max(bottom - top, 0));
}

void CView::OnSize(wxSizeEvent&) { Arrange(); }
