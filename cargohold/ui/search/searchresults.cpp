/*
 * Puts search results in order for the list's columns. The comparators receive indexes into the
 * record vector, not row numbers, and share one pattern: directory placement where it applies,
 * then the column's key, then the name. The factory at the end turns a column and direction into
 * one of them, wrapped for reversal when descending. They hold a reference to the records, so the
 * vector must outlive them.
 */
#include "search/searchresults.h"

// On a VMS path "NOTES.TXT;3" is typed as "NOTES.TXT"; otherwise the ";3" would end up in the
// extension.
wxString SearchTypeName(const CSearchFileData& record) {
    if (record.path.GetType() == VMS)
        return DropVmsVersionSuffix(record.entry.name);
    return record.entry.name;
}

// For a directory a and a file b, mode 0 gives -1 and mode 1 gives 1. Two directories or two files
// give 0, leaving the decision to the key.
int CSearchSort::DirectoryRule(const CSearchFileData& a, const CSearchFileData& b) const {
    if (m_mode == 2 || a.entry.is_dir() == b.entry.is_dir())
        return 0;
    const bool aFirst = m_mode == 0 ? a.entry.is_dir() : !a.entry.is_dir();
    return aFirst ? -1 : 1;
}

namespace {

// The shared shape of the keyed orders: the directory rule, then the key, then the name.
template <typename Compare>
bool Ordered(int rule, const CSearchFileData& a, const CSearchFileData& b, Compare compare) {
    // Records equal in key and name give false both ways round, as a sort requires of a strict
    // order.
    if (rule)
        return rule < 0;
    const int result = compare(a, b);
    if (result)
        return result < 0;
    return a.entry.name.compare(b.entry.name) < 0;
}

} // namespace

bool CSearchSortName::operator()(unsigned int a, unsigned int b) const {
    const CSearchFileData& x = m_data[a];
    const CSearchFileData& y = m_data[b];
    if (const int rule = DirectoryRule(x, y))
        return rule < 0;
    return NameBefore(x, y);
}

bool CSearchSortPath::operator()(unsigned int a, unsigned int b) const {
    const CSearchFileData& x = m_data[a];
    const CSearchFileData& y = m_data[b];
    // Testing "less" in both directions finds equal paths without a separate comparison; only then
    // does the name count. The directory mode is ignored here.
    if (x.path < y.path)
        return true;
    if (y.path < x.path)
        return false;
    return NameBefore(x, y);
}

bool CSearchSortSize::operator()(unsigned int a, unsigned int b) const {
    const CSearchFileData& x = m_data[a];
    const CSearchFileData& y = m_data[b];
    return Ordered(DirectoryRule(x, y), x, y, [](const CSearchFileData& p, const CSearchFileData& q) {
        // Compared rather than subtracted, since the difference of two large sizes might not fit
        // the int result. An unknown size of -1 comes before an empty file's 0.
        return p.entry.size < q.entry.size ? -1 : (p.entry.size > q.entry.size ? 1 : 0);
    });
}

bool CSearchSortType::operator()(unsigned int a, unsigned int b) const {
    // Not const, because the callback may store the text in the record. It must not add or remove
    // records, or these references would dangle.
    CSearchFileData& x = m_data[a];
    CSearchFileData& y = m_data[b];
    if (const int rule = DirectoryRule(x, y))
        return rule < 0;
    // Without a callback the stored text is used as it is, so records not yet filled in compare as
    // empty and come first.
    const wxString& xType = m_typeText ? m_typeText(x) : x.typeText;
    const wxString& yType = m_typeText ? m_typeText(y) : y.typeText;
    const int result = xType.CmpNoCase(yType);
    if (result)
        return result < 0;
    return NameBefore(x, y);
}

bool CSearchSortTime::operator()(unsigned int a, unsigned int b) const {
    const CSearchFileData& x = m_data[a];
    const CSearchFileData& y = m_data[b];
    return Ordered(DirectoryRule(x, y), x, y, [](const CSearchFileData& p, const CSearchFileData& q) {
        const bool pDated = p.entry.has_date() && p.entry.time.IsValid();
        const bool qDated = q.entry.has_date() && q.entry.time.IsValid();
        // One dated and one undated record are settled here, so the comparisons below see two
        // valid dates or stop at !pDated. wxDateTime asserts when an invalid date is compared with
        // "<".
        if (pDated != qDated)
            return pDated ? 1 : -1;
        if (!pDated || p.entry.time == q.entry.time)
            return 0;
        return p.entry.time < q.entry.time ? -1 : 1;
    });
}

bool CSearchSortPermissions::operator()(unsigned int a, unsigned int b) const {
    const CSearchFileData& x = m_data[a];
    const CSearchFileData& y = m_data[b];
    return Ordered(DirectoryRule(x, y), x, y, [](const CSearchFileData& p, const CSearchFileData& q) {
        // Only the sign of the result matters to Ordered; texts differing just in case give 0 and
        // fall through to the name.
        return p.entry.permissions.CmpNoCase(q.entry.permissions);
    });
}

bool CSearchSortOwnerGroup::operator()(unsigned int a, unsigned int b) const {
    const CSearchFileData& x = m_data[a];
    const CSearchFileData& y = m_data[b];
    return Ordered(DirectoryRule(x, y), x, y, [](const CSearchFileData& p, const CSearchFileData& q) {
        return p.entry.ownerGroup.CmpNoCase(q.entry.ownerGroup);
    });
}

namespace {

// Any nonzero direction selects the reversed comparator. All comparators take the same arguments
// through the inherited constructor, although only the type order uses the callback.
template <typename Sort>
std::unique_ptr<CListViewSort> Make(std::vector<CSearchFileData>& data, int direction, int mode,
                                    CSearchSort::TypeText typeText) {
    if (direction)
        return std::make_unique<CReverseSort<Sort>>(data, mode, std::move(typeText));
    return std::make_unique<Sort>(data, mode, std::move(typeText));
}

} // namespace

std::unique_ptr<CListViewSort> MakeSearchSortComparator(std::vector<CSearchFileData>& data, int column,
                                                        int direction, int dirSort,
                                                        CSearchSort::TypeText typeText) {
    // The direction is needed here too: reversing a comparator also reverses its directory rule,
    // so the mode has to be chosen with that in mind.
    const int mode = DirectoryPlacement(dirSort, direction);
    switch (column) {
    case SEARCHCOL_PATH:
        return Make<CSearchSortPath>(data, direction, mode, std::move(typeText));
    case SEARCHCOL_SIZE:
        return Make<CSearchSortSize>(data, direction, mode, std::move(typeText));
    case SEARCHCOL_TYPE:
        return Make<CSearchSortType>(data, direction, mode, std::move(typeText));
    case SEARCHCOL_TIME:
        return Make<CSearchSortTime>(data, direction, mode, std::move(typeText));
    case SEARCHCOL_PERMISSIONS:
        return Make<CSearchSortPermissions>(data, direction, mode, std::move(typeText));
    case SEARCHCOL_OWNERGROUP:
        return Make<CSearchSortOwnerGroup>(data, direction, mode, std::move(typeText));
    // SEARCHCOL_NAME has no case of its own and arrives here as well.
    default:
        return Make<CSearchSortName>(data, direction, mode, std::move(typeText));
    }
}
