/*
 * Holds the two halves of a remote search: CSearchWalk decides which directory is listed next, and
 * CSearchCollector turns each listing that arrives into result records. The caller drives both by
 * taking a path from Next, having it listed, and passing the listing to Collect and
 * AddSubdirectories before calling Next again. Each half keeps its own set of paths, so collecting
 * and walking do not depend on each other.
 */
#include "search/searchcollector.h"

#include <algorithm>

void CSearchCollector::Start(const CFilterRule& filter) {
    m_records.clear();
    m_rowIndex.clear();
    m_visited.clear();
    m_filter = filter;
}

size_t CSearchCollector::Collect(const CDirListing& listing,
                                 const std::function<void(const CSearchFileData&)>& counted) {
    // The failure test comes first, so a failed listing does not mark its path as visited and a
    // later good one is still collected.
    if (listing.m_failed || !m_visited.insert(listing.m_path).second)
        return 0;
    const unsigned int count = listing.GetEntryCount();
    // Room for the whole listing, growing geometrically: an exact reserve per listing would copy every
    // earlier result again for each directory.
    const size_t needed = m_records.size() + count;
    if (m_records.capacity() < needed) {
        m_records.reserve(std::max(needed, 2 * m_records.capacity()));
        m_rowIndex.reserve(std::max(needed, 2 * m_rowIndex.capacity()));
    }
    // Without conditions every entry is taken, and neither the path text nor the filter is needed.
    const bool everything = m_filter.conditions.empty();
    const wxString pathText = everything ? wxString() : listing.m_path.GetPath();
    size_t added = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const CDirentry& entry = listing[i];
        if (!everything &&
            !m_filter.Matches(entry.name, pathText, entry.is_dir(), entry.size, 0,
                              entry.has_date() ? &entry.time : nullptr))
            continue;
        CSearchFileData record;
        record.iconIndex = entry.is_dir() ? m_folderIcon : -2;
        record.path = listing.m_path;
        record.entry = entry;
        // The index is taken before the record is appended and so points at it; new rows go to the
        // end of the display order.
        m_rowIndex.push_back(static_cast<unsigned int>(m_records.size()));
        m_records.push_back(std::move(record));
        if (counted)
            counted(m_records.back());
        ++added;
    }
    return added;
}

bool IsSafeListingName(const wxString& name) {
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (const wxUniChar c : name) {
        if (c == '/' || c == 0)
            return false;
    }
    return true;
}

// An empty root leaves nothing pending, which also serves to cancel a walk.
void CSearchWalk::Start(const CServerPath& root) {
    m_pending.clear();
    m_queued.clear();
    m_descendCurrent = false;
    if (root.IsEmpty())
        return;
    m_pending.push_back({root, true});
    m_queued.insert(root);
}

bool CSearchWalk::Next(CServerPath& path) {
    if (m_pending.empty())
        return false;
    path = m_pending.front().path;
    // Kept for AddSubdirectories, which must be called before the next Next replaces it.
    m_descendCurrent = m_pending.front().descend;
    m_pending.pop_front();
    return true;
}

void CSearchWalk::AddSubdirectories(const CDirListing& listing) {
    if (!m_descendCurrent || listing.m_failed)
        return;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        const CDirentry& entry = listing[i];
        if (!entry.is_dir() || !IsSafeListingName(entry.name))
            continue;
        CServerPath path = listing.m_path;
        // Inserting into the set when queueing, not when visiting, keeps a directory from waiting
        // twice.
        if (!path.AddSegment(entry.name) || !m_queued.insert(path).second)
            continue;
        // A link is listed itself, but its subdirectories are not queued, so a link back up the
        // tree cannot make the walk endless.
        m_pending.push_back({path, !entry.is_link()});
    }
}
