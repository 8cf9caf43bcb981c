#ifndef CARGOHOLD_UI_QUEUE_H
#define CARGOHOLD_UI_QUEUE_H

#include "asyncrequestqueue.h"
#include "auinotebook.h"
#include "queueitems.h"
#include "statuslinectrl.h"

#include <wx/listctrl.h>

#include <vector>

class CAsyncRequestQueue;
class CExclusiveEngineEvent;
class CMainFrameServices;
class CNotification;
class CQueue;

// One page of the queue notebook: a report list with the queue's columns and a caption that ends in the number
// of its items once there are any. The pages hold no items yet. GUI thread only.
class CQueueViewBase : public wxListCtrl {
public:
    CQueueViewBase(CQueue* parent, int pageIndex, const wxString& title);

    const wxString& GetTitle() const { return m_title; }
    // The caption of the page: the title, then " (N)" for N files, "+" while folders are being scanned.
    static wxString FormatCaption(const wxString& title, int fileCount, int folderScanCount);

protected:
    void CreateColumns(const std::vector<int>& extraColumns);
    CQueue* GetQueue() const { return m_queue; }
    int GetPageIndex() const { return m_pageIndex; }

private:
    void OnNavigationKey(wxNavigationKeyEvent& event);
    void OnChar(wxKeyEvent& event);

    CQueue* m_queue;
    int m_pageIndex;
    wxString m_title;
};

// The queued-files page, the queue's engine room. Until the queue gets engines of its own it transfers
// nothing: notifications handed to it are deleted, engines lent to it are given back at once, and switching
// processing on or off only tells the global observers (STATENOTIFY_QUEUE_PROCESSING). GUI thread only.
// Queued files and folders are listed ("Queued files (N)") and keep the file-exists codes, names and sizes
// that questions and status lines give them.
class CQueueView final : public CQueueViewBase,
                         public CFileExistsQueueTarget,
                         public CItemSizeReceiver,
                         public CQueueTarget {
public:
    CQueueView(CQueue* parent, int pageIndex, CMainFrameServices* mainFrame, CAsyncRequestQueue* requestQueue);

    bool IsActive() const { return m_activeMode != 0; }
    // Always succeeds: there is no transfer to stop.
    bool SetActive(bool active = true);
    void CreateTransferEngines() {}
    // Takes the notification; none belongs to a transfer of the queue yet.
    void OnEngineNotification(CNotification* notification);

    void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                   const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                   std::int64_t size) override;
    void QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord& server) override;
    void QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) override;
    void CommitQueuedItems(bool startProcessing) override;
    wxString ReplaceInvalidCharacters(const wxString& name) override { return m_items.ReplaceInvalidCharacters(name); }

    void SetDefaultFileExistsAction(int action, int direction) override;
    void RenameFileInTransfer(CWharfsideEngine* engine, const wxString& newName, bool download) override;
    void UpdateItemSize(CFileItem* item, std::int64_t size) override;

    CQueuedItems& Items() { return m_items; }

private:
    void OnExclusiveEngineGranted(CExclusiveEngineEvent& event);
    // Rows from the items, and the page caption with their count.
    void UpdateRows();
    void UpdateRow(long row);

    CQueuedItems m_items;

    CMainFrameServices* m_mainFrame;
    int m_activeMode = 0;
};

// The pages of transfers that failed for good and of finished ones.
class CQueueViewFailed : public CQueueViewBase {
public:
    CQueueViewFailed(CQueue* parent, int pageIndex);
};

class CQueueViewSuccessful final : public CQueueViewBase {
public:
    CQueueViewSuccessful(CQueue* parent, int pageIndex);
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
