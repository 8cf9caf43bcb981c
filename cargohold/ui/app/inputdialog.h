#ifndef CARGOHOLD_UI_INPUTDIALOG_H
#define CARGOHOLD_UI_INPUTDIALOG_H

#include "app/dialogex.h"

class wxTextCtrl;

// Asks for one line of text (a directory name, a new name, a raw command, a pass phrase); OK is enabled only
// while the field holds text unless empty input is allowed. Created on the caller's stack. GUI thread only.
class CInputDialog : public wxDialogEx {
public:
    CInputDialog() = default;

    bool Create(wxWindow* parent, const wxString& title, const wxString& text);
    void AllowEmpty(bool allowEmpty);
    void SetValue(const wxString& value);
    wxString GetValue() const;
    bool SelectText(int start, int end);
    bool SetPasswordMode(bool password);

private:
    void OnValueChanged(wxCommandEvent& event);
    void UpdateOk();

    bool m_allowEmpty = false;
    wxTextCtrl* m_textCtrl = nullptr;
};

#endif
