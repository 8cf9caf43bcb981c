#ifndef CARGOHOLD_UI_QUICKCONNECTBAR_H
#define CARGOHOLD_UI_QUICKCONNECTBAR_H

#include "server.h"

#include <wx/panel.h>

#include <vector>

class CMainFrame;
class wxTextCtrl;

// The strip above the file panes where a host (or a whole address), user, password and port connect the
// current tab; its drop-down offers the recent servers, clearing the fields and clearing the history. Made by
// the main frame in the full interface only. GUI thread only.
class CQuickconnectBar : public wxPanel {
public:
    CQuickconnectBar() = default;

    // Loads "ID_QUICKCONNECTBAR" into this panel; false (the frame then destroys it) when that or a field fails.
    bool Create(CMainFrame* mainFrame);
    // Empties host, port, user and password.
    void ClearFields();

    // Drop-down entries; servers follow from recentServersBase in list order.
    enum { idBypassProxy = 1, idClearFields = 2, idClearHistory = 3, recentServersBase = 10 };

    wxTextCtrl* GetHostField() const { return m_host; }
    wxTextCtrl* GetUserField() const { return m_user; }
    wxTextCtrl* GetPassField() const { return m_pass; }
    wxTextCtrl* GetPortField() const { return m_port; }

    // The drop-down menu as it would pop up now (the caller owns it), with the listed servers filled.
    wxMenu* BuildDropdownMenu();
    void OnDropdownCommand(wxCommandEvent& event);

private:
    void OnConnect(wxCommandEvent& event);
    void OnDropdown(wxCommandEvent& event);
    void OnNavigationKey(wxNavigationKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // Hands a Tab forward from the drop-down button, or backward from the host field, to the main frame;
    // false for any other step, which stays inside the bar.
    bool LeaveBar(bool forward, wxObject* source);
    // A current tab with an engine, or the message that there is none.
    bool CanConnect();

    std::vector<CServerRecord> m_recentServers;
    wxTextCtrl* m_host = nullptr;
    wxTextCtrl* m_user = nullptr;
    wxTextCtrl* m_pass = nullptr;
    wxTextCtrl* m_port = nullptr;
    CMainFrame* m_mainFrame = nullptr;
};

#endif
