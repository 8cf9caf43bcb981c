/*
 * Tests how filters hide entries: matching a single rule, querying the store behind
 * CFilterManager, and reading and writing that store as filters.xml. The store is static, so a
 * manager object made before InstallFilters or ReloadFilters answers from the new contents, and
 * both fixtures empty it afterwards to keep tests apart. Rules matched on their own are built in
 * code, and one with a regex needs CompileRegexes before Matches can find anything. The file tests
 * put XML together from small pieces, reload it and compare what was kept.
 */
#include "filters/filtermanager.h"

#include "uitestsupport.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace filtermanager_test {

namespace {

// number is given separately and isn't parsed from value. Size, attribute and permission
// conditions work with number, so their value can stay empty, while name and path conditions use
// value. A date is set on the result by the caller.
CFilterTest Cond(int type, int condition, const wxString& value = wxString(), std::int64_t number = 0) {
    CFilterTest test;
    test.type = type;
    test.condition = condition;
    test.value = value;
    test.number = number;
    return test;
}

// Patterns aren't compiled here, so a test that matches a regex condition directly has to call
// CompileRegexes on the result first.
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
    // The arguments after the path are the directory flag, the size, the local side, the
    // permission bits and the date.
    EXPECT_FALSE(filters.IsItemFiltered(L"a.o", L"/tmp/", false, 10, true, 0644, nullptr));
    EXPECT_FALSE(filters.HasEnabledFilters(true));
    EXPECT_TRUE(filters.LocalAndRemoteFiltersEqual());
    EXPECT_TRUE(filters.CollectActiveFilters(true).empty());
    // With no filter enabled there is nothing to switch off, so the call returns false and the
    // switch stays as it was.
    EXPECT_FALSE(filters.ToggleFiltering());
    EXPECT_FALSE(CFilterManager::IsSwitchedOff());
}

// Conditions that can't be judged are skipped, and if none is left, all and none give a match
// while any doesn't. That is why the three attribute rows expect true, true and false. A failed
// condition is different from a skipped one: the unknown type makes its rule fail under all.
TEST(FilterRule, MatchesByConditionTable) {
    // The entry is dated noon and the conditions hold midnight of the same day. Equality must
    // ignore the time, and a later hour on that day must not count as after.
    wxDateTime noon(15, wxDateTime::Mar, 2024, 12, 0, 0);
    wxDateTime day(15, wxDateTime::Mar, 2024);
    CFilterTest dateEquals = Cond(FILTERCOND_DATE, 1);
    dateEquals.date = day;
    CFilterTest dateAfter = Cond(FILTERCOND_DATE, 3);
    dateAfter.date = day;

    // Size -1 and attributes -1 stand for unknown values, and a null date for an entry without
    // one. Attributes 0 is not unknown: it has no permission bit set, so a condition that asks for
    // an unset bit matches.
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
    // Name operators are 0 contains, 1 equals, 2 begins with, 3 ends with, 4 regex and 5 does not
    // contain. For size, 0 is greater and 3 is less, both strict, so 1000 isn't less than 1000. A
    // permission operator is the index of a bit counted from the owner's read bit: 4 is group
    // write, 0020, which 0664 contains. The condition's number tells if that bit must be set or
    // clear.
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

    // An empty value with the operator contains matches any name, so applyToDirs alone decides
    // between the two calls.
    CFilterRule filesOnly = Rule(L"r", {Cond(FILTERCOND_NAME, 0)});
    filesOnly.applyToDirs = false;
    EXPECT_FALSE(filesOnly.Matches(L"d", L"/", true, -1, 0755, nullptr));
    EXPECT_TRUE(filesOnly.Matches(L"f", L"/", false, 1, 0644, nullptr));
}

TEST(FilterRule, RegexesAreCaseSensitiveAndOneBadPatternSparesTheOthers) {
    // The last argument turns match case off, which is what makes the ABC check below meaningful.
    CFilterRule rule = Rule(L"r", {Cond(FILTERCOND_NAME, 4, L"abc")}, FILTERMATCH_ALL, false);
    EXPECT_FALSE(rule.Matches(L"abc", L"/", false, 1, 0, nullptr)) << "not compiled yet";
    ASSERT_TRUE(rule.CompileRegexes());
    EXPECT_TRUE(rule.Matches(L"xabcx", L"/", false, 1, 0, nullptr));
    EXPECT_FALSE(rule.Matches(L"ABC", L"/", false, 1, 0, nullptr)) << "match case off does not reach regexes";

    // The rule needs just one matching condition, so the path pattern can decide alone.
    // CompileRegexes reports the failure but goes on past the bad pattern; stopping there would
    // disable the path condition as well.
    CFilterRule broken =
        Rule(L"b", {Cond(FILTERCOND_NAME, 4, L"(unclosed"), Cond(FILTERCOND_PATH, 4, L"^/x")}, FILTERMATCH_ANY);
    EXPECT_FALSE(broken.CompileRegexes());
    EXPECT_FALSE(broken.conditions[0].regex);
    EXPECT_TRUE(broken.conditions[1].regex) << "the condition after the invalid one is still compiled";
    // The name equals the broken pattern letter for letter, so a fallback to comparing plain text
    // would show up here.
    EXPECT_FALSE(broken.Matches(L"(unclosed", L"/", false, 1, 0, nullptr));
    EXPECT_TRUE(broken.Matches(L"a", L"/x/y", false, 1, 0, nullptr));

    EXPECT_FALSE(rule.IsLocalOnly());
    EXPECT_TRUE(Rule(L"p", {Cond(FILTERCOND_PERMISSION, 0)}).IsLocalOnly());
    EXPECT_TRUE(Rule(L"a", {Cond(FILTERCOND_ATTRIBUTE, 0)}).IsLocalOnly());
}

// CompileFilterRegex returns null for a pattern it refuses, be it for its syntax or its length.
// The limit itself is still allowed, and nested repetition and forty levels of groups are not
// grounds for refusal.
TEST(FilterRule, PatternsAreBounded) {
    struct Row {
        const char* what;
        wxString pattern;
        bool usable;
    };
    const std::vector<Row> rows = {
        {"plain", L"\\.bak$", true},
        {"bad bracket", L"[a-", false},
        {"bad repetition", L"*x", false},
        {"empty group", L"()", true},
        {"at the limit", wxString(L'a', kMaxFilterRegexLength), true},
        {"one past the limit", wxString(L'a', kMaxFilterRegexLength + 1), false},
        {"nested repetition", L"^(a+)+$", true},
        {"deep nesting", wxString(L'(', 40) + L"x" + wxString(L')', 40), true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CompileFilterRegex(row.pattern) != nullptr, row.usable) << row.what;

    // A nested repetition over a long non-matching name answers, without a runaway search.
    CFilterRule nested = Rule(L"n", {Cond(FILTERCOND_NAME, 4, L"^(a+)+$")});
    ASSERT_TRUE(nested.CompileRegexes());
    // Forty letters can be split into groups in 2^39 ways, and the final b makes each of them
    // fail. A matcher that tried them one by one would hang the test.
    EXPECT_FALSE(nested.Matches(wxString(L'a', 40) + L"b", L"/", false, 1, 0, nullptr));
    EXPECT_TRUE(nested.Matches(wxString(L'a', 40), L"/", false, 1, 0, nullptr));

    // The name below is the same 1001 letters, so the pattern would match if it had been compiled.
    // The false result shows that the length check also holds for rules.
    CFilterRule tooLong = Rule(L"l", {Cond(FILTERCOND_NAME, 4, wxString(L'a', 1001))});
    EXPECT_FALSE(tooLong.CompileRegexes());
    EXPECT_FALSE(tooLong.Matches(wxString(L'a', 1001), L"/", false, 1, 0, nullptr));
}

// The date is read from the start of the text and the rest is ignored. Month and day may lack a
// leading zero, but another order, an impossible date or no text is refused.
TEST(FilterRule, DatesIgnoreTextAfterThem) {
    struct Row {
        const wchar_t* text;
        bool ok;
        int year, month, day;
    } const rows[] = {
        {L"2010-07-18", true, 2010, 7, 18},   {L"2010-7-8", true, 2010, 7, 8}, {L"2010-07-18 and more", true, 2010, 7, 18},
        {L"18.07.2010", false, 0, 0, 0},      {L"2010-13-45", false, 0, 0, 0}, {L"", false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        wxDateTime date;
        EXPECT_EQ(ParseFilterDate(row.text, date), row.ok) << row.text;
        // The numbers of a refused row are just zeros to fill the table, so they must not be
        // compared.
        if (!row.ok)
            continue;
        EXPECT_EQ(date.GetYear(), row.year) << row.text;
        // wxDateTime counts months from 0, so July is 6 and needs the added 1.
        EXPECT_EQ(date.GetMonth() + 1, row.month) << row.text;
        EXPECT_EQ(date.GetDay(), row.day) << row.text;
        // The result is the start of the day, which lets dates be compared by day.
        EXPECT_EQ(date.GetHour(), 0) << row.text;
    }
}

// In pairs of local and remote, the custom set is 11 for object files and 01 for hidden ones, and
// the named set is 00 and 11. The third set has one pair for two filters, so InstallFilters drops
// it and keeps to sets with one pair for each filter.
TEST_F(FilterStore, QueriesFollowTheCurrentSetAndTheSwitch) {
    CFilterRule objects = Rule(L"Object files", {Cond(FILTERCOND_NAME, 3, L".o")});
    CFilterRule hidden = Rule(L"Hidden", {Cond(FILTERCOND_NAME, 2, L".")});
    hidden.applyToFiles = false;
    CFilterRuleSet custom{L"", {true, false}, {true, true}};
    CFilterRuleSet named{L"Only hidden", {false, true}, {false, true}};
    CFilterRuleSet wrongSize{L"Dropped", {true}, {true}};
    CFilterManager::InstallFilters({objects, hidden}, {custom, named, wrongSize});

    CFilterManager filters;
    EXPECT_TRUE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr));
    // The hidden filter has the flags 01, so the same directory shows on the local side and is
    // hidden on the remote side in the next call.
    EXPECT_FALSE(filters.IsItemFiltered(L".git", L"/src/", true, -1, true, 0755, nullptr)) << "off locally";
    EXPECT_TRUE(filters.IsItemFiltered(L".git", L"/src/", true, -1, false, 0, nullptr));
    EXPECT_FALSE(filters.IsItemFiltered(L".profile", L"/home/", false, 10, false, 0, nullptr)) << "dirs only";
    ASSERT_EQ(filters.CollectActiveFilters(true).size(), 1u);
    EXPECT_EQ(filters.CollectActiveFilters(true)[0].name, L"Object files");
    EXPECT_EQ(filters.CollectActiveFilters(false).size(), 2u);
    // MatchesAnyFilter is static and works on the list it is given, so a collected list can be
    // used for many entries without going back to the store.
    EXPECT_TRUE(CFilterManager::MatchesAnyFilter(filters.CollectActiveFilters(false), L".git", L"/", true, -1, 0,
                                                 nullptr));
    EXPECT_TRUE(filters.HasEnabledFilters());
    EXPECT_FALSE(filters.LocalAndRemoteFiltersEqual());

    ASSERT_TRUE(filters.ToggleFiltering());
    EXPECT_FALSE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr));
    EXPECT_TRUE(filters.CollectActiveFilters(false).empty());
    // The argument tells if the switch is to be ignored. With false a switched-off store has no
    // enabled filters; with true the flags of the set still count, and the answer is yes.
    EXPECT_FALSE(filters.HasEnabledFilters(false));
    EXPECT_TRUE(filters.HasEnabledFilters(true));
    EXPECT_FALSE(filters.LocalAndRemoteFiltersEqual()) << "the switch is not consulted";
    // Filtering has to be on again here, because the expectations below are about the choice of
    // set and not about the switch.
    ASSERT_TRUE(filters.ToggleFiltering());
    EXPECT_FALSE(CFilterManager::IsSwitchedOff());

    // Set 1 has the same flags on both sides, 00 and 11. So the sides now compare as equal, the
    // object file shows and the hidden directory is filtered locally too.
    CFilterManager::InstallFilters({objects, hidden}, {custom, named, wrongSize}, 1);
    EXPECT_FALSE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr));
    EXPECT_TRUE(filters.IsItemFiltered(L".git", L"/src/", true, -1, true, 0755, nullptr));
    EXPECT_TRUE(filters.LocalAndRemoteFiltersEqual());

    // Two sets remain after the third is dropped, so index 2 is out of range.
    CFilterManager::InstallFilters({objects, hidden}, {custom, named, wrongSize}, 2);
    EXPECT_TRUE(filters.IsItemFiltered(L"a.o", L"/src/", false, 10, true, 0644, nullptr))
        << "a set that was dropped falls back to set 0";

    // The store never stays without a set, so set 0 can be read even after an empty list was
    // installed. The added set has its flags off, which leaves nothing to toggle.
    CFilterManager::InstallFilters({objects}, {});
    EXPECT_FALSE(filters.HasEnabledFilters(true)) << "without sets an all-disabled one is added";
    EXPECT_FALSE(filters.ToggleFiltering());
}

namespace {

// A settings directory of its own; the filter store is read from it anew in each test.
class FiltersFile : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        // The resources directory is static too. Setting it here keeps one chosen by another test
        // from supplying default filters.
        CFilterManager::SetResourcesDir(wxString());
    }
    // Clears the static state first and lets the base class go last, the reverse of the order in
    // SetUp.
    void TearDown() override {
        CFilterManager::SetResourcesDir(wxString());
        CFilterManager::InstallFilters({}, {});
        CSettingsTest::TearDown();
    }

    std::string File() const { return SettingsDir() + "/filters.xml"; }
    // Puts the body inside the root element, so callers pass the root's children. Text goes in as
    // it is, so a name or value with markup characters would have to be escaped by the caller.
    void Write(const std::string& body) {
        WriteFileText(File(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Wharfside3>" + body + "</Wharfside3>\n");
    }
    // rest goes between ApplyToDirs and MatchCase and replaces the default match type, so a test
    // can pass another one.
    static std::string Filter(const std::string& name, const std::string& conditions,
                              const std::string& rest = "<MatchType>All</MatchType>") {
        return "<Filter><Name>" + name + "</Name><ApplyToFiles>1</ApplyToFiles><ApplyToDirs>1</ApplyToDirs>" + rest +
               "<MatchCase>1</MatchCase><Conditions>" + conditions + "</Conditions></Filter>";
    }
    // The operator's element has the same name as the condition's own element and is nested in it.
    // An empty type leaves the Type element out, for the case of a condition that doesn't tell its
    // type.
    static std::string Condition(const std::string& type, const std::string& condition, const std::string& value) {
        std::string text = "<Condition>";
        if (!type.empty())
            text += "<Type>" + type + "</Type>";
        return text + "<Condition>" + condition + "</Condition><Value>" + value + "</Value></Condition>";
    }
    // Takes the flags in pairs, local and then remote, and writes one item for each: 101011 gives
    // the items 10, 10 and 11. A single digit left at the end is ignored. An empty name leaves the
    // Name element out, as the custom set has it in the file.
    static std::string Set(const std::string& name, const std::string& flags) {
        std::string text = "<Set>";
        if (!name.empty())
            text += "<Name>" + name + "</Name>";
        for (std::size_t i = 0; i + 1 < flags.size(); i += 2)
            text += std::string("<Item><Local>") + flags[i] + "</Local><Remote>" + flags[i + 1] + "</Remote></Item>";
        return text + "</Set>";
    }
};

// Keeps the stored order and any repeated names, so one string shows which filters were kept and
// where.
std::string Names(const std::vector<CFilterRule>& filters) {
    std::string joined;
    for (const CFilterRule& filter : filters)
        joined += (joined.empty() ? "" : "|") + filter.name.ToStdString(wxConvUTF8);
    return joined;
}

// Writes the digits in the order in which Set reads them, so flags that survive loading come back
// as the same text.
std::string Flags(const CFilterRuleSet& set) {
    std::string text;
    for (std::size_t i = 0; i < set.local.size(); ++i)
        text += std::string(set.local[i] ? "1" : "0") + (set.remote[i] ? "1" : "0");
    return text;
}

} // namespace

// A missing file isn't an error. Reloading leaves no filters and one set, reports nothing and
// writes a document with its root element.
TEST_F(FiltersFile, NoFileAndNoDefaultsGiveAnEmptyStoreAndAnEmptyDocument) {
    CFilterManager::ReloadFilters();
    EXPECT_TRUE(CFilterManager::GetFilters().empty());
    ASSERT_EQ(CFilterManager::GetSets().size(), 1u);
    EXPECT_TRUE(FileExists(File()));
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3"), 1);
    EXPECT_TRUE(m_reporter.messages.empty());
}

// Goes through three stages that depend on each other: the default file is copied when the user
// has none, the user's copy then wins over a changed default, and the project's own default file
// is read after that copy is removed.
TEST_F(FiltersFile, TheDefaultFileIsCopiedOnTheFirstRun) {
    const std::string resources = m_temp.Path() + "/resources/";
    std::filesystem::create_directories(resources);
    WriteFileText(resources + "defaultfilters.xml",
                  "<Wharfside3><Filters>" + Filter("Backups", Condition("0", "3", ".bak")) +
                      "</Filters><Sets Current=\"0\">" + Set("", "10") + "</Sets></Wharfside3>");
    CFilterManager::SetResourcesDir(wxString::FromUTF8(resources.c_str()));
    CFilterManager::ReloadFilters();
    EXPECT_EQ(Names(CFilterManager::GetFilters()), "Backups");
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Filters/Filter[Name='Backups']"), 1);
    CFilterManager filters;
    // The filter works on the local side because the default file's set has the flags 10, so the
    // sets are taken over along with the filters.
    EXPECT_TRUE(filters.IsItemFiltered(L"x.bak", L"/", false, 1, true, 0644, nullptr));

    // Once the user has a file, the default one is not read again.
    WriteFileText(resources + "defaultfilters.xml", "<Wharfside3><Filters>" +
                                                        Filter("Other", Condition("0", "0", "x")) + "</Filters></Wharfside3>");
    CFilterManager::ReloadFilters();
    EXPECT_EQ(Names(CFilterManager::GetFilters()), "Backups");

    // And the shipped file reads whole.
    std::filesystem::remove(File());
    // The user's file was just removed. With it still in place, the reload would not look at the
    // new directory and would find Backups again.
    CFilterManager::SetResourcesDir(wxString::FromUTF8(RESOURCES_DIR "/"));
    CFilterManager::ReloadFilters();
    EXPECT_EQ(CFilterManager::GetFilters().size(), 4u);
    EXPECT_EQ(CFilterManager::GetSets().size(), 1u);
    // The shipped filters are all switched off on both sides, so nothing is hidden until one is
    // enabled.
    EXPECT_FALSE(CFilterManager().HasEnabledFilters(true));
}

// The file numbers types from 0 to 5 as name, size, attribute, permission, path and date, and a
// missing type counts as name. For size, the operators 2 and 3 are swapped against those in
// memory: 2 with the value 100 is loaded as 3, less than, and 3 with the value 7 as 2, not equal.
TEST_F(FiltersFile, ConditionsReadByTheFileNumbering) {
    // Nine of the thirteen conditions stay; the types 6 and -1, the empty name and the impossible
    // date are dropped. A filter goes too if it has no name, no conditions or none that could be
    // kept. The second filter called any stays, so names can repeat, and the unknown match type is
    // read as all.
    Write("<Filters>" +
          Filter("all kinds", Condition("0", "3", ".bak") + Condition("1", "2", "100") + Condition("1", "3", "7") +
                                  Condition("2", "3", "1") + Condition("3", "4", "0") + Condition("4", "0", "/tmp") +
                                  Condition("5", "0", "2010-07-18 trailing") + Condition("", "1", "untyped") +
                                  Condition("6", "0", "x") + Condition("-1", "0", "x") + Condition("0", "0", "") +
                                  Condition("5", "0", "2010-13-45") + Condition("1", "0", " +12abc")) +
          Filter("only dropped", Condition("5", "1", "bad date")) + Filter("", Condition("0", "0", "x")) +
          "<Filter><Name>no conditions</Name></Filter>" +
          Filter("any", Condition("0", "0", "y"), "<MatchType>Any</MatchType>") +
          Filter("none", Condition("0", "0", "y"), "<MatchType>None</MatchType>") +
          Filter("other", Condition("0", "0", "y"), "<MatchType>Some</MatchType>") + Filter("any", Condition("0", "1", "dup")) +
          "</Filters>");
    CFilterManager::ReloadFilters();
    const std::vector<CFilterRule>& filters = CFilterManager::GetFilters();
    ASSERT_EQ(Names(filters), "all kinds|any|none|other|any");
    EXPECT_EQ(filters[1].matchType, FILTERMATCH_ANY);
    EXPECT_EQ(filters[2].matchType, FILTERMATCH_NONE);
    EXPECT_EQ(filters[3].matchType, FILTERMATCH_ALL);

    // The last row shows how loosely a size is read from the file: a blank and a sign may come
    // first, and the letters after 12 are ignored while the text is kept whole. The dialog's
    // validation refuses such input.
    struct Expected {
        int type;
        int condition;
        const wchar_t* value;
        std::int64_t number;
    } const expected[] = {
        {FILTERCOND_NAME, 3, L".bak", 0},       {FILTERCOND_SIZE, 3, L"100", 100},   {FILTERCOND_SIZE, 2, L"7", 7},
        {FILTERCOND_ATTRIBUTE, 3, L"1", 1},     {FILTERCOND_PERMISSION, 4, L"0", 0}, {FILTERCOND_PATH, 0, L"/tmp", 0},
        {FILTERCOND_DATE, 0, L"2010-07-18 trailing", 0}, {FILTERCOND_NAME, 1, L"untyped", 0},
        {FILTERCOND_SIZE, 0, L" +12abc", 12},
    };
    const std::vector<CFilterTest>& conditions = filters[0].conditions;
    // The loop below uses one index for both lists, so a difference in length has to end the test
    // here.
    ASSERT_EQ(conditions.size(), std::size(expected));
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        EXPECT_EQ(conditions[i].type, expected[i].type) << i;
        EXPECT_EQ(conditions[i].condition, expected[i].condition) << i;
        EXPECT_EQ(conditions[i].value, expected[i].value) << i;
        EXPECT_EQ(conditions[i].number, expected[i].number) << i;
    }
    // The table has no column for dates, so the parsed date of the seventh condition is checked on
    // its own.
    EXPECT_EQ(conditions[6].date, wxDateTime(18, wxDateTime::Jul, 2010));
}

// The file holds three filters, and the middle one is dropped because its condition is empty. Sets
// in the file still have an item for it, which must go with it: 10 10 11 becomes 10 11. Otherwise
// b would get the flags of the dropped filter.
TEST_F(FiltersFile, SetsAndTheCurrentIndex) {
    const std::string filters = "<Filters>" + Filter("a", Condition("0", "0", "a")) +
                                Filter("dropped", Condition("0", "0", "")) + Filter("b", Condition("0", "0", "b")) +
                                "</Filters>";
    struct Row {
        const char* what;
        std::string sets;
        std::string current;
        std::string expectedFlags; // sets joined by "|"
        unsigned int expectedCurrent;
    };
    // A set needs three items here, one for each filter in the file, so 1010 is dropped whole.
    // Current counts the sets that were kept, so in that row 1 means the set two. It must also be
    // plain digits within range: 2 with two sets, 1x and +1 each give 0.
    const std::vector<Row> rows = {
        {"a dropped filter takes only its own item", Set("", "101011") + Set("named", "000011"), "1", "1011|0011", 1},
        {"a set short of an item is dropped; the next is the custom set",
         Set("", "1010") + Set("becomes custom", "111111") + Set("two", "000000"), "1", "1111|0000", 1},
        {"a named set without a name is dropped", Set("", "000000") + Set("", "111111"), "0", "0000", 0},
        {"Current 2 with two sets", Set("", "000000") + Set("x", "111111"), "2", "0000|1111", 0},
        {"Current 1x", Set("", "000000") + Set("x", "111111"), "1x", "0000|1111", 0},
        {"Current with a sign", Set("", "000000") + Set("x", "111111"), "+1", "0000|1111", 0},
        {"no set kept", Set("", "11"), "0", "0000", 0},
    };
    for (const Row& row : rows) {
        Write(filters + "<Sets Current=\"" + row.current + "\">" + row.sets + "</Sets>");
        CFilterManager::ReloadFilters();
        ASSERT_EQ(Names(CFilterManager::GetFilters()), "a|b") << row.what;
        std::string flags;
        for (const CFilterRuleSet& set : CFilterManager::GetSets())
            flags += (flags.empty() ? "" : "|") + Flags(set);
        EXPECT_EQ(flags, row.expectedFlags) << row.what;
        EXPECT_EQ(CFilterManager::GetCurrentSet(), row.expectedCurrent) << row.what;
        // Set 0 is the custom set and has no name, even where the file gave it one, as in the row
        // whose first set is dropped.
        EXPECT_TRUE(CFilterManager::GetSets()[0].name.empty()) << row.what;
    }
}

TEST_F(FiltersFile, SavingRoundTripsAndKeepsForeignChildren) {
    // Filters and Sets appear twice to show that saving leaves one of each. Foreign and Tail mean
    // nothing to the store and have to survive the save.
    Write("<Foreign a=\"1\">kept</Foreign><Filters/><Filters/><Sets/><Sets/><Tail/>");
    CFilterManager::ReloadFilters();

    // In memory, 3 is less than and 2 is does not equal. Saving swaps them to the file's 2 and 3,
    // and reading swaps them back, so a mistake in one direction alone would show up.
    CFilterTest less;
    less.type = FILTERCOND_SIZE;
    less.condition = 3;
    less.value = L"10";
    less.number = 10;
    CFilterTest notEqual = less;
    notEqual.condition = 2;
    CFilterTest date;
    date.type = FILTERCOND_DATE;
    date.condition = 3;
    date.value = L"2020-02-29";
    // Fills in the parsed date, which is compared below with the one read back from the file.
    ParseFilterDate(date.value, date.date);
    // 64 is the next bit after the six known types, which add up to 63. The file has no number for
    // it, so three of the four conditions are written.
    CFilterTest unknown;
    unknown.type = 64;
    unknown.value = L"x";
    CFilterRule sizes = Rule(L"sizes", {less, notEqual, date, unknown}, FILTERMATCH_NONE, false);
    sizes.applyToDirs = false;
    CFilterRule regex = Rule(L"regex", {Cond(FILTERCOND_NAME, 4, L"^a.*\\.tmp$")});
    CFilterManager::InstallFilters({sizes, regex},
                                   {CFilterRuleSet{L"", {true, false}, {false, true}},
                                    CFilterRuleSet{L"Named <&>", {true, true}, {true, true}}},
                                   1);
    // Switches filtering off first, so that there is something for the save to reset.
    ASSERT_TRUE(CFilterManager().ToggleFiltering());
    CFilterManager::SaveFilters();
    EXPECT_FALSE(CFilterManager::IsSwitchedOff()) << "saving switches filtering back on";

    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Foreign[@a='1']"), 1);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Tail"), 1);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Filters"), 1);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Sets[@Current='1']"), 1);
    EXPECT_EQ(XmllintCount(File(), "//Filter[Name='sizes']/Conditions/Condition[Type='1'][Condition='2']"), 1)
        << "less than is 2 in the file";
    EXPECT_EQ(XmllintCount(File(), "//Filter[Name='sizes']/Conditions/Condition[Type='1'][Condition='3']"), 1)
        << "does not equal is 3 in the file";
    EXPECT_EQ(XmllintCount(File(), "//Filter[Name='sizes']/Conditions/Condition"), 3) << "unknown type left out";
    EXPECT_EQ(XmllintCount(File(), "//Filter[Name='sizes'][MatchType='None'][MatchCase='0'][ApplyToDirs='0']"), 1);
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Sets/Set[1]/Name"), 0) << "the custom set has no name";
    // The name contains characters that XML must escape. The expression compares the parsed text,
    // so it matches only if they were written correctly.
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/Sets/Set[2][Name='Named <&>']/Item"), 2);

    // From here on the store holds what was read from the file and no longer the rules installed
    // above.
    CFilterManager::ReloadFilters();
    const std::vector<CFilterRule>& filters = CFilterManager::GetFilters();
    ASSERT_EQ(Names(filters), "sizes|regex");
    ASSERT_EQ(filters[0].conditions.size(), 3u);
    EXPECT_EQ(filters[0].conditions[0].condition, 3);
    EXPECT_EQ(filters[0].conditions[1].condition, 2);
    EXPECT_EQ(filters[0].conditions[2].date, date.date);
    EXPECT_EQ(filters[0].matchType, FILTERMATCH_NONE);
    EXPECT_FALSE(filters[0].matchCase);
    EXPECT_FALSE(filters[0].conditions[0].matchCase) << "conditions take the filter's match case";
    EXPECT_TRUE(filters[1].conditions[0].regex) << "compiled when read";
    EXPECT_EQ(CFilterManager::GetCurrentSet(), 1u);
    EXPECT_EQ(Flags(CFilterManager::GetSets()[0]), "1001");
    EXPECT_EQ(CFilterManager::GetSets()[1].name, L"Named <&>");
    CFilterManager store;
    // The hit comes from the regex filter. Size 1 is less than 10, so one condition of the sizes
    // filter holds, and its match type none turns that into a non-match.
    EXPECT_TRUE(store.IsItemFiltered(L"abc.tmp", L"/", false, 1, false, 0, nullptr));
}

// The text breaks off inside an open element, so it can't be parsed. The store then has no filters
// and one set, and the error is reported once.
TEST_F(FiltersFile, ABrokenFileIsReportedAndLeftAlone) {
    WriteFileText(File(), "<Wharfside3><Filters>");
    CFilterManager::ReloadFilters();
    EXPECT_TRUE(CFilterManager::GetFilters().empty());
    EXPECT_EQ(CFilterManager::GetSets().size(), 1u);
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error loading xml file");
    EXPECT_TRUE(m_reporter.messages[0].text.EndsWith(L"\n\nAny changes made to the filters will not be saved."));
    EXPECT_EQ(m_reporter.messages[0].icon, MessageIcon::error);

    // Writing the store now would replace the user's filters with an empty list. The save is
    // refused with a second message, and the file must stay exactly as it was.
    CFilterManager::SaveFilters();
    ASSERT_EQ(m_reporter.messages.size(), 2u);
    EXPECT_TRUE(m_reporter.messages[1].text.EndsWith(L"could not be saved."));
    EXPECT_EQ(ReadFileText(File()), "<Wharfside3><Filters>");
}

} // namespace filtermanager_test
