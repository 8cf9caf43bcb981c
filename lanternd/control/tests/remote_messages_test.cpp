/*
 * Pins down how control messages cross between JSON text and objects. Incoming text goes through
 * parse and then DoDeSerialize, and the tests check which JSON types convert, which are refused
 * and what absent members become. In the other direction, filled callbacks are compared with their
 * exact serialized text, so a change in key order, defaults, escaping or the closing line feed
 * fails here.
 */
#include "control/remote_messages.h"

#include <gtest/gtest.h>

namespace {

struct read_case {
    const char* text;
    bool ok;
    // Compared only when ok is true; in refused rows this and serverAddr are fillers.
    int cmdType;
    const char* serverAddr;
};

// False covers both malformed text and a member that cannot convert, since the parse result
// short-circuits the second step.
bool read(const std::string& text, RemoteInvoke& invoke) {
    Json::Value root;
    return CJsonObjectBase::parse(text, root) && invoke.DoDeSerialize(root);
}

class empty_message : public CJsonObjectBase {
public:
    // A virtual call inside a constructor runs this class's own override, so no property is
    // registered.
    empty_message() { SetPropertys(); }
    void SetPropertys() override {}
};

} // namespace

TEST(RemoteInvoke, ReadsByJsonConversionRules) {
    const read_case cases[] = {
        {R"({"cmdType":8,"identifier":"abc"})", true, 8, ""},
        {R"({"cmdType":8.9})", true, 8, ""},
        {R"({"cmdType":true})", true, 1, ""},
        {R"({"cmdType":null})", true, 0, ""},
        {R"({"cmdType":"8"})", false, 0, ""},
        {R"({"serverPort":"443"})", false, 0, ""},
        {R"({"cmdType":[1]})", false, 0, ""},
        {R"({"serverAddr":{"a":1}})", false, 0, ""},
        {R"({"cmdType":4294967296})", false, 0, ""},
        {R"({"serverAddr":12})", true, 0, "12"},
        {R"({"serverAddr":true})", true, 0, "true"},
        {R"({"CmdType":8,"unknown":[1,2]})", true, 0, ""},
        {R"(/* comment */ {"cmdType":2} // trailing)", true, 2, ""},
        {"null", true, 0, ""},
        {"[1,2]", false, 0, ""},
        {"7", false, 0, ""},
        {"{not json", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh object per row keeps one row's values from passing as the next row's defaults.
        RemoteInvoke invoke;
        EXPECT_EQ(read(c.text, invoke), c.ok);
        if (c.ok) {
            EXPECT_EQ(invoke.cmdType, c.cmdType);
            EXPECT_EQ(invoke.serverAddr, c.serverAddr);
        }
    }
}

TEST(RemoteInvoke, AbsentAndNullMembersTakeDefaults) {
    RemoteInvoke invoke;
    ASSERT_TRUE(read(R"({"cmdType":8,"identifier":"abc","peerName":null})", invoke));
    EXPECT_EQ(invoke.identifier, "abc");
    EXPECT_EQ(invoke.peerName, "");
    EXPECT_EQ(invoke.serverPort, 0);
    EXPECT_EQ(invoke.authKey, "");
    EXPECT_EQ(invoke.recordType, 0);
}

TEST(RemoteCallback, WritesOneSortedLine) {
    RemoteCallback notice;
    notice.type = 2;
    notice.callType = 0;
    notice.param = "connected";
    notice.identifer = "s1";
    EXPECT_EQ(notice.text(),
              "{\"callType\":0,\"identifer\":\"s1\",\"param\":\"connected\",\"retValue\":0,\"type\":2}\n");

    // type is left unset here, so the expected 1 is its default.
    RemoteCallback refused;
    refused.callType = 0;
    refused.retValue = -1;
    refused.param = "params DeSerialize failed.";
    EXPECT_EQ(
        refused.text(),
        "{\"callType\":0,\"identifer\":\"\",\"param\":\"params DeSerialize failed.\",\"retValue\":-1,\"type\":1}\n");

    RemoteCallback quoted;
    quoted.param = "a\"b\\c";
    EXPECT_EQ(quoted.text(),
              "{\"callType\":0,\"identifer\":\"\",\"param\":\"a\\\"b\\\\c\",\"retValue\":0,\"type\":1}\n");

    // With no properties the serialized value is JSON null, not an empty object.
    EXPECT_EQ(CJsonObjectBase::writeCompact(empty_message().DoSerialize()), "null\n");
}
