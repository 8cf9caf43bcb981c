/*
 * Lets the user tick filters and manage filter sets on working copies held by CFilterSetsLogic.
 * The handlers change the logic first and then bring the lists and the set choice in line with it.
 * Commit is where the copies replace the static store and are saved; OK and Apply go through it,
 * while Cancel just ends the dialog. Create has to succeed before the dialog is shown, as it looks
 * up the controls the handlers use. Position 0 of the set choice stands for the unnamed current
 * state, to which the choice returns once boxes are changed by hand.
 */
#include "filters/filterdialog.h"

#include "app/inputdialog.h"
#include "filters/filtereditdialog.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

// The logic is built from the store as it is at construction, not when Create runs.
CFilterDialog::CFilterDialog(std::function<void()> onApplied)
    : m_logic(std::make_unique<CFilterSetsLogic>(s_filters, s_sets, s_currentSet)), m_onApplied(std::move(onApplied)) {}

CFilterDialog::~CFilterDialog() = default;

bool CFilterDialog::Create(wxWindow* parent) {
    m_parent = parent;
    if (!LoadFromResource(parent, L"ID_FILTER"))
        return false;
    m_localList = XRCCTRL(*this, "ID_LOCALFILTERS", wxCheckListBox);
    m_remoteList = XRCCTRL(*this, "ID_REMOTEFILTERS", wxCheckListBox);
    m_sets = XRCCTRL(*this, "ID_SETS", wxChoice);
    // The handlers use these three pointers without a check, so a resource lacking one of them is
    // refused here.
    if (!m_localList || !m_remoteList || !m_sets)
        return false;

    // The toggle arrives as a command event, which carries no modifier keys. Mouse and key presses
    // are therefore watched first, to record whether Shift was down.
    for (wxCheckListBox* list : {m_localList, m_remoteList}) {
        list->Bind(wxEVT_LEFT_DOWN, &CFilterDialog::OnListMouse, this);
        list->Bind(wxEVT_KEY_DOWN, &CFilterDialog::OnListKey, this);
        list->Bind(wxEVT_CHECKLISTBOX, &CFilterDialog::OnFilterToggled, this);
    }
    Bind(wxEVT_BUTTON, &CFilterDialog::OnOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); }, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &CFilterDialog::OnApply, this, wxID_APPLY);
    Bind(wxEVT_BUTTON, &CFilterDialog::OnEdit, this, XRCID("ID_EDIT"));
    Bind(wxEVT_BUTTON, &CFilterDialog::OnSaveSet, this, XRCID("ID_SAVESET"));
    Bind(wxEVT_BUTTON, &CFilterDialog::OnRenameSet, this, XRCID("ID_RENAMESET"));
    Bind(wxEVT_BUTTON, &CFilterDialog::OnDeleteSet, this, XRCID("ID_DELETESET"));
    // One handler serves all four buttons and tells them apart by id.
    for (const char* id : {"ID_LOCAL_ENABLEALL", "ID_LOCAL_DISABLEALL", "ID_REMOTE_ENABLEALL", "ID_REMOTE_DISABLEALL"})
        Bind(wxEVT_BUTTON, &CFilterDialog::OnEnableDisableAll, this, XRCID(id));
    m_sets->Bind(wxEVT_CHOICE, &CFilterDialog::OnSetSelected, this);

    DisplayFilters();
    DisplaySets();
    // Fitted after filling, because the names influence the width the controls ask for.
    GetSizer()->Fit(this);
    m_localList->SetFocus();
    return true;
}

void CFilterDialog::DisplayFilters() {
    m_localList->Clear();
    m_remoteList->Clear();
    const std::vector<CFilterRule>& filters = m_logic->Filters();
    // A filter has the same index in both lists and in the logic. OnFilterToggled depends on this,
    // so the lists must not be sorted.
    for (std::size_t i = 0; i < filters.size(); ++i) {
        m_localList->Append(filters[i].name);
        m_remoteList->Append(filters[i].name);
        // Check sends no toggle event, so filling the lists does not run OnFilterToggled.
        m_localList->Check(static_cast<unsigned int>(i), m_logic->LocalChecked(i));
        m_remoteList->Check(static_cast<unsigned int>(i), m_logic->RemoteChecked(i));
    }
}

void CFilterDialog::DisplaySets() {
    m_sets->Clear();
    for (const wxString& line : m_logic->ChoiceLines())
        m_sets->Append(line);
    // SetSelection sends no choice event either, hence the explicit button update after it.
    m_sets->SetSelection(static_cast<int>(m_logic->CurrentSet()));
    UpdateSetButtons();
}

void CFilterDialog::UpdateSetButtons() {
    // False for entry 0, which can be neither renamed nor deleted, and for -1 when nothing is
    // selected.
    const bool named = m_sets->GetSelection() > 0;
    XRCCTRL(*this, "ID_RENAMESET", wxButton)->Enable(named);
    XRCCTRL(*this, "ID_DELETESET", wxButton)->Enable(named);
}

void CFilterDialog::OnListMouse(wxMouseEvent& event) {
    m_shiftHeld = event.ShiftDown();
    // Without Skip the list would not see the click and the box would not change.
    event.Skip();
}

void CFilterDialog::OnListKey(wxKeyEvent& event) {
    m_shiftHeld = event.ShiftDown();
    event.Skip();
}

void CFilterDialog::OnFilterToggled(wxCommandEvent& event) {
    const bool remote = event.GetEventObject() == m_remoteList;
    wxCheckListBox* list = remote ? m_remoteList : m_localList;
    const int item = event.GetInt();
    if (item < 0 || item >= static_cast<int>(m_logic->Filters().size()))
        return;
    const bool checked = list->IsChecked(item);
    // The control has already ticked the box when the event arrives, so a refusal has to take the
    // tick back by hand.
    if (!m_logic->SetChecked(item, remote, checked, m_shiftHeld)) {
        m_remoteList->Check(item, false);
        wxMessageBox(_("Selected filter only works for local files."), _("Cannot select filter"), wxICON_INFORMATION);
        return;
    }
    // Both boxes are read back, whichever list was clicked, so they show what SetChecked made of
    // the Shift state.
    m_localList->Check(item, m_logic->LocalChecked(item));
    m_remoteList->Check(item, m_logic->RemoteChecked(item));
    // The ticks may no longer match the named set, so the choice goes back to entry 0 and the
    // buttons follow.
    if (m_sets->GetSelection() != 0) {
        m_sets->SetSelection(0);
        UpdateSetButtons();
    }
}

void CFilterDialog::OnEnableDisableAll(wxCommandEvent& event) {
    const int id = event.GetId();
    // The id yields two independent flags: "ID_REMOTE_DISABLEALL", for example, gives remote true
    // and checked false.
    const bool remote = id == XRCID("ID_REMOTE_ENABLEALL") || id == XRCID("ID_REMOTE_DISABLEALL");
    const bool checked = id == XRCID("ID_LOCAL_ENABLEALL") || id == XRCID("ID_REMOTE_ENABLEALL");
    m_logic->SetAll(remote, checked);
    DisplayFilters();
    m_sets->SetSelection(0);
    UpdateSetButtons();
}

void CFilterDialog::OnSetSelected(wxCommandEvent&) {
    const int selection = m_sets->GetSelection();
    if (selection >= 0)
        m_logic->SelectSet(static_cast<unsigned int>(selection));
    DisplayFilters();
    UpdateSetButtons();
}

void CFilterDialog::OnSaveSet(wxCommandEvent&) {
    CInputDialog dialog;
    if (!dialog.Create(this, _("Enter name for filterset"), _("Please enter a unique name for this filter set")))
        return;
    // An empty name may be confirmed in the input dialog, so that CheckSaveName can answer it with
    // a message of its own.
    dialog.AllowEmpty(true);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString name = dialog.GetValue();
    // An existing name goes on to the save once the user agrees to overwrite; an empty one ends
    // here.
    switch (m_logic->CheckSaveName(name)) {
    case CFilterSetsLogic::SetNameCheck::empty:
        wxMessageBox(_("No name for the filterset given."), _("Cannot save filterset"), wxICON_INFORMATION);
        return;
    case CFilterSetsLogic::SetNameCheck::exists:
        if (wxMessageBox(_("Given filterset name already exists, overwrite filter set?"), _("Filter set already exists"),
                         wxYES_NO | wxICON_QUESTION) != wxYES)
            return;
        break;
    default:
        break;
    }
    // The shown set is the one the lists show, which is the choice's selection.
    const int selection = m_sets->GetSelection();
    // SaveSet takes just a name, so the set to save has to be selected before it. A missing
    // selection counts as 0.
    m_logic->SelectSet(selection > 0 ? static_cast<unsigned int>(selection) : 0);
    m_logic->SaveSet(name);
    DisplaySets();
    GetSizer()->Fit(this);
}

void CFilterDialog::OnRenameSet(wxCommandEvent&) {
    const int selection = m_sets->GetSelection();
    if (selection < 0)
        return;
    if (selection == 0) {
        wxMessageBox(_("This filter set cannot be renamed."));
        return;
    }
    CInputDialog dialog;
    if (!dialog.Create(this, _("Enter new name for filterset"),
                       wxString::Format(_("Please enter a new name for the filter set \"%s\""),
                                        m_sets->GetString(selection))))
        return;
    dialog.AllowEmpty(true);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString name = dialog.GetValue();
    // The index is passed along so that a set's own name can be reported as unchanged, which ends
    // the rename without a message.
    switch (m_logic->CheckRename(static_cast<unsigned int>(selection), name)) {
    case CFilterSetsLogic::SetNameCheck::unchanged:
        return;
    case CFilterSetsLogic::SetNameCheck::empty:
        wxMessageBox(_("No name for the filterset given."), _("Cannot save filterset"), wxICON_INFORMATION);
        return;
    case CFilterSetsLogic::SetNameCheck::exists:
        if (wxMessageBox(_("Given filterset name already exists, overwrite filter set?"), _("Filter set already exists"),
                         wxYES_NO | wxICON_QUESTION) != wxYES)
            return;
        break;
    default:
        break;
    }
    m_logic->RenameSet(static_cast<unsigned int>(selection), name);
    DisplaySets();
    GetSizer()->Fit(this);
}

void CFilterDialog::OnDeleteSet(wxCommandEvent&) {
    const int selection = m_sets->GetSelection();
    if (selection < 0)
        return;
    if (selection == 0) {
        wxMessageBox(_("This filter set cannot be removed."));
        return;
    }
    // The filter lists are redrawn too, unlike after a rename, because the set whose ticks they
    // showed is gone.
    m_logic->DeleteSet(static_cast<unsigned int>(selection));
    DisplaySets();
    DisplayFilters();
}

void CFilterDialog::OnEdit(wxCommandEvent&) {
    CFilterEditDialog dialog;
    if (!dialog.Create(this, m_logic->Filters(), m_logic->Sets()))
        return;
    if (dialog.ShowModal() != wxID_OK)
        return;
    // Filters and sets are taken over together, and only after OK; a cancelled editor leaves the
    // logic untouched.
    m_logic->ReplaceFilters(dialog.EditedFilters(), dialog.EditedFilterSets());
    DisplayFilters();
    // Back to ticking filters, which is what usually follows an edit.
    m_localList->SetFocus();
}

// The order matters: CompileAllRegexes takes no argument and works on the store, so the filters
// are assigned first. It is needed because filters rebuilt from the rows come without compiled
// expressions. Saving comes last, when filters, sets and current set are all in place.
void CFilterDialog::Commit() {
    s_filters = m_logic->Filters();
    CompileAllRegexes();
    s_sets = m_logic->Sets();
    s_currentSet = m_logic->CurrentSet();
    SaveFilters();
}

// m_onApplied is not run here; the opener sees wxID_OK as the result of the dialog.
void CFilterDialog::OnOk(wxCommandEvent&) {
    Commit();
    EndModal(wxID_OK);
}

void CFilterDialog::OnApply(wxCommandEvent&) {
    Commit();
    // The callback is optional, and calling an empty std::function would throw.
    if (m_onApplied)
        m_onApplied();
}
