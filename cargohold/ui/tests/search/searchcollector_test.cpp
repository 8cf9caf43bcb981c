/*
 * Checks the two halves of a remote search on hand-made listings, without a server.
 * CSearchCollector filters the entries of each listing into the caller's records and index
 * vectors, and Start must come first because it sets the rule and empties the earlier results.
 * CSearchWalk hands out the directories to list, one for each Next, and learns of more through
 * AddSubdirectories. Both remember paths so that nothing is handled twice.
 */
#include "search/searchcollector.h"

#include <gtest/gtest.h>

namespace {

CDirentry Entry(const wxString& name, bool dir, std::int64_t size = -1, bool link = false) {
    CDirentry entry;
    entry.name = name;
    entry.size = size;
    entry.flags = (dir ? std::uint32_t{CDirentry::flag_dir} : 0u) | (link ? std::uint32_t{CDirentry::flag_link} : 0u);
    return entry;
}

CDirListing Listing(const wxString& path, const std::vector<CDirentry>& entries, bool failed = false) {
    CDirListing listing;
    listing.m_path = CServerPath(path);
    listing.Assign(entries);
    listing.m_failed = failed;
    return listing;
}

// The rule holds a single name test; the tests below show that it respects case, as "x.TXT" does
// not match ".txt".
CFilterRule EndsWith(const wxString& suffix) {
    CFilterTest test;
    test.type = FILTERCOND_NAME;
    test.condition = 3;
    test.value = suffix;
    CFilterRule rule;
    rule.conditions.push_back(test);
    return rule;
}

} // namespace

TEST(search_collector, CollectsMatchesOfEachListingOnce) {
    std::vector<CSearchFileData> records;
    std::vector<unsigned int> index;
    CSearchCollector collector(records, index);
    collector.SetFolderIcon(7);
    collector.Start(EndsWith(L".txt"));

    int counted = 0;
    const auto count = [&counted](const CSearchFileData&) { ++counted; };
    // Files and directories are both matched by name, so "a.txt" and the directory "d.txt" give
    // the 2 matches.
    const CDirListing root = Listing(L"/", {Entry(L"a.txt", false, 3), Entry(L"b.bin", false, 4),
                                             Entry(L"d.txt", true), Entry(L"e", true)});
    EXPECT_EQ(collector.Collect(root, count), 2u);
    EXPECT_EQ(collector.Collect(root, count), 0u) << "the final relisting of the start adds nothing";
    EXPECT_EQ(collector.Collect(Listing(L"/gone", {}, true), count), 0u);
    EXPECT_FALSE(collector.WasVisited(CServerPath(L"/gone"))) << "a failed listing is not remembered";
    EXPECT_EQ(collector.Collect(Listing(L"/e", {Entry(L"x.TXT", false), Entry(L"y.txt", false, 1)}), count), 1u);
    // The callback runs once for each new match, 2 from the root and 1 from "/e", and not for
    // repeated or failed listings.
    EXPECT_EQ(counted, 3);

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(index, (std::vector<unsigned int>{0, 1, 2}));
    EXPECT_EQ(records[0].entry.name, L"a.txt");
    // A file carries -2 here, whereas a matching directory gets the icon passed to SetFolderIcon.
    EXPECT_EQ(records[0].iconIndex, -2);
    EXPECT_EQ(records[1].entry.name, L"d.txt");
    EXPECT_EQ(records[1].iconIndex, 7);
    EXPECT_EQ(records[2].path.GetPath(), L"/e");

    // A second search starts from nothing: the same listings count again.
    collector.Start(CFilterRule());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(collector.Collect(root), 4u) << "without conditions every entry matches";
}

TEST(search_collector, PathConditionSeesTheListingPath) {
    std::vector<CSearchFileData> records;
    std::vector<unsigned int> index;
    CSearchCollector collector(records, index);
    CFilterRule rule;
    CFilterTest test;
    test.type = FILTERCOND_PATH;
    test.condition = 1;
    test.value = L"/a/b";
    rule.conditions.push_back(test);
    collector.Start(rule);
    // Both listings hold the same file "f", so the differing counts can come from the listing path
    // alone.
    EXPECT_EQ(collector.Collect(Listing(L"/a", {Entry(L"f", false)})), 0u);
    EXPECT_EQ(collector.Collect(Listing(L"/a/b", {Entry(L"f", false)})), 1u);
}

TEST(search_walk, VisitsEveryDirectoryOnceAndStaysInside) {
    CSearchWalk walk;
    walk.Start(CServerPath(L"/r"));
    CServerPath next;
    // The start directory itself is the first one handed out.
    ASSERT_TRUE(walk.Next(next));
    EXPECT_EQ(next.GetPath(), L"/r");
    // Of these eight entries two directories survive, "s" and "ln". Dot names and names with a
    // slash could lead out of "/r", "f" is no directory, and the second "s" is a duplicate.
    walk.AddSubdirectories(Listing(L"/r", {Entry(L"s", true), Entry(L"..", true), Entry(L".", true),
                                           Entry(L"../../evil", true), Entry(L"a/b", true), Entry(L"f", false),
                                           Entry(L"ln", true, -1, true), Entry(L"s", true)}));
    std::vector<wxString> order;
    while (walk.Next(next)) {
        order.push_back(next.GetPath());
        // The link's listing is not descended into; ".." never leads back up.
        const bool child = next.GetPath() == L"/r/s" || next.GetPath() == L"/r/ln";
        // Both children offer "deeper", but it may be queued below "/r/s" and not below the link
        // "/r/ln".
        walk.AddSubdirectories(child ? Listing(next.GetPath(), {Entry(L"deeper", true), Entry(L"..", true)})
                                     : Listing(next.GetPath(), {Entry(L"..", true)}));
    }
    // "/r/ln" comes before "/r/s/deeper": directories leave in the order they were found, level by
    // level.
    EXPECT_EQ(order, (std::vector<wxString>{L"/r/s", L"/r/ln", L"/r/s/deeper"}));
}
