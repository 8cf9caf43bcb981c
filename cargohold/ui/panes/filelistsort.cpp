/*
 * Converts the stored sort option to a direction and a column and back, and orders the file lists'
 * row index. No state is kept here: sorting only moves indexes, and the comparator looks up what
 * they stand for.
 */
#include "panes/filelistsort.h"

#include <algorithm>

SortOrder ParseSortOption(const wxString& text, const std::function<bool(int)>& isShown) {
    SortOrder order;
    if (!text.empty() && (text[0] == '0' || text[0] == '1'))
        order.direction = text[0] == '1' ? 1 : 0;
    // "1 4" gives direction 1 and column 4; "0 12" has four characters, so its column stays 0.
    if (text.length() == 3 && text[2] >= '0' && text[2] <= '9') {
        order.column = static_cast<int>(text[2].GetValue() - '0');
        if (isShown && !isShown(order.column))
            order.column = 0;
    }
    return order;
}

wxString FormatSortOption(const SortOrder& order) {
    return wxString::Format(L"%d %d", order.direction, order.column);
}

int DirectoryPlacement(int dirSort, int direction) {
    switch (dirSort) {
    case 1:
        return direction ? 1 : 0;
    case 2:
        return 2;
    default:
        return 0;
    }
}

void SortRowIndex(std::vector<unsigned int>& rowIndex, bool hasParentRow, const CListViewSort& sort) {
    auto begin = rowIndex.begin();
    if (hasParentRow && begin != rowIndex.end())
        ++begin;
    // The comparator must be a strict ordering, answering false for equal records, as std::sort
    // requires.
    std::sort(begin, rowIndex.end(), [&sort](unsigned int a, unsigned int b) { return sort(a, b); });
}

void ReverseRowIndex(std::vector<unsigned int>& rowIndex, bool hasParentRow) {
    auto begin = rowIndex.begin();
    if (hasParentRow && begin != rowIndex.end())
        ++begin;
    std::reverse(begin, rowIndex.end());
}

bool TooFewToSort(std::size_t rows, bool hasParentRow) {
    return hasParentRow ? rows < 3 : rows < 2;
}
