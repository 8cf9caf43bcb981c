/*
 * Drives a real main window, its panes, bars, menus and dialogs under GoogleTest and checks what
 * they show and store. The FrameTest fixture builds the frame over tabs whose engines are
 * scripted, sends it keys, clicks, command events or engine notifications, lets the event loop
 * run, and then reads widgets, options and the engines' command log. Most waiting goes through
 * Pump and Settle, because events, layout and engine notifications arrive through the loop. Launch
 * values, the options store and the context registry are process-wide, so launch values and start
 * options are set before BuildFrame, and DestroyFrame comes before a second frame. Modal dialogs
 * block the code that opens them, so a timer has to be armed beforehand to operate them.
 */
#include "app/auinotebook.h"
#include "app/dialogex.h"
#include "app/options.h"
#include "app/sizeformatting.h"
#include "app/splitter.h"
#include "app/themeprovider.h"
#include "app/uilaunchvalues.h"
#include "app/windowstatemanager.h"
#include "app/windowstatetext.h"
#include "app/xrchandlers.h"
#include "commands.h"
#include "engineprivate.h"
#include "launchvalues.h"
#include "mainframe/contextcontrol.h"
#include "mainframe/led.h"
#include "mainframe/mainframe.h"
#include "mainframe/menubar.h"
#include "mainframe/quickconnectbar.h"
#include "mainframe/statusbar.h"
#include "mainframe/toolbar.h"
#include "mainframe/wharfsideapp.h"
#include "notification.h"
#include "panes/filelistatusbar.h"
#include "panes/filelistviews.h"
#include "panes/locallistview.h"
#include "panes/view.h"
#include "panes/viewheader.h"
#include "queue/queue.h"
#include "sites/sitemanagerstore.h"
#include "state/commandqueue.h"
#include "state/state.h"
#include "state/statusview.h"
#include "tabtestsupport.h"
#include "wizards/updatewizard.h"

#include <wx/artprov.h>
#include <wx/bookctrl.h>
#include <wx/dcmemory.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dir.h>
#include <wx/display.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sound.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tglbtn.h>
#include <wx/toolbar.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>
#include <wx/wizard.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace mainframe_test {

namespace {

using namespace std::chrono_literals;

// Runs the event loop in 5 ms steps until the condition holds or the time is up, and returns
// whether it held. It gives up without failing the test, so a caller that depends on the outcome
// has to assert the result. The condition runs on each pass and must be cheap and free of side
// effects that add up.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The argument true makes a nested yield return quietly instead of asserting, since Pump
        // can be reached from a handler that an outer Pump is dispatching.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (condition())
            return true;
        wxMilliSleep(5);
    }
    // One last look after the deadline: a condition that turned true during the final sleep still
    // counts. With a timeout of zero this is the single evaluation, and no event is processed.
    return condition();
}

// Keeps the loop running for a fixed time, for effects that offer nothing to wait on. The
// condition is the clock itself, and Pump gets one second more than asked (300 ms gives a 1300 ms
// limit), so that the condition ends the wait and not the limit.
void Settle(std::chrono::milliseconds time = 300ms) {
    const auto until = std::chrono::steady_clock::now() + time;
    Pump([&]() { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

// Pictures the whole root window with the import program, after a pause in which pending painting
// can finish. The name goes into a shell command between single quotes and must not contain one
// itself. A failed command is a non-fatal failure: the test goes on with its checks.
void SaveScreenshot(const std::string& name) {
    Settle(400ms);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const std::string command = "import -window root '" + std::string(SCREENSHOT_DIR) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Prepares the XML resources, handlers and icons once for the whole test program. GoogleTest takes
// ownership of the registered object and deletes it, so the pointer kept below must not be
// deleted.
class Resources : public ::testing::Environment {
public:
    void SetUp() override {
        CWharfsideApp::SetResourcesDir(wxString(RESOURCES_DIR) + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        // The client's own menu-bar and toolbar handlers come first, as at start-up.
        wxXmlResource::Get()->InsertHandler(new wxMenuBarXmlHandlerEx);
        // InsertHandler puts a handler at the head of the list, so it is asked before the standard
        // menu-bar and toolbar handlers added above. With AddHandler the standard ones would
        // answer first.
        wxXmlResource::Get()->InsertHandler(new wxToolBarXmlHandlerEx);
        // A fatal failure in the global set-up keeps GoogleTest from running the tests, which
        // could not build a window without the resources anyway.
        ASSERT_TRUE(wxXmlResource::Get()->Load(wxString(RESOURCES_DIR) + L"/*.xrc"));
        // wxArtProvider owns the provider from here on, which is why nothing deletes it.
        wxArtProvider::Push(new CThemeProvider());
    }
};
::testing::Environment* const resources = ::testing::AddGlobalTestEnvironment(new Resources);

// Answers the questions of the code under test and counts them.
class CAnsweringReporter : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString&, MessageIcon) override { messages.push_back(text); }
    // The question is recorded before the answer is given, so a test can check both the wording
    // and the number of questions, whichever way it answers.
    bool AskYesNo(const wxString& text, const wxString&) override {
        questions.push_back(text);
        return answer;
    }
    // No is the default, so a test that expects a question to be accepted has to set this to true
    // before it triggers the question.
    bool answer = false;
    std::vector<wxString> questions;
    std::vector<wxString> messages;
};

// The real main frame over tabs whose engines are scripted, in a private home.
class FrameTest : public CTabTest {
protected:
    // The base class sets up first, then the reporter takes the place of real message boxes, which
    // would wait for a person. The reporter is passed by address and lives as long as the fixture
    // object.
    void SetUp() override {
        CTabTest::SetUp();
        SetMessageReporter(&m_answers);
    }
    // The frame goes before the base class takes down what lies beneath it. The launch values are
    // globals that outlive the test, and resetting them here keeps a reduced interface or a
    // command-line speed limit from reaching the next test, even if this one stopped early at an
    // ASSERT.
    void TearDown() override {
        DestroyFrame();
        CTabTest::TearDown();
        LaunchControllerId = 0;
        LaunchFullInterface = false;
        LaunchLimitSpeed = 0;
    }

    // Builds and shows the frame, then waits until it is on screen and its first layout has
    // settled. Launch values and options that act at start must be set before this call. A frame
    // built earlier in the same test has to go through DestroyFrame first, because the pointer is
    // overwritten here.
    CMainFrame* BuildFrame() {
        m_mainFrame = new CMainFrame();
        m_mainFrame->Show();
        Pump([&]() { return m_mainFrame->IsShownOnScreen(); });
        Settle();
        return m_mainFrame;
    }
    // Tears down from the top: the frame, then the tab states, then the engines. Tests that build
    // several frames call it themselves and TearDown calls it again, hence the early return on a
    // null pointer.
    void DestroyFrame() {
        if (!m_mainFrame)
            return;
        // A plain delete and not Destroy(), which wx puts off for top-level windows: the panes
        // have to be gone before the states in the next step go.
        delete m_mainFrame;
        m_mainFrame = nullptr;
        CContextStateRegistry::Get().DestroyAllContexts();
        m_engines.clear();
    }

    // Needs a frame: the pointer is dereferenced without a check.
    CContextControl& Tabs() { return *m_mainFrame->GetContextControl(); }
    CContextState* Current() { return CContextStateRegistry::Get().GetCurrentContext(); }
    // Returns null for an index that has no tab, so a result that is used further should be
    // checked or follow an assertion on the tab count.
    CContextState* StateOfTab(int tab) {
        CTabControls* controls = Tabs().FindTabControlsByTab(tab);
        return controls ? controls->pState : nullptr;
    }
    wxString OptionText(unsigned int id) { return COptions::Instance()->GetOptionText(id); }

    // Hands a notification to the frame as the engine would: queued, then the engine event.
    void Deliver(CContextState* state, CNotification* notification) {
        CScriptedEngine& engine = EngineOf(state);
        engine.Push(notification);
        // The event names its engine by the event source, which is how a receiver can tell one
        // tab's engine from another's. wxQueueEvent takes ownership of the event and only queues
        // it; the frame handles it during the Settle that follows, so results can be checked once
        // Deliver returns.
        wxQueueEvent(m_mainFrame, new wxWhEvent(const_cast<wxObject*>(engine.GetEventSource())));
        Settle(100ms);
    }
    // A failed ASSERT inside a helper leaves only the helper; the test carries on after the call.
    // Tests that build on the connection therefore assert the state's condition themselves
    // afterwards.
    void Connect(CContextState* state) {
        ASSERT_TRUE(state->Connect(MakeServer(), CServerPath(L"/")));
    }

    // The modifier is held while the key goes down and up, as a person types, so that code reading the
    // keyboard's state sees it too.
    void PressKey(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator simulator;
        // Just a lone Control or a lone Shift is held as a key of its own. A combination such as
        // Control with Shift matches neither, gives 0, and is passed on to Char as modifier flags.
        const int modifierKey = modifiers == wxMOD_CONTROL ? WXK_CONTROL : modifiers == wxMOD_SHIFT ? WXK_SHIFT : 0;
        if (modifierKey) {
            simulator.KeyDown(modifierKey);
            Settle(50ms);
        }
        // The modifier is already down when it was held by hand, so Char must not press it again.
        // PressKey('2', wxMOD_CONTROL) thus sends Ctrl down, 2, Ctrl up, with pauses in between
        // for the loop to see each stage.
        simulator.Char(key, modifierKey ? wxMOD_NONE : modifiers);
        Settle(200ms);
        if (modifierKey) {
            simulator.KeyUp(modifierKey);
            Settle(50ms);
        }
    }

    // Null while no frame exists. The fixture deletes the frame in DestroyFrame, and the accessors
    // above rely on it being set.
    CMainFrame* m_mainFrame = nullptr;
    CAnsweringReporter m_answers;
};

} // namespace

// Starts the frame twice in one test, once per interface, and runs the same checks on both.
// Expectations carry the case's name, since a failure would otherwise not tell which start it
// belongs to.
TEST_F(FrameTest, ReducedAndFullInterfaceOpenTheSameWindow) {
    struct Case {
        const char* name;
        std::int64_t controllerId;
        bool reduced;
    };
    // A controller id other than 0 selects the reduced interface; 0 with no other launch value
    // gives the full one.
    const Case cases[] = {{"reduced", 5, true}, {"full", 0, false}};
    for (const Case& c : cases) {
        LaunchControllerId = c.controllerId;
        // Whatever the settings hold, the options store answers the window's fixed placement.
        COptions::Instance()->SetOptionText(OPTION_MAINWINDOW_POSITION, L"0 0 0 1200 900 ");
        CMainFrame* frame = BuildFrame();
        EXPECT_EQ(frame->IsReducedInterface(), c.reduced) << c.name;
        EXPECT_EQ(frame->GetMenuBar() != nullptr, !c.reduced) << c.name << ": a menu bar only in the full interface";
        EXPECT_EQ(frame->GetClientSize(), wxSize(860, 600)) << c.name;
        // The centres are compared, not the corners, because the outer rectangle includes the
        // window manager's borders and its size is not known in advance. Thirty pixels of
        // tolerance absorb uneven decorations.
        const wxRect screen = wxDisplay(frame).GetGeometry();
        const wxRect outer = frame->GetRect();
        EXPECT_NEAR(outer.x + outer.width / 2, screen.width / 2, 30) << c.name << ": centred";
        // The full interface has the quick-connect bar across the top, the top splitter below it.
        CQuickconnectBar* bar = frame->GetQuickconnectBar();
        EXPECT_EQ(bar != nullptr, !c.reduced) << c.name;
        // A missing bar counts as height 0, so one formula serves both cases. With a bar 32 pixels
        // high the splitter is expected at (0, 32) with 860 x 568; without one it fills the 860 x
        // 600 client area.
        const int barHeight = bar ? bar->GetSize().y : 0;
        if (bar) {
            EXPECT_GT(barHeight, 20) << c.name;
            EXPECT_EQ(bar->GetRect(), wxRect(0, 0, 860, barHeight)) << c.name;
        }
        EXPECT_EQ(frame->GetTopSplitter()->GetRect(), wxRect(0, barHeight, 860, 600 - barHeight)) << c.name;
        EXPECT_EQ(frame->GetTitle(), L"Cargohold") << c.name;
        EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_TREE_LOCAL), 0) << c.name;
        EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_TREE_REMOTE), 0) << c.name;

        CQueue* queue = frame->GetQueue();
        // Fatal, because page 3 is fetched by index right after it.
        ASSERT_EQ(queue->GetPageCount(), 4u) << c.name;
        EXPECT_EQ(queue->GetPage(3), frame->GetStatusView()) << c.name;
        EXPECT_EQ(queue->GetPageText(3), L"Message log") << c.name;
        EXPECT_EQ(queue->GetSelection(), 0) << c.name;

        EXPECT_EQ(Tabs().TabCount(), 1) << c.name;
        EXPECT_EQ(Tabs().GetNotebook(), nullptr) << c.name;
        CTabControls* tab = Tabs().CurrentTabControls();
        ASSERT_NE(tab, nullptr) << c.name;
        EXPECT_FALSE(tab->pLocalTreeViewPanel->IsShown()) << c.name;
        EXPECT_TRUE(tab->pLocalListView->IsShownOnScreen()) << c.name;
        EXPECT_EQ(tab->pLocalViewHeader->GetLabel(), L"Local site:") << c.name;
        EXPECT_FALSE(tab->pRemoteViewHeader->IsEnabled()) << c.name << ": no remote directory yet";
        EXPECT_EQ(tab->pRemoteListView->GetFilelistStatusBar()->BuildText(), L"Not connected.") << c.name;
        SaveScreenshot(std::string("frame-") + c.name);
        // The next case needs a start from nothing: new states, new engines and a frame that reads
        // the new controller id.
        DestroyFrame();
    }
}

// Follows the tab control from a single tab without a notebook, to a notebook with several, and
// back again. The notebook exists only while there are at least two tabs, and the first tab's
// panes move into it and out of it again without being rebuilt.
TEST_F(FrameTest, TabsOpenSwitchAndCloseDownToOne) {
    BuildFrame();
    CContextState* first = Current();
    // The splitter's pointer is kept to show by its parent where the panes are: in the notebook
    // with two tabs, directly in the tab control with one.
    CSplitterWindowEx* firstPanes = Tabs().CurrentTabControls()->pViewSplitter;
    EXPECT_FALSE(Tabs().CloseTabAt(0)) << "the only tab cannot close";
    // The option is still empty here. It is filled when the second tab is built, which the parse
    // check further down relies on.
    EXPECT_TRUE(OptionText(OPTION_MAINWINDOW_SPLITTER_POSITION).empty());

    m_mainFrame->CreateTab();
    CContextState* second = Current();
    ASSERT_NE(second, first);
    ASSERT_NE(Tabs().GetNotebook(), nullptr);
    EXPECT_EQ(Tabs().TabCount(), 2);
    EXPECT_EQ(Tabs().CurrentTabIndex(), 1);
    EXPECT_EQ(firstPanes->GetParent(), Tabs().GetNotebook());
    // Building the second tab kept the first one's sash positions for it.
    EXPECT_TRUE(ParseSplitterPositions(OptionText(OPTION_MAINWINDOW_SPLITTER_POSITION)))
        << OptionText(OPTION_MAINWINDOW_SPLITTER_POSITION);
    EXPECT_FALSE(OptionText(OPTION_LOCALFILELIST_COLUMN_WIDTHS).empty()) << "the new tab shows the same columns";
    SaveScreenshot("frame-two-tabs");

    ASSERT_TRUE(Tabs().ActivateTab(0));
    Settle(100ms);
    EXPECT_EQ(Current(), first);
    // With two tabs the valid indexes are 0 and 1. An index past the end is refused with false.
    EXPECT_FALSE(Tabs().ActivateTab(2));

    EXPECT_TRUE(Tabs().CloseTabAt(1));
    EXPECT_EQ(Tabs().GetNotebook(), nullptr);
    EXPECT_EQ(Tabs().TabCount(), 1);
    EXPECT_EQ(Current(), first);
    EXPECT_EQ(firstPanes->GetParent(), &Tabs());
    // The closed tab's record stays findable by its state and is marked with index -1. A later tab
    // can take such a state up again.
    EXPECT_EQ(Tabs().FindTabControlsByState(second)->tab_index, -1);

    // Four tabs, "close others" on the second: it ends as the only tab.
    for (int i = 0; i < 3; ++i)
        m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 4);
    CContextState* kept = StateOfTab(1);
    // The event's id carries the tab: negative for "close others", and one higher than the index,
    // so that index 0 has a sign too. Index 1 gives -(1 + 1) = -2. The event is queued, so the
    // tabs close while Pump runs and not in this line.
    wxQueueEvent(&Tabs(), new wxCommandEvent(EVT_TAB_CLOSE_DEFERRED, -(1 + 1)));
    ASSERT_TRUE(Pump([&]() { return Tabs().TabCount() == 1; }));
    EXPECT_EQ(Tabs().GetNotebook(), nullptr);
    EXPECT_EQ(StateOfTab(0), kept);
    EXPECT_EQ(Current(), kept);
    // Idle tabs close without a question, however many go at once.
    EXPECT_TRUE(m_answers.questions.empty());
}

// Goes through both answers to the question that guards a busy tab: No leaves the tab and its
// operation alone, Yes cancels and closes.
TEST_F(FrameTest, ClosingABusyTabAsksFirst) {
    BuildFrame();
    m_mainFrame->CreateTab();
    CContextState* busy = Current();
    // This reply leaves the command unfinished, so the connect that follows stays in the tab's
    // queue and the tab counts as busy until an answer or a notification ends it.
    EngineOf(busy).defaultReply = WH_REPLY_WOULDBLOCK;
    Connect(busy);
    ASSERT_FALSE(busy->IsCommandQueueIdle());

    m_answers.answer = false;
    EXPECT_FALSE(Tabs().CloseTabAt(1));
    // Fatal, since the text of the first question is read by index in the next line.
    ASSERT_EQ(m_answers.questions.size(), 1u);
    EXPECT_EQ(m_answers.questions[0], L"Cannot close tab while busy.\nCancel current operation and close tab?");
    EXPECT_EQ(Tabs().TabCount(), 2);

    // Yes cancels the operation; the engine takes the cancel at once here.
    EngineOf(busy).defaultReply = WH_REPLY_OK;
    m_answers.answer = true;
    EXPECT_TRUE(Tabs().CloseTabAt(1));
    EXPECT_EQ(Tabs().TabCount(), 1);
    EXPECT_TRUE(busy->IsCommandQueueIdle());
    // The disconnect is the last command the engine saw, so closing the tab also ended its
    // connection. The reference from EngineOf is still valid because the state outlives its tab.
    EXPECT_EQ(EngineOf(busy).commandIds.back(), cmd_disconnect) << EngineOf(busy).Log();
}

// Shows when a closed tab's state may serve a new tab: once it is both idle and disconnected. One
// new tab is opened while the old state is still busy and one after it came to rest, and the
// number of states tells whether a new one was made.
TEST_F(FrameTest, ClosedTabStateIsReusedOnceDisconnectedAndIdle) {
    BuildFrame();
    m_mainFrame->CreateTab();
    CContextState* closed = Current();
    // The reference is used long after the tab has closed, which works because the state and its
    // engine stay in the registry.
    CScriptedEngine& engine = EngineOf(closed);
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    Connect(closed);
    m_answers.answer = true;
    // The cancel is still under way when the tab closes, so the state stays busy and connected.
    ASSERT_TRUE(Tabs().CloseTabAt(1));
    ASSERT_FALSE(closed->IsCommandQueueIdle());
    ASSERT_TRUE(closed->IsRemoteConnected());

    m_mainFrame->CreateTab();
    EXPECT_NE(Current(), closed) << "a busy state is not reused";
    // Three states exist at this point: the first tab's, the closed tab's and the one made for the
    // tab just opened. The count is kept so that the reuse below can be shown to add none.
    const size_t states = CContextStateRegistry::Get().GetAllStates().size();
    EXPECT_EQ(states, 3u);

    // The connect fails; the closed tab's state goes idle and lets its server go.
    engine.defaultReply = WH_REPLY_OK;
    // The reply combines the error with the disconnected flag. The test needs both effects, an
    // idle queue and a server that is let go, before the state can be reused.
    Deliver(closed, new COperationNotification(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, cmd_connect));
    ASSERT_TRUE(closed->IsCommandQueueIdle());
    ASSERT_FALSE(closed->IsRemoteConnected());

    m_mainFrame->CreateTab();
    EXPECT_EQ(Current(), closed) << "the idle, disconnected state of the closed tab is reused";
    EXPECT_EQ(CContextStateRegistry::Get().GetAllStates().size(), states) << "no new state, no new engine";
    EXPECT_EQ(Tabs().TabCount(), 3);
    // Reuse gives the state a fresh place at the end: three tabs are open, so its index is 2,
    // though it once was tab 1.
    EXPECT_EQ(Tabs().CurrentTabControls()->tab_index, 2);
}

// A new tab takes over the last server and path of the tab that was current when it was made. Both
// are compared with the first state's values, not with constants, so the check holds whatever path
// the connect left there.
TEST_F(FrameTest, ANewTabReconnectsToTheCurrentTabsLastServer) {
    BuildFrame();
    CContextState* first = Current();
    EXPECT_TRUE(first->GetLastServer().GetHost().empty()) << "no stored last server";
    Connect(first);
    const CServerRecord server = first->GetLastServer();
    ASSERT_EQ(server, MakeServer());

    m_mainFrame->CreateTab();
    CContextState* second = Current();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->GetLastServer(), server);
    EXPECT_EQ(second->GetLastPath().GetPath(), first->GetLastPath().GetPath());
}

// Feeds a listing through the engine's cache, checks rows, header and summary, and then enters a
// directory on the remote and on the local side by activating a row.
TEST_F(FrameTest, RemoteListFollowsTheListingAndEntersDirectories) {
    BuildFrame();
    CContextState* state = Current();
    Connect(state);
    CDirListing listing;
    listing.m_path = CServerPath(L"/pub");
    // The entries are deliberately out of order and mix files with directories. The list has to
    // show "..", then the directories, then the files, so "bin" and "docs" come before "Alpha.bin"
    // although the alphabet would put Alpha first.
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
    // The cache is filled before the notification goes out, because the notification carries only
    // the path and the contents have to be found under it.
    EngineOf(state).cache[L"/pub"] = listing;
    Deliver(state, new CDirectoryListingNotification(CServerPath(L"/pub")));

    CTabControls* tab = Tabs().CurrentTabControls();
    std::vector<wxString> names;
    for (long row = 0; row < tab->pRemoteListView->GetItemCount(); ++row)
        names.push_back(tab->pRemoteListView->GetCellText(row, 0));
    EXPECT_EQ(names, (std::vector<wxString>{L"..", L"bin", L"docs", L"Alpha.bin", L"zeta.txt"}));
    EXPECT_EQ(tab->pRemoteListView->GetItemText(4, 1), FormatSize(1200));
    EXPECT_TRUE(tab->pRemoteViewHeader->IsEnabled());
    EXPECT_EQ(tab->pRemoteViewHeader->GetComboBox()->GetValue(), L"/pub");
    // The two file sizes add up to 1200 + 300 = 1500. The ".." row is not counted as a directory,
    // so two are reported.
    EXPECT_EQ(tab->pRemoteListView->GetFilelistStatusBar()->BuildText(),
              L"2 files and 2 directories. Total size: " + FormatSize(1500, true));
    SaveScreenshot("frame-remote-listing");

    // Activating "docs" lists /pub/docs; ".." lists the parent. A double click selects the row first.
    const size_t before = EngineOf(state).listPaths.size();
    // Row 2 is "docs": ".." is row 0 and "bin" is row 1.
    tab->pRemoteListView->SetSelection(2, true);
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, tab->pRemoteListView->GetId());
    // The event is made by hand, so its source and row have to be filled in as the list control
    // would do it. ProcessEvent handles it before returning, which is why the number of listed
    // paths can be checked at once.
    activate.SetEventObject(tab->pRemoteListView);
    activate.m_itemIndex = 2;
    tab->pRemoteListView->GetEventHandler()->ProcessEvent(activate);
    ASSERT_EQ(EngineOf(state).listPaths.size(), before + 1) << EngineOf(state).Log();

    // The local list enters a directory on activation too, with ".." below the root only.
    CTabControls* controls = Tabs().CurrentTabControls();
    CLocalListView* local = controls->pLocalListView;
    ASSERT_EQ(local->GetItemCount() == 0 ? wxString() : local->GetData(0)->name,
              wxString(state->GetLocalDir().HasParent() ? L".." : local->GetData(0)->name));
    CTempDir temp;
    // Only the first level may appear: "inner" and the ".." row make two rows, and "deeper" inside
    // it must not show.
    std::filesystem::create_directories(temp.Path() + "/inner/deeper");
    ASSERT_TRUE(state->SetLocalDir(wxString::FromUTF8(temp.Path())));
    Settle(100ms);
    ASSERT_EQ(local->GetItemCount(), 2);
    EXPECT_EQ(local->GetData(0)->name, L"..");
    EXPECT_EQ(local->GetData(1)->name, L"inner");
    wxListEvent enter(wxEVT_LIST_ITEM_ACTIVATED, controls->pLocalListView->GetId());
    enter.SetEventObject(controls->pLocalListView);
    enter.m_itemIndex = 1;
    controls->pLocalListView->GetEventHandler()->ProcessEvent(enter);
    // Local paths end in a slash, and the header shows the same text as the state.
    EXPECT_EQ(state->GetLocalDir().GetPath(), wxString::FromUTF8(temp.Path() + "/inner/"));
    EXPECT_EQ(controls->pLocalViewHeader->GetComboBox()->GetValue(), wxString::FromUTF8(temp.Path() + "/inner/"));
}

// Checks the digit shortcuts twice: with real key strokes on three tabs, then by sending the menu
// ids directly on ten tabs, which covers each digit without ten rounds of typing.
TEST_F(FrameTest, CtrlDigitsSelectTabs) {
    BuildFrame();
    for (int i = 0; i < 2; ++i)
        m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 3);
    CContextState* firstTab = StateOfTab(0);
    CContextState* secondTab = StateOfTab(1);
    // Real key strokes go to the window that has the keyboard, so the frame is brought to the
    // front and a pane inside it is focused before the first one.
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
        wxCommandEvent select(wxEVT_MENU, CMainFrame::TabSelectId(digit));
        m_mainFrame->GetEventHandler()->ProcessEvent(select);
        // The digit 0 stands for the tenth tab, index 9; the others are one above their index, so
        // 5 gives index 4.
        EXPECT_EQ(Tabs().CurrentTabIndex(), digit == 0 ? 9 : digit - 1) << "Ctrl+" << digit;
    }
}

// Walks the keyboard focus through the window with Tab, Shift+Tab, F6 and Ctrl+Tab. The steps
// depend on one another, because most of them start from the focus the step before left behind.
TEST_F(FrameTest, TabCtrlTabAndF6MoveTheFocus) {
    BuildFrame();
    CContextState* state = Current();
    Connect(state);
    CDirListing listing;
    // An empty listing is enough: it gives the tab a remote directory, which enables the remote
    // header and so makes it a stop in the focus cycle.
    listing.m_path = CServerPath(L"/");
    EngineOf(state).cache[L"/"] = listing;
    Deliver(state, new CDirectoryListingNotification(CServerPath(L"/")));
    CTabControls* tab = Tabs().CurrentTabControls();
    ASSERT_TRUE(tab->pRemoteViewHeader->IsEnabled());
    m_mainFrame->Raise();
    // The focus usually sits in a child such as a combo box's text field, so the search climbs
    // from the focused window to the top and accepts the window itself or a descendant of it. With
    // no focus at all the loop ends at once with false.
    auto focusIsIn = [](wxWindow* window) {
        for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent())
            if (focus == window)
                return true;
        return false;
    };

    // The first control of the cycle got the focus at start: the quick-connect bar's host field.
    CQuickconnectBar* bar = m_mainFrame->GetQuickconnectBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(Pump([&]() { return wxWindow::FindFocus() == bar->GetHostField(); })) << "focus at start";
    // Inside the bar Tab walks host, user, password, port; Shift+Tab from the host field leaves the bar
    // backwards (the message log is not on screen: the queue).
    for (wxWindow* field : {static_cast<wxWindow*>(bar->GetUserField()), static_cast<wxWindow*>(bar->GetPassField()),
                            static_cast<wxWindow*>(bar->GetPortField())}) {
        PressKey(WXK_TAB);
        EXPECT_EQ(wxWindow::FindFocus(), field) << "Tab in the quick-connect bar";
    }
    // The walk above ended in the port field, so the focus is put back by hand before the backward
    // direction is tried.
    bar->GetHostField()->SetFocus();
    Settle();
    PressKey(WXK_TAB, wxMOD_SHIFT);
    EXPECT_TRUE(focusIsIn(m_mainFrame->GetQueue())) << "Shift+Tab from the host field";
    // Tab from the drop-down button: the next window after the bar, the local header.
    bar->FindWindow(XRCID("ID_QUICKCONNECT_DROPDOWN"))->SetFocus();
    Settle();
    PressKey(WXK_TAB);
    ASSERT_TRUE(focusIsIn(tab->pLocalViewHeader)) << "Tab from the drop-down button";

    // Tab: local header, local list (the tree is hidden), remote header, remote list, queue; Shift+Tab back.
    PressKey(WXK_TAB);
    EXPECT_TRUE(focusIsIn(tab->pLocalListView)) << "Tab from the local header";
    PressKey(WXK_TAB);
    EXPECT_TRUE(focusIsIn(tab->pRemoteViewHeader)) << "Tab from the local list";
    PressKey(WXK_TAB, wxMOD_SHIFT);
    EXPECT_TRUE(focusIsIn(tab->pLocalListView)) << "Shift+Tab from the remote header";

    // F6 among the bar and the two headers; from elsewhere it starts at the bar.
    PressKey(WXK_F6);
    EXPECT_TRUE(focusIsIn(bar)) << "F6 from the local list";
    PressKey(WXK_F6);
    EXPECT_TRUE(focusIsIn(tab->pLocalViewHeader)) << "F6 from the bar";
    PressKey(WXK_F6);
    EXPECT_TRUE(focusIsIn(tab->pRemoteViewHeader)) << "F6 from the local header";
    PressKey(WXK_F6, wxMOD_SHIFT);
    EXPECT_TRUE(focusIsIn(tab->pLocalViewHeader)) << "Shift+F6 from the remote header";

    // Ctrl+Tab changes the tab, not the focus cycle; with one tab nothing happens.
    PressKey(WXK_TAB, wxMOD_CONTROL);
    EXPECT_EQ(Tabs().TabCount(), 1);
    m_mainFrame->CreateTab();
    CContextState* second = Current();
    Tabs().CurrentTabControls()->pLocalListView->SetFocus();
    Settle();
    // The second tab is the last one, so going forward wraps round to index 0.
    PressKey(WXK_TAB, wxMOD_CONTROL);
    EXPECT_EQ(Current(), state) << "Ctrl+Tab goes round to the first tab";
    // Repeated from another pane, now of the first tab, to show that the shortcut works wherever
    // in the tab the focus is.
    Tabs().CurrentTabControls()->pRemoteViewHeader->SetFocus();
    Settle();
    PressKey(WXK_TAB, wxMOD_CONTROL);
    EXPECT_EQ(Current(), second);
    SaveScreenshot("frame-focus");
}

// First part: highlighting, which is refused for the selected page and for an index without a
// page, and which a selection removes. Second part: the widths of the tab captions, measured with
// an art object of its own.
TEST_F(FrameTest, QueueNotebookHighlightsAndKeepsTabWidths) {
    BuildFrame();
    wxAuiNotebookEx* notebook = m_mainFrame->GetQueue();
    ASSERT_EQ(notebook->GetSelection(), 0);
    notebook->HighlightTab(0, true);
    EXPECT_FALSE(notebook->IsHighlighted(0)) << "the selected page is never highlighted";
    notebook->HighlightTab(7, true);
    EXPECT_FALSE(notebook->IsHighlighted(7)) << "no such page";
    m_mainFrame->HighlightLogPage();
    EXPECT_TRUE(notebook->IsHighlighted(3));
    SaveScreenshot("frame-log-highlighted");
    notebook->SetSelection(3);
    Settle(100ms);
    EXPECT_FALSE(notebook->IsHighlighted(3)) << "selecting a page clears its highlight";
    // With the four pages 0 to 3 and page 3 selected, one step forward lands on 0 and one step
    // back returns to 3.
    notebook->AdvanceTab(true);
    EXPECT_EQ(notebook->GetSelection(), 0) << "forward from the last page wraps to the first";
    notebook->AdvanceTab(false);
    EXPECT_EQ(notebook->GetSelection(), 3);

    // A caption whose count gets shorter keeps the width it had.
    wxAuiTabArtEx art(nullptr, false, std::make_shared<wxAuiTabArtEx::CaptionWidths>());
    // All three fonts are the same here, so a difference in width can come only from the caption
    // and not from a bolder face.
    art.SetMeasuringFont(*wxNORMAL_FONT);
    art.SetNormalFont(*wxNORMAL_FONT);
    art.SetSelectedFont(*wxNORMAL_FONT);
    wxClientDC dc(notebook);
    int extent = 0;
    // The longer caption has to be measured first. "Queued files (9)" then gets the width
    // remembered from "Queued files (10)", so a falling count does not make the tabs jump. "Log"
    // has nothing remembered and gets its own, smaller width.
    const int wide = art.GetTabSize(dc, notebook, L"Queued files (10)", wxBitmapBundle(), false, 0, &extent).x;
    const int narrower = art.GetTabSize(dc, notebook, L"Queued files (9)", wxBitmapBundle(), false, 0, &extent).x;
    EXPECT_EQ(narrower, wide);
    EXPECT_EQ(extent, wide);
    const int other = art.GetTabSize(dc, notebook, L"Log", wxBitmapBundle(), false, 0, &extent).x;
    EXPECT_LT(other, wide) << "another caption is measured on its own";
}

// The tab art's drawing filter on a bitmap: what a call of the base art turns into, read back as pixels.
TEST(TabArtFilter, DarkFrameColoursShadeTheTabsAndLightOnesChangeNothing) {
    // The dark and the light frame colour decide between the filter's two behaviours; the other
    // three are the colours handed to the drawing calls, chosen far enough apart to be told from
    // one another in a pixel.
    const wxColour dark(40, 40, 60), light(220, 220, 220);
    const wxColour red(200, 0, 0), blue(0, 0, 120), paleBlue(150, 150, 255);
    // The filter treats the first and the later calls of one kind differently. The "Second"
    // operations therefore make one small call of the same kind first and then the call that is
    // looked at.
    enum Op { Rect, SecondRect, Line, Gradient, SecondGradient };
    // One drawing call and one pixel: the filter's mode and edge flags, the frame colour, the
    // operation, the point that is read back and the colour expected there. Some points lie on the
    // edge of the square or just outside it, where a border is drawn: x 8 is two pixels left of
    // the square.
    struct Row {
        const char* what;
        int mode;
        bool top, bottom;
        wxColour frame;
        Op op;
        wxPoint at;
        wxColour expected;
    };
    // Every call draws into the square (10, 10)-(49, 49) with a red brush and pen; gradients run from blue at the
    // left (x 10) to the colour given as "to" at the right.
    const Row rows[] = {
        {"light frame: a rectangle is the base art's", CFilterDC::background, true, false, light, Rect, {30, 30}, red},
        {"light frame: the active tab's face is the base art's", CFilterDC::activeTab, true, false, light, SecondRect,
         {30, 30}, red},
        {"light frame: a line keeps its pen", CFilterDC::activeTab, true, false, light, Line, {30, 10}, red},
        {"bar on a dark frame: the frame colour", CFilterDC::background, true, false, dark, Rect, {30, 30}, dark},
        {"active tab's first rectangle stays", CFilterDC::activeTab, true, false, dark, Rect, {30, 30}, red},
        {"active tab's face: the frame colour at the top", CFilterDC::activeTab, true, false, dark, SecondRect,
         {30, 10}, dark},
        {"active tab's face: lighter at the bottom", CFilterDC::activeTab, true, false, dark, SecondRect, {30, 49},
         dark.ChangeLightness(148)},
        {"active tab's lines: the frame colour", CFilterDC::activeTab, true, false, dark, Line, {30, 10}, dark},
        {"active tab's dark gradient starts at its colour", CFilterDC::activeTab, true, false, dark, Gradient,
         {10, 30}, blue},
        {"active tab's dark gradient ends a fifth lighter", CFilterDC::activeTab, true, false, dark, Gradient,
         {49, 30}, blue.ChangeLightness(119)},
        {"inactive tab, light end colour: the base gradient", CFilterDC::inactiveTab, true, false, dark, Gradient,
         {49, 30}, paleBlue},
        {"bar gradient at the top: from 85 %", CFilterDC::background, true, false, dark, Gradient, {10, 30},
         dark.ChangeLightness(85)},
        {"bar gradient at the bottom: from 70 %", CFilterDC::background, false, true, dark, Gradient, {10, 30},
         dark.ChangeLightness(70)},
        {"inactive tab's first gradient: a border of 105 %", CFilterDC::inactiveTab, true, false, dark, Gradient,
         {8, 30}, blue.ChangeLightness(105)},
        {"inactive tab's first gradient: its face from 95 %", CFilterDC::inactiveTab, true, false, dark, Gradient,
         {10, 30}, blue.ChangeLightness(95)},
        {"inactive tab's first gradient: top corner in its colour", CFilterDC::inactiveTab, true, false, dark,
         Gradient, {9, 10}, blue},
        {"inactive tab's later gradients: one shade of 65 %", CFilterDC::inactiveTab, true, false, dark,
         SecondGradient, {45, 30}, blue.ChangeLightness(65)},
    };
    // Gradients are computed in steps and rounded, so a pixel near the end may miss the exact
    // colour. Four units per channel are allowed: for an expected 40, the values 36 to 44 pass.
    auto near = [](const wxColour& a, const wxColour& b) {
        return std::abs(a.Red() - b.Red()) <= 4 && std::abs(a.Green() - b.Green()) <= 4 &&
               std::abs(a.Blue() - b.Blue()) <= 4;
    };
    for (const Row& row : rows) {
        wxBitmap bitmap(60, 60, 24);
        {
            // The inner scope ends the memory DC before the bitmap is read. A bitmap still
            // selected into a DC must not be converted, and drawing might not have reached it yet.
            wxMemoryDC memory(bitmap);
            memory.SetBackground(*wxWHITE_BRUSH);
            // White as a background differs from each expected colour, so a call that draws
            // nothing at the point is noticed.
            memory.Clear();
            CFilterDC filter(memory, row.mode, row.top, row.bottom, row.frame);
            filter.SetPen(wxPen(red));
            filter.SetBrush(wxBrush(red));
            const wxRect square(10, 10, 40, 40);
            // Inactive tabs get blue at both ends, a flat gradient in which the point read does
            // not matter, except for the row read at x 49 by a plain Gradient, whose light end
            // colour is what that row is about. The other modes run towards a darker blue, 60 % of
            // the start.
            const wxColour to = row.mode == CFilterDC::inactiveTab ? (row.op == Gradient && row.at.x == 49 ? paleBlue : blue)
                                                                    : blue.ChangeLightness(60);
            switch (row.op) {
            case SecondRect:
                // A one-pixel rectangle in the corner uses up the first call without touching the
                // square. Pen and brush are set again afterwards, so that the call under test
                // starts from the same red as in the plain case.
                filter.DrawRectangle(wxRect(0, 0, 1, 1));
                filter.SetPen(wxPen(red));
                filter.SetBrush(wxBrush(red));
                [[fallthrough]];
            case Rect:
                filter.DrawRectangle(square);
                break;
            case Line:
                filter.DrawLine(10, 10, 50, 10);
                break;
            case SecondGradient:
                // The same device for gradients: the first call is spent on a single pixel far
                // from the points that are read.
                filter.GradientFillLinear(wxRect(0, 0, 1, 1), blue, to, wxEAST);
                [[fallthrough]];
            case Gradient:
                filter.GradientFillLinear(square, blue, to, wxEAST);
                break;
            }
        }
        const wxImage image = bitmap.ConvertToImage();
        const wxColour got(image.GetRed(row.at.x, row.at.y), image.GetGreen(row.at.x, row.at.y),
                           image.GetBlue(row.at.x, row.at.y));
        EXPECT_TRUE(near(got, row.expected)) << row.what << ": got " << got.GetAsString(wxC2S_CSS_SYNTAX) << ", expected "
                                             << row.expected.GetAsString(wxC2S_CSS_SYNTAX);
    }
}

// Restores a window from a stored placement, checks the size and position, maximises it, and lets
// the manager write the placement back. The text holds five numbers: the maximised flag, x, y,
// width and height, the last two for the client area.
TEST_F(FrameTest, WindowStateManagerAppliesTheOption) {
    struct Case {
        const wchar_t* option;
        wxSize expected;
    };
    // In order: a usable size is taken over; 300 x 200 is raised to 600 x 500; a position far off
    // the screen is dropped and the size kept; then four numbers instead of five, a letter among
    // them and a width of 0, for which the default of 640 x 480 applies.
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
            // The manager lives in its own scope inside the window's lifetime and is gone before
            // the window is deleted.
            CWindowStateManager manager(window);
            manager.Restore(OPTION_SITEMANAGER_POSITION, wxSize(640, 480));
            window->Show();
            Pump([&]() { return window->IsShownOnScreen(); });
            Settle(100ms);
            EXPECT_EQ(window->GetClientSize(), c.expected) << wxString(c.option);
            // This holds for the first row too, whose stored flag is 1: restoring does not
            // maximise the window.
            EXPECT_FALSE(window->IsMaximized()) << wxString(c.option);
            const wxRect screen = wxDisplay(window).GetGeometry();
            EXPECT_NEAR(window->GetRect().x + window->GetRect().width / 2, screen.width / 2, 30) << wxString(c.option);

            // Maximised, the manager keeps the last normal placement and writes the flag.
            // The toolkit maximises asynchronously; a loaded display server can take seconds.
            window->Maximize();
            EXPECT_TRUE(Pump([&]() { return window->IsMaximized(); }, 30s)) << wxString(c.option);
            Settle(100ms);
            manager.Remember(OPTION_SITEMANAGER_POSITION);
        }
        const wxString written = OptionText(OPTION_SITEMANAGER_POSITION);
        // The window was maximised when it was remembered, so the flag is 1, but the size is the
        // one before maximising. The first row, for example, has to end in " 700 500 " and not in
        // the size of the screen.
        EXPECT_TRUE(written.StartsWith(L"1 ")) << written;
        EXPECT_TRUE(written.EndsWith(wxString::Format(L" %d %d ", c.expected.x, c.expected.y))) << written;
        delete window;
    }
}

// Covers the path fields above the panes: a wrong local path, completion while typing, one history
// per server on the remote side, and Enter during a running command.
TEST_F(FrameTest, PathHeadersChangeDirectories) {
    BuildFrame();
    CContextState* state = Current();
    CTabControls* tab = Tabs().CurrentTabControls();
    CComboBoxEx* local = tab->pLocalViewHeader->GetComboBox();

    // A local path that does not exist: the reason in a box, the field shows the directory again.
    CTempDir temp;
    const wxString start = wxString::FromUTF8(temp.Path() + "/");
    ASSERT_TRUE(state->SetLocalDir(start));
    // ChangeValue sets the text without a text event, so the completion does not start on it.
    // Enter is then sent as an event of its own.
    local->ChangeValue(start + L"missing");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, local->GetId());
    enter.SetEventObject(local);
    local->GetEventHandler()->ProcessEvent(enter);
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(local->GetValue(), start);
    EXPECT_EQ(state->GetLocalDir().GetPath(), start);

    // Typing the start of the only matching directory completes it, the completed part selected.
    std::filesystem::create_directories(temp.Path() + "/unique-dir");
    local->SetFocus();
    // SetValue, unlike ChangeValue, sends a text event, and that event is what starts the
    // completion. The insertion point goes to the end, where it would be after typing.
    local->SetValue(start + L"uni");
    local->SetInsertionPointEnd();
    Pump([&]() { return local->GetValue() != start + L"uni"; }, 2s);
    EXPECT_EQ(local->GetValue(), start + L"unique-dir/");
    long from = 0, to = 0;
    local->GetSelection(&from, &to);
    // Of "unique-dir/" the first three letters were typed; the remaining eight characters
    // "que-dir/" are selected, so that further typing replaces them.
    EXPECT_EQ(to - from, static_cast<long>(wxString(L"que-dir/").length()));

    // The remote header keeps one history per server.
    auto showListing = [&](const CServerRecord& server, const wchar_t* path) {
        // The server is set before the directory, because the header files a path under the server
        // that the state has at that moment.
        state->SetServer(&server);
        auto* listing = new CDirListing;
        listing->m_path = CServerPath(path);
        state->SetRemoteDir(listing, false);
    };
    const CServerRecord first = MakeServer(L"127.0.0.1", 2121);
    const CServerRecord second = MakeServer(L"127.0.0.1", 2122);
    showListing(first, L"/a");
    state->SetRemoteDir([] { auto* l = new CDirListing; l->m_path = CServerPath(L"/a/b"); return l; }(), false);
    CViewHeader* remote = tab->pRemoteViewHeader;
    // "/a" and "/a/b" were both shown for the first server. The second server differs only in its
    // port, 2122 instead of 2121, and that is enough for a separate history.
    EXPECT_EQ(remote->GetHistory().Entries().size(), 2u);
    showListing(second, L"/c");
    ASSERT_EQ(remote->GetHistory().Entries().size(), 1u) << "the second server starts its own history";
    EXPECT_EQ(remote->GetHistory().Entries().front(), L"/c");
    EXPECT_EQ(remote->GetComboBox()->GetCount(), 1u);

    // Enter while the tab is busy lists nothing.
    Connect(state);
    CScriptedEngine& engine = EngineOf(state);
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    // A command that the engine leaves unfinished keeps the tab busy. The reply is changed only
    // after Connect, so this command is the one that is pending.
    state->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    ASSERT_FALSE(state->IsCommandQueueIdle());
    // The number of listings so far is kept, as the connection may already have caused some; the
    // check is that Enter adds none.
    const size_t lists = engine.listPaths.size();
    CComboBoxEx* field = tab->pRemoteViewHeader->GetComboBox();
    field->ChangeValue(L"/elsewhere");
    wxCommandEvent remoteEnter(wxEVT_TEXT_ENTER, field->GetId());
    remoteEnter.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(remoteEnter);
    EXPECT_EQ(engine.listPaths.size(), lists);
}

// Changes the arrangement of a running frame and checks the windows' parents and order, then feeds
// stored sash positions to the splitters.
TEST_F(FrameTest, LayoutMovesTheLogAndSwapsTheSides) {
    BuildFrame();
    CTabControls* tab = Tabs().CurrentTabControls();
    // The arguments choose the arrangement of the two sides, whether they are swapped, and the
    // place of the message log. Here that means one side above the other, remote first, and the
    // log taken out of the queue notebook, which drops from four pages to three.
    m_mainFrame->UpdateLayout(1, 1, 0);
    EXPECT_EQ(tab->pViewSplitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(tab->pViewSplitter->GetWindow1(), tab->pRemoteSplitter) << "swapped: remote first";
    EXPECT_EQ(m_mainFrame->GetStatusView()->GetParent(), m_mainFrame->GetTopSplitter());
    EXPECT_EQ(m_mainFrame->GetQueue()->GetPageCount(), 3u);
    EXPECT_EQ(m_mainFrame->GetTopSplitter()->GetWindow1(), m_mainFrame->GetStatusView()) << "the log above the tabs";
    SaveScreenshot("frame-layout-log-above");

    // With -1 for all three the stored options decide. In this run they give sides next to each
    // other, local first, and the log back as page 3 of the notebook.
    m_mainFrame->UpdateLayout(-1, -1, -1);
    EXPECT_EQ(tab->pViewSplitter->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(tab->pViewSplitter->GetWindow1(), tab->pLocalSplitter);
    ASSERT_EQ(m_mainFrame->GetQueue()->GetPageCount(), 4u);
    EXPECT_EQ(m_mainFrame->GetQueue()->GetPage(3), m_mainFrame->GetStatusView());
    EXPECT_FALSE(m_mainFrame->GetTopSplitter()->IsSplit());

    // Stored sash positions that do not parse give the defaults.
    COptions::Instance()->SetOptionText(OPTION_MAINWINDOW_SPLITTER_POSITION, L"1 2 3 4 5");
    EXPECT_FALSE(m_mainFrame->RestoreSplitterPositions());
    // Six numbers are needed; the five in the text before are refused. Relative positions are
    // stored times 1,000,000,000: the third number gives 2.0, which is out of range and leaves the
    // view splitter as it was, while the last gives 0.25 for the bottom splitter. One bad value
    // does not spoil the others.
    COptions::Instance()->SetOptionText(OPTION_MAINWINDOW_SPLITTER_POSITION, L"97 -135 2000000000 300 300 250000000");
    const double mainRelative = tab->pViewSplitter->GetRelativeSashPosition();
    EXPECT_TRUE(m_mainFrame->RestoreSplitterPositions());
    EXPECT_DOUBLE_EQ(tab->pViewSplitter->GetRelativeSashPosition(), mainRelative) << "out of 0 ... 1: untouched";
    EXPECT_DOUBLE_EQ(m_mainFrame->GetBottomSplitter()->GetRelativeSashPosition(), 0.25);
}

TEST_F(FrameTest, AFontSetDeepInTheQueueLaysNothingOutAgain) {
    // A window that sets its font (a transfer's status line does, when the first transfer starts) has the
    // toolkit send size events of the unchanged size up to the frame; laying the frame out again then cost
    // every pane a layout and the queue notebook an immediate repaint.
    BuildFrame();
    wxWindow* top = m_mainFrame->GetTopSplitter();
    ASSERT_NE(top, nullptr);
    // A condition that stays false turns Pump into a plain wait of 300 ms, which lets the size
    // events of the start pass before counting begins.
    Pump([] { return false; }, 300ms);
    int resized = 0;
    // The handler counts and then skips the event, so the splitter still lays itself out. Without
    // Skip the real resize at the end would be counted, but the panes would not follow it.
    top->Bind(wxEVT_SIZE, [&resized](wxSizeEvent& event) {
        ++resized;
        event.Skip();
    });
    const wxRect before = top->GetRect();
    wxListCtrl* list = m_mainFrame->GetQueue()->GetQueueView();
    ASSERT_NE(list, nullptr);
    // The line is a child of the list deep inside the queue, far below the window that is watched,
    // just where a transfer's status line sits.
    auto* line = new wxWindow(list, wxID_ANY, wxPoint(0, 20), wxSize(200, 18));
    line->SetFont(list->GetFont());
    Pump([] { return false; }, 300ms);
    EXPECT_EQ(resized, 0);
    EXPECT_EQ(top->GetRect(), before);
    line->Destroy();

    // A real change still reaches the panes.
    m_mainFrame->SetSize(m_mainFrame->GetSize() + wxSize(40, 30));
    // The comparison with the rectangle from before is also proof that the counter above was
    // watching a window that does react to resizing.
    EXPECT_TRUE(Pump([&] { return top->GetRect() != before; }, 3s));
    EXPECT_GT(resized, 0);
    EXPECT_EQ(top->GetSize().x, m_mainFrame->GetClientSize().x);
}

// Loads resources without a main frame; the resource environment is all it needs.
TEST(FrameResources, TabMenuAndAlreadyConnectedQuestion) {
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_TABCONTEXT"));
    ASSERT_TRUE(menu);
    for (const char* id : {"ID_TABCONTEXT_NEW", "ID_TABCONTEXT_CLOSE", "ID_TABCONTEXT_CLOSEOTHERS", "ID_TABCONTEXT_REFRESH"})
        EXPECT_NE(menu->FindItem(wxXmlResource::GetXRCID(id)), nullptr) << id;

    // The dialog is created empty and then filled by LoadDialog, wx's two-step creation. It stays
    // on the stack and is not shown.
    wxDialog dialog;
    ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, nullptr, L"ID_ALREADYCONNECTED"));
    EXPECT_EQ(dialog.GetTitle(), L"Already connected");
    for (const char* id : {"ID_NEWTAB", "ID_OLDTAB"})
        EXPECT_NE(dialog.FindWindow(wxXmlResource::GetXRCID(id)), nullptr) << id;
    EXPECT_NE(dialog.FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dialog.FindWindow(wxID_CANCEL), nullptr);
}

TEST(FrameResources, StatusBarContextMenus) {
    std::unique_ptr<wxMenu> types(wxXmlResource::Get()->LoadMenu(L"ID_MENU_TRANSFER_TYPE_CONTEXT"));
    ASSERT_TRUE(types);
    for (const char* id : {"ID_MENU_TRANSFER_TYPE_AUTO", "ID_MENU_TRANSFER_TYPE_ASCII", "ID_MENU_TRANSFER_TYPE_BINARY"}) {
        wxMenuItem* item = types->FindItem(wxXmlResource::GetXRCID(id));
        ASSERT_NE(item, nullptr) << id;
        // Radio entries form one group in which a single transfer type is marked; as plain check
        // entries all three could be marked together.
        EXPECT_TRUE(item->IsRadio()) << id;
    }
    std::unique_ptr<wxMenu> limits(wxXmlResource::Get()->LoadMenu(L"ID_MENU_SPEEDLIMITCONTEXT"));
    ASSERT_TRUE(limits);
    wxMenuItem* enable = limits->FindItem(XRCID("ID_SPEEDLIMITCONTEXT_ENABLE"));
    ASSERT_NE(enable, nullptr);
    EXPECT_TRUE(enable->IsCheckable());
    EXPECT_NE(limits->FindItem(XRCID("ID_SPEEDLIMITCONTEXT_CONFIGURE")), nullptr);
}

// Checks the splitter's own sash arithmetic in a bare frame. Positions read through the splitter
// may be negative, counted from the right edge, while those of the wx base class are plain pixels
// from the left.
TEST(SplitterWindow, KeepsItsSashAcrossResizesAndSplits) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, L"splitter");
    auto* splitter = new CSplitterWindowEx(frame, wxID_ANY, wxDefaultPosition, wxSize(1000, 400), wxSP_LIVE_UPDATE);
    auto* left = new wxWindow(splitter, wxID_ANY);
    auto* right = new wxWindow(splitter, wxID_ANY);
    frame->SetClientSize(1000, 400);
    frame->Show();
    Pump([&]() { return frame->IsShownOnScreen(); });
    // The frame's new size reaches the splitter by events, so the helper waits until the splitter
    // has the width before a position is read.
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
    // 0.3 of the new width of 1500 is 450. The pixels from before the resize would have given 300.
    EXPECT_EQ(splitter->GetSashPosition(), 450);

    // Gravity 1.0 keeps the distance from the right edge, also through an unsplit and a new split.
    splitter->SetSashGravity(1.0);
    splitter->SetSashPosition(-200);
    Settle(100ms);
    EXPECT_EQ(splitter->GetSashPosition(), -200);
    // The qualified call goes past the splitter's own version to the real pixel position: 1500
    // minus 200 minus the sash. The sash belongs to the left part, so 200 pixels are left for the
    // right window itself.
    EXPECT_EQ(splitter->wxSplitterWindow::GetSashPosition(), 1500 - 200 - sash);
    resize(1200);
    EXPECT_EQ(splitter->GetSashPosition(), -200);
    splitter->Unsplit(right);
    EXPECT_EQ(splitter->GetSashPosition(), -200) << "kept while unsplit";
    // The width changes while only one window is shown. The new split must still leave 200 pixels
    // on the right, now measured from 1300.
    resize(1300);
    splitter->SplitVertically(left, right);
    Settle(100ms);
    EXPECT_EQ(splitter->wxSplitterWindow::GetSashPosition(), 1300 - 200 - sash);
    delete frame;
}

namespace {

// The ids of the tools on the bar, in order, by resource name.
std::vector<std::string> ToolNames(wxToolBar* toolbar) {
    // XRCID turns a name into a number and offers no way back, so each tool's id is compared with
    // the ids of the known names.
    const std::vector<const char*> known = {
        "ID_TOOLBAR_SITEMANAGER", "ID_TOOLBAR_LOGVIEW",    "ID_TOOLBAR_LOCALTREEVIEW", "ID_TOOLBAR_REMOTETREEVIEW",
        "ID_TOOLBAR_QUEUEVIEW",   "ID_TOOLBAR_PROCESSQUEUE", "ID_TOOLBAR_CANCEL",      "ID_TOOLBAR_DISCONNECT",
        "ID_TOOLBAR_RECONNECT",   "ID_TOOLBAR_FILTER",     "ID_TOOLBAR_COMPARISON",    "ID_TOOLBAR_SYNCHRONIZED_BROWSING",
        "ID_TOOLBAR_FIND"};
    std::vector<std::string> names;
    for (size_t i = 0; i < toolbar->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar->GetToolByPos(static_cast<int>(i));
        // A tool that matches no known name, a separator for instance, shows up as "?". It thereby
        // breaks a comparison of the lists instead of going unnoticed.
        std::string name = "?";
        for (const char* id : known)
            if (tool->GetId() == XRCID(id))
                name = id;
        names.push_back(name);
    }
    return names;
}

// The tools common to both interfaces, in the order of the bar. The full interface puts one more
// in front.
const std::vector<std::string> fourTools = {"ID_TOOLBAR_LOCALTREEVIEW", "ID_TOOLBAR_REMOTETREEVIEW",
                                            "ID_TOOLBAR_QUEUEVIEW", "ID_TOOLBAR_PROCESSQUEUE"};

// Returns null without a menu bar as well as for an entry that is not in it at the moment, such as
// a stashed one.
wxMenuItem* Item(CMainFrame* frame, const char* id) {
    return frame->GetMenuBar() ? frame->GetMenuBar()->FindItem(XRCID(id)) : nullptr;
}

} // namespace

TEST_F(FrameTest, ReducedStartHasOnlyTheFourToolsAndNoMenuBar) {
    LaunchControllerId = 3;
    CMainFrame* frame = BuildFrame();
    EXPECT_EQ(frame->GetMenuBar(), nullptr);
    EXPECT_EQ(frame->GetMenuBarEx(), nullptr);
    ASSERT_NE(frame->GetToolBarEx(), nullptr);
    EXPECT_EQ(frame->GetToolBar(), frame->GetToolBarEx());
    EXPECT_EQ(ToolNames(frame->GetToolBarEx()), fourTools);
    EXPECT_EQ(frame->GetToolBarEx()->GetToolBitmapSize(), wxSize(16, 16));
    // Reads the toggle state at start: the queue is shown, so its tool is pressed, while the
    // hidden local tree leaves its tool up.
    EXPECT_TRUE(frame->GetToolBarEx()->GetToolState(XRCID("ID_TOOLBAR_QUEUEVIEW"))) << "the queue is shown";
    EXPECT_FALSE(frame->GetToolBarEx()->GetToolState(XRCID("ID_TOOLBAR_LOCALTREEVIEW")));
    SaveScreenshot("frame-reduced-tools");
}

// The options are written before the frame exists, because it reads them while it builds its bars.
// Afterwards single options are changed again, to see that the finished bars follow.
TEST_F(FrameTest, FullStartTakesCheckMarksLargeToolsAndTheDebugMenuFromTheOptions) {
    COptions* options = COptions::Instance();
    options->SetOptionText(OPTION_THEME_ICONSIZE, L"48x48");
    options->SetOptionNumber(OPTION_DEBUG_MENU, 1);
    options->SetOptionNumber(OPTION_VIEW_HIDDEN_FILES, 1);
    options->SetOptionNumber(OPTION_PRESERVE_TIMESTAMPS, 1);
    options->SetOptionNumber(OPTION_COMPARISONMODE, 1);
    options->SetOptionNumber(OPTION_COMPARE_HIDEIDENTICAL, 0);
    options->SetOptionNumber(OPTION_FILELIST_STATUSBAR, 1);
    options->SetOptionNumber(OPTION_ASCIIBINARY, 1);
    CMainFrame* frame = BuildFrame();
    ASSERT_NE(frame->GetMenuBarEx(), nullptr);
    EXPECT_EQ(frame->GetMenuBar(), frame->GetMenuBarEx());

    struct Row {
        const char* item;
        bool checked;
    };
    const Row rows[] = {
        {"ID_MENU_SERVER_VIEWHIDDEN", true},       {"ID_MENU_TRANSFER_PRESERVETIMES", true},
        {"ID_COMPARE_DATE", true},                 {"ID_COMPARE_SIZE", false},
        {"ID_COMPARE_HIDEIDENTICAL", false},       {"ID_MENU_VIEW_FILELISTSTATUSBAR", true},
        // The frame forces these view options at every start.
        {"ID_VIEW_QUEUE", true},                   {"ID_VIEW_LOCALTREE", false},
        {"ID_VIEW_REMOTETREE", false},             {"ID_VIEW_QUICKCONNECT", false},
        // Every transfer is binary here, whatever was stored.
        {"ID_MENU_TRANSFER_TYPE_BINARY", true},    {"ID_MENU_TRANSFER_TYPE_ASCII", false},
    };
    for (const Row& row : rows) {
        wxMenuItem* item = Item(frame, row.item);
        ASSERT_NE(item, nullptr) << row.item;
        EXPECT_EQ(item->IsChecked(), row.checked) << row.item;
    }
    EXPECT_EQ(Item(frame, "ID_VIEW_MESSAGELOG"), nullptr) << "the log is a notebook page: its entry is stashed";

    // The debug menu is added at the end, so it is the last one, whatever number of menus stands
    // before it.
    const int debug = frame->GetMenuBar()->GetMenuCount() - 1;
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(debug), L"&Debug");
    EXPECT_NE(Item(frame, "ID_CLEARCACHE_LAYOUT"), nullptr);

    CToolBar* toolbar = frame->GetToolBarEx();
    ASSERT_NE(toolbar, nullptr);
    std::vector<std::string> fiveTools = fourTools;
    fiveTools.insert(fiveTools.begin(), "ID_TOOLBAR_SITEMANAGER");
    EXPECT_EQ(ToolNames(toolbar), fiveTools) << "the full interface adds the site manager";
    EXPECT_EQ(toolbar->GetToolBitmapSize(), wxSize(48, 48));
    EXPECT_EQ(toolbar->FindById(XRCID("ID_TOOLBAR_QUEUEVIEW"))->GetNormalBitmap().GetSize(), wxSize(48, 48));

    // Option changes reach the check marks and the toggle tools at once.
    options->SetOptionNumber(OPTION_PRESERVE_TIMESTAMPS, 0);
    // There is no Settle between the option and the check: the change reaches the menu while
    // SetOptionNumber is still running.
    EXPECT_FALSE(Item(frame, "ID_MENU_TRANSFER_PRESERVETIMES")->IsChecked());
    // The limit is entered before the switch is turned on, so there is a speed for it to apply to.
    options->SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, 100);
    options->SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, 1);
    EXPECT_TRUE(Item(frame, "ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE")->IsChecked());
    options->SetOptionNumber(OPTION_SHOW_TREE_LOCAL, 1);
    EXPECT_TRUE(toolbar->GetToolState(XRCID("ID_TOOLBAR_LOCALTREEVIEW")));
    EXPECT_TRUE(Item(frame, "ID_VIEW_LOCALTREE")->IsChecked());
    options->SetOptionNumber(OPTION_SHOW_TREE_LOCAL, 0);
    SaveScreenshot("frame-full-large-tools");
}

// Takes one tab through never connected, connecting, idle, disconnected and cancelled, and
// compares the same six menu entries at each stage.
TEST_F(FrameTest, ConnectionEntriesFollowIdleAndBusy) {
    CMainFrame* frame = BuildFrame();
    CContextState* state = Current();
    // An entry that is missing counts as disabled, so expecting false does not prove that the
    // entry exists; the stages that expect true do.
    auto enabled = [&](const char* id) {
        wxMenuItem* item = Item(frame, id);
        return item && item->IsEnabled();
    };
    // The order of the fields is the order of the values in the calls below: disconnect, cancel,
    // reconnect, command, search, copy.
    struct Expect {
        bool disconnect, cancel, reconnect, command, search, copy;
    };
    auto check = [&](const char* what, Expect e) {
        EXPECT_EQ(enabled("ID_MENU_SERVER_DISCONNECT"), e.disconnect) << what;
        EXPECT_EQ(enabled("ID_CANCEL"), e.cancel) << what;
        EXPECT_EQ(enabled("ID_MENU_SERVER_RECONNECT"), e.reconnect) << what;
        EXPECT_EQ(enabled("ID_MENU_SERVER_CMD"), e.command) << what;
        EXPECT_EQ(enabled("ID_MENU_SERVER_SEARCH"), e.search) << what;
        EXPECT_EQ(enabled("ID_MENU_FILE_COPYSITEMANAGER"), e.copy) << what;
    };
    check("never connected", {false, false, false, false, false, false});

    CScriptedEngine& engine = EngineOf(state);
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    Connect(state);
    check("connecting", {false, true, false, false, false, true});

    // The connect ends; its list follows and ends too.
    for (int i = 0; i < 2; ++i)
        Deliver(state, new COperationNotification(WH_REPLY_OK, i == 0 ? cmd_connect : cmd_list));
    // The connect was followed by a listing, which is why two notifications were needed. After the
    // first one alone the tab would still be busy.
    ASSERT_TRUE(state->IsRemoteIdle());
    check("connected and idle", {true, false, false, true, true, true});

    // Disconnect from the menu: the last server's host makes Reconnect the only server entry left.
    engine.defaultReply = WH_REPLY_OK;
    wxCommandEvent disconnect(wxEVT_MENU, XRCID("ID_MENU_SERVER_DISCONNECT"));
    frame->GetEventHandler()->ProcessEvent(disconnect);
    Settle(100ms);
    EXPECT_EQ(state->GetServer(), nullptr);
    check("disconnected", {false, false, true, false, false, false});

    // Cancel asks first; No keeps the work, Yes cancels it.
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    Connect(state);
    m_answers.answer = false;
    wxCommandEvent cancel(wxEVT_MENU, XRCID("ID_CANCEL"));
    frame->GetEventHandler()->ProcessEvent(cancel);
    ASSERT_EQ(m_answers.questions.size(), 1u);
    EXPECT_EQ(m_answers.questions[0], L"Really cancel current operation?");
    EXPECT_FALSE(state->GetCommandQueue()->IsIdle());
    m_answers.answer = true;
    // One reply for the next command only: the cancel succeeds at once, while the default stays at
    // "would block" for what might come after it.
    engine.replies = {WH_REPLY_OK};
    // The event object is sent a second time; it holds nothing but the id, so it can be reused.
    frame->GetEventHandler()->ProcessEvent(cancel);
    EXPECT_EQ(m_answers.questions.size(), 2u);
    EXPECT_TRUE(state->GetCommandQueue()->IsIdle());
}

// SFTP knows no transfer types, so the submenu is disabled while such a server is connected and
// comes back after the disconnect or with an FTP server.
TEST_F(FrameTest, SftpTabDisablesTheTransferTypeUntilItDisconnects) {
    CMainFrame* frame = BuildFrame();
    CContextState* state = Current();
    wxMenuItem* type = Item(frame, "ID_MENU_TRANSFER_TYPE");
    ASSERT_NE(type, nullptr);
    ASSERT_NE(type->GetSubMenu(), nullptr);
    EXPECT_TRUE(type->IsEnabled()) << "not connected";

    CServerRecord sftp = MakeServer(L"127.0.0.1", 22);
    sftp.SetProtocol(SFTP);
    EngineOf(state).defaultReply = WH_REPLY_OK;
    ASSERT_TRUE(state->Connect(sftp, CServerPath(L"/")));
    // The scripted engine answers the connect at once, and this call stands for the message that
    // the logon succeeded, which a real connection would bring.
    state->SetSuccessfulConnect();
    EXPECT_FALSE(type->IsEnabled());
    ASSERT_TRUE(state->Disconnect());
    Settle(100ms);
    EXPECT_TRUE(type->IsEnabled());

    ASSERT_TRUE(state->Connect(MakeServer(), CServerPath(L"/")));
    EXPECT_TRUE(type->IsEnabled()) << "FTP has transfer types";
}

TEST_F(FrameTest, StashedMenuItemsAndToolsReturnToTheirPlaces) {
    CMainFrame* frame = BuildFrame();
    CMenuBar* menuBar = frame->GetMenuBarEx();
    ASSERT_NE(menuBar, nullptr);
    wxMenu* file = nullptr;
    // The second argument receives the menu that contains the entry. It is needed to read the
    // whole menu's order below.
    ASSERT_NE(menuBar->FindItem(XRCID("ID_MENU_FILE_NEWTAB"), &file), nullptr);
    // Boils the menu down to a short text that fixes the order: two letters for an entry, "|" for
    // a separator. Entries "New" and "Exit" with a separator between them would give "Ne|Ex".
    auto labels = [&]() {
        std::string text;
        for (wxMenuItem* item : file->GetMenuItems())
            text += item->IsSeparator() ? std::string("|") : item->GetItemLabelText().ToStdString().substr(0, 2);
        return text;
    };
    const std::string full = labels();
    ASSERT_TRUE(menuBar->StashItem(XRCID("ID_MENU_FILE_CLOSETAB")));
    ASSERT_TRUE(menuBar->StashItem(XRCID("ID_IMPORT")));
    EXPECT_FALSE(menuBar->StashItem(XRCID("ID_IMPORT"))) << "already off";
    EXPECT_EQ(menuBar->FindItem(XRCID("ID_IMPORT")), nullptr);
    // The entries come back in the reverse order of their removal. Comparing the text with the
    // first one shows that both found their old places, separators included.
    ASSERT_TRUE(menuBar->UnstashItem(XRCID("ID_IMPORT")));
    ASSERT_TRUE(menuBar->UnstashItem(XRCID("ID_MENU_FILE_CLOSETAB")));
    EXPECT_FALSE(menuBar->UnstashItem(XRCID("ID_MENU_FILE_CLOSETAB")));
    EXPECT_EQ(labels(), full);

    CToolBar* toolbar = frame->GetToolBarEx();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_FALSE(toolbar->StashTool(XRCID("ID_TOOLBAR_FIND"))) << "not on the bar";
    // Find is put back before Cancel, yet Cancel ends up in front of it. The place comes from the
    // bar's own order and not from the order in which the tools return.
    ASSERT_TRUE(toolbar->UnstashTool(XRCID("ID_TOOLBAR_FIND")));
    ASSERT_TRUE(toolbar->UnstashTool(XRCID("ID_TOOLBAR_CANCEL")));
    EXPECT_EQ(ToolNames(toolbar),
              (std::vector<std::string>{"ID_TOOLBAR_SITEMANAGER", "ID_TOOLBAR_LOCALTREEVIEW",
                                        "ID_TOOLBAR_REMOTETREEVIEW", "ID_TOOLBAR_QUEUEVIEW", "ID_TOOLBAR_PROCESSQUEUE",
                                        "ID_TOOLBAR_CANCEL", "ID_TOOLBAR_FIND"}));
    ASSERT_TRUE(toolbar->StashTool(XRCID("ID_TOOLBAR_CANCEL")));
    ASSERT_TRUE(toolbar->StashTool(XRCID("ID_TOOLBAR_SITEMANAGER")));
    ASSERT_TRUE(toolbar->StashTool(XRCID("ID_TOOLBAR_FIND")));
    // With Cancel, the site manager and Find stashed, exactly the four common tools are left.
    EXPECT_EQ(ToolNames(toolbar), fourTools);
}

TEST_F(FrameTest, MenuCommandsOpenAndCloseTabsAndSwitchViews) {
    CMainFrame* frame = BuildFrame();
    // Sends a command to the frame as a menu or a tool would, with the check state in the event's
    // integer, and lets the loop run, since some commands finish later.
    auto run = [&](const char* id, bool checked = false) {
        wxCommandEvent command(wxEVT_MENU, XRCID(id));
        command.SetInt(checked ? 1 : 0);
        frame->GetEventHandler()->ProcessEvent(command);
        Settle(100ms);
    };
    run("ID_MENU_FILE_NEWTAB");
    EXPECT_EQ(Tabs().TabCount(), 2);
    run("ID_MENU_FILE_CLOSETAB");
    EXPECT_EQ(Tabs().TabCount(), 1);

    // The queue goes and comes back with its option and check mark.
    run("ID_VIEW_QUEUE");
    EXPECT_FALSE(frame->GetMiddleSplitter()->IsSplit());
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_QUEUE), 0);
    EXPECT_FALSE(Item(frame, "ID_VIEW_QUEUE")->IsChecked());
    EXPECT_FALSE(frame->GetToolBarEx()->GetToolState(XRCID("ID_TOOLBAR_QUEUEVIEW")));
    // The toolbar's id does the same as the menu's: the entry hid the queue, the tool shows it
    // again, and both go through the same option.
    run("ID_TOOLBAR_QUEUEVIEW");
    EXPECT_TRUE(frame->GetMiddleSplitter()->IsSplit());
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_QUEUE), 1);

    // The local tree is shown with the path header moved onto it, and hidden again.
    CTabControls* controls = Tabs().CurrentTabControls();
    run("ID_VIEW_LOCALTREE");
    EXPECT_TRUE(controls->pLocalSplitter->IsSplit());
    // There is a single path header, which sits on the tree while the tree is shown and on the
    // list otherwise. The window stays the same, so what is typed in it survives the move.
    EXPECT_EQ(controls->pLocalTreeViewPanel->GetHeader(), controls->pLocalViewHeader);
    EXPECT_TRUE(frame->GetToolBarEx()->GetToolState(XRCID("ID_TOOLBAR_LOCALTREEVIEW")));
    SaveScreenshot("frame-local-tree");
    run("ID_TOOLBAR_LOCALTREEVIEW");
    EXPECT_FALSE(controls->pLocalSplitter->IsSplit());
    EXPECT_EQ(controls->pLocalListViewPanel->GetHeader(), controls->pLocalViewHeader);
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_TREE_LOCAL), 0);

    // Transfer type entries store the option, which the store still answers as binary.
    run("ID_MENU_TRANSFER_TYPE_ASCII");
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_ASCIIBINARY), 2);
    // The welcome entry does nothing; an id of no one is passed on without effect.
    run("ID_MENU_HELP_WELCOME");
    EXPECT_EQ(Tabs().TabCount(), 1);
}

// ---- The quick-connect bar, the status bar and the speed-limits dialog in the real frame.

namespace {

// Polls for a shown dialog with the title from inside whatever event loop runs (a modal one too) and runs the
// action on it once.
class CDialogWatcher : public wxTimer {
public:
    // Create the watcher before the action that opens the dialog: a modal dialog does not let the
    // opening call return, and the timer is what still runs then. It looks every 50 ms, and the
    // title must match exactly in the language of the run.
    CDialogWatcher(const wxString& title, std::function<void(wxDialog*)> action)
        : m_title(title), m_action(std::move(action)) {
        Start(50);
    }
    void Notify() override {
        for (wxWindow* window : wxTopLevelWindows) {
            // dynamic_cast: the toolkit's macro casts to the dialog type before it checks the type, which the
            // undefined-behaviour sanitizer reports for every window that is no dialog.
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsShown() || dialog->GetTitle() != m_title)
                continue;
            // The timer stops before the action runs. The action may itself run the event loop,
            // for a screenshot or a pause, and a further tick would start it a second time on the
            // same dialog.
            Stop();
            // Set before the action and not after it, so Ran() may be true while the dialog is
            // still open. Callers that go on to check results also wait until no modal dialog is
            // left.
            m_ran = true;
            m_action(dialog);
            // The loop must not go on after the action, which may have closed windows and so
            // changed the list that is being walked.
            return;
        }
    }
    bool Ran() const { return m_ran; }

private:
    wxString m_title;
    std::function<void(wxDialog*)> m_action;
    bool m_ran = false;
};

// A real click at the centre of the window, which must therefore be visible and not covered. The
// pause lets the pointer arrive before the button goes down. The click itself is not waited for;
// the caller pumps until its effect shows.
void Click(wxWindow* window, int button = wxMOUSE_BTN_LEFT) {
    wxUIActionSimulator simulator;
    simulator.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
    Settle(100ms);
    simulator.MouseClick(button);
}

// Sends the button's event straight to the button and, by propagation, to the dialog, without the
// mouse. It is handled before the call returns. The button must exist, as the result of FindWindow
// is used unchecked.
void PressButton(wxWindow* dialog, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog->FindWindow(id));
    dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
}

} // namespace

// One long pass over the status bar: queue field, lamps, widths, and then the icons as tabs with
// no server, FTP, SFTP and FTPES become current. The later parts rely on the tabs that the earlier
// ones opened.
TEST_F(FrameTest, StatusBarShowsQueueLampsAndTheTabsIndicators) {
    BuildFrame();
    CStatusBar* bar = m_mainFrame->GetStatusBarEx();
    ASSERT_EQ(bar->GetFieldsCount(), 3);
    EXPECT_EQ(bar->GetStatusText(CStatusBar::fieldQueueSize), L"Queue: empty");
    // The flag says that some sizes are unknown, which puts a ">" before the total. A total of 0
    // with no unknown sizes reads "empty" and not a zero size.
    bar->DisplayQueueSize(1536, true);
    EXPECT_EQ(bar->GetStatusText(CStatusBar::fieldQueueSize), L"Queue: >" + FormatSize(1536, true));
    bar->DisplayQueueSize(0, false);
    EXPECT_EQ(bar->GetStatusText(CStatusBar::fieldQueueSize), L"Queue: empty");

    // The queue tells the field of its totals as they change.
    CQueueView* queue = m_mainFrame->GetQueueView();
    ASSERT_NE(queue, nullptr);
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 21);
    CServerPath remote;
    remote.SetPath(L"/pub");
    queue->QueueFile(true, false, L"two.bin", L"", CLocalPathName(L"/tmp/"), remote, server, 2048);
    queue->CommitQueuedItems(false);
    EXPECT_EQ(bar->GetStatusText(CStatusBar::fieldQueueSize), L"Queue: " + FormatSize(2048, true));
    // A size of -1 means unknown: the total stays at 2048 and only the ">" is added.
    queue->QueueFile(true, true, L"one.bin", L"", CLocalPathName(L"/tmp/"), remote, server, -1);
    queue->CommitQueuedItems(false);
    EXPECT_EQ(bar->GetStatusText(CStatusBar::fieldQueueSize), L"Queue: >" + FormatSize(2048, true));

    // The last field gets the grip allowance; both lamps lie inside it, clear of the grip on the right.
    EXPECT_EQ(bar->GetStatusWidth(CStatusBar::fieldControls), 35 + 15);
    wxRect lamps;
    ASSERT_TRUE(bar->GetFieldRect(CStatusBar::fieldControls, lamps));
    // Lamp 0 lies to the right of lamp 1, and both have to lie completely within the last field of
    // 35 + 15 = 50 pixels, the 15 being the allowance for the grip.
    for (int index : {0, 1}) {
        const wxRect led = m_mainFrame->GetLed(index)->GetRect();
        EXPECT_TRUE(lamps.Contains(led)) << "lamp " << index << " " << led.x << "," << led.y << " in " << lamps.x
                                         << "+" << lamps.width;
    }
    EXPECT_LT(m_mainFrame->GetLed(0)->GetRect().x, lamps.GetRight() - 15) << "the grip's corner stays free";
    EXPECT_GT(m_mainFrame->GetLed(0)->GetRect().x, m_mainFrame->GetLed(1)->GetRect().x) << "key 0 furthest right";

    // More decimal places widen the queue field.
    const int narrow = bar->GetStatusWidth(CStatusBar::fieldQueueSize);
    // Starts from no decimal places, so that the step to two must widen the field; the width at
    // start may belong to either setting and is compared only with "not less".
    COptions::Instance()->SetOptionNumber(OPTION_SIZE_DECIMALPLACES, 0);
    const int none = bar->GetStatusWidth(CStatusBar::fieldQueueSize);
    COptions::Instance()->SetOptionNumber(OPTION_SIZE_DECIMALPLACES, 2);
    EXPECT_GT(bar->GetStatusWidth(CStatusBar::fieldQueueSize), none);
    EXPECT_GE(bar->GetStatusWidth(CStatusBar::fieldQueueSize), narrow);

    // Only the speed-limits icon without a server; an FTP tab adds the transfer type, an SFTP tab the lock.
    EXPECT_NE(bar->GetSpeedLimitsIndicator(), nullptr);
    EXPECT_EQ(bar->GetTransferTypeIndicator(), nullptr);
    EXPECT_EQ(bar->GetEncryptionIndicator(), nullptr);
    CContextState* ftpTab = Current();
    Connect(ftpTab);
    ASSERT_NE(bar->GetTransferTypeIndicator(), nullptr);
    EXPECT_EQ(bar->GetEncryptionIndicator(), nullptr);
    EXPECT_EQ(bar->GetTransferTypeIndicator()->GetToolTipText(), L"Current transfer type is set to binary.");

    m_mainFrame->CreateTab();
    EXPECT_EQ(bar->GetTransferTypeIndicator(), nullptr) << "a tab without a server";
    CContextState* sftpTab = Current();
    CServerRecord sftp(SFTP, DEFAULT, L"127.0.0.1", 2222, L"user", L"secret");
    ASSERT_TRUE(sftpTab->Connect(sftp, CServerPath(L"/")));
    Settle();
    ASSERT_NE(bar->GetEncryptionIndicator(), nullptr);
    EXPECT_EQ(bar->GetTransferTypeIndicator(), nullptr);
    EXPECT_EQ(bar->GetEncryptionIndicator()->GetToolTipText(), L"The connection is encrypted. Click icon for details.");
    // Icons sit in the message field, key order right to left: lock left of the speed-limits icon.
    wxRect message;
    ASSERT_TRUE(bar->GetFieldRect(CStatusBar::fieldMessage, message));
    EXPECT_TRUE(message.Contains(bar->GetEncryptionIndicator()->GetRect()));
    // The lock lies to the left of the speed-limits icon, and the comparison of the x positions
    // fixes that order.
    EXPECT_LT(bar->GetEncryptionIndicator()->GetRect().x, bar->GetSpeedLimitsIndicator()->GetRect().x);
    SaveScreenshot("frame-statusbar-sftp");

    // A click on the lock before the session's details arrived.
    Click(bar->GetEncryptionIndicator());
    ASSERT_TRUE(Pump([&]() { return !m_answers.messages.empty(); }));
    EXPECT_EQ(m_answers.messages.back(), L"Certificate and session data are not available yet.");

    ASSERT_TRUE(Tabs().ActivateTab(0));
    // Switching tabs changes the icons too: the lock goes with the SFTP tab, and the transfer type
    // returns with the FTP tab.
    Settle(100ms);
    EXPECT_EQ(bar->GetEncryptionIndicator(), nullptr);
    EXPECT_NE(bar->GetTransferTypeIndicator(), nullptr);
    // Every file goes in binary mode: the store keeps answering 2 for the transfer type, and the icon says so.
    COptions::Instance()->SetOptionNumber(OPTION_ASCIIBINARY, 1);
    EXPECT_EQ(bar->GetTransferTypeIndicator()->GetToolTipText(), L"Current transfer type is set to binary.");

    // An FTPES tab has the lock beside its transfer type; a click shows the certificate with the negotiated
    // protocol, cipher and MAC.
    m_mainFrame->CreateTab();
    CContextState* ftpesTab = Current();
    CServerRecord const ftpes(FTPES, DEFAULT, L"127.0.0.1", 2121, L"user", L"secret");
    ASSERT_TRUE(ftpesTab->Connect(ftpes, CServerPath(L"/")));
    Settle();
    ASSERT_NE(bar->GetEncryptionIndicator(), nullptr);
    EXPECT_NE(bar->GetTransferTypeIndicator(), nullptr);
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    CCertificate const certificate(1700000000000, 4000000000000, der, sizeof(der), L"01", L"id-ecPublicKey", 256,
                                   L"aa:bb", L"cc:dd", L"CN=127.0.0.1,O=Frame test", L"CN=Frame test authority");
    // The certificate has to be there before the click. Without it the click would bring the
    // message seen above instead of the dialog.
    ftpesTab->SetCertificateInfo(
        CCertificateNotification(L"127.0.0.1", 2121, L"TLSv1.3, TLS_AES_256_GCM_SHA384", L"AEAD", {certificate}));
    wxString shownCipher, shownMac, shownHost;
    // The labels are copied out while the dialog is open and compared after it has closed, since
    // the controls may no longer exist then. The screenshot is taken before EndModal for the same
    // reason.
    CDialogWatcher details(L"Certificate details", [&](wxDialog* dialog) {
        shownCipher = XRCCTRL(*dialog, "ID_CIPHER", wxStaticText)->GetLabel();
        shownMac = XRCCTRL(*dialog, "ID_MAC", wxStaticText)->GetLabel();
        shownHost = XRCCTRL(*dialog, "ID_HOST", wxStaticText)->GetLabel();
        SaveScreenshot("frame-statusbar-ftpes-certificate");
        dialog->EndModal(wxID_OK);
    });
    Click(bar->GetEncryptionIndicator());
    // Both conditions are needed: Ran() turns true before the action is through, and a modal count
    // of 0 says that the dialog has really ended.
    ASSERT_TRUE(Pump([&]() { return details.Ran() && wxDialogEx::s_modalCount == 0; }, 10s)) << "no dialog";
    EXPECT_EQ(shownCipher, L"TLSv1.3, TLS_AES_256_GCM_SHA384");
    EXPECT_EQ(shownMac, L"AEAD");
    EXPECT_EQ(shownHost, L"127.0.0.1:2121");
}

// Operates the dialog from a watcher, because the click that opens it leads into a modal loop. The
// watcher only records; the checks follow when the dialog has closed.
TEST_F(FrameTest, SpeedLimitsDialogFromTheStatusBarRefusesAndStores) {
    BuildFrame();
    CStatusBar* bar = m_mainFrame->GetStatusBarEx();
    COptions* options = COptions::Instance();
    EXPECT_EQ(bar->GetSpeedLimitsIndicator()->GetToolTipText(), L"Speed limits are disabled, click to change.");

    // The flags start with the opposite of what is expected, so a watcher that never ran or
    // stopped halfway cannot pass for a success.
    struct Seen {
        bool fieldsEnabledAtStart = true;
        bool fieldsEnabledAfterTick = false;
        std::vector<wxString> refusals;
        bool openAfterRefusal = false;
        wxString downloadUnit;
    } seen;
    CDialogWatcher watcher(L"Speed Limits", [&](wxDialog* dialog) {
        auto* enable = XRCCTRL(*dialog, "ID_ENABLE_SPEEDLIMITS", wxCheckBox);
        auto* download = XRCCTRL(*dialog, "ID_DOWNLOADLIMIT", wxTextCtrl);
        auto* upload = XRCCTRL(*dialog, "ID_UPLOADLIMIT", wxTextCtrl);
        seen.fieldsEnabledAtStart = download->IsEnabled();
        seen.downloadUnit = XRCCTRL(*dialog, "ID_DOWNLOADLIMIT_UNIT", wxStaticText)->GetLabel();
        // SetValue ticks the box without sending an event, so the event that enables the fields is
        // sent by hand.
        enable->SetValue(true);
        wxCommandEvent tick(wxEVT_CHECKBOX, enable->GetId());
        tick.SetEventObject(enable);
        tick.SetInt(1);
        enable->GetEventHandler()->ProcessEvent(tick);
        seen.fieldsEnabledAfterTick = download->IsEnabled() && upload->IsEnabled();
        // Three refusals in turn: a negative download, a negative upload beside a valid download,
        // and an empty download, which is refused like a negative one.
        for (const auto& [down, up] : {std::pair{L"-5", L"20"}, std::pair{L"100", L"-1"}, std::pair{L"", L"20"}}) {
            download->ChangeValue(down);
            upload->ChangeValue(up);
            const size_t before = m_answers.messages.size();
            PressButton(dialog, wxID_OK);
            // A message counts only if this press added it. Otherwise an accepted value would be
            // credited with the message of the round before.
            if (m_answers.messages.size() > before)
                seen.refusals.push_back(m_answers.messages.back());
        }
        seen.openAfterRefusal = dialog->IsShown();
        SaveScreenshot("speedlimits-dialog");
        download->ChangeValue(L"100");
        upload->ChangeValue(L"20");
        // With valid values the same button closes the dialog and stores them.
        PressButton(dialog, wxID_OK);
    });
    Click(bar->GetSpeedLimitsIndicator());
    ASSERT_TRUE(Pump([&]() { return watcher.Ran() && wxDialogEx::s_modalCount == 0; }, 10s)) << "no dialog";
    EXPECT_FALSE(seen.fieldsEnabledAtStart) << "no limits yet: the box is clear and the fields are off";
    EXPECT_TRUE(seen.fieldsEnabledAfterTick);
    EXPECT_EQ(seen.downloadUnit, L"(in " + GetSizeUnitSymbol(1, 1024) + L"/s)");
    ASSERT_EQ(seen.refusals.size(), 3u);
    EXPECT_TRUE(seen.refusals[0].StartsWith(L"Please enter a download speed limit greater or equal to 0 "));
    EXPECT_TRUE(seen.refusals[1].StartsWith(L"Please enter an upload speed limit greater or equal to 0 "));
    EXPECT_TRUE(seen.refusals[2].StartsWith(L"Please enter a download"));
    EXPECT_TRUE(seen.openAfterRefusal);
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND), 100);
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND), 20);
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 1);
    EXPECT_TRUE(bar->GetSpeedLimitsIndicator()->GetToolTipText().StartsWith(L"Speed limits are enabled"));

    // The context menu's enable entry switches them off and on again without a dialog.
    wxCommandEvent enable(wxEVT_MENU, XRCID("ID_SPEEDLIMITCONTEXT_ENABLE"));
    // The entry flips the stored switch, so the same event object turns the limits off here and on
    // again below. The limits themselves, 100 and 20, stay stored, which is why no dialog is
    // needed.
    bar->GetEventHandler()->ProcessEvent(enable);
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 0);
    EXPECT_EQ(bar->GetSpeedLimitsIndicator()->GetToolTipText(), L"Speed limits are disabled, click to change.");
    bar->GetEventHandler()->ProcessEvent(enable);
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 1);
    EXPECT_EQ(wxDialogEx::s_modalCount, 0);
}

TEST_F(FrameTest, SpeedLimitFromTheCommandLineOpensNoDialog) {
    // Set before the frame is built, as a limit from the command line is known at start; the first
    // tool tip already shows it.
    LaunchLimitSpeed = 100;
    BuildFrame();
    CStatusBar* bar = m_mainFrame->GetStatusBarEx();
    COptions* options = COptions::Instance();
    const wxString tooltip = bar->GetSpeedLimitsIndicator()->GetToolTipText();
    EXPECT_TRUE(tooltip.StartsWith(L"Speed limits are enabled, click to change.\nDownload limit: 100 ")) << tooltip;

    bool opened = false;
    // If a dialog did open, the watcher would note it and cancel it. The test then fails with a
    // message instead of hanging in a modal loop.
    CDialogWatcher watcher(L"Speed Limits", [&](wxDialog* dialog) {
        opened = true;
        PressButton(dialog, wxID_CANCEL);
    });
    Click(bar->GetSpeedLimitsIndicator());
    for (const char* id : {"ID_SPEEDLIMITCONTEXT_CONFIGURE", "ID_SPEEDLIMITCONTEXT_ENABLE"}) {
        wxCommandEvent command(wxEVT_MENU, XRCID(id));
        bar->GetEventHandler()->ProcessEvent(command);
    }
    // The Transfer menu's entries neither.
    for (const char* id : {"ID_MENU_TRANSFER_SPEEDLIMITS_CONFIGURE", "ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE"}) {
        wxCommandEvent command(wxEVT_MENU, XRCID(id));
        m_mainFrame->GetEventHandler()->ProcessEvent(command);
    }
    // One second is about twenty ticks of the watcher, enough to notice a dialog that comes late.
    Settle(1s);
    // Taken back before the options are read, because while the limit is given it hides what the
    // store really holds.
    LaunchLimitSpeed = 0;
    EXPECT_FALSE(opened);
    EXPECT_FALSE(watcher.Ran());
    // Each enable entry flips what the store answers (on), so both wrote 0, which the command line's limit
    // overrides while it is given.
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 0);
}

// Follows one server from typing through connecting to the list of recent servers, then empties
// that list, tries two refusals in a second tab, and finally removes and rebuilds the bar.
TEST_F(FrameTest, QuickconnectBarConnectsTheTabAndKeepsRecentServers) {
    BuildFrame();
    CQuickconnectBar* bar = m_mainFrame->GetQuickconnectBar();
    ASSERT_NE(bar, nullptr);
    CContextState* state = Current();
    m_mainFrame->Raise();
    ASSERT_TRUE(Pump([&]() { return wxWindow::FindFocus() == bar->GetHostField(); })) << "the host field first";
    EXPECT_TRUE(bar->GetPassField()->HasFlag(wxTE_PASSWORD));

    // Typed as a person does: host, Tab, Tab to the password, Tab to the port, Enter.
    wxUIActionSimulator simulator;
    // The host field takes protocol and user along. After the connect they are taken apart: the
    // protocol stays before the host, and the user moves to its own field.
    simulator.Text("sftp://user@127.0.0.1");
    PressKey(WXK_TAB);
    // The second Tab passes over the user field, which stays empty because the user is already
    // part of the host text.
    PressKey(WXK_TAB);
    simulator.Text("pw-of-the-test");
    PressKey(WXK_TAB);
    // Six digits into a field that takes five: "222233" becomes "22223", and the Backspace below
    // leaves 2222.
    simulator.Text("222233");
    Settle();
    EXPECT_EQ(bar->GetPortField()->GetValue(), L"22223") << "at most five characters";
    PressKey(WXK_BACK);
    PressKey(WXK_RETURN);
    ASSERT_TRUE(Pump([&]() { return state->GetServer() != nullptr; })) << EngineOf(state).Log();
    EXPECT_EQ(state->GetServer()->GetProtocol(), SFTP);
    EXPECT_EQ(state->GetServer()->GetPort(), 2222u);
    EXPECT_EQ(state->GetServer()->GetUser(), L"user");
    EXPECT_EQ(EngineOf(state).commandIds.front(), cmd_connect);
    EXPECT_EQ(bar->GetHostField()->GetValue(), L"sftp://127.0.0.1");
    EXPECT_EQ(bar->GetUserField()->GetValue(), L"user");
    EXPECT_EQ(bar->GetPortField()->GetValue(), L"2222");
    EXPECT_NE(m_mainFrame->GetStatusBarEx()->GetEncryptionIndicator(), nullptr) << "an SFTP tab has the lock";
    SaveScreenshot("frame-quickconnect-sftp");

    // The recent servers take the server once its logon succeeded.
    const std::string file = SettingsDir() + "/recentservers.xml";
    // "Not 1" rather than 0, since the file may not exist yet and then there is no count to get.
    EXPECT_NE(XmllintCount(file, "/Wharfside3/RecentServers/Server[Host='127.0.0.1' and Port='2222']"), 1)
        << "stored before the logon";
    // The scripted engine took the connect at once; the queue tells the tab so when the engine's connect ends.
    state->SetSuccessfulConnect();
    EXPECT_EQ(XmllintCount(file, "/Wharfside3/RecentServers/Server[Host='127.0.0.1' and Port='2222']"), 1);
    // The password must not stand in the file as it was typed; the next check sees that it is
    // there in encoded form.
    EXPECT_EQ(ReadFileText(file).find("pw-of-the-test"), std::string::npos) << ReadFileText(file);
    EXPECT_EQ(XmllintCount(file, "//Server/Pass[@encoding]"), 1) << ReadFileText(file);

    // The drop-down lists it; "Clear history" empties it and is then disabled.
    std::unique_ptr<wxMenu> menu(bar->BuildDropdownMenu());
    wxMenuItem* listed = menu->FindItem(CQuickconnectBar::recentServersBase);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->GetItemLabel(), L"sftp://user@127.0.0.1:2222");
    EXPECT_EQ(menu->FindItem(CQuickconnectBar::idBypassProxy), nullptr) << "no proxy in this client";
    EXPECT_TRUE(menu->IsEnabled(CQuickconnectBar::idClearHistory));
    wxCommandEvent clear(wxEVT_MENU, CQuickconnectBar::idClearHistory);
    bar->OnDropdownCommand(clear);
    EXPECT_EQ(XmllintCount(file, "//Server"), 0);
    menu.reset(bar->BuildDropdownMenu());
    EXPECT_FALSE(menu->IsEnabled(CQuickconnectBar::idClearHistory));
    EXPECT_EQ(menu->FindItem(CQuickconnectBar::recentServersBase), nullptr);
    wxCommandEvent clearFields(wxEVT_MENU, CQuickconnectBar::idClearFields);
    bar->OnDropdownCommand(clearFields);
    EXPECT_TRUE(bar->GetHostField()->GetValue().empty());
    EXPECT_TRUE(bar->GetPassField()->GetValue().empty());

    // Refusals: a bad port keeps the fields as typed; HTTP rewrites them and connects nothing.
    m_mainFrame->CreateTab();
    CContextState* second = Current();
    // Fills host and port without text events and sends Enter from the host field. The user and
    // password fields keep what they hold.
    auto enter = [&](const wchar_t* host, const wchar_t* port) {
        bar->GetHostField()->ChangeValue(host);
        bar->GetPortField()->ChangeValue(port);
        wxCommandEvent event(wxEVT_TEXT_ENTER, bar->GetHostField()->GetId());
        event.SetEventObject(bar->GetHostField());
        bar->GetHostField()->GetEventHandler()->ProcessEvent(event);
    };
    enter(L"files.example", L"abc");
    ASSERT_FALSE(m_answers.messages.empty());
    EXPECT_TRUE(m_answers.messages.back().StartsWith(L"Could not parse server address:\nInvalid port given."));
    EXPECT_EQ(bar->GetPortField()->GetValue(), L"abc");
    // HTTP is read as an address without trouble but refused as a protocol. The fields are already
    // rewritten by then, which is why the user field shows "anonymous".
    enter(L"http://files.example", L"8080");
    EXPECT_TRUE(m_answers.messages.back().StartsWith(L"Invalid protocol specified.")) << m_answers.messages.back();
    EXPECT_EQ(bar->GetHostField()->GetValue(), L"http://files.example");
    EXPECT_EQ(bar->GetUserField()->GetValue(), L"anonymous");
    // Neither refusal reached the engine of the new tab, and neither entered the recent servers.
    EXPECT_TRUE(EngineOf(second).commandIds.empty()) << EngineOf(second).Log();
    EXPECT_EQ(XmllintCount(file, "//Server"), 0);

    // The View menu's entry removes the bar (the panes take the whole client area) and builds it again.
    const int barHeight = bar->GetSize().y;
    wxCommandEvent toggle(wxEVT_MENU, XRCID("ID_VIEW_QUICKCONNECT"));
    m_mainFrame->GetEventHandler()->ProcessEvent(toggle);
    Settle(100ms);
    EXPECT_EQ(m_mainFrame->GetQuickconnectBar(), nullptr);
    EXPECT_EQ(m_mainFrame->GetTopSplitter()->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_QUICKCONNECT), 0);
    m_mainFrame->GetEventHandler()->ProcessEvent(toggle);
    Settle(100ms);
    ASSERT_NE(m_mainFrame->GetQuickconnectBar(), nullptr);
    EXPECT_EQ(m_mainFrame->GetTopSplitter()->GetPosition(), wxPoint(0, barHeight));
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_SHOW_QUICKCONNECT), 1);
}

// Compares the names that the code uses with the resource files, so that a renamed or dropped
// entry is noticed here and not when somebody chooses it.
TEST_F(FrameTest, EveryCommandOfTheMenusIsInTheResources) {
    CMainFrame* frame = BuildFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    for (const char* id :
         {"ID_MENU_FILE_SITEMANAGER", "ID_MENU_FILE_COPYSITEMANAGER", "ID_MENU_FILE_NEWTAB", "ID_MENU_FILE_CLOSETAB",
          "ID_EXPORT", "ID_IMPORT", "ID_MENU_FILE_EDITED", "wxID_EXIT", "ID_MENU_EDIT_NETCONFWIZARD",
          "ID_MENU_EDIT_CLEARPRIVATEDATA", "wxID_PREFERENCES", "ID_REFRESH", "ID_MENU_VIEW_FILTERS",
          "ID_TOOLBAR_COMPARISON", "ID_COMPARE_SIZE", "ID_COMPARE_DATE", "ID_COMPARE_HIDEIDENTICAL",
          "ID_TOOLBAR_SYNCHRONIZED_BROWSING", "ID_VIEW_QUICKCONNECT", "ID_VIEW_LOCALTREE", "ID_VIEW_REMOTETREE",
          "ID_VIEW_QUEUE", "ID_MENU_VIEW_FILELISTSTATUSBAR", "ID_MENU_TRANSFER_PROCESSQUEUE",
          "ID_MENU_TRANSFER_FILEEXISTS", "ID_MENU_TRANSFER_TYPE", "ID_MENU_TRANSFER_TYPE_AUTO",
          "ID_MENU_TRANSFER_TYPE_ASCII", "ID_MENU_TRANSFER_TYPE_BINARY", "ID_MENU_TRANSFER_PRESERVETIMES",
          "ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE", "ID_MENU_TRANSFER_SPEEDLIMITS_CONFIGURE", "ID_MENU_TRANSFER_MANUAL",
          "ID_CANCEL", "ID_MENU_SERVER_RECONNECT", "ID_MENU_SERVER_DISCONNECT", "ID_MENU_SERVER_SEARCH",
          "ID_MENU_SERVER_CMD", "ID_MENU_SERVER_VIEWHIDDEN", "ID_BOOKMARK_ADD", "ID_BOOKMARK_MANAGE",
          "ID_CHECKFORUPDATES", "ID_MENU_HELP_GETTINGHELP", "ID_MENU_HELP_BUGREPORT", "ID_MENU_HELP_WELCOME",
          "wxID_ABOUT"}) {
        // Stock names such as wxID_EXIT give wx's own ids, so they can stand in the same list as
        // the program's names.
        const int number = wxXmlResource::GetXRCID(id);
        EXPECT_NE(bar->FindItem(number), nullptr) << id;
    }
    // Every menu and entry carries a mnemonic, so that the keyboard reaches all of them.
    for (size_t menu = 0; menu < bar->GetMenuCount(); ++menu) {
        EXPECT_NE(bar->GetMenuLabel(menu).Find(L'&'), wxNOT_FOUND) << bar->GetMenuLabel(menu);
        for (wxMenuItem* item : bar->GetMenu(menu)->GetMenuItems())
            if (!item->IsSeparator()) {
                // Looks at the direct entries of each menu; entries of submenus are not visited in
                // this loop.
                EXPECT_NE(item->GetItemLabel().Find(L'&'), wxNOT_FOUND) << item->GetItemLabel();
            }
    }
    // The debug menu is not part of the menu bar unless an option asks for it, so it is loaded by
    // itself.
    std::unique_ptr<wxMenu> debug(wxXmlResource::Get()->LoadMenu(L"ID_MENU_DEBUG"));
    ASSERT_NE(debug, nullptr);
    for (const char* id : {"ID_CRASH", "ID_CLEARCACHE_LAYOUT", "ID_COALESCER_CLEAR", "ID_COALESCER_BENCHMARK"})
        EXPECT_NE(debug->FindItem(XRCID(id)), nullptr) << id;
    std::unique_ptr<wxMenu> dropdown(wxXmlResource::Get()->LoadMenu(L"ID_MENU_TOOLBAR_COMPARISON_DROPDOWN"));
    ASSERT_NE(dropdown, nullptr);
    for (const char* id : {"ID_TOOLBAR_COMPARISON", "ID_COMPARE_SIZE", "ID_COMPARE_DATE", "ID_COMPARE_HIDEIDENTICAL"})
        EXPECT_NE(dropdown->FindItem(XRCID(id)), nullptr) << id;
}

TEST_F(FrameTest, EditMenuOpensTheSettingsDialogAndTheNetworkWizard) {
    CMainFrame* frame = BuildFrame();
    for (const auto& [id, title] : std::vector<std::pair<int, wxString>>{
             {wxID_PREFERENCES, L"Settings"},
             {XRCID("ID_MENU_EDIT_NETCONFWIZARD"), L"Firewall and router configuration wizard"}}) {
        CDialogWatcher watcher(title, [](wxDialog* dialog) { dialog->EndModal(wxID_CANCEL); });
        wxCommandEvent command(wxEVT_MENU, id);
        // The call returns only when the dialog has been closed, so the watcher has to exist
        // beforehand and Ran() can be checked at once, without pumping.
        frame->GetEventHandler()->ProcessEvent(command);
        EXPECT_TRUE(watcher.Ran()) << title;
        Settle(100ms);
    }
}

// The menu entry has three ways to go: to the dialog when there is no limit to switch on, to the
// plain switch when there is one, and nowhere while the command line sets the limit.
TEST_F(FrameTest, SpeedLimitEntriesOfTheTransferMenu) {
    CMainFrame* frame = BuildFrame();
    COptions* options = COptions::Instance();
    auto run = [&](const char* id) {
        wxCommandEvent command(wxEVT_MENU, XRCID(id));
        command.SetInt(1);
        frame->GetEventHandler()->ProcessEvent(command);
        Settle(100ms);
    };
    wxMenuItem* enable = Item(frame, "ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE");
    ASSERT_NE(enable, nullptr);

    // No limit entered and the switch off: Enable opens the dialog instead; cancelled, the entry stays unticked.
    for (unsigned int option : {OPTION_SPEEDLIMIT_ENABLE, OPTION_SPEEDLIMIT_INBOUND, OPTION_SPEEDLIMIT_OUTBOUND})
        options->SetOptionNumber(option, 0);
    // A click would tick the entry before the command is sent. The tick is set here in the same
    // way, so that finding it cleared afterwards means the program took it back.
    enable->Check(true);
    CDialogWatcher cancel(L"Speed Limits", [](wxDialog* dialog) { dialog->EndModal(wxID_CANCEL); });
    run("ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE");
    EXPECT_TRUE(cancel.Ran());
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 0);
    EXPECT_FALSE(enable->IsChecked());

    // A limit entered: the entry switches the limits on and off.
    options->SetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND, 50);
    run("ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE");
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 1);
    EXPECT_TRUE(enable->IsChecked());
    run("ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE");
    EXPECT_EQ(options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 0);
    EXPECT_FALSE(enable->IsChecked());

    // With the command line's limit, Configure opens nothing and the limits stay on.
    LaunchLimitSpeed = 100;
    CDialogWatcher none(L"Speed Limits", [](wxDialog* dialog) { dialog->EndModal(wxID_CANCEL); });
    run("ID_MENU_TRANSFER_SPEEDLIMITS_CONFIGURE");
    run("ID_MENU_TRANSFER_SPEEDLIMITS_ENABLE");
    EXPECT_FALSE(none.Ran());
    // The entry was on its way to switching off, but the command line's limit is in force, so the
    // tick stays.
    EXPECT_TRUE(enable->IsChecked());
    LaunchLimitSpeed = 0;
}

namespace {

// The texts a person sees in the main frame: the menus (with their accelerators, as the catalog holds them), and
// of every shown window its label, its notebook tabs, its list's column headers, its status fields and tool tips.
void CollectMenuTexts(wxMenu* menu, std::vector<wxString>& texts) {
    // Descends into submenus with the same list, so an entry's label comes directly before those
    // of its submenu. Separators have no text.
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator())
            continue;
        texts.push_back(item->GetItemLabel());
        if (item->GetSubMenu())
            CollectMenuTexts(item->GetSubMenu(), texts);
    }
}

void CollectWindowTexts(wxWindow* window, std::vector<wxString>& texts) {
    // A hidden window ends the descent, and with it go its children: text that nobody can see does
    // not count. That includes notebook pages that are not selected, though their tab titles are
    // collected from the notebook.
    if (!window->IsShown())
        return;
    if (auto* book = dynamic_cast<wxAuiNotebook*>(window)) {
        for (size_t i = 0; i < book->GetPageCount(); ++i)
            texts.push_back(book->GetPageText(i));
    } else if (auto* list = dynamic_cast<wxListCtrl*>(window)) {
        // Only a list in report view has column headers; in other views the loop ends before its
        // first step.
        for (int i = 0; list->InReportView() && i < list->GetColumnCount(); ++i) {
            wxListItem column;
            // The mask tells the list which part of the column to fill in. Without it the text
            // would stay empty.
            column.SetMask(wxLIST_MASK_TEXT);
            if (list->GetColumn(i, column))
                texts.push_back(column.GetText());
        }
    } else if (auto* status = dynamic_cast<wxStatusBar*>(window)) {
        for (int i = 0; i < status->GetFieldsCount(); ++i)
            texts.push_back(status->GetStatusText(i));
    } else if (auto* tools = dynamic_cast<wxToolBar*>(window)) {
        for (size_t i = 0; i < tools->GetToolsCount(); ++i)
            texts.push_back(tools->GetToolByPos(static_cast<int>(i))->GetShortHelp());
    } else if (dynamic_cast<wxStaticText*>(window) || dynamic_cast<wxButton*>(window) ||
               dynamic_cast<wxCheckBox*>(window)) {
        texts.push_back(window->GetLabel());
    }
    // The children are visited for containers and for windows whose own text was taken alike, so
    // nothing between the frame and a label has to be known here.
    for (wxWindow* child : window->GetChildren())
        CollectWindowTexts(child, texts);
}

// The menu bar is read through the menu classes, as its texts are not labels of child windows. The
// reduced interface has none and contributes only window texts.
std::vector<wxString> ShownTexts(CMainFrame* frame) {
    std::vector<wxString> texts;
    if (wxMenuBar* bar = frame->GetMenuBar()) {
        for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
            texts.push_back(bar->GetMenuLabel(i));
            CollectMenuTexts(bar->GetMenu(i), texts);
        }
    }
    CollectWindowTexts(frame, texts);
    return texts;
}

bool HasChinese(const wxString& text) {
    // The range is the main block of CJK ideographs. A single such character is enough to take a
    // mixed text for translated.
    return std::any_of(text.begin(), text.end(), [](wxUniChar c) { return c >= 0x4E00 && c <= 0x9FFF; });
}

// Why a text of the Chinese run is English, or empty when it is not: a text of the catalog shown without its
// translation, or words without one Chinese character (a text that never passed through the catalog). Names
// that stay as they are in Chinese (the program, protocols, keys) are no English.
wxString EnglishReason(const wxString& text) {
    if (text.empty() || HasChinese(text))
        return wxString();
    // The text that is shown is itself looked up in the catalog. If the catalog has another text
    // for it, the window shows a source text that was not translated.
    if (wxGetTranslation(text) != text)
        return L"shown untranslated, the catalog has \"" + wxGetTranslation(text) + L"\"";
    static const std::set<wxString> names = {L"Wharfside", L"Cargohold", L"FTP", L"SFTP", L"URL", L"Ctrl",
                                             L"Shift", L"Alt", L"ASCII", L"IP", L"TLS", L"MiB", L"KiB"};
    wxString word;
    // The added blank ends the last word, so the check in the loop sees it as well. "FTP: 5 MiB"
    // gives the words FTP and MiB, both names, and passes; "Log 3" gives Log and is reported.
    for (wxUniChar c : text + L" ") {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += c;
            continue;
        }
        // Single letters are let through: they occur as keys in accelerators and as mnemonics.
        if (word.length() > 1 && !names.count(word))
            return L"no Chinese in it";
        word.clear();
    }
    return wxString();
}

// A locale for the language with the catalogs of the build, as start-up sets it; the one before comes back after.
class CCatalogLocale {
public:
    explicit CCatalogLocale(int language) {
        wxLocale::AddCatalogLookupPathPrefix(LOCALE_DIR);
        // The catalog is looked for only when the locale itself could be set. A system without the
        // locale and a build without the catalog both end in false, so callers assert Ok() first.
        m_ok = m_locale.Init(language, wxLOCALE_LOAD_DEFAULT) && m_locale.AddCatalog(L"wharfside");
    }
    bool Ok() const { return m_ok; }

private:
    wxLocale m_locale;
    bool m_ok = false;
};

// A port on 127.0.0.1 that the system picks: listening without ever accepting (connections wait in the
// backlog and never get a greeting), or closed again (connections are refused at once).
class CLoopbackPort {
public:
    explicit CLoopbackPort(bool listening) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at 0 by the initialisation, which asks the system for a free one;
        // getsockname then tells which it was.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first call that fails and leaves the port at 0, so a caller can
        // tell by Port() whether the object is usable.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!listening || ::listen(m_fd, 16) == 0) &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // For the refusing kind the socket is closed at once and only the number is kept. The
        // descriptor is set to -1, so the destructor does not close it again.
        if (!listening && m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CLoopbackPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    unsigned int Port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned int m_port = 0;
};

} // namespace

// Builds the frame in both interfaces with the Chinese catalog and once with English, and looks at
// each text on display.
TEST_F(FrameTest, EveryShownTextIsInTheLanguageOfTheRun) {
    // Chinese, in the full window and in the reduced one the remote-assistance service starts: no menu entry, pane
    // header, tab, column or tool tip shows English; English: none shows Chinese.
    for (const int controllerId : {0, 3}) {
        LaunchControllerId = controllerId;
        // The locale comes before the frame, because labels are translated when the windows are
        // made. It also has to last until the frame is gone, which the order in the loop's scope
        // ensures.
        CCatalogLocale chinese(wxLANGUAGE_CHINESE_SIMPLIFIED);
        ASSERT_TRUE(chinese.Ok()) << "the zh_CN locale or the built catalog is missing";
        CMainFrame* frame = BuildFrame();
        const std::vector<wxString> texts = ShownTexts(frame);
        if (controllerId == 0) {
            // Guards against an empty success: with few or no texts collected, the loop below
            // would have nothing to object to.
            EXPECT_GT(texts.size(), 80u);
            const wxString file = wxGetTranslation(L"&File");
            EXPECT_TRUE(HasChinese(file)) << "the catalog is not in use";
            EXPECT_NE(std::find(texts.begin(), texts.end(), file), texts.end());
        }
        const wxString header = wxGetTranslation(L"Local site:");
        EXPECT_NE(std::find(texts.begin(), texts.end(), header), texts.end()) << controllerId;
        for (const wxString& text : texts) {
            const wxString reason = EnglishReason(text);
            EXPECT_TRUE(reason.empty()) << "\"" << text << "\": " << reason << " (controller id " << controllerId
                                        << ")";
        }
        SaveScreenshot(controllerId ? "frame-language-zh_CN-reduced" : "frame-language-zh_CN");
        DestroyFrame();
    }
    LaunchControllerId = 0;
    CCatalogLocale english(wxLANGUAGE_ENGLISH_US);
    ASSERT_TRUE(english.Ok());
    CMainFrame* frame = BuildFrame();
    const std::vector<wxString> texts = ShownTexts(frame);
    EXPECT_NE(std::find(texts.begin(), texts.end(), wxString(L"&File")), texts.end());
    for (const wxString& text : texts)
        EXPECT_FALSE(HasChinese(text)) << "\"" << text << "\"";
    SaveScreenshot("frame-language-en");
}

TEST_F(FrameTest, ShowMessageAfterTheQueueFinishes) {
    BuildFrame();
    // Without retries the first refused connection already fails the item, and the queue comes to
    // its end quickly.
    COptions::Instance()->SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
    CQueueView* view = m_mainFrame->GetQueueView();
    ASSERT_NE(view, nullptr);
    // The context menu's "Show message" item, checked.
    wxCommandEvent choose(wxEVT_MENU, XRCID("ID_ACTIONAFTER_SHOWMESSAGE"));
    choose.SetInt(1);
    view->ProcessWindowEvent(choose);
    ASSERT_EQ(view->Processor().GetActionAfterCompletion(), ACTIONAFTER_SHOWMESSAGE);

    // Nothing listens on this port, so the connect is refused at once and no time limit has to run
    // out.
    const CLoopbackPort refusing(false);
    ASSERT_NE(refusing.Port(), 0u);
    CServerPath remote;
    remote.SetPath(L"/pub");
    view->QueueFile(false, true, L"gone.bin", wxString(), CLocalPathName(L"/tmp/"), remote,
                    MakeServer(L"127.0.0.1", refusing.Port()), 10);
    view->CommitQueuedItems(true);
    // The refused connect fails the only item; the queue has finished.
    ASSERT_TRUE(Pump([&]() { return !m_answers.messages.empty(); }, 20s));
    EXPECT_EQ(m_answers.messages.back(), L"No more files in the queue!");
    EXPECT_FALSE(view->IsActive());
    EXPECT_EQ(view->FailedModel()->ItemCount(), 2) << "the server row and its file in the failed list";
    EXPECT_EQ(view->Processor().GetActionAfterCompletion(), ACTIONAFTER_NONE) << "the action runs once";
    EXPECT_TRUE(m_mainFrame->GetQueue()->IsHighlighted(3)) << "the queue's engine logged into the log's page";

    // The sound of "Play sound" is a wave file the toolkit reads.
    wxSound sound;
    EXPECT_TRUE(sound.Create(wxString(RESOURCES_DIR) + L"/finished.wav"));
}

namespace {

// The letter of a label's mnemonic in lower case ("&&" stands for an "&"), 0 without one.
wxUint32 Mnemonic(const wxString& label) {
    // The part after the tab is the accelerator and holds no mnemonic. From "Save && &Quit" with
    // an accelerator the double sign is skipped as a pair, the next "&" is taken, and the result
    // is "q".
    const wxString text = label.BeforeFirst('\t');
    // The bound leaves out the last character, so a label that ends in "&" has no mnemonic and
    // nothing is read past its end.
    for (size_t i = 0; i + 1 < text.length(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return wxString(text[i + 1]).Lower()[0].GetValue();
    }
    return 0;
}

// Every two entries of one menu (and of its submenus, each on its own) that share a mnemonic.
void FindSharedMnemonics(wxMenu* menu, const wxString& where, std::vector<wxString>& found) {
    // Keeps the first label for each letter, and a later one with the same letter is reported
    // against it. Three entries on one letter give two reports, both naming the first. Labels
    // without a mnemonic are left out, as they would all meet at 0.
    std::map<wxUint32, wxString> seen;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator())
            continue;
        const wxString label = item->GetItemLabel();
        if (const wxUint32 letter = Mnemonic(label)) {
            const auto [first, added] = seen.emplace(letter, label);
            if (!added)
                found.push_back(where + L": \"" + first->second + L"\" and \"" + label + L"\"");
        }
        // A submenu starts with an empty map of its own, since its letters are in use only while
        // it is open. The path in the report grows by its label.
        if (item->GetSubMenu())
            FindSharedMnemonics(item->GetSubMenu(), where + L" > " + item->GetItemLabelText(), found);
    }
}

// The names of the resource files' top-level objects of one class (the menus and context menus, the dialogs, the
// panels).
std::vector<wxString> ResourceObjects(const wxString& objectClass) {
    std::vector<wxString> names;
    wxArrayString files;
    // Takes the files of the directory itself and does not go into subdirectories.
    wxDir::GetAllFiles(RESOURCES_DIR, &files, L"*.xrc", wxDIR_FILES);
    for (const wxString& file : files) {
        wxXmlDocument document;
        if (!document.Load(file))
            continue;
        // Only children of the root element count. Objects nested in others, a submenu or a panel
        // inside a dialog, are examined together with what contains them.
        for (wxXmlNode* node = document.GetRoot()->GetChildren(); node; node = node->GetNext())
            if (node->GetName() == L"object" && node->GetAttribute(L"class") == objectClass)
                names.push_back(node->GetAttribute(L"name"));
    }
    return names;
}

std::vector<wxString> ResourceMenus() {
    return ResourceObjects(L"wxMenu");
}

// A label with the mnemonic letter GTK gives it.
struct MnemonicLabel {
    // In lower case, as Mnemonic returns it, so that "&Save" and "&size" are seen to clash.
    wxUint32 letter;
    wxString label;
};

// The mnemonic of a control's label, 0 for a control without one. Static texts lend theirs to the control after
// them. A button whose label is its stock label (OK, Cancel) shows GTK's stock item, with the stock mnemonic.
wxUint32 ControlMnemonic(wxWindow* window) {
    // Other kinds of window may have a label, too, but it carries no mnemonic that counts here;
    // for them an "&" in the label is not looked at.
    if (!dynamic_cast<wxStaticText*>(window) && !dynamic_cast<wxButton*>(window) &&
        !dynamic_cast<wxCheckBox*>(window) && !dynamic_cast<wxRadioButton*>(window) &&
        !dynamic_cast<wxStaticBox*>(window) && !dynamic_cast<wxToggleButton*>(window))
        return 0;
    const wxString label = window->GetLabel();
    // For a stock button the text that GTK shows is the stock label and not necessarily the one
    // stored in the control, so the letter is taken from there.
    if (dynamic_cast<wxButton*>(window) && wxIsStockID(window->GetId()) && wxIsStockLabel(window->GetId(), label))
        return Mnemonic(wxGetStockLabel(window->GetId()));
    return Mnemonic(label);
}

// The labels below window outside any book control, and the pages of the book controls met on the way.
void CollectLabels(wxWindow* window, std::vector<MnemonicLabel>& labels, std::vector<wxWindow*>& pages) {
    // Fills both lists on the way down. The contents of a book control are not entered, since its
    // pages are not shown together; they are handed back for the caller to treat one by one.
    // Visibility plays no part.
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (auto* book = dynamic_cast<wxBookCtrlBase*>(child)) {
            for (size_t i = 0; i < book->GetPageCount(); ++i)
                pages.push_back(book->GetPage(i));
            continue;
        }
        // A stock button can have an empty label of its own; the report then names it by its stock
        // label.
        if (const wxUint32 letter = ControlMnemonic(child))
            labels.push_back({letter, child->GetLabel().empty() ? wxGetStockLabel(child->GetId()) : child->GetLabel()});
        CollectLabels(child, labels, pages);
    }
}

// The sets of labels that the window shows at once: those outside its book controls, with those of one page.
std::vector<std::vector<MnemonicLabel>> LabelsShownTogether(wxWindow* window) {
    std::vector<MnemonicLabel> outside;
    std::vector<wxWindow*> pages;
    CollectLabels(window, outside, pages);
    if (pages.empty())
        return {outside};
    std::vector<std::vector<MnemonicLabel>> sets;
    for (wxWindow* page : pages) {
        // Each page is treated like a window of its own, as it may contain a further book control.
        // Two labels outside and a book of three plain pages give three sets, each with the two
        // outer labels and those of one page.
        for (std::vector<MnemonicLabel> set : LabelsShownTogether(page)) {
            set.insert(set.begin(), outside.begin(), outside.end());
            sets.push_back(std::move(set));
        }
    }
    return sets;
}

// Every two labels of one set that share a mnemonic: GTK would only move between them, activating neither.
void FindSharedMnemonics(const std::vector<MnemonicLabel>& labels, const wxString& where, std::set<wxString>& found) {
    // Works like the menu version, but collects into a set: two outer labels that clash do so
    // again with every page, and the set keeps a single report of it.
    std::map<wxUint32, wxString> seen;
    for (const MnemonicLabel& label : labels) {
        const auto [first, added] = seen.emplace(label.letter, label.label);
        if (!added)
            found.insert(where + L": \"" + first->second + L"\" and \"" + label.label + L"\"");
    }
}

} // namespace

// Examines the menus twice per language: each by itself from the resource files, and once more in
// the finished menu bar, where entries added at run time are present as well.
TEST_F(FrameTest, NoTwoEntriesOfAMenuShareAMnemonicInAnyCatalog) {
    // The full menu bar with every menu it can carry: the debug menu and the newer version's menu.
    COptions::Instance()->SetOptionNumber(OPTION_DEBUG_MENU, 1);
    COptions::Instance()->SetOptionText(OPTION_UPDATECHECK_NEWVERSION, L"99.0.0");
    const std::vector<wxString> menus = ResourceMenus();
    // Guards against a search that found no files, in which case there would be nothing to clash.
    ASSERT_GE(menus.size(), 10u);
    for (const int language : {wxLANGUAGE_CHINESE_SIMPLIFIED, wxLANGUAGE_ENGLISH_US}) {
        CCatalogLocale catalog(language);
        ASSERT_TRUE(catalog.Ok()) << language;
        const wxString name = wxLocale::GetLanguageCanonicalName(language);
        std::vector<wxString> found;
        for (const wxString& menuName : menus) {
            std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(menuName));
            ASSERT_NE(menu, nullptr) << menuName;
            FindSharedMnemonics(menu.get(), menuName, found);
        }
        CMainFrame* frame = BuildFrame();
        frame->StartUpdateCheck();
        wxMenuBar* bar = frame->GetMenuBar();
        ASSERT_NE(bar, nullptr);
        // Makes sure that the menu for a newer version is really in the bar before the bar is
        // judged.
        ASSERT_NE(bar->FindMenu(wxGetTranslation(L"&New version available!")), wxNOT_FOUND) << name;
        // The titles of the bar form a group of their own. They are put into a temporary menu, so
        // that the same function can compare them.
        wxMenu titles;
        for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
            titles.Append(wxID_ANY, bar->GetMenuLabel(i));
            FindSharedMnemonics(bar->GetMenu(i), L"menu bar > " + bar->GetMenuLabelText(i), found);
        }
        FindSharedMnemonics(&titles, L"menu bar", found);
        for (const wxString& clash : found)
            ADD_FAILURE() << name << ": " << clash;
        DestroyFrame();
    }
}

TEST_F(FrameTest, NoTwoLabelsOfADialogShareAMnemonicInAnyCatalog) {
    // Every dialog of the resource files, each page of its notebooks with what lies around them; every panel
    // with the window it is shown in: a settings page in the settings dialog, the bookmark panel in the site
    // manager instead of the site's notebook, a wizard page with the wizard's buttons, the quick-connect bar in
    // the main window with the menu bar's titles.
    const std::vector<wxString> dialogs = ResourceObjects(L"wxDialog");
    const std::vector<wxString> panels = ResourceObjects(L"wxPanel");
    // A resource that the toolkit finds fault with while it builds it (a sizer item without a window) fails
    // the test, instead of stopping it with the toolkit's assertion box.
    static wxString loading;
    // The handler below has to be a plain function pointer, so the lambda cannot capture anything.
    // Static variables carry the name of the resource being loaded and the messages.
    static std::vector<wxString> asserted;
    asserted.clear();
    const wxAssertHandler_t previous = wxSetAssertHandler(
        [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
            asserted.push_back(wxString::Format(L"%s: %s:%d %s %s", loading, file, line, cond, msg));
        });
    ASSERT_GE(dialogs.size(), 25u);
    ASSERT_GE(panels.size(), 30u);
    for (const int language : {wxLANGUAGE_CHINESE_SIMPLIFIED, wxLANGUAGE_ENGLISH_US}) {
        CCatalogLocale catalog(language);
        ASSERT_TRUE(catalog.Ok()) << language;
        const wxString languageName = wxLocale::GetLanguageCanonicalName(language);
        CMainFrame* frame = BuildFrame();
        std::set<wxString> found;
        // For each host window, the labels that stay in view whatever page it shows. It has to be
        // filled completely from dialogs, wizard and menu bar before the panels are examined,
        // since a name not entered yet would just give an empty list.
        std::map<wxString, std::vector<MnemonicLabel>> around;
        for (const wxString& name : dialogs) {
            wxDialog dialog;
            loading = name;
            ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, frame, name)) << name;
            for (const auto& set : LabelsShownTogether(&dialog))
                FindSharedMnemonics(set, name, found);
            std::vector<wxWindow*> pages;
            // The pages are dropped on purpose. A panel takes the place of a page, so it can clash
            // with the labels around the book but not with those on the other pages.
            CollectLabels(&dialog, around[name], pages);
        }
        {
            // A bare wizard is enough to get at its buttons, which wx makes itself and which
            // appear in no resource file. It is gone again at the end of the scope.
            wxWizard wizard(frame, wxID_ANY, L"wizard");
            std::vector<wxWindow*> pages;
            CollectLabels(&wizard, around[L"wizard"], pages);
            ASSERT_FALSE(around[L"wizard"].empty()) << "the wizard's buttons";
        }
        wxMenuBar* bar = frame->GetMenuBar();
        ASSERT_NE(bar, nullptr);
        for (size_t i = 0; i < bar->GetMenuCount(); ++i)
            around[L"the main window"].push_back({Mnemonic(bar->GetMenuLabel(i)), bar->GetMenuLabel(i)});
        // Maps a panel to the window around it by its name. An empty result means that the panel
        // is judged by itself.
        const auto hostOf = [](const wxString& panel) -> wxString {
            if (panel.StartsWith(L"ID_SETTINGS_"))
                return L"ID_SETTINGS";
            if (panel == L"ID_SITEMANAGER_BOOKMARK_PANEL")
                return L"ID_SITEMANAGER";
            if (panel.StartsWith(L"NETCONF_PANEL") || panel.StartsWith(L"ID_CHECKFORUPDATE"))
                return L"wizard";
            if (panel == L"ID_QUICKCONNECTBAR")
                return L"the main window";
            return wxString();
        };
        for (const wxString& name : panels) {
            wxDialog holder(frame, wxID_ANY, name);
            loading = name;
            wxPanel* panel = wxXmlResource::Get()->LoadPanel(&holder, name);
            ASSERT_NE(panel, nullptr) << name;
            const wxString host = hostOf(name);
            for (auto set : LabelsShownTogether(panel)) {
                // The host's labels go to the front, so in a report the label of the host is named
                // first and the panel's second.
                if (!host.empty())
                    set.insert(set.begin(), around[host].begin(), around[host].end());
                FindSharedMnemonics(set, host.empty() ? name : host + L" > " + name, found);
            }
        }
        for (const wxString& clash : found)
            ADD_FAILURE() << languageName << ": " << clash;
        DestroyFrame();
    }
    wxSetAssertHandler(previous);
    // The messages do not name the language, so the same complaint from both rounds falls together
    // in the set and is reported once.
    for (const wxString& failure : std::set<wxString>(asserted.begin(), asserted.end()))
        ADD_FAILURE() << "the toolkit asserted while loading " << failure;
}

// Clears a queue of three files while the first is being transferred. The server accepts the
// connection but says nothing, which holds that transfer in progress as long as the test needs.
TEST_F(FrameTest, ClearPrivateDataStopsTheQueueAndKeepsOnlyTheRunningItem) {
    BuildFrame();
    // One transfer at a time: with more, several items would be running and would survive the
    // clearing. ApplyOptionChanges then makes the frame act on the new value.
    COptions::Instance()->SetOptionNumber(OPTION_NUMTRANSFERS, 1);
    m_mainFrame->ApplyOptionChanges();
    CQueueView* view = m_mainFrame->GetQueueView();
    const CLoopbackPort silent(true);
    ASSERT_NE(silent.Port(), 0u);
    CServerPath remote;
    remote.SetPath(L"/pub");
    for (const wchar_t* name : {L"one.bin", L"two.bin", L"three.bin"})
        view->QueueFile(false, true, name, wxString(), CLocalPathName(L"/tmp/"), remote,
                        MakeServer(L"127.0.0.1", silent.Port()), 10);
    view->CommitQueuedItems(true);
    ASSERT_EQ(view->Processor().ActiveCount(), 1) << "one transfer waits for the server's greeting";

    m_answers.answer = true;
    CDialogWatcher watcher(L"Clear private data", [&](wxDialog* dialog) {
        XRCCTRL(*dialog, "ID_CLEARQUEUE", wxCheckBox)->SetValue(true);
        PressButton(dialog, wxID_OK);
    });
    wxCommandEvent clear(wxEVT_MENU, XRCID("ID_MENU_EDIT_CLEARPRIVATEDATA"));
    // The dialog runs inside this call, so the watcher and the Yes for the question have to be
    // ready before it.
    m_mainFrame->ProcessWindowEvent(clear);
    EXPECT_TRUE(watcher.Ran());
    ASSERT_EQ(m_answers.questions.size(), 1u);
    // Only the list is asked about here; the watcher ticked no other box.
    EXPECT_EQ(m_answers.questions[0], L"Do you really want to delete the transfer queue?");
    // The waiting items go at once; the running transfer is stopped, and its item goes back into the queue.
    EXPECT_TRUE(Pump([&]() { return view->Processor().ActiveCount() == 0; }, 10s));
    EXPECT_FALSE(view->IsActive());
    ASSERT_EQ(view->Processor().ItemCount(), 2) << "the server row and the file that ran";
    // The list shows row counts within a tenth of a second.
    EXPECT_TRUE(Pump([&]() { return view->GetItemCount() == 2; }, 2s)) << view->GetItemCount();
    // Row 0 is the server and row 1 its file.
    const CQueueItem* kept = view->Processor().GetQueueItem(1);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->GetType(), QUEUEITEM_FILE);
    // The type has been asserted just above, which makes the static cast valid.
    const auto* file = static_cast<const CFileItem*>(kept);
    EXPECT_EQ(file->GetRemoteFile(), L"one.bin");
    EXPECT_EQ(file->statusText, L"Interrupted by user");
    EXPECT_FALSE(file->IsActive());
}

// Follows the checker through its life: absent after the frame is built, made by StartUpdateCheck,
// dropped and made again through the option, and asked anew when the menus are rebuilt.
TEST_F(FrameTest, UpdateCheckerFollowsTheOptionsAndOffersANewerVersionInTheMenuBar) {
    LaunchFullInterface = true;
    COptions* options = COptions::Instance();
    // Never checked before: still nothing is checked on its own.
    ASSERT_TRUE(options->GetOptionText(OPTION_UPDATECHECK_LASTDATE).empty());
    // A newer version already known from the options is enough for the offer; nothing has to be
    // fetched for it.
    options->SetOptionText(OPTION_UPDATECHECK_NEWVERSION, L"9.9.9");
    BuildFrame();
    const auto offered = [&]() {
        return m_mainFrame->GetMenuBar() &&
               m_mainFrame->GetMenuBar()->FindMenu(L"&New version available!") != wxNOT_FOUND;
    };
    EXPECT_EQ(m_mainFrame->GetUpdateChecker(), nullptr) << "none before start-up asks for it";
    m_mainFrame->StartUpdateCheck();
    ASSERT_NE(m_mainFrame->GetUpdateChecker(), nullptr);
    ASSERT_TRUE(offered());
    const int menu = m_mainFrame->GetMenuBar()->FindMenu(L"&New version available!");
    EXPECT_NE(m_mainFrame->GetMenuBar()->GetMenu(static_cast<size_t>(menu))->FindItem(XRCID("ID_CHECKFORUPDATES")),
              nullptr);
    EXPECT_TRUE(options->GetOptionText(OPTION_UPDATECHECK_LASTDATE).empty()) << "no check of its own";
    EXPECT_EQ(m_mainFrame->GetUpdateChecker()->State(), Checking);

    // A rebuilt menu bar offers it again, once.
    m_mainFrame->CreateMenus();
    EXPECT_TRUE(offered());
    // Asking for the entry once more must not add a second menu. The count below runs over the
    // whole bar, because FindMenu would stop at the first match.
    m_mainFrame->GetUpdateChecker()->UpdateMenuEntry();
    int count = 0;
    for (size_t i = 0; i < m_mainFrame->GetMenuBar()->GetMenuCount(); ++i)
        count += m_mainFrame->GetMenuBar()->GetMenuLabel(i) == L"&New version available!";
    EXPECT_EQ(count, 1);

    // The settings switch: off drops the checker, on brings it back.
    options->SetOptionNumber(OPTION_UPDATECHECK, 0);
    m_mainFrame->ApplyOptionChanges();
    EXPECT_EQ(m_mainFrame->GetUpdateChecker(), nullptr);
    options->SetOptionNumber(OPTION_UPDATECHECK, 1);
    m_mainFrame->ApplyOptionChanges();
    EXPECT_NE(m_mainFrame->GetUpdateChecker(), nullptr);

    // A version that is not newer than this build is forgotten and offers nothing.
    options->SetOptionText(OPTION_UPDATECHECK_NEWVERSION, L"1.0.0");
    // The rebuild is what makes the checker look at the stored version again; the option alone
    // does not take the menu away.
    m_mainFrame->CreateMenus();
    EXPECT_FALSE(offered());
    EXPECT_TRUE(options->GetOptionText(OPTION_UPDATECHECK_NEWVERSION).empty());
}

namespace {

// A site file with one folder "Work" and one site "Local ftp" in it, which the path "0/Work/Local
// ftp" refers to. The bookmarks are inserted as finished XML inside the site, so an empty string
// gives a site without any.
std::string OneSiteFile(const std::string& bookmarks) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<Wharfside3><Servers><Folder>Work"
           "<Server><Host>127.0.0.1</Host><Port>2121</Port><Protocol>0</Protocol><Type>0</Type><User>joe</User>"
           "<Logontype>0</Logontype><Name>Local ftp</Name>Local ftp" +
           bookmarks + "</Server></Folder></Servers></Wharfside3>\n";
}

std::string Bookmark(const std::string& name) {
    return "<Bookmark><Name>" + name + "</Name><RemoteDir>1 0 4 " + name + "</RemoteDir></Bookmark>";
}

// The labels of the Bookmarks menu's entries after "Add" and "Manage".
std::vector<wxString> BookmarkEntries(wxMenuBar* bar) {
    // An empty list may mean no bookmarks, no menu bar or no Bookmarks menu; the callers compare
    // with lists that are not empty, so these cases do not pass for a success.
    std::vector<wxString> labels;
    wxMenu* menu = nullptr;
    if (!bar || !bar->FindItem(XRCID("ID_BOOKMARK_ADD"), &menu) || !menu)
        return labels;
    for (size_t i = 2; i < menu->GetMenuItemCount(); ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        if (!item->IsSeparator())
            labels.push_back(item->GetItemLabelText());
    }
    return labels;
}

} // namespace

TEST_F(FrameTest, TabsOfOneSiteShareTheirBookmarksAndTheSiteManagerRebuildsTheMenu) {
    const std::string siteFile = SettingsDir() + "/sitemanager.xml";
    // The file is written before the frame is built and before the site is loaded from it.
    WriteFileText(siteFile, OneSiteFile(Bookmark("docs")));
    BuildFrame();
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(L"0/Work/Local ftp"));
    ASSERT_NE(site, nullptr);
    // Both tabs connected from the site, and disconnected again before the site manager opens.
    ASSERT_TRUE(Current()->Connect(site->m_server, CServerPath(L"/")));
    // Acts on the current tab, so it is called once for each, right after that tab's connect.
    m_mainFrame->SetCurrentSitePath(L"0/Work/Local ftp");
    m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 2);
    ASSERT_TRUE(Current()->Connect(site->m_server, CServerPath(L"/")));
    m_mainFrame->SetCurrentSitePath(L"0/Work/Local ftp");
    StateOfTab(0)->Disconnect();
    StateOfTab(1)->Disconnect();
    ASSERT_FALSE(StateOfTab(0)->IsRemoteConnected() || StateOfTab(1)->IsRemoteConnected());
    CTabControls* first = Tabs().FindTabControlsByTab(0);
    CTabControls* second = Tabs().FindTabControlsByTab(1);
    ASSERT_TRUE(first && second && first->site_bookmarks && second->site_bookmarks);
    // Compares the holders themselves and not their contents: both tabs must point to the same
    // object, so that one update serves both.
    EXPECT_EQ(first->site_bookmarks, second->site_bookmarks) << "one holder for the tabs of one site";
    EXPECT_EQ(second->site_bookmarks->bookmarks, std::vector<wxString>{L"docs"});
    EXPECT_EQ(BookmarkEntries(m_mainFrame->GetMenuBar()), std::vector<wxString>{L"docs"});

    // A bookmark added behind the frame's back (another instance): the site manager's OK, without a connect,
    // hands the disconnected tabs' site over, reads their one list again and rebuilds the menu.
    WriteFileText(siteFile, OneSiteFile(Bookmark("docs") + Bookmark("logs")));
    CDialogWatcher watcher(L"Site Manager", [&](wxDialog* dialog) { PressButton(dialog, wxID_OK); });
    m_mainFrame->OpenSiteManager(nullptr);
    const std::vector<wxString> both{L"docs", L"logs"};
    ASSERT_TRUE(Pump([&]() { return watcher.Ran(); }, 10s));
    EXPECT_TRUE(Pump([&]() { return BookmarkEntries(m_mainFrame->GetMenuBar()) == both; }, 5s));
    // The old pointer to the tab's controls is still used: the tab was not rebuilt, only its
    // bookmarks were read again.
    EXPECT_EQ(first->site_bookmarks->bookmarks, both);
    EXPECT_EQ(first->site_bookmarks, second->site_bookmarks);
    EXPECT_EQ(BookmarkEntries(m_mainFrame->GetMenuBar()), both);
}

TEST_F(FrameTest, EveryCtrlTabAdvancesTheTabsAndCtrlShiftTabGoesBack) {
    BuildFrame();
    m_mainFrame->CreateTab();
    m_mainFrame->CreateTab();
    ASSERT_EQ(Tabs().TabCount(), 3);
    m_mainFrame->Raise();
    // Control and Shift held while Tab goes down and up, as a person presses them.
    const auto press = [this](bool backward) {
        wxUIActionSimulator simulator;
        simulator.KeyDown(WXK_CONTROL);
        if (backward)
            simulator.KeyDown(WXK_SHIFT);
        Settle(50ms);
        simulator.Char(WXK_TAB);
        Settle(200ms);
        if (backward)
            simulator.KeyUp(WXK_SHIFT);
        simulator.KeyUp(WXK_CONTROL);
        Settle(50ms);
    };
    const auto current = [this] { return Tabs().CurrentTabControls()->tab_index; };

    // A click into the local list of the last tab, then only keys.
    CLocalListView* list = Tabs().CurrentTabControls()->pLocalListView;
    wxUIActionSimulator mouse;
    const wxRect rows = list->GetListWindow()->GetScreenRect();
    // A point 40 pixels in from the left at half the height, in the rows and not on the column
    // headers.
    const wxPoint inList = rows.GetPosition() + wxPoint(40, rows.height / 2);
    mouse.MouseMove(inList);
    // The pointer moves asynchronously; clicking before it has arrived would hit whatever lies
    // under its old place.
    Pump([&] { return wxGetMousePosition() == inList; }, 2s);
    mouse.MouseClick();
    ASSERT_TRUE(Pump([&] {
        // On some platforms the list keeps the focus itself, on others an inner window has it, so
        // both are accepted.
        wxWindow* focus = wxWindow::FindFocus();
        return focus == list || focus == list->GetListWindow();
    })) << "the click gave the list the focus";
    ASSERT_EQ(current(), 2);
    // Starts at index 2, the last of three tabs: forward gives 0, 1, 2, 0, one more than a full
    // round. Backward from that 0 gives 2, 1, 0, 2. A press that is lost or counts twice breaks
    // the sequence.
    for (const int expected : {0, 1, 2, 0}) {
        press(false);
        EXPECT_EQ(current(), expected) << "Ctrl+Tab";
    }
    for (const int expected : {2, 1, 0, 2}) {
        press(true);
        EXPECT_EQ(current(), expected) << "Ctrl+Shift+Tab";
    }
    SaveScreenshot("frame-ctrl-tab");

    // From a list of the queue the same keys go through the connection tabs too, and the focus stays there.
    wxAuiNotebookEx* queue = m_mainFrame->GetQueue();
    queue->SetSelection(0);
    wxWindow* page = queue->GetPage(0);
    const wxPoint inQueue = page->GetScreenRect().GetPosition() + wxPoint(40, page->GetSize().y / 2);
    mouse.MouseMove(inQueue);
    Pump([&] { return wxGetMousePosition() == inQueue; }, 2s);
    mouse.MouseClick();
    ASSERT_TRUE(Pump([&] {
        for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent())
            if (focus == page)
                return true;
        return false;
    })) << "the click gave the queue the focus";
    const int start = current();
    for (const int step : {1, 2, 3}) {
        press(false);
        EXPECT_EQ(current(), (start + step) % 3) << "Ctrl+Tab from the queue";
    }
    // The queue's own notebook must not have moved: the shortcut belongs to the connection tabs
    // even when the focus is in another notebook.
    EXPECT_EQ(queue->GetSelection(), 0);

    // From every field and button of the quick-connect bar, where the focus is at start: one tab a press, and
    // the focus stays where it was (GTK's entries would move it to the next one).
    CQuickconnectBar* bar = m_mainFrame->GetQuickconnectBar();
    ASSERT_NE(bar, nullptr);
    for (wxWindow* field : {static_cast<wxWindow*>(bar->GetHostField()), static_cast<wxWindow*>(bar->GetUserField()),
                            static_cast<wxWindow*>(bar->GetPassField()), static_cast<wxWindow*>(bar->GetPortField()),
                            bar->FindWindow(XRCID("ID_QUICKCONNECT_OK")),
                            bar->FindWindow(XRCID("ID_QUICKCONNECT_DROPDOWN"))}) {
        field->SetFocus();
        ASSERT_TRUE(Pump([&] { return wxWindow::FindFocus() == field; })) << field->GetName();
        // Each field is tried from whatever tab the last one left, so the expectation is relative:
        // from tab 2 forward gives (2 + 1) % 3 = 0, and back gives 2 again.
        const int before = current();
        press(false);
        EXPECT_EQ(current(), (before + 1) % 3) << "Ctrl+Tab in " << field->GetName();
        EXPECT_EQ(wxWindow::FindFocus(), field) << "the focus stays in " << field->GetName();
        press(true);
        EXPECT_EQ(current(), before) << "Ctrl+Shift+Tab in " << field->GetName();
        EXPECT_EQ(wxWindow::FindFocus(), field) << "the focus stays in " << field->GetName();
    }
    SaveScreenshot("frame-ctrl-tab-quickconnect");
}

} // namespace mainframe_test
