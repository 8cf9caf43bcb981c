// The remote pane's list in a frame of its own over a tab with a scripted engine, under a private Xvfb.
#include "panes/filelistatusbar.h"
#include "panes/remotedatapayload.h"
#include "panes/remotelistview.h"
#include "state/queuetarget.h"
#include "tabtestsupport.h"
#include "windowtestsupport.h"

#include <wx/frame.h>
#include <wx/sizer.h>

namespace remotelistview_test {

using namespace std::chrono_literals;

namespace {

// Keeps the event loop running for the given time instead of sleeping, so pending events are
// handled. The limit lies a second beyond that time, so the condition ends the loop and not the
// timeout.
void Wait(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    Pump([&] { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

// Records texts instead of opening boxes, which would wait for a user. Questions get the preset
// answer, No unless a test changes it.
class CAskingReporter : public CMessageBoxReporter {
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

// A directory gets -1 as its size whatever is passed.
CDirentry Entry(const wxString& name, bool dir, std::int64_t size = 10) {
    CDirentry entry;
    entry.name = name;
    entry.flags = dir ? static_cast<std::uint32_t>(CDirentry::flag_dir) : 0u;
    entry.size = dir ? -1 : size;
    return entry;
}

// Gives each test a connected tab and a visible frame with the list and its status bar, but no
// listing yet; tests bring one in through Show. Rows are addressed by name through RowOf, since
// sorting and the parent row shift their numbers.
class RemoteListWindow : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        // Installed before the window exists, so no message can reach a real box.
        SetMessageReporter(&m_answers);
        m_state = NewTab();
        // The engine and the tab both have to count as connected before the list is built on top
        // of them.
        EngineOf(m_state).connected = true;
        m_server = MakeServer();
        m_state->SetServer(&m_server);
        m_window = new wxFrame(nullptr, wxID_ANY, L"Remote list", wxPoint(40, 40), wxSize(600, 500));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_list = new CRemoteListView(m_window, m_state, static_cast<CQueueTarget*>(nullptr));
        m_status = new CFilelistStatusBar(m_window);
        m_list->SetFilelistStatusBar(m_status);
        sizer->Add(m_list, 1, wxEXPAND);
        sizer->Add(m_status, 0, wxEXPAND);
        m_window->SetSizer(sizer);
        m_window->Show();
        // Positions and screenshots mean something only once the frame is really on the screen;
        // the wait after it lets layout and painting settle.
        ASSERT_TRUE(Pump([&] { return m_window->IsShownOnScreen(); }, 10s));
        Wait(300ms);
    }
    void TearDown() override {
        // Destroying a frame is deferred by wxWidgets until the event loop runs. The wait lets
        // that happen while the tab that the list refers to still exists, so it must come before
        // the base TearDown.
        m_window->Destroy();
        Wait(100ms);
        SetMessageReporter(nullptr);
        CTabTest::TearDown();
    }
    // The listing is handed to the tab and not deleted here. The wait gives the list time to take
    // it in before a test reads rows.
    void Show(const wxString& path, const std::vector<CDirentry>& entries) {
        auto* listing = new CDirListing;
        listing->m_path = CServerPath(path);
        listing->Assign(entries);
        listing->m_firstListTime = CSeqTime::Now();
        m_state->SetRemoteDir(listing);
        Wait(100ms);
    }
    // Compares the text shown in the first column and gives -1 for an absent name. Select passes
    // the result on unchecked, so its names must be in the list.
    long RowOf(const wxString& name) const {
        for (long row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetCellText(row, 0) == name)
                return row;
        return -1;
    }
    void Select(const std::vector<wxString>& names) {
        // Clearing first makes the selection exactly the given names; an empty vector leaves
        // nothing selected.
        m_list->ClearSelection();
        for (const wxString& name : names)
            m_list->SetSelection(RowOf(name), true);
    }
    // Returns a copy, so a sequence taken once stays the same while the engine receives more
    // commands.
    std::vector<int> Commands() const { return m_engines.at(m_state)->commandIds; }

    CAskingReporter m_answers;
    CContextState* m_state = nullptr;
    CServerRecord m_server;
    wxFrame* m_window = nullptr;
    CRemoteListView* m_list = nullptr;
    CFilelistStatusBar* m_status = nullptr;
};

} // namespace

TEST_F(RemoteListWindow, InfoTextsAndTheParentRow) {
    ASSERT_NE(m_list->GetInfoText(), nullptr);
    // SetUp has already given the tab a server; this text still stands as long as no listing was
    // shown.
    EXPECT_EQ(m_list->GetInfoText()->GetText(), L"Not connected to any server");
    EXPECT_EQ(m_list->GetInfoText()->GetPosition().y, 60);
    const int width = m_list->GetClientSize().GetWidth();
    const wxRect box = m_list->GetInfoText()->GetRect();
    // Both halves are rounded down to whole pixels, so a centred box may be off by one.
    EXPECT_LE(std::abs(box.x + box.width / 2 - width / 2), 1);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    SaveScreenshot(m_window, "remote-list-not-connected");

    Show(L"/", {});
    // An empty directory still has its parent row, even at the root, so the info text appears
    // together with one row.
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(m_list->GetCellText(0, 0), L"..");
    ASSERT_NE(m_list->GetInfoText(), nullptr);
    EXPECT_EQ(m_list->GetInfoText()->GetText(), L"Empty directory listing");
    EXPECT_GE(m_list->GetInfoText()->GetPosition().y, 60);
    SaveScreenshot(m_window, "remote-list-empty");

    Show(L"/pub", {Entry(L"b.txt", false, 1200), Entry(L"dir", true), Entry(L"A.bin", false, 3)});
    EXPECT_EQ(m_list->GetInfoText(), nullptr);
    std::vector<wxString> names;
    for (long row = 0; row < m_list->GetItemCount(); ++row)
        names.push_back(m_list->GetCellText(row, 0));
    // The entries were passed unsorted. The parent row comes first, then directories, then files
    // by name, so "dir" stands before "A.bin".
    EXPECT_EQ(names, (std::vector<wxString>{L"..", L"dir", L"A.bin", L"b.txt"}));
    EXPECT_EQ(m_list->GetCellText(0, 1), L"");
    EXPECT_EQ(m_list->GetCellText(1, 1), L"");
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);
}

TEST_F(RemoteListWindow, ContextMenuTableRowByRow) {
    using S = MenuEntryState;
    Show(L"/pub", {Entry(L"f1", false), Entry(L"f2", false), Entry(L"d1", true)});
    struct Case {
        std::vector<wxString> selected;
        S enter, download, rename, edit;
    };
    // Entering needs a single directory or the parent row, renaming a single entry other than the
    // parent. Editing takes several files but no directory: adding "d1" to "f2" turns it off while
    // download stays on.
    const Case cases[] = {
        {{}, S::removed, S::off, S::off, S::off},
        {{L".."}, S::on, S::off, S::off, S::off},
        {{L"f1"}, S::removed, S::on, S::on, S::on},
        {{L"f1", L"f2"}, S::removed, S::on, S::off, S::on},
        {{L"d1"}, S::on, S::on, S::on, S::off},
        {{L"d1", L"f2"}, S::removed, S::on, S::off, S::off},
    };
    for (const Case& c : cases) {
        Select(c.selected);
        const RemoteMenuDecision d = m_list->DecideMenu();
        EXPECT_EQ(std::vector<S>({d.enter, d.download, d.rename, d.edit}),
                  std::vector<S>({c.enter, c.download, c.rename, c.edit}))
            << c.selected.size();
    }
    // The local directory unset: no downloads.
    EXPECT_EQ(m_list->DecideMenu().download, m_state->GetLocalDir().IsWriteable() ? S::on : S::off);
    // Not connected: ID_ENTER removed, everything else off.
    m_state->SetServer(nullptr);
    Select({L"d1"});
    const RemoteMenuDecision off = m_list->DecideMenu();
    EXPECT_EQ(off.enter, S::removed);
    EXPECT_EQ(off.refresh, S::off);
    EXPECT_EQ(off.mkdir, S::off);
}

TEST_F(RemoteListWindow, DroppedRemoteEntriesAreMovedByRenamesAndOneListing) {
    Show(L"/pub", {Entry(L"a.txt", false), Entry(L"sub", true), Entry(L"target", true)});
    // Everything below is counted from here, as the engine may have received commands before.
    const std::size_t before = Commands().size();

    // Refusals first: nothing is queued for any of them.
    CRemoteDataPayload same(m_server, CServerPath(L"/pub"));
    same.AddEntry(L"a.txt", false, 10, false);
    EXPECT_FALSE(CRemoteListViewDropTarget::MoveRemoteEntries(m_list, same, wxString()));
    // Dragging "pub" out of "/" onto "target" would move /pub into /pub/target, below itself.
    CRemoteDataPayload parent(m_server, CServerPath(L"/"));
    parent.AddEntry(L"pub", true, -1, false);
    EXPECT_FALSE(CRemoteListViewDropTarget::MoveRemoteEntries(m_list, parent, L"target"));
    EXPECT_EQ(m_answers.messages, (std::vector<wxString>{L"Source and target of the drop operation are identical",
                                                         L"A directory cannot be dragged into one of its "
                                                         L"subdirectories."}));
    // A name the cached target listing holds asks first; No queues nothing.
    CDirListing cached;
    cached.m_path = CServerPath(L"/pub/target");
    cached.Assign(std::vector<CDirentry>{Entry(L"b.bin", false)});
    // The target is not the shown directory, so its names can only come from the engine's cache,
    // filed here under the path of the target.
    EngineOf(m_state).cache[L"/pub/target"] = cached;
    CRemoteDataPayload clash(m_server, CServerPath(L"/other"));
    clash.AddEntry(L"b.bin", false, 5, false);
    EXPECT_FALSE(CRemoteListViewDropTarget::MoveRemoteEntries(m_list, clash, L"target"));
    EXPECT_EQ(m_answers.questions, (std::vector<wxString>{L"Target filename already exists, really continue?"}));
    // Commands arrive through the event loop; without this wait the count could be compared before
    // a wrongly queued one shows up.
    Wait(100ms);
    EXPECT_EQ(Commands().size(), before);

    // Two entries of /other dropped onto "target": two renames, then a listing of the shown directory.
    CRemoteDataPayload moved(m_server, CServerPath(L"/other"));
    moved.AddEntry(L"x.txt", false, 5, false);
    moved.AddEntry(L"y", true, -1, false);
    EXPECT_TRUE(CRemoteListViewDropTarget::MoveRemoteEntries(m_list, moved, L"target"));
    // Three more commands are due, one rename for each of the two entries and one listing. This is
    // an ASSERT because the slice below starts at "before".
    ASSERT_TRUE(Pump([&] { return Commands().size() >= before + 3; }, 5s)) << EngineOf(m_state).Log();
    const std::vector<int> ids = Commands();
    EXPECT_EQ(std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(before), ids.end()),
              (std::vector<int>{9, 9, 4}));
    // The listing is for the directory on display, not for the target the entries went to.
    EXPECT_EQ(EngineOf(m_state).listPaths.back(), L"/pub");

    // Onto "..": the parent of the shown directory.
    Show(L"/pub", {Entry(L"a.txt", false), Entry(L"sub", true), Entry(L"target", true)});
    // The target is "/", the parent of /pub, and differs from the source /pub/sub, so the move is
    // not refused as identical.
    CRemoteDataPayload up(m_server, CServerPath(L"/pub/sub"));
    up.AddEntry(L"z.txt", false, 5, false);
    EXPECT_TRUE(CRemoteListViewDropTarget::MoveRemoteEntries(m_list, up, L".."));
    // One rename and one listing are added to the three commands from before, which makes five.
    ASSERT_TRUE(Pump([&] { return Commands().size() >= before + 5; }, 5s)) << EngineOf(m_state).Log();
}

TEST_F(RemoteListWindow, LargeListingUpdatedInPlaceKeepsTheSelectionOfMovedRows) {
    // Only even numbers are used, from file000 to file400, which leaves a gap for file001 near the
    // top.
    std::vector<CDirentry> entries;
    for (int i = 0; i < 201; ++i)
        entries.push_back(Entry(wxString::Format(L"file%03d", i * 2), false, i));
    Show(L"/pub", entries);
    Select({L"file010", L"file300"});
    // Starts from a copy of the current listing, so path and times carry over and the listing on
    // display is not altered under the list.
    auto* updated = new CDirListing(*m_state->GetRemoteListing());
    entries.push_back(Entry(L"file001", false, 7));
    updated->Assign(entries);
    updated->m_flags = LISTING_FILE_ADDED;
    m_state->SetRemoteDir(updated, true);
    Wait(100ms);
    EXPECT_EQ(m_list->GetItemCount(), 203);
    // Row 0 is the parent and row 1 file000, so the new file takes row 2 and everything after it
    // moves down: file010 goes from row 6 to 7. A selection kept by row number would now be on
    // file008.
    EXPECT_EQ(RowOf(L"file001"), 2);
    std::vector<wxString> selected;
    for (long row = m_list->GetFirstSelected(); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        selected.push_back(m_list->GetCellText(row, 0));
    EXPECT_EQ(selected, (std::vector<wxString>{L"file010", L"file300"}));
    // The status bar counts files without the parent row, one less than the 203 items in the list.
    EXPECT_EQ(m_status->Counts().fileCount, 202);
    SaveScreenshot(m_window, "remote-list-updated-in-place");
}

} // namespace remotelistview_test
