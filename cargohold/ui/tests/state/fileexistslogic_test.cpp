/*
 * Checks the name shortening, the index and action conversions and the ampersand escaping used for
 * file-exists questions. A measurer with a fixed character width replaces real fonts, so pixel
 * limits turn into exact character counts.
 */
#include "app/wrapengine.h"
#include "state/fileexistslogic.h"

#include <gtest/gtest.h>

namespace fileexistslogic_test {

namespace {

// Every character 8 pixels wide.
class CFixedMeasurer : public CTextMeasurer {
public:
    int GetTextWidth(const wxString& text) override { return static_cast<int>(text.length()) * 8; }
};

TEST(FileExistsLogic, ShortenedNames) {
    CFixedMeasurer measurer;
    wxString longPath = L"/";
    // Starting from one character, each round adds six, so the loop stops at 301. Cutting to 296
    // and adding ".txt" gives exactly 300 characters, or 2400 pixels.
    for (int i = 0; longPath.length() < 300; ++i)
        longPath += wxString::Format(L"dir%02d/", i % 100);
    longPath = longPath.Left(296) + L".txt";
    ASSERT_EQ(longPath.length(), 300u);

    // Three quarters of an 800-pixel display: 75 characters.
    const wxString shortened = FileExistsLogic::ShortenName(measurer, longPath, 600);
    EXPECT_LE(measurer.GetTextWidth(shortened), 600);
    const int separator = shortened.Find(L" \u2026 ");
    // Must stop here on failure, since the negative result would turn into a huge position in the
    // casts below.
    ASSERT_NE(separator, wxNOT_FOUND);
    const wxString left = shortened.Left(static_cast<std::size_t>(separator));
    const wxString right = shortened.Mid(static_cast<std::size_t>(separator) + 3);
    EXPECT_TRUE(longPath.StartsWith(left));
    EXPECT_TRUE(longPath.EndsWith(right));
    EXPECT_GE(left.length() + right.length(), 70u);

    // Far too narrow: each side keeps ten characters.
    const wxString tight = FileExistsLogic::ShortenName(measurer, longPath, 40);
    // 10 + 3 + 10 characters measure 184 pixels, so the ten-character minimum wins over the limit
    // of 40.
    EXPECT_EQ(tight, longPath.Left(10) + L" \u2026 " + longPath.Right(10));

    // Short names and names that fit stay whole.
    EXPECT_EQ(FileExistsLogic::ShortenName(measurer, L"nineteen-characters", 8), L"nineteen-characters");
    EXPECT_EQ(FileExistsLogic::ShortenName(measurer, longPath, 2400), longPath);
}

TEST(FileExistsLogic, CodesAndMnemonics) {
    // Radio buttons are not in action order: button 2 gives action 5 and button 6 gives action 3.
    // An index of -1 falls back to action 1.
    const int expected[] = {1, 2, 5, 6, 7, 4, 3};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(FileExistsLogic::ActionForRadioButton(i), expected[i]) << i;
    EXPECT_EQ(FileExistsLogic::ActionForRadioButton(-1), 1);
    // The choice list has one extra entry in front, so index 8 is action 7 and index 0 is -1, no
    // action. A negative index also gives -1 instead of being shifted further down.
    EXPECT_EQ(FileExistsLogic::ActionForChoiceIndex(0), -1);
    EXPECT_EQ(FileExistsLogic::ActionForChoiceIndex(8), 7);
    EXPECT_EQ(FileExistsLogic::ActionForChoiceIndex(-1), -1);
    EXPECT_EQ(FileExistsLogic::ChoiceIndexForAction(-1), 0);
    // In wxWidgets labels a single ampersand marks the next character as a shortcut; a doubled one
    // is drawn as itself.
    EXPECT_EQ(FileExistsLogic::EscapeMnemonics(L"Tom & Jerry&.txt"), L"Tom && Jerry&&.txt");
}

} // namespace

} // namespace fileexistslogic_test
