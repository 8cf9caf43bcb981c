#ifndef CARGOHOLD_UI_CHMODDIALOG_H
#define CARGOHOLD_UI_CHMODDIALOG_H

#include "app/dialogex.h"
#include "panes/chmodlogic.h"
#include "state/recursiveoperation.h"

#include <array>

class wxCheckBox;

// The permissions dialog of the remote views: nine three-state boxes and the numeric field that mirrors
// them, and, for directories, whether the change is applied to their contents and to which entries. After a
// recursive OK the tab's recursive operation keeps it and asks it for every entry's text. GUI thread only.
class CChmodDialog final : public wxDialogEx, public CChmodChoice {
public:
    using States = CChmodLogic::States;

    CChmodDialog() = default;

    // False when the resource or one of its controls is missing; the caller then destroys the dialog.
    bool Create(wxWindow* parent, int fileCount, int dirCount, const wxString& name, const States& states);

    bool IsRecursive() const { return m_recursive; }
    int GetApplyScope() const override { return m_applyScope; }
    wxString ComposePermissionText(const States* previous, bool isDir) const override {
        return m_logic.ComposePermissionText(previous, isDir);
    }
    bool ReadPermissions(const wxString& text, States& states) const override {
        return CChmodLogic::ParsePermissionText(text, states);
    }
    static bool ParsePermissionText(const wxString& text, States& states) {
        return CChmodLogic::ParsePermissionText(text, states);
    }
    // A top-level window goes when the event loop is idle, never while one of its events runs.
    void Release() override { Destroy(); }

    const CChmodLogic& Logic() const { return m_logic; }

private:
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnNumericTextChanged(wxCommandEvent& event);
    void OnRecurseClicked(wxCommandEvent& event);
    void OnPermissionBoxClicked(wxCommandEvent& event);
    void ShowStates();

    std::array<wxCheckBox*, 9> m_boxes{};
    CChmodLogic m_logic;
    bool m_programmaticUpdate = false;
    bool m_recursive = false;
    int m_applyScope = 0;
};

#endif
