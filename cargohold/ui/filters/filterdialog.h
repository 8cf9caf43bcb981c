#ifndef CARGOHOLD_UI_FILTERDIALOG_H
#define CARGOHOLD_UI_FILTERDIALOG_H

#include "app/dialogex.h"
#include "filters/filtermanager.h"
#include "filters/filtersetslogic.h"

#include <functional>
#include <memory>

class wxCheckListBox;
class wxChoice;

// The filter dialog ("ID_FILTER"): which filters are enabled locally and remotely, the named filter sets and
// the filter editor, on copies of the store (CFilterSetsLogic) that OK and Apply commit and write to
// "filters.xml". Apply also runs the opener's onApplied, which tells every tab. GUI thread only.
class CFilterDialog : public wxDialogEx, public CFilterManager {
public:
    explicit CFilterDialog(std::function<void()> onApplied = {});
    ~CFilterDialog() override;

    bool Create(wxWindow* parent);

private:
    void DisplayFilters();
    void DisplaySets();
    void UpdateSetButtons();
    void Commit();

    void OnOk(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnFilterToggled(wxCommandEvent& event);
    void OnSaveSet(wxCommandEvent& event);
    void OnRenameSet(wxCommandEvent& event);
    void OnDeleteSet(wxCommandEvent& event);
    void OnSetSelected(wxCommandEvent& event);
    void OnEnableDisableAll(wxCommandEvent& event);
    void OnListMouse(wxMouseEvent& event);
    void OnListKey(wxKeyEvent& event);

    bool m_shiftHeld = false;
    wxWindow* m_parent = nullptr;
    std::unique_ptr<CFilterSetsLogic> m_logic;
    wxCheckListBox* m_localList = nullptr;
    wxCheckListBox* m_remoteList = nullptr;
    wxChoice* m_sets = nullptr;
    std::function<void()> m_onApplied;
};

#endif
