/*
 * Lists local directories on a worker thread and hands what it finds to the GUI thread in batches.
 * Entry takes directories from m_dirs and passes their entries to AddEntry, which posts an event;
 * the receiver answers with GetFiles, gives sub-folders back through AddDirectory and then calls
 * ProcessingDone. Both sides share one mutex and one condition variable. The scan ends on a stop,
 * or when no directory, entry, pending event or busy receiver is left.
 */
#include "queue/folderscanthread.h"

#include "localfilesystem.h"
#include "queue/queueitems.h"

// Joinable, so the object outlives Entry and its owner has to wait for the thread and destroy it.
CFolderProcessingThread::CFolderProcessingThread(CFolderScanSink* sink, CFolderScanItem* item,
                                                 const FolderScanDir& first)
    : wxThread(wxTHREAD_JOINABLE), m_sink(sink), m_item(item) {
    m_dirs.push_back(first);
}

bool CFolderProcessingThread::Stopping() const {
    return m_stop || (m_item && m_item->removeRequested.load());
}

std::vector<FolderScanEntry> CFolderProcessingThread::GetFiles() {
    std::vector<FolderScanEntry> taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    taken.swap(m_entries);
    m_eventPending = false;
    // The receiver may still add sub-folders from this batch, so an empty m_dirs must not end the
    // scan before ProcessingDone clears this.
    m_queueBusy = true;
    if (m_throttled) {
        m_throttled = false;
        m_condition.notify_all();
    }
    return taken;
}

void CFolderProcessingThread::AddDirectory(const FolderScanDir& dir) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dirs.push_back(dir);
    if (m_waiting) {
        m_waiting = false;
        m_condition.notify_all();
    }
}

void CFolderProcessingThread::ProcessingDone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queueBusy = false;
    // If entries are left, an event is already out and the next batch decides; waking now would
    // let Entry find no directory and quit early.
    if (m_waiting && (!m_dirs.empty() || m_entries.empty())) {
        m_waiting = false;
        m_condition.notify_all();
    }
}

void CFolderProcessingThread::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_waiting = false;
    m_throttled = false;
    m_condition.notify_all();
}

std::size_t CFolderProcessingThread::MostWaiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostWaiting;
}

void CFolderProcessingThread::AddEntry(FolderScanEntry entry) {
    bool post = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_mostWaiting = std::max(m_mostWaiting, m_entries.size());
        // The 20th entry posts; later ones gather silently until the 100th, on which the thread
        // sleeps until GetFiles empties the vector.
        if (!m_eventPending && m_entries.size() >= firstPost) {
            m_eventPending = true;
            post = true;
        } else if (m_eventPending && m_entries.size() >= mostWaiting) {
            m_throttled = true;
            m_condition.wait(lock, [this] { return !m_throttled || m_stop; });
        }
    }
    if (post && m_sink)
        m_sink->PostEntries();
}

wxThread::ExitCode CFolderProcessingThread::Entry() {
    CLocalFileSystem fs;
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (Stopping())
            break;
        if (!m_dirs.empty()) {
            const FolderScanDir dir = m_dirs.front();
            m_dirs.pop_front();
            lock.unlock();
            if (!fs.BeginFindFiles(dir.localPath, false))
                continue;
            // Goes out even for an empty directory, and ahead of the entries, which carry no path
            // themselves and may spill into later batches.
            FolderScanEntry header;
            header.kind = 0;
            header.name = dir.localPath;
            header.remoteSafePath = dir.remoteSafePath;
            AddEntry(std::move(header));
            wxString name;
            bool isLink = false;
            bool isDir = false;
            std::int64_t size = 0;
            wxDateTime time;
            int mode = 0;
            while (!Stopping() && fs.GetNextFile(name, isLink, isDir, &size, &time, &mode)) {
                // Links are neither followed nor uploaded.
                if (isLink)
                    continue;
                FolderScanEntry entry;
                entry.name = name;
                entry.size = size;
                entry.time = time.IsValid() ? time.GetValue().GetValue() : -1;
                entry.attributes = mode;
                entry.dir = isDir;
                AddEntry(std::move(entry));
            }
            fs.EndFindFiles();
            continue;
        }
        // A remainder of fewer than 20 entries posted nothing in AddEntry, so it is announced
        // here.
        if (!m_eventPending) {
            if (!m_entries.empty()) {
                m_eventPending = true;
                lock.unlock();
                if (m_sink)
                    m_sink->PostEntries();
                continue;
            }
            if (!m_queueBusy)
                break;
        }
        m_waiting = true;
        m_condition.wait(lock, [this] { return !m_waiting || m_stop; });
        // Waking without a directory means that the last batch brought none, or a stop.
        if (m_dirs.empty())
            break;
    }
    if (m_sink)
        m_sink->PostDone();
    return nullptr;
}
