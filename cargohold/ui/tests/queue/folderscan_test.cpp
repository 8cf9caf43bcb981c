/*
 * Uploads real folders from a temporary directory through the queue's folder scan and checks which
 * queue items come out of it. The tree is built once for the suite and found through a static root
 * path, so the tests share it and leave it unchanged. A test starts a scan with QueueFolder and
 * then delivers the application's pending events itself, because the entries found by the scan
 * thread reach the queue that way. On this rest the checks of batching, early removal, destruction
 * during a scan, a missing folder and the local filters.
 */
#include "queuetestsupport.h"

#include "filters/filtermanager.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The console application instance: these tests link wxBase only, and wxTheApp's cast to the window application
// needs the window library's type information under the undefined-behaviour sanitizer.
void PumpOnce() {
    // With no application instance nothing is delivered, and a scan waited for in Pump would run
    // into the time limit.
    if (wxAppConsole* const app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
}

// Tests the condition before each delivery of events, so a condition that already holds returns
// true at once. The limit turns a scan that never ends into a false result instead of a hanging
// run, and the steady clock keeps changes of the system time out of it.
bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        PumpOnce();
        // The pause gives the scan thread time to produce more entries and keeps this loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class FolderScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/folderscan-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        s_root = dir;
        // 10,000 files: most in the top folder, a few one level down, an empty folder, and links of both kinds.
        fs::create_directories(s_root + "/tree/sub/deeper");
        fs::create_directories(s_root + "/tree/emptydir");
        // The temporary stream creates the file and closes it within the statement. 9990 files
        // here, 9 in sub and 1 in deeper make 10,000, and only the last ten have content: 9 * 5 +
        // 1 = 46 bytes.
        for (int i = 0; i < 9990; ++i)
            std::ofstream(s_root + "/tree/f" + std::to_string(i));
        for (int i = 0; i < 9; ++i)
            std::ofstream(s_root + "/tree/sub/s" + std::to_string(i)) << "12345";
        std::ofstream(s_root + "/tree/sub/deeper/d") << "x";
        fs::create_directories(s_root + "/outside");
        // The target lies outside the tree, so its name can turn up in the queue only if the scan
        // went through the folder link.
        std::ofstream(s_root + "/outside/never");
        fs::create_symlink(s_root + "/outside/never", s_root + "/tree/filelink");
        fs::create_directory_symlink(s_root + "/outside", s_root + "/tree/dirlink");
    }
    static void TearDownTestSuite() {
        // The error code overload reports a failed removal here instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(s_root, ec);
    }

    static CServerRecord Server() {
        CServerRecord server;
        server.SetHost(L"127.0.0.1", 21);
        return server;
    }
    static CServerPath Remote() {
        CServerPath remote;
        remote.SetPath(L"/dst");
        return remote;
    }
    static CLocalPathName Tree() { return CLocalPathName(wxString::FromUTF8(s_root + "/tree/")); }

    static std::string s_root;
};

std::string FolderScan::s_root;

TEST_F(FolderScan, TenThousandFilesInBatches) {
    CQueueFixture f;
    ASSERT_TRUE(f.queue.QueueFolder(true, false, Tree(), Remote(), Server()));
    ASSERT_TRUE(f.queue.IsScanning());
    std::size_t mostWaiting = 0;
    ASSERT_TRUE(Pump([&] {
        // The thread is fetched again on each turn and may be null, so its peak is copied out
        // while it can still be asked.
        if (const CFolderProcessingThread* thread = f.queue.FolderThread())
            mostWaiting = std::max(mostWaiting, thread->MostWaiting());
        return !f.queue.IsScanning();
    }));
    // The lower bound shows that entries did gather before the queue took them, the upper one that
    // the thread did not run ahead of the queue without limit.
    EXPECT_GE(mostWaiting, CFolderProcessingThread::firstPost);
    EXPECT_LE(mostWaiting, CFolderProcessingThread::mostWaiting) << "the thread waits for the queue at 100";

    ASSERT_EQ(f.queue.ServerItems().size(), 1u);
    std::set<wxString> remoteDirs;
    int files = 0;
    int folders = 0;
    for (CQueueItem* child : f.queue.ServerItems()[0]->Children()) {
        // This has to be a fatal check: the cast below would be wrong for a scan item.
        ASSERT_NE(child->GetType(), QUEUEITEM_FOLDERSCAN) << "the scan item is gone at the end";
        auto* file = static_cast<CFileItem*>(child);
        EXPECT_TRUE(file->Queued());
        EXPECT_FALSE(file->Download());
        // A folder item stands for a folder to be created. sub and deeper get none, as the uploads
        // into them already name their paths.
        if (child->GetType() == QUEUEITEM_FOLDER) {
            ++folders;
            EXPECT_EQ(file->GetRemotePath().GetPath(), L"/dst/emptydir") << "only the empty folder is made";
            continue;
        }
        ++files;
        EXPECT_NE(file->GetSourceFile(), L"filelink");
        EXPECT_NE(file->GetSourceFile(), L"never") << "links to folders are not followed";
        remoteDirs.insert(file->GetRemotePath().GetPath());
        if (file->GetSourceFile() == L"d") {
            EXPECT_EQ(file->GetLocalPath().GetPath(), wxString::FromUTF8(s_root + "/tree/sub/deeper/"));
        }
    }
    EXPECT_EQ(files, 10000);
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(remoteDirs, (std::set<wxString>{L"/dst", L"/dst/sub", L"/dst/sub/deeper"}));
    // The count includes the folder item: 10,000 files and emptydir.
    EXPECT_EQ(f.queue.FileCount(), 10001);
    EXPECT_EQ(f.queue.TotalSize(), 9 * 5 + 1);
    EXPECT_FALSE(f.queue.IsActive()) << "queued only";
}

TEST_F(FolderScan, RemovalStopsTheScanAndASecondFolderWaits) {
    CQueueFixture f;
    ASSERT_TRUE(f.queue.QueueFolder(true, false, Tree(), Remote(), Server()));
    ASSERT_TRUE(f.queue.QueueFolder(true, false, CLocalPathName(wxString::FromUTF8(s_root + "/tree/sub/")), Remote(),
                                    Server()));
    // This is a copy of the list, so the second scan keeps its index whatever the removal does to
    // the server's own children. No events have been delivered yet, which is why only the two scan
    // items are there.
    const std::vector<CQueueItem*> scans = f.queue.ServerItems()[0]->Children();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(static_cast<CFolderScanItem*>(scans[1])->statusText, L"Waiting");
    f.queue.RemoveItem(scans[0]);
    ASSERT_TRUE(Pump([&] { return !f.queue.IsScanning(); }));
    int files = 0;
    for (CQueueItem* child : f.queue.ServerItems()[0]->Children())
        files += child->GetType() == QUEUEITEM_FILE ? 1 : 0;
    // The two bounds work together: the whole first tree would give 10,000 files, while sub alone
    // gives 9 + 1 = 10. A result from 10 to 999 therefore means that the first scan was cut short
    // and the second ran to its end.
    EXPECT_LT(files, 1000) << "the first scan stopped early";
    EXPECT_GE(files, 10) << "the second folder was scanned after it";
}

TEST_F(FolderScan, DestroyingTheQueueWhileTheThreadWaitsDoesNotHang) {
    const auto started = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the queue at its closing brace, with the thread still waiting,
        // so that the time taken below includes the destructor.
        CQueueFixture f;
        ASSERT_TRUE(f.queue.QueueFolder(true, false, Tree(), Remote(), Server()));
        // Nobody takes the entries: the thread stops at 100 and waits.
        const CFolderProcessingThread* thread = f.queue.FolderThread();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // No events are delivered in this loop, since that would let the queue take entries and
        // the thread go on.
        while (thread->MostWaiting() < CFolderProcessingThread::mostWaiting &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(thread->MostWaiting(), CFolderProcessingThread::mostWaiting);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The thread's last events reached no one.
    PumpOnce();
}

TEST_F(FolderScan, AMissingFolderEndsAtOnce) {
    CQueueFixture f;
    ASSERT_TRUE(f.queue.QueueFolder(false, false, CLocalPathName(wxString::FromUTF8(s_root + "/nothing/")), Remote(),
                                    Server()));
    // Even a scan that finds nothing reports its end through events. The server item goes as well,
    // having no other child.
    ASSERT_TRUE(Pump([&] { return !f.queue.IsScanning(); }));
    EXPECT_TRUE(f.queue.ServerItems().empty()) << "nothing queued, the scan item removed";
}

TEST_F(FolderScan, TheLocalFiltersHideFromTheUpload) {
    // A folder beside the shared tree leaves the counts of the other tests alone and is removed
    // with the root.
    const std::string top = s_root + "/filtered";
    fs::create_directories(top + "/build");
    fs::create_directories(top + "/only-objects");
    std::ofstream(top + "/keep.txt") << "k";
    std::ofstream(top + "/a.o") << "o";
    std::ofstream(top + "/notes.remote") << "r";
    std::ofstream(top + "/build/x.txt") << "x";
    std::ofstream(top + "/only-objects/b.o") << "o";

    // Builds a rule with a single name condition. The two flags decide whether it is applied to
    // files or to folders, so the rule for build cannot hide a file of that name.
    auto rule = [](const wxString& name, int condition, const wxString& value, bool files, bool dirs) {
        CFilterRule filter;
        filter.name = name;
        CFilterTest test;
        test.type = FILTERCOND_NAME;
        test.condition = condition;
        test.value = value;
        filter.conditions.push_back(test);
        filter.applyToFiles = files;
        filter.applyToDirs = dirs;
        return filter;
    };
    // Object files and the build folder hidden locally; a filter of the remote side only changes nothing here.
    CFilterManager::InstallFilters({rule(L"Objects", 3, L".o", true, false), rule(L"Build", 1, L"build", false, true),
                                    rule(L"Remote only", 3, L".remote", true, false)},
                                   {{L"", {true, true, false}, {false, false, true}}});
    CQueueFixture f;
    ASSERT_TRUE(f.queue.QueueFolder(true, false, CLocalPathName(wxString::FromUTF8(top + "/")), Remote(), Server()));
    const bool done = Pump([&] { return !f.queue.IsScanning(); });
    // The installed filters are global, so they are reset before the first fatal check; a failure
    // there would otherwise leave them in force for later tests.
    CFilterManager::InstallFilters({}, {});
    ASSERT_TRUE(done);
    ASSERT_EQ(f.queue.ServerItems().size(), 1u);
    std::set<wxString> files;
    std::set<wxString> folders;
    for (CQueueItem* child : f.queue.ServerItems()[0]->Children()) {
        auto* file = static_cast<CFileItem*>(child);
        if (child->GetType() == QUEUEITEM_FOLDER)
            folders.insert(file->GetRemotePath().GetPath());
        else
            files.insert(file->GetSourceFile());
    }
    // a.o falls to the first rule and build/x.txt goes with its folder. only-objects itself
    // passes, but with b.o hidden nothing is left in it, so it is queued as a folder.
    EXPECT_EQ(files, (std::set<wxString>{L"keep.txt", L"notes.remote"}));
    EXPECT_EQ(folders, (std::set<wxString>{L"/dst/only-objects"})) << "a folder of hidden files is made empty";
}

} // namespace
