/*
 * Shows the login prompt from an XRC dialog resource. Install hands the cache a factory that makes
 * a new dialog object per call; Prepare then loads the resource and fills and hides controls by
 * the layout, Run shows it modally, and the getters read the controls afterwards. Controls are
 * looked up by their XRC names each time, and one that is absent is passed over or read as empty.
 * Prepare has to succeed first, since it creates the window inside m_dialog.
 */
#include "state/loginprompt.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

void ShowControl(wxDialog& dialog, const char* name, bool show) {
    if (wxWindow* window = dialog.FindWindow(XRCID(name)))
        window->Show(show);
}

void SetText(wxDialog& dialog, const char* name, const wxString& text) {
    wxWindow* const window = dialog.FindWindow(XRCID(name));
    // ChangeValue sets the text without the text event that SetValue would send.
    if (auto* field = dynamic_cast<wxTextCtrl*>(window))
        field->ChangeValue(text);
    else if (auto* label = dynamic_cast<wxStaticText*>(window))
        label->SetLabel(text);
}

wxString TextOf(const wxDialog& dialog, const char* name) {
    auto* const field = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(XRCID(name)));
    return field ? field->GetValue() : wxString();
}

} // namespace

CLoginPromptDialog::~CLoginPromptDialog() = default;

void CLoginPromptDialog::Install() {
    CLoginCache::SetPromptFactory([] { return std::make_unique<CLoginPromptDialog>(); });
}

bool CLoginPromptDialog::Prepare(const CLoginPromptLayout& layout) {
    wxWindow* const parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (!wxXmlResource::Get()->LoadDialog(&m_dialog, parent, L"ID_ENTERPASSWORD"))
        return false;
    // Lets Run go ahead; before this m_dialog is only default-constructed and has no window to
    // show.
    m_loaded = true;
    m_focusNewUser = layout.focusNewUser;

    if (!layout.title.empty())
        m_dialog.SetTitle(layout.title);
    SetText(m_dialog, "ID_HOST", layout.host);
    ShowControl(m_dialog, "ID_NAMELABEL", !layout.name.empty());
    ShowControl(m_dialog, "ID_NAME", !layout.name.empty());
    SetText(m_dialog, "ID_NAME", layout.name);
    ShowControl(m_dialog, "ID_CHALLENGELABEL", !layout.challenge.empty());
    ShowControl(m_dialog, "ID_CHALLENGE", !layout.challenge.empty());
    if (!layout.challenge.empty()) {
        SetText(m_dialog, "ID_CHALLENGE", layout.challenge);
        if (wxWindow* challenge = m_dialog.FindWindow(XRCID("ID_CHALLENGE")))
            challenge->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    }
    SetText(m_dialog, "ID_OLD_USER", layout.oldUser);
    ShowControl(m_dialog, "ID_OLD_USER_LABEL", layout.showOldUser);
    ShowControl(m_dialog, "ID_OLD_USER", layout.showOldUser);
    ShowControl(m_dialog, "ID_NEW_USER_LABEL", layout.showNewUser);
    ShowControl(m_dialog, "ID_NEW_USER", layout.showNewUser);
    ShowControl(m_dialog, "ID_PASSWORD_LABEL", layout.showPassword);
    ShowControl(m_dialog, "ID_PASSWORD", layout.showPassword);
    ShowControl(m_dialog, "ID_REMEMBER", layout.showRemember);
    ShowControl(m_dialog, "ID_HEADER_PASS", layout.showHeaderPass);
    ShowControl(m_dialog, "ID_HEADER_USER", layout.showHeaderUser);
    ShowControl(m_dialog, "ID_HEADER_BOTH", layout.showHeaderBoth);

    // The resource's size counts every control; fit what is left shown.
    m_dialog.SetMinSize(wxDefaultSize);
    // Hidden controls take no room in a sizer, so this has to follow the ShowControl calls above;
    // it fits the window and makes that size the new minimum.
    if (wxSizer* sizer = m_dialog.GetSizer())
        sizer->SetSizeHints(&m_dialog);
    m_dialog.Centre();
    return true;
}

bool CLoginPromptDialog::Run() {
    if (!m_loaded)
        return false;
    const char* const focus = m_focusNewUser ? "ID_NEW_USER" : "ID_PASSWORD";
    // Set on each run, so a repeated prompt starts in the right field again.
    if (wxWindow* field = m_dialog.FindWindow(XRCID(focus)))
        field->SetFocus();
    // Ending a modal dialog only hides it, so the typed text can be read afterwards and is still
    // there on the next run.
    return m_dialog.ShowModal() == wxID_OK;
}

wxString CLoginPromptDialog::GetNewUser() const {
    return TextOf(m_dialog, "ID_NEW_USER");
}

wxString CLoginPromptDialog::GetPassword() const {
    return TextOf(m_dialog, "ID_PASSWORD");
}

bool CLoginPromptDialog::GetRemember() const {
    auto* const remember = dynamic_cast<wxCheckBox*>(m_dialog.FindWindow(XRCID("ID_REMEMBER")));
    // A hidden box counts as unticked, whatever value it holds.
    return remember && remember->IsShown() && remember->GetValue();
}
