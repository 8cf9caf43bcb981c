/*
 * Table-driven checks of the planning behind the remote directory tree, run without a window or an
 * engine. The tests hold their cases as rows of literals, turn path texts into server paths with
 * P, call one planning function per row and compare the resulting plan field by field. Show turns
 * paths back into text, so that a row can state an expected path or list of paths as a plain
 * string. Rows do not depend on one another, and the row's input is streamed into most checks so
 * that a failure names its case. The URL test alone changes a shared server record between its
 * checks, so its order matters.
 */
#include "panes/newdirectoryprefill.h"
#include "panes/remotetreelogic.h"
#include "panes/remoteurl.h"
#include "wxstringprinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace remotetreelogic_test {

namespace {

// An empty text gives a default-constructed path, which the tables use where there is no item or
// no current directory. Other texts are parsed as UNIX explicitly, so the path type is not left to
// detection.
CServerPath P(const wchar_t* text) {
    return *text ? CServerPath(text, UNIX) : CServerPath();
}

// An empty path prints as "(none)", which keeps it apart from the server root "/" and lets a row
// expect it by name.
std::string Show(const CServerPath& path) {
    return path.IsEmpty() ? "(none)" : path.GetPath().ToStdString(wxConvUTF8);
}

// Joins the paths with one space and keeps their order, so {"/a", "/a/c"} reads "/a /a/c" and an
// empty list reads "". A comparison therefore checks order and count too. A path with a space in
// it would look like two, so the rows keep such paths out of their lists.
std::string Show(const std::vector<CServerPath>& paths) {
    std::string text;
    for (const CServerPath& path : paths)
        text += (text.empty() ? "" : " ") + Show(path);
    return text;
}

TEST(RemoteTreeLogic, MenuStates) {
    struct Case {
        const wchar_t* path;
        bool idle;
        bool localWritable;
        const char* on; // d download, m mkdir, x delete, r rename, c chmod, u url
    };
    const Case cases[] = {
        {L"/a/b", true, true, "dmxrcu"}, {L"/", true, true, "dmxcu"}, // a server root keeps its name
        {L"/a", true, false, "mxrcu"},                                // no local directory to download into
        {L"/a", false, true, ""},                                     // busy tab
        {L"", true, true, ""},                                        // no context item
    };
    for (const Case& c : cases) {
        const CRemoteTreeMenuStates s = CRemoteTreeLogic::MenuStates(P(c.path), c.idle, c.localWritable);
        // The letters are appended in the fixed order d, m, x, r, c, u and compared as one string,
        // so a row must spell its set in that order. For "/" with everything on except rename that
        // is "dmxcu".
        std::string on;
        on += s.download ? "d" : "";
        on += s.mkdir ? "m" : "";
        on += s.remove ? "x" : "";
        on += s.rename ? "r" : "";
        on += s.chmod ? "c" : "";
        on += s.getUrl ? "u" : "";
        EXPECT_EQ(on, c.on) << Show(P(c.path)) << " idle " << c.idle << " local " << c.localWritable;
    }
}

// The walk is planned from the parent with the directory as its sub-directory: "/a/b" starts at
// "/a" with "b". The final directory is where the tab ends up: the selected path, or the parent
// when the selection is the deleted directory or lies below it.
TEST(RemoteTreeLogic, DeleteStartsAtTheParentAndLeavesADeletedSelection) {
    struct Case {
        const wchar_t* path;
        const wchar_t* selected;
        const char* start;
        const wchar_t* subdir;
        bool allowParent;
        const char* finalDir;
    };
    const Case cases[] = {
        {L"/a/b", L"/a/b/c", "/a", L"b", false, "/a"}, // the tab stood inside: it ends in the parent
        {L"/a/b", L"/a/b", "/a", L"b", false, "/a"},
        {L"/a/b", L"/a/bc", "/a", L"b", false, "/a/bc"},   // a name that only starts alike is not inside
        {L"/a/b", L"/A/b/c", "/a", L"b", false, "/A/b/c"}, // case-sensitive
        {L"/a/b", L"", "/a", L"", false, "(none)"},
        {L"/", L"/x", "/", L"", true, "/"}, // a server root is handed over itself
    };
    for (const Case& c : cases) {
        const CRemoteTreeDeletePlan plan = CRemoteTreeLogic::PlanDelete(P(c.path), P(c.selected));
        // The expected sub-directory is derived from the row's path: "b" for "/a/b", and empty for
        // "/", which has no parent to be named under.
        const wxString subdir = wxString(c.path) == L"/" ? wxString() : P(c.path).GetLastSegment();
        EXPECT_EQ(Show(plan.start), c.start) << Show(P(c.path));
        EXPECT_EQ(plan.subdir, subdir) << Show(P(c.path));
        EXPECT_EQ(plan.allowParent, c.allowParent) << Show(P(c.path));
        EXPECT_EQ(Show(plan.finalDir), c.finalDir) << Show(P(c.path)) << " selected " << Show(P(c.selected));
    }
}

// The label is read as a path relative to the item's parent, not to the item: for "/a/b" the text
// "c/x" means "/a/c/x" and "../x" means "/x". An absolute text replaces the whole path.
TEST(RemoteTreeLogic, LabelEditRenamesOrMovesAndTheTabFollows) {
    struct Case {
        const wchar_t* path;
        const wchar_t* label;
        const wchar_t* current;
        bool send;
        // Set for texts that are refused. A label that resolves to the item's present place, or
        // any edit of a server root, has both send and bell false: nothing happens and nothing is
        // signalled.
        bool bell;
        const char* toPath;
        const wchar_t* toName;
        // True where the target has the same parent as the source, so the typed text is also the
        // item's new label. After a move the text, such as "../x", is a path and must not stay as
        // the label.
        bool keepLabel;
        // The source's parent comes first, then the tab's directory unless it is that parent or
        // empty. A tab inside the renamed directory is carried along: "/a/b/d" with "/a/b" moved
        // to "/x" becomes "/x/d".
        const char* listings;
    };
    const Case cases[] = {
        // Renamed in place; the tab inside it moves to the same place under the new name.
        {L"/a/b", L"c", L"/a/b/d/e", true, false, "/a", L"c", true, "/a /a/c/d/e"},
        {L"/a/b", L"c", L"/a/b", true, false, "/a", L"c", true, "/a /a/c"},
        // Elsewhere the tab returns to where it was, unless that is the parent listed anyway.
        {L"/a/b", L"c", L"/q", true, false, "/a", L"c", true, "/a /q"},
        {L"/a/b", L"c", L"/a", true, false, "/a", L"c", true, "/a"},
        {L"/a/b", L"c", L"", true, false, "/a", L"c", true, "/a"},
        // Only the letter case changes: sent.
        {L"/a/b", L"B", L"/q", true, false, "/a", L"B", true, "/a /q"},
        // Moves: relative with "..", into a sibling, absolute.
        {L"/a/b", L"../x", L"/a/b/d", true, false, "/", L"x", false, "/a /x/d"},
        {L"/a/b", L"c/x", L"/q", true, false, "/a/c", L"x", false, "/a /q"},
        {L"/a/b", L"/z/y", L"/q", true, false, "/z", L"y", false, "/a /q"},
        // Nothing to send.
        {L"/a/b", L"b", L"/q", false, false, "(none)", L"", false, ""},
        {L"/a/b", L"../a/b", L"/q", false, false, "(none)", L"", false, ""}, // the same place spelt otherwise
        {L"/", L"x", L"/q", false, false, "(none)", L"", false, ""},         // a server root
        // Texts that name no directory, or a place inside itself.
        {L"/a/b", L"", L"/q", false, true, "(none)", L"", false, ""},
        {L"/a/b", L"../../../x", L"/q", false, true, "(none)", L"", false, ""},
        {L"/a/b", L"x/", L"/q", false, true, "(none)", L"", false, ""},
        {L"/a/b", L"b/inner", L"/q", false, true, "(none)", L"", false, ""},
    };
    for (const Case& c : cases) {
        const CRemoteTreeRenamePlan plan = CRemoteTreeLogic::PlanRename(P(c.path), c.label, P(c.current));
        const std::string what = Show(P(c.path)) + " -> " + wxString(c.label).ToStdString(wxConvUTF8);
        EXPECT_EQ(plan.send, c.send) << what;
        EXPECT_EQ(plan.bell, c.bell) << what;
        // Without a command there is no target to compare, so the remaining columns of such a row
        // are fillers.
        if (!c.send)
            continue;
        EXPECT_EQ(Show(plan.toPath), c.toPath) << what;
        EXPECT_EQ(plan.toName, c.toName) << what;
        EXPECT_EQ(plan.keepLabel, c.keepLabel) << what;
        EXPECT_EQ(Show(plan.listings), c.listings) << what;
    }
}

TEST(RemoteTreeLogic, NewDirectoryPresetSelectsOnlyTheNewName) {
    struct Case {
        CServerPath path;
        const wchar_t* text;
        // Index of the first character of the new name in the text. "/a/b/" is 5 characters long
        // and "DISK:[ONE.TWO." is 14, so the selection starts right behind them.
        int from;
    };
    const Case cases[] = {
        {CServerPath(L"/a/b", UNIX), L"/a/b/New directory", 5},
        {CServerPath(L"/", UNIX), L"/New directory", 1},
        {CServerPath(L"DISK:[ONE.TWO]", VMS), L"DISK:[ONE.TWO.New directory]", 14},
    };
    for (const Case& c : cases) {
        const std::optional<CNewDirectoryPrefill> preset = MakeNewDirectoryPrefill(c.path, L"New directory");
        // An assertion rather than an expectation, because the lines below dereference the
        // optional. A failure here ends the test and skips the later rows.
        ASSERT_TRUE(preset) << Show(c.path);
        EXPECT_EQ(preset->text, c.text);
        EXPECT_EQ(preset->selectFrom, c.from) << Show(c.path);
        // "New directory" has 13 characters and the end is exclusive. In the VMS row the selection
        // runs from 14 to 27 and leaves out the closing bracket, so typing over it keeps the path
        // well formed.
        EXPECT_EQ(preset->selectTo, c.from + 13) << Show(c.path);
        EXPECT_EQ(preset->text.Mid(preset->selectFrom, preset->selectTo - preset->selectFrom), L"New directory");
    }
}

// The base is "/a/b" in every row. The parent of the new directory is listed first, then the tab's
// directory if it is set and differs: "x/y" creates "/a/b/x/y" and lists "/a/b/x".
TEST(RemoteTreeLogic, MkdirTakesRelativeAndAbsoluteEntries) {
    struct Case {
        const wchar_t* entered;
        const wchar_t* current;
        bool ok;
        const char* newPath;
        const char* listings;
    };
    const Case cases[] = {
        {L"x", L"/q", true, "/a/b/x", "/a/b /q"},
        {L"x", L"/a/b", true, "/a/b/x", "/a/b"}, // the tab's directory is the one listed
        {L"x/y", L"", true, "/a/b/x/y", "/a/b/x"},
        {L"/a/b/New directory", L"/a/b", true, "/a/b/New directory", "/a/b"}, // the preset as it stands
        {L"/z", L"/q", true, "/z", "/ /q"},
        {L"", L"/q", false, "", ""},
        {L"../../..", L"/q", false, "", ""},
    };
    for (const Case& c : cases) {
        const CRemoteTreeMkdirPlan plan = CRemoteTreeLogic::PlanMkdir(P(L"/a/b"), c.entered, P(c.current));
        const std::string what = wxString(c.entered).ToStdString(wxConvUTF8);
        EXPECT_EQ(plan.ok, c.ok) << what;
        // Refused entries are the empty text and one that climbs above the root: "../../.." needs
        // three levels where "/a/b" has two. They have no path or listings to compare.
        if (!c.ok)
            continue;
        EXPECT_EQ(Show(plan.newPath), c.newPath) << what;
        EXPECT_EQ(Show(plan.listings), c.listings) << what;
    }
}

// Two questions decide the plan: whether the parent's listing is cached and whether the change is
// recursive. When cached, scopes 0 and 2 send a command for the directory itself and scope 1 does
// not; recursion adds a walk. When not cached, the walk does the whole job, even without
// recursion.
TEST(RemoteTreeLogic, ChmodOfOneDirectory) {
    using Walk = CRemoteTreeChmodPlan::Walk;
    struct Case {
        const wchar_t* path;
        bool cached;
        int scope;
        bool recursive;
        bool command;
        Walk walk;
        const char* start;
        bool allowParent;
        // True in the cached rows without recursion, where no walk follows; false wherever a walk
        // runs.
        bool listSelected;
        const wchar_t* restrictName;
    };
    const Case cases[] = {
        // The parent's listing is known: one command for the directory itself when the scope takes directories.
        {L"/a/b", true, 2, false, true, Walk::none, "/a", false, true, L""},
        {L"/a/b", true, 0, false, true, Walk::none, "/a", false, true, L""},
        {L"/a/b", true, 1, false, false, Walk::none, "/a", false, true, L""},
        {L"/a/b", true, 1, true, false, Walk::directory, "/a", false, false, L""},
        {L"/a/b", true, 0, true, true, Walk::directory, "/a", false, false, L""},
        // Unknown: the walk lists the parent and handles only the directory's entry there.
        {L"/a/b", false, 0, false, false, Walk::restricted, "/a", true, false, L"b"},
        {L"/a/b", false, 0, true, false, Walk::restricted, "/a", true, false, L"b"},
        {L"/", false, 0, true, false, Walk::restricted, "/", true, false, L""},
    };
    for (const Case& c : cases) {
        const CServerPath path = P(c.path);
        const CRemoteTreeChmodPlan plan = CRemoteTreeLogic::PlanChmod(
            path, path.HasParent() ? path.GetLastSegment() : path.GetPath(), c.cached, c.scope, c.recursive);
        const std::string what = Show(path) + " cached " + std::to_string(c.cached) + " scope " +
                                 std::to_string(c.scope) + " recursive " + std::to_string(c.recursive);
        EXPECT_EQ(plan.command, c.command) << what;
        EXPECT_EQ(plan.walk, c.walk) << what;
        EXPECT_EQ(Show(plan.start), c.start) << what;
        EXPECT_EQ(plan.allowParent, c.allowParent) << what;
        EXPECT_EQ(plan.listSelected, c.listSelected) << what;
        // These fields matter for a restricted walk alone. The walk kind is the same with and
        // without recursion there, so recurse has to carry the difference.
        if (c.walk == Walk::restricted) {
            EXPECT_EQ(Show(plan.restrictDir), c.start) << what;
            EXPECT_EQ(plan.restrictName, c.restrictName) << what;
            EXPECT_EQ(plan.recurse, c.recursive) << what;
        }
    }
}

TEST(RemoteTreeLogic, RemoteDropsThatWouldGoNowhereOrIntoThemselves) {
    // Both lists hold an entry named "b" dragged from "/a". The directory is refused at "/a/b"
    // while the file is accepted there, as a file cannot contain its target.
    const std::vector<CRemoteDataEntry> dir = {{L"b", true, -1, false}};
    const std::vector<CRemoteDataEntry> file = {{L"b", false, 10, false}};
    struct Case {
        const std::vector<CRemoteDataEntry>* entries;
        const wchar_t* target;
        RemoteTreeDropRefusal refusal;
    };
    const Case cases[] = {
        {&dir, L"/a", RemoteTreeDropRefusal::identical},          // onto its own parent
        {&dir, L"/a/b", RemoteTreeDropRefusal::intoSubdirectory}, // onto itself
        {&dir, L"/a/b/c/d", RemoteTreeDropRefusal::intoSubdirectory},
        {&dir, L"/a/bc", RemoteTreeDropRefusal::none},
        {&dir, L"/", RemoteTreeDropRefusal::none},
        {&file, L"/a/b", RemoteTreeDropRefusal::none}, // a file named like the target directory
    };
    // The source directory is "/a" throughout. The target "/a/bc" is accepted because whole
    // segments count, not a shared beginning of the text.
    for (const Case& c : cases)
        EXPECT_EQ(CRemoteTreeLogic::CheckRemoteDrop(P(L"/a"), *c.entries, P(c.target)), c.refusal) << Show(P(c.target));
    EXPECT_EQ(CRemoteTreeLogic::DropRefusalMessage(RemoteTreeDropRefusal::identical),
              L"Source and path of the drop operation are identical");
    EXPECT_EQ(CRemoteTreeLogic::DropRefusalMessage(RemoteTreeDropRefusal::intoSubdirectory),
              L"A directory cannot be dragged into one of its subdirectories.");
}

// Segments are encoded separately, so the slashes between them survive while "#", "?", "%" and ";"
// are escaped. Non-ASCII letters are escaped per UTF-8 byte, which makes two escapes of the one
// accented letter, and "~-._" stay as they are.
TEST(RemoteUrl, TreeFoldersEncodeEverySegmentAndNeverThePassword) {
    CServerRecord server;
    server.SetProtocol(FTP);
    server.SetHost(L"127.0.0.1", 2121);
    server.SetLogonType(NORMAL);
    server.SetUser(L"alice", L"secret");
    struct Case {
        const wchar_t* path;
        const wchar_t* url;
    };
    const Case cases[] = {
        {L"/", L"ftp://alice@127.0.0.1:2121/"},
        {L"/my dir/sub", L"ftp://alice@127.0.0.1:2121/my%20dir/sub"},
        {L"/a#b/c?d/100%/x;y", L"ftp://alice@127.0.0.1:2121/a%23b/c%3Fd/100%25/x%3By"},
        {L"/caf\u00e9/~-._", L"ftp://alice@127.0.0.1:2121/caf%C3%A9/~-._"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteUrl(server, P(c.path)), c.url);

    // The default port still carries the protocol prefix.
    server.SetHost(L"127.0.0.1", 21);
    // An anonymous logon drops the user name from the URL, and port 21 drops the port number. Both
    // edits hit the record used by the loop above, so this check has to come after it.
    server.SetLogonType(ANONYMOUS);
    EXPECT_EQ(RemoteUrl(server, P(L"/pub")), L"ftp://127.0.0.1/pub");
}

} // namespace

} // namespace remotetreelogic_test
