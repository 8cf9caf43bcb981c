/*
 * Shows the transfer queue, the failed and the successful transfers as three list pages of a
 * notebook, and joins the processor that runs the queue to the rest of the program. The pages read
 * cell text and images from their model on demand, while new row counts and repaints gather in
 * pending fields and are applied together, so the control can lag behind the model for a moment.
 * Menu commands and keys go from the pages to the processor or model; the processor reaches
 * settings, tabs, log and status lines through CServices. The queue page must exist first, as it
 * creates the models of the other two.
 */
#include "queue/queue.h"

#include "app/messagebox.h"
#include "app/options.h"
#include "app/optiontable.h"
#include "app/sizeformatting.h"
#include "app/startupdirs.h"
#include "app/themeprovider.h"
#include "memoryoptions.h"
#include "notification.h"
#include "panes/remotedatapayload.h"
#include "queue/completionaction.h"
#include "queue/queuedroptarget.h"
#include "state/asyncrequestqueue.h"
#include "state/commandqueue.h"
#include "state/fileexistsdlg.h"
#include "state/logincache.h"
#include "state/mainframeservices.h"
#include "state/recursiveoperation.h"
#include "state/state.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/evtloop.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/log.h>
#include <wx/sound.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <map>

namespace {

// Starting width in pixels and alignment of a column; CreateColumns applies the stored layout
// after these defaults.
struct ColumnInfo {
    int width;
    wxListColumnFormat format;
};

// By column id; every page shows 0 to 4 and then its own extra ids.
const ColumnInfo columns[] = {
    {180, wxLIST_FORMAT_LEFT}, {60, wxLIST_FORMAT_CENTRE}, {180, wxLIST_FORMAT_LEFT}, {80, wxLIST_FORMAT_RIGHT},
    {60, wxLIST_FORMAT_LEFT},  {100, wxLIST_FORMAT_LEFT},  {150, wxLIST_FORMAT_LEFT}, {150, wxLIST_FORMAT_LEFT},
};

// Translates at the time of the call: texts kept in a static table like the one above would be
// looked up before the program has loaded a translation. An id outside 0 to 6 gets the title of id
// 7.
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

// pageIndex has to be the position at which the notebook adds this page, because SetCaption
// addresses the tab by it.
CQueueViewBase::CQueueViewBase(CQueue* parent, int pageIndex, const wxString& title)
    : wxListCtrlEx(parent, wxID_ANY, wxBORDER_SUNKEN | wxCLIP_CHILDREN | wxTAB_TRAVERSAL), m_queue(parent),
      m_pageIndex(pageIndex), m_title(title), m_captionTimer(this) {
    SetName(L"listCtrl");
    // Row images by item kind: server, file, closed folder (unused by rows), folder.
    const wxSize iconSize = CThemeProvider::GetIconSize(0);
    // The order of the images is fixed by the numbers OnGetItemImage returns: server is 0, file 1
    // and folder 3. An image added in between would shift them.
    auto* images = new wxImageList(iconSize.x, iconSize.y);
    for (const wchar_t* art : {L"ART_SERVER", L"ART_FILE", L"ART_FOLDERCLOSED", L"ART_FOLDER"})
        images->Add(wxArtProvider::GetBitmap(art, wxART_OTHER, iconSize));
    // Assigning, unlike setting, hands the list over to the control, which deletes it; hence the
    // plain new above.
    AssignImageList(images, wxIMAGE_LIST_SMALL);
    Bind(wxEVT_LIST_COL_END_DRAG, &CQueueViewBase::OnColumnEndDrag, this);
    Bind(wxEVT_NAVIGATION_KEY, &CQueueViewBase::OnNavigationKey, this);
    Bind(wxEVT_CHAR, &CQueueViewBase::OnChar, this);
    Bind(wxEVT_KEY_DOWN, &CQueueViewBase::OnKeyDown, this);
    // Two timers have this window as their owner. Binding each handler to its timer's id keeps a
    // caption tick from applying an update and the other way round.
    Bind(wxEVT_TIMER, &CQueueViewBase::OnTimer, this, m_captionTimer.GetId());
    m_repaintTimer.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { ApplyPendingUpdate(); }, m_repaintTimer.GetId());
    // What the user does with the keys or the mouse meets the rows as they are now.
    wxWindow* rows = GetListWindow();
    for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN, wxEVT_LEFT_DCLICK})
        rows->Bind(type, [this](wxMouseEvent& event) {
            ApplyPendingUpdate();
            // Without Skip the list would never see the click, and rows could no longer be
            // selected with the mouse.
            event.Skip();
        });
    rows->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        ApplyPendingUpdate();
        event.Skip();
    });
}

// Asks the limiter when to draw: 0 applies the pending fields now, a positive value applies them
// after that many milliseconds, and a negative one starts nothing, leaving the fields as they are.
// Callers fill in their pending field first, since the update may run inside this call.
void CQueueViewBase::RequestUpdate() {
    const int wait = m_repaint.Request();
    if (wait == 0)
        ApplyUpdate();
    else if (wait > 0)
        m_repaintTimer.StartOnce(wait);
}

// Brings the control up to date ahead of the timer; the timer itself also ends up here. The timer
// is stopped first so that it does not fire once more for what is drawn now, and the limiter is
// told of the drawing because it did not start it.
void CQueueViewBase::ApplyPendingUpdate() {
    if (!m_repaint.Pending())
        return;
    m_repaintTimer.Stop();
    m_repaint.Drawn();
    ApplyUpdate();
}

// Moves the pending count, repaint flags and rows into the control. A pending count of -1 means
// that none waits; 0 is a real count, that of an emptied list.
void CQueueViewBase::ApplyUpdate() {
    const bool countChanged = m_pendingCount >= 0;
    if (countChanged) {
        const long count = m_pendingCount;
        m_pendingCount = -1;
        // Read before the count changes, as the focused row may not exist afterwards. With row 9
        // focused and a new count of 5, row 4 takes the focus; a focus on row 3 stays alone, and
        // without a focused row the -1 found here is never past the count.
        const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        SetItemCount(count);
        if (focused >= count && count > 0)
            SetItemState(count - 1, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
    // A changed count repaints every row anyway; so do many rows at once.
    if (m_pendingRepaint || (!countChanged && m_pendingRows.size() > 8))
        RepaintRowsOnly(m_pendingErase);
    else if (!countChanged) {
        // Reached with at most eight noted rows and an unchanged count; a ninth row would have led
        // to the full repaint above.
        for (long row : m_pendingRows) {
            // RefreshRow notes numbers without checking them, so a negative row or one past the
            // end is dropped here.
            if (row >= 0 && row < GetItemCount())
                RefreshItem(row);
        }
    }
    // Worked out before the fields are cleared. OnUpdateApplied comes last and finds them empty,
    // so it may request further updates without losing them to the clearing.
    const bool changed = countChanged || m_pendingRepaint || !m_pendingRows.empty();
    m_pendingRepaint = false;
    m_pendingErase = false;
    m_pendingRows.clear();
    if (changed)
        OnUpdateApplied();
}

// The wish to erase the background sticks until the next update: a later call with false does not
// take back an earlier one with true.
void CQueueViewBase::RepaintRows(bool eraseBackground) {
    m_pendingRepaint = true;
    m_pendingErase = m_pendingErase || eraseBackground;
    RequestUpdate();
}

CQueueViewBase::~CQueueViewBase() {
    if (m_model)
        m_model->SetWindow(nullptr);
}

// The old model forgets this window before the new one learns of it, so a model no longer shown
// here stops reporting to it. Null only detaches.
void CQueueViewBase::SetModel(CQueueListModel* model) {
    if (m_model)
        m_model->SetWindow(nullptr);
    m_model = model;
    if (m_model)
        m_model->SetWindow(this);
}

// Builds the page's columns from the five common ids and its own. Position and id differ from
// there on: with the extra ids 5 and 7, position 6 holds id 7. The stored layout is applied last
// because the columns have to exist by then.
void CQueueViewBase::CreateColumns(const std::vector<int>& extraColumns) {
    m_columnIds = {0, 1, 2, 3, 4};
    m_columnIds.insert(m_columnIds.end(), extraColumns.begin(), extraColumns.end());
    for (int id : m_columnIds) {
        // DefineColumn is given the alignment as a number: 0 for left, 1 for right and 2 for
        // centre.
        const int format =
            columns[id].format == wxLIST_FORMAT_RIGHT ? 1 : (columns[id].format == wxLIST_FORMAT_CENTRE ? 2 : 0);
        DefineColumn(ColumnTitle(id), format, columns[id].width);
    }
    RestoreColumnLayout(static_cast<int>(OPTION_QUEUE_COLUMN_WIDTHS), -1, -1);
}

// column: the index of the column as defined, which CreateColumns maps to its id.
wxString CQueueViewBase::GetCellText(long row, int column) const {
    // A view without a model, or an index outside the defined columns, shows an empty cell.
    if (!m_model || column < 0 || column >= static_cast<int>(m_columnIds.size()) || row < 0)
        return wxString();
    return CQueueListModel::GetItemColumnText(m_model->GetQueueItem(static_cast<unsigned int>(row)),
                                              m_columnIds[static_cast<std::size_t>(column)]);
}

int CQueueViewBase::OnGetItemImage(long row) const {
    // The control may still ask for a row that the model has already lost, as a smaller count can
    // be waiting in m_pendingCount. No item means -1, which is no image.
    const CQueueItem* item = m_model && row >= 0 ? m_model->GetQueueItem(static_cast<unsigned int>(row)) : nullptr;
    if (!item)
        return -1;
    switch (item->GetType()) {
    case QUEUEITEM_SERVER:
        return 0;
    case QUEUEITEM_FILE:
        return 1;
    case QUEUEITEM_FOLDER:
    case QUEUEITEM_FOLDERSCAN:
        return 3;
    default:
        return -1;
    }
}

void CQueueViewBase::OnColumnEndDrag(wxListEvent& event) {
    event.Skip();
    // The new width is the column's only once the drag has been handled.
    CallAfter([this] { ShareColumnWidths(); });
}

// Copies widths by position, not by column id, so position 5 has one width on every queue page,
// though it is the status on the queue page and the time on the other two. After a drag on the
// queue page, with six columns, the failed page takes over six widths and keeps its own for the
// seventh.
void CQueueViewBase::ShareColumnWidths() {
    CQueueViewBase* widest = this;
    for (std::size_t page = 0; page < m_queue->GetPageCount(); ++page) {
        auto* other = dynamic_cast<CQueueViewBase*>(m_queue->GetPage(page));
        // The notebook can hold pages that are no queue lists, such as the log; they have no
        // columns to share.
        if (!other)
            continue;
        if (other != this) {
            const int count = std::min(GetColumnCount(), other->GetColumnCount());
            for (int column = 0; column < count; ++column)
                other->SetColumnWidth(column, GetColumnWidth(column));
        }
        // Only a page with more columns takes over, so with equal counts the page that was dragged
        // is the one stored.
        if (other->GetColumnCount() > widest->GetColumnCount())
            widest = other;
    }
    // Stored from the page with the most columns, so every page finds a width for each of its own.
    widest->StoreColumnLayout(static_cast<int>(OPTION_QUEUE_COLUMN_WIDTHS), -1, -1);
}

// Only the latest count is kept: 10, 11 and 12 set while an update waits end in a single change to
// 12. The count must not be negative, as -1 marks that none waits.
void CQueueViewBase::SetItemCountKeepingFocus(long count) {
    m_pendingCount = count;
    RequestUpdate();
}

// Start with -1 and pass in the last result to go on; -1 comes back when there are no more
// selected rows. RemoveSelected on the finished pages walks the selection this way.
long CQueueViewBase::GetNextSelected(long row) const {
    // A row past those the control has yet (a count waits) has no selection after it.
    if (row >= GetItemCount())
        return -1;
    return GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CQueueViewBase::SetSelected(long row, bool selected) {
    // The selection moves with its items as rows come and go; a row the control does not have yet needs the
    // count that waits.
    if (m_pendingCount >= 0 && row >= GetItemCount())
        ApplyPendingUpdate();
    // A row still out of range after the update is ignored. The state mask names the selection
    // alone, so the focus stays where it is.
    if (row >= 0 && row < GetItemCount())
        SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
}

void CQueueViewBase::SetCaption(const wxString& caption) {
    m_queue->SetTabCaption(static_cast<std::size_t>(m_pageIndex), caption);
}

// Rows may be noted twice or be out of range; either way they count towards the number at which
// ApplyUpdate repaints all rows instead of single ones.
void CQueueViewBase::RefreshRow(long row) {
    m_pendingRows.push_back(row);
    RequestUpdate();
}

void CQueueViewBase::OnTimer(wxTimerEvent&) {
    if (m_model)
        m_model->OnCaptionTimer();
}

void CQueueViewBase::OnKeyDown(wxKeyEvent& event) {
    // Ctrl+A selects every row; Meta does not matter, Shift or Alt do.
    const int modifiers = event.GetModifiers() & ~wxMOD_META;
    if (event.GetKeyCode() == 'A' && modifiers == wxMOD_CONTROL) {
        for (long row = 0; row < GetItemCount(); ++row)
            SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // Returning without Skip keeps the list from handling the same key again.
        return;
    }
    event.Skip();
}

void CQueueViewBase::OnNavigationKey(wxNavigationKeyEvent& event) {
    // Tab and Ctrl+Tab are the notebook's business.
    event.SetEventObject(m_queue);
    // Processed by the notebook at once and not skipped here, so the list does not act on the same
    // key as well.
    m_queue->ProcessWindowEvent(event);
}

// Left and right change the notebook page instead of scrolling the list sideways. At the first or
// last page the key is used up without effect.
void CQueueViewBase::OnChar(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    if (code != WXK_LEFT && code != WXK_RIGHT) {
        event.Skip();
        return;
    }
    // In a right-to-left layout the tabs run the other way, so the direction is turned round: on
    // page 1 of 3 the right key then leads to page 0, not to page 2.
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

namespace {

// A connection tab as the queue sees it.
class CStateQueueTab final : public CQueueTab {
public:
    // Holds the state by reference and so must not be used after the state is gone;
    // CServices::Tabs drops the adapters of states that are no longer registered.
    explicit CStateQueueTab(CContextState& state) : m_state(state) {}
    const CServerRecord* GetServer() const override { return m_state.GetServer(); }
    CWharfsideEngine* GetEngine() const override { return m_state.GetEngine(); }
    // A tab without a command queue ignores the request, and GetGrantedEngine then answers null,
    // so callers must be ready to get no engine.
    void AskExclusiveEngine(bool request) override {
        if (CEngineCommandQueue* queue = m_state.GetCommandQueue())
            queue->AskExclusiveEngine(request);
    }
    CWharfsideEngine* GetGrantedEngine(int requestId) override {
        CEngineCommandQueue* queue = m_state.GetCommandQueue();
        return queue ? queue->GetGrantedEngine(requestId) : nullptr;
    }
    void ReleaseExclusiveEngine() override {
        if (CEngineCommandQueue* queue = m_state.GetCommandQueue())
            queue->ReleaseExclusiveEngine();
    }
    void RefreshLocalFile(const wxString& path) override { m_state.RefreshLocalFile(path); }
    void RefreshLocalSubtree(const wxString& path) override { m_state.RefreshLocalSubtree(CLocalPathName(path)); }
    // The shared pointer keeps the listing alive while its path and time are copied, even if the
    // tab changes to another one. With no listing the result is false and both outputs keep their
    // old values.
    bool GetListing(CServerPath& path, CSeqTime& time) const override {
        const std::shared_ptr<CDirListing> listing = m_state.GetRemoteListing();
        if (!listing)
            return false;
        path = listing->m_path;
        time = listing->m_firstListTime;
        return true;
    }
    bool IsRemoteConnected() const override { return m_state.IsRemoteConnected(); }
    bool IsRemoteIdle() const override { return m_state.IsRemoteIdle(); }
    void Disconnect() override { m_state.Disconnect(); }
    // A tab without a recursive operation counts as one in which none is running, while
    // SwitchRecursionMode reports failure for it.
    int GetRecursionMode() const override {
        const CRecursiveOperation* operation = m_state.GetRecursiveOperation();
        return operation ? operation->GetMode() : RECURSE_NONE;
    }
    bool SwitchRecursionMode(int mode) override {
        CRecursiveOperation* operation = m_state.GetRecursiveOperation();
        return operation && operation->SwitchMode(mode);
    }

private:
    CContextState& m_state;
};

// The actions after completion on the real program. The close and the message wait until the processor's call
// has returned, so that neither runs inside the queue's own bookkeeping.
class CWindowCompletionSink final : public CCompletionActionSink {
public:
    explicit CWindowCompletionSink(wxWindow& view) : m_view(view) {}

    void CloseMainWindow() override {
        m_view.CallAfter([this] {
            // Closed without force, so a handler of the window's close event can still refuse.
            if (wxWindow* top = wxGetTopLevelParent(&m_view))
                top->Close(false);
        });
    }
    // Started without waiting for its end, so a long-running command does not hold up the
    // interface.
    void Execute(const wxString& command) override { wxExecute(command, wxEXEC_ASYNC); }
    void RequestAttention() override {
        // The toolkit's request first lets the running event loop handle pending input; there must be one.
        auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&m_view));
        if (top && wxEventLoopBase::GetActive())
            top->RequestUserAttention(wxUSER_ATTENTION_ERROR);
    }
    void ShowMessage(const wxString& message, const wxString& title) override {
        // Captures copies of both texts: the call runs later, when the strings behind the
        // references may be gone.
        m_view.CallAfter([message, title] { ShowMessageBox(message, title, MessageIcon::information); });
    }
    void PlaySound(const wxString& file) override {
        // Without a sound device or with a damaged file the bell stands in; neither is worth a dialog.
        wxLogNull noLog;
        m_sound = std::make_unique<wxSound>();
        if (!m_sound->Create(file) || !m_sound->Play(wxSOUND_ASYNC))
            wxBell();
    }

private:
    wxWindow& m_view;
    // Kept while it plays.
    std::unique_ptr<wxSound> m_sound;
};

} // namespace

// What the processing needs of the program: the settings, real engines, the login cache, the request queue,
// the tabs, the message log and the status lines over the running rows.
class CQueueView::CServices final : public CQueueServices {
public:
    // Runs inside the view's initialiser list, when the view is not fully built. It may keep the
    // reference but must not call the view yet.
    explicit CServices(CQueueView& view) : m_view(view) {}
    ~CServices() override {
        // The lines are child windows of the view, which the map only points to. They are
        // destroyed here, while the view's members go and before its base class would delete the
        // children that are left.
        for (auto& line : m_lines)
            line.second->Destroy();
    }

    // Without a settings store (window tests) the queue sees no transfers allowed.
    COptionsBase& Options() override {
        if (COptions* options = COptions::Instance())
            return *options;
        return m_noOptions;
    }
    // The adapters stay while their tab does, so that a caller's list stays valid through nested calls.
    std::vector<CQueueTab*> Tabs() override {
        const std::vector<CContextState*>& states = CContextStateRegistry::Get().GetAllStates();
        // Finds the adapters of closed tabs by comparing addresses only, without touching the
        // state behind the key, which may no longer exist.
        for (auto it = m_tabs.begin(); it != m_tabs.end();) {
            if (std::find(states.begin(), states.end(), it->first) == states.end())
                it = m_tabs.erase(it);
            else
                ++it;
        }
        std::vector<CQueueTab*> tabs;
        for (CContextState* state : states) {
            // For a new tab this creates an empty slot that is filled below; a known tab gets the
            // same adapter as before. The result follows the order of the registry, not that of
            // the map, which sorts by address.
            auto& tab = m_tabs[state];
            if (!tab)
                tab = std::make_unique<CStateQueueTab>(*state);
            tabs.push_back(tab.get());
        }
        return tabs;
    }
    std::unique_ptr<CQueueEngine> CreateEngine(CQueueProcessor& processor) override {
        return std::make_unique<CRealQueueEngine>(processor, Options());
    }
    bool QueryPassword(CServerRecord& server, bool cacheOnly) override {
        return CLoginCache::Get().QueryPassword(server, cacheOnly);
    }
    void RemovePassword(const CServerRecord& server) override { CLoginCache::Get().RemovePassword(server); }
    // Takes ownership of the request: it goes on to the request queue or, without a queue or an
    // engine to answer, is deleted here. The caller must not touch it afterwards.
    void AddRequest(QueueEngineRecord& record, CAsyncRequestNotification* request) override {
        if (m_view.m_requestQueue && record.pEngine)
            m_view.m_requestQueue->AddRequest(record.pEngine, request);
        else
            delete request;
    }
    void ClearPending(QueueEngineRecord& record) override {
        if (m_view.m_requestQueue && record.pEngine)
            m_view.m_requestQueue->ClearPending(record.pEngine);
    }
    // A line of the queue's engines also marks the log's page of the queue notebook, when the log is one.
    void Log(const CNotification& notification) override {
        // Letting only log messages through is also what makes the cast below valid.
        if (!m_view.m_mainFrame || notification.GetID() != nId_logmsg)
            return;
        // The log gets a copy of its own, as the notification is only lent to this method by
        // reference.
        m_view.m_mainFrame->AddToLog(new CLogmsgNotification(static_cast<const CLogmsgNotification&>(notification)));
        m_view.m_mainFrame->HighlightLogPage();
    }
    void DisplayQueueSize(std::int64_t totalSize, bool hasUnknown) override {
        if (m_view.m_mainFrame)
            m_view.m_mainFrame->DisplayQueueSize(totalSize, hasUnknown);
    }
    void UpdateActivityLed(int direction) override {
        if (m_view.m_mainFrame)
            m_view.m_mainFrame->FlashLed(direction);
    }
    void NotifyProcessing() override {
        CContextStateRegistry::Get().NotifyGlobalHandlers(STATENOTIFY_QUEUE_PROCESSING);
    }
    void RunActionAfterCompletion(int action, const wxString& command) override {
        RunCompletionAction(action, command, CStartupDirs::GetResourcesDir(), m_completion);
    }
    void RefreshItem(const CQueueItem& item) override {
        CQueueListModel* model = m_view.Model();
        // The model is null once ~CQueueView has detached it, which happens before the processor
        // is destroyed. Only an item whose topmost parent is a server item is looked up in the
        // list.
        if (model && item.GetTopLevelItem()->GetType() == QUEUEITEM_SERVER)
            m_view.RefreshRow(model->GetItemIndex(&item));
    }
    // Gives the record a status line when it takes on a file. Each record has at most one line,
    // made for its first file and reused for later ones, so windows are not created and destroyed
    // with every transfer.
    void OnRecordBound(QueueEngineRecord& record) override {
        if (!record.pItem || record.pItem->GetType() != QUEUEITEM_FILE)
            return;
        const wxRect rect(0, 0, m_view.GetClientSize().x, 20);
        // A reference into the map: a record seen for the first time gets a null entry, and the
        // assignment below stores the new line in it.
        CStatusLineCtrl*& line = m_lines[&record];
        if (!line) {
            line = new CStatusLineCtrl(&m_view, &m_view, &record, rect);
            line->Park();
        } else {
            // A reused line still carries the figures of the previous file, so they are cleared
            // before it is shown over the new one.
            line->SetEngineData(&record);
            line->SetTransferStatus(nullptr);
        }
        // Placed over its row, or parked while the row is out of view.
        m_view.ScheduleStatusLinePositions();
    }
    void UpdateStatusLinePositions() override { m_view.ScheduleStatusLinePositions(); }
    // Each running transfer's line over the empty row below its item; rows above the top row or more than a
    // page below it hide their line.
    void PositionLines() {
        const long top = std::max(0L, m_view.GetTopItem());
        const long perPage = m_view.GetCountPerPage();
        const int width = m_view.GetClientSize().x;
        for (auto& [record, line] : m_lines) {
            CFileItem* const item = record->pItem;
            if (!record->active || !item || item->GetType() != QUEUEITEM_FILE || !item->IsActive()) {
                line->Park();
                continue;
            }
            // The line covers the row after the item: index 6 leads to row 7. An index of -1 for
            // an item not in the list becomes 0, which the check for row <= 0 below catches.
            const long row = m_view.Processor().GetItemIndex(item) + 1;
            wxRect rect;
            // With top row 10 and 20 rows to a page, rows 10 to 30 keep their line. A row for
            // which the control cannot give a rectangle hides its line too.
            if (row <= 0 || row < top || row > top + perPage || !m_view.GetItemRect(row, rect)) {
                line->Park();
                continue;
            }
            // Only the vertical position and the height come from the row. Left edge and width are
            // those of the visible area, so the line fills it even when the columns are wider and
            // the list is scrolled sideways.
            line->Place(wxRect(0, rect.y, width, rect.height));
        }
    }
    void OnRecordReset(QueueEngineRecord& record) override {
        auto it = m_lines.find(&record);
        if (it != m_lines.end()) {
            it->second->SetTransferStatus(nullptr);
            // Parked with the next positioning unless the record takes the next file first: a line parked
            // and placed again with every file of a folder of small ones would hardly ever be seen.
            m_view.ScheduleStatusLinePositions();
        }
    }
    // The caller has to pass a transfer status notification, since the cast does not check the
    // kind. Records without a line, which have not taken on a file so far, are passed over.
    void OnTransferStatus(QueueEngineRecord& record, const CNotification& notification) override {
        auto it = m_lines.find(&record);
        if (it != m_lines.end())
            it->second->SetTransferStatus(static_cast<const CTransferStatusNotification&>(notification).GetStatus());
    }

private:
    CQueueView& m_view;
    // Keyed by the address of the record, so a record must stay in place for as long as it can
    // have a line here.
    std::map<QueueEngineRecord*, CStatusLineCtrl*> m_lines;
    std::map<CContextState*, std::unique_ptr<CStateQueueTab>> m_tabs;
    CMemoryOptions m_noOptions{true};
    // Initialised from m_view and therefore has to stay declared after it.
    CWindowCompletionSink m_completion{m_view};
};

// The processor is given the services and both models of finished transfers by reference, so these
// have to be initialised before it and must outlive it.
CQueueView::CQueueView(CQueue* parent, int pageIndex, CMainFrameServices* mainFrame, CAsyncRequestQueue* requestQueue)
    : CQueueViewBase(parent, pageIndex, _("Queued files")), m_mainFrame(mainFrame), m_requestQueue(requestQueue),
      m_failedModel(std::make_shared<CQueueListModel>(_("Failed transfers"))),
      m_successfulModel(std::make_shared<CQueueListModel>(_("Successful transfers"))),
      m_services(std::make_unique<CServices>(*this)),
      m_processor(
          std::make_unique<CQueueProcessor>(*m_services, *m_failedModel, *m_successfulModel, _("Queued files"))) {
    CreateColumns({6});
    // The processor is itself the model of this page; there is no separate list to keep in step
    // with it.
    SetModel(m_processor.get());
    // Engines from the start: work queued straight on the processor (the edit handler's uploads) finds them.
    m_processor->CreateTransferEngines();
    if (requestQueue)
        requestQueue->SetQueueView(this);
    Bind(whEVT_GRANTEXCLUSIVEENGINE, &CQueueView::OnExclusiveEngineGranted, this);
    // Delete removes the selected items; running ones are cancelled first and go when their transfer stops.
    Bind(wxEVT_CHAR, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_DELETE && event.GetKeyCode() != WXK_NUMPAD_DELETE) {
            // Other keys must be passed on: this handler is bound after CQueueViewBase::OnChar and
            // is therefore asked first, and without Skip the arrow keys would no longer change the
            // page.
            event.Skip();
            return;
        }
        RemoveSelected();
    });
    Bind(wxEVT_CONTEXT_MENU, &CQueueView::OnContextMenu, this);
    SetDropTarget(new CQueueViewDropTarget(this));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& event) { SetActive(event.IsChecked()); }, XRCID("ID_PROCESSQUEUE"));
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            // Processing stops before the list is emptied, so that no waiting file is started in
            // the middle of the removal.
            SetActive(false);
            RemoveAll();
        },
        XRCID("ID_REMOVEALL"));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { RemoveSelected(); }, XRCID("ID_REMOVE"));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { SetSelectedFileExistsAction(); }, XRCID("ID_DEFAULT_FILEEXISTSACTION"));
    const std::pair<const char*, int> priorities[] = {{"ID_PRIORITY_HIGHEST", 4},
                                                      {"ID_PRIORITY_HIGH", 3},
                                                      {"ID_PRIORITY_NORMAL", 2},
                                                      {"ID_PRIORITY_LOW", 1},
                                                      {"ID_PRIORITY_LOWEST", 0}};
    // The capture with an initialiser makes a copy for each command, as a structured binding
    // cannot be captured by its plain name before C++20.
    for (const auto& [name, priority] : priorities)
        Bind(
            wxEVT_MENU, [this, priority = priority](wxCommandEvent&) { m_processor->SetSelectedPriority(priority); },
            XRCID(name));
    for (const char* name : {"ID_ACTIONAFTER_DISABLE", "ID_ACTIONAFTER_CLOSE", "ID_ACTIONAFTER_DISCONNECT",
                             "ID_ACTIONAFTER_RUNCOMMAND", "ID_ACTIONAFTER_SHOWMESSAGE", "ID_ACTIONAFTER_PLAYSOUND",
                             "ID_ACTIONAFTER_REBOOT", "ID_ACTIONAFTER_SHUTDOWN"})
        Bind(
            wxEVT_MENU,
            [this](wxCommandEvent& event) { SetActionAfterCompletion(event.GetId(), event.IsChecked()); },
            XRCID(name));

    // The status lines follow their rows: after a scroll, once a resize has settled, after row changes.
    m_resizeTimer.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { UpdateStatusLinePositions(); }, m_resizeTimer.GetId());
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // A running timer is not restarted, so while the window is being dragged larger the lines
        // are placed about every 250 ms, and once more after the last change.
        if (!m_resizeTimer.IsRunning())
            m_resizeTimer.StartOnce(250);
        event.Skip();
    });
    // Keys and the wheel reach the list's inner window, which draws the rows.
    wxWindow* rows = this;
    // If no child is the list's inner window, rows stays this window itself and the bindings below
    // go to it.
    for (wxWindow* child : GetChildren()) {
        // The generic list keeps its inner window in a member of an incomplete type: compared by address.
        if (static_cast<void*>(child) == static_cast<void*>(m_mainWin))
            rows = child;
    }
    // The scroll bars are the list's own; the wheel over the rows scrolls through the same events.
    for (wxWindow* target : {static_cast<wxWindow*>(this), rows}) {
        for (const auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                                wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                                wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
            target->Bind(type, [this](wxScrollWinEvent& event) {
                ScheduleStatusLinePositions();
                event.Skip();
            });
        // With both targets the same window, a second round would bind every handler twice.
        if (rows == this)
            break;
    }
    // Keys and the wheel can scroll without a scroll event of their own.
    rows->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        // m_lastTopRow is the top row at the last placing of the lines, so keys that did not
        // scroll cause no work.
        if (GetTopItem() != m_lastTopRow)
            ScheduleStatusLinePositions();
        event.Skip();
    });
    rows->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& event) {
        // The list scrolls only after Skip, so its top row is still the old one here. The placing
        // is deferred and sees the new one.
        ScheduleStatusLinePositions();
        event.Skip();
    });
    // The list also scrolls by itself (EnsureVisible, a drag past its edge, a shrinking row count) without
    // any of those events; each scroll repaints the rows, and a changed top row moves the lines.
    rows->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        // The comparison also keeps this from going round in circles: moving a line can cause a
        // repaint, which would otherwise schedule the next move.
        if (GetTopItem() != m_lastTopRow)
            ScheduleStatusLinePositions();
        // The list has to paint the rows itself; a paint event used up here would leave them
        // undrawn.
        event.Skip();
    });
}

// Any number of calls before the event loop runs again lead to one placing. Waiting for the loop
// also means that the rows and the scroll position have settled by then.
void CQueueView::ScheduleStatusLinePositions() {
    if (m_positionsPending)
        return;
    m_positionsPending = true;
    CallAfter([this] { UpdateStatusLinePositions(); });
}

void CQueueView::UpdateStatusLinePositions() {
    m_positionsPending = false;
    // Placed over the rows the control shows: once what waits is applied (OnUpdateApplied schedules again).
    if (IsUpdatePending())
        return;
    // Noted only when the lines are really placed. After the early return above, the key and paint
    // handlers still see a changed top row and schedule again.
    m_lastTopRow = GetTopItem();
    if (m_services)
        m_services->PositionLines();
}

void CQueueView::OnContextMenu(wxContextMenuEvent&) {
    // The loaded menu belongs to the caller, and PopupMenu does not take it over; the pointer
    // deletes it after the menu has closed.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_QUEUE"));
    if (!menu)
        return;
    menu->Check(XRCID("ID_PROCESSQUEUE"), IsActive());
    const std::pair<const char*, int> actions[] = {
        {"ID_ACTIONAFTER_DISABLE", ACTIONAFTER_NONE},           {"ID_ACTIONAFTER_CLOSE", ACTIONAFTER_CLOSE},
        {"ID_ACTIONAFTER_DISCONNECT", ACTIONAFTER_DISCONNECT},   {"ID_ACTIONAFTER_RUNCOMMAND", ACTIONAFTER_RUNCOMMAND},
        {"ID_ACTIONAFTER_SHOWMESSAGE", ACTIONAFTER_SHOWMESSAGE}, {"ID_ACTIONAFTER_PLAYSOUND", ACTIONAFTER_PLAYSOUND}};
    for (const auto& [name, action] : actions) {
        // wxMenu::Check expects the item to exist, so an action that the menu resource leaves out
        // is passed over.
        if (menu->FindItem(XRCID(name)))
            menu->Check(XRCID(name), m_processor->GetActionAfterCompletion() == action);
    }
    const bool selected = GetSelectedItemCount() > 0;
    menu->Enable(XRCID("ID_REMOVE"), selected);
    menu->Enable(XRCID("ID_DEFAULT_FILEEXISTSACTION"), selected);
    menu->Enable(XRCID("ID_PRIORITY"), false);
    PopupMenu(menu.get());
}

void CQueueView::SetSelectedFileExistsAction() {
    if (GetSelectedItemCount() == 0)
        return;
    CDefaultFileExistsDlg dialog;
    if (!dialog.Load(wxGetTopLevelParent(this), true))
        return;
    CQueueProcessor::SelectedFileExistsActions actions = m_processor->GetSelectedFileExistsActions();
    // A direction whose flag is not set is passed as null. The dialog changes the other actions in
    // place, and the processor hears of them only if Run succeeds.
    if (!dialog.Run(actions.download ? &actions.downloadAction : nullptr,
                    actions.upload ? &actions.uploadAction : nullptr))
        return;
    m_processor->SetSelectedFileExistsActions(actions);
}

void CQueueView::SetActionAfterCompletion(int commandId, bool checked) {
    // Choosing the action that is already set unticks it, which arrives here as unchecked and
    // means no action, just like the item for none.
    if (!checked || commandId == XRCID("ID_ACTIONAFTER_DISABLE")) {
        m_processor->SetActionAfterCompletion(ACTIONAFTER_NONE);
        return;
    }
    if (commandId == XRCID("ID_ACTIONAFTER_REBOOT") || commandId == XRCID("ID_ACTIONAFTER_SHUTDOWN"))
        return;
    if (commandId == XRCID("ID_ACTIONAFTER_RUNCOMMAND")) {
        wxWindow* const parent = wxGetTopLevelParent(this);
        wxTextEntryDialog dialog(parent,
                                 _("Please enter a path and executable to run.\nE.g. c:\\somePath\\file.exe under "
                                   "MS Windows or /somePath/file under Unix.\nYou can also optionally specify program "
                                   "arguments."),
                                 _("Enter command"), wxString(), wxOK | wxCANCEL | wxCENTRE);
        // The old action is dropped before the question is asked, so that cancelling or entering
        // nothing leaves no action instead of the previous one.
        m_processor->SetActionAfterCompletion(ACTIONAFTER_NONE);
        if (dialog.ShowModal() != wxID_OK)
            return;
        const wxString command = dialog.GetValue();
        if (command.empty()) {
            wxMessageBox(_("No command given, aborting."), _("Empty command"), wxICON_ERROR | wxOK, parent);
            return;
        }
        m_processor->SetActionAfterCompletion(ACTIONAFTER_RUNCOMMAND, command);
        return;
    }
    const std::pair<const char*, int> actions[] = {{"ID_ACTIONAFTER_CLOSE", ACTIONAFTER_CLOSE},
                                                   {"ID_ACTIONAFTER_DISCONNECT", ACTIONAFTER_DISCONNECT},
                                                   {"ID_ACTIONAFTER_SHOWMESSAGE", ACTIONAFTER_SHOWMESSAGE},
                                                   {"ID_ACTIONAFTER_PLAYSOUND", ACTIONAFTER_PLAYSOUND}};
    for (const auto& [name, action] : actions) {
        if (commandId == XRCID(name))
            m_processor->SetActionAfterCompletion(action);
    }
}

CQueueView::~CQueueView() {
    // Detached first, because the base destructor runs after the processor is gone and would
    // otherwise call SetWindow on it through m_model.
    SetModel(nullptr);
    m_processor.reset();
}

void CQueueView::OnExclusiveEngineGranted(CExclusiveEngineEvent& event) {
    m_processor->OnExclusiveEngineGranted(event.GetInt());
}

// An empty remoteFile means the same name on both sides: a.txt as localFile alone gives a.txt as
// source and target. The processor takes the source name before the target name, which is why the
// two calls swap them.
void CQueueView::QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                           const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                           std::int64_t size) {
    // The source is the name on the side the data comes from; the other name only when it differs.
    const wxString remote = remoteFile.empty() ? localFile : remoteFile;
    if (download)
        m_processor->QueueFile(queueOnly, true, remote, localFile, localPath, remotePath, server, size);
    else
        m_processor->QueueFile(queueOnly, false, localFile, remote, localPath, remotePath, server, size);
}

void CQueueView::QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath,
                             const CServerPath& remotePath, const CServerRecord& server) {
    // With queueOnly the folder is merely listed and needs no engines yet; otherwise they have to
    // be there before processing can start.
    if (!queueOnly)
        m_processor->CreateTransferEngines();
    m_processor->QueueFolder(queueOnly, download, localPath, remotePath, server);
}

// Always a download that may start at once. An empty target name tells the processor that both
// names are the same, and its answer is passed back so that the caller learns whether the file was
// queued.
bool CQueueView::QueueFileForEditing(const wxString& remoteFile, const wxString& localFile,
                                     const CLocalPathName& localPath, const CServerPath& remotePath,
                                     const CServerRecord& server, std::int64_t size) {
    return m_processor->QueueFile(false, true, remoteFile, localFile == remoteFile ? wxString() : localFile, localPath,
                                  remotePath, server, size, EDITKIND_REMOTE);
}

void CQueueView::QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) {
    // Takes only the files of the dropped data; folders are left out and not searched.
    for (const auto& file : data.GetEntries()) {
        if (file.isDirectory)
            continue;
        const wxString local = LocalNameForRemote(file.name, data.GetSourcePath().GetType(), false);
        // A name that cannot be made into a local one is skipped.
        if (local.empty())
            continue;
        m_processor->QueueFile(queueOnly, true, file.name, local == file.name ? wxString() : local, localPath,
                               data.GetSourcePath(), data.GetServer(), file.size);
    }
    // Committed once after the loop and not per file, so a large drop updates and starts the queue
    // a single time.
    CommitQueuedItems(!queueOnly);
}

// The engines come before the commit, since a commit with startProcessing needs them to take up
// the new files.
void CQueueView::CommitQueuedItems(bool startProcessing) {
    if (startProcessing)
        m_processor->CreateTransferEngines();
    m_processor->CommitQueuedItems(startProcessing);
}

// Reaches the servers that are in the queue now; one added later does not get this action from
// here. direction has to be a valid TransferDirection value, as the cast does not check it.
void CQueueView::SetDefaultFileExistsAction(int action, int direction) {
    for (CServerItem* server : m_processor->ServerItems())
        server->SetDefaultFileExistsAction(action, static_cast<TransferDirection>(direction));
}

void CQueueView::RenameFileInTransfer(CWharfsideEngine* engine, const wxString& newName, bool) {
    QueueEngineRecord* const record = m_processor->RecordOf(engine);
    // An engine that is not one of the queue's has no record, and a record between two files has
    // no item; in both cases there is nothing to rename.
    if (!record || !record->pItem)
        return;
    record->pItem->SetTargetFile(newName);
    // The new name is a file of its own: unless it exists too (then the engine asks again), a broken attempt
    // leaves its bytes there.
    record->pItem->attemptReplacesTarget = false;
    RefreshRow(m_processor->GetItemIndex(record->pItem));
}

void CQueueView::UpdateItemSize(CFileItem* item, std::int64_t size) {
    m_processor->UpdateItemSize(item, size);
    RefreshRow(m_processor->GetItemIndex(item));
}

CQueueViewFailed::CQueueViewFailed(CQueue* parent, int pageIndex, std::shared_ptr<CQueueListModel> model)
    : CQueueViewBase(parent, pageIndex, _("Failed transfers")), m_shared(std::move(model)) {
    CreateColumns({5, 7});
    SetModel(m_shared.get());
    BindEvents();
}

// For pages derived from this one. It leaves out the columns, which the derived constructor has to
// create with its own set of ids.
CQueueViewFailed::CQueueViewFailed(CQueue* parent, int pageIndex, const wxString& title,
                                   std::shared_ptr<CQueueListModel> model)
    : CQueueViewBase(parent, pageIndex, title), m_shared(std::move(model)) {
    SetModel(m_shared.get());
    BindEvents();
}

// Called from both constructors, so the page of successful transfers has the same keys and removal
// commands.
void CQueueViewFailed::BindEvents() {
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& event) { OnContextMenu(event); });
    Bind(wxEVT_CHAR, &CQueueViewFailed::OnKey, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { RemoveSelected(); }, XRCID("ID_REMOVE"));
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { RemoveAll(); }, XRCID("ID_REMOVEALL"));
}

void CQueueViewFailed::OnContextMenu(wxContextMenuEvent&) {
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_QUEUE_FAILED"));
    if (!menu)
        return;
    menu->Enable(XRCID("ID_REMOVE"), GetSelectedItemCount() > 0);
    menu->Enable(XRCID("ID_REQUEUE"), false);
    menu->Enable(XRCID("ID_REQUEUEALL"), false);
    PopupMenu(menu.get());
}

void CQueueViewFailed::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE || event.GetKeyCode() == WXK_NUMPAD_DELETE) {
        RemoveSelected();
        return;
    }
    event.Skip();
}

// Collects the rows before anything changes, because a removal moves the rows below it: with 2 and
// 5 selected, taking out 2 alone would turn 5 into 4. The model therefore gets all rows in one
// call.
void CQueueViewFailed::RemoveSelected() {
    std::vector<long> rows;
    for (long row = GetNextSelected(-1); row != -1; row = GetNextSelected(row))
        rows.push_back(row);
    // Uploads of edited files have to be released first; if that is refused, no row is removed,
    // not even those of other files.
    if (rows.empty() || !Model()->ReleaseEditedUploads(rows))
        return;
    Model()->RemoveRows(rows);
    AfterRemoval();
}

void CQueueViewFailed::RemoveAll() {
    // A refusal keeps the whole list, as in RemoveSelected.
    if (!Model()->ReleaseAllEditedUploads())
        return;
    Model()->RemoveAll();
    AfterRemoval();
}

void CQueueViewFailed::AfterRemoval() {
    // An empty page hands the front to the queue when the queue has something to show.
    CQueueView* queue = GetQueue()->GetQueueView();
    // Page 0 is the queue, which CQueue adds first. The test for a null view covers a notebook
    // that has no queue page yet.
    if (!Model()->ItemCount() && queue && queue->Model()->ItemCount() > 0)
        GetQueue()->SetSelection(0);
}

CQueueViewSuccessful::CQueueViewSuccessful(CQueue* parent, int pageIndex, std::shared_ptr<CQueueListModel> model)
    : CQueueViewFailed(parent, pageIndex, _("Successful transfers"), std::move(model)) {
    CreateColumns({5});
    Bind(
        wxEVT_MENU,
        [](wxCommandEvent&) {
            // Turns the option over between 0 and 1 and does nothing without a settings store. The
            // tick in the context menu is read from the same option each time the menu opens, so
            // no other state has to follow.
            if (COptions* options = COptions::Instance())
                options->SetOptionNumber(OPTION_QUEUE_SUCCESSFUL_AUTOCLEAR,
                                         options->GetOptionNumber(OPTION_QUEUE_SUCCESSFUL_AUTOCLEAR) ? 0 : 1);
        },
        XRCID("ID_AUTOCLEAR"));
}

void CQueueViewSuccessful::OnContextMenu(wxContextMenuEvent&) {
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_QUEUE_SUCCESSFUL"));
    if (!menu)
        return;
    menu->Enable(XRCID("ID_REMOVE"), GetSelectedItemCount() > 0);
    menu->Enable(XRCID("ID_REQUEUE"), false);
    menu->Enable(XRCID("ID_REQUEUEALL"), false);
    COptions* options = COptions::Instance();
    menu->Check(XRCID("ID_AUTOCLEAR"), options && options->GetOptionNumber(OPTION_QUEUE_SUCCESSFUL_AUTOCLEAR));
    PopupMenu(menu.get());
}

// The queue page is created first because the other two take their models from it. The indexes 0,
// 1 and 2 have to match the order of the AddPage calls, since captions and the return to the queue
// go by them.
CQueue::CQueue(wxWindow* parent, CMainFrameServices* mainFrame, CAsyncRequestQueue* requestQueue) {
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_BOTTOM | wxBORDER_NONE);
    InstallTabArt();
    m_queueView = new CQueueView(this, 0, mainFrame, requestQueue);
    AddPage(m_queueView, m_queueView->GetTitle());
    m_failed = new CQueueViewFailed(this, 1, m_queueView->FailedModel());
    AddPage(m_failed, m_failed->GetTitle());
    m_successful = new CQueueViewSuccessful(this, 2, m_queueView->SuccessfulModel());
    AddPage(m_successful, m_successful->GetTitle());
    RemoveExtraBorders();
}

// Passes the focus on to the visible page, so that keys such as Delete and the arrows reach its
// list and not the tab bar. Only a notebook without pages takes the focus itself.
void CQueue::SetFocus() {
    if (wxWindow* page = GetCurrentPage())
        page->SetFocus();
    else
        wxAuiNotebookEx::SetFocus();
}
