/*
 * Checks how the remote file list orders its rows, takes over a new listing, keeps its selection
 * and enables its menu. A listing holds the entries, a row index maps each shown row to an entry,
 * and the records run parallel to the entries with one extra slot for the ".." row. That row stays
 * at position 0 and its index equals the entry count, so it must not be used to look up an entry.
 * The largest test runs random listings through the in-place update and through a rebuild and
 * compares what both would show. Rows have to be built before they are sorted, and sorted before
 * selection flags are set, because the flags go by row position.
 */
#include "panes/remotelistdata.h"

#include "app/options.h"
#include "app/optiontable.h"
#include "uitestsupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace remotelistdata_test {

namespace {

// An empty date leaves both time flags unset, which makes the entry undated for the sort; a given
// date sets both.
CDirentry Entry(const wxString& name, bool dir, std::int64_t size, const wxString& date, const wxString& perms,
                const wxString& owner) {
    CDirentry entry;
    entry.name = name;
    entry.flags = dir ? static_cast<std::uint32_t>(CDirentry::flag_dir) : 0u;
    entry.size = size;
    entry.permissions = perms;
    entry.ownerGroup = owner;
    if (!date.empty()) {
        entry.time.ParseISOCombined(date, ' ');
        entry.flags |= CDirentry::flag_has_date | CDirentry::flag_has_time;
    }
    return entry;
}

std::shared_ptr<CDirListing> Listing(const std::vector<CDirentry>& entries, std::uint32_t flags = 0) {
    auto listing = std::make_shared<CDirListing>();
    listing->m_path = CServerPath(L"/pub");
    listing->Assign(entries);
    // Written last, so the listing ends up with the change flags the caller asked for whatever
    // Assign does.
    listing->m_flags = flags;
    return listing;
}

wxString TypeName(const wxString& name, bool dir) {
    if (dir)
        return L"Directory";
    // The comparison respects case, so "NOTES.TXT" counts as a plain "File".
    return name.EndsWith(L".txt") ? L"txt-file" : L"File";
}

std::vector<wxString> Names(const CDirListing& listing, const std::vector<unsigned int>& rows) {
    std::vector<wxString> names;
    // Starts at 1 because row 0 is the ".." row, whose index lies one past the last entry.
    for (std::size_t row = 1; row < rows.size(); ++row)
        names.push_back(listing[rows[row]].name);
    return names;
}

} // namespace

TEST(RemoteListSort, SixColumnsBothDirectionsUnderEachDirectorySort) {
    // Chosen for ties and case: beta and Alpha share the size 10, gamma has an unknown size, and
    // the owners "alice" and "Alice" differ only in case. Names sort with case, so "Zdir" comes
    // before "dir"; owners sort without it, so Alpha and gamma tie there and fall back to their
    // names.
    const auto listing = Listing({
        Entry(L"beta", false, 10, L"2020-01-02 10:00:00", L"-rw-r--r--", L"bob"),
        Entry(L"Alpha", false, 10, L"", L"-RW-r--r--", L"alice"),
        Entry(L"dir", true, -1, L"2020-01-01 00:00:00", L"drwxr-xr-x", L"bob"),
        Entry(L"gamma", false, -1, L"2019-05-05 08:00:00", L"-rw-r--r--", L"Alice"),
        Entry(L"Zdir", true, -1, L"", L"drwx------", L"carol"),
        Entry(L"delta.txt", false, 5, L"2021-03-03 12:00:00", L"-rwxr-xr-x", L"bob"),
    });
    struct Case {
        int column, direction, dirSort;
        std::vector<wxString> order;
    };
    // With dirSort 0 directories lead and a descending sort turns the whole list round, which puts
    // them last. With 1 they lead in both directions and only the order inside each group turns.
    // With 2 they mix with the files where the column allows it. The name tie-break turns with the
    // direction too: sizes of 10 give Alpha, beta ascending and beta, Alpha descending.
    const Case cases[] = {
        {0, 0, 0, {L"Zdir", L"dir", L"Alpha", L"beta", L"delta.txt", L"gamma"}},
        {0, 1, 0, {L"gamma", L"delta.txt", L"beta", L"Alpha", L"dir", L"Zdir"}},
        {0, 0, 1, {L"Zdir", L"dir", L"Alpha", L"beta", L"delta.txt", L"gamma"}},
        {0, 1, 1, {L"dir", L"Zdir", L"gamma", L"delta.txt", L"beta", L"Alpha"}},
        {0, 0, 2, {L"Alpha", L"Zdir", L"beta", L"delta.txt", L"dir", L"gamma"}},
        {0, 1, 2, {L"gamma", L"dir", L"delta.txt", L"beta", L"Zdir", L"Alpha"}},
        // Directories (size -1) first, then unknown sizes, then by size, equal sizes by name.
        {1, 0, 0, {L"Zdir", L"dir", L"gamma", L"delta.txt", L"Alpha", L"beta"}},
        {1, 1, 0, {L"beta", L"Alpha", L"delta.txt", L"gamma", L"dir", L"Zdir"}},
        {1, 1, 1, {L"dir", L"Zdir", L"beta", L"Alpha", L"delta.txt", L"gamma"}},
        {1, 0, 2, {L"Zdir", L"dir", L"gamma", L"delta.txt", L"Alpha", L"beta"}},
        {2, 0, 0, {L"Zdir", L"dir", L"Alpha", L"beta", L"gamma", L"delta.txt"}},
        {2, 1, 2, {L"delta.txt", L"gamma", L"beta", L"Alpha", L"dir", L"Zdir"}},
        // Undated entries before dated ones.
        {3, 0, 0, {L"Zdir", L"dir", L"Alpha", L"gamma", L"beta", L"delta.txt"}},
        {3, 1, 1, {L"dir", L"Zdir", L"delta.txt", L"beta", L"gamma", L"Alpha"}},
        // Permissions that differ only in case are equal and fall back to the names.
        {4, 0, 0, {L"Zdir", L"dir", L"Alpha", L"beta", L"gamma", L"delta.txt"}},
        {4, 1, 0, {L"delta.txt", L"gamma", L"beta", L"Alpha", L"dir", L"Zdir"}},
        {5, 0, 0, {L"dir", L"Zdir", L"Alpha", L"gamma", L"beta", L"delta.txt"}},
        {5, 0, 2, {L"Alpha", L"gamma", L"beta", L"delta.txt", L"dir", L"Zdir"}},
    };
    for (const Case& c : cases) {
        std::vector<CGenericFileData> records(listing->GetEntryCount() + 1);
        // Index 6 is the ".." row of six entries, and the sort has to leave it in front.
        std::vector<unsigned int> rows{6, 0, 1, 2, 3, 4, 5};
        const auto sort = MakeRemoteSortComparator(*listing, records, c.column, c.direction, c.dirSort, TypeName);
        SortRowIndex(rows, true, *sort);
        EXPECT_EQ(rows[0], 6u);
        EXPECT_EQ(Names(*listing, rows), c.order) << c.column << " " << c.direction << " " << c.dirSort;
        // Record 5 belongs to delta.txt. Type texts are filled in on demand while sorting by
        // column 2, so any other column must leave them empty.
        if (c.column == 2)
            EXPECT_EQ(records[5].typeText, L"txt-file");
        else
            EXPECT_TRUE(records[5].typeText.empty());
    }
}

TEST(RemoteListSort, VmsTypeTextsIgnoreTheRevision) {
    const CDirentry entry = Entry(L"NOTES.TXT;4", false, 1, L"", L"", L"");
    EXPECT_EQ(RemoteTypeText(entry, 2, TypeName), L"File");
    // Echoes the name it is given, which shows what the lookup was asked: "NOTES.TXT" when the
    // second argument is 2, the full "NOTES.TXT;4" when it is 1.
    auto lookup = [](const wxString& name, bool) { return name; };
    EXPECT_EQ(RemoteTypeText(entry, 2, lookup), L"NOTES.TXT");
    EXPECT_EQ(RemoteTypeText(entry, 1, lookup), L"NOTES.TXT;4");
}

namespace {

// Rows, selection and counts of the list after either way of taking a new listing.
struct Shown {
    // Selection keys in row order, so comparing two of these checks the sorting as well as the
    // content.
    std::vector<wxString> rows;
    std::set<wxString> selected;
    CFilelistCounts counts;
};

// One list state with everything the rows object works on. That object keeps hold of the two
// vectors it is built with, so a state is passed by reference and not copied.
struct RowState {
    std::vector<CGenericFileData> records;
    std::vector<unsigned int> rowIndex;
    CRemoteListRows rows{records, rowIndex};
    // One flag per row, not per entry. It has to be sized again after a Rebuild, while
    // TryFastUpdate must keep it in step with the rows itself.
    std::vector<bool> selected;
    CFilelistCounts counts;

    // Counts the selection from nothing, which gives the reference for totals that the fast update
    // adjusts in place. Directories add to their own count and no size.
    void CountSelection() {
        counts.ClearSelection();
        for (std::size_t row = 1; row < rowIndex.size(); ++row) {
            if (!selected[row])
                continue;
            const CDirentry& entry = (*rows.Listing())[rowIndex[row]];
            if (entry.is_dir())
                ++counts.selectedDirectoryCount;
            else
                counts.CountSelectedFile(entry.size, 1);
        }
    }
    // Uses keys instead of entry numbers, because the numbers shift when entries are added or
    // removed.
    Shown Show() const {
        Shown shown;
        for (std::size_t row = 0; row < rowIndex.size(); ++row) {
            shown.rows.push_back(rows.SelectionKey(row));
            if (selected[row])
                shown.selected.insert(rows.SelectionKey(row));
        }
        shown.counts = counts;
        return shown;
    }
};

void ExpectSame(const Shown& fast, const Shown& full, const std::string& what) {
    EXPECT_EQ(fast.rows, full.rows) << what;
    EXPECT_EQ(fast.selected, full.selected) << what;
    const CFilelistCounts& a = fast.counts;
    const CFilelistCounts& b = full.counts;
    EXPECT_EQ(std::make_tuple(a.fileCount, a.directoryCount, a.totalSize, a.unknownSizeCount, a.hiddenCount),
              std::make_tuple(b.fileCount, b.directoryCount, b.totalSize, b.unknownSizeCount, b.hiddenCount))
        << what;
    EXPECT_EQ(std::make_tuple(a.selectedFileCount, a.selectedDirectoryCount, a.selectedSize,
                              a.selectedUnknownSizeCount),
              std::make_tuple(b.selectedFileCount, b.selectedDirectoryCount, b.selectedSize,
                              b.selectedUnknownSizeCount))
        << what;
}

// The serial keeps every name in a listing distinct, so keys are unique and the name can settle
// any tie. The other values come from small sets to make such ties frequent.
CDirentry RandomEntry(std::mt19937& random, int serial) {
    CDirentry entry;
    static const wchar_t* const stems[] = {L"a", L"B", L"c", L"D", L"report", L"Zeta", L"x"};
    entry.name = wxString::Format(L"%s%05d", stems[random() % 7], serial);
    if (random() % 5 == 0)
        entry.flags |= CDirentry::flag_dir;
    // Files get one of -1, 99, 199 and so on up to 599, so about one in seven has an unknown size.
    entry.size = entry.flags & CDirentry::flag_dir ? -1 : static_cast<std::int64_t>(random() % 7) * 100 - 1;
    if (random() % 4) {
        entry.flags |= CDirentry::flag_has_date | CDirentry::flag_has_time;
        entry.time = wxDateTime(static_cast<time_t>(1500000000 + random() % 1000 * 60));
    }
    entry.permissions = random() % 2 ? L"-rw-r--r--" : L"-RWX------";
    entry.ownerGroup = random() % 2 ? L"ann staff" : L"Bob wheel";
    return entry;
}

} // namespace

// The in-place update must leave exactly what the full rebuild with the selection matched by name would show.
TEST(RemoteListRows, FastUpdateMatchesFullRebuildOnRandomListings) {
    // The fixed seed makes each run repeat the same rounds. An added or dropped call to random()
    // shifts everything after it, including how many rounds end up fast or refused.
    std::mt19937 random(2811);
    int fast = 0;
    int refused = 0;
    for (int round = 0; round < 60; ++round) {
        // Between 201 and 5000 entries, so removing at most 20 never empties the list.
        const int count = 201 + static_cast<int>(random() % 4800);
        std::vector<CDirentry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(RandomEntry(random, i));
        const auto before = Listing(entries);
        const int column = static_cast<int>(random() % 6);
        const int direction = static_cast<int>(random() % 2);
        const int dirSort = static_cast<int>(random() % 3);
        const bool filtersEnabled = random() % 3 == 0;
        const CRemoteListRows::Filter filter = [filtersEnabled](const CDirentry& entry) {
            return filtersEnabled && entry.name.EndsWith(L"7");
        };

        // The new listing: appended entries, removed entries, changed sizes, or several of these.
        std::vector<CDirentry> after = entries;
        std::uint32_t flags = 0;
        // Kind 0 adds, 1 removes, 2 changes sizes, 3 adds and removes, 4 removes and changes
        // sizes, and 5 alters only the flags.
        const int kind = static_cast<int>(random() % 6);
        if (kind == 0 || kind == 3) {
            const int added = 1 + static_cast<int>(random() % 20);
            for (int i = 0; i < added; ++i) {
                // Serials go on from count, so an added name cannot repeat an existing one.
                after.push_back(RandomEntry(random, count + i));
                flags |= after.back().is_dir() ? LISTING_DIR_ADDED : LISTING_FILE_ADDED;
            }
        }
        if (kind == 1 || kind == 3 || kind == 4) {
            const int removed = 1 + static_cast<int>(random() % 20);
            for (int i = 0; i < removed && !after.empty(); ++i) {
                const auto at = after.begin() + static_cast<std::ptrdiff_t>(random() % after.size());
                // The flag is read before the erase, which invalidates the iterator.
                flags |= at->is_dir() ? LISTING_DIR_REMOVED : LISTING_FILE_REMOVED;
                after.erase(at);
            }
        }
        if (kind == 2 || kind == 4) {
            // Picks may hit an entry twice or land on directories, which are skipped; the flag is
            // set only when a size was really assigned.
            for (int i = 0; i < 10; ++i) {
                CDirentry& entry = after[random() % after.size()];
                if (!entry.is_dir()) {
                    entry.size = static_cast<std::int64_t>(random() % 5000);
                    flags |= LISTING_FILE_CHANGED;
                }
            }
        }
        // The entries stay as they were, so a refusal has to come from the flags alone. The second
        // choice combines both of its flags, as | binds tighter than the conditional.
        if (kind == 5)
            flags = random() % 2 ? LISTING_CHANGED_UNKNOWN : LISTING_INCONSISTENT | LISTING_FILE_ADDED;
        if (random() % 4 == 0)
            flags |= LISTING_CHANGED_UNKNOWN;
        const auto next = Listing(after, flags);

        // Builds the comparator from the state's current listing, so it has to be called after
        // Rebuild. Both states share it and therefore sort by the same rules.
        auto sortRows = [&](RowState& state) {
            const auto sort = MakeRemoteSortComparator(*state.rows.Listing(), state.records, column, direction,
                                                       dirSort, TypeName);
            SortRowIndex(state.rowIndex, true, *sort);
        };

        RowState shown;
        shown.rows.Rebuild(before, filter, shown.counts);
        sortRows(shown);
        shown.selected.assign(shown.rowIndex.size(), false);
        // Row 0 can be picked too, so the ".." row takes part in carrying the selection over.
        for (std::size_t row = 0; row < shown.selected.size(); ++row)
            shown.selected[row] = random() % 3 == 0;
        shown.CountSelection();
        // Saved before the update, because TryFastUpdate changes the flags in place.
        SavedRemoteSelection saved;
        for (const wxString& key : shown.Show().selected)
            saved.selected.push_back(key);

        const std::string what = "round " + std::to_string(round) + " kind " + std::to_string(kind) + " column " +
                                 std::to_string(column) + " flags " + std::to_string(flags);
        const bool applied = shown.rows.TryFastUpdate(
            next, column, filtersEnabled, filter,
            [&] {
                // Handed over as a factory: the listing is looked up when the comparator is made,
                // so it fits whatever listing the rows hold by then.
                return MakeRemoteSortComparator(*shown.rows.Listing(), shown.records, column, direction, dirSort,
                                                TypeName);
            },
            shown.selected, &shown.counts);
        // A refusal is checked only for having a permitted reason; the state is not compared
        // afterwards.
        if (!applied) {
            ++refused;
            // Both added and removed, an unknown change alone, or an inconsistent listing: always rebuilt.
            EXPECT_TRUE(kind == 3 || kind == 5 || !(flags & ~0x40u) || ((flags & 0x24) && (filtersEnabled || (column != 0 && column != 2))))
                << what;
            continue;
        }
        ++fast;
        // Kinds 3 and 5 must not get here, since their changes cannot be applied in place.
        EXPECT_NE(kind, 5) << what;
        EXPECT_NE(kind, 3) << what;

        // The full rebuild, the selection carried by name and kind.
        RowState reference;
        reference.rows.Rebuild(next, filter, reference.counts);
        sortRows(reference);
        // Returns row numbers, so the reference has to be sorted already; matching first would
        // mark the wrong rows.
        const RestoredRemoteSelection restored = MatchRemoteSelection(saved, reference.rows, reference.rowIndex.size());
        reference.selected.assign(reference.rowIndex.size(), false);
        for (const std::size_t row : restored.selectedRows)
            reference.selected[row] = true;
        reference.CountSelection();
        ExpectSame(shown.Show(), reference.Show(), what);
        // Filtered entries keep their records too: the size follows the listing and not the shown
        // rows.
        EXPECT_EQ(shown.records.size(), next->GetEntryCount() + 1u) << what;
    }
    // Keeps the test from passing emptily: of the 60 rounds, enough must take each way.
    EXPECT_GT(fast, 20);
    EXPECT_GT(refused, 5);
}

TEST(RemoteListMenu, EnablingTableRowByRow) {
    using S = MenuEntryState;
    // Removed differs from off: in this table only the enter item is ever taken out, the others
    // are merely disabled.
    const S R = S::removed, F = S::off, O = S::on;
    struct Case {
        const char* situation;
        // In order: usable connection, ".." selected, selected rows, files among them, directories
        // among them, local directory present. Fillers count as rows but as neither files nor
        // directories.
        RemoteMenuInput input;
        RemoteMenuDecision expected; // enter, download, mkdir, delete, rename, chmod, edit, geturl, refresh
    };
    // Enter needs ".." or a single directory. Rename needs exactly one selected row, so a file
    // plus a filler, 2 rows with 1 file, turns it off. Edit is off as soon as a directory is
    // included, and download also needs a local directory. Mkdir and refresh depend on the
    // connection alone.
    const Case cases[] = {
        {"not connected or busy", {false, false, 1, 1, 0, true}, {R, F, F, F, F, F, F, F, F}},
        {"\"..\" selected", {true, true, 2, 1, 0, true}, {O, F, O, F, F, F, F, F, O}},
        {"nothing selected", {true, false, 0, 0, 0, true}, {R, F, O, F, F, F, F, F, O}},
        {"only a filler", {true, false, 1, 0, 0, true}, {R, F, O, F, F, F, F, F, O}},
        {"one file", {true, false, 1, 1, 0, true}, {R, O, O, O, O, O, O, O, O}},
        {"one file, no local directory", {true, false, 1, 1, 0, false}, {R, F, O, O, O, O, O, O, O}},
        {"several files", {true, false, 3, 3, 0, true}, {R, O, O, O, F, O, O, O, O}},
        {"file and filler count as two", {true, false, 2, 1, 0, true}, {R, O, O, O, F, O, O, O, O}},
        {"one directory", {true, false, 1, 0, 1, true}, {O, O, O, O, O, O, F, O, O}},
        {"directory and files", {true, false, 3, 2, 1, true}, {R, O, O, O, F, O, F, O, O}},
        {"directories, no local directory", {true, false, 2, 0, 2, false}, {R, F, O, O, F, O, F, O, O}},
    };
    for (const Case& c : cases) {
        const RemoteMenuDecision d = DecideRemoteMenu(c.input);
        const RemoteMenuDecision& e = c.expected;
        EXPECT_EQ(std::vector<S>({d.enter, d.download, d.mkdir, d.remove, d.rename, d.chmod, d.edit, d.getUrl,
                                  d.refresh}),
                  std::vector<S>({e.enter, e.download, e.mkdir, e.remove, e.rename, e.chmod, e.edit, e.getUrl,
                                  e.refresh}))
            << c.situation;
    }
}

TEST(RemoteListRows, SelectionKeptByNameAndKindWhateverVanished) {
    const auto before = Listing({Entry(L"a", false, 1, L"", L"", L""), Entry(L"b", false, 1, L"", L"", L""),
                                 Entry(L"c", true, -1, L"", L"", L""), Entry(L"d", false, 1, L"", L"", L"")});
    // "b" is deleted; "c" became a file of the same name, which is another entry.
    const auto after = Listing({Entry(L"a", false, 1, L"", L"", L""), Entry(L"c", false, 1, L"", L"", L""),
                                Entry(L"d", false, 1, L"", L"", L"")});
    std::vector<CGenericFileData> records;
    std::vector<unsigned int> rowIndex;
    CRemoteListRows rows(records, rowIndex);
    CFilelistCounts counts;
    rows.Rebuild(after, {}, counts);
    // A key is the name with "d" in front for a directory and "-" for a file, and ".." stands
    // alone. The focused entry is stored as a bare name.
    SavedRemoteSelection saved{{L"..", L"-b", L"dc", L"-d"}, L"d"};
    RestoredRemoteSelection restored = MatchRemoteSelection(saved, rows, rowIndex.size());
    // The rows are "..", a, c, d. "-b" is gone and "dc" does not match the file key "-c", which
    // leaves rows 0 and 3.
    EXPECT_EQ(restored.selectedRows, (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(restored.focusedRow, 3);
    saved.focused = L"b";
    restored = MatchRemoteSelection(saved, rows, rowIndex.size());
    // A focused name that no longer exists falls back to the ".." row.
    EXPECT_EQ(restored.focusedRow, 0);
    EXPECT_EQ(counts.fileCount, 3);
    // Three files of size 1 each.
    EXPECT_EQ(counts.totalSize, 3);
    (void)before;
}

} // namespace remotelistdata_test
