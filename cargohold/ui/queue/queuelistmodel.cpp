/*
 * Keeps the server items of one queue list and translates between that tree and the flat rows a
 * window shows. CreateServerItem and AddQueueItem change the tree and gather an insertion range;
 * CommitChanges then passes the new row count to the window and moves the selection.
 * RemoveQueueItem works the other way and drops a server together with its last child. The row,
 * file and folder scan counts are kept beside the tree, so a change to the tree has to adjust them
 * in the same step. Caption updates are spaced out by a timer of the window.
 */
#include "queue/queuelistmodel.h"

#include "app/localnames.h"

#include "app/options.h"
#include "app/sizeformatting.h"
#include "app/timeformatter.h"

#include <wx/intl.h>

#include <algorithm>

// The window may be null: each use tests for it, so the model also counts and edits its items
// without a view.
CQueueListModel::CQueueListModel(const wxString& title, CQueueListWindow* window) : m_window(window), m_title(title) {}

CQueueListModel::~CQueueListModel() {
    Clear();
}

// Deleting a server item takes its children along, since parents own them. The window is not told
// here; RemoveAll does that afterwards.
void CQueueListModel::Clear() {
    for (CServerItem* server : m_serverItems)
        delete server;
    m_serverItems.clear();
    m_itemCount = 0;
    m_fileCount = 0;
    m_folderScanCount = 0;
    // A pending insertion has to be forgotten too, or the next CommitChanges would shift the
    // selection for rows that are gone.
    m_insertionStart = -1;
    m_insertionCount = 0;
}

// Returns true when the caller may go on, false when the user declined; in that case nothing has
// been discarded. The rows are gathered first so that one question covers them together. The
// gathered pointers come from the tree, so this has to run while the rows still exist.
bool CQueueListModel::ReleaseEditedUploads(const std::vector<long>& rows) {
    CFailedEditUploads* const edits = CFailedEditUploads::Registered();
    if (!edits)
        return true;
    std::vector<const CServerItem*> servers;
    std::vector<const CFileItem*> files;
    int count = 0;
    for (long row : rows) {
        const CQueueItem* const item = GetQueueItem(static_cast<unsigned int>(row));
        if (!item)
            continue;
        if (item->GetType() == QUEUEITEM_SERVER) {
            const auto* server = static_cast<const CServerItem*>(item);
            const int failed = edits->CountFailedUploads(&server->GetServer());
            if (failed > 0) {
                servers.push_back(server);
                count += failed;
            }
        } else if (item->GetType() == QUEUEITEM_FILE) {
            const auto* file = static_cast<const CFileItem*>(item);
            const CServerItem* server = file->GetServerItem();
            // A file whose server is already gathered is left out, because the server's count
            // includes its failed uploads.
            if (file->editKind == EDITKIND_REMOTE && server &&
                std::find(servers.begin(), servers.end(), server) == servers.end() &&
                edits->IsFailedUpload(file->GetRemoteFile(), file->GetRemotePath(), server->GetServer())) {
                files.push_back(file);
                ++count;
            }
        }
    }
    if (!count)
        return true;
    if (!edits->ConfirmDiscard(count))
        return false;
    for (const CServerItem* server : servers)
        edits->DiscardFailedUploads(&server->GetServer());
    // A file whose row came before its server's row passed the check in the first loop. The
    // server's discard above has dealt with it, so it is skipped here.
    for (const CFileItem* file : files) {
        if (std::find(servers.begin(), servers.end(), file->GetServerItem()) == servers.end())
            edits->RemoveRemoteFile(file->GetRemoteFile(), file->GetRemotePath(), file->GetServerItem()->GetServer());
    }
    return true;
}

bool CQueueListModel::ReleaseAllEditedUploads() {
    CFailedEditUploads* const edits = CFailedEditUploads::Registered();
    if (!edits)
        return true;
    // A null server asks about the failed uploads of all servers rather than of one.
    const int count = edits->CountFailedUploads(nullptr);
    if (count > 0) {
        if (!edits->ConfirmDiscard(count))
            return false;
        edits->DiscardFailedUploads(nullptr);
    }
    return true;
}

// Deletes the items without asking RequestRemoval, so the rows must not belong to running
// transfers. The row numbers are turned into item pointers before anything is deleted, because
// each removal renumbers the rows below it.
void CQueueListModel::RemoveRows(std::vector<long> rows) {
    std::sort(rows.begin(), rows.end());
    // From the lowest row up, so that a server row comes after its own children.
    std::vector<CQueueItem*> work;
    // Each item is put at the front, so ascending rows give a descending work list: rows 2, 5 and
    // 7 are handled as 7, 5, 2.
    for (long row : rows) {
        if (m_window)
            m_window->SetSelected(row, false);
        if (CQueueItem* item = GetQueueItem(static_cast<unsigned int>(row)))
            work.insert(work.begin(), item);
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        // An entry is null when an earlier step has already deleted its item. Status rows are
        // skipped, as they belong to the file above them.
        CQueueItem* const item = work[i];
        if (!item || item->GetType() == QUEUEITEM_STATUS)
            continue;
        if (item->GetType() == QUEUEITEM_SERVER) {
            // Its children go with it; any of them still in the work list are dropped.
            const std::vector<CQueueItem*> children = item->Children();
            for (std::size_t j = i + 1; j < work.size(); ++j)
                if (std::find(children.begin(), children.end(), work[j]) != children.end())
                    work[j] = nullptr;
            for (auto it = m_serverItems.begin(); it != m_serverItems.end(); ++it) {
                if (*it == item) {
                    m_serverItems.erase(it);
                    break;
                }
            }
            // Files, folders and scans are direct children of the server, so one level is enough
            // for these two counts.
            for (CQueueItem* child : children) {
                if (child->GetType() == QUEUEITEM_FILE || child->GetType() == QUEUEITEM_FOLDER)
                    --m_fileCount;
                else if (child->GetType() == QUEUEITEM_FOLDERSCAN)
                    --m_folderScanCount;
            }
            // The recursive count includes status rows, and the 1 is the server's own row: 4
            // descendants take 5 rows away. It has to be read before the delete.
            m_itemCount -= static_cast<int>(item->GetChildrenCount(true)) + 1;
            m_fileCountChanged = true;
            delete item;
            continue;
        }
        CQueueItem* const top = item->GetTopLevelItem();
        // The server item goes with its last child: it must not be looked at again.
        if (top->GetChildrenCount(false) == 1) {
            for (std::size_t j = i + 1; j < work.size(); ++j)
                if (work[j] == top)
                    work[j] = nullptr;
        }
        // Count and selection updates are switched off: the given rows were deselected above, and
        // the window gets its new count once, after the loop.
        RemoveQueueItem(item, true, false, false);
    }
    DisplayNumberQueuedFiles();
    if (m_window) {
        m_window->SetItemCountKeepingFocus(m_itemCount);
        m_window->RepaintRows(false);
    }
}

void CQueueListModel::RemoveAll() {
    if (m_window) {
        // The search continues from the row just cleared, so it visits each selected row once.
        // This happens before Clear, while the rows still exist.
        for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(row))
            m_window->SetSelected(row, false);
    }
    Clear();
    m_fileCountChanged = true;
    DisplayNumberQueuedFiles();
    if (m_window) {
        m_window->SetItemCountKeepingFocus(0);
        m_window->RepaintRows(false);
    }
}

// Walks the servers, taking each one's own row and descendants off the row number. With servers of
// 3 and 2 descendants, row 5 passes the first (5 - 4 = 1) and becomes child row 0 of the second.
// Returns null past the end, which a negative row cast to unsigned also reaches.
CQueueItem* CQueueListModel::GetQueueItem(unsigned int row) const {
    for (CServerItem* server : m_serverItems) {
        if (row == 0)
            return server;
        const unsigned int offspring = server->GetChildrenCount(true);
        if (row <= offspring)
            return server->GetChild(row - 1);
        row -= offspring + 1;
    }
    return nullptr;
}

// The inverse of GetQueueItem: the rows of the servers before the item's own, plus its row within
// that server. The server must still be in the list; otherwise the loop adds up all the servers.
int CQueueListModel::GetItemIndex(const CQueueItem* item) const {
    const CQueueItem* top = item->GetTopLevelItem();
    int row = 0;
    for (CServerItem* server : m_serverItems) {
        if (server == top)
            break;
        row += static_cast<int>(server->GetChildrenCount(true)) + 1;
    }
    return row + item->GetRowInTopLevelItem();
}

CServerItem* CQueueListModel::GetServerItem(const CServerRecord& server) const {
    for (CServerItem* item : m_serverItems) {
        if (item->GetServer() == server)
            return item;
    }
    return nullptr;
}

// Returns the existing item for an equal server, so a server is listed once. A new one starts a
// fresh insertion range at its own row, replacing any pending range, so earlier additions should
// be committed first.
CServerItem* CQueueListModel::CreateServerItem(const CServerRecord& server) {
    if (CServerItem* existing = GetServerItem(server))
        return existing;
    auto* const item = new CServerItem(server);
    m_serverItems.push_back(item);
    m_insertionStart = GetItemIndex(item);
    m_insertionCount = 1;
    ++m_itemCount;
    return item;
}

// Additions between two commits are recorded as one unbroken range, which holds only while they go
// to the end of the same server. The item is counted as a single row, so it must arrive without
// children.
void CQueueListModel::AddQueueItem(CServerItem* server, CQueueItem* item) {
    const unsigned int oldOffspring = server->GetChildrenCount(true);
    server->AddChild(item);
    ++m_itemCount;
    // The old count gives the row after the last descendant: a server at row 0 with 3 descendants
    // gets the new item at row 4. Later additions only lengthen the range.
    if (m_insertionStart == -1)
        m_insertionStart = GetItemIndex(server) + static_cast<int>(oldOffspring) + 1;
    ++m_insertionCount;
    if (item->GetType() == QUEUEITEM_FILE || item->GetType() == QUEUEITEM_FOLDER) {
        ++m_fileCount;
        m_fileCountChanged = true;
    } else if (item->GetType() == QUEUEITEM_FOLDERSCAN) {
        ++m_folderScanCount;
        m_folderScanCountChanged = true;
    }
}

void CQueueListModel::CommitChanges() {
    // The window learns the new row count first, since the selection may move to rows that did not
    // exist before.
    if (m_window)
        m_window->SetItemCountKeepingFocus(m_itemCount);
    if (m_insertionStart != -1) {
        ShiftSelectionInserted(m_insertionStart, m_insertionCount);
        m_insertionStart = -1;
        m_insertionCount = 0;
    }
    if (m_fileCountChanged || m_folderScanCountChanged)
        DisplayNumberQueuedFiles();
}

// Only for a server without children: one row is subtracted, and the file and scan counts stay as
// they are. A server that is not in the list is ignored. The window learns the new count at its
// next update.
void CQueueListModel::DiscardServerItem(CServerItem* server) {
    const auto it = std::find(m_serverItems.begin(), m_serverItems.end(), server);
    if (it == m_serverItems.end())
        return;
    m_serverItems.erase(it);
    --m_itemCount;
    delete server;
}

void CQueueListModel::RepaintRows(bool eraseBackground) {
    if (m_window)
        m_window->RepaintRows(eraseBackground);
}

// Returns true when the server was deleted along with its last child; the caller must not use its
// pointer after that. With destroy false the item itself survives, but an emptied server is still
// deleted. With updateItemCount false, the caller has to refresh the window and caption.
bool CQueueListModel::RemoveQueueItem(CQueueItem* item, bool destroy, bool updateItemCount, bool updateSelections) {
    if (item->GetType() == QUEUEITEM_FILE || item->GetType() == QUEUEITEM_FOLDER) {
        --m_fileCount;
        m_fileCountChanged = true;
    } else if (item->GetType() == QUEUEITEM_FOLDERSCAN) {
        --m_folderScanCount;
        m_folderScanCountChanged = true;
    }
    // Has to be read before the removal, which takes the item out of the tree and may delete it.
    const int row = updateSelections ? GetItemIndex(item) : -1;
    CQueueItem* const top = item->GetTopLevelItem();
    const unsigned int oldOffspring = top->GetChildrenCount(true);
    top->RemoveChild(item, destroy);

    bool serverRemoved = false;
    int removedRows;
    if (top->GetChildrenCount(false)) {
        // Taken from the difference, because an item can bring further rows along: a file with its
        // status row turns 5 descendants into 3, so 2 rows go.
        removedRows = static_cast<int>(oldOffspring - top->GetChildrenCount(true));
        if (updateSelections)
            ShiftSelectionRemoved(row, removedRows);
    } else {
        // Looked up while the server is still in the list, as GetItemIndex stops at it. Its own
        // row is added to the old descendants below: 3 of them make 4 removed rows.
        const int serverRow = GetItemIndex(top);
        for (auto it = m_serverItems.begin(); it != m_serverItems.end(); ++it) {
            if (*it == top) {
                m_serverItems.erase(it);
                break;
            }
        }
        removedRows = static_cast<int>(oldOffspring) + 1;
        ShiftSelectionRemoved(serverRow, removedRows);
        delete top;
        serverRemoved = true;
    }
    m_itemCount -= removedRows;
    if (updateItemCount && m_window) {
        m_window->SetItemCountKeepingFocus(m_itemCount);
        if (m_fileCountChanged || m_folderScanCountChanged)
            DisplayNumberQueuedFiles();
        if (removedRows)
            m_window->RepaintRows(false);
    } else if (updateItemCount && (m_fileCountChanged || m_folderScanCountChanged))
        DisplayNumberQueuedFiles();
    return serverRemoved;
}

// Moves the selection at and after row down by count. Selected rows are collected first, so that a
// moved row is not found again. With 2 rows inserted at 3, a selection of 4 and 6 becomes 8, then
// 6.
void CQueueListModel::ShiftSelectionInserted(long row, long count) {
    if (!m_window || count <= 0)
        return;
    std::vector<long> selected;
    for (long s = m_window->GetNextSelected(row - 1); s != -1; s = m_window->GetNextSelected(s))
        selected.push_back(s);
    // From the back, so that a row is never cleared after it was set.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        m_window->SetSelected(*it, false);
        m_window->SetSelected(*it + count, true);
    }
}

// Selected rows inside the removed range are only cleared; later ones move up by count. Removing 2
// rows at 3 turns a selection of 4, 5 and 7 into 3 and 5. Going forward is right here, since each
// target lies before the rows still to be cleared.
void CQueueListModel::ShiftSelectionRemoved(long row, long count) {
    if (!m_window || count <= 0)
        return;
    std::vector<long> selected;
    for (long s = m_window->GetNextSelected(row - 1); s != -1; s = m_window->GetNextSelected(s))
        selected.push_back(s);
    for (long s : selected) {
        m_window->SetSelected(s, false);
        if (s >= row + count)
            m_window->SetSelected(s - count, true);
    }
}

// The plus sign shows that folder scans are pending and the number may still grow: 12 files give "
// (12)", with a scan " (12+)", scans alone " (0+)", and neither leaves the bare title.
wxString CQueueListModel::FormatCaption(const wxString& title, int fileCount, int folderScanCount) {
    if (fileCount > 0 && folderScanCount == 0)
        return title + wxString::Format(L" (%d)", fileCount);
    if (fileCount > 0)
        return title + wxString::Format(L" (%d+)", fileCount);
    if (folderScanCount > 0)
        return title + L" (0+)";
    return title;
}

void CQueueListModel::DisplayNumberQueuedFiles() {
    // While the timer runs, the change is only marked; OnCaptionTimer shows it later. This keeps a
    // burst of changes from setting the caption each time.
    if (m_window && m_window->IsCaptionTimerRunning()) {
        m_fileCountChanged = true;
        return;
    }
    if (m_window)
        m_window->SetCaption(FormatCaption(m_title, m_fileCount, m_folderScanCount));
    m_fileCountChanged = false;
    m_folderScanCountChanged = false;
    if (m_window)
        m_window->StartCaptionTimer();
}

void CQueueListModel::OnCaptionTimer() {
    if (m_fileCountChanged || m_folderScanCountChanged)
        DisplayNumberQueuedFiles();
}

namespace {

// The arrow points left for a download and right for an upload; the doubled bracket marks an
// immediate item.
wxString DirectionText(bool download, bool queued) {
    if (download)
        return queued ? L"<--" : L"<<--";
    return queued ? L"-->" : L"-->>";
}

wxString PriorityText(int priority) {
    switch (priority) {
    case 0:
        return _("Lowest");
    case 1:
        return _("Low");
    case 3:
        return _("High");
    case 4:
        return _("Highest");
    // Covers 2, the priority a file item starts with, and any value outside the range.
    default:
        return _("Normal");
    }
}

} // namespace

wxString CQueueListModel::GetItemColumnText(const CQueueItem* item, int column) {
    // GetQueueItem gives null for a row past the end, which is drawn as empty text.
    if (!item)
        return wxString();
    switch (item->GetType()) {
    case QUEUEITEM_SERVER:
        return column == COLUMN_LOCALNAME ? wxString(L"Cargohold Server") : wxString();
    case QUEUEITEM_FILE: {
        const auto* file = static_cast<const CFileItem*>(item);
        switch (column) {
        case COLUMN_LOCALNAME:
            return file->GetIndent() + file->GetLocalPath().GetPath() + file->GetLocalFile();
        case COLUMN_DIRECTION:
            return DirectionText(file->Download(), file->Queued());
        case COLUMN_REMOTENAME:
            return file->GetRemotePath().FormatFilename(file->GetRemoteFile());
        case COLUMN_SIZE:
            // A negative size means unknown; items start with -1.
            return file->size < 0 ? wxString(L"?") : FormatSize(file->size);
        case COLUMN_PRIORITY:
            return PriorityText(file->GetPriority());
        case COLUMN_TIME:
            return CTimeFormatter::FormatDateTime(file->GetTime());
        case COLUMN_STATUS:
        case COLUMN_ERROR:
            return file->statusText;
        default:
            return wxString();
        }
    }
    case QUEUEITEM_FOLDER: {
        const auto* folder = static_cast<const CFolderItem*>(item);
        switch (column) {
        case COLUMN_LOCALNAME:
            // A folder item creates a directory on one side only, so a download fills the local
            // column and an upload the remote one.
            return folder->Download() ? folder->GetIndent() + folder->GetLocalPath().GetPath() + folder->GetLocalFile()
                                      : wxString();
        case COLUMN_DIRECTION:
            return DirectionText(folder->Download(), folder->Queued());
        case COLUMN_REMOTENAME:
            if (folder->Download())
                return wxString();
            // The name is optional; without it the remote path alone is shown.
            return folder->GetName().empty() ? folder->GetRemotePath().GetPath()
                                             : folder->GetRemotePath().FormatFilename(folder->GetName());
        case COLUMN_PRIORITY:
            return PriorityText(folder->GetPriority());
        case COLUMN_TIME:
            return CTimeFormatter::FormatDateTime(folder->GetTime());
        case COLUMN_STATUS:
        case COLUMN_ERROR:
            return folder->statusText;
        default:
            return wxString();
        }
    }
    case QUEUEITEM_FOLDERSCAN: {
        const auto* scan = static_cast<const CFolderScanItem*>(item);
        switch (column) {
        case COLUMN_LOCALNAME:
            return L"  " + scan->localPath;
        case COLUMN_DIRECTION:
            return DirectionText(scan->download, scan->queued);
        case COLUMN_REMOTENAME:
            return scan->remotePath.GetPath();
        case COLUMN_TIME:
            return CTimeFormatter::FormatDateTime(scan->GetTime());
        case COLUMN_STATUS:
        case COLUMN_ERROR:
            return scan->statusText;
        default:
            return wxString();
        }
    }
    // Status rows have no text of their own, as the status line is drawn over them.
    default:
        return wxString();
    }
}

wxString QueueReplaceInvalidCharacters(const wxString& name) {
    return ReplaceInvalidCharacters(name);
}
