/*
 * Builds entries, selected rows and server records in memory and checks the plans, texts and URLs
 * that the remote list's commands are made of, with no window or engine involved. Rows and
 * selections hold plain pointers to entries, so every test keeps its entries as locals that
 * outlive the calls. Deleting takes two steps: PlanRemoteDelete checks and counts the rows, then
 * SplitRemoteDelete sorts that plan into names and directories to walk. Renaming and changing
 * permissions each give their plan in one call, and both take the outside knowledge they need, a
 * name lookup or a permissions choice, as an argument.
 */
#include "panes/chmodlogic.h"
#include "panes/deletequestion.h"
#include "panes/newdirectoryprefill.h"
#include "panes/remotelistops.h"
#include "panes/remoteurl.h"

#include <gtest/gtest.h>

#include <memory>

namespace remotelistops_test {

namespace {

// The two flags are independent: a link to a directory is made with both dir and link true, as
// "shortcut" is below.
CDirentry Entry(const wxString& name, bool dir, bool link = false, const wxString& perms = wxString()) {
    CDirentry entry;
    entry.name = name;
    entry.flags = (dir ? static_cast<std::uint32_t>(CDirentry::flag_dir) : 0u) |
                  (link ? static_cast<std::uint32_t>(CDirentry::flag_link) : 0u);
    entry.permissions = perms;
    return entry;
}

// Only the pointer is kept, so the entry must outlive the row; a temporary Entry() must not be
// passed here.
CRemoteSelectedRow Row(const CDirentry* entry) {
    CRemoteSelectedRow row;
    row.hasRecord = true;
    row.entry = entry;
    return row;
}

// The record flag is set although there is no entry, so a refusal of this row comes from its
// parent flag and not from a missing record.
CRemoteSelectedRow ParentRow() {
    CRemoteSelectedRow row;
    row.parentRow = true;
    row.hasRecord = true;
    return row;
}

// Like the parent row this has a record but no entry; the filler flag is what makes the planners
// skip it instead of refusing the selection.
CRemoteSelectedRow FillerRow() {
    CRemoteSelectedRow row;
    row.hasRecord = true;
    row.filler = true;
    return row;
}

// The password is the same for every server, so a test can search a URL for it. An empty user
// switches the logon to anonymous, which keeps the user part out of the URL.
CServerRecord Server(ProtocolId protocol, unsigned int port, const wxString& user) {
    CServerRecord server(protocol, DEFAULT, L"files.example", port, user, L"secret");
    if (user.empty())
        server.SetLogonType(ANONYMOUS);
    return server;
}

} // namespace

TEST(RemoteUrl, PrefixUserPortAndEverySegmentEncoded) {
    // The port left out depends on the protocol: 21 for FTP and 22 for SFTP, while 2121 stays. An
    // empty name asks for the directory itself. The root must not double its slash: "/" and "x"
    // give "/x". A character outside ASCII is encoded byte by byte from its UTF-8 form, so one
    // letter becomes %C3%A9.
    const struct {
        CServerRecord server;
        wxString path;
        wxString name;
        wxString url;
    } cases[] = {
        // The prefix is always there; the default port and an anonymous user are not; never the password.
        {Server(FTP, 21, wxString()), L"/pub", L"my file.txt", L"ftp://files.example/pub/my%20file.txt"},
        {Server(FTP, 2121, L"anna"), L"/home/anna", L"a.txt", L"ftp://anna@files.example:2121/home/anna/a.txt"},
        {Server(SFTP, 22, L"anna"), L"/", L"x", L"sftp://anna@files.example/x"},
        // Characters a URL gives a meaning are encoded, in the user and in each segment; slashes between
        // segments stay.
        {Server(FTP, 21, L"a@b"), L"/dir #1/50%", L"what?.txt",
         L"ftp://a%40b@files.example/dir%20%231/50%25/what%3F.txt"},
        {Server(FTP, 21, wxString()), L"/pub", L"type;a", L"ftp://files.example/pub/type%3Ba"},
        {Server(FTP, 21, wxString()), L"/pub", L"caf\u00e9", L"ftp://files.example/pub/caf%C3%A9"},
        // The directory's own URL.
        {Server(FTP, 21, wxString()), L"/pub/sub dir", wxString(), L"ftp://files.example/pub/sub%20dir"},
        {Server(FTP, 21, wxString()), L"/", wxString(), L"ftp://files.example/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.url, RemoteUrl(c.server, CServerPath(c.path), c.name)) << c.path << " " << c.name;
        EXPECT_EQ(wxString::npos, c.url.find(L"secret"));
    }
    // Another notation is one text, with nothing left that a URL cannot hold.
    const wxString vms = RemoteUrl(Server(FTP, 21, wxString()), CServerPath(L"DISK:[DIR]", VMS), L"A B.TXT;1");
    // Directory and name are joined without a slash here. The colon stays as it is; brackets,
    // space and semicolon become %5B, %5D, %20 and %3B.
    EXPECT_EQ(L"ftp://files.example/DISK:%5BDIR%5DA%20B.TXT%3B1", vms);
}

TEST(RemoteUrl, SeveralEntriesGiveOneLineEach) {
    // Every line ends in a newline, the last one too, so two names give two newlines.
    EXPECT_EQ(L"ftp://files.example/pub/a%20b\nftp://files.example/pub/c\n",
              RemoteUrlLines(Server(FTP, 21, wxString()), CServerPath(L"/pub"), {L"a b", L"c"}));
}

TEST(NewDirectoryPrefill, FullPathInTheServersNotationWithTheNameSelected) {
    // In the VMS case the new name goes inside the bracket, so the selection cannot simply run to
    // the end of the text: it covers positions 17 up to but not including 30, leaving the closing
    // bracket out.
    const struct {
        CServerPath path;
        wxString text;
    } cases[] = {
        {CServerPath(L"/home/user"), L"/home/user/New directory"},
        {CServerPath(L"/"), L"/New directory"},
        {CServerPath(L"DISK:[USERS.ANNA]", VMS), L"DISK:[USERS.ANNA.New directory]"},
    };
    for (const auto& c : cases) {
        const std::optional<CNewDirectoryPrefill> prefill = MakeNewDirectoryPrefill(c.path, L"New directory");
        // Must be an ASSERT: the next lines read through the optional, which may not be done when
        // it is empty.
        ASSERT_TRUE(prefill) << c.text;
        EXPECT_EQ(c.text, prefill->text);
        EXPECT_EQ(L"New directory", prefill->text.Mid(prefill->selectFrom, prefill->selectTo - prefill->selectFrom));
    }
    // An empty path gives no prefill at all, so callers have to test the result before using it.
    EXPECT_FALSE(MakeNewDirectoryPrefill(CServerPath(), L"New directory"));
}

// Files come first in the arguments. Each noun follows its own count, while "its" or "their"
// follows the directories alone: 2 files and 1 directory still say "its contents".
TEST(RemoteDeleteQuestion, CountsInTheirSingularOrPluralForms) {
    EXPECT_EQ(L"Really delete 2 files and 1 directory with its contents?", RemoteDeleteQuestion(2, 1));
    EXPECT_EQ(L"Really delete 1 file and 3 directories with their contents?", RemoteDeleteQuestion(1, 3));
    EXPECT_EQ(L"Really delete 1 file?", RemoteDeleteQuestion(1, 0));
    EXPECT_EQ(L"Really delete 4 files?", RemoteDeleteQuestion(4, 0));
    EXPECT_EQ(L"Really delete 1 directory with its contents?", RemoteDeleteQuestion(0, 1));
    EXPECT_EQ(L"Really delete 2 directories with their contents?", RemoteDeleteQuestion(0, 2));
    // With nothing to delete there is no question, just an empty text.
    EXPECT_EQ(wxString(), RemoteDeleteQuestion(0, 0));
}

TEST(RemoteDeletePlan, ParentRowOrRowWithoutRecordRefusesFillersAreSkipped) {
    const CDirentry file = Entry(L"a.txt", false);
    const CDirentry dir = Entry(L"tree", true);
    CRemoteDeletePlan plan;
    // One bad row refuses the whole selection, even with a valid file beside it. The bad row
    // stands first here and last in the next call, so its position must not matter.
    EXPECT_FALSE(PlanRemoteDelete({ParentRow(), Row(&file)}, plan));
    CRemoteSelectedRow past;
    EXPECT_FALSE(PlanRemoteDelete({Row(&file), past}, plan));

    // The plan was already passed to two refused calls, so counts of one each also show that
    // nothing from those calls is added up.
    ASSERT_TRUE(PlanRemoteDelete({Row(&file), FillerRow(), Row(&dir)}, plan));
    EXPECT_EQ(1, plan.files);
    EXPECT_EQ(1, plan.directories);
    EXPECT_FALSE(plan.directoryLink);
    ASSERT_EQ(2u, plan.entries.size());
}

TEST(RemoteDeletePlan, DirectoriesGoToTheWalkWithTheirOwnLinkFlag) {
    const CDirentry file = Entry(L"a.txt", false);
    const CDirentry tree = Entry(L"tree", true);
    const CDirentry link = Entry(L"shortcut", true, true);
    CRemoteDeletePlan plan;
    // One directory that is a link is enough to set directoryLink for the whole plan; the test
    // above, with a real directory only, leaves it false.
    ASSERT_TRUE(PlanRemoteDelete({Row(&file), Row(&tree), Row(&link)}, plan));
    EXPECT_TRUE(plan.directoryLink);

    // Without recursion the link goes by name, like a file, and its target stays.
    CRemoteDeleteWork work = SplitRemoteDelete(plan, CServerPath(L"/home"), false);
    // Names keep the order of the selection, with the link after the file although it is a
    // directory entry.
    EXPECT_EQ((std::vector<wxString>{L"a.txt", L"shortcut"}), work.names);
    ASSERT_EQ(1u, work.directories.size());
    EXPECT_EQ(L"tree", work.directories[0].name);
    EXPECT_FALSE(work.directories[0].isLink);

    // With recursion the link is walked, marked as a link; the real directory is not.
    work = SplitRemoteDelete(plan, CServerPath(L"/home"), true);
    // The same plan is split a second time, so the first split must leave it unchanged.
    EXPECT_EQ(std::vector<wxString>{L"a.txt"}, work.names);
    ASSERT_EQ(2u, work.directories.size());
    EXPECT_FALSE(work.directories[0].isLink);
    EXPECT_EQ(L"shortcut", work.directories[1].name);
    EXPECT_TRUE(work.directories[1].isLink);
}

TEST(RemoteRenamePlan, TargetsAndWhenToAsk) {
    CDirListing shown;
    shown.m_path = CServerPath(L"/home/user");
    shown.Assign(std::vector<CDirentry>{Entry(L"a.txt", false), Entry(L"b.txt", false), Entry(L"sub", true)});
    // /home/x.txt is known to exist; /home/user/sub is not cached.
    const RemoteNameExists exists = [](const CServerPath& dir, const wxString& name) {
        return dir == CServerPath(L"/home") && name == L"x.txt";
    };
    // The old name is "a.txt" throughout. "A.txt" differs in case and counts as a new, free name.
    // "sub/a.txt" keeps the name but changes the directory, so it is a rename and not "unchanged".
    // Four steps up from /home/user leave the root, and "sub/" has no name after its slash, so
    // both are invalid.
    const struct {
        wxString text;
        RemoteRenameVerdict verdict;
        wxString path;
        wxString name;
    } cases[] = {
        {L"a.txt", RemoteRenameVerdict::unchanged, L"/home/user", L"a.txt"},
        {L"A.txt", RemoteRenameVerdict::rename, L"/home/user", L"A.txt"},
        {L"b.txt", RemoteRenameVerdict::ask, L"/home/user", L"b.txt"},
        {L"c.txt", RemoteRenameVerdict::rename, L"/home/user", L"c.txt"},
        {L"../y.txt", RemoteRenameVerdict::rename, L"/home", L"y.txt"},
        // A move onto a name that the cache knows in another directory asks as in the same directory.
        {L"../x.txt", RemoteRenameVerdict::ask, L"/home", L"x.txt"},
        {L"/home/x.txt", RemoteRenameVerdict::ask, L"/home", L"x.txt"},
        {L"sub/a.txt", RemoteRenameVerdict::rename, L"/home/user/sub", L"a.txt"},
        {L"", RemoteRenameVerdict::invalid, L"", L""},
        {L"../../../../x", RemoteRenameVerdict::invalid, L"", L""},
        {L"sub/", RemoteRenameVerdict::invalid, L"", L""},
    };
    for (const auto& c : cases) {
        const CRemoteRenamePlan plan = PlanRemoteRename(shown, L"a.txt", c.text, exists);
        EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(plan.verdict)) << c.text;
        // An invalid verdict says nothing about path and name, so they are not compared.
        if (c.verdict == RemoteRenameVerdict::invalid)
            continue;
        EXPECT_EQ(CServerPath(c.path), plan.targetPath) << c.text;
        EXPECT_EQ(c.name, plan.targetName) << c.text;
    }
}

TEST(RemoteChmod, MergedStatesCountsAndTheLastName) {
    const CDirentry a = Entry(L"a", false, false, L"-rw-r--r--");
    const CDirentry b = Entry(L"b", false, false, L"--w-r--r--");
    const CDirentry c = Entry(L"c", true, false, L"not a permission text");
    // The parser is handed in and reports by its return value whether the text could be read. An
    // entry with an unreadable text is left out of the merge but still counted by kind, which is
    // why c makes the one directory.
    const CRemoteChmodStart start = MergeRemotePermissions(
        {&a, &b, &c}, [](const wxString& text, CChmodChoice::States& states) {
            return CChmodLogic::ParsePermissionText(text, states);
        });
    EXPECT_EQ(2, start.files);
    EXPECT_EQ(1, start.directories);
    EXPECT_EQ(L"c", start.name);
    // Owner read differs between a and b: mixed; the rest agree; c's text cannot be read and counts for nothing.
    const CChmodChoice::States expected{-1, 2, 1, 2, 1, 1, 2, 1, 1};
    // The states run read, write, execute for owner, group and others; 2 is set, 1 is not set and
    // -1 is mixed. Here a gives 2,2,1 for the owner and b gives 1,2,1, which merge to -1,2,1.
    EXPECT_EQ(expected, start.states);
}

namespace {

// A closed permissions dialog that sets "755" on directories and "644" on files, "?" appended for an entry
// whose own permissions were unknown.
class CFixedChoice final : public CChmodChoice {
public:
    explicit CFixedChoice(int scope) : m_scope(scope) {}
    int GetApplyScope() const override { return m_scope; }
    // A null previous stands for unknown permissions. The "?" makes that visible in the result:
    // "f" has a readable text and gets "644", "d" has an empty one and gets "755?".
    wxString ComposePermissionText(const States* previous, bool isDir) const override {
        return wxString(isDir ? L"755" : L"644") + (previous ? L"" : L"?");
    }
    bool ReadPermissions(const wxString& text, States& states) const override {
        return CChmodLogic::ParsePermissionText(text, states);
    }

private:
    int m_scope;
};

} // namespace

TEST(RemoteChmod, ScopeDecidesTheCommandsRecursionTheWalkedDirectories) {
    const CDirentry file = Entry(L"f", false, false, L"-rw-------");
    const CDirentry dir = Entry(L"d", true, false, L"");
    const std::vector<const CDirentry*> entries{&file, &dir};
    // Scope 0 changes files and directories, 1 files only, 2 directories only. The scope limits
    // the changes, not the walk: with recursion and scope 1, "d" keeps its own permissions but is
    // still walked to reach the files below it.
    const struct {
        int scope;
        bool recursive;
        std::vector<wxString> changes;
        std::vector<wxString> walked;
    } cases[] = {
        {0, false, {L"f=644", L"d=755?"}, {}},
        {1, false, {L"f=644"}, {}},
        {2, true, {L"d=755?"}, {L"d"}},
        {1, true, {L"f=644"}, {L"d"}},
    };
    for (const auto& c : cases) {
        // The choice is a temporary that ends with this statement, so the returned work must hold
        // finished texts and no reference to it.
        const CRemoteChmodWork work = PlanRemoteChmod(entries, CFixedChoice(c.scope), c.recursive);
        std::vector<wxString> changes;
        for (const CRemoteChmodWork::Change& change : work.changes)
            changes.push_back(change.name + L"=" + change.permissions);
        EXPECT_EQ(c.changes, changes) << c.scope << c.recursive;
        EXPECT_EQ(c.walked, work.directories) << c.scope << c.recursive;
    }
}

TEST(RemoteEntries, EditRefusesDirectoriesAndTheParentRow) {
    const CDirentry file = Entry(L"f", false);
    const CDirentry dir = Entry(L"d", true);
    std::vector<const CDirentry*> entries;
    // The flag set to true refuses directories; fillers are dropped without a refusal.
    EXPECT_TRUE(CollectRemoteEntries({Row(&file), FillerRow()}, true, entries));
    EXPECT_EQ(1u, entries.size());
    EXPECT_FALSE(CollectRemoteEntries({Row(&file), Row(&dir)}, true, entries));
    // The vector still comes from the earlier calls; a size of 2 shows that collecting starts
    // afresh instead of appending.
    EXPECT_TRUE(CollectRemoteEntries({Row(&file), Row(&dir)}, false, entries));
    EXPECT_EQ(2u, entries.size());
    // The parent row is refused even where directories are allowed.
    EXPECT_FALSE(CollectRemoteEntries({ParentRow()}, false, entries));
}

} // namespace remotelistops_test
