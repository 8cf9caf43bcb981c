#ifndef CARGOHOLD_UI_FOLDERSCANS_H
#define CARGOHOLD_UI_FOLDERSCANS_H

#include "queue/folderscanthread.h"

#include <list>
#include <memory>
#include <vector>

class CFolderScanItem;
class CQueueItem;
class CServerItem;

// What the folder scans ask of the queue they fill: the scanned items go into its queued list (whose adding
// keeps the totals), are committed, and a scan item leaves when its scan ends. The thread's posts (the sink)
// come back to the owner as events, which it hands to CQueueFolderScans::OnThreadEvent. GUI thread only.
class CFolderScanQueue : public CFolderScanSink {
public:
    virtual void AddScannedItem(CServerItem* server, CQueueItem* item) = 0;
    // Commits what was added; start: the scan uploads at once, so processing starts.
    virtual void CommitScannedItems(bool start) = 0;
    virtual void RemoveScanItem(CFolderScanItem* scan) = 0;
    virtual void RefreshScanItem(const CFolderScanItem& scan) = 0;
};

// The queue's local folder uploads: the scan items waiting their turn, one scan running at a time on a
// CFolderProcessingThread, and what it finds turned into queue items, the local lists' filters applied, each
// empty directory still made on the server. GUI thread only.
class CQueueFolderScans {
public:
    explicit CQueueFolderScans(CFolderScanQueue& queue);
    ~CQueueFolderScans();
    CQueueFolderScans(const CQueueFolderScans&) = delete;
    CQueueFolderScans& operator=(const CQueueFolderScans&) = delete;

    // The item is in the queue already; its scan starts when the scans before it ended.
    void Add(CFolderScanItem* scan);
    // A scan item that waits and will never run.
    void Forget(CFolderScanItem* scan) { m_waiting.remove(scan); }
    // Forgets every waiting scan but the one running.
    void KeepOnlyRunning();
    // Ends the running scan and waits for its thread.
    void Stop();

    bool IsScanning() const { return m_thread != nullptr; }
    const CFolderProcessingThread* Thread() const { return m_thread.get(); }

    // The ids of the thread events the owner posts for the sink's calls.
    static constexpr int entriesEventId = 1;
    static constexpr int doneEventId = 2;
    // False when the event is none of the scans'.
    bool OnThreadEvent(int id);

private:
    void StartNext();
    void OnEntries();
    int QueueEntries(std::vector<FolderScanEntry>& entries, CFolderScanItem& scan);
    void OnDone();

    CFolderScanQueue& m_queue;
    // The front one is running when its item is active.
    std::list<CFolderScanItem*> m_waiting;
    std::unique_ptr<CFolderProcessingThread> m_thread;
};

#endif
