/*
 * Checks the queue's item tree and the list model above it, without a real list control. A server
 * item holds the file and scan items; a running file adds a status row below itself, and each file
 * also sits in one of ten waiting lists. The first test applies random changes to a server item
 * and to a plain copy made of vectors, then compares rows, lists and the next idle item. The list
 * tests put such trees into a model that reports to a fake window, whose recorded row count,
 * selection and caption are then compared. Items are told apart by their pointers.
 */
#include "app/sizeformatting.h"
#include "queue/queueitems.h"
#include "queue/queuelistmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

CServerRecord Server(const wxString& host = L"127.0.0.1") {
    CServerRecord server;
    server.SetHost(host, 21);
    return server;
}

CServerPath Remote(const wxString& path = L"/pub") {
    CServerPath remote;
    remote.SetPath(path);
    return remote;
}

// The caller gets a bare pointer and hands it on with AddChild or AddQueueItem. The default size
// of -1 stands for an unknown size, which the counts and the size column treat specially.
CFileItem* NewFile(CServerItem* server, const wxString& name, bool queued = false, bool download = true,
                   std::int64_t size = -1) {
    return new CFileItem(server, queued, download, name, wxString(), CLocalPathName(L"/tmp/"), Remote(), size);
}

// The plain model the tree is checked against: per server its children in order, each maybe running (one
// status row below it), and the ten waiting lists.
struct NaiveServer {
    std::vector<CFileItem*> children;
    // Indexes 0 to 4 hold queued files by priority, 5 to 9 immediate ones. Within a list the
    // oldest entry comes first.
    std::vector<CFileItem*> lists[10];

    // Flattens the children in display order. With a running and b idle the result is a, the
    // status row of a, b.
    std::vector<CQueueItem*> Rows() const {
        std::vector<CQueueItem*> rows;
        for (CFileItem* child : children) {
            rows.push_back(child);
            // The status row is read from the file item itself, so the model checks where that row
            // stands and not how it was made.
            if (child->IsActive())
                rows.push_back(child->GetChild(0, false));
        }
        return rows;
    }
    // An immediate file of priority 2 gives 5 + 2 = 7, a queued one of priority 4 gives 4. The
    // answer follows the item's present state, so call it after a change to find the new list.
    static int ListOf(const CFileItem* item) { return (item->Queued() ? 0 : 5) + item->GetPriority(); }
    // Searches all ten lists rather than the one ListOf names, because a caller may have changed
    // the item's queued flag before it gets here.
    void Unlist(CFileItem* item) {
        for (auto& list : lists)
            list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
    // Lists every file that could start next, best first: immediate before queued, priority 4 down
    // to 0, then by age. DIRECTION_BOTH matches neither direction test, so it filters nothing.
    std::vector<CFileItem*> IdleOrder(bool immediateOnly, TransferDirection direction) const {
        std::vector<CFileItem*> order;
        for (int group : {5, 0}) {
            // The queued group comes second, so leaving the loop here drops exactly that group.
            if (group == 0 && immediateOnly)
                break;
            for (int priority = 4; priority >= 0; --priority) {
                for (CFileItem* item : lists[group + priority]) {
                    if (item->IsActive() || (direction == DIRECTION_DOWNLOAD && !item->Download()) ||
                        (direction == DIRECTION_UPLOAD && item->Download()))
                        continue;
                    order.push_back(item);
                }
            }
        }
        return order;
    }
};

// The ASSERT macros return from this helper only, not from the test that called it. Callers that
// go on changing the tree have to ask HasFatalFailure afterwards.
void CheckAgainstModel(CServerItem& server, const NaiveServer& naive) {
    const std::vector<CQueueItem*> rows = naive.Rows();
    ASSERT_EQ(server.GetChildrenCount(true), rows.size());
    ASSERT_EQ(server.GetChildrenCount(false), naive.children.size());
    // Random order first, so that the lookup cache is filled out of sequence, then every row.
    std::mt19937 order(static_cast<unsigned int>(rows.size()));
    // The generator is seeded with the row count, so a failing probe can be repeated. The test for
    // empty rows also keeps the modulo below from dividing by zero.
    for (int probe = 0; probe < 5 && !rows.empty(); ++probe) {
        const unsigned int row = order() % rows.size();
        ASSERT_EQ(server.GetChild(row), rows[row]) << "row " << row;
    }
    for (unsigned int row = 0; row < rows.size(); ++row) {
        ASSERT_EQ(server.GetChild(row), rows[row]) << "row " << row;
        // GetChild counts from 0 below the server, while GetRowInTopLevelItem counts the server's
        // own row as 0. The first child is therefore child 0 and row 1.
        ASSERT_EQ(rows[row]->GetRowInTopLevelItem(), static_cast<int>(row) + 1) << "row " << row;
    }
    EXPECT_EQ(server.GetChild(static_cast<unsigned int>(rows.size())), nullptr);
    for (int i = 0; i < 10; ++i) {
        const auto& list = server.WaitingList(i);
        // Comparing whole sequences also checks the order inside a list, which decides which of
        // two files with equal priority starts first.
        ASSERT_EQ(std::vector<CFileItem*>(list.begin(), list.end()), naive.lists[i]) << "waiting list " << i;
    }
    for (bool immediate : {false, true}) {
        for (TransferDirection direction : {DIRECTION_BOTH, DIRECTION_DOWNLOAD, DIRECTION_UPLOAD}) {
            const std::vector<CFileItem*> expected = naive.IdleOrder(immediate, direction);
            // GetIdleChild names one file only, so just the front of the expected order can be
            // compared, with null standing for an empty one.
            EXPECT_EQ(server.GetIdleChild(immediate, direction), expected.empty() ? nullptr : expected.front());
        }
    }
}

// Runs 400 random steps for each seed. Actions 0 to 3 add a file, 4 and 5 remove one, 6 and 7
// start or stop one, 8 changes a priority, and 9 stops a running file or turns an immediate one
// into a queued one. Adding is twice as likely as removing, so the tree tends to grow.
TEST(QueueItems, TreeAgreesWithAPlainModelUnderRandomChanges) {
    for (unsigned int seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        CServerItem server(Server());
        NaiveServer naive;
        int names = 0;
        for (int step = 0; step < 400; ++step) {
            const unsigned int action = random() % 10;
            // An empty tree forces an addition, since the index below is taken modulo the number
            // of children.
            if (action < 4 || naive.children.empty()) {
                CFileItem* item = NewFile(&server, wxString::Format(L"f%d", names++), random() % 2, random() % 2);
                // The raw setter is used while the file is in no waiting list yet. AddChild then
                // files it under the priority it finds.
                if (random() % 3 == 0)
                    item->SetPriorityRaw(static_cast<int>(random() % 5));
                server.AddChild(item);
                naive.children.push_back(item);
                naive.lists[NaiveServer::ListOf(item)].push_back(item);
                continue;
            }
            const std::size_t index = random() % naive.children.size();
            CFileItem* item = naive.children[index];
            if (action < 6) {
                // The model lets go of the file before the server does, so nothing here touches
                // the pointer after RemoveChild.
                naive.Unlist(item);
                naive.children.erase(naive.children.begin() + static_cast<std::ptrdiff_t>(index));
                ASSERT_TRUE(server.RemoveChild(item));
            } else if (action < 8) {
                // The model needs no update: Rows asks IsActive each time, and a running file
                // keeps its place in its waiting list.
                item->SetActive(!item->IsActive());
            } else if (action < 9) {
                const int priority = static_cast<int>(random() % 5);
                // An unchanged priority is left out because the model would move the file to the
                // back of its own list.
                if (priority != item->GetPriority()) {
                    naive.Unlist(item);
                    item->SetPriority(priority);
                    naive.lists[NaiveServer::ListOf(item)].push_back(item);
                }
            } else if (item->IsActive()) {
                // Removing the status row goes through the file item.
                item->SetActive(false);
            } else if (!item->Queued()) {
                // Turns an idle immediate file into a queued one of the same priority, for example
                // from list 7 to the back of list 2. ListOf below already sees the new state.
                server.QueueImmediateFile(item);
                naive.Unlist(item);
                naive.lists[NaiveServer::ListOf(item)].push_back(item);
            }
            // Steps that add a file leave through continue and skip this check, so the one after
            // the loop covers whatever came last.
            if (step % 7 == 0)
                CheckAgainstModel(server, naive);
            if (HasFatalFailure())
                return;
        }
        CheckAgainstModel(server, naive);
    }
}

// Traces the front offset of the child vector. f0 leaves offset 1 and 30 slots; f5, then at
// position 4, leaves offset 2; f25, then at position 23, is cut out of the vector, leaving 29
// slots for 27 children. The next addition drops the two free slots in front and appends one: 28.
TEST(QueueItems, RemovalNearTheFrontOnlyMovesTheOffset) {
    CServerItem server(Server());
    std::vector<CFileItem*> files;
    for (int i = 0; i < 30; ++i) {
        files.push_back(NewFile(&server, wxString::Format(L"f%d", i)));
        server.AddChild(files.back());
    }
    ASSERT_TRUE(server.RemoveChild(files[0]));
    EXPECT_EQ(server.RemovedAtFront(), 1);
    EXPECT_EQ(server.ChildSlots(), 30u) << "the vector keeps its size";
    ASSERT_TRUE(server.RemoveChild(files[5]));
    EXPECT_EQ(server.RemovedAtFront(), 2) << "position 4 from the front: the slots before it move";
    ASSERT_TRUE(server.RemoveChild(files[25]));
    EXPECT_EQ(server.RemovedAtFront(), 2) << "further back the slot is erased";
    EXPECT_EQ(server.ChildSlots(), 29u);
    EXPECT_EQ(server.GetChild(0), files[1]);
    // The children now start f1, f2, f3, f4, f6, as f5 is gone.
    EXPECT_EQ(server.GetChild(4), files[6]);
    server.AddChild(NewFile(&server, L"new"));
    EXPECT_EQ(server.RemovedAtFront(), 0) << "adding compacts";
    EXPECT_EQ(server.ChildSlots(), 28u);
    EXPECT_FALSE(server.RemoveChild(files[0], false)) << "gone already";
}

// Sets up one file per case: low in list 6, queued in list 4, and normal before upload in list 7.
TEST(QueueItems, PrioritiesImmediateFilesAndRemovalRequests) {
    CServerItem server(Server());
    CFileItem* low = NewFile(&server, L"low");
    low->SetPriorityRaw(1);
    CFileItem* queued = NewFile(&server, L"queued", true);
    queued->SetPriorityRaw(4);
    CFileItem* normal = NewFile(&server, L"normal");
    CFileItem* upload = NewFile(&server, L"up", false, false);
    for (CFileItem* item : {low, queued, normal, upload})
        server.AddChild(item);

    // Immediate first, higher priority first, older first; queued ones only when asked.
    EXPECT_EQ(server.GetIdleChild(false, DIRECTION_BOTH), normal);
    // The normal file stands ahead in the same list but is a download, so it is passed over.
    EXPECT_EQ(server.GetIdleChild(false, DIRECTION_UPLOAD), upload);
    normal->SetActive(true);
    upload->SetActive(true);
    EXPECT_EQ(server.GetIdleChild(true, DIRECTION_BOTH), low);
    low->SetActive(true);
    // The queued file has the highest priority and is idle, yet a call for immediate files does
    // not fall back to it.
    EXPECT_EQ(server.GetIdleChild(true, DIRECTION_BOTH), nullptr);
    EXPECT_EQ(server.GetIdleChild(false, DIRECTION_BOTH), queued);

    // Running items stay immediate, so they are not started again as queued ones.
    server.QueueImmediateFiles();
    EXPECT_FALSE(normal->Queued());
    low->SetActive(false);
    server.QueueImmediateFiles();
    EXPECT_TRUE(low->Queued());
    // The file kept its priority of 1 and went from list 6 to list 1.
    EXPECT_EQ(server.WaitingListOf(low), 1);

    // The server's priority reaches every waiting item.
    server.SetPriority(3);
    for (CFileItem* item : {low, queued, normal, upload}) {
        EXPECT_EQ(item->GetPriority(), 3);
        EXPECT_EQ(server.WaitingListOf(item), (item->Queued() ? 0 : 5) + 3);
    }

    // Running items are marked and stay; the others go.
    queued->SetActive(true);
    EXPECT_FALSE(server.RequestRemoval());
    EXPECT_EQ(server.GetChildrenCount(false), 3u);
    // Only low was idle, so it alone was taken out. Three files and three status rows make six;
    // the server's own row is not counted.
    EXPECT_EQ(server.GetChildrenCount(true), 6u) << "three running files with their status rows";
    for (CFileItem* item : {queued, normal, upload})
        EXPECT_TRUE(item->flags & FILEITEM_REMOVE);
    EXPECT_EQ(server.WaitingListOf(low), -1);

    // Sizes and counts walk the waiting lists and the children.
    int unknown = 0, files = 0, scans = 0;
    EXPECT_EQ(server.CountQueuedFiles(unknown, files, scans), 0);
    // None of the remaining files was given a size, so they add nothing to the returned sum and
    // each counts as unknown.
    EXPECT_EQ(unknown, 3);
    EXPECT_EQ(files, 3);
}

// The constructor takes the source name before the target name. Which of them is local depends on
// the direction, so the two items pass their names in opposite order.
TEST(QueueItems, NamesAndDefaults) {
    CServerItem server(Server());
    CFileItem download(&server, false, true, L"remote.txt", L"local.txt", CLocalPathName(L"/d/"), Remote(), 5);
    EXPECT_EQ(download.GetLocalFile(), L"local.txt");
    EXPECT_EQ(download.GetRemoteFile(), L"remote.txt");
    download.SetTargetFile(L"remote.txt");
    EXPECT_TRUE(download.GetTargetFile().empty()) << "the source name is no target";
    CFileItem upload(&server, false, false, L"local.txt", L"remote.txt", CLocalPathName(L"/d/"), Remote(), 5);
    EXPECT_EQ(upload.GetLocalFile(), L"local.txt");
    EXPECT_EQ(upload.GetRemoteFile(), L"remote.txt");

    CFolderScanItem* scan = new CFolderScanItem(&server, false, false, L"/d/", Remote());
    server.AddChild(scan);
    server.AddChild(new CFileItem(&server, false, true, L"a", wxString(), CLocalPathName(L"/d/"), Remote(), 1));
    // The scan item is an upload and keeps its -1 when the download default is set. The file at
    // index 1 takes the 5.
    server.SetDefaultFileExistsAction(5, DIRECTION_DOWNLOAD);
    EXPECT_EQ(scan->defaultFileExistsAction, -1);
    EXPECT_EQ(static_cast<CFileItem*>(server.GetChild(1))->defaultFileExistsAction, 5);
    server.SetDefaultFileExistsAction(7, DIRECTION_UPLOAD);
    EXPECT_EQ(scan->defaultFileExistsAction, 7);
    scan->active = true;
    // A running scan cannot go at once, so the request is refused and only remembered in
    // removeRequested.
    EXPECT_FALSE(scan->RequestRemoval());
    EXPECT_TRUE(scan->removeRequested);
    scan->active = false;
}

// ---- the list

// The list control's selection, by row.
class CFakeListWindow final : public CQueueListWindow {
public:
    void SetItemCountKeepingFocus(long count) override { rows = count; }
    // The search begins strictly after the given row, so -1 finds the first selected one. With
    // rows 2 and 4 selected the answers run 2, 4, -1.
    long GetNextSelected(long row) const override {
        auto it = selected.upper_bound(row);
        return it == selected.end() ? -1 : *it;
    }
    void SetSelected(long row, bool on) override {
        // Counts calls and not changes, so a test can see how many rows the model touched.
        ++touched;
        if (on)
            selected.insert(row);
        else
            selected.erase(row);
    }
    void SetCaption(const wxString& text) override { caption = text; }
    // With holdTimer off the timer never appears to be running, and a changed caption is written
    // at once. Tests switch it on to see a caption held back.
    void StartCaptionTimer() override { timerRunning = holdTimer; }
    bool IsCaptionTimerRunning() const override { return timerRunning; }
    void RepaintRows(bool) override {}

    long rows = 0;
    std::set<long> selected;
    int touched = 0;
    wxString caption;
    bool holdTimer = false;
    bool timerRunning = false;
};

// The number counts files alone. A pending folder scan adds the plus sign, even at zero files,
// because more may follow.
TEST(QueueList, Captions) {
    struct Row {
        int files, scans;
        const wchar_t* caption;
    };
    for (const Row& row : {Row{0, 0, L"Queued files"}, Row{3, 0, L"Queued files (3)"}, Row{3, 2, L"Queued files (3+)"},
                           Row{0, 1, L"Queued files (0+)"}})
        EXPECT_EQ(CQueueListModel::FormatCaption(L"Queued files", row.files, row.scans), row.caption);

    // While the timer runs the caption waits for it.
    CFakeListWindow window;
    CQueueListModel list(L"Failed transfers", &window);
    CServerItem* server = list.CreateServerItem(Server());
    list.AddQueueItem(server, NewFile(server, L"a"));
    list.CommitChanges();
    EXPECT_EQ(window.caption, L"Failed transfers (1)");
    window.holdTimer = true;
    window.timerRunning = true;
    list.AddQueueItem(server, new CFolderScanItem(server, false, false, L"/x/", Remote()));
    list.CommitChanges();
    EXPECT_EQ(window.caption, L"Failed transfers (1)");
    window.timerRunning = false;
    // The fake has no clock, so the test plays the timer's end by hand.
    list.OnCaptionTimer();
    EXPECT_EQ(window.caption, L"Failed transfers (1+)");
}

// The rows run one.test, a, b, two.test, c, numbered 0 to 4 across both servers. Selections are
// stored by row number, so every insertion and removal has to shift them.
TEST(QueueList, RowsAcrossServersAndSelectionShifts) {
    CFakeListWindow window;
    CQueueListModel list(L"Queued files", &window);
    CServerItem* first = list.CreateServerItem(Server(L"one.test"));
    CFileItem* a = NewFile(first, L"a");
    CFileItem* b = NewFile(first, L"b");
    list.AddQueueItem(first, a);
    list.AddQueueItem(first, b);
    CServerItem* second = list.CreateServerItem(Server(L"two.test"));
    EXPECT_EQ(list.CreateServerItem(Server(L"one.test")), first) << "found by its server";
    CFileItem* c = NewFile(second, L"c");
    list.AddQueueItem(second, c);
    list.CommitChanges();
    ASSERT_EQ(window.rows, 5);
    const std::vector<CQueueItem*> rows = {first, a, b, second, c};
    for (unsigned int row = 0; row < rows.size(); ++row) {
        EXPECT_EQ(list.GetQueueItem(row), rows[row]);
        EXPECT_EQ(list.GetItemIndex(rows[row]), static_cast<int>(row));
    }
    EXPECT_EQ(list.GetQueueItem(5), nullptr);

    // One item inserted above two selected rows: the same two items stay selected.
    window.selected = {2, 4};
    window.touched = 0;
    CFileItem* a2 = NewFile(first, L"a2");
    // The new file goes below b at row 3 and pushes two.test to 4 and c to 5. The two touches are
    // row 4 switched off and row 5 switched on.
    list.AddQueueItem(first, a2);
    list.CommitChanges();
    EXPECT_EQ(list.GetQueueItem(3), a2);
    EXPECT_EQ(window.selected, (std::set<long>{2, 5}));
    EXPECT_EQ(window.touched, 2) << "row 2 lies before the insertion; only row 4 moved";

    // A range removed: the selection inside it is dropped, the one below moves up.
    window.selected = {1, 3, 5};
    list.RemoveQueueItem(a2, true, true, true);
    EXPECT_EQ(window.selected, (std::set<long>{1, 4}));

    // The last child of a server takes the server row along: the rows below move up by two.
    window.selected = {0, 4};
    // The result is true when the server item went too and false while it still has children, as
    // for a below.
    EXPECT_TRUE(list.RemoveQueueItem(c, true, true, true));
    EXPECT_EQ(window.rows, 3);
    EXPECT_EQ(window.selected, (std::set<long>{0}));
    window.selected = {1, 2};
    EXPECT_FALSE(list.RemoveQueueItem(a, true, true, true));
    EXPECT_EQ(window.selected, (std::set<long>{1}));
    EXPECT_EQ(list.FileCount(), 1);
}

TEST(QueueList, CellTexts) {
    CServerItem server(Server());
    CFileItem* file = new CFileItem(&server, true, true, L"r.bin", L"l.bin", CLocalPathName(L"/dl/"), Remote(), -1);
    auto* folder = new CFolderItem(&server, false, Remote(L"/up"), L"new");
    auto* emptyName = new CFolderItem(&server, false, Remote(L"/up"), wxString());
    auto* scan = new CFolderScanItem(&server, false, false, L"/src/", Remote(L"/dst"));
    scan->statusText = L"Waiting";
    // The element type is spelled out because the four pointers have different types, and a bare
    // braced list could not be deduced.
    for (CQueueItem* item : std::vector<CQueueItem*>{file, folder, emptyName, scan})
        server.AddChild(item);
    file->statusText = L"Timeout";
    struct Row {
        const CQueueItem* item;
        int column;
        wxString text;
    };
    // The queued file shows a single arrow, while the folder and scan items built with false in
    // that place show the doubled one. Columns that do not apply to an item, and a null item, give
    // empty text.
    const Row rows[] = {
        {&server, COLUMN_LOCALNAME, L"Cargohold Server"},
        {&server, COLUMN_SIZE, L""},
        {file, COLUMN_LOCALNAME, L"  /dl/l.bin"},
        {file, COLUMN_DIRECTION, L"<--"},
        {file, COLUMN_REMOTENAME, L"/pub/r.bin"},
        {file, COLUMN_SIZE, L"?"},
        {file, COLUMN_PRIORITY, L"Normal"},
        {file, COLUMN_ERROR, L"Timeout"},
        {folder, COLUMN_DIRECTION, L"-->>"},
        {folder, COLUMN_REMOTENAME, L"/up/new"},
        {folder, COLUMN_SIZE, L""},
        {folder, COLUMN_LOCALNAME, L""},
        {emptyName, COLUMN_REMOTENAME, L"/up"},
        {scan, COLUMN_LOCALNAME, L"  /src/"},
        {scan, COLUMN_DIRECTION, L"-->>"},
        {scan, COLUMN_REMOTENAME, L"/dst"},
        {scan, COLUMN_STATUS, L"Waiting"},
        {scan, COLUMN_PRIORITY, L""},
        {nullptr, COLUMN_LOCALNAME, L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CQueueListModel::GetItemColumnText(row.item, row.column), row.text) << row.column;
    file->size = 1000;
    // Compared with FormatSize rather than a fixed text, so the test does not depend on how sizes
    // are written.
    EXPECT_EQ(CQueueListModel::GetItemColumnText(file, COLUMN_SIZE), FormatSize(1000));
    file->SetPriority(4);
    EXPECT_EQ(CQueueListModel::GetItemColumnText(file, COLUMN_PRIORITY), L"Highest");
}

// A separator becomes an underscore. The names "." and ".." contain none, so they get one in
// front; otherwise they would mean the directory itself or its parent.
TEST(QueueList, LocalNamesStayInTheirDirectory) {
    EXPECT_EQ(QueueReplaceInvalidCharacters(L"a/b"), L"a_b");
    EXPECT_EQ(QueueReplaceInvalidCharacters(L".."), L"_..");
    EXPECT_EQ(QueueReplaceInvalidCharacters(L"."), L"_.");
    EXPECT_EQ(QueueReplaceInvalidCharacters(L"plain"), L"plain");
}

} // namespace

namespace {

TEST(QueueList, RemovingRowsOfTheFinishedPages) {
    CFakeListWindow window;
    CQueueListModel list(L"Failed transfers", &window);
    CServerItem* first = list.CreateServerItem(Server(L"one.test"));
    CFileItem* a = NewFile(first, L"a");
    CFileItem* b = NewFile(first, L"b");
    list.AddQueueItem(first, a);
    list.AddQueueItem(first, b);
    CServerItem* second = list.CreateServerItem(Server(L"two.test"));
    list.AddQueueItem(second, NewFile(second, L"c"));
    list.AddQueueItem(second, NewFile(second, L"d"));
    list.CommitChanges();
    ASSERT_EQ(window.rows, 6);

    // A server row with all its rows: the server item goes once, with its last child.
    window.selected = {0, 1, 2};
    // The list names the server and both of its children, which are gone once the server's last
    // child is removed. Six rows become three.
    list.RemoveRows({0, 1, 2});
    EXPECT_EQ(window.rows, 3);
    EXPECT_TRUE(window.selected.empty());
    EXPECT_EQ(list.ServerItems(), std::vector<CServerItem*>{second});
    EXPECT_EQ(window.caption, L"Failed transfers (2)");

    // A server row alone takes its children along.
    list.RemoveRows({0});
    // The remaining server moved up to row 0, and removing that row alone also removes c and d.
    EXPECT_EQ(window.rows, 0);
    EXPECT_EQ(list.FileCount(), 0);
    EXPECT_TRUE(list.ServerItems().empty());

    CServerItem* third = list.CreateServerItem(Server(L"three.test"));
    list.AddQueueItem(third, NewFile(third, L"e"));
    list.CommitChanges();
    window.selected = {1};
    list.RemoveAll();
    EXPECT_EQ(window.rows, 0);
    EXPECT_TRUE(window.selected.empty());
    EXPECT_EQ(list.ItemCount(), 0);
}

} // namespace
