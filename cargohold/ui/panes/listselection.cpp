/*
 * Keeps one bit per row and calls the count hook when an event or a comparison with the toolkit
 * flips one. OnFocused opens a pending focus change and OnFocusChange closes it by comparing the
 * rows between the old and the new focus. Until then OnSelected and both mouse handlers do
 * nothing, so that a row is not counted twice.
 */
#include "panes/listselection.h"

#include <algorithm>

void CListSelection::SetRowCount(int count) {
    m_bits.resize(static_cast<std::size_t>(std::max(count, 0)), false);
    if (m_focusedRow >= count)
        m_focusedRow = -1;
}

void CListSelection::SetBit(int row, bool selected) {
    if (row >= 0 && row < RowCount())
        m_bits[row] = selected;
}

void CListSelection::ClearAll() {
    std::fill(m_bits.begin(), m_bits.end(), false);
}

// Does no range check of its own, so callers pass a row below RowCount() whose bit really changes.
void CListSelection::Apply(int row, bool selected) {
    m_bits[row] = selected;
    if (m_hooks.count)
        m_hooks.count(row, selected);
}

void CListSelection::OnSelected(int row, bool insideSetSelection) {
    if (insideSetSelection || m_pendingFocusEvents > 0 || row < 0 || row >= RowCount() || m_bits[row])
        return;
    Apply(row, true);
}

void CListSelection::OnDeselected(int row, bool insideSetSelection) {
    if (insideSetSelection || row < 0 || row >= RowCount() || !m_bits[row])
        return;
    Apply(row, false);
}

int CListSelection::OnFocused(int row) {
    const int previous = m_focusedRow;
    ++m_pendingFocusEvents;
    m_focusedRow = row;
    return previous;
}

void CListSelection::OnFocusChange(int previous, int current) {
    if (m_pendingFocusEvents > 0)
        --m_pendingFocusEvents;
    if (previous >= RowCount() || (previous == -1 && current < 0))
        return;
    int from = 0;
    int to = current;
    if (previous != -1) {
        // Wiping everything first is harmless for rows in the range, as the loop below counts
        // again those the toolkit still has selected.
        if (!m_hooks.selectedInToolkit(previous) && m_bits[previous]) {
            // The toolkit cleared the selection without telling.
            if (m_hooks.clearCounts)
                m_hooks.clearCounts();
            ClearAll();
        }
        from = current == -1 ? 0 : std::min(previous, current);
        to = std::max(previous, current);
    }
    if (to >= RowCount())
        return;
    // Both ends are included: focus going from 5 to 2 compares rows 2 to 5, and from none to 3
    // compares rows 0 to 3.
    for (int row = std::max(from, 0); row <= to; ++row) {
        const bool selected = m_hooks.selectedInToolkit(row);
        if (selected != m_bits[row])
            Apply(row, selected);
    }
}

void CListSelection::OnMouseDown() {
    if (m_pendingFocusEvents > 0 || m_focusedRow < 0 || m_focusedRow >= RowCount() ||
        m_hooks.selectedInToolkit(m_focusedRow) || !m_bits[m_focusedRow])
        return;
    if (m_hooks.clearCounts)
        m_hooks.clearCounts();
    ClearAll();
}

void CListSelection::OnMouseUp() {
    if (m_pendingFocusEvents > 0)
        return;
    for (int row = 0; row < RowCount(); ++row) {
        const bool selected = m_hooks.selectedInToolkit(row);
        if (selected != m_bits[row])
            Apply(row, selected);
    }
}
