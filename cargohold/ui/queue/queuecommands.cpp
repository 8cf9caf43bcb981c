// The queue page's commands on the processor: removing items, stopping them, priorities and file-exists
// actions of the selected rows. The rows and their selection come from the window (CQueueListWindow).
#include "queue/queueprocessor.h"

#include "commands.h"

#include <wx/intl.h>

#include <algorithm>

namespace {

// CFolderItem derives from CFileItem, so a true result is what allows the casts to CFileItem
// further down. Scan, server and status items are no file items and must not reach them.
bool IsFileOrFolderItem(const CQueueItem* item) {
    return item->GetType() == QUEUEITEM_FILE || item->GetType() == QUEUEITEM_FOLDER;
}

// A record with nothing running on its engine yet: waiting for a tab's engine or for a password.
bool IsWaitingRecord(const QueueEngineRecord& record) {
    // The test for a missing engine also protects StopItem, which sends its cancel through
    // record.engine only when this returns false.
    return record.state == ENGINESTATE_WAITBROWSING || record.state == ENGINESTATE_ASKPASSWORD || !record.engine;
}

} // namespace

// Asks each server item to empty itself. Idle children are deleted at once. Running ones stay,
// marked for removal, and keep their server item in the list, so the queue may still have rows
// afterwards.
void CQueueProcessor::RemoveAll() {
    if (m_window) {
        for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(row))
            m_window->SetSelected(row, false);
    }
    // A waiting scan item goes with its server; only the one being scanned stays (marked for removal).
    m_folderScans.KeepOnlyRunning();

    std::vector<CServerItem*> kept;
    // RequestRemoval returns true when a server has no children left. Until the move after the
    // loop, m_serverItems still holds pointers to servers already deleted, so nothing in the loop
    // may look through that list.
    for (CServerItem* server : m_serverItems) {
        if (server->RequestRemoval())
            delete server;
        else
            kept.push_back(server);
    }
    m_serverItems = std::move(kept);
    // The count is rebuilt from the servers that stayed. One server with one running file counts 3
    // rows: the file and its status line make 2 descendants, and the server's own row adds 1.
    m_itemCount = 0;
    for (const CServerItem* server : m_serverItems)
        m_itemCount += static_cast<int>(server->GetChildrenCount(true)) + 1;
    if (m_window)
        m_window->SetItemCountKeepingFocus(m_itemCount);
    // Reset before CheckQueueFinished, so that emptying the queue by hand leaves no action after
    // completion for that check to find.
    m_actionAfter = ACTIONAFTER_NONE;
    m_actionCommand.clear();
    m_services.UpdateStatusLinePositions();
    RefreshQueueTotals();
    CheckQueueFinished();
    if (m_window)
        m_window->RepaintRows(true);
}

// Lets RemoveAll discard the idle items, then takes back the removal mark it left on the running
// ones, so they are not removed when they end. Only files and folders are unmarked: a running scan
// keeps its removeRequested.
void CQueueProcessor::RemoveAllButRunning() {
    RemoveAll();
    for (CServerItem* server : m_serverItems) {
        for (CQueueItem* child : server->Children()) {
            if (IsFileOrFolderItem(child))
                static_cast<CFileItem*>(child)->flags &= ~FILEITEM_REMOVE;
        }
    }
}

// Returns true when nothing is left to wait for, false when a cancel was sent and its reply will
// finish the job. A caller that wants the item gone sets FILEITEM_REMOVE first. After such a call
// the item may already be deleted, so it must not be used again.
bool CQueueProcessor::StopItem(CFileItem* item) {
    // An item of the immediate group moves to the queued group, so that GetIdleChild no longer
    // hands it out when asked for immediate items only.
    if (CServerItem* server = item->GetServerItem())
        server->QueueImmediateFile(item);
    QueueEngineRecord* const record = item->engineRecord;
    if (!record)
        return true;
    // A waiting record has no command to cancel, so no reply would come to reset it. It is reset
    // directly below.
    if (!IsWaitingRecord(*record)) {
        // The cancel's reply resets the record: the item goes back, or goes when marked for removal.
        record->engine->Command(CCancelCommand());
        return false;
    }
    item->statusText.clear();
    ResetEngineRecord(*record, (item->flags & FILEITEM_REMOVE) ? RESET_REMOVE : RESET_REQUEUE);
    return true;
}

// Returns true when the server item itself disappeared along the way, false when it is still in
// the list, for instance because a running child has to be cancelled first. After true the pointer
// is dangling.
bool CQueueProcessor::StopItem(CServerItem* item) {
    // Children() returns a copy, which is needed because the loop removes children from the
    // server's own list.
    const std::vector<CQueueItem*> children = item->Children();
    // Compares the pointer only and never follows it, so it may be asked after the server item was
    // deleted.
    const auto serverGone = [this, item] {
        return std::find(m_serverItems.begin(), m_serverItems.end(), item) == m_serverItems.end();
    };
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CQueueItem* const child = *it;
        // A scan in progress is only marked. The item stays in place while the scan still uses it.
        if (child->GetType() == QUEUEITEM_FOLDERSCAN && static_cast<CFolderScanItem*>(child)->active) {
            static_cast<CFolderScanItem*>(child)->removeRequested = true;
            continue;
        }
        if (IsFileOrFolderItem(child) && static_cast<CFileItem*>(child)->IsActive()) {
            auto* const file = static_cast<CFileItem*>(child);
            // The mark has to be set before StopItem, which reads it to choose between removing
            // and requeuing a waiting item.
            file->flags |= FILEITEM_REMOVE;
            StopItem(file);
        } else {
            if (child->GetType() == QUEUEITEM_FOLDERSCAN)
                m_folderScans.Forget(static_cast<CFolderScanItem*>(child));
            RemoveQueueItem(child, true, false, true);
        }
        // Tested after each child, because the removal of the last one can take the server item
        // with it. The row count is still passed on before leaving.
        if (serverGone()) {
            DisplayNumberQueuedFiles();
            if (m_window)
                m_window->SetItemCountKeepingFocus(m_itemCount);
            return true;
        }
    }
    DisplayNumberQueuedFiles();
    if (m_window)
        m_window->SetItemCountKeepingFocus(m_itemCount);
    return false;
}

// Collects the selected items as pointers before anything is removed, since row numbers shift with
// each removal. With rows 0, 1 and 3 selected the work list holds the items of 3, 1 and 0, so a
// server comes after its own children.
void CQueueProcessor::RemoveSelected() {
    if (!m_window || m_window->GetNextSelected(-1) == -1)
        return;
    // The last selected row first: removing a row never moves the rows above it.
    std::list<CQueueItem*> work;
    for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(row)) {
        if (CQueueItem* item = GetQueueItem(static_cast<unsigned int>(row)))
            work.push_front(item);
    }
    // The search restarts at -1 each time. It ends because the row just found has been deselected.
    for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(-1))
        m_window->SetSelected(row, false);

    while (!work.empty()) {
        CQueueItem* const item = work.front();
        work.pop_front();
        switch (item->GetType()) {
        // A status line belongs to its running file and is not removed by itself. It lies below
        // the file's row, so it is met here before the file is stopped.
        case QUEUEITEM_STATUS:
            continue;
        case QUEUEITEM_FOLDERSCAN: {
            auto* const scan = static_cast<CFolderScanItem*>(item);
            if (scan->active) {
                scan->removeRequested = true;
                continue;
            }
            m_folderScans.Forget(scan);
            break;
        }
        case QUEUEITEM_SERVER:
            // A stopped item that was only waiting may have taken its server item with it.
            if (std::find(m_serverItems.begin(), m_serverItems.end(), item) != m_serverItems.end())
                StopItem(static_cast<CServerItem*>(item));
            continue;
        default: {
            auto* const file = static_cast<CFileItem*>(item);
            if (file->IsActive()) {
                file->flags |= FILEITEM_REMOVE;
                StopItem(file);
                continue;
            }
            break;
        }
        }
        // The server item goes with its only descendant: it must not be visited afterwards.
        CQueueItem* const top = item->GetTopLevelItem();
        // A count of 1 means the item is the server's last descendant. With a server in row 0 and
        // its only file in row 1 both selected, the file is handled first and the server is next
        // in the list, so looking at the front is enough.
        if (top->GetChildrenCount(true) == 1 && !work.empty() && work.front() == top)
            work.pop_front();
        RemoveQueueItem(item, true, false, false);
    }
    DisplayNumberQueuedFiles();
    ShowTotals();
    m_window->SetItemCountKeepingFocus(m_itemCount);
    m_services.UpdateStatusLinePositions();
    m_window->RepaintRows(true);
}

// A selected server passes the priority on to its children, so selected rows that follow under the
// same server are skipped. With a server and two of its files selected, only the server is set.
// The priority must lie in 0 to 4, as it indexes the waiting lists.
void CQueueProcessor::SetSelectedPriority(int priority) {
    if (!m_window || m_window->GetNextSelected(-1) == -1)
        return;
    const CQueueItem* server = nullptr;
    for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(row)) {
        CQueueItem* const item = GetQueueItem(static_cast<unsigned int>(row));
        if (!item)
            continue;
        if (item->GetType() == QUEUEITEM_SERVER) {
            item->SetPriority(priority);
            server = item;
        } else if (item->GetTopLevelItem() != server) {
            server = nullptr;
            item->SetPriority(priority);
        }
    }
    m_window->RepaintRows(true);
}

// Sums up the selection for each direction: whether it has items of that direction, and the action
// they share, or -1 when they differ.
CQueueProcessor::SelectedFileExistsActions CQueueProcessor::GetSelectedFileExistsActions() const {
    SelectedFileExistsActions result;
    if (!m_window)
        return result;
    // The first value is stored as it is, and a different one turns the result into -1, which no
    // later value can undo. Values 1, 1, 2 give 1, 1, -1.
    const auto contribute = [](bool& present, int& action, int value) {
        if (!present) {
            present = true;
            action = value;
        } else if (action != value)
            action = -1;
    };
    for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(row)) {
        const CQueueItem* const item = GetQueueItem(static_cast<unsigned int>(row));
        if (!item)
            continue;
        switch (item->GetType()) {
        case QUEUEITEM_FILE: {
            const auto* const file = static_cast<const CFileItem*>(item);
            if (file->Download())
                contribute(result.download, result.downloadAction, file->defaultFileExistsAction);
            else
                contribute(result.upload, result.uploadAction, file->defaultFileExistsAction);
            break;
        }
        case QUEUEITEM_FOLDERSCAN:
            contribute(result.upload, result.uploadAction,
                       static_cast<const CFolderScanItem*>(item)->defaultFileExistsAction);
            break;
        // The children are not looked at: both directions count as present and mixed. The result
        // is the same whether the server row comes before or after other rows, because -1 stays
        // -1.
        case QUEUEITEM_SERVER:
            result.download = result.upload = true;
            result.downloadAction = result.uploadAction = -1;
            break;
        default:
            break;
        }
    }
    return result;
}

// A direction whose flag is false is left untouched. Folder and status rows carry no such action
// and fall through to the default case.
void CQueueProcessor::SetSelectedFileExistsActions(const SelectedFileExistsActions& actions) {
    if (!m_window)
        return;
    for (long row = m_window->GetNextSelected(-1); row != -1; row = m_window->GetNextSelected(row)) {
        CQueueItem* const item = GetQueueItem(static_cast<unsigned int>(row));
        if (!item)
            continue;
        switch (item->GetType()) {
        case QUEUEITEM_FILE: {
            auto* const file = static_cast<CFileItem*>(item);
            if (file->Download() && actions.download)
                file->defaultFileExistsAction = actions.downloadAction;
            else if (!file->Download() && actions.upload)
                file->defaultFileExistsAction = actions.uploadAction;
            break;
        }
        case QUEUEITEM_FOLDERSCAN:
            if (actions.upload)
                static_cast<CFolderScanItem*>(item)->defaultFileExistsAction = actions.uploadAction;
            break;
        case QUEUEITEM_SERVER: {
            auto* const server = static_cast<CServerItem*>(item);
            if (actions.download)
                server->SetDefaultFileExistsAction(actions.downloadAction, DIRECTION_DOWNLOAD);
            if (actions.upload)
                server->SetDefaultFileExistsAction(actions.uploadAction, DIRECTION_UPLOAD);
            break;
        }
        default:
            break;
        }
    }
}
