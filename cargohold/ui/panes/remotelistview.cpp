/*
 * Shows the remote directory as a virtual list: each row leads through m_rowIndex to a record of
 * the current listing, and the index one past the last record stands for "..". State notifications
 * bring listings and filter changes, which patch or rebuild the rows, sort them and put the
 * selection back by name. User actions read the selected rows back into entries and turn them into
 * queue items, recursive walks or directory changes. The drop target at the end turns drops into
 * uploads or server-side renames. Entry pointers lead into the listing held by m_rows, so they
 * last no longer than that listing.
 */
#include "panes/remotelistview.h"

#include "app/localnames.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "app/sizeformatting.h"
#include "app/timeformatter.h"
#include "commands.h"
#include "filters/filtermanager.h"
#include "messagereporter.h"
#include "panes/dragdropmanager.h"
#include "panes/droppedfiles.h"
#include "panes/remotedataobject.h"
#include "state/commandqueue.h"
#include "state/queuetarget.h"
#include "state/recursiveoperation.h"
#include "state/tabengine.h"

#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <unistd.h>

namespace {

// The highest position of the message; PositionInfoText moves it further down when the first row
// reaches below it.
constexpr long infoTextTop = 60;

} // namespace

// A child window that paints one line of text over the list. It starts at a default size and gets
// its real place from PositionInfoText, which needs the extent measured here.
CInfoText::CInfoText(wxWindow* parent, const wxString& text)
    : wxWindow(parent, wxID_ANY, wxPoint(0, infoTextTop), wxDefaultSize, 0, L"panel"), m_text(text) {
    Bind(wxEVT_PAINT, &CInfoText::OnPaint, this);
    Measure();
}

// Neither resizes nor repaints the window: SetInfoText calls PositionInfoText afterwards, which
// does both. A longer text would otherwise be cut at the old width.
void CInfoText::SetText(const wxString& text) {
    if (text == m_text)
        return;
    m_text = text;
    Measure();
}

// Measures with the window's current font, the one OnPaint selects, so the window is exactly as
// large as the drawn text.
void CInfoText::Measure() {
    GetTextExtent(m_text, &m_width, &m_height);
}

void CInfoText::OnPaint(wxPaintEvent&) {
    // A paint handler has to create this object even when there is nothing to draw; without it the
    // area stays invalid and paint events keep coming.
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawText(m_text, 0, 0);
}

// m_rows works on m_fileData and m_rowIndex themselves, so after a rebuild their sizes and
// contents are the new ones without any copying back.
CRemoteListView::CRemoteListView(wxWindow* parent, CContextState* state, CQueueTarget* queue)
    : CFileListCtrl<CGenericFileData>(parent, nullptr, wxBORDER_NONE), CStateEventHandler(state),
      CSystemImageList(16), m_state(state), m_queue(queue), m_rows(m_fileData, m_rowIndex) {
    SetName(L"listCtrl");
    if (CreateSystemImageList(16))
        SetImageList(GetSystemImageList(), wxIMAGE_LIST_SMALL);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR_UPDATED, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_LINK_IS_FILE, true);

    // The order of these calls fixes the column ids 0 to 5 that GetCellText switches on and that
    // the saved layout refers to. A new column belongs at the end, before RestoreColumnLayout.
    DefineColumn(_("Filename"), wxLIST_FORMAT_LEFT, 80, true);
    DefineColumn(_("Filesize"), wxLIST_FORMAT_RIGHT, 75);
    DefineColumn(_("Filetype"), wxLIST_FORMAT_LEFT, 80);
    DefineColumn(_("Last modified"), wxLIST_FORMAT_LEFT, 100);
    DefineColumn(_("Permissions"), wxLIST_FORMAT_LEFT, 80);
    DefineColumn(_("Owner/Group"), wxLIST_FORMAT_LEFT, 80);
    RestoreColumnLayout(OPTION_REMOTEFILELIST_COLUMN_WIDTHS, OPTION_REMOTEFILELIST_COLUMN_SHOWN,
                        OPTION_REMOTEFILELIST_COLUMN_ORDER);
    InitSort(OPTION_REMOTEFILELIST_SORTORDER);

    // m_rows needs the directory icon before the first listing arrives, so it is looked up once
    // here instead of per row.
    m_directoryIcon = GetIconIndex(1, wxString(), false);
    m_rows.SetDirectoryIcon(m_directoryIcon);
    LoadSortArrowImages();
    SetDirectoryListing(nullptr);
    // The window takes ownership of the drop target and deletes it.
    SetDropTarget(new CRemoteListViewDropTarget(this));
    EnablePrefixSearch(true);

    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) { ActivateRow(event.GetIndex()); });
    Bind(wxEVT_CONTEXT_MENU, &CRemoteListView::ShowContextMenu, this);
    // A popup menu sends its commands to the window that shows it, so the handlers for the context
    // menu are bound on the list itself.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DownloadSelected(false); }, XRCID("ID_DOWNLOAD"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DownloadSelected(true); }, XRCID("ID_ADDTOQUEUE"));
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        PositionInfoText();
        // Lets the list's own size handling run as well; this handler just moves the message.
        event.Skip();
    });
    Bind(wxEVT_LIST_BEGIN_DRAG, &CRemoteListView::StartDrag, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EnterSelectedDirectory(); }, XRCID("ID_ENTER"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnRefresh(); }, XRCID("ID_CONTEXT_REFRESH"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { PromptCreateDirectory(); }, XRCID("ID_MKDIR"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DeleteSelected(); }, XRCID("ID_DELETE"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { BeginRenameSelected(); }, XRCID("ID_RENAME"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ChmodSelected(); }, XRCID("ID_CHMOD"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { CopyUrlsToClipboard(); }, XRCID("ID_GETURL"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EditSelected(); }, XRCID("ID_EDIT"));
}

// The options object may already be gone at shutdown, in which case the sort order is not saved.
// The constructor reads the same option back through InitSort.
CRemoteListView::~CRemoteListView() {
    if (COptions* options = COptions::Instance())
        options->SetOptionText(OPTION_REMOTEFILELIST_SORTORDER, FormatSortOption({m_sortDirection, m_sortColumn}));
}

// Both listing notifications take the same path, because SetDirectoryListing finds out for itself
// whether the directory changed. The default branch serves the filter notification, the one other
// kind registered in the constructor.
void CRemoteListView::HandleStateEvent(CContextState*, t_state_notification kind, const wxString& data,
                                       const void* data2) {
    switch (kind) {
    case STATENOTIFY_REMOTE_DIR:
    case STATENOTIFY_REMOTE_DIR_UPDATED:
        SetDirectoryListing(m_state->GetRemoteListing());
        break;
    case STATENOTIFY_REMOTE_LINK_IS_FILE:
        // For this notification data2 has to point to a CServerPath and data holds the link's
        // name. A null data2 means that no file answer is to be expected, so the remembered link
        // is dropped.
        if (data2)
            HandleLinkIsFile(*static_cast<const CServerPath*>(data2), data);
        else
            m_pendingLink.reset();
        break;
    default:
        ReapplyFilters();
        break;
    }
}

// The path is copied into the returned function, which therefore keeps judging by the directory it
// was made for even after m_rows gets another listing. Entries without a date pass null for the
// time.
CRemoteListRows::Filter CRemoteListView::MakeFilter() const {
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    const wxString path = listing ? listing->m_path.GetPath() : wxString();
    return [path](const CDirentry& entry) {
        const CFilterManager filters;
        return filters.IsItemFiltered(entry.name, path, entry.is_dir(), entry.size, false, 0,
                                      entry.has_date() ? &entry.time : nullptr);
    };
}

void CRemoteListView::PublishCounts(const CFilelistCounts& counts) {
    if (m_statusBar)
        m_statusBar->SetDirectoryContents(counts.fileCount, counts.directoryCount, counts.totalSize,
                                          counts.unknownSizeCount, counts.hiddenCount);
}

// Shows a listing, or the unconnected state when it is null. The same path as before counts as a
// refresh, which keeps selection, focus and a running comparison; another path, or a change from
// or to null, starts afresh at the top row.
void CRemoteListView::SetDirectoryListing(std::shared_ptr<CDirListing> listing) {
    // An open name edit belongs to a row number that may mean another entry, or none, once the
    // rows change.
    AbortInPlaceRename();
    const std::shared_ptr<CDirListing> shown = m_rows.Listing();
    const bool newDirectory = !listing || !shown || listing->m_path != shown->m_path;
    SavedRemoteSelection saved;
    if (newDirectory) {
        ResetPrefixSearch();
        if (IsComparing())
            LeaveComparison();
        ClearSelection();
    } else {
        // Above 200 entries it pays to patch the rows instead of rebuilding them: 200 entries are
        // rebuilt, 201 try the patch. The listing is passed as a copy of the pointer, so it is
        // still here for the full rebuild when the patch is refused.
        if (listing->m_firstListTime == shown->m_firstListTime && !IsComparing() && shown->GetEntryCount() > 200 &&
            TryFastUpdate(listing)) {
            RepaintRowsOnly(true);
            return;
        }
        // Has to happen while m_rows still holds the old listing, because the keys are read from
        // the old rows. It also clears the selection, so the status bar counts can restart from
        // zero below.
        saved = SaveSelection();
    }
    if (m_statusBar) {
        m_statusBar->ClearSelectionCounts();
        m_statusBar->SetConnectedFlag(listing != nullptr);
    }

    const long oldRows = GetItemCount();
    // The filter reads the path of the listing it is made for.
    m_rows.SetListing(listing);
    CFilelistCounts counts;
    m_rows.Rebuild(listing, listing ? MakeFilter() : CRemoteListRows::Filter(), counts);
    SetInfoText();
    PublishCounts(counts);
    CheckDropHighlight();

    const bool comparing = IsComparing();
    bool erase = true;
    if (!comparing) {
        const long rows = static_cast<long>(m_rowIndex.size());
        // Fewer rows than before leave stale pixels under the last one: going from 12 rows to 9
        // asks for erasing, from 9 to 12 does not.
        erase = !listing || rows < oldRows;
        if (rows != GetItemCount())
            SetItemCount(rows);
        if (newDirectory && rows > 0) {
            EnsureVisible(0);
            SetItemState(0, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        }
    }
    // Sorting comes before RestoreSelection, which looks for the saved names at the rows where
    // they finally stand. In a comparison it also has to wait for RefreshComparison, which sets up
    // the rows once more.
    SortList(-1, -1, false);
    if (comparing) {
        // The comparison starts again from the new rows, which are also the rows it leaves to.
        m_savedRowIndex = m_rowIndex;
        RefreshComparison();
        RestoreSelection(saved);
    } else {
        RestoreSelection(saved);
        RepaintRowsOnly(erase);
    }
}

// Patches the rows for a refreshed listing of the same directory and then carries the differences
// over to the control. Selection travels as one flag per row, which m_rows keeps in step with
// m_rowIndex: with row 5 selected and an entry inserted above it, the flag ends up at 6, so row 5
// is deselected and row 6 selected. Returns false when m_rows refuses, and the caller then
// rebuilds.
bool CRemoteListView::TryFastUpdate(std::shared_ptr<CDirListing> listing) {
    std::vector<long> wasSelected;
    std::vector<bool> selected(m_rowIndex.size(), false);
    for (long row = GetFirstSelected(); row != -1; row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (row < static_cast<long>(selected.size())) {
            selected[row] = true;
            wasSelected.push_back(row);
        }
    }
    // The patch adjusts the existing totals for the entries that changed, so it starts from what
    // the status bar shows now, not from zero. Without a status bar no counts are passed.
    CFilelistCounts counts = m_statusBar ? m_statusBar->Counts() : CFilelistCounts();
    const bool filtersEnabled = CFilterManager().HasEnabledFilters();
    const wxString path = listing->m_path.GetPath();
    auto filter = [path](const CDirentry& entry) {
        const CFilterManager filters;
        return filters.IsItemFiltered(entry.name, path, entry.is_dir(), entry.size, false, 0,
                                      entry.has_date() ? &entry.time : nullptr);
    };
    if (!m_rows.TryFastUpdate(std::move(listing), m_sortColumn, filtersEnabled, filter,
                              [this] { return MakeSortComparator(); }, selected, m_statusBar ? &counts : nullptr))
        return false;

    const long rows = static_cast<long>(m_rowIndex.size());
    // A focus beyond the new end is cleared while its row still exists: when 10 rows become 9, a
    // focus on row 9 goes.
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (rows < GetItemCount() && focused >= rows)
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    // Runs before the count shrinks, so rows about to disappear are still there to be deselected.
    // The bounds test comes first because the flags no longer reach that far.
    for (const long row : wasSelected) {
        if (row >= rows || !selected[row])
            SetSelection(row, false);
    }
    if (rows != GetItemCount())
        SetItemCount(rows);
    // Runs after the count is set, since the new rows have to exist before they can be selected.
    // Rows that already have the right state are left alone.
    for (long row = 0; row < rows; ++row) {
        if (selected[row] && !GetItemState(row, wxLIST_STATE_SELECTED))
            SetSelection(row, true);
    }
    if (m_statusBar)
        m_statusBar->SetCounts(counts);
    CheckDropHighlight();
    return true;
}

// A comparison makes sense only while both sides hide the same entries, so it ends when the local
// and remote filters differ. Otherwise the rows are filtered again from the listing already held,
// without asking the server, in the same order of steps as a full rebuild.
void CRemoteListView::ReapplyFilters() {
    if (IsComparing() && !CFilterManager().LocalAndRemoteFiltersEqual())
        LeaveComparison();
    if (!m_rows.Listing() || m_rows.Listing()->GetEntryCount() == 0)
        return;
    const SavedRemoteSelection saved = SaveSelection();
    if (m_statusBar)
        m_statusBar->ClearSelectionCounts();
    CFilelistCounts counts;
    m_rows.Refilter(MakeFilter(), counts);
    PublishCounts(counts);
    SetItemCount(static_cast<long>(m_rowIndex.size()));
    SortList(-1, -1, false);
    if (IsComparing()) {
        m_savedRowIndex = m_rowIndex;
        RefreshComparison();
    }
    RestoreSelection(saved);
    if (!IsComparing())
        RepaintRowsOnly(true);
}

// Remembers selection and focus by key instead of row number, so that they survive sorting and
// filtering, and clears both in the control on the way. Rows without a key, such as those with no
// record, are deselected but not remembered.
SavedRemoteSelection CRemoteListView::SaveSelection() {
    SavedRemoteSelection saved;
    for (long row = GetFirstSelected(); row != -1; row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const wxString key = m_rows.SelectionKey(row);
        if (!key.empty())
            saved.selected.push_back(key);
        SetSelection(row, false);
    }
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focused != -1) {
        const wxString key = m_rows.SelectionKey(focused);
        if (!key.empty())
            saved.focused = key == L".." ? key : key.Mid(1);
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    }
    return saved;
}

// Adds the restored rows to the status bar's selection counts, so the callers clear those counts
// between saving and restoring; otherwise each refresh would count the same files again. Row 0 is
// selected but not counted, as ".." has no record to take a size from.
void CRemoteListView::RestoreSelection(const SavedRemoteSelection& saved) {
    const RestoredRemoteSelection restored = MatchRemoteSelection(saved, m_rows, m_rowIndex.size());
    for (const std::size_t row : restored.selectedRows) {
        SetSelection(static_cast<long>(row), true);
        if (m_statusBar && row != 0) {
            const unsigned int index = m_rowIndex[row];
            const CDirentry& entry = (*m_rows.Listing())[index];
            if (entry.is_dir())
                m_statusBar->CountSelectedDirectory();
            else
                m_statusBar->CountSelectedFile(entry.size);
        }
    }
    // No row is focused when the saved name is gone; the upper bound guards against a row the
    // control does not have.
    if (restored.focusedRow >= 0 && restored.focusedRow < GetItemCount())
        SetItemState(restored.focusedRow, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

// Chooses the message for a list without entries, or removes it. During a comparison there is
// none, since the rows may include fillers from the other side.
void CRemoteListView::SetInfoText() {
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    wxString text;
    if (!IsComparing()) {
        if (!listing)
            text = _("Not connected to any server");
        else if (listing->m_failed)
            text = _("Directory listing failed");
        else if (listing->GetEntryCount() == 0)
            text = _("Empty directory listing");
    }
    if (text.empty()) {
        // The pointer is cleared together with the window because its being null is what the other
        // methods test for.
        if (m_infoText) {
            m_infoText->Destroy();
            m_infoText = nullptr;
        }
        return;
    }
    if (m_infoText) {
        m_infoText->SetText(text);
    } else {
        // The list is the parent and deletes the message window with itself; a second message
        // reuses the window.
        m_infoText = new CInfoText(this, text);
        m_infoText->SetForegroundColour(GetForegroundColour());
        m_infoText->SetBackgroundColour(GetBackgroundColour());
    }
    PositionInfoText();
}

// Centres the message and keeps it below row 0. With 400 pixels of client width and a text of 100,
// x is 150; a first row whose bottom is at 79 moves y to 80, while one ending at 19 leaves it at
// 60. The list calls this on each resize too.
void CRemoteListView::PositionInfoText() {
    if (!m_infoText)
        return;
    const wxSize size = m_infoText->GetTextSize();
    const int x = (GetClientSize().GetWidth() - size.GetWidth()) / 2;
    long y = infoTextTop;
    wxRect rect;
    if (GetItemCount() > 0 && GetItemRect(0, rect))
        y = std::max<long>(infoTextTop, rect.GetBottom() + 1);
    m_infoText->SetSize(x, static_cast<int>(y), size.GetWidth(), size.GetHeight(), wxSIZE_AUTO);
    m_infoText->Refresh(false);
}

// Turns a row into its entry, or null where the row has none; most actions below rely on that null
// to pass over comparison fillers. A negative row is lifted to 0 for the first test, as converting
// -1 to an unsigned size would give a huge number, and is then refused by the second.
const CDirentry* CRemoteListView::EntryOfRow(long row) const {
    if (!m_rows.IsEntryRow(static_cast<std::size_t>(std::max<long>(row, 0))) || row < 0)
        return nullptr;
    return &(*m_rows.Listing())[m_rowIndex[row]];
}

// Supplies the text of a cell when the control draws it. With 12 records, indices 0 to 11 are
// entries, 12 is ".." and anything above gives empty text; row 0 has text in the name column
// alone.
wxString CRemoteListView::GetCellText(long row, int columnId) const {
    const CGenericFileData* data = GetData(row);
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    if (!data || !listing)
        return wxString();
    const unsigned int index = m_rowIndex[row];
    if (columnId == 0) {
        if (index == listing->GetEntryCount())
            return L"..";
        return index < listing->GetEntryCount() ? (*listing)[index].name : wxString();
    }
    if (row == 0 || index >= listing->GetEntryCount())
        return wxString();
    const CDirentry& entry = (*listing)[index];
    switch (columnId) {
    case 1:
        return entry.is_dir() || entry.size < 0 ? wxString() : FormatSize(entry.size);
    case 2:
        // The type text is worked out the first time the cell is needed and stored with the
        // record, so long listings don't pay for rows that are never shown. The control calls this
        // through a const method, hence the cast.
        if (data->typeText.empty()) {
            auto* self = const_cast<CRemoteListView*>(this);
            self->m_fileData[index].typeText =
                RemoteTypeText(entry, listing->m_path.GetType(),
                               [self](const wxString& name, bool dir) { return self->GetFileTypeName(name, dir); });
        }
        return m_fileData[index].typeText;
    case 3:
        if (!entry.has_date())
            return wxString();
        // An entry with a date but no time of day is shown as a date, not with a made-up midnight.
        return entry.has_time() ? CTimeFormatter::FormatDateTime(entry.time) : CTimeFormatter::FormatDate(entry.time);
    case 4:
        return entry.permissions;
    case 5:
        return entry.ownerGroup;
    default:
        return wxString();
    }
}

// The value -2 marks an icon that has not been looked up yet. The first draw of a row looks it up
// and stores the result; a row without an entry is looked up with an empty name. Rows without data
// return -1, no image.
int CRemoteListView::OnGetItemImage(long item) const {
    auto* self = const_cast<CRemoteListView*>(this);
    CGenericFileData* data = self->GetData(item);
    if (!data)
        return -1;
    if (data->iconIndex != -2)
        return data->iconIndex;
    const CDirentry* entry = EntryOfRow(item);
    data->iconIndex = self->GetIconIndex(0, entry ? entry->name : wxString(), false);
    return data->iconIndex;
}

wxItemAttr* CRemoteListView::OnGetItemAttr(long item) const {
    const CGenericFileData* data = GetData(item);
    if (!data)
        return nullptr;
    // The drop highlight wins over the comparison colour. A member is returned because the control
    // reads the attribute after this method has ended.
    if (item == m_dropHighlightRow) {
        m_highlight = m_dropHighlightAttr;
        return &m_highlight;
    }
    return ComparisonAttr(data->compareMark);
}

// Takes a record index from m_rowIndex, not a row. The index of ".." equals the entry count and so
// yields false, which is why CheckDropHighlight tests row 0 separately.
bool CRemoteListView::IsRowDirectory(unsigned int index) const {
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    return listing && index < listing->GetEntryCount() && (*listing)[index].is_dir();
}

// Also takes a record index; -1 stands for a size that is not known, including that of "..".
std::int64_t CRemoteListView::GetRowSize(unsigned int index) const {
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    return listing && index < listing->GetEntryCount() ? (*listing)[index].size : -1;
}

std::unique_ptr<CListViewSort> CRemoteListView::MakeSortComparator() {
    // Static so that a comparator made while no listing is shown refers to an object that outlives
    // it.
    static const CDirListing none;
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    return MakeRemoteSortComparator(listing ? *listing : none, m_fileData, m_sortColumn, m_sortDirection,
                                    OptionNumber(OPTION_FILELIST_DIRSORT),
                                    [this](const wxString& name, bool dir) { return GetFileTypeName(name, dir); });
}

bool CRemoteListView::IsReadyToCompare(wxString* error) {
    if (m_rows.Listing())
        return true;
    if (error)
        *error = _("Cannot compare directories, not connected to a server.");
    return false;
}

// The comparison takes entries one after the other in row order, so the list is first brought to
// column 0, direction 0. PrepareComparison comes second because it has to start from the sorted
// rows.
void CRemoteListView::BeginComparison() {
    if (m_sortColumn != 0 || m_sortDirection != 0)
        SortList(0, 0, true);
    PrepareComparison();
}

// Hands out the next record of the list and returns false at the end. An index equal to the entry
// count is "..", given as a directory with size -1 and no time. For a dated entry without a time
// of day, time is set but hasTime is false, so the caller can tell that only the day counts.
bool CRemoteListView::NextEntryForComparison(wxString& name, bool& isDirectory, std::int64_t& size,
                                             wxDateTime& time, bool& hasTime) {
    const int index = NextComparisonRecord();
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    if (index < 0 || !listing || static_cast<unsigned int>(index) > listing->GetEntryCount())
        return false;
    if (static_cast<unsigned int>(index) == listing->GetEntryCount()) {
        name = L"..";
        isDirectory = true;
        size = -1;
        time = wxDateTime();
        hasTime = false;
        return true;
    }
    const CDirentry& entry = (*listing)[index];
    name = entry.name;
    isDirectory = entry.is_dir();
    size = entry.size;
    time = entry.has_date() ? entry.time : wxDateTime();
    hasTime = entry.has_date() && entry.has_time();
    return true;
}

void CRemoteListView::ShowComparisonResult() {
    SetInfoText();
    CFileListCtrl<CGenericFileData>::ShowComparisonResult();
}

// The base class ends the comparison first, because SetInfoText gives no message while one is
// running; in the other order an empty directory would stay without its text.
void CRemoteListView::EndComparisonView() {
    CFileListCtrl<CGenericFileData>::EndComparisonView();
    SetInfoText();
}

// Second half of entering a link: EnterDirectoryRow remembered it, and when it turns out to be a
// file, it is downloaded instead. The files goes to the local directory that was current at the
// activation, even if the user has changed it since.
void CRemoteListView::HandleLinkIsFile(const CServerPath& path, const wxString& name) {
    if (!m_pendingLink)
        return;
    // The first answer uses up the remembered link, whether it matches or not, so a later answer
    // cannot start a download the user no longer expects.
    const std::unique_ptr<CLinkTarget> link = std::move(m_pendingLink);
    if (link->remotePath != path || link->linkName != name)
        return;
    const wxString local = LocalNameForRemote(name, path.GetType(), false);
    if (local.empty() || !m_queue) {
        wxBell();
        return;
    }
    // The second name is the remote one and stays empty when the local name is the same. The size
    // is passed as -1 because a link's own size says nothing about its target.
    m_queue->QueueFile(false, true, local == name ? name : local, local == name ? wxString() : name, link->localDir,
                       link->remotePath, link->server, -1);
    m_queue->CommitQueuedItems(true);
}

// Needs a server and a listing: both are dereferenced without a test, and the callers check for
// them first. A link is remembered before the request goes out, so that it is in place when the
// answer arrives.
void CRemoteListView::EnterDirectoryRow(const CDirentry& entry) {
    const std::shared_ptr<CDirListing>& listing = m_rows.Listing();
    int flags = 0;
    if (entry.is_link()) {
        auto link = std::make_unique<CLinkTarget>();
        link->server = *m_state->GetServer();
        link->remotePath = listing->m_path;
        link->linkName = entry.name;
        link->localDir = m_state->GetLocalDir();
        m_pendingLink = std::move(link);
        flags = LIST_LINK;
    }
    m_state->ChangeRemoteDir(listing->m_path, entry.name, flags, false);
}

// Does nothing, not even a bell, without a listing; NavigateByKey tests for one itself to be able
// to ring.
void CRemoteListView::GoUp() {
    if (const std::shared_ptr<CDirListing>& listing = m_rows.Listing())
        m_state->ChangeRemoteDir(listing->m_path, L"..", 0, false);
}

// Handles a double click, Enter or Alt+Right. The selection decides first: several rows are
// downloaded together, and just with a single one do the activated row and the double-click
// options matter. The row may be -1 when it comes from the keyboard without a focus; it then has
// no entry and nothing happens.
void CRemoteListView::ActivateRow(long row) {
    if (!m_state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    int valid = 0;
    bool parentSelected = false;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CGenericFileData* data = GetData(item);
        // Comparison fillers don't count: one file and two selected fillers are still a single
        // selection. Selecting ".." with two files gives 3 and a bell, as the parent cannot be
        // downloaded.
        if (!data || data->compareMark == compareFill)
            continue;
        ++valid;
        parentSelected = parentSelected || item == 0;
    }
    if (valid == 0) {
        wxBell();
        return;
    }
    if (valid > 1) {
        if (parentSelected)
            wxBell();
        else
            DownloadSelected(false);
        return;
    }
    if (row == 0) {
        GoUp();
        return;
    }
    const CDirentry* entry = EntryOfRow(row);
    if (!entry)
        return;
    if (!m_state->GetServer()) {
        wxBell();
        return;
    }
    if (entry->is_dir()) {
        // Option values for a directory: 0 enters it, 1 downloads it, 3 does nothing but ring, and
        // any other value puts it into the queue without starting.
        switch (OptionNumber(OPTION_DOUBLECLICK_ACTION_DIRECTORY)) {
        case 0:
            EnterDirectoryRow(*entry);
            break;
        case 1:
            DownloadSelected(false);
            break;
        case 3:
            wxBell();
            break;
        default:
            DownloadSelected(true);
            break;
        }
        return;
    }
    const int action = OptionNumber(OPTION_DOUBLECLICK_ACTION_FILE);
    if (action == 2) {
        EditSelected();
        return;
    }
    if (action == 3) {
        wxBell();
        return;
    }
    const CLocalPathName localDir = m_state->GetLocalDir();
    const CServerPath& path = m_rows.Listing()->m_path;
    const wxString local = LocalNameForRemote(entry->name, path.GetType(), false);
    if (!localDir.IsWriteable() || local.empty() || !m_queue) {
        wxBell();
        return;
    }
    m_queue->QueueFile(action == 1, true, local, local == entry->name ? wxString() : entry->name, localDir, path,
                       *m_state->GetServer(), entry->size);
    m_queue->CommitQueuedItems(true);
}

// Accepts exactly one selected row: a second search from the first hit finds any further one and
// rings. Unlike ActivateRow it ignores the double-click options and enters the directory in any
// case.
void CRemoteListView::EnterSelectedDirectory() {
    if (!m_state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    const long row = GetFirstSelected();
    if (row == -1 || GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) != -1) {
        wxBell();
        return;
    }
    if (row == 0) {
        GoUp();
        return;
    }
    const CDirentry* entry = EntryOfRow(row);
    if (!entry || !entry->is_dir() || !m_state->GetServer()) {
        wxBell();
        return;
    }
    EnterDirectoryRow(*entry);
}

// The list keeps no forward history, so that key is ignored silently; backward means the parent
// directory.
void CRemoteListView::NavigateByKey(bool forward) {
    if (forward)
        return;
    if (m_state->IsRemoteIdle() && m_rows.Listing())
        GoUp();
    else
        wxBell();
}

// Checks the whole selection before anything is queued, so a refusal never leaves half of it
// behind. Files may be queued while the connection is busy, but directories have to be walked on
// the server and need it idle.
void CRemoteListView::DownloadSelected(bool queueOnly) {
    const bool idle = m_state->IsRemoteIdle();
    const CLocalPathName localDir = m_state->GetLocalDir();
    if (!localDir.IsWriteable()) {
        wxBell();
        return;
    }
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (item == 0) {
            wxBell();
            return;
        }
        const CDirentry* entry = EntryOfRow(item);
        if (entry && entry->is_dir() && !idle) {
            wxBell();
            return;
        }
    }
    TransferSelected(localDir, queueOnly);
}

// Files go straight into the queue, while directories are collected in the recursive operation,
// which starts once after the loop. The names are checked one by one, so one unusable name does
// not hold up the rest.
void CRemoteListView::TransferSelected(const CLocalPathName& localDir, bool queueOnly) {
    const CServerRecord* server = m_state->GetServer();
    // A copy of the pointer, not a reference: it keeps the listing and the entries read from it
    // alive until the method ends.
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    if (!server || !listing || !m_queue) {
        wxBell();
        return;
    }
    const bool idle = m_state->IsRemoteIdle();
    CRecursiveOperation* recursion = m_state->GetRecursiveOperation();
    bool queuedFiles = false;
    bool queuedDirectories = false;
    bool refused = false;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CDirentry* entry = EntryOfRow(item);
        if (!entry)
            continue;
        const wxString local = LocalNameForRemote(entry->name, listing->m_path.GetType(), entry->is_dir());
        if (local.empty()) {
            // A name that cannot be a local one is skipped; the bell tells that something was left out.
            refused = true;
            continue;
        }
        if (!entry->is_dir()) {
            m_queue->QueueFile(queueOnly, true, local, local == entry->name ? wxString() : entry->name, localDir,
                               listing->m_path, *server, entry->size);
            queuedFiles = true;
            continue;
        }
        if (!idle || !recursion)
            continue;
        CLocalPathName subdir = localDir;
        subdir.AddSegment(local);
        // The extended path is not used further; the call just tests whether the name can be
        // appended, and a directory whose name cannot is left out of the walk.
        CServerPath remote = listing->m_path;
        if (remote.AddSegment(entry->name)) {
            recursion->QueueDirectory(listing->m_path, entry->name, subdir, entry->is_link());
            queuedDirectories = true;
        }
    }
    if (refused)
        wxBell();
    // Committed once for the whole batch, after the loop, and started at once unless the user only
    // wanted to queue.
    if (queuedFiles)
        m_queue->CommitQueuedItems(!queueOnly);
    if (queuedDirectories) {
        // Has to follow the loop, because leaving the comparison puts other rows back while the
        // loop reads the selection by row number.
        LeaveComparison();
        recursion->StartOperation(queueOnly ? RECURSE_ADD_TO_QUEUE : RECURSE_DOWNLOAD, listing->m_path,
                                  CFilterManager().CollectActiveFilters(false), false, CServerPath());
    }
}

void CRemoteListView::OnRefresh() {
    m_state->RefreshRemote();
}

// Returns true when the key is used up here; anything else goes to the shared list keys.
bool CRemoteListView::OnListKey(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // An exact comparison: Ctrl+Alt+Right or Shift+Alt+Down do not count and fall through to the
    // shared handling.
    const bool altOnly = event.GetModifiers() == wxMOD_ALT;
    if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE) {
        DeleteSelected();
        return true;
    }
    if (code == WXK_F2) {
        BeginRenameSelected();
        return true;
    }
    if (code == WXK_RIGHT && altOnly) {
        const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        ActivateRow(focused);
        return true;
    }
    if (code == WXK_DOWN && altOnly) {
        DownloadSelected(false);
        return true;
    }
    return HandleFileListKey(event);
}

// Counts the selection and leaves the decision to DecideRemoteMenu. With "..", two directories and
// a file selected, selectedWithRecord is 4, directories 2, files 1 and parentSelected is set; a
// row that has data but no entry raises just the first number.
RemoteMenuDecision CRemoteListView::DecideMenu() const {
    RemoteMenuInput input;
    input.connectedAndIdle = m_state->IsRemoteConnected() && m_state->IsRemoteIdle();
    input.localDirSet = m_state->GetLocalDir().IsWriteable();
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const CGenericFileData* data = GetData(item);
        if (!data)
            continue;
        ++input.selectedWithRecord;
        if (item == 0) {
            input.parentSelected = true;
            continue;
        }
        if (const CDirentry* entry = EntryOfRow(item)) {
            if (entry->is_dir())
                ++input.directories;
            else
                ++input.files;
        }
    }
    return DecideRemoteMenu(input);
}

void CRemoteListView::ShowContextMenu(wxContextMenuEvent& event) {
    // While a name is being edited, the event is passed on so that the text field can show its own
    // menu.
    if (GetEditControl()) {
        event.Skip();
        return;
    }
    // The caller owns a loaded menu. PopupMenu returns after the menu has closed, so it can be
    // freed at the end of this method.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_REMOTEFILELIST"));
    if (!menu)
        return;
    const RemoteMenuDecision decision = DecideMenu();
    const std::pair<const char*, MenuEntryState> entries[] = {
        {"ID_ENTER", decision.enter},       {"ID_DOWNLOAD", decision.download},  {"ID_ADDTOQUEUE", decision.download},
        {"ID_MKDIR", decision.mkdir},       {"ID_DELETE", decision.remove},      {"ID_RENAME", decision.rename},
        {"ID_CHMOD", decision.chmod},       {"ID_EDIT", decision.edit},          {"ID_GETURL", decision.getUrl},
        {"ID_CONTEXT_REFRESH", decision.refresh},
    };
    for (const auto& [id, state] : entries) {
        // An entry absent from the menu resource is passed over, since enabling or deleting an
        // unknown id is an error in wxWidgets.
        if (!menu->FindItem(XRCID(id)))
            continue;
        if (state == MenuEntryState::removed)
            menu->Delete(XRCID(id));
        else
            menu->Enable(XRCID(id), state == MenuEntryState::on);
    }
    PopupMenu(menu.get());
}

// Starts a drag of the selected entries in two passes: the first refuses the drag as a whole, the
// second collects. Nothing is allocated or announced before the checks are through, so the early
// returns have nothing to undo.
void CRemoteListView::StartDrag(wxListEvent&) {
    if (!m_state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    if (GetFirstSelected() == -1)
        return;
    CEngineCommandQueue* commands = m_state->GetCommandQueue();
    bool accepted = false;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (item == 0) {
            wxBell();
            return;
        }
        const CDirentry* entry = EntryOfRow(item);
        if (!entry)
            continue;
        if (entry->is_dir() && commands && !commands->IsIdle()) {
            wxBell();
            return;
        }
        accepted = true;
    }
    const CServerRecord* server = m_state->GetServer();
    const std::shared_ptr<CDirListing> listing = m_rows.Listing();
    if (!accepted || !server || !listing)
        return;

    // Allocated with new because the composite takes ownership when it is added below. The manager
    // is filled before the drag begins, as the drop targets read source window, server and
    // directory from it while the mouse moves. From here on, Finish has to be reached.
    auto* remote = new CRemoteDataObject(*server, listing->m_path);
    CDragDropManager* manager = CDragDropManager::Start();
    manager->m_sourceWindow = this;
    manager->m_server = *server;
    manager->m_remoteDirectory = listing->m_path;
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (const CDirentry* entry = EntryOfRow(item))
            remote->AddEntry(entry->name, entry->is_dir(), entry->size, entry->is_link());
    }
    // Packs the entries added so far, so it has to come after the last AddEntry and before the
    // drag hands out the data.
    remote->BuildPayload();
    wxDataObjectComposite composite;
    composite.Add(remote, true);
    {
        // DoDragDrop runs until the mouse button is released and handles events meanwhile; the
        // blocker keeps a name edit from opening during that time and ends with the block.
        CLabelEditBlocker blocker(*this);
        wxDropSource source(composite, this);
        source.DoDragDrop(wxDrag_CopyOnly);
    }
    CDragDropManager::Finish();
}

// Gives the row under a point if its icon or label is hit. Blank space and comparison fillers give
// -1, which the drop target reads as the shown directory itself.
long CRemoteListView::RowAt(const wxPoint& point) {
    int flags = 0;
    const long row = HitTest(point, flags);
    if (row < 0 || !(flags & (wxLIST_HITTEST_ONITEMICON | wxLIST_HITTEST_ONITEMLABEL | wxLIST_HITTEST_ONITEMSTATEICON)))
        return -1;
    const CGenericFileData* data = GetData(row);
    if (!data || data->compareMark == compareFill)
        return -1;
    return row;
}

// The old row is repainted while no row is marked, because OnGetItemAttr looks at the member and
// would otherwise draw it highlighted again. Both rows are checked against the count, since the
// list may have shrunk during the drag.
void CRemoteListView::SetDropHighlight(int row) {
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

// Called after the rows changed, possibly in the middle of a drag: the mark stays only on a row
// that exists and can take a drop, which is row 0 or a directory.
void CRemoteListView::CheckDropHighlight() {
    if (m_dropHighlightRow == -1)
        return;
    const bool stays = m_dropHighlightRow < static_cast<int>(m_rowIndex.size()) &&
                       (m_dropHighlightRow == 0 || IsRowDirectory(m_rowIndex[m_dropHighlightRow]));
    if (!stays)
        SetDropHighlight(-1);
}

// The base class owns the composite, and the composite owns its two parts; the plain pointers are
// kept for reading the data later. The remote format is marked as preferred for sources that offer
// both.
CRemoteListViewDropTarget::CRemoteListViewDropTarget(CRemoteListView* list)
    : m_list(list), m_files(new wxFileDataObject), m_remote(new CRemoteDataObject),
      m_composite(new wxDataObjectComposite) {
    m_composite->Add(m_remote, true);
    m_composite->Add(m_files);
    SetDataObject(m_composite);
}

// Translates a point into a drop target: 0 is the parent directory, a higher number a directory
// row, and -1 the shown directory. Dropping on a file therefore means dropping beside it.
long CRemoteListViewDropTarget::TargetRow(wxCoord x, wxCoord y) const {
    const long row = m_list->RowAt(wxPoint(x, y));
    if (row < 0)
        return -1;
    if (row == 0)
        return 0;
    const CDirentry* entry = m_list->EntryOfRow(row);
    return entry && entry->is_dir() ? row : -1;
}

wxDragResult CRemoteListViewDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult def) {
    if (def == wxDragError || def == wxDragNone || def == wxDragCancel) {
        m_list->SetDropHighlight(-1);
        return def;
    }
    const std::shared_ptr<CDirListing> listing = m_list->GetListing();
    if (!listing) {
        m_list->SetDropHighlight(-1);
        return wxDragNone;
    }
    long target = TargetRow(x, y);
    const CDragDropManager* manager = CDragDropManager::Current();
    // A directory of this list's own drag cannot receive itself.
    if (target > 0 && manager && manager->m_sourceWindow == m_list &&
        m_list->GetItemState(target, wxLIST_STATE_SELECTED))
        target = -1;
    // A newly reached directory or ".." is accepted right away. When the target is the shown
    // directory, the test below still has to decide.
    if (target != m_list->m_dropHighlightRow) {
        m_list->SetDropHighlight(static_cast<int>(target));
        if (target != -1)
            return wxDragCopy;
    }
    // Dropping entries into the directory they come from would do nothing, so it is refused when
    // both server and path match. The manager is null when no drag of this program is running, and
    // then the drop is allowed.
    if (target == -1 && manager) {
        const CServerRecord* server = m_list->m_state->GetServer();
        if (manager->m_remoteDirectory == listing->m_path && server &&
            CDragDropManager::SameServer(manager->m_server, *server))
            return wxDragNone;
    }
    return wxDragCopy;
}

void CRemoteListViewDropTarget::OnLeave() {
    m_list->SetDropHighlight(-1);
}

// Removes the mark and refuses the drop without a listing, before the data is asked for.
bool CRemoteListViewDropTarget::OnDrop(wxCoord, wxCoord) {
    m_list->SetDropHighlight(-1);
    return m_list->GetListing() != nullptr;
}

// Fetches the data and acts on it by format. The target row is worked out again from the point,
// because OnDrop has already cleared the highlight.
wxDragResult CRemoteListViewDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult def) {
    if (def == wxDragError || def == wxDragNone || def == wxDragCancel)
        return def;
    // GetData fills the composite; before it, neither the received format nor the file names can
    // be read.
    if (!m_list->GetListing() || !GetData())
        return wxDragError;
    CDragDropManager* manager = CDragDropManager::Current();
    if (manager)
        manager->m_targetWindow = m_list;

    wxString subdir;
    const long row = TargetRow(x, y);
    if (row == 0)
        subdir = L"..";
    else if (row > 0)
        subdir = m_list->EntryOfRow(row)->name;

    if (m_composite->GetReceivedFormat() == m_files->GetFormat()) {
        UploadDroppedFilesToSubdir(*m_list->m_state, m_files->GetFilenames(), subdir, false);
        return wxDragCopy;
    }
    const CServerRecord* server = m_list->m_state->GetServer();
    const CDragDropManager::RemoteCheck check = CDragDropManager::CheckRemotePayload(*m_remote, server);
    if (check != CDragDropManager::RemoteCheck::accepted) {
        ShowMessageBox(CDragDropManager::RemoteCheckMessage(check), L"Message");
        return wxDragNone;
    }
    MoveRemoteEntries(m_list, *m_remote, subdir);
    // The source does nothing further: the moves are the server's.
    return wxDragNone;
}

// Moves the dragged entries by renaming them on the server: "x" from /a dropped on directory "b"
// there becomes /a/b with the name "x". An empty subdir means the shown directory. The checks come
// before the first command, so a refused drop changes nothing.
bool CRemoteListViewDropTarget::MoveRemoteEntries(CRemoteListView* list, const CRemoteDataPayload& payload,
                                                  const wxString& subdir) {
    CContextState* state = list->m_state;
    const std::shared_ptr<CDirListing> listing = list->GetListing();
    CEngineCommandQueue* commands = state->GetCommandQueue();
    if (!listing || !commands)
        return false;
    CServerPath target = listing->m_path;
    if (subdir == L"..") {
        // At the root there is no parent and the target stays the shown directory, which the next
        // test reports as identical if the entries came from there.
        if (target.HasParent())
            target = target.GetParent();
    } else if (!subdir.empty() && !target.AddSegment(subdir)) {
        return false;
    }
    if (target == payload.GetSourcePath()) {
        ShowMessageBox(_("Source and target of the drop operation are identical"), L"Message");
        return false;
    }
    for (const CRemoteDataEntry& entry : payload.GetEntries()) {
        if (!entry.isDirectory)
            continue;
        CServerPath dir = payload.GetSourcePath();
        // Covers the directory itself and whatever lies below it: "b" dragged from /a is refused
        // for the targets /a/b and /a/b/c.
        if (dir.AddSegment(entry.name) && (dir == target || dir.IsParentOf(target, false))) {
            ShowMessageBox(_("A directory cannot be dragged into one of its subdirectories."), L"Message");
            return false;
        }
    }
    // A move onto a name the target already holds (as far as the cache knows) overwrites it on most servers.
    CDirListing cached;
    CTabEngine* engine = state->GetTabEngine();
    // Asks once for the whole drop, however many names clash. If the target is not in the cache,
    // nothing is known about its names and the move goes ahead without a question.
    if (engine && engine->CacheLookup(target, cached) == 0) {
        bool clash = false;
        for (const CRemoteDataEntry& entry : payload.GetEntries())
            clash = clash || cached.FindName(entry.name) != -1;
        CMessageReporter* reporter = GetMessageReporter();
        if (clash &&
            (!reporter || !reporter->AskYesNo(_("Target filename already exists, really continue?"), L"Message")))
            return false;
    }
    for (const CRemoteDataEntry& entry : payload.GetEntries())
        commands->QueueCommand(new CRenameCommand(payload.GetSourcePath(), entry.name, target, entry.name));
    // Queued after the renames, so the shown directory is listed once they have been dealt with.
    commands->QueueCommand(new CListCommand(listing->m_path, wxString(), 0));
    return true;
}
