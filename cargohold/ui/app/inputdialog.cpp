/*
 * Prompts for a line of text using two fields from the resource, a plain one and a password one,
 * with m_textCtrl pointing at the one in use. Create must succeed first, since SetValue, GetValue
 * and SelectText use that pointer unchecked. Text changes, AllowEmpty and SetPasswordMode all end
 * in UpdateOk, which keeps the OK button in step with the current field.
 */
#include "app/inputdialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

bool CInputDialog::Create(wxWindow* parent, const wxString& title, const wxString& text) {
    // Create resets this, so AllowEmpty has to be called after it.
    m_allowEmpty = false;
    if (!LoadFromResource(parent, L"ID_INPUTDIALOG"))
        return false;
    SetTitle(title);
    // A resource that lacks one of these controls fails here instead of yielding a null pointer
    // further down.
    if (!FindWindow(wxID_OK) || !FindWindow(wxID_CANCEL) || !FindWindow(XRCID("ID_STRING")) ||
        !FindWindow(XRCID("ID_STRING_PW")) || !FindWindow(XRCID("ID_TEXT")))
        return false;
    m_textCtrl = XRCCTRL(*this, "ID_STRING", wxTextCtrl);

    // Wrapped before the prompt is set, so a long prompt keeps its own line breaks.
    WrapWindow(this, "", wxSize(0, 0), wxSize(0, 0), 2.0);
    SetLabelById(XRCID("ID_TEXT"), text);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);

    XRCCTRL(*this, "ID_STRING", wxTextCtrl)->Bind(wxEVT_TEXT, &CInputDialog::OnValueChanged, this);
    // Both fields report changes, because SetPasswordMode can switch between them at any time.
    XRCCTRL(*this, "ID_STRING_PW", wxTextCtrl)->Bind(wxEVT_TEXT, &CInputDialog::OnValueChanged, this);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); }, wxID_CANCEL);

    m_textCtrl->SetFocus();
    // The field starts out empty; typing or SetValue raises the text event that enables OK.
    FindWindow(wxID_OK)->Disable();
    return true;
}

void CInputDialog::UpdateOk() {
    if (wxWindow* ok = FindWindow(wxID_OK))
        ok->Enable(m_allowEmpty || (m_textCtrl && !m_textCtrl->GetValue().empty()));
}

void CInputDialog::OnValueChanged(wxCommandEvent&) {
    UpdateOk();
}

void CInputDialog::AllowEmpty(bool allowEmpty) {
    m_allowEmpty = allowEmpty;
    UpdateOk();
}

void CInputDialog::SetValue(const wxString& value) {
    m_textCtrl->SetValue(value);
}

wxString CInputDialog::GetValue() const {
    return m_textCtrl->GetValue();
}

bool CInputDialog::SelectText(int start, int end) {
    Show();
    m_textCtrl->SetFocus();
    m_textCtrl->SetSelection(start, end);
    return true;
}

bool CInputDialog::SetPasswordMode(bool password) {
    wxTextCtrl* plain = XRCCTRL(*this, "ID_STRING", wxTextCtrl);
    wxTextCtrl* hidden = XRCCTRL(*this, "ID_STRING_PW", wxTextCtrl);
    // Text already entered stays in the other field and is not carried over, so a preset value
    // belongs after this call.
    m_textCtrl = password ? hidden : plain;
    hidden->Show(password);
    plain->Show(!password);
    Layout();
    UpdateOk();
    return true;
}
