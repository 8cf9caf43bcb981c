/*
 * Pins down how nine permission bits, a mode text typed by the user and permission strings from a
 * listing are turned into one another. Show and Make translate between nine-character strings and
 * the state array, so the expectations can be read as modes. The parser and the validity check are
 * called statically, while the tests that type text or tick boxes keep one logic object and depend
 * on what earlier calls left in it.
 */
#include "panes/chmodlogic.h"

#include "wxstringprinter.h"

#include <gtest/gtest.h>

namespace chmodlogic_test {

namespace {

using States = CChmodLogic::States;

// "rwxr-x---" style, with "*" for an undetermined bit.
std::string Show(const States& states) {
    // The index runs through owner, group and others in turn, so i % 3 picks the letter. State 2
    // is a set bit and 1 a cleared one; any other value, 0 as well as -1, prints as "*".
    static const char letters[] = "rwx";
    std::string text;
    for (size_t i = 0; i < states.size(); ++i)
        text += states[i] == 2 ? letters[i % 3] : states[i] == 1 ? '-' : '*';
    return text;
}

// The text needs nine characters, one per bit, because the loop runs over the array and not over
// the text. Any character other than "*" and "-" counts as set.
States Make(const std::string& text) {
    States states{};
    for (size_t i = 0; i < states.size(); ++i)
        states[i] = text[i] == '*' ? 0 : text[i] == '-' ? 1 : 2;
    return states;
}

TEST(ChmodLogic, ParsePermissionText) {
    struct Case {
        const wchar_t* text;
        bool ok;
        const char* states;
    };
    const Case cases[] = {
        {L"drwxr-x---", true, "rwxr-x---"},
        {L"drwsr-sr-t", true, "rwxr-xr-x"}, // set-id and sticky with execute
        {L"drwSr-Sr-T", true, "rw-r--r--"}, // the same without execute
        {L"-rw-r--r--", true, "rw-r--r--"},
        {L"rwxr-xr-x", false, ""}, // no type character
        {L"-rwxr-xr-x+", false, ""},
        {L"0644", true, "rw-r--r--"},
        {L"644", true, "rw-r--r--"},
        {L"1000644", true, "rw-r--r--"},
        {L"789", true, "rwx-----x"}, // 8 and 9 count with their low bits
        {L"-rwxrwxrwx (0640)", true, "rw-r-----"},
        {L"64", false, ""},
        {L"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.text).ToStdString());
        // Starting with every bit undetermined makes a write by a refused parse visible.
        States states = Make("*********");
        EXPECT_EQ(CChmodLogic::ParsePermissionText(c.text, states), c.ok);
        EXPECT_EQ(Show(states), c.ok ? c.states : "*********") << "a refused text leaves the states alone";
    }
}

TEST(ChmodLogic, TwoFilesWithDifferentModesKeepTheirOwnExecuteBits) {
    // 0644 and 0755 merged: the bits they disagree on are mixed (-1), shown as undetermined.
    States merged = Make("rw*r-*r-*");
    // Make can only produce 0 for "*", so the mixed value is put in by hand at the three execute
    // bits.
    merged[2] = merged[5] = merged[8] = -1;
    CChmodLogic logic(merged);
    EXPECT_EQ(Show(logic.GetStates()), "rw*r-*r-*");
    // One undetermined bit is enough to turn the whole digit into "x", and here each class has
    // one.
    EXPECT_EQ(logic.SetStates(logic.GetStates()), L"xxx");

    States first{}, second{};
    ASSERT_TRUE(CChmodLogic::ParsePermissionText(L"0644", first));
    ASSERT_TRUE(CChmodLogic::ParsePermissionText(L"0755", second));
    // Each "x" digit is filled from the file's previous bits: the mixed execute bit is clear in
    // 0644, giving 644, and set in 0755, giving 755.
    EXPECT_EQ(logic.ComposePermissionText(&first, false), L"644");
    EXPECT_EQ(logic.ComposePermissionText(&second, false), L"755");
    // Unknown previous bits: rw-r--r-- for files, rwxr-xr-x for directories.
    EXPECT_EQ(logic.ComposePermissionText(nullptr, false), L"644");
    EXPECT_EQ(logic.ComposePermissionText(nullptr, true), L"755");
    // Bits that neither side decides take rwxr-xr-x.
    States unknown{};
    EXPECT_EQ(logic.ComposePermissionText(&unknown, false), L"755");
}

TEST(ChmodLogic, TypingTheNumericTextSetsTheClassesThatChanged) {
    struct Step {
        const wchar_t* typed;
        bool interpreted;
        const char* states;
        const wchar_t* withoutPrevious;
        const wchar_t* withPrevious; // previous: rw-------
        bool valid;
    };
    const Step steps[] = {
        {L"755", true, "rwxr-xr-x", L"755", L"755", true},
        {L"x55", true, "***r-xr-x", L"655", L"655", true}, // only the owner class changed
        {L"4755", true, "rwxr-xr-x", L"4755", L"4755", true},
        {L"47", false, "rwxr-xr-x", L"47", L"47", false},
        {L"789", true, "rwx-----x", L"789", L"701", false},
        {L"7a5", false, "rwx-----x", L"7a5", L"7a5", false},
        {L"0xx0", true, "******---", L"0640", L"0600", true},
    };
    // One object serves all steps, so each row starts from the states the row before it left.
    // After "x55", for example, group and others still show r-x from "755".
    CChmodLogic logic(Make("---------"));
    const States previous = Make("rw-------");
    for (const Step& step : steps) {
        SCOPED_TRACE(wxString(step.typed).ToStdString());
        EXPECT_EQ(logic.SetNumeric(step.typed), step.interpreted);
        EXPECT_EQ(Show(logic.GetStates()), step.states);
        // For "0xx0" the file default fills owner with 6 and group with 4, giving 0640; previous
        // bits rw------- give 0600 instead. A text that was not interpreted comes back as typed.
        EXPECT_EQ(logic.ComposePermissionText(nullptr, false), step.withoutPrevious);
        EXPECT_EQ(logic.ComposePermissionText(&previous, false), step.withPrevious);
        // Validity is stricter than interpretation: "789" sets the states, yet is not valid.
        EXPECT_EQ(CChmodLogic::IsValidNumeric(step.typed), step.valid);
    }
}

TEST(ChmodLogic, BoxesReplaceTheLastThreeCharacters) {
    CChmodLogic logic(Make("---------"));
    logic.SetNumeric(L"7");
    EXPECT_EQ(logic.SetStates(Make("rwxr-x---")), L"750") << "a short text is replaced whole";
    logic.SetNumeric(L"2750");
    // The owner's undetermined execute bit makes its digit "x", and the leading 2 is kept in front
    // of the three new characters.
    EXPECT_EQ(logic.SetStates(Make("rw*r--r--")), L"2x44") << "the special-bit digit stays";
}

TEST(ChmodLogic, NumericTextsThatOkAccepts) {
    // Accepted texts have three or four characters with digits 0 to 7. An "x" may stand for a
    // class but not for the leading special digit, so "x55" passes and "x644" does not.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"644", true},  {L"0644", true},  {L"4755", true},  {L"x55", true}, {L"xxx", true},
        {L"789", false}, {L"8644", false}, {L"x644", false}, {L"64", false}, {L"06444", false},
        {L"64a", false}, {L"", false},     {L" 644", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(CChmodLogic::IsValidNumeric(text), valid) << wxString(text);
}

TEST(ChmodLogic, DescriptionNamesTheSelection) {
    EXPECT_EQ(CChmodLogic::Description(1, 0, L"a.txt"), L"Please select the new attributes for the file \"a.txt\".");
    // The name is passed here too, but it appears only when a single item is selected.
    EXPECT_EQ(CChmodLogic::Description(3, 0, L"a.txt"), L"Please select the new attributes for the selected files.");
    EXPECT_EQ(CChmodLogic::Description(0, 1, L"d"), L"Please select the new attributes for the directory \"d\".");
    EXPECT_EQ(CChmodLogic::Description(0, 2, L"d"), L"Please select the new attributes for the selected directories.");
    EXPECT_EQ(CChmodLogic::Description(2, 1, L"d"),
              L"Please select the new attributes for the selected files and directories.");
}

} // namespace

} // namespace chmodlogic_test
