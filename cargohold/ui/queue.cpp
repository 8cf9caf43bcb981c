/*
 * Builds the queue notebook with its three list pages and shows the queued files and folders on
 * the first. The QueueFile, QueueFolder and QueueFiles calls only pass their data to m_items;
 * CommitQueuedItems then brings the rows and the caption up to date. Row n shows item n of
 * m_items, and the single-row updates after a rename or a new size rely on that. The pages pass
 * Tab navigation to the notebook and switch its page on the left and right arrow keys.
 */
#include "queue.h"

#include "asyncrequestqueue.h"
#include "commandqueue.h"
#include "notification.h"
#include "sizeformatting.h"
#include "state.h"

#include <wx/app.h>
#include <wx/intl.h>

namespace {

struct ColumnInfo {
    int width;
    wxListColumnFormat format;
};

// By column id; every page shows 0 to 4 and then its own extra ids.
const ColumnInfo columns[] = {
    {180, wxLIST_FORMAT_LEFT}, {60, wxLIST_FORMAT_CENTRE}, {180, wxLIST_FORMAT_LEFT}, {80, wxLIST_FORMAT_RIGHT},
    {60, wxLIST_FORMAT_LEFT},  {100, wxLIST_FORMAT_LEFT},  {150, wxLIST_FORMAT_LEFT}, {150, wxLIST_FORMAT_LEFT},
};

// The ids are the indexes into columns, so a new column needs an entry in both places. Id 7 is the
// one that reaches the default.
wxString ColumnTitle(int id) {
    switch (id) {
    case 0:
        return _("Server/Local file");
    case 1:
        return _("Direction");
    case 2:
        return _("Remote file");
    case 3:
        return _("Size");
    case 4:
        return _("Priority");
    case 5:
        return _("Time");
    case 6:
        return _("Status");
    default:
        return _("Reason");
    }
}

} // namespace

CQueueViewBase::CQueueViewBase(CQueue* parent, int pageIndex, const wxString& title)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxBORDER_SUNKEN | wxCLIP_CHILDREN | wxTAB_TRAVERSAL, wxDefaultValidator,
                 L"listCtrl"),
      m_queue(parent), m_pageIndex(pageIndex), m_title(title) {
    Bind(wxEVT_NAVIGATION_KEY, &CQueueViewBase::OnNavigationKey, this);
    Bind(wxEVT_CHAR, &CQueueViewBase::OnChar, this);
}

// Three files give "Title (3)", three files with two scans "Title (3+)", two scans alone "Title
// (0+)", and neither the bare title. The number counts files only, since a scan can still add an
// unknown number of them.
wxString CQueueViewBase::FormatCaption(const wxString& title, int fileCount, int folderScanCount) {
    if (fileCount > 0)
        return title + wxString::Format(folderScanCount > 0 ? L" (%d+)" : L" (%d)", fileCount);
    if (folderScanCount > 0)
        return title + L" (0+)";
    return title;
}

// Columns are appended in the order of ids, so an id equals its list position only for 0 to 4.
// With {5, 7}, "Reason" has id 7 but stands at position 6, which is what SetItem would need.
void CQueueViewBase::CreateColumns(const std::vector<int>& extraColumns) {
    std::vector<int> ids = {0, 1, 2, 3, 4};
    ids.insert(ids.end(), extraColumns.begin(), extraColumns.end());
    for (int id : ids)
        AppendColumn(ColumnTitle(id), columns[id].format, columns[id].width);
}

void CQueueViewBase::OnNavigationKey(wxNavigationKeyEvent& event) {
    // Tab and Ctrl+Tab are the notebook's business.
    event.SetEventObject(m_queue);
    m_queue->ProcessWindowEvent(event);
}

// Left and right switch the page and are used up here even at the first or last page, where
// nothing moves and there is no wrap-around. In a right-to-left layout the two directions swap.
void CQueueViewBase::OnChar(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    if (code != WXK_LEFT && code != WXK_RIGHT) {
        event.Skip();
        return;
    }
    bool forward = code == WXK_RIGHT;
    if (wxTheApp && wxTheApp->GetLayoutDirection() == wxLayout_RightToLeft)
        forward = !forward;
    const int page = m_queue->GetSelection();
    const int count = static_cast<int>(m_queue->GetPageCount());
    if (forward && page + 1 < count)
        m_queue->SetSelection(page + 1);
    else if (!forward && page > 0)
        m_queue->SetSelection(page - 1);
}

CQueueView::CQueueView(CQueue* parent, int pageIndex, CMainFrameServices* mainFrame,
                       CAsyncRequestQueue* requestQueue)
    : CQueueViewBase(parent, pageIndex, _("Queued files")), m_mainFrame(mainFrame) {
    CreateColumns({6});
    // The request queue is optional; without one the page simply is not registered with it.
    if (requestQueue)
        requestQueue->SetQueueView(this);
    Bind(whEVT_GRANTEXCLUSIVEENGINE, &CQueueView::OnExclusiveEngineGranted, this);
}

bool CQueueView::SetActive(bool active) {
    // Set before the notification, so that a handler which asks IsActive sees the new state.
    // IsActive only tests for a value other than 0.
    m_activeMode = active ? 2 : 0;
    CContextStateRegistry::Get().NotifyGlobalHandlers(STATENOTIFY_QUEUE_PROCESSING);
    return true;
}

void CQueueView::OnEngineNotification(CNotification* notification) {
    delete notification;
}

void CQueueView::OnExclusiveEngineGranted(CExclusiveEngineEvent& event) {
    // No transfer of the queue waits for a tab's engine: whatever was lent goes straight back.
    for (CContextState* state : CContextStateRegistry::Get().GetAllStates()) {
        // A state may have no command queue. The number in the event picks the grant, so a queue
        // whose grant does not match it is left alone.
        CEngineCommandQueue* queue = state->GetCommandQueue();
        if (queue && queue->GetGrantedEngine(event.GetInt()))
            queue->ReleaseExclusiveEngine();
    }
}

void CQueueView::QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                           const CLocalPathName& localPath, const CServerPath& remotePath,
                           const CServerRecord& server, std::int64_t size) {
    m_items.QueueFile(queueOnly, download, localFile, remoteFile, localPath, remotePath, server, size);
}

void CQueueView::QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath,
                             const CServerPath& remotePath, const CServerRecord& server) {
    m_items.QueueFolder(queueOnly, download, localPath, remotePath, server);
}

void CQueueView::QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) {
    m_items.QueueFiles(queueOnly, localPath, data);
}

void CQueueView::CommitQueuedItems(bool startProcessing) {
    m_items.CommitQueuedItems(startProcessing);
    // The rows and counts are read from m_items, so this has to follow its commit.
    UpdateRows();
    // Nothing transfers the items yet, so processing is not switched on: it would never end.
    CContextStateRegistry::Get().NotifyGlobalHandlers(STATENOTIFY_QUEUE_PROCESSING);
}

void CQueueView::SetDefaultFileExistsAction(int action, int direction) {
    m_items.SetDefaultFileExistsAction(action, direction);
}

// Looks up the transfer by its engine. The row is redrawn only if m_items accepted the new name,
// and is found by comparing item pointers, because the engine data holds no row number.
void CQueueView::RenameFileInTransfer(CWharfsideEngine* engine, const wxString& newName, bool download) {
    for (t_EngineData& data : m_items.EngineData()) {
        if (data.pEngine != engine)
            continue;
        if (!m_items.RenameFileInTransfer(engine, newName, download))
            return;
        for (std::size_t i = 0; i < m_items.Count(); ++i)
            if (m_items.Item(i) == data.pItem)
                UpdateRow(static_cast<long>(i));
        return;
    }
}

void CQueueView::UpdateItemSize(CFileItem* item, std::int64_t size) {
    // When m_items reports false, the row is left as it is.
    if (!m_items.UpdateItemSize(item, size))
        return;
    for (std::size_t i = 0; i < m_items.Count(); ++i)
        if (m_items.Item(i) == item)
            UpdateRow(static_cast<long>(i));
}

void CQueueView::UpdateRows() {
    const long count = static_cast<long>(m_items.Count());
    // SetItem needs an existing row, so missing ones are inserted empty first. GetItemCount is
    // read again on each pass because every insertion raises it.
    while (GetItemCount() < count)
        InsertItem(GetItemCount(), wxString());
    for (long row = 0; row < count; ++row)
        UpdateRow(row);
    const int files = static_cast<int>(m_items.FileCount());
    // Whatever is not a file counts as a folder scan: 5 items with 2 files leave 3 scans, and the
    // caption ends in " (2+)".
    const int folders = static_cast<int>(m_items.Count()) - files;
    GetQueue()->SetTabCaption(static_cast<std::size_t>(GetPageIndex()), FormatCaption(GetTitle(), files, folders));
}

void CQueueView::UpdateRow(long row) {
    const CQueueItem* item = m_items.Item(static_cast<std::size_t>(row));
    // The type decides which cast is valid, so it must be checked before any field of the derived
    // item is read.
    if (item->GetType() == CQueueItem::fileItem) {
        const auto* file = static_cast<const CFileItem*>(item);
        SetItem(row, 0, file->localPath.GetPath() + file->localFile);
        SetItem(row, 1, file->download ? L"<--" : L"-->");
        SetItem(row, 2, file->remotePath.FormatFilename(file->remoteFile));
        // A negative size stands for an unknown one and leaves the cell blank; 0 is a real size
        // and is shown.
        SetItem(row, 3, file->size < 0 ? wxString() : FormatSize(file->size));
    } else {
        const auto* folder = static_cast<const CFolderScanItem*>(item);
        SetItem(row, 0, folder->localPath.GetPath());
        SetItem(row, 1, L"-->");
        SetItem(row, 2, folder->remotePath.GetPath());
    }
}

CQueueViewFailed::CQueueViewFailed(CQueue* parent, int pageIndex)
    : CQueueViewBase(parent, pageIndex, _("Failed transfers")) {
    CreateColumns({5, 7});
}

CQueueViewSuccessful::CQueueViewSuccessful(CQueue* parent, int pageIndex)
    : CQueueViewBase(parent, pageIndex, _("Successful transfers")) {
    CreateColumns({5});
}

// The index given to each page must match the order of the AddPage calls, because UpdateRows uses
// it to choose the tab whose caption it sets. A page inserted before the queued files would
// receive their count.
CQueue::CQueue(wxWindow* parent, CMainFrameServices* mainFrame, CAsyncRequestQueue* requestQueue) {
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_BOTTOM | wxBORDER_NONE);
    InstallTabArt();
    m_queueView = new CQueueView(this, 0, mainFrame, requestQueue);
    AddPage(m_queueView, m_queueView->GetTitle());
    m_failed = new CQueueViewFailed(this, 1);
    AddPage(m_failed, m_failed->GetTitle());
    m_successful = new CQueueViewSuccessful(this, 2);
    AddPage(m_successful, m_successful->GetTitle());
    RemoveExtraBorders();
}

void CQueue::SetFocus() {
    if (wxWindow* page = GetCurrentPage())
        page->SetFocus();
    else
        wxAuiNotebookEx::SetFocus();
}
