/*
 * Tests directory listings from four sides: comparing and dumping single entries, looking names
 * up, editing a listing without touching its copies, and filling one through a builder or makers.
 * Lookups go through name indexes that grow on demand, so several tests read GetIndexedCount to
 * see how far a search went. Copies share their entries until one of them is changed, which is why
 * the copy tests look at both the changed listing and its source.
 */
#include "directorylisting.h"

#include <gtest/gtest.h>

#include <thread>

namespace directorylisting_test {

namespace {

// The size is fixed at 10 and no time is set, so two entries made with the same arguments compare
// equal until a test changes one.
CDirentry Entry(const wxString& name, std::uint32_t flags = 0, const wxString& perms = wxString(),
                const wxString& owner = wxString()) {
    CDirentry entry;
    entry.name = name;
    entry.size = 10;
    entry.flags = flags;
    entry.permissions = perms;
    entry.ownerGroup = owner;
    return entry;
}

CDirListing Listing(const std::vector<wxString>& names) {
    std::vector<CDirentry> entries;
    for (const wxString& name : names)
        entries.push_back(Entry(name));
    CDirListing listing;
    listing.m_path.SetPath(wxT("/dir"));
    listing.Assign(entries);
    return listing;
}

TEST(CDirentry, EqualityIgnoresTargetAndUndatedTime) {
    CDirentry a = Entry(wxT("x"));
    CDirentry b = a;
    b.target = wxT("/elsewhere");
    EXPECT_EQ(a, b);

    // Only b has a date now, yet the two stay equal, because neither entry has flag_has_date set.
    b.time = wxDateTime(1, wxDateTime::Jan, 2020);
    EXPECT_EQ(a, b);
    a.flags |= CDirentry::flag_has_date;
    b.flags |= CDirentry::flag_has_date;
    a.time = wxDateTime(2, wxDateTime::Jan, 2020);
    EXPECT_NE(a, b);
    b.size = 11;
    b.time = a.time;
    EXPECT_NE(a, b);
}

TEST(CDirentry, DumpShowsMaskedFlags) {
    // The flags are chosen so that Dump has to print masked bits and not 0 or 1: link comes out as
    // 2, unsure as 4, and 0x30 as hasTimestamp=48 in decimal.
    CDirentry entry = Entry(wxT("x"), CDirentry::flag_link | CDirentry::flag_unsure | 0x30);
    entry.time = wxDateTime(5, wxDateTime::Mar, 2021, 14, 7, 9);
    wxString dump = entry.Dump();
    EXPECT_TRUE(dump.StartsWith(wxT("name=x\nsize=10\npermissions=\nownerGroup=\ndir=0\nlink=2\ntarget=\n")
                                    wxT("hasTimestamp=48\nunsure=4\ndate=2021-03-05\ntime=14:07:09\nunsure=4\n")))
        << dump;
}

TEST(CDirListing, FindNameBuildsIndexLazily) {
    CDirListing empty;
    EXPECT_EQ(-1, empty.FindName(wxT("a")));

    // The name a stands at 0 and 2, and a lookup must give the lower position. B tells the two
    // lookups apart: FindNameNoCase finds it in either case, while FindName with a small b does
    // not.
    CDirListing listing = Listing({wxT("a"), wxT("B"), wxT("a")});
    EXPECT_EQ(0u, listing.GetIndexedCount(true));
    EXPECT_EQ(0, listing.FindName(wxT("a")));
    EXPECT_EQ(1, listing.FindNameNoCase(wxT("b")));
    EXPECT_EQ(1, listing.FindNameNoCase(wxT("B")));
    EXPECT_EQ(-1, listing.FindName(wxT("b")));
    EXPECT_EQ(0, listing.FindName(wxT("a")));

    CDirListing five = Listing({wxT("v"), wxT("w"), wxT("x"), wxT("y"), wxT("z")});
    // The search indexes entries only until it meets the name: x is at 2, so v, w and x are
    // indexed and the count is 3. The lookup of z then carries on to 5. The index that ignores
    // case is separate and stays at 0.
    EXPECT_EQ(2, five.FindName(wxT("x")));
    EXPECT_EQ(3u, five.GetIndexedCount(true));
    EXPECT_EQ(0u, five.GetIndexedCount(false));
    EXPECT_EQ(4, five.FindName(wxT("z")));
    EXPECT_EQ(5u, five.GetIndexedCount(true));
    EXPECT_EQ(-1, five.FindName(wxT("missing")));
}

TEST(CDirListing, EraseEntryKeepsOrderAndFlagsRemoval) {
    CDirListing listing = Listing({wxT("a"), wxT("B"), wxT("a")});
    // Builds part of the index first, so that the count of 0 after the erase shows it was dropped.
    // Positions behind the erased entry have moved, and old index values would be wrong.
    listing.FindName(wxT("a"));
    ASSERT_TRUE(listing.EraseEntry(1));
    EXPECT_EQ(2u, listing.GetEntryCount());
    EXPECT_EQ(wxT("a"), listing[0].name);
    EXPECT_EQ(wxT("a"), listing[1].name);
    EXPECT_EQ(static_cast<std::uint32_t>(LISTING_FILE_REMOVED), listing.m_flags);
    EXPECT_EQ(0u, listing.GetIndexedCount(true));
    EXPECT_FALSE(listing.EraseEntry(2));
    EXPECT_EQ(-1, listing.FindNameNoCase(wxT("b")));

    // The removal flag follows the kind of the erased entry: a plain file gives
    // LISTING_FILE_REMOVED, one with flag_dir gives LISTING_DIR_REMOVED.
    std::vector<CDirentry> withDir = {Entry(wxT("d"), CDirentry::flag_dir)};
    CDirListing dirs;
    dirs.Assign(withDir);
    ASSERT_TRUE(dirs.EraseEntry(0));
    EXPECT_EQ(static_cast<std::uint32_t>(LISTING_DIR_REMOVED), dirs.m_flags);
}

TEST(CDirListing, CopiesAreIndependent) {
    CDirListing original = Listing({wxT("a"), wxT("b")});
    EXPECT_EQ(0, original.FindName(wxT("a")));
    CDirListing copy = original;
    EXPECT_TRUE(copy.SharesEntries(original));

    // Asking for a mutable entry gives the copy its own entries before the write. The name index
    // built before the copy was made still maps the old name to 0, so it is dropped by hand after
    // the rename.
    copy.GetMutableEntry(0).name = wxT("renamed");
    copy.DropNameIndexes();
    EXPECT_FALSE(copy.SharesEntries(original));
    EXPECT_EQ(wxT("a"), original[0].name);
    EXPECT_EQ(wxT("renamed"), copy[0].name);
    EXPECT_EQ(0, original.FindName(wxT("a")));
    EXPECT_EQ(-1, copy.FindName(wxT("a")));
    EXPECT_EQ(0, copy.FindName(wxT("renamed")));

    // Extending a shared index in one copy leaves the other's index as it was.
    CDirListing big = Listing({wxT("p"), wxT("q"), wxT("r")});
    big.FindName(wxT("p"));
    CDirListing other = big;
    EXPECT_EQ(2, other.FindName(wxT("r")));
    EXPECT_EQ(1u, big.GetIndexedCount(true));
    EXPECT_EQ(3u, other.GetIndexedCount(true));

    CDirListing assigned;
    assigned = original;
    assigned.SetCount(1);
    EXPECT_EQ(2u, original.GetEntryCount());
}

TEST(CDirListing, AssignWorksOutSummaryFlags) {
    CDirListing listing;
    // Both are set beforehand to show that Assign works out the summary afresh but leaves m_flags
    // and m_failed alone.
    listing.m_flags = LISTING_INCONSISTENT;
    listing.m_failed = true;
    listing.Assign(std::vector<CDirentry>{Entry(wxT("a"), 0, wxString(), wxT("joe users"))});
    EXPECT_TRUE(listing.HasOwnerGroup());
    EXPECT_FALSE(listing.HasPerms());
    EXPECT_FALSE(listing.HasDirs());
    EXPECT_EQ(static_cast<std::uint32_t>(LISTING_INCONSISTENT), listing.m_flags);
    EXPECT_TRUE(listing.m_failed);

    // A second Assign, this time from a std::list, starts the summary over: the owner seen before
    // must not linger.
    listing.Assign(std::list<CDirentry>{Entry(wxT("d"), CDirentry::flag_dir, wxT("drwx------"))});
    EXPECT_TRUE(listing.HasDirs());
    EXPECT_TRUE(listing.HasPerms());
    EXPECT_FALSE(listing.HasOwnerGroup());
    // Patches after Assign leave the summary as it was.
    listing.SetCount(2);
    listing.GetMutableEntry(1).ownerGroup = wxT("x");
    EXPECT_FALSE(listing.HasOwnerGroup());
}

TEST(CDirListing, SetCountGrowsWithBlankEntriesAndEmpties) {
    CDirListing listing;
    listing.SetCount(3);
    ASSERT_EQ(3u, listing.GetEntryCount());
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(wxString(), listing[i].name);
        EXPECT_EQ(0, listing[i].size);
        EXPECT_EQ(0u, listing[i].flags);
    }
    listing.GetMutableEntry(2).name = wxT("n");
    EXPECT_EQ(2, listing.FindName(wxT("n")));
    listing.SetCount(0);
    EXPECT_EQ(0u, listing.GetEntryCount());
    EXPECT_EQ(-1, listing.FindName(wxT("n")));

    std::vector<wxString> names;
    Listing({wxT("x"), wxT("y")}).GetFilenames(names);
    EXPECT_EQ((std::vector<wxString>{wxT("x"), wxT("y")}), names);
}

TEST(CDirListing, BuilderHandsOverCommittedEntriesOnly) {
    CDirListing listing;
    listing.FindName(wxT("x"));
    {
        CDirListing::CEntryBuilder builder;
        // Enough entries to fill several blocks.
        for (int i = 0; i < 1000; ++i) {
            CDirentry& entry = builder.Next();
            entry.name = wxString::Format(wxT("file%d"), i);
            entry.size = i;
            builder.Commit();
        }
        // A slot given out but not committed is handed out again as it was left, and never reaches a listing.
        CDirentry& pending = builder.Next();
        pending.name = wxT("rejected");
        pending.flags = CDirentry::flag_dir;
        pending.permissions = wxT("drwx");
        // Next without a Commit in between gives the same slot, so the name is still there, and
        // Size counts the 1000 committed entries only.
        EXPECT_EQ(wxT("rejected"), builder.Next().name);
        EXPECT_EQ(1000u, builder.Size());

        listing.Assign(builder);
        EXPECT_EQ(0u, builder.Size());
        // The builder goes first; the listing keeps its entries.
    }
    ASSERT_EQ(1000u, listing.GetEntryCount());
    EXPECT_EQ(wxT("file0"), listing[0].name);
    EXPECT_EQ(wxT("file999"), listing[999].name);
    EXPECT_EQ(999, listing[999].size);
    // The pending slot had the directory flag and permissions, so a true value here would mean
    // that an uncommitted entry had been counted.
    EXPECT_FALSE(listing.HasDirs());
    EXPECT_FALSE(listing.HasPerms());
    EXPECT_FALSE(listing.HasOwnerGroup());
    EXPECT_EQ(0u, listing.GetIndexedCount(true));
    EXPECT_EQ(500, listing.FindName(wxT("file500")));
    EXPECT_EQ(-1, listing.FindName(wxT("rejected")));

    // Copies share the built entries copy-on-write, and outlive the listing they came from.
    CDirListing copy = listing;
    EXPECT_TRUE(copy.SharesEntries(listing));
    copy.GetMutableEntry(3).name = wxT("changed");
    EXPECT_EQ(wxT("file3"), listing[3].name);
    EXPECT_EQ(wxT("changed"), copy[3].name);
    listing = CDirListing();
    EXPECT_EQ(wxT("file4"), copy[4].name);
    EXPECT_TRUE(copy.EraseEntry(0));
    EXPECT_EQ(wxT("file1"), copy[0].name);
}

TEST(CDirListing, BuilderWorksOutSummaryFlagsAndStartsOverAfterAssign) {
    CDirListing::CEntryBuilder builder;
    const CDirentry kinds[] = {Entry(wxT("d"), CDirentry::flag_dir), Entry(wxT("p"), 0, wxT("-rw-------")),
                               Entry(wxT("o"), 0, wxString(), wxT("joe users"))};
    // One builder serves all three rounds, and each kind sets a different summary flag. In the
    // second round HasDirs must be false again, although the first round had a directory. The
    // plain entry committed second must not clear the flag that the first one set.
    for (const CDirentry& kind : kinds) {
        builder.Next() = kind;
        builder.Commit();
        builder.Next() = Entry(wxT("plain"));
        builder.Commit();

        CDirListing listing;
        listing.Assign(builder);
        ASSERT_EQ(2u, listing.GetEntryCount());
        EXPECT_EQ(kind.is_dir(), listing.HasDirs());
        EXPECT_EQ(!kind.permissions.empty(), listing.HasPerms());
        EXPECT_EQ(!kind.ownerGroup.empty(), listing.HasOwnerGroup());
        EXPECT_EQ(kind, listing[0]);
    }

    // Assigning from a builder leaves listings that shared the old entries as they were.
    CDirListing first;
    builder.Next() = Entry(wxT("a"));
    builder.Commit();
    first.Assign(builder);
    CDirListing kept = first;
    builder.Next() = Entry(wxT("b"));
    builder.Commit();
    first.Assign(builder);
    EXPECT_FALSE(kept.SharesEntries(first));
    EXPECT_EQ(wxT("a"), kept[0].name);
    EXPECT_EQ(wxT("b"), first[0].name);

    builder.Next() = Entry(wxT("dropped"));
    builder.Commit();
    builder.Clear();
    first.Assign(builder);
    EXPECT_EQ(0u, first.GetEntryCount());
    EXPECT_EQ(-1, first.FindName(wxT("dropped")));
}

// Makers on two threads share their blocks, past the size where huge blocks are taken: every entry keeps its
// own text, one not taken is handed out again, the builder takes the made entries in its own order with the
// summary flags worked out when they were made, and entries dropped instead free nothing that others use.
TEST(CDirListing, MakersOnTwoThreadsShareBlocksAndHandOverTheirEntries) {
    // Each side leaves out the 1714 values of i with i % 7 == 3 and takes 10286 entries. The
    // builder loop skips 2057 of those per side, so the listing ends with 2 * 8229 = 16458.
    constexpr int count = 12000;
    CDirListing::CMakerBlocks blocks;
    // Each thread writes only the elements of its own side, which is why the vectors need no lock.
    // The main thread reads side 1 only after the join.
    std::vector<CDirListing::CMadeEntry> made[2];
    std::vector<wxString> names[2];
    auto make = [&](int side) {
        CDirListing::CEntryMaker maker(blocks);
        for (int i = 0; i < count; ++i) {
            CDirentry& entry = maker.Next();
            if (i % 7 == 3) {
                entry.name = wxT("left");
                // There is no Take here, so the following Next returns this slot again with the
                // text left in it, and the assignments below then overwrite that text.
                continue;
            }
            entry.name = wxString::Format(wxT("%c%d"), side ? L'b' : L'a', i);
            entry.size = i;
            // Side 1 gives only directories and side 0 only permissions, so the two summary flags
            // checked at the end come from different threads.
            entry.flags = side ? static_cast<std::uint32_t>(CDirentry::flag_dir) : 0u;
            entry.permissions = side ? wxString() : wxString(wxT("-rw-r--r--"));
            names[side].push_back(entry.name);
            made[side].push_back(maker.Take());
        }
    };
    std::thread other(make, 1);
    make(0);
    other.join();

    CDirListing::CEntryBuilder builder;
    std::vector<wxString> expected;
    for (size_t i = 0; i < made[0].size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            if (i % 5 == 1)
                continue; // dropped with its vector
            expected.push_back(names[side][i]);
            builder.Commit(std::move(made[side][i]));
        }
    }
    // A made entry also serves as the builder's next slot, committed or not.
    EXPECT_EQ(names[1][1], builder.Next(std::move(made[1][1])).name);
    made[0].clear();
    made[1].clear();
    CDirListing listing;
    listing.Assign(builder);
    ASSERT_EQ(expected.size(), listing.GetEntryCount());
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i)
        ASSERT_EQ(expected[i], listing[i].name) << i;
    EXPECT_TRUE(listing.HasDirs());
    EXPECT_TRUE(listing.HasPerms());
    EXPECT_FALSE(listing.HasOwnerGroup());
}

} // namespace

} // namespace directorylisting_test
