#ifndef CARGOHOLD_UI_QUEUEPROCESSOR_H
#define CARGOHOLD_UI_QUEUEPROCESSOR_H

#include "queue/folderscans.h"
#include "queue/queuelistmodel.h"
#include "seqtime.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class CAsyncRequestNotification;
class CCommand;
class CNotification;
class COperationNotification;
class COptionsBase;
class CWharfsideEngine;
class CQueueProcessor;
struct CTransferStatus;

enum QueueMode { QUEUEMODE_OFF = 0, QUEUEMODE_IMMEDIATE = 1, QUEUEMODE_ALL = 2 };

enum QueueEngineState {
    ENGINESTATE_NONE = 0,
    ENGINESTATE_DISCONNECT = 2,
    ENGINESTATE_CONNECT = 3,
    ENGINESTATE_TRANSFER = 4,
    ENGINESTATE_LIST = 5,
    ENGINESTATE_MKDIR = 6,
    ENGINESTATE_ASKPASSWORD = 7,
    ENGINESTATE_WAITBROWSING = 8
};

enum ResetReason { RESET_SUCCESS = 0, RESET_FAILURE = 1, RESET_REQUEUE = 2, RESET_RETRY = 3, RESET_REMOVE = 4 };

enum ActionAfterCompletion {
    ACTIONAFTER_NONE = 0,
    ACTIONAFTER_CLOSE = 1,
    ACTIONAFTER_DISCONNECT = 2,
    ACTIONAFTER_RUNCOMMAND = 3,
    ACTIONAFTER_SHOWMESSAGE = 4,
    ACTIONAFTER_PLAYSOUND = 5
};

// One engine as the queue drives it: a real CWharfsideEngine, or a scripted one in tests.
class CQueueEngine {
public:
    virtual ~CQueueEngine() = default;
    virtual int Command(const CCommand& command) = 0;
    virtual bool IsConnected() const = 0;
    // The caller owns what it gets; null when none waits.
    virtual CNotification* GetNextNotification() = 0;
    // The running transfer's progress; false when none runs.
    virtual bool GetTransferStatus(CTransferStatus&) { return false; }
    // The real engine behind it (requests are answered on it), or null.
    virtual CWharfsideEngine* GetEngine() { return nullptr; }
    // After Command returned a local write failure, the system's reason; empty otherwise.
    virtual wxString GetFailureReason();
};

// One engine slot of the queue. Slot 0 holds a tab's engine while it is lent to the queue; the others own one.
// The status line of a running transfer reads state, lastServer and pItem.
struct QueueEngineRecord {
    CQueueEngine* engine = nullptr; // owned through ownedEngine in slots 1 and up
    std::unique_ptr<CQueueEngine> ownedEngine;
    CWharfsideEngine* pEngine = nullptr; // the real engine, for the status line's polls and the requests
    bool active = false;
    int state = ENGINESTATE_NONE;
    CFileItem* pItem = nullptr;
    CServerRecord lastServer;
    void* statusLine = nullptr; // the window's status line, owned by the window
    std::unique_ptr<wxTimer> idleTimer;
};

// A connection tab as the queue sees it: its server, its engine to borrow, and its local and remote views.
class CQueueTab {
public:
    virtual ~CQueueTab() = default;
    // Null when not connected.
    virtual const CServerRecord* GetServer() const = 0;
    virtual CWharfsideEngine* GetEngine() const = 0;
    virtual void AskExclusiveEngine(bool request) = 0;
    virtual CWharfsideEngine* GetGrantedEngine(int requestId) = 0;
    virtual void ReleaseExclusiveEngine() = 0;
    virtual void RefreshLocalFile(const wxString&) {}
    virtual void RefreshLocalSubtree(const wxString&) {}
    virtual bool IsRemoteConnected() const { return GetServer() != nullptr; }
    virtual bool IsRemoteIdle() const { return true; }
    virtual void Disconnect() {}
    // The path and the retrieval time of the tab's current listing; false without one.
    virtual bool GetListing(CServerPath&, CSeqTime&) const { return false; }
    // The RecursionMode of the tab's walk over remote directories, RECURSE_NONE while none runs; a download
    // walk means more files are coming.
    virtual int GetRecursionMode() const { return 0; }
    // Changes the running walk's mode (from downloading to only queueing); false when the walk refuses.
    virtual bool SwitchRecursionMode(int) { return false; }
};

// Everything outside the queue that the processing needs, behind one interface so that it runs without
// windows (tests, queue-run). Each call is made on the GUI thread.
class CQueueServices {
public:
    virtual ~CQueueServices() = default;
    virtual COptionsBase& Options() = 0;
    // A new engine whose events go to the processor (wxWhEvent with the engine as object).
    virtual std::unique_ptr<CQueueEngine> CreateEngine(CQueueProcessor& processor) = 0;
    virtual std::vector<CQueueTab*> Tabs() { return {}; }
    // Cache only unless a prompt is allowed; true when server now holds the password.
    virtual bool QueryPassword(CServerRecord& server, bool cacheOnly) = 0;
    virtual void RemovePassword(const CServerRecord& server) = 0;
    // Takes the request.
    virtual void AddRequest(QueueEngineRecord& record, CAsyncRequestNotification* request) = 0;
    virtual void ClearPending(QueueEngineRecord&) {}
    virtual void Log(const CNotification&) {}
    virtual void UpdateActivityLed(int) {}
    // Processing started or stopped.
    virtual void NotifyProcessing() {}
    virtual void RunActionAfterCompletion(int, const wxString&) {}
    // Posts the password prompt for later; the processor runs AskForPasswords when it comes.
    virtual void PostAskForPassword(CQueueProcessor& processor);
    // The item leaves the queued list: success, failure or removal (tests and queue-run report it).
    virtual void OnItemFinished(const CFileItem&, ResetReason) {}
    virtual void OnRecordBound(QueueEngineRecord&) {}
    virtual void OnRecordReset(QueueEngineRecord&) {}
    virtual void OnTransferStatus(QueueEngineRecord&, const CNotification&) {}
    virtual void RefreshItem(const CQueueItem&) {}
    // The queued files' total size changed, or whether some sizes are unknown (the status bar's queue field).
    virtual void DisplayQueueSize(std::int64_t /*totalSize*/, bool /*hasUnknown*/) {}
    // Rows came or went below running transfers: their status lines move with their rows.
    virtual void UpdateStatusLinePositions() {}
};

// The queued-files list and its engine room: adding items, the totals, and running the items on engines of
// its own within the configured limits, retrying failures and moving finished items to the failed and the
// successful list. Links wxBase only; the window (CQueueView) gives it a CQueueListWindow and the services.
// GUI thread only.
class CQueueProcessor : public wxEvtHandler, public CQueueListModel, public CEditTransferQueue, private CFolderScanQueue {
public:
    CQueueProcessor(CQueueServices& services, CQueueListModel& failed, CQueueListModel& successful,
                    const wxString& title = wxString());
    ~CQueueProcessor() override;

    // ---- adding
    bool QueueFile(bool queueOnly, bool download, const wxString& sourceFile, const wxString& targetFile,
                   const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                   std::int64_t size, int editKind = EDITKIND_NONE) override;
    void CommitQueuedItems(bool start) override;
    // A local folder to upload into remotePath; scanned in the background, one folder at a time.
    bool QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord& server);
    // True while a folder scan runs (tests wait for the end).
    bool IsScanning() const { return m_folderScans.IsScanning(); }
    const CFolderProcessingThread* FolderThread() const { return m_folderScans.Thread(); }
    void AddQueueItem(CServerItem* server, CQueueItem* item) override;
    bool RemoveQueueItem(CQueueItem* item, bool destroy, bool updateItemCount, bool updateSelections) override;
    void UpdateItemSize(CFileItem* item, std::int64_t size);
    void RefreshQueueTotals();
    std::int64_t TotalSize() const { return m_totalSize; }
    int UnknownSizeCount() const { return m_unknownSizeCount; }

    // ---- processing
    void CreateTransferEngines();
    // Processing on (immediate items or the whole queue) or off; switching off cancels running transfers.
    bool SetActive(bool active, bool all = true);
    int GetMode() const { return m_activeMode; }
    bool IsActive() const { return m_activeMode != QUEUEMODE_OFF; }
    void StartPendingTransfers();
    void OnEngineEvent(CQueueEngine* engine);
    // Notifications of a tab's engine while it is lent to slot 0.
    void OnEngineNotification(CNotification* notification);
    void OnExclusiveEngineGranted(int requestId);
    void AskForPasswords();
    void ResetEngineRecord(QueueEngineRecord& record, ResetReason reason);
    void SetActionAfterCompletion(int action, const wxString& command = wxString()) {
        m_actionAfter = action;
        m_actionCommand = command;
    }
    int GetActionAfterCompletion() const { return m_actionAfter; }
    // Cancels the item's transfer, or removes it at once when it is not running.
    void RemoveItem(CQueueItem* item);

    // ---- commands of the queue page; the selection is the window's (queuecommands.cpp)
    // Removes everything that can go now; running items stay marked for removal, and the action after
    // completion returns to none.
    void RemoveAll() override;
    // RemoveAll for clearing private data: items with a running transfer stay without the removal mark, so the
    // end of their transfer puts them back into the queue.
    void RemoveAllButRunning();
    // The selected items from the bottom row up; running ones are stopped and go when their transfer ends.
    void RemoveSelected();
    // Puts the item back into the queued group and cancels its transfer: false while the cancel runs, true
    // when the item was only waiting and has been put back (or removed, when marked for removal) at once.
    bool StopItem(CFileItem* item);
    // Stops or removes every child; true when the server item went.
    bool StopItem(CServerItem* item);
    void SetSelectedPriority(int priority);
    // The file-exists actions of the selected items by direction: present when a selected item has that
    // direction, the action -1 when the selected items differ.
    struct SelectedFileExistsActions {
        bool download = false;
        bool upload = false;
        int downloadAction = -1;
        int uploadAction = -1;
    };
    SelectedFileExistsActions GetSelectedFileExistsActions() const;
    void SetSelectedFileExistsActions(const SelectedFileExistsActions& actions);

    const std::vector<std::unique_ptr<QueueEngineRecord>>& Records() const { return m_records; }
    QueueEngineRecord* RecordOf(const CWharfsideEngine* engine) const;
    int ActiveCount() const { return m_activeCount; }
    CQueueListModel& Failed() { return m_failed; }
    CQueueListModel& Successful() { return m_successful; }

private:
    bool TryStartNextTransfer();
    bool CanStartTransfer(CServerItem& server, QueueEngineRecord*& record);
    QueueEngineRecord* GetIdleEngine(const CServerRecord* server);
    void SendNextCommand(QueueEngineRecord& record);
    void ProcessNotification(QueueEngineRecord& record, CNotification* notification);
    void ProcessReply(QueueEngineRecord*& record, const COperationNotification& notification);
    bool IncreaseErrorCount(QueueEngineRecord& record);
    bool SwitchToConnectedEngine(QueueEngineRecord*& record);
    bool IsOtherEngineConnected(const QueueEngineRecord& record) const;
    void CheckQueueFinished();
    void TryRefreshListings();
    void RunActionAfterCompletion();
    void ReleaseBorrowedEngine(CWharfsideEngine* engine);
    CQueueTab* TabOfEngine(const CWharfsideEngine* engine);
    void SetStatus(CFileItem& item, const wxString& text);
    // A broken transfer that moved data: retried uncounted only when it got further than any attempt before.
    bool GotFurther(CFileItem& item);
    // Creates the local directory of a download folder item; false with the system's reason.
    bool CreateLocalDir(CFolderItem& item, wxString& reason);
    void MoveToList(CFileItem* item, CQueueListModel& list);
    // A transfer for viewing or editing ended for good.
    void TellEditHandler(const CFileItem& item, bool success);
    void OnWhEvent(wxEvent& event);
    // Folder scans (folderscans.h).
    void OnThreadEvent(wxThreadEvent& event);
    void PostEntries() override;
    void PostDone() override;
    void AddScannedItem(CServerItem* server, CQueueItem* item) override;
    void CommitScannedItems(bool start) override;
    void RemoveScanItem(CFolderScanItem* scan) override;
    void RefreshScanItem(const CFolderScanItem& scan) override;
    void OnIdleTimer(wxTimerEvent& event);
    // Reads the running transfers' progress, so that a broken transfer is known to have moved data even
    // without a status line polling its engine.
    void PollProgress();
    // Tells the services of changed totals.
    void ShowTotals();

    CQueueServices& m_services;
    CQueueListModel& m_failed;
    CQueueListModel& m_successful;
    std::vector<std::unique_ptr<QueueEngineRecord>> m_records;
    int m_activeCount = 0;
    int m_activeDownloads = 0;
    int m_activeUploads = 0;
    int m_activeMode = QUEUEMODE_OFF;
    int m_actionAfter = ACTIONAFTER_NONE;
    wxString m_actionCommand;
    std::int64_t m_totalSize = 0;
    int m_unknownSizeCount = 0;
    // What the services were last told of the totals.
    std::int64_t m_shownTotalSize = 0;
    bool m_shownUnknown = false;
    std::list<CQueueEngine*> m_waitingForPassword;
    bool m_starting = false;
    CServerRecord m_lastRefreshServer;
    CServerPath m_lastRefreshPath;
    CSeqTime m_lastRefreshTime;
    wxTimer m_progressTimer;
    CQueueFolderScans m_folderScans{*this};
};

// One of the queue's own engines: a CWharfsideEngine whose events go to the processor.
class CRealQueueEngine final : public CQueueEngine {
public:
    CRealQueueEngine(wxEvtHandler& owner, COptionsBase& options);
    ~CRealQueueEngine() override;
    int Command(const CCommand& command) override;
    bool IsConnected() const override;
    CNotification* GetNextNotification() override;
    bool GetTransferStatus(CTransferStatus& status) override;
    CWharfsideEngine* GetEngine() override { return m_engine.get(); }

private:
    std::unique_ptr<CWharfsideEngine> m_engine;
};

#endif
