/*
 * Lets a default-constructed dialog be filled from a named resource, relabelled and then run
 * modally. Text access by id goes through FindDescendant, which walks this dialog's own window
 * tree. The title is fitted after loading and once more in ShowModal, which also keeps the shared
 * s_modalCount raised for as long as the nested event loop runs.
 */
#include "app/dialogex.h"

#include "app/dialogfit.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

int wxDialogEx::s_modalCount = 0;

namespace {

// Depth first, starting with the window itself, so the first match in child order wins. The window
// must not be null.
wxWindow* FindDescendant(wxWindow* window, int id) {
    if (window->GetId() == id)
        return window;
    for (wxWindow* child : window->GetChildren())
        if (wxWindow* found = FindDescendant(child, id))
            return found;
    return nullptr;
}

} // namespace

wxDialogEx::wxDialogEx() {
    // Through the virtual slot, so a dialog that overrides OnCharHook gets the keys instead.
    Bind(wxEVT_CHAR_HOOK, &wxDialogEx::OnCharHookSlot, this);
}

wxDialogEx::~wxDialogEx() = default;

bool wxDialogEx::LoadFromResource(wxWindow* parent, const wxString& name) {
    SetParent(parent);
    if (!wxXmlResource::Get()->LoadDialog(this, parent, name))
        return false;
    CDialogFit::FitTitle(*this);
    return true;
}

bool wxDialogEx::SetLabelById(int id, const wxString& label, unsigned long maxWidth) {
    // The cast of a null pointer is null, so an unknown id and a window of another class end the
    // same way.
    wxStaticText* text = dynamic_cast<wxStaticText*>(FindDescendant(this, id));
    if (!text)
        return false;
    if (!maxWidth) {
        text->SetLabel(label);
        return true;
    }
    wxString wrapped = label;
    WrapText(this, wrapped, maxWidth);
    text->SetLabel(wrapped);
    return true;
}

wxString wxDialogEx::GetLabelById(int id) {
    wxStaticText* text = dynamic_cast<wxStaticText*>(FindDescendant(this, id));
    return text ? text->GetLabel() : wxString();
}

bool wxDialogEx::ReplaceControl(wxWindow* old, wxWindow* replacement) {
    wxSizer* sizer = GetSizer();
    if (!sizer || !old || !replacement)
        return false;
    // The sizer gives the replacement its containing sizer.
    if (!sizer->Replace(old, replacement, true))
        return false;
    // The sizer slot now belongs to the replacement; a window that still names a containing sizer
    // detaches itself from it when destroyed.
    old->SetContainingSizer(nullptr);
    old->Destroy();
    return true;
}

int wxDialogEx::ShowModal() {
    // The title may have been set after the load.
    CDialogFit::FitTitle(*this);
    CentreOnParent();
    ++s_modalCount;
    const int result = wxDialog::ShowModal();
    --s_modalCount;
    return result;
}

void wxDialogEx::OnCharHook(wxKeyEvent& event) {
    // Escape is handled as a press of Cancel, so the dialog's own Cancel handler decides what
    // happens. Other keys are skipped on, or the focused control would never get them.
    if (event.GetKeyCode() == WXK_ESCAPE) {
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        cancel.SetEventObject(this);
        ProcessWindowEvent(cancel);
        return;
    }
    event.Skip();
}
