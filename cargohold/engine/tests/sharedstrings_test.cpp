/*
 * Checks how many entries the string store holds, what memory it assumes for them, and the text
 * its benchmark returns and shows. The store and the message reporter are static state shared by
 * the whole process, so the fixture resets them around each test.
 */
#include "messagereporter.h"
#include "sharedstrings.h"

#include <gtest/gtest.h>

namespace {

class CRecordingReporter : public CMessageReporter {
public:
    void ShowMessage(const wxString& text, const wxString&) override { m_shown.push_back(text); }
    bool AskYesNo(const wxString&, const wxString&) override { return m_answer; }

    std::vector<wxString> m_shown;
    bool m_answer{};
};

class SharedStringsTest : public ::testing::Test {
protected:
    void SetUp() override { CSharedStrings::Clear(); }
    void TearDown() override {
        CSharedStrings::Clear();
        // The reporter is a local of the test body; this also unhooks it when a failed assertion
        // left the body early.
        SetMessageReporter(nullptr);
    }
};

TEST_F(SharedStringsTest, EqualTextsHoldOneEntry) {
    wxString a = wxT("0123456789");
    wxString b = wxT("0123456789");
    CSharedStrings::Share(a);
    EXPECT_EQ(116u, CSharedStrings::GetAssumedConsumption());
    CSharedStrings::Share(b);
    EXPECT_EQ(1u, CSharedStrings::GetCount());
    EXPECT_EQ(116u, CSharedStrings::GetAssumedConsumption());
    EXPECT_EQ(a, b);

    wxString c = wxT("x");
    CSharedStrings::Share(c);
    EXPECT_EQ(2u, CSharedStrings::GetCount());
    // The assumed size is 76 bytes per entry plus 4 per character: 116 for ten characters, 80 for
    // one.
    EXPECT_EQ(116u + 80u, CSharedStrings::GetAssumedConsumption());
}

TEST_F(SharedStringsTest, BenchmarkReportsThroughTheReporter) {
    CRecordingReporter reporter;
    SetMessageReporter(&reporter);
    wxString text = CSharedStrings::Benchmark();
    ASSERT_EQ(1u, reporter.m_shown.size());
    EXPECT_EQ(text, reporter.m_shown[0]);
    // With no entries there is nothing to divide by, so average and median are given as -1.
    EXPECT_TRUE(text.EndsWith(wxT("\n\nEntries: 0\nAssumed memory consumption: 0\nAverage string length: -1.000\n")
                                  wxT("Median string length: -1")))
        << text;
    EXPECT_TRUE(text.StartsWith(wxT("Looking up all strings a hundred times took ")));

    wxString one = wxT("ab"), two = wxT("abcd"), three = wxT("abcdef");
    CSharedStrings::Share(one);
    CSharedStrings::Share(two);
    CSharedStrings::Share(three);
    text = CSharedStrings::Benchmark();
    // Lengths 2, 4 and 6 make 3 * 76 + 12 * 4 = 276 bytes, and 4 as both average and median.
    EXPECT_TRUE(text.EndsWith(wxT("Entries: 3\nAssumed memory consumption: 276\nAverage string length: 4.000\n")
                                  wxT("Median string length: 4")))
        << text;

    SetMessageReporter(nullptr);
    EXPECT_FALSE(CSharedStrings::Benchmark().empty());
}

} // namespace
