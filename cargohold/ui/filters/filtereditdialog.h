#ifndef CARGOHOLD_UI_FILTEREDITDIALOG_H
#define CARGOHOLD_UI_FILTEREDITDIALOG_H

#include "filters/filterconditionsdialog.h"
#include "filters/filtereditlogic.h"

#include <memory>

class CWindowStateManager;
class wxListBox;

// The filter editor ("ID_EDITFILTER"): every filter by name, the shown filter's settings and its condition
// rows, on working copies of the filter dialog's filters and sets (CFilterEditLogic keeps the sets in step).
// The caller takes EditedFilters and EditedFilterSets after wxID_OK. GUI thread only.
class CFilterEditDialog : public CFilterConditionsDialog {
public:
    CFilterEditDialog();
    ~CFilterEditDialog() override;

    bool Create(wxWindow* parent, const std::vector<CFilterRule>& filters, const std::vector<CFilterRuleSet>& sets);

    const std::vector<CFilterRule>& EditedFilters() const { return m_logic->Filters(); }
    const std::vector<CFilterRuleSet>& EditedFilterSets() const { return m_logic->Sets(); }

    bool Validate() override;

private:
    void EnableFilterControls(bool enable);
    void StoreCurrentFilter(CFilterRule& target);
    void ReplaceLine(int index, const wxString& name);
    // The text-entry question of New, Copy and Rename; false unless OK.
    bool AskName(const wxString& message, wxString& name);

    void OnOK(wxCommandEvent& event);
    void OnNew(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnFilterSelect(wxCommandEvent& event);
    void SelectFilter(int index);

    wxListBox* m_filterList = nullptr;
    int m_current = -1;
    std::unique_ptr<CFilterEditLogic> m_logic;
    std::unique_ptr<CWindowStateManager> m_windowState;
};

#endif
