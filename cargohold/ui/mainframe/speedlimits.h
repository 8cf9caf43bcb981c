#ifndef CARGOHOLD_UI_SPEEDLIMITS_H
#define CARGOHOLD_UI_SPEEDLIMITS_H

#include "app/dialogex.h"

class wxCheckBox;
class wxTextCtrl;

// "Speed Limits": edits the download and upload limits (KiB/s) and their switch. Opened by the main menu and
// the status bar's icon, never while the command line fixes the limits (the callers check). GUI thread only.
class CSpeedLimitsDialog : public wxDialogEx {
public:
    // Loads, fills and shows the dialog modally; shows nothing when the resource cannot be loaded.
    void Run(wxWindow* parent);
    // Loads and fills it without showing it; false when the resource or a control is missing.
    bool Load(wxWindow* parent);

private:
    void OnOK(wxCommandEvent& event);
    void OnToggleEnable(wxCommandEvent& event);

    wxCheckBox* m_enable = nullptr;
    wxTextCtrl* m_download = nullptr;
    wxTextCtrl* m_upload = nullptr;
};

#endif
