#include "requestline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* line;
    bool escaped;
    std::vector<std::string> arguments; // what Next gives until it gives nothing
};

// The engine quotes every argument by doubling inner quotes, and escapes wildcards of names that must exist.
TEST(requestline, UndoesQuotingAndWildcardEscapes) {
    const Case cases[] = {
        {"rm \"a\"\"b\\*\"", true, {"a\"b*"}},
        {"rm \"x\\\\y\\?\\[z\\]\"", true, {"x\\y?[z]"}},
        // Without escaping a backslash is part of the name.
        {"cd \"dir\\*\"", false, {"dir\\*"}},
        {"mkdir \"with space\"", false, {"with space"}},
        {"chmod 600 \"f\"", false, {"600", "f"}},
        {"open \"user@127.0.0.1\" 2222", false, {"user@127.0.0.1", "2222"}},
        {"keyfile \"\"", false, {""}},
        {"pwd", false, {}},
        // An unclosed quote is not an argument.
        {"cd \"open", false, {}},
        {"cd \"a\"\"\"", false, {"a\""}},
    };
    for (const Case& c : cases) {
        CRequestLine request(c.line);
        request.Command();
        std::vector<std::string> got;
        while (std::optional<std::string> argument = request.Next(c.escaped))
            got.push_back(*argument);
        EXPECT_EQ(c.arguments, got) << c.line;
    }
}

TEST(requestline, MixesEscapedAndPlainArgumentsOnOneLine) {
    CRequestLine request("mv \"a\\*\" \"b\\*\"");
    EXPECT_EQ("mv", request.Command());
    EXPECT_EQ("a*", request.Next(true).value_or("?"));
    EXPECT_EQ("b\\*", request.Next(false).value_or("?"));
    EXPECT_TRUE(request.AtEnd());
}

} // namespace
