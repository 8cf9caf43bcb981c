/*
 * Checks the text forms in which window placement and splitter positions are stored. Reading is
 * tested for refusal of malformed text and for correction of values out of range, and writing is
 * tested by feeding its output back to the parser.
 */
#include "app/windowstatetext.h"

#include <gtest/gtest.h>

namespace {

struct PlacementCase {
    const wchar_t* text;
    bool parses;
    CWindowPlacement expected;
};

} // namespace

TEST(WindowPlacement, ReadingRules) {
    // Refused rows have too few or too many numbers, a token that is not a number, or a size that
    // is not positive. Accepted ones are corrected: 300 by 200 grows to the minimum of 600 by 500,
    // and a position of -5000 moves to x 0 and y 30.
    const PlacementCase cases[] = {
        {L"1 100 100 700 500 ", true, {false, 100, 100, 700, 500}},
        {L"0 10 10 860 600", true, {false, 10, 10, 860, 600}},
        {L"0 10 10 300 200 ", true, {false, 10, 10, 600, 500}},
        {L"0 -5000 -5000 600 500 ", true, {false, 0, 30, 600, 500}},
        {L"0 2000000000 2000000000 700 2000000000", true, {false, 999999969, 999999969, 999999969, 999999899}},
        {L"0 10 10 860", false, {}},
        {L"0 10 10 860 600 7", false, {}},
        {L"0 10 x 860 600", false, {}},
        {L"0 10 10 0 600", false, {}},
        {L"0 10 10 860 -1", false, {}},
        {L"", false, {}},
        {L"yes 10 10 860 600", false, {}},
    };
    for (const auto& c : cases) {
        const auto placement = ParseWindowPlacement(c.text);
        ASSERT_EQ(placement.has_value(), c.parses) << wxString(c.text);
        // A refused text has no value to compare, and reading through the empty optional would be
        // undefined.
        if (!placement)
            continue;
        EXPECT_FALSE(placement->maximized) << wxString(c.text);
        EXPECT_EQ(placement->x, c.expected.x) << wxString(c.text);
        EXPECT_EQ(placement->y, c.expected.y) << wxString(c.text);
        EXPECT_EQ(placement->width, c.expected.width) << wxString(c.text);
        EXPECT_EQ(placement->height, c.expected.height) << wxString(c.text);
    }
}

TEST(WindowPlacement, WrittenTextReadsBack) {
    // The maximized flag is written as 1 but reads back as false, so only position and size
    // survive the round trip.
    const CWindowPlacement maximized{true, 40, 50, 700, 520};
    EXPECT_EQ(FormatWindowPlacement(maximized), L"1 40 50 700 520 ");
    const auto back = ParseWindowPlacement(FormatWindowPlacement(maximized));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->maximized);
    EXPECT_EQ(back->width, 700);
    EXPECT_EQ(back->height, 520);
}

TEST(SplitterPositionsText, ReadingAndWriting) {
    const CSplitterPositions positions{97, -135, 500000000, 300, 250, 400000000};
    EXPECT_EQ(FormatSplitterPositions(positions), L"97 -135 500000000 300 250 400000000");
    EXPECT_EQ(ParseSplitterPositions(FormatSplitterPositions(positions)), positions);
    // Extra numbers are allowed; fewer than six or any token that is not a number are not.
    EXPECT_TRUE(ParseSplitterPositions(L"1 2 3 4 5 6 7"));
    EXPECT_FALSE(ParseSplitterPositions(L"1 2 3 4 5"));
    EXPECT_FALSE(ParseSplitterPositions(L"1 2 3 4 5 6 x"));
    EXPECT_FALSE(ParseSplitterPositions(L"1 2 3.5 4 5 6"));

    // Relative positions are stored as whole billionths: 400000000 / 1000000000 is 0.4. Stored
    // values from 0 to 1000000000 are in range; one above or below gives no value.
    EXPECT_DOUBLE_EQ(*RelativeFromStored(400000000), 0.4);
    EXPECT_DOUBLE_EQ(*RelativeFromStored(1000000000), 1.0);
    EXPECT_FALSE(RelativeFromStored(1000000001));
    EXPECT_FALSE(RelativeFromStored(-1));
    EXPECT_EQ(RelativeToStored(0.4), 400000000);
}
