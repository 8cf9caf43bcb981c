/*
 * Checks a directory history that holds twenty distinct paths and a completer that offers the rest
 * of a local directory name while it is typed. The history needs only strings, while the completer
 * reads real folders below a temporary directory. Its answer depends on the text it saw before, so
 * each case feeds a fresh completer its steps in order.
 */
#include "panes/headerlogic.h"
#include "uitestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(DirectoryHistory, KeepsTwentyWithoutDuplicates) {
    CDirectoryHistory history;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(history.Add(wxString::Format(L"/d%d/", i)).added);
    // The list is full and /d5/ is already in it: a repeat must not push out the oldest path.
    const auto again = history.Add(L"/d5/");
    EXPECT_FALSE(again.added);
    EXPECT_FALSE(again.dropped);

    const auto twentyFirst = history.Add(L"/d20/");
    EXPECT_TRUE(twentyFirst.added);
    ASSERT_TRUE(twentyFirst.dropped);
    EXPECT_EQ(*twentyFirst.dropped, L"/d0/");
    EXPECT_EQ(history.Entries().size(), 20u);
    EXPECT_EQ(history.Entries().front(), L"/d1/");
    EXPECT_EQ(history.Entries().back(), L"/d20/");
}

TEST(LocalPathCompleter, CompletesOnlyAUniqueTypedDirectory) {
    CTempDir temp;
    namespace fs = std::filesystem;
    const std::string root = temp.Path() + "/";
    fs::create_directories(root + "home/me");
    fs::create_directories(root + "data1");
    fs::create_directories(root + "data2");
    fs::create_directories(root + "Docs");
    WriteFileText(root + "hosts", "a file is never a completion");
    // Typing doc meets this file and the differently cased folder Docs, and neither may give a
    // completion.
    WriteFileText(root + "docfile", "");

    struct Step {
        std::string typed;
        std::optional<std::string> completion;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"one directory matches", {{"h", "ome/"}, {"ho", "me/"}}},
        {"two directories match", {{"d", std::nullopt}, {"da", std::nullopt}, {"dat", std::nullopt}}},
        {"lower case finds no directory", {{"doc", std::nullopt}}},
        {"upper case finds one", {{"Do", "cs/"}}},
        {"deleting never completes", {{"hom", "e/"}, {"ho", std::nullopt}}},
        {"replacing never completes", {{"hx", std::nullopt}, {"ho", std::nullopt}}},
        {"a slash ends the name", {{"home/", std::nullopt}, {"home/m", "e/"}}},
        {"no such directory", {{"zz", std::nullopt}, {"nope/x", std::nullopt}}},
    };
    for (const auto& [what, steps] : cases) {
        CLocalPathCompleter completer;
        // Seeds the completer with the bare root, so the first step counts as typing onto it.
        completer.OnTextChanged(wxString::FromUTF8(root));
        for (const auto& step : steps) {
            const auto completion = completer.OnTextChanged(wxString::FromUTF8(root + step.typed));
            ASSERT_EQ(completion.has_value(), step.completion.has_value()) << what << ": " << step.typed;
            if (completion) {
                EXPECT_EQ(completion->ToStdString(), *step.completion) << what << ": " << step.typed;
            }
        }
    }
}
