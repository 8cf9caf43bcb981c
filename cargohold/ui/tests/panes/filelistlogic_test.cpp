// The file lists' rules without a window: column layout, type-to-find, sorting, type texts, selection
// bookkeeping, status texts, the local comparators, selection kept across a re-read, renaming and mkdir.
#include "app/rowselection.h"
#include "app/sizeformatting.h"
#include "panes/columnlayout.h"
#include "panes/filelistatustext.h"
#include "panes/filelistsort.h"
#include "panes/filetypenames.h"
#include "panes/listselection.h"
#include "panes/localfiledata.h"
#include "panes/localfileops.h"
#include "panes/prefixsearch.h"
#include "uitestsupport.h"

#include <wx/defs.h>

#include <filesystem>
#include <limits>
#include <set>

namespace filelistlogic_test {

namespace fs = std::filesystem;

namespace {

// Filename is the one column defined with true. The cases below show what that means: it stays
// visible when the stored text hides it, and an order that does not put it first is refused. The
// widths 120, 80, 100 and 120 are the defaults they expect back.
CColumnLayout LocalColumns() {
    CColumnLayout layout;
    layout.DefineColumn(L"Filename", 0, 120, true);
    layout.DefineColumn(L"Filesize", 1, 80);
    layout.DefineColumn(L"Filetype", 0, 100);
    layout.DefineColumn(L"Last modified", 0, 120);
    return layout;
}

// Indexes by column id, not by position on screen, so the result is comparable whatever the
// display order is.
std::vector<int> Widths(const CColumnLayout& layout) {
    std::vector<int> widths;
    for (std::size_t i = 0; i < layout.Count(); ++i)
        widths.push_back(layout[i].width);
    return widths;
}

// A size of -1 stands for unknown, and a negative minute leaves the entry without a time. All
// times share one day and hour, so the minute alone decides the order by date.
CLocalFileData Entry(const wxString& name, bool dir, std::int64_t size = -1, int minute = -1) {
    CLocalFileData data;
    data.name = name;
    data.isDirectory = dir;
    data.size = size;
    if (minute >= 0) {
        data.hasTime = true;
        data.modificationTime = wxDateTime(1, wxDateTime::Jan, 2020, 10, minute);
    }
    return data;
}

} // namespace

TEST(ColumnLayout, WidthsShownAndOrder) {
    const std::vector<int> defaults{120, 80, 100, 120};
    struct WidthCase {
        const char* text;
        std::vector<int> expected;
    };
    // A fifth number is ignored and widths below 12 are raised to 12, so "0 11 12 5000" gives 12,
    // 12, 12, 5000. One bad value rejects the whole text: 5001 is over the limit, and a missing,
    // negative or non-numeric entry also brings back all four defaults.
    const WidthCase widths[] = {
        {"200 90 110 130", {200, 90, 110, 130}},
        {"200 90 110 130 77", {200, 90, 110, 130}},
        {"0 11 12 5000", {12, 12, 12, 5000}},
        {"200 90 110 5001", defaults},
        {"200 90 110", defaults},
        {"200 x 110 130", defaults},
        {"200 -5 110 130", defaults},
        {"", defaults},
    };
    for (const WidthCase& c : widths) {
        CColumnLayout layout = LocalColumns();
        layout.ReadWidths(wxString::FromUTF8(c.text));
        EXPECT_EQ(Widths(layout), c.expected) << c.text;
    }

    struct ShownCase {
        const char* text;
        std::vector<int> visible;
    };
    // One digit for each column id. "0000" still shows column 0. A text that is too short is
    // refused as a whole, so "101" shows everything, while digits beyond the fourth are ignored.
    const ShownCase shown[] = {
        {"1111", {0, 1, 2, 3}}, {"0000", {0}}, {"1010", {0, 2}}, {"101", {0, 1, 2, 3}}, {"10111", {0, 2, 3}},
    };
    for (const ShownCase& c : shown) {
        CColumnLayout layout = LocalColumns();
        layout.ReadShown(wxString::FromUTF8(c.text));
        EXPECT_EQ(layout.VisibleIds(), c.visible) << c.text;
    }

    struct OrderCase {
        const char* text;
        std::vector<int> visible;
    };
    // Each number is the position of the column with that id, not the id at that position:
    // "0,3,1,2" puts column 1 at position 3, column 2 at 1 and column 3 at 2, which reads 0, 2, 3,
    // 1 on screen. Unlike the widths, a fifth entry is refused here, as are duplicates, positions
    // out of range and a first entry other than 0.
    const OrderCase orders[] = {
        {"0,3,1,2", {0, 2, 3, 1}}, {"0,1,1,2", {0, 1, 2, 3}}, {"0,1,2,3,4", {0, 1, 2, 3}},
        {"1,0,2,3", {0, 1, 2, 3}}, {"0,1,2", {0, 1, 2, 3}},   {"0,1,2,x", {0, 1, 2, 3}},
        {"0,1,2,4", {0, 1, 2, 3}}, {"", {0, 1, 2, 3}},
    };
    for (const OrderCase& c : orders) {
        CColumnLayout layout = LocalColumns();
        layout.ReadOrder(wxString::FromUTF8(c.text));
        EXPECT_EQ(layout.VisibleIds(), c.visible) << c.text;
    }

    CColumnLayout layout = LocalColumns();
    layout[2].shown = false;
    // Column 3 moves to position 1 and pushes columns 1 and 2 one place on. By id the positions
    // are then 0, 2, 3, 1, while from left to right the ids read 0, 3, 1, 2, with 2 hidden.
    layout.SetOrder(3, 1);
    EXPECT_EQ(layout.FormatOrder(), L"0,2,3,1");
    EXPECT_EQ(layout.FormatShown(), L"1101");
    // The callback supplies current widths for shown columns only: 50, 51 and 53 come from it, and
    // 100 is the stored width of hidden column 2. Without a callback, as further down, the stored
    // widths are written.
    EXPECT_EQ(layout.FormatWidths([](int id) { return 50 + id; }), L"50 51 100 53")
        << "a hidden column keeps the width it had";
    EXPECT_EQ(layout.VisibleIds(), (std::vector<int>{0, 3, 1}));
    // Column 2 kept position 3 while hidden, and the three shown columns 0, 3 and 1 all lie before
    // it, so that is the index at which it has to be inserted again.
    EXPECT_EQ(layout.ShownBefore(2, layout[2].order), 3) << "shown again after the three shown columns";
    EXPECT_EQ(LocalColumns().FormatWidths(nullptr), L"120 80 100 120");
    EXPECT_EQ(LocalColumns().FormatOrder(), L"0,1,2,3");
}

TEST(PrefixSearch, KeysAndSearch) {
    // The three results are independent: search adds ch to the typed prefix, passOn lets the key
    // reach its normal handling, and reset drops the prefix. Shifted keypad plus both searches and
    // is passed on, while the arrow and Home keys are passed on and reset.
    struct KeyCase {
        const char* what;
        int code;
        wxUniChar unicode;
        bool alt, control, shift;
        bool search, passOn, reset;
        wxUniChar ch;
    };
    // The searched character comes from the Unicode value, which keeps the case of the letter.
    // Keypad keys arrive here with a Unicode value of 0, so their character has to be derived from
    // the key code.
    const KeyCase keys[] = {
        {"letter", 'A', 'a', false, false, false, true, false, false, 'a'},
        {"shifted letter", 'A', 'A', false, false, true, true, false, false, 'A'},
        {"space", WXK_SPACE, ' ', false, false, false, false, true, false, 0},
        {"shifted space", WXK_SPACE, ' ', false, false, true, false, true, false, 0},
        {"control space", WXK_SPACE, ' ', false, true, false, false, true, false, 0},
        {"tab", WXK_TAB, '\t', false, false, false, false, true, false, 0},
        {"backspace", WXK_BACK, 8, false, false, false, false, true, false, 0},
        {"return", WXK_RETURN, 13, false, false, false, false, true, false, 0},
        {"control letter", 'A', 'a', false, true, false, false, true, false, 0},
        {"alt letter", 'A', 'a', true, false, false, false, true, false, 0},
        {"keypad 7", WXK_NUMPAD7, 0, false, false, false, true, false, false, '7'},
        {"keypad plus with shift", WXK_NUMPAD_ADD, 0, false, false, true, true, true, false, '+'},
        {"down", WXK_DOWN, 0, false, false, false, false, true, true, 0},
        {"home", WXK_HOME, 0, false, false, false, false, true, true, 0},
        {"F2", WXK_F2, 0, false, false, false, false, true, false, 0},
    };
    for (const KeyCase& c : keys) {
        const auto d = CPrefixSearch::ClassifyKey(c.code, c.unicode, c.alt, c.control, c.shift, false);
        EXPECT_EQ(d.search, c.search) << c.what;
        EXPECT_EQ(d.passOn, c.passOn) << c.what;
        EXPECT_EQ(d.reset, c.reset) << c.what;
        // A character is only expected for a key that searches; the 0 in the other rows is a
        // filler.
        if (c.search) {
            EXPECT_EQ(d.ch, c.ch) << c.what;
        }
    }

    const std::vector<wxString> rows{L"..", L"Alpha", L"abc", L"Beta", L"bravo", L"zeta"};
    const auto text = [&rows](int row) { return rows[row]; };
    struct Step {
        char ch;
        std::int64_t ms;
        int expected;
        bool bell;
    };
    struct Sequence {
        const char* what;
        int firstSelected;
        std::vector<Step> steps;
    };
    // With "a" typed the match is row 1, Alpha. A "b" less than 1000 ms later makes the prefix
    // "ab" and finds row 2, abc; at 1000 ms the prefix is dropped and "b" alone finds row 3, Beta.
    // Repeating one letter steps through its matches and wraps round: 3, 4, 3. Only the first of
    // two failed keys rings.
    const Sequence sequences[] = {
        {"a then b within a second", -1, {{'a', 0, 1, false}, {'b', 500, 2, false}}},
        {"pause of 1000 ms starts over", -1, {{'a', 0, 1, false}, {'b', 1000, 3, false}}},
        {"999 ms still continues", -1, {{'a', 0, 1, false}, {'b', 999, 2, false}}},
        {"same letter steps", 1, {{'b', 0, 3, false}, {'b', 100, 4, false}, {'b', 200, 3, false}}},
        {"cyclic from the selection", 5, {{'a', 0, 1, false}}},
        {"no match rings once", -1, {{'q', 0, -1, true}, {'q', 100, -1, false}}},
        {"case ignored", -1, {{'Z', 0, 5, false}}},
    };
    for (const Sequence& s : sequences) {
        // One search object serves a whole sequence, since the typed prefix, the time of the last
        // key and the bell state carry over between steps. A new sequence needs a new object.
        CPrefixSearch search;
        int selected = s.firstSelected;
        for (const Step& step : s.steps) {
            bool bell = false;
            const int match = search.Search(step.ch, step.ms, static_cast<int>(rows.size()), selected, text, bell);
            EXPECT_EQ(match, step.expected) << s.what << " '" << step.ch << "'";
            EXPECT_EQ(bell, step.bell) << s.what << " '" << step.ch << "'";
            // The match becomes the selection from which the next key searches, as it would in the
            // list. After a failed search the old selection stays.
            if (match >= 0)
                selected = match;
        }
    }
}

TEST(FileListSort, OptionAndSortList) {
    const auto allShown = [](int) { return true; };
    const auto threeHidden = [](int column) { return column != 3; };
    struct Case {
        const char* text;
        bool hidden3;
        int direction, column;
    };
    // A direction other than 1 counts as 0. The column falls back to 0 when it is missing, hidden
    // or not a clean number, and the trailing space in "1 2 " is enough for that; the direction is
    // kept all the same.
    const Case cases[] = {
        {"1 3", false, 1, 3}, {"1 3", true, 1, 0}, {"10", false, 1, 0}, {"", false, 0, 0},
        {"0 2", false, 0, 2}, {"2 2", false, 0, 2}, {"1 2 ", false, 1, 0}, {"1 x", false, 1, 0},
    };
    for (const Case& c : cases) {
        // Both lambdas capture nothing and have the same signature, so the conditional can turn
        // them into one function pointer type. Adding a capture to either would stop this line
        // from compiling.
        const SortOrder order = ParseSortOption(wxString::FromUTF8(c.text), c.hidden3 ? threeHidden : allShown);
        EXPECT_EQ(order.direction, c.direction) << c.text;
        EXPECT_EQ(order.column, c.column) << c.text;
    }
    EXPECT_EQ(FormatSortOption({1, 3}), L"1 3");

    std::vector<unsigned int> rows{0, 3, 1, 2};
    // Only the part after the first row is reversed: 3, 1, 2 becomes 2, 1, 3.
    ReverseRowIndex(rows, true);
    EXPECT_EQ(rows, (std::vector<unsigned int>{0, 2, 1, 3})) << "\"..\" stays on top";
    // The ".." row does not count as sortable, so two rows including it leave a single entry and
    // nothing to order.
    EXPECT_TRUE(TooFewToSort(2, true));
    EXPECT_FALSE(TooFewToSort(3, true));
    EXPECT_TRUE(TooFewToSort(1, false));
    EXPECT_FALSE(TooFewToSort(2, false));
}

TEST(FileListSort, LocalComparatorsByDirectorySort) {
    // Names, sizes and times are chosen to collide: b and a share size 5 and minute 3, so the name
    // must decide between them, and a1 has neither size nor time. The directories have upper-case
    // names, which sort before the lower-case files even when both kinds are mixed.
    std::vector<CLocalFileData> data{Entry(L"..", true), Entry(L"b", false, 5, 3),    Entry(L"B", true, -1, 1),
                                     Entry(L"a1", false, -1),  Entry(L"a", false, 5, 3), Entry(L"A", true, -1, 2),
                                     Entry(L"a9x.TXT", false, 9, 0), Entry(L"a10.txt", false, 0, 5)};
    const auto typeName = [](const wxString& name, bool dir) -> wxString {
        if (dir)
            return L"Directory";
        return name.Lower().EndsWith(L".txt") ? L"Text" : L"File";
    };
    struct Case {
        int column, direction, dirSort;
        std::vector<wxString> expected;
    };
    // With dirSort 0 directories lead when ascending and trail when descending; with 1 they stay
    // on top both ways; with 2 they are mixed with the files. The date column shows the last best:
    // a1 without a time, a9x.TXT at minute 0, then directories B and A at 1 and 2. Names compare
    // character by character, so a10 comes before a9x.
    const Case cases[] = {
        {0, 0, 0, {L"..", L"A", L"B", L"a", L"a1", L"a10.txt", L"a9x.TXT", L"b"}},
        {0, 1, 0, {L"..", L"b", L"a9x.TXT", L"a10.txt", L"a1", L"a", L"B", L"A"}},
        {0, 0, 1, {L"..", L"A", L"B", L"a", L"a1", L"a10.txt", L"a9x.TXT", L"b"}},
        {0, 1, 1, {L"..", L"B", L"A", L"b", L"a9x.TXT", L"a10.txt", L"a1", L"a"}},
        {0, 0, 2, {L"..", L"A", L"B", L"a", L"a1", L"a10.txt", L"a9x.TXT", L"b"}},
        {0, 1, 2, {L"..", L"b", L"a9x.TXT", L"a10.txt", L"a1", L"a", L"B", L"A"}},
        {1, 0, 0, {L"..", L"A", L"B", L"a1", L"a10.txt", L"a", L"b", L"a9x.TXT"}},
        {1, 1, 1, {L"..", L"B", L"A", L"a9x.TXT", L"b", L"a", L"a10.txt", L"a1"}},
        {1, 0, 2, {L"..", L"A", L"B", L"a1", L"a10.txt", L"a", L"b", L"a9x.TXT"}},
        {2, 0, 0, {L"..", L"A", L"B", L"a", L"a1", L"b", L"a10.txt", L"a9x.TXT"}},
        {2, 1, 0, {L"..", L"a9x.TXT", L"a10.txt", L"b", L"a1", L"a", L"B", L"A"}},
        {2, 0, 2, {L"..", L"A", L"B", L"a", L"a1", L"b", L"a10.txt", L"a9x.TXT"}},
        {2, 1, 1, {L"..", L"B", L"A", L"a9x.TXT", L"a10.txt", L"b", L"a1", L"a"}},
        {3, 0, 0, {L"..", L"B", L"A", L"a1", L"a9x.TXT", L"a", L"b", L"a10.txt"}},
        {3, 1, 0, {L"..", L"a10.txt", L"b", L"a", L"a9x.TXT", L"a1", L"A", L"B"}},
        {3, 0, 1, {L"..", L"B", L"A", L"a1", L"a9x.TXT", L"a", L"b", L"a10.txt"}},
        {3, 0, 2, {L"..", L"a1", L"a9x.TXT", L"B", L"A", L"a", L"b", L"a10.txt"}},
    };
    for (const Case& c : cases) {
        // Each case starts from the unsorted index. Sorting moves only these numbers and leaves
        // data in place, which is why the names are read back through the index.
        std::vector<unsigned int> rows{0, 1, 2, 3, 4, 5, 6, 7};
        auto sort = MakeLocalSortComparator(data, c.column, c.direction, c.dirSort, typeName);
        // The true says that row 0 is "..", which is kept out of the sort and stays on top in
        // either direction.
        SortRowIndex(rows, true, *sort);
        std::vector<wxString> names;
        for (unsigned int row : rows)
            names.push_back(data[row].name);
        EXPECT_EQ(names, c.expected) << "column " << c.column << " direction " << c.direction << " dirsort "
                                     << c.dirSort;
    }
    // Entry 6 is a9x.TXT. The text is stored in data itself, so the vector cannot be const, and it
    // stays filled for later cases.
    EXPECT_EQ(data[6].typeText, L"Text") << "the type sort fills the type texts it needs";
}

TEST(FileTypeNames, TextsAndCache) {
    int lookups = 0;
    // Returning an empty text means that no description is known, and the name is then built from
    // the extension. The counter shows how often the cache had to ask.
    CFileTypeNames names([&lookups](const wxString& extension) -> wxString {
        ++lookups;
        return extension.Lower() == L"png" ? L"PNG image" : wxString();
    });
    struct Case {
        const char* name;
        bool dir;
        const char* expected;
    };
    // The order matters: a.TXT comes first and fixes the cached text "TXT-file", which b.txt then
    // receives despite its lower-case extension. A leading dot or a trailing dot gives no
    // extension, and only the part after the last dot counts, so x.tar.gz is a gz-file.
    const Case cases[] = {
        {"sub", true, "Directory"},     {".profile", false, "File"}, {"archive.", false, "File"},
        {"README", false, "File"},      {"a.TXT", false, "TXT-file"}, {"b.txt", false, "TXT-file"},
        {"x.tar.gz", false, "gz-file"}, {"pic.png", false, "PNG image"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names.Get(wxString::FromUTF8(c.name), c.dir), wxString::FromUTF8(c.expected)) << c.name;
    EXPECT_EQ(names.CacheSize(), 3u) << "a.TXT and b.txt share one entry";
    // One lookup each for txt, gz and png. Directories and names without an extension are answered
    // without asking.
    EXPECT_EQ(lookups, 3);
}

TEST(FilelistStatusText, TextsAndPlurals) {
    struct Case {
        const char* what;
        CFilelistCounts counts;
        const char* expected;
    };
    auto counts = [](int files, int dirs, CFilelistCounts::Bytes size, int unknown, int hidden) {
        CFilelistCounts c;
        c.fileCount = files;
        c.directoryCount = dirs;
        c.totalSize = size;
        c.unknownSizeCount = unknown;
        c.hiddenCount = hidden;
        return c;
    };
    // Takes the counts by value, so each case gets its own copy with a selection added.
    auto selected = [](CFilelistCounts c, int files, int dirs, CFilelistCounts::Bytes size, int unknown) {
        c.selectedFileCount = files;
        c.selectedDirectoryCount = dirs;
        c.selectedSize = size;
        c.selectedUnknownSizeCount = unknown;
        return c;
    };
    CFilelistCounts offline = counts(3, 0, 30, 0, 0);
    offline.connected = false;
    // SelectAll carries the totals over into the selection. The four hidden entries must then not
    // show up in the text, because a selection is described without the filtered count.
    CFilelistCounts all = counts(2, 1, 30, 0, 4);
    all.SelectAll();
    // Singular and plural are chosen separately for files, directories and filtered objects. A
    // size appears only when files are counted, and one file of unknown size is enough for "At
    // least", even before a known sum of 0.
    const Case cases[] = {
        {"empty, three filtered", counts(0, 0, 0, 0, 3), "Empty directory. (3 objects filtered)"},
        {"one filtered", counts(0, 0, 0, 0, 1), "Empty directory. (1 object filtered)"},
        {"one directory", counts(0, 1, 0, 0, 0), "1 directory"},
        {"two directories", counts(0, 2, 0, 0, 0), "2 directories"},
        {"one file", counts(1, 0, 100, 0, 0), "1 file. Total size: 100 B"},
        {"two files, one unknown", counts(2, 0, 100, 1, 0), "2 files. Total size: At least 100 B"},
        {"both", counts(1, 2, 5, 0, 0), "1 file and 2 directories. Total size: 5 B"},
        {"both, unknown", counts(3, 1, 5, 2, 0), "3 files and 1 directory. Total size: At least 5 B"},
        {"selected files", selected(counts(12, 0, 0, 0, 2), 10, 0, 10, 0), "Selected 10 files. Total size: 10 B"},
        {"selected one file unknown", selected(counts(1, 0, 0, 0, 0), 1, 0, 0, 1),
         "Selected 1 file. Total size: At least 0 B"},
        {"selected directory", selected(counts(1, 1, 0, 0, 0), 0, 1, 0, 0), "Selected 1 directory."},
        {"selected both", selected(counts(1, 2, 0, 0, 0), 1, 2, 7, 0),
         "Selected 1 file and 2 directories. Total size: 7 B"},
        {"select all, no filtered count", all, "Selected 2 files and 1 directory. Total size: 30 B"},
        {"not connected", offline, "Not connected."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.counts.BuildText(L"Empty directory.", L"Not connected."), wxString::FromUTF8(c.expected)) << c.what;

    // Sizes near 2^63 add up beyond what 64 bits hold: the text shows the largest size, as "At least", and the sum
    // is exact again once a file is taken away.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const wxString most = FormatSize(largest, true);
    CFilelistCounts huge;
    // The second argument is the change in the number of files, 1 to add and -1 to take away, and
    // the size is added or subtracted with it.
    huge.CountFile(largest, 1);
    huge.CountFile(12, 1);
    EXPECT_EQ(huge.BuildText(L"", L""), L"2 files. Total size: At least " + most);
    huge.SelectAll();
    EXPECT_EQ(huge.BuildText(L"", L""), L"Selected 2 files. Total size: At least " + most);
    // The field is set directly, so the selection still holds the old directory count until
    // SelectAll is called again.
    huge.directoryCount = 1;
    huge.SelectAll();
    EXPECT_EQ(huge.BuildText(L"", L""), L"Selected 2 files and 1 directory. Total size: At least " + most);
    huge.ClearSelection();
    // Taking the 12 bytes away leaves exactly the largest value, which can be shown as it is, so
    // "At least" disappears. The selection had to be cleared first, or the text would still
    // describe it.
    huge.CountFile(12, -1);
    EXPECT_EQ(huge.BuildText(L"", L""), L"1 file and 1 directory. Total size: " + most);
    huge.CountSelectedFile(largest, 1);
    huge.CountSelectedFile(largest, 1);
    // Twice the largest value minus one of them must give the largest value again. A sum cut off
    // at 64 bits would have come down to 0 here.
    huge.CountSelectedFile(largest, -1);
    EXPECT_EQ(huge.BuildText(L"", L""), L"Selected 1 file. Total size: " + most);

    CFilelistCounts c;
    c.CountFile(10, 1);
    // A size of -1 must not be added to the sum: the total stays 10 and the file is counted as
    // unknown instead. Taking such a file away again lowers that count back to 0.
    c.CountFile(-1, 1);
    c.CountSelectedFile(-1, 1);
    c.CountSelectedFile(-1, -1);
    EXPECT_EQ(c.fileCount, 2);
    EXPECT_EQ(c.totalSize, 10);
    EXPECT_EQ(c.unknownSizeCount, 1);
    EXPECT_EQ(c.selectedUnknownSizeCount, 0);
}

TEST(ListSelection, BookkeepingFromToolkitEvents) {
    // Two views are kept apart: toolkit is what the control would report for a row, counted is
    // what the class has announced through its callbacks. The tests change the first silently and
    // check when the second catches up. All three variables are captured by reference and so are
    // declared before the selection.
    std::vector<bool> toolkit(12, false);
    std::set<int> counted;
    int clears = 0;
    CListSelection selection({[&](int row) { return toolkit[row]; },
                              [&](int row, bool select) {
                                  if (select)
                                      counted.insert(row);
                                  else
                                      counted.erase(row);
                              },
                              [&] {
                                  counted.clear();
                                  ++clears;
                              }});
    selection.SetRowCount(12);

    // A click on row 1: focus then selection.
    toolkit[1] = true;
    // OnFocused records the new row and returns the one before it, -1 at first. The caller has to
    // hand that value to OnFocusChange, which reads the rows between the two from the toolkit.
    int previous = selection.OnFocused(1);
    selection.OnSelected(1, false); // suppressed while the focus change is pending
    selection.OnFocusChange(previous, 1);
    EXPECT_EQ(counted, (std::set<int>{1})) << "from no focus rows 0 to 1 are read from the toolkit";

    // Shift-click on row 10: the toolkit selects 1..10 and reports only the focus change.
    for (int row = 1; row <= 10; ++row)
        toolkit[row] = true;
    previous = selection.OnFocused(10);
    // The previous focus was row 1, so rows 1 to 10 are read again and all ten are counted,
    // although no selection event came for any of them.
    selection.OnFocusChange(previous, 10);
    EXPECT_EQ(counted.size(), 10u);
    EXPECT_TRUE(selection.IsSelected(10));

    // A plain click on row 5 clears the others silently; the focus moves from 10 to 5.
    std::fill(toolkit.begin(), toolkit.end(), false);
    toolkit[5] = true;
    previous = selection.OnFocused(5);
    // Reading only rows 5 to 10 would leave rows 1 to 4 counted. The selection is therefore
    // cleared through the callback, once, and row 5 is counted afresh.
    selection.OnFocusChange(previous, 5);
    EXPECT_EQ(counted, (std::set<int>{5}));
    EXPECT_EQ(clears, 1);

    // A click on the focused row that deselects it in the toolkit without an event.
    toolkit[5] = false;
    // The focused row was counted as selected but the toolkit no longer has it so. With no event
    // to tell of it, the mouse press is where the difference is noticed, and everything counted is
    // cleared.
    selection.OnMouseDown();
    EXPECT_TRUE(counted.empty());
    EXPECT_EQ(clears, 2);
    EXPECT_FALSE(selection.IsSelected(5));

    // Events of the list's own changes are ignored; a shrinking count forgets the focus beyond it.
    toolkit[3] = true;
    // The second argument marks a change made by the list itself, which must not be counted again
    // even though the toolkit has row 3 selected.
    selection.OnSelected(3, true);
    EXPECT_TRUE(counted.empty());
    selection.SetRowCount(4);
    EXPECT_EQ(selection.FocusedRow(), -1);
    // Row 3 is still selected in the toolkit and lies between 2 and 7, so it would be counted if
    // the range were read. Row 7 does not exist among four rows, and the whole change is skipped.
    selection.OnFocusChange(7, 2);
    EXPECT_TRUE(counted.empty()) << "a previous row beyond the count changes nothing";
}

TEST(LocalSelection, SurvivesRefreshByNameAndKind) {
    std::vector<CLocalFileData> data{Entry(L"..", true), Entry(L"a", false), Entry(L"c", true), Entry(L"d", false),
                                     Entry(L"e", false)};
    std::vector<unsigned int> rows{0, 1, 2, 3, 4};
    struct Case {
        const char* what;
        SavedLocalSelection saved;
        std::vector<int> selected;
        int focused;
    };
    // Selected names carry a prefix for their kind, "d" for a directory and "-" for a file, while
    // the focused name has none. A saved name that is gone, such as b, is skipped and matching
    // goes on with the next one. When the focused entry 0gone has vanished, the focus goes to the
    // selected row 4.
    const Case cases[] = {
        {"all kept", {{L"-a", L"dc", L"-e"}, L"e"}, {1, 2, 4}, 4},
        {"past a deleted entry", {{L"-a", L"-b", L"-d", L"-e"}, L"d"}, {1, 3, 4}, 3},
        {"deleted first entry", {{L"-0gone", L"-e"}, L"0gone"}, {4}, 4},
        {"kind matters", {{L"-c", L"da"}, L""}, {}, 0},
        {"focus only", {{}, L"c"}, {}, 2},
        {"nothing kept", {{}, L""}, {}, -1},
        {"new directory keeps ..", {{}, L".."}, {}, 0},
    };
    for (const Case& c : cases) {
        const RestoredLocalSelection restored = MatchLocalSelection(c.saved, data, rows);
        EXPECT_EQ(restored.selectedRows, c.selected) << c.what;
        EXPECT_EQ(restored.focusedRow, c.focused) << c.what;
    }
    // A different order after a re-sort changes nothing.
    std::vector<unsigned int> reversed{0, 4, 3, 2, 1};
    // Rows are positions in the index, not in data: e, entry 4, is now at row 1 and a, entry 1, at
    // row 4. The result lists rows from top to bottom, not in the order of the saved names.
    EXPECT_EQ(MatchLocalSelection({{L"-a", L"-e"}, L"a"}, data, reversed).selectedRows, (std::vector<int>{1, 4}));
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class LocalFileOpsTest : public CSettingsTest {};

TEST_F(LocalFileOpsTest, RenameLocalEntryAndCreateDirectories) {
    CFakeReporter reporter;
    SetMessageReporter(&reporter);
    const std::string dir = m_temp.Path() + "/ops";
    fs::create_directories(dir);
    WriteFileText(dir + "/old.txt", "old");
    WriteFileText(dir + "/taken.txt", "keep me");
    const wxString wdir = wxString::FromUTF8(dir);

    struct Case {
        const char* what;
        const char* newName;
        bool renamed;
        bool message;
    };
    // A forbidden character is refused with a message, whereas an existing target is refused
    // without one. The backslash is an ordinary character in file names here.
    const Case cases[] = {
        {"question mark", "what?.txt", false, true}, {"slash", "a/b", false, true},
        {"pipe", "a|b", false, true},                {"existing target", "taken.txt", false, false},
        {"backslash allowed", "back\\slash.txt", true, false},
    };
    for (const Case& c : cases) {
        // The reporter collects over all cases, so an earlier message would otherwise count for
        // this one.
        reporter.messages.clear();
        const wxString name = wxString::FromUTF8(c.newName);
        EXPECT_EQ(RenameLocalEntry(wdir, L"old.txt", name), c.renamed) << c.what;
        EXPECT_EQ(!reporter.messages.empty(), c.message) << c.what;
        if (c.message) {
            EXPECT_EQ(reporter.messages[0].text, L"Filenames may not contain any of the following characters: / * ? < > |");
            EXPECT_EQ(reporter.messages[0].caption, L"Invalid filename");
        }
        if (c.renamed) {
            // Renaming back restores old.txt for whatever follows, and shows that the directory
            // may be given with a trailing slash too.
            EXPECT_TRUE(RenameLocalEntry(wdir + L"/", name, L"old.txt"));
        }
    }
    EXPECT_EQ(ReadFileText(dir + "/taken.txt"), "keep me") << "an existing entry is never replaced";
    EXPECT_EQ(ReadFileText(dir + "/old.txt"), "old");
    EXPECT_FALSE(RenameLocalEntry(wdir, L"missing", L"other"));

    EXPECT_TRUE(CreateLocalDirectories(wdir + L"/", L"a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
    // An absolute path is taken as it is instead of being joined to the directory. Its "x/.." is
    // resolved before anything is created, so only y appears and x does not.
    EXPECT_TRUE(CreateLocalDirectories(wdir + L"/", wdir + L"/x/../y"));
    EXPECT_TRUE(fs::is_directory(dir + "/y"));
    EXPECT_FALSE(fs::exists(dir + "/x"));
    // A leading "~" stands for the home directory, so nothing is created below the given
    // directory.
    EXPECT_TRUE(CreateLocalDirectories(wdir + L"/", L"~/homemade"));
    EXPECT_TRUE(fs::is_directory(Home() + "/homemade"));
    // old.txt is a regular file and cannot become a parent directory, so the call must report
    // failure.
    EXPECT_FALSE(CreateLocalDirectories(wdir + L"/", L"old.txt/inside"));
    // The reporter is a local variable, so the global pointer to it has to be cleared before the
    // test returns.
    SetMessageReporter(nullptr);
}

TEST(RowSelection, ClicksAndRowCount) {
    struct Click {
        int row;
        bool shift, control;
        // What Click is expected to return: true when the selection changed, false when it stayed
        // the same.
        bool event;
        std::set<int> selection;
        int focus;
    };
    struct Case {
        const char* what;
        std::vector<Click> clicks;
    };
    // Shift extends from the focus row, or from row 0 when there is none, and keeps what was
    // selected. Going from 3 back to 1 therefore adds nothing to rows 0 to 3, and the click
    // returns false although the focus still moves to 1. Row 10 is the first beyond ten rows and
    // acts as a click on empty space, clearing selection and focus.
    const Case cases[] = {
        {"plain", {{2, false, false, true, {2}, 2}, {4, false, false, true, {4}, 4}}},
        {"shift without focus", {{3, true, false, true, {0, 1, 2, 3}, 3}}},
        {"shift upwards", {{5, false, false, true, {5}, 5}, {2, true, false, true, {2, 3, 4, 5}, 2}}},
        {"shift adding nothing", {{3, true, false, true, {0, 1, 2, 3}, 3}, {1, true, false, false, {0, 1, 2, 3}, 1}}},
        {"control twice", {{1, false, false, true, {1}, 1}, {6, false, true, true, {1, 6}, 6},
                           {6, false, true, true, {1}, 6}}},
        {"first pixel below the last row", {{2, false, false, true, {2}, 2}, {10, false, false, true, {}, -1}}},
    };
    for (const Case& c : cases) {
        // The clicks of a case build on each other, so the selection object is made once per case
        // and not once per click.
        CRowSelection selection;
        selection.SetRowCount(10);
        for (const Click& click : c.clicks) {
            EXPECT_EQ(selection.Click(click.row, click.shift, click.control), click.event) << c.what;
            EXPECT_EQ(selection.Selection(), click.selection) << c.what;
            EXPECT_EQ(selection.FocusRow(), click.focus) << c.what;
        }
    }
    CRowSelection selection;
    selection.SetRowCount(10);
    for (int row : {1, 5, 7, 9})
        selection.Click(row, false, true);
    // Five rows leave 0 to 4 as valid indexes, so the selected row 5 goes as well as 7 and 9.
    selection.SetRowCount(5);
    EXPECT_EQ(selection.Selection(), (std::set<int>{1}));
    EXPECT_EQ(selection.FocusRow(), -1) << "focus row 9 is beyond the new count";
    selection.SelectSingleRow(3);
    EXPECT_EQ(selection.Selection(), (std::set<int>{3}));
    // The -1 means no row and is a valid argument: it clears both the selection and the focus.
    selection.SelectSingleRow(-1);
    EXPECT_TRUE(selection.Selection().empty());
    EXPECT_EQ(selection.FocusRow(), -1);
}

} // namespace filelistlogic_test
