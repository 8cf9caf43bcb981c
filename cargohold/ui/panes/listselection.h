#ifndef CARGOHOLD_UI_LISTSELECTION_H
#define CARGOHOLD_UI_LISTSELECTION_H

#include <functional>
#include <vector>

// The file lists' own record of the selected rows. The toolkit does not report every change (a Shift-click
// selects a range with only a focus change, a plain click clears the others silently), so the list feeds the
// events it does get here and this keeps the status line's selection counts right. GUI thread only.
class CListSelection {
public:
    struct Hooks {
        std::function<bool(int row)> selectedInToolkit;
        std::function<void(int row, bool select)> count; // counts or uncounts a row (the list skips "..")
        std::function<void()> clearCounts;
    };
    explicit CListSelection(Hooks hooks) : m_hooks(std::move(hooks)) {}

    void SetRowCount(int count);
    int RowCount() const { return static_cast<int>(m_bits.size()); }
    bool IsSelected(int row) const { return row >= 0 && row < RowCount() && m_bits[row]; }
    int FocusedRow() const { return m_focusedRow; }

    // What the list does itself, with the toolkit's own events suppressed.
    void SetBit(int row, bool selected);
    void ClearAll();

    void OnSelected(int row, bool insideSetSelection);
    void OnDeselected(int row, bool insideSetSelection);
    // The toolkit moved the focus; returns the focus change to post (previous row). The posted event comes
    // back through OnFocusChange.
    int OnFocused(int row);
    void OnFocusChange(int previous, int current);
    // After a left click has been handled by the toolkit.
    void OnMouseDown();
    // After the button came up: a click into a selected range leaves only the clicked row selected, which the
    // toolkit does on release without any event; the record follows the toolkit row by row.
    void OnMouseUp();

private:
    void Apply(int row, bool selected);

    Hooks m_hooks;
    std::vector<bool> m_bits;
    int m_focusedRow = -1;
    int m_pendingFocusEvents = 0;
};

#endif
