/*
 * Checks what happens to files and folders dropped on a local or remote list, using real files in
 * a temporary directory. The fixture builds a small source tree and installs a recording queue in
 * the frame, so a test can compare either the disk contents or the queued records after a drop.
 * Drops onto local folders go through a scripted asker when names collide, and the number of
 * questions is checked along with the result. Queue records pile up within a test, so later counts
 * include the earlier drops.
 */
#include "app/localnames.h"
#include "commands.h"
#include "panes/droppedfiles.h"
#include "panes/remotedatapayload.h"
#include "state/commandqueue.h"
#include "state/localconflict.h"
#include "state/queuetarget.h"
#include "state/recursiveoperation.h"
#include "tabtestsupport.h"

#include <clocale>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// What reached the queue, in order: files and folders to scan.
struct CQueuedRecord {
    // Tells whether localFile holds a file name or the path of a folder to scan.
    enum Type { file, folderScan };
    Type type;
    bool download;
    wxString localFile;
    wxString remoteFile;
    CServerPath remotePath;
    // Folder scans carry -1 here.
    std::int64_t size;
    Type GetType() const { return type; }
};

// Stands in for the real queue and stores each call instead of transferring anything. The tests
// read the records by position, so the order of calls matters.
class CQueuedItems final : public CQueueTarget {
public:
    void QueueFile(bool, bool download, const wxString& localFile, const wxString& remoteFile, const CLocalPathName&,
                   const CServerPath& remotePath, const CServerRecord&, std::int64_t size) override {
        // An empty remote name means the file keeps its local name, so the record stores that name
        // for both.
        m_items.push_back({CQueuedRecord::file, download, localFile, remoteFile.empty() ? localFile : remoteFile,
                           remotePath, size});
    }
    void QueueFolder(bool, bool download, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord&) override {
        m_items.push_back({CQueuedRecord::folderScan, download, localPath.GetPath(), wxString(), remotePath, -1});
    }
    void QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) override {
        // Directories in the payload are passed over. The local name is cleaned while the remote
        // name stays as the server gave it, so "odd/name" is recorded locally as "odd_name".
        for (const auto& entry : data.GetEntries()) {
            if (!entry.isDirectory)
                QueueFile(queueOnly, true, ReplaceInvalidCharacters(entry.name), entry.name, localPath,
                          data.GetSourcePath(), data.GetServer(), entry.size);
        }
    }
    void CommitQueuedItems(bool) override { ++m_commits; }
    // The leading :: is needed: this member hides the free function of the same name, and an
    // unqualified call would call itself without end.
    wxString ReplaceInvalidCharacters(const wxString& name) { return ::ReplaceInvalidCharacters(name); }

    std::size_t Count() const { return m_items.size(); }
    // The pointer goes into the vector, so it may dangle once another item is queued. The index is
    // not checked, which is why the tests assert the count first.
    const CQueuedRecord* Item(std::size_t index) const { return &m_items[index]; }
    int CommitCount() const { return m_commits; }

private:
    std::vector<CQueuedRecord> m_items;
    int m_commits = 0;
};

class DroppedFilesTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        // The frame gets a plain pointer to the fixture's own queue, so each test starts with an
        // empty one.
        m_frame.queueTarget = &queue;
        root = m_temp.Path() + "/drop";
        fs::create_directories(root + "/src/sub/deeper");
        fs::create_directories(root + "/elsewhere/linked");
        WriteFileText(root + "/src/a.txt", "a");
        WriteFileText(root + "/src/sub/b.txt", "bb");
        WriteFileText(root + "/src/sub/deeper/c.txt", "ccc");
        WriteFileText(root + "/elsewhere/linked/never.txt", "n");
        // The link sits inside the source tree but leads outside it, so a copy that followed it
        // would bring never.txt along.
        fs::create_directory_symlink(root + "/elsewhere/linked", root + "/src/linkdir");
    }
    // Adds the trailing slash itself, so callers pass the path without one.
    static CLocalPathName Dir(const std::string& path) { return CLocalPathName(wxString::FromUTF8(path) + L"/"); }

    CQueuedItems queue;
    std::string root;
};

TEST_F(DroppedFilesTest, CopyLocalTree) {
    fs::create_directories(root + "/dest");
    EXPECT_TRUE(CopyLocalTree(Dir(root + "/src"), Dir(root + "/dest")));
    // The tree lands in a folder named after the source, dest/src, and not directly in dest.
    EXPECT_EQ(ReadFileText(root + "/dest/src/a.txt"), "a");
    EXPECT_EQ(ReadFileText(root + "/dest/src/sub/deeper/c.txt"), "ccc");
    EXPECT_FALSE(fs::exists(root + "/dest/src/linkdir")) << "links to directories are not copied";

    // Refused: into itself, beside itself under its own name (every file onto itself), equal, empty, the root.
    EXPECT_FALSE(CopyLocalTree(Dir(root + "/src"), Dir(root + "/src/sub")));
    EXPECT_FALSE(CopyLocalTree(Dir(root + "/src"), Dir(root)));
    EXPECT_FALSE(CopyLocalTree(Dir(root + "/src"), Dir(root + "/src")));
    EXPECT_FALSE(CopyLocalTree(CLocalPathName(), Dir(root)));
    EXPECT_FALSE(CopyLocalTree(CLocalPathName(L"/"), Dir(root)));
    EXPECT_EQ(ReadFileText(root + "/src/sub/b.txt"), "bb");
    // The refusal must come before any folder is created, otherwise an empty src would be left
    // inside src/sub.
    EXPECT_FALSE(fs::exists(root + "/src/sub/src"));
}

// The last argument of the drop handler chooses between copying (true) and moving (false).
TEST_F(DroppedFilesTest, LocalFilesCopiedAndMovedNeverOntoThemselves) {
    CContextState* state = NewTab();
    fs::create_directories(root + "/out");
    // The same file under another name (a hard link) and the same path are skipped, content kept.
    fs::create_hard_link(root + "/src/a.txt", root + "/out/a.txt");
    wxArrayString paths;
    paths.Add(wxString::FromUTF8(root + "/src/a.txt"));
    // Both names share one content here, so opening the target for writing would empty the source
    // as well. Comparing paths would not reveal this, since they differ.
    HandleDroppedLocalFiles(*state, paths, wxString::FromUTF8(root + "/out"), true);
    HandleDroppedLocalFiles(*state, paths, wxString::FromUTF8(root + "/src"), true);
    // Moving a file onto its own path must not end with the source being removed.
    HandleDroppedLocalFiles(*state, paths, wxString::FromUTF8(root + "/src"), false);
    EXPECT_EQ(ReadFileText(root + "/src/a.txt"), "a");

    // A file and a folder copied, then a file moved.
    fs::remove(root + "/out/a.txt");
    // The list still holds a.txt, so this drop carries a file and a folder together.
    paths.Add(wxString::FromUTF8(root + "/src/sub"));
    HandleDroppedLocalFiles(*state, paths, wxString::FromUTF8(root + "/out"), true);
    EXPECT_EQ(ReadFileText(root + "/out/a.txt"), "a");
    EXPECT_EQ(ReadFileText(root + "/out/sub/deeper/c.txt"), "ccc");
    wxArrayString move;
    move.Add(wxString::FromUTF8(root + "/src/sub/b.txt"));
    HandleDroppedLocalFiles(*state, move, wxString::FromUTF8(root + "/out"), false);
    EXPECT_FALSE(fs::exists(root + "/src/sub/b.txt"));
    EXPECT_EQ(ReadFileText(root + "/out/b.txt"), "bb");
}

TEST_F(DroppedFilesTest, DropsQueuedIntoTheQueue) {
    CContextState* state = NewTab();
    const CServerRecord server = MakeServer();
    wxArrayString paths;
    paths.Add(wxString::FromUTF8(root + "/src/a.txt"));
    paths.Add(wxString::FromUTF8(root + "/src/sub"));
    // A path that does not exist is dropped along with the good ones and must not stop them: three
    // paths give two records.
    paths.Add(wxString::FromUTF8(root + "/nothing-here"));
    CServerPath target;
    target.SetPath(L"/upload");

    // Without a server nothing happens.
    UploadDroppedFiles(*state, paths, target, true);
    EXPECT_EQ(queue.Count(), 0u);

    state->SetServer(&server);
    UploadDroppedFiles(*state, paths, target, true);
    ASSERT_EQ(queue.Count(), 2u);
    ASSERT_EQ(queue.Item(0)->GetType(), CQueuedRecord::file);
    const auto* file = queue.Item(0);
    EXPECT_FALSE(file->download);
    EXPECT_EQ(file->localFile, L"a.txt");
    EXPECT_EQ(file->remoteFile, L"a.txt");
    EXPECT_EQ(file->remotePath.GetPath(), L"/upload");
    // The size comes from the file on disk, which holds the single character "a".
    EXPECT_EQ(file->size, 1);
    EXPECT_EQ(queue.CommitCount(), 1) << "each file is committed on its own";
    ASSERT_EQ(queue.Item(1)->GetType(), CQueuedRecord::folderScan);
    // A dropped folder keeps its name below the target, so /upload becomes /upload/sub.
    EXPECT_EQ(queue.Item(1)->remotePath.GetPath(), L"/upload/sub");

    // Onto the remote list's "..": the parent of the current directory.
    CDirListing* listing = new CDirListing;
    // Both subfolder names are resolved against this directory: ".." gives /home and "child" gives
    // /home/user/child.
    listing->m_path.SetPath(L"/home/user");
    state->SetRemoteDir(listing);
    wxArrayString one;
    one.Add(wxString::FromUTF8(root + "/src/a.txt"));
    UploadDroppedFilesToSubdir(*state, one, L"..", true);
    UploadDroppedFilesToSubdir(*state, one, L"child", true);
    ASSERT_EQ(queue.Count(), 4u);
    EXPECT_EQ(queue.Item(2)->remotePath.GetPath(), L"/home");
    EXPECT_EQ(queue.Item(3)->remotePath.GetPath(), L"/home/user/child");

    // Remote files are queued for download even while busy; folders need an idle tab, else the drop is refused
    // whole and queues nothing.
    CRemoteDataPayload files(server, target);
    files.AddEntry(L"remote.bin", false, -1, false);
    files.AddEntry(L"odd/name", false, -1, false);
    EngineOf(state).busy = true;
    EXPECT_TRUE(DownloadDroppedFiles(*state, files, wxString::FromUTF8(root + "/out"), true));
    ASSERT_EQ(queue.Count(), 6u);
    const auto* download = queue.Item(4);
    EXPECT_TRUE(download->download);
    EXPECT_EQ(download->localFile, L"remote.bin");
    EXPECT_EQ(queue.Item(5)->localFile, L"odd_name")
        << "a name from the server never leads into another directory";
    CRemoteDataPayload withFolder(server, target);
    withFolder.AddEntry(L"f.bin", false, -1, false);
    withFolder.AddEntry(L"folder", true, -1, false);
    // A waiting command is enough to make the tab count as not idle.
    state->GetCommandQueue()->QueueCommand(new CListCommand(target));
    EXPECT_FALSE(DownloadDroppedFiles(*state, withFolder, wxString::FromUTF8(root + "/out"), true));
    // Still six: f.bin could have been queued by itself, but the folder beside it holds up the
    // whole drop.
    EXPECT_EQ(queue.Count(), 6u);
    // Idle again: the file is queued and the folder walked into a local folder of its name.
    ASSERT_TRUE(state->GetCommandQueue()->CancelAll());
    EngineOf(state).busy = false;
    // With this reply the listing stays pending, so the walk is still under way when its mode is
    // checked below.
    EngineOf(state).defaultReply = WH_REPLY_WOULDBLOCK;
    EXPECT_TRUE(DownloadDroppedFiles(*state, withFolder, wxString::FromUTF8(root + "/out"), true));
    // Only f.bin adds a record. The folder goes to the recursive operation, which begins by
    // listing the directory the drop came from.
    EXPECT_EQ(queue.Count(), 7u);
    EXPECT_EQ(state->GetRecursiveOperation()->GetMode(), RECURSE_ADD_TO_QUEUE);
    ASSERT_FALSE(EngineOf(state).listPaths.empty());
    EXPECT_EQ(EngineOf(state).listPaths.back(), target.GetPath());
    state->GetRecursiveOperation()->StopOperation();
    // A payload without entries counts as handled, not as refused.
    EXPECT_TRUE(DownloadDroppedFiles(*state, CRemoteDataPayload(server, target), L"/tmp", true));
}

// Answers conflicts from a script, in order, and records what it was asked.
class CScriptedAsker final : public CLocalConflictAsker {
public:
    explicit CScriptedAsker(std::vector<Answer> answers) : m_answers(std::move(answers)) {}
    Answer Ask(const CLocalConflict& conflict) override {
        // The question is recorded before the script is consulted, so questions beyond its end are
        // counted too.
        asked.push_back(conflict);
        // Past the end of the script a default answer is returned, and the "no answer skips" row
        // shows that it leaves the target alone.
        if (m_next >= m_answers.size())
            return {};
        return m_answers[m_next++];
    }
    std::vector<CLocalConflict> asked;

private:
    std::vector<Answer> m_answers;
    std::size_t m_next = 0;
};

TEST_F(DroppedFilesTest, ExistingNamesAreAskedAbout) {
    using A = CLocalConflictAsker;
    struct Row {
        const char* what;
        bool copy;
        std::vector<A::Answer> answers;
        // Two conflicts arise when both paths are dropped, a.txt and sub/b.txt. An answer whose
        // third value is true settles the later one as well, so such rows expect a single
        // question.
        std::size_t questions;
        // Contents after the drop of src/a.txt and src/sub onto out/ holding a.txt ("old") and sub/b.txt ("old").
        const char* a;
        const char* b;
        const char* renamedA;
        bool sourceKept;
    };
    // The typed name "../x" would leave the target folder, so it is not used and a.txt arrives as
    // "a (1).txt". The moving row drops a.txt alone, so it asks once and sub/b.txt stays "old".
    const Row rows[] = {
        {"no answer skips", true, {}, 2, "old", "old", nullptr, true},
        {"overwrite each", true, {{A::overwrite}, {A::overwrite}}, 2, "a", "bb", nullptr, true},
        {"overwrite all", true, {{A::overwrite, {}, true}}, 1, "a", "bb", nullptr, true},
        {"skip all", true, {{A::skip, {}, true}}, 1, "old", "old", nullptr, true},
        {"rename typed, then skip", true, {{A::rename, L"a2.txt"}, {A::skip}}, 2, "old", "old", "a2.txt", true},
        {"rename all takes free names", true, {{A::rename, {}, true}}, 1, "old", "old", "a (1).txt", true},
        {"a bad new name takes a free one",
         true,
         {{A::rename, L"../x"}, {A::skip}},
         2,
         "old",
         "old",
         "a (1).txt",
         true},
        {"move overwrites", false, {{A::overwrite}}, 1, "a", "old", nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from the same two old files. The source a.txt is written again too,
        // because a row that moves takes it away.
        fs::remove_all(root + "/out");
        fs::create_directories(root + "/out/sub");
        WriteFileText(root + "/out/a.txt", "old");
        WriteFileText(root + "/out/sub/b.txt", "old");
        WriteFileText(root + "/src/a.txt", "a");
        CContextState* state = NewTab();
        wxArrayString paths;
        paths.Add(wxString::FromUTF8(root + "/src/a.txt"));
        if (row.copy)
            paths.Add(wxString::FromUTF8(root + "/src/sub"));
        CScriptedAsker asker(row.answers);
        HandleDroppedLocalFiles(*state, paths, wxString::FromUTF8(root + "/out"), row.copy, &asker);
        EXPECT_EQ(asker.asked.size(), row.questions);
        EXPECT_EQ(ReadFileText(root + "/out/a.txt"), row.a);
        EXPECT_EQ(ReadFileText(root + "/out/sub/b.txt"), row.b);
        if (row.renamedA) {
            EXPECT_EQ(ReadFileText(root + "/out/" + row.renamedA), "a");
        }
        if (row.copy) {
            // Nothing in out/ bears the name of c.txt, so it is copied without a question, even in
            // rows that skip all conflicts.
            EXPECT_EQ(ReadFileText(root + "/out/sub/deeper/c.txt"), "ccc") << "folders merge, new files arrive";
        }
        EXPECT_EQ(fs::exists(root + "/src/a.txt"), row.sourceKept);
    }
}

TEST_F(DroppedFilesTest, FileAndFolderNeverReplaceEachOther) {
    using A = CLocalConflictAsker;
    // out/a.txt is a folder, out/sub is a file: even "overwrite all" leaves both, and each is asked without
    // the overwrite choice.
    fs::create_directories(root + "/out/a.txt");
    WriteFileText(root + "/out/a.txt/inside", "kept");
    WriteFileText(root + "/out/sub", "a file");
    // The target is not rebuilt between the passes: neither copy nor move may change anything, so
    // the second pass meets the same conflicts.
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        // The first answer asks to overwrite everything, yet a second question must follow,
        // because that choice cannot settle a clash between a file and a folder.
        CScriptedAsker asker({{A::overwrite, {}, true}, {A::overwrite}});
        wxArrayString paths;
        paths.Add(wxString::FromUTF8(root + "/src/a.txt"));
        paths.Add(wxString::FromUTF8(root + "/src/sub"));
        HandleDroppedLocalFiles(*NewTab(), paths, wxString::FromUTF8(root + "/out"), copy, &asker);
        ASSERT_EQ(asker.asked.size(), 2u);
        EXPECT_FALSE(asker.asked[0].canOverwrite);
        EXPECT_TRUE(asker.asked[0].targetIsDir);
        EXPECT_FALSE(asker.asked[1].canOverwrite);
        EXPECT_TRUE(asker.asked[1].sourceIsDir);
        EXPECT_FALSE(asker.asked[1].targetIsDir);
        EXPECT_EQ(ReadFileText(root + "/out/a.txt/inside"), "kept");
        EXPECT_EQ(ReadFileText(root + "/out/sub"), "a file");
        EXPECT_TRUE(fs::exists(root + "/src/a.txt"));
        EXPECT_TRUE(fs::exists(root + "/src/sub/b.txt"));
    }
    // Renamed, the folder arrives beside the file.
    CScriptedAsker asker({{A::skip}, {A::rename, L"sub2"}});
    wxArrayString paths;
    paths.Add(wxString::FromUTF8(root + "/src/a.txt"));
    paths.Add(wxString::FromUTF8(root + "/src/sub"));
    HandleDroppedLocalFiles(*NewTab(), paths, wxString::FromUTF8(root + "/out"), true, &asker);
    EXPECT_EQ(ReadFileText(root + "/out/sub2/deeper/c.txt"), "ccc");
}

TEST(LocalConflictResolver, NewNames) {
    EXPECT_TRUE(CLocalConflictResolver::IsUsableNewName(L"b.txt"));
    // A usable name is a single path component: empty names, the two dot entries and anything with
    // a slash are refused.
    for (const wchar_t* bad : {L"", L".", L"..", L"a/b", L"/"})
        EXPECT_FALSE(CLocalConflictResolver::IsUsableNewName(bad)) << bad;
    // The directory does not exist, so no candidate is taken and the first number is used. The
    // number goes before the extension.
    EXPECT_EQ(CLocalConflictResolver::FreeName(L"/nonexistent-dir/a.tar"), L"/nonexistent-dir/a (1).tar");
    // A leading dot does not start an extension, so the number goes at the end of the whole name.
    EXPECT_EQ(CLocalConflictResolver::FreeName(L"/nonexistent-dir/.hidden"), L"/nonexistent-dir/.hidden (1)");
}

TEST(DroppedFilesUrl, LocalPathToUrl) {
    // The returned text can be overwritten by the next setlocale call, so it is copied into a
    // string before the locale changes.
    const std::string old = std::setlocale(LC_CTYPE, nullptr);
    // Encoding the accented letter as two bytes, c3 and a9, needs a UTF-8 locale. If the locale is
    // not available the test stops here with the old one still in force.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(LocalPathToUrl(L"/tmp/a b/caf\u00e9.txt"), L"file:///tmp/a%20b/caf%c3%a9.txt");
    // Of these characters only "#" and "%" are escaped, as %23 and %25; the slashes stay as
    // separators.
    EXPECT_EQ(LocalPathToUrl(L"/x/$_!?=&'()*+,-.:@#%"), L"file:///x/$_!?=&'()*+,-.:@%23%25");
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_CTYPE, old.c_str());
}

} // namespace
