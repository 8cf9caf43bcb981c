#ifndef CARGOHOLD_UI_REMOTELISTDATA_H
#define CARGOHOLD_UI_REMOTELISTDATA_H

#include "directorylisting.h"
#include "panes/filelistatustext.h"
#include "panes/filelistsort.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The remote file list below its window: its row records, its six comparators, the records and row index made
// from a listing, the selection carried by name across a rebuild, and the in-place update of large listings.
// The list window (CRemoteListView) owns the vectors this works on. GUI thread only.

// One row record of the remote list; everything else is read from the listing: record i is entry i, the record
// after the last entry is "..", comparison fillers follow it.
struct CGenericFileData {
    int iconIndex = -2; // -2 not looked up yet, -1 none
    wxString typeText;
    int compareMark = 0;
};

// Base of the remote comparators over record indexes of entries of one listing.
class CRemoteListViewSort : public CListViewSort {
public:
    CRemoteListViewSort(const CDirListing& listing, int directoryPlacement)
        : m_listing(listing), m_placement(directoryPlacement) {}

protected:
    // 1: a before b, -1: after, 0: the directory placement does not decide.
    int DirectoryRule(const CDirentry& a, const CDirentry& b) const;
    static bool NameBefore(const CDirentry& a, const CDirentry& b) { return a.name.compare(b.name) < 0; }
    // Case-insensitive, by lower-cased character over the common length, then the shorter first.
    static int CompareNoCase(const wxString& a, const wxString& b);

    const CDirListing& m_listing;
    int m_placement;
};

class CRemoteListViewSortName : public CRemoteListViewSort {
public:
    using CRemoteListViewSort::CRemoteListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

class CRemoteListViewSortSize : public CRemoteListViewSort {
public:
    using CRemoteListViewSort::CRemoteListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

class CRemoteListViewSortTime : public CRemoteListViewSort {
public:
    using CRemoteListViewSort::CRemoteListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

class CRemoteListViewSortPermissions : public CRemoteListViewSort {
public:
    using CRemoteListViewSort::CRemoteListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

class CRemoteListViewSortOwnerGroup : public CRemoteListViewSort {
public:
    using CRemoteListViewSort::CRemoteListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// Fills the type texts it compares, hence the records are not const.
class CRemoteListViewSortType : public CRemoteListViewSort {
public:
    using TypeName = std::function<wxString(const wxString& name, bool isDirectory)>;
    CRemoteListViewSortType(const CDirListing& listing, int directoryPlacement, std::vector<CGenericFileData>& data,
                            TypeName typeName)
        : CRemoteListViewSort(listing, directoryPlacement), m_data(data), m_typeName(std::move(typeName)) {}
    bool operator()(unsigned int a, unsigned int b) const override;

private:
    const wxString& TypeText(unsigned int index) const;

    std::vector<CGenericFileData>& m_data;
    TypeName m_typeName;
};

// The comparator for a column (0 name, 1 size, 2 type, 3 time, 4 permissions, 5 owner/group) and direction
// (1 descending) under "Filelist directory sort" (dirSort).
std::unique_ptr<CListViewSort> MakeRemoteSortComparator(const CDirListing& listing, std::vector<CGenericFileData>& data,
                                                        int column, int direction, int dirSort,
                                                        CRemoteListViewSortType::TypeName typeName);

// The type text of an entry: a VMS server's names are looked up without their revision.
wxString RemoteTypeText(const CDirentry& entry, int serverType, const CRemoteListViewSortType::TypeName& typeName);

// The records and row index of the remote list, and what can be done to them without a window.
class CRemoteListRows {
public:
    // True hides the entry.
    using Filter = std::function<bool(const CDirentry& entry)>;
    using MakeSort = std::function<std::unique_ptr<CListViewSort>()>;

    CRemoteListRows(std::vector<CGenericFileData>& records, std::vector<unsigned int>& rowIndex)
        : m_records(records), m_rowIndex(rowIndex) {}

    void SetDirectoryIcon(int index) { m_directoryIcon = index; }
    const std::shared_ptr<CDirListing>& Listing() const { return m_listing; }
    void SetListing(std::shared_ptr<CDirListing> listing) { m_listing = std::move(listing); }

    // Records for every entry and "..", rows (unsorted, ".." first) for those the filter leaves; the totals go
    // into counts (selection counts untouched). Without a listing nothing is left.
    void Rebuild(std::shared_ptr<CDirListing> listing, const Filter& filter, CFilelistCounts& counts);
    // Rows again from the records, with the filter.
    void Refilter(const Filter& filter, CFilelistCounts& counts);

    // "d" + name for a directory row, "-" + name for a file row, ".." for row 0, empty for fillers.
    wxString SelectionKey(std::size_t row) const;
    bool IsEntryRow(std::size_t row) const;

    // The in-place update of a large listing of the same directory; false when it needs a full rebuild. The
    // selection (one flag per row) moves with the rows; counts (when given) follow.
    bool TryFastUpdate(std::shared_ptr<CDirListing> listing, int sortColumn, bool filtersEnabled,
                       const Filter& filter, const MakeSort& makeSort, std::vector<bool>& selected,
                       CFilelistCounts* counts);
    void ApplyAddedEntries(std::shared_ptr<CDirListing> listing, const Filter& filter, const MakeSort& makeSort,
                           std::vector<bool>& selected, CFilelistCounts* counts);
    void ApplyRemovedEntries(std::shared_ptr<CDirListing> listing, std::vector<bool>& selected,
                             CFilelistCounts* counts);

private:
    CGenericFileData RecordFor(const CDirentry& entry) const;
    void RecountRows(const std::vector<bool>& selected, CFilelistCounts& counts) const;
    static void Count(const CDirentry& entry, CFilelistCounts& counts, int sign);

    std::vector<CGenericFileData>& m_records;
    std::vector<unsigned int>& m_rowIndex;
    std::shared_ptr<CDirListing> m_listing;
    int m_directoryIcon = -1;
};

// A selection kept by name and kind across a rebuild of the rows.
struct SavedRemoteSelection {
    std::vector<wxString> selected; // SelectionKey of each selected row, in row order
    wxString focused;               // the focused entry's name, ".." for row 0
};
struct RestoredRemoteSelection {
    std::vector<std::size_t> selectedRows;
    long focusedRow = -1;
};
// Every kept entry that still exists is selected again, wherever it moved and whatever vanished before it; the
// focus goes to the named row, else to the first selected one, else to row 0.
RestoredRemoteSelection MatchRemoteSelection(const SavedRemoteSelection& saved, const CRemoteListRows& rows,
                                             std::size_t rowCount);



// The entries of the remote list's context menu ("ID_MENU_REMOTEFILELIST") for a selection.
enum class MenuEntryState { removed, off, on };
struct RemoteMenuInput {
    bool connectedAndIdle = false;
    bool parentSelected = false;
    int selectedWithRecord = 0; // selected rows that have a record, fillers included
    int files = 0;              // selected entry rows that are files
    int directories = 0;        // and directories
    bool localDirSet = false;
};
struct RemoteMenuDecision {
    MenuEntryState enter, download, mkdir, remove, rename, chmod, edit, getUrl, refresh;
};
RemoteMenuDecision DecideRemoteMenu(const RemoteMenuInput& input);

#endif
