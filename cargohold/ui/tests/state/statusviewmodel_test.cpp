/*
 * Runs the log's view model against a sink that keeps the written text in a string, so text, line
 * colours and recorded line lengths can be checked without a window. The fixture starts with
 * timestamps and right-to-left marks off; a test that needs either calls InitDefaults again. Each
 * test adds lines through AddToLog and reads them back by splitting the sink's text. Lengths are
 * compared with the real lines after most steps, because the model tells the sink which characters
 * to remove. Every time is passed in, so results don't depend on the clock.
 */
#include "state/statusviewmodel.h"

#include <gtest/gtest.h>

#include <wx/tokenzr.h>

#include <vector>

namespace {

// The text control's part, kept as one string with the colour type of each written line.
class TextSink : public CLogTextSink {
public:
    // The range is half open: from is the first character removed and to is the first one kept. A
    // failed assertion leaves only this method, with the text unchanged.
    void RemoveRange(long from, long to) override {
        ASSERT_LE(from, to);
        ASSERT_LE(static_cast<size_t>(to), text.length());
        text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    }
    // No separator is added here, so a line feed between lines must already be in the string the
    // model passes.
    void AppendLine(const wxString& line) override {
        text += line;
        colours.push_back(colour);
    }
    void SetLineColour(int type) override { colour = type; }
    // Colours stay as they are here and in RemoveRange, so colours[i] belongs to line i only while
    // nothing has been cut or cleared.
    void ClearAll() override { text.clear(); }

    std::vector<wxString> Lines() const {
        std::vector<wxString> lines;
        if (text.empty())
            return lines;
        // Empty tokens are kept, so a stray line feed at either end shows up as an extra empty
        // line and upsets the counts.
        wxStringTokenizer tokens(text, L"\n", wxTOKEN_RET_EMPTY_ALL);
        while (tokens.HasMoreTokens())
            lines.push_back(tokens.GetNextToken());
        return lines;
    }

    wxString text;
    // Stays -1 until the model sets a colour, so a line appended without one would be recorded as
    // -1.
    int colour = -1;
    std::vector<int> colours;
};

const wxDateTime noon(15, wxDateTime::Mar, 2024, 12, 0, 0);

class StatusViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { model.InitDefaults(false, false, noon); }

    // The recorded lengths match the lines in the text, line by line.
    void ExpectLengthsAligned() {
        // Lengths leave out the line feed between lines. The fatal assertions end only this
        // helper; the calling test runs on.
        const auto lines = sink.Lines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(model.GetLineCount()));
        ASSERT_EQ(model.GetLineLengths().size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            ASSERT_EQ(model.GetLineLengths()[i], static_cast<int>(lines[i].length())) << "line " << i;
    }

    TextSink sink;
    // Declared after sink because it is built with it, and members are constructed in order of
    // declaration.
    CStatusViewModel model{sink};
};

TEST_F(StatusViewModelTest, EachTypeHasItsLabelAndColour) {
    struct Row {
        int type;
        const wchar_t* line;
        int colour;
    };
    // A type outside 0 to 8 is written as a status line.
    const Row rows[] = {
        {0, L"Status:\tstatus", 0},       {1, L"Error:\terror", 1},     {2, L"Command:\tLIST", 2},
        {3, L"Response:\t150 ok", 3},     {4, L"Trace:\tlevel 1", 4},   {7, L"Trace:\tlevel 4", 7},
        {8, L"Listing:\t-rw x", 8},       {9, L"Status:\tnine", 0},     {-1, L"Status:\tnegative", 0},
    };
    // The expected line also supplies the message: what follows its first tab is passed in, so
    // "Error:\terror" sends "error" and the model must add the label itself.
    for (const Row& row : rows)
        model.AddToLog(row.type, wxString(row.line).AfterFirst(L'\t'), noon);
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(lines[i], rows[i].line);
        EXPECT_EQ(sink.colours[i], rows[i].colour) << "line " << i;
    }
    // Only the first line of the log goes without a leading line feed.
    EXPECT_FALSE(sink.text.StartsWith(L"\n"));
    ExpectLengthsAligned();
}

TEST_F(StatusViewModelTest, CapCutsTheOldestLineWithItsLineFeed) {
    for (int i = 0; i < CStatusViewModel::maxLines; ++i)
        model.AddToLog(i % 9, wxString::Format(L"line %d", i), noon);
    EXPECT_EQ(model.GetLineCount(), 1000);
    ExpectLengthsAligned();

    for (int i = 1000; i < 1003; ++i)
        model.AddToLog(2, wxString::Format(L"line %d", i), noon);
    EXPECT_EQ(model.GetLineCount(), 1000);
    ExpectLengthsAligned();
    const auto lines = sink.Lines();
    EXPECT_EQ(lines.front(), L"Response:\tline 3");
    EXPECT_EQ(lines.back(), L"Command:\tline 1002");
    EXPECT_FALSE(sink.text.StartsWith(L"\n"));
}

TEST_F(StatusViewModelTest, ClearStartsAgainWithoutLineFeed) {
    model.AddToLog(0, L"one", noon);
    model.AddToLog(0, L"two", noon);
    model.Clear();
    EXPECT_EQ(model.GetLineCount(), 0);
    EXPECT_TRUE(model.GetLineLengths().empty());
    model.AddToLog(1, L"three", noon);
    EXPECT_EQ(sink.text, L"Error:\tthree");
    ExpectLengthsAligned();
}

TEST_F(StatusViewModelTest, TimestampsAddTheirTextAndItsLength) {
    model.InitDefaults(true, false, noon);
    const wxDateTime later(15, wxDateTime::Mar, 2024, 14, 7, 9);
    model.AddToLog(0, L"a", later);
    model.AddToLog(3, L"b", later);
    // An earlier time after later ones shows that each line takes the time passed with it.
    model.AddToLog(0, L"c", noon);
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"14:07:09\tStatus:\ta");
    EXPECT_EQ(lines[1], L"14:07:09\tResponse:\tb");
    EXPECT_EQ(lines[2], L"12:00:00\tStatus:\tc");
    // Eight characters of time and a tab.
    EXPECT_EQ(model.GetLineLengths()[0], 9 + 8 + 1);
    ExpectLengthsAligned();

    // Switched off again, later lines have no time while earlier ones keep theirs.
    model.InitDefaults(false, false, noon);
    model.AddToLog(0, L"d", later);
    EXPECT_EQ(sink.Lines().back(), L"Status:\td");
    ExpectLengthsAligned();
}

TEST_F(StatusViewModelTest, RightToLeftMarksCommandsRepliesTracesAndListings) {
    model.InitDefaults(false, true, noon);
    // Left-to-right mark followed by left-to-right embedding. They are characters of the line, so
    // the recorded length has to count them too.
    const wxString marks = wxString(wxUniChar(0x200E)) + wxUniChar(0x202A);
    for (int type = 0; type < 9; ++type)
        model.AddToLog(type, L"x", noon);
    const auto lines = sink.Lines();
    for (int type = 0; type < 9; ++type) {
        const bool marked = lines[type].Contains(marks);
        // Types 0 and 1, status and error, stay unmarked; 2 to 8 get the marks between the tab and
        // the message.
        EXPECT_EQ(marked, type >= 2) << "type " << type;
        if (marked) {
            EXPECT_EQ(lines[type], CStatusViewModel::Label(type) + L"\t" + marks + L"x");
        }
    }
    ExpectLengthsAligned();
}

TEST_F(StatusViewModelTest, HiddenLinesWaitAndKeepTheirTimes) {
    model.InitDefaults(true, false, noon);
    model.AddToLog(0, L"shown before", noon);

    // Ten lines while hidden go below what is shown.
    model.SetShown(false);
    for (int i = 0; i < 10; ++i)
        model.AddToLog(2, wxString::Format(L"few %d", i), noon + wxTimeSpan::Seconds(i));
    // Hidden lines are only counted as waiting; the line count stays at what the sink holds until
    // SetShown(true) writes them.
    EXPECT_EQ(model.GetLineCount(), 1);
    EXPECT_EQ(model.GetHiddenCount(), 10u);
    model.SetShown(true);
    EXPECT_EQ(model.GetHiddenCount(), 0u);
    auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], L"12:00:00\tStatus:\tshown before");
    EXPECT_EQ(lines[10], L"12:00:09\tCommand:\tfew 9");

    // 1500 while hidden: the last 1000 wait and replace the whole log, with the times they arrived at.
    model.SetShown(false);
    for (int i = 0; i < 1500; ++i)
        model.AddToLog(3, wxString::Format(L"many %d", i), noon + wxTimeSpan::Seconds(i));
    EXPECT_EQ(model.GetHiddenCount(), 1000u);
    model.SetShown(true);
    lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), (noon + wxTimeSpan::Seconds(500)).Format(L"%H:%M:%S") + L"\tResponse:\tmany 500");
    EXPECT_EQ(lines.back(), (noon + wxTimeSpan::Seconds(1499)).Format(L"%H:%M:%S") + L"\tResponse:\tmany 1499");
    ExpectLengthsAligned();
}

TEST(StatusViewModel, ColoursFollowTheBackground) {
    // The two greys differ by one step of blue, with sums of 383 and 384, and the switch from dark
    // to light lies between them.
    EXPECT_FALSE(CStatusViewModel::IsLightBackground(128, 128, 127));
    EXPECT_TRUE(CStatusViewModel::IsLightBackground(128, 128, 128));
    struct Row {
        int type;
        bool light;
        int red, green, blue;
    };
    const Row rows[] = {
        {1, true, 255, 0, 0},     {1, false, 255, 0, 0},     {2, true, 0, 0, 128},     {2, false, 128, 128, 255},
        {3, true, 0, 128, 0},     {3, false, 128, 255, 128}, {5, true, 128, 0, 128},   {6, false, 255, 128, 255},
        {8, true, 0, 128, 128},   {8, false, 128, 255, 255},
    };
    for (const Row& row : rows) {
        const LogColour colour = CStatusViewModel::ColourFor(row.type, row.light);
        EXPECT_FALSE(colour.system);
        // On failure the type and the light flag are printed together, so 30 means type 3 on a
        // dark background.
        EXPECT_EQ(colour.red, row.red) << row.type << row.light;
        EXPECT_EQ(colour.green, row.green) << row.type << row.light;
        EXPECT_EQ(colour.blue, row.blue) << row.type << row.light;
    }
    // Type 0 and the out-of-range 12 use the system's colour, so no red, green or blue is
    // compared.
    EXPECT_TRUE(CStatusViewModel::ColourFor(0, true).system);
    EXPECT_TRUE(CStatusViewModel::ColourFor(12, false).system);
}

} // namespace
