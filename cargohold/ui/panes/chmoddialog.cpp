/*
 * Lets the user edit permissions as nine check boxes or as a number, with each side updating the
 * other through m_logic. A click on a box rebuilds the number, and a number the logic accepts
 * resets the boxes. Create must succeed before the dialog is shown, since the handlers use the
 * controls without checking them. OnOK stores the recursion choice and scope for the caller.
 */
#include "panes/chmoddialog.h"

#include "app/messagebox.h"

#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

// The order is the index order of States: three per class, so group write is 3 + 1 = 4. Moving an
// entry would tie a box to the wrong permission.
const char* const boxIds[9] = {"ID_OWNERREAD",  "ID_OWNERWRITE",  "ID_OWNEREXECUTE",
                               "ID_GROUPREAD",  "ID_GROUPWRITE",  "ID_GROUPEXECUTE",
                               "ID_PUBLICREAD", "ID_PUBLICWRITE", "ID_PUBLICEXECUTE"};

} // namespace

bool CChmodDialog::Create(wxWindow* parent, int fileCount, int dirCount, const wxString& name, const States& states) {
    m_logic = CChmodLogic(states);
    m_programmaticUpdate = false;

    if (!LoadFromResource(parent, L"ID_CHMODDIALOG"))
        return false;
    SetLabelById(XRCID("ID_DESC"), CChmodLogic::Description(fileCount, dirCount, name), 300);

    // Checked here because later code uses the numeric field without a null test.
    if (!FindWindow(wxID_OK) || !FindWindow(wxID_CANCEL) || !XRCCTRL(*this, "ID_NUMERIC", wxTextCtrl))
        return false;
    WrapLabelById(this, XRCID("ID_NUMERICTEXT"), 300);

    wxCheckBox* const recurse = XRCCTRL(*this, "ID_RECURSE", wxCheckBox);
    wxRadioButton* const scopes[3] = {XRCCTRL(*this, "ID_APPLYALL", wxRadioButton),
                                      XRCCTRL(*this, "ID_APPLYFILES", wxRadioButton),
                                      XRCCTRL(*this, "ID_APPLYDIRS", wxRadioButton)};
    if (!recurse || !scopes[0] || !scopes[1] || !scopes[2])
        return false;
    // With no directory selected, recursion has no meaning. The controls are hidden, not
    // destroyed, because OnOK still reads them.
    if (!dirCount) {
        recurse->Hide();
        for (wxRadioButton* scope : scopes)
            scope->Hide();
    }
    // Enabled again by OnRecurseClicked once recursion is ticked.
    for (wxRadioButton* scope : scopes)
        scope->Enable(false);

    for (size_t i = 0; i < m_boxes.size(); ++i) {
        m_boxes[i] = dynamic_cast<wxCheckBox*>(FindWindow(XRCID(boxIds[i])));
        if (!m_boxes[i])
            return false;
        m_boxes[i]->Bind(wxEVT_CHECKBOX, &CChmodDialog::OnPermissionBoxClicked, this);
    }
    ShowStates();

    Bind(wxEVT_BUTTON, &CChmodDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CChmodDialog::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_TEXT, &CChmodDialog::OnNumericTextChanged, this, XRCID("ID_NUMERIC"));
    Bind(wxEVT_CHECKBOX, &CChmodDialog::OnRecurseClicked, this, XRCID("ID_RECURSE"));

    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);

    // Runs the click handler once with an empty event to fill the number from the boxes, so
    // ShowStates must have set them before.
    wxCommandEvent fill;
    OnPermissionBoxClicked(fill);
    return true;
}

void CChmodDialog::ShowStates() {
    const States& states = m_logic.GetStates();
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        wxCheckBox* box = m_boxes[i];
        // 2 is set, 1 is clear and 0 is undecided. A box without a third state shows 0 as
        // unchecked, which the click handler then reads back as 1.
        if (states[i] == 2)
            box->Set3StateValue(wxCHK_CHECKED);
        else if (states[i] == 1 || !box->Is3State())
            box->Set3StateValue(wxCHK_UNCHECKED);
        else
            box->Set3StateValue(wxCHK_UNDETERMINED);
    }
}

void CChmodDialog::OnPermissionBoxClicked(wxCommandEvent&) {
    States states{};
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        switch (m_boxes[i]->Get3StateValue()) {
        case wxCHK_CHECKED:
            states[i] = 2;
            break;
        case wxCHK_UNCHECKED:
            states[i] = 1;
            break;
        default:
            states[i] = 0;
            break;
        }
    }
    wxTextCtrl* const numeric = XRCCTRL(*this, "ID_NUMERIC", wxTextCtrl);
    // The logic gets the text now in the field first, then the new box states, and returns the
    // text to show.
    m_logic.SetNumeric(numeric->GetValue());
    const wxString text = m_logic.SetStates(states);
    // The flag keeps OnNumericTextChanged from treating this text as typed and setting the boxes
    // again.
    m_programmaticUpdate = true;
    numeric->ChangeValue(text);
    m_programmaticUpdate = false;
}

void CChmodDialog::OnNumericTextChanged(wxCommandEvent&) {
    if (m_programmaticUpdate)
        return;
    // Half-typed or invalid text leaves the boxes as they are.
    if (m_logic.SetNumeric(XRCCTRL(*this, "ID_NUMERIC", wxTextCtrl)->GetValue()))
        ShowStates();
}

void CChmodDialog::OnRecurseClicked(wxCommandEvent&) {
    const bool on = XRCCTRL(*this, "ID_RECURSE", wxCheckBox)->GetValue();
    for (const char* id : {"ID_APPLYALL", "ID_APPLYFILES", "ID_APPLYDIRS"})
        XRCCTRL(*this, id, wxRadioButton)->Enable(on);
}

void CChmodDialog::OnOK(wxCommandEvent&) {
    const wxString numeric = XRCCTRL(*this, "ID_NUMERIC", wxTextCtrl)->GetValue();
    // "755", "64x" and "4755" have the accepted form. Otherwise the dialog stays open, because
    // EndModal is not reached.
    if (!CChmodLogic::IsValidNumeric(numeric)) {
        ShowMessageBox(_("The numeric permissions must be three octal digits, each digit possibly \"x\" to keep "
                         "the entry's own bits, optionally after one octal digit for the special bits."),
                       _("Change file attributes"), MessageIcon::error);
        return;
    }
    // Both results are written only on this path, so they count only after wxID_OK. Scope 0 means
    // everything, 1 files and 2 directories.
    m_recursive = XRCCTRL(*this, "ID_RECURSE", wxCheckBox)->GetValue();
    // The scope is read also when the buttons are disabled: a choice made before recursion was unticked still
    // narrows the change to the selected files or folders.
    m_applyScope = 0;
    if (XRCCTRL(*this, "ID_APPLYFILES", wxRadioButton)->GetValue())
        m_applyScope = 1;
    else if (XRCCTRL(*this, "ID_APPLYDIRS", wxRadioButton)->GetValue())
        m_applyScope = 2;
    EndModal(wxID_OK);
}

void CChmodDialog::OnCancel(wxCommandEvent&) {
    EndModal(wxID_CANCEL);
}
