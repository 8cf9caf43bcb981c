/*
 * Runs the page that lists SFTP private key files. FillExtra prepares the list and the loader,
 * then sends the baseline's files through AddKeyFile, the same route the add button takes. The
 * list control is the working state: ReadExtra takes the file names from its first column whenever
 * the base collects values. The loader is given CDialogUser for its questions, and StoreToSettings
 * closes the loader after the options are written.
 */
#include "settings/optionspages.h"

#include "app/inputdialog.h"
#include "app/options.h"
#include "settings/keyhelper.h"
#include "settings/settingsdialog.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

// The key helper's questions as the page's dialogs.
class COptionsPageConnectionSFTP::CDialogUser : public CKeyFileUser {
public:
    explicit CDialogUser(wxWindow* page) : m_page(page) {}

    bool AskYesNo(const wxString& text, const wxString& caption) override {
        return CSettingsDialog::MessageBox(text, caption, wxICON_QUESTION | wxYES_NO) == wxYES;
    }
    // The password is assigned only after OK, so a false result leaves the caller's string as it
    // was. If password mode cannot be set, the prompt is not shown at all.
    bool AskPassword(const wxString& prompt, wxString& password) override {
        CInputDialog dialog;
        if (!dialog.Create(m_page, _("Password required"), prompt) || !dialog.SetPasswordMode(true))
            return false;
        if (dialog.ShowModal() != wxID_OK)
            return false;
        password = dialog.GetValue();
        return true;
    }
    // Leaves the name alone on cancel. The dialog itself asks before an existing file is chosen,
    // so a returned path may already exist.
    bool AskSaveName(wxString& name) override {
        wxFileDialog dialog(m_page, _("Select filename for converted keyfile"), wxString(), wxString(),
                            _("Private key files (*.ppk)|*.ppk"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        name = dialog.GetPath();
        return true;
    }
    void ShowMessage(const wxString& text, const wxString& caption, MessageIcon icon) override {
        // Icons other than information and error fall through to the exclamation style.
        const long style = icon == MessageIcon::information ? wxICON_INFORMATION
                           : icon == MessageIcon::error     ? wxICON_ERROR
                                                            : wxICON_EXCLAMATION;
        CSettingsDialog::MessageBox(text, caption, style | wxOK);
    }

private:
    // The page owns this object through m_user, so the pointer stays valid; it is the parent of
    // the dialogs.
    wxWindow* m_page;
};

COptionsPageConnectionSFTP::COptionsPageConnectionSFTP()
    : COptionsPage(std::make_unique<CConnectionSftpPageLogic>()), m_user(std::make_unique<CDialogUser>(this)) {
    // Bound on the page by id because the buttons do not exist until LoadPanel has run. Their
    // command events travel up to the page.
    Bind(wxEVT_BUTTON, &COptionsPageConnectionSFTP::OnAddKey, this, XRCID("ID_ADDKEY"));
    Bind(wxEVT_BUTTON, &COptionsPageConnectionSFTP::OnRemoveKey, this, XRCID("ID_REMOVEKEY"));
    // Both directions are needed: selecting a row can enable the remove button, and clearing the
    // selection can disable it.
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateRemoveButton(); });
    Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateRemoveButton(); });
}

// The helper's input is closed with the loader, so it ends.
COptionsPageConnectionSFTP::~COptionsPageConnectionSFTP() = default;

wxListCtrl* COptionsPageConnectionSFTP::KeyList() const {
    return dynamic_cast<wxListCtrl*>(FindControl("ID_KEYS"));
}

bool COptionsPageConnectionSFTP::FillExtra() {
    wxListCtrl* keys = KeyList();
    if (!keys)
        return false;
    // A refill comes through here again, and DeleteAllItems removes rows but keeps columns, so the
    // flag stops the three columns from being added twice.
    if (!m_columns) {
        keys->InsertColumn(0, _("Filename"), wxLIST_FORMAT_LEFT, 150);
        keys->InsertColumn(1, _("Comment"), wxLIST_FORMAT_LEFT, 100);
        keys->InsertColumn(2, _("Data"), wxLIST_FORMAT_LEFT, 350);
        m_columns = true;
    }
    // A minimum width of 1 keeps the 600 pixels of columns from dictating how wide the page must
    // be; the height keeps its minimum.
    keys->SetMinSize(wxSize(1, keys->GetMinSize().y));
    keys->DeleteAllItems();
    // Created on the first fill and reused by later ones. AddKeyFile depends on it, so it has to
    // exist before the loop.
    if (!m_loader)
        m_loader = std::make_unique<CKeyFileLoader>(*m_user, m_options->GetOptionText(OPTION_ZUZOZI_PATH));
    // Loaded silently: a stored file that fails to load or is a duplicate is left out of the list
    // without a message from AddKeyFile.
    for (const wxString& file : Baseline().List("ID_KEYS"))
        AddKeyFile(file, true);
    UpdateRemoveButton();
    return true;
}

void COptionsPageConnectionSFTP::ReadExtra(CPageValues& values) const {
    std::vector<wxString> files;
    if (wxListCtrl* keys = KeyList())
        for (long i = 0; i < keys->GetItemCount(); ++i)
            files.push_back(keys->GetItemText(i, 0));
    values.SetList("ID_KEYS", files);
}

// The comparison is exact, including case, and without a list control the loop does not run and
// the answer is false.
bool COptionsPageConnectionSFTP::IsKeyFileListed(const wxString& path) const {
    wxListCtrl* keys = KeyList();
    for (long i = 0; keys && i < keys->GetItemCount(); ++i)
        if (keys->GetItemText(i, 0) == path)
            return true;
    return false;
}

bool COptionsPageConnectionSFTP::AddKeyFile(wxString path, bool silent) {
    wxString comment;
    wxString data;
    if (!m_loader->LoadKeyFile(path, silent, comment, data))
        return false;
    // Checked after the load, so the comparison uses the path as the loader leaves it. Only the
    // add button, which passes silent as false, leads to the message.
    if (IsKeyFileListed(path)) {
        if (!silent)
            m_user->ShowMessage(_("Selected file is already loaded"), _("Cannot load keyfile"),
                                MessageIcon::information);
        return false;
    }
    wxListCtrl* keys = KeyList();
    // InsertItem returns the index the row really got; the comment and data must use it to land
    // beside their path.
    const long row = keys->InsertItem(keys->GetItemCount(), path);
    keys->SetItem(row, 1, comment);
    keys->SetItem(row, 2, data);
    return true;
}

void COptionsPageConnectionSFTP::UpdateRemoveButton() {
    if (wxWindow* remove = FindControl("ID_REMOVEKEY"))
        remove->Enable(KeyList() && KeyList()->GetSelectedItemCount() > 0);
}

void COptionsPageConnectionSFTP::OnAddKey(wxCommandEvent&) {
    wxFileDialog dialog(this, _("Select file containing private key"), wxString(), wxString(), L"*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK)
        AddKeyFile(dialog.GetPath(), false);
}

void COptionsPageConnectionSFTP::OnRemoveKey(wxCommandEvent&) {
    wxListCtrl* keys = KeyList();
    // Starting from -1 finds the topmost selected row, and one click removes just that one.
    const long row = keys->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row != -1)
        keys->DeleteItem(row);
    // Refreshed by hand so that the button does not depend on the deletion sending a deselect
    // event.
    UpdateRemoveButton();
}

bool COptionsPageConnectionSFTP::StoreToSettings() {
    // Set before the base store, because that runs the logic's Store. The flag is true only when a
    // helper start was attempted and the helper is not running now; without a loader it is false.
    SftpLogic().KeepStored(m_loader && m_loader->StartAttempted() && !m_loader->IsRunning());
    COptionsPage::StoreToSettings();
    // Comes last, since the running state had to be read above while the loader was still open.
    if (m_loader)
        m_loader->Close();
    return true;
}
