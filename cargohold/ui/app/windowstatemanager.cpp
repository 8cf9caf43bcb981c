/*
 * Keeps the last normal geometry of a window up to date from its size and move events, so that
 * Remember can store it at any moment. Restore goes the other way: ReadDefaults parses the option
 * through ParseWindowPlacement, and the result is applied to the window. The manager holds a plain
 * pointer and unbinds its handlers in the destructor, so the window must outlive it.
 */
#include "app/windowstatemanager.h"

#include "app/options.h"
#include "app/windowstatetext.h"

#include <wx/toplevel.h>
#include <wx/utils.h>

CWindowStateManager::CWindowStateManager(wxTopLevelWindow* window) : m_window(window) {
    m_window->Bind(wxEVT_SIZE, &CWindowStateManager::OnSize, this);
    m_window->Bind(wxEVT_MOVE, &CWindowStateManager::OnMove, this);
}

CWindowStateManager::~CWindowStateManager() {
    m_window->Unbind(wxEVT_SIZE, &CWindowStateManager::OnSize, this);
    m_window->Unbind(wxEVT_MOVE, &CWindowStateManager::OnMove, this);
}

void CWindowStateManager::Remember(unsigned int optionId) {
    // Before the first event the size is 0 by 0 and passes this check; ParseWindowPlacement later
    // turns such a text down.
    if (m_clientSize.x == -1 || m_clientSize.y == -1)
        return;
    CWindowPlacement placement;
    placement.maximized = m_maximized;
    placement.x = m_position.x;
    placement.y = m_position.y;
    placement.width = m_clientSize.x;
    placement.height = m_clientSize.y;
    if (COptions* options = COptions::Instance())
        options->SetOptionText(optionId, FormatWindowPlacement(placement));
}

bool CWindowStateManager::ReadDefaults(unsigned int optionId, bool& maximized, wxPoint& position, wxSize& size) {
    // The key state is checked before the option is read, and on every false return the caller's
    // values stay untouched. Restore relies on this to keep its default size.
    if (wxGetKeyState(WXK_SHIFT) && wxGetKeyState(WXK_ALT) && wxGetKeyState(WXK_CONTROL))
        return false;
    COptions* options = COptions::Instance();
    if (!options)
        return false;
    const auto placement = ParseWindowPlacement(options->GetOptionText(optionId));
    if (!placement)
        return false;
    maximized = placement->maximized;
    position = wxPoint(placement->x, placement->y);
    size = wxSize(placement->width, placement->height);
    return true;
}

bool CWindowStateManager::Restore(unsigned int optionId, const wxSize& defaultSize) {
    bool maximized = false;
    wxPoint position(-1, -1);
    wxSize size = defaultSize;
    if (ReadDefaults(optionId, maximized, position, size))
        m_window->Move(position);
    // With -1 in either direction the window keeps the size it already has.
    if (size.x != -1 && size.y != -1) {
        // The first call makes the second a real change, so the window lays itself out.
        m_window->SetClientSize(size.x + 1, size.y);
        m_window->SetClientSize(size.x, size.y);
    }
    m_window->CentreOnScreen(wxBOTH);
    return true;
}

void CWindowStateManager::OnSize(wxSizeEvent& event) {
    if (!m_window->IsIconized()) {
        m_maximized = m_window->IsMaximized();
        // While maximised only the flag changes. Position and client size keep the last normal
        // values, so a maximised window is stored with the geometry it had before.
        if (!m_maximized) {
            m_position = m_window->GetPosition();
            m_clientSize = m_window->GetClientSize();
        }
    }
    // Skipping lets the window's own size handling, such as its layout, still run.
    event.Skip();
}

void CWindowStateManager::OnMove(wxMoveEvent& event) {
    // An iconised or maximised window reports a place that is not its normal one, so such moves
    // are ignored.
    if (!m_window->IsIconized() && !m_window->IsMaximized()) {
        m_position = m_window->GetPosition();
        m_clientSize = m_window->GetClientSize();
    }
    event.Skip();
}
