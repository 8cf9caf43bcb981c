/*
 * Checks the global bookmark list stored in bookmarks.xml: which elements the readers accept, how
 * adding one entry or writing the whole list changes the file, and what a failure reports. A test
 * puts a file in the fixture's settings directory or starts without one, calls the static
 * functions of CBookmarkStore, then judges the result through the readers, xmllint counts or the
 * file mode. Messages from the store collect in m_reporter, so they have to be taken or cleared
 * before the next step that counts them.
 */
#include "sitestoretestsupport.h"

#include "sites/bookmarkstore.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace bookmarkstore_test {

namespace {

// SetPath is skipped for an empty text, so L"" in a row becomes a default-constructed path, which
// stands for no remote directory.
CServerPath Remote(const wchar_t* text) {
    CServerPath path;
    if (*text)
        path.SetPath(text);
    return path;
}

std::string Names(const std::vector<wxString>& names) {
    std::string joined;
    for (const wxString& name : names)
        joined += (joined.empty() ? "" : "|") + name.ToStdString(wxConvUTF8);
    return joined;
}

} // namespace

class BookmarkStoreTest : public CSiteStoreTest {
protected:
    std::string File() const { return SettingsDir() + "/bookmarks.xml"; }
};

TEST_F(BookmarkStoreTest, ReadingRules) {
    WriteFileText(File(), R"(<Wharfside3>
  <Bookmark><Name>both</Name><LocalDir>/l</LocalDir><RemoteDir>1 0 1 r</RemoteDir><SyncBrowsing>1</SyncBrowsing></Bookmark>
  <Bookmark><Name>local</Name><LocalDir>/l</LocalDir><SyncBrowsing>1</SyncBrowsing></Bookmark>
  <Bookmark><Name>remote</Name><RemoteDir>1 0 1 r</RemoteDir></Bookmark>
  <Bookmark><Name>badremote</Name><LocalDir>/l</LocalDir><RemoteDir>not a path</RemoteDir></Bookmark>
  <Bookmark><Name></Name><LocalDir>/l</LocalDir></Bookmark>
  <Bookmark><Name>nodir</Name></Bookmark>
  <Bookmark><Name>both</Name><LocalDir>/second</LocalDir></Bookmark>
  <Other>kept</Other>
</Wharfside3>)");
    std::vector<wxString> names;
    ASSERT_TRUE(CBookmarkStore::ReadGlobalBookmarks(names));
    // Entries with an unreadable remote path, an empty name or no directory are left out. Names
    // may repeat, and the file's order is kept.
    EXPECT_EQ(Names(names), "both|local|remote|both");

    // A lookup is case-sensitive and takes the first match, so "both" gives /l and not /second.
    // "local" has SyncBrowsing 1 in the file but reads as false, because sync needs both
    // directories. "badremote" fails with /l already filled in, so the outputs mean something only
    // when the result is true.
    struct Row {
        const wchar_t* name;
        bool found;
        const char* local;
        const char* remote;
        bool sync;
    } const rows[] = {
        {L"both", true, "/l", "/r", true},      {L"local", true, "/l", "", false}, {L"remote", true, "", "/r", false},
        {L"badremote", false, "/l", "", false}, {L"nodir", false, "", "", false},  {L"BOTH", false, "", "", false},
        {L"missing", false, "", "", false},
    };
    for (const Row& row : rows) {
        wxString local;
        CServerPath remote;
        bool sync = false;
        EXPECT_EQ(CBookmarkStore::ReadGlobalBookmark(row.name, local, remote, sync), row.found) << wxString(row.name);
        EXPECT_EQ(local, row.local) << wxString(row.name);
        EXPECT_EQ(remote.IsEmpty() ? wxString() : remote.GetPath(), row.remote) << wxString(row.name);
        EXPECT_EQ(sync, row.sync) << wxString(row.name);
    }

    // Writing the whole list back drops what the readers could not use; other elements stay.
    std::vector<CBookmark> all;
    ASSERT_TRUE(CBookmarkStore::ReadAll(all));
    // Four entries are usable; without the first "both", three are left to write.
    all.erase(all.begin());
    ASSERT_TRUE(CBookmarkStore::WriteAll(all));
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Bookmark"), 3);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Bookmark[Name='badremote']"), 0);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Bookmark[Name='nodir']"), 0);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Other"), 1);
    names.clear();
    ASSERT_TRUE(CBookmarkStore::ReadGlobalBookmarks(names));
    EXPECT_EQ(Names(names), "local|remote|both");
    EXPECT_EQ(TakeMessages(), "");
}

TEST_F(BookmarkStoreTest, AddKeepsOrderAndRefusesDuplicates) {
    std::vector<wxString> names;
    // A missing file counts as an empty list, not as an error, while looking up one name in it
    // fails.
    ASSERT_TRUE(CBookmarkStore::ReadGlobalBookmarks(names));
    EXPECT_TRUE(names.empty());
    wxString local;
    CServerPath remote;
    bool sync = false;
    EXPECT_FALSE(CBookmarkStore::ReadGlobalBookmark(L"a", local, remote, sync));

    // Rows build on each other: "A" is refused because "a" was added before, so the duplicate
    // check ignores case although the lookup does not. Bad directory combinations are refused
    // without a message.
    struct Row {
        const wchar_t* name;
        const wchar_t* local;
        const wchar_t* remote;
        bool sync;
        bool added;
        const char* message;
    } const rows[] = {
        {L"a", L"/a", L"", false, true, ""},
        {L"c", L"", L"/c", false, true, ""},
        {L"b", L"/b", L"/b", true, true, ""},
        {L"Z", L"/Z", L"", false, true, ""}, // upper case sorts first
        {L"A", L"/x", L"", false, false, "Name of bookmark already exists."},
        {L"r", L"", L"/r", true, false, ""}, // sync without a local directory
        {L"n", L"", L"", false, false, ""},  // no directory
        {L"s", L"/s", L"", true, false, ""}, // sync without a remote directory
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CBookmarkStore::AddGlobalBookmark(row.name, row.local, Remote(row.remote), row.sync), row.added)
            << wxString(row.name);
        EXPECT_EQ(TakeMessages(), row.message) << wxString(row.name);
    }
    names.clear();
    ASSERT_TRUE(CBookmarkStore::ReadGlobalBookmarks(names));
    EXPECT_EQ(Names(names), "Z|a|b|c");
    EXPECT_EQ(FileMode(File()) & 0777, 0600u);

    // A directory at the temporary name makes the save fail, which must give false and exactly one
    // message.
    std::filesystem::create_directory(File() + ".tmp");
    EXPECT_FALSE(CBookmarkStore::AddGlobalBookmark(L"q", L"/q", CServerPath(), false)) << "a failed save";
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error writing xml file");
    m_reporter.messages.clear();
    std::filesystem::remove(File() + ".tmp");

    // Well-formed XML with a foreign root is a load error, unlike a missing file.
    WriteFileText(File(), "<NotOurs/>");
    EXPECT_FALSE(CBookmarkStore::ReadGlobalBookmarks(names));
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error loading xml file");
}

} // namespace bookmarkstore_test
