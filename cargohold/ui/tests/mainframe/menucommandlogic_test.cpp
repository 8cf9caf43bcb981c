#include "mainframe/menucommandlogic.h"
#include "mainframe/stashpositions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Logic = CMenuCommandLogic;

TEST(MenuCommandLogic, HelpPagesCarryTheFilteredVersion) {
    struct Row {
        bool bugReport;
        const wchar_t* version;
        const wchar_t* url;
    };
    const Row rows[] = {
        {false, L"3.5.0", L"https://wharfside.invalid/support.php?type=client&mode=help&version=3.5.0"},
        {true, L"3.5.0", L"https://wharfside.invalid/support.php?type=client&mode=bugreport&version=3.5.0"},
        {false, L"custom build", L"https://wharfside.invalid/support.php?type=client&mode=help"},
        // Only letters, digits, '-', '.' and '_' reach the address: no second parameter, no space, no umlaut.
        {false, L"3.5.0-rc1 b&x=1",
         L"https://wharfside.invalid/support.php?type=client&mode=help&version=3.5.0-rc1bx1"},
        {false, L"4_beta.\u00e42/..",
         L"https://wharfside.invalid/support.php?type=client&mode=help&version=4_beta.2.."},
        {false, L"", L"https://wharfside.invalid/support.php?type=client&mode=help&version="},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Logic::HelpPageUrl(row.bugReport, row.version), row.url) << wxString(row.version);
}

TEST(MenuCommandLogic, VersionFilterKeepsOnlySafeCharacters) {
    EXPECT_EQ(Logic::FilterVersion(L"a-Z.9_ ?#%\u00e9"), L"a-Z.9_");
    EXPECT_EQ(Logic::FilterVersion(L"custom build"), L"custombuild");
}

TEST(MenuCommandLogic, SpeedLimitEntry) {
    using Action = Logic::SpeedLimitAction;
    struct Row {
        int enabled, inbound, outbound;
        long launch;
        Action action;
    };
    const Row rows[] = {
        {1, 0, 0, 0, Action::flip},
        {1, 100, 0, 0, Action::flip},
        {0, 100, 0, 0, Action::flip},
        {0, 100, 50, 0, Action::flip},
        {0, 0, 50, 0, Action::enable},
        {1, 0, 50, 0, Action::flip},
        {0, 0, 0, 0, Action::showDialog},
        {0, 0, 0, 100, Action::nothing},
        // With the command line's limit the store answers the limits itself; the switch flips a value it
        // overrides, and no dialog opens.
        {1, 100, 100, 100, Action::flip},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Logic::SpeedLimitToggle(row.enabled, row.inbound, row.outbound, row.launch), row.action)
            << row.enabled << " " << row.inbound << " " << row.outbound << " " << row.launch;
}

TEST(MenuCommandLogic, RawCommands) {
    for (const wchar_t* text : {L"quote NOOP", L"QUOTE NOOP", L"Quote", L"quotes"})
        EXPECT_TRUE(Logic::StartsWithQuote(text)) << wxString(text);
    for (const wchar_t* text : {L"NOOP", L" quote NOOP", L"quot", L""})
        EXPECT_FALSE(Logic::StartsWithQuote(text)) << wxString(text);

    EXPECT_TRUE(Logic::IsSendableRawCommand(L"SITE CHMOD 644 a b"));
    EXPECT_FALSE(Logic::IsSendableRawCommand(L"NOOP\r\nDELE x"));
    EXPECT_FALSE(Logic::IsSendableRawCommand(L"NOOP\nDELE x"));
    EXPECT_FALSE(Logic::IsSendableRawCommand(L"NOOP\r"));
    EXPECT_FALSE(Logic::IsSendableRawCommand(wxString(L"NOOP\0DELE x", 11)));
}

TEST(MenuCommandLogic, IconSizeClasses) {
    EXPECT_EQ(Logic::IconSizeClass(L"32x32"), 1);
    EXPECT_EQ(Logic::IconSizeClass(L"48x48"), 2);
    for (const wchar_t* text : {L"", L"16x16", L"48X48", L"64x64", L"48x48 "})
        EXPECT_EQ(Logic::IconSizeClass(text), 0) << wxString(text);
}

// A bar of named entries with the stash of the menu bar and toolbar: taking entries off and putting them
// back by name.
class StashedBar {
public:
    explicit StashedBar(std::vector<std::string> entries) : shown(std::move(entries)) {}

    bool Stash(const std::string& name) {
        const auto it = std::find(shown.begin(), shown.end(), name);
        if (it == shown.end())
            return false;
        const int key = StashKeyForShownPosition(stash, static_cast<int>(it - shown.begin()));
        shown.erase(it);
        stash[key] = name;
        return true;
    }
    bool Unstash(const std::string& name) {
        for (auto entry = stash.begin(); entry != stash.end(); ++entry) {
            if (entry->second != name)
                continue;
            shown.insert(shown.begin() + ShownPositionForStashKey(stash, entry->first), name);
            stash.erase(entry);
            return true;
        }
        return false;
    }
    std::string Shown() const {
        std::string text;
        for (const std::string& entry : shown)
            text += entry;
        return text;
    }

    std::vector<std::string> shown;
    std::map<int, std::string> stash;
};

TEST(StashPositions, EntriesComeBackBetweenTheirNeighbours) {
    // Seven tools; the ones at 2 and 5 go, the one from 5 comes back at 4 of the shortened bar.
    StashedBar bar({"a", "b", "c", "d", "e", "f", "g"});
    ASSERT_TRUE(bar.Stash("c"));
    ASSERT_TRUE(bar.Stash("f"));
    EXPECT_EQ(bar.Shown(), "abdeg");
    EXPECT_EQ(bar.stash.count(2), 1u);
    EXPECT_EQ(bar.stash.count(5), 1u);
    ASSERT_TRUE(bar.Unstash("f"));
    EXPECT_EQ(bar.Shown(), "abdefg");
    EXPECT_EQ(std::find(bar.shown.begin(), bar.shown.end(), "f") - bar.shown.begin(), 4);
    ASSERT_TRUE(bar.Unstash("c"));
    EXPECT_EQ(bar.Shown(), "abcdefg");

    EXPECT_FALSE(bar.Unstash("c")) << "not stashed";
    EXPECT_FALSE(bar.Stash("x")) << "not on the bar";
}

TEST(StashPositions, AnyOrderOfTakingOffAndPuttingBackRestoresTheBar) {
    const std::vector<std::vector<std::string>> orders = {
        {"a", "g", "d"}, {"d", "a", "g"}, {"g", "d", "a"}, {"b", "c", "d"}, {"d", "c", "b"}};
    for (const auto& off : orders) {
        for (const auto& back : orders) {
            StashedBar bar({"a", "b", "c", "d", "e", "f", "g"});
            for (const std::string& name : off)
                bar.Stash(name);
            // Back in another order; each one lands where it was relative to what is shown.
            for (const std::string& name : back)
                bar.Unstash(name);
            for (const std::string& name : off)
                bar.Unstash(name);
            EXPECT_EQ(bar.Shown(), "abcdefg");
        }
    }
}

} // namespace
