/*
 * Keeps the records and row index of a remote file list in step with its directory listing, and
 * decides order, selection and menu state for it. Rebuild makes records and rows anew, Refilter
 * remakes the rows alone, and TryFastUpdate patches both in place when the listing's flags permit.
 * A row holds an index that is valid for the listing and the records alike, and an index equal to
 * the entry count means "..". The comparators work on these indexes, and added entries are placed
 * with them by binary search. Because indexes change with the listing, a selection is carried over
 * a rebuild as text keys.
 */
#include "panes/remotelistdata.h"

#include "app/localnames.h"

#include <wx/wxcrt.h>

#include <algorithm>
#include <unordered_set>

namespace {

// Each mask joins the file and the directory bit, so one test covers both kinds.
constexpr std::uint32_t addedFlags = LISTING_FILE_ADDED | LISTING_DIR_ADDED;
constexpr std::uint32_t removedFlags = LISTING_FILE_REMOVED | LISTING_DIR_REMOVED;
constexpr std::uint32_t changedFlags = LISTING_FILE_CHANGED | LISTING_DIR_CHANGED;

// Lets wxString keys go into an unordered_set; equal keys have equal wide text and so equal
// hashes.
struct KeyHash {
    std::size_t operator()(const wxString& key) const { return std::hash<std::wstring>()(key.ToStdWstring()); }
};

} // namespace

// Placement 2 mixes both kinds, 1 puts files before directories, and other values put directories
// first. With placement 0, a directory a and a file b give 1, so the comparators answer true
// without looking at their column.
int CRemoteListViewSort::DirectoryRule(const CDirentry& a, const CDirentry& b) const {
    if (m_placement == 2 || a.is_dir() == b.is_dir())
        return 0;
    if (m_placement == 1)
        return a.is_dir() ? -1 : 1;
    return a.is_dir() ? 1 : -1;
}

// "ab" against "ABC" agrees over the two common characters, so the shorter one goes first and the
// result is -1. Texts that differ only in case give 0, which sends the callers on to NameBefore.
int CRemoteListViewSort::CompareNoCase(const wxString& a, const wxString& b) {
    const std::size_t common = std::min(a.length(), b.length());
    auto ia = a.begin();
    auto ib = b.begin();
    for (std::size_t i = 0; i < common; ++i, ++ia, ++ib) {
        const wxUniChar ca = static_cast<wxUniChar>(wxTolower(*ia));
        const wxUniChar cb = static_cast<wxUniChar>(wxTolower(*ib));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.length() == b.length())
        return 0;
    return a.length() < b.length() ? -1 : 1;
}

bool CRemoteListViewSortName::operator()(unsigned int a, unsigned int b) const {
    const CDirentry& x = m_listing[a];
    const CDirentry& y = m_listing[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    return NameBefore(x, y);
}

bool CRemoteListViewSortSize::operator()(unsigned int a, unsigned int b) const {
    const CDirentry& x = m_listing[a];
    const CDirentry& y = m_listing[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    if (x.size != y.size)
        return x.size < y.size;
    // Equal sizes fall back to the name, so that such rows have a definite order; the other column
    // comparators end the same way.
    return NameBefore(x, y);
}

bool CRemoteListViewSortTime::operator()(unsigned int a, unsigned int b) const {
    const CDirentry& x = m_listing[a];
    const CDirentry& y = m_listing[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    // Entries without a date go before dated ones: x undated and y dated gives true, the opposite
    // gives false. Two undated entries skip the time comparison and are ordered by name.
    if (x.has_date() != y.has_date())
        return !x.has_date();
    if (x.has_date()) {
        const wxLongLong tx = x.time.GetValue();
        const wxLongLong ty = y.time.GetValue();
        if (tx != ty)
            return tx < ty;
    }
    return NameBefore(x, y);
}

bool CRemoteListViewSortPermissions::operator()(unsigned int a, unsigned int b) const {
    const CDirentry& x = m_listing[a];
    const CDirentry& y = m_listing[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    if (const int order = CompareNoCase(x.permissions, y.permissions))
        return order < 0;
    return NameBefore(x, y);
}

bool CRemoteListViewSortOwnerGroup::operator()(unsigned int a, unsigned int b) const {
    const CDirentry& x = m_listing[a];
    const CDirentry& y = m_listing[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    if (const int order = CompareNoCase(x.ownerGroup, y.ownerGroup))
        return order < 0;
    return NameBefore(x, y);
}

// Looks the text up on first use and stores it in the record, so later comparisons reuse it; an
// empty result is looked up again. Filling a text does not resize m_data, so the two references
// held during one comparison stay valid.
const wxString& CRemoteListViewSortType::TypeText(unsigned int index) const {
    CGenericFileData& record = m_data[index];
    if (record.typeText.empty() && m_typeName)
        record.typeText = RemoteTypeText(m_listing[index], m_listing.m_path.GetType(), m_typeName);
    return record.typeText;
}

bool CRemoteListViewSortType::operator()(unsigned int a, unsigned int b) const {
    const CDirentry& x = m_listing[a];
    const CDirentry& y = m_listing[b];
    if (const int rule = DirectoryRule(x, y))
        return rule > 0;
    if (const int order = CompareNoCase(TypeText(a), TypeText(b)))
        return order < 0;
    return NameBefore(x, y);
}

wxString RemoteTypeText(const CDirentry& entry, int serverType, const CRemoteListViewSortType::TypeName& typeName) {
    if (!typeName)
        return wxString();
    // Only the name handed to the callback loses its suffix; the entry keeps its full name.
    return typeName(serverType == 2 ? DropVmsVersionSuffix(entry.name) : entry.name, entry.is_dir());
}

// The comparator keeps references to listing and, for the type column, to data, so both must
// outlive it.
std::unique_ptr<CListViewSort> MakeRemoteSortComparator(const CDirListing& listing, std::vector<CGenericFileData>& data,
                                                        int column, int direction, int dirSort,
                                                        CRemoteListViewSortType::TypeName typeName) {
    const int placement = DirectoryPlacement(dirSort, direction);
    const bool reverse = direction != 0;
    // The tag is a null pointer that is never dereferenced; it only tells the lambda which
    // comparator type to build.
    auto make = [&](auto* tag) -> std::unique_ptr<CListViewSort> {
        using Sort = std::remove_pointer_t<decltype(tag)>;
        if (reverse)
            return std::make_unique<CReverseSort<Sort>>(listing, placement);
        return std::make_unique<Sort>(listing, placement);
    };
    switch (column) {
    case 1:
        return make(static_cast<CRemoteListViewSortSize*>(nullptr));
    case 2:
        // Built outside the lambda because this comparator's constructor needs the records and the
        // callback too.
        if (reverse)
            return std::make_unique<CReverseSort<CRemoteListViewSortType>>(listing, placement, data, typeName);
        return std::make_unique<CRemoteListViewSortType>(listing, placement, data, typeName);
    case 3:
        return make(static_cast<CRemoteListViewSortTime*>(nullptr));
    case 4:
        return make(static_cast<CRemoteListViewSortPermissions*>(nullptr));
    case 5:
        return make(static_cast<CRemoteListViewSortOwnerGroup*>(nullptr));
    // Column 0 and unknown columns sort by name.
    default:
        return make(static_cast<CRemoteListViewSortName*>(nullptr));
    }
}

CGenericFileData CRemoteListRows::RecordFor(const CDirentry& entry) const {
    CGenericFileData record;
    // A linked directory uses the icon three places on: with directory icon 5 it gets 8. Without a
    // directory icon both kinds keep -1. Files stay at -2, not looked up yet.
    if (entry.is_dir())
        record.iconIndex = entry.is_link() && m_directoryIcon >= 0 ? m_directoryIcon + 3 : m_directoryIcon;
    return record;
}

// A sign of 1 adds the entry to the totals and -1 takes it out again.
void CRemoteListRows::Count(const CDirentry& entry, CFilelistCounts& counts, int sign) {
    if (entry.is_dir())
        counts.directoryCount += sign;
    else
        counts.CountFile(entry.size, sign);
}

void CRemoteListRows::Rebuild(std::shared_ptr<CDirListing> listing, const Filter& filter, CFilelistCounts& counts) {
    m_listing = std::move(listing);
    m_records.clear();
    m_rowIndex.clear();
    counts.fileCount = counts.directoryCount = counts.unknownSizeCount = counts.hiddenCount = 0;
    counts.totalSize = 0;
    if (!m_listing)
        return;
    const unsigned int count = m_listing->GetEntryCount();
    // Room for entries the cache appends later, so that an in-place addition does not copy every record.
    m_records.reserve(count + 1 + count / 16 + 16);
    // 1000 entries reserve 1000 + 1 + 62 + 16 = 1079 places.
    m_rowIndex.reserve(count + 1 + count / 16 + 16);
    // Row 0 gets the index of the ".." record, and it is pushed ahead of the loop so that the
    // filter cannot hide it.
    m_rowIndex.push_back(count);
    for (unsigned int i = 0; i < count; ++i) {
        const CDirentry& entry = (*m_listing)[i];
        // Hidden entries get a record too. Otherwise record i would no longer belong to entry i,
        // and Refilter could not show them again from the existing records.
        m_records.push_back(RecordFor(entry));
        if (filter && filter(entry)) {
            ++counts.hiddenCount;
            continue;
        }
        m_rowIndex.push_back(i);
        Count(entry, counts, 1);
    }
    // Pushed after the last entry, this record lands at index count, the value row 0 holds.
    CGenericFileData parent;
    parent.iconIndex = m_directoryIcon;
    m_records.push_back(parent);
}

// Leaves the records alone, so icons and type texts already found survive. The rows come out in
// listing order and need sorting again.
void CRemoteListRows::Refilter(const Filter& filter, CFilelistCounts& counts) {
    counts.fileCount = counts.directoryCount = counts.unknownSizeCount = counts.hiddenCount = 0;
    counts.totalSize = 0;
    m_rowIndex.clear();
    if (!m_listing)
        return;
    const unsigned int count = m_listing->GetEntryCount();
    m_rowIndex.push_back(count);
    for (unsigned int i = 0; i < count; ++i) {
        const CDirentry& entry = (*m_listing)[i];
        if (filter && filter(entry)) {
            ++counts.hiddenCount;
            continue;
        }
        m_rowIndex.push_back(i);
        Count(entry, counts, 1);
    }
}

// The index of ".." equals the entry count and fillers lie above it, so both fail the last test.
bool CRemoteListRows::IsEntryRow(std::size_t row) const {
    return m_listing && row < m_rowIndex.size() && m_rowIndex[row] < m_listing->GetEntryCount();
}

// A directory "src" gives "dsrc" and a file "src" gives "-src", so an entry that changed its kind
// is not matched. The leading letter also keeps entry keys distinct from "..".
wxString CRemoteListRows::SelectionKey(std::size_t row) const {
    if (!m_listing || row >= m_rowIndex.size())
        return wxString();
    const unsigned int index = m_rowIndex[row];
    if (index == m_listing->GetEntryCount())
        return L"..";
    if (!IsEntryRow(row))
        return wxString();
    const CDirentry& entry = (*m_listing)[index];
    return (entry.is_dir() ? L"d" : L"-") + entry.name;
}

// Every return of false comes before records, rows, selection or counts are touched, so the caller
// can still do a full rebuild from a consistent state.
bool CRemoteListRows::TryFastUpdate(std::shared_ptr<CDirListing> listing, int sortColumn, bool filtersEnabled,
                                    const Filter& filter, const MakeSort& makeSort, std::vector<bool>& selected,
                                    CFilelistCounts* counts) {
    if (!m_listing || !listing)
        return false;
    const std::uint32_t flags = listing->m_flags;
    // With no flag set, or only LISTING_CHANGED_UNKNOWN, it is not known what changed, so patching
    // has nothing to go by.
    if (!(flags & ~static_cast<std::uint32_t>(LISTING_CHANGED_UNKNOWN)) || (flags & LISTING_INCONSISTENT))
        return false;
    // Changed entries keep their rows: right only while the order and the filters cannot depend on what
    // changed. This also holds when entries were added or removed besides.
    const bool changeKeepsOrder = (sortColumn == 0 || sortColumn == 2) && !filtersEnabled;
    if ((flags & changedFlags) && !changeKeepsOrder)
        return false;
    if (!(flags & (addedFlags | removedFlags))) {
        // Differing counts contradict flags that report neither additions nor removals.
        if (listing->GetEntryCount() != m_listing->GetEntryCount())
            return false;
        m_listing = std::move(listing);
    } else if (!(flags & addedFlags)) {
        ApplyRemovedEntries(std::move(listing), selected, counts);
    } else if (!(flags & removedFlags) && listing->GetEntryCount() >= m_listing->GetEntryCount()) {
        ApplyAddedEntries(std::move(listing), filter, makeSort, selected, counts);
    } else {
        return false;
    }
    // Changed sizes change the totals: counted again over the rows, which needs no sorting.
    if ((flags & changedFlags) && counts)
        RecountRows(selected, *counts);
    return true;
}

// Expects selected in the current row order, so it runs after rows and flags have moved.
// hiddenCount is left alone because no filter is applied here.
void CRemoteListRows::RecountRows(const std::vector<bool>& selected, CFilelistCounts& counts) const {
    counts.fileCount = counts.directoryCount = counts.unknownSizeCount = 0;
    counts.totalSize = 0;
    counts.ClearSelection();
    for (std::size_t row = 0; row < m_rowIndex.size(); ++row) {
        if (!IsEntryRow(row))
            continue;
        const CDirentry& entry = (*m_listing)[m_rowIndex[row]];
        Count(entry, counts, 1);
        if (row < selected.size() && selected[row]) {
            if (entry.is_dir())
                ++counts.selectedDirectoryCount;
            else
                counts.CountSelectedFile(entry.size, 1);
        }
    }
}

// Relies on the old entries keeping their indexes and the new ones standing at the end of the
// listing, and on rows already sorted by the order makeSort gives.
void CRemoteListRows::ApplyAddedEntries(std::shared_ptr<CDirListing> listing, const Filter& filter,
                                        const MakeSort& makeSort, std::vector<bool>& selected,
                                        CFilelistCounts* counts) {
    const unsigned int oldCount = m_listing->GetEntryCount();
    m_listing = std::move(listing);
    const unsigned int newCount = m_listing->GetEntryCount();
    // The old count is now the index of the first added entry, so row 0 must move on: from 10 to
    // 12 when two entries join ten.
    if (!m_rowIndex.empty())
        m_rowIndex[0] = newCount;
    // The ".." record is set aside and everything from oldCount on is cut off, so that the
    // push_back in the loop puts each added entry's record at its own index.
    CGenericFileData parent = m_records.back();
    m_records.resize(oldCount);

    std::vector<bool> inserted(m_rowIndex.size(), false);
    std::unique_ptr<CListViewSort> sort;
    for (unsigned int i = oldCount; i < newCount; ++i) {
        const CDirentry& entry = (*m_listing)[i];
        m_records.push_back(RecordFor(entry));
        if (filter && filter(entry))
            continue;
        if (counts)
            Count(entry, *counts, 1);
        // Made at the first visible addition, when m_listing is already the new listing; a
        // comparator over the old one could not read the added indexes.
        if (!sort)
            sort = makeSort();
        // The search starts after row 0, which keeps ".." on top and its index, which is no entry,
        // away from the comparator.
        const auto position = std::lower_bound(m_rowIndex.begin() + 1, m_rowIndex.end(), i,
                                               [&sort](unsigned int row, unsigned int added) {
                                                   return (*sort)(row, added);
                                               });
        // The offset is taken before the insertion, which invalidates the iterator, and it keeps
        // inserted parallel to the rows. With entries a and c at 0 and 1 and b added as 2, rows
        // {3, 0, 1} become {3, 0, 2, 1} with at = 2.
        const std::ptrdiff_t at = position - m_rowIndex.begin();
        m_rowIndex.insert(position, i);
        inserted.insert(inserted.begin() + at, true);
    }
    m_records.push_back(parent);

    // Every old row keeps its selected state at its new place; the inserted ones are not selected.
    std::vector<bool> moved(m_rowIndex.size(), false);
    // Counts old rows only, so it lags behind row by the insertions passed. In the example above,
    // a selection on c moves from row 2 to row 3.
    std::size_t old = 0;
    for (std::size_t row = 0; row < m_rowIndex.size(); ++row) {
        if (inserted[row])
            continue;
        moved[row] = old < selected.size() && selected[old];
        ++old;
    }
    selected.swap(moved);
    // One row is "..", so 12 entries with 10 rows leave 12 - 9 = 3 hidden.
    if (counts)
        counts->hiddenCount = static_cast<int>(newCount - (m_rowIndex.size() - 1));
}

void CRemoteListRows::ApplyRemovedEntries(std::shared_ptr<CDirListing> listing, std::vector<bool>& selected,
                                          CFilelistCounts* counts) {
    const unsigned int oldCount = m_listing->GetEntryCount();
    const unsigned int newCount = listing->GetEntryCount();
    // Equal counts are taken as nothing removed: rows and selection stay and only the listing is
    // exchanged.
    if (oldCount == newCount) {
        m_listing = std::move(listing);
        return;
    }
    // The cache takes entries out without reordering the others.
    std::vector<bool> removed(oldCount, false);
    // Walks both listings together, j advancing only on a match. Old a, b, c, d against new a, c,
    // d marks b alone. This needs the kept entries in their old relative order.
    unsigned int j = 0;
    for (unsigned int i = 0; i < oldCount; ++i) {
        if (j < newCount && (*m_listing)[i].name == (*listing)[j].name)
            ++j;
        else
            removed[i] = true;
    }
    // Holds for each old index how many entries before it are gone. For a, b, c, d without b it is
    // {0, 0, 1, 1, 1}, so d moves from 3 to 2 and ".." from 4 to 3, the new count.
    std::vector<unsigned int> removedBefore(oldCount + 1, 0);
    for (unsigned int i = 0; i < oldCount; ++i)
        removedBefore[i + 1] = removedBefore[i] + (removed[i] ? 1 : 0);

    // Compacts rows and flags in place. kept never passes row, so nothing is overwritten before it
    // has been read.
    std::size_t kept = 0;
    for (std::size_t row = 0; row < m_rowIndex.size(); ++row) {
        const unsigned int index = m_rowIndex[row];
        const bool wasSelected = row < selected.size() && selected[row];
        if (index < oldCount && removed[index]) {
            if (counts) {
                // The totals need the removed entry's kind and size, which only the old listing
                // has; m_listing is therefore exchanged last.
                const CDirentry& entry = (*m_listing)[index];
                if (wasSelected) {
                    if (entry.is_dir())
                        --counts->selectedDirectoryCount;
                    else
                        counts->CountSelectedFile(entry.size, -1);
                }
                Count(entry, *counts, -1);
            }
            continue;
        }
        m_rowIndex[kept] = index >= oldCount ? index - removedBefore[oldCount] : index - removedBefore[index];
        if (kept < selected.size())
            selected[kept] = wasSelected;
        ++kept;
    }
    m_rowIndex.resize(kept);
    selected.resize(kept);

    // The records close up the same way, and those after the last entry, ".." among them, stay
    // behind the kept ones.
    std::size_t record = 0;
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (i < oldCount && removed[i])
            continue;
        m_records[record++] = std::move(m_records[i]);
    }
    m_records.resize(record);
    m_listing = std::move(listing);
    // Worked out from the sizes, since a removed entry that was hidden has no row to be counted
    // by.
    if (counts)
        counts->hiddenCount = static_cast<int>(newCount - (m_rowIndex.size() - 1));
}

RestoredRemoteSelection MatchRemoteSelection(const SavedRemoteSelection& saved, const CRemoteListRows& rows,
                                             std::size_t rowCount) {
    RestoredRemoteSelection restored;
    if (rowCount == 0)
        return restored;
    // A set keeps each row's lookup short even when many entries were selected.
    const std::unordered_set<wxString, KeyHash> keys(saved.selected.begin(), saved.selected.end());
    long focusRow = -1;
    for (std::size_t row = 0; row < rowCount; ++row) {
        const wxString key = rows.SelectionKey(row);
        if (key.empty())
            continue;
        if (!keys.empty() && keys.count(key))
            restored.selectedRows.push_back(row);
        // The first matching row wins. The saved name carries no kind letter, so Mid(1) strips it
        // from the key; on row 0 that would leave "." instead of "..", hence the separate case.
        if (focusRow == -1 && !saved.focused.empty()) {
            if (row == 0 ? saved.focused == L".." : key.Mid(1) == saved.focused)
                focusRow = static_cast<long>(row);
        }
    }
    // Rows were collected in ascending order, so front() is the topmost selected one. Without a
    // saved focus the result stays -1.
    if (focusRow == -1 && !saved.focused.empty())
        focusRow = restored.selectedRows.empty() ? 0 : static_cast<long>(restored.selectedRows.front());
    restored.focusedRow = focusRow;
    return restored;
}

RemoteMenuDecision DecideRemoteMenu(const RemoteMenuInput& input) {
    using S = MenuEntryState;
    // The values in these lists follow the field order of RemoteMenuDecision: enter, download,
    // mkdir, remove, rename, chmod, edit, getUrl, refresh.
    if (!input.connectedAndIdle)
        return {S::removed, S::off, S::off, S::off, S::off, S::off, S::off, S::off, S::off};
    // Tested before the counts, so a selection that includes ".." gets this menu whatever else is
    // in it.
    if (input.parentSelected)
        return {S::on, S::off, S::on, S::off, S::off, S::off, S::off, S::off, S::on};
    // Fillers alone get the same menu as an empty selection.
    if (input.selectedWithRecord == 0 || input.files + input.directories == 0)
        return {S::removed, S::off, S::on, S::off, S::off, S::off, S::off, S::off, S::on};
    // Fillers count here, so one entry selected together with a filler does not allow renaming.
    const bool one = input.selectedWithRecord == 1;
    const S download = input.localDirSet ? S::on : S::off;
    if (input.directories == 0)
        return {S::removed, download, S::on, S::on, one ? S::on : S::off, S::on, S::on, S::on, S::on};
    // A single directory in the selection is enough to turn edit off, and enter is offered only
    // when it is selected alone.
    return {one ? S::on : S::removed, download, S::on, S::on, one ? S::on : S::off, S::on, S::off, S::on, S::on};
}
