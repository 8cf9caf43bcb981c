/*
 * Shows directory contents as sorted rows in a virtual list, with a status bar fed from the same
 * rows. On a state event the remote view takes the current listing, drops filtered entries and
 * passes the rest to SetRows, which orders them, stores them in m_rows and updates the count and
 * totals; the list then asks OnGetItemText for the cell texts. Activating a directory row runs the
 * other way, through EnterDirectory to the context state.
 */
#include "filelistviews.h"

#include "filelistatusbar.h"
#include "filtermanager.h"
#include "localfilesystem.h"
#include "optiontable.h"
#include "sizeformatting.h"
#include "timeformatter.h"

#include <wx/utils.h>

#include <algorithm>

namespace {

// The position in this list is the column number OnGetItemText switches on, so both must change
// together.
std::vector<wxListCtrlEx::ColumnInfo> Columns() {
    return {{_("Filename"), wxLIST_FORMAT_LEFT, 180},
            {_("Filesize"), wxLIST_FORMAT_RIGHT, 80},
            {_("Last modified"), wxLIST_FORMAT_LEFT, 130}};
}

} // namespace

CFileListView::CFileListView(wxWindow* parent, CContextState* state, CQueueView* queueView, unsigned int widthsOption,
                             unsigned int shownOption, unsigned int orderOption)
    : wxListCtrlEx(parent, wxID_ANY, wxBORDER_NONE), CStateEventHandler(state), m_state(state),
      m_queueView(queueView) {
    LoadColumnLayout(Columns(), widthsOption, shownOption, orderOption);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CFileListView::OnItemActivated, this);
}

void CFileListView::SetRows(std::vector<Row> rows, bool withParentRow) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // Directories come before files. Names that differ only in case, such as a.txt and A.txt,
        // are told apart by the exact comparison, which keeps their order the same on each
        // refresh.
        if (a.dir != b.dir)
            return a.dir;
        const int folded = a.name.CmpNoCase(b.name);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    if (withParentRow) {
        Row parent;
        parent.name = L"..";
        parent.dir = true;
        // Put in after the sort so that it stays on top whatever the other names are.
        rows.insert(rows.begin(), parent);
    }
    // The rows have to be in place before the count is set, since the list asks for texts by
    // index.
    m_rows = std::move(rows);
    SetItemCount(static_cast<long>(m_rows.size()));
    Refresh();

    if (m_statusBar) {
        int files = 0, dirs = 0, unknown = 0;
        std::int64_t total = 0;
        for (const Row& row : m_rows) {
            if (row.name == L"..")
                continue;
            if (row.dir) {
                ++dirs;
            } else {
                ++files;
                // Sizes 100, 50 and -1 give three files, a total of 150 and one unknown.
                if (row.size < 0)
                    ++unknown;
                else
                    total += row.size;
            }
        }
        m_statusBar->SetDirectoryContents(files, dirs, total, unknown, 0);
    }
}

wxString CFileListView::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<size_t>(item) >= m_rows.size())
        return wxString();
    const Row& row = m_rows[item];
    switch (column) {
    case 0:
        return row.name;
    case 1:
        if (row.dir || row.size < 0)
            return wxString();
        return FormatSize(row.size);
    case 2:
        return row.time.IsValid() ? CTimeFormatter::FormatDateTime(row.time) : wxString();
    default:
        return wxString();
    }
}

void CFileListView::OnItemActivated(wxListEvent& event) {
    const long item = event.GetIndex();
    if (item < 0 || static_cast<size_t>(item) >= m_rows.size())
        return;
    // A copy, so the name passed on stays valid even if entering the directory replaces m_rows.
    const Row row = m_rows[item];
    if (row.dir)
        EnterDirectory(row.name);
}

CRemoteListView::CRemoteListView(wxWindow* parent, CContextState* state, CQueueView* queueView)
    : CFileListView(parent, state, queueView, OPTION_REMOTEFILELIST_COLUMN_WIDTHS,
                    OPTION_REMOTEFILELIST_COLUMN_SHOWN, OPTION_REMOTEFILELIST_COLUMN_ORDER) {
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR_UPDATED, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_LINK_IS_FILE, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);
}

void CRemoteListView::HandleStateEvent(CContextState*, t_state_notification kind, const wxString&, const void*) {
    if (kind == STATENOTIFY_REMOTE_LINK_IS_FILE)
        return;
    ShowListing();
}

void CRemoteListView::ShowListing() {
    const std::shared_ptr<CDirListing> listing = m_state->GetRemoteListing();
    if (m_statusBar)
        m_statusBar->SetConnectedFlag(listing != nullptr);
    // A missing listing is taken as no connection: the bar's flag is already cleared, and the list
    // is emptied without a parent row.
    if (!listing) {
        SetRows({}, false);
        return;
    }
    std::vector<Row> rows;
    rows.reserve(listing->GetEntryCount());
    const CFilterManager filters;
    const wxString path = listing->m_path.GetPath();
    for (unsigned int i = 0; i < listing->GetEntryCount(); ++i) {
        const CDirentry& entry = (*listing)[i];
        // Remote entries have no mode bits for the filters: permission conditions see 0.
        if (filters.IsItemFiltered(entry.name, path, entry.is_dir(), entry.is_dir() ? -1 : entry.size, false, 0,
                                   entry.has_date() ? &entry.time : nullptr))
            continue;
        Row row;
        row.name = entry.name;
        row.dir = entry.is_dir();
        row.size = row.dir ? -1 : entry.size;
        if (entry.has_date())
            row.time = entry.time;
        rows.push_back(row);
    }
    SetRows(std::move(rows), listing->m_path.HasParent());
}

void CRemoteListView::EnterDirectory(const wxString& name) {
    const std::shared_ptr<CDirListing> listing = m_state->GetRemoteListing();
    // Needs a listing to resolve the name against and an idle remote side; otherwise the request
    // is dropped with a bell, not queued.
    if (!listing || !m_state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    // For ".." the parent path is computed from the listing and no name is passed; other names go
    // along with the listed path.
    const bool entered = name == L".." ? m_state->ChangeRemoteDir(listing->m_path.GetParent())
                                       : m_state->ChangeRemoteDir(listing->m_path, name);
    if (!entered)
        wxBell();
}
