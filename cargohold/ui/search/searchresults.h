#ifndef CARGOHOLD_UI_SEARCHRESULTS_H
#define CARGOHOLD_UI_SEARCHRESULTS_H

#include "app/localnames.h"
#include "direntry.h"
#include "panes/filelistsort.h"
#include "serverpath.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

// One result of the remote search: the entry as listed and the directory that holds it. Results of one
// listing share that listing's path body. GUI thread only.
struct CSearchFileData {
    int iconIndex = -2; // -2 not looked up yet (files); directories get the folder icon when made
    wxString typeText;  // empty until computed
    int compareMark = 0; // the file lists' comparison mark; never set in the search list
    CServerPath path;
    CDirentry entry;
};

// The search list's columns, in the order they are defined.
enum t_search_column {
    SEARCHCOL_NAME = 0,
    SEARCHCOL_PATH,
    SEARCHCOL_SIZE,
    SEARCHCOL_TYPE,
    SEARCHCOL_TIME,
    SEARCHCOL_PERMISSIONS,
    SEARCHCOL_OWNERGROUP,
    SEARCHCOL_COUNT
};

// The name a result's type text is computed from: VMS version suffixes dropped on VMS paths.
wxString SearchTypeName(const CSearchFileData& record);

// The comparators of the search list. Each answers whether record a comes before record b; the type order
// fills missing type texts through its callback, so the records are not const.
class CSearchSort : public CListViewSort {
public:
    using TypeText = std::function<const wxString&(CSearchFileData& record)>;
    // directoryMode: 0 directories first, 1 files first, 2 mixed (from DirectoryPlacement).
    CSearchSort(std::vector<CSearchFileData>& data, int directoryMode, TypeText typeText = TypeText())
        : m_data(data), m_mode(directoryMode), m_typeText(std::move(typeText)) {}

protected:
    // -1 a first, 1 b first, 0 the directory mode does not decide.
    int DirectoryRule(const CSearchFileData& a, const CSearchFileData& b) const;
    static bool NameBefore(const CSearchFileData& a, const CSearchFileData& b) {
        return a.entry.name.compare(b.entry.name) < 0;
    }

    std::vector<CSearchFileData>& m_data;
    int m_mode;
    TypeText m_typeText;
};

// By name, code point by code point.
class CSearchSortName : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// By path, then name; directories are never grouped.
class CSearchSortPath : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// By size (-1 first), then name.
class CSearchSortSize : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// By type text without case, then name.
class CSearchSortType : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// By undated first, then time, then name.
class CSearchSortTime : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// By permissions text without case, then name.
class CSearchSortPermissions : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// By owner/group text without case, then name.
class CSearchSortOwnerGroup : public CSearchSort {
public:
    using CSearchSort::CSearchSort;
    bool operator()(unsigned int a, unsigned int b) const override;
};

// The comparator of a column and direction (1 descending: the reversed comparator) under "Filelist directory
// sort" (dirSort); an unknown column sorts by name.
std::unique_ptr<CListViewSort> MakeSearchSortComparator(std::vector<CSearchFileData>& data, int column,
                                                        int direction, int dirSort,
                                                        CSearchSort::TypeText typeText);

#endif
