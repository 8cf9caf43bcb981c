#ifndef CARGOHOLD_UI_LOGINPROMPT_H
#define CARGOHOLD_UI_LOGINPROMPT_H

#include "state/logincache.h"

#include <wx/dialog.h>

// The password prompt "ID_ENTERPASSWORD" for the login cache: a plain dialog on the application's top
// window, laid out as the cache says. GUI thread only.
class CLoginPromptDialog final : public CLoginPrompt {
public:
    CLoginPromptDialog() = default;
    ~CLoginPromptDialog() override;

    bool Prepare(const CLoginPromptLayout& layout) override;
    bool Run() override;
    wxString GetNewUser() const override;
    wxString GetPassword() const override;
    bool GetRemember() const override;

    // Makes the login cache ask through this dialog.
    static void Install();

private:
    wxDialog m_dialog;
    bool m_loaded = false;
    bool m_focusNewUser = false;
};

#endif
