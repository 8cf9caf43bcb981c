/*
 * Turns what is typed in the bar, or a recent server picked from its drop-down, into a connection
 * of the current tab. OnConnect passes the four fields to ParseQuickconnectFields, writes the
 * normalised values back and hands the server to the main frame. BuildDropdownMenu and
 * OnDropdownCommand share m_recentServers, which links menu ids to servers while the menu is open.
 * The key handlers pass Tab on to the frame at the ends of the bar. Create must succeed before the
 * other event handlers can run.
 */
#include "mainframe/quickconnectbar.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/recentserversfile.h"
#include "mainframe/mainframe.h"
#include "mainframe/quickconnectlogic.h"
#include "state/logincache.h"
#include "state/state.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <memory>

bool CQuickconnectBar::Create(CMainFrame* mainFrame) {
    m_mainFrame = mainFrame;
    if (!wxXmlResource::Get()->LoadPanel(this, mainFrame, L"ID_QUICKCONNECTBAR")) {
        wxLogError(_("Cannot load Quickconnect bar from resource file"));
        return false;
    }
    m_host = XRCCTRL(*this, "ID_QUICKCONNECT_HOST", wxTextCtrl);
    m_user = XRCCTRL(*this, "ID_QUICKCONNECT_USER", wxTextCtrl);
    m_pass = XRCCTRL(*this, "ID_QUICKCONNECT_PASS", wxTextCtrl);
    m_port = XRCCTRL(*this, "ID_QUICKCONNECT_PORT", wxTextCtrl);
    // The later code uses these controls without further checks, the binding loop below included,
    // so a resource lacking any of them is refused here.
    if (!m_host || !m_user || !m_pass || !m_port || !FindWindow(XRCID("ID_QUICKCONNECT_OK")) ||
        !FindWindow(XRCID("ID_QUICKCONNECT_DROPDOWN"))) {
        wxLogError(_("Cannot load Quickconnect bar from resource file"));
        return false;
    }
    // The highest port, 65535, has five digits.
    m_port->SetMaxLength(5);
    // The frame keeps the bar's height and gives it the whole width.
    if (wxSizer* sizer = GetSizer())
        sizer->Fit(this);

    Bind(wxEVT_BUTTON, &CQuickconnectBar::OnConnect, this, XRCID("ID_QUICKCONNECT_OK"));
    Bind(wxEVT_BUTTON, &CQuickconnectBar::OnDropdown, this, XRCID("ID_QUICKCONNECT_DROPDOWN"));
    // Bound without an id because the recent servers have a varying number of entries;
    // OnDropdownCommand skips the ids it does not know.
    Bind(wxEVT_MENU, &CQuickconnectBar::OnDropdownCommand, this);
    Bind(wxEVT_TEXT_ENTER, &CQuickconnectBar::OnConnect, this);
    Bind(wxEVT_NAVIGATION_KEY, &CQuickconnectBar::OnNavigationKey, this);
    // GTK moves the focus between its own entries and buttons without navigation events, and takes Ctrl+Tab
    // as one more such move: every control of the bar watches Tab itself.
    for (wxWindow* control : {static_cast<wxWindow*>(m_host), static_cast<wxWindow*>(m_user),
                              static_cast<wxWindow*>(m_pass), static_cast<wxWindow*>(m_port),
                              FindWindow(XRCID("ID_QUICKCONNECT_OK")), FindWindow(XRCID("ID_QUICKCONNECT_DROPDOWN"))})
        control->Bind(wxEVT_KEY_DOWN, &CQuickconnectBar::OnKeyDown, this);
    return true;
}

// ChangeValue, unlike SetValue, sends no text event. Null fields are passed over, so the call is
// harmless on a bar whose Create did not get as far as finding them.
void CQuickconnectBar::ClearFields() {
    for (wxTextCtrl* field : {m_host, m_port, m_user, m_pass})
        if (field)
            field->ChangeValue(wxString());
}

bool CQuickconnectBar::CanConnect() {
    CContextState* state = CContextStateRegistry::Get().GetCurrentContext();
    if (state && state->GetTabEngine())
        return true;
    ShowMessageBox(_("FTP Engine not initialized, can't connect"), _("Wharfside Error"), MessageIcon::warning);
    return false;
}

// Serves the connect button, Enter in a field and, through OnDropdownCommand, the bypass entry of
// the drop-down. Parsing comes before any change, so a syntax error leaves the typed text in place
// for correction.
void CQuickconnectBar::OnConnect(wxCommandEvent& event) {
    if (!CanConnect())
        return;
    const CQuickconnectFields typed{m_host->GetValue(), m_user->GetValue(), m_pass->GetValue(), m_port->GetValue()};
    CQuickconnectResult result = ParseQuickconnectFields(typed);
    if (result.outcome == CQuickconnectResult::syntaxError) {
        ShowMessageBox(result.message, _("Syntax error"), MessageIcon::warning);
        return;
    }
    // The normalised values are shown before the protocol is judged, so a refused address also
    // appears split into its fields.
    m_host->ChangeValue(result.fields.host);
    m_port->ChangeValue(result.fields.port);
    m_user->ChangeValue(result.fields.user);
    m_pass->ChangeValue(result.fields.pass);
    if (result.outcome == CQuickconnectResult::refusedProtocol) {
        ShowMessageBox(result.message, _("Syntax error"), MessageIcon::warning);
        return;
    }
    // The event id tells the bypass entry from the button and Enter; the setting applies to this
    // one server record only.
    if (event.GetId() == idBypassProxy)
        result.server.SetBypassProxy(true);
    // The recent servers keep only a server whose logon succeeded: a mistyped password must not replace the
    // one that works.
    if (m_mainFrame->ConnectToServer(result.server, result.path))
        if (CContextState* state = CContextStateRegistry::Get().GetCurrentContext())
            state->AddToRecentServersOnLogon();
}

// Offers the bypass entry only when a proxy type is set, and disables clearing the history when
// there is none. The servers are copied into m_recentServers in menu order, so a chosen id leads
// back to the very record whose label was shown.
wxMenu* CQuickconnectBar::BuildDropdownMenu() {
    auto* menu = new wxMenu;
    COptions* options = COptions::Instance();
    if (options && options->GetOptionNumber(OPTION_FTP_PROXY_TYPE))
        menu->Append(idBypassProxy, _("Connect bypassing proxy settings"));
    menu->Append(idClearFields, _("Clear quickconnect bar"));
    menu->Append(idClearHistory, _("Clear history"));

    const std::list<CServerRecord> servers = CRecentServersFile::GetServers(true);
    m_recentServers.assign(servers.begin(), servers.end());
    if (m_recentServers.empty()) {
        menu->Enable(idClearHistory, false);
    } else {
        menu->AppendSeparator();
        // Ids count up from recentServersBase: the first server gets 10, the third 12.
        int id = recentServersBase;
        for (const CServerRecord& server : m_recentServers)
            menu->Append(id++, RecentServerMenuLabel(server));
    }
    return menu;
}

void CQuickconnectBar::OnDropdown(wxCommandEvent&) {
    std::unique_ptr<wxMenu> menu(BuildDropdownMenu());
    // At the mouse, over the button; the chosen item's command arrives while the menu is still open.
    PopupMenu(menu.get());
    // Popping up the menu blocks until it closes, and by then the chosen command has used the
    // list.
    m_recentServers.clear();
}

void CQuickconnectBar::OnDropdownCommand(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id == idBypassProxy) {
        OnConnect(event);
        return;
    }
    if (id == idClearFields) {
        ClearFields();
        return;
    }
    if (id == idClearHistory) {
        CRecentServersFile::Clear();
        return;
    }
    // With three servers the ids 10 to 12 give the indexes 0 to 2. An id of 13 or below 10 matches
    // no server and is passed on.
    const int index = id - recentServersBase;
    if (index < 0 || index >= static_cast<int>(m_recentServers.size())) {
        event.Skip();
        return;
    }
    // Works on a copy: the password query and the connection leave the listed record alone, and
    // the copy does not depend on the list's lifetime.
    CServerRecord server = m_recentServers[index];
    // A server set to ask for its password is queried first; if the query fails, no connection is
    // attempted.
    if (server.GetLogonType() == ASK && !CLoginCache::Get().QueryPassword(server, false))
        return;
    if (!CanConnect())
        return;
    m_mainFrame->ConnectToServer(server, CServerPath());
}

// Shared by OnNavigationKey and OnKeyDown. Tab on the drop-down button and Shift+Tab in the host
// field leave the bar; Shift+Tab in the user field, for example, returns false and the caller lets
// normal navigation go on.
bool CQuickconnectBar::LeaveBar(bool forward, wxObject* source) {
    wxWindow* dropdown = FindWindow(XRCID("ID_QUICKCONNECT_DROPDOWN"));
    const bool leaving = (forward && source == dropdown) || (!forward && source == m_host);
    if (!leaving || !GetParent())
        return false;
    // The main frame moves on to the window after (or before) the bar in its cycle.
    wxNavigationKeyEvent navigation;
    navigation.SetDirection(forward);
    navigation.SetFromTab(true);
    // Names the bar, not the single control, as the place the focus is leaving.
    navigation.SetEventObject(this);
    GetParent()->GetEventHandler()->ProcessEvent(navigation);
    return true;
}

void CQuickconnectBar::OnNavigationKey(wxNavigationKeyEvent& event) {
    if (!LeaveBar(event.GetDirection(), event.GetEventObject()))
        event.Skip();
}

void CQuickconnectBar::OnKeyDown(wxKeyEvent& event) {
    // Alt+Tab and all other keys keep their usual handling.
    if (event.GetKeyCode() != WXK_TAB || event.AltDown()) {
        event.Skip();
        return;
    }
    if (event.ControlDown()) {
        // Ctrl+Tab changes the connection tab, as everywhere in the frame; the focus stays in the bar.
        wxNavigationKeyEvent navigation;
        navigation.SetDirection(!event.ShiftDown());
        // Marks the event as a change of tab rather than a step to the next control; Shift
        // reverses its direction.
        navigation.SetWindowChange(true);
        navigation.SetFromTab(true);
        navigation.SetEventObject(this);
        if (GetParent())
            GetParent()->GetEventHandler()->ProcessEvent(navigation);
        // No Skip here, otherwise GTK would also move the focus for the same key press.
        return;
    }
    if (!LeaveBar(!event.ShiftDown(), event.GetEventObject()))
        event.Skip();
}
