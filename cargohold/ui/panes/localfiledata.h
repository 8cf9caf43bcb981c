#ifndef CARGOHOLD_UI_LOCALFILEDATA_H
#define CARGOHOLD_UI_LOCALFILEDATA_H

#include "panes/filelistsort.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One loaded entry of the local file list, and the list's comparators per column and the carrying of its
// selection across a re-read. GUI thread only.
struct CLocalFileData {
    int iconIndex = -2; // -2 not looked up yet, -1 none
    wxString typeText;
    int compareMark = 0; // 1 marks the comparison's filler record
    wxString name;
    bool isDirectory = false;
    std::int64_t size = -1;
    bool hasTime = false;
    wxDateTime modificationTime;
    int mode = 0;
};

enum { compareMarkFill = 1 };

class CLocalListViewSort : public CListViewSort {
public:
    CLocalListViewSort(const std::vector<CLocalFileData>& data, int directoryPlacement)
        : m_data(data), m_placement(directoryPlacement) {}

protected:
    // 1: a before b, -1: after, 0: the directory rule does not decide.
    int DirectoryRule(const CLocalFileData& x, const CLocalFileData& y) const;
    static bool NameBefore(const CLocalFileData& x, const CLocalFileData& y) { return x.name.compare(y.name) < 0; }

    const std::vector<CLocalFileData>& m_data;
    int m_placement;
};

class CLocalListViewSortName : public CLocalListViewSort {
public:
    using CLocalListViewSort::CLocalListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

class CLocalListViewSortSize : public CLocalListViewSort {
public:
    using CLocalListViewSort::CLocalListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

class CLocalListViewSortTime : public CLocalListViewSort {
public:
    using CLocalListViewSort::CLocalListViewSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// Fills the missing type texts it compares, hence the records it is given are not const.
class CLocalListViewSortType : public CLocalListViewSort {
public:
    using TypeName = std::function<wxString(const wxString& name, bool isDirectory)>;
    CLocalListViewSortType(std::vector<CLocalFileData>& data, int directoryPlacement, TypeName typeName)
        : CLocalListViewSort(data, directoryPlacement), m_records(data), m_typeName(std::move(typeName)) {}
    bool operator()(unsigned int a, unsigned int b) const override;

private:
    std::vector<CLocalFileData>& m_records;
    TypeName m_typeName;
};

// The comparator for a column (0 name, 1 size, 2 type, 3 time) and direction under "Filelist directory sort".
std::unique_ptr<CListViewSort> MakeLocalSortComparator(std::vector<CLocalFileData>& data, int column, int direction,
                                                       int dirSort, CLocalListViewSortType::TypeName typeName);

// A selection kept by name and kind ("d" + name for a directory, "-" + name for a file) across a re-read.
struct SavedLocalSelection {
    std::vector<wxString> selected;
    wxString focused;
};

// Which rows to select again and which to focus. Every kept entry that still exists is found, also after
// entries that vanished or moved; the focus goes to the named row, else the first selected one, else row 0.
struct RestoredLocalSelection {
    std::vector<int> selectedRows;
    int focusedRow = -1;
};
RestoredLocalSelection MatchLocalSelection(const SavedLocalSelection& saved, const std::vector<CLocalFileData>& data,
                                           const std::vector<unsigned int>& rowIndex);

#endif
