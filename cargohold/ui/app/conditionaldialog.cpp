/*
 * Builds a message dialog with an optional "do not show again" tick and remembers that tick per
 * dialog id in the options. The constructor lays out the icon, an empty text area, the check box
 * and the buttons; the caller then adds its lines with AddText and calls Run. Run asks the stored
 * option first, and only when the id is not suppressed does it size, show and evaluate the dialog.
 */
#include "app/conditionaldialog.h"

#include "app/dialogfit.h"
#include "app/onetimedialogs.h"
#include "app/options.h"
#include "app/startupdirs.h"
#include "app/wrapengine.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

CConditionalDialog::CConditionalDialog(wxWindow* parent, int id, int type, bool checked)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               L"dialog"),
      m_dialogId(id) {
    wxBoxSizer* main = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    main->Add(row, 0, 0, 0);
    row->AddSpacer(5);
    wxBoxSizer* inner = new wxBoxSizer(wxVERTICAL);
    row->Add(inner, 0, wxALL, 5);
    // One column, so each AddText call adds a row below the previous one.
    m_textSizer = new wxFlexGridSizer(1, 5, 6);
    inner->Add(m_textSizer, 0, wxTOP, 5);
    wxCheckBox* check = new wxCheckBox(this, checkId, _("&Don't show this dialog again."), wxDefaultPosition,
                                       wxDefaultSize, 0, wxDefaultValidator, L"check");
    check->SetValue(checked);
    inner->Add(check, 0, wxTOP | wxBOTTOM, 5);

    // Any type other than Information gets the question icon and the Yes and No buttons.
    const bool question = type != Information;
    wxBitmap icon = wxArtProvider::GetBitmap(question ? wxART_QUESTION : wxART_INFORMATION, wxART_OTHER);
    // Inserted at the front because the spacer and the inner column are already in the row.
    row->Insert(0, new wxStaticBitmap(this, wxID_ANY, icon, wxDefaultPosition, wxDefaultSize, 0, L"staticBitmap"), 0,
                wxLEFT | wxTOP | wxBOTTOM, 10);
    if (!question) {
        wxButton* ok =
            new wxButton(this, wxID_OK, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, L"button");
        ok->SetDefault();
        inner->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL, 0);
        // Escape and the close box act as OK here, so dismissing an information counts as
        // agreement and Run returns true.
        SetEscapeId(wxID_OK);
    } else {
        // A grid with equal cells gives Yes and No the same width whatever their translations.
        wxGridSizer* buttons = new wxGridSizer(2, 5, 5);
        main->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 5);
        wxButton* yes = new wxButton(this, wxID_YES, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, L"button");
        yes->SetDefault();
        buttons->Add(yes, 1, wxEXPAND);
        buttons->Add(
            new wxButton(this, wxID_NO, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, L"button"),
            1, wxEXPAND);
        // Dismissing a question counts as No, so Run returns true only after an explicit Yes.
        SetEscapeId(wxID_NO);
    }
    // Every button ends the dialog with its own id.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); });
    SetSizer(main, true);
}

void CConditionalDialog::AddText(const wxString& text) {
    m_textSizer->Add(new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, L"staticText"), 0, 0,
                     0);
}

bool CConditionalDialog::Run() {
    // Without an options store the dialog is shown every time and the tick is not saved.
    COptions* options = COptions::Instance();
    wxString suppressed = options ? options->GetOptionText(OPTION_ONETIME_DIALOGS) : wxString();
    if (IsDialogSuppressed(suppressed, m_dialogId))
        return true;

    // The size is taken from the texts added so far, so every AddText call has to come before Run.
    GetSizer()->Fit(this);
    if (CWrapEngine* engine = CStartupDirs::GetWrapEngine())
        engine->WrapWindow(this, "", wxSize(0, 0), wxSize(0, 0), 3.0);
    CDialogFit::FitTitle(*this);
    // Centring uses the current size, so it has to follow the steps that change it.
    CentreOnParent();
    const int result = ShowModal();

    // Read after the modal loop, when the window is hidden but its controls still exist. The tick
    // is stored whichever button ended the dialog.
    wxCheckBox* check = dynamic_cast<wxCheckBox*>(FindWindow(checkId));
    if (check && check->GetValue() && options)
        options->SetOptionText(OPTION_ONETIME_DIALOGS, SuppressDialog(suppressed, m_dialogId));
    return result == wxID_OK || result == wxID_YES;
}
