/*
 * Runs the directory comparison on two fake sides and checks the rows it tells them to show. The
 * comparer asks both sides whether they are ready, resets them, pulls entries from each in step,
 * and answers with a mark per row, filling the side that lacks an entry so that both stay aligned.
 * The fakes record a row as "name:mark", and mode, threshold, directory sorting and hiding are set
 * through the global options before a run. A separate test checks how the mark colours follow the
 * background.
 */
#include "state/listingcomparer.h"

#include "app/options.h"
#include "app/optiontable.h"
#include "uitestsupport.h"

#include <gtest/gtest.h>

namespace {

struct SideEntry {
    wxString name;
    bool dir = false;
    std::int64_t size = 0;
    wxString time{}; // "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD" for a date only, empty when unknown
};

// A side whose entries are already in the comparison's order; records the rows it is told to show.
class CFakeSide final : public CComparableListing {
public:
    // The entries have to be given in the order the comparison expects, since this class does not
    // sort them.
    explicit CFakeSide(std::vector<SideEntry> entries) : CComparableListing(nullptr, {255, 255, 255}),
                                                          m_entries(std::move(entries)) {}

    bool IsReadyToCompare(wxString* error) override {
        if (!ready && error)
            *error = L"not ready";
        return ready;
    }
    void BeginComparison() override {
        // Puts the cursor before the first entry, because NextEntryForComparison advances before
        // it reads. Clearing the rows lets the same side be compared again.
        m_cursor = -1;
        rows.clear();
    }
    bool NextEntryForComparison(wxString& name, bool& isDirectory, std::int64_t& size, wxDateTime& time,
                                bool& hasTime) override {
        if (++m_cursor >= static_cast<int>(m_entries.size()))
            return false;
        const SideEntry& entry = m_entries[m_cursor];
        name = entry.name;
        isDirectory = entry.dir;
        size = entry.size;
        // Reset first, so that an entry with an unknown time hands back an invalid date and not
        // the one of the entry before.
        time = wxDateTime();
        // "YYYY-MM-DD" has ten characters, so anything longer carries a time of day too.
        hasTime = entry.time.length() > 10;
        if (hasTime)
            time.ParseISOCombined(entry.time, ' ');
        else if (!entry.time.empty())
            time.ParseISODate(entry.time);
        return true;
    }
    void AppendComparisonRow(int mark) override {
        // A fill row has no entry of its own and must not index m_entries, as the cursor may stand
        // before the first or past the last one. Other marks name the entry at the cursor, so a
        // row has to be appended before the next entry is fetched.
        rows.push_back((mark == compareFill ? wxString() : m_entries[m_cursor].name) + L":" +
                       wxString::Format(L"%d", mark));
    }
    void ShowComparisonResult() override { ++shown; }
    void AlignTopRow(long) override {}
    void EndComparisonView() override { ++ended; }

    bool ready = true;
    std::vector<wxString> rows;
    int shown = 0;
    int ended = 0;

private:
    std::vector<SideEntry> m_entries;
    int m_cursor = -1;
};

class Comparison : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }
    // Mode 0 compares by size and mode 1 by time. With dirSort 0 directories come first; with 2
    // they are mixed among the files.
    void Options(int mode, int threshold, int dirSort, int hide) {
        COptions::Instance()->SetOptionNumber(OPTION_COMPARISONMODE, mode);
        COptions::Instance()->SetOptionNumber(OPTION_COMPARISON_THRESHOLD, threshold);
        COptions::Instance()->SetOptionNumber(OPTION_FILELIST_DIRSORT, dirSort);
        COptions::Instance()->SetOptionNumber(OPTION_COMPARE_HIDEIDENTICAL, hide);
    }
};

using Rows = std::vector<wxString>;

} // namespace

TEST_F(Comparison, MarksOfEachCase) {
    struct Case {
        const char* what;
        int mode, threshold, dirSort, hide;
        std::vector<SideEntry> local, remote;
        Rows localRows, remoteRows;
    };
    // Marks in the expected rows: 0 identical or not highlighted, 1 fill, 2 different, 3 newer, 4
    // present on this side alone. In the first case a sorts before b, so the remote side gets a
    // fill for a, the local side one for b, and the remote side another for c. Against a date
    // without a time only the days count: 23:59 on the 2nd is older than the 3rd, though one
    // minute away, while 05:00 on the 3rd equals it.
    const Case cases[] = {
        {"a, c against b", 0, 1, 0, 0,
         {{L"a", false, 1}, {L"c", false, 1}}, {{L"b", false, 1}},
         {L"a:4", L":1", L"c:4"}, {L":1", L"b:4", L":1"}},
        {"names differing in case are two entries", 0, 1, 0, 0,
         {{L"Readme", false, 1}}, {{L"readme", false, 1}},
         {L"Readme:4", L":1"}, {L":1", L"readme:4"}},
        {"directory x against file x, directories first", 0, 1, 0, 0,
         {{L"x", true, -1}}, {{L"x", false, 5}},
         {L"x:4", L":1"}, {L":1", L"x:4"}},
        {"directory x against file x, mixed: a pair, identical by size", 0, 1, 2, 0,
         {{L"x", true, -1}}, {{L"x", false, 5}},
         {L"x:0"}, {L"x:0"}},
        {"sizes differ", 0, 1, 0, 0,
         {{L"f", false, 1}}, {{L"f", false, 2}},
         {L"f:2"}, {L"f:2"}},
        {"threshold 1: 10:00:59 against 10:01:00 is identical", 1, 1, 0, 0,
         {{L"f", false, 1, L"2020-01-02 10:00:59"}}, {{L"f", false, 1, L"2020-01-02 10:01:00"}},
         {L"f:0"}, {L"f:0"}},
        {"threshold 1: 10:00 against 10:02 makes the remote newer", 1, 1, 0, 0,
         {{L"f", false, 1, L"2020-01-02 10:00:00"}}, {{L"f", false, 1, L"2020-01-02 10:02:00"}},
         {L"f:0"}, {L"f:3"}},
        {"the local side newer", 1, 0, 0, 0,
         {{L"f", false, 1, L"2020-01-02 10:05:00"}}, {{L"f", false, 1, L"2020-01-02 10:02:00"}},
         {L"f:3"}, {L"f:0"}},
        {"a date only compares by date: same day", 1, 1, 0, 0,
         {{L"f", false, 1, L"2020-01-03 05:00:00"}}, {{L"f", false, 1, L"2020-01-03"}},
         {L"f:0"}, {L"f:0"}},
        {"a date only compares by date: next day", 1, 1, 0, 0,
         {{L"f", false, 1, L"2020-01-02 23:59:00"}}, {{L"f", false, 1, L"2020-01-03"}},
         {L"f:0"}, {L"f:3"}},
        {"hide identical: only the \"..\" rows stay", 0, 1, 0, 1,
         {{L"..", true, -1}, {L"d", true, -1}, {L"f", false, 3}}, {{L"..", true, -1}, {L"d", true, -1}, {L"f", false, 3}},
         {L"..:0"}, {L"..:0"}},
        {"hide identical keeps a pair whose remote time is unknown", 1, 1, 0, 1,
         {{L"f", false, 1, L"2020-01-02 10:00:00"}, {L"g", false, 1}}, {{L"f", false, 1}, {L"g", false, 1}},
         {L"f:0"}, {L"f:0"}},
        {"the rest of the longer side", 0, 1, 0, 0,
         {}, {{L"d", true, -1}, {L"e", false, 1}},
         {L":1", L":1"}, {L"d:4", L"e:4"}},
    };
    for (const Case& c : cases) {
        Options(c.mode, c.threshold, c.dirSort, c.hide);
        CFakeSide local(c.local);
        CFakeSide remote(c.remote);
        // Declared after the two sides, so it is destroyed before them; it works on their
        // addresses and does not own them.
        CListingComparer comparer(nullptr);
        comparer.AttachListings(&local, &remote);
        ASSERT_TRUE(comparer.RunComparison()) << c.what;
        EXPECT_TRUE(local.IsComparing());
        EXPECT_EQ(local.rows, c.localRows) << c.what;
        EXPECT_EQ(remote.rows, c.remoteRows) << c.what;
        // One call per side: results are shown once at the end of a run, not row by row.
        EXPECT_EQ(local.shown + remote.shown, 2) << c.what;
        comparer.StopComparison();
        EXPECT_FALSE(remote.IsComparing());
        EXPECT_EQ(local.ended + remote.ended, 2) << c.what;
    }
    EXPECT_TRUE(m_reporter.messages.empty());
}

// The refusal comes before any row is appended, and the reason that the unready side put into its
// error string becomes the message text.
TEST_F(Comparison, SideNotReadyIsRefusedWithItsReason) {
    CFakeSide local({{L"a", false, 1}});
    CFakeSide remote({{L"a", false, 1}});
    remote.ready = false;
    CListingComparer comparer(nullptr);
    comparer.AttachListings(&local, &remote);
    EXPECT_FALSE(comparer.RunComparison());
    EXPECT_FALSE(comparer.IsComparing());
    EXPECT_TRUE(local.rows.empty());
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].text, L"not ready");
    EXPECT_EQ(m_reporter.messages[0].caption, L"Directory comparison failed");

    // A side that changed while comparing and is no longer ready ends the comparison.
    remote.ready = true;
    ASSERT_TRUE(comparer.RunComparison());
    remote.ready = false;
    // The refresh is asked of the local side, yet the remote one is what is no longer ready: a
    // refresh checks both sides again and ends the comparison for both.
    local.RefreshComparison();
    EXPECT_FALSE(comparer.IsComparing());
    EXPECT_EQ(local.ended, 1);
}

TEST(ComparisonColours, DarkAndLightBackgrounds) {
    const CComparableListing::Rgb red{192, 64, 64};
    const CComparableListing::Rgb lightRed{255, 128, 128};
    // Empty overrides are enough, as the colours are fixed by the background passed to the base
    // constructor.
    struct Side final : CComparableListing {
        explicit Side(Rgb background) : CComparableListing(nullptr, background) {}
        bool IsReadyToCompare(wxString*) override { return true; }
        void BeginComparison() override {}
        bool NextEntryForComparison(wxString&, bool&, std::int64_t&, wxDateTime&, bool&) override { return false; }
        void AppendComparisonRow(int) override {}
        void ShowComparisonResult() override {}
        void AlignTopRow(long) override {}
        void EndComparisonView() override {}
    };
    // One step in a single channel flips the choice: {127, 128, 128} still counts as dark and
    // {128, 128, 128} as light.
    EXPECT_EQ(Side({127, 128, 128}).m_differentColour, red);
    EXPECT_EQ(Side({128, 128, 128}).m_differentColour, lightRed);
    EXPECT_EQ(Side({0, 0, 0}).m_lonelyColour, (CComparableListing::Rgb{192, 192, 64}));
    EXPECT_EQ(Side({255, 255, 255}).m_newerColour, (CComparableListing::Rgb{128, 255, 128}));
    // A fill row has no colour of its own, which is expressed as a null pointer.
    EXPECT_EQ(Side({255, 255, 255}).MarkColour(compareFill), nullptr);
}
