/*
 * Checks the order of search results and the type texts that the type column sorts by. Sorted
 * leaves the records in place and sorts a vector of positions through the comparator from
 * MakeSearchSortComparator, then joins the names into one string to compare. Type texts are made
 * on demand by a callback and kept in the record. The remaining tests cover the name a type is
 * derived from, including VMS version suffixes, and the fallback texts.
 */
#include "panes/filetypenames.h"
#include "search/searchresults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Size -1 means unknown, and an empty date leaves the date flags unset, which makes the record
// undated for the time column.
CSearchFileData Record(const wxString& path, const wxString& name, bool dir, std::int64_t size = -1,
                       const wxString& date = wxString(), const wxString& perms = wxString(),
                       const wxString& owner = wxString()) {
    CSearchFileData record;
    record.path = CServerPath(path);
    record.entry.name = name;
    record.entry.size = size;
    record.entry.permissions = perms;
    record.entry.ownerGroup = owner;
    if (dir)
        record.entry.flags |= CDirentry::flag_dir;
    if (!date.empty()) {
        wxDateTime time;
        wxString::const_iterator end;
        // The text must follow this format, such as "2020-01-02 10:00".
        time.ParseFormat(date, L"%Y-%m-%d %H:%M", &end);
        record.entry.time = time;
        record.entry.flags |= CDirentry::flag_has_date | CDirentry::flag_has_time;
    }
    return record;
}

// The names in the comparator's order.
std::string Sorted(std::vector<CSearchFileData>& records, int column, int direction, int dirSort) {
    std::vector<unsigned int> index(records.size());
    for (unsigned int i = 0; i < index.size(); ++i)
        index[i] = i;
    // The lookup finds no description for any type, so the texts come from the extension and do
    // not depend on the desktop running the test.
    CFileTypeNames types([](const wxString&) { return wxString(); });
    const auto sort = MakeSearchSortComparator(records, column, direction, dirSort,
                                               [&types](CSearchFileData& record) -> const wxString& {
                                                   // The callback returns a reference, so the text is
                                                   // stored in the record, where it outlives the call
                                                   // and is reused by later comparisons.
                                                   if (record.typeText.empty())
                                                       record.typeText = types.Get(SearchTypeName(record),
                                                                                   record.entry.is_dir());
                                                   return record.typeText;
                                               });
    // The comparator receives positions in records, not records. Equal keys fall back to the name,
    // so the outcome does not hang on how std::sort treats equal elements.
    std::sort(index.begin(), index.end(), [&sort](unsigned int a, unsigned int b) { return (*sort)(a, b); });
    std::string out;
    for (unsigned int i : index)
        out += (out.empty() ? "" : " ") + std::string(records[i].entry.name.utf8_str());
    return out;
}

} // namespace

// Directories "D" and "B" among files "z", "a" and "C": the name order under each directory rule.
TEST(search_sort, NameOrderUnderEachDirectoryRule) {
    // Capitals come before small letters here: the files sort as "C a z", where an order without
    // case would give "a C z".
    struct Case {
        int dirSort;
        int direction;
        const char* expected;
    } const cases[] = {
        {0, 0, "B D C a z"}, {0, 1, "z a C D B"}, // files after directories when descending
        {1, 0, "B D C a z"}, {1, 1, "D B z a C"}, // directories stay first
        {2, 0, "B C D a z"}, {2, 1, "z a D C B"}, // mixed
        {7, 0, "B D C a z"},                      // an unknown value reads as 0
    };
    for (const Case& c : cases) {
        std::vector<CSearchFileData> records{Record(L"/", L"z", false), Record(L"/", L"D", true),
                                             Record(L"/", L"a", false), Record(L"/", L"B", true),
                                             Record(L"/", L"C", false)};
        EXPECT_EQ(Sorted(records, SEARCHCOL_NAME, c.direction, c.dirSort), c.expected)
            << "option 70 = " << c.dirSort << ", direction " << c.direction;
    }
}

TEST(search_sort, KeyedOrdersBreakTiesByName) {
    // The records share keys on purpose: "y" and "x" have one size, "y" and "v" one time. "v" has
    // a permission text starting with "d" but no directory flag, so it sorts last by permissions
    // while "sub", with the same text, comes first as a directory.
    std::vector<CSearchFileData> records{
        Record(L"/b", L"y", false, 10, L"2020-01-02 10:00", L"-rw-r--r--", L"Root wheel"),
        Record(L"/a", L"x", false, 10, wxString(), L"-RW-------", L"alice users"),
        Record(L"/a/c", L"w", false, -1, L"2019-05-05 08:00", L"-rw-------", L"bob users"),
        Record(L"/b", L"v", false, 3, L"2020-01-02 10:00", L"drwxr-xr-x", L"root wheel"),
        Record(L"/a", L"sub", true, -1, wxString(), L"drwxr-xr-x", L"root wheel"),
    };
    struct Case {
        int column;
        int direction;
        const char* expected;
    } const cases[] = {
        {SEARCHCOL_PATH, 0, "sub x w v y"},        // by path, no directory grouping, then name
        {SEARCHCOL_PATH, 1, "y v w x sub"},
        {SEARCHCOL_SIZE, 0, "sub w v x y"},        // -1 first; equal sizes by name
        {SEARCHCOL_TIME, 0, "sub x w v y"},        // undated first; equal times by name
        {SEARCHCOL_TIME, 1, "y v w x sub"},        // exact reverse, directory last
        {SEARCHCOL_PERMISSIONS, 0, "sub w x y v"}, // case-insensitive: -RW------- equals -rw-------
        {SEARCHCOL_OWNERGROUP, 0, "sub x w v y"},  // "Root wheel" equals "root wheel"
        {SEARCHCOL_COUNT + 3, 0, "sub v w x y"},   // an unknown column sorts by name
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(records, c.column, c.direction, 0), c.expected) << "column " << c.column;
}

TEST(search_sort, TypeOrderUsesTypeTextsAndVmsNames) {
    std::vector<CSearchFileData> records{Record(L"/", L"b.txt", false), Record(L"/", L"a.ZIP", false),
                                         Record(L"/", L"c.TXT", false), Record(L"/", L".profile", false),
                                         Record(L"/", L"dir", true)};
    // "File" < "txt-file" < "ZIP-file" without case; the cache shares one text for txt and TXT.
    EXPECT_EQ(Sorted(records, SEARCHCOL_TYPE, 0, 0), "dir .profile b.txt c.TXT a.ZIP");
    // Which spelling is looked up first depends on the sort, and the shared text keeps that one,
    // so the check ignores case.
    EXPECT_EQ(records[0].typeText.Lower(), L"txt-file");

    CSearchFileData vms = Record(L"DISK:[DIR]", L"FILE.TXT;3", false);
    // The path syntax alone selects VMS; without that type the next check would mean nothing.
    ASSERT_EQ(vms.path.GetType(), VMS);
    EXPECT_EQ(SearchTypeName(vms), L"FILE.TXT");
    // The same name on a Unix path keeps ";3", which is an ordinary part of a file name there.
    CSearchFileData unix = Record(L"/", L"FILE.TXT;3", false);
    EXPECT_EQ(SearchTypeName(unix), L"FILE.TXT;3");
}

TEST(search_sort, VmsVersionSuffix) {
    // A suffix is dropped when digits alone follow the last semicolon. "FILE.TXT;" and
    // "FILE.TXT;3a" stay whole, and "A;1;22" loses one suffix, not two.
    const struct {
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {{L"FILE.TXT;3", L"FILE.TXT"}, {L"FILE.TXT;", L"FILE.TXT;"}, {L"FILE.TXT;3a", L"FILE.TXT;3a"},
                 {L"A;1;22", L"A;1"},           {L"PLAIN", L"PLAIN"}};
    for (const auto& c : cases)
        EXPECT_EQ(DropVmsVersionSuffix(c.name), c.expected) << c.name;
}

// The desktop's descriptions with an empty XDG_DATA_DIRS: none, so the extension as written and "-file".
TEST(search_sort, TypeTextsWithoutDesktopDescriptions) {
    const char* const home = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the string that getenv returned;
    // afterwards the pointer serves just to tell set from unset.
    const std::string savedHome = home ? home : "";
    setenv("XDG_DATA_DIRS", "", 1);
    setenv("XDG_DATA_HOME", "/nonexistent-search-test", 1);
    // Built after the environment is changed, so that its lookups cannot see the user's own
    // descriptions.
    CFileTypeNames types;
    // The part after the last dot counts, with its case kept. A leading dot, a trailing dot or no
    // dot at all yields no extension and thus "File".
    EXPECT_EQ(types.Get(L"a.b.TXT", false), L"TXT-file");
    EXPECT_EQ(types.Get(L".profile", false), L"File");
    EXPECT_EQ(types.Get(L"name.", false), L"File");
    EXPECT_EQ(types.Get(L"noextension", false), L"File");
    EXPECT_EQ(types.Get(L"x", true), L"Directory");
    // A variable that was unset is removed again, since an empty value is not the same as none.
    if (home)
        setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
