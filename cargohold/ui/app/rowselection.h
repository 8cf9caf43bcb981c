#ifndef CARGOHOLD_UI_ROWSELECTION_H
#define CARGOHOLD_UI_ROWSELECTION_H

#include <set>

// The selection of a list of equally high rows hosting controls (the conditions of the filter dialogs): the
// selected rows, the focus row and what a click does to them. GUI thread only.
class CRowSelection {
public:
    // Drops selected rows at or beyond the new count and a focus row beyond it.
    void SetRowCount(int count);
    int RowCount() const { return m_rowCount; }
    void DeselectAll();
    void SelectSingleRow(int row);

    // A press at row (rowCount or more: below the last row) with the modifiers held; true when a selection
    // event is due.
    bool Click(int row, bool shift, bool control);

    const std::set<int>& Selection() const { return m_selection; }
    int FocusRow() const { return m_focusRow; }

private:
    int m_rowCount = 0;
    std::set<int> m_selection;
    int m_focusRow = -1;
};

#endif
