/*
 * Applies clicks to an ordered set of row numbers and a focus row, where -1 means none. Selected
 * rows stay within 0 to m_rowCount - 1.
 */
#include "app/rowselection.h"

#include <algorithm>

void CRowSelection::SetRowCount(int count) {
    // Shrinking from 5 rows to 3 erases rows 3 and 4.
    if (count < m_rowCount)
        m_selection.erase(m_selection.lower_bound(std::max(count, 0)), m_selection.end());
    m_rowCount = std::max(count, 0);
    if (m_focusRow >= m_rowCount)
        m_focusRow = -1;
}

void CRowSelection::DeselectAll() {
    m_selection.clear();
    m_focusRow = -1;
}

void CRowSelection::SelectSingleRow(int row) {
    m_selection.clear();
    if (row >= 0 && row < m_rowCount) {
        m_selection.insert(row);
        m_focusRow = row;
    } else {
        m_focusRow = -1;
    }
}

bool CRowSelection::Click(int row, bool shift, bool control) {
    if (row < 0 || row >= m_rowCount) {
        DeselectAll();
        return true;
    }
    if (shift) {
        // The range only adds rows: with focus 2, a shift click on 5 selects 2 to 5. The focus
        // then moves to 5, where the next range starts.
        const int from = std::min(row, m_focusRow < 0 ? 0 : m_focusRow);
        const int to = std::max(row, m_focusRow < 0 ? 0 : m_focusRow);
        bool added = false;
        for (int r = from; r <= to; ++r)
            added = m_selection.insert(r).second || added;
        m_focusRow = row;
        return added;
    }
    if (control) {
        if (!m_selection.erase(row))
            m_selection.insert(row);
        m_focusRow = row;
        return true;
    }
    m_selection = {row};
    m_focusRow = row;
    return true;
}
