/*
 * Scans queued folders one at a time and turns what is found into queue items. The front of
 * m_waiting is the scan that m_thread works on, and while m_thread exists StartNext does nothing.
 * The thread reports through OnThreadEvent: OnEntries queues a batch of files and hands
 * subdirectories back to the thread, and OnDone finishes the scan and starts the next.
 */
#include "queue/folderscans.h"

#include "filters/filtermanager.h"
#include "panes/asciityperules.h"
#include "queue/queueitems.h"

#include <wx/intl.h>

CQueueFolderScans::CQueueFolderScans(CFolderScanQueue& queue) : m_queue(queue) {}

CQueueFolderScans::~CQueueFolderScans() {
    Stop();
}

void CQueueFolderScans::Add(CFolderScanItem* scan) {
    m_waiting.push_back(scan);
    StartNext();
}

// Only the front scan can be active. The others are taken off the list but not deleted here.
void CQueueFolderScans::KeepOnlyRunning() {
    const bool scanning = !m_waiting.empty() && m_waiting.front()->active;
    CFolderScanItem* const current = scanning ? m_waiting.front() : nullptr;
    m_waiting.clear();
    if (current)
        m_waiting.push_back(current);
}

void CQueueFolderScans::Stop() {
    if (!m_thread)
        return;
    m_thread->Stop();
    // The thread must have ended before its object is destroyed, hence Stop, Wait and reset in
    // this order.
    m_thread->Wait();
    m_thread.reset();
}

bool CQueueFolderScans::OnThreadEvent(int id) {
    if (id == entriesEventId)
        OnEntries();
    else if (id == doneEventId)
        OnDone();
    else
        return false;
    return true;
}

void CQueueFolderScans::StartNext() {
    if (m_waiting.empty() || m_thread)
        return;
    CFolderScanItem* const scan = m_waiting.front();
    scan->statusText = scan->queued ? _("Scanning for files to add to queue") : _("Scanning for files to upload");
    scan->active = true;
    m_queue.RefreshScanItem(*scan);
    wxString local = scan->localPath;
    // QueueEntries joins directory and name without a separator, so the path has to end in a
    // slash: "/srv/data" becomes "/srv/data/".
    if (!local.EndsWith(L"/"))
        local += L"/";
    m_thread = std::make_unique<CFolderProcessingThread>(static_cast<CFolderScanSink*>(&m_queue), scan,
                                                         FolderScanDir{local, scan->remotePath.GetSafePath()});
    if (m_thread->Run() != wxTHREAD_NO_ERROR) {
        // The scan stays at the front, so the next Add tries it again.
        m_thread.reset();
        scan->statusText = _("Could not start the folder scan");
        scan->active = false;
    }
}

void CQueueFolderScans::OnEntries() {
    // An event already queued can still arrive after Stop has removed the thread.
    if (!m_thread || m_waiting.empty())
        return;
    CFolderScanItem* const scan = m_waiting.front();
    std::vector<FolderScanEntry> entries = m_thread->GetFiles();
    const int queued = QueueEntries(entries, *scan);
    // Comes after QueueEntries, so the subdirectories of this batch reach the thread before it is
    // told that the batch is done.
    m_thread->ProcessingDone();
    scan->count += queued;
    scan->statusText = wxString::Format(_("%d files added to queue"), scan->count);
    m_queue.RefreshScanItem(*scan);
}

int CQueueFolderScans::QueueEntries(std::vector<FolderScanEntry>& entries, CFolderScanItem& scan) {
    CServerItem* const serverItem = static_cast<CServerItem*>(scan.GetTopLevelItem());
    // What the local lists hide is not uploaded either.
    const CFilterManager filters;
    int added = 0;
    for (FolderScanEntry& entry : entries) {
        // Kind 0 opens a directory, and the entries after it belong there. If "/a/" is followed
        // directly by "/b/" and a file x, "/a/" gets a folder item and x a file item, so added is
        // 2. The state is kept in scan because a directory may span batches.
        if (entry.kind == 0) {
            if (scan.dirIsEmpty) {
                // The directory before held nothing: it is still made on the server.
                m_queue.AddScannedItem(serverItem,
                                       new CFolderItem(serverItem, scan.queued, scan.currentRemotePath, wxString()));
                ++added;
            }
            scan.currentLocalPath = entry.name;
            scan.currentRemotePath.SetSafePath(entry.remoteSafePath);
            scan.dirIsEmpty = true;
            continue;
        }
        const wxDateTime time = entry.time < 0 ? wxDateTime() : wxDateTime(wxLongLong(entry.time));
        if (filters.IsItemFiltered(entry.name, scan.currentLocalPath, entry.dir, entry.size, true, entry.attributes,
                                   time.IsValid() ? &time : nullptr))
            continue;
        // Set only after the filter, so a directory with nothing but filtered entries counts as
        // empty and is still created.
        scan.dirIsEmpty = false;
        if (entry.dir) {
            // Uses a separate path, because later files of this batch still belong to
            // currentRemotePath.
            CServerPath remote;
            remote.SetSafePath(scan.currentRemotePath.GetSafePath());
            remote.AddSegment(entry.name);
            if (m_thread)
                m_thread->AddDirectory(FolderScanDir{scan.currentLocalPath + entry.name + L"/", remote.GetSafePath()});
            continue;
        }
        auto* const file = new CFileItem(serverItem, scan.queued, false, entry.name, wxString(),
                                         CLocalPathName(scan.currentLocalPath), scan.currentRemotePath, entry.size);
        file->binary = !CAsciiTypeRules::UseAsciiForUpload(entry.name, serverItem->GetServer().GetType());
        file->defaultFileExistsAction = scan.defaultFileExistsAction;
        m_queue.AddScannedItem(serverItem, file);
        ++added;
    }
    m_queue.CommitScannedItems(!scan.queued);
    return added;
}

void CQueueFolderScans::OnDone() {
    if (!m_thread)
        return;
    if (!m_waiting.empty()) {
        CFolderScanItem* const scan = m_waiting.front();
        m_waiting.pop_front();
        // No further directory entry follows the last one, so its emptiness is checked here.
        if (scan->dirIsEmpty && !scan->removeRequested) {
            auto* serverItem = static_cast<CServerItem*>(scan->GetTopLevelItem());
            m_queue.AddScannedItem(serverItem,
                                   new CFolderItem(serverItem, scan->queued, scan->currentRemotePath, wxString()));
            m_queue.CommitScannedItems(!scan->queued);
        }
        scan->active = false;
        m_queue.RemoveScanItem(scan);
    }
    m_thread->Wait();
    m_thread.reset();
    // Must follow the reset, since StartNext returns at once while m_thread is set.
    StartNext();
}
