/*
 * Runs the query-string parser over a table of texts and compares whole maps, then pins the fixed
 * answers of the platform functions.
 */
#include "common/remote_utils.h"

#include <gtest/gtest.h>

using param_map = std::map<std::string, std::string>;

TEST(CRemoteUtils, ParseUrlParamCases) {
    // The first "=" splits a piece, so "x=1=2" gives x the value "1=2"; the last duplicate wins, a
    // piece without "=" is dropped, and "%41" and "+" stay undecoded.
    const std::pair<std::string, param_map> rows[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a=&=b&c", {{"a", ""}, {"", "b"}}},
        {"x=1=2", {{"x", "1=2"}}},
        {"&&", {}},
        {"", {}},
        {"v=%41+b&w= spaced ", {{"v", "%41+b"}, {"w", " spaced "}}},
        {"my_pairid=3&partner_pairid=5", {{"my_pairid", "3"}, {"partner_pairid", "5"}}},
        {"K=1&k=2", {{"K", "1"}, {"k", "2"}}},
    };
    for (const auto& [text, expected] : rows) {
        param_map out;
        CRemoteUtils::ParseUrlParam(text, out);
        EXPECT_EQ(out, expected) << text;
    }
}

TEST(CRemoteUtils, ParseUrlParamAddsToWhatTheMapHolds) {
    param_map out{{"keep", "1"}, {"a", "old"}};
    CRemoteUtils::ParseUrlParam("a=new", out);
    EXPECT_EQ(out, (param_map{{"keep", "1"}, {"a", "new"}}));
}

TEST(CRemoteUtils, PlatformAnswers) {
    EXPECT_EQ(CRemoteUtils::DoEvents(), 0);
    EXPECT_FALSE(CRemoteUtils::IsWin7OrLater());
    EXPECT_EQ(CRemoteUtils::getScreenhost(), 2);
}
