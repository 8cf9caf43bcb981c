/*
 * Shows search results as a virtual list: each visible cell and icon is worked out from a record
 * when asked for. The collector is bound to the two vectors behind the list, the records and the
 * row order, and once it has added to them RecordsAdded brings count, sorting and display up to
 * date. Type texts and icon indexes are looked up on first use and kept in the record, so painting
 * and sorting share them.
 */
#include "search/searchfilelist.h"

#include "app/sizeformatting.h"
#include "app/timeformatter.h"

#include <wx/intl.h>

// Base classes are constructed before members, so both vectors already exist when the collector is
// given them.
CSearchDialogFileList::CSearchDialogFileList(wxWindow* parent, CContextState*)
    : CFileListCtrl<CSearchFileData>(parent, nullptr, wxBORDER_SUNKEN), CSystemImageList(16),
      m_collector(m_fileData, m_rowIndex) {
    SetName(L"listCtrl");
    m_hasParentRow = false;
    if (CreateSystemImageList(16))
        SetImageList(GetSystemImageList(), wxIMAGE_LIST_SMALL);
    m_collector.SetFolderIcon(GetIconIndex(1));
    LoadSortArrowImages();

    // The order of these calls must match t_search_column, because GetCellText picks its text by
    // that number.
    DefineColumn(_("Filename"), wxLIST_FORMAT_LEFT, 130, true);
    DefineColumn(_("Path"), wxLIST_FORMAT_LEFT, 130);
    DefineColumn(_("Filesize"), wxLIST_FORMAT_RIGHT, 75);
    DefineColumn(_("Filetype"), wxLIST_FORMAT_LEFT, 80);
    DefineColumn(_("Last modified"), wxLIST_FORMAT_LEFT, 120);
    DefineColumn(_("Permissions"), wxLIST_FORMAT_LEFT, 80);
    DefineColumn(_("Owner/Group"), wxLIST_FORMAT_LEFT, 80);
    RestoreColumnLayout(OPTION_SEARCH_COLUMN_WIDTHS, OPTION_SEARCH_COLUMN_SHOWN, OPTION_SEARCH_COLUMN_ORDER);
    InitSort(OPTION_SEARCH_SORTORDER);
}

CSearchDialogFileList::~CSearchDialogFileList() {
    // Without an options object the sort order and column layout are simply not stored.
    if (COptions* options = COptions::Instance()) {
        options->SetOptionText(OPTION_SEARCH_SORTORDER, FormatSortOption({m_sortDirection, m_sortColumn}));
        StoreColumnLayout(OPTION_SEARCH_COLUMN_WIDTHS, OPTION_SEARCH_COLUMN_SHOWN, OPTION_SEARCH_COLUMN_ORDER);
    }
}

void CSearchDialogFileList::Clear() {
    // The selection goes first, while the rows it refers to still exist.
    ClearSelection();
    m_fileData.clear();
    m_rowIndex.clear();
    SetItemCount(0);
    RepaintRowsOnly(true);
}

void CSearchDialogFileList::RecordsAdded() {
    // The new rows must be counted before sorting; the two -1 arguments keep the current column
    // and direction.
    SetItemCount(static_cast<long>(m_rowIndex.size()));
    SortList(-1, -1, true);
    RepaintRowsOnly(false);
}

std::vector<unsigned int> CSearchDialogFileList::SelectedRecords() const {
    std::vector<unsigned int> selected;
    for (long row = GetFirstSelected(); row != -1; row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        // Rows are positions on screen, the result holds record indexes: with m_rowIndex {4, 1, 3}
        // and rows 0 and 2 selected it is {4, 3}.
        if (row < static_cast<long>(m_rowIndex.size()))
            selected.push_back(m_rowIndex[row]);
    }
    return selected;
}

// The returned reference points into the record, so it must not be kept across a change to the
// record vector.
const wxString& CSearchDialogFileList::TypeTextOf(CSearchFileData& record) {
    if (record.typeText.empty())
        record.typeText = GetFileTypeName(SearchTypeName(record), record.entry.is_dir());
    return record.typeText;
}

wxString CSearchDialogFileList::GetCellText(long row, int columnId) const {
    // The cast is needed because painting is const, yet the type column may fill the record's
    // cached text.
    auto* self = const_cast<CSearchDialogFileList*>(this);
    CSearchFileData* data = self->GetData(row);
    if (!data)
        return wxString();
    const CDirentry& entry = data->entry;
    switch (columnId) {
    case SEARCHCOL_NAME:
        return entry.name;
    case SEARCHCOL_PATH:
        return data->path.GetPath();
    case SEARCHCOL_SIZE:
        // A negative size gives a blank cell, while an empty file still shows its size of 0.
        return entry.is_dir() || entry.size < 0 ? wxString() : FormatSize(entry.size);
    case SEARCHCOL_TYPE:
        return self->TypeTextOf(*data);
    case SEARCHCOL_TIME:
        if (!entry.has_date())
            return wxString();
        return entry.has_time() ? CTimeFormatter::FormatDateTime(entry.time) : CTimeFormatter::FormatDate(entry.time);
    case SEARCHCOL_PERMISSIONS:
        return entry.permissions;
    case SEARCHCOL_OWNERGROUP:
        return entry.ownerGroup;
    default:
        return wxString();
    }
}

int CSearchDialogFileList::OnGetItemImage(long item) const {
    auto* self = const_cast<CSearchDialogFileList*>(this);
    CSearchFileData* data = self->GetData(item);
    if (!data)
        return -1;
    // Directories received their icon from the collector, so only files reach this lookup, once
    // each unless it yields -2 again.
    if (data->iconIndex == -2)
        data->iconIndex = self->GetIconIndex(0, data->entry.name, false);
    return data->iconIndex;
}

std::unique_ptr<CListViewSort> CSearchDialogFileList::MakeSortComparator() {
    COptions* options = COptions::Instance();
    const int dirSort = options ? options->GetOptionNumber(OPTION_FILELIST_DIRSORT) : 0;
    // The comparator refers to m_fileData and calls back into this list, so it must not outlive
    // the list.
    return MakeSearchSortComparator(m_fileData, m_sortColumn, m_sortDirection, dirSort,
                                    [this](CSearchFileData& record) -> const wxString& { return TypeTextOf(record); });
}
