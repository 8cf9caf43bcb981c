/*
 * Shows the speed-limit options in a modal dialog and writes them back when the user confirms.
 * Load has to succeed before ShowModal, since the handlers use the control pointers it fetches and
 * are bound at its end. The field texts go as typed to SpeedLimits::Store, which decides whether
 * they are accepted.
 */
#include "mainframe/speedlimits.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "mainframe/speedlimitslogic.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

void CSpeedLimitsDialog::Run(wxWindow* parent) {
    if (!Load(parent))
        return;
    ShowModal();
}

bool CSpeedLimitsDialog::Load(wxWindow* parent) {
    COptions* options = COptions::Instance();
    if (!options || !LoadFromResource(parent, L"ID_SPEEDLIMITS"))
        return false;
    m_enable = XRCCTRL(*this, "ID_ENABLE_SPEEDLIMITS", wxCheckBox);
    m_download = XRCCTRL(*this, "ID_DOWNLOADLIMIT", wxTextCtrl);
    m_upload = XRCCTRL(*this, "ID_UPLOADLIMIT", wxTextCtrl);
    auto* downloadUnit = XRCCTRL(*this, "ID_DOWNLOADLIMIT_UNIT", wxStaticText);
    auto* uploadUnit = XRCCTRL(*this, "ID_UPLOADLIMIT_UNIT", wxStaticText);
    if (!m_enable || !m_download || !m_upload || !downloadUnit || !uploadUnit)
        return false;

    const SpeedLimits::DialogValues values = SpeedLimits::Read(*options);
    m_enable->SetValue(values.enable);
    for (wxTextCtrl* field : {m_download, m_upload}) {
        // Nine digits reach 999999999 at most, which still fits a 32-bit long when Store parses
        // the text.
        field->SetMaxLength(SpeedLimits::maxFieldLength);
        field->Enable(values.enable);
    }
    m_download->ChangeValue(wxString::Format(L"%d", values.download));
    m_upload->ChangeValue(wxString::Format(L"%d", values.upload));

    // The unit labels' resource texts are formats with one "%s" for the unit.
    const wxString unit = SpeedLimits::UnitSymbol(*options);
    for (wxStaticText* label : {downloadUnit, uploadUnit}) {
        wxString text = label->GetLabel();
        text.Replace(L"%s", unit);
        label->SetLabel(text);
    }
    // Replacing "%s" can change a label's width, so the dialog is fitted after both labels have
    // their final text.
    GetSizer()->Fit(this);

    Bind(wxEVT_BUTTON, &CSpeedLimitsDialog::OnOK, this, wxID_OK);
    m_enable->Bind(wxEVT_CHECKBOX, &CSpeedLimitsDialog::OnToggleEnable, this);
    return true;
}

void CSpeedLimitsDialog::OnToggleEnable(wxCommandEvent& event) {
    m_download->Enable(event.IsChecked());
    m_upload->Enable(event.IsChecked());
}

// The event is not skipped, so the toolkit's own OK handling does not close the dialog and a
// refused text can be corrected. Disabled fields are read too: unticking the box keeps both limits
// stored, but an empty field is refused even then.
void CSpeedLimitsDialog::OnOK(wxCommandEvent&) {
    COptions* options = COptions::Instance();
    if (!options)
        return;
    const SpeedLimits::StoreResult result =
        SpeedLimits::Store(*options, m_enable->GetValue(), m_download->GetValue(), m_upload->GetValue());
    if (!result.ok) {
        ShowMessageBox(result.message, _("Speed Limits"), MessageIcon::warning);
        return;
    }
    EndDialog(wxID_OK);
}
