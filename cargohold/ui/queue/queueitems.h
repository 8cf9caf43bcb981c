#ifndef CARGOHOLD_UI_QUEUEITEMS_H
#define CARGOHOLD_UI_QUEUEITEMS_H

#include "state/queuetarget.h"

#include "localpath.h"
#include "server.h"
#include "serverpath.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <utility>
#include <vector>

class CWharfsideEngine;
class TiXmlElement;
struct QueueEngineRecord;

enum QueueItemType {
    QUEUEITEM_SERVER = 0,
    QUEUEITEM_FILE = 1,
    QUEUEITEM_FOLDER = 2,
    QUEUEITEM_FOLDERSCAN = 3,
    QUEUEITEM_STATUS = 4
};

enum TransferDirection { DIRECTION_BOTH = 0, DIRECTION_DOWNLOAD = 1, DIRECTION_UPLOAD = 2 };

enum : unsigned int {
    FILEITEM_DOWNLOAD = 0x01,
    FILEITEM_ACTIVE = 0x02,
    FILEITEM_MADE_PROGRESS = 0x04,
    FILEITEM_QUEUED = 0x08,
    FILEITEM_REMOVE = 0x10
};

// One row of a queue list and the rows below it. Each item counts its descendants (every descendant is one
// row), so a list of servers maps a row number to an item without walking the tree: the row lookup caches, per
// item, which child holds which row, and any change below an item empties the caches up to the server item.
// Parents own their children; the list view owns the server items. GUI thread only.
class CQueueItem {
public:
    explicit CQueueItem(CQueueItem* parent = nullptr) : m_parent(parent) {}
    virtual ~CQueueItem();
    CQueueItem(const CQueueItem&) = delete;
    CQueueItem& operator=(const CQueueItem&) = delete;

    virtual void SetPriority(int priority);
    virtual void AddChild(CQueueItem* item);
    // Removes the item from anywhere below this one; false when it is not there. A child left without children
    // by the removal goes too.
    virtual bool RemoveChild(CQueueItem* item, bool destroy = true);
    // True when the caller may delete the item now; running items are marked and go when they stop.
    virtual bool RequestRemoval();
    virtual void WriteXml(TiXmlElement*) const {}
    virtual QueueItemType GetType() const = 0;

    // Recursive: the item of row index among the descendants (row 0 is the first child), null past the end.
    CQueueItem* GetChild(unsigned int index, bool recursive = true);
    unsigned int GetChildrenCount(bool recursive) const;
    CQueueItem* GetTopLevelItem();
    const CQueueItem* GetTopLevelItem() const;
    // The row counted from the top-level item's own row.
    int GetRowInTopLevelItem() const;
    const wxString& GetIndent() const;
    int GetDepth() const { return m_depth; }

    CQueueItem* GetParent() const { return m_parent; }
    void SetParent(CQueueItem* parent) { m_parent = parent; }

    // Set when the item enters the failed or the successful list. The instant is taken from the clock without
    // the local-time round trip of wxDateTime::Now(), which reads the time zone file's status every time: a
    // queue of small files moves an item once per file.
    const wxDateTime& GetTime() const { return m_time; }
    void UpdateTime() { m_time = wxDateTime(std::time(nullptr)); }

    // Children in order, without the removed front slots (tests and the writers walk them).
    std::vector<CQueueItem*> Children() const;
    // Slots before the first child that no longer hold one (tests look at the compaction).
    int RemovedAtFront() const { return m_removedAtFront; }
    std::size_t ChildSlots() const { return m_children.size(); }

protected:
    // Empties the lookup caches of this item and of every ancestor.
    void ClearCaches();
    // Adds delta rows to every ancestor's count.
    void AdjustAncestors(int delta);
    // Takes the child at vector position (counted from the front slot) out of the vector.
    void EraseSlot(std::size_t position);
    // Hook for the server item: a file or folder child leaves its waiting list.
    virtual void OnChildLeaving(CQueueItem*) {}

    CQueueItem* m_parent;
    unsigned int m_visibleOffspring = 0;
    int m_depth = 0;
    int m_cacheEnd = -1;
    std::vector<std::pair<int, int>> m_lookupCache;
    wxDateTime m_time;
    std::vector<CQueueItem*> m_children;
    int m_removedAtFront = 0;

    friend class CServerItem;
};

class CServerItem;

// One file to transfer, with the state its transfers left on it.
class CFileItem : public CQueueItem {
public:
    CFileItem(CServerItem* parent, bool queued, bool download, const wxString& sourceFile, const wxString& targetFile,
              const CLocalPathName& localPath, const CServerPath& remotePath, std::int64_t size);
    ~CFileItem() override;

    QueueItemType GetType() const override { return QUEUEITEM_FILE; }
    void SetPriority(int priority) override;
    bool RequestRemoval() override;
    void WriteXml(TiXmlElement* element) const override;
    // A file item gets a status row while it runs.
    virtual void SetActive(bool active);

    bool Download() const { return (flags & FILEITEM_DOWNLOAD) != 0; }
    bool Queued() const { return (flags & FILEITEM_QUEUED) != 0; }
    bool IsActive() const { return (flags & FILEITEM_ACTIVE) != 0; }
    int GetPriority() const { return m_priority; }
    // Only before the item is added (the XML reader): no waiting list changes.
    void SetPriorityRaw(int priority) { m_priority = priority; }

    const wxString& GetSourceFile() const { return m_sourceFile; }
    const wxString& GetTargetFile() const { return m_targetFile; }
    // Cleared when it is the source name.
    void SetTargetFile(const wxString& name);
    wxString GetLocalFile() const;
    wxString GetRemoteFile() const;
    const CLocalPathName& GetLocalPath() const { return m_localPath; }
    const CServerPath& GetRemotePath() const { return m_remotePath; }
    CServerItem* GetServerItem() const;

    int errorCount = 0;
    int editKind = EDITKIND_NONE;
    wxString statusText;
    bool binary = false;
    QueueEngineRecord* engineRecord = nullptr;
    int defaultFileExistsAction = -1;
    int oneTimeAction = -1;
    unsigned int flags = 0;
    std::int64_t size = -1;
    // The furthest byte a broken attempt reached; a retry that does not pass it counts as an error.
    std::int64_t furthestOffset = -1;
    // The furthest byte the running attempt reached, and the byte its data started at.
    std::int64_t attemptOffset = -1;
    std::int64_t attemptStart = -1;
    // A file-exists request of the running attempt was answered otherwise than by the item's own resume: the
    // target existed and is being replaced.
    bool attemptReplacesTarget = false;
    // Once an attempt moved data, the answer to every later file-exists request of the item, which is then about
    // its own partial file and never goes to the user: resume where the target holds the item's bytes,
    // overwrite where a download that replaced an existing file broke off and left that file as it was.
    int retryAction = -1;

    // A status of the running attempt says that data moved.
    void NoteProgress(std::int64_t startOffset, std::int64_t currentOffset);
    // The running attempt ended without success: when it moved data, retryAction says what the next one does.
    void NoteBrokenAttempt();

protected:
    int m_priority = 2;
    wxString m_sourceFile;
    wxString m_targetFile;
    CLocalPathName m_localPath;
    CServerPath m_remotePath;

    friend class CServerItem;
};

// Creates one directory: a local one for a download, a remote one for an upload.
class CFolderItem final : public CFileItem {
public:
    // A download folder item: creates localPath.
    CFolderItem(CServerItem* parent, bool queued, const CLocalPathName& localPath);
    // An upload folder item: creates remotePath; the name is only shown.
    CFolderItem(CServerItem* parent, bool queued, const CServerPath& remotePath, const wxString& name);

    QueueItemType GetType() const override { return QUEUEITEM_FOLDER; }
    void WriteXml(TiXmlElement* element) const override;
    void SetActive(bool active) override;
    wxString GetName() const { return m_targetFile.empty() ? m_sourceFile : m_targetFile; }
};

// A local folder waiting to be scanned, or being scanned, for files to upload.
class CFolderScanItem final : public CQueueItem {
public:
    CFolderScanItem(CServerItem* parent, bool queued, bool download, const wxString& localPath,
                    const CServerPath& remotePath);

    QueueItemType GetType() const override { return QUEUEITEM_FOLDERSCAN; }
    bool RequestRemoval() override;

    wxString statusText;
    // Read by the scanning thread without the lock, hence atomic.
    std::atomic<bool> removeRequested{false};
    bool active = false;
    int count = 0;
    int defaultFileExistsAction = -1;
    bool dirIsEmpty = false;
    wxString currentLocalPath;
    CServerPath currentRemotePath;
    bool queued;
    wxString localPath;
    CServerPath remotePath;
    bool download;
};

// The empty row below a running file, over which its status line is drawn.
class CStatusItem final : public CQueueItem {
public:
    explicit CStatusItem(CQueueItem* parent) : CQueueItem(parent) {}
    QueueItemType GetType() const override { return QUEUEITEM_STATUS; }
};

// One server and its items, with the waiting lists from which the processing picks the next transfer:
// list group * 5 + priority, group 0 for queued items, group 1 for immediate ones.
class CServerItem final : public CQueueItem {
public:
    explicit CServerItem(const CServerRecord& server) : m_server(server) {}

    QueueItemType GetType() const override { return QUEUEITEM_SERVER; }
    void AddChild(CQueueItem* item) override;
    bool RemoveChild(CQueueItem* item, bool destroy = true) override;
    bool RequestRemoval() override;
    void SetPriority(int priority) override;
    void WriteXml(TiXmlElement* element) const override;

    const CServerRecord& GetServer() const { return m_server; }
    // Immediate items before queued ones, higher priority first, older first.
    CFileItem* GetIdleChild(bool immediateOnly, TransferDirection direction);
    void QueueImmediateFile(CFileItem* item);
    void QueueImmediateFiles();
    void SetDefaultFileExistsAction(int action, TransferDirection direction);
    std::int64_t CountQueuedFiles(int& unknownSizeCount, int& fileCount, int& folderScanCount) const;
    void DetachChildren();

    // The waiting list the item is in, or -1 (tests check the lists against a model).
    int WaitingListOf(const CFileItem* item) const;
    const std::list<CFileItem*>& WaitingList(int index) const { return m_waiting[index]; }

    int activeCount = 0;

private:
    static int ListIndex(const CFileItem* item) { return (item->Queued() ? 0 : 5) + item->GetPriority(); }
    void OnChildLeaving(CQueueItem* child) override;
    void RemoveFromWaiting(CFileItem* item);
    // CFileItem::SetPriority moves itself between lists.
    void MoveToPriority(CFileItem* item, int priority);

    CServerRecord m_server;
    std::list<CFileItem*> m_waiting[10];

    friend class CFileItem;
};

#endif
