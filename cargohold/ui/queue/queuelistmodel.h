#ifndef CARGOHOLD_UI_QUEUELISTMODEL_H
#define CARGOHOLD_UI_QUEUELISTMODEL_H

#include "queue/queueitems.h"

#include <wx/string.h>

#include <vector>

// What a queue list asks of its list control: the row count, the selection by row and the page caption. The
// window implements it; without one (tests, queue-run) the model keeps its rows to itself.
class CQueueListWindow {
public:
    virtual ~CQueueListWindow() = default;
    virtual void SetItemCountKeepingFocus(long count) = 0;
    // The first selected row after row (-1: from the start), or -1.
    virtual long GetNextSelected(long row) const = 0;
    virtual void SetSelected(long row, bool selected) = 0;
    virtual void SetCaption(const wxString& caption) = 0;
    // The caption changes at most every 200 ms: the window runs a one-shot timer and calls OnCaptionTimer.
    virtual void StartCaptionTimer() = 0;
    virtual bool IsCaptionTimerRunning() const = 0;
    virtual void RepaintRows(bool eraseBackground) = 0;
    virtual void RefreshRow(long) {}
};

// Column ids of the queue lists.
enum QueueColumn {
    COLUMN_LOCALNAME = 0,
    COLUMN_DIRECTION = 1,
    COLUMN_REMOTENAME = 2,
    COLUMN_SIZE = 3,
    COLUMN_PRIORITY = 4,
    COLUMN_TIME = 5,
    COLUMN_STATUS = 6,
    COLUMN_ERROR = 7
};

// The rows of one queue list (queued, failed or successful): the server items in display order, each one
// block of rows, the counts behind the page caption, and the selection kept on the same items while rows come
// and go. Links wxBase only; GUI thread.
class CQueueListModel {
public:
    explicit CQueueListModel(const wxString& title, CQueueListWindow* window = nullptr);
    virtual ~CQueueListModel();
    CQueueListModel(const CQueueListModel&) = delete;
    CQueueListModel& operator=(const CQueueListModel&) = delete;

    void SetWindow(CQueueListWindow* window) { m_window = window; }

    CQueueItem* GetQueueItem(unsigned int row) const;
    int GetItemIndex(const CQueueItem* item) const;
    CServerItem* GetServerItem(const CServerRecord& server) const;
    CServerItem* CreateServerItem(const CServerRecord& server);

    virtual void AddQueueItem(CServerItem* server, CQueueItem* item);
    // True when the item's server item went with it.
    virtual bool RemoveQueueItem(CQueueItem* item, bool destroy, bool updateItemCount, bool updateSelections);
    virtual void CommitChanges();
    // Forgets the rows added since the last CommitChanges; the next full count shows them.
    void DropPendingInsertion() {
        m_insertionStart = -1;
        m_insertionCount = 0;
    }
    // Takes back and deletes a server item that CreateServerItem made and that received no child.
    void DiscardServerItem(CServerItem* server);
    void RepaintRows(bool eraseBackground);

    static wxString GetItemColumnText(const CQueueItem* item, int column);
    // The caption rule: " (%d)" with files, " (%d+)" with files and scans, " (0+)" with scans only.
    static wxString FormatCaption(const wxString& title, int fileCount, int folderScanCount);
    void DisplayNumberQueuedFiles();
    void OnCaptionTimer();

    // Selection shifts for rows inserted or removed at row; only selected rows are visited.
    void ShiftSelectionInserted(long row, long count);
    void ShiftSelectionRemoved(long row, long count);

    const std::vector<CServerItem*>& ServerItems() const { return m_serverItems; }
    int ItemCount() const { return m_itemCount; }
    int FileCount() const { return m_fileCount; }
    int FolderScanCount() const { return m_folderScanCount; }
    const wxString& GetTitle() const { return m_title; }
    // Deletes every item (no selection shifts).
    void Clear();
    // Removes the items of the given rows (the failed and successful pages): a server row takes its children
    // along, and no item is touched after it went. The selection of the rows is dropped.
    void RemoveRows(std::vector<long> rows);
    // Removes everything, updating the window.
    virtual void RemoveAll();
    // Before RemoveRows or RemoveAll of the failed and successful pages: ends the editing of the failed
    // uploads among the rows (a server row: all of its server's) once the user agreed; false when the user
    // keeps them, and nothing may go.
    bool ReleaseEditedUploads(const std::vector<long>& rows);
    bool ReleaseAllEditedUploads();

protected:
    CQueueListWindow* m_window;
    int m_insertionStart = -1;
    int m_insertionCount = 0;
    int m_fileCount = 0;
    int m_folderScanCount = 0;
    bool m_fileCountChanged = false;
    bool m_folderScanCountChanged = false;
    int m_itemCount = 0;
    std::vector<CServerItem*> m_serverItems;
    wxString m_title;
};

// A local name from a remote one: never leaves the directory that receives it.
wxString QueueReplaceInvalidCharacters(const wxString& name);

#endif
