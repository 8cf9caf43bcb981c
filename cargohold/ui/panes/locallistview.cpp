/*
 * Shows one local directory as a virtual list and lets the user open, edit, rename, delete, upload
 * and drag its entries. m_fileData holds the records read, filtered ones included, while
 * m_rowIndex maps shown rows to record indexes, so a change to one has to be matched in the other.
 * State notifications drive the content: a directory change reads the disk again, a filter change
 * rebuilds just the rows, and a single changed entry is patched in place. Selection is carried
 * over a rebuild by name, since row numbers do not survive it. The drop target turns the row under
 * the pointer into a destination directory.
 */
#include "panes/locallistview.h"

#include "app/conditionaldialog.h"
#include "app/dialogfit.h"
#include "app/guimessagebox.h"
#include "app/inputdialog.h"
#include "app/options.h"
#include "app/messagebox.h"
#include "app/sizeformatting.h"
#include "app/timeformatter.h"
#include "filters/filtermanager.h"
#include "localfilesystem.h"
#include "messagereporter.h"
#include "panes/dragdropmanager.h"
#include "panes/droppedfiles.h"
#include "panes/editcommand.h"
#include "panes/edithandler.h"
#include "panes/edithandlerdialogs.h"
#include "panes/localconflictdlg.h"
#include "panes/localfileops.h"
#include "panes/remotedataobject.h"
#include "state/queuetarget.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <list>

namespace {

// The ".." row is an ordinary record without size, time or mode. It sits at index 0 of m_fileData
// when present, so code walking the real entries has to start at 1 then.
CLocalFileData ParentRecord() {
    CLocalFileData parent;
    parent.name = L"..";
    parent.isDirectory = true;
    return parent;
}

} // namespace

CLocalListView::CLocalListView(wxWindow* parent, CContextState* state, CQueueTarget* queue)
    : CFileListCtrl<CLocalFileData>(parent, nullptr, wxBORDER_NONE), CStateEventHandler(state), CSystemImageList(16),
      m_state(state), m_queue(queue) {
    SetName(L"listCtrl");
    if (CreateSystemImageList(16))
        SetImageList(GetSystemImageList(), wxIMAGE_LIST_SMALL);
    state->RegisterHandler(this, STATENOTIFY_LOCAL_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);
    state->RegisterHandler(this, STATENOTIFY_LOCAL_DIR_ENTRY, true);

    // The order of these calls fixes the column ids that GetCellText and the sort comparator use:
    // 0 name, 1 size, 2 type, 3 time.
    DefineColumn(_("Filename"), 0, 120, true);
    DefineColumn(_("Filesize"), 1, 80);
    DefineColumn(_("Filetype"), 0, 100);
    DefineColumn(_("Last modified"), 0, 120);
    RestoreColumnLayout(OPTION_LOCALFILELIST_COLUMN_WIDTHS, OPTION_LOCALFILELIST_COLUMN_SHOWN,
                        OPTION_LOCALFILELIST_COLUMN_ORDER);
    // Reads back the direction and column that the destructor writes to the same option.
    InitSort(OPTION_LOCALFILELIST_SORTORDER);
    LoadSortArrowImages();
    // The window takes ownership of the drop target and deletes it.
    SetDropTarget(new CLocalListViewDropTarget(this));
    EnablePrefixSearch(true);

    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CLocalListView::OnItemActivated, this);
    Bind(wxEVT_CONTEXT_MENU, &CLocalListView::OnContextMenu, this);
    Bind(wxEVT_LIST_BEGIN_DRAG, &CLocalListView::OnBeginDrag, this);
    // The flag is queueOnly; UploadSelected passes it on with each item and, negated, to the final
    // commit.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { UploadSelected(false); }, XRCID("ID_UPLOAD"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { UploadSelected(true); }, XRCID("ID_ADDTOQUEUE"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { PromptCreateDirectory(); }, XRCID("ID_MKDIR"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DeleteSelected(); }, XRCID("ID_DELETE"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { BeginRenameSelected(); }, XRCID("ID_RENAME"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OpenSelected(); }, XRCID("ID_OPEN"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EditSelected(); }, XRCID("ID_EDIT"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EnterSelectedDirectory(); }, XRCID("ID_ENTER"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_state->RefreshLocal(); }, XRCID("ID_CONTEXT_REFRESH"));
    // Nothing is read until the state announces the directory: the tab does so once the status line is attached.
}

// The sort order is saved once, when the list goes away, and is dropped if there is no options
// instance at that time.
CLocalListView::~CLocalListView() {
    if (COptions* options = COptions::Instance())
        options->SetOptionText(OPTION_LOCALFILELIST_SORTORDER, FormatSortOption({m_sortDirection, m_sortColumn}));
}

// Only the single-entry notification uses data, which holds the entry's name. The other two take
// what they need from the state or from the records already loaded.
void CLocalListView::HandleStateEvent(CContextState*, t_state_notification kind, const wxString& data, const void*) {
    switch (kind) {
    case STATENOTIFY_LOCAL_DIR:
        ShowDirectory(m_state->GetLocalDir().GetPath());
        break;
    case STATENOTIFY_FILTERS_CHANGED:
        ReapplyFilters();
        break;
    case STATENOTIFY_LOCAL_DIR_ENTRY:
        // The comparison's rows are not the list's own: the directory is read again instead.
        if (IsComparing())
            ShowDirectory(m_dir);
        else
            UpdateEntry(data);
        break;
    default:
        break;
    }
}

// Judges a record by its name, kind, size, mode and time within m_dir. A record without a valid
// time passes a null pointer, so the filters do not get to see an invalid date.
bool CLocalListView::Filtered(const CLocalFileData& record) const {
    const CFilterManager filters;
    return filters.IsItemFiltered(record.name, m_dir, record.isDirectory, record.size, true, record.mode,
                                  record.hasTime ? &record.modificationTime : nullptr);
}

// Adds one record to running totals that ShowDirectory and ReapplyFilters hand to the status bar
// in one call. A negative size counts as unknown and is not summed: files of 10, 20 and -1 give 3
// files, a total of 30 and 1 unknown.
void CLocalListView::CountRow(unsigned int index, int& files, int& dirs, std::int64_t& size, int& unknown) const {
    const CLocalFileData& record = m_fileData[index];
    if (record.isDirectory) {
        ++dirs;
    } else {
        ++files;
        if (record.size < 0)
            ++unknown;
        else
            size += record.size;
    }
}

// The incremental counterpart of CountRow: adds one record to the status bar's totals for a
// positive sign and takes it off otherwise. Replacing a record therefore needs two calls, the old
// one with -1 and the new one with 1.
void CLocalListView::CountTotals(const CLocalFileData& record, int sign) {
    if (!m_statusBar)
        return;
    if (record.isDirectory) {
        if (sign > 0)
            m_statusBar->CountDirectory();
        else
            m_statusBar->UncountDirectory();
    } else if (sign > 0) {
        m_statusBar->CountFile(record.size);
    } else {
        m_statusBar->UncountFile(record.size);
    }
}

// Reads the directory from disk and rebuilds records, rows, totals and selection. The path already
// shown means a re-read, which keeps the selection by name; another path starts at the top with
// the focus on "..". Returns whether the directory could be opened; if not, the list still shrinks
// to the parent row, or to nothing where there is none.
bool CLocalListView::ShowDirectory(const wxString& path) {
    // A label edit belongs to a row number, which the rebuild below can give to another entry.
    AbortInPlaceRename();
    SavedLocalSelection saved;
    if (path != m_dir) {
        ResetPrefixSearch();
        // Another folder ends the comparison, as on the remote side.
        if (IsComparing())
            LeaveComparison();
        ClearSelection();
        // Where the new directory has no parent row this name matches nothing, and the focus falls
        // back to row 0.
        saved.focused = L"..";
        if (GetItemCount())
            EnsureVisible(0);
        // Has to be set before the read below, because Filtered judges the records by m_dir.
        m_dir = path;
    } else {
        saved = SaveSelection();
    }
    // RestoreSelection counts the selected rows from scratch, so the old counts have to go first.
    if (m_statusBar)
        m_statusBar->ClearSelectionCounts();

    m_fileData.clear();
    m_rowIndex.clear();
    // Decides whether index 0 of both records and rows is "..". Filtering, insertion and
    // comparison rely on this flag to step past it.
    m_hasParentRow = CLocalPathName(path).HasLogicalParent();
    if (m_hasParentRow) {
        m_fileData.push_back(ParentRecord());
        m_rowIndex.push_back(0);
    }

    CLocalFileSystem fs;
    bool opened = !path.empty() && fs.BeginFindFiles(path, false);
    int files = 0, dirs = 0, unknown = 0, hidden = 0;
    std::int64_t total = 0;
    if (opened) {
        CLocalFileData record;
        bool isLink = false;
        while (fs.GetNextFile(record.name, isLink, record.isDirectory, &record.size, &record.modificationTime,
                              &record.mode)) {
            // An entry delivered without a name cannot be shown or addressed, so it enters neither
            // the records nor the counts.
            if (record.name.empty()) {
                ShowEncodingWarningOnce();
                continue;
            }
            record.hasTime = record.modificationTime.IsValid();
            // A directory has no size to show; -1 leaves its size cell blank.
            if (record.isDirectory)
                record.size = -1;
            // A negative mode is replaced by 0 before the filters see it.
            if (record.mode < 0)
                record.mode = 0;
            // Stored even when filtered, so that ReapplyFilters can bring the entry back without
            // reading the disk.
            m_fileData.push_back(record);
            if (Filtered(record)) {
                ++hidden;
            } else {
                // The index of the record just appended. With ".." at 0 and two visible files the
                // rows are 0, 1, 2; if the first file is filtered they are 0, 2.
                m_rowIndex.push_back(static_cast<unsigned int>(m_fileData.size() - 1));
                CountRow(static_cast<unsigned int>(m_fileData.size() - 1), files, dirs, total, unknown);
            }
            // Starts the next entry from defaults, so that a field the next read leaves untouched
            // does not inherit this entry's value.
            record = CLocalFileData();
        }
        fs.EndFindFiles();
    }
    // A directory that cannot be read shows no entries and no counts of the one before.
    if (m_statusBar)
        m_statusBar->SetDirectoryContents(files, dirs, total, unknown, hidden);

    // A drag may be hovering while the directory is read again. The highlight survives only if its
    // row still holds a directory.
    if (m_dropHighlightRow != -1) {
        const CLocalFileData* data = GetData(m_dropHighlightRow);
        if (!data || !data->isDirectory)
            SetDropHighlight(-1);
    }
    if (!IsComparing())
        SetItemCount(static_cast<long>(m_rowIndex.size()));
    // Sorting has to come before RestoreSelection, which turns the saved names into row numbers.
    SortList(-1, -1, false);
    if (IsComparing()) {
        // The comparison starts again from the new rows, which are also the rows it leaves to.
        m_savedRowIndex = m_rowIndex;
        RefreshComparison();
    }
    RestoreSelection(saved);
    RepaintRowsOnly(true);
    return opened;
}

// Takes the selection out of the list instead of just reading it: the selected rows and the
// focused one lose their state. A caller has to end with RestoreSelection, or the user's selection
// is gone. Filler rows are cleared but not saved, as they stand for no entry. The status bar's
// selection counts are left to the caller.
SavedLocalSelection CLocalListView::SaveSelection() {
    SavedLocalSelection saved;
    for (long row = GetFirstSelected(); row != -1; row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CLocalFileData* data = GetData(row);
        // The prefix keeps kinds apart: a selected file "a" is saved as "-a" and does not select a
        // directory "a" that has taken its place.
        if (data && data->compareMark != compareMarkFill)
            saved.selected.push_back((data->isDirectory ? L"d" : L"-") + data->name);
        // Clearing the current row does not disturb the walk, since GetNextItem searches from the
        // row after it.
        SetSelection(row, false);
    }
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focused != -1) {
        const CLocalFileData* data = GetData(focused);
        if (data && data->compareMark != compareMarkFill)
            saved.focused = data->name;
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    }
    return saved;
}

// Looks the saved names up in the present rows, so records, rows and item count have to be final
// by now. Each selected row is also added to the status bar's selection counts, which would double
// if the caller had not cleared them.
void CLocalListView::RestoreSelection(const SavedLocalSelection& saved) {
    const RestoredLocalSelection restored = MatchLocalSelection(saved, m_fileData, m_rowIndex);
    for (const int row : restored.selectedRows) {
        SetSelection(row, true);
        // The parent row may be selected again but is not counted as an entry.
        if (m_statusBar && !IsParentRow(row)) {
            const unsigned int index = m_rowIndex[row];
            if (m_fileData[index].isDirectory)
                m_statusBar->CountSelectedDirectory();
            else
                m_statusBar->CountSelectedFile(m_fileData[index].size);
        }
    }
    // Guards against a row the list does not have, such as row 0 of an empty list.
    if (restored.focusedRow >= 0 && restored.focusedRow < GetItemCount())
        SetItemState(restored.focusedRow, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

// Erases a record and, if it is shown, its row. The records behind it move down by one, so each
// larger index in m_rowIndex has to drop by one too: with rows 0, 3, 1, 2, removing record 1
// leaves 0, 2, 1.
void CLocalListView::RemoveRecord(std::size_t index) {
    // Sorting separates rows from record order, so the row has to be searched for.
    const auto row = std::find(m_rowIndex.begin(), m_rowIndex.end(), static_cast<unsigned int>(index));
    if (row != m_rowIndex.end()) {
        const long rowNumber = static_cast<long>(row - m_rowIndex.begin());
        // The selection moves up with the rows below.
        SavedLocalSelection saved = SaveSelection();
        if (m_statusBar)
            m_statusBar->ClearSelectionCounts();
        // Needs the record's kind and size, hence before the record is erased.
        CountTotals(m_fileData[index], -1);
        m_rowIndex.erase(row);
        (void)rowNumber;
        for (unsigned int& other : m_rowIndex) {
            if (other > index)
                --other;
        }
        m_fileData.erase(m_fileData.begin() + static_cast<std::ptrdiff_t>(index));
        SetItemCount(static_cast<long>(m_rowIndex.size()));
        RestoreSelection(saved);
    } else {
        // A record without row was filtered: it leaves the hidden count.
        if (m_statusBar)
            m_statusBar->SetHiddenCount(std::max(0, m_statusBar->Counts().hiddenCount - 1));
        for (unsigned int& other : m_rowIndex) {
            if (other > index)
                --other;
        }
        m_fileData.erase(m_fileData.begin() + static_cast<std::ptrdiff_t>(index));
    }
    RepaintRowsOnly(true);
}

// Brings one entry in line with the disk without reading the whole directory. An entry that is
// gone or now filtered loses its record, a shown one is updated in place, a formerly hidden one
// gets its row through ReapplyFilters, and a new one is inserted at its sorted position. Nothing
// happens before a first directory is shown, or for "..", which is not an entry of its own.
void CLocalListView::UpdateEntry(const wxString& name) {
    if (m_dir.empty() || name.empty() || name == L"..")
        return;
    auto existing = std::find_if(m_fileData.begin(), m_fileData.end(),
                                 [&name](const CLocalFileData& record) { return record.name == name; });
    if (m_hasParentRow && existing == m_fileData.begin())
        existing = std::find_if(existing + 1, m_fileData.end(),
                                [&name](const CLocalFileData& record) { return record.name == name; });

    CLocalFileData record;
    record.name = name;
    bool isLink = false;
    // Paths are formed by plain concatenation here and in the methods below, which relies on m_dir
    // ending in a separator.
    const auto type = CLocalFileSystem::GetFileInfo(m_dir + name, isLink, &record.size, &record.modificationTime,
                                                    &record.mode);
    record.isDirectory = type == CLocalFileSystem::TypeDir;
    record.hasTime = record.modificationTime.IsValid();
    if (record.isDirectory)
        record.size = -1;
    if (record.mode < 0)
        record.mode = 0;
    // Gone, unreadable or now filtered: its row goes.
    if (type == CLocalFileSystem::TypeUnknown || Filtered(record)) {
        if (existing != m_fileData.end()) {
            AbortInPlaceRename();
            // Looked up before RemoveRecord erases the row. A row that leaves because of a filter
            // is added to the hidden count, while one whose entry vanished is not.
            const bool hadRow =
                std::find(m_rowIndex.begin(), m_rowIndex.end(),
                          static_cast<unsigned int>(existing - m_fileData.begin())) != m_rowIndex.end();
            RemoveRecord(static_cast<std::size_t>(existing - m_fileData.begin()));
            if (hadRow && type != CLocalFileSystem::TypeUnknown && m_statusBar)
                m_statusBar->SetHiddenCount(m_statusBar->Counts().hiddenCount + 1);
        }
        return;
    }
    AbortInPlaceRename();

    if (existing != m_fileData.end()) {
        const unsigned int index = static_cast<unsigned int>(existing - m_fileData.begin());
        const auto rowIt = std::find(m_rowIndex.begin(), m_rowIndex.end(), index);
        if (rowIt == m_rowIndex.end()) {
            // It was filtered and no longer is: give it a row through a rebuild of the rows.
            *existing = record;
            ReapplyFilters();
            return;
        }
        const long row = static_cast<long>(rowIt - m_rowIndex.begin());
        // Selection counts and totals are both exchanged, old values off and new ones on, while
        // the old record is still there. A selected file growing from 100 to 150 bytes leaves the
        // number of files alone and raises both sizes by 50.
        if (m_statusBar) {
            if (GetItemState(row, wxLIST_STATE_SELECTED)) {
                if (existing->isDirectory)
                    m_statusBar->UncountSelectedDirectory();
                else
                    m_statusBar->UncountSelectedFile(existing->size);
                if (record.isDirectory)
                    m_statusBar->CountSelectedDirectory();
                else
                    m_statusBar->CountSelectedFile(record.size);
            }
            CountTotals(*existing, -1);
            CountTotals(record, 1);
        }
        // The type text depends on name and kind alone, so it carries over when both are the same.
        // The icon is not carried over and is looked up again at the next paint.
        if (existing->isDirectory == record.isDirectory)
            record.typeText = existing->typeText;
        *existing = record;
        // The name did not change, so a list sorted by name is not sorted again.
        if (m_sortColumn != 0)
            SortList(-1, -1, true);
        RepaintRowsOnly(false);
        return;
    }

    CountTotals(record, 1);
    // Appending leaves the existing indexes in m_rowIndex valid; only the new row has to find its
    // place.
    m_fileData.push_back(record);
    const unsigned int index = static_cast<unsigned int>(m_fileData.size() - 1);
    const std::unique_ptr<CListViewSort> sort = MakeSortComparator();
    // The parent row stays first whatever the sort, so it is kept out of the search.
    auto begin = m_rowIndex.begin();
    if (m_hasParentRow && begin != m_rowIndex.end())
        ++begin;
    // The binary search requires rows already ordered by this same comparator. With "..", a, c, e
    // shown by ascending name, a new d is inserted at row 3, between c and e.
    const auto at = std::lower_bound(begin, m_rowIndex.end(), index,
                                     [&sort](unsigned int a, unsigned int b) { return (*sort)(a, b); });
    const long inserted = static_cast<long>(at - m_rowIndex.begin());
    m_rowIndex.insert(at, index);

    // Rows below the new one keep their own selection and focus: shift the states down by one.
    std::vector<long> selectedBelow;
    // GetNextItem starts after the row it is given, so inserted - 1 makes the inserted position
    // the first one examined. For position 0 this gives -1, which searches from the top.
    for (long row = GetNextItem(inserted - 1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        selectedBelow.push_back(row);
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    // The count grows first, so that the last row's state has a row below it to move to.
    SetItemCount(static_cast<long>(m_rowIndex.size()));
    // Goes from the bottom up. With rows 3 and 4 selected, 4 moves to 5 and then 3 to 4; from the
    // top down, moving 4 would clear the state that 3 had just handed to it.
    for (auto row = selectedBelow.rbegin(); row != selectedBelow.rend(); ++row) {
        SetSelection(*row, false);
        SetSelection(*row + 1, true);
    }
    // With no focused row the value is -1, which is below any insert position, so nothing is
    // moved.
    if (focused >= inserted) {
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
        SetItemState(focused + 1, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
    RepaintRowsOnly(true);
}

// Rebuilds the rows and totals from the records in memory, without touching the disk. UpdateEntry
// also uses it to show an entry that was hidden until now.
void CLocalListView::ReapplyFilters() {
    // With no records besides the parent row, a filter has nothing to change.
    if (m_fileData.size() <= (m_hasParentRow ? 1u : 0u))
        return;
    const SavedLocalSelection saved = SaveSelection();
    if (m_statusBar)
        m_statusBar->ClearSelectionCounts();
    m_rowIndex.clear();
    std::size_t first = 0;
    if (m_hasParentRow) {
        m_rowIndex.push_back(0);
        first = 1;
    }
    int files = 0, dirs = 0, unknown = 0, hidden = 0;
    std::int64_t total = 0;
    for (std::size_t i = first; i < m_fileData.size(); ++i) {
        // A filler belongs to the comparison: it is neither a row of the plain list nor a hidden
        // entry.
        if (m_fileData[i].compareMark == compareMarkFill)
            continue;
        if (Filtered(m_fileData[i])) {
            ++hidden;
            continue;
        }
        m_rowIndex.push_back(static_cast<unsigned int>(i));
        CountRow(static_cast<unsigned int>(i), files, dirs, total, unknown);
    }
    SetItemCount(static_cast<long>(m_rowIndex.size()));
    if (m_statusBar)
        m_statusBar->SetDirectoryContents(files, dirs, total, unknown, hidden);
    SortList(-1, -1, false);
    if (IsComparing()) {
        m_savedRowIndex = m_rowIndex;
        RefreshComparison();
    }
    RestoreSelection(saved);
    RepaintRowsOnly(true);
}

// Called by row while painting, so it has to cope with rows that have no record. A size of -1 or a
// missing time gives an empty cell rather than a placeholder.
wxString CLocalListView::GetCellText(long row, int columnId) const {
    const CLocalFileData* data = GetData(row);
    if (!data)
        return wxString();
    switch (columnId) {
    case 0:
        return data->name;
    case 1:
        return data->size >= 0 ? FormatSize(data->size) : wxString();
    case 2:
        if (IsParentRow(row) || data->compareMark == compareMarkFill)
            return wxString();
        // The type is looked up when first needed and kept in the record, so a repaint does not
        // repeat the lookup. The casts are needed because the method is const while the cache is
        // not.
        if (data->typeText.empty())
            const_cast<CLocalFileData*>(data)->typeText =
                const_cast<CLocalListView*>(this)->GetFileTypeName(data->name, data->isDirectory);
        return data->typeText;
    case 3:
        return data->hasTime ? CTimeFormatter::FormatDateTime(data->modificationTime) : wxString();
    default:
        return wxString();
    }
}

// Looks the icon up on first paint and stores the answer. Storing -1 matters as well: an entry
// without an icon is then not looked up at each repaint, since only -2 triggers a lookup.
int CLocalListView::OnGetItemImage(long item) const {
    auto* self = const_cast<CLocalListView*>(this);
    CLocalFileData* data = self->GetData(item);
    if (!data)
        return -1;
    if (data->iconIndex != -2)
        return data->iconIndex;
    // The parent row passes an empty path, so its icon rests on the directory kind alone.
    const wxString path = IsParentRow(item) ? wxString() : m_dir + data->name;
    data->iconIndex = self->GetIconIndex(data->isDirectory ? 1 : 0, path, false);
    return data->iconIndex;
}

wxItemAttr* CLocalListView::OnGetItemAttr(long item) const {
    if (!GetData(item))
        return nullptr;
    // The drop highlight takes precedence over the comparison's colouring. A member is returned,
    // because the list uses the pointer after this method has ended.
    if (item == m_dropHighlightRow) {
        m_highlight = m_dropHighlightAttr;
        return &m_highlight;
    }
    return ComparisonAttr(GetData(item)->compareMark);
}

// There is no condition to check on the local side, so the message argument stays untouched.
bool CLocalListView::IsReadyToCompare(wxString*) {
    return true;
}

// A comparison starts from rows sorted by column 0 in direction 0. Any other sort is replaced
// first, so that PrepareComparison sees the rows in their final order.
void CLocalListView::BeginComparison() {
    if (m_sortColumn != 0 || m_sortDirection != 0)
        SortList(0, 0, true);
    PrepareComparison();
}

// Hands over one record per call; false marks the end and leaves the outputs as they were.
// Directories report size -1, the parent row reports no time, and hasTime is taken from the
// returned time so that the two agree.
bool CLocalListView::NextEntryForComparison(wxString& name, bool& isDirectory, std::int64_t& size, wxDateTime& time,
                                            bool& hasTime) {
    const int index = NextComparisonRecord();
    if (index < 0)
        return false;
    const CLocalFileData& record = m_fileData[index];
    name = record.name;
    isDirectory = record.isDirectory;
    size = record.isDirectory ? -1 : record.size;
    time = record.hasTime && !(m_hasParentRow && index == 0) ? record.modificationTime : wxDateTime();
    hasTime = time.IsValid();
    return true;
}

// The argument is an index into m_fileData, not a visible row number. An index past the end
// answers false here and -1 in GetRowSize.
bool CLocalListView::IsRowDirectory(unsigned int index) const {
    return index < m_fileData.size() && m_fileData[index].isDirectory;
}

std::int64_t CLocalListView::GetRowSize(unsigned int index) const {
    return index < m_fileData.size() ? m_fileData[index].size : -1;
}

// The comparator keeps a reference to m_fileData and calls back into this list for type names. It
// must not outlive the list.
std::unique_ptr<CListViewSort> CLocalListView::MakeSortComparator() {
    return MakeLocalSortComparator(m_fileData, m_sortColumn, m_sortDirection, OptionNumber(OPTION_FILELIST_DIRSORT),
                                   [this](const wxString& name, bool dir) { return GetFileTypeName(name, dir); });
}

// Accepts only hits on an item's icon, label or state icon. Elsewhere the result is -1, which the
// drop target takes to mean the shown directory.
long CLocalListView::RowAt(const wxPoint& point) {
    int flags = 0;
    const long row = HitTest(point, flags);
    if (row < 0 || !(flags & (wxLIST_HITTEST_ONITEMICON | wxLIST_HITTEST_ONITEMLABEL | wxLIST_HITTEST_ONITEMSTATEICON)))
        return -1;
    return row;
}

// Asks the state to change directory and does not touch the rows itself; the list follows through
// HandleStateEvent. A failure with a text is shown as a message, one without a text just rings the
// bell.
bool CLocalListView::ChangeDir(const wxString& name) {
    wxString error;
    if (m_state->SetLocalDir(name, &error))
        return true;
    if (!error.empty())
        ShowMessageBox(error, _("Failed to change directory"), MessageIcon::information);
    else
        wxBell();
    return false;
}

// Backward means the parent directory, not a history of visited ones; forward does nothing.
void CLocalListView::NavigateByKey(bool forward) {
    if (forward)
        return;
    if (!m_hasParentRow) {
        wxBell();
        return;
    }
    ChangeDir(L"..");
}

bool CLocalListView::OnListKey(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // An exact comparison, so Ctrl+Alt+Right, which sets two modifier flags, does not match.
    const bool altOnly = event.GetModifiers() == wxMOD_ALT;
    if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE) {
        if (!AnyRowSelected())
            wxBell();
        else
            DeleteSelected();
        return true;
    }
    if (code == WXK_F2) {
        BeginRenameSelected();
        return true;
    }
    if (code == WXK_RIGHT && altOnly) {
        // Alt+Right acts on the focused row and takes the same path as a double click, options
        // included.
        const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        if (focused != -1)
            ActivateRow(focused);
        return true;
    }
    if (code == WXK_DOWN && altOnly) {
        UploadSelected(false);
        return true;
    }
    return HandleFileListKey(event);
}

void CLocalListView::OnItemActivated(wxListEvent& event) {
    ActivateRow(event.GetIndex());
}

// With more than one row selected, the activated row is ignored and the selection is uploaded as a
// whole, unless ".." is part of it. Otherwise the double-click option for the row's kind decides.
void CLocalListView::ActivateRow(long row) {
    int selected = 0;
    bool parentSelected = false;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        ++selected;
        parentSelected = parentSelected || IsParentRow(item);
    }
    if (selected > 1) {
        if (parentSelected)
            wxBell();
        else
            UploadSelected(false);
        return;
    }
    const CLocalFileData* data = GetData(row);
    if (!data)
        return;
    if (data->isDirectory) {
        // For directories 3 only rings, 1 uploads and 2 uploads with the queue-only flag; any
        // other value enters the directory. The parent row cannot be uploaded, so it is entered
        // for 1 and 2 as well.
        const int action = OptionNumber(OPTION_DOUBLECLICK_ACTION_DIRECTORY);
        if (action == 3)
            wxBell();
        else if ((action == 1 || action == 2) && data->name != L"..")
            UploadSelected(action == 2);
        else
            ChangeDir(data->name);
        return;
    }
    if (data->compareMark == compareMarkFill) {
        wxBell();
        return;
    }
    // The numbers differ from those for directories: here 2 edits the file, and 1 is the value
    // that sets the queue-only flag.
    const int action = OptionNumber(OPTION_DOUBLECLICK_ACTION_FILE);
    if (action == 3) {
        wxBell();
        return;
    }
    if (action == 2) {
        EditSelected();
        return;
    }
    const CServerRecord* server = m_state->GetServer();
    const CServerPath remote = m_state->GetRemotePath();
    // Queueing needs a server, a known remote directory and a queue; without any one of them there
    // is no target.
    if (!server || remote.IsEmpty() || !m_queue) {
        wxBell();
        return;
    }
    m_queue->QueueFile(action == 1, false, data->name, wxString(), CLocalPathName(m_dir), remote, *server, data->size);
    m_queue->CommitQueuedItems(true);
}

// Collects the rows before queueing anything, so that a selection containing ".." ends without a
// partial upload. Fillers are passed over, since no local entry stands behind them.
void CLocalListView::UploadSelected(bool queueOnly) {
    std::vector<long> rows;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (IsParentRow(item))
            return;
        rows.push_back(item);
    }
    const CServerRecord* server = m_state->GetServer();
    if (!server || !m_queue) {
        wxBell();
        return;
    }
    bool queuedFile = false;
    for (const long row : rows) {
        const CLocalFileData* data = GetData(row);
        if (!data)
            break;
        if (data->compareMark == compareMarkFill)
            continue;
        // Fetched anew for each row, because ChangePath below modifies it. From /web, directories
        // a and b have to become /web/a and /web/b; a shared copy would turn the second into
        // /web/a/b.
        CServerPath remote = m_state->GetRemotePath();
        if (remote.IsEmpty()) {
            wxBell();
            break;
        }
        if (data->isDirectory) {
            // A name the remote path does not accept skips just this directory, whereas an unknown
            // remote path ends the loop.
            if (!remote.ChangePath(data->name))
                continue;
            CLocalPathName local(m_dir);
            local.AddSegment(data->name);
            m_queue->QueueFolder(queueOnly, false, local, remote, *server);
        } else {
            m_queue->QueueFile(queueOnly, false, data->name, wxString(), CLocalPathName(m_dir), remote, *server,
                               data->size);
            queuedFile = true;
        }
    }
    // The commit is made once after the loop and only for files; a selection of directories alone
    // goes through QueueFolder without it.
    if (queuedFile)
        m_queue->CommitQueuedItems(!queueOnly);
}

void CLocalListView::PromptCreateDirectory() {
    CInputDialog dialog;
    if (!dialog.Create(this, _("Create directory"), _("Please enter the name of the directory which should be created:")))
        return;
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString value = dialog.GetValue();
    if (value.empty()) {
        wxBell();
        return;
    }
    if (!CreateLocalDirectories(m_dir, value))
        wxBell();
    // Read again even after a failure, because part of the path may exist by then: for "a/b/c", a
    // and b can have been made although c was not.
    ShowDirectory(m_dir);
}

void CLocalListView::DeleteSelected() {
    std::list<wxString> paths;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CLocalFileData* data = GetData(item);
        // The parent row must not reach the list: m_dir + ".." names the directory above, which
        // would then be deleted with its content.
        if (!data || IsParentRow(item) || data->compareMark == compareMarkFill)
            continue;
        paths.push_back(m_dir + data->name);
    }
    if (paths.empty()) {
        wxBell();
        return;
    }
    // Asked here, so that No leaves everything as it is.
    CMessageReporter* reporter = GetMessageReporter();
    // Without a reporter nobody can be asked, and nothing is deleted.
    if (!reporter ||
        !reporter->AskYesNo(_("Really delete all selected files and/or directories?"), _("Confirmation needed")))
        return;
    std::vector<wxString> remaining;
    if (!CLocalFileSystem::RecursiveDelete(paths, nullptr, &remaining) && !remaining.empty()) {
        wxString text = _("These could not be deleted:");
        // At most ten paths are listed, so that a large failure does not produce an endless
        // message.
        for (std::size_t i = 0; i < remaining.size() && i < 10; ++i)
            text += L"\n" + remaining[i];
        ShowMessageBox(text, _("Error"), MessageIcon::error);
    }
    // Runs after a partial failure too, as some of the entries may be gone by then.
    m_state->SetLocalDir(m_dir);
}

// Requires exactly one selected row that stands for a real entry. This only opens the edit
// control; the rename on disk is done in CommitLabelEdit.
void CLocalListView::BeginRenameSelected() {
    const long row = GetFirstSelected();
    const CLocalFileData* data = row != -1 ? GetData(row) : nullptr;
    if (row == -1 || GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) != -1 || IsParentRow(row) || !data ||
        data->compareMark == compareMarkFill) {
        wxBell();
        return;
    }
    EditLabel(row);
}

// The checks are made here as well because a label edit can also begin with a click, without
// BeginRenameSelected. The directory has to be writeable, since a rename changes the directory and
// not the file.
bool CLocalListView::CanEditLabel(wxListEvent& event) {
    const long row = event.GetIndex();
    const CLocalFileData* data = GetData(row);
    return m_state->GetLocalDir().IsWriteable() && !IsParentRow(row) && data && data->compareMark != compareMarkFill;
}

// Renames on disk first and accepts the new label only if that worked; false makes the list keep
// the old text. An empty or unchanged name ends before the disk is touched.
bool CLocalListView::CommitLabelEdit(wxListEvent& event) {
    const long row = event.GetIndex();
    const wxString newName = event.GetLabel();
    if (IsParentRow(row) || newName.empty())
        return false;
    CLocalFileData* data = GetData(row);
    if (!m_state->GetLocalDir().IsWriteable() || !data || data->compareMark == compareMarkFill)
        return false;
    if (newName == data->name)
        return false;
    if (!RenameLocalEntry(m_dir, data->name, newName))
        return false;
    // Updated at once, so that the cell shows the new name before the re-read. The re-read also
    // saves the selection under this name and thus finds the entry again.
    data->name = newName;
    // The re-read runs after the toolkit has closed the edit control.
    CallAfter([this] { m_state->RefreshLocal(); });
    return true;
}

// Enters the directory whatever the double-click option says. The parent row qualifies too, as its
// record is a directory.
void CLocalListView::EnterSelectedDirectory() {
    const long row = GetFirstSelected();
    const CLocalFileData* data = row != -1 ? GetData(row) : nullptr;
    if (!data || GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) != -1 || !data->isDirectory) {
        wxBell();
        return;
    }
    ChangeDir(data->name);
}

void CLocalListView::OnContextMenu(wxContextMenuEvent& event) {
    // While a label is being edited, the event is passed on instead of opening the list's menu.
    if (GetEditControl()) {
        event.Skip();
        return;
    }
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_LOCALFILELIST"));
    if (!menu)
        return;
    // Can only take an item away: it also asks for the present state, so a later call with true
    // does not undo an earlier false. Items absent from the menu are ignored.
    auto enable = [&menu](const char* id, bool on) {
        if (wxMenuItem* item = menu->FindItem(XRCID(id)))
            item->Enable(on && item->IsEnabled());
    };
    if (!m_state->IsRemoteConnected()) {
        // The same condition as in EditSelected: without a connection, editing is offered only
        // while this option is 0.
        enable("ID_EDIT", OptionNumber(OPTION_EDIT_TRACK_LOCAL) == 0);
        enable("ID_UPLOAD", false);
        enable("ID_ADDTOQUEUE", false);
    }
    int count = 0;
    int fillers = 0;
    bool directory = false;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        ++count;
        const CLocalFileData* data = GetData(item);
        // One selected parent row is enough to disable the actions on entries, even if real
        // entries are selected along with it.
        if (!data || IsParentRow(item)) {
            for (const char* id : {"ID_UPLOAD", "ID_ADDTOQUEUE", "ID_DELETE", "ID_RENAME", "ID_OPEN", "ID_EDIT"})
                enable(id, false);
        }
        if (data && data->compareMark == compareMarkFill)
            ++fillers;
        else if (data && data->isDirectory)
            directory = true;
    }
    // Open is left out of the list below, because OpenSelected without a selection opens the shown
    // directory.
    if (count == 0 || count == fillers) {
        // In the three branches Enter is removed unless a single directory is selected, ".."
        // included.
        menu->Delete(XRCID("ID_ENTER"));
        for (const char* id : {"ID_UPLOAD", "ID_ADDTOQUEUE", "ID_DELETE", "ID_RENAME", "ID_EDIT"})
            enable(id, false);
    } else if (count > 1) {
        menu->Delete(XRCID("ID_ENTER"));
        enable("ID_RENAME", false);
    } else if (!directory) {
        menu->Delete(XRCID("ID_ENTER"));
    }
    if (directory)
        enable("ID_EDIT", false);
    PopupMenu(menu.get());
}

// Offers the selected entries as files to this program and to others. The parent row is looked for
// in a pass of its own, so that a refused drag does not start the manager.
void CLocalListView::OnBeginDrag(wxListEvent&) {
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (IsParentRow(item))
            return;
    }
    wxFileDataObject files;
    // The manager describes the running drag, so that drop targets can recognise the source list
    // and its directory. Finish has to follow on each way out, including the one where only
    // fillers were selected.
    CDragDropManager* manager = CDragDropManager::Start();
    manager->m_sourceWindow = this;
    manager->m_localDirectory = m_dir;
    bool added = false;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CLocalFileData* data = GetData(item);
        if (!data || data->compareMark == compareMarkFill)
            continue;
        files.AddFile(m_dir + data->name);
        added = true;
    }
    if (!added) {
        CDragDropManager::Finish();
        return;
    }
    wxDragResult result;
    bool handledInside = false;
    {
        // DoDragDrop handles events until the drop is over; the blocker lives exactly as long and
        // keeps label edits out of that time.
        CLabelEditBlocker blocker(*this);
        wxDropSource source(files, this);
        result = source.DoDragDrop(wxDrag_AllowMove);
        // Has to be read before Finish ends the drag. A target within the program enters itself as
        // m_targetWindow in its OnData, and the refresh below is then not needed.
        handledInside = CDragDropManager::Current() && CDragDropManager::Current()->m_targetWindow;
    }
    CDragDropManager::Finish();
    // Another program may have moved the entries away.
    if (!handledInside && (result == wxDragCopy || result == wxDragMove))
        m_state->RefreshLocal();
}

// The stored row is cleared before the old one is refreshed, so that it is drawn plain even if
// painted at once. Both rows are checked against the item count, as a re-read may have shortened
// the list since.
void CLocalListView::SetDropHighlight(int row) {
    if (row == m_dropHighlightRow)
        return;
    const int old = m_dropHighlightRow;
    m_dropHighlightRow = -1;
    if (old != -1 && old < GetItemCount())
        RefreshItem(old);
    m_dropHighlightRow = row;
    if (row != -1 && row < GetItemCount())
        RefreshItem(row);
}

// The composite owns the two objects added to it, and the base class owns the composite, so the
// members are plain pointers that are not deleted here. Remote entries are the preferred format.
CLocalListViewDropTarget::CLocalListViewDropTarget(CLocalListView* list)
    : m_list(list), m_files(new wxFileDataObject), m_remote(new CRemoteDataObject),
      m_composite(new wxDataObjectComposite) {
    m_composite->Add(m_remote, true);
    m_composite->Add(m_files);
    SetDataObject(m_composite);
}

// Gives the directory row under the pointer, or -1 when the shown directory itself is meant. While
// hovering, a selected directory of a drag that began in this list gives -1 too, so it is not
// highlighted as its own target.
long CLocalListViewDropTarget::TargetRow(wxCoord x, wxCoord y, bool forHover) const {
    const long row = m_list->RowAt(wxPoint(x, y));
    const CLocalFileData* data = row >= 0 ? m_list->GetData(row) : nullptr;
    if (!data || !data->isDirectory)
        return -1;
    if (forHover) {
        const CDragDropManager* manager = CDragDropManager::Current();
        if (manager && manager->m_sourceWindow == m_list && m_list->GetItemState(row, wxLIST_STATE_SELECTED))
            return -1;
    }
    return row;
}

// Works out the directory a drop would go to; an empty string means that no drop is possible
// there.
wxString CLocalListViewDropTarget::Destination(long row) const {
    CLocalPathName destination = m_list->m_state->GetLocalDir();
    if (row >= 0) {
        if (!destination.ChangePath(m_list->GetData(row)->name))
            return wxString();
    } else {
        const CDragDropManager* manager = CDragDropManager::Current();
        // Dropping on the free area of the directory the drag came from would put the entries
        // where they already are. A directory row of the same list remains a valid target.
        if (manager && manager->m_localDirectory == m_list->m_dir)
            return wxString();
    }
    if (!destination.IsWriteable())
        return wxString();
    return destination.GetPath();
}

// Sets the highlight and answers which action the pointer should show. The checks are made again
// in OnData, which does not rely on this answer.
wxDragResult CLocalListViewDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult def) {
    if (def == wxDragError || def == wxDragNone || def == wxDragCancel) {
        m_list->SetDropHighlight(-1);
        return def;
    }
    if (m_list->m_fileData.empty()) {
        m_list->SetDropHighlight(-1);
        return wxDragNone;
    }
    const long row = TargetRow(x, y, true);
    m_list->SetDropHighlight(static_cast<int>(row));
    if (Destination(row).empty())
        return wxDragNone;
    // Links are not made, so a proposed link is shown as a copy; OnData converts it the same way.
    return def == wxDragLink ? wxDragCopy : def;
}

void CLocalListViewDropTarget::OnLeave() {
    m_list->SetDropHighlight(-1);
}

// Returning true lets the toolkit go on to OnData, where the drop is carried out.
bool CLocalListViewDropTarget::OnDrop(wxCoord, wxCoord) {
    m_list->SetDropHighlight(-1);
    return !m_list->m_fileData.empty();
}

// Carries out a drop of local files or of remote entries. The destination is settled before the
// data is fetched, so an unwriteable target ends the drop early. The result tells the drag's
// source what became of its entries.
wxDragResult CLocalListViewDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult def) {
    if (def == wxDragError || def == wxDragNone || def == wxDragCancel)
        return def;
    if (def == wxDragLink)
        def = wxDragCopy;
    if (m_list->m_fileData.empty() || (def != wxDragCopy && def != wxDragMove))
        return wxDragError;
    CDragDropManager* manager = CDragDropManager::Current();
    // Marks the drag as handled inside the program. OnBeginDrag reads this once the drop is over
    // and leaves out its own refresh.
    if (manager)
        manager->m_targetWindow = m_list;

    const long row = TargetRow(x, y, false);
    CLocalPathName destination = m_list->m_state->GetLocalDir();
    if (row >= 0 && !destination.ChangePath(m_list->GetData(row)->name))
        return wxDragError;
    // GetData fills the composite; neither data object may be read before it has succeeded.
    if (!destination.IsWriteable() || !GetData())
        return wxDragError;

    // The received format tells which of the two objects was filled.
    if (m_composite->GetReceivedFormat() == m_files->GetFormat()) {
        CLocalConflictDialogAsker asker(m_list);
        HandleDroppedLocalFiles(*m_list->m_state, m_files->GetFilenames(), destination.GetPath(), def == wxDragCopy,
                                &asker);
        return def;
    }
    const CServerRecord* server = m_list->m_state->GetServer();
    CDragDropManager::RemoteCheck check = CDragDropManager::CheckRemotePayload(*m_remote, server);
    // Without a connected server there is nothing to download from, so even an accepted payload is
    // turned down as belonging to another server.
    if (check == CDragDropManager::RemoteCheck::accepted && !server)
        check = CDragDropManager::RemoteCheck::otherServer;
    if (check != CDragDropManager::RemoteCheck::accepted) {
        ShowMessageBox(CDragDropManager::RemoteCheckMessage(check), _("Message"));
        return wxDragNone;
    }
    // The payload carries no credentials: the download uses the record of the running drag.
    CRemoteDataPayload payload(manager->m_server, m_remote->GetSourcePath());
    for (const CRemoteDataEntry& entry : m_remote->GetEntries())
        payload.AddEntry(entry.name, entry.isDirectory, entry.size, entry.isLink);
    if (!DownloadDroppedFiles(*m_list->m_state, payload, destination.GetPath(), false))
        return wxDragNone;
    return def;
}

namespace {

void Warn(const wxString& text, const wxString& caption) {
    ShowMessageBox(text, caption, MessageIcon::warning);
}

// Folders go to the desktop's opener as a file URL, the opener started from an argument vector; the toolkit's
// own way, which hands over a plain path, only when there is no opener in PATH.
void OpenInDesktop(const wxString& path) {
    const wxString url = LocalPathToUrl(path);
    wxString opener = L"xdg-open";
    if (ExpandProgramPath(opener) && LaunchProgram({opener, url}))
        return;
    wxLaunchDefaultBrowser(url);
}

// Any answer other than Yes counts as no.
bool AskYesNo(const wxString& text, const wxString& caption, long icon) {
    return CDialogFit::MessageBox(text, caption, icon | wxYES_NO) == wxYES;
}

// More than ten entries at once only after the question (dialog 8, which the user may have silenced).
bool ConfirmMany(wxWindow* parent, std::size_t count, const wxString& text) {
    if (count <= 10)
        return true;
    CConditionalDialog dialog(parent, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
    dialog.SetTitle(_("Confirmation needed"));
    dialog.AddText(text);
    return dialog.Run();
}

} // namespace

// Opens the selected entries on the desktop, or the shown directory if nothing is selected. A
// selected ".." ends the whole action, whereas a file that fails later gets its own message and
// the loop goes on.
void CLocalListView::OpenSelected() {
    if (GetFirstSelected() == -1) {
        OpenInDesktop(m_dir);
        return;
    }
    // Copies rather than pointers, because the dialogs below handle events, during which a re-read
    // can replace m_fileData.
    std::vector<CLocalFileData> records;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (IsParentRow(item)) {
            wxBell();
            return;
        }
        const CLocalFileData* data = GetData(item);
        if (data && data->compareMark != compareMarkFill)
            records.push_back(*data);
    }
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler || records.empty()) {
        wxBell();
        return;
    }
    if (!ConfirmMany(this, records.size(),
                     _("You have selected more than 10 files or directories to open, do you really want to continue?")))
        return;
    for (const CLocalFileData& record : records) {
        if (record.isDirectory) {
            CLocalPathName path(m_dir);
            if (!path.ChangePath(record.name))
                wxBell();
            else
                OpenInDesktop(path.GetPath());
            continue;
        }
        const wxString file = m_dir + record.name;
        COpenCommand command = handler->Associations().GetSystemAssociation(file);
        // For names such as ".profile", whose only dot is the first character, a missing system
        // association is followed by a second lookup. ".profile.bak" has another dot and is left
        // out.
        if (command.empty() && record.name.Find(L'.') == 0 && record.name.find(L'.', 1) == wxString::npos)
            command = handler->Associations().GetOpenCommand(file);
        command = handler->Associations().WithWindow(command, file);
        if (command.empty()) {
            Warn(wxString::Format(_("The file '%s' could not be opened:\nNo program has been associated on your system "
                                    "with this file type."),
                                  file),
                 _("Opening failed"));
        } else if (!command.programExists) {
            Warn(wxString::Format(_("The file '%s' cannot be opened:\nThe associated program (%s) could not be "
                                    "found.\nPlease check your filetype associations."),
                                  file, command.command),
                 _("Cannot edit file"));
        } else if (!handler->Launch(command)) {
            Warn(wxString::Format(_("The file '%s' could not be opened:\nThe associated command failed"), file),
                 _("Opening failed"));
        }
    }
}

// Works in two stages. Connection, selection and number of files are checked first, and a failure
// there ends the action; after that each file is checked by itself, and a failure skips just that
// file.
void CLocalListView::EditSelected() {
    // Without a connection, and with the tracking option at 0, both stay default-constructed and
    // reach RegisterFile that way.
    CServerRecord server;
    CServerPath remotePath;
    if (const CServerRecord* current = m_state->GetServer()) {
        server = *current;
        remotePath = m_state->GetRemotePath();
        if (remotePath.IsEmpty()) {
            Warn(_("Cannot edit file, remote path unknown."), _("Editing failed"));
            return;
        }
    } else if (OptionNumber(OPTION_EDIT_TRACK_LOCAL)) {
        Warn(_("Cannot edit file, not connected to any server."), _("Editing failed"));
        return;
    }

    std::vector<CLocalFileData> records;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CLocalFileData* data = GetData(item);
        // A real directory or the parent row refuses the whole edit. Fillers are passed over, even
        // those marked as directories.
        if (IsParentRow(item) || (data && data->isDirectory && data->compareMark != compareMarkFill)) {
            wxBell();
            return;
        }
        if (data && data->compareMark != compareMarkFill)
            records.push_back(*data);
    }
    CEditHandler* handler = CEditHandler::Instance();
    if (!handler || records.empty()) {
        wxBell();
        return;
    }
    if (!ConfirmMany(this, records.size(),
                     _("You have selected more than 10 files for editing, do you really want to continue?")))
        return;

    for (const CLocalFileData& record : records) {
        const wxString file = m_dir + record.name;
        bool executedDirectly = false;
        bool programExists = false;
        wxString command = handler->CanOpen(EDITKIND_LOCAL, file, executedDirectly, programExists);
        if (command.empty()) {
            CNewAssociationDialog dialog(this);
            // Cancelling the dialog skips this file only.
            if (!dialog.Run(record.name))
                continue;
            // Asked again because the first answer had no command, and the two flags have to
            // describe the newly chosen program.
            command = handler->CanOpen(EDITKIND_LOCAL, file, executedDirectly, programExists);
            if (command.empty()) {
                Warn(wxString::Format(_("The file '%s' could not be opened:\nNo program has been associated on your "
                                        "system with this file type."),
                                      file),
                     _("Opening failed"));
                continue;
            }
        }
        if (!programExists) {
            Warn(wxString::Format(_("The file '%s' cannot be opened:\nThe associated program (%s) could not be "
                                    "found.\nPlease check your filetype associations."),
                                  file, command),
                 _("Cannot edit file"));
            continue;
        }
        // Asked for each such file, before anything is started; a No goes on to the next file.
        if (executedDirectly &&
            !AskYesNo(_("The selected file would be executed directly.\nThis can be dangerous and damage your "
                        "system.\nDo you really want to continue?"),
                      _("Dangerous filetype"), wxICON_EXCLAMATION)) {
            wxBell();
            continue;
        }
        // A file already being edited is only reopened and not registered a second time, and one
        // in transfer is left alone. Any other state registers it as a new local edit.
        switch (handler->QueryFileState(file)) {
        case EDITSTATE_EDIT:
            if (AskYesNo(wxString::Format(_("A file with that name is already being edited. Do you want to reopen "
                                            "'%s'?"),
                                          file),
                         _("Selected file already being edited"), wxICON_QUESTION))
                handler->StartEditing(file);
            else
                wxBell();
            break;
        case EDITSTATE_UPLOAD:
        case EDITSTATE_UPLOAD_AND_UNEDIT:
            Warn(_("A file with that name is already being transferred."), _("Cannot view/edit selected file"));
            break;
        default: {
            // Handed over as a separate copy, so that the message below still has the full path
            // whatever RegisterFile does with its argument.
            wxString name = file;
            if (!handler->RegisterFile(EDITKIND_LOCAL, name, remotePath, server))
                Warn(wxString::Format(_("The file '%s' could not be opened:\nThe associated command failed"), file),
                     _("Opening failed"));
            break;
        }
        }
    }
}
