/*
 * Builds the main window and connects its parts: nested splitters hold the message log, the
 * connection tabs and the queue, while the frame routes engine events, keyboard focus, window
 * state and option changes to the objects behind them. The constructor fixes an order the rest
 * relies on: the request queue comes before the queue pane, the panes come before the first tab,
 * and the event handlers are bound near the end. Later layout changes move or split the existing
 * windows again instead of creating new ones.
 */
#include "mainframe/mainframe.h"

#include "app/dialogex.h"
#include "app/options.h"
#include "app/splitter.h"
#include "app/themeprovider.h"
#include "app/uilaunchvalues.h"
#include "app/windowstatemanager.h"
#include "app/windowstatetext.h"
#include "engineprivate.h"
#include "filters/filtermanager.h"
#include "launchvalues.h"
#include "mainframe/contextcontrol.h"
#include "mainframe/led.h"
#include "mainframe/menubar.h"
#include "mainframe/quickconnectbar.h"
#include "mainframe/speedlimits.h"
#include "mainframe/statusbar.h"
#include "mainframe/wharfsideapp.h"
#include "notification.h"
#include "panes/asciityperules.h"
#include "panes/edithandler.h"
#include "panes/edithandlerdialogs.h"
#include "panes/filelistviews.h"
#include "panes/locallistview.h"
#include "panes/treeviews.h"
#include "panes/view.h"
#include "panes/viewheader.h"
#include "queue/queue.h"
#include "state/asyncrequestqueue.h"
#include "state/enginebridge.h"
#include "state/powermanagement.h"
#include "state/requestdialogs.h"
#include "state/serverconnector.h"
#include "state/statusview.h"
#include "wizards/updatewizard.h"

#include <wx/accel.h>
#include <wx/artprov.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/taskbar.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <vector>

namespace {

// Command ids of the shortcuts Ctrl+0 to Ctrl+9, indexed by the digit. They stay 0 until a frame
// is constructed.
int tabSelectIds[10] = {};

// Posted after a restore from the tray; its handler ends the restoring phase.
wxDEFINE_EVENT(WH_EVT_RESTORE_DONE, wxCommandEvent);

// RestoreSplitterPositions() tests this chord: holding all three keys while the window is being
// built skips the stored sash positions, so the defaults apply.
bool ShiftAltCtrlHeld() {
    return wxGetKeyState(WXK_SHIFT) && wxGetKeyState(WXK_ALT) && wxGetKeyState(WXK_CONTROL);
}

// IsShownOnScreen() looks at the parents as well, so a pane on a notebook page that is not
// selected, or inside a hidden splitter, is passed over.
bool CanTakeFocus(wxWindow* window) { return window && window->IsShownOnScreen() && window->IsEnabled(); }

// The entry of the list that is the window or one of its parents; -1 when none.
int FindInCycle(const std::vector<wxWindow*>& cycle, wxWindow* window) {
    // A control deep inside a pane counts as that pane, because the walk goes up through the
    // parents. It ends after testing a top-level window, so a focus in a dialog is not credited to
    // the frame behind it.
    for (; window; window = window->GetParent()) {
        const auto found = std::find(cycle.begin(), cycle.end(), window);
        if (found != cycle.end())
            return static_cast<int>(found - cycle.begin());
        if (window->IsTopLevel())
            break;
    }
    return -1;
}

// Gives the focus to the next window of the cycle (from the one at start, or from the first when start is -1)
// that is shown and enabled; false when none is.
bool FocusNextInCycle(const std::vector<wxWindow*>& cycle, int start, bool forward) {
    const int count = static_cast<int>(cycle.size());
    if (!count)
        return false;
    int index = start;
    // With a real start, the last of the count steps tries the starting window itself: among three
    // windows, going forward from index 1, the order is 2, 0, 1. Adding count before the modulo
    // keeps backward steps from going negative; from index 0 of three, (0 - 1 + 3) % 3 gives 2.
    for (int step = 0; step < count; ++step) {
        if (index == -1)
            index = 0;
        else
            index = (index + (forward ? 1 : -1) + count) % count;
        if (CanTakeFocus(cycle[index])) {
            cycle[index]->SetFocus();
            return true;
        }
        if (start == -1 && step == 0)
            start = 0;
    }
    return false;
}

// The panes of a tab that take part in the focus cycle, in a fixed order: the same index is the same pane in
// every tab.
std::vector<wxWindow*> TabPanes(const CTabControls* controls) {
    if (!controls)
        return {};
    return {controls->pLocalViewHeader,  controls->pLocalTreeView,  controls->pLocalListView,
            controls->pRemoteViewHeader, controls->pRemoteTreeView, controls->pRemoteListView};
}

} // namespace

// The registrations go through the registry and not through the state of one tab, so
// HandleStateEvent() has to look up the tab an event belongs to.
CMainFrameStateEventHandler::CMainFrameStateEventHandler(CMainFrame* frame) : CStateEventHandler(nullptr), m_frame(frame) {
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    registry.RegisterHandler(this, STATENOTIFY_REMOTE_IDLE, false, true);
    registry.RegisterHandler(this, STATENOTIFY_SERVER, false, true);
    registry.RegisterHandler(this, STATENOTIFY_CURRENT_CONTEXT, false, false);
}

void CMainFrameStateEventHandler::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&,
                                                   const void*) {
    if (kind == STATENOTIFY_CURRENT_CONTEXT) {
        // The title follows the state that became current; a null state, or one without a server,
        // leaves the bare program name.
        if (state && state->GetServer())
            m_frame->SetTitle(state->GetTitle() + L" - Cargohold");
        else
            m_frame->SetTitle(L"Cargohold");
        return;
    }
    if (!state || !m_frame->GetContextControl())
        return;
    // The state may belong to a tab other than the current one, so it is mapped to its tab entry
    // first; without an entry there is nothing to update.
    CTabControls* controls = m_frame->GetContextControl()->FindTabControlsByState(state);
    if (!controls)
        return;
    if (controls->tab_index == -1) {
        // A tab closed while busy lets its connection go once it is idle.
        state->Disconnect();
        return;
    }
    if (kind == STATENOTIFY_SERVER && state == CContextStateRegistry::Get().GetCurrentContext()) {
        if (state->GetServer() && state->GetServer()->GetName().empty() && m_frame->GetMenuBarEx())
            m_frame->GetMenuBarEx()->EnsureSiteBookmarks();
        m_frame->SetTitle(L"Cargohold");
    }
}

CMainFrame::CMainFrame() {
    if (COptions* options = COptions::Instance()) {
        // These have to be set before PlaceMessageLogAndQueue() reads the log and queue options
        // further down; set later, they would not affect the first layout.
        options->SetOptionNumber(OPTION_SHOW_MESSAGELOG, 0);
        options->SetOptionNumber(OPTION_SHOW_QUICKCONNECT, 0);
        options->SetOptionNumber(OPTION_SHOW_TREE_LOCAL, 0);
        options->SetOptionNumber(OPTION_SHOW_TREE_REMOTE, 0);
        options->SetOptionNumber(OPTION_SHOW_QUEUE, 1);
    }

    const CDisplayArea display = GetDisplayArea();
    // Fits the first size to small displays: a width of 800 gives 790 and a height of 768 gives
    // 718, while 1920 by 1080 gives the full 900 by 750. Both limits join without a jump, as 910 -
    // 10 is 900 and 800 - 50 is 750.
    const wxSize firstSize(display.width <= 910 ? display.width - 10 : 900,
                           display.height <= 800 ? display.height - 50 : 750);
    Create(nullptr, wxID_ANY, L"Wharfside", wxDefaultPosition, firstSize, wxDEFAULT_FRAME_STYLE, L"frame");
    SetSizeHints(250, 250);
    SetIcons(CThemeProvider::GetIconBundle(L"ART_WHARFSIDE", wxART_OTHER));

    m_themeProvider = new CThemeProvider();
    CPowerManagement::Create(this, this);
    m_contextControl = new CContextControl(this);
    m_statusBar = new CStatusBar(this);

    m_leds[0] = new CLed(m_statusBar, 0);
    m_leds[1] = new CLed(m_statusBar, 1);
    m_statusBar->AddChild(CStatusBar::fieldControls, 1, m_leds[1]);
    m_statusBar->AddChild(CStatusBar::fieldControls, 0, m_leds[0]);
    SetStatusBar(m_statusBar);

    CFilterManager filters;
    if (filters.HasEnabledFilters(true) && OptionNumber(OPTION_FILTERTOGGLESTATE))
        filters.ToggleFiltering();

    CreateMenus();
    CreateToolBar();
    // The reduced interface goes without this bar, which is one reason why the layout and focus
    // code test for a missing bar.
    if (!IsReducedInterface())
        CreateQuickconnectBar();

    // The dialogs object must exist first, because the request queue is built with a pointer to
    // it; the request queue in turn must precede the CQueue pane created below.
    m_requestDialogs = std::make_unique<CRequestDialogs>(this);
    m_asyncRequestQueue = new CAsyncRequestQueue(m_requestDialogs.get());
    m_engineBridge = std::make_unique<CEngineEventBridge>(*this);
    m_serverConnector = std::make_unique<CServerConnector>(*this);

    // Three splitters are nested: the top one holds the middle one, with the log above it if
    // placed there; the middle one holds the connection tabs above the bottom one; the bottom one
    // holds the queue and, for log position 1, the log beside it. Each is created as a child of
    // the one around it, so the outer ones come first.
    m_topSplitter = new CSplitterWindowEx(this, wxID_ANY, wxDefaultPosition, GetClientSize(),
                                          wxSP_3DBORDER | wxSP_LIVE_UPDATE);
    m_topSplitter->SetMinimumPaneSize(50, -1);
    m_middleSplitter = new CSplitterWindowEx(m_topSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxSP_LIVE_UPDATE);
    m_middleSplitter->SetMinimumPaneSize(10, 60);
    // Gravity 1.0 gives all extra height to the upper window, so on resizing the tabs grow or
    // shrink while the queue area below keeps its height.
    m_middleSplitter->SetSashGravity(1.0);
    const int messageLogPosition = OptionNumber(OPTION_MESSAGELOG_POSITION);
    m_bottomSplitter = new CSplitterWindowEx(m_middleSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxSP_LIVE_UPDATE);
    m_bottomSplitter->SetMinimumPaneSize(50, 250);
    m_bottomSplitter->SetSashGravity(0.5);

    // The pane and the request queue need each other: the pane is built with the request queue,
    // and the pane's queue view is then handed back through SetQueueView().
    m_queuePane = new CQueue(m_bottomSplitter, this, m_asyncRequestQueue);
    // For position 2 the log also starts under the top splitter; PlaceMessageLogAndQueue() moves
    // it into the queue pane afterwards.
    m_statusView = new CStatusView(messageLogPosition == 1 ? static_cast<wxWindow*>(m_bottomSplitter)
                                                           : static_cast<wxWindow*>(m_topSplitter),
                                   wxID_ANY);
    m_queueView = m_queuePane->GetQueueView();
    m_asyncRequestQueue->SetQueueView(m_queueView);
    // The callback captures this frame, and the edit handler is created on top of these services,
    // so the destructor shuts the handler down before the members go.
    m_editServices = std::make_unique<CEditHandlerWindowServices>([this](const wxString& text) {
        AddToLog(new CLogmsgNotification(LogError, text));
    });
    CEditHandler::Create(*m_editServices)->SetQueue(&m_queueView->Processor());
    CAsciiTypeRules::RebuildExtensionList();
    m_failedEditUploads = std::make_unique<CEditedFailedUploads>();
    CFailedEditUploads::Register(m_failedEditUploads.get());
    m_contextControl->Create(m_middleSplitter);

    // Registered before the first tab is created, so that notifications raised while that tab is
    // set up already reach the frame.
    m_stateEventHandler = std::make_unique<CMainFrameStateEventHandler>(this);

    m_contextControl->CreateTab();

    // Must run before the test below, because it decides whether the bottom splitter stays shown.
    // With nothing to show in it, the splitter is hidden and the tabs get the whole middle
    // splitter.
    PlaceMessageLogAndQueue();
    if (m_bottomSplitter->IsShown()) {
        m_middleSplitter->SplitHorizontally(m_contextControl, m_bottomSplitter);
    } else {
        m_bottomSplitter->Hide();
        m_middleSplitter->Initialize(m_contextControl);
    }

    m_windowStateManager = std::make_unique<CWindowStateManager>(this);
    // The order matters: sash positions stored in pixels are applied within the current window
    // size, so the frame first gets its stored size, then its contents are laid out, and only then
    // are the sashes set.
    m_windowStateManager->Restore(OPTION_MAINWINDOW_POSITION, wxSize(-1, -1));

    Layout();
    LayoutFrameContents();
    if (!RestoreSplitterPositions())
        SetDefaultSplitterPositions();

    wxAcceleratorEntry entries[11];
    entries[0].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'I', XRCID("ID_MENU_VIEW_FILTERS"));
    // Entry 0 is the filter shortcut, so digit i goes to entry i + 1: Ctrl+0 fills entry 1 and
    // Ctrl+9 entry 10, which makes 11 in all. Ids that were allocated by an earlier frame are used
    // again.
    for (int i = 0; i < 10; ++i) {
        if (!tabSelectIds[i])
            tabSelectIds[i] = wxWindow::NewControlId();
        entries[i + 1].Set(wxACCEL_CTRL, '0' + i, tabSelectIds[i]);
        Bind(wxEVT_MENU, &CMainFrame::OnTabSelect, this, tabSelectIds[i]);
    }
    SetAcceleratorTable(wxAcceleratorTable(11, entries));

    // Bound only now, since several handlers use the tab control, the request queue or the server
    // connector without testing them for null.
    Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
    Bind(whEVT_NOTIFICATION, &CMainFrame::OnEngineEvent, this);
    Bind(wxEVT_MENU, &CMainFrame::OnReconnect, this, XRCID("ID_TOOLBAR_RECONNECT"));
    Bind(wxEVT_MENU, &CMainFrame::OnReconnect, this, XRCID("ID_MENU_SERVER_RECONNECT"));
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_NAVIGATION_KEY, &CMainFrame::OnNavigationKeyEvent, this);
    Bind(wxEVT_SET_FOCUS, &CMainFrame::OnGetFocus, this);
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnChar, this);
    Bind(wxEVT_ACTIVATE, &CMainFrame::OnActivate, this);
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
    Bind(WH_EVT_RESTORE_DONE, [this](wxCommandEvent&) { m_restoring = false; });
    BindCommands();

    ConnectNavigationHandler(m_statusView);
    ConnectNavigationHandler(m_queuePane);

    // Once the event loop runs, the focus goes to the first control of the cycle.
    wxNavigationKeyEvent* navigation = new wxNavigationKeyEvent();
    // The event names the frame itself as its source, which OnNavigationKeyEvent() does not accept
    // as a starting point. wxQueueEvent() takes ownership of the event.
    navigation->SetDirection(true);
    navigation->SetFromTab(true);
    navigation->SetEventObject(this);
    wxQueueEvent(this, navigation);
}

CMainFrame::~CMainFrame() {
    // The failed-uploads object is a member of the frame, so its registration is withdrawn before
    // it is destroyed. For the same reason the edit handler is shut down while its window services
    // still exist.
    CFailedEditUploads::Register(nullptr);
    if (CEditHandler* handler = CEditHandler::Instance())
        handler->Shutdown();
    delete m_taskBarIcon;
    // The state handler keeps a raw pointer to this frame and uses its tab control, so it is
    // removed while the frame is still whole.
    m_stateEventHandler.reset();
    CPowerManagement::Destroy();
    delete m_asyncRequestQueue;
}

// A positive controller id selects the reduced interface unless the full one was asked for. It
// leaves out the quickconnect bar at start and the automatic update check.
bool CMainFrame::IsReducedInterface() const { return LaunchControllerId > 0 && !LaunchFullInterface; }

// The index is the digit of the shortcut, so index 0 belongs to the tenth tab. The result is 0 for
// an index outside 0 to 9, and also before a frame has allocated the ids.
int CMainFrame::TabSelectId(int index) { return index >= 0 && index < 10 ? tabSelectIds[index] : 0; }

// Fills the splitters during construction; UpdateLayout() handles later moves. Position 1 puts the
// log beside the queue, 2 makes it a page of the queue pane, and any other value puts it above the
// tabs. A pane that gets no place is hidden explicitly, because it already exists as a child
// window and would otherwise show up unplaced.
void CMainFrame::PlaceMessageLogAndQueue() {
    const int position = OptionNumber(OPTION_MESSAGELOG_POSITION);
    const bool showLog = OptionNumber(OPTION_SHOW_MESSAGELOG) != 0;
    const bool showQueue = OptionNumber(OPTION_SHOW_QUEUE) != 0;
    if (position == 1) {
        m_topSplitter->Initialize(m_middleSplitter);
        if (showLog) {
            if (showQueue) {
                m_bottomSplitter->SplitVertically(m_queuePane, m_statusView);
            } else {
                m_bottomSplitter->Initialize(m_statusView);
                m_queuePane->Hide();
            }
        } else {
            m_statusView->Hide();
            if (showQueue) {
                m_bottomSplitter->Initialize(m_queuePane);
            } else {
                m_queuePane->Hide();
                m_bottomSplitter->Hide();
            }
        }
    } else if (position == 2) {
        m_topSplitter->Initialize(m_middleSplitter);
        if (showQueue) {
            m_bottomSplitter->Initialize(m_queuePane);
        } else {
            m_bottomSplitter->Hide();
            m_queuePane->Hide();
        }
        // The log was created under the top splitter, and a notebook page has to be a child of its
        // notebook, so the parent changes before AddPage(). The option to show the log is not
        // consulted for this position.
        m_statusView->Reparent(m_queuePane);
        m_queuePane->AddPage(m_statusView, _("Message log"), false);
    } else {
        if (showQueue) {
            m_bottomSplitter->Initialize(m_queuePane);
        } else {
            m_queuePane->Hide();
            m_bottomSplitter->Hide();
        }
        if (showLog) {
            m_topSplitter->SplitHorizontally(m_statusView, m_middleSplitter);
        } else {
            m_statusView->Hide();
            m_topSplitter->Initialize(m_middleSplitter);
        }
    }
}

// An argument of -1 stands for the stored option; any other value is applied without being stored.
// The log moves only when its present parent does not match the wanted position, whereas the panes
// of the tabs are arranged on each call.
void CMainFrame::UpdateLayout(int layout, int swap, int messageLogPosition) {
    if (layout == -1)
        layout = OptionNumber(OPTION_FILEPANE_LAYOUT);
    if (swap == -1)
        swap = OptionNumber(OPTION_FILEPANE_SWAP);
    if (messageLogPosition == -1)
        messageLogPosition = OptionNumber(OPTION_MESSAGELOG_POSITION);

    // The message log's place is told by its parent.
    wxWindow* parent = m_statusView->GetParent();
    const int current = parent == m_topSplitter ? 0 : parent == m_bottomSplitter ? 1 : 2;
    if (current != messageLogPosition) {
        // A log on an unselected notebook page also counts as not shown. That is why the branches
        // below test for current == 2 as well: a log that leaves the notebook is placed visibly in
        // either case.
        const bool hidden = !m_statusView->IsShown();
        if (current == 0 && !hidden)
            m_topSplitter->Unsplit(m_statusView);
        else if (current == 1 && !hidden) {
            // If the queue and the log share the bottom splitter, only the log is taken out; if
            // the log is alone there, the whole bottom splitter leaves the middle one.
            if (m_bottomSplitter->IsSplit())
                m_bottomSplitter->Unsplit(m_statusView);
            else
                m_middleSplitter->Unsplit(m_bottomSplitter);
        } else if (current == 2) {
            const int page = m_queuePane->GetPageIndex(m_statusView);
            if (page != wxNOT_FOUND)
                m_queuePane->RemovePage(page);
        }
        if (messageLogPosition == 1) {
            m_statusView->Reparent(m_bottomSplitter);
            if (!hidden || current == 2) {
                // A bottom splitter that is shown already holds the queue, so the log becomes its
                // right half. A hidden one is filled with the log alone, shown, and attached below
                // the tabs.
                if (m_bottomSplitter->IsShown()) {
                    m_bottomSplitter->SplitVertically(m_queuePane, m_statusView);
                } else {
                    m_bottomSplitter->Initialize(m_statusView);
                    m_bottomSplitter->Show();
                    m_middleSplitter->SplitHorizontally(m_contextControl, m_bottomSplitter);
                }
            }
        } else if (messageLogPosition == 2) {
            m_statusView->Reparent(m_queuePane);
            m_queuePane->AddPage(m_statusView, _("Message log"), false);
        } else {
            m_statusView->Reparent(m_topSplitter);
            if (!hidden || current == 2) {
                // A log that was an unselected page can still be hidden at this point, so it is
                // shown before the split.
                m_statusView->Show();
                m_topSplitter->SplitHorizontally(m_statusView, m_middleSplitter);
            }
        }
    }
    ArrangeTabPanes(layout, swap);
}

void CMainFrame::ArrangeTabPanes(int layout, int swap) {
    // A splitter that already has the wanted direction and first window is left alone, which keeps
    // its sash where the user put it; splitting it again would place the sash anew.
    auto resplit = [](CSplitterWindowEx* splitter, wxSplitMode mode, wxWindow* first, wxWindow* second) {
        if (splitter->IsSplit() && splitter->GetSplitMode() == mode && splitter->GetWindow1() == first)
            return;
        if (splitter->IsSplit())
            splitter->Unsplit();
        first->Show();
        second->Show();
        if (mode == wxSPLIT_HORIZONTAL)
            splitter->SplitHorizontally(first, second);
        else
            splitter->SplitVertically(first, second);
    };
    for (int tab = 0; tab < m_contextControl->TabCount(); ++tab) {
        CTabControls* controls = m_contextControl->FindTabControlsByTab(tab);
        if (!controls)
            continue;
        wxWindow* first = swap ? controls->pRemoteSplitter : controls->pLocalSplitter;
        wxWindow* second = swap ? controls->pLocalSplitter : controls->pRemoteSplitter;
        // Layout 1 stacks the local and remote sides, any other value sets them side by side. The
        // swap setting decides which of them comes first.
        resplit(controls->pViewSplitter, layout == 1 ? wxSPLIT_HORIZONTAL : wxSPLIT_VERTICAL, first, second);
        const wxSplitMode sideMode = layout == 0 ? wxSPLIT_HORIZONTAL : wxSPLIT_VERTICAL;
        // A side that is not split shows a single pane and is left that way, because splitting it
        // here would bring the other pane back into view.
        if (controls->pLocalSplitter->IsSplit()) {
            // Layout 3 keeps the two lists next to each other in the middle. Without swap the
            // order from left to right is local tree, local list, remote list, remote tree; with
            // swap it is remote tree, remote list, local list, local tree. So the side on the
            // right is the one that puts its list first.
            const bool listFirst = layout == 3 && swap;
            resplit(controls->pLocalSplitter, sideMode,
                    listFirst ? static_cast<wxWindow*>(controls->pLocalListViewPanel) : controls->pLocalTreeViewPanel,
                    listFirst ? static_cast<wxWindow*>(controls->pLocalTreeViewPanel) : controls->pLocalListViewPanel);
        }
        if (controls->pRemoteSplitter->IsSplit()) {
            const bool listFirst = layout == 3 && !swap;
            resplit(controls->pRemoteSplitter, sideMode,
                    listFirst ? static_cast<wxWindow*>(controls->pRemoteListViewPanel)
                              : controls->pRemoteTreeViewPanel,
                    listFirst ? static_cast<wxWindow*>(controls->pRemoteTreeViewPanel)
                              : controls->pRemoteListViewPanel);
        }
        if (layout == 3) {
            // Gravity 0.0 lets only the second window grow and 1.0 only the first. In layout 3 the
            // side on the right has its list first and therefore needs 1.0. In all cases the lists
            // take the extra width or height and the trees keep their size.
            controls->pLocalSplitter->SetSashGravity(swap ? 1.0 : 0.0);
            controls->pRemoteSplitter->SetSashGravity(swap ? 0.0 : 1.0);
        } else {
            controls->pLocalSplitter->SetSashGravity(0.0);
            controls->pRemoteSplitter->SetSashGravity(0.0);
        }
    }
}

bool CMainFrame::CreateQuickconnectBar() {
    if (m_quickconnectBar)
        m_quickconnectBar->Destroy();
    m_quickconnectBar = new CQuickconnectBar();
    // When creation fails, the bar is destroyed and the pointer cleared, so the layout below gives
    // the whole client area to the top splitter.
    if (!m_quickconnectBar->Create(this)) {
        m_quickconnectBar->Destroy();
        m_quickconnectBar = nullptr;
    }
    LayoutFrameContents();
    return true;
}

void CMainFrame::LayoutFrameContents() {
    const wxSize client = GetClientSize();
    // Without any client height, as can happen while the window is minimized, sizing the splitters
    // would squeeze their panes and push the sashes out of place.
    if (client.y < 1)
        return;
    // When a window inside sets its font (a transfer's status line, say), the toolkit sends size events of the
    // unchanged size to it and its parents up to the frame, and setting a window so marked to its own size
    // still lays out and repaints everything in it: only a real change is passed on.
    auto place = [](wxWindow* window, const wxRect& rect) {
        if (window->GetRect() != rect)
            window->SetSize(rect);
    };
    int barHeight = 0;
    if (m_quickconnectBar) {
        barHeight = m_quickconnectBar->GetSize().y;
        place(m_quickconnectBar, wxRect(0, 0, client.x, barHeight));
    }
    if (m_topSplitter)
        place(m_topSplitter, wxRect(0, barHeight, client.x, client.y - barHeight));
}

// Stores six values in a fixed order that RestoreSplitterPositions() reads back by index, so both
// lists must change together. The view splitter and the bottom splitter are stored as relative
// positions, the other four in pixels. The pane sashes come from the current tab; without one,
// nothing is stored.
void CMainFrame::RememberSplitterPositions() {
    CTabControls* controls = m_contextControl ? m_contextControl->CurrentTabControls() : nullptr;
    COptions* options = COptions::Instance();
    if (!controls || !options)
        return;
    const CSplitterPositions positions{
        m_topSplitter->GetSashPosition(),
        m_middleSplitter->GetSashPosition(),
        RelativeToStored(controls->pViewSplitter->GetRelativeSashPosition()),
        controls->pLocalSplitter->GetSashPosition(),
        controls->pRemoteSplitter->GetSashPosition(),
        RelativeToStored(m_bottomSplitter->GetRelativeSashPosition()),
    };
    options->SetOptionText(OPTION_MAINWINDOW_SPLITTER_POSITION, FormatSplitterPositions(positions));
}

// False makes the constructor fall back to SetDefaultSplitterPositions(). That happens with the
// key chord held, without options, with text that does not parse, or without a current tab. In the
// last case two sashes have already moved, and the defaults then overwrite them.
bool CMainFrame::RestoreSplitterPositions() {
    if (ShiftAltCtrlHeld())
        return false;
    COptions* options = COptions::Instance();
    if (!options)
        return false;
    const auto positions = ParseSplitterPositions(options->GetOptionText(OPTION_MAINWINDOW_SPLITTER_POSITION));
    if (!positions)
        return false;
    const auto& p = *positions;
    m_topSplitter->SetSashPosition(static_cast<int>(p[0]));
    m_middleSplitter->SetSashPosition(static_cast<int>(p[1]));
    CTabControls* controls = m_contextControl ? m_contextControl->CurrentTabControls() : nullptr;
    if (!controls)
        return false;
    // A stored value may yield no relative position; this sash then keeps its place while the
    // others are still restored.
    if (const auto relative = RelativeFromStored(p[2]))
        controls->pViewSplitter->SetRelativeSashPosition(*relative);
    controls->pLocalSplitter->SetSashPosition(static_cast<int>(p[3]));
    controls->pRemoteSplitter->SetSashPosition(static_cast<int>(p[4]));
    if (const auto relative = RelativeFromStored(p[5]))
        m_bottomSplitter->SetRelativeSashPosition(*relative);
    return true;
}

void CMainFrame::SetDefaultSplitterPositions() {
    m_topSplitter->SetSashPosition(97);
    // Leaves 135 pixels below the sash but never places it higher than 50: a client height of 600
    // gives 465, one of 150 gives 50 instead of 15.
    m_middleSplitter->SetSashPosition(std::max(m_middleSplitter->GetClientSize().y - 135, 50));
    m_bottomSplitter->SetSashPosition(0);
    if (CTabControls* controls = m_contextControl ? m_contextControl->CurrentTabControls() : nullptr) {
        controls->pViewSplitter->SetSashPosition(0);
        controls->pLocalSplitter->SetRelativeSashPosition(0.4);
        controls->pRemoteSplitter->SetRelativeSashPosition(0.4);
    }
}

void CMainFrame::ConnectNavigationHandler(wxWindow* window) {
    if (window)
        window->Bind(wxEVT_NAVIGATION_KEY, &CMainFrame::OnNavigationKeyEvent, this);
}

void CMainFrame::UpdateActivityLed(int index) {
    if (CLed* led = GetLed(index))
        led->Flash();
}

void CMainFrame::ConnectFromCommandLine(CLaunchArguments* arguments) {
    m_serverConnector->ConnectFromCommandLine(arguments);
}

bool CMainFrame::ConnectToServer(const CServerRecord& server, const CServerPath& path) {
    return m_serverConnector->ConnectToServer(server, path);
}

bool CMainFrame::ConnectToSite(CSiteManagerItemData_Site& site) { return m_serverConnector->ConnectToSite(site); }

void CMainFrame::ToggleQuickconnectBar() {
    // With a bar, destroy it and give the top splitter the whole client area; without one, create it. The
    // option then tells whether a bar exists.
    if (m_quickconnectBar) {
        m_quickconnectBar->Destroy();
        m_quickconnectBar = nullptr;
        LayoutFrameContents();
    } else {
        CreateQuickconnectBar();
    }
    if (COptions* options = COptions::Instance())
        options->SetOptionNumber(OPTION_SHOW_QUICKCONNECT, m_quickconnectBar ? 1 : 0);
}

void CMainFrame::OpenSpeedLimitsDialog() {
    CSpeedLimitsDialog dialog;
    dialog.Run(this);
}

void CMainFrame::StartUpdateCheck() {
    ApplyUpdateCheckOptions();
}

// Can run repeatedly: a checker that is still wanted is kept, so its automatic check is not armed
// a second time. One that is no longer wanted is destroyed, and turning the option on again builds
// a new one.
void CMainFrame::ApplyUpdateCheckOptions() {
    COptions* const options = COptions::Instance();
    // The reduced interface has no menu bar to offer a new version in.
    const bool wanted = options && !IsReducedInterface() &&
                        options->GetOptionNumber(OPTION_DEFAULT_DISABLEUPDATECHECK) == 0 &&
                        options->GetOptionNumber(OPTION_UPDATECHECK) != 0;
    if (!wanted) {
        m_updateChecker.reset();
        return;
    }
    if (m_updateChecker)
        return;
    m_updateChecker = std::make_unique<CUpdateWizard>(this);
    m_updateChecker->ArmAutomaticCheck();
    m_updateChecker->UpdateMenuEntry();
}

// The new values must be in the options before this runs, because the update check and the layout
// read them from there.
void CMainFrame::ApplyOptionChanges() {
    ApplyUpdateCheckOptions();
    UpdateLayout(-1, -1, -1);
    CAsciiTypeRules::RebuildExtensionList();
    m_asyncRequestQueue->RecheckDefaults();
    m_queueView->CreateTransferEngines();
}

// Takes ownership: the status view only gets a reference, and the notification is deleted here
// whether or not it was logged. A null pointer is accepted.
void CMainFrame::AddToLog(CLogmsgNotification* notification) {
    if (notification && m_statusView)
        m_statusView->AddToLog(*notification);
    delete notification;
}

void CMainFrame::HighlightLogPage() {
    // The log has a page index only while it sits in the queue pane; in the other positions there
    // is no tab to highlight and nothing happens.
    const int page = m_queuePane->GetPageIndex(m_statusView);
    if (page != wxNOT_FOUND)
        m_queuePane->HighlightTab(page, true);
}

void CMainFrame::Bell() { wxBell(); }

void CMainFrame::QueueViewNotification(CNotification* notification) {
    // Without a queue view nothing else would free the notification, so it is deleted here.
    if (m_queueView)
        m_queueView->OnEngineNotification(notification);
    else
        delete notification;
}

wxEvtHandler* CMainFrame::GetQueueViewEventHandler() { return m_queueView; }

bool CMainFrame::IsQueueProcessing() { return m_queueView && m_queueView->IsActive(); }

void CMainFrame::AddAsyncRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification) {
    m_asyncRequestQueue->AddRequest(engine, notification);
}

void CMainFrame::DisplayQueueSize(std::int64_t totalSize, bool hasUnknown) {
    if (m_statusBar)
        m_statusBar->DisplayQueueSize(totalSize, hasUnknown);
}

CQueueTarget* CMainFrame::GetQueueTarget() {
    return m_queueView;
}

// Returns -1 when the dialog cannot be loaded or lacks one of its buttons, 0 when the user
// cancels, and 1 after a choice. Only with 1 is newTab written, so callers must test the result
// first.
int CMainFrame::AskAlreadyConnected(bool preselectOldTab, bool& newTab) {
    wxDialogEx dialog;
    if (!dialog.LoadFromResource(this, L"ID_ALREADYCONNECTED"))
        return -1;
    auto* oldTab = XRCCTRL(dialog, "ID_OLDTAB", wxRadioButton);
    auto* newTabButton = XRCCTRL(dialog, "ID_NEWTAB", wxRadioButton);
    if (!oldTab || !newTabButton)
        return -1;
    (preselectOldTab ? oldTab : newTabButton)->SetValue(true);
    if (dialog.ShowModal() != wxID_OK)
        return 0;
    newTab = newTabButton->GetValue();
    return 1;
}

// The tab control returns nothing, so the state of the new tab is fetched as the current one of
// the registry. This relies on a new tab becoming current at once.
CContextState* CMainFrame::CreateTab() {
    m_contextControl->CreateTab();
    return CContextStateRegistry::Get().GetCurrentContext();
}

void CMainFrame::OnSize(wxSizeEvent& event) {
    event.Skip();
    // Deferred until the event has been handled, so that the client size is read after the frame's
    // own processing, which Skip() lets run.
    if (m_middleSplitter)
        CallAfter([this]() { LayoutFrameContents(); });
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    // Copies of remote files whose changes never reached the server would go with the handler.
    if (CEditHandler* handler = CEditHandler::Instance()) {
        // The question comes before Shutdown(), because after a veto the window stays open and the
        // handler must still work. A close that cannot be vetoed goes ahead without asking.
        const unsigned int unsent = handler->CountUnsentChanges();
        if (unsent && event.CanVeto() &&
            wxMessageBox(wxString::Format(wxPLURAL("%u edited remote file has changes that were not uploaded. "
                                                   "Closing deletes its local copy.\nClose anyway?",
                                                   "%u edited remote files have changes that were not uploaded. "
                                                   "Closing deletes their local copies.\nClose anyway?",
                                                   unsent),
                                          unsent),
                         _("Unsaved changes"), wxICON_QUESTION | wxYES_NO, this) != wxYES) {
            event.Veto();
            return;
        }
        handler->Shutdown();
    }
    // Ends the process at once: no window state or queue is written on this path, only pending options.
    CWharfsideApp::SaveAndExit();
}

void CMainFrame::OnEngineEvent(wxEvent& event) { m_engineBridge->OnEngineEvent(event.GetEventObject()); }

void CMainFrame::OnNavigationKeyEvent(wxNavigationKeyEvent& event) {
    // Ctrl with a navigation key switches tabs; the lists mark their Ctrl+Tab as a window change as well.
    if (wxGetKeyState(WXK_CONTROL) || event.IsWindowChange()) {
        // The notebook gives the focus to the page it shows, where these keys do nothing. A focus in the old
        // tab goes to the same pane of the new one (or the next that can take it), any other focus stays where
        // it was, so that the next press comes here again.
        wxWindow* focus = wxWindow::FindFocus();
        // Looked up before CycleTab(), while the old tab is still the current one. Index 2, for
        // example, is the local list, and after the switch it selects the local list of the new
        // tab.
        const int pane = FindInCycle(TabPanes(m_contextControl->CurrentTabControls()), focus);
        m_contextControl->CycleTab(event.GetDirection());
        const std::vector<wxWindow*> panes = TabPanes(m_contextControl->CurrentTabControls());
        if (pane != -1 && !panes.empty()) {
            if (CanTakeFocus(panes[pane]))
                panes[pane]->SetFocus();
            else
                FocusNextInCycle(panes, pane, true);
        } else if (CanTakeFocus(focus) && wxWindow::FindFocus() != focus) {
            focus->SetFocus();
        }
        return;
    }
    // The order is quickconnect bar, message log, the two sides of the current tab, then the
    // queue. With swapped panes the remote side comes first, so the focus follows the order on
    // screen. Hidden windows stay in the list, since FocusNextInCycle() passes over them.
    std::vector<wxWindow*> cycle;
    if (wxWindow* bar = GetQuickconnectBar())
        cycle.push_back(bar);
    cycle.push_back(m_statusView);
    if (CTabControls* controls = m_contextControl->CurrentTabControls()) {
        const std::vector<wxWindow*> local{controls->pLocalViewHeader, controls->pLocalTreeView,
                                           controls->pLocalListView};
        const std::vector<wxWindow*> remote{controls->pRemoteViewHeader, controls->pRemoteTreeView,
                                            controls->pRemoteListView};
        const bool swap = OptionNumber(OPTION_FILEPANE_SWAP) != 0;
        cycle.insert(cycle.end(), swap ? remote.begin() : local.begin(), swap ? remote.end() : local.end());
        cycle.insert(cycle.end(), swap ? local.begin() : remote.begin(), swap ? local.end() : remote.end());
    }
    cycle.push_back(m_queuePane);

    // The sender is the starting point unless it is the frame itself, as with the events made by
    // the constructor and OnGetFocus(); then the focus recorded in the event is tried. If neither
    // is in the cycle, start stays -1 and the first window able to take the focus gets it.
    wxWindow* source = wxDynamicCast(event.GetEventObject(), wxWindow);
    int start = source && source != this ? FindInCycle(cycle, source) : -1;
    if (start == -1 && event.GetCurrentFocus())
        start = FindInCycle(cycle, event.GetCurrentFocus());
    if (!FocusNextInCycle(cycle, start, event.GetDirection()))
        wxBell();
}

// A focus on the bare frame is passed on to a control inside it by a made-up forward Tab, which is
// handled directly and not queued.
void CMainFrame::OnGetFocus(wxFocusEvent&) {
    wxNavigationKeyEvent navigation;
    navigation.SetDirection(true);
    navigation.SetFromTab(true);
    navigation.SetEventObject(this);
    OnNavigationKeyEvent(navigation);
}

void CMainFrame::OnChar(wxKeyEvent& event) {
    // The hook sees keys before the focused control does, so all keys but F6 must be skipped or
    // typing would stop working.
    if (event.GetKeyCode() != WXK_F6) {
        event.Skip();
        return;
    }
    // F6 uses a shorter cycle than Tab: the quickconnect bar and the two view headers of the
    // current tab, backwards with Shift.
    std::vector<wxWindow*> cycle;
    if (wxWindow* bar = GetQuickconnectBar())
        cycle.push_back(bar);
    if (CTabControls* controls = m_contextControl->CurrentTabControls()) {
        cycle.push_back(controls->pLocalViewHeader);
        cycle.push_back(controls->pRemoteViewHeader);
    }
    int start = -1;
    if (wxWindow* focus = wxWindow::FindFocus()) {
        // Unlike FindInCycle(), this looks just one level up: the focus must be on a window of the
        // cycle or on its direct child. Otherwise start stays -1 and F6 begins at the first
        // window.
        const auto found = std::find_if(cycle.begin(), cycle.end(), [focus](wxWindow* window) {
            return window == focus || window == focus->GetParent();
        });
        if (found != cycle.end())
            start = static_cast<int>(found - cycle.begin());
    }
    if (!FocusNextInCycle(cycle, start, !event.ShiftDown()))
        wxBell();
}

void CMainFrame::OnActivate(wxActivateEvent& event) {
    event.Skip();
    if (event.GetActive()) {
        // The same call is made when the window is restored in OnIconize() and OnTaskBarClick(),
        // so the request queue is prompted again whenever the user comes back.
        m_asyncRequestQueue->TriggerProcessing();
        if (CEditHandler* handler = CEditHandler::Instance())
            handler->ScanForModifiedFiles(true);
    }
}

void CMainFrame::OnTabSelect(wxCommandEvent& event) {
    for (int i = 0; i < 10; ++i) {
        if (event.GetId() != tabSelectIds[i])
            continue;
        // Ctrl+1 is the first tab, Ctrl+0 the tenth.
        if (!m_contextControl->ActivateTab(i == 0 ? 9 : i - 1))
            wxBell();
        return;
    }
}

void CMainFrame::OnReconnect(wxCommandEvent&) { m_serverConnector->Reconnect(); }

void CMainFrame::OnIconize(wxIconizeEvent& event) {
    // OnTaskBarClick() shows and restores the window itself, which can raise this event again; the
    // flag keeps the restore from being handled twice.
    if (m_restoring)
        return;
    if (!event.IsIconized()) {
        if (m_taskBarIcon)
            m_taskBarIcon->RemoveIcon();
        Show();
        m_asyncRequestQueue->TriggerProcessing();
        return;
    }
    // Without a tray to come back from, the window stays on the task bar instead of vanishing.
    if (!OptionNumber(OPTION_MINIMIZE_TRAY) || !wxTaskBarIcon::IsAvailable())
        return;
    // The object is created once and afterwards only its icon is installed or removed, so the
    // click handlers are bound a single time. The destructor deletes it.
    if (!m_taskBarIcon) {
        m_taskBarIcon = new wxTaskBarIcon();
        m_taskBarIcon->Bind(wxEVT_TASKBAR_LEFT_UP, &CMainFrame::OnTaskBarClick, this);
        m_taskBarIcon->Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CMainFrame::OnTaskBarClick, this);
        m_taskBarIcon->Bind(wxEVT_TASKBAR_RIGHT_UP, &CMainFrame::OnTaskBarClick, this);
    }
    if (!m_taskBarIcon->IsIconInstalled()) {
        wxIcon icon;
        icon.CopyFromBitmap(wxArtProvider::GetBitmap(L"ART_WHARFSIDE", wxART_OTHER, wxSize(16, 16)));
        // If the icon cannot be installed, the window is not hidden, since there would be nothing
        // to click to bring it back.
        if (!m_taskBarIcon->SetIcon(icon, GetTitle()))
            return;
    }
    Hide();
}

void CMainFrame::OnTaskBarClick(wxTaskBarIconEvent&) {
    if (m_restoring)
        return;
    // Stays set until WH_EVT_RESTORE_DONE arrives through the event queue, behind events that are
    // already waiting there. Clicks that come in meanwhile, such as the rest of a double click,
    // are ignored.
    m_restoring = true;
    if (m_taskBarIcon)
        m_taskBarIcon->RemoveIcon();
    Show();
    Iconize(false);
    m_asyncRequestQueue->TriggerProcessing();
    wxQueueEvent(this, new wxCommandEvent(WH_EVT_RESTORE_DONE));
}
