/*
 * Walks a small made-up server with the recursive operation and compares the exact commands sent
 * and the exact calls made to the transfer queue. A test queues one or more folders, starts a
 * mode, and then calls Serve, which answers the pending commands one by one; each answer makes the
 * walk issue its next command, so nothing moves until Serve runs. Commands and queue calls are
 * turned into short texts, which makes their order part of what is tested. The tab has to be
 * connected before a walk can start, and a chmod walk also needs its permissions choice set
 * beforehand.
 */
#include "state/recursiveoperation.h"

#include "app/options.h"
#include "app/optiontable.h"
#include "commands.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/queuetarget.h"
#include "tabtestsupport.h"
#include "wxstringprinter.h"

#include <filesystem>
#include <map>

namespace recursiveoperation_test {

namespace fs = std::filesystem;

namespace {

// Records what reaches the transfer queue, one line per call.
class CRecordingQueue final : public CQueueTarget {
public:
    // The text reads "start" or "queue", the local path, "<-", the remote path with its file name,
    // and the size. With an empty remote path the name is dropped too, which leaves two spaces
    // before the size, as in "queue .../e/ <-  -1".
    void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                   const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord&,
                   std::int64_t size) override {
        calls.push_back(wxString::Format(L"%s%s %s <- %s%s %lld", queueOnly ? L"queue" : L"start",
                                         download ? L"" : L" upload", localPath.GetPath() + localFile,
                                         remotePath.GetPath(), remotePath.IsEmpty() ? L"" : L":" + remoteFile,
                                         static_cast<long long>(size)));
    }
    void QueueFolder(bool, bool, const CLocalPathName&, const CServerPath&, const CServerRecord&) override {
        calls.push_back(L"folder scan");
    }
    void QueueFiles(bool, const CLocalPathName&, const CRemoteDataPayload&) override { calls.push_back(L"files"); }
    void CommitQueuedItems(bool start) override { calls.push_back(start ? L"commit start" : L"commit"); }

    std::vector<wxString> calls;
};

// The permissions choice of a closed dialog: a fixed scope, and "new(<old>)" for every entry.
class CFakeChmod final : public CChmodChoice {
public:
    explicit CFakeChmod(int scope, int* released) : m_scope(scope), m_released(released) {}
    int GetApplyScope() const override { return m_scope; }
    // The result tells which kind of entry was asked about and whether its old permissions could
    // be read: "fknown" is a file with a permission string, "dunknown" a directory without one.
    wxString ComposePermissionText(const States* previous, bool isDir) const override {
        return wxString(isDir ? L"d" : L"f") + (previous ? L"known" : L"unknown");
    }
    // An entry listed without permissions is reported as unreadable, which is how the "unknown"
    // texts come about.
    bool ReadPermissions(const wxString& text, States&) const override { return !text.empty(); }
    void Release() override {
        // The object deletes itself, so it must be made with new and not be used after this call.
        // The counter lives in the test for that reason.
        ++*m_released;
        delete this;
    }

private:
    int m_scope;
    int* m_released;
};

CDirentry Entry(const wxString& name, bool dir = false, bool link = false, const wxString& perms = L"") {
    CDirentry entry;
    entry.name = name;
    // Directories are listed with size -1 and files with 10, so the 10 and -1 in expected queue
    // lines tell a listed file size from an unknown one.
    entry.size = dir ? -1 : 10;
    entry.permissions = perms;
    entry.flags = (dir ? static_cast<std::uint32_t>(CDirentry::flag_dir) : 0u) |
                  (link ? static_cast<std::uint32_t>(CDirentry::flag_link) : 0u);
    return entry;
}

// Puts each recorded call on its own line, so that a failed comparison of two lists can be read.
std::string Join(const std::vector<wxString>& lines) {
    std::string text;
    for (const wxString& line : lines)
        text += "\n  " + line.ToStdString(wxConvUTF8);
    return text;
}

wxString Describe(const CCommand& command) {
    switch (command.GetId()) {
    case cmd_list: {
        const auto& list = static_cast<const CListCommand&>(command);
        // An empty sub-directory still leaves the space after the path, so listing a folder itself
        // reads "LIST /pub " with a trailing blank. The same texts are the keys of the failures
        // map.
        return wxString::Format(L"LIST %s %s%s", list.GetPath().GetPath(), list.GetSubDir(),
                                (list.GetFlags() & LIST_LINK) ? L" link" : L"");
    }
    case cmd_delete: {
        const auto& del = static_cast<const CDeleteCommand&>(command);
        wxString names;
        for (const wxString& name : del.GetFiles())
            names += (names.empty() ? L"" : L",") + name;
        return L"DELE " + del.GetPath().GetPath() + L" " + names;
    }
    case cmd_removedir: {
        const auto& rmd = static_cast<const CRemoveDirCommand&>(command);
        return L"RMD " + rmd.GetPath().GetPath() + L" " + rmd.GetSubDir();
    }
    case cmd_chmod: {
        const auto& chmod = static_cast<const CChmodCommand&>(command);
        return L"CHMOD " + chmod.GetPath().GetPath() + L" " + chmod.GetFile() + L" " + chmod.GetPermission();
    }
    default:
        return wxString::Format(L"command %d", command.GetId());
    }
}

// A tab with a scripted engine that plays a small server: directories by path, links by the path they stand
// at. Every command waits until Serve answers it, as a real engine's would.
class RecursiveOperationTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        m_state = NewTab();
        m_engine = &EngineOf(m_state);
        // Leaves each command pending until Serve answers it; an immediate reply would run the
        // walk inside StartOperation and leave no moment for a test to step in.
        m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
        m_engine->connected = true;
        const CServerRecord server = MakeServer();
        m_state->SetServer(&server);
        m_state->SetSuccessfulConnect();
        m_operation = m_state->GetRecursiveOperation();
        m_operation->AttachQueue(&m_queue);
        m_idle = std::make_unique<CRecordingHandler>(m_state);
        // Registered after the connection is set up, so that the idle notices of connecting are
        // not counted as the walk's.
        m_state->RegisterHandler(m_idle.get(), STATENOTIFY_REMOTE_IDLE, false);
    }
    void TearDown() override {
        // The handler is tied to the tab's state, so it goes before the base class takes the tabs
        // down.
        m_idle.reset();
        CTabTest::TearDown();
    }

    // The path a name in a directory leads to, links followed; empty when it does not exist.
    wxString Resolve(const wxString& dir, const wxString& name) const {
        // The root already ends in a slash, so a plain join would give "//pub" and miss the maps.
        wxString path = name.empty() ? dir : (dir == L"/" ? L"/" + name : dir + L"/" + name);
        // The bound of eight ends the loop even if links point at each other. Just the complete
        // path is looked up: a link in the middle of a path is not followed.
        for (int hops = 0; hops < 8; ++hops) {
            auto const link = links.find(path);
            if (link == links.end())
                break;
            path = link->second;
        }
        return (tree.count(path) || files.count(path)) ? path : wxString();
    }

    // Answers the commands one by one until the tab's queue is empty; returns their descriptions.
    std::vector<wxString> Serve(size_t limit = 100) {
        std::vector<wxString> log;
        CEngineCommandQueue* const queue = m_state->GetCommandQueue();
        // The limit stops a walk that keeps listing without end, so such a test fails on its
        // expected list and does not hang.
        while (queue->GetQueuedCount() && log.size() < limit) {
            if (m_engine->given.empty()) {
                ADD_FAILURE() << "the queue holds a command that the engine was never given";
                return log;
            }
            // Holds a share of the command, because clearing the engine's list would otherwise
            // release it while it is still being read.
            std::shared_ptr<CCommand> command = m_engine->given.back();
            m_engine->given.clear();
            log.push_back(Describe(*command));
            int reply = WH_REPLY_OK;
            if (command->GetId() == cmd_list) {
                const auto& list = static_cast<const CListCommand&>(*command);
                const wxString path = Resolve(list.GetPath().GetPath(), list.GetSubDir());
                // Looking up an unlisted command inserts a zero, which means it does not fail. A
                // planned failure is used up by one attempt, so a count of 1 lets the second try
                // succeed.
                if (failures[log.back()] > 0) {
                    --failures[log.back()];
                    reply = failureReply;
                } else if (path.empty()) {
                    reply = WH_REPLY_ERROR;
                } else if (files.count(path)) {
                    // A file asked for as a possible link gets the extra flag telling the walk
                    // that the link is no directory; a plain listing of a file is an ordinary
                    // error.
                    reply = (list.GetFlags() & LIST_LINK) ? WH_REPLY_ERROR | WH_REPLY_LINKNOTDIR : WH_REPLY_ERROR;
                } else {
                    auto* listing = new CDirListing;
                    listing->m_path = CServerPath(path);
                    listing->Assign(tree.at(path));
                    // The tab gets the listing before the command is reported as finished, as both
                    // are needed in that order for the walk to go on from the new folder. The
                    // other commands are answered with success but do not change the tree.
                    m_state->SetRemoteDir(listing);
                }
            }
            // The walk may send its next command from inside this call, which is what the loop
            // condition then sees.
            queue->OnCommandFinished(new COperationNotification(reply, command->GetId()));
        }
        return log;
    }

    CLocalPathName Local(const std::string& sub = "") const {
        return CLocalPathName(wxString::FromUTF8(m_scratch.Path() + "/" + sub));
    }
    // Plain text for expected lines, so the caller has to write the trailing slash where a folder
    // is meant.
    wxString LocalText(const std::string& sub) const { return wxString::FromUTF8(m_scratch.Path() + "/" + sub); }

    // Directories by path, each with its entries; files by path; links: path -> target.
    std::map<wxString, std::vector<CDirentry>> tree;
    std::set<wxString> files;
    std::map<wxString, wxString> links;
    std::map<wxString, int> failures; // described list command -> times it fails
    int failureReply = WH_REPLY_ERROR;

    CContextState* m_state = nullptr;
    CScriptedEngine* m_engine = nullptr;
    CRecursiveOperation* m_operation = nullptr;
    CRecordingQueue m_queue;
    std::unique_ptr<CRecordingHandler> m_idle;
    // A temporary directory, so that folders a download creates land outside the source tree.
    CTempDir m_scratch;
};

// A folder with files, a sub-folder, a link to a sibling folder, a link to a file, and "." and "..".
class WalkTree : public RecursiveOperationTest {
protected:
    void SetUp() override {
        RecursiveOperationTest::SetUp();
        tree[L"/"] = {Entry(L"pub", true), Entry(L"sibling", true)};
        // Both links are flagged as directories as well, the way a listing shows a link before its
        // target is known. The walk has to ask the server to learn that "tofile" is a file.
        tree[L"/pub"] = {Entry(L".", true),   Entry(L"..", true),          Entry(L"a.txt"),
                         Entry(L"sub", true), Entry(L"tosib", true, true), Entry(L"tofile", true, true),
                         Entry(L"z.bin")};
        tree[L"/pub/sub"] = {Entry(L"b.txt")};
        tree[L"/sibling"] = {Entry(L"secret.txt"), Entry(L"deeper", true)};
        tree[L"/sibling/deeper"] = {Entry(L"x")};
        links[L"/pub/tosib"] = L"/sibling";
        links[L"/pub/tofile"] = L"/pub/a.txt";
        // Makes ".." a folder the server could list, so a walk that entered it would show extra
        // commands and not merely an error.
        links[L"/pub/.."] = L"/";
        files = {L"/pub/a.txt", L"/pub/z.bin", L"/pub/sub/b.txt", L"/sibling/secret.txt"};
    }
};

// After "LIST / pub" the files of /pub are queued, last entry first, and committed; then sub,
// tosib and tofile are listed in the order of the listing. "tosib" answers with /sibling, which is
// outside /pub, so nothing of it is queued. "tofile" turns out to be a file and is queued with
// size -1, because its real size is not known.
TEST_F(WalkTree, DownloadStaysInsideTheChosenFolder) {
    m_operation->QueueDirectory(CServerPath(L"/"), L"pub", Local("pub"));
    m_operation->StartOperation(RECURSE_DOWNLOAD, CServerPath(L"/"), {});
    EXPECT_EQ(m_operation->GetMode(), RECURSE_DOWNLOAD);
    EXPECT_FALSE(m_state->IsRemoteIdle());

    const std::vector<wxString> log = Serve();
    // "." and ".." are no sub-directories; the link to the sibling is listed to learn its kind, never
    // entered; the link to a file becomes a download; the walk ends listing where it started.
    const std::vector<wxString> expected{L"LIST / pub", L"LIST /pub sub", L"LIST /pub tosib link",
                                         L"LIST /pub tofile link", L"LIST / "};
    EXPECT_EQ(log, expected);
    const wxString pub = LocalText("pub/");
    const std::vector<wxString> queued{
        L"start " + pub + L"z.bin <- /pub:z.bin 10",
        L"start " + pub + L"a.txt <- /pub:a.txt 10",
        L"commit start",
        L"start " + pub + L"sub/b.txt <- /pub/sub:b.txt 10",
        L"commit start",
        L"start " + pub + L"tofile <- /pub:tofile -1",
        L"commit start",
    };
    EXPECT_EQ(m_queue.calls, queued);
    EXPECT_EQ(m_operation->GetMode(), RECURSE_NONE);
    EXPECT_EQ(m_operation->QueuedCount(), 0u);
    EXPECT_GE(m_idle->Count(STATENOTIFY_REMOTE_IDLE), 2) << "the walk's start and stop";
    EXPECT_TRUE(m_state->IsRemoteIdle());
}

// Same walk as a plain download, but b.txt lands next to the files of its parent and not in sub/.
// Queue-only mode changes "start" to "queue" and commits without starting.
TEST_F(WalkTree, FlatModesPutEveryFileInOneFolderAndQueueOnlyModesDoNotStart) {
    m_operation->QueueDirectory(CServerPath(L"/"), L"pub", Local());
    m_operation->StartOperation(RECURSE_ADD_TO_QUEUE_FLAT, CServerPath(L"/"), {});
    Serve();
    const wxString root = LocalText("");
    const std::vector<wxString> queued{
        L"queue " + root + L"z.bin <- /pub:z.bin 10",
        L"queue " + root + L"a.txt <- /pub:a.txt 10",
        L"commit",
        L"queue " + root + L"b.txt <- /pub/sub:b.txt 10",
        L"commit",
        L"queue " + root + L"tofile <- /pub:tofile -1",
        L"commit",
    };
    EXPECT_EQ(m_queue.calls, queued);
}

// Files and links of a folder go in one command. A directory can be removed just when it is empty,
// so "RMD /pub sub" follows the deletion of b.txt, and "RMD / pub" comes after the whole subtree.
TEST_F(WalkTree, DeleteRemovesFilesAndLinksThenSubtreesThenTheFolder) {
    m_operation->QueueDirectory(CServerPath(L"/"), L"pub", CLocalPathName());
    m_operation->StartOperation(RECURSE_DELETE, CServerPath(L"/"), {});
    const std::vector<wxString> log = Serve();
    // Links to directories are deleted by name and never listed; "." and ".." are never removed.
    const std::vector<wxString> expected{L"LIST / pub",    L"DELE /pub z.bin,tofile,tosib,a.txt",
                                         L"LIST /pub sub", L"DELE /pub/sub b.txt",
                                         L"RMD /pub sub",  L"RMD / pub",
                                         L"LIST / "};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(m_queue.calls.empty());
}

// An empty name queues the folder itself, and the flag after the filters marks the start folder as
// the one being emptied. Its contents are deleted, but no RMD is sent for it.
TEST_F(WalkTree, DeleteOfTheListedFolderItselfKeepsIt) {
    m_operation->QueueDirectory(CServerPath(L"/pub/sub"), wxString(), CLocalPathName());
    m_operation->StartOperation(RECURSE_DELETE, CServerPath(L"/pub/sub"), {}, true);
    const std::vector<wxString> expected{L"LIST /pub/sub ", L"DELE /pub/sub b.txt", L"LIST /pub/sub "};
    EXPECT_EQ(Serve(), expected);
}

// Scope 1 changes files alone and scope 2 directories alone. In both cases sub is listed, since
// entries further down may still be in scope. "nop" has no permission string and is therefore
// asked for as unknown.
TEST_F(WalkTree, ChmodAppliesTheScopeButWalksEveryFolder) {
    int released = 0;
    tree[L"/pub"] = {Entry(L"a.txt", false, false, L"-rw-r--r--"), Entry(L"sub", true, false, L"drwxr-xr-x"),
                     Entry(L"nop")};
    m_operation->SetPermissionsDialog(new CFakeChmod(1, &released));
    m_operation->QueueDirectory(CServerPath(L"/"), L"pub", CLocalPathName());
    m_operation->StartOperation(RECURSE_CHMOD, CServerPath(L"/"), {});
    const std::vector<wxString> expected{L"LIST / pub",    L"CHMOD /pub nop funknown",       L"CHMOD /pub a.txt fknown",
                                         L"LIST /pub sub", L"CHMOD /pub/sub b.txt funknown", L"LIST / "};
    EXPECT_EQ(Serve(), expected);
    EXPECT_EQ(released, 1) << "the dialog goes with the walk's end";

    // The first choice was released at the end of its walk, so the second walk needs a new one.
    m_operation->SetPermissionsDialog(new CFakeChmod(2, &released));
    m_operation->QueueDirectory(CServerPath(L"/"), L"pub", CLocalPathName());
    m_operation->StartOperation(RECURSE_CHMOD, CServerPath(L"/"), {});
    const std::vector<wxString> dirsOnly{L"LIST / pub", L"CHMOD /pub sub dknown", L"LIST /pub sub", L"LIST / "};
    EXPECT_EQ(Serve(), dirsOnly);
    EXPECT_EQ(released, 2);
}

TEST_F(WalkTree, RestrictedFolderHandlesOnlyThatNameAndIgnoresFilters) {
    CFilterRule everything;
    everything.name = L"all";
    everything.conditions.push_back(CFilterTest());
    everything.conditions.back().type = FILTERCOND_NAME;
    everything.conditions.back().condition = 0;
    everything.conditions.back().value = L"";
    // A filter that hides every name: the restricted entry is handled all the same, its contents are not.
    std::vector<CFilterRule> filters{everything};
    // Confirms that the rule does hide "sub". Without that, the later listing of sub would not
    // show that the restricted name is exempt from the filters.
    ASSERT_TRUE(CFilterManager::MatchesAnyFilter(filters, L"sub", L"/pub", true, -1, 0, nullptr));
    m_operation->QueueRestrictedDirectory(CServerPath(L"/pub"), L"sub");
    m_operation->StartOperation(RECURSE_DOWNLOAD_FLAT, CServerPath(L"/pub"), filters, true);
    const std::vector<wxString> expected{L"LIST /pub ", L"LIST /pub sub", L"LIST /pub "};
    EXPECT_EQ(Serve(), expected);
    EXPECT_TRUE(m_queue.calls.empty()) << "b.txt is filtered out, a.txt and z.bin are not the restricted name";
}

// The path in the server's answer decides, not the path that was asked for. "/pub/sub" comes back
// as /sibling, outside /pub, so its listing is dropped.
TEST_F(WalkTree, ListingsOutsideTheRootAreSkippedUnlessTheUserChoseTheLink) {
    // "sub" turns out, on the server, to lead elsewhere although it is listed as a plain folder.
    links[L"/pub/sub"] = L"/sibling";
    m_operation->QueueDirectory(CServerPath(L"/pub"), L"sub", Local("sub"));
    m_operation->StartOperation(RECURSE_DOWNLOAD, CServerPath(L"/pub"), {});
    std::vector<wxString> log = Serve();
    const std::vector<wxString> skipped{L"LIST /pub sub", L"LIST /pub "};
    EXPECT_EQ(log, skipped);
    EXPECT_TRUE(m_queue.calls.empty());

    // A link the user picked is walked, bounded by its resolved target: sibling/deeper is walked too.
    links.erase(L"/pub/sub");
    m_queue.calls.clear();
    // The last argument marks a link the user chose. Its target becomes the boundary, so
    // /sibling/deeper is inside, while the local folder keeps the link's own name, "tosib".
    m_operation->QueueDirectory(CServerPath(L"/pub"), L"tosib", Local("tosib"), true);
    m_operation->StartOperation(RECURSE_DOWNLOAD, CServerPath(L"/pub"), {});
    log = Serve();
    const std::vector<wxString> expected{L"LIST /pub tosib link", L"LIST /sibling deeper", L"LIST /pub "};
    EXPECT_EQ(log, expected);
    const wxString local = LocalText("tosib/");
    const std::vector<wxString> queued{L"start " + local + L"secret.txt <- /sibling:secret.txt 10", L"commit start",
                                       L"start " + local + L"deeper/x <- /sibling/deeper:x 10", L"commit start"};
    EXPECT_EQ(m_queue.calls, queued);
}

// The second entry is still listed, because the walk learns the real path from the answer. It then
// finds /pub/sub already handled, so nothing goes to the folder "two".
TEST_F(WalkTree, AFolderSeenBeforeIsNotHandledAgain) {
    m_operation->QueueDirectory(CServerPath(L"/pub"), L"sub", Local("one"));
    m_operation->QueueDirectory(CServerPath(L"/pub"), L"sub", Local("two"));
    m_operation->StartOperation(RECURSE_DOWNLOAD, CServerPath(L"/pub"), {});
    const std::vector<wxString> expected{L"LIST /pub sub", L"LIST /pub sub", L"LIST /pub "};
    EXPECT_EQ(Serve(), expected);
    const std::vector<wxString> queued{L"start " + LocalText("one/") + L"b.txt <- /pub/sub:b.txt 10", L"commit start"};
    EXPECT_EQ(m_queue.calls, queued);
}

TEST_F(WalkTree, AFailedListingIsTriedOnceMoreUnlessCritical) {
    struct Case {
        int reply;
        int failures;
        std::vector<wxString> expected;
        bool subWalked;
    };
    // A first ordinary failure costs one more listing, a second one drops the folder. A critical
    // error is not retried even once, while a lost connection by itself is treated like an
    // ordinary failure. The walk ends with the listing of its start folder in each case.
    const std::vector<Case> cases{
        {WH_REPLY_ERROR, 1, {L"LIST /pub sub", L"LIST /pub sub", L"LIST /pub "}, true},
        {WH_REPLY_ERROR, 2, {L"LIST /pub sub", L"LIST /pub sub", L"LIST /pub "}, false},
        {WH_REPLY_ERROR | WH_REPLY_CRITICALERROR, 1, {L"LIST /pub sub", L"LIST /pub "}, false},
        {WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, 1, {L"LIST /pub sub", L"LIST /pub sub", L"LIST /pub "}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_queue.calls.clear();
        failureReply = c.reply;
        failures[L"LIST /pub sub"] = c.failures;
        m_operation->QueueDirectory(CServerPath(L"/pub"), L"sub", Local("s"));
        m_operation->StartOperation(RECURSE_DOWNLOAD_FLAT, CServerPath(L"/pub"), {});
        EXPECT_EQ(Serve(), c.expected);
        // Two calls when sub was walked: b.txt and the commit after it.
        EXPECT_EQ(m_queue.calls.size(), c.subWalked ? 2u : 0u);
        EXPECT_EQ(m_operation->GetMode(), RECURSE_NONE);
    }
}

// A tree download creates the folder on disk at once. Tree queueing passes it to the queue as an
// item without a remote file and with size -1. Flat modes have no use for empty folders and do
// neither.
TEST_F(WalkTree, EmptyFoldersAreMadeOrQueuedOnlyWhereTheModeSaysSo) {
    tree[L"/pub/empty"] = {};
    struct Case {
        int mode;
        bool created;
        std::vector<wxString> queued;
    };
    const wxString local = LocalText("e/");
    const std::vector<Case> cases{
        {RECURSE_DOWNLOAD, true, {}},
        {RECURSE_ADD_TO_QUEUE, false, {L"queue " + local + L" <-  -1", L"commit"}},
        {RECURSE_DOWNLOAD_FLAT, false, {}},
        {RECURSE_ADD_TO_QUEUE_FLAT, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Removes the folder a former case may have created, so that is_directory reports on the
        // current mode alone.
        fs::remove_all(m_scratch.Path() + "/e");
        m_queue.calls.clear();
        m_operation->QueueDirectory(CServerPath(L"/pub"), L"empty", Local("e"));
        m_operation->StartOperation(c.mode, CServerPath(L"/pub"), {});
        Serve();
        EXPECT_EQ(fs::is_directory(m_scratch.Path() + "/e"), c.created);
        EXPECT_EQ(m_queue.calls, c.queued) << Join(m_queue.calls);
    }
}

TEST_F(WalkTree, LocalNamesTheFileSystemCannotTakeAreSkipped) {
    // With an empty replacement "a/b" becomes "ab" and "./." would become ".."; a name holding NUL is
    // skipped.
    tree[L"/odd"] = {Entry(L"a/b"), Entry(wxString(L"n\0ul", 4)), Entry(L"./."), Entry(L"ok", true)};
    tree[L"/odd/ok"] = {};
    COptions::Instance()->SetOptionNumber(OPTION_INVALID_CHAR_REPLACE_ENABLE, 1);
    COptions::Instance()->SetOptionText(OPTION_INVALID_CHAR_REPLACE, L"");
    m_operation->QueueDirectory(CServerPath(L"/"), L"odd", Local("odd"));
    m_operation->StartOperation(RECURSE_DOWNLOAD, CServerPath(L"/"), {});
    Serve();
    // Taking the slash out of "./." leaves "..", the parent directory, so the local name gets an
    // underscore in front. The remote side keeps the listed name, since that is what the server
    // knows the file by.
    const std::vector<wxString> queued{L"start " + LocalText("odd/") + L"_.. <- /odd:./. 10",
                                       L"start " + LocalText("odd/") + L"ab <- /odd:a/b 10", L"commit start"};
    EXPECT_EQ(m_queue.calls, queued) << Join(m_queue.calls);
    EXPECT_TRUE(fs::is_directory(m_scratch.Path() + "/odd/ok"));
}

// With the last argument set, a file whose listed name is "..", holds a slash or holds NUL is left
// out altogether and not renamed. "..." is an ordinary name and stays. The check applies in
// sub-directories as well: of "x/y" and "deep" in /odd/in, "deep" is queued.
TEST_F(WalkTree, StrictNamesSkipFilesWhoseListedNamesCouldLeaveTheirDirectory) {
    tree[L"/odd"] = {Entry(L"a/b"), Entry(L"../escape"), Entry(L".."), Entry(wxString(L"n\0ul", 4)), Entry(L"ok"),
                     Entry(L"..."), Entry(L"in", true)};
    tree[L"/odd/in"] = {Entry(L"x/y"), Entry(L"deep")};
    for (const int mode : {RECURSE_DOWNLOAD, RECURSE_ADD_TO_QUEUE_FLAT}) {
        SCOPED_TRACE(mode);
        m_queue.calls.clear();
        m_operation->QueueDirectory(CServerPath(L"/odd"), wxString(), Local("odd"));
        m_operation->StartOperation(mode, CServerPath(L"/odd"), {}, true, CServerPath(), true);
        Serve();
        const bool tree = mode == RECURSE_DOWNLOAD;
        const wxString verb = tree ? L"start " : L"queue ";
        const wxString commit = tree ? L"commit start" : L"commit";
        const std::vector<wxString> queued{verb + LocalText("odd/") + L"... <- /odd:... 10",
                                           verb + LocalText("odd/") + L"ok <- /odd:ok 10", commit,
                                           verb + LocalText(tree ? "odd/in/" : "odd/") + L"deep <- /odd/in:deep 10",
                                           commit};
        EXPECT_EQ(m_queue.calls, queued) << Join(m_queue.calls);
    }
    // Without the flag the same listing downloads the slashed names under replaced ones.
    m_queue.calls.clear();
    m_operation->QueueDirectory(CServerPath(L"/odd"), wxString(), Local("odd"));
    m_operation->StartOperation(RECURSE_DOWNLOAD_FLAT, CServerPath(L"/odd"), {}, true);
    Serve();
    // Seven files and two commits, one for each folder; one of the eight listed files is still
    // left out.
    EXPECT_EQ(m_queue.calls.size(), 9u) << Join(m_queue.calls);
}

// The cases build on each other: one folder is queued by each but the first, the fourth takes the
// transfer queue away and the fifth puts it back before dropping the server. That is why their
// order matters and why four folders remain at the end.
TEST_F(RecursiveOperationTest, StartDoesNothingWithoutWhatTheModeNeeds) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int mode;
        CServerPath start;
    };
    const std::vector<Case> cases{
        {"empty queue", [] {}, RECURSE_DOWNLOAD, CServerPath(L"/")},
        {"empty start directory", [&] { m_operation->QueueDirectory(CServerPath(L"/"), L"a", Local()); },
         RECURSE_DELETE, CServerPath()},
        {"chmod without a dialog", [&] { m_operation->QueueDirectory(CServerPath(L"/"), L"a", Local()); },
         RECURSE_CHMOD, CServerPath(L"/")},
        {"transfer without a queue",
         [&] {
             m_operation->AttachQueue(nullptr);
             m_operation->QueueDirectory(CServerPath(L"/"), L"a", Local());
         },
         RECURSE_DOWNLOAD, CServerPath(L"/")},
        {"not connected",
         [&] {
             m_operation->AttachQueue(&m_queue);
             m_state->SetServer(nullptr);
             m_operation->QueueDirectory(CServerPath(L"/"), L"a", Local());
         },
         RECURSE_LIST, CServerPath(L"/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_idle->events.clear();
        c.prepare();
        m_operation->StartOperation(c.mode, c.start, {});
        EXPECT_EQ(m_operation->GetMode(), RECURSE_NONE);
        EXPECT_EQ(m_idle->Count(STATENOTIFY_REMOTE_IDLE), 0);
        EXPECT_TRUE(m_engine->given.empty());
    }
    EXPECT_EQ(m_operation->QueuedCount(), 4u) << "refused starts keep what was queued";
    // Stopping also clears folders that were queued without a walk, but sends no idle notice, as
    // the tab was not busy.
    m_operation->StopOperation();
    EXPECT_EQ(m_operation->QueuedCount(), 0u);
    EXPECT_EQ(m_idle->Count(STATENOTIFY_REMOTE_IDLE), 0) << "no walk ran";
}

TEST_F(RecursiveOperationTest, SwitchModeOnlyTurnsDownloadsIntoQueueing) {
    struct Case {
        int from;
        int to;
        bool allowed;
    };
    const std::vector<Case> cases{
        {RECURSE_DOWNLOAD, RECURSE_ADD_TO_QUEUE, true},  {RECURSE_DOWNLOAD_FLAT, RECURSE_ADD_TO_QUEUE_FLAT, true},
        {RECURSE_DOWNLOAD, RECURSE_DELETE, true},        {RECURSE_DELETE, RECURSE_ADD_TO_QUEUE, true},
        {RECURSE_DELETE, RECURSE_DOWNLOAD, false},       {RECURSE_LIST, RECURSE_CHMOD, false},
        {RECURSE_ADD_TO_QUEUE, RECURSE_DOWNLOAD, false},
    };
    tree[L"/"] = {Entry(L"d", true)};
    tree[L"/d"] = {Entry(L"f")};
    int released = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format(L"%d -> %d", c.from, c.to).ToStdString());
        // Set for each round whatever the modes are, so a refused switch to chmod is not refused
        // for lack of a choice.
        m_operation->SetPermissionsDialog(new CFakeChmod(0, &released));
        m_operation->QueueDirectory(CServerPath(L"/"), L"d", Local());
        m_operation->StartOperation(c.from, CServerPath(L"/"), {});
        ASSERT_EQ(m_operation->GetMode(), c.from);
        // Drops the notice of the start, so the count below covers the switch alone. Changing the
        // mode does not change whether the tab is idle, so no notice is due.
        m_idle->events.clear();
        EXPECT_EQ(m_operation->SwitchMode(c.to), c.allowed);
        EXPECT_EQ(m_operation->GetMode(), c.allowed ? c.to : c.from);
        EXPECT_EQ(m_idle->Count(STATENOTIFY_REMOTE_IDLE), 0);
        m_operation->StopOperation();
        // The listing sent at the start is still pending after the stop. Answering it empties the
        // command queue for the next round.
        Serve();
    }
}

TEST_F(WalkTree, FilesFoundAfterTheSwitchAreOnlyQueued) {
    m_operation->QueueDirectory(CServerPath(L"/pub"), L"sub", Local());
    m_operation->StartOperation(RECURSE_DOWNLOAD_FLAT, CServerPath(L"/pub"), {});
    // The switch comes while the first listing is pending, so b.txt is found afterwards and must
    // follow the new mode: "queue" and a commit without start.
    ASSERT_TRUE(m_operation->SwitchMode(RECURSE_ADD_TO_QUEUE_FLAT));
    Serve();
    const std::vector<wxString> queued{L"queue " + LocalText("") + L"b.txt <- /pub/sub:b.txt 10", L"commit"};
    EXPECT_EQ(m_queue.calls, queued);
}

TEST_F(WalkTree, LosingTheListingOrTheServerStopsTheWalk) {
    auto* shown = new CDirListing;
    shown->m_path = CServerPath(L"/elsewhere");
    // Gives the tab a listing first, so that the null set later is a real loss of it.
    m_state->SetRemoteDir(shown);
    m_operation->QueueDirectory(CServerPath(L"/"), L"pub", Local());
    m_operation->StartOperation(RECURSE_LIST, CServerPath(L"/"), {});
    ASSERT_EQ(m_operation->GetMode(), RECURSE_LIST);
    // The walk ends inside this call, without an answer to its pending command, and drops the
    // folders it still had.
    m_state->SetRemoteDir(nullptr);
    EXPECT_EQ(m_operation->GetMode(), RECURSE_NONE);
    EXPECT_EQ(m_operation->QueuedCount(), 0u);
}

// The second start changes neither the mode nor the root. The folder queued before it stays in the
// list and is taken up by the running walk after sub.
TEST_F(WalkTree, StartWhileRunningIsIgnoredButItsFoldersJoinTheWalk) {
    m_operation->QueueDirectory(CServerPath(L"/pub"), L"sub", Local());
    m_operation->StartOperation(RECURSE_LIST, CServerPath(L"/pub"), {});
    m_operation->QueueDirectory(CServerPath(L"/"), L"sibling", Local());
    m_operation->StartOperation(RECURSE_DELETE, CServerPath(L"/"), {});
    EXPECT_EQ(m_operation->GetMode(), RECURSE_LIST);
    // /sibling lies outside /pub, the running walk's root: it is listed and skipped.
    const std::vector<wxString> expected{L"LIST /pub sub", L"LIST / sibling", L"LIST /pub "};
    EXPECT_EQ(Serve(), expected);
}

} // namespace

} // namespace recursiveoperation_test
