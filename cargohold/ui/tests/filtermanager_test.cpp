/*
 * Checks filter rules by themselves and the shared store that CFilterManager objects query. The
 * rule tests build conditions by hand and call Matches with an entry's name, path, kind, size,
 * attributes and date. The store tests install filters and sets through a static call, and a
 * manager object created earlier answers from whatever was installed last. The on/off switch is
 * shared in the same way, so a test that turns filtering off turns it on again.
 */
#include "filtermanager.h"

#include <gtest/gtest.h>

namespace {

// Text conditions compare with value, while size, attribute and permission conditions use number.
// Dates have a field of their own that the caller fills in afterwards.
CFilterTest Cond(int type, int condition, const wxString& value = wxString(), std::int64_t number = 0) {
    CFilterTest test;
    test.type = type;
    test.condition = condition;
    test.value = value;
    test.number = number;
    return test;
}

// Regular expressions are not compiled here; a rule with a regex condition matches nothing until
// CompileRegexes has run on it.
CFilterRule Rule(const wxString& name, std::vector<CFilterTest> conditions, int matchType = FILTERMATCH_ALL,
                 bool matchCase = true) {
    CFilterRule rule;
    rule.name = name;
    rule.conditions = std::move(conditions);
    rule.matchType = matchType;
    rule.matchCase = matchCase;
    return rule;
}

// Every test starts from an empty store and leaves one behind for the rest of the suite.
class FilterStore : public ::testing::Test {
protected:
    void SetUp() override { CFilterManager::InstallFilters({}, {}); }
    void TearDown() override { CFilterManager::InstallFilters({}, {}); }
};

} // namespace

TEST_F(FilterStore, EmptyStoreHidesNothing) {
    CFilterManager filters;
    EXPECT_FALSE(filters.IsItemFiltered(L"a.o", L"/tmp/", false, 10, true, 0644, nullptr));
    EXPECT_FALSE(filters.HasEnabledFilters(true));
    EXPECT_TRUE(filters.LocalAndRemoteFiltersEqual());
    EXPECT_TRUE(filters.CollectActiveFilters(true).empty());
    // With no filter enabled there is nothing to switch off, so the toggle is refused and the
    // switch stays as it was.
    EXPECT_FALSE(filters.ToggleFiltering());
    EXPECT_FALSE(CFilterManager::IsSwitchedOff());
}

TEST(FilterRule, MatchesByConditionTable) {
    // The entry is dated noon and the conditions hold midnight of the same day. Equals must match
    // and after must not, although 12:00 is later than 00:00, so the time of day does not count.
    wxDateTime noon(15, wxDateTime::Mar, 2024, 12, 0, 0);
    wxDateTime day(15, wxDateTime::Mar, 2024);
    CFilterTest dateEquals = Cond(FILTERCOND_DATE, 1);
    dateEquals.date = day;
    CFilterTest dateAfter = Cond(FILTERCOND_DATE, 3);
    dateAfter.date = day;

    struct Row {
        const char* what;
        CFilterRule rule;
        wxString name;
        wxString path;
        bool isDir;
        std::int64_t size;
        int attributes;
        const wxDateTime* date;
        bool expected;
    };
    // The second argument of Cond is an operator index whose meaning depends on the type. For
    // text, 0 is contains, 1 equals, 2 begins with, 3 ends with and 5 does not contain; for sizes,
    // 0 is greater and 3 less, both strict. For permissions it is a bit position counted from
    // owner read, and number is the wanted state: in 0664 position 4 is group write, which is set.
    // A size or attributes of -1 mean unknown. A skipped condition neither matches nor fails, so
    // "all" is true and "any" false when nothing else is left.
    const std::vector<Row> rows = {
        {"contains", Rule(L"r", {Cond(FILTERCOND_NAME, 0, L"bak")}), L"x.bak~", L"/", false, 1, 0, nullptr, true},
        {"equals needs same length", Rule(L"r", {Cond(FILTERCOND_NAME, 1, L"core")}), L"core2", L"/", false, 1, 0,
         nullptr, false},
        {"begins with, shorter text", Rule(L"r", {Cond(FILTERCOND_NAME, 2, L"abc")}), L"ab", L"/", false, 1, 0,
         nullptr, false},
        {"ends with", Rule(L"r", {Cond(FILTERCOND_NAME, 3, L".o")}), L"main.o", L"/", false, 1, 0, nullptr, true},
        {"ends with, shorter text", Rule(L"r", {Cond(FILTERCOND_NAME, 3, L"main.o")}), L".o", L"/", false, 1, 0,
         nullptr, false},
        {"does not contain", Rule(L"r", {Cond(FILTERCOND_NAME, 5, L"x")}), L"abc", L"/", false, 1, 0, nullptr,
         true},
        {"unknown operator", Rule(L"r", {Cond(FILTERCOND_NAME, 9, L"x")}), L"x", L"/", false, 1, 0, nullptr, false},
        {"case off contains", Rule(L"r", {Cond(FILTERCOND_NAME, 0, L"ABC")}, FILTERMATCH_ALL, false), L"xabcx",
         L"/", false, 1, 0, nullptr, true},
        {"case on contains", Rule(L"r", {Cond(FILTERCOND_NAME, 0, L"ABC")}), L"xabcx", L"/", false, 1, 0, nullptr,
         false},
        {"empty value contains", Rule(L"r", {Cond(FILTERCOND_NAME, 0)}), L"a", L"/", false, 1, 0, nullptr, true},
        {"empty value does not contain", Rule(L"r", {Cond(FILTERCOND_NAME, 5)}), L"a", L"/", false, 1, 0, nullptr,
         false},
        {"empty value equals only empty", Rule(L"r", {Cond(FILTERCOND_NAME, 1)}), L"a", L"/", false, 1, 0, nullptr,
         false},
        {"path condition", Rule(L"r", {Cond(FILTERCOND_PATH, 2, L"/home/")}), L"a", L"/home/me/", false, 1, 0,
         nullptr, true},
        {"size greater", Rule(L"r", {Cond(FILTERCOND_SIZE, 0, L"", 1000)}), L"a", L"/", false, 1001, 0, nullptr,
         true},
        {"size less", Rule(L"r", {Cond(FILTERCOND_SIZE, 3, L"", 1000)}), L"a", L"/", false, 1000, 0, nullptr,
         false},
        {"unknown size skipped under all", Rule(L"r", {Cond(FILTERCOND_SIZE, 0, L"", 1000)}), L"d", L"/", true, -1,
         0, nullptr, true},
        {"unknown size skipped under any", Rule(L"r", {Cond(FILTERCOND_SIZE, 0, L"", 1000)}, FILTERMATCH_ANY), L"d",
         L"/", true, -1, 0, nullptr, false},
        {"attribute under all", Rule(L"r", {Cond(FILTERCOND_ATTRIBUTE, 3, L"", 1)}), L"a", L"/", false, 1, 0644,
         nullptr, true},
        {"attribute under none", Rule(L"r", {Cond(FILTERCOND_ATTRIBUTE, 3, L"", 1)}, FILTERMATCH_NONE), L"a", L"/",
         false, 1, 0644, nullptr, true},
        {"attribute under any", Rule(L"r", {Cond(FILTERCOND_ATTRIBUTE, 3, L"", 1)}, FILTERMATCH_ANY), L"a", L"/",
         false, 1, 0644, nullptr, false},
        {"group write set", Rule(L"r", {Cond(FILTERCOND_PERMISSION, 4, L"", 1)}), L"a", L"/", false, 1, 0664,
         nullptr, true},
        {"remote entry: unset matches", Rule(L"r", {Cond(FILTERCOND_PERMISSION, 0, L"", 0)}), L"a", L"/", false, 1,
         0, nullptr, true},
        {"remote entry: set does not", Rule(L"r", {Cond(FILTERCOND_PERMISSION, 0, L"", 1)}), L"a", L"/", false, 1,
         0, nullptr, false},
        {"permission index past 8 is clear", Rule(L"r", {Cond(FILTERCOND_PERMISSION, 9, L"", 0)}), L"a", L"/",
         false, 1, 0777, nullptr, true},
        {"permissions unknown skipped", Rule(L"r", {Cond(FILTERCOND_PERMISSION, 0, L"", 1)}, FILTERMATCH_ANY), L"a",
         L"/", false, 1, -1, nullptr, false},
        {"date equals the day", Rule(L"r", {dateEquals}), L"a", L"/", false, 1, 0, &noon, true},
        {"date after", Rule(L"r", {dateAfter}), L"a", L"/", false, 1, 0, &noon, false},
        {"no date is a non-match", Rule(L"r", {dateEquals}, FILTERMATCH_NONE), L"a", L"/", false, 1, 0, nullptr,
         true},
        {"none: one match fails", Rule(L"r", {Cond(FILTERCOND_NAME, 0, L"a")}, FILTERMATCH_NONE), L"a", L"/", false,
         1, 0, nullptr, false},
        {"all: every condition", Rule(L"r", {Cond(FILTERCOND_NAME, 0, L"a"), Cond(FILTERCOND_NAME, 0, L"b")}),
         L"ab", L"/", false, 1, 0, nullptr, true},
        {"all: one fails", Rule(L"r", {Cond(FILTERCOND_NAME, 0, L"a"), Cond(FILTERCOND_NAME, 0, L"z")}), L"ab",
         L"/", false, 1, 0, nullptr, false},
        {"unknown type", Rule(L"r", {Cond(64, 0)}), L"a", L"/", false, 1, 0, nullptr, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.rule.Matches(row.name, row.path, row.isDir, row.size, row.attributes, row.date),
                  row.expected)
            << row.what;

    // Containing the empty text is true for any name, so applyToDirs alone decides the two results
    // below.
    CFilterRule filesOnly = Rule(L"r", {Cond(FILTERCOND_NAME, 0)});
    filesOnly.applyToDirs = false;
    EXPECT_FALSE(filesOnly.Matches(L"d", L"/", true, -1, 0755, nullptr));
    EXPECT_TRUE(filesOnly.Matches(L"f", L"/", false, 1, 0644, nullptr));
}

TEST(FilterRule, RegexesAreCaseSensitiveAndStopAtTheFirstInvalidOne) {
    CFilterRule rule = Rule(L"r", {Cond(FILTERCOND_NAME, 4, L"abc")}, FILTERMATCH_ALL, false);
    // An uncompiled expression counts as a non-match and raises no error.
    EXPECT_FALSE(rule.Matches(L"abc", L"/", false, 1, 0, nullptr)) << "not compiled yet";
    ASSERT_TRUE(rule.CompileRegexes());
    EXPECT_TRUE(rule.Matches(L"xabcx", L"/", false, 1, 0, nullptr));
    EXPECT_FALSE(rule.Matches(L"ABC", L"/", false, 1, 0, nullptr)) << "match case off does not reach regexes";

    // The second expression is valid and would match "x" under "any", so the failed match below
    // shows that it was left uncompiled.
    CFilterRule broken =
        Rule(L"b", {Cond(FILTERCOND_NAME, 4, L"(unclosed"), Cond(FILTERCOND_NAME, 4, L"x")}, FILTERMATCH_ANY);
    EXPECT_FALSE(broken.CompileRegexes());
    EXPECT_FALSE(broken.conditions[1].regex) << "conditions after the invalid one are not compiled";
    EXPECT_FALSE(broken.Matches(L"x", L"/", false, 1, 0, nullptr));

    EXPECT_TRUE(rule.IsLocalOnly() == false);
    // One permission condition is enough to make a rule local only.
    EXPECT_TRUE(Rule(L"p", {Cond(FILTERCOND_PERMISSION, 0)}).IsLocalOnly());
}

TEST_F(FilterStore, QueriesFollowTheCurrentSetAndTheSwitch) {
    CFilterRule objects = Rule(L"Object files", {Cond(FILTERCOND_NAME, 3, L".o")});
    CFilterRule hidden = Rule(L"Hidden", {Cond(FILTERCOND_NAME, 2, L".")});
    hidden.applyToFiles = false;
    // Each set holds one local and one remote flag per filter, in filter order. Here "Object
    // files" is on for both sides and "Hidden" for the remote side alone.
    CFilterRuleSet custom{L"", {true, false}, {true, true}};
    CFilterRuleSet named{L"Only hidden", {false, true}, {false, true}};
    // One flag for two filters does not fit, so this set is dropped at installation and index 2
    // does not exist afterwards.
    CFilterRuleSet wrongSize{L"Dropped", {true}, {true}};
    // Without a third argument set 0 is the current one.
    CFilterManager::InstallFilters({objects, hidden}, {custom, named, wrongSize});

    CFilterManager filters;
    EXPECT_TRUE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr));
    EXPECT_FALSE(filters.IsItemFiltered(L".git", L"/src/", true, -1, true, 0755, nullptr)) << "off locally";
    EXPECT_TRUE(filters.IsItemFiltered(L".git", L"/src/", true, -1, false, 0, nullptr));
    EXPECT_FALSE(filters.IsItemFiltered(L".profile", L"/home/", false, 10, false, 0, nullptr)) << "dirs only";
    ASSERT_EQ(filters.CollectActiveFilters(true).size(), 1u);
    EXPECT_EQ(filters.CollectActiveFilters(true)[0].name, L"Object files");
    EXPECT_EQ(filters.CollectActiveFilters(false).size(), 2u);
    // The static matcher works on a collected list and needs no manager object. The list holds
    // both remote filters, and "Hidden" is the one that hits the directory.
    EXPECT_TRUE(CFilterManager::MatchesAnyFilter(filters.CollectActiveFilters(false), L".git", L"/", true, -1, 0,
                                                 nullptr));
    EXPECT_TRUE(filters.HasEnabledFilters());
    EXPECT_FALSE(filters.LocalAndRemoteFiltersEqual());

    // The toggle returns true when it really flipped the switch. While it is off, no item is
    // filtered and no active filters are collected, but the sets keep their flags.
    ASSERT_TRUE(filters.ToggleFiltering());
    EXPECT_FALSE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr));
    EXPECT_TRUE(filters.CollectActiveFilters(false).empty());
    EXPECT_FALSE(filters.HasEnabledFilters(false));
    // The argument true asks about the flags of the current set regardless of the switch; false
    // takes the switch into account.
    EXPECT_TRUE(filters.HasEnabledFilters(true));
    EXPECT_FALSE(filters.LocalAndRemoteFiltersEqual()) << "the switch is not consulted";
    // Flipped back before the next sets are installed, so that the checks below start with
    // filtering on.
    ASSERT_TRUE(filters.ToggleFiltering());
    EXPECT_FALSE(CFilterManager::IsSwitchedOff());

    // Set 1 has "Hidden" on for both sides and "Object files" off, so the results for "a.o" and
    // the local ".git" are the reverse of those for set 0. The manager created before this call
    // sees the change.
    CFilterManager::InstallFilters({objects, hidden}, {custom, named, wrongSize}, 1);
    EXPECT_FALSE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr));
    EXPECT_TRUE(filters.IsItemFiltered(L".git", L"/src/", true, -1, true, 0755, nullptr));
    EXPECT_TRUE(filters.LocalAndRemoteFiltersEqual());

    CFilterManager::InstallFilters({objects, hidden}, {custom, named, wrongSize}, 2);
    EXPECT_TRUE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr))
        << "a set that was dropped falls back to set 0";

    CFilterManager::InstallFilters({objects}, {});
    EXPECT_FALSE(filters.HasEnabledFilters(true)) << "without sets an all-disabled one is added";
    // The added set has nothing enabled, so the toggle is refused just as with an empty store.
    EXPECT_FALSE(filters.ToggleFiltering());
}
