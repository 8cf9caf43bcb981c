/*
 * Drives the directory listing cache through its public calls: tests store hand-built listings,
 * patch them as an upload, delete or rename would, then read them back and check entries, flags
 * and counters. The cached data is shared by all cache objects, reached through static calls such
 * as Clear and GetListingCount, so the fixture empties it around each test. Order matters inside a
 * test, because a later expectation builds on the flags, counts and recency left by earlier calls.
 * The last tests fill the cache to its limits and check which listing is evicted.
 */
#include "directorycache.h"

#include <gtest/gtest.h>

namespace directorycache_test {

namespace {

CServerPath Unix(const wxString& text) {
    return CServerPath(text, UNIX);
}

// The defaults describe a plain file of one byte. Directory entries in these tests pass -1 as size
// together with flag_dir.
CDirentry File(const wxString& name, std::int64_t size = 1, std::uint32_t flags = 0) {
    CDirentry entry;
    entry.name = name;
    entry.size = size;
    entry.flags = flags;
    return entry;
}

// Stamps the listing with the current time, so it counts as fresh. A test that needs an aged
// listing overwrites m_firstListTime before storing it.
CDirListing Listing(const wxString& path, const std::vector<CDirentry>& entries) {
    CDirListing listing;
    listing.m_path = Unix(path);
    listing.Assign(entries);
    listing.m_firstListTime = CSeqTime::Now();
    return listing;
}

class DirCacheTest : public ::testing::Test {
protected:
    // A new fixture object, and so a new m_cache, is made for each test, but that alone does not
    // empty the static cache. Without the clearing, listings left by one test would change the
    // counts in the next.
    void SetUp() override { CDirCache::Clear(); }
    void TearDown() override { CDirCache::Clear(); }

    // Accepts unsure listings too, so false means no listing is stored under exactly this path. It
    // is a real lookup and therefore also refreshes the listing's recency, which the pruning test
    // relies on.
    bool Has(const wxString& path) {
        CDirListing listing;
        bool outdated = false;
        return m_cache.Lookup(listing, m_server, Unix(path), true, outdated);
    }
    // Uses EXPECT rather than ASSERT because ASSERT macros can return only from void functions.
    // After a failed lookup the caller carries on with a listing the cache did not supply, and the
    // path in the message tells which one was missing.
    CDirListing Get(const wxString& path) {
        CDirListing listing;
        bool outdated = false;
        EXPECT_TRUE(m_cache.Lookup(listing, m_server, Unix(path), true, outdated)) << path;
        return listing;
    }

    CDirCache m_cache;
    CServerRecord m_server{FTP, UNIX, wxT("host"), 21};
};

TEST_F(DirCacheTest, StoreReplacesAndCountsOnlyTheNewListing) {
    m_cache.Store(Listing(wxT("/a"), {File(wxT("x")), File(wxT("y"))}), m_server);
    m_cache.Store(Listing(wxT("/a"), {File(wxT("z"))}), m_server);
    EXPECT_EQ(1u, CDirCache::GetListingCount());
    // Two entries came in first and one replaced them, so the total must be 1. A total of 3 would
    // mean the replaced listing was never subtracted.
    EXPECT_EQ(1, CDirCache::GetTotalEntryCount());
    EXPECT_EQ(wxT("z"), Get(wxT("/a"))[0].name);

    CDirListing listing;
    bool outdated = true;
    EXPECT_FALSE(m_cache.Lookup(listing, CServerRecord(SFTP, UNIX, wxT("host"), 22), Unix(wxT("/a")), true, outdated));
    // The path match is case-sensitive here: /A is a different key from /a, even on the same
    // server.
    EXPECT_FALSE(m_cache.Lookup(listing, m_server, Unix(wxT("/A")), true, outdated));
}

TEST_F(DirCacheTest, UnsureListingsAndOutdatedness) {
    m_cache.Store(Listing(wxT("/a"), {File(wxT("x"))}), m_server);
    m_cache.Store(Listing(wxT("/b"), {File(wxT("y"))}), m_server);
    // Patching x makes the entry unsure, which the lookups below depend on: passing false for the
    // fourth argument refuses such a listing, passing true accepts it.
    ASSERT_TRUE(m_cache.UpdateFile(m_server, Unix(wxT("/a")), wxT("x"), false, CDirCache::file));

    CDirListing listing;
    bool outdated = true;
    // A refused lookup still makes /a the most recently used listing.
    EXPECT_FALSE(m_cache.Lookup(listing, m_server, Unix(wxT("/a")), false, outdated));
    EXPECT_TRUE(m_cache.Lookup(listing, m_server, Unix(wxT("/a")), true, outdated));
    EXPECT_FALSE(outdated);
    std::uint32_t flags = 0;
    EXPECT_TRUE(m_cache.DoesExist(m_server, Unix(wxT("/a")), flags, outdated));
    EXPECT_EQ(static_cast<std::uint32_t>(LISTING_FILE_CHANGED), flags);

    CDirListing old = Listing(wxT("/old"), {});
    // The two ages, 1799 and 1802 seconds, lie on either side of a 1800 second limit. The first
    // leaves about a second for the test to run before the listing would turn outdated.
    old.m_firstListTime = CSeqTime(wxDateTime::Now() - wxTimeSpan::Seconds(1799));
    m_cache.Store(old, m_server);
    EXPECT_TRUE(m_cache.DoesExist(m_server, Unix(wxT("/old")), flags, outdated));
    EXPECT_FALSE(outdated);
    old.m_firstListTime = CSeqTime(wxDateTime::Now() - wxTimeSpan::Seconds(1802));
    // Storing the same path again replaces the younger copy, so the next check sees the new age.
    m_cache.Store(old, m_server);
    EXPECT_TRUE(m_cache.DoesExist(m_server, Unix(wxT("/old")), flags, outdated));
    EXPECT_TRUE(outdated);
}

TEST_F(DirCacheTest, LookupFileMatchesCase) {
    m_cache.Store(Listing(wxT("/a"), {File(wxT("Readme"), 5)}), m_server);
    CDirentry entry;
    bool dirExisted = false, matchedCase = false;
    ASSERT_TRUE(m_cache.LookupFile(entry, m_server, Unix(wxT("/a")), wxT("Readme"), dirExisted, matchedCase));
    EXPECT_TRUE(matchedCase);
    // With no exact match the lookup falls back to a name differing only in case. It still
    // succeeds and fills the entry from Readme, hence size 5, but reports matchedCase as false.
    ASSERT_TRUE(m_cache.LookupFile(entry, m_server, Unix(wxT("/a")), wxT("README"), dirExisted, matchedCase));
    EXPECT_FALSE(matchedCase);
    EXPECT_EQ(5, entry.size);
    EXPECT_FALSE(m_cache.LookupFile(entry, m_server, Unix(wxT("/a")), wxT("other"), dirExisted, matchedCase));
    EXPECT_TRUE(dirExisted);
    // dirExisted tells the two kinds of failure apart: /a is cached but lacks the name, whereas /b
    // has no listing at all. It was true from the previous call, so this one must reset it.
    EXPECT_FALSE(m_cache.LookupFile(entry, m_server, Unix(wxT("/b")), wxT("x"), dirExisted, matchedCase));
    EXPECT_FALSE(dirExisted);
}

TEST_F(DirCacheTest, PatchesReachEveryCaseVariantOfThePath) {
    m_cache.Store(Listing(wxT("/a"), {File(wxT("f"))}), m_server);
    m_cache.Store(Listing(wxT("/A"), {File(wxT("F")), File(wxT("f"))}), m_server);
    EXPECT_EQ(2u, CDirCache::GetListingCount());

    // A new file shows up in both listings, unsure.
    ASSERT_TRUE(m_cache.UpdateFile(m_server, Unix(wxT("/a")), wxT("new"), true, CDirCache::file, 42));
    for (const wchar_t* path : {L"/a", L"/A"}) {
        CDirListing listing = Get(path);
        int index = listing.FindName(wxT("new"));
        // FindName returns -1 for a missing name, so the test has to stop here before using the
        // index.
        ASSERT_GE(index, 0) << path;
        EXPECT_EQ(42, listing[index].size);
        EXPECT_TRUE(listing[index].is_unsure());
        EXPECT_TRUE(listing.m_flags & LISTING_FILE_ADDED);
    }
    // One entry in /a and two in /A make 3, and adding the new file to both gives 5. Later size
    // updates change no count, and removing f from both brings it down to 3.
    EXPECT_EQ(5, CDirCache::GetTotalEntryCount());

    // An upload over "new" tells its new size; the entry takes it (an unknown size, -1, leaves it).
    ASSERT_TRUE(m_cache.UpdateFile(m_server, Unix(wxT("/a")), wxT("new"), true, CDirCache::file, 4096));
    ASSERT_TRUE(m_cache.UpdateFile(m_server, Unix(wxT("/a")), wxT("new"), true, CDirCache::file, -1));
    CDirListing updated = Get(wxT("/a"));
    ASSERT_GE(updated.FindName(wxT("new")), 0);
    EXPECT_EQ(4096, updated[updated.FindName(wxT("new"))].size);
    EXPECT_TRUE(updated.m_flags & LISTING_FILE_CHANGED);
    EXPECT_EQ(5, CDirCache::GetTotalEntryCount());

    // Removing "f" drops the exact entry in both and leaves "F".
    ASSERT_TRUE(m_cache.RemoveFile(m_server, Unix(wxT("/a")), wxT("f")));
    CDirListing upper = Get(wxT("/A"));
    EXPECT_EQ(-1, upper.FindName(wxT("f")));
    EXPECT_GE(upper.FindName(wxT("F")), 0);
    EXPECT_TRUE(upper.m_flags & LISTING_FILE_REMOVED);
    EXPECT_EQ(3, CDirCache::GetTotalEntryCount());

    // Removing a name that is there only in another case marks it unsure and the listing inconsistent.
    ASSERT_TRUE(m_cache.RemoveFile(m_server, Unix(wxT("/A")), wxT("f")));
    upper = Get(wxT("/A"));
    EXPECT_TRUE(upper[upper.FindName(wxT("F"))].is_unsure());
    EXPECT_TRUE(upper.m_flags & LISTING_INCONSISTENT);

    // Starts as true so that the false expected afterwards proves the call wrote it.
    bool wasDir = true;
    ASSERT_TRUE(m_cache.InvalidateFile(m_server, Unix(wxT("/A")), wxT("new"), &wasDir));
    EXPECT_FALSE(wasDir);
    EXPECT_TRUE(Get(wxT("/a")).m_flags & LISTING_CHANGED_UNKNOWN);
    EXPECT_FALSE(m_cache.InvalidateFile(CServerRecord(SFTP, UNIX, wxT("x"), 22), Unix(wxT("/a")), wxT("new")));
}

TEST_F(DirCacheTest, UpdateFileFlagsByType) {
    struct Case {
        const wchar_t* name;
        bool mayCreate;
        CDirCache::Filetype type;
        std::uint32_t flag;
    };
    // For a name already listed, a matching type sets the changed flag, while a differing or
    // unknown type makes the listing inconsistent. A name not listed is added only when creation
    // is allowed and the type is known; otherwise the listing is just marked as changed in an
    // unknown way.
    const Case cases[] = {
        {L"file", false, CDirCache::file, LISTING_FILE_CHANGED},
        {L"dir", false, CDirCache::dir, LISTING_DIR_CHANGED},
        {L"file", false, CDirCache::dir, LISTING_INCONSISTENT},
        {L"file", false, CDirCache::unknown, LISTING_INCONSISTENT},
        {L"newdir", true, CDirCache::dir, LISTING_DIR_ADDED},
        {L"newfile", false, CDirCache::file, LISTING_CHANGED_UNKNOWN},
        {L"newfile", true, CDirCache::unknown, LISTING_CHANGED_UNKNOWN},
    };
    for (const Case& c : cases) {
        CDirCache::Clear();
        m_cache.Store(Listing(wxT("/a"), {File(wxT("file")), File(wxT("dir"), -1, CDirentry::flag_dir)}), m_server);
        ASSERT_TRUE(m_cache.UpdateFile(m_server, Unix(wxT("/a")), c.name, c.mayCreate, c.type));
        // Compares the whole flag word, so an extra flag fails the case as well as a missing one.
        EXPECT_EQ(c.flag, Get(wxT("/a")).m_flags) << c.name << " type " << c.type;
    }
    CDirListing listing = Get(wxT("/a"));
    // The last case allowed creation but gave an unknown type, so the listing still holds just the
    // two stored entries.
    EXPECT_EQ(2u, listing.GetEntryCount());
    // Permission to create applies to an entry, not to a listing: with no listing for the path,
    // the call returns false.
    EXPECT_FALSE(m_cache.UpdateFile(m_server, Unix(wxT("/elsewhere")), wxT("x"), true));

    CSeqTime before;
    ASSERT_TRUE(m_cache.GetChangeTime(before, m_server, Unix(wxT("/a"))));
    m_cache.UpdateFile(m_server, Unix(wxT("/a")), wxT("file"), false);
    CSeqTime after;
    ASSERT_TRUE(m_cache.GetChangeTime(after, m_server, Unix(wxT("/a"))));
    // The comparison is strict, so two changes in quick succession must still get distinct, rising
    // times.
    EXPECT_TRUE(before < after);
}

TEST_F(DirCacheTest, RemoveDirDropsListingsBelowIt) {
    CDirentry a = File(wxT("a"), -1, CDirentry::flag_dir);
    m_cache.Store(Listing(wxT("/x"), {a}), m_server);
    // The paths probe the edges of the match. Listings below the removed directory go even when
    // the case differs, as /X/A/c does, but /X/A itself stays. /x/ab guards against comparing bare
    // string prefixes, since it starts with /x/a without lying below it.
    for (const wchar_t* path : {L"/x/a", L"/x/a/b", L"/X/A/c", L"/X/A", L"/x/ab"})
        m_cache.Store(Listing(path, {}), m_server);

    m_cache.RemoveDir(m_server, Unix(wxT("/x")), wxT("a"));
    EXPECT_FALSE(Has(wxT("/x/a")));
    EXPECT_FALSE(Has(wxT("/x/a/b")));
    EXPECT_FALSE(Has(wxT("/X/A/c")));
    EXPECT_TRUE(Has(wxT("/X/A")));
    EXPECT_TRUE(Has(wxT("/x/ab")));
    EXPECT_EQ(-1, Get(wxT("/x")).FindName(wxT("a")));
    EXPECT_TRUE(Get(wxT("/x")).m_flags & LISTING_DIR_REMOVED);
}

TEST_F(DirCacheTest, RenameFollowsFilesAndDirectories) {
    m_cache.Store(Listing(wxT("/src"), {File(wxT("f")), File(wxT("old")), File(wxT("d"), -1, CDirentry::flag_dir)}),
                  m_server);
    m_cache.Store(Listing(wxT("/src/d"), {File(wxT("inner"))}), m_server);
    m_cache.Store(Listing(wxT("/dst"), {}), m_server);
    // /dst has no entry e, yet listings at and below /dst/e exist. They must be dropped when a
    // directory is renamed onto that name, or stale contents would show up under it.
    m_cache.Store(Listing(wxT("/dst/e"), {File(wxT("stale"))}), m_server);
    m_cache.Store(Listing(wxT("/dst/e/deeper"), {}), m_server);

    // In one directory a file is renamed in place and replaces the target.
    m_cache.Rename(m_server, Unix(wxT("/src")), wxT("f"), Unix(wxT("/src")), wxT("old"));
    CDirListing src = Get(wxT("/src"));
    // Three entries become two: f takes the name old, the former old disappears, and d is
    // untouched.
    EXPECT_EQ(2u, src.GetEntryCount());
    int renamed = src.FindName(wxT("old"));
    ASSERT_GE(renamed, 0);
    EXPECT_TRUE(src[renamed].is_unsure());
    EXPECT_EQ(-1, src.FindName(wxT("f")));

    // Across directories a directory leaves its listings behind: those under the old and the new name go.
    m_cache.Rename(m_server, Unix(wxT("/src")), wxT("d"), Unix(wxT("/dst")), wxT("e"));
    EXPECT_EQ(-1, Get(wxT("/src")).FindName(wxT("d")));
    EXPECT_FALSE(Has(wxT("/src/d")));
    EXPECT_FALSE(Has(wxT("/dst/e")));
    EXPECT_FALSE(Has(wxT("/dst/e/deeper")));
    CDirListing dst = Get(wxT("/dst"));
    int moved = dst.FindName(wxT("e"));
    ASSERT_GE(moved, 0);
    EXPECT_TRUE(dst[moved].is_dir());
    EXPECT_TRUE(dst.m_flags & LISTING_DIR_ADDED);

    // A file moved across directories.
    m_cache.Rename(m_server, Unix(wxT("/src")), wxT("old"), Unix(wxT("/dst")), wxT("g"));
    EXPECT_EQ(0u, Get(wxT("/src")).GetEntryCount());
    EXPECT_GE(Get(wxT("/dst")).FindName(wxT("g")), 0);

    // A rename the cache cannot follow forgets the server.
    m_cache.Rename(m_server, Unix(wxT("/nowhere")), wxT("x"), Unix(wxT("/dst")), wxT("y"));
    EXPECT_EQ(0u, CDirCache::GetListingCount());
    EXPECT_EQ(0, CDirCache::GetTotalEntryCount());
}

TEST_F(DirCacheTest, RenameDirectoryInPlace) {
    m_cache.Store(Listing(wxT("/p"), {File(wxT("d"), -1, CDirentry::flag_dir)}), m_server);
    m_cache.Store(Listing(wxT("/p/d"), {}), m_server);
    m_cache.Store(Listing(wxT("/p/n"), {}), m_server);
    m_cache.Rename(m_server, Unix(wxT("/p")), wxT("d"), Unix(wxT("/p")), wxT("n"));
    EXPECT_FALSE(Has(wxT("/p/d")));
    EXPECT_FALSE(Has(wxT("/p/n")));
    CDirListing p = Get(wxT("/p"));
    ASSERT_EQ(1u, p.GetEntryCount());
    EXPECT_EQ(wxT("n"), p[0].name);
    EXPECT_TRUE(p[0].is_dir());
}

TEST_F(DirCacheTest, PruningKeepsAtMostFiftyThousandListings) {
    CDirListing small = Listing(wxT("/"), {File(wxT("f"))});
    for (int i = 0; i < 50000; ++i) {
        small.m_path = Unix(wxString::Format(wxT("/d%d"), i));
        m_cache.Store(small, m_server);
    }
    EXPECT_EQ(50000u, CDirCache::GetListingCount());
    // Touch the oldest so that the second oldest goes first.
    EXPECT_TRUE(Has(wxT("/d0")));
    small.m_path = Unix(wxT("/last"));
    m_cache.Store(small, m_server);
    EXPECT_EQ(50000u, CDirCache::GetListingCount());
    EXPECT_TRUE(Has(wxT("/d0")));
    EXPECT_FALSE(Has(wxT("/d1")));
    EXPECT_EQ(50000, CDirCache::GetTotalEntryCount());
}

TEST_F(DirCacheTest, PruningByEntryTotal) {
    std::vector<CDirentry> entries;
    for (int i = 0; i < 2000; ++i)
        entries.push_back(File(wxString::Format(wxT("f%d"), i)));
    CDirListing big = Listing(wxT("/"), entries); // copies share the entries
    for (int i = 0; i < 1000; ++i) {
        big.m_path = Unix(wxString::Format(wxT("/d%d"), i));
        m_cache.Store(big, m_server);
    }
    EXPECT_EQ(1000u, CDirCache::GetListingCount());
    // 1000 listings of 2000 entries reach 2,000,000 exactly, and nothing is evicted yet. One more
    // would make 2,002,000, so /d0 is dropped and the listing count stays at 1000, far below the
    // limit on listings.
    EXPECT_EQ(2000000, CDirCache::GetTotalEntryCount());
    big.m_path = Unix(wxT("/one-more"));
    m_cache.Store(big, m_server);
    EXPECT_EQ(1000u, CDirCache::GetListingCount());
    EXPECT_FALSE(Has(wxT("/d0")));
    EXPECT_TRUE(Has(wxT("/one-more")));
}

TEST_F(DirCacheTest, EvictingTheLastListingOfAServerForgetsIt) {
    CServerRecord other(SFTP, UNIX, wxT("other"), 22);
    m_cache.Store(Listing(wxT("/o"), {}), other);
    m_cache.InvalidateServer(other);
    CDirListing listing;
    bool outdated = false;
    EXPECT_FALSE(m_cache.Lookup(listing, other, Unix(wxT("/o")), true, outdated));
    // RemoveFile returns false as well, showing that no listing is left for the server to patch.
    EXPECT_FALSE(m_cache.RemoveFile(other, Unix(wxT("/o")), wxT("x")));
}

} // namespace

} // namespace directorycache_test
