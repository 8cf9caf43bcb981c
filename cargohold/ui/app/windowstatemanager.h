#ifndef CARGOHOLD_UI_WINDOWSTATEMANAGER_H
#define CARGOHOLD_UI_WINDOWSTATEMANAGER_H

#include <wx/event.h>
#include <wx/gdicmn.h>

class wxTopLevelWindow;

// Follows one top-level window's maximised flag, position and client size, writes them to a text option and
// applies such an option to the window when it is built. GUI thread only.
class CWindowStateManager : public wxEvtHandler {
public:
    explicit CWindowStateManager(wxTopLevelWindow* window);
    ~CWindowStateManager() override;

    void Remember(unsigned int optionId);
    // False with Shift, Alt and Ctrl held (the default placement), or when the option text does not hold one.
    bool ReadDefaults(unsigned int optionId, bool& maximized, wxPoint& position, wxSize& size);
    // Applies the option (or the default size), then centres the window. Always true.
    bool Restore(unsigned int optionId, const wxSize& defaultSize = wxSize(-1, -1));

private:
    void OnSize(wxSizeEvent& event);
    void OnMove(wxMoveEvent& event);

    wxTopLevelWindow* m_window;
    bool m_maximized = false;
    wxPoint m_position{0, 0};
    wxSize m_clientSize{0, 0};
};

#endif
