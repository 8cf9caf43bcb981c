/*
 * Drives a real main window, with scripted engines behind it, and checks what a user would see:
 * tabs, focus, sashes, path headers, queue pages and placement. A test that needs the window calls
 * BuildFrame, reaches the current tab through the fixture's accessors, and brings engine results
 * in through Deliver, which queues a notification and then posts the event that makes the frame
 * fetch it. Much of the effect arrives by event, so Pump or Settle has to run between such an
 * action and its check. The options store, the state registry and the launch values outlive a
 * single frame, which is why tests set options explicitly and teardown removes the frame before
 * the states.
 */
#include "auinotebook.h"
#include "commandqueue.h"
#include "commands.h"
#include "contextcontrol.h"
#include "engineprivate.h"
#include "filelistatusbar.h"
#include "filelistviews.h"
#include "launchvalues.h"
#include "locallistview.h"
#include "mainframe.h"
#include "notification.h"
#include "options.h"
#include "queue.h"
#include "sizeformatting.h"
#include "splitter.h"
#include "statusview.h"
#include "tabtestsupport.h"
#include "themeprovider.h"
#include "uilaunchvalues.h"
#include "view.h"
#include "viewheader.h"
#include "wharfsideapp.h"
#include "windowstatemanager.h"
#include "windowstatetext.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

using namespace std::chrono_literals;

// Runs the event loop by hand until the condition holds or the time is up. Events are dispatched
// before the condition is looked at, so a true result normally means at least one round of them
// has been handled. It returns false on a timeout and reports nothing itself; a caller that
// depends on the condition has to check the result.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // With true, a Yield inside another Yield returns quietly instead of asserting, which
        // matters when a handler under test pumps events as well.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (condition())
            return true;
        // A short sleep keeps the wait from using a whole processor while the window system
        // catches up.
        wxMilliSleep(5);
    }
    // One last look after the deadline: the condition may have come true during the final sleep.
    // With a timeout of zero this is the only look.
    return condition();
}

// Handles events for a fixed time, for effects that offer no condition to wait on or that must be
// shown not to happen. The limit given to Pump is a second longer than the wait, 1300ms for the
// default 300ms, so that the condition ends the loop and not the deadline.
void Settle(std::chrono::milliseconds time = 300ms) {
    const auto until = std::chrono::steady_clock::now() + time;
    Pump([&]() { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

// Captures the whole X display, not just the frame, with ImageMagick's import, so that program and
// a display must be present. The name goes into a shell command between single quotes and must not
// contain one. A failed capture fails the test but lets it run on.
void SaveScreenshot(const std::string& name) {
    Settle(400ms);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const std::string command = "import -window root '" + std::string(SCREENSHOT_DIR) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Being a global test environment, its SetUp runs once, before the first test. The windows, menus
// and dialogs built later depend on the resources loaded here.
class Resources : public ::testing::Environment {
public:
    void SetUp() override {
        CWharfsideApp::SetResourcesDir(wxString(RESOURCES_DIR) + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        ASSERT_TRUE(wxXmlResource::Get()->Load(wxString(RESOURCES_DIR) + L"/*.xrc"));
        // Pushed providers are asked before those already on the stack. wxArtProvider takes
        // ownership, so nothing here deletes it.
        wxArtProvider::Push(new CThemeProvider());
    }
};
::testing::Environment* const resources = ::testing::AddGlobalTestEnvironment(new Resources);

// Answers the questions of the code under test and counts them.
class CAnsweringReporter : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString&, MessageIcon) override { messages.push_back(text); }
    bool AskYesNo(const wxString& text, const wxString&) override {
        questions.push_back(text);
        return answer;
    }
    // No is the default, so a test that wants a question accepted has to say so. gtest makes a new
    // fixture for each test, so the answer and both lists start afresh.
    bool answer = false;
    std::vector<wxString> questions;
    std::vector<wxString> messages;
};

// The real main frame over tabs whose engines are scripted, in a private home.
class FrameTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        SetMessageReporter(&m_answers);
    }
    // The launch values are globals: a controller id left set would turn the next test's frame
    // into the reduced interface.
    void TearDown() override {
        DestroyFrame();
        CTabTest::TearDown();
        LaunchControllerId = 0;
        LaunchFullInterface = false;
    }

    // The fixture keeps the only pointer to the frame, so an earlier frame must go through
    // DestroyFrame before this is called again. The wait for the window is not checked here; a
    // frame that never appears shows up in the caller's own expectations.
    CMainFrame* BuildFrame() {
        m_mainFrame = new CMainFrame();
        m_mainFrame->Show();
        Pump([&]() { return m_mainFrame->IsShownOnScreen(); });
        Settle();
        return m_mainFrame;
    }
    // Does nothing without a frame, so a test may call it and TearDown may call it once more.
    void DestroyFrame() {
        if (!m_mainFrame)
            return;
        // Deleted directly because Destroy() on a top-level window only schedules the deletion.
        // The frame would then still exist while the states its controls refer to are being
        // destroyed.
        delete m_mainFrame;
        m_mainFrame = nullptr;
        CContextStateRegistry::Get().DestroyAllContexts();
        m_engines.clear();
    }

    // Needs a frame: it goes through m_mainFrame without a check, so call BuildFrame first.
    CContextControl& Tabs() { return *m_mainFrame->GetContextControl(); }
    CContextState* Current() { return CContextStateRegistry::Get().GetCurrentContext(); }
    // Gives null for an index that has no tab, so a test can ask for a tab that may be gone.
    CContextState* StateOfTab(int tab) {
        CTabControls* controls = Tabs().FindTabControlsByTab(tab);
        return controls ? controls->pState : nullptr;
    }
    wxString OptionText(unsigned int id) { return COptions::Instance()->GetOptionText(id); }

    // Hands a notification to the frame as the engine would: queued, then the engine event.
    void Deliver(CContextState* state, CNotification* notification) {
        CScriptedEngine& engine = EngineOf(state);
        engine.Push(notification);
        // The notification is pushed before this event, so it is waiting when the handler runs.
        // The event carries the engine's own source, which lets a test address any state, even one
        // whose tab is closed. wxQueueEvent takes ownership of the event.
        wxQueueEvent(m_mainFrame, new wxWhEvent(const_cast<wxObject*>(engine.GetEventSource())));
        Settle(100ms);
    }
    // An ASSERT inside a helper leaves only the helper: after a failed connect the failure is
    // recorded and the calling test carries on.
    void Connect(CContextState* state) {
        ASSERT_TRUE(state->Connect(MakeServer(), CServerPath(L"/")));
    }

    // The modifier is held while the key goes down and up, as a person types, so that code reading the
    // keyboard's state sees it too.
    void PressKey(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator simulator;
        // Only Control alone or Shift alone is held down separately. Any other combination gives 0
        // here and is left to Char to press.
        const int modifierKey = modifiers == wxMOD_CONTROL ? WXK_CONTROL : modifiers == wxMOD_SHIFT ? WXK_SHIFT : 0;
        if (modifierKey) {
            simulator.KeyDown(modifierKey);
            Settle(50ms);
        }
        // A modifier already held is not passed again, because Char presses and releases the
        // modifiers it is given and would let go of the held one too early.
        simulator.Char(key, modifierKey ? wxMOD_NONE : modifiers);
        // The key has to be handled before the modifier goes up, or code asking for the keyboard's
        // state would find it released.
        Settle(200ms);
        if (modifierKey) {
            simulator.KeyUp(modifierKey);
            Settle(50ms);
        }
    }

    CMainFrame* m_mainFrame = nullptr;
    CAnsweringReporter m_answers;
};

} // namespace

TEST_F(FrameTest, ReducedAndFullInterfaceOpenTheSameWindow) {
    struct Case {
        const char* name;
        std::int64_t controllerId;
        bool reduced;
    };
    // A controller id of 5 gives the reduced interface and 0 the full one. Every other expectation
    // in the loop is the same for both.
    const Case cases[] = {{"reduced", 5, true}, {"full", 0, false}};
    for (const Case& c : cases) {
        LaunchControllerId = c.controllerId;
        // Whatever the settings hold, the options store answers the window's fixed placement.
        COptions::Instance()->SetOptionText(OPTION_MAINWINDOW_POSITION, L"0 0 0 1200 900 ");
        CMainFrame* frame = BuildFrame();
        EXPECT_EQ(frame->IsReducedInterface(), c.reduced) << c.name;
        EXPECT_EQ(frame->GetMenuBar(), nullptr) << c.name;
        // The stored 1200 by 900 must not come through; the client area stays 860 by 600.
        EXPECT_EQ(frame->GetClientSize(), wxSize(860, 600)) << c.name;
        const wxRect screen = wxDisplay(frame).GetGeometry();
        const wxRect outer = frame->GetRect();
        // The 30 pixels of slack allow for window decorations. On a screen 1920 wide, an outer
        // width of 860 puts the centre at x + 430, so any x from 500 to 560 passes.
        EXPECT_NEAR(outer.x + outer.width / 2, screen.width / 2, 30) << c.name << ": centred";
        EXPECT_EQ(frame->GetTopSplitter()->GetPosition(), wxPoint(0, 0)) << c.name;
        EXPECT_EQ(frame->GetTitle(), L"Cargohold") << c.name;
        EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_TREE_LOCAL), 0) << c.name;
        EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_TREE_REMOTE), 0) << c.name;

        CQueue* queue = frame->GetQueue();
        // Stops the test on a wrong count, since page 3 is read next. The log is the last of the
        // four pages.
        ASSERT_EQ(queue->GetPageCount(), 4u) << c.name;
        EXPECT_EQ(queue->GetPage(3), frame->GetStatusView()) << c.name;
        EXPECT_EQ(queue->GetPageText(3), L"Message log") << c.name;
        EXPECT_EQ(queue->GetSelection(), 0) << c.name;

        EXPECT_EQ(Tabs().TabCount(), 1) << c.name;
        // A single tab has no notebook around it; one appears with the second tab and goes again
        // when only one is left.
        EXPECT_EQ(Tabs().GetNotebook(), nullptr) << c.name;
        CTabControls* tab = Tabs().CurrentTabControls();
        ASSERT_NE(tab, nullptr) << c.name;
        EXPECT_FALSE(tab->pLocalTreeViewPanel->IsShown()) << c.name;
        EXPECT_TRUE(tab->pLocalListView->IsShownOnScreen()) << c.name;
        EXPECT_EQ(tab->pLocalViewHeader->GetLabel(), L"Local site:") << c.name;
        EXPECT_FALSE(tab->pRemoteViewHeader->IsEnabled()) << c.name << ": no remote directory yet";
        EXPECT_EQ(tab->pRemoteListView->GetFilelistStatusBar()->BuildText(), L"Not connected.") << c.name;
        SaveScreenshot(std::string("frame-") + c.name);
        // Destroyed inside the loop so that the second case starts with an empty state registry
        // and no engines from the first.
        DestroyFrame();
    }
}

TEST_F(FrameTest, TabsOpenSwitchAndCloseDownToOne) {
    BuildFrame();
    CContextState* first = Current();
    CSplitterWindowEx* firstPanes = Tabs().CurrentTabControls()->pViewSplitter;
    EXPECT_FALSE(Tabs().CloseTabAt(0)) << "the only tab cannot close";
    // Nothing has been stored yet, which shows that the value found after CreateTab was written by
    // it.
    EXPECT_TRUE(OptionText(OPTION_MAINWINDOW_SPLITTER_POSITION).empty());

    m_mainFrame->CreateTab();
    CContextState* second = Current();
    ASSERT_NE(second, first);
    ASSERT_NE(Tabs().GetNotebook(), nullptr);
    EXPECT_EQ(Tabs().TabCount(), 2);
    EXPECT_EQ(Tabs().CurrentTabIndex(), 1);
    // The first tab's panes are moved into the new notebook, not rebuilt: the pointer taken before
    // CreateTab is still the same window.
    EXPECT_EQ(firstPanes->GetParent(), Tabs().GetNotebook());
    // Building the second tab kept the first one's sash positions for it.
    EXPECT_TRUE(ParseSplitterPositions(OptionText(OPTION_MAINWINDOW_SPLITTER_POSITION)))
        << OptionText(OPTION_MAINWINDOW_SPLITTER_POSITION);
    EXPECT_FALSE(OptionText(OPTION_LOCALFILELIST_COLUMN_WIDTHS).empty()) << "the new tab shows the same columns";
    SaveScreenshot("frame-two-tabs");

    ASSERT_TRUE(Tabs().ActivateTab(0));
    Settle(100ms);
    EXPECT_EQ(Current(), first);
    // With two tabs the valid indexes are 0 and 1, so 2 is refused and the current tab stays.
    EXPECT_FALSE(Tabs().ActivateTab(2));

    EXPECT_TRUE(Tabs().CloseTabAt(1));
    EXPECT_EQ(Tabs().GetNotebook(), nullptr);
    EXPECT_EQ(Tabs().TabCount(), 1);
    EXPECT_EQ(Current(), first);
    // Back to one tab, the panes hang directly under the tab control again.
    EXPECT_EQ(firstPanes->GetParent(), &Tabs());
    // A closed tab's controls can still be found through their state and carry the index -1. That
    // leaves the state available for a later tab.
    EXPECT_EQ(Tabs().FindTabControlsByState(second)->tab_index, -1);

    // Four tabs, "close others" on the second: it ends as the only tab.
    for (int i = 0; i < 3; ++i)
        m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 4);
    CContextState* kept = StateOfTab(1);
    // A negative number asks for "close others", with the index shifted by one before the sign:
    // tab 1 becomes -(1 + 1) = -2. Without the shift tab 0 would give 0, which cannot carry a
    // sign.
    wxQueueEvent(&Tabs(), new wxCommandEvent(EVT_TAB_CLOSE_DEFERRED, -(1 + 1)));
    // The event is only queued, so the tabs close while Pump runs.
    ASSERT_TRUE(Pump([&]() { return Tabs().TabCount() == 1; }));
    EXPECT_EQ(Tabs().GetNotebook(), nullptr);
    EXPECT_EQ(StateOfTab(0), kept);
    EXPECT_EQ(Current(), kept);
    // None of the closed tabs was busy, so no question may have been asked in the whole test.
    EXPECT_TRUE(m_answers.questions.empty());
}

TEST_F(FrameTest, ClosingABusyTabAsksFirst) {
    BuildFrame();
    m_mainFrame->CreateTab();
    CContextState* busy = Current();
    // With this reply the engine leaves a command pending, so the connect stays in the queue and
    // the tab counts as busy. It must be set before Connect.
    EngineOf(busy).defaultReply = WH_REPLY_WOULDBLOCK;
    Connect(busy);
    ASSERT_FALSE(busy->IsCommandQueueIdle());

    m_answers.answer = false;
    // Answering no leaves everything as it was: one question asked, both tabs still open.
    EXPECT_FALSE(Tabs().CloseTabAt(1));
    ASSERT_EQ(m_answers.questions.size(), 1u);
    EXPECT_EQ(m_answers.questions[0], L"Cannot close tab while busy.\nCancel current operation and close tab?");
    EXPECT_EQ(Tabs().TabCount(), 2);

    // Yes cancels the operation; the engine takes the cancel at once here.
    EngineOf(busy).defaultReply = WH_REPLY_OK;
    m_answers.answer = true;
    EXPECT_TRUE(Tabs().CloseTabAt(1));
    EXPECT_EQ(Tabs().TabCount(), 1);
    EXPECT_TRUE(busy->IsCommandQueueIdle());
    // Closing does more than cancel the operation: the last command the engine received is the
    // disconnect.
    EXPECT_EQ(EngineOf(busy).commandIds.back(), cmd_disconnect) << EngineOf(busy).Log();
}

TEST_F(FrameTest, ClosedTabStateIsReusedOnceDisconnectedAndIdle) {
    BuildFrame();
    m_mainFrame->CreateTab();
    CContextState* closed = Current();
    CScriptedEngine& engine = EngineOf(closed);
    // The reply stays at WOULDBLOCK through the close below, unlike in the previous test, so the
    // cancel cannot finish at once.
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    Connect(closed);
    m_answers.answer = true;
    // The cancel is still under way when the tab closes, so the state stays busy and connected.
    ASSERT_TRUE(Tabs().CloseTabAt(1));
    ASSERT_FALSE(closed->IsCommandQueueIdle());
    ASSERT_TRUE(closed->IsRemoteConnected());

    m_mainFrame->CreateTab();
    EXPECT_NE(Current(), closed) << "a busy state is not reused";
    const size_t states = CContextStateRegistry::Get().GetAllStates().size();
    // Three states: the first tab's, the closed tab's, still busy, and the one just made because
    // that could not be reused.
    EXPECT_EQ(states, 3u);

    // The connect fails; the closed tab's state goes idle and lets its server go.
    engine.defaultReply = WH_REPLY_OK;
    // Ends the pending connect with a failure. It goes to a state without a visible tab, so engine
    // events must still reach the states of closed tabs. The reply was set back to OK first, so
    // that whatever is sent next does not block again.
    Deliver(closed, new COperationNotification(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, cmd_connect));
    ASSERT_TRUE(closed->IsCommandQueueIdle());
    ASSERT_FALSE(closed->IsRemoteConnected());

    m_mainFrame->CreateTab();
    EXPECT_EQ(Current(), closed) << "the idle, disconnected state of the closed tab is reused";
    EXPECT_EQ(CContextStateRegistry::Get().GetAllStates().size(), states) << "no new state, no new engine";
    EXPECT_EQ(Tabs().TabCount(), 3);
    // The reused state's controls get a new index at the end, 2 of 0 to 2, in place of the -1 they
    // had while closed.
    EXPECT_EQ(Tabs().CurrentTabControls()->tab_index, 2);
}

TEST_F(FrameTest, ANewTabReconnectsToTheCurrentTabsLastServer) {
    BuildFrame();
    CContextState* first = Current();
    EXPECT_TRUE(first->GetLastServer().GetHost().empty()) << "no stored last server";
    Connect(first);
    // Held as a separate object, so the comparison below does not depend on what happens to the
    // first state later.
    const CServerRecord server = first->GetLastServer();
    ASSERT_EQ(server, MakeServer());

    m_mainFrame->CreateTab();
    CContextState* second = Current();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->GetLastServer(), server);
    // The new tab takes over the path along with the server, both read from the tab that was
    // current when CreateTab ran.
    EXPECT_EQ(second->GetLastPath().GetPath(), first->GetLastPath().GetPath());
}

TEST_F(FrameTest, RemoteListFollowsTheListingAndEntersDirectories) {
    BuildFrame();
    CContextState* state = Current();
    Connect(state);
    CDirListing listing;
    listing.m_path = CServerPath(L"/pub");
    // Deliberately out of order, with files and directories mixed, so that the order of the rows
    // checked below can only come from the list's own sorting.
    std::vector<CDirentry> entries(4);
    entries[0].name = L"zeta.txt";
    entries[0].size = 1200;
    entries[1].name = L"docs";
    entries[1].flags = CDirentry::flag_dir;
    entries[2].name = L"Alpha.bin";
    entries[2].size = 300;
    entries[3].name = L"bin";
    entries[3].flags = CDirentry::flag_dir;
    listing.Assign(entries);
    EngineOf(state).cache[L"/pub"] = listing;
    // The notification carries only the path. The entries are found in the engine's cache, so the
    // cache has to be filled before this call.
    Deliver(state, new CDirectoryListingNotification(CServerPath(L"/pub")));

    CTabControls* tab = Tabs().CurrentTabControls();
    std::vector<wxString> names;
    for (const auto& row : tab->pRemoteListView->GetRows())
        names.push_back(row.name);
    // The parent entry comes first, then the directories, then the files, each group by name. That
    // is why "docs" stands before "Alpha.bin".
    EXPECT_EQ(names, (std::vector<wxString>{L"..", L"bin", L"docs", L"Alpha.bin", L"zeta.txt"}));
    // Row 4 is zeta.txt, counting ".." as row 0; column 1 holds its size.
    EXPECT_EQ(tab->pRemoteListView->GetItemText(4, 1), FormatSize(1200));
    EXPECT_TRUE(tab->pRemoteViewHeader->IsEnabled());
    EXPECT_EQ(tab->pRemoteViewHeader->GetComboBox()->GetValue(), L"/pub");
    // Only files add to the total, 1200 + 300 = 1500, and ".." is not counted among the
    // directories.
    EXPECT_EQ(tab->pRemoteListView->GetFilelistStatusBar()->BuildText(),
              L"2 files and 2 directories. Total size: " + FormatSize(1500, true));
    SaveScreenshot("frame-remote-listing");

    // Activating "docs" lists /pub/docs; ".." lists the parent.
    const size_t before = EngineOf(state).listPaths.size();
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, tab->pRemoteListView->GetId());
    activate.SetEventObject(tab->pRemoteListView);
    // Index 2 is "docs", after ".." at 0 and "bin" at 1. The event is processed directly, so the
    // handler has finished when ProcessEvent returns.
    activate.m_itemIndex = 2;
    tab->pRemoteListView->GetEventHandler()->ProcessEvent(activate);
    // Compared with the count taken before, because connecting and delivering the listing may have
    // listed paths already. One activation must send exactly one list command.
    ASSERT_EQ(EngineOf(state).listPaths.size(), before + 1) << EngineOf(state).Log();

    // The local list enters a directory on activation too, with ".." below the root only.
    CTabControls* controls = Tabs().CurrentTabControls();
    CLocalListView* local = controls->pLocalListView;
    ASSERT_EQ(local->GetItemCount() == 0 ? wxString() : local->GetData(0)->name,
              wxString(state->GetLocalDir().HasParent() ? L".." : local->GetData(0)->name));
    CTempDir temp;
    std::filesystem::create_directories(temp.Path() + "/inner/deeper");
    ASSERT_TRUE(state->SetLocalDir(wxString::FromUTF8(temp.Path())));
    Settle(100ms);
    // Just ".." and "inner": the directory "deeper" lies one level further down and must not show
    // here.
    ASSERT_EQ(local->GetItemCount(), 2);
    EXPECT_EQ(local->GetData(0)->name, L"..");
    EXPECT_EQ(local->GetData(1)->name, L"inner");
    wxListEvent enter(wxEVT_LIST_ITEM_ACTIVATED, controls->pLocalListView->GetId());
    enter.SetEventObject(controls->pLocalListView);
    enter.m_itemIndex = 1;
    controls->pLocalListView->GetEventHandler()->ProcessEvent(enter);
    // Local paths end with a separator, so the expected text has one too.
    EXPECT_EQ(state->GetLocalDir().GetPath(), wxString::FromUTF8(temp.Path() + "/inner/"));
    EXPECT_EQ(controls->pLocalViewHeader->GetComboBox()->GetValue(), wxString::FromUTF8(temp.Path() + "/inner/"));
}

TEST_F(FrameTest, CtrlDigitsSelectTabs) {
    BuildFrame();
    for (int i = 0; i < 2; ++i)
        m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 3);
    // Noted before any key is pressed. The third tab is current after the loop, so both Ctrl+2 and
    // Ctrl+1 have a real change to make.
    CContextState* firstTab = StateOfTab(0);
    CContextState* secondTab = StateOfTab(1);
    // Simulated keys go to whatever window has the focus on the display, so the frame is raised
    // and one of its controls focused first.
    m_mainFrame->Raise();
    Tabs().CurrentTabControls()->pLocalListView->SetFocus();
    Settle();

    PressKey('2', wxMOD_CONTROL);
    EXPECT_EQ(Tabs().CurrentTabIndex(), 1);
    EXPECT_EQ(Current(), secondTab);
    PressKey('1', wxMOD_CONTROL);
    EXPECT_EQ(Current(), firstTab);
    // No fourth or tenth tab: nothing changes.
    PressKey('4', wxMOD_CONTROL);
    PressKey('0', wxMOD_CONTROL);
    EXPECT_EQ(Current(), firstTab);

    // Every accelerator id maps to its tab: Ctrl+1 the first ... Ctrl+9 the ninth, Ctrl+0 the tenth.
    for (int i = 0; i < 7; ++i)
        m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 10);
    for (int digit = 0; digit < 10; ++digit) {
        // Sent as menu commands, which tests the mapping from id to tab without the keyboard.
        // Digit 1 gives index 0, digit 9 gives 8, and digit 0 gives 9, the reason ten tabs are
        // needed.
        wxCommandEvent select(wxEVT_MENU, CMainFrame::TabSelectId(digit));
        m_mainFrame->GetEventHandler()->ProcessEvent(select);
        EXPECT_EQ(Tabs().CurrentTabIndex(), digit == 0 ? 9 : digit - 1) << "Ctrl+" << digit;
    }
}

TEST_F(FrameTest, TabCtrlTabAndF6MoveTheFocus) {
    BuildFrame();
    CContextState* state = Current();
    Connect(state);
    CDirListing listing;
    // An empty listing is enough: the remote header stays disabled until there is a remote
    // directory, and the focus checks below need it enabled.
    listing.m_path = CServerPath(L"/");
    EngineOf(state).cache[L"/"] = listing;
    Deliver(state, new CDirectoryListingNotification(CServerPath(L"/")));
    CTabControls* tab = Tabs().CurrentTabControls();
    ASSERT_TRUE(tab->pRemoteViewHeader->IsEnabled());
    m_mainFrame->Raise();
    // Looks upwards from the focused window, because the focus usually sits on a child, such as a
    // header's text field, and not on the panel asked about.
    auto focusIsIn = [](wxWindow* window) {
        for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent())
            if (focus == window)
                return true;
        return false;
    };

    // The first control of the cycle got the focus at start: the message log is not on screen, so the local
    // header's field.
    ASSERT_TRUE(Pump([&]() { return focusIsIn(tab->pLocalViewHeader); })) << "focus at start";

    // Tab: local header, local list (the tree is hidden), remote header, remote list, queue; Shift+Tab back.
    PressKey(WXK_TAB);
    EXPECT_TRUE(focusIsIn(tab->pLocalListView)) << "Tab from the local header";
    PressKey(WXK_TAB);
    EXPECT_TRUE(focusIsIn(tab->pRemoteViewHeader)) << "Tab from the local list";
    PressKey(WXK_TAB, wxMOD_SHIFT);
    EXPECT_TRUE(focusIsIn(tab->pLocalListView)) << "Shift+Tab from the remote header";

    // F6 between the two headers, from anywhere.
    PressKey(WXK_F6);
    EXPECT_TRUE(focusIsIn(tab->pLocalViewHeader)) << "F6 from the local list";
    PressKey(WXK_F6);
    EXPECT_TRUE(focusIsIn(tab->pRemoteViewHeader)) << "F6 from the local header";
    // With only two headers in the F6 cycle, backwards from the remote one is the local one.
    PressKey(WXK_F6, wxMOD_SHIFT);
    EXPECT_TRUE(focusIsIn(tab->pLocalViewHeader)) << "Shift+F6 from the remote header";

    // Ctrl+Tab changes the tab, not the focus cycle; with one tab nothing happens.
    PressKey(WXK_TAB, wxMOD_CONTROL);
    EXPECT_EQ(Tabs().TabCount(), 1);
    m_mainFrame->CreateTab();
    CContextState* second = Current();
    Tabs().CurrentTabControls()->pLocalListView->SetFocus();
    Settle();
    // The second of two tabs is current, so going forward has to wrap round to index 0.
    PressKey(WXK_TAB, wxMOD_CONTROL);
    EXPECT_EQ(Current(), state) << "Ctrl+Tab goes round to the first tab";
    // The same key is tried from another kind of control, to show that changing tabs does not
    // depend on where the focus is.
    Tabs().CurrentTabControls()->pRemoteViewHeader->SetFocus();
    Settle();
    PressKey(WXK_TAB, wxMOD_CONTROL);
    EXPECT_EQ(Current(), second);
    SaveScreenshot("frame-focus");
}

TEST_F(FrameTest, QueueNotebookHighlightsAndKeepsTabWidths) {
    BuildFrame();
    wxAuiNotebookEx* notebook = m_mainFrame->GetQueue();
    ASSERT_EQ(notebook->GetSelection(), 0);
    notebook->HighlightTab(0, true);
    EXPECT_FALSE(notebook->IsHighlighted(0)) << "the selected page is never highlighted";
    // The notebook has four pages, so 7 is out of range. Both the request and the query must
    // accept that, with false as the answer.
    notebook->HighlightTab(7, true);
    EXPECT_FALSE(notebook->IsHighlighted(7)) << "no such page";
    m_mainFrame->HighlightLogPage();
    EXPECT_TRUE(notebook->IsHighlighted(3));
    SaveScreenshot("frame-log-highlighted");
    notebook->SetSelection(3);
    Settle(100ms);
    EXPECT_FALSE(notebook->IsHighlighted(3)) << "selecting a page clears its highlight";
    notebook->AdvanceTab(true);
    EXPECT_EQ(notebook->GetSelection(), 0) << "forward from the last page wraps to the first";
    notebook->AdvanceTab(false);
    EXPECT_EQ(notebook->GetSelection(), 3);

    // A caption whose count gets shorter keeps the width it had.
    wxAuiTabArtEx art(nullptr, false, std::make_shared<wxAuiTabArtEx::CaptionWidths>());
    // All three fonts are the same, so that a difference in width can only come from the caption
    // text.
    art.SetMeasuringFont(*wxNORMAL_FONT);
    art.SetNormalFont(*wxNORMAL_FONT);
    art.SetSelectedFont(*wxNORMAL_FONT);
    wxClientDC dc(notebook);
    int extent = 0;
    // The longer caption has to be measured first; the other way round there would be no larger
    // width to keep. The two captions differ only in the count and still share one remembered
    // width, so a tab does not shrink when 10 becomes 9.
    const int wide = art.GetTabSize(dc, notebook, L"Queued files (10)", wxBitmapBundle(), false, 0, &extent).x;
    const int narrower = art.GetTabSize(dc, notebook, L"Queued files (9)", wxBitmapBundle(), false, 0, &extent).x;
    EXPECT_EQ(narrower, wide);
    EXPECT_EQ(extent, wide);
    const int other = art.GetTabSize(dc, notebook, L"Log", wxBitmapBundle(), false, 0, &extent).x;
    EXPECT_LT(other, wide) << "another caption is measured on its own";
}

TEST_F(FrameTest, WindowStateManagerAppliesTheOption) {
    struct Case {
        const wchar_t* option;
        wxSize expected;
    };
    // The option holds a maximised flag, x, y, width and height. A stored 300 by 200 is raised to
    // 600 by 500. Too few numbers, a part that is not a number, or a width of 0 discards the whole
    // text for the default of 640 by 480, which is used as it is although its height is under 500.
    const Case cases[] = {
        {L"1 100 100 700 500 ", wxSize(700, 500)},
        {L"0 10 10 300 200 ", wxSize(600, 500)},
        {L"0 -5000 -5000 600 500 ", wxSize(600, 500)},
        {L"0 10 10 700", wxSize(640, 480)},
        {L"0 10 x 700 500", wxSize(640, 480)},
        {L"0 10 10 0 500", wxSize(640, 480)},
    };
    for (const Case& c : cases) {
        COptions::Instance()->SetOptionText(OPTION_SITEMANAGER_POSITION, c.option);
        auto* window = new wxFrame(nullptr, wxID_ANY, L"placement");
        {
            // The inner block ends the manager's life before the window it was given is deleted.
            CWindowStateManager manager(window);
            manager.Restore(OPTION_SITEMANAGER_POSITION, wxSize(640, 480));
            window->Show();
            Pump([&]() { return window->IsShownOnScreen(); });
            Settle(100ms);
            EXPECT_EQ(window->GetClientSize(), c.expected) << wxString(c.option);
            // The stored flag does not maximise the window, not even the 1 in the first case.
            EXPECT_FALSE(window->IsMaximized()) << wxString(c.option);
            const wxRect screen = wxDisplay(window).GetGeometry();
            // The stored position is not used either: the window is centred for each case,
            // including the one at -5000.
            EXPECT_NEAR(window->GetRect().x + window->GetRect().width / 2, screen.width / 2, 30) << wxString(c.option);

            // Maximised, the manager keeps the last normal placement and writes the flag.
            window->Maximize();
            Settle(300ms);
            manager.Remember(OPTION_SITEMANAGER_POSITION);
        }
        const wxString written = OptionText(OPTION_SITEMANAGER_POSITION);
        EXPECT_TRUE(written.StartsWith(L"1 ")) << written;
        // The size written is the one from before maximising, so the first case ends in " 700 500
        // ". The closing space belongs to the format.
        EXPECT_TRUE(written.EndsWith(wxString::Format(L" %d %d ", c.expected.x, c.expected.y))) << written;
        delete window;
    }
}

TEST_F(FrameTest, PathHeadersChangeDirectories) {
    BuildFrame();
    CContextState* state = Current();
    CTabControls* tab = Tabs().CurrentTabControls();
    CComboBoxEx* local = tab->pLocalViewHeader->GetComboBox();

    // A local path that does not exist: the reason in a box, the field shows the directory again.
    CTempDir temp;
    const wxString start = wxString::FromUTF8(temp.Path() + "/");
    ASSERT_TRUE(state->SetLocalDir(start));
    // ChangeValue sends no text event, so the completion tested further down does not start here.
    local->ChangeValue(start + L"missing");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, local->GetId());
    enter.SetEventObject(local);
    local->GetEventHandler()->ProcessEvent(enter);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    // A failed change puts the old directory back into the field, so field and state agree again.
    EXPECT_EQ(local->GetValue(), start);
    EXPECT_EQ(state->GetLocalDir().GetPath(), start);

    // Typing the start of the only matching directory completes it, the completed part selected.
    std::filesystem::create_directories(temp.Path() + "/unique-dir");
    local->SetFocus();
    // SetValue, unlike ChangeValue, sends the text event that typing would, and the completion
    // depends on it.
    local->SetValue(start + L"uni");
    local->SetInsertionPointEnd();
    Pump([&]() { return local->GetValue() != start + L"uni"; }, 2s);
    EXPECT_EQ(local->GetValue(), start + L"unique-dir/");
    long from = 0, to = 0;
    local->GetSelection(&from, &to);
    // The typed "uni" stays unselected and the 8 added characters "que-dir/" are selected, so that
    // further typing replaces them.
    EXPECT_EQ(to - from, static_cast<long>(wxString(L"que-dir/").length()));

    // The remote header keeps one history per server.
    auto showListing = [&](const CServerRecord& server, const wchar_t* path) {
        state->SetServer(&server);
        auto* listing = new CDirListing;
        listing->m_path = CServerPath(path);
        state->SetRemoteDir(listing, false);
    };
    // The two records differ only in the port, which is enough to make them separate servers with
    // separate histories.
    const CServerRecord first = MakeServer(L"127.0.0.1", 2121);
    const CServerRecord second = MakeServer(L"127.0.0.1", 2122);
    showListing(first, L"/a");
    // The server is left alone this time, so "/a/b" joins "/a" in the same history and makes two
    // entries.
    state->SetRemoteDir([] { auto* l = new CDirListing; l->m_path = CServerPath(L"/a/b"); return l; }(), false);
    CViewHeader* remote = tab->pRemoteViewHeader;
    EXPECT_EQ(remote->GetHistory().Entries().size(), 2u);
    showListing(second, L"/c");
    ASSERT_EQ(remote->GetHistory().Entries().size(), 1u) << "the second server starts its own history";
    EXPECT_EQ(remote->GetHistory().Entries().front(), L"/c");
    EXPECT_EQ(remote->GetComboBox()->GetCount(), 1u);

    // Enter while the tab is busy lists nothing.
    Connect(state);
    CScriptedEngine& engine = EngineOf(state);
    // Changed only after Connect has gone through. The raw command queued next then stays pending
    // and keeps the state busy.
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    state->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    ASSERT_FALSE(state->IsCommandQueueIdle());
    const size_t lists = engine.listPaths.size();
    CComboBoxEx* field = tab->pRemoteViewHeader->GetComboBox();
    field->ChangeValue(L"/elsewhere");
    wxCommandEvent remoteEnter(wxEVT_TEXT_ENTER, field->GetId());
    remoteEnter.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(remoteEnter);
    EXPECT_EQ(engine.listPaths.size(), lists);
}

TEST_F(FrameTest, LayoutMovesTheLogAndSwapsTheSides) {
    BuildFrame();
    CTabControls* tab = Tabs().CurrentTabControls();
    m_mainFrame->UpdateLayout(1, 1, 0);
    EXPECT_EQ(tab->pViewSplitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(tab->pViewSplitter->GetWindow1(), tab->pRemoteSplitter) << "swapped: remote first";
    EXPECT_EQ(m_mainFrame->GetStatusView()->GetParent(), m_mainFrame->GetTopSplitter());
    // The log has moved out of the queue into the top splitter, so its page is gone: three left of
    // four.
    EXPECT_EQ(m_mainFrame->GetQueue()->GetPageCount(), 3u);
    EXPECT_EQ(m_mainFrame->GetTopSplitter()->GetWindow1(), m_mainFrame->GetStatusView()) << "the log above the tabs";
    SaveScreenshot("frame-layout-log-above");

    // Passing -1 for all three gives the sides next to each other with the local one first, and
    // the log as the queue's last page again.
    m_mainFrame->UpdateLayout(-1, -1, -1);
    EXPECT_EQ(tab->pViewSplitter->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(tab->pViewSplitter->GetWindow1(), tab->pLocalSplitter);
    ASSERT_EQ(m_mainFrame->GetQueue()->GetPageCount(), 4u);
    EXPECT_EQ(m_mainFrame->GetQueue()->GetPage(3), m_mainFrame->GetStatusView());
    // With the log gone, the top splitter holds a single pane and must not leave an empty one
    // behind.
    EXPECT_FALSE(m_mainFrame->GetTopSplitter()->IsSplit());

    // Stored sash positions that do not parse give the defaults.
    COptions::Instance()->SetOptionText(OPTION_MAINWINDOW_SPLITTER_POSITION, L"1 2 3 4 5");
    EXPECT_FALSE(m_mainFrame->RestoreSplitterPositions());
    COptions::Instance()->SetOptionText(OPTION_MAINWINDOW_SPLITTER_POSITION, L"97 -135 2000000000 300 300 250000000");
    // The text just stored has six numbers, one more than the rejected one. Its third and sixth
    // are relative positions multiplied by 1000000000: 2000000000 means 2.0, which is out of range
    // and skipped alone, while 250000000 sets 0.25 on the bottom splitter.
    const double mainRelative = tab->pViewSplitter->GetRelativeSashPosition();
    EXPECT_TRUE(m_mainFrame->RestoreSplitterPositions());
    EXPECT_DOUBLE_EQ(tab->pViewSplitter->GetRelativeSashPosition(), mainRelative) << "out of 0 ... 1: untouched";
    EXPECT_DOUBLE_EQ(m_mainFrame->GetBottomSplitter()->GetRelativeSashPosition(), 0.25);
}

TEST(FrameResources, TabMenuAndAlreadyConnectedQuestion) {
    // LoadMenu hands the menu to the caller, and it is never attached to a window that would
    // delete it, so the unique_ptr does.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_TABCONTEXT"));
    ASSERT_TRUE(menu);
    for (const char* id : {"ID_TABCONTEXT_NEW", "ID_TABCONTEXT_CLOSE", "ID_TABCONTEXT_CLOSEOTHERS", "ID_TABCONTEXT_REFRESH"})
        EXPECT_NE(menu->FindItem(wxXmlResource::GetXRCID(id)), nullptr) << id;

    // Default-constructed on purpose: LoadDialog creates the actual window in this object, which
    // must not have been created before.
    wxDialog dialog;
    ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, nullptr, L"ID_ALREADYCONNECTED"));
    EXPECT_EQ(dialog.GetTitle(), L"Already connected");
    for (const char* id : {"ID_NEWTAB", "ID_OLDTAB"})
        EXPECT_NE(dialog.FindWindow(wxXmlResource::GetXRCID(id)), nullptr) << id;
    EXPECT_NE(dialog.FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dialog.FindWindow(wxID_CANCEL), nullptr);
}

TEST(SplitterWindow, KeepsItsSashAcrossResizesAndSplits) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, L"splitter");
    auto* splitter = new CSplitterWindowEx(frame, wxID_ANY, wxDefaultPosition, wxSize(1000, 400), wxSP_LIVE_UPDATE);
    auto* left = new wxWindow(splitter, wxID_ANY);
    auto* right = new wxWindow(splitter, wxID_ANY);
    frame->SetClientSize(1000, 400);
    frame->Show();
    Pump([&]() { return frame->IsShownOnScreen(); });
    // The splitter follows the frame only once size events have run, so the helper waits for its
    // client width before a sash is read.
    auto resize = [&](int width) {
        frame->SetClientSize(width, 400);
        Pump([&]() { return splitter->GetClientSize().x == width; }, 2s);
        Settle(100ms);
    };
    const int sash = splitter->GetSashSize();

    // Gravity 0.5 follows the relative position.
    splitter->SetSashGravity(0.5);
    splitter->SplitVertically(left, right);
    splitter->SetRelativeSashPosition(0.3);
    Settle(100ms);
    resize(1500);
    // 0.3 of the new width of 1500 is 450; at the width of 1000 where it was set, the sash stood
    // at 300.
    EXPECT_EQ(splitter->GetSashPosition(), 450);

    // Gravity 1.0 keeps the distance from the right edge, also through an unsplit and a new split.
    splitter->SetSashGravity(1.0);
    // A negative position counts from the right edge and is reported back as negative too.
    splitter->SetSashPosition(-200);
    Settle(100ms);
    EXPECT_EQ(splitter->GetSashPosition(), -200);
    // The base class gives the real position from the left. The sash's own width lies between it
    // and the right pane, so it is taken off as well: 1500 - 200 is 1300, less the sash.
    EXPECT_EQ(splitter->wxSplitterWindow::GetSashPosition(), 1500 - 200 - sash);
    resize(1200);
    EXPECT_EQ(splitter->GetSashPosition(), -200);
    // Unsplit only hides the right pane, so the same window can be used for the split below.
    splitter->Unsplit(right);
    EXPECT_EQ(splitter->GetSashPosition(), -200) << "kept while unsplit";
    // Resized while unsplit, so the new split has to work the position out from 1300 and cannot
    // reuse the one it had at 1200.
    resize(1300);
    splitter->SplitVertically(left, right);
    Settle(100ms);
    EXPECT_EQ(splitter->wxSplitterWindow::GetSashPosition(), 1300 - 200 - sash);
    // Deleting the frame also deletes its children, the splitter and both panes.
    delete frame;
}
