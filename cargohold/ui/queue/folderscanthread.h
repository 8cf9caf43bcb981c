#ifndef CARGOHOLD_UI_FOLDERSCANTHREAD_H
#define CARGOHOLD_UI_FOLDERSCANTHREAD_H

#include <wx/string.h>
#include <wx/thread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class CFolderScanItem;

// A local directory to list and the remote directory that receives it, as the path's stored text so that the
// thread shares no data with the GUI's paths.
struct FolderScanDir {
    wxString localPath;
    wxString remoteSafePath;
};

// Kind 0 starts a directory (localPath, remoteSafePath); kind 1 is one of its entries.
struct FolderScanEntry {
    int kind = 1;
    wxString name; // kind 0: the local directory
    wxString remoteSafePath;
    std::int64_t size = 0;
    std::int64_t time = -1;
    int attributes = 0;
    bool dir = false;
};

// Where the thread says that entries wait or that the scan ended; called on the worker thread, so an
// implementation only posts an event.
class CFolderScanSink {
public:
    virtual ~CFolderScanSink() = default;
    virtual void PostEntries() = 0;
    virtual void PostDone() = 0;
};

// Walks a local folder tree for the queue: lists each directory it is given (the start folder, then the
// sub-folders the queue hands back), skips links, and hands the names over in batches: the first post after 20
// entries, and no more than 100 waiting before the queue takes them. Stop() wakes it wherever it waits, so the
// owner's wait for it never hangs. The GUI thread calls everything but Entry.
class CFolderProcessingThread final : public wxThread {
public:
    CFolderProcessingThread(CFolderScanSink* sink, CFolderScanItem* item, const FolderScanDir& first);

    // Takes the entries found so far (the queue's handler of the entries event).
    std::vector<FolderScanEntry> GetFiles();
    // A sub-folder to list, while a batch is being worked on.
    void AddDirectory(const FolderScanDir& dir);
    // The batch is worked on.
    void ProcessingDone();
    // Ends the scan as soon as the thread looks; it posts the end as always.
    void Stop();
    // The most entries that ever waited at once (tests check the throttle).
    std::size_t MostWaiting() const;

    static constexpr std::size_t firstPost = 20;
    static constexpr std::size_t mostWaiting = 100;

protected:
    ExitCode Entry() override;

private:
    bool Stopping() const;
    void AddEntry(FolderScanEntry entry);

    CFolderScanSink* const m_sink;
    CFolderScanItem* const m_item;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<FolderScanDir> m_dirs;
    std::vector<FolderScanEntry> m_entries;
    bool m_waiting = false;
    bool m_throttled = false;
    bool m_eventPending = false;
    bool m_queueBusy = false;
    bool m_stop = false;
    std::size_t m_mostWaiting = 0;
};

#endif
