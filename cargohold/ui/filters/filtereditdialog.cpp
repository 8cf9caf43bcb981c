/*
 * Edits a working list of filters, one at a time, through a single set of controls. m_current is
 * the index of the filter the controls hold, or -1 for none; it indexes both the list box and the
 * logic's filters, so the two must keep the same order. Typed changes stay in the controls until
 * StoreCurrentFilter writes them back, and Validate has to pass before that. Selecting, adding,
 * copying and OK follow this order, while deleting discards the controls' values.
 */
#include "filters/filtereditdialog.h"

#include "app/optiontable.h"
#include "app/windowstatemanager.h"

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

CFilterEditDialog::CFilterEditDialog() = default;

// The pointer is null when Create failed or was not called; no size is remembered then.
CFilterEditDialog::~CFilterEditDialog() {
    if (m_windowState)
        m_windowState->Remember(OPTION_FILTEREDIT_SIZE);
}

bool CFilterEditDialog::Create(wxWindow* parent, const std::vector<CFilterRule>& filters,
                               const std::vector<CFilterRuleSet>& sets) {
    // The offered types depend on the filters being edited and are needed by BuildConditionList,
    // which in turn needs the loaded resource.
    const int offered = CFilterEditLogic::OfferedTypes(filters);
    if (!LoadFromResource(parent, L"ID_EDITFILTER"))
        return false;
    if (!BuildConditionList(offered))
        return false;
    m_filterList = XRCCTRL(*this, "ID_FILTERS", wxListBox);
    // Other methods look these controls up by name and use them without a check, so their presence
    // is settled once here.
    if (!m_filterList || !XRCCTRL(*this, "ID_NAME", wxTextCtrl) || !XRCCTRL(*this, "ID_CASE", wxCheckBox) ||
        !XRCCTRL(*this, "ID_FILES", wxCheckBox) || !XRCCTRL(*this, "ID_DIRS", wxCheckBox))
        return false;
    m_current = -1;
    m_logic = std::make_unique<CFilterEditLogic>(filters, sets);
    for (const CFilterRule& filter : filters)
        m_filterList->Append(filter.name);

    Bind(wxEVT_BUTTON, &CFilterEditDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); }, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &CFilterEditDialog::OnNew, this, XRCID("ID_NEW"));
    Bind(wxEVT_BUTTON, &CFilterEditDialog::OnDelete, this, XRCID("ID_DELETE"));
    Bind(wxEVT_BUTTON, &CFilterEditDialog::OnRename, this, XRCID("ID_RENAME"));
    Bind(wxEVT_BUTTON, &CFilterEditDialog::OnCopy, this, XRCID("ID_COPY"));
    m_filterList->Bind(wxEVT_LISTBOX, &CFilterEditDialog::OnFilterSelect, this);

    // Made after the last step that can fail, so the destructor stores a size just for a dialog
    // that was fully built.
    m_windowState = std::make_unique<CWindowStateManager>(this);
    m_windowState->Restore(OPTION_FILTEREDIT_SIZE, wxSize(750, 500));
    Layout();
    EnableFilterControls(false);
    m_filterList->SetFocus();
    return true;
}

void CFilterEditDialog::EnableFilterControls(bool enable) {
    XRCCTRL(*this, "ID_FILES", wxCheckBox)->Enable(enable);
    XRCCTRL(*this, "ID_DIRS", wxCheckBox)->Enable(enable);
}

// Deleting the line loses its selection, so it is set again; this sends no event and does not
// re-enter SelectFilter. SetLine keeps the logic's own names in step.
void CFilterEditDialog::ReplaceLine(int index, const wxString& name) {
    m_filterList->Delete(index);
    m_filterList->Insert(name, index);
    m_filterList->SetSelection(index);
    m_logic->SetLine(index, name);
}

void CFilterEditDialog::StoreCurrentFilter(CFilterRule& target) {
    // Replaces the target as a whole, so the fields the rows do not cover have to be set after
    // this.
    target = BuildFilterFromRows();
    target.matchCase = XRCCTRL(*this, "ID_CASE", wxCheckBox)->GetValue();
    // The conditions were built with the default case setting and carry their own copy of it.
    for (CFilterTest& condition : target.conditions)
        condition.matchCase = target.matchCase;
    target.applyToFiles = XRCCTRL(*this, "ID_FILES", wxCheckBox)->GetValue();
    target.applyToDirs = XRCCTRL(*this, "ID_DIRS", wxCheckBox)->GetValue();
    target.name = XRCCTRL(*this, "ID_NAME", wxTextCtrl)->GetValue();
    // The name may have been typed straight into the field. The comparison is exact, so a change
    // of case alone also updates the line.
    if (m_current >= 0 && target.name != m_filterList->GetString(m_current))
        ReplaceLine(m_current, target.name);
}

bool CFilterEditDialog::Validate() {
    // Without a current filter there is nothing to check, and callers may go on.
    if (m_current == -1)
        return true;
    wxString error;
    // Regular expressions are checked here too, so a filter never keeps one that cannot match.
    if (!ValidateConditions(error, false, true)) {
        // The user may already have clicked another line. Selecting the current one again keeps
        // the list in agreement with the controls.
        m_filterList->SetSelection(m_current);
        wxMessageBox(error, _("Filter validation failed"), wxICON_ERROR, this);
        return false;
    }
    const wxString name = XRCCTRL(*this, "ID_NAME", wxTextCtrl)->GetValue();
    if (name.empty()) {
        m_filterList->SetSelection(m_current);
        XRCCTRL(*this, "ID_NAME", wxTextCtrl)->SetFocus();
        wxMessageBox(_("Need to enter filter name"), _("Filter validation failed"), wxICON_ERROR, this);
        return false;
    }
    // The search ignores case, so "Images" and "images" count as the same name. The filter's own
    // line is no duplicate.
    const int line = m_filterList->FindString(name, false);
    if (line != wxNOT_FOUND && line != m_current) {
        m_filterList->SetSelection(m_current);
        XRCCTRL(*this, "ID_NAME", wxTextCtrl)->SetFocus();
        wxMessageBox(_("Filter name already exists"), _("Filter validation failed"), wxICON_ERROR, this);
        return false;
    }
    return true;
}

void CFilterEditDialog::OnFilterSelect(wxCommandEvent&) {
    SelectFilter(m_filterList->GetSelection());
}

void CFilterEditDialog::SelectFilter(int index) {
    if (index == wxNOT_FOUND) {
        m_current = -1;
        EnableFilterControls(false);
        return;
    }
    EnableFilterControls(true);
    // Selecting the same line again must not reload it, as that would overwrite changes not yet
    // stored.
    if (index == m_current)
        return;
    if (m_current != -1) {
        // On a failure m_current is unchanged and Validate has put the selection back, so the user
        // stays with the refused filter.
        if (!Validate())
            return;
        StoreCurrentFilter(m_logic->Filters()[m_current]);
    }
    m_current = index;
    // Needed even after a click, because storing a renamed filter moves the selection to that
    // filter's line.
    m_filterList->SetSelection(index);
    const CFilterRule filter = m_logic->Filters()[index];
    LoadFilterIntoRows(filter);
    XRCCTRL(*this, "ID_CASE", wxCheckBox)->SetValue(filter.matchCase);
    XRCCTRL(*this, "ID_FILES", wxCheckBox)->SetValue(filter.applyToFiles);
    XRCCTRL(*this, "ID_DIRS", wxCheckBox)->SetValue(filter.applyToDirs);
    XRCCTRL(*this, "ID_NAME", wxTextCtrl)->SetValue(filter.name);
}

// name carries the proposal in and the answer out; on Cancel it is left as it was.
bool CFilterEditDialog::AskName(const wxString& message, wxString& name) {
    wxTextEntryDialog dialog(this, message, _("Enter filter name"), name, wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    name = dialog.GetValue();
    return true;
}

void CFilterEditDialog::OnNew(wxCommandEvent&) {
    // Storing first also passes a freshly typed name to the logic, so the proposal and the check
    // for duplicates below run against current names.
    if (m_current != -1) {
        if (!Validate())
            return;
        StoreCurrentFilter(m_logic->Filters()[m_current]);
    }
    wxString name = m_logic->ProposeName(_("New filter"));
    if (!AskName(_("Please enter a name for the new filter."), name))
        return;
    switch (m_logic->CheckNewName(name)) {
    case CFilterEditLogic::NameCheck::empty:
        wxMessageBox(_("No filter name given"), _("Cannot create new filter"), wxICON_INFORMATION);
        return;
    case CFilterEditLogic::NameCheck::duplicate:
        wxMessageBox(_("The entered filter name already exists."), _("Duplicate filter name"), wxICON_ERROR, this);
        return;
    default:
        break;
    }
    CFilterRule filter;
    filter.name = name;
    // The new line is appended, so AddFilter has to put the filter at the end too for the index to
    // fit both.
    const int index = m_logic->AddFilter(filter);
    m_filterList->Append(name);
    m_filterList->SetSelection(index);
    // The previous filter was stored above; SelectFilter validates and stores it once more before
    // loading the new one.
    SelectFilter(index);
    FocusFirstValue();
}

void CFilterEditDialog::OnCopy(wxCommandEvent&) {
    if (m_current == -1)
        return;
    if (!Validate())
        return;
    StoreCurrentFilter(m_logic->Filters()[m_current]);
    // Taken after the store, so it includes the latest edits, and by value, so renaming it leaves
    // the original alone.
    CFilterRule copy = m_logic->Filters()[m_current];
    wxString name = m_logic->ProposeName(copy.name);
    if (!AskName(_("Please enter a new name for the copied filter."), name))
        return;
    switch (m_logic->CheckNewName(name)) {
    case CFilterEditLogic::NameCheck::empty:
        wxMessageBox(_("Empty filter names are not allowed."), _("Empty name"), wxICON_ERROR, this);
        return;
    case CFilterEditLogic::NameCheck::duplicate:
        wxMessageBox(_("The entered filter name already exists."), _("Duplicate filter name"), wxICON_ERROR, this);
        return;
    default:
        break;
    }
    copy.name = name;
    const int index = m_logic->AddFilter(copy);
    m_filterList->Append(name);
    m_filterList->SetSelection(index);
    SelectFilter(index);
}

void CFilterEditDialog::OnRename(wxCommandEvent&) {
    if (m_current == -1)
        return;
    // The old name comes from the field, not from the list, and so includes typing not yet stored.
    const wxString old = XRCCTRL(*this, "ID_NAME", wxTextCtrl)->GetValue();
    wxString name = old;
    if (!AskName(_("Please enter a new name for the filter."), name))
        return;
    switch (m_logic->CheckRename(old, name)) {
    case CFilterEditLogic::NameCheck::empty:
        wxMessageBox(_("Empty filter names are not allowed."), _("Empty name"), wxICON_ERROR, this);
        return;
    case CFilterEditLogic::NameCheck::unchanged:
        return;
    case CFilterEditLogic::NameCheck::duplicate:
        wxMessageBox(_("The entered filter name already exists."), _("Duplicate filter name"), wxICON_ERROR, this);
        return;
    default:
        break;
    }
    // The filter in the logic gets the name at the next StoreCurrentFilter, which reads it from
    // the field.
    ReplaceLine(m_current, name);
    XRCCTRL(*this, "ID_NAME", wxTextCtrl)->SetValue(name);
}

void CFilterEditDialog::OnDelete(wxCommandEvent&) {
    const int index = m_filterList->GetSelection();
    if (index == wxNOT_FOUND)
        return;
    // The filters behind the deleted one move up by one. With m_current left set, the next
    // selection would write the deleted filter's values over the one now at its index. There is no
    // validation, so an incomplete filter can be deleted.
    m_current = -1;
    m_filterList->Delete(index);
    m_logic->DeleteFilter(index);
    ClearConditions(true);
    EnableFilterControls(false);
}

void CFilterEditDialog::OnOK(wxCommandEvent&) {
    if (!Validate())
        return;
    if (m_current != -1)
        StoreCurrentFilter(m_logic->Filters()[m_current]);
    // Runs after the store, so that it sees the current filter as last edited.
    m_logic->SwitchLocalOnlyOffRemotely();
    EndModal(wxID_OK);
}
