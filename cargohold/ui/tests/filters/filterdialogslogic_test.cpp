/*
 * Tests the logic behind the filter dialogs without opening a window: condition rows become a
 * checked filter, filters are added, renamed and deleted, and filter sets are switched, saved and
 * removed. The helpers at the top build rows and one-condition filters, and turn sets and lines
 * into short strings, so that one comparison covers a whole state. In the edit and set tests the
 * calls build on each other, so a step can't be moved or dropped without changing what the later
 * expectations mean. The condition tests mostly run tables of cases through static functions.
 */
#include "filters/filterconditionslogic.h"
#include "filters/filtereditlogic.h"
#include "filters/filtersetslogic.h"

#include <gtest/gtest.h>

namespace filterdialogslogic_test {

namespace {

// set is the choice that permission and attribute rows carry instead of text, so rows of other
// types can leave it at its default.
CConditionRowValues Row(int type, int condition, const wxString& text, bool set = true) {
    CConditionRowValues row;
    row.type = type;
    row.condition = condition;
    row.text = text;
    row.set = set;
    return row;
}

// The condition's value x is arbitrary. The type matters because a permission or attribute
// condition makes the filter local-only.
CFilterRule Named(const wxString& name, int type = FILTERCOND_NAME) {
    CFilterRule rule;
    rule.name = name;
    CFilterTest test;
    test.type = type;
    test.value = L"x";
    rule.conditions.push_back(test);
    return rule;
}

// Writes two digits for each filter, local first and then remote: local {true, false} with remote
// {false, true} gives 1001. The loop runs over local and reads remote at the same index, so remote
// must be at least as long.
std::string Flags(const CFilterRuleSet& set) {
    std::string text;
    for (std::size_t i = 0; i < set.local.size(); ++i)
        text += std::string(set.local[i] ? "1" : "0") + (set.remote[i] ? "1" : "0");
    return text;
}

std::string AllFlags(const std::vector<CFilterRuleSet>& sets) {
    std::string text;
    for (const CFilterRuleSet& set : sets)
        text += (text.empty() ? "" : "|") + Flags(set);
    return text;
}

// The separator is left out while the text is still empty, so an empty first line would disappear
// from the result instead of showing up as a leading bar.
std::string Lines(const std::vector<wxString>& lines) {
    std::string text;
    for (const wxString& line : lines)
        text += (text.empty() ? "" : "|") + line.ToStdString(wxConvUTF8);
    return text;
}

} // namespace

// The constructor takes the offered types as a sum of bits. 63 offers all six, 51 is 63 - 12 and
// lacks attribute and permission, and 59 is 63 - 4 and lacks attribute. Positions close up over
// missing types, so date is at index 3 under 51.
TEST(FilterConditionsLogic, OfferedTypesAndTypeChanges) {
    EXPECT_EQ(CFilterConditionsLogic(63).TypeCodes(),
              (std::vector<int>{FILTERCOND_NAME, FILTERCOND_SIZE, FILTERCOND_ATTRIBUTE, FILTERCOND_PERMISSION,
                                FILTERCOND_PATH, FILTERCOND_DATE}));
    const CFilterConditionsLogic search(51);
    EXPECT_EQ(search.TypeCodes(),
              (std::vector<int>{FILTERCOND_NAME, FILTERCOND_SIZE, FILTERCOND_PATH, FILTERCOND_DATE}));
    EXPECT_EQ(search.TypeNames(), (std::vector<wxString>{L"Filename", L"Filesize", L"Path", L"Date"}));
    // Both lookups fall back to the first entry: position 7 lies past the four offered types and
    // gives the name type, and a type that isn't offered gives index 0.
    EXPECT_EQ(search.TypeCodeAt(7), FILTERCOND_NAME);
    EXPECT_EQ(search.TypeIndexOf(FILTERCOND_PERMISSION), 0);
    EXPECT_EQ(search.TypeIndexOf(FILTERCOND_DATE), 3);
    EXPECT_EQ(CFilterConditionsLogic(59).TypeIndexOf(FILTERCOND_ATTRIBUTE), 0) << "not offered";

    // An operator survives a type change if the new type has it too, and otherwise becomes 0. So 5
    // is kept for path but not for size, and 8 for permission but not for attribute.
    struct Change {
        int condition, newType, expected;
    } const changes[] = {
        {5, FILTERCOND_SIZE, 0}, {0, FILTERCOND_SIZE, 0},       {5, FILTERCOND_PATH, 5},
        {3, FILTERCOND_DATE, 3}, {8, FILTERCOND_ATTRIBUTE, 0}, {8, FILTERCOND_PERMISSION, 8},
    };
    for (const Change& change : changes)
        EXPECT_EQ(CFilterConditionsLogic::OperatorAfterTypeChange(change.condition, change.newType), change.expected)
            << change.condition << " to " << change.newType;

    EXPECT_EQ(CFilterConditionsLogic::ConditionsToShow(CFilterRule()).size(), 1u) << "one default row";
    const CFilterTest shown = CFilterConditionsLogic::ConditionsToShow(CFilterRule())[0];
    EXPECT_EQ(shown.type, FILTERCOND_NAME);
    EXPECT_EQ(shown.condition, 0);
    EXPECT_TRUE(shown.value.empty());
    // A permission condition keeps its state as text, here 0 for unset, and RowValuesOf turns that
    // into the row's flag.
    CFilterTest unset;
    unset.type = FILTERCOND_PERMISSION;
    unset.value = L"0";
    EXPECT_FALSE(CFilterConditionsLogic::RowValuesOf(unset).set);
}

// The row is -1 on success, but also when there are no rows to blame, so it can't be used to tell
// success from failure; ok must be tested.
TEST(FilterConditionsLogic, ValidateConditions) {
    struct Case {
        const char* what;
        std::vector<CConditionRowValues> rows;
        bool allowEmpty;
        bool ok;
        int row;
        const wchar_t* error;
    };
    const wchar_t* const badSize = L"Invalid size in condition";
    const wchar_t* const badDate = L"Please enter a date of the form YYYY-MM-DD such as for example 2010-07-18.";
    // The size cases mark the accepted range: 9223372036854775807 is the largest signed 64-bit
    // number and passes, one more is refused, and -0 passes because its value isn't negative.
    // Dates are looser, since text after a valid date is allowed. Permission and attribute rows
    // need no text.
    const std::vector<Case> cases = {
        {"no rows", {}, false, false, -1, L"Each filter needs at least one condition."},
        {"no rows, empty allowed", {}, true, true, -1, L""},
        {"empty name", {Row(FILTERCOND_NAME, 0, L"a"), Row(FILTERCOND_PATH, 0, L"")}, false, false, 1,
         L"At least one filter condition is incomplete"},
        {"empty name allowed", {Row(FILTERCOND_PATH, 0, L""), Row(FILTERCOND_SIZE, 0, L"")}, true, true, -1, L""},
        {"size -1", {Row(FILTERCOND_SIZE, 0, L"-1")}, false, false, 0, badSize},
        {"size 12abc", {Row(FILTERCOND_SIZE, 0, L"12abc")}, false, false, 0, badSize},
        {"size empty", {Row(FILTERCOND_SIZE, 0, L"")}, false, false, 0, badSize},
        {"size with a blank", {Row(FILTERCOND_SIZE, 0, L" 5")}, false, false, 0, badSize},
        {"size past 64 bits", {Row(FILTERCOND_SIZE, 0, L"9223372036854775808")}, false, false, 0, badSize},
        {"sizes 0, +5, -0 and the largest", {Row(FILTERCOND_SIZE, 0, L"0"), Row(FILTERCOND_SIZE, 1, L"+5"),
          Row(FILTERCOND_SIZE, 2, L"-0"), Row(FILTERCOND_SIZE, 3, L"9223372036854775807")}, false, true, -1, L""},
        {"date 2010-7-8", {Row(FILTERCOND_DATE, 0, L"2010-7-8")}, false, true, -1, L""},
        {"date 18.07.2010", {Row(FILTERCOND_DATE, 0, L"18.07.2010")}, false, false, 0, badDate},
        {"date with trailing text", {Row(FILTERCOND_DATE, 0, L"2010-07-18 noon")}, false, true, -1, L""},
        {"date empty", {Row(FILTERCOND_DATE, 0, L"")}, false, false, 0, badDate},
        {"permissions always", {Row(FILTERCOND_PERMISSION, 3, L"", false), Row(FILTERCOND_ATTRIBUTE, 1, L"")},
         false, true, -1, L""},
        {"bad regex without the regex check", {Row(FILTERCOND_NAME, 4, L"(")}, false, true, -1, L""},
    };
    for (const Case& c : cases) {
        // The third argument is left out, so patterns aren't checked here and the unclosed bracket
        // passes.
        const CFilterConditionsLogic::Validation result =
            CFilterConditionsLogic::ValidateConditions(c.rows, c.allowEmpty);
        EXPECT_EQ(result.ok, c.ok) << c.what;
        EXPECT_EQ(result.row, c.row) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }

    const struct {
        wxString pattern;
        bool ok;
    } patterns[] = {{L"(", false}, {L"[z-a]", false}, {wxString(L'a', 1001), false}, {L"^x.*\\.bak$", true},
                    {wxString(L'a', 1000), true}};
    for (const auto& pattern : patterns) {
        // Row 0 is valid, so a failure has to be reported as row 1, the one with the regex
        // operator 4.
        const auto result = CFilterConditionsLogic::ValidateConditions(
            {Row(FILTERCOND_NAME, 0, L"ok"), Row(FILTERCOND_PATH, 4, pattern.pattern)}, false, true);
        // Left keeps a failed expectation from printing a thousand letters.
        EXPECT_EQ(result.ok, pattern.ok) << pattern.pattern.Left(20);
        if (!pattern.ok) {
            EXPECT_EQ(result.row, 1);
            // One message serves both causes, so a pattern with a syntax error is also answered
            // with the length limit.
            EXPECT_TRUE(result.error.Contains(L"1000")) << result.error;
        }
    }
}

// Eight rows give five conditions. Rows 1 and 7 are empty and row 4 holds a date that can't be
// parsed, so they are left out; rows 0, 2, 3, 5 and 6 become conditions 0 to 4 in that order.
TEST(FilterConditionsLogic, BuildFilterFromRows) {
    // This date sits at index 3, the same place as the first date row. The result must hold the
    // row's 2010-07-18 and not this older value.
    CFilterTest storedDate;
    storedDate.type = FILTERCOND_DATE;
    storedDate.value = L"1999-01-01";
    const std::vector<CFilterTest> stored = {CFilterTest(), CFilterTest(), CFilterTest(), storedDate};
    const std::vector<CConditionRowValues> rows = {
        Row(FILTERCOND_NAME, 3, L".bak"),
        Row(FILTERCOND_PATH, 0, L""),
        Row(FILTERCOND_SIZE, 3, L"+5"),
        Row(FILTERCOND_DATE, 1, L"2010-07-18 and more"),
        Row(FILTERCOND_DATE, 1, L"18.07.2010"),
        Row(FILTERCOND_PERMISSION, 2, L"", false),
        Row(FILTERCOND_ATTRIBUTE, 1, L"", true),
        Row(FILTERCOND_SIZE, 0, L""),
    };
    const CFilterRule built = CFilterConditionsLogic::BuildFilterFromRows(stored, rows, 2);
    EXPECT_EQ(built.matchType, FILTERMATCH_NONE);
    EXPECT_TRUE(built.name.empty());
    EXPECT_TRUE(built.applyToFiles && built.applyToDirs && built.matchCase);
    ASSERT_EQ(built.conditions.size(), 5u);
    EXPECT_EQ(built.conditions[0].value, L".bak");
    EXPECT_EQ(built.conditions[0].condition, 3);
    EXPECT_EQ(built.conditions[1].type, FILTERCOND_SIZE);
    EXPECT_EQ(built.conditions[1].number, 5);
    EXPECT_EQ(built.conditions[2].date, wxDateTime(18, wxDateTime::Jul, 2010));
    EXPECT_EQ(built.conditions[2].value, L"2010-07-18 and more");
    // Rows without text store their flag twice, as the text 0 or 1 and as the same number.
    EXPECT_EQ(built.conditions[3].value, L"0");
    EXPECT_EQ(built.conditions[3].number, 0);
    EXPECT_EQ(built.conditions[4].value, L"1");
    EXPECT_EQ(built.conditions[4].number, 1);

    EXPECT_EQ(CFilterConditionsLogic::BuildFilterFromRows({}, {Row(FILTERCOND_NAME, 0, L"a")}, 7).matchType,
              FILTERMATCH_ALL);
    EXPECT_TRUE(CFilterConditionsLogic::BuildFilterFromRows({}, {Row(FILTERCOND_NAME, 0, L""),
                                                                 Row(FILTERCOND_DATE, 0, L"")}, 1)
                    .conditions.empty())
        << "only empty rows build a filter without conditions";
}

// The flags of a set belong to filters by position, so an added or deleted filter has to change
// each set at the same index. Otherwise the flags behind it would pass to the wrong filter.
TEST(FilterEditLogic, NewCopyRenameAndDeleteKeepTheSetsAligned) {
    // Read in pairs, custom is 10 01 11 00 and named is 01 01 00 11. The uneven patterns make a
    // shift by one position visible.
    CFilterRuleSet custom{L"", {true, false, true, false}, {false, true, true, false}};
    CFilterRuleSet named{L"n", {false, false, false, true}, {true, true, false, true}};
    CFilterEditLogic logic({Named(L"New filter"), Named(L"Temp"), Named(L"Foo"), Named(L"Last")}, {custom, named});

    EXPECT_EQ(logic.ProposeName(L"New filter"), L"New filter (2)");
    EXPECT_EQ(logic.ProposeName(L"Temp"), L"Temp (2)") << "copying proposes a number";
    EXPECT_EQ(logic.ProposeName(L"Fresh"), L"Fresh");
    using NameCheck = CFilterEditLogic::NameCheck;
    EXPECT_EQ(logic.CheckNewName(L""), NameCheck::empty);
    EXPECT_EQ(logic.CheckNewName(L"new FILTER"), NameCheck::duplicate);
    EXPECT_EQ(logic.CheckRename(L"Foo", L"foo"), NameCheck::duplicate) << "its own line counts, ignoring case";
    // The exact comparison has to win over the search for duplicates, which would find the
    // filter's own line and refuse the unchanged name.
    EXPECT_EQ(logic.CheckRename(L"Foo", L"Foo"), NameCheck::unchanged);
    EXPECT_EQ(logic.CheckRename(L"Foo", L"Bar"), NameCheck::ok);

    CFilterRule fresh;
    fresh.name = logic.ProposeName(L"New filter");
    EXPECT_EQ(logic.AddFilter(fresh), 4);
    EXPECT_EQ(logic.ProposeName(L"New filter"), L"New filter (3)");
    EXPECT_EQ(AllFlags(logic.Sets()), "1001110000|0101001100") << "a new filter is off in every set";

    // Removes Temp, the second pair of each set: 10 01 11 00 00 becomes 10 11 00 00.
    logic.DeleteFilter(1);
    EXPECT_EQ(Lines(logic.Lines()), "New filter|Foo|Last|New filter (2)");
    EXPECT_EQ(AllFlags(logic.Sets()), "10110000|01001100") << "the deleted filter's entries leave every set";

    logic.SetLine(1, L"Bar");
    EXPECT_EQ(logic.FindLine(L"bar"), 1);
    EXPECT_EQ(logic.FindLine(L"Foo"), -1);
}

TEST(FilterEditLogic, LocalOnlyFiltersGoOffRemotelyInEverySet) {
    CFilterEditLogic logic({Named(L"plain"), Named(L"perm", FILTERCOND_PERMISSION), Named(L"attr", FILTERCOND_ATTRIBUTE)},
                           {CFilterRuleSet{L"", {true, true, true}, {true, true, true}},
                            CFilterRuleSet{L"other", {false, true, false}, {true, true, true}}});
    // Clears the remote flag of filters 1 and 2 and leaves the local flags alone: 11 11 11 becomes
    // 11 10 10, and 01 11 01 becomes 01 10 00.
    logic.SwitchLocalOnlyOffRemotely();
    EXPECT_EQ(AllFlags(logic.Sets()), "111010|011000");
    // The list with an attribute filter offers all types, 63. The one with just a permission
    // filter offers 63 - 4 = 59, without attribute.
    EXPECT_EQ(CFilterEditLogic::OfferedTypes(logic.Filters()), 63);
    EXPECT_EQ(CFilterEditLogic::OfferedTypes({Named(L"perm", FILTERCOND_PERMISSION)}), 59);
}

TEST(FilterSetsLogic, TogglesLandInTheCustomSet) {
    CFilterSetsLogic logic({Named(L"a"), Named(L"local", FILTERCOND_PERMISSION)},
                           {CFilterRuleSet{L"", {false, false}, {false, false}},
                            CFilterRuleSet{L"named", {true, true}, {true, true}}},
                           1);
    EXPECT_EQ(Lines(logic.ChoiceLines()), "<Custom filter set>|named");
    EXPECT_TRUE(logic.RemoteChecked(0));
    EXPECT_FALSE(logic.RemoteChecked(1)) << "local-only filters never show checked remotely";

    // The arguments are the filter index, the remote side, the new state and the mirroring to the
    // other side. A refused call also leaves the named set selected.
    EXPECT_FALSE(logic.SetChecked(1, true, true, false)) << "refused remotely";
    EXPECT_EQ(logic.CurrentSet(), 1u);

    // Set 0 goes from 0000 to 0111 because it first takes over 1111 from the selected named set,
    // and then loses the local flag of filter 0.
    ASSERT_TRUE(logic.SetChecked(0, false, false, false));
    EXPECT_EQ(logic.CurrentSet(), 0u);
    EXPECT_EQ(AllFlags(logic.Sets()), "0111|1111") << "the named set is unchanged";

    ASSERT_TRUE(logic.SetChecked(0, false, true, true));
    EXPECT_EQ(Flags(logic.Sets()[0]), "1111") << "Shift mirrors the toggle";
    ASSERT_TRUE(logic.SetChecked(1, false, false, true));
    EXPECT_EQ(Flags(logic.Sets()[0]), "1100") << "no mirror for a local-only filter";

    // Selecting the named set makes the next change start from 1111 again. That is where the local
    // flag of filter 1 in 1110 comes from, as set 0 held 1100 before.
    logic.SelectSet(1);
    logic.SetAll(true, true);
    EXPECT_EQ(logic.CurrentSet(), 0u);
    EXPECT_EQ(Flags(logic.Sets()[0]), "1110") << "enable all remotely skips local-only filters";
    logic.SetAll(false, false);
    EXPECT_EQ(Flags(logic.Sets()[0]), "0100");
}

TEST(FilterSetsLogic, SaveRenameAndDeleteSets) {
    using Check = CFilterSetsLogic::SetNameCheck;
    CFilterSetsLogic logic({Named(L"a")},
                           {CFilterRuleSet{L"", {true}, {false}}, CFilterRuleSet{L"foo", {false}, {false}},
                            CFilterRuleSet{L"bar", {false}, {true}}},
                           0);
    EXPECT_EQ(logic.CheckSaveName(L""), Check::empty);
    EXPECT_EQ(logic.CheckSaveName(L"FOO"), Check::exists);
    // Names are compared without case, so FOO overwrites the set foo at index 1, and its flags go
    // from 00 to the custom set's 10.
    EXPECT_EQ(logic.SaveSet(L"FOO"), 1u);
    EXPECT_EQ(logic.Sets()[1].name, L"FOO");
    EXPECT_EQ(Flags(logic.Sets()[1]), "10");
    EXPECT_EQ(Lines(logic.ChoiceLines()), "<Custom filter set>|foo|bar") << "the line keeps its old text";
    EXPECT_EQ(logic.CurrentSet(), 1u);

    EXPECT_EQ(logic.SaveSet(L"new"), 3u);
    EXPECT_EQ(Lines(logic.ChoiceLines()), "<Custom filter set>|foo|bar|new");

    // Set 1 is named FOO by now while its line still reads foo, and the line's text counts as
    // unchanged.
    EXPECT_EQ(logic.CheckRename(1, L"foo"), Check::unchanged);
    EXPECT_EQ(logic.CheckRename(1, L""), Check::empty);
    EXPECT_EQ(logic.CheckRename(1, L"BAR"), Check::exists);
    // Taking set 1 out moves bar and new down to 1 and 2, which leaves 3 for the renamed set.
    EXPECT_EQ(logic.RenameSet(1, L"moved"), 3u) << "a new name moves the set to the end";
    EXPECT_EQ(Lines(logic.ChoiceLines()), "<Custom filter set>|bar|new|moved");
    EXPECT_EQ(Flags(logic.Sets()[3]), "10");
    // The set bar at index 1 is overwritten and set 3 goes away. Its flags change from 01 to the
    // 10 of the renamed set.
    EXPECT_EQ(logic.RenameSet(3, L"BAR"), 1u) << "the name of another set replaces that set";
    EXPECT_EQ(Lines(logic.ChoiceLines()), "<Custom filter set>|bar|new");
    EXPECT_EQ(logic.Sets()[1].name, L"BAR");
    EXPECT_EQ(Flags(logic.Sets()[1]), "10");

    logic.SelectSet(2);
    logic.DeleteSet(2);
    EXPECT_EQ(logic.CurrentSet(), 0u);
    EXPECT_EQ(Flags(logic.Sets()[0]), "10") << "the deleted set's states stay in effect";
    EXPECT_EQ(logic.Sets().size(), 2u);
}

// Tab goes through type, operator, value and remove, then to the next row, and from the last row
// to the add button; Shift+Tab goes the same way back. An empty result leaves the move to the
// toolkit, which happens at both ends of this chain and for a row that doesn't exist.
TEST(FilterConditionsLogic, TabAndShiftTabAlongTheRows) {
    using Logic = CFilterConditionsLogic;
    using Place = Logic::FocusPlace;
    constexpr bool fwd = true;
    constexpr bool back = false;
    const std::optional<Place> toolkit; // the toolkit's own tab order moves the focus
    // The add button belongs to no row, so its place is written with row 0 whatever the number of
    // rows.
    struct Case {
        int rows;
        Place from;
        bool forward;
        std::optional<Place> to;
    } const cases[] = {
        {2, {0, Logic::partType}, fwd, Place{0, Logic::partOperator}},
        {2, {0, Logic::partOperator}, fwd, Place{0, Logic::partValue}},
        {2, {0, Logic::partValue}, fwd, Place{0, Logic::partRemove}},
        {2, {0, Logic::partRemove}, fwd, Place{1, Logic::partType}},
        {2, {1, Logic::partRemove}, fwd, Place{0, Logic::partAdd}},
        {2, {0, Logic::partAdd}, fwd, toolkit},
        {2, {0, Logic::partAdd}, back, Place{1, Logic::partRemove}},
        {0, {0, Logic::partAdd}, back, toolkit},
        {2, {1, Logic::partRemove}, back, Place{1, Logic::partValue}},
        {2, {1, Logic::partValue}, back, Place{1, Logic::partOperator}},
        {2, {1, Logic::partOperator}, back, Place{1, Logic::partType}},
        {2, {1, Logic::partType}, back, Place{0, Logic::partRemove}},
        {2, {0, Logic::partType}, back, toolkit},
        {2, {2, Logic::partType}, fwd, toolkit}, // a row that is gone
    };
    for (const Case& c : cases) {
        const std::optional<Place> to = Logic::NavigationTarget(c.rows, c.from, c.forward);
        EXPECT_EQ(to.has_value(), c.to.has_value()) << c.from.row << "/" << c.from.part << " " << c.forward;
        // Both places must exist before they are dereferenced. If just one does, the expectation
        // above has already failed.
        if (to && c.to) {
            EXPECT_TRUE(*to == *c.to) << c.from.row << "/" << c.from.part << " " << c.forward << " went to "
                                      << to->row << "/" << to->part;
        }
    }
}

} // namespace filterdialogslogic_test
