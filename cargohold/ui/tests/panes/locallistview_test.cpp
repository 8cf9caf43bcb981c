// The local pane's list in a frame of its own over a temporary folder, driven by the mouse and keys through
// the toolkit's simulator under the private display and window manager of these tests.
#include "app/messagebox.h"
#include "app/options.h"
#include "app/optiontable.h"
#include "app/sizeformatting.h"
#include "panes/filelistatusbar.h"
#include "panes/locallistview.h"
#include "panes/remotedatapayload.h"
#include "state/listingcomparer.h"
#include "state/queuetarget.h"
#include "tabtestsupport.h"
#include "windowtestsupport.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/image.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace locallistview_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keeps events flowing for the given time instead of sleeping, so the windows go on working. The
// condition turns true at the deadline; the extra second keeps the timeout from cutting in first.
void Settle(std::chrono::milliseconds time = 300ms) {
    const auto until = std::chrono::steady_clock::now() + time;
    Pump([&] { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

// Records what the list hands to the queue.
class CRecordingQueue final : public CQueueTarget {
public:
    // One record for the three kinds of call, kept in the order they arrive. A size of -1 marks
    // the kinds that carry none.
    struct Call {
        wxString what; // "file", "folder", "commit"
        bool queueOnly = false;
        wxString local;
        wxString remote;
        std::int64_t size = -1;
    };
    void QueueFile(bool queueOnly, bool, const wxString& localFile, const wxString&, const CLocalPathName& localPath,
                   const CServerPath& remotePath, const CServerRecord&, std::int64_t size) override {
        // The local side is the full file path, but the remote side is only the target folder.
        calls.push_back({L"file", queueOnly, localPath.GetPath() + localFile, remotePath.GetPath(), size});
    }
    void QueueFolder(bool queueOnly, bool, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord&) override {
        calls.push_back({L"folder", queueOnly, localPath.GetPath(), remotePath.GetPath(), -1});
    }
    void QueueFiles(bool, const CLocalPathName&, const CRemoteDataPayload&) override {}
    // The start flag is stored inverted: CommitQueuedItems(true) is recorded with queueOnly false.
    void CommitQueuedItems(bool start) override { calls.push_back({L"commit", !start, wxString(), wxString(), -1}); }
    wxString ReplaceInvalidCharacters(const wxString& name) { return name; }

    std::vector<Call> calls;
};

// Takes the place of the message boxes: each text is stored and a question is answered at once
// from the answer field, so no modal box holds up a test. Until a test sets it, the answer is No.
class CAnswers : public CMessageBoxReporter {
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

// Puts a real list and status bar in a frame over a folder with known contents. Input goes through
// the simulated mouse and keyboard, so the tests pump events and wait for a result instead of
// expecting it right after a click.
class LocalListWindow : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        SetMessageReporter(&m_answers);
        m_dir = m_temp.Path() + "/pane";
        fs::create_directories(m_dir + "/sub");
        // The number in the name gives the size: file07.txt holds 700 bytes, file00.txt none, and
        // all twelve together 100 * (0 + 1 + ... + 11) = 6600. The leading zero makes the order by
        // name the order by number.
        for (int i = 0; i < 12; ++i)
            WriteFileText(m_dir + "/file" + (i < 10 ? "0" : "") + std::to_string(i) + ".txt",
                          std::string(static_cast<std::size_t>(i) * 100, 'x'));
        m_state = NewTab();
        ASSERT_TRUE(m_state->SetLocalDir(wxString::FromUTF8(m_dir)));
        m_frame = new wxFrame(nullptr, wxID_ANY, L"Local list", wxPoint(40, 40), wxSize(600, 560));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_list = new CLocalListView(m_frame, m_state, &m_queue);
        m_status = new CFilelistStatusBar(m_frame);
        // Joined before RefreshLocal below, so the status bar is in place when the folder is read
        // again and counted.
        m_list->SetFilelistStatusBar(m_status);
        sizer->Add(m_list, 1, wxEXPAND);
        sizer->Add(m_status, 0, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
        m_state->RefreshLocal();
        // Positions on the screen mean nothing until the frame is really shown, and the simulator
        // works with screen positions.
        ASSERT_TRUE(Pump([&] { return m_frame->IsShownOnScreen(); }, 10s));
        Settle(500ms);
    }
    void TearDown() override {
        // Destroy only schedules a top level window for deletion, so events are pumped to let the
        // frame and its list go before the reporter is unset and the base class cleans up.
        m_frame->Destroy();
        Settle(100ms);
        SetMessageReporter(nullptr);
        CTabTest::TearDown();
    }

    // Looks the row up afresh by name, since sorting, refreshing and deleting shift the numbers.
    // The -1 for an absent name also serves the tests as the sign that an entry has gone.
    long RowOf(const wxString& name) const {
        for (long row = 0; row < m_list->GetItemCount(); ++row) {
            const CLocalFileData* data = m_list->GetData(row);
            if (data && data->name == name)
                return row;
        }
        return -1;
    }
    // The middle of the row's name, on the screen.
    wxPoint RowPoint(long row) const {
        wxRect rect;
        EXPECT_TRUE(m_list->GetItemRect(row, rect, wxLIST_RECT_LABEL));
        // Twenty pixels in from the label's left edge keeps the point on the text of a short name
        // such as "sub", where the middle of a wide column would be blank.
        return m_list->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
    }
    void Click(long row, int modifierKey = 0) {
        wxUIActionSimulator simulator;
        // A loaded display server may still be placing the frame: move again until the pointer rests on the
        // row's current place, so the click cannot land on the row above.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const wxPoint target = RowPoint(row);
            simulator.MouseMove(target);
            Pump([&] { return wxGetMousePosition() == target; }, 2s);
            Settle(100ms);
            // Stops only if the row stayed where it was while the pointer travelled; otherwise the
            // next attempt aims at the new place. After five attempts the click is made anyway.
            if (RowPoint(row) == target && wxGetMousePosition() == target)
                break;
        }
        // The key goes down before the click and up after it, with a pause each time, so the list
        // sees the modifier as held when the click arrives.
        if (modifierKey) {
            simulator.KeyDown(modifierKey);
            Settle(50ms);
        }
        simulator.MouseClick();
        Settle(150ms);
        if (modifierKey) {
            simulator.KeyUp(modifierKey);
            Settle(50ms);
        }
    }
    // The simulated key goes to whichever window has the focus. Tests therefore click a row first,
    // or wait for the edit control, before they call this.
    void PressKey(int key, int modifierKey = 0) {
        wxUIActionSimulator simulator;
        if (modifierKey) {
            simulator.KeyDown(modifierKey);
            Settle(50ms);
        }
        simulator.Char(key);
        Settle(200ms);
        if (modifierKey) {
            simulator.KeyUp(modifierKey);
            Settle(50ms);
        }
    }
    bool StatusIs(const wxString& text) {
        // The text may change some time after the input that caused it, so it is polled for up to
        // five seconds; false means it did not turn up.
        return Pump([&] { return m_status->GetStatusText() == text; }, 5s);
    }
    // Drags the row of name onto the row of onto with the mouse (Shift held: a move). The toolkit's drag runs a
    // loop of its own inside the event pumping (and inside whatever handler started it), so the pointer is
    // moved by xdotool from a thread while this one pumps.
    void DragOntoRow(const wxString& name, const wxString& onto, bool shift) {
        // Selects the dragged row alone and leaves the list settled, so that both points below are
        // taken from its final layout.
        Click(RowOf(name));
        const wxPoint from = RowPoint(RowOf(name));
        const wxPoint to = RowPoint(RowOf(onto));
        // All steps go into one xdotool command line, with pauses between them so that the toolkit
        // can handle each motion before the next.
        std::string script = "xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                             " sleep 0.2 mousedown 1 sleep 0.2";
        for (int step = 1; step <= 10; ++step) {
            // Multiplying before dividing keeps the rounding from adding up: a distance of 95
            // pixels gives offsets 9, 19, 28 and so on, and the tenth step is exactly 95.
            const wxPoint p = from + (to - from) * step / 10;
            script += " mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " sleep 0.08";
        }
        if (shift)
            script += " keydown shift sleep 0.2";
        // The last small move gives the drag a motion event with Shift already down. The button is
        // released before Shift, so the drop itself still happens with the key held.
        script += " mousemove " + std::to_string(to.x + 2) + " " + std::to_string(to.y) + " sleep 0.3 mouseup 1";
        if (shift)
            script += " sleep 0.2 keyup shift";
        // Written by the driver thread and read by the pumping loop, hence atomic.
        std::atomic<bool> done{false};
        std::thread driver([&] {
            std::system(script.c_str());
            done = true;
        });
        EXPECT_TRUE(Pump([&] { return done.load(); }, 30s)) << name;
        // The thread uses script and done by reference, so it has to end before they go out of
        // scope, even when the wait above timed out.
        driver.join();
    }
    // The search runs forward from the first selected row, so the numbers come back in ascending
    // order and front() is the topmost selected row.
    std::vector<long> Selected() const {
        std::vector<long> rows;
        for (long row = m_list->GetFirstSelected(); row != -1;
             row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.push_back(row);
        return rows;
    }

    std::string m_dir;
    CContextState* m_state = nullptr;
    wxFrame* m_frame = nullptr;
    CLocalListView* m_list = nullptr;
    CFilelistStatusBar* m_status = nullptr;
    // The list gets the address of this queue and the message reporter that of m_answers, so both
    // have to outlive the frame, which TearDown destroys first.
    CRecordingQueue m_queue;
    CAnswers m_answers;
};

} // namespace

TEST_F(LocalListWindow, ShiftClickCountsTenFilesAndCtrlASkipsTheParentRow) {
    // The ".." row is counted neither as a file nor as a directory.
    EXPECT_TRUE(StatusIs(L"12 files and 1 directory. Total size: " + FormatSize(6600, true)));
    ASSERT_EQ(m_list->GetData(0)->name, L"..");
    ASSERT_EQ(m_list->GetData(1)->name, L"sub");

    Click(RowOf(L"file00.txt"));
    EXPECT_TRUE(StatusIs(L"Selected 1 file. Total size: " + FormatSize(0, true)));
    Click(RowOf(L"file09.txt"), WXK_SHIFT);
    // The range runs from file00.txt to file09.txt: 0 + 100 + ... + 900 = 4500 bytes.
    EXPECT_TRUE(StatusIs(L"Selected 10 files. Total size: " + FormatSize(4500, true))) << m_status->GetStatusText();
    EXPECT_EQ(Selected().size(), 10u);
    CaptureScreen("local-list-shift-click");

    // A plain click clears the range without the toolkit saying so.
    Click(RowOf(L"file03.txt"));
    EXPECT_TRUE(StatusIs(L"Selected 1 file. Total size: " + FormatSize(300, true))) << m_status->GetStatusText();

    PressKey('A', WXK_CONTROL);
    EXPECT_TRUE(StatusIs(L"Selected 12 files and 1 directory. Total size: " + FormatSize(6600, true)))
        << m_status->GetStatusText();
    const std::vector<long> all = Selected();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), 1) << "\"..\" stays unselected";
    // Twelve files and "sub" make thirteen; with ".." it would be fourteen.
    EXPECT_EQ(all.size(), 13u);
    CaptureScreen("local-list-ctrl-a");
}

TEST_F(LocalListWindow, AHeaderClickMovesTheSortArrow) {
    // The image the header draws for a column (its sort arrow), as the toolkit holds it.
    auto arrow = [&](int column) {
        wxListItem item;
        // The mask names the part of the column that is asked for. The column number is an
        // identifier, which has to be turned into its present position first.
        item.SetMask(wxLIST_MASK_IMAGE);
        m_list->GetColumn(m_list->GetColumnPosition(column), item);
        return item.GetImage();
    };
    // What the screen shows of the name column's header (its label and arrow), from a picture of the screen.
    auto nameHeader = [&]() {
        // Four pixels less than the column, starting two pixels in, keeps the strip clear of the
        // column's edges, so a change in it comes from the label or the arrow.
        const int width = m_list->GetColumnWidth(m_list->GetColumnPosition(0)) - 4;
        const int height = 16;
        const wxPoint origin = m_list->ClientToScreen(wxPoint(2, 2));
        const std::string path = m_temp.Path() + "/screen.png";
        // Captures the whole screen with an outside program. A failure gives an empty string,
        // which the check of withArrow further down turns into a failed test.
        if (std::system(("import -window root '" + path + "'").c_str()) != 0)
            return std::string();
        // PNG support may already be registered in this process, so it is added only if absent.
        // wxImage takes over the handler and deletes it.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        wxImage screen;
        if (!screen.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
            return std::string();
        const wxImage part = screen.GetSubImage(wxRect(origin, wxSize(width, height)));
        // Three bytes per pixel, red, green and blue, so comparing two of these strings compares
        // the pictures pixel by pixel.
        return std::string(reinterpret_cast<const char*>(part.GetData()), static_cast<std::size_t>(width * height * 3));
    };
    ASSERT_EQ(m_list->GetSortColumn(), 0);
    ASSERT_NE(arrow(0), -1);
    CaptureScreen("local-list-sorted-by-name");
    // Has to be taken before the click, while the list is still sorted by name.
    const std::string withArrow = nameHeader();
    wxUIActionSimulator simulator;
    // The second column begins where the first ends, so thirty pixels further lies within its
    // header.
    const wxPoint target = m_list->ClientToScreen(wxPoint(m_list->GetColumnWidth(0) + 30, 8));
    simulator.MouseMove(target);
    Pump([&] { return wxGetMousePosition() == target; }, 2s);
    simulator.MouseClick();
    ASSERT_TRUE(Pump([&] { return m_list->GetSortColumn() == 1; }, 10s)) << "the click on Filesize did not sort";
    EXPECT_EQ(arrow(0), -1) << "the name column kept its arrow";
    EXPECT_NE(arrow(1), -1) << "Filesize shows no arrow";
    // Asks the list for its own idea of the icon, beside what the toolkit holds.
    EXPECT_EQ(m_list->GetHeaderIconIndex(m_list->GetColumnPosition(0)), -1);
    // On the screen too: the name column's header loses its arrow.
    ASSERT_FALSE(withArrow.empty());
    // The repaint can come later than the change of sort column, so the picture is taken again
    // until it differs.
    EXPECT_TRUE(Pump([&] { return nameHeader() != withArrow; }, 5s)) << "the arrow stays drawn on Filename";
    CaptureScreen("local-list-sorted-by-size");
}

TEST_F(LocalListWindow, ColumnSetupDialogHidesAndMoves) {
    // Sorting by column 3 puts the arrow on the column that the dialog is about to move; its index
    // is kept to see whether it travels along.
    m_list->SortList(3, 0, false);
    const int arrow = m_list->GetHeaderIconIndex(m_list->GetColumnPosition(3));
    EXPECT_NE(arrow, -1);
    bool shown = false;
    // Registered before the click that opens the dialog, since the dialog is worked on while its
    // modal loop runs.
    WhenModalShown(L"Column setup", [&](wxDialog& dialog) {
        shown = true;
        CaptureScreen("local-list-column-setup");
        auto* list = XRCCTRL(dialog, "ID_ACTIVE", wxCheckListBox);
        auto* up = XRCCTRL(dialog, "ID_UP", wxButton);
        ASSERT_TRUE(list && up);
        ASSERT_EQ(list->GetCount(), 4u);
        list->SetSelection(3);
        // Setting the selection from code sends no event, so one is made by hand to let the dialog
        // bring its buttons up to date.
        wxCommandEvent select(wxEVT_LISTBOX, list->GetId());
        select.SetInt(3);
        list->ProcessWindowEvent(select);
        // The entry starts at index 3 and goes to 2 and then 1. There the button is disabled and
        // the loop ends on its third pass, as the first place is reserved. The order is now 0, 3,
        // 1, 2 by column identifier.
        for (int i = 0; i < 3; ++i) {
            if (!up->IsEnabled())
                break;
            wxCommandEvent press(wxEVT_BUTTON, up->GetId());
            press.SetEventObject(up);
            up->ProcessWindowEvent(press);
        }
        EXPECT_EQ(list->GetString(1), L"Last modified") << "nothing moves above the second place";
        EXPECT_FALSE(up->IsEnabled());
        list->Check(3, false); // "Filetype", now last
        dialog.EndModal(wxID_OK);
    });
    // A right click on the header opens it.
    wxUIActionSimulator simulator;
    simulator.MouseMove(m_list->ClientToScreen(wxPoint(40, 8)));
    Settle(100ms);
    simulator.MouseClick(wxMOUSE_BTN_RIGHT);
    EXPECT_TRUE(Pump([&] { return shown; }, 10s));
    // The dialog's answer reaches the columns after it closed.
    EXPECT_TRUE(Pump([&] { return m_list->GetColumnCount() == 3; }, 10s));
    // With column 2 hidden, the visible order is 0, 3, 1, which the next two checks read by
    // position.
    EXPECT_EQ(m_list->GetColumnCount(), 3);
    EXPECT_EQ(m_list->GetColumnId(1), 3);
    EXPECT_EQ(m_list->GetColumnId(2), 1);
    EXPECT_EQ(m_list->GetHeaderIconIndex(m_list->GetColumnPosition(3)), arrow) << "the sort arrow moved along";
    m_list->StoreColumnLayout(OPTION_LOCALFILELIST_COLUMN_WIDTHS, OPTION_LOCALFILELIST_COLUMN_SHOWN,
                              OPTION_LOCALFILELIST_COLUMN_ORDER);
    // One digit per column identifier, not per position: the 0 in third place is column 2,
    // "Filetype".
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_LOCALFILELIST_COLUMN_SHOWN), L"1101");
    // Gives the position of each column, by identifier: column 0 is at 0, column 1 at 2, column 2
    // at 3 and column 3 at 1. The hidden column keeps its position too.
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_LOCALFILELIST_COLUMN_ORDER), L"0,2,3,1");
    CaptureScreen("local-list-columns-after-setup");
}

TEST_F(LocalListWindow, RefreshKeepsSelectionPastADeletedEntryAndUpdateEntry) {
    Click(RowOf(L"file02.txt"));
    Click(RowOf(L"file03.txt"), WXK_CONTROL);
    Click(RowOf(L"file05.txt"), WXK_CONTROL);
    ASSERT_EQ(Selected().size(), 3u);
    // Removes the middle one of the three selected files. A selection kept by row number would
    // slide on to the wrong file here, so the names are compared afterwards.
    fs::remove(m_dir + "/file03.txt");
    m_state->RefreshLocal();
    EXPECT_TRUE(Pump([&] { return RowOf(L"file03.txt") == -1; }, 10s));
    std::vector<wxString> names;
    for (long row : Selected())
        names.push_back(m_list->GetData(row)->name);
    EXPECT_EQ(names, (std::vector<wxString>{L"file02.txt", L"file05.txt"}));
    // 200 + 500 bytes; the 300 of the deleted file are no longer counted.
    EXPECT_TRUE(StatusIs(L"Selected 2 files. Total size: " + FormatSize(700, true))) << m_status->GetStatusText();

    // A new file appears at its place; the rows below keep their selection.
    WriteFileText(m_dir + "/file025.txt", "new");
    // Announces a single entry instead of refreshing the folder, which takes the list through its
    // update of one row.
    m_state->NotifyHandlers(STATENOTIFY_LOCAL_DIR_ENTRY, L"file025.txt");
    EXPECT_TRUE(Pump([&] { return RowOf(L"file025.txt") != -1; }, 10s));
    // The names differ first after "file02", where the dot sorts before the 5, so the new file
    // comes right behind file02.txt.
    EXPECT_EQ(RowOf(L"file025.txt"), RowOf(L"file02.txt") + 1);
    names.clear();
    for (long row : Selected())
        names.push_back(m_list->GetData(row)->name);
    EXPECT_EQ(names, (std::vector<wxString>{L"file02.txt", L"file05.txt"}));
    // A vanished entry's row goes.
    fs::remove(m_dir + "/file05.txt");
    m_state->NotifyHandlers(STATENOTIFY_LOCAL_DIR_ENTRY, L"file05.txt");
    // Checked without pumping: the row has to be gone by the time NotifyHandlers returns.
    EXPECT_EQ(RowOf(L"file05.txt"), -1);
    EXPECT_TRUE(StatusIs(L"Selected 1 file. Total size: " + FormatSize(200, true))) << m_status->GetStatusText();

    // A directory that cannot be opened leaves only ".." and no counts.
    fs::permissions(m_dir + "/sub", fs::perms::none);
    // Root can open a directory whatever its permissions say, so the refusal can only be tested as
    // another user.
    const bool root = getuid() == 0;
    if (!root) {
        EXPECT_FALSE(m_list->ShowDirectory(wxString::FromUTF8(m_dir + "/sub/")));
        EXPECT_EQ(m_list->GetItemCount(), 1);
        EXPECT_TRUE(StatusIs(L"Empty directory."));
    }
    // A folder that does not exist has to end in the same state as one that may not be opened.
    EXPECT_FALSE(m_list->ShowDirectory(wxString::FromUTF8(m_dir + "/missing/")));
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(m_list->GetData(0)->name, L"..");
    EXPECT_TRUE(StatusIs(L"Empty directory."));
    // Gives the access back, so that a later walk through the temporary folder can enter "sub"
    // again.
    fs::permissions(m_dir + "/sub", fs::perms::owner_all);
}

TEST_F(LocalListWindow, DeleteAsksAndRenameNeverReplaces) {
    Click(RowOf(L"file01.txt"));
    m_answers.answer = false;
    PressKey(WXK_DELETE);
    // One question for one key press. The answer was No, so the file and its selection have to
    // stay, as the second Delete below relies on the same row without another click.
    EXPECT_EQ(m_answers.questions.size(), 1u);
    EXPECT_TRUE(fs::exists(m_dir + "/file01.txt")) << "No deletes nothing";
    m_answers.answer = true;
    PressKey(WXK_DELETE);
    EXPECT_TRUE(Pump([&] { return !fs::exists(m_dir + "/file01.txt"); }, 5s));
    EXPECT_TRUE(Pump([&] { return RowOf(L"file01.txt") == -1; }, 5s));

    // F2, a taken name and Return: the rename is refused, both files stay.
    Click(RowOf(L"file02.txt"));
    PressKey(WXK_F2);
    // The edit control appears some time after F2, and the next line uses it, so its absence ends
    // the test.
    ASSERT_TRUE(Pump([&] { return m_list->GetEditControl() != nullptr; }, 5s));
    m_list->GetEditControl()->SetValue(L"file04.txt");
    PressKey(WXK_RETURN);
    EXPECT_TRUE(Pump([&] { return m_list->GetEditControl() == nullptr; }, 5s));
    // The sizes tell the files apart: 200 bytes under the old name and 400 under the taken one
    // show that neither was overwritten.
    EXPECT_EQ(ReadFileText(m_dir + "/file02.txt"), std::string(200, 'x'));
    EXPECT_EQ(ReadFileText(m_dir + "/file04.txt"), std::string(400, 'x'));
    EXPECT_NE(RowOf(L"file02.txt"), -1);
}

TEST_F(LocalListWindow, UploadsGoToTheQueue) {
    Click(RowOf(L"file02.txt"));
    PressKey(WXK_DOWN, WXK_ALT);
    EXPECT_TRUE(m_queue.calls.empty()) << "no server: only the bell";

    const CServerRecord server = MakeServer();
    m_state->SetServer(&server);
    // An upload needs a server and a remote folder. The listing carries only a path, as that is
    // all the target is built from.
    CDirListing* listing = new CDirListing;
    listing->m_path.SetPath(L"/remote");
    m_state->SetRemoteDir(listing);
    Click(RowOf(L"sub"));
    Click(RowOf(L"file02.txt"), WXK_CONTROL);
    PressKey(WXK_DOWN, WXK_ALT);
    // Two selected rows and one closing commit. The calls follow the row order, so "sub" in row 1
    // comes before file02.txt.
    ASSERT_EQ(m_queue.calls.size(), 3u);
    EXPECT_EQ(m_queue.calls[0].what, L"folder");
    // A folder is queued with its own name added to the remote path, while a file is queued with
    // the folder it goes into.
    EXPECT_EQ(m_queue.calls[0].remote, L"/remote/sub");
    EXPECT_EQ(m_queue.calls[1].what, L"file");
    EXPECT_EQ(m_queue.calls[1].local, wxString::FromUTF8(m_dir + "/file02.txt"));
    EXPECT_EQ(m_queue.calls[1].size, 200);
    EXPECT_EQ(m_queue.calls[2].what, L"commit");
    EXPECT_FALSE(m_queue.calls[2].queueOnly);

    // A double click on a file with "File doubleclock action" 1 queues it only, then starts the commit.
    COptions::Instance()->SetOptionNumber(OPTION_DOUBLECLICK_ACTION_FILE, 1);
    m_queue.calls.clear();
    Click(RowOf(L"file03.txt"));
    // Activates the row directly instead of simulating the double click, so the result does not
    // depend on click timing.
    m_list->ActivateRow(RowOf(L"file03.txt"));
    ASSERT_EQ(m_queue.calls.size(), 2u);
    EXPECT_TRUE(m_queue.calls[0].queueOnly);
    EXPECT_EQ(m_queue.calls[1].what, L"commit");
    EXPECT_FALSE(m_queue.calls[1].queueOnly);
}

TEST_F(LocalListWindow, FilesDraggedOntoASubdirectoryRowAreCopiedOrMoved) {
    struct Case {
        const char* file;
        int modifierKey; // Shift asks the toolkit for a move
        bool moved;
    };
    // Each case has its own file, so what the copy leaves in "sub" cannot pass for the result of
    // the move.
    const Case cases[] = {{"file04.txt", 0, false}, {"file06.txt", WXK_SHIFT, true}};
    for (const Case& c : cases) {
        DragOntoRow(wxString::FromUTF8(c.file), L"sub", c.modifierKey != 0);
        const std::string target = m_dir + "/sub/" + c.file;
        EXPECT_TRUE(Pump([&] { return fs::exists(target); }, 10s)) << c.file;
        // A copy leaves the source in place and a move takes it away, so the source exists exactly
        // when moved is false.
        EXPECT_EQ(fs::exists(m_dir + "/" + c.file), !c.moved) << c.file;
    }
    CaptureScreen("local-list-after-drop");
}

// The other side of a comparison with no entries: every local entry is lonely.
class CEmptySide final : public CComparableListing {
public:
    CEmptySide() : CComparableListing(nullptr, Rgb{255, 255, 255}) {}
    // Reports itself ready without conditions, so whether the comparison can start depends on the
    // local list alone.
    bool IsReadyToCompare(wxString*) override { return true; }
    void BeginComparison() override {}
    // False means there is no further entry, so the walk over this side ends on the first call.
    bool NextEntryForComparison(wxString&, bool&, std::int64_t&, wxDateTime&, bool&) override { return false; }
    void AppendComparisonRow(int) override {}
    void ShowComparisonResult() override {}
    void AlignTopRow(long) override {}
    void EndComparisonView() override {}
};

TEST_F(LocalListWindow, AHeaderClickWhileComparingAsksBeforeEndingTheComparison) {
    CEmptySide remote;
    CListingComparer* comparer = m_state->GetComparer();
    ASSERT_NE(comparer, nullptr);
    comparer->AttachListings(m_list, &remote);
    ASSERT_TRUE(comparer->RunComparison());
    ASSERT_TRUE(m_list->IsComparing());
    ASSERT_EQ(m_list->GetSortColumn(), 0);

    wxWindow* header = nullptr;
    // The header is found by its looks: a visible child other than the list's body, at the top
    // edge and less than 60 pixels high.
    for (wxWindow* child : m_list->GetChildren())
        if (child != m_list->GetListWindow() && child->IsShown() && child->GetPosition().y == 0 &&
            child->GetSize().y < 60)
            header = child;
    ASSERT_NE(header, nullptr);
    // The middle of the "Filesize" header.
    const wxPoint sizeHeader = header->ClientToScreen(
        wxPoint(m_list->GetColumnWidth(0) + m_list->GetColumnWidth(1) / 2, header->GetSize().y / 2));

    // No comes first because it leaves the comparison running, which is the state the Yes round
    // needs to start from.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        wxString title;
        wxString texts;
        wxTimer answer;
        // The click opens a modal dialog with an event loop of its own. Timer events are still
        // delivered there, so this handler can read the dialog and close it.
        answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<wxDialog*>(window);
                if (!dialog || !dialog->IsModal())
                    continue;
                // The title also serves as the signal that the dialog was seen: the wait after the
                // click ends once it is no longer empty.
                title = dialog->GetTitle();
                for (wxWindow* child : dialog->GetChildren())
                    if (auto* text = dynamic_cast<wxStaticText*>(child))
                        texts += text->GetLabel() + L" ";
                // The dialog wraps its lines.
                texts.Replace(L"\n", L" ");
                CaptureScreen("compare-sort-question");
                dialog->EndModal(yes ? wxID_YES : wxID_NO);
                answer.Stop();
                return;
            }
        });
        answer.Start(100);
        wxUIActionSimulator mouse;
        mouse.MouseMove(sizeHeader);
        Pump([&] { return wxGetMousePosition() == sizeHeader; }, 2s);
        Settle(100ms);
        mouse.MouseClick();
        EXPECT_TRUE(Pump([&] { return !title.empty(); }, 10s));
        // Needed when no dialog came up: the timer would otherwise go on looking for one to
        // answer.
        answer.Stop();
        EXPECT_EQ(title, L"Directory comparison");
        EXPECT_NE(texts.Find(L"Sort order cannot be changed if comparing directories."), wxNOT_FOUND) << texts;
        EXPECT_NE(texts.Find(L"End comparison and change sorting order?"), wxNOT_FOUND) << texts;
        Settle(200ms);
        // No leaves both the comparison and the sort by name as they were; Yes ends the one and
        // sorts by column 1.
        EXPECT_EQ(m_list->IsComparing(), !yes);
        EXPECT_EQ(m_list->GetSortColumn(), yes ? 1 : 0);
    }
    // The comparer belongs to the tab's state and outlives this function, but remote is a local
    // object, so both sides are detached before it goes.
    comparer->AttachListings(nullptr, nullptr);
}


TEST_F(LocalListWindow, EnteringAFolderEndsTheComparisonAndARefreshKeepsIt) {
    CEmptySide remote;
    CListingComparer* comparer = m_state->GetComparer();
    ASSERT_NE(comparer, nullptr);
    comparer->AttachListings(m_list, &remote);
    ASSERT_TRUE(comparer->RunComparison());
    // With nothing on the other side, file01.txt has to carry mark 4 while compared. The result is
    // also false when the row is absent, so the folder has to be known to be shown before a false
    // says anything about marks.
    const auto lonely = [&] {
        const long row = RowOf(L"file01.txt");
        return row != -1 && m_list->GetData(row)->compareMark == 4;
    };
    ASSERT_TRUE(lonely());

    // The same folder read again: still compared.
    m_state->RefreshLocal();
    Settle(200ms);
    EXPECT_TRUE(m_list->IsComparing());
    EXPECT_TRUE(lonely());

    // A double click on "sub": its entries are shown without marks, and the comparison is over.
    Click(RowOf(L"sub"));
    wxUIActionSimulator mouse;
    // The pointer still rests on "sub" from the click before, so the double click needs no move of
    // its own.
    mouse.MouseDblClick();
    ASSERT_TRUE(Pump([&] { return RowOf(L"file01.txt") == -1; }, 10s)) << "still in the first folder";
    CaptureScreen("local-list-comparison-left");
    EXPECT_FALSE(m_list->IsComparing());
    EXPECT_FALSE(comparer->IsComparing());
    EXPECT_EQ(m_list->GetItemCount(), 1) << "only the \"..\" row of the empty folder";
    ASSERT_NE(m_list->GetData(0), nullptr);
    EXPECT_EQ(m_list->GetData(0)->name, L"..");
    EXPECT_EQ(m_list->GetData(0)->compareMark, 0);

    // Back up: the first folder's rows carry no marks either.
    Click(0);
    // Row 0 is "..", so this leads back to the first folder.
    mouse.MouseDblClick();
    ASSERT_TRUE(Pump([&] { return RowOf(L"file01.txt") != -1; }, 10s));
    EXPECT_FALSE(m_list->IsComparing());
    EXPECT_FALSE(lonely());
    comparer->AttachListings(nullptr, nullptr);
}

TEST_F(LocalListWindow, SpaceNeverReachesTypeToFindAndDeleteActsOnTheRowFound) {
    // The two names share "note" and part at the fifth character, a "b" in one and a space in the
    // other. A space taken into the search could therefore match a real name.
    for (const char* name : {"notebook.txt", "note x.txt"})
        WriteFileText(m_dir + "/" + name, "text");
    m_state->RefreshLocal();
    ASSERT_TRUE(Pump([&] { return RowOf(L"note x.txt") != -1 && RowOf(L"notebook.txt") != -1; }, 10s));
    const auto selectedNames = [this] {
        std::vector<wxString> names;
        for (long row : Selected())
            names.push_back(m_list->GetData(row)->name);
        return names;
    };
    Click(RowOf(L"file00.txt"));
    Settle(1100ms);
    for (const char ch : std::string("noteb"))
        PressKey(ch);
    ASSERT_EQ(selectedNames(), (std::vector<wxString>{L"notebook.txt"}));
    // Space keeps the list's meaning (it toggles the focused row) also while a name is being typed, and the
    // prefix goes on without it: "noteb" then "o" finds the row again, where "noteb o" would find nothing.
    PressKey(WXK_SPACE);
    EXPECT_TRUE(selectedNames().empty()) << "the space reached the list";
    // No entry begins with "o", so a search started afresh would find nothing. Only the continued
    // prefix "notebo" leads back to notebook.txt.
    PressKey('o');
    CaptureScreen("local-list-space-to-the-list");
    ASSERT_EQ(selectedNames(), (std::vector<wxString>{L"notebook.txt"}));

    m_answers.answer = true;
    PressKey(WXK_DELETE);
    EXPECT_EQ(m_answers.questions.size(), 1u);
    EXPECT_TRUE(Pump([&] { return !fs::exists(m_dir + "/notebook.txt"); }, 5s));
    // The file with the similar name has to survive, which shows that Delete took the row that was
    // found.
    EXPECT_TRUE(fs::exists(m_dir + "/note x.txt"));
}

} // namespace locallistview_test
