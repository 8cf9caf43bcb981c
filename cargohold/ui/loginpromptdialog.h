/*
 * Declares a login prompt that creates its dialog window on the first Prepare and keeps it for
 * later prompts.
 */
#ifndef CARGOHOLD_UI_LOGINPROMPTDIALOG_H
#define CARGOHOLD_UI_LOGINPROMPTDIALOG_H

#include "dialogex.h"
#include "logincache.h"

class wxCheckBox;
class wxTextCtrl;

// The password prompt "ID_ENTERPASSWORD" laid out as the login cache says. GUI thread only.
class CLoginPromptDialog final : public CLoginPrompt {
public:
    explicit CLoginPromptDialog(wxWindow* parent) : m_parent(parent) {}

    bool Prepare(const CLoginPromptLayout& layout) override;
    bool Run() override;
    wxString GetNewUser() const override;
    wxString GetPassword() const override;
    bool GetRemember() const override;

private:
    void ShowControl(const char* name, bool show);

    wxWindow* m_parent;
    wxDialogEx m_dialog;
    bool m_loaded = false;
    // The three controls are children of m_dialog, which destroys them; they are null until
    // Prepare has looked them up.
    wxTextCtrl* m_newUser = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxCheckBox* m_remember = nullptr;
};

#endif
