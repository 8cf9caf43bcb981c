/*
 * Runs the modal dialog that queues one transfer by hand. Run fills the controls and binds their
 * events; from then on the handlers keep m_server (a copy of the chosen server), the fields that
 * show it and the enabled state of the controls in step. The rules sit in CManualTransferLogic,
 * which works on a CManualTransferFields that ReadFields copies out of the controls and
 * WriteServerFields partly copies back. OnOK passes such a copy to Submit and ends the dialog only
 * when nothing was refused.
 */
#include "queue/manualtransfer.h"

#include "app/options.h"
#include "localfilesystem.h"
#include "panes/asciityperules.h"
#include "queue/queue.h"
#include "sites/sitemanagerstore.h"
#include "sites/sitesmenu.h"
#include "state/state.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

// Looks the control up by its resource name; a missing control or one of another class asserts and
// gives null.
template <typename T> T* Control(wxWindow* dialog, const char* name) {
    T* control = dynamic_cast<T*>(dialog->FindWindow(XRCID(name)));
    wxASSERT_MSG(control, name);
    return control;
}

wxString Text(wxWindow* dialog, const char* name) {
    wxTextCtrl* text = Control<wxTextCtrl>(dialog, name);
    return text ? text->GetValue() : wxString();
}

// ChangeValue sends no wxEVT_TEXT, so filling a field from code does not run OnLocalFileChanged or
// UpdateAutoTypeLabels.
void SetText(wxWindow* dialog, const char* name, const wxString& value) {
    if (wxTextCtrl* text = Control<wxTextCtrl>(dialog, name))
        text->ChangeValue(value);
}

bool Selected(wxWindow* dialog, const char* name) {
    wxRadioButton* button = Control<wxRadioButton>(dialog, name);
    return button && button->GetValue();
}

void EnableControl(wxWindow* dialog, const char* name, bool enable) {
    if (wxWindow* window = dialog->FindWindow(XRCID(name)))
        window->Enable(enable);
}

wxString ChoiceText(wxWindow* dialog, const char* name) {
    wxChoice* choice = Control<wxChoice>(dialog, name);
    return choice ? choice->GetStringSelection() : wxString();
}

// Recurses for submenus. The parent menu owns an appended submenu, so deleting or leaving the top
// menu frees the whole tree. An entry is disabled after Append because Enable finds it by its id.
void AppendEntries(wxMenu* menu, const std::vector<CSitesMenuEntry>& entries) {
    for (const CSitesMenuEntry& entry : entries) {
        if (entry.IsSubmenu()) {
            auto* submenu = new wxMenu;
            AppendEntries(submenu, entry.children);
            menu->AppendSubMenu(submenu, entry.label);
        } else {
            menu->Append(entry.id, entry.label, wxString());
            if (!entry.enabled)
                menu->Enable(entry.id, false);
        }
    }
}

} // namespace

void CManualTransfer::Run(wxWindow* parent, CContextState* state) {
    if (!LoadFromResource(parent, L"ID_MANUALTRANSFER"))
        return;
    m_state = state;

    wxChoice* protocol = Control<wxChoice>(this, "ID_PROTOCOL");
    wxChoice* logonType = Control<wxChoice>(this, "ID_LOGONTYPE");
    if (!protocol || !logonType)
        return;
    // Both choices must be filled before ShowServer, which selects their entries by the shown
    // text.
    for (ProtocolId id : CManualTransferLogic::protocols)
        protocol->Append(CServerRecord::GetProtocolName(id));
    for (int type = ANONYMOUS; type < LOGONTYPE_MAX; ++type)
        logonType->Append(CServerRecord::GetLogonTypeName(static_cast<LogonTypeId>(type)));

    const CServerRecord* current = state ? state->GetServer() : nullptr;
    if (current) {
        // A copy, so the dialog's choice of server stays apart from the tab's own record.
        m_server = std::make_unique<CServerRecord>(*current);
        Control<wxRadioButton>(this, "ID_SERVER_CURRENT")->SetValue(true);
    } else {
        Control<wxRadioButton>(this, "ID_SERVER_CUSTOM")->SetValue(true);
        EnableControl(this, "ID_SERVER_CURRENT", false);
    }
    ShowServer();
    if (state) {
        SetText(this, "ID_LOCALFILE", state->GetLocalDir().GetPath());
        SetText(this, "ID_REMOTEPATH", state->GetRemotePath().GetPath());
    }
    UpdateControls();

    COptions* options = COptions::Instance();
    // 1 selects ASCII, 2 binary and other values auto; without an options object the value is 2,
    // thus binary.
    const int type = options ? options->GetOptionNumber(OPTION_ASCIIBINARY) : 2;
    Control<wxRadioButton>(this, type == 1 ? "ID_TYPE_ASCII" : type == 2 ? "ID_TYPE_BINARY" : "ID_TYPE_AUTO")
        ->SetValue(true);

    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { OnLocalFileChanged(); }, XRCID("ID_LOCALFILE"));
    Bind(
        wxEVT_TEXT, [this](wxCommandEvent&) { UpdateAutoTypeLabels(); }, XRCID("ID_REMOTEFILE"));
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, XRCID("ID_BROWSE"));
    // For a download the label follows the remote name, so refreshing it is enough. Going to
    // upload has to test the local file again, since OnLocalFileChanged leaves m_localFileIsFile
    // alone while download is selected.
    for (const char* name : {"ID_DOWNLOAD", "ID_UPLOAD"})
        Bind(
            wxEVT_RADIOBUTTON,
            [this](wxCommandEvent&) {
                if (Selected(this, "ID_DOWNLOAD"))
                    UpdateAutoTypeLabels();
                else
                    OnLocalFileChanged();
            },
            XRCID(name));
    for (const char* name : {"ID_SERVER_CURRENT", "ID_SERVER_SITE", "ID_SERVER_CUSTOM"})
        Bind(wxEVT_RADIOBUTTON, &CManualTransfer::OnServerChoice, this, XRCID(name));
    // The handler does not skip the event, so the default OK handling of wxDialog does not run and
    // a refused transfer leaves the dialog open.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnSiteButton(); }, XRCID("ID_SERVER_SITE_SELECT"));
    Bind(
        wxEVT_CHOICE, [this](wxCommandEvent&) { OnLogonTypeChanged(); }, XRCID("ID_LOGONTYPE"));

    GetSizer()->Fit(this);
    ShowModal();
}

// The cast is needed only because the lookup helpers take a non-const window; nothing is changed.
// A text control that is not found reads as empty and a button as not selected.
CManualTransferFields CManualTransfer::ReadFields() const {
    auto* self = const_cast<CManualTransfer*>(this);
    CManualTransferFields fields;
    fields.download = Selected(self, "ID_DOWNLOAD");
    wxCheckBox* start = Control<wxCheckBox>(self, "ID_START");
    fields.start = start && start->GetValue();
    fields.localFile = Text(self, "ID_LOCALFILE");
    fields.remotePath = Text(self, "ID_REMOTEPATH");
    fields.remoteFile = Text(self, "ID_REMOTEFILE");
    if (Selected(self, "ID_SERVER_CURRENT"))
        fields.source = CManualTransferFields::Source::current;
    else if (Selected(self, "ID_SERVER_SITE"))
        fields.source = CManualTransferFields::Source::site;
    else
        fields.source = CManualTransferFields::Source::custom;
    fields.host = Text(self, "ID_HOST");
    fields.port = Text(self, "ID_PORT");
    fields.protocol = ChoiceText(self, "ID_PROTOCOL");
    fields.logonType = ChoiceText(self, "ID_LOGONTYPE");
    fields.user = Text(self, "ID_USER");
    fields.pass = Text(self, "ID_PASS");
    fields.account = Text(self, "ID_ACCOUNT");
    return fields;
}

// Writes the server part only; direction, file names and remote path stay as the user left them.
// Setting a choice from code sends no wxEVT_CHOICE, so callers that change the logon type shown
// update the enabled state themselves.
void CManualTransfer::WriteServerFields(const CManualTransferFields& fields) {
    SetText(this, "ID_HOST", fields.host);
    SetText(this, "ID_PORT", fields.port);
    Control<wxChoice>(this, "ID_PROTOCOL")->SetStringSelection(fields.protocol);
    Control<wxChoice>(this, "ID_LOGONTYPE")->SetStringSelection(fields.logonType);
    SetText(this, "ID_USER", fields.user);
    SetText(this, "ID_PASS", fields.pass);
    SetText(this, "ID_ACCOUNT", fields.account);
}

// Without a server the logic clears the text fields and selects FTP and the anonymous logon.
void CManualTransfer::ShowServer() {
    CManualTransferFields fields;
    CManualTransferLogic::ShowServer(m_server.get(), fields);
    WriteServerFields(fields);
}

void CManualTransfer::UpdateControls() {
    UpdateServerControls();
    UpdateAutoTypeLabels();
    EnableControl(this, "ID_SERVER_SITE_SELECT", Selected(this, "ID_SERVER_SITE"));
}

// Takes the states from what the controls show now, so the server has to be written into them
// first. The site button is left to the callers.
void CManualTransfer::UpdateServerControls() {
    const CManualTransferLogic::Enabled enabled = CManualTransferLogic::ControlStates(ReadFields());
    EnableControl(this, "ID_HOST", enabled.host);
    EnableControl(this, "ID_PORT", enabled.port);
    EnableControl(this, "ID_PROTOCOL", enabled.protocol);
    EnableControl(this, "ID_LOGONTYPE", enabled.logonType);
    EnableControl(this, "ID_USER", enabled.user);
    EnableControl(this, "ID_PASS", enabled.pass);
    EnableControl(this, "ID_ACCOUNT", enabled.account);
}

// Only these three fields depend on the logon type. The source is set to custom because the logon
// choice is enabled for that source alone; picking the normal type, for example, enables user and
// password but not account.
void CManualTransfer::OnLogonTypeChanged() {
    CManualTransferFields fields = ReadFields();
    fields.source = CManualTransferFields::Source::custom;
    const CManualTransferLogic::Enabled enabled = CManualTransferLogic::ControlStates(fields);
    EnableControl(this, "ID_USER", enabled.user);
    EnableControl(this, "ID_PASS", enabled.pass);
    EnableControl(this, "ID_ACCOUNT", enabled.account);
}

void CManualTransfer::UpdateAutoTypeLabels() {
    wxWindow* ascii = FindWindow(XRCID("ID_TYPE_AUTO_ASCII"));
    wxWindow* binary = FindWindow(XRCID("ID_TYPE_AUTO_BINARY"));
    if (!ascii || !binary)
        return;
    const bool download = Selected(this, "ID_DOWNLOAD");
    // An upload path that is not an existing regular file counts as no name, which hides both
    // labels: typing a directory shows neither ASCII nor binary.
    const wxString name = download ? Text(this, "ID_REMOTEFILE")
                                   : (m_localFileIsFile ? Text(this, "ID_LOCALFILE") : wxString());
    // The upload test decides the label, as the queue decides the item (in this client always binary).
    const bool useAscii = !name.empty() && CAsciiTypeRules::UseAsciiForUpload(name, m_server ? m_server->GetType() : DEFAULT);
    ascii->Show(useAscii);
    binary->Show(!name.empty() && !useAscii);
    // Showing one label and hiding the other changes the space they need, so the sizer has to
    // place them again.
    if (wxSizer* sizer = binary->GetContainingSizer())
        sizer->Layout();
}

// Touches the disk only for uploads, since a download's target need not exist yet. The result is
// kept so that UpdateAutoTypeLabels can run without testing the file again.
void CManualTransfer::OnLocalFileChanged() {
    if (!Selected(this, "ID_DOWNLOAD"))
        m_localFileIsFile = CLocalFileSystem::GetFileType(Text(this, "ID_LOCALFILE")) == CLocalFileSystem::TypeFile;
    UpdateAutoTypeLabels();
}

// Choosing the custom source keeps m_server, so the fields start with the values of the server
// shown before and can be edited from there. Choosing the site source brings back the site picked
// last, or empties the fields when none was picked yet.
void CManualTransfer::OnServerChoice(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id == XRCID("ID_SERVER_CURRENT")) {
        const CServerRecord* current = m_state ? m_state->GetServer() : nullptr;
        m_server = current ? std::make_unique<CServerRecord>(*current) : nullptr;
    } else if (id == XRCID("ID_SERVER_SITE"))
        m_server = m_lastSite ? std::make_unique<CServerRecord>(*m_lastSite) : nullptr;
    EnableControl(this, "ID_SERVER_SITE_SELECT", id == XRCID("ID_SERVER_SITE"));
    // The order matters: the states of user, password and account are worked out from the logon
    // type that ShowServer has just written.
    ShowServer();
    UpdateServerControls();
}

// Each entry gets a new control id, by which OnSitePicked finds its site. PopupMenu returns once
// the menu is closed, so the menu can live on the stack.
void CManualTransfer::OnSiteButton() {
    wxMenu menu;
    AppendEntries(&menu, CSitesMenu::Build([] { return wxWindow::NewControlId(); }));
    menu.Bind(wxEVT_MENU, &CManualTransfer::OnSitePicked, this);
    PopupMenu(&menu);
}

void CManualTransfer::OnSitePicked(wxCommandEvent& event) {
    wxString sitePath;
    // The returned site is owned here and freed on return; null leaves the present server as it
    // was.
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::TakeSiteForMenuId(event.GetId(), sitePath));
    if (!site)
        return;
    m_server = std::make_unique<CServerRecord>(site->m_server);
    // A second copy, because m_server is replaced when the user switches to the current server,
    // while this one lets OnServerChoice restore the site.
    m_lastSite = std::make_unique<CServerRecord>(site->m_server);
    SetLabelById(XRCID("ID_SERVER_SITE_SERVER"), site->m_server.GetName());
    ShowServer();
}

void CManualTransfer::OnBrowse() {
    const bool download = Selected(this, "ID_DOWNLOAD");
    wxFileDialog dialog(this, download ? _("Select target filename") : _("Select file to upload"), wxString(),
                        wxString(), L"*.*",
                        download ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST),
                        wxDefaultPosition, wxDefaultSize, L"filedlg");
    // SetValue, unlike ChangeValue, sends wxEVT_TEXT, so OnLocalFileChanged runs as if the path
    // had been typed.
    if (dialog.ShowModal() == wxID_OK)
        Control<wxTextCtrl>(this, "ID_LOCALFILE")->SetValue(dialog.GetPath());
}

void CManualTransfer::OnOK() {
    CManualTransferFields fields = ReadFields();
    COptions* options = COptions::Instance();
    const bool kiosk = options && options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) != 0;
    // For the custom source Submit builds its own record from the fields, so m_server, which may
    // still hold an earlier choice, is not passed.
    const CServerRecord* server = fields.source == CManualTransferFields::Source::custom ? nullptr : m_server.get();
    if (!m_queueView)
        return;
    const std::optional<CManualTransferLogic::Message> refused =
        CManualTransferLogic::Submit(fields, server, *m_queueView, kiosk);
    // Validation may have rewritten host, port and protocol in their parsed form; they are shown
    // even after a refusal, so the user corrects what was really checked.
    if (fields.source == CManualTransferFields::Source::custom)
        WriteServerFields(fields);
    if (refused) {
        if (!refused->focus.empty()) {
            if (wxWindow* window = FindWindow(XRCID(refused->focus)))
                window->SetFocus();
        }
        // The caption tells the two kinds of refusal apart: the custom server checks use this one
        // and get a box without an icon, the checks in Submit use another and get the exclamation
        // mark. Changing the caption there changes the box here.
        const bool plain = refused->caption == _("Message");
        wxMessageBox(refused->text, refused->caption, plain ? (wxOK | wxCENTRE) : (wxOK | wxICON_EXCLAMATION), this);
        return;
    }
    EndModal(wxID_OK);
}
