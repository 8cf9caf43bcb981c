#ifndef CARGOHOLD_UI_OPTIONSPAGE_H
#define CARGOHOLD_UI_OPTIONSPAGE_H

#include "settings/optionspagelogic.h"

#include <wx/panel.h>

#include <memory>
#include <string>

class COptions;
class CSettingsDialog;

// Base of the settings dialog's pages: a panel loaded from its XRC resource whose controls hold the values
// of the page's logic class. The base moves values between the controls (found by XRC name) and the logic,
// forwards every control change to the logic's rules, shows check failures, and on store writes only the
// options whose controls changed since the page was filled. GUI thread only.
class COptionsPage : public wxPanel {
public:
    COptionsPage() = default;

    virtual wxString PanelName() const = 0;
    // Puts the current settings into the controls; false when a control the page needs is missing.
    virtual bool FillFromSettings();
    virtual bool StoreToSettings();
    // Runs once, before the page is first shown.
    virtual bool PrepareFirstShow() { return true; }
    bool Validate() override;

    bool LoadPanel(COptions* options, CSettingsDialog* owner, wxWindow* parent);
    bool ShowPage();
    void ReloadAllPages();

    bool ShowValidationError(wxWindow* control, const wxString& message);
    bool ShowValidationError(const std::string& name, const wxString& message);

    // The control of that XRC name among the page's descendants, or null.
    wxWindow* FindControl(const std::string& name) const;
    // The values the controls hold now (the names the page was filled with).
    CPageValues ReadValues() const;

protected:
    explicit COptionsPage(std::unique_ptr<COptionsPageLogic> logic) : m_logic(std::move(logic)) {}

    // Page-specific work after the generic fill (labels, lengths, lists); false fails the fill.
    virtual bool FillExtra() { return true; }
    // Values of controls the base does not know (list controls, book pages).
    virtual void ReadExtra(CPageValues& values) const { (void)values; }
    // After a control changed and the logic's rules ran.
    virtual void AfterChange(const std::string& control) { (void)control; }

    // Shows the values in their controls without change events; false when one is missing or a choice has
    // no such entry.
    bool PushValues(const CPageValues& values);
    void ApplyEnabled();
    // The values the page was filled with, against which the store compares.
    void SetBaseline(const CPageValues& values) { m_filled = values; }
    const CPageValues& Baseline() const { return m_filled; }

    COptionsPageLogic& Logic() { return *m_logic; }
    COptions* m_options = nullptr;
    CSettingsDialog* m_owner = nullptr;
    bool m_shownBefore = false;

private:
    void OnControlChanged(wxCommandEvent& event);

    std::unique_ptr<COptionsPageLogic> m_logic;
    CPageValues m_filled;
    bool m_pushing = false;
};

#endif
