/*
 * Tests how sites are found, added and changed in the user's site file and the predefined one, and
 * how the sites menu is built from both. A site path starts with 0 for the user's file or 1 for
 * the predefined file, followed by folder, site and bookmark names divided by slashes, with
 * slashes and backslashes inside a name escaped. Tests write XML through the fixture, call the
 * static functions of CSiteManagerStore or CSitesMenu, and read the outcome back through the same
 * classes, xmllint or the raw file text. Reported messages pile up in m_reporter until they are
 * taken or cleared, so a step that counts them needs an empty list first.
 */
#include "sitestoretestsupport.h"

#include "app/passwordcrypt.h"
#include "sites/bookmarkstore.h"
#include "sites/sitemanagerstore.h"
#include "sites/sitesmenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace sitemanagerstore_test {

namespace {

// One string shows order and number at once, so a single comparison covers the whole list.
std::string Join(const std::vector<wxString>& parts) {
    std::string joined;
    for (const wxString& part : parts)
        joined += (joined.empty() ? "" : "|") + part.ToStdString(wxConvUTF8);
    return joined;
}

// The type is set before the text so that the path is read by UNIX rules.
CServerPath UnixPath(const wchar_t* text) {
    CServerPath path;
    path.SetType(UNIX);
    path.SetPath(text);
    return path;
}

// The names of the bookmark children of a site element, in file order, read by xmllint.
int CountBookmarks(const std::string& file, const std::string& site) {
    // Gives the number of bookmarks, for a site at any depth. The name goes into the XPath between
    // single quotes, so it must not contain one.
    return XmllintCount(file, "//Server[Name='" + site + "']/Bookmark");
}

} // namespace

TEST(SitePath, SplitAndEscape) {
    // Empty parts between slashes are dropped, so /a//b/ gives a and b, but a path with no part
    // left is refused. So is a path ending in a single backslash, which has nothing to escape.
    struct Row {
        const wchar_t* path; // behind the root digit
        bool ok;
        const char* segments;
    } const rows[] = {
        {L"", false, ""},
        {L"/", false, ""},
        {L"//", false, ""},
        {L"/a//b/", true, "a|b"},
        {L"a/b", true, "a|b"},
        {L"/a\\", false, ""},
        {L"/a\\\\b", true, "a\\b"},
        {L"/a\\/b", true, "a/b"},
        {L"/f/x\\/y", true, "f|x/y"},
        {L"/\\\\\\/", true, "\\/"},
        // A backslash before another character is dropped; its escape takes the next "/" literally.
        {L"/a\\bc/d", true, "abc/d"},
    };
    for (const Row& row : rows) {
        // The old content proves that the list is emptied even when the split fails, since the
        // failing rows expect no segments.
        std::vector<wxString> segments{L"stale"};
        EXPECT_EQ(CSiteManagerStore::SplitSitePath(row.path, segments), row.ok) << wxString(row.path);
        EXPECT_EQ(Join(segments), row.segments) << wxString(row.path);
    }

    // Escaping followed by splitting must give the name back. These names hold the two special
    // characters at the start, in the middle and at the end.
    for (const wchar_t* name : {L"plain", L"x/y", L"a\\b", L"\\/", L"//", L"trailing\\"}) {
        std::vector<wxString> segments;
        const wxString path = L"/f/" + CSiteManagerStore::EscapeSegment(name);
        ASSERT_TRUE(CSiteManagerStore::SplitSitePath(path, segments)) << path;
        // Two segments are the folder f and the name. An unescaped x/y would make three, and the
        // unescaped name // would leave only f.
        ASSERT_EQ(segments.size(), 2u) << path;
        EXPECT_EQ(segments[1], name) << path;
    }
    EXPECT_EQ(CSiteManagerStore::EscapeSegment(L"Host/Port"), L"Host\\/Port");
    EXPECT_EQ(CSiteManagerStore::EscapeSegment(L"a\\b"), L"a\\\\b");
}

TEST_F(CSiteStoreTest, LoadSiteByPath) {
    WriteSiteFile(siteFixture);
    // The slash after the digit may be missing, and names are case-sensitive. A folder such as
    // 0/Work exists but is no server, so its message differs from that of an unknown name. A path
    // to a bookmark gives the site with the bookmark's directories and sync in place of its own:
    // Docs has /docs, no local directory and no sync, although the site has /tmp, /home and sync
    // on.
    struct Row {
        const wchar_t* path;
        const char* message; // empty when a site is found
        const char* host;
        const char* localDir;
        const char* remoteDir;
        bool sync;
    } const rows[] = {
        {L"", "Site path has to begin with 0 or 1.", "", "", "", false},
        {L"2/x", "Site path has to begin with 0 or 1.", "", "", "", false},
        {L"0", "Site path is malformed.", "", "", "", false},
        {L"0/", "Site path is malformed.", "", "", "", false},
        {L"0//", "Site path is malformed.", "", "", "", false},
        {L"0/a\\", "Site path is malformed.", "", "", "", false},
        {L"0/nope", "Site does not exist.", "", "", "", false},
        {L"0/work/Local ftp", "Site does not exist.", "", "", "", false},
        {L"0/Work", "Could not read server item.", "", "", "", false},
        {L"0/Work/Empty", "Could not read server item.", "", "", "", false},
        {L"1/Anything", "Site does not exist.", "", "", "", false},
        {L"0/Work/Local ftp", "", "127.0.0.1", "/tmp", "/home", true},
        {L"0Work/Local ftp", "", "127.0.0.1", "/tmp", "/home", true},
        {L"0/Work/Local ftp/Docs", "", "127.0.0.1", "", "/docs", false},
        {L"0/Work/Local ftp/Local only", "", "127.0.0.1", "/var", "", false},
        {L"0/a\\/b", "", "a.example", "", "", false},
        {L"0/x\\\\y", "", "x.example", "", "", false},
        {L"0/f/x\\/y", "", "f.example", "", "", false},
        {L"0/a\\\\b/Inner", "", "i.example", "", "", false},
        {L"0/Anon", "", "anon.example", "/only", "", false},
    };
    for (const Row& row : rows) {
        // The returned object belongs to the caller.
        std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(row.path));
        // The captions are checked first because TakeMessages empties the list.
        for (const ShownMessage& message : m_reporter.messages) {
            EXPECT_EQ(message.caption, L"Invalid site path");
        }
        EXPECT_EQ(TakeMessages(), row.message) << wxString(row.path);
        // A null result and a message go together: neither may occur without the other.
        ASSERT_EQ(site != nullptr, !*row.message) << wxString(row.path);
        if (!site)
            continue;
        EXPECT_EQ(site->m_server.GetHost(), row.host) << wxString(row.path);
        EXPECT_EQ(site->m_localDir, row.localDir) << wxString(row.path);
        EXPECT_EQ(site->m_remoteDir.IsEmpty() ? wxString() : site->m_remoteDir.GetPath(), row.remoteDir)
            << wxString(row.path);
        EXPECT_EQ(site->m_sync, row.sync) << wxString(row.path);
        EXPECT_EQ(site->m_connectedIndex, -1);
    }
}

TEST_F(CSiteStoreTest, SitePathOfABookmark) {
    WriteSiteFile(siteFixture);
    // The path is cut back to its site when it leads to a bookmark, and the form without the first
    // slash is brought to the usual one. A path that leads nowhere comes back unchanged, and none
    // of these rows reports anything.
    const struct {
        const wchar_t* path;
        const wchar_t* site;
    } rows[] = {
        {L"0/Work/Local ftp/Docs", L"0/Work/Local ftp"},
        {L"0Work/Local ftp/Docs", L"0/Work/Local ftp"},
        {L"0/Work/Local ftp", L"0/Work/Local ftp"},
        {L"0/f/x\\/y", L"0/f/x\\/y"},
        {L"0/nope/x", L"0/nope/x"},
        {L"", L""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CSiteManagerStore::GetSitePathOfEntry(row.path), row.site) << wxString(row.path);
    EXPECT_EQ(TakeMessages(), "");
}

TEST_F(CSiteStoreTest, PredefinedSitesAndDamagedFiles) {
    // A folder or site can carry its name as plain text inside the element, so this site is
    // reached as 1/f/P.
    WritePredefined(
        "<Folder>f<Server><Host>p.example</Host><Port>21</Port><Logontype>0</Logontype>P</Server></Folder>");
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(L"1/f/P"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->m_server.GetHost(), L"p.example");
    // Predefined sites are read-only.
    EXPECT_FALSE(CSiteManagerStore::AddSiteBookmark(L"1/f/P", L"b", L"/x", CServerPath(), false));
    // Changes to predefined sites fail silently; the check below expects no message from either
    // call.
    EXPECT_FALSE(CSiteManagerStore::ClearSiteBookmarks(L"1/f/P"));
    EXPECT_EQ(TakeMessages(), "");

    // The elements are not closed, so the file cannot be parsed.
    WriteSiteFile("<Wharfside3><Servers>");
    EXPECT_EQ(CSiteManagerStore::LoadSiteByPath(L"0/x"), nullptr);
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error loading xml file");
    EXPECT_EQ(m_reporter.messages[0].icon, MessageIcon::error);
    m_reporter.messages.clear();
    // An empty path is how AddSite tells that nothing was added.
    EXPECT_EQ(CSiteManagerStore::AddSite(CServerRecord()), L"");
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    // The reason for the load failure comes first and this sentence is added to it, so the user
    // sees one message and not two.
    EXPECT_TRUE(m_reporter.messages[0].text.EndsWith(L"\nThe server could not be added."));
    EXPECT_EQ(ReadFileText(SiteFile()), "<Wharfside3><Servers>") << "a damaged file stays as it was";
}

TEST_F(CSiteStoreTest, ReadSiteBookmarks) {
    WriteSiteFile(siteFixture);
    // An unknown site, a folder or a wrong first digit fails without a message here, although
    // LoadSiteByPath reports the same paths; only a malformed path is reported. A site without
    // bookmarks is a success with an empty list. "Local only" before "Docs" shows that the reader
    // does not sort.
    struct Row {
        const wchar_t* path;
        bool ok;
        const char* names;
        const char* message;
    } const rows[] = {
        {L"0/Work/Local ftp", true, "Local only|Docs", ""},
        {L"0/a\\/b", true, "", ""},
        {L"0/nope", false, "", ""},
        {L"0/Work", false, "", ""},
        {L"1/x", false, "", ""},
        {L"3/x", false, "", ""},
        {L"0//", false, "", "Site path is malformed."},
    };
    for (const Row& row : rows) {
        std::vector<wxString> names;
        EXPECT_EQ(CSiteManagerStore::ReadSiteBookmarks(row.path, names), row.ok) << wxString(row.path);
        EXPECT_EQ(Join(names), row.names) << wxString(row.path);
        EXPECT_EQ(TakeMessages(), row.message) << wxString(row.path);
    }
}

TEST_F(CSiteStoreTest, AddSiteNamesAndProtectsThePassword) {
    // The new name is the first free one: with "New site" and "New site 2" taken it becomes "New
    // site 3". Only names on the top level count, so the one inside folder f does not matter, and
    // "new site" in lower case is a different name.
    struct Row {
        const char* servers;
        const wchar_t* path;
    } const rows[] = {
        {"", L"0/New site"},
        {"<Server><Name>New site</Name></Server><Server><Name>New site 2</Name></Server>", L"0/New site 3"},
        {"<Folder>f<Server><Name>New site</Name></Server></Folder>", L"0/New site"},
        {"<Server><Name>new site</Name></Server>", L"0/New site"},
    };
    for (const Row& row : rows) {
        WriteSiteFile(std::string("<Wharfside3><Servers>") + row.servers + "</Servers></Wharfside3>");
        CServerRecord server;
        server.SetHost(L"127.0.0.1", 2121);
        server.SetLogonType(NORMAL);
        server.SetUser(L"joe", L"s3cret-Pass");
        EXPECT_EQ(CSiteManagerStore::AddSite(server), row.path) << row.servers;
        EXPECT_EQ(TakeMessages(), "");
        EXPECT_EQ(ReadFileText(SiteFile()).find("s3cret-Pass"), std::string::npos) << "no password in clear";
        EXPECT_EQ(FileMode(SiteFile()) & 0777, 0600u);
        // Reading the site back proves that the password in the file can still be opened with the
        // key in use.
        std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(row.path));
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->m_server.GetPass(), L"s3cret-Pass");
        // Mid(2) cuts off the leading "0/".
        EXPECT_EQ(site->m_server.GetName(), wxString(row.path).Mid(2));
    }

    // Under another key (a copied file) the password cannot be opened: the site asks for it.
    std::filesystem::remove(SettingsDir() + "/passwordkey");
    // Removing the key file is not enough while this process may still hold the key, so that is
    // dropped as well.
    CPasswordCrypt::ForgetKey();
    // The file written in the last row is still there, and its site is also called "New site".
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(L"0/New site"));
    ASSERT_NE(site, nullptr);
    // The stored type was NORMAL. The user name survives; only the password is lost.
    EXPECT_EQ(site->m_server.GetLogonType(), ASK);
    EXPECT_EQ(site->m_server.GetUser(), L"joe");
    EXPECT_EQ(site->m_server.GetPass(), L"");

    // Without "Servers" nothing is added and nothing is said.
    WriteSiteFile("<Wharfside3/>");
    EXPECT_EQ(CSiteManagerStore::AddSite(CServerRecord()), L"");
    EXPECT_EQ(TakeMessages(), "");
}

TEST_F(CSiteStoreTest, AddSiteBookmarkKeepsNameOrder) {
    WriteSiteFile("<Wharfside3><Servers><Server><Host>h</Host><Port>21</Port><Logontype>0</Logontype><Name>S</Name>"
                  "<Bookmark><Name>b</Name><LocalDir>/b</LocalDir></Bookmark>"
                  "<Bookmark><Name>d</Name><LocalDir>/d</LocalDir></Bookmark></Server></Servers></Wharfside3>");
    // The new names go to their places among b and d: c between them, e at the end and B in front,
    // as upper case sorts first.
    EXPECT_TRUE(CSiteManagerStore::AddSiteBookmark(L"0/S", L"c", L"/c", CServerPath(), false));
    EXPECT_TRUE(CSiteManagerStore::AddSiteBookmark(L"0/S", L"e", L"", UnixPath(L"/e"), false));
    EXPECT_TRUE(CSiteManagerStore::AddSiteBookmark(L"0/S", L"B", L"/B", UnixPath(L"/rB"), true));
    std::vector<wxString> names;
    ASSERT_TRUE(CSiteManagerStore::ReadSiteBookmarks(L"0/S", names));
    // B stands beside b, so duplicates are told apart by case here, while the global bookmarks
    // refuse A when a exists.
    EXPECT_EQ(Join(names), "B|b|c|d|e");
    // Loading through the bookmark's path shows that its remote directory and sync flag were
    // stored too.
    std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(L"0/S/B"));
    ASSERT_NE(site, nullptr);
    EXPECT_TRUE(site->m_sync);
    EXPECT_EQ(site->m_remoteDir.GetPath(), L"/rB");

    // Apart from the row without directories and the one for a predefined site, a refusal gives
    // its reason. None of them may change the file.
    struct Refused {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* local;
        const char* message;
    } const refused[] = {
        {L"0/S", L"c", L"/x", "Name of bookmark already exists."},
        {L"0/S", L"n", L"", ""}, // neither directory
        {L"1/S", L"n", L"/x", ""},
        {L"0/T", L"n", L"/x", "Site does not exist."},
        {L"0/", L"n", L"/x", "Site path is malformed."},
    };
    for (const Refused& row : refused) {
        EXPECT_FALSE(CSiteManagerStore::AddSiteBookmark(row.path, row.name, row.local, CServerPath(), false))
            << wxString(row.name);
        EXPECT_EQ(TakeMessages(), row.message) << wxString(row.path);
    }
    // Two bookmarks from the start and three added ones; the refused calls left nothing behind.
    EXPECT_EQ(CountBookmarks(SiteFile(), "S"), 5);

    // A save that cannot be written is a failure, reported once; the file stays as it was.
    const std::string before = ReadFileText(SiteFile());
    // A directory at the temporary name blocks the save. It stays in place for the clearing below,
    // which has to fail in the same way.
    std::filesystem::create_directory(SiteFile() + ".tmp");
    EXPECT_FALSE(CSiteManagerStore::AddSiteBookmark(L"0/S", L"z", L"/z", CServerPath(), false));
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error writing xml file");
    EXPECT_TRUE(m_reporter.messages[0].text.StartsWith(L"Could not write \""));
    m_reporter.messages.clear();
    EXPECT_FALSE(CSiteManagerStore::ClearSiteBookmarks(L"0/S"));
    EXPECT_EQ(ReadFileText(SiteFile()), before);
    m_reporter.messages.clear();
    // The name must be free again, or the clearing that follows would fail too.
    std::filesystem::remove(SiteFile() + ".tmp");

    EXPECT_TRUE(CSiteManagerStore::ClearSiteBookmarks(L"0/S"));
    EXPECT_EQ(CountBookmarks(SiteFile(), "S"), 0);

    // The bookmarks dialog writes the whole branch at once, in its order.
    std::vector<CBookmark> branch{{L"z", L"/z", CServerPath(), false},
                                  {L"a", L"", UnixPath(L"/a"), false},
                                  {L"empty", L"", CServerPath(), false}};
    // The entry without directories is skipped and does not make the call fail. The order z, a is
    // kept as given, unlike with AddSiteBookmark, which sorts its entry in.
    EXPECT_TRUE(CSiteManagerStore::ReplaceSiteBookmarks(L"0/S", branch));
    // The list still holds the five names read earlier, so the result z|a also shows that reading
    // replaces the old content.
    ASSERT_TRUE(CSiteManagerStore::ReadSiteBookmarks(L"0/S", names));
    EXPECT_EQ(Join(names), "z|a");
    EXPECT_FALSE(CSiteManagerStore::ReplaceSiteBookmarks(L"1/S", branch));
    std::filesystem::create_directory(SiteFile() + ".tmp");
    // An empty branch would remove all bookmarks if it were written, so a loss would show at once
    // in the check below.
    EXPECT_FALSE(CSiteManagerStore::ReplaceSiteBookmarks(L"0/S", {}));
    std::filesystem::remove(SiteFile() + ".tmp");
    ASSERT_TRUE(CSiteManagerStore::ReadSiteBookmarks(L"0/S", names));
    EXPECT_EQ(Join(names), "z|a") << "a failed write changes nothing";
}

// Two client processes add bookmarks to one site at once; the site file lock keeps every one of them.
TEST_F(CSiteStoreTest, TwoProcessesAddingBookmarksLoseNone) {
    WriteSiteFile("<Wharfside3><Servers><Server><Host>h</Host><Port>21</Port><Logontype>0</Logontype><Name>S</Name>"
                  "</Server></Servers></Wharfside3>");
    constexpr int perProcess = 25;
    // The site file is written before the fork, so both processes start from the same content.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // Different prefixes keep the two processes from refusing each other's names as duplicates.
    const char* prefix = child == 0 ? "child" : "parent";
    bool allAdded = true;
    // Two digits make the text order equal to the number order. The call stands before the && so
    // that it runs for every i, even after one has failed.
    for (int i = 0; i < perProcess; ++i)
        allAdded = CSiteManagerStore::AddSiteBookmark(L"0/S", wxString::Format(L"%s %02d", prefix, i), L"/d",
                                                      CServerPath(), false) &&
                   allAdded;
    // The child must not go on into the checks or the test runner's cleanup, so it leaves with
    // _exit and reports its result as exit status.
    if (child == 0)
        _exit(allAdded ? 0 : 1);
    int status = 0;
    // The child has to be finished before the bookmarks are counted.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(allAdded);
    std::vector<wxString> names;
    ASSERT_TRUE(CSiteManagerStore::ReadSiteBookmarks(L"0/S", names));
    // Both processes added 25, so 50 must be there; a write based on an outdated copy of the file
    // would lose some.
    EXPECT_EQ(names.size(), 2u * perProcess);
    // Each entry was sorted in among those of the other process as well, not just among its own.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

namespace {

// Writes a menu as one line: entries divided by commas, disabled ones marked (off), and a
// submenu's entries in brackets behind its label, as in b[x].
std::string Describe(const std::vector<CSitesMenuEntry>& menu) {
    std::string text;
    for (const CSitesMenuEntry& entry : menu) {
        if (!text.empty())
            text += ",";
        text += entry.label.ToStdString(wxConvUTF8);
        if (!entry.enabled)
            text += "(off)";
        if (entry.IsSubmenu())
            text += "[" + Describe(entry.children) + "]";
    }
    return text;
}

// Searches depth first, looking at an entry before its children. The result points into the given
// menu, so it is valid only as long as that vector lives unchanged.
const CSitesMenuEntry* FindLabel(const std::vector<CSitesMenuEntry>& menu, const wxString& label) {
    for (const CSitesMenuEntry& entry : menu) {
        if (entry.label == label)
            return &entry;
        if (const CSitesMenuEntry* found = FindLabel(entry.children, label))
            return found;
    }
    return nullptr;
}

// The name goes into the XML as it is, so a caller has to write & as &amp;. It is put in as plain
// text, without a Name element.
std::string Site(const char* name) {
    return std::string("<Server><Host>h</Host><Port>21</Port><Logontype>0</Logontype>") + name + "</Server>";
}

} // namespace

TEST_F(CSiteStoreTest, SitesMenu) {
    int nextId = 1000;
    // The counter runs on through all builds in this test, so an id from one menu is not used
    // again in a later one.
    auto newId = [&nextId] { return nextId++; };
    // With sites from one source they stand directly in the menu; the two headings appear only
    // when both sources have some. Folders without any site are left out, and so is the server
    // element that has only a host. Folders and sites are sorted together with upper case first,
    // and & is doubled in the label so that the menu shows it as a character.
    struct Row {
        std::string predefined; // none when empty
        std::string own;        // no site file when empty
        const char* menu;
    } const rows[] = {
        {"", "", "No sites available(off)"},
        {"", "<Wharfside3/>", "No sites available(off)"},
        {"", "<Wharfside3><Servers><Folder>e<Folder>f</Folder></Folder></Servers></Wharfside3>",
         "No sites available(off)"},
        {Site("P"), "", "P"},
        {Site("P"), "<Wharfside3><Servers><Server><Host>bad</Host></Server></Servers></Wharfside3>", "P"},
        {Site("P"), "<Wharfside3><Servers>" + Site("O") + "</Servers></Wharfside3>", "Predefined Sites[P],My Sites[O]"},
        {"",
         "<Wharfside3><Servers>" + Site("c") + Site("a") + "<Folder>b" + Site("x") + "</Folder>" + Site("B") +
             Site("R&amp;D") + Site("a") + "<Folder>empty<Folder>deeper</Folder></Folder></Servers></Wharfside3>",
         "B,R&&D,a,a,b[x],c"},
    };
    for (const Row& row : rows) {
        // An empty directory name takes away the predefined sites written for an earlier row.
        if (row.predefined.empty())
            CSiteManagerStore::SetDefaultsDir(wxString());
        else
            WritePredefined(row.predefined);
        // The previous row's site file must go, as a row with an empty text expects to find none.
        std::filesystem::remove(SiteFile());
        if (!row.own.empty())
            WriteSiteFile(row.own);
        EXPECT_EQ(Describe(CSitesMenu::Build(newId)), row.menu) << row.own;
        EXPECT_EQ(TakeMessages(), "") << row.own;
    }

    // The two sites named "a" have their own ids and the same path.
    wxString path;
    // The files of the last row are still in place, with two sites named "a" on the top level.
    const std::vector<CSitesMenuEntry> menu = CSitesMenu::Build(newId);
    std::vector<int> ids;
    for (const CSitesMenuEntry& entry : menu) {
        if (entry.name == L"a")
            ids.push_back(entry.id);
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // Taking the second id shows that equal names do not hide each other. The call hands over the
    // site and fills in its path.
    std::unique_ptr<CSiteManagerItemData_Site> site(CSitesMenu::TakeSiteForMenuId(ids[1], path));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(path, L"0/a");
    EXPECT_EQ(CSitesMenu::TakeSiteForMenuId(ids[0], path), nullptr) << "the map is emptied by every take";

    // The user's own sites are still there, so the predefined folder sits inside a submenu and has
    // to be searched for.
    WritePredefined("<Folder>f" + Site("x/y") + "</Folder>");
    const std::vector<CSitesMenuEntry> both = CSitesMenu::Build(newId);
    const CSitesMenuEntry* entry = FindLabel(both, L"x/y");
    ASSERT_NE(entry, nullptr);
    site.reset(CSitesMenu::TakeSiteForMenuId(entry->id, path));
    ASSERT_NE(site, nullptr);
    // The label shows x/y as it is, but in the path the slash is escaped so that it does not split
    // the name.
    EXPECT_EQ(path, L"1/f/x\\/y");
    EXPECT_EQ(CSitesMenu::TakeSiteForMenuId(entry->id, path), nullptr);

    // A damaged site file does not hide the predefined sites. They are listed without a heading,
    // as if they were the only source, and the load error is reported once.
    WriteSiteFile("<Wharfside3><Servers>");
    EXPECT_EQ(Describe(CSitesMenu::Build(newId)), "f[x/y]");
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error loading xml file");
}

} // namespace sitemanagerstore_test
