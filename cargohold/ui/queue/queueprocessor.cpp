/*
 * Runs the transfer queue: picks waiting items, binds each one to an engine record, and drives
 * that record as a state machine until the item is done, requeued, failed or removed.
 * TryStartNextTransfer makes the binding, SendNextCommand issues the command for the record's
 * state, ProcessReply turns the engine's answer into the next state, and ResetEngineRecord undoes
 * the binding and starts the next item. Record 0 is reserved for an engine lent by a browsing tab;
 * the records after it hold engines made for the queue. The active counters, the row count and the
 * size totals are shared by these steps, so whatever binding an item adds must be taken back when
 * it is released.
 */
#include "queue/queueprocessor.h"

#include "app/optiontable.h"
#include "commands.h"
#include "engine.h"
#include "notification.h"
#include "optionsbase.h"
#include "panes/asciityperules.h"
#include "panes/edithandler.h"
#include "state/recursiveoperation.h"

#include <wx/intl.h>

#include <filesystem>
#include <system_error>

namespace {

// How long an engine without an item may keep its connection, one minute, before OnIdleTimer
// disconnects it.
constexpr int idleDisconnectMs = 60000;

// Reply codes are combinations of bits, so a test for several of them must find every one. A code
// of timeout, error and disconnected passes the test for timeout and error; a plain error does
// not.
bool HasAll(int code, int mask) {
    return (code & mask) == mask;
}

bool IsFileOrFolder(const CQueueItem* item) {
    return item->GetType() == QUEUEITEM_FILE || item->GetType() == QUEUEITEM_FOLDER;
}

} // namespace

// The call must be deferred: SendNextCommand posts it before it puts its engine into
// m_waitingForPassword, so a direct call would find the list still empty.
void CQueueServices::PostAskForPassword(CQueueProcessor& processor) {
    processor.CallAfter([&processor] { processor.AskForPasswords(); });
}

CQueueProcessor::CQueueProcessor(CQueueServices& services, CQueueListModel& failed, CQueueListModel& successful,
                                 const wxString& title)
    : CQueueListModel(title.empty() ? _("Queued files") : title), m_services(services), m_failed(failed),
      m_successful(successful) {
    // Record 0 exists from the start, without an engine, because m_records[0] is used without a
    // check throughout. Loops over the queue's own engines therefore begin at index 1.
    m_records.push_back(std::make_unique<QueueEngineRecord>());
    // The progress timer and the idle timers all have this object as owner, so OnIdleTimer
    // receives the ticks of both kinds and tells them apart by the timer object.
    Bind(whEVT_NOTIFICATION, &CQueueProcessor::OnWhEvent, this);
    Bind(wxEVT_TIMER, &CQueueProcessor::OnIdleTimer, this);
    m_progressTimer.SetOwner(this);
    Bind(wxEVT_THREAD, &CQueueProcessor::OnThreadEvent, this);
}

CQueueProcessor::~CQueueProcessor() {
    // The scan reads its item: it ends before the items go.
    m_folderScans.Stop();
    // The items go first: the records' engines must not report into deleted items.
    Clear();
    // After Clear the pItem pointers lead nowhere, so they are dropped before the engines are
    // destroyed with their records.
    for (auto& record : m_records) {
        record->idleTimer.reset();
        record->pItem = nullptr;
    }
    m_records.clear();
}

// ---- adding and totals

bool CQueueProcessor::QueueFile(bool queueOnly, bool download, const wxString& sourceFile, const wxString& targetFile,
                                const CLocalPathName& localPath, const CServerPath& remotePath,
                                const CServerRecord& server, std::int64_t size, int editKind) {
    // Adds the item but does not commit it: the caller adds as many as it likes and then calls
    // CommitQueuedItems, which shows the rows and may start them.
    CServerItem* const serverItem = CreateServerItem(server);
    CFileItem* item;
    // An empty sourceFile asks for a directory instead of a file: a local one for a download, a
    // remote one for an upload.
    if (!sourceFile.empty()) {
        item = new CFileItem(serverItem, queueOnly, download, sourceFile, targetFile, localPath, remotePath, size);
        // The source name decides the transfer type in both directions, so a target renamed on the
        // way does not change it.
        item->binary = download ? !CAsciiTypeRules::UseAsciiForDownload(sourceFile, server.GetType())
                                : !CAsciiTypeRules::UseAsciiForUpload(sourceFile, server.GetType());
        item->editKind = editKind;
        // A file opened for editing replaces its target without a question. The action serves one
        // file-exists request; ProcessNotification clears it afterwards.
        if (editKind != EDITKIND_NONE)
            item->oneTimeAction = CFileExistsNotification::overwrite;
    } else if (download) {
        // The directory to create is localPath plus targetFile when one is given: /data/ and "a"
        // give /data/a, while an empty targetFile gives /data/ itself.
        CLocalPathName dir = localPath;
        if (!targetFile.empty())
            dir.AddSegment(targetFile);
        item = new CFolderItem(serverItem, queueOnly, dir);
    } else
        item = new CFolderItem(serverItem, queueOnly, remotePath, targetFile);
    AddQueueItem(serverItem, item);
    return true;
}

// Rows are committed before anything starts, since a starting file adds a row of its own to the
// count. The start flag matters just for a stopped queue, which it switches to immediate mode; a
// queue that is already running looks for new work even when start is false.
void CQueueProcessor::CommitQueuedItems(bool start) {
    CommitChanges();
    if (m_activeMode == QUEUEMODE_OFF && start) {
        m_activeMode = QUEUEMODE_IMMEDIATE;
        m_services.NotifyProcessing();
    }
    if (m_activeMode != QUEUEMODE_OFF)
        StartPendingTransfers();
}

// A negative size means unknown and is counted instead of summed. Files of 100, -1 and 50 bytes
// give a total of 150 with one unknown size. Folders and scans do not enter the totals.
void CQueueProcessor::AddQueueItem(CServerItem* server, CQueueItem* item) {
    CQueueListModel::AddQueueItem(server, item);
    if (item->GetType() == QUEUEITEM_FILE) {
        const std::int64_t size = static_cast<CFileItem*>(item)->size;
        if (size < 0)
            ++m_unknownSizeCount;
        else
            m_totalSize += size;
        ShowTotals();
    }
}

// Compares what is displayed, the sum and whether some size is unknown, so a second file of
// unknown size causes no further update.
void CQueueProcessor::ShowTotals() {
    const bool unknown = m_unknownSizeCount > 0;
    if (m_totalSize == m_shownTotalSize && unknown == m_shownUnknown)
        return;
    m_shownTotalSize = m_totalSize;
    m_shownUnknown = unknown;
    m_services.DisplayQueueSize(m_totalSize, unknown);
}

// The size is taken out of the totals first, because the base class may delete the item. It
// subtracts the item's present size, which is why a queued item's size has to be changed through
// UpdateItemSize.
bool CQueueProcessor::RemoveQueueItem(CQueueItem* item, bool destroy, bool updateItemCount, bool updateSelections) {
    if (item->GetType() == QUEUEITEM_FILE) {
        const std::int64_t size = static_cast<CFileItem*>(item)->size;
        if (size < 0)
            m_unknownSizeCount = std::max(0, m_unknownSizeCount - 1);
        else
            m_totalSize = std::max<std::int64_t>(0, m_totalSize - size);
        ShowTotals();
    }
    return CQueueListModel::RemoveQueueItem(item, destroy, updateItemCount, updateSelections);
}

// Takes the old size out of the totals and puts the new one in. An item going from -1 to 500
// lowers the unknown count by one and raises the total by 500. A null item or an unchanged size
// does nothing.
void CQueueProcessor::UpdateItemSize(CFileItem* item, std::int64_t size) {
    if (!item || item->size == size)
        return;
    if (item->size < 0)
        m_unknownSizeCount = std::max(0, m_unknownSizeCount - 1);
    else
        m_totalSize = std::max<std::int64_t>(0, m_totalSize - item->size);
    if (size < 0)
        ++m_unknownSizeCount;
    else
        m_totalSize += size;
    item->size = size;
    ShowTotals();
}

// Recounts from the server items instead of adjusting. The counters start at zero because each
// server item adds its share to them.
void CQueueProcessor::RefreshQueueTotals() {
    m_totalSize = 0;
    m_unknownSizeCount = 0;
    m_fileCount = 0;
    m_folderScanCount = 0;
    for (CServerItem* server : m_serverItems)
        m_totalSize += server->CountQueuedFiles(m_unknownSizeCount, m_fileCount, m_folderScanCount);
    m_fileCountChanged = true;
    DisplayNumberQueuedFiles();
    ShowTotals();
}

// ---- engines

void CQueueProcessor::CreateTransferEngines() {
    // Record 0 does not count towards the wanted number: a setting of 3 leads to four records. The
    // list does not shrink when the setting is lowered; TryStartNextTransfer then holds the number
    // of active records down. Records live behind pointers, so references to them stay valid while
    // the vector grows.
    const int wanted = m_services.Options().GetOptionNumber(OPTION_NUMTRANSFERS);
    while (static_cast<int>(m_records.size()) - 1 < wanted) {
        auto record = std::make_unique<QueueEngineRecord>();
        record->ownedEngine = m_services.CreateEngine(*this);
        record->engine = record->ownedEngine.get();
        record->pEngine = record->engine ? record->engine->GetEngine() : nullptr;
        m_records.push_back(std::move(record));
    }
    if (m_activeMode != QUEUEMODE_OFF)
        StartPendingTransfers();
}

// A null engine must not match: record 0 has a null pEngine while nothing is lent, and would
// otherwise be returned for an event from an unknown source.
QueueEngineRecord* CQueueProcessor::RecordOf(const CWharfsideEngine* engine) const {
    for (const auto& record : m_records) {
        if (engine && record->pEngine == engine)
            return record.get();
    }
    return nullptr;
}

// Returns true when the requested state is reached at once, and false when a stop still waits for
// engines to answer their cancel.
bool CQueueProcessor::SetActive(bool active, bool all) {
    if (active) {
        // Taking the larger mode keeps a queue that processes everything from being reduced by a
        // later request for immediate files; this relies on the mode constants rising from off to
        // all.
        m_activeMode = std::max(m_activeMode, all ? static_cast<int>(QUEUEMODE_ALL) : static_cast<int>(QUEUEMODE_IMMEDIATE));
        // With nothing to run this ends processing again at once (CheckQueueFinished).
        StartPendingTransfers();
        m_services.NotifyProcessing();
        return true;
    }
    // The mode goes off before the records are reset. ResetEngineRecord looks for the next
    // transfer, and with the mode still on it would start the very items being stopped.
    m_activeMode = QUEUEMODE_OFF;
    for (CServerItem* server : m_serverItems)
        server->QueueImmediateFiles();
    // A running download walk goes on, but what it finds from now on is only queued.
    for (CQueueTab* tab : m_services.Tabs()) {
        const int mode = tab->GetRecursionMode();
        if (mode == RECURSE_DOWNLOAD)
            tab->SwitchRecursionMode(RECURSE_ADD_TO_QUEUE);
        else if (mode == RECURSE_DOWNLOAD_FLAT)
            tab->SwitchRecursionMode(RECURSE_ADD_TO_QUEUE_FLAT);
    }
    m_services.UpdateStatusLinePositions();
    for (auto& record : m_records) {
        if (!record->active)
            continue;
        // Nothing runs on the engine yet: the item goes straight back.
        if (record->state == ENGINESTATE_WAITBROWSING || record->state == ENGINESTATE_ASKPASSWORD ||
            !record->engine) {
            if (record->pItem)
                SetStatus(*record->pItem, _("Interrupted by user"));
            ResetEngineRecord(*record, RESET_REQUEUE);
            continue;
        }
        // The cancel's reply puts the item back as a queued one.
        record->engine->Command(CCancelCommand());
    }
    // With the mode off this just hands back an idle lent engine. The completion steps, refreshing
    // listings and running the chosen action, are left out after a stop by the user.
    CheckQueueFinished();
    m_services.NotifyProcessing();
    for (const auto& record : m_records) {
        if (record->active)
            return false;
    }
    return true;
}

// A command can finish at once inside TryStartNextTransfer, and ResetEngineRecord then calls back
// into this method. The m_starting flag makes that inner call return, and the loop here goes on
// with the next item instead of nesting one level per finished item.
void CQueueProcessor::StartPendingTransfers() {
    if (m_starting)
        return;
    m_starting = true;
    while (TryStartNextTransfer()) {
    }
    // An own engine that is idle and connected gets one timer, which later passes do not restart,
    // so the minute counts from the first pass that found it idle. A timer whose engine lost its
    // connection is dropped.
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        QueueEngineRecord& record = *m_records[i];
        if (record.active || !record.engine)
            continue;
        const bool connected = record.engine->IsConnected();
        if (record.idleTimer && !connected)
            record.idleTimer.reset();
        else if (!record.idleTimer && connected) {
            record.idleTimer = std::make_unique<wxTimer>(this);
            record.idleTimer->StartOnce(idleDisconnectMs);
        }
    }
    if (m_window)
        m_window->RepaintRows(false);
    // Cleared before CheckQueueFinished, or a start requested during the completion steps would
    // return without effect.
    m_starting = false;
    CheckQueueFinished();
}

// Copies the running transfers' offsets into their items. The timer is started when a transfer is
// found running and stops itself once none is left, so callers need not start or stop it.
void CQueueProcessor::PollProgress() {
    bool running = false;
    for (auto& record : m_records) {
        if (!record->active || record->state != ENGINESTATE_TRANSFER || !record->engine || !record->pItem)
            continue;
        running = true;
        CTransferStatus status;
        if (record->engine->GetTransferStatus(status) && status.madeProgress && !status.list)
            record->pItem->NoteProgress(status.startOffset, status.currentOffset);
    }
    if (running && !m_progressTimer.IsRunning())
        m_progressTimer.Start(250);
    else if (!running)
        m_progressTimer.Stop();
}

void CQueueProcessor::OnIdleTimer(wxTimerEvent& event) {
    if (&event.GetTimer() == &m_progressTimer) {
        PollProgress();
        return;
    }
    bool ours = false;
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        QueueEngineRecord& record = *m_records[i];
        if (!record.idleTimer)
            continue;
        if (record.idleTimer.get() == &event.GetTimer())
            ours = true;
        // A one-shot timer that no longer runs has expired. Expired timers other than the one
        // behind this event are handled in the same pass.
        if (record.idleTimer->IsRunning())
            continue;
        record.idleTimer.reset();
        if (!record.active && record.engine && record.engine->IsConnected())
            record.engine->Command(CDisconnectCommand());
    }
    if (!ours)
        event.Skip();
}

// Creates the missing parents as well, and a directory that already exists counts as success. The
// result is checked with is_directory, and reason is filled on failure with the system's text, or
// with a fixed one when no error was reported.
bool CQueueProcessor::CreateLocalDir(CFolderItem& item, wxString& reason) {
    std::error_code ec;
    const std::string path(item.GetLocalPath().GetPath().utf8_str());
    std::filesystem::create_directories(path, ec);
    if (!ec && std::filesystem::is_directory(path, ec))
        return true;
    reason = wxString::FromUTF8(ec ? ec.message() : std::string("Not a directory"));
    return false;
}

// Starts at most one item: the idle one with the highest priority across the servers, where the
// earlier server wins a tie. True tells StartPendingTransfers to call again, also when nothing but
// a local directory was made; false ends its loop.
bool CQueueProcessor::TryStartNextTransfer() {
    COptionsBase& options = m_services.Options();
    if (m_activeMode == QUEUEMODE_OFF || m_activeCount >= options.GetOptionNumber(OPTION_NUMTRANSFERS))
        return false;
    const int downloadLimit = options.GetOptionNumber(OPTION_CONCURRENTDOWNLOADLIMIT);
    const int uploadLimit = options.GetOptionNumber(OPTION_CONCURRENTUPLOADLIMIT);
    // A limit of 0 means no limit. With a download limit of 2, two downloads active and an upload
    // limit of 0, downloads are full and the search goes on for uploads alone.
    const bool downloadsFull = downloadLimit && m_activeDownloads >= downloadLimit;
    const bool uploadsFull = uploadLimit && m_activeUploads >= uploadLimit;
    if (downloadsFull && uploadsFull)
        return false;
    const TransferDirection direction =
        downloadsFull ? DIRECTION_UPLOAD : (uploadsFull ? DIRECTION_DOWNLOAD : DIRECTION_BOTH);

    CFileItem* best = nullptr;
    QueueEngineRecord* bestRecord = nullptr;
    // A copy, because finishing a folder below can take a server item out of m_serverItems during
    // the loop. Once that happens the copy holds a stale pointer, so the method returns at once
    // and the next call starts with a fresh list.
    const std::vector<CServerItem*> servers = m_serverItems;
    for (CServerItem* server : servers) {
        QueueEngineRecord* record = nullptr;
        if (!CanStartTransfer(*server, record))
            continue;
        CFileItem* item = server->GetIdleChild(m_activeMode == QUEUEMODE_IMMEDIATE, direction);
        // A directory for a download needs no engine: it is made right here, and the server is
        // then asked for its next idle child, until that is a file, an upload folder or nothing.
        while (item && item->GetType() == QUEUEITEM_FOLDER && item->Download()) {
            auto* const folder = static_cast<CFolderItem*>(item);
            wxString reason;
            if (CreateLocalDir(*folder, reason)) {
                for (CQueueTab* tab : m_services.Tabs())
                    tab->RefreshLocalFile(folder->GetLocalPath().GetPath());
                m_services.OnItemFinished(*folder, RESET_SUCCESS);
                if (RemoveQueueItem(folder, true, true, true))
                    return !m_serverItems.empty();
            } else {
                // The directory the files would go into cannot be made: the item fails with the reason.
                SetStatus(*folder, reason);
                m_services.OnItemFinished(*folder, RESET_FAILURE);
                // Must be read before the move: MoveToList does not report whether the server item
                // went with its last child, and afterwards the pointer may no longer be used.
                const bool serverGone = server->GetChildrenCount(false) == 1;
                MoveToList(folder, m_failed);
                if (serverGone)
                    return !m_serverItems.empty();
            }
            item = server->GetIdleChild(m_activeMode == QUEUEMODE_IMMEDIATE, direction);
        }
        if (!item)
            continue;
        if (!best || item->GetPriority() > best->GetPriority()) {
            best = item;
            bestRecord = record;
            if (item->GetPriority() == 4)
                break;
        }
    }
    if (!best)
        return false;
    // CanStartTransfer names a record just where the connection limit forces a particular engine.
    // Otherwise an idle one will do, preferably one already connected to this server.
    if (!bestRecord)
        bestRecord = GetIdleEngine(&best->GetServerItem()->GetServer());
    if (!bestRecord)
        return false;

    QueueEngineRecord& record = *bestRecord;
    CServerItem* const serverItem = best->GetServerItem();
    // From here the item is bound. The two pointers, the active flags, the counters and the extra
    // row set below are taken back in ResetEngineRecord, so a change on one side needs its
    // counterpart on the other.
    best->SetActive(true);
    // An active file takes a second row below its own, so the row count grows by one and the
    // selection after it moves down by one. Folders get no such row.
    if (best->GetType() == QUEUEITEM_FILE)
        ++m_itemCount;
    record.pItem = best;
    best->engineRecord = &record;
    record.active = true;
    record.idleTimer.reset();
    ++serverItem->activeCount;
    ++m_activeCount;
    if (best->Download())
        ++m_activeDownloads;
    else
        ++m_activeUploads;
    best->attemptOffset = -1;

    // The record's former server is kept for the comparison below: an engine connected elsewhere
    // has to disconnect first, and one connected to the right server skips the connect.
    const CServerRecord previous = record.lastServer;
    record.lastServer = serverItem->GetServer();
    // CanStartTransfer may already have put the lent record into the waiting state, which must
    // survive: its engine is not usable until the tab grants it.
    if (record.state != ENGINESTATE_WAITBROWSING) {
        if (record.engine && record.engine->IsConnected()) {
            if (!(previous == record.lastServer))
                record.state = ENGINESTATE_DISCONNECT;
            else
                record.state = best->GetType() == QUEUEITEM_FILE ? ENGINESTATE_TRANSFER : ENGINESTATE_MKDIR;
        } else if (record.lastServer.GetLogonType() == ASK) {
            record.state =
                m_services.QueryPassword(record.lastServer, true) ? ENGINESTATE_CONNECT : ENGINESTATE_ASKPASSWORD;
        } else
            record.state = ENGINESTATE_CONNECT;
    }
    if (best->GetType() == QUEUEITEM_FILE) {
        if (m_window) {
            m_window->SetItemCountKeepingFocus(m_itemCount);
            ShiftSelectionInserted(GetItemIndex(best) + 1, 1);
        }
    }
    m_services.OnRecordBound(record);
    // Comes last, because the command may complete at once, and then the item may be deleted and
    // the record bound to another one by the time it returns.
    SendNextCommand(record);
    return true;
}

// Says whether one more transfer may run on this server. The record is set when a certain engine
// must be used and is otherwise left alone. A maximum of 0 means no limit.
bool CQueueProcessor::CanStartTransfer(CServerItem& server, QueueEngineRecord*& record) {
    const CServerRecord& serverRecord = server.GetServer();
    const int maximum = serverRecord.GetMaximumMultipleConnections();
    if (!maximum)
        return true;
    // A browsing tab on the same server takes one connection. With a maximum of 2, one active
    // transfer and such a tab, the count is 2 and no new connection may be opened.
    int count = server.activeCount;
    CQueueTab* browsing = nullptr;
    for (CQueueTab* tab : m_services.Tabs()) {
        const CServerRecord* tabServer = tab->GetServer();
        if (tabServer && *tabServer == serverRecord) {
            ++count;
            browsing = tab;
            break;
        }
    }
    if (count < maximum)
        return true;
    // An idle engine still connected to this server is not part of the count, and using it opens
    // no further connection, so it may run even at the limit.
    QueueEngineRecord* idle = GetIdleEngine(&serverRecord);
    if (idle && idle->engine && idle->engine->IsConnected() && idle->lastServer == serverRecord) {
        record = idle;
        return true;
    }
    // The tab's engine is borrowed when the tab's connection is the sole one counted. With a
    // maximum of 1 and no active transfer the count is 1, and the transfer can run over the tab's
    // connection.
    if (!browsing || count > 1)
        return false;
    QueueEngineRecord& borrowed = *m_records[0];
    if (borrowed.active)
        return false;
    CWharfsideEngine* const tabEngine = browsing->GetEngine();
    if (!tabEngine)
        return false;
    if (borrowed.pEngine == tabEngine) {
        record = &borrowed;
        return true;
    }
    // The tab that lent its engine before gets it back first. The record then knows the new engine
    // by pEngine alone; engine stays null until OnExclusiveEngineGranted fills it, which marks
    // that no command can be sent yet.
    ReleaseBorrowedEngine(borrowed.pEngine);
    borrowed.pEngine = tabEngine;
    borrowed.ownedEngine.reset();
    borrowed.engine = nullptr;
    borrowed.state = ENGINESTATE_WAITBROWSING;
    record = &borrowed;
    return true;
}

// Prefers an idle engine connected to the given server and falls back to the first idle one, so a
// caller that needs the connection must check lastServer and IsConnected itself. Record 0 is left
// out, since it belongs to a tab.
QueueEngineRecord* CQueueProcessor::GetIdleEngine(const CServerRecord* server) {
    QueueEngineRecord* firstIdle = nullptr;
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        QueueEngineRecord& record = *m_records[i];
        if (record.active)
            continue;
        if (!server)
            return &record;
        if (record.engine && record.engine->IsConnected() && record.lastServer == *server)
            return &record;
        if (!firstIdle)
            firstIdle = &record;
    }
    return firstIdle;
}

wxString CQueueEngine::GetFailureReason() {
    CWharfsideEngine* const engine = GetEngine();
    return engine ? engine->GetFailureReason() : wxString();
}

namespace {

// The failed row's reason for a local write failure, with the system's reason when the engine gave one.
wxString WriteFailedText(const wxString& reason) {
    if (reason.empty())
        return _("Could not write to local file");
    return wxString::Format(_("Could not write to local file: %s"), reason);
}

} // namespace

void CQueueProcessor::SetStatus(CFileItem& item, const wxString& text) {
    item.statusText = text;
    m_services.RefreshItem(item);
}

namespace {

// A tab's lent engine, driven like one of the queue's own.
class CLentEngine final : public CQueueEngine {
public:
    explicit CLentEngine(CWharfsideEngine* engine) : m_engine(engine) {}
    int Command(const CCommand& command) override { return m_engine->Command(command); }
    bool IsConnected() const override { return m_engine->IsConnected(); }
    CNotification* GetNextNotification() override { return m_engine->GetNextNotification(); }
    CWharfsideEngine* GetEngine() override { return m_engine; }

private:
    // Not owned: dropping the wrapper leaves the tab's engine alive.
    CWharfsideEngine* m_engine;
};

} // namespace

// A command that would block ends the method, and ProcessReply goes on when the answer arrives.
// One that answers at once sets the next state and goes round the loop. After ResetEngineRecord,
// also when called through IncreaseErrorCount, the method must return, because the item may be
// deleted and the record reused.
void CQueueProcessor::SendNextCommand(QueueEngineRecord& record) {
    CFileItem* const item = record.pItem;
    for (;;) {
        if (!item)
            return;
        switch (record.state) {
        case ENGINESTATE_WAITBROWSING: {
            item->statusText = _("Waiting for browsing connection");
            CQueueTab* const tab = record.pEngine ? TabOfEngine(record.pEngine) : nullptr;
            // The lending tab has closed: the item stays in the queue and is tried again without
            // an error being counted.
            if (!tab) {
                ResetEngineRecord(record, RESET_RETRY);
                return;
            }
            tab->AskExclusiveEngine(true);
            return;
        }
        case ENGINESTATE_DISCONNECT: {
            SetStatus(*item, _("Disconnecting from previous server"));
            if (record.engine->Command(CDisconnectCommand()) == WH_REPLY_WOULDBLOCK)
                return;
            record.state = ENGINESTATE_CONNECT;
            m_services.OnRecordBound(record);
            continue;
        }
        case ENGINESTATE_ASKPASSWORD:
            SetStatus(*item, _("Waiting for password"));
            // One posted call works through the whole list, so it is posted just for the first
            // entry.
            if (m_waitingForPassword.empty())
                m_services.PostAskForPassword(*this);
            m_waitingForPassword.push_back(record.engine);
            return;
        case ENGINESTATE_CONNECT: {
            SetStatus(*item, _("Connecting"));
            const int result = record.engine->Command(CConnectCommand(record.lastServer, false));
            if (result == WH_REPLY_WOULDBLOCK)
                return;
            // The engine still holds a connection, so it disconnects first and then comes back to
            // this state.
            if (result == (WH_REPLY_ALREADYCONNECTED | WH_REPLY_ERROR)) {
                record.state = ENGINESTATE_DISCONNECT;
                continue;
            }
            if (result == WH_REPLY_OK) {
                record.state = item->GetType() == QUEUEITEM_FILE ? ENGINESTATE_TRANSFER : ENGINESTATE_MKDIR;
                continue;
            }
            // While the error limit allows it, the connect is repeated right away.
            if (!IncreaseErrorCount(record))
                return;
            continue;
        }
        case ENGINESTATE_TRANSFER: {
            SetStatus(*item, _("Transferring"));
            // These fields describe a single attempt. Without the reset, an offset reached earlier
            // could pass for progress of the new attempt in GotFurther.
            item->attemptOffset = -1;
            item->attemptStart = -1;
            item->attemptReplacesTarget = false;
            CTransferSettings settings;
            settings.binary = item->binary;
            const int result = record.engine->Command(
                CCargoholdCommand(item->GetLocalPath().GetPath() + item->GetLocalFile(), item->GetRemotePath(),
                                  item->GetRemoteFile(), item->Download(), settings));
            if (result == WH_REPLY_WOULDBLOCK)
                return;
            if (result == WH_REPLY_OK) {
                ResetEngineRecord(record, RESET_SUCCESS);
                return;
            }
            if (result == (WH_REPLY_NOTCONNECTED | WH_REPLY_ERROR)) {
                // A lent connection is the tab's to open, so the item is released for another try.
                // An engine of the queue's own reconnects by itself, and no error is counted in
                // either case.
                if (&record == m_records[0].get()) {
                    ResetEngineRecord(record, RESET_RETRY);
                    return;
                }
                record.state = ENGINESTATE_CONNECT;
                continue;
            }
            // Refused at once (a local file that cannot be opened): the row must not keep "Transferring" as
            // its reason, and a critical refusal or a local write failure is not tried again.
            if (HasAll(result, WH_REPLY_WRITEFAILED | WH_REPLY_ERROR)) {
                SetStatus(*item, WriteFailedText(record.engine->GetFailureReason()));
                ResetEngineRecord(record, RESET_FAILURE);
                return;
            }
            SetStatus(*item, _("Could not start transfer"));
            if (HasAll(result, WH_REPLY_CRITICALERROR | WH_REPLY_ERROR)) {
                ResetEngineRecord(record, RESET_FAILURE);
                return;
            }
            if (!IncreaseErrorCount(record))
                return;
            continue;
        }
        case ENGINESTATE_MKDIR: {
            SetStatus(*item, _("Creating directory"));
            const int result = record.engine->Command(CMkdirCommand(item->GetRemotePath()));
            if (result == WH_REPLY_WOULDBLOCK)
                return;
            if (result == (WH_REPLY_NOTCONNECTED | WH_REPLY_ERROR)) {
                if (&record == m_records[0].get()) {
                    ResetEngineRecord(record, RESET_RETRY);
                    return;
                }
                record.state = ENGINESTATE_CONNECT;
                continue;
            }
            // Apart from a missing connection, a refusal to create the directory is final: the
            // error count and its retries are not used here.
            ResetEngineRecord(record, result == WH_REPLY_OK ? RESET_SUCCESS : RESET_FAILURE);
            return;
        }
        default:
            return;
        }
    }
}

// Serves the waiting engines in order of arrival. Each record is looked up again and its state
// checked, since it may have been reset after it was listed, for instance by stopping the queue.
// Declining the password removes the item from the queue.
void CQueueProcessor::AskForPasswords() {
    while (!m_waitingForPassword.empty()) {
        CQueueEngine* const engine = m_waitingForPassword.front();
        m_waitingForPassword.pop_front();
        QueueEngineRecord* record = nullptr;
        for (auto& candidate : m_records) {
            if (candidate->engine == engine)
                record = candidate.get();
        }
        if (!record || record->state != ENGINESTATE_ASKPASSWORD)
            continue;
        if (m_services.QueryPassword(record->lastServer, false)) {
            record->state = ENGINESTATE_CONNECT;
            SendNextCommand(*record);
        } else
            ResetEngineRecord(*record, RESET_REMOVE);
    }
}

void CQueueProcessor::OnExclusiveEngineGranted(int requestId) {
    QueueEngineRecord& borrowed = *m_records[0];
    for (CQueueTab* tab : m_services.Tabs()) {
        CWharfsideEngine* const engine = tab->GetGrantedEngine(requestId);
        if (!engine)
            continue;
        // A grant for an engine the queue no longer wants goes straight back to its tab, and the
        // search continues with the next one.
        if (engine != borrowed.pEngine) {
            tab->ReleaseExclusiveEngine();
            continue;
        }
        if (!borrowed.active) {
            tab->ReleaseExclusiveEngine();
            return;
        }
        if (borrowed.state != ENGINESTATE_WAITBROWSING)
            return;
        const CServerRecord* server = tab->GetServer();
        // The tab may have moved to another server while the request was pending; the item must
        // not run over that connection.
        if (!server || !borrowed.pItem || !(*server == borrowed.pItem->GetServerItem()->GetServer())) {
            tab->ReleaseExclusiveEngine();
            ResetEngineRecord(borrowed, RESET_RETRY);
            return;
        }
        borrowed.ownedEngine = std::make_unique<CLentEngine>(engine);
        borrowed.engine = borrowed.ownedEngine.get();
        // No connect step: the tab's connection is already open, so the item's own command comes
        // next.
        borrowed.state = borrowed.pItem->GetType() == QUEUEITEM_FILE ? ENGINESTATE_TRANSFER : ENGINESTATE_MKDIR;
        SendNextCommand(borrowed);
        return;
    }
}

// Searched afresh each time instead of keeping a tab pointer, so a tab that has closed gives null.
CQueueTab* CQueueProcessor::TabOfEngine(const CWharfsideEngine* engine) {
    for (CQueueTab* tab : m_services.Tabs()) {
        if (tab->GetEngine() == engine)
            return tab;
    }
    return nullptr;
}

void CQueueProcessor::ReleaseBorrowedEngine(CWharfsideEngine* engine) {
    if (!engine)
        return;
    if (CQueueTab* tab = TabOfEngine(engine))
        tab->ReleaseExclusiveEngine();
}

// ---- engine events

void CQueueProcessor::OnWhEvent(wxEvent& event) {
    auto* const engine = dynamic_cast<CWharfsideEngine*>(event.GetEventObject());
    QueueEngineRecord* const record = RecordOf(engine);
    if (record && record->engine)
        OnEngineEvent(record->engine);
}

void CQueueProcessor::OnEngineEvent(CQueueEngine* engine) {
    QueueEngineRecord* record = nullptr;
    for (auto& candidate : m_records) {
        if (candidate->engine == engine)
            record = candidate.get();
    }
    if (!record)
        return;
    // The condition is checked before each read because handling a notification can end the
    // transfer and hand a lent engine back. The record's engine is then null, and the wrapper
    // passed in is already deleted.
    while (record->engine == engine) {
        CNotification* const notification = engine->GetNextNotification();
        if (!notification)
            break;
        ProcessNotification(*record, notification);
        if (m_records.empty())
            break;
    }
}

// Takes ownership of the notification: it goes to the lent record while that is active and is
// deleted otherwise.
void CQueueProcessor::OnEngineNotification(CNotification* notification) {
    QueueEngineRecord& borrowed = *m_records[0];
    if (borrowed.active)
        ProcessNotification(borrowed, notification);
    else
        delete notification;
}

// Owns the notification until the end of the method, except for a request that is passed on to
// AddRequest and is released for that.
void CQueueProcessor::ProcessNotification(QueueEngineRecord& record, CNotification* notification) {
    std::unique_ptr<CNotification> owned(notification);
    switch (notification->GetID()) {
    case nId_logmsg:
        m_services.Log(*notification);
        break;
    case nId_operation: {
        // ProcessReply may turn its pointer to another record when the item changes engines; the
        // local variable keeps that from the caller, who goes on reading from the same engine.
        QueueEngineRecord* current = &record;
        ProcessReply(current, static_cast<const COperationNotification&>(*notification));
        break;
    }
    case nId_transferstatus: {
        if (!record.pItem || !record.active)
            break;
        const CTransferStatus* status = static_cast<const CTransferStatusNotification&>(*notification).GetStatus();
        if (status && status->madeProgress && !status->list && record.pItem->GetType() == QUEUEITEM_FILE)
            record.pItem->NoteProgress(status->startOffset, status->currentOffset);
        m_services.OnTransferStatus(record, *notification);
        PollProgress();
        break;
    }
    case nId_asyncrequest: {
        if (!record.pItem)
            break;
        auto* const request = static_cast<CAsyncRequestNotification*>(owned.release());
        if (request->GetRequestID() == reqId_fileexists) {
            auto& fileExists = static_cast<CFileExistsNotification&>(*request);
            CFileItem& item = *record.pItem;
            // The item's default comes first, a set retryAction overrides it, and without one the
            // one-time action applies. Resuming also needs a binary transfer, because text
            // conversion can change the length and the offsets would not match. A one-time resume
            // of a text file thus falls back to the default.
            fileExists.overwriteAction = item.defaultFileExistsAction;
            if (item.GetType() == QUEUEITEM_FILE) {
                const bool canResume = fileExists.canResume && item.binary;
                if (item.retryAction != -1) {
                    // The item's own partial file, or the file its broken replacement left alone: nobody is
                    // asked, and neither a default nor a session choice can skip it into the successful list.
                    fileExists.overwriteAction = item.retryAction == CFileExistsNotification::resume && canResume
                                                     ? CFileExistsNotification::resume
                                                     : CFileExistsNotification::overwrite;
                } else if (item.oneTimeAction == CFileExistsNotification::overwrite)
                    fileExists.overwriteAction = item.oneTimeAction;
                else if (item.oneTimeAction == CFileExistsNotification::resume && canResume)
                    fileExists.overwriteAction = item.oneTimeAction;
                // Used up by the first request, even when retryAction decided it.
                item.oneTimeAction = -1;
                if (fileExists.overwriteAction != CFileExistsNotification::resume)
                    item.attemptReplacesTarget = true;
            }
        }
        m_services.AddRequest(record, request);
        break;
    }
    case nId_active:
        m_services.UpdateActivityLed(static_cast<const CActiveNotification&>(*notification).GetDirection());
        break;
    case nId_local_dir_created:
        for (CQueueTab* tab : m_services.Tabs())
            tab->RefreshLocalSubtree(static_cast<const CLocalDirCreatedNotification&>(*notification).dir.GetPath());
        break;
    default:
        break;
    }
}

// Compares the attempt with the best one so far and raises the mark. With the mark at 1000, an
// attempt reaching 1500 returns true; the next one ending at 1500 again returns false and is
// counted as an error.
bool CQueueProcessor::GotFurther(CFileItem& item) {
    if (item.attemptOffset <= item.furthestOffset)
        return false;
    item.furthestOffset = item.attemptOffset;
    return true;
}

// Cancels are dealt with first, then the answer is judged by the record's state, and at the end
// the next command goes out. The record is passed by reference because the item may move to
// another engine on the way, so later steps must use the updated pointer. Each reset is followed
// by a return.
void CQueueProcessor::ProcessReply(QueueEngineRecord*& record, const COperationNotification& notification) {
    const int code = notification.nReplyCode;
    // A disconnect with command id 0 answers no command, so the state stays as it is.
    if ((code & WH_REPLY_DISCONNECTED) && notification.commandId == 0)
        return;
    m_services.ClearPending(*record);

    CFileItem* const item = record->pItem;
    if (HasAll(code, WH_REPLY_CANCELED | WH_REPLY_ERROR)) {
        if (!item) {
            ResetEngineRecord(*record, RESET_REQUEUE);
            return;
        }
        ResetReason reason = RESET_REQUEUE;
        // RemoveItem sets this flag on an active item before it cancels, so the item is deleted
        // here. Other cancels, such as those from SetActive, put it back into the queue.
        if (item->flags & FILEITEM_REMOVE)
            reason = RESET_REMOVE;
        else if (item->GetType() == QUEUEITEM_FILE)
            item->NoteBrokenAttempt();
        SetStatus(*item, _("Interrupted by user"));
        ResetEngineRecord(*record, reason);
        return;
    }

    // False means the record was reset and the caller must return. True means the item can go on,
    // either on another engine already connected to the server or by connecting again.
    auto reconnect = [&]() -> bool {
        if (record == m_records[0].get()) {
            ResetEngineRecord(*record, RESET_RETRY);
            return false;
        }
        if (!SwitchToConnectedEngine(record))
            record->state = ENGINESTATE_CONNECT;
        return true;
    };

    switch (record->state) {
    case ENGINESTATE_DISCONNECT:
        if (record->active) {
            record->state = ENGINESTATE_CONNECT;
            m_services.OnRecordBound(*record);
        } else {
            // The item was released while the disconnect was under way; the engine is now merely
            // free.
            record->state = ENGINESTATE_NONE;
            return;
        }
        break;
    case ENGINESTATE_CONNECT:
        if (!item) {
            ResetEngineRecord(*record, RESET_REQUEUE);
            return;
        }
        if (code == WH_REPLY_OK) {
            record->state = item->GetType() == QUEUEITEM_FILE ? ENGINESTATE_TRANSFER : ENGINESTATE_MKDIR;
            break;
        }
        // The rejected password is forgotten, so for a server that asks for its password the check
        // after the switch can lead to a new question instead of the same failure.
        if (code & WH_REPLY_PASSWORDFAILED) {
            m_services.RemovePassword(record->lastServer);
            SetStatus(*item, _("Incorrect password"));
        } else if (HasAll(code, WH_REPLY_TIMEOUT | WH_REPLY_ERROR))
            SetStatus(*item, _("Timeout"));
        else if (!(code & WH_REPLY_DISCONNECTED))
            SetStatus(*item, _("Connection attempt failed"));
        else
            SetStatus(*item, _("Disconnected from server"));
        // A connect that ends in a plain disconnect while another queue engine holds a connection
        // to the same server does not count against the item. The comparison is exact: with the
        // timeout bit added, the attempt counts.
        if (!(code == (WH_REPLY_ERROR | WH_REPLY_DISCONNECTED) && IsOtherEngineConnected(*record))) {
            if (!IncreaseErrorCount(*record))
                return;
        }
        if (record != m_records[0].get())
            SwitchToConnectedEngine(record);
        break;
    case ENGINESTATE_TRANSFER:
        if (!item) {
            ResetEngineRecord(*record, RESET_REQUEUE);
            return;
        }
        // Fetches the latest offset before the attempt is judged; the timer's last reading can be
        // up to 250 ms old.
        PollProgress();
        // Only the transfer's own success is a success.
        if (code == WH_REPLY_OK && notification.commandId == cmd_transfer) {
            ResetEngineRecord(*record, RESET_SUCCESS);
            return;
        }
        // An attempt that broke off but got further than any before it is repeated without
        // counting an error, so a large file over a poor line can finish however often it breaks.
        // Local write failures are left to the branches below.
        if (code != WH_REPLY_OK && item->GetType() == QUEUEITEM_FILE && (item->flags & FILEITEM_MADE_PROGRESS) &&
            !HasAll(code, WH_REPLY_WRITEFAILED | WH_REPLY_ERROR) && GotFurther(*item)) {
            item->NoteBrokenAttempt();
            if (code & WH_REPLY_DISCONNECTED) {
                if (!SwitchToConnectedEngine(record))
                    record->state = ENGINESTATE_CONNECT;
            }
            break;
        }
        // An attempt that got no further than the one before, or moved nothing, counts; every later one
        // resumes all the same once any attempt moved data.
        if (item->GetType() == QUEUEITEM_FILE)
            item->NoteBrokenAttempt();
        // Tested before the disconnect, because a timeout may carry both bits and its text says
        // more.
        if (HasAll(code, WH_REPLY_TIMEOUT | WH_REPLY_ERROR)) {
            SetStatus(*item, _("Timeout"));
            if (!IncreaseErrorCount(*record))
                return;
            if ((code & WH_REPLY_DISCONNECTED) && !reconnect())
                return;
        } else if (code & WH_REPLY_DISCONNECTED) {
            SetStatus(*item, _("Disconnected from server"));
            if (!IncreaseErrorCount(*record))
                return;
            if (!reconnect())
                return;
        } else if (HasAll(code, WH_REPLY_WRITEFAILED | WH_REPLY_ERROR)) {
            SetStatus(*item, WriteFailedText(notification.reason));
            ResetEngineRecord(*record, RESET_FAILURE);
            return;
        } else if (HasAll(code, WH_REPLY_CRITICALERROR | WH_REPLY_ERROR)) {
            SetStatus(*item, _("Could not start transfer"));
            ResetEngineRecord(*record, RESET_FAILURE);
            return;
        } else {
            SetStatus(*item, _("Could not start transfer"));
            if (!IncreaseErrorCount(*record))
                return;
        }
        break;
    case ENGINESTATE_MKDIR:
        if (code == WH_REPLY_OK && notification.commandId == cmd_mkdir) {
            ResetEngineRecord(*record, RESET_SUCCESS);
            return;
        }
        // A refusal by the server is final; just a lost connection is worth another attempt.
        if (!(code & WH_REPLY_DISCONNECTED)) {
            if (item)
                SetStatus(*item, _("Could not create the directory"));
            ResetEngineRecord(*record, RESET_FAILURE);
            return;
        }
        if (item)
            SetStatus(*item, _("Disconnected from server"));
        if (!IncreaseErrorCount(*record))
            return;
        if (!reconnect())
            return;
        break;
    case ENGINESTATE_LIST:
        // A listing from TryRefreshListings has no item, so the reset merely frees the record and
        // lowers the active count.
        ResetEngineRecord(*record, RESET_REMOVE);
        return;
    default:
        return;
    }

    if (record->state == ENGINESTATE_CONNECT && record->lastServer.GetLogonType() == ASK &&
        !m_services.QueryPassword(record->lastServer, true))
        record->state = ENGINESTATE_ASKPASSWORD;

    // The queue may have been stopped while the reply was on its way. The item then returns to the
    // queue, or goes if its removal was requested, instead of getting its next command.
    if (m_activeMode != QUEUEMODE_OFF)
        SendNextCommand(*record);
    else
        ResetEngineRecord(*record,
                          record->pItem && (record->pItem->flags & FILEITEM_REMOVE) ? RESET_REMOVE : RESET_REQUEUE);
}

// With a reconnect count of 2, the first and second error return true and the third fails the
// item. False means the record is already reset, or had no item, so the caller must touch neither
// record nor item.
bool CQueueProcessor::IncreaseErrorCount(QueueEngineRecord& record) {
    if (!record.pItem)
        return false;
    ++record.pItem->errorCount;
    if (m_services.Options().GetOptionNumber(OPTION_RECONNECTCOUNT) >= record.pItem->errorCount)
        return true;
    ResetEngineRecord(record, RESET_FAILURE);
    return false;
}

bool CQueueProcessor::IsOtherEngineConnected(const QueueEngineRecord& record) const {
    for (const auto& other : m_records) {
        if (other.get() == &record || !other->engine)
            continue;
        if (other->lastServer == record.lastServer && other->engine->IsConnected())
            return true;
    }
    return false;
}

// Moves the item to an idle engine that is connected to the same server, and turns record to that
// one. The record must hold an item. The active counters stay untouched because the same transfer
// goes on, which is why the old record is cleared by hand and not through ResetEngineRecord.
bool CQueueProcessor::SwitchToConnectedEngine(QueueEngineRecord*& record) {
    // Two records are the lent one and a single engine of the queue's own, which leaves nothing to
    // switch to.
    if (m_records.size() <= 2)
        return false;
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        QueueEngineRecord& other = *m_records[i];
        if (&other == record || other.active || !other.engine || !(other.lastServer == record->lastServer) ||
            !other.engine->IsConnected())
            continue;
        other.pItem = record->pItem;
        other.pItem->engineRecord = &other;
        other.active = true;
        other.idleTimer.reset();
        // The status line follows the item to its new record.
        std::swap(other.statusLine, record->statusLine);
        record->active = false;
        record->pItem = nullptr;
        record->state = ENGINESTATE_NONE;
        other.state = other.pItem->GetType() == QUEUEITEM_FILE ? ENGINESTATE_TRANSFER : ENGINESTATE_MKDIR;
        m_services.OnRecordBound(other);
        record = &other;
        return true;
    }
    return false;
}

void CQueueProcessor::MoveToList(CFileItem* item, CQueueListModel& list) {
    // Copied, because removing the last child deletes the server item. The item itself survives,
    // since destroy is false, and passes to a server item of the target list.
    const CServerRecord server = item->GetServerItem()->GetServer();
    RemoveQueueItem(item, false, true, true);
    CServerItem* const target = list.CreateServerItem(server);
    item->UpdateTime();
    item->SetParent(target);
    item->flags &= ~(FILEITEM_ACTIVE | FILEITEM_MADE_PROGRESS);
    item->engineRecord = nullptr;
    list.AddQueueItem(target, item);
    list.CommitChanges();
}

// A file edited from the server is known to the handler by remote name, path and server, a local
// one by its full path. It needs the item's server, so it must run before the item leaves its
// list.
void CQueueProcessor::TellEditHandler(const CFileItem& item, bool success) {
    CEditHandler* const handler = CEditHandler::Instance();
    if (!handler)
        return;
    if (item.editKind == EDITKIND_REMOTE) {
        const CServerItem* server = item.GetServerItem();
        if (server)
            handler->OnTransferDone(success, item.GetRemoteFile(), item.GetRemotePath(), server->GetServer());
    } else if (item.editKind == EDITKIND_LOCAL)
        handler->OnLocalUploadDone(success, item.GetLocalPath().GetPath() + item.GetLocalFile());
}

// Ends the binding made in TryStartNextTransfer. The order matters: counters and the extra row are
// corrected while the item is still marked active and in its list, then the reason decides where
// it goes, and the record is freed last. An inactive record is left alone, so a second reset does
// no harm.
void CQueueProcessor::ResetEngineRecord(QueueEngineRecord& record, ResetReason reason) {
    if (!record.active)
        return;
    if (CFileItem* const item = record.pItem) {
        CServerItem* const serverItem = item->GetServerItem();
        if (serverItem)
            serverItem->activeCount = std::max(0, serverItem->activeCount - 1);
        if (item->GetType() == QUEUEITEM_FILE) {
            m_services.OnRecordReset(record);
            if (item->IsActive()) {
                if (m_window)
                    ShiftSelectionRemoved(GetItemIndex(item) + 1, 1);
                --m_itemCount;
            }
            if (item->Download()) {
                for (CQueueTab* tab : m_services.Tabs())
                    tab->RefreshLocalFile(item->GetLocalPath().GetPath() + item->GetLocalFile());
            }
            // For an edited file, requeue and retry are not an outcome: it will run again, so its
            // handler hears nothing yet.
            if (item->editKind == EDITKIND_NONE || (reason != RESET_REQUEUE && reason != RESET_RETRY)) {
                if (item->editKind != EDITKIND_NONE)
                    TellEditHandler(*item, reason == RESET_SUCCESS);
                if (reason == RESET_SUCCESS && item->editKind != EDITKIND_NONE)
                    item->editKind = EDITKIND_NONE;
                else if (reason == RESET_FAILURE) {
                    // A failed item leaves its resume and overwrite choices behind, so a later run
                    // begins with the ordinary handling of existing files.
                    item->oneTimeAction = -1;
                    item->retryAction = -1;
                    item->flags &= ~FILEITEM_MADE_PROGRESS;
                }
            }
        }
        if (item->IsActive())
            item->SetActive(false);
        if (m_window)
            m_window->SetItemCountKeepingFocus(m_itemCount);
        if (item->Download())
            m_activeDownloads = std::max(0, m_activeDownloads - 1);
        else
            m_activeUploads = std::max(0, m_activeUploads - 1);
        item->engineRecord = nullptr;

        switch (reason) {
        case RESET_REQUEUE:
            // An item begun as immediate becomes a queued one, which the search in immediate mode
            // passes over. RESET_RETRY leaves it unchanged, so it can be picked again straight
            // away.
            if (!item->Queued() && serverItem)
                serverItem->QueueImmediateFile(item);
            break;
        case RESET_FAILURE:
            m_services.OnItemFinished(*item, reason);
            MoveToList(item, m_failed);
            break;
        case RESET_SUCCESS:
            m_services.OnItemFinished(*item, reason);
            if (m_services.Options().GetOptionNumber(OPTION_QUEUE_SUCCESSFUL_AUTOCLEAR))
                RemoveQueueItem(item, true, true, true);
            else
                MoveToList(item, m_successful);
            break;
        case RESET_REMOVE:
            m_services.OnItemFinished(*item, reason);
            RemoveQueueItem(item, true, true, true);
            break;
        case RESET_RETRY:
            break;
        }
        record.pItem = nullptr;
    }
    m_activeCount = std::max(0, m_activeCount - 1);
    record.active = false;
    // The tab has not granted its engine yet, so the request is withdrawn.
    if (record.state == ENGINESTATE_WAITBROWSING && record.pEngine) {
        if (CQueueTab* tab = TabOfEngine(record.pEngine))
            tab->AskExclusiveEngine(false);
    }
    record.state = ENGINESTATE_NONE;
    // On return the record may already serve another item.
    StartPendingTransfers();
}

// Called after each round of starts. The lent engine goes back as soon as its record is idle, even
// while other transfers run; the completion steps wait until no record is active.
void CQueueProcessor::CheckQueueFinished() {
    QueueEngineRecord& borrowed = *m_records[0];
    if (!borrowed.active && borrowed.pEngine) {
        ReleaseBorrowedEngine(borrowed.pEngine);
        borrowed.pEngine = nullptr;
        borrowed.engine = nullptr;
        borrowed.ownedEngine.reset();
    }
    for (const auto& record : m_records) {
        if (record->active)
            return;
    }
    if (m_activeMode == QUEUEMODE_OFF)
        return;
    // Switched off before the completion steps. A listing started there makes a record active
    // again, and when it ends this method finds the mode off and does not complete the queue a
    // second time.
    m_activeMode = QUEUEMODE_OFF;
    TryRefreshListings();
    m_services.NotifyProcessing();
    RunActionAfterCompletion();
}

// Reloads a tab's listing over a queue engine that is still connected to its server. It stops
// after the first listing that runs in the background.
void CQueueProcessor::TryRefreshListings() {
    for (CQueueTab* tab : m_services.Tabs()) {
        const CServerRecord* server = tab->GetServer();
        CServerPath path;
        CSeqTime time;
        if (!server || !tab->GetListing(path, time))
            continue;
        bool listing = false;
        for (std::size_t i = 1; i < m_records.size(); ++i)
            listing |=
                m_records[i]->active && m_records[i]->state == ENGINESTATE_LIST && m_records[i]->lastServer == *server;
        if (listing)
            continue;
        // The same listing is refreshed once.
        if (m_lastRefreshServer == *server && m_lastRefreshPath == path && m_lastRefreshTime == time)
            continue;
        QueueEngineRecord* record = GetIdleEngine(server);
        // GetIdleEngine may return an engine connected elsewhere or not at all, and no connection
        // is opened just for a refresh.
        if (!record || !record->engine || !record->engine->IsConnected() || !(record->lastServer == *server))
            continue;
        m_lastRefreshServer = *server;
        m_lastRefreshPath = path;
        m_lastRefreshTime = time;
        if (record->engine->Command(CListCommand(path, wxString(), 2)) == WH_REPLY_WOULDBLOCK) {
            // The record becomes active without an item and counts as such, so no transfer takes
            // the engine before the reply frees it.
            record->active = true;
            record->state = ENGINESTATE_LIST;
            ++m_activeCount;
            return;
        }
    }
}

void CQueueProcessor::RunActionAfterCompletion() {
    for (CQueueTab* tab : m_services.Tabs()) {
        // A running download walk can still add files, so the chosen action is kept for the next
        // completion.
        const int mode = tab->GetRecursionMode();
        if (mode == RECURSE_DOWNLOAD || mode == RECURSE_DOWNLOAD_FLAT)
            return;
    }
    const int action = m_actionAfter;
    // Cleared before it is carried out, so it applies to one completion.
    m_actionAfter = ACTIONAFTER_NONE;
    if (action == ACTIONAFTER_DISCONNECT) {
        for (CQueueTab* tab : m_services.Tabs()) {
            if (tab->IsRemoteConnected() && tab->IsRemoteIdle())
                tab->Disconnect();
        }
        return;
    }
    if (action != ACTIONAFTER_NONE)
        m_services.RunActionAfterCompletion(action, m_actionCommand);
}

void CQueueProcessor::RemoveItem(CQueueItem* item) {
    if (IsFileOrFolder(item)) {
        auto* const file = static_cast<CFileItem*>(item);
        if (file->IsActive() && file->engineRecord) {
            // An item in transfer cannot be deleted while its engine works on it. It is marked and
            // cancelled, and ProcessReply deletes it when the cancel is answered.
            file->flags |= FILEITEM_REMOVE;
            if (file->engineRecord->engine)
                file->engineRecord->engine->Command(CCancelCommand());
            return;
        }
    }
    // A scan that has not begun is withdrawn from the scan queue before its item is deleted.
    if (item->GetType() == QUEUEITEM_FOLDERSCAN && !static_cast<CFolderScanItem*>(item)->active)
        m_folderScans.Forget(static_cast<CFolderScanItem*>(item));
    if (item->RequestRemoval())
        RemoveQueueItem(item, true, true, true);
}

CRealQueueEngine::CRealQueueEngine(wxEvtHandler& owner, COptionsBase& options)
    : m_engine(std::make_unique<CWharfsideEngine>()) {
    // The engine reports to owner; CQueueProcessor receives such events in OnWhEvent and finds the
    // record by the engine that sent them.
    m_engine->Init(&owner, &options);
}

CRealQueueEngine::~CRealQueueEngine() = default;

int CRealQueueEngine::Command(const CCommand& command) {
    return m_engine->Command(command);
}

bool CRealQueueEngine::IsConnected() const {
    return m_engine->IsConnected();
}

bool CRealQueueEngine::GetTransferStatus(CTransferStatus& status) {
    bool changed = false;
    return m_engine->GetTransferStatus(status, changed);
}

CNotification* CRealQueueEngine::GetNextNotification() {
    return m_engine->GetNextNotification();
}

// ---- folder scans

void CQueueProcessor::PostEntries() {
    // wxQueueEvent takes ownership of the event and may be called from any thread, so the scan can
    // report from its own; OnThreadEvent then runs in the event loop.
    wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, CQueueFolderScans::entriesEventId));
}

void CQueueProcessor::PostDone() {
    wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, CQueueFolderScans::doneEventId));
}

void CQueueProcessor::OnThreadEvent(wxThreadEvent& event) {
    if (!m_folderScans.OnThreadEvent(event.GetId()))
        event.Skip();
}

void CQueueProcessor::AddScannedItem(CServerItem* server, CQueueItem* item) {
    AddQueueItem(server, item);
}

void CQueueProcessor::CommitScannedItems(bool start) {
    // Files found by a scan go the same way as those queued directly, so start has the same
    // meaning as in CommitQueuedItems.
    CommitQueuedItems(start);
}

void CQueueProcessor::RemoveScanItem(CFolderScanItem* scan) {
    RemoveQueueItem(scan, true, true, true);
}

void CQueueProcessor::RefreshScanItem(const CFolderScanItem& scan) {
    m_services.RefreshItem(scan);
}

bool CQueueProcessor::QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath,
                                  const CServerPath& remotePath, const CServerRecord& server) {
    // Commits by itself, unlike QueueFile, and starts no transfer; that happens when the scan
    // commits what it found. The row is in place before the scan receives the item, so its reports
    // refer to one the list already shows.
    CServerItem* const serverItem = CreateServerItem(server);
    auto* const item = new CFolderScanItem(serverItem, queueOnly, download, localPath.GetPath(), remotePath);
    item->statusText = _("Waiting");
    AddQueueItem(serverItem, item);
    CommitChanges();
    m_folderScans.Add(item);
    return true;
}
