#ifndef CARGOHOLD_UI_DIALOGEX_H
#define CARGOHOLD_UI_DIALOGEX_H

#include "app/wrapengine.h"

#include <wx/dialog.h>

// Base of nearly every dialog: loads its layout from the XRC resources by name, carries its own wrap
// engine, sets (and wraps) static texts by resource id, swaps placeholder controls for real ones, centres
// and counts modal runs, and turns Escape into the Cancel command. GUI thread only.
class wxDialogEx : public wxDialog, public CWrapEngine {
public:
    wxDialogEx();
    ~wxDialogEx() override;

    bool LoadFromResource(wxWindow* parent, const wxString& name);

    // False when no window has the id or it is not a static text; maxWidth 0 sets the label unchanged.
    bool SetLabelById(int id, const wxString& label, unsigned long maxWidth = 0);
    wxString GetLabelById(int id);
    // Puts replacement into old's sizer slot and destroys old; false, touching nothing, when old is in no
    // sizer of the dialog. The caller lays out afterwards.
    bool ReplaceControl(wxWindow* old, wxWindow* replacement);

    int ShowModal() override;

    // Modal runs of these dialogs now in progress, nested ones counted each.
    static int s_modalCount;

protected:
    virtual void OnCharHook(wxKeyEvent& event);

private:
    void OnCharHookSlot(wxKeyEvent& event) { OnCharHook(event); }
};

#endif
