#ifndef CARGOHOLD_UI_SEARCHCOLLECTOR_H
#define CARGOHOLD_UI_SEARCHCOLLECTOR_H

#include "directorylisting.h"
#include "filters/filtermanager.h"
#include "search/searchresults.h"

#include <deque>
#include <functional>
#include <set>
#include <vector>

// Turns the listings of a remote search into result records: every entry that matches the search's
// conditions, each listing once however often it arrives. The records and their display order belong to the
// caller (the result list, or the command-line search). GUI thread only.
class CSearchCollector {
public:
    CSearchCollector(std::vector<CSearchFileData>& records, std::vector<unsigned int>& rowIndex)
        : m_records(records), m_rowIndex(rowIndex) {}

    // A new search: no records, no visited listing, these conditions (their expressions compiled already).
    void Start(const CFilterRule& filter);
    void SetFolderIcon(int icon) { m_folderIcon = icon; }

    // Appends the matching entries of a listing and answers how many; nothing for a failed listing or one
    // whose path was collected before. Each new record is handed to counted (the status bar's totals).
    size_t Collect(const CDirListing& listing, const std::function<void(const CSearchFileData&)>& counted = {});

    bool WasVisited(const CServerPath& path) const { return m_visited.count(path) != 0; }
    const CFilterRule& GetFilter() const { return m_filter; }

private:
    std::vector<CSearchFileData>& m_records;
    std::vector<unsigned int>& m_rowIndex;
    std::set<CServerPath> m_visited;
    CFilterRule m_filter;
    int m_folderIcon = -1;
};

// The order in which a search without the tab's recursive operation visits a tree (the command-line search):
// the start directory, then every subdirectory found, each once. Directories whose names could lead out of
// the listed directory are not entered; linked directories are listed but not descended into. GUI thread only.
class CSearchWalk {
public:
    void Start(const CServerPath& root);
    // The next directory to list; false when the walk is over.
    bool Next(CServerPath& path);
    // Queues the subdirectories of the listing of the directory Next gave last.
    void AddSubdirectories(const CDirListing& listing);
    size_t Pending() const { return m_pending.size(); }

private:
    struct Entry {
        CServerPath path;
        bool descend = true;
    };
    std::deque<Entry> m_pending;
    std::set<CServerPath> m_queued;
    bool m_descendCurrent = false;
};

// Whether a name taken from a listing may become a local file or directory name, or a segment of a remote
// path: not empty, not "." or "..", and without "/" or NUL.
bool IsSafeListingName(const wxString& name);

#endif
