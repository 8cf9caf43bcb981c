/*
 * Connects the controls of a settings panel with the page's logic. LoadPanel comes first, since it
 * sets the options and owner pointers and binds the change events. FillFromSettings then keeps the
 * logic's values as the baseline and shows them, and ReadValues later collects the controls named
 * in that baseline for validation, enabled states and the store. OnControlChanged lets the logic
 * react to an edit, with m_pushing shutting out events the page causes itself.
 */
#include "settings/optionspage.h"

#include "app/options.h"
#include "settings/settingsdialog.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

// Searches depth first and returns the first match; the starting window itself is not tested.
wxWindow* FindDescendant(const wxWindow* window, int id) {
    for (wxWindow* child : window->GetChildren()) {
        if (child->GetId() == id)
            return child;
        if (wxWindow* found = FindDescendant(child, id))
            return found;
    }
    return nullptr;
}

} // namespace

bool COptionsPage::LoadPanel(COptions* options, CSettingsDialog* owner, wxWindow* parent) {
    m_options = options;
    m_owner = owner;
    // The page object was constructed without a window, so the resource loader creates the real
    // one here.
    if (!wxXmlResource::Get()->LoadPanel(this, parent, PanelName()))
        return false;
    Move(1, 0);
    m_shownBefore = false;
    Bind(wxEVT_CHECKBOX, &COptionsPage::OnControlChanged, this);
    Bind(wxEVT_RADIOBUTTON, &COptionsPage::OnControlChanged, this);
    Bind(wxEVT_CHOICE, &COptionsPage::OnControlChanged, this);
    Bind(wxEVT_TEXT, &COptionsPage::OnControlChanged, this);
    Bind(wxEVT_LISTBOX, &COptionsPage::OnControlChanged, this);
    // A wxSpinEvent handler has another signature than OnControlChanged, so the lambda passes the
    // event on as the wxCommandEvent it derives from.
    Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& event) { OnControlChanged(event); });
    return true;
}

bool COptionsPage::ShowPage() {
    if (!m_shownBefore) {
        // A failed preparation leaves m_shownBefore false, so the next call tries again.
        if (!PrepareFirstShow())
            return false;
        m_shownBefore = true;
    }
    Show();
    return true;
}

void COptionsPage::ReloadAllPages() {
    if (m_owner)
        m_owner->FillAllPages();
}

wxWindow* COptionsPage::FindControl(const std::string& name) const {
    const int id = wxXmlResource::GetXRCID(wxString::FromUTF8(name));
    // GetXRCID normally hands out a new id for a name it has not met, so an unknown name is
    // usually caught by the search below rather than here.
    if (id == -1)
        return nullptr;
    return FindDescendant(this, id);
}

// A bad entry does not stop the loop: the remaining controls are still filled, and the result is
// false at the end.
bool COptionsPage::PushValues(const CPageValues& values) {
    m_pushing = true;
    bool ok = true;
    for (const auto& [name, value] : values.Values()) {
        wxWindow* window = FindControl(name);
        long number = -1;
        value.ToLong(&number);
        if (auto* check = dynamic_cast<wxCheckBox*>(window))
            check->SetValue(value == L"1");
        else if (auto* radio = dynamic_cast<wxRadioButton*>(window)) {
            // A radio button is cleared by selecting another of its group.
            if (value == L"1")
                radio->SetValue(true);
        } else if (auto* text = dynamic_cast<wxTextCtrl*>(window)) {
            // Rewriting equal text could move the insertion point. Validate pushes the page's own
            // values back, so equal text is the usual case there.
            if (text->GetValue() != value)
                text->ChangeValue(value);
        } else if (auto* list = dynamic_cast<wxListBox*>(window)) {
            // Rows are replaced only when the values carry a list for this name. OnControlChanged
            // pushes entries without lists, so then just the selection moves.
            if (values.Lists().count(name)) {
                list->Clear();
                for (const wxString& row : values.List(name))
                    list->Append(row);
            }
            // -1 stands for no selection and is allowed. With three rows, -1 to 2 are accepted,
            // while 3 or -2 makes the push fail.
            if (number < -1 || number >= static_cast<long>(list->GetCount()))
                ok = false;
            else
                list->SetSelection(static_cast<int>(number));
        } else if (auto* choice = dynamic_cast<wxChoice*>(window)) {
            if (number < -1 || number >= static_cast<long>(choice->GetCount()))
                ok = false;
            else
                choice->SetSelection(static_cast<int>(number));
        } else if (auto* spin = dynamic_cast<wxSpinCtrl*>(window))
            spin->SetValue(static_cast<int>(number));
        else
            ok = false;
    }
    m_pushing = false;
    return ok;
}

CPageValues COptionsPage::ReadValues() const {
    CPageValues values;
    // The baseline supplies the names, so before the first fill this loop reads nothing. A name
    // whose control is missing or of an unhandled kind gets no entry here; ReadExtra can still add
    // one.
    for (const auto& [name, value] : m_filled.Values()) {
        wxWindow* window = FindControl(name);
        if (auto* check = dynamic_cast<wxCheckBox*>(window))
            values.SetBool(name, check->GetValue());
        else if (auto* radio = dynamic_cast<wxRadioButton*>(window))
            values.SetBool(name, radio->GetValue());
        else if (auto* text = dynamic_cast<wxTextCtrl*>(window))
            values.SetText(name, text->GetValue());
        else if (auto* list = dynamic_cast<wxListBox*>(window)) {
            values.SetInt(name, list->GetSelection());
            // The rows are copied from the baseline, not read from the control, so a list compares
            // equal unless ReadExtra replaces it.
            if (m_filled.Lists().count(name))
                values.SetList(name, m_filled.List(name));
        } else if (auto* choice = dynamic_cast<wxChoice*>(window))
            values.SetInt(name, choice->GetSelection());
        else if (auto* spin = dynamic_cast<wxSpinCtrl*>(window))
            values.SetInt(name, spin->GetValue());
    }
    ReadExtra(values);
    return values;
}

void COptionsPage::ApplyEnabled() {
    for (const auto& [name, enabled] : m_logic->Enabled(ReadValues()))
        if (wxWindow* window = FindControl(name))
            window->Enable(enabled);
}

bool COptionsPage::FillFromSettings() {
    const CPageValues values = m_logic->Fill(*m_options);
    // Has to precede the steps below: ApplyEnabled reads the controls through the baseline's
    // names, and a page's FillExtra may take its lists from it.
    SetBaseline(values);
    if (!PushValues(values) || !FillExtra())
        return false;
    ApplyEnabled();
    return true;
}

bool COptionsPage::Validate() {
    CPageValues values = ReadValues();
    const CPageCheck check = m_logic->Validate(values);
    // A check may tidy a field (the editor's text is trimmed).
    CPageValues shown = values;
    // Pushed before the result is looked at, so a tidied field shows its new text even when the
    // check fails.
    PushValues(shown);
    if (check.ok)
        return true;
    return ShowValidationError(check.control, check.message);
}

bool COptionsPage::StoreToSettings() {
    // Both value sets are turned into writes and only the differing ones are applied, so an
    // untouched page leaves its options alone.
    ApplyOptionWrites(*m_options, m_logic->ChangedWrites(m_filled, ReadValues()));
    return true;
}

void COptionsPage::OnControlChanged(wxCommandEvent& event) {
    // Lets further handlers see the event, even when this one returns early.
    event.Skip();
    if (m_pushing)
        return;
    // Translates the event's id back into a value name. A control that is not in the baseline
    // leaves the name empty, and the event is ignored.
    std::string control;
    for (const auto& [name, value] : m_filled.Values())
        if (wxXmlResource::GetXRCID(wxString::FromUTF8(name)) == event.GetId())
            control = name;
    if (control.empty())
        return;
    CPageValues values = ReadValues();
    const CPageValues before = values;
    m_logic->React(values, control);
    // The reaction may have altered other fields. Only entries that differ are pushed, so the
    // controls it left alone are not touched.
    if (!(values == before)) {
        CPageValues changed;
        for (const auto& [name, value] : values.Values())
            if (before.Text(name) != value)
                changed.SetText(name, value);
        PushValues(changed);
    }
    // Follows the push because the enabled states are worked out from what the controls hold now.
    ApplyEnabled();
    AfterChange(control);
}

bool COptionsPage::ShowValidationError(wxWindow* control, const wxString& message) {
    // The focus goes to the field before the message opens, so the user can correct it once the
    // message is closed.
    if (control)
        control->SetFocus();
    CSettingsDialog::MessageBox(message, _("Failed to validate settings"), wxICON_EXCLAMATION | wxOK, this);
    return false;
}

// An empty name, or one without a control, becomes a null window, and then just the message
// appears. The false result lets Validate return it directly.
bool COptionsPage::ShowValidationError(const std::string& name, const wxString& message) {
    return ShowValidationError(name.empty() ? nullptr : FindControl(name), message);
}
