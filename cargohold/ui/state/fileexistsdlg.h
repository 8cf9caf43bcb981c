#ifndef CARGOHOLD_UI_FILEEXISTSDLG_H
#define CARGOHOLD_UI_FILEEXISTSDLG_H

#include "app/dialogex.h"

class CFileExistsNotification;
class wxRadioButton;

// The question about one transfer whose target exists ("ID_FILEEXISTSDLG"): the target and the source side
// by side, the action, and whether it applies to further transfers. Escape and Cancel mean skip.
// GUI thread only.
class CFileExistsDlg : public wxDialogEx {
public:
    explicit CFileExistsDlg(CFileExistsNotification* notification);

    // Always true once the resource loaded.
    bool Create(wxWindow* parent);
    int GetAction() const { return m_action; }
    // The always flag; out: the same-direction-only and queue-only boxes at OK.
    bool GetApplyOptions(bool& sameDirectionOnly, bool& queueOnly) const;

private:
    void FillFile(const char* prefix, const wxString& name, std::int64_t size, std::int64_t time);
    wxBitmap IconFor(const wxString& name);
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnCheck(wxCommandEvent& event);

    CFileExistsNotification* m_notification;
    wxRadioButton* m_radios[7] = {};
    int m_action = 1;
    bool m_always = false;
    bool m_sameDirectionOnly = false;
    bool m_queueOnly = false;
};

// Chooses file-exists actions ahead of time ("ID_DEFAULTFILEEXISTSDLG"): the session defaults (from the main
// menu) or the codes of the queue items selected (from the queue). GUI thread only.
class CDefaultFileExistsDlg : public wxDialogEx {
public:
    bool Load(wxWindow* parent, bool forQueueSelection);
    // Pointers to the codes to show and change; both null edits the session defaults. False unless OK.
    bool Run(int* downloadAction, int* uploadAction);
};

#endif
