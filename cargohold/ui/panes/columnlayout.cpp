/*
 * Holds the column definitions in a vector whose index is the column id, while the position on
 * screen is derived from the separate order value. All columns have to be defined before an option
 * text is read, because the Read methods check the text against the column count. They finish
 * their checks before writing to the layout, and the Format methods write the same forms back.
 * SetOrder relies on the orders being a permutation of 0 to Count() - 1, which DefineColumn and
 * ReadOrder establish.
 */
#include "panes/columnlayout.h"

#include <wx/tokenzr.h>

#include <algorithm>

namespace {

// Digits are checked first because ToLong alone would also take a sign. An accepted value is
// therefore not negative, and ReadOrder can use it as an index after testing only the upper bound.
bool ParseNumber(const wxString& token, long& value) {
    if (token.empty())
        return false;
    for (const wxUniChar c : token) {
        if (c < '0' || c > '9')
            return false;
    }
    return token.ToLong(&value);
}

} // namespace

void CColumnLayout::DefineColumn(const wxString& title, int format, int width, bool fixed) {
    ColumnDefinition column;
    column.title = title;
    column.format = format;
    column.width = width;
    column.order = static_cast<int>(m_columns.size());
    column.fixed = fixed;
    m_columns.push_back(column);
}

bool CColumnLayout::ReadWidths(const wxString& text) {
    wxStringTokenizer tokens(text, L" ", wxTOKEN_STRTOK);
    std::vector<int> widths;
    // Tokens beyond the last column are ignored; too few make the text fail below.
    while (tokens.HasMoreTokens() && widths.size() < m_columns.size()) {
        long value = 0;
        if (!ParseNumber(tokens.GetNextToken(), value) || value > 5000)
            return false;
        // Small widths are raised, not refused: 0 and 11 both become 12, while 5001 fails the
        // whole text.
        widths.push_back(value <= 11 ? 12 : static_cast<int>(value));
    }
    if (widths.size() < m_columns.size())
        return false;
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        m_columns[i].width = widths[i];
    return true;
}

bool CColumnLayout::ReadShown(const wxString& text) {
    if (text.length() < m_columns.size())
        return false;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // A fixed column keeps its current visibility whatever its character says, but still takes
        // up a place in the text.
        if (!m_columns[i].fixed)
            m_columns[i].shown = text[i] == '1';
    }
    return true;
}

bool CColumnLayout::ReadOrder(const wxString& text) {
    // Empty tokens are returned, not skipped, so "0,,1" fails in ParseNumber.
    wxStringTokenizer tokens(text, L",", wxTOKEN_RET_EMPTY_ALL);
    std::vector<int> order;
    std::vector<bool> seen(m_columns.size(), false);
    while (tokens.HasMoreTokens()) {
        long value = 0;
        // The range test has to come before seen[value], which it keeps within bounds; seen
        // refuses duplicates.
        if (order.size() >= m_columns.size() || !ParseNumber(tokens.GetNextToken(), value) ||
            value >= static_cast<long>(m_columns.size()) || seen[value])
            return false;
        // A fixed column may only have its own id as its order.
        if (m_columns[order.size()].fixed && value != static_cast<long>(order.size()))
            return false;
        seen[value] = true;
        order.push_back(static_cast<int>(value));
    }
    if (order.size() != m_columns.size())
        return false;
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        m_columns[i].order = order[i];
    return true;
}

wxString CColumnLayout::FormatWidths(const std::function<int(int id)>& currentWidth) const {
    wxString text;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // The toolkit is asked only about shown columns; a hidden one writes its stored width.
        const int width = m_columns[i].shown && currentWidth ? currentWidth(static_cast<int>(i)) : m_columns[i].width;
        text += (i ? L" " : L"") + wxString::Format(L"%d", width);
    }
    return text;
}

wxString CColumnLayout::FormatShown() const {
    wxString text;
    for (const ColumnDefinition& column : m_columns)
        text += column.shown ? L"1" : L"0";
    return text;
}

wxString CColumnLayout::FormatOrder() const {
    wxString text;
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        text += (i ? L"," : L"") + wxString::Format(L"%d", m_columns[i].order);
    return text;
}

std::vector<int> CColumnLayout::VisibleIds() const {
    std::vector<int> ids;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].shown)
            ids.push_back(static_cast<int>(i));
    }
    std::stable_sort(ids.begin(), ids.end(), [this](int a, int b) { return m_columns[a].order < m_columns[b].order; });
    return ids;
}

int CColumnLayout::ShownBefore(int id, int order) const {
    int count = 0;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (static_cast<int>(i) != id && m_columns[i].shown && m_columns[i].order < order)
            ++count;
    }
    return count;
}

void CColumnLayout::SetOrder(int id, int order) {
    if (id < 0 || id >= static_cast<int>(m_columns.size()) || m_columns[id].order == order)
        return;
    const int old = m_columns[id].order;
    // The first pass closes the gap the column leaves, the second opens one at its new place.
    // Moving id 0 to order 2 in 0, 1, 2, 3 gives the others 0, 1, 2, then 0, 1, 3, and the result
    // is 2, 0, 1, 3. The caller must pass an order from 0 to Count() - 1; only the id is checked.
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (static_cast<int>(i) != id && m_columns[i].order > old)
            --m_columns[i].order;
    }
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (static_cast<int>(i) != id && m_columns[i].order >= order)
            ++m_columns[i].order;
    }
    m_columns[id].order = order;
}
