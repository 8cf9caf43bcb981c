#ifndef CARGOHOLD_UI_FILTERCONDITIONSDIALOG_H
#define CARGOHOLD_UI_FILTERCONDITIONSDIALOG_H

#include "app/dialogex.h"
#include "filters/filterconditionslogic.h"

#include <memory>
#include <set>
#include <vector>

class wxButton;
class wxChoice;
class wxCustomHeightListCtrl;
class wxKeyEvent;
class wxNavigationKeyEvent;
class wxTextCtrl;

// The condition rows of one filter under a dialog of its own resource (the filter editor, the search): one row
// per condition with type, operator, value and a "-" button, and a "+" row below. The subclass loads its
// resource with "ID_CONDITIONS" and "ID_MATCHTYPE", then calls BuildConditionList. The rules live in
// CFilterConditionsLogic. GUI thread only.
class CFilterConditionsDialog : public wxDialogEx {
public:
    CFilterConditionsDialog();

protected:
    // False when the dialog has no "ID_CONDITIONS".
    bool BuildConditionList(int offeredTypes);
    void LoadFilterIntoRows(const CFilterRule& filter);
    // Destroys the rows; the list and the match type are disabled when disable is set.
    void ClearConditions(bool disable);
    // On a failure the refused row is selected, its value field focused and error filled.
    bool ValidateConditions(wxString& error, bool allowEmpty, bool checkRegexes = false);
    CFilterRule BuildFilterFromRows();
    void SetConditionsDisabled(bool disabled);
    // Puts the keyboard focus into the first row's value.
    void FocusFirstValue();

    // What the rows show now, for the logic and for tests.
    std::vector<CConditionRowValues> RowValues() const;
    int RowCount() const { return static_cast<int>(m_rows.size()); }

private:
    struct ConditionRow {
        wxChoice* type = nullptr;
        wxChoice* condition = nullptr;
        wxTextCtrl* value = nullptr;
        wxChoice* valueChoice = nullptr;
        wxButton* remove = nullptr;
        void DestroyControls();
    };

    void LayoutConditionRow(const CFilterTest& condition, int row);
    void AddConditionRow();
    void RemoveConditionRow(int row);
    void RemoveConditionRows(const std::set<int>& rows);
    void AdjustRowsToWidth();
    void ComputeListMinWidth();
    void DestroyAllRows();
    int RowTop(int row) const;

    void OnRowButton(wxCommandEvent& event);
    void OnTypeChoice(wxCommandEvent& event);
    void OnListSized(wxSizeEvent& event);
    // Tab and Shift+Tab among the rows in their order; the toolkit's own handling elsewhere. A choice of the
    // toolkit keeps Tab to itself, so the key is also taken before the focused control sees it.
    void OnRowNavigation(wxNavigationKeyEvent& event);
    void OnTabKey(wxKeyEvent& event);
    // False, moving nothing, where the rows leave the move to the toolkit.
    bool MoveRowFocus(wxWindow* focus, bool forward);
    wxWindow* ControlAt(const CFilterConditionsLogic::FocusPlace& place) const;

    wxCustomHeightListCtrl* m_list = nullptr;
    int m_listWidth = 0;
    int m_listHeight = 0;
    int m_rowHeight = 0;
    std::vector<ConditionRow> m_rows;
    CFilterRule m_filter;
    std::unique_ptr<CFilterConditionsLogic> m_logic;
    wxButton* m_addButton = nullptr;
    int m_buttonWidth = -1;
    int m_buttonHeight = -1;
};

#endif
