/*
 * Builds a modal dialog for one name conflict, keeps its OK button in step with the chosen action
 * and the typed name, and turns the final state of the controls into an Answer. Ask does all of
 * this in one call: the dialog lives on its stack, so the controls can still be read after
 * ShowModal returns and go away with the dialog.
 */
#include "panes/localconflictdlg.h"

#include "app/dialogex.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

CLocalConflictAsker::Answer CLocalConflictDialogAsker::Ask(const CLocalConflict& conflict) {
    wxDialogEx dialog;
    dialog.SetName(L"ID_LOCALCONFLICTDLG");
    // A dialog that cannot be created gives the same default Answer as a cancelled one.
    if (!dialog.Create(m_parent, wxID_ANY, _("Target file already exists"), wxDefaultPosition, wxDefaultSize,
                       wxDEFAULT_DIALOG_STYLE))
        return {};
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxString text;
    // The two mixed pairs are tested first, so that further down sourceIsDir alone is enough to
    // tell folder onto folder from file onto file.
    if (conflict.targetIsDir && !conflict.sourceIsDir)
        text = _("A folder with the name of the file exists already:");
    else if (!conflict.targetIsDir && conflict.sourceIsDir)
        text = _("A file with the name of the folder exists already:");
    else if (conflict.sourceIsDir)
        text = _("The target folder exists already:");
    else
        text = _("The target file exists already:");
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, text), 0, wxALL, 8);
    sizer->Add(
        new wxStaticText(&dialog, wxID_ANY, conflict.target, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE),
        0, wxLEFT | wxRIGHT | wxEXPAND, 16);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, wxString::Format(_("Source: %s"), conflict.source),
                                wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE),
               0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 16);
    if (!conflict.canOverwrite)
        sizer->Add(new wxStaticText(&dialog, wxID_ANY, _("A file and a folder never replace each other.")), 0, wxALL,
                   8);

    // wxRB_GROUP starts the group and the next two buttons join it by lacking the flag, so a radio
    // button added between them would become part of the same choice.
    auto* overwrite = new wxRadioButton(&dialog, wxID_ANY, _("&Overwrite"), wxDefaultPosition, wxDefaultSize,
                                        wxRB_GROUP, wxDefaultValidator, L"ID_OVERWRITE");
    auto* skip = new wxRadioButton(&dialog, wxID_ANY, _("&Skip"), wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, L"ID_SKIP");
    auto* rename = new wxRadioButton(&dialog, wxID_ANY, _("&Rename"), wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, L"ID_RENAME");
    // The resolver works on the full target path, while the field takes a bare name, hence only
    // the part after the last slash.
    const wxString freeName = CLocalConflictResolver::FreeName(conflict.target).AfterLast(L'/');
    auto* newName = new wxTextCtrl(&dialog, wxID_ANY, freeName, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                   L"ID_NEWNAME");
    auto* always = new wxCheckBox(&dialog, wxID_ANY, _("&Always use this action for this drop"), wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, L"ID_ALWAYS");
    auto* reason = new wxStaticText(&dialog, wxID_ANY, wxString());
    // Where overwriting is impossible the preselection moves to skip, so the dialog never opens
    // with a disabled button chosen.
    overwrite->Enable(conflict.canOverwrite);
    (conflict.canOverwrite ? overwrite : skip)->SetValue(true);
    newName->Enable(false);
    auto* actions = new wxBoxSizer(wxVERTICAL);
    actions->Add(overwrite, 0, wxBOTTOM, 4);
    actions->Add(skip, 0, wxBOTTOM, 4);
    auto* renameRow = new wxBoxSizer(wxHORIZONTAL);
    renameRow->Add(rename, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    renameRow->Add(newName, 1);
    actions->Add(renameRow, 0, wxEXPAND);
    actions->Add(reason, 0, wxTOP, 4);
    sizer->Add(actions, 0, wxALL | wxEXPAND, 8);
    sizer->Add(always, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 8);
    dialog.SetSizerAndFit(sizer);

    // Runs on each change of action or name, but not before the first one, which is why the name
    // field is disabled by hand above. It captures locals by reference, which holds because the
    // events arrive while ShowModal keeps this function running.
    const auto update = [&](wxCommandEvent&) {
        newName->Enable(rename->GetValue());
        wxString why;
        // The name counts only while rename is chosen: a refused name disables OK, and switching
        // to skip enables it again with the text left as it was.
        if (rename->GetValue() && !CLocalConflictResolver::IsUsableNewName(newName->GetValue()))
            why = _("A new name may not be empty, \".\" or \"..\", nor contain \"/\".");
        reason->SetLabel(why);
        if (wxWindow* ok = dialog.FindWindow(wxID_OK))
            ok->Enable(why.empty());
        dialog.Layout();
    };
    for (wxRadioButton* radio : {overwrite, skip, rename})
        radio->Bind(wxEVT_RADIOBUTTON, update);
    newName->Bind(wxEVT_TEXT, update);

    dialog.CentreOnParent();
    Answer answer;
    if (dialog.ShowModal() != wxID_OK)
        return answer;
    answer.always = always->GetValue();
    // The enumerators need their class name here because the local radio button pointers hide
    // them. Skip has no branch, so it relies on the default action of Answer.
    if (overwrite->GetValue())
        answer.action = CLocalConflictAsker::overwrite;
    else if (rename->GetValue()) {
        answer.action = CLocalConflictAsker::rename;
        answer.newName = newName->GetValue();
    }
    return answer;
}
