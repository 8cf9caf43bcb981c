/*
 * Does the parts of the settings pages that need real windows: field limits, unit labels, list
 * rows, file dialogs and the layout preview. Values travel as CPageValues: ReadValues takes them
 * from the controls, the page's logic works on that copy, and the handlers put the result back.
 * Where the common logic interface is not enough, a page casts Logic() to the class its own
 * constructor passed to the base. FillExtra and PrepareFirstShow answer false when a control they
 * rely on is absent from the panel.
 */
#include "settings/optionspages.h"

#include "app/options.h"
#include "app/sizeformatting.h"
#include "app/startupdirs.h"
#include "panes/editcommand.h"
#include "settings/settingsdialog.h"
#include "state/powermanagement.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

namespace {

// Null means that the name was not found or that the control is of another class, so one test by
// the caller covers both.
template <typename T> T* Control(const COptionsPage* page, const std::string& name) {
    return dynamic_cast<T*>(page->FindControl(name));
}

} // namespace

bool COptionsPageTransfer::FillExtra() {
    auto* download = Control<wxTextCtrl>(this, "ID_DOWNLOADLIMIT");
    auto* upload = Control<wxTextCtrl>(this, "ID_UPLOADLIMIT");
    auto* replace = Control<wxTextCtrl>(this, "ID_REPLACE");
    if (!download || !upload || !replace)
        return false;
    // Nine digits give at most 999999999, below the 32-bit limit of 2147483647, so an entry of
    // digits alone cannot overflow.
    download->SetMaxLength(9);
    upload->SetMaxLength(9);
    replace->SetMaxLength(1);
    // The unit labels are format texts of their own; once formatted they hold no "%s" and stay as they are.
    for (const char* name : {"ID_DOWNLOADLIMIT_UNIT", "ID_UPLOADLIMIT_UNIT"}) {
        auto* unit = Control<wxStaticText>(this, name);
        if (!unit)
            return false;
        wxString label = unit->GetLabel();
        label.Replace(L"%s", GetSizeUnitSymbol(1, 1024), false);
        unit->SetLabel(label);
    }
    auto* replaced = Control<wxStaticText>(this, "ID_REPLACED");
    if (!replaced)
        return false;
    replaced->SetLabel(wxString::Format(_("The following character will be replaced: %s"), L"/"));
    return true;
}

// The events are bound on the page, to which command events rise from its controls, so the panel
// need not be loaded yet. The list events have no id filter.
COptionsPageFiletype::COptionsPageFiletype() : COptionsPage(std::make_unique<CFiletypePageLogic>()) {
    Bind(wxEVT_BUTTON, &COptionsPageFiletype::OnAdd, this, XRCID("ID_ADD"));
    Bind(wxEVT_BUTTON, &COptionsPageFiletype::OnRemove, this, XRCID("ID_REMOVE"));
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateButtons(); });
    Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateButtons(); });
}

wxListCtrl* COptionsPageFiletype::Extensions() const {
    return Control<wxListCtrl>(this, "ID_EXTENSIONS");
}

// The list and both buttons are tested first because ShowRows and UpdateButtons use them untested.
// ClearAll drops the columns too, so filling again does not add a second one.
bool COptionsPageFiletype::FillExtra() {
    wxListCtrl* list = Extensions();
    if (!list || !FindControl("ID_ADD") || !FindControl("ID_REMOVE"))
        return false;
    list->ClearAll();
    list->InsertColumn(0, wxString());
    ShowRows(Baseline().List("ID_EXTENSIONS"));
    return true;
}

// Deleting the rows also ends the selection, so the buttons are updated last.
void COptionsPageFiletype::ShowRows(const std::vector<wxString>& rows) {
    wxListCtrl* list = Extensions();
    list->DeleteAllItems();
    for (const wxString& row : rows)
        list->InsertItem(list->GetItemCount(), row);
    UpdateButtons();
}

// An empty list still gets its entry: CPageValues compares its maps, in which an empty list and a
// missing name differ.
void COptionsPageFiletype::ReadExtra(CPageValues& values) const {
    std::vector<wxString> rows;
    if (wxListCtrl* list = Extensions())
        for (long i = 0; i < list->GetItemCount(); ++i)
            rows.push_back(list->GetItemText(i));
    values.SetList("ID_EXTENSIONS", rows);
}

void COptionsPageFiletype::AfterChange(const std::string&) {
    UpdateButtons();
}

// The automatic width fits the rows present at the time of the call, so it is set again whenever
// rows come or go. ReadExtra records no selection, which is why "ID_REMOVE" is decided here from
// the list itself.
void COptionsPageFiletype::UpdateButtons() {
    wxListCtrl* list = Extensions();
    list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    FindControl("ID_REMOVE")->Enable(list->GetSelectedItemCount() > 0);
    ApplyEnabled();
}

// AddExtension works on a copy. A failed check leaves the controls as they were, with a beep if
// there is no message; on success the rows alone go back to the window.
void COptionsPageFiletype::OnAdd(wxCommandEvent&) {
    CPageValues values = ReadValues();
    const CPageCheck check = static_cast<CFiletypePageLogic&>(Logic()).AddExtension(values);
    if (!check.ok) {
        if (check.message.empty())
            wxBell();
        else
            ShowValidationError(nullptr, check.message);
        return;
    }
    ShowRows(values.List("ID_EXTENSIONS"));
}

// Runs from the last row up, as a deletion shifts the rows after it. With rows 1 and 2 selected, 2
// goes first and 1 keeps its index; upwards, row 2 would become 1 and be missed.
void COptionsPageFiletype::OnRemove(wxCommandEvent&) {
    wxListCtrl* list = Extensions();
    for (long i = list->GetItemCount() - 1; i >= 0; --i)
        if (list->GetItemState(i, wxLIST_STATE_SELECTED))
            list->DeleteItem(i);
    UpdateButtons();
}

// Without an options instance, kiosk mode counts as not fixed.
COptionsPageInterface::COptionsPageInterface()
    : COptionsPage(std::make_unique<CInterfacePageLogic>(
          COptions::Instance() && COptions::Instance()->IsFixedByDefaults(OPTION_DEFAULT_KIOSKMODE))) {}

bool COptionsPageInterface::FillExtra() {
    if (!CPowerManagement::IsSupported())
        if (wxWindow* idle = FindControl("ID_PREVENT_IDLESLEEP"))
            idle->Hide();
    return true;
}

// A change to one of the three controls sends all three values, since the preview takes them
// together. Nothing is stored here.
void COptionsPageInterface::AfterChange(const std::string& control) {
    if (control != "ID_FILEPANESWAP" && control != "ID_FILEPANELAYOUT" && control != "ID_MESSAGELOGPOS")
        return;
    const CPageValues values = ReadValues();
    CSettingsDialog::PreviewLayout(values.Int("ID_FILEPANELAYOUT"), values.Bool("ID_FILEPANESWAP") ? 1 : 0,
                                   values.Int("ID_MESSAGELOGPOS"));
}

// Reads the controls, not the stored options, so it also serves after a change. The first example
// goes to "ID_EXAMPLE1"; an example without a label is skipped.
bool COptionsPageSizeFormatting::FillExtra() {
    const std::vector<wxString> examples = CSizeFormattingPageLogic::Examples(ReadValues());
    for (size_t i = 0; i < examples.size(); ++i)
        if (auto* example = Control<wxStaticText>(this, "ID_EXAMPLE" + std::to_string(i + 1)))
            example->SetLabel(examples[i]);
    Layout();
    return true;
}

// The baseline and the controls get the same values, so what Prepare selects is the starting point
// and not a change by the user.
bool COptionsPageLanguage::PrepareFirstShow() {
    if (!FindControl("ID_LANGUAGES"))
        return false;
    const CPageValues values = static_cast<CLanguagePageLogic&>(Logic()).Prepare(
        CStartupDirs::GetLocalesDir(), m_options->GetOptionText(OPTION_LANGUAGE));
    SetBaseline(values);
    PushValues(values);
    Layout();
    return true;
}

COptionsPageEdit::COptionsPageEdit() : COptionsPage(std::make_unique<CEditPageLogic>()) {
    Bind(wxEVT_BUTTON, &COptionsPageEdit::OnBrowse, this, XRCID("ID_BROWSE"));
}

// Cancelling or a failed check leaves the field as it was. ChangeValue, unlike SetValue, sends no
// text event.
void COptionsPageEdit::OnBrowse(wxCommandEvent&) {
    wxFileDialog dialog(this, _("Select default editor"), wxString(), wxString(), L"*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, L"filedlg");
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty())
        return;
    const wxString path = dialog.GetPath();
    if (!EditorProgramExists(path)) {
        FindControl("ID_EDITOR")->SetFocus();
        CSettingsDialog::MessageBox(_("Selected editor does not exist."), _("File not found"), wxICON_EXCLAMATION,
                                    this);
        return;
    }
    Control<wxTextCtrl>(this, "ID_EDITOR")->ChangeValue(QuoteProgramPath(path));
}

// The pages are reloaded only if the wizard reports true; without a wizard starter the answer is
// false.
COptionsPageConnection::COptionsPageConnection() : COptionsPage(std::make_unique<CConnectionPageLogic>()) {
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (CSettingsDialog::RunNetworkWizard(GetParent()))
                ReloadAllPages();
        },
        XRCID("ID_RUNWIZARD"));
}

COptionsPageUpdateCheck::COptionsPageUpdateCheck() : COptionsPage(std::make_unique<CUpdateCheckPageLogic>()) {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { CSettingsDialog::RunUpdateCheck(this); }, XRCID("ID_RUNUPDATECHECK"));
}

// Asks only when the box has just been ticked. Any answer but yes clears it again, and SetValue
// sends no event that would lead back here.
void COptionsPageUpdateCheck::AfterChange(const std::string& control) {
    if (control != "ID_CHECKBETA")
        return;
    auto* beta = Control<wxCheckBox>(this, "ID_CHECKBETA");
    if (!beta || !beta->GetValue())
        return;
    if (CSettingsDialog::MessageBox(
            _("Do you really want to check for beta versions?\nUnless you want to test new features, keep "
              "using stable versions."),
            _("Update wizard"), wxICON_QUESTION | wxYES_NO, this) != wxYES)
        beta->SetValue(false);
}

COptionsPageLogging::COptionsPageLogging() : COptionsPage(std::make_unique<CLoggingPageLogic>()) {
    Bind(wxEVT_BUTTON, &COptionsPageLogging::OnBrowse, this, XRCID("ID_BROWSE"));
}

bool COptionsPageLogging::FillExtra() {
    auto* limit = Control<wxTextCtrl>(this, "ID_LIMIT");
    if (!limit)
        return false;
    limit->SetMaxLength(4);
    return true;
}

// Only the chosen path is taken over; no file is written here, even after the overwrite prompt.
void COptionsPageLogging::OnBrowse(wxCommandEvent&) {
    wxFileDialog dialog(this, _("Log file"), wxString(), L"wharfside.log", L"Log files (*.log)|*.log",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, L"filedlg");
    if (dialog.ShowModal() == wxID_OK)
        Control<wxTextCtrl>(this, "ID_FILENAME")->ChangeValue(dialog.GetPath());
}
