/*
 * Orders the local file list and finds the selection again after the list has changed. The
 * comparators take indexes into the record vector, not rows, and share one scheme: the folder rule
 * decides first, then the column's own value, then the name. MakeLocalSortComparator picks one by
 * column and direction, and MatchLocalSelection maps saved keys back to rows through the row
 * index.
 */
#include "panes/localfiledata.h"

#include <algorithm>
#include <unordered_map>

// Positive puts x first, negative puts y first, and 0 leaves the decision to the caller. With
// placement 0, a folder x against a file y gives 1, so the comparator returns true; swapped, it
// gives -1 and false, which keeps the order consistent.
int CLocalListViewSort::DirectoryRule(const CLocalFileData& x, const CLocalFileData& y) const {
    if (x.isDirectory == y.isDirectory)
        return 0;
    switch (m_placement) {
    case 0:
        return x.isDirectory ? 1 : -1;
    case 1:
        return x.isDirectory ? -1 : 1;
    default:
        return 0;
    }
}

bool CLocalListViewSortName::operator()(unsigned int a, unsigned int b) const {
    const CLocalFileData& x = m_data[a];
    const CLocalFileData& y = m_data[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    return NameBefore(x, y);
}

bool CLocalListViewSortSize::operator()(unsigned int a, unsigned int b) const {
    const CLocalFileData& x = m_data[a];
    const CLocalFileData& y = m_data[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    if (x.size != y.size)
        return x.size < y.size;
    return NameBefore(x, y);
}

bool CLocalListViewSortTime::operator()(unsigned int a, unsigned int b) const {
    const CLocalFileData& x = m_data[a];
    const CLocalFileData& y = m_data[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    // Entries without a time come before those with one. Two entries that both lack it skip the
    // date comparison and are ordered by name.
    if (x.hasTime != y.hasTime)
        return !x.hasTime;
    if (x.hasTime && x.modificationTime != y.modificationTime)
        return x.modificationTime.IsEarlierThan(y.modificationTime);
    return NameBefore(x, y);
}

// Looks up type texts only when a comparison needs them and stores them in the records, so sorting
// writes to the data although the operator is const. Later comparisons reuse a stored text unless
// it is empty.
bool CLocalListViewSortType::operator()(unsigned int a, unsigned int b) const {
    CLocalFileData& x = m_records[a];
    CLocalFileData& y = m_records[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    if (x.typeText.empty() && m_typeName)
        x.typeText = m_typeName(x.name, x.isDirectory);
    if (y.typeText.empty() && m_typeName)
        y.typeText = m_typeName(y.name, y.isDirectory);
    // Case is ignored, so "TXT file" and "txt File" tie and the name decides.
    const int cmp = x.typeText.Lower().compare(y.typeText.Lower());
    if (cmp)
        return cmp < 0;
    return NameBefore(x, y);
}

std::unique_ptr<CListViewSort> MakeLocalSortComparator(std::vector<CLocalFileData>& data, int column, int direction,
                                                       int dirSort, CLocalListViewSortType::TypeName typeName) {
    const int placement = DirectoryPlacement(dirSort, direction);
    const bool down = direction != 0;
    switch (column) {
    case 1:
        if (down)
            return std::make_unique<CReverseSort<CLocalListViewSortSize>>(data, placement);
        return std::make_unique<CLocalListViewSortSize>(data, placement);
    case 2:
        if (down)
            return std::make_unique<CReverseSort<CLocalListViewSortType>>(data, placement, std::move(typeName));
        return std::make_unique<CLocalListViewSortType>(data, placement, std::move(typeName));
    case 3:
        if (down)
            return std::make_unique<CReverseSort<CLocalListViewSortTime>>(data, placement);
        return std::make_unique<CLocalListViewSortTime>(data, placement);
    // Column 0 and unknown columns sort by name.
    default:
        if (down)
            return std::make_unique<CReverseSort<CLocalListViewSortName>>(data, placement);
        return std::make_unique<CLocalListViewSortName>(data, placement);
    }
}

RestoredLocalSelection MatchLocalSelection(const SavedLocalSelection& saved, const std::vector<CLocalFileData>& data,
                                           const std::vector<unsigned int>& rowIndex) {
    RestoredLocalSelection result;
    // By key rather than in one walk, so that an entry gone in between does not end the search for the others.
    std::unordered_map<std::wstring, int> rowOfKey;
    int focusRow = -1;
    for (std::size_t row = 0; row < rowIndex.size(); ++row) {
        if (rowIndex[row] >= data.size())
            continue;
        const CLocalFileData& record = data[rowIndex[row]];
        if (record.compareMark == compareMarkFill)
            continue;
        // The kind is part of the key, so a saved folder does not match a file that now has its
        // name. The saved keys must carry the same "d" or "-" prefix.
        const std::wstring key = (record.isDirectory ? L"d" : L"-") + record.name.ToStdWstring();
        // emplace keeps the first row if a key occurs twice.
        rowOfKey.emplace(key, static_cast<int>(row));
        // Focus is matched by name alone, whatever the kind.
        if (focusRow < 0 && !saved.focused.empty() && record.name == saved.focused)
            focusRow = static_cast<int>(row);
    }
    for (const wxString& key : saved.selected) {
        const auto found = rowOfKey.find(key.ToStdWstring());
        if (found != rowOfKey.end())
            result.selectedRows.push_back(found->second);
    }
    // Saved keys may come in any order or repeat, so the rows are sorted before unique, which
    // removes only neighbouring duplicates. It also makes front() below the topmost row.
    std::sort(result.selectedRows.begin(), result.selectedRows.end());
    result.selectedRows.erase(std::unique(result.selectedRows.begin(), result.selectedRows.end()),
                              result.selectedRows.end());
    // If the focused entry is gone, focus falls to the topmost restored row: with rows 7 and 3
    // restored, that is 3. With none restored it is row 0, or -1 for an empty list. If nothing was
    // saved, the default stays.
    if (focusRow >= 0)
        result.focusedRow = focusRow;
    else if (!saved.focused.empty() || !saved.selected.empty())
        result.focusedRow = result.selectedRows.empty() ? (rowIndex.empty() ? -1 : 0) : result.selectedRows.front();
    return result;
}
