/*
 * Drives the real local tree control in a frame on a live display, with simulated mouse and key
 * input and with drags made by external tools. A fixture opens a tab over a scratch folder and
 * puts the tree beside it; derived fixtures add the local file list or a patch that starts remote
 * drags. Input arrives through the event loop, so tests send it and then keep the loop running
 * until the expected state shows or a time limit passes. Message boxes and queue requests go to
 * recorders, which keeps the tests from blocking and lets them check what was asked or queued. The
 * display is shared, so focus, mouse position and held keys matter to the outcome.
 */
#include "app/messagebox.h"
#include "app/startupdirs.h"
#include "app/themeprovider.h"
#include "directorylisting.h"
#include "panes/dragdropmanager.h"
#include "panes/locallistview.h"
#include "panes/localtreeview.h"
#include "panes/remotedataobject.h"
#include "state/queuetarget.h"
#include "tabtestsupport.h"
#include "windowtestsupport.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/artprov.h>
#include <wx/xrc/xmlres.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/wait.h>

namespace localtreeview_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set up once before the first test, as the dialogs and images come from the loaded resources. The
// test framework takes ownership of the object registered below, so it must not be deleted here,
// and the art provider pushed in SetUp likewise belongs to wxWidgets.
class Resources : public ::testing::Environment {
public:
    void SetUp() override {
        CStartupDirs::SetResourcesDir(wxString(RESOURCES_DIR) + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        ASSERT_TRUE(wxXmlResource::Get()->Load(wxString(RESOURCES_DIR) + L"/*.xrc"));
        wxArtProvider::Push(new CThemeProvider());
    }
};
::testing::Environment* const resources = ::testing::AddGlobalTestEnvironment(new Resources);

// Polls the condition between rounds of event handling, because the state it waits for is changed
// by handlers on this same thread. The condition may itself pump events, as the focus check in
// SetUp does.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // With true, a call made while another yield is already running returns quietly; otherwise
        // wxWidgets would complain about the recursion.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (condition())
            return true;
        wxMilliSleep(5);
    }
    // One last look, so that a condition that became true during the final sleep, or a timeout of
    // zero, is still judged correctly.
    return condition();
}

void Wait(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    // Unlike a plain sleep, this keeps painting and input going. The limit is a second longer than
    // the wait, so it is normally the condition that ends it.
    PumpUntil([&]() { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

void Screenshot(const std::string& name) {
    // Gives pending painting time to reach the screen before the picture is taken. The name is
    // placed inside single quotes in a shell command, so it may not contain one.
    Wait(300ms);
    fs::create_directories(SCREENSHOT_DIR);
    const std::string command = "import -window root '" + std::string(SCREENSHOT_DIR) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Takes the place of the message boxes: a real one would be modal and wait for a click. Questions
// are answered No unless a test sets the answer, so nothing is confirmed by accident.
class CTreeAnswers : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString&, MessageIcon) override { messages.push_back(text); }
    bool AskYesNo(const wxString& text, const wxString&) override {
        questions.push_back(text);
        return answer;
    }
    bool answer = false;
    std::vector<wxString> questions;
    std::vector<wxString> messages;
};

// Records what reaches the queue.
class CRecordingQueue final : public CQueueTarget {
public:
    void QueueFile(bool, bool, const wxString&, const wxString&, const CLocalPathName&, const CServerPath&,
                   const CServerRecord&, std::int64_t) override {}
    void QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord& server) override {
        folders.push_back(wxString::Format(L"%s %s %s -> %s @%s", queueOnly ? L"queue" : L"start",
                                           download ? L"down" : L"up", localPath.GetPath(), remotePath.GetPath(),
                                           server.GetHost()));
    }
    void QueueFiles(bool, const CLocalPathName& localPath, const CRemoteDataPayload& data) override {
        // The local path ends with a separator, so joining it to the entry name gives the full
        // target: c/ and remote.bin become c/remote.bin.
        for (const CRemoteDataEntry& entry : data.GetEntries())
            queued.push_back(localPath.GetPath() + entry.name);
    }
    void CommitQueuedItems(bool) override {}
    wxString ReplaceInvalidCharacters(const wxString& name) { return name; }
    std::vector<wxString> queued;
    std::vector<wxString> folders;
};

// A tab over a scratch folder and its local tree in a frame of its own, driven by keyboard and mouse.
class TreeWindow : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        // Installed before the tree exists, so that no message from it can open a real box.
        SetMessageReporter(&m_answers);
        m_base = m_scratch.Path() + "/root/";
        for (const char* dir : {"a/b", "a/other", "c", "outside/keep"})
            fs::create_directories(m_base + dir);
        // The file lies outside the directory that gets deleted and is reachable from it only by a
        // link; the delete test checks that it survives.
        WriteFileText(m_base + "outside/keep/precious", "never deleted through a link");
        m_state = NewTab();
        ASSERT_TRUE(m_state->SetLocalDir(Dir("")));

        m_frame = new wxFrame(nullptr, wxID_ANY, L"Local tree", wxPoint(40, 40), wxSize(420, 520));
        m_tree = new CLocalTreeView(m_frame, wxID_ANY, m_state, &m_queue);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_tree, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
        ASSERT_TRUE(PumpUntil([&]() { return m_frame->IsShownOnScreen(); }));
        // As the tab builder does once the panes exist.
        m_state->RefreshLocal();
        // Keys go to the focused window: wait until the window manager gave the frame the focus.
        ASSERT_TRUE(PumpUntil([&]() {
            // Asked again on each round, because the window manager may ignore or delay a single
            // request; the short wait lets its answer come in before the focus is read.
            m_frame->Raise();
            m_tree->SetFocus();
            Wait(100ms);
            return wxWindow::FindFocus() == m_tree;
        }, 20s));
        Wait(300ms);
    }
    void TearDown() override {
        // A failed assertion in SetUp skips the test body but still leads here, possibly before
        // the frame was made.
        if (m_frame)
            m_frame->Destroy();
        // A top-level window is deleted later, from the event loop. Pumping here lets that happen
        // while the tab and the recorders are still alive.
        Wait(100ms);
        // The reporter is a member of this fixture, so the global pointer to it has to be cleared
        // before the fixture goes.
        SetMessageReporter(nullptr);
        CTabTest::TearDown();
    }

    wxString Dir(const std::string& below) const { return wxString::FromUTF8(m_base + below); }
    wxString LocalDir() const { return m_state->GetLocalDir().GetPath(); }
    wxString SelectedPath() { return m_tree->ItemPath(m_tree->GetSelection()); }

    // A click as a person makes it; a loaded machine may drop the first one, so it is made again (up to three
    // times) until done says it arrived (by default: the item is the selection).
    void ClickItem(const wxString& path, std::function<bool()> done = {}) {
        const wxTreeItemId item = m_tree->FindItem(path);
        ASSERT_TRUE(item.IsOk()) << path;
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_tree->EnsureVisible(item);
            Wait(300ms);
            wxRect rect;
            // The last argument asks for the label's rectangle alone, so the middle of it hits the
            // text and not the expand button or the empty rest of the row.
            ASSERT_TRUE(m_tree->GetBoundingRect(item, rect, true));
            wxUIActionSimulator simulator;
            simulator.MouseMove(m_tree->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
            Wait(300ms);
            simulator.MouseClick();
            // The default is filled in on the first attempt and then reused. It suits only clicks
            // that leave the item selected; a click that is refused needs a condition of its own.
            if (!done)
                done = [&]() { return m_tree->GetSelection() == item; };
            // If all attempts pass without success, nothing is reported here; the caller's own
            // checks have to notice it.
            if (PumpUntil(done, 3s))
                break;
        }
        Wait(300ms);
    }
    // A key as typed; repeated (up to three times) until done, when given, says it arrived.
    void Key(int key, std::function<bool()> done = {}) {
        // Without a condition the key goes out exactly once. With one, it is sent again after
        // three seconds of waiting, so the condition should be something that the first press
        // brings about and that then stays true.
        for (int attempt = 0; attempt < 3; ++attempt) {
            wxUIActionSimulator simulator;
            simulator.Char(key);
            Wait(200ms);
            if (!done || PumpUntil(done, 3s))
                return;
        }
    }
    // What any key does first: the selected item becomes the one the menu commands act on. Sent to the tree
    // directly, as it is only the preparation of the command under test.
    void ActOnSelection() {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = WXK_F3;
        event.SetEventObject(m_tree);
        m_tree->GetEventHandler()->ProcessEvent(event);
    }

    CTempDir m_scratch;
    std::string m_base;
    CTreeAnswers m_answers;
    // Passed to the tree by address and filled by its later commands, so it must outlive the
    // control; TearDown destroys the frame before the members go.
    CRecordingQueue m_queue;
    CContextState* m_state = nullptr;
    wxFrame* m_frame = nullptr;
    // A child of the frame and destroyed along with it, so it is never deleted separately.
    CLocalTreeView* m_tree = nullptr;
};

} // namespace

TEST_F(TreeWindow, FollowsTheTabAndAClickChangesIt) {
    ASSERT_TRUE(PumpUntil([&]() { return SelectedPath() == Dir(""); })) << SelectedPath();
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/b/")));
    // Checked without pumping: the tree is expected to have followed by the time the tab's
    // directory change returns.
    EXPECT_EQ(SelectedPath(), Dir("a/b/"));

    ClickItem(Dir("c/"));
    EXPECT_TRUE(PumpUntil([&]() { return LocalDir() == Dir("c/"); })) << LocalDir();
    EXPECT_EQ(SelectedPath(), Dir("c/"));

    // A directory that went away behind the tree's back is refused and the selection goes back.
    fs::remove_all(m_base + "a/other");
    // Waits for the message and not for the selection, which the refusal takes back. With the
    // default condition the click could be repeated and the single message expected below would
    // become several.
    ClickItem(Dir("a/other/"), [&]() { return !m_answers.messages.empty(); });
    EXPECT_TRUE(PumpUntil([&]() { return SelectedPath() == Dir("c/"); })) << SelectedPath();
    EXPECT_EQ(LocalDir(), Dir("c/"));
    EXPECT_EQ(m_answers.messages.size(), 1u);
    Screenshot("localtree_follows");
}

TEST_F(TreeWindow, F2RenamesWithoutReplacingAndTheTabFollows) {
    fs::create_directories(m_base + "a/taken");
    struct Case {
        const char* typed;
        bool renamed;
        const char* tabAfter;
    };
    // The order matters: the refused names leave a/b in place for the next row, and the row that
    // does rename it has to come last.
    const Case cases[] = {
        {"taken", false, "a/b/"},     // an existing directory is never replaced
        {"bad*name", false, "a/b/"},  // refused with a message
        {"renamed", true, "a/renamed/"},
    };
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/b/")));
    for (const Case& c : cases) {
        const size_t messagesBefore = m_answers.messages.size();
        // The edit control appears only after the key was handled, and its text is then set
        // directly, so only F2 and Return depend on simulated keys.
        Key(WXK_F2, [&]() { return m_tree->GetEditControl() != nullptr; });
        wxTextCtrl* edit = m_tree->GetEditControl();
        ASSERT_TRUE(edit) << c.typed;
        edit->SetValue(wxString::FromUTF8(c.typed));
        edit->SetInsertionPointEnd();
        Key(WXK_RETURN, [&]() { return m_tree->GetEditControl() == nullptr; });
        EXPECT_TRUE(PumpUntil([&]() { return LocalDir() == Dir(c.tabAfter); })) << c.typed << ": " << LocalDir();
        // The directory taken exists before and after, so for that row being there does not mean a
        // rename happened. The star in the other name is taken literally, as no pattern matching
        // is involved.
        EXPECT_EQ(fs::is_directory(m_base + "a/" + c.typed), c.renamed || std::string(c.typed) == "taken")
            << c.typed;
        EXPECT_EQ(fs::is_directory(m_base + "a/b"), !c.renamed) << c.typed;
        // After a refusal the label has to show the old name again and not the text that was
        // typed.
        EXPECT_EQ(m_tree->GetItemText(m_tree->GetSelection()), c.renamed ? wxString(c.typed) : wxString(L"b"));
        if (std::string(c.typed) == "bad*name") {
            EXPECT_EQ(m_answers.messages.size(), messagesBefore + 1);
        }
    }
    EXPECT_TRUE(fs::is_directory(m_base + "a/taken"));

    // The root has no name to edit.
    ASSERT_TRUE(m_state->SetLocalDir(L"/"));
    // Sent without a condition, since nothing is supposed to happen that could be waited for.
    Key(WXK_F2);
    EXPECT_FALSE(m_tree->GetEditControl());
}

TEST_F(TreeWindow, DeleteAsksAndTheTabLeavesTheDirectoryWhateverTheAnswer) {
    // The link sits inside the directory to be deleted and points out of it, so a delete that
    // followed links would take the file in outside/keep as well.
    fs::create_directory_symlink(m_base + "outside/keep", m_base + "a/b/link");
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/b/")));

    m_answers.answer = false;
    // Waiting for the question count to reach one keeps the retry from pressing Delete again once
    // the question was asked.
    Key(WXK_DELETE, [&]() { return m_answers.questions.size() == 1; });
    ASSERT_EQ(m_answers.questions.size(), 1u);
    EXPECT_TRUE(fs::is_directory(m_base + "a/b")) << "No deletes nothing";
    EXPECT_TRUE(PumpUntil([&]() { return LocalDir() == Dir("a/"); })) << LocalDir();

    // Even the No moved the tab to the parent, so the directory has to be selected again before
    // the second try.
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/b/")));
    m_answers.answer = true;
    Key(WXK_DELETE, [&]() { return m_answers.questions.size() == 2; });
    EXPECT_EQ(m_answers.questions.size(), 2u);
    EXPECT_FALSE(fs::exists(m_base + "a/b"));
    EXPECT_TRUE(fs::exists(m_base + "outside/keep/precious")) << "a link is removed, never followed";
    EXPECT_TRUE(PumpUntil([&]() { return LocalDir() == Dir("a/"); })) << LocalDir();
    EXPECT_FALSE(m_tree->FindItem(Dir("a/b/")).IsOk());
    EXPECT_EQ(SelectedPath(), Dir("a/"));

    // The root is never deleted and asks nothing.
    ASSERT_TRUE(m_state->SetLocalDir(L"/"));
    Key(WXK_DELETE);
    EXPECT_EQ(m_answers.questions.size(), 2u);
    Screenshot("localtree_after_delete");
}

namespace {

// The shape below an item of a real tree: labels, "+" for a placeholder, "*" for the selection.
std::string DumpTree(wxTreeCtrl& tree, const wxTreeItemId& item) {
    std::string text = tree.GetItemText(item).utf8_string();
    if (item == tree.GetSelection())
        text += "*";
    std::string inner;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child; child = tree.GetNextChild(item, cookie))
        inner += tree.GetItemText(child).empty() ? std::string("+") : " " + DumpTree(tree, child);
    return inner.empty() ? text : text + "(" + inner + " )";
}

} // namespace

TEST_F(TreeWindow, ARefreshGivesTheTreeOfAFreshWindow) {
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/b/")));
    // Lists outside before the disk changes, so that the refresh has an expanded item to update
    // besides the selected path.
    m_tree->Expand(m_tree->FindItem(Dir("outside/")));
    fs::remove_all(m_base + "a/other");
    fs::create_directories(m_base + "a/Zeta/sub");
    fs::create_directories(m_base + "a/b/new");
    fs::create_directories(m_base + "outside/added");
    fs::create_directories(m_base + "c/later");
    m_state->RefreshLocal();
    const std::string refreshed = DumpTree(*m_tree, m_tree->FindItem(Dir("")));
    // The directory other is gone. Zeta, b and c each have something below them and show a
    // placeholder, while added and keep hold no directories and show none. Zeta precedes b because
    // upper case sorts first.
    EXPECT_EQ(refreshed, "root( a( Zeta(+ ) b*(+ ) ) c(+ ) outside( added keep ) )");

    auto* fresh = new CLocalTreeView(m_frame, wxID_ANY, m_state, &m_queue);
    // The second view was made after the tab had settled, so it needs a refresh to build its
    // items; outside is then expanded to match the first view.
    m_state->RefreshLocal();
    fresh->Expand(fresh->FindItem(Dir("outside/")));
    EXPECT_EQ(DumpTree(*fresh, fresh->FindItem(Dir(""))), refreshed);
    fresh->Destroy();
}

TEST_F(TreeWindow, UploadAndAddToQueueSendTheFolderBelowTheRemoteDirectory) {
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/b/")));
    // The selection is made the acting item before each command, because the menu commands work on
    // that item and not on whatever is selected. The event is handled before the call returns, so
    // the checks need no waiting.
    auto command = [&](const char* id) {
        ActOnSelection();
        wxCommandEvent event(wxEVT_MENU, XRCID(id));
        event.SetEventObject(m_tree);
        m_tree->GetEventHandler()->ProcessEvent(event);
    };
    command("ID_UPLOAD");
    EXPECT_TRUE(m_queue.folders.empty()) << "not connected";

    const CServerRecord server = MakeServer();
    // The tab is now connected but has no remote directory, so there is still nowhere to upload
    // to. Each refusal is tested with only one condition missing.
    m_state->SetServer(&server);
    command("ID_UPLOAD");
    EXPECT_TRUE(m_queue.folders.empty()) << "no remote directory shown";

    auto* listing = new CDirListing;
    listing->m_path = CServerPath(L"/pub/");
    m_state->SetRemoteDir(listing);
    command("ID_UPLOAD");
    command("ID_ADDTOQUEUE");
    ASSERT_EQ(m_queue.folders.size(), 2u);
    // Only the last part of the local path is carried over: a/b below /pub/ becomes /pub/b, with
    // no a in between. The two commands differ only in whether the transfer starts at once.
    EXPECT_EQ(m_queue.folders[0], L"start up " + Dir("a/b/") + L" -> /pub/b @127.0.0.1");
    EXPECT_EQ(m_queue.folders[1], L"queue up " + Dir("a/b/") + L" -> /pub/b @127.0.0.1");

    ASSERT_TRUE(m_state->SetLocalDir(L"/"));
    command("ID_UPLOAD");
    EXPECT_EQ(m_queue.folders.size(), 2u) << "the root is never uploaded";
}

TEST_F(TreeWindow, CreateDirectoryResolvesThePathAndMakesEveryLevel) {
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/")));
    // Done once for both rows: creating a directory leaves the acting item at a/, which the
    // offered name in the second round confirms.
    ActOnSelection();
    struct Case {
        std::string typed;
        const char* made;
    };
    // The first path climbs out of a and has to be resolved to c/x/y/z, of which only c exists, so
    // three levels must be made in one go. The second has no leading slash and ends up below a.
    const Case cases[] = {
        {m_base + "a/../c/x/y/z", "c/x/y/z"},
        {"rel/one", "a/rel/one"}, // relative to the item's directory
    };
    for (const Case& c : cases) {
        // Registered before the command is sent, because the dialog is modal and the command does
        // not return until it has been closed.
        WhenModalShown(L"Create directory", [&](wxDialog& dialog) {
            wxTextCtrl* field = XRCCTRL(dialog, "ID_STRING", wxTextCtrl);
            ASSERT_TRUE(field);
            EXPECT_EQ(field->GetValue(), Dir("a/") + L"New directory") << "the name is offered below the item";
            field->SetValue(wxString::FromUTF8(c.typed));
            CaptureScreen("localtree_mkdir");
            dialog.EndModal(wxID_OK);
        });
        wxCommandEvent command(wxEVT_MENU, XRCID("ID_MKDIR"));
        command.SetEventObject(m_tree);
        m_tree->GetEventHandler()->ProcessEvent(command);
        EXPECT_TRUE(fs::is_directory(m_base + c.made)) << c.typed;
    }
    EXPECT_EQ(LocalDir(), Dir("a/"));
    EXPECT_TRUE(m_tree->FindItem(Dir("c/")).IsOk());
    // Until it is opened, c shows just a placeholder for its new contents, so x can only be found
    // after this.
    m_tree->Expand(m_tree->FindItem(Dir("c/")));
    EXPECT_TRUE(m_tree->FindItem(Dir("c/x/")).IsOk()) << "the re-sync gave c its new child";
}

namespace {

// Runs an xdotool script on the test's display while the event loop keeps running, as a drag needs.
void XdotoolWhilePumping(const std::string& arguments, std::chrono::milliseconds timeout = 30s) {
    std::atomic<bool> done{false};
    // The shell call blocks until the script ends, so it gets a thread of its own. It touches no
    // window; event handling stays on the main thread, where wxWidgets needs it.
    std::thread runner([&]() {
        std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
        done = true;
    });
    PumpUntil([&]() { return done.load(); }, timeout);
    // Needed even after a timeout, as the thread refers to locals of this function. In that case
    // the wait goes on without handling events until the script has ended.
    runner.join();
}

std::string Point(const wxPoint& point) { return std::to_string(point.x) + " " + std::to_string(point.y); }

// The local list and the tree of one tab side by side, as the local pane shows them.
class PaneWindow : public TreeWindow {
protected:
    // Builds on the tree window and puts the list to the right of the tree. The layout has to be
    // redone before any screen position is taken from either control.
    void SetUp() override {
        TreeWindow::SetUp();
        m_list = new CLocalListView(m_frame, m_state, static_cast<CQueueTarget*>(nullptr));
        static_cast<wxBoxSizer*>(m_frame->GetSizer())->SetOrientation(wxHORIZONTAL);
        m_frame->GetSizer()->Add(m_list, 1, wxEXPAND);
        m_frame->SetSize(wxSize(900, 520));
        m_frame->Layout();
        m_state->RefreshLocal();
        // Open the shown directory's item, as a person would to see its folders.
        m_tree->Expand(m_tree->GetSelection());
        Wait(500ms);
    }

    wxPoint ListRowCentre(const wxString& name) {
        for (long row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row) == name) {
                wxRect rect;
                m_list->GetItemRect(row, rect);
                // Aims near the left end of the row so that the press lands on the name; the
                // middle of a wide row could miss it.
                return m_list->ClientToScreen(wxPoint(rect.x + 40, rect.y + rect.height / 2));
            }
        // Records the failure and carries on, as an assertion that returns early cannot be used in
        // a function with a result.
        ADD_FAILURE() << "no row " << name;
        return wxPoint();
    }
    // Gives screen coordinates, valid only as long as the tree is neither scrolled nor changed, so
    // ask for them right before the drag.
    wxPoint TreeItemCentre(const wxString& path) {
        const wxTreeItemId item = m_tree->FindItem(path);
        if (item.IsOk()) {
            m_tree->EnsureVisible(item);
            Wait(200ms);
        }
        wxRect rect;
        if (!item.IsOk() || !m_tree->GetBoundingRect(item, rect, true)) {
            ADD_FAILURE() << "no item " << path;
            return wxPoint();
        }
        return m_tree->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
    }
    // A drag as a hand makes it: press, leave the start slowly, travel, rest on the target, release; Shift
    // held over the target asks for a move.
    void Drag(const wxPoint& from, const wxPoint& to, bool move) {
        std::string script = "mousemove " + Point(from) + " sleep 0.3 mousedown 1 sleep 0.6 ";
        // Eight short steps end 24 pixels right and 16 down from the start, enough movement for
        // the press to be taken as a drag before the long way begins.
        for (int step = 1; step <= 8; ++step)
            script += "mousemove " + Point(from + wxPoint(step * 3, step * 2)) + " sleep 0.05 ";
        // Shift only once the drag runs: on the press it would extend the list's selection.
        if (move)
            script += "keydown shift ";
        // Multiplying before dividing keeps the integer steps exact at the end: for a distance of
        // 95 the third stop is 28 and the tenth is the full 95.
        for (int step = 1; step <= 10; ++step)
            script += "mousemove " + Point(from + (to - from) * step / 10) + " sleep 0.08 ";
        // Resting with small moves lets a loaded machine deliver the target's answers before the release.
        for (int wiggle = 0; wiggle < 4; ++wiggle)
            script += "sleep 0.3 mousemove " + Point(to + wxPoint(wiggle % 2 ? 2 : -2, 0)) + " ";
        script += "sleep 0.5 mouseup 1 sleep 0.3";
        // Shift is let go only after the button, so it still counts at the drop, and it is
        // released at all so that no later input finds it held down.
        if (move)
            script += " keyup shift";
        XdotoolWhilePumping(script);
        Wait(500ms);
    }

    CLocalListView* m_list = nullptr;
};

} // namespace

TEST_F(PaneWindow, AFileDraggedFromTheListOntoATreeFolderMovesThere) {
    WriteFileText(m_base + "report.txt", "dragged");
    m_state->RefreshLocal();
    // Waits for the list to be filled, since the row's position can be asked for only once the row
    // exists.
    ASSERT_TRUE(PumpUntil([&]() { return m_list->GetItemCount() > 1; }));
    Drag(ListRowCentre(L"report.txt"), TreeItemCentre(Dir("c/")), true);
    EXPECT_TRUE(PumpUntil([&]() { return FileExists(m_base + "c/report.txt"); }));
    EXPECT_FALSE(FileExists(m_base + "report.txt")) << "moved, not copied";
    EXPECT_EQ(LocalDir(), Dir("")) << "a drop does not change the directory";
    Screenshot("localtree_drop_from_list");

    // A folder dragged inside the tree onto another folder moves with its contents. Pressing on it made it
    // the tab's directory, so its item stays until a refresh after the tab went elsewhere.
    const wxPoint from = TreeItemCentre(Dir("c/"));
    const wxPoint to = TreeItemCentre(Dir("a/"));
    Drag(from, to, true);
    // On failure, the positions at the start and now are reported together with the tab's
    // directory, to tell a missed press from a tree that shifted during the drag.
    if (!PumpUntil([&]() { return FileExists(m_base + "a/c/report.txt"); })) {
        Screenshot("localtree_drag_inside_failed");
        ADD_FAILURE() << "drag " << Point(from) << " -> " << Point(to) << " now " << Point(TreeItemCentre(Dir("c/")))
                      << " tab " << LocalDir();
    }
    EXPECT_FALSE(fs::exists(m_base + "c"));
    ASSERT_TRUE(m_state->SetLocalDir(Dir("a/")));
    m_state->RefreshLocal();
    EXPECT_FALSE(m_tree->FindItem(Dir("c/")).IsOk());
    // Opening a lists what is on disk, which is where the moved folder must now turn up.
    m_tree->Expand(m_tree->GetSelection());
    EXPECT_TRUE(m_tree->FindItem(Dir("a/c/")).IsOk());
    Screenshot("localtree_drag_inside");
}

TEST_F(PaneWindow, FilesDroppedByAnotherProgramOntoATreeFolderAreCopied) {
    fs::create_directories(m_scratch.Path() + "/elsewhere");
    const std::string one = m_scratch.Path() + "/elsewhere/one.txt";
    const std::string two = m_scratch.Path() + "/elsewhere/two words.txt";
    WriteFileText(one, "1");
    WriteFileText(two, "2");
    // Worked out before the thread starts, because the controls may be asked only from the main
    // thread.
    const wxPoint target = TreeItemCentre(Dir("c/"));
    // The value -1 means still running; an exit status lies between 0 and 255 and can never be
    // mistaken for it.
    std::atomic<int> status{-1};
    std::thread source([&]() {
        // The quotes keep "two words.txt" together as one argument, which is the reason for the
        // space in that name.
        const std::string command = "/usr/bin/python3 '" + std::string(DRAGSRC_PATH) + "' " + Point(target) + " '" +
                                    one + "' '" + two + "' >/dev/null 2>&1";
        status = WEXITSTATUS(std::system(command.c_str()));
    });
    PumpUntil([&]() { return status.load() != -1; }, 60s);
    source.join();
    EXPECT_EQ(status.load(), 0) << "the drag stand-in saw no accepted drop";
    // No modifier key is held here, unlike in the drags above, and the files are expected to be
    // copied.
    EXPECT_TRUE(PumpUntil([&]() { return FileExists(m_base + "c/one.txt") && FileExists(m_base + "c/two words.txt"); }));
    EXPECT_TRUE(FileExists(one) && FileExists(two)) << "a copy leaves the sources";
    Screenshot("localtree_drop_from_other_program");
}

TEST_F(PaneWindow, TheTreeFollowsTheListIntoADirectory) {
    ASSERT_TRUE(PumpUntil([&]() { return m_list->GetItemCount() > 1; }));
    // The loop checks the directory before clicking again, since after a success the row a is no
    // longer in the list.
    for (int attempt = 0; attempt < 3 && m_list->GetCurrentDirectory() != Dir("a/"); ++attempt) {
        wxUIActionSimulator simulator;
        simulator.MouseMove(ListRowCentre(L"a"));
        Wait(300ms);
        simulator.MouseDblClick();
        PumpUntil([&]() { return m_list->GetCurrentDirectory() == Dir("a/"); }, 3s);
    }
    EXPECT_TRUE(PumpUntil([&]() { return SelectedPath() == Dir("a/"); })) << SelectedPath();
    EXPECT_EQ(m_list->GetCurrentDirectory(), Dir("a/"));
    Screenshot("localtree_follows_list");
}

namespace {


// A tab with a remote side and, beside its tree, a patch that drags remote entries of a server and directory
// as the remote list does; with ownDrag false the drag runs without this process's drag record, as one from
// another program that copied the payload would.
class RemoteDropWindow : public TreeWindow {
protected:
    void SetUp() override {
        TreeWindow::SetUp();
        // The base class has a member of the same name, hidden here by the frame of the tree
        // window, so it has to be named in full.
        CTabTest::m_frame.queueTarget = &m_queue;
        m_server = MakeServer();
        m_source = new wxWindow(m_frame, wxID_ANY, wxDefaultPosition, wxSize(120, 120));
        m_source->SetBackgroundColour(*wxBLUE);
        static_cast<wxBoxSizer*>(m_frame->GetSizer())->SetOrientation(wxHORIZONTAL);
        m_frame->GetSizer()->Insert(0, m_source, 0, wxALL, 10);
        m_frame->SetSize(wxSize(640, 520));
        m_frame->Layout();
        m_source->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
            // Motion events keep coming while the button is down, so the flag is set before the
            // drag starts and lets one drag through for each DropOn.
            if (!event.LeftIsDown() || m_dragging)
                return;
            m_dragging = true;
            CRemoteDataObject data(m_server, CServerPath(L"/pub/"));
            data.AddEntry(L"remote.bin", false, 10, false);
            // Built after the entry was added and before the drag begins, since the payload is
            // what the drop target receives.
            data.BuildPayload();
            // The record is filled in completely before the drag starts, because the drop is
            // handled while the drag call below is still running.
            if (m_ownDrag) {
                CDragDropManager* manager = CDragDropManager::Start();
                manager->m_sourceWindow = m_source;
                manager->m_server = m_server;
                manager->m_remoteDirectory = CServerPath(L"/pub/");
            }
            wxDropSource source(data, m_source);
            source.DoDragDrop(wxDrag_CopyOnly);
            // The drag call returns only once the drop is over, so the record lives for the whole
            // drag and is gone before the next one.
            if (m_ownDrag)
                CDragDropManager::Finish();
        });
        m_tree->Expand(m_tree->GetSelection());
        Wait(300ms);
    }

    void DropOn(const wxString& path) {
        // Allows the patch to start a new drag, and makes the check at the end speak about this
        // call alone.
        m_dragging = false;
        const wxTreeItemId item = m_tree->FindItem(path);
        ASSERT_TRUE(item.IsOk()) << path;
        m_tree->EnsureVisible(item);
        Wait(200ms);
        wxRect rect;
        ASSERT_TRUE(m_tree->GetBoundingRect(item, rect, true));
        // The patch is 120 pixels square, so this is its middle, and the first steps of the travel
        // are still above it while the press turns into a drag.
        const wxPoint from = m_source->ClientToScreen(wxPoint(60, 60));
        const wxPoint to = m_tree->ClientToScreen(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
        std::string script = "mousemove " + Point(from) + " sleep 0.3 mousedown 1 sleep 0.3 ";
        for (int step = 1; step <= 10; ++step)
            script += "mousemove " + Point(from + (to - from) * step / 10) + " sleep 0.08 ";
        for (int wiggle = 0; wiggle < 4; ++wiggle)
            script += "sleep 0.3 mousemove " + Point(to + wxPoint(wiggle % 2 ? 2 : -2, 0)) + " ";
        script += "sleep 0.5 mouseup 1 sleep 0.3";
        // A refusal's message box would wait for a click; the test's reporter records it instead.
        XdotoolWhilePumping(script);
        Wait(500ms);
        // Separates a drag that never began from one that was refused; without this, a test
        // expecting an empty queue could pass for the wrong reason.
        EXPECT_TRUE(m_dragging) << "the drag did not start";
    }

    CServerRecord m_server;
    wxWindow* m_source = nullptr;
    bool m_dragging = false;
    bool m_ownDrag = true;
};

} // namespace

TEST_F(RemoteDropWindow, RemoteEntriesAreTakenOnlyFromThisProcesssOwnDragOfTheTabsServer) {
    const wxString instances = L"Drag&drop between different instances of Wharfside has not been implemented yet.";
    const wxString servers = L"Drag&drop between different servers has not been implemented yet.";

    // No server in the tab yet.
    DropOn(Dir("c/"));
    // The message count goes up by one with each refusal, so the size checked after a drop shows
    // that this very drop complained, exactly once.
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages.back(), servers);

    m_state->SetServer(&m_server);
    // The same payload without this process's drag record: the process id in it proves nothing.
    m_ownDrag = false;
    DropOn(Dir("c/"));
    ASSERT_EQ(m_answers.messages.size(), 2u);
    EXPECT_EQ(m_answers.messages.back(), instances);
    EXPECT_TRUE(m_queue.queued.empty());

    // The tab's server under another user is another server.
    m_ownDrag = true;
    // Host and port are those of the dragged entries and only the user differs, so a comparison by
    // address alone would wrongly accept the drop.
    const CServerRecord other = MakeServer(L"127.0.0.1", 21, L"someone-else");
    m_state->SetServer(&other);
    DropOn(Dir("c/"));
    ASSERT_EQ(m_answers.messages.size(), 3u);
    EXPECT_EQ(m_answers.messages.back(), servers);
    EXPECT_TRUE(m_queue.queued.empty());

    m_state->SetServer(&m_server);
    DropOn(Dir("c/"));
    // The count stays at three: with the drag record present and the same server in the tab, the
    // drop goes through without a message and the entry is queued for c.
    EXPECT_EQ(m_answers.messages.size(), 3u);
    ASSERT_EQ(m_queue.queued.size(), 1u);
    EXPECT_EQ(m_queue.queued[0], Dir("c/remote.bin"));
    Screenshot("localtree_remote_drop");
}

} // namespace localtreeview_test
