// The queued-files page with transfers running against a server that never answers: the status lines of the
// running transfers stay over their rows while the list scrolls and resizes; rows that change with every file
// are repainted at a readable pace, with the selection kept on its items.
#include "app/options.h"
#include "app/optiontable.h"
#include "panes/edithandler.h"
#include "queue/queue.h"
#include "queue/statuslinectrl.h"
#include "uitestsupport.h"
#include "windowtestsupport.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/imaglist.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A listener on 127.0.0.1 that never accepts: connections complete in the backlog and never get a greeting,
// so the queue's transfers stay running until they are cancelled.
class CSilentServer {
public:
    CSilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~CSilentServer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    unsigned int Port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned int m_port = 0;
};

class QueueViewWindow : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        COptions::Instance()->SetOptionNumber(OPTION_NUMTRANSFERS, 2);
        COptions::Instance()->SetOptionNumber(OPTION_TIMEOUT, 0);
        frame = new wxFrame(nullptr, wxID_ANY, L"Queue status lines", wxDefaultPosition, wxSize(760, 300));
        notebook = new CQueue(frame, nullptr, nullptr);
        view = notebook->GetQueueView();
        frame->Show();
    }
    void TearDown() override {
        // The cancels' replies take the running items back; then nothing refers to the engines any more.
        view->SetActive(false);
        Pump([this]() { return view->Processor().ActiveCount() == 0; }, std::chrono::seconds(10));
        // The frame, its queue and their engines are gone before the options they read are.
        frame->Destroy();
        Pump([this]() { return !wxTopLevelWindows.Find(frame); }, std::chrono::seconds(5));
        CSettingsTest::TearDown();
    }

    // The status lines placed over a row with the row each belongs to: the one below its item's.
    std::vector<std::pair<CStatusLineCtrl*, long>> ShownLines() const {
        std::vector<std::pair<CStatusLineCtrl*, long>> lines;
        for (wxWindow* child : view->GetChildren()) {
            auto* line = dynamic_cast<CStatusLineCtrl*>(child);
            if (line && line->IsPlaced() && line->GetEngineData() && line->GetEngineData()->pItem)
                lines.emplace_back(line, view->Processor().GetItemIndex(line->GetEngineData()->pItem) + 1);
        }
        return lines;
    }
    // Every placed line lies exactly over its row, as wide as the list, and every other line lies outside the
    // list's view; the count of placed lines.
    std::size_t CheckPlacement() const {
        const auto lines = ShownLines();
        for (const auto& [line, row] : lines) {
            wxRect rect;
            EXPECT_TRUE(view->GetItemRect(row, rect)) << "row " << row;
            EXPECT_EQ(line->GetRect(), wxRect(0, rect.y, view->GetClientSize().x, rect.height)) << "row " << row;
        }
        for (wxWindow* child : view->GetChildren()) {
            auto* line = dynamic_cast<CStatusLineCtrl*>(child);
            if (line && !line->IsPlaced()) {
                EXPECT_FALSE(line->GetRect().Intersects(wxRect(view->GetClientSize()))) << "a parked line in view";
            }
        }
        return lines.size();
    }
    // The list's column header: its child that is neither the rows nor a status line.
    wxWindow* Header() const {
        wxWindow* header = nullptr;
        for (wxWindow* child : view->GetChildren()) {
            if (child != view->GetListWindow() && !dynamic_cast<CStatusLineCtrl*>(child))
                header = child;
        }
        return header;
    }
    // Lets the posted repositioning run and the toolkit move the rows.
    void Settle(const std::function<bool()>& condition) {
        EXPECT_TRUE(Pump(condition, std::chrono::seconds(5))) << "top row " << view->GetTopItem();
        Pump([]() { return false; }, std::chrono::milliseconds(300));
    }

    wxFrame* frame = nullptr;
    CQueue* notebook = nullptr;
    CQueueView* view = nullptr;
};

TEST_F(QueueViewWindow, StatusLinesStayOverTheirRows) {
    CSilentServer silent;
    ASSERT_NE(silent.Port(), 0u);
    CServerRecord server;
    server.SetHost(L"127.0.0.1", silent.Port());
    CServerPath remote;
    remote.SetPath(L"/pub");
    for (int i = 0; i < 40; ++i)
        view->QueueFile(false, true, wxString::Format(L"file%02d.bin", i), wxString(), CLocalPathName(L"/tmp/"),
                        remote, server, 1000);
    view->CommitQueuedItems(true);
    ASSERT_EQ(view->Processor().ActiveCount(), 2);
    // Rows: the server, then each running file with its status line's row below it.
    Settle([this]() { return ShownLines().size() == 2; });
    ASSERT_EQ(CheckPlacement(), 2u);
    EXPECT_EQ(ShownLines()[0].second + ShownLines()[1].second, 2 + 4);
    CaptureScreen("queue-statuslines");

    // A line that leaves its row and comes back (its transfer ended, the next one took the row) repaints only
    // where it was and is: the column header is not drawn again. Shown and hidden, the toolkit would redraw
    // the whole list, header included, each time.
    wxWindow* header = Header();
    ASSERT_NE(header, nullptr);
    int headerPaints = 0;
    header->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++headerPaints;
        event.Skip();
    });
    Pump([]() { return false; }, std::chrono::milliseconds(300));
    headerPaints = 0;
    CStatusLineCtrl* line = ShownLines()[0].first;
    const wxRect place = line->GetRect();
    for (int i = 0; i < 10; ++i) {
        line->Park();
        Pump([]() { return false; }, std::chrono::milliseconds(40));
        line->Place(place);
        Pump([]() { return false; }, std::chrono::milliseconds(40));
    }
    EXPECT_EQ(headerPaints, 0);
    ASSERT_EQ(CheckPlacement(), 2u);

    // Scrolled to the end, the running rows are above the top row: their lines are parked.
    view->EnsureVisible(view->GetItemCount() - 1);
    Settle([this]() { return view->GetTopItem() > 4 && ShownLines().empty(); });
    EXPECT_EQ(CheckPlacement(), 0u);
    CaptureScreen("queue-statuslines-scrolled");

    // Back at the top they show again over their rows.
    view->EnsureVisible(0);
    Settle([this]() { return view->GetTopItem() == 0 && ShownLines().size() == 2; });
    EXPECT_EQ(CheckPlacement(), 2u);

    // Three rows down the first line's row is above the top row and is parked; the second moves with its row.
    view->EnsureVisible(2 + view->GetCountPerPage());
    Settle([this]() { return view->GetTopItem() == 3 && ShownLines().size() == 1; });
    EXPECT_EQ(CheckPlacement(), 1u);
    ASSERT_EQ(ShownLines().size(), 1u);
    EXPECT_EQ(ShownLines()[0].second, 4);
    view->EnsureVisible(0);
    Settle([this]() { return view->GetTopItem() == 0 && ShownLines().size() == 2; });

    // A wider window: once the resize has settled the lines are as wide as the list again.
    frame->SetSize(wxSize(900, 320));
    Settle([this]() {
        const auto lines = ShownLines();
        return lines.size() == 2 && lines[0].first->GetSize().x == view->GetClientSize().x;
    });
    EXPECT_EQ(CheckPlacement(), 2u);
    CaptureScreen("queue-statuslines-resized");
}

// A folder of small files changes the rows with every file. The list control learns the row counts at most ten
// times a second, so one second of changes every few milliseconds repaints the rows some twenty times, not with
// every frame (some sixty). The selection stays on its item throughout.
TEST_F(QueueViewWindow, RowsThatChangeWithEveryFileAreRepaintedAtAReadablePace) {
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 1);
    CServerPath remote;
    remote.SetPath(L"/pub");
    int queued = 0;
    const auto queueOne = [&](const CServerRecord& to) {
        view->QueueFile(true, true, wxString::Format(L"file%04d.bin", queued++), wxString(), CLocalPathName(L"/tmp/"),
                        remote, to, 1000);
        view->CommitQueuedItems(false);
    };
    for (int i = 0; i < 20; ++i)
        queueOne(server);
    const auto caughtUp = [this]() { return view->GetItemCount() == view->Processor().ItemCount(); };
    ASSERT_TRUE(Pump(caughtUp, std::chrono::seconds(2)));

    wxWindow* header = Header();
    ASSERT_NE(header, nullptr);
    int headerPaints = 0;
    int rowPaints = 0;
    header->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++headerPaints;
        event.Skip();
    });
    view->GetListWindow()->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++rowPaints;
        event.Skip();
    });
    Pump([]() { return false; }, std::chrono::milliseconds(300));

    // One second of files, every few milliseconds: added files of the first server, and its first file gone;
    // the number of steps.
    const auto burst = [&](int added) {
        headerPaints = 0;
        rowPaints = 0;
        int changes = 0;
        long steps = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < added; ++i)
                queueOne(server);
            CQueueItem* first = view->Processor().ServerItems().at(0)->GetChild(0, false);
            view->Processor().RemoveQueueItem(first, true, true, true);
            changes += added + 1;
            ++steps;
            Pump([]() { return false; }, std::chrono::milliseconds(2));
        }
        EXPECT_GT(changes, 100);
        EXPECT_TRUE(Pump(caughtUp, std::chrono::seconds(2))) << "the control learns the last count";
        return steps;
    };
    burst(1);
    EXPECT_EQ(view->GetItemCount(), 21) << "the server row and twenty files";
    EXPECT_GE(rowPaints, 1);
    EXPECT_LE(rowPaints, 30);
    EXPECT_LE(headerPaints, rowPaints);
    CaptureScreen("queue-burst");

    // A second server's file selected below them: with two files added above it and one removed each time,
    // its selection moves down a row with every step.
    CServerRecord other;
    other.SetHost(L"127.0.0.1", 2);
    queueOne(other);
    ASSERT_TRUE(Pump(caughtUp, std::chrono::seconds(2)));
    ASSERT_EQ(view->Processor().ServerItems().size(), 2u);
    const CQueueItem* selected = view->Processor().ServerItems().at(1)->GetChild(0, false);
    const long before = view->Processor().GetItemIndex(selected);
    ASSERT_EQ(before, 22);
    view->SetItemState(before, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const long steps = burst(2);
    const long row = view->GetFirstSelected();
    ASSERT_NE(row, -1) << "the selection was lost";
    EXPECT_EQ(view->GetSelectedItemCount(), 1);
    EXPECT_EQ(row, before + steps);
    EXPECT_EQ(view->Processor().GetItemIndex(selected), row) << "the selection is no longer on its item";
}

TEST_F(QueueViewWindow, ThePagesReadShareAndStoreTheirColumnWidthsAndShowIcons) {
    // A fresh queue reads the stored widths, position by position, on each of its pages.
    COptions::Instance()->SetOptionText(OPTION_QUEUE_COLUMN_WIDTHS, L"210 70 190 90 70 110 160 170");
    auto* second = new wxFrame(nullptr, wxID_ANY, L"Queue columns", wxPoint(20, 20), wxSize(900, 300));
    auto* queue = new CQueue(second, nullptr, nullptr);
    second->Show();
    std::vector<CQueueViewBase*> pages;
    for (std::size_t page = 0; page < queue->GetPageCount(); ++page)
        pages.push_back(dynamic_cast<CQueueViewBase*>(queue->GetPage(page)));
    ASSERT_EQ(pages.size(), 3u);
    for (CQueueViewBase* page : pages) {
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetColumnWidth(0), 210);
        EXPECT_EQ(page->GetColumnWidth(5), 110);
    }
    EXPECT_EQ(pages[1]->GetColumnWidth(6), 160);
    EXPECT_EQ(pages[0]->GetColumnCount(), 6);
    EXPECT_EQ(pages[1]->GetColumnCount(), 7);

    // Rows show the icon of their kind: the server, then its file.
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 1);
    CServerPath remote;
    remote.SetPath(L"/pub");
    auto* view = queue->GetQueueView();
    view->QueueFile(true, true, L"a.bin", wxString(), CLocalPathName(L"/tmp/"), remote, server, 10);
    view->CommitQueuedItems(false);
    ASSERT_EQ(view->GetItemCount(), 2);
    for (const auto& [row, image] : {std::pair<long, int>{0, 0}, std::pair<long, int>{1, 1}}) {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(view->GetItem(item));
        EXPECT_EQ(item.GetImage(), image) << "row " << row;
    }
    ASSERT_NE(view->GetImageList(wxIMAGE_LIST_SMALL), nullptr);
    EXPECT_EQ(view->GetImageList(wxIMAGE_LIST_SMALL)->GetImageCount(), 4);

    // The first column resized on the first page, ending as the header's drag ends: the others follow and the
    // widths are stored.
    view->SetColumnWidth(0, 270);
    wxListEvent endDrag(wxEVT_LIST_COL_END_DRAG, view->GetId());
    endDrag.SetEventObject(view);
    endDrag.m_col = 0;
    view->GetEventHandler()->ProcessEvent(endDrag);
    EXPECT_TRUE(Pump([&]() { return pages[2]->GetColumnWidth(0) != 210; }, std::chrono::seconds(5)));
    const int dragged = view->GetColumnWidth(0);
    EXPECT_GT(dragged, 240);
    EXPECT_EQ(pages[1]->GetColumnWidth(0), dragged);
    EXPECT_EQ(pages[2]->GetColumnWidth(0), dragged);
    EXPECT_EQ(pages[1]->GetColumnWidth(6), 160) << "a column the first page lacks keeps its width";
    EXPECT_TRUE(COptions::Instance()
                    ->GetOptionText(OPTION_QUEUE_COLUMN_WIDTHS)
                    .StartsWith(wxString::Format(L"%d 70 190 90 70 110 160", dragged)))
        << COptions::Instance()->GetOptionText(OPTION_QUEUE_COLUMN_WIDTHS);
    CaptureScreen("queue-columns-and-icons");
    second->Destroy();
    EXPECT_TRUE(Pump([&]() { return !wxTopLevelWindows.Find(second); }, std::chrono::seconds(5)));
}

} // namespace

namespace {

class CNoDesktopTypes final : public CDesktopTypes {
public:
    bool GetOpenCommand(const wxString&, const wxString&, wxString&) override { return false; }
    wxString GetMimeType(const wxString&) override { return wxString(); }
};

// The edit handler's program start always succeeds and nothing is asked.
class CQueueTestEditServices final : public CEditHandlerServices {
public:
    COptionsBase& Options() override { return *COptions::Instance(); }
    CDesktopTypes& DesktopTypes() override { return types; }
    bool Launch(const std::vector<wxString>&) override { return true; }
    int ConfirmChangedFile(int, const CEditedFile&, bool&) override { return wxID_NO; }
    CNoDesktopTypes types;
};

} // namespace

// The edit handler queues straight on the processor, before anything else ran in the queue: the view's own
// engines take the upload at once.
TEST_F(QueueViewWindow, AnEditedFilesUploadRunsWithoutEarlierQueueWork) {
    CTempDir dir;
    const std::string path = dir.Path() + "/notes.txt";
    WriteFileText(path, "changed");
    COptions::Instance()->SetOptionNumber(OPTION_EDIT_TRACK_LOCAL, 1);
    COptions::Instance()->SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"2/bin/true");
    CQueueTestEditServices services;
    CEditHandler* handler = CEditHandler::Create(services);
    handler->SetQueue(&view->Processor());

    CSilentServer silent;
    ASSERT_NE(silent.Port(), 0u);
    CServerRecord server;
    server.SetHost(L"127.0.0.1", silent.Port());
    CServerPath remote;
    remote.SetPath(L"/pub");
    wxString name = wxString::FromUTF8(path);
    ASSERT_TRUE(handler->RegisterFile(EDITKIND_LOCAL, name, remote, server));
    ASSERT_EQ(handler->QueryFileState(wxString::FromUTF8(path)), EDITSTATE_EDIT);
    ASSERT_TRUE(handler->UploadEditedFile(wxString::FromUTF8(path), false));
    EXPECT_EQ(view->Processor().ActiveCount(), 1);
    EXPECT_TRUE(view->IsActive());
    ASSERT_EQ(view->Processor().ServerItems().size(), 1u);
    auto* item = static_cast<CFileItem*>(view->Processor().ServerItems()[0]->GetChild(0, false));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->Download());
    EXPECT_TRUE(item->IsActive());
    CaptureScreen("queue-edit-upload");

    view->SetActive(false);
    Pump([this]() { return view->Processor().ActiveCount() == 0; }, std::chrono::seconds(10));
    handler->Shutdown();
}
