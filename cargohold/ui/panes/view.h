#ifndef CARGOHOLD_UI_VIEW_H
#define CARGOHOLD_UI_VIEW_H

#include <wx/window.h>

// One side's pane of a tab: a header on top, the main window (tree or list) in the middle, an optional status
// bar at the bottom. GUI thread only.
class CView : public wxWindow {
public:
    CView() = default;
    bool Create(wxWindow* parent);

    void SetHeader(wxWindow* header);
    wxWindow* GetHeader() const { return m_header; }
    wxWindow* DetachHeader();
    void SetMainWindow(wxWindow* window) { m_mainWindow = window; }
    wxWindow* GetMainWindow() const { return m_mainWindow; }
    void SetStatusBar(wxWindow* statusBar) { m_statusBar = statusBar; }
    wxWindow* GetStatusBar() const { return m_statusBar; }

    void Arrange();

private:
    void OnSize(wxSizeEvent& event);

    wxWindow* m_header = nullptr;
    wxWindow* m_mainWindow = nullptr;
    wxWindow* m_statusBar = nullptr;
};

#endif
