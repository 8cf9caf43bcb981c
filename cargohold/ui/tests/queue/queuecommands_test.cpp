#include "queue/completionaction.h"
#include "queuetestsupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The selection of the queue page as the commands see it.
class CSelectionWindow final : public CQueueListWindow {
public:
    void SetItemCountKeepingFocus(long count) override { rows = count; }
    long GetNextSelected(long row) const override {
        // Looks for the first selected row strictly after the given one, so a walk starts with -1
        // and passes each result back in. With rows 1 and 3 selected, -1 gives 1, 1 gives 3, and 3
        // gives -1 as the end.
        auto it = selected.upper_bound(row);
        return it == selected.end() ? -1 : *it;
    }
    // The stored numbers do not move when rows are removed. A command therefore has to clear the
    // selection itself, which the tests check.
    void SetSelected(long row, bool on) override {
        if (on)
            selected.insert(row);
        else
            selected.erase(row);
    }
    void SetCaption(const wxString& text) override { caption = text; }
    void StartCaptionTimer() override {}
    bool IsCaptionTimerRunning() const override { return false; }
    void RepaintRows(bool) override {}

    long rows = 0;
    std::set<long> selected;
    wxString caption;
};

class QueueCommands : public ::testing::Test {
protected:
    void SetUp() override {
        f.queue.SetWindow(&window);
        first.SetHost(L"one.example.test", 21);
        second.SetHost(L"two.example.test", 21);
        remote.SetPath(L"/pub");
    }
    // The window is declared after the queue fixture and so is destroyed before it. Without this
    // call the queue would be left with a pointer to a window that is gone.
    void TearDown() override { f.queue.SetWindow(nullptr); }

    // Server one with a, b, c (downloads), server two with d (an upload): rows 0 one, 1-3 a-c, 4 two, 5 d.
    void Fill() {
        // Each file has a size of 10, which the checks of the total size rely on.
        for (const wchar_t* name : {L"a", L"b", L"c"})
            f.queue.QueueFile(true, true, name, wxString(), CLocalPathName(L"/tmp/"), remote, first, 10);
        f.queue.QueueFile(true, false, L"d", wxString(), CLocalPathName(L"/tmp/"), remote, second, 10);
        f.queue.CommitQueuedItems(false);
    }
    wxString NameOfRow(unsigned int row) const {
        // The type is checked before each cast, because a row can be a server, a status line or a
        // file. A row without an item gives a dash instead of a crash.
        const CQueueItem* item = f.queue.GetQueueItem(row);
        if (!item)
            return L"-";
        if (item->GetType() == QUEUEITEM_SERVER)
            return static_cast<const CServerItem*>(item)->GetServer().GetHost();
        if (item->GetType() == QUEUEITEM_STATUS)
            return L"status";
        return static_cast<const CFileItem*>(item)->GetLocalFile();
    }
    // Joins the names in row order with single spaces, so one comparison covers content, order and
    // number of rows.
    wxString Rows() const {
        wxString text;
        for (int row = 0; row < f.queue.ItemCount(); ++row)
            text += (row ? L" " : L"") + NameOfRow(static_cast<unsigned int>(row));
        return text;
    }
    void Select(std::initializer_list<long> rows) { window.selected = rows; }
    CScriptedQueueEngine& Engine(std::size_t i) { return *f.services.engines.at(i); }
    // The first item runs on engine 0.
    void RunFirst() {
        // With one transfer allowed at a time, a runs alone and the other files stay idle.
        f.services.options.SetOptionNumber(OPTION_NUMTRANSFERS, 1);
        f.queue.CreateTransferEngines();
        f.queue.SetActive(true);
        ASSERT_EQ(Engine(0).running, cmd_connect);
        Engine(0).Finish(WH_REPLY_OK);
        // The connection comes first, and only its successful reply makes the queue send the
        // transfer to the same engine.
        f.queue.OnEngineEvent(&Engine(0));
        ASSERT_EQ(Engine(0).running, cmd_transfer);
    }

    CQueueFixture f;
    CSelectionWindow window;
    CServerRecord first, second;
    CServerPath remote;
};

TEST_F(QueueCommands, RemoveSelectedRows) {
    struct Row {
        std::initializer_list<long> selected;
        const wchar_t* left;
        int files;
    };
    const Row rows[] = {
        {{2}, L"one.example.test a c two.example.test d", 3},
        // A server row with all its files: the server goes once, after its last file.
        {{0, 1, 2, 3}, L"two.example.test d", 1},
        // The only file of a server with its server row.
        {{4, 5}, L"one.example.test a b c", 3},
        // A server row alone takes its files along.
        {{4}, L"one.example.test a b c", 3},
        {{1, 3, 5}, L"one.example.test b", 1},
        {{0, 1, 2, 3, 4, 5}, L"", 0},
    };
    for (const Row& row : rows) {
        // Emptying the queue and its totals first makes the counts below those of this row alone.
        f.queue.Clear();
        f.queue.RefreshQueueTotals();
        Fill();
        Select(row.selected);
        f.queue.RemoveSelected();
        EXPECT_EQ(Rows(), row.left);
        EXPECT_EQ(f.queue.FileCount(), row.files);
        EXPECT_EQ(window.rows, f.queue.ItemCount());
        EXPECT_TRUE(window.selected.empty());
        // The size follows from the number of files at 10 each. Rows 1, 3 and 5 leave b alone, so
        // 1 file and a size of 10; the second server goes with d although its own row was not
        // selected.
        EXPECT_EQ(f.queue.TotalSize(), row.files * 10);
    }
}

TEST_F(QueueCommands, RemovingARunningItemCancelsItAndItGoesWithTheReply) {
    Fill();
    RunFirst();
    ASSERT_EQ(Rows(), L"one.example.test a status b c two.example.test d");
    // The status row is skipped; the running item is stopped, not removed yet.
    Select({1, 2});
    f.queue.RemoveSelected();
    // The engine still works on the file, so the command only sends the cancel and the rows stay
    // as they were.
    EXPECT_EQ(Engine(0).LastCommandId(), cmd_cancel);
    EXPECT_EQ(Rows(), L"one.example.test a status b c two.example.test d");
    f.queue.OnEngineEvent(&Engine(0));
    ASSERT_FALSE(f.services.finished.empty());
    // The reason marks the end as a removal, so the file is listed neither as failed nor as
    // successful. Its status row goes with it, and b moves up from row 3 to row 1.
    EXPECT_EQ(f.services.finished.front().reason, RESET_REMOVE);
    EXPECT_EQ(f.failed.ItemCount(), 0);
    EXPECT_EQ(f.successful.ItemCount(), 0);
    EXPECT_EQ(NameOfRow(1), L"b");
}

TEST_F(QueueCommands, RemoveAllKeepsOnlyTheRunningItem) {
    Fill();
    RunFirst();
    // An action and a selection are set beforehand so that their reset by RemoveAll can be seen.
    f.queue.SetActionAfterCompletion(ACTIONAFTER_SHOWMESSAGE);
    Select({3});
    f.queue.RemoveAll();
    EXPECT_EQ(Rows(), L"one.example.test a status");
    EXPECT_EQ(window.rows, 3);
    EXPECT_TRUE(window.selected.empty());
    EXPECT_EQ(f.queue.GetActionAfterCompletion(), ACTIONAFTER_NONE);
    EXPECT_EQ(f.queue.FileCount(), 1);
    // The flag is what makes the running file disappear with its reply, since RemoveAll itself has
    // to leave it in place.
    EXPECT_NE(static_cast<const CFileItem*>(f.queue.GetQueueItem(1))->flags & FILEITEM_REMOVE, 0u);
    // The stop of the menu's "remove all" cancels it; the reply takes it away and ends processing.
    f.queue.SetActive(false);
    f.queue.OnEngineEvent(&Engine(0));
    EXPECT_EQ(f.queue.ItemCount(), 0);
    EXPECT_FALSE(f.queue.IsActive());
    // The queue has run empty here, yet no message is shown, because RemoveAll had already set the
    // action back to none.
    EXPECT_TRUE(f.services.actions.empty());
}

TEST_F(QueueCommands, PrioritiesOfTheSelection) {
    Fill();
    // Server one's row with one of its own files, and the other server's file.
    Select({0, 2, 5});
    // Row 0 stands for a, b and c, so b is reached twice, through its server and by itself, with
    // the same result. Row 4 is left out of the check below because it is a server and not a file.
    f.queue.SetSelectedPriority(4);
    for (unsigned int row : {1u, 2u, 3u, 5u})
        EXPECT_EQ(static_cast<const CFileItem*>(f.queue.GetQueueItem(row))->GetPriority(), 4) << row;
    Select({3});
    f.queue.SetSelectedPriority(0);
    EXPECT_EQ(static_cast<const CFileItem*>(f.queue.GetQueueItem(3))->GetPriority(), 0);
    EXPECT_EQ(static_cast<const CFileItem*>(f.queue.GetQueueItem(1))->GetPriority(), 4);
    // The next queued download is the highest of them.
    auto* server = static_cast<CServerItem*>(f.queue.GetQueueItem(0));
    // a and b both have priority 4 and c has 0, so of the two highest the one queued first is
    // returned.
    EXPECT_EQ(server->GetIdleChild(false, DIRECTION_DOWNLOAD)->GetLocalFile(), L"a");
}

TEST_F(QueueCommands, FileExistsActionsOfTheSelection) {
    Fill();
    auto file = [this](unsigned int row) { return static_cast<CFileItem*>(f.queue.GetQueueItem(row)); };
    file(1)->defaultFileExistsAction = CFileExistsNotification::overwrite;
    file(2)->defaultFileExistsAction = CFileExistsNotification::overwrite;
    file(3)->defaultFileExistsAction = CFileExistsNotification::skip;

    Select({1, 2});
    CQueueProcessor::SelectedFileExistsActions actions = f.queue.GetSelectedFileExistsActions();
    EXPECT_TRUE(actions.download);
    EXPECT_FALSE(actions.upload);
    // Both selected files have the same action, so it is reported as it is.
    EXPECT_EQ(actions.downloadAction, CFileExistsNotification::overwrite);

    Select({1, 3, 5});
    actions = f.queue.GetSelectedFileExistsActions();
    EXPECT_TRUE(actions.download && actions.upload);
    // a has overwrite and c has skip, and without a common value the result is -1. The action of d
    // was never set and reads -1 as well.
    EXPECT_EQ(actions.downloadAction, -1);
    EXPECT_EQ(actions.uploadAction, -1);
    actions.downloadAction = CFileExistsNotification::resume;
    actions.uploadAction = CFileExistsNotification::rename;
    // Each value goes only to the selected files of its direction: a and c get resume, d gets
    // rename, and b, which is not selected, keeps overwrite.
    f.queue.SetSelectedFileExistsActions(actions);
    EXPECT_EQ(file(1)->defaultFileExistsAction, CFileExistsNotification::resume);
    EXPECT_EQ(file(2)->defaultFileExistsAction, CFileExistsNotification::overwrite);
    EXPECT_EQ(file(3)->defaultFileExistsAction, CFileExistsNotification::resume);
    EXPECT_EQ(file(5)->defaultFileExistsAction, CFileExistsNotification::rename);

    // A server row: both directions, mixed.
    Select({4});
    // Both directions are reported although this server has a single upload, and its action reads
    // -1 although d was just set to rename. The files below a server row are not looked at for
    // this.
    actions = f.queue.GetSelectedFileExistsActions();
    EXPECT_TRUE(actions.download && actions.upload);
    EXPECT_EQ(actions.uploadAction, -1);
}

} // namespace

namespace {

// The edit handler as the failed page sees it: which uploads failed, what the user answers, what was dropped.
class CFakeEditUploads final : public CFailedEditUploads {
public:
    int CountFailedUploads(const CServerRecord* server) override {
        // A null server asks about all servers. The count is then one higher, so the two kinds of
        // question can be told apart.
        return server ? static_cast<int>(failedFiles.size()) : static_cast<int>(failedFiles.size()) + 1;
    }
    bool IsFailedUpload(const wxString& remoteFile, const CServerPath&, const CServerRecord&) override {
        // Only the name decides here; path and server are ignored.
        return std::find(failedFiles.begin(), failedFiles.end(), remoteFile) != failedFiles.end();
    }
    bool ConfirmDiscard(int count) override {
        // The count is recorded before the answer is given, so a refused question leaves a trace
        // too.
        asked.push_back(count);
        return answer;
    }
    void DiscardFailedUploads(const CServerRecord* server) override {
        // The star records a call with a null server, which means the uploads of all servers.
        discardedServers.push_back(server ? server->GetHost() : wxString(L"*"));
    }
    void RemoveRemoteFile(const wxString& remoteFile, const CServerPath&, const CServerRecord&) override {
        removedFiles.push_back(remoteFile);
    }

    std::vector<wxString> failedFiles{L"edited.txt"};
    bool answer = false;
    std::vector<int> asked;
    std::vector<wxString> discardedServers;
    std::vector<wxString> removedFiles;
};

TEST(QueueFailedPage, AsksBeforeTheCopyOfAFailedEditedUploadGoes) {
    CFakeEditUploads edits;
    CFailedEditUploads::Register(&edits);
    CQueueListModel failed(L"Failed transfers");
    CSelectionWindow window;
    failed.SetWindow(&window);
    CServerRecord server;
    server.SetHost(L"edit.example.test", 21);
    CServerItem* const serverItem = failed.CreateServerItem(server);
    // Rows: 0 the server, 1 an ordinary upload, 2 the failed upload of an edited file.
    auto* plain = new CFileItem(serverItem, true, false, L"plain.txt", wxString(), CLocalPathName(L"/tmp/"),
                                CServerPath(L"/pub"), 1);
    // The target name is empty, so the local name also serves as the remote one; that is why
    // edited.txt is what the fake gets to see.
    auto* edited = new CFileItem(serverItem, true, false, L"edited.txt", wxString(), CLocalPathName(L"/tmp/"),
                                 CServerPath(L"/pub"), 1);
    // Apart from the name, this is the only difference from the ordinary upload.
    edited->editKind = EDITKIND_REMOTE;
    failed.AddQueueItem(serverItem, plain);
    failed.AddQueueItem(serverItem, edited);
    failed.CommitChanges();

    // An ordinary row asks nothing.
    EXPECT_TRUE(failed.ReleaseEditedUploads({1}));
    EXPECT_TRUE(edits.asked.empty());
    // The edited one: a No keeps it and its copy.
    EXPECT_FALSE(failed.ReleaseEditedUploads({1, 2}));
    // Two rows were selected, but only the edited one is counted in the question.
    EXPECT_EQ(edits.asked, std::vector<int>{1});
    EXPECT_TRUE(edits.removedFiles.empty());
    // A Yes ends its editing.
    edits.answer = true;
    EXPECT_TRUE(failed.ReleaseEditedUploads({2}));
    EXPECT_EQ(edits.removedFiles, std::vector<wxString>{L"edited.txt"});
    // A server row drops the failed uploads of its server, once.
    EXPECT_TRUE(failed.ReleaseEditedUploads({0, 2}));
    EXPECT_EQ(edits.discardedServers, std::vector<wxString>{L"edit.example.test"});
    // The count is still 1 from the step before: the server row already covers the edited file, so
    // it is not removed a second time by itself.
    EXPECT_EQ(edits.removedFiles.size(), 1u);
    // Remove all: every server's.
    EXPECT_TRUE(failed.ReleaseAllEditedUploads());
    EXPECT_EQ(edits.discardedServers.back(), L"*");

    // The registered object lives on the stack of this test, so the registration has to end before
    // the test does. With nobody registered, the edited row is released without a question.
    CFailedEditUploads::Register(nullptr);
    EXPECT_TRUE(failed.ReleaseEditedUploads({2}));
    // The window is destroyed before the model, so it has to be detached first.
    failed.SetWindow(nullptr);
}

} // namespace

namespace {

// What an action after completion did, in order.
class CRecordingCompletionSink final : public CCompletionActionSink {
public:
    void CloseMainWindow() override { calls.push_back(L"close"); }
    void Execute(const wxString& command) override { calls.push_back(L"execute " + command); }
    void RequestAttention() override { calls.push_back(L"attention"); }
    void ShowMessage(const wxString& message, const wxString& title) override {
        calls.push_back(L"message " + title + L": " + message);
    }
    void PlaySound(const wxString& file) override { calls.push_back(L"sound " + file); }

    std::vector<wxString> calls;
};

} // namespace

TEST(CompletionAction, EachActionDoesItsOwnThing) {
    struct Row {
        int action;
        const wchar_t* command;
        std::vector<wxString> expected;
    };
    // An action does nothing if its command is empty or its number is unknown, as with 42. The
    // message is preceded by the request for attention, and the sound file is looked up in the
    // resource folder passed in, here /opt/res.
    const Row rows[] = {
        {ACTIONAFTER_NONE, L"", {}},
        {ACTIONAFTER_CLOSE, L"", {L"close"}},
        // Disconnecting is the processor's business with the tabs.
        {ACTIONAFTER_DISCONNECT, L"", {}},
        {ACTIONAFTER_RUNCOMMAND, L"/usr/bin/notify-send done", {L"execute /usr/bin/notify-send done"}},
        {ACTIONAFTER_RUNCOMMAND, L"", {}},
        {ACTIONAFTER_SHOWMESSAGE, L"", {L"attention", L"message Queue completion: No more files in the queue!"}},
        {ACTIONAFTER_PLAYSOUND, L"", {L"sound /opt/res/finished.wav"}},
        {42, L"", {}},
    };
    for (const Row& row : rows) {
        // A new sink for each row keeps the calls of one action out of the next comparison.
        CRecordingCompletionSink sink;
        RunCompletionAction(row.action, row.command, L"/opt/res", sink);
        EXPECT_EQ(sink.calls, row.expected) << "action " << row.action;
    }
}
