/*
 * Fills a password dialog from a layout, runs it modally and hands back what was entered. Prepare
 * loads the dialog resource on its first call and on later calls updates the same window, so it
 * has to come before Run. The getters read straight from the controls and give empty or false
 * results while those are not there yet.
 */
#include "loginpromptdialog.h"

#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

// A control that the resource does not contain is skipped.
void CLoginPromptDialog::ShowControl(const char* name, bool show) {
    if (wxWindow* control = m_dialog.FindWindow(XRCID(name)))
        control->Show(show);
}

bool CLoginPromptDialog::Prepare(const CLoginPromptLayout& layout) {
    if (!m_loaded) {
        if (!m_dialog.LoadFromResource(m_parent, L"ID_ENTERPASSWORD"))
            return false;
        m_loaded = true;
        m_newUser = XRCCTRL(m_dialog, "ID_NEW_USER", wxTextCtrl);
        m_password = XRCCTRL(m_dialog, "ID_PASSWORD", wxTextCtrl);
        m_remember = XRCCTRL(m_dialog, "ID_REMEMBER", wxCheckBox);
        if (!m_newUser || !m_password || !m_remember)
            return false;
    }
    // An empty title leaves the present one in place.
    if (!layout.title.empty())
        m_dialog.SetTitle(layout.title);
    if (auto* host = XRCCTRL(m_dialog, "ID_HOST", wxStaticText))
        host->SetLabel(layout.host);
    if (auto* name = XRCCTRL(m_dialog, "ID_NAME", wxStaticText))
        name->SetLabel(layout.name);
    // A value and its label are hidden together, so no label stands without its text.
    ShowControl("ID_NAME", !layout.name.empty());
    ShowControl("ID_NAMELABEL", !layout.name.empty());
    if (auto* challenge = XRCCTRL(m_dialog, "ID_CHALLENGE", wxTextCtrl)) {
        // ChangeValue sends no text event, unlike SetValue.
        challenge->ChangeValue(layout.challenge);
        challenge->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    }
    ShowControl("ID_CHALLENGE", !layout.challenge.empty());
    ShowControl("ID_CHALLENGELABEL", !layout.challenge.empty());
    if (auto* oldUser = XRCCTRL(m_dialog, "ID_OLD_USER", wxStaticText))
        oldUser->SetLabel(layout.oldUser);
    ShowControl("ID_OLD_USER_LABEL", layout.showOldUser);
    ShowControl("ID_OLD_USER", layout.showOldUser);
    ShowControl("ID_NEW_USER_LABEL", layout.showNewUser);
    ShowControl("ID_NEW_USER", layout.showNewUser);
    ShowControl("ID_PASSWORD_LABEL", layout.showPassword);
    ShowControl("ID_PASSWORD", layout.showPassword);
    ShowControl("ID_REMEMBER", layout.showRemember);
    ShowControl("ID_HEADER_PASS", layout.showHeaderPass);
    ShowControl("ID_HEADER_USER", layout.showHeaderUser);
    ShowControl("ID_HEADER_BOTH", layout.showHeaderBoth);
    // Has to follow the show and hide calls, because hidden controls take no room in the sizer and
    // the dialog shrinks to what is left.
    m_dialog.GetSizer()->Fit(&m_dialog);
    m_dialog.Layout();
    (layout.focusNewUser ? m_newUser : m_password)->SetFocus();
    return true;
}

// Without a loaded dialog this returns false and shows nothing, the same result as a cancelled
// prompt.
bool CLoginPromptDialog::Run() { return m_loaded && m_dialog.ShowModal() == wxID_OK; }

wxString CLoginPromptDialog::GetNewUser() const { return m_newUser ? m_newUser->GetValue() : wxString(); }

wxString CLoginPromptDialog::GetPassword() const { return m_password ? m_password->GetValue() : wxString(); }

bool CLoginPromptDialog::GetRemember() const { return m_remember && m_remember->GetValue(); }
