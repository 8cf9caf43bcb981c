#ifndef CARGOHOLD_UI_QUEUE_H
#define CARGOHOLD_UI_QUEUE_H

#include "app/auinotebook.h"
#include "app/localnames.h"
#include "panes/listctrlex.h"
#include "queue/queueitems.h"
#include "queue/queuelistmodel.h"
#include "queue/queueprocessor.h"
#include "queue/repaintthrottle.h"
#include "queue/statuslinectrl.h"
#include "state/asyncrequestqueue.h"

#include <wx/listctrl.h>

#include <wx/timer.h>

#include <memory>
#include <vector>

class CAsyncRequestQueue;
class CExclusiveEngineEvent;
class CMainFrameServices;
class CNotification;
class CQueue;

// One page of the queue notebook: a virtual report list over a CQueueListModel, one row per queue item with the
// icon of its kind, with a caption that ends in the number of its items. The three pages share their column
// widths ("Queue column widths"), position by position. GUI thread only.
class CQueueViewBase : public wxListCtrlEx, public CQueueListWindow {
public:
    CQueueViewBase(CQueue* parent, int pageIndex, const wxString& title);
    ~CQueueViewBase() override;

    const wxString& GetTitle() const { return m_title; }
    static wxString FormatCaption(const wxString& title, int fileCount, int folderScanCount) {
        return CQueueListModel::FormatCaption(title, fileCount, folderScanCount);
    }
    CQueueListModel* Model() const { return m_model; }

    // CQueueListWindow
    void SetItemCountKeepingFocus(long count) override;
    long GetNextSelected(long row) const override;
    void SetSelected(long row, bool selected) override;
    void SetCaption(const wxString& caption) override;
    void StartCaptionTimer() override { m_captionTimer.StartOnce(200); }
    bool IsCaptionTimerRunning() const override { return m_captionTimer.IsRunning(); }
    // The rows only: the column header stays as it is.
    void RepaintRows(bool eraseBackground) override;
    void RefreshRow(long row) override;

    // The list control learns row counts and repaints at most ten times a second while the rows keep changing
    // (CRepaintThrottle): a folder of small files changes them with every file. The keys and the mouse work
    // on the current rows: they apply what waits first.
    bool IsUpdatePending() const { return m_repaint.Pending(); }
    void ApplyPendingUpdate();

protected:
    void SetModel(CQueueListModel* model);
    void CreateColumns(const std::vector<int>& extraColumns);
    CQueue* GetQueue() const { return m_queue; }
    int GetPageIndex() const { return m_pageIndex; }
    wxString GetCellText(long row, int column) const override;
    int OnGetItemImage(long row) const override;
    // After the control learned what waited.
    virtual void OnUpdateApplied() {}

private:
    // After a column of this page was resized: the other pages take its widths, and they are stored.
    void OnColumnEndDrag(wxListEvent& event);
    void ShareColumnWidths();

    void OnNavigationKey(wxNavigationKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnTimer(wxTimerEvent& event);

    CQueue* m_queue;
    int m_pageIndex;
    wxString m_title;
    CQueueListModel* m_model = nullptr;
    std::vector<int> m_columnIds;
    wxTimer m_captionTimer;

    void RequestUpdate();
    void ApplyUpdate();
    CRepaintThrottle m_repaint{CRepaintThrottle::queueListInterval};
    wxTimer m_repaintTimer;
    long m_pendingCount = -1;
    bool m_pendingRepaint = false;
    bool m_pendingErase = false;
    std::vector<long> m_pendingRows;
};

// The queued-files page, the queue's engine room: a window over CQueueProcessor, which runs the items on
// engines of its own; the failed and successful pages show the processor's other two lists. GUI thread only.
class CQueueView final : public CQueueViewBase,
                         public CFileExistsQueueTarget,
                         public CItemSizeReceiver,
                         public CQueueTarget {
public:
    CQueueView(CQueue* parent, int pageIndex, CMainFrameServices* mainFrame, CAsyncRequestQueue* requestQueue);
    ~CQueueView() override;

    bool IsActive() const { return m_processor->IsActive(); }
    // The queue's engines come with the view; their count follows "Number of Transfers" (more after a change).
    bool SetActive(bool active = true) {
        if (active)
            m_processor->CreateTransferEngines();
        return m_processor->SetActive(active);
    }
    void CreateTransferEngines() { m_processor->CreateTransferEngines(); }
    // A lent tab engine's notification; taken.
    void OnEngineNotification(CNotification* notification) { m_processor->OnEngineNotification(notification); }

    void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                   const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                   std::int64_t size) override;
    void QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord& server) override;
    void QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) override;
    void CommitQueuedItems(bool startProcessing) override;
    bool QueueFileForEditing(const wxString& remoteFile, const wxString& localFile, const CLocalPathName& localPath,
                             const CServerPath& remotePath, const CServerRecord& server, std::int64_t size) override;
    // A name the local file system takes (localnames.h); needs no queue.
    static wxString ReplaceInvalidCharacters(const wxString& name) { return ::ReplaceInvalidCharacters(name); }

    void SetDefaultFileExistsAction(int action, int direction) override;
    void RenameFileInTransfer(CWharfsideEngine* engine, const wxString& newName, bool download) override;
    void UpdateItemSize(CFileItem* item, std::int64_t size) override;

    // The queue page's commands; the context menu offers them.
    void RemoveSelected() { m_processor->RemoveSelected(); }
    void RemoveAll() { m_processor->RemoveAll(); }
    void RemoveAllButRunning() { m_processor->RemoveAllButRunning(); }
    void SetSelectedFileExistsAction();
    // A checked action command chooses it; the run-command action asks for its command first.
    void SetActionAfterCompletion(int commandId, bool checked);
    // Moves the status lines of running transfers over their rows, parking those scrolled out of view.
    void UpdateStatusLinePositions();

    CQueueProcessor& Processor() { return *m_processor; }
    // Shared with their pages, which may outlive this one while the notebook is destroyed.
    const std::shared_ptr<CQueueListModel>& FailedModel() { return m_failedModel; }
    const std::shared_ptr<CQueueListModel>& SuccessfulModel() { return m_successfulModel; }

private:
    class CServices;
    void OnExclusiveEngineGranted(CExclusiveEngineEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    // Repositions once the toolkit has moved the rows; while an update waits, once it is applied.
    void ScheduleStatusLinePositions();
    void OnUpdateApplied() override { ScheduleStatusLinePositions(); }

    CMainFrameServices* m_mainFrame;
    CAsyncRequestQueue* m_requestQueue;
    std::shared_ptr<CQueueListModel> m_failedModel;
    std::shared_ptr<CQueueListModel> m_successfulModel;
    std::unique_ptr<CServices> m_services;
    std::unique_ptr<CQueueProcessor> m_processor;
    wxTimer m_resizeTimer;
    long m_lastTopRow = -1;
    bool m_positionsPending = false;
};

// The pages of transfers that failed for good and of finished ones: they only show and discard items
// (context menu, Delete key); the successful page also switches its automatic clearing.
class CQueueViewFailed : public CQueueViewBase {
public:
    CQueueViewFailed(CQueue* parent, int pageIndex, std::shared_ptr<CQueueListModel> model);
    ~CQueueViewFailed() override { SetModel(nullptr); }

    void RemoveSelected();
    void RemoveAll();

protected:
    CQueueViewFailed(CQueue* parent, int pageIndex, const wxString& title, std::shared_ptr<CQueueListModel> model);
    virtual void OnContextMenu(wxContextMenuEvent& event);

private:
    void BindEvents();
    void OnKey(wxKeyEvent& event);
    void AfterRemoval();

    std::shared_ptr<CQueueListModel> m_shared;
};

class CQueueViewSuccessful final : public CQueueViewFailed {
public:
    CQueueViewSuccessful(CQueue* parent, int pageIndex, std::shared_ptr<CQueueListModel> model);

protected:
    void OnContextMenu(wxContextMenuEvent& event) override;
};

// The queue notebook below the connection tabs, tabs at the bottom: queued files, failed and successful
// transfers; the main frame adds the message log as a fourth page. GUI thread only.
class CQueue final : public wxAuiNotebookEx {
public:
    CQueue(wxWindow* parent, CMainFrameServices* mainFrame, CAsyncRequestQueue* requestQueue);

    CQueueView* GetQueueView() const { return m_queueView; }
    CQueueViewFailed* GetQueueViewFailed() const { return m_failed; }
    CQueueViewSuccessful* GetQueueViewSuccessful() const { return m_successful; }

    // The keyboard focus goes to the selected page.
    void SetFocus() override;

private:
    CQueueView* m_queueView = nullptr;
    CQueueViewFailed* m_failed = nullptr;
    CQueueViewSuccessful* m_successful = nullptr;
};

#endif
