#include "launchvalues.h"
#include "mainframe/quickconnectlogic.h"

#include <gtest/gtest.h>

namespace {

const wchar_t* const portError = L"Invalid port given. The port has to be a value from 1 to 65535.";

TEST(QuickconnectFields, NormaliseToTheFormThatGivesTheSameServer) {
    struct Case {
        CQuickconnectFields typed;
        CQuickconnectResult::Outcome outcome;
        ProtocolId protocol;
        unsigned int port;
        CQuickconnectFields shown; // for a syntax error: the fields stay as typed
        const wchar_t* messagePart;
    };
    const Case cases[] = {
        // The prefix, the user in the address, no port: SFTP on 22 and the user moves to its field.
        {{L"sftp://alice@files.example", L"", L"pw", L""},
         CQuickconnectResult::connect,
         SFTP,
         22,
         {L"sftp://files.example", L"alice", L"pw", L""},
         L""},
        // Port 22 alone picks SFTP; the prefix replaces the port.
        {{L"files.example", L"bob", L"pw", L"22"},
         CQuickconnectResult::connect,
         SFTP,
         22,
         {L"sftp://files.example", L"bob", L"pw", L""},
         L""},
        // FTP on the SFTP port keeps its prefix so that the same fields give FTP again.
        {{L"ftp://files.example", L"bob", L"pw", L"22"},
         CQuickconnectResult::connect,
         FTP,
         22,
         {L"ftp://files.example", L"bob", L"pw", L"22"},
         L""},
        {{L"files.example", L"bob", L"pw", L"21"},
         CQuickconnectResult::connect,
         FTP,
         21,
         {L"files.example", L"bob", L"pw", L""},
         L""},
        {{L"files.example", L"bob", L"pw", L"2121"},
         CQuickconnectResult::connect,
         FTP,
         2121,
         {L"files.example", L"bob", L"pw", L"2121"},
         L""},
        // A password in the address leaves the host field for the masked password field.
        {{L"ftp://carol:secret@files.example:2121", L"", L"", L""},
         CQuickconnectResult::connect,
         FTP,
         2121,
         {L"files.example", L"carol", L"secret", L"2121"},
         L""},
        // No user: anonymous, with its fixed name shown.
        {{L"files.example", L"", L"", L""},
         CQuickconnectResult::connect,
         FTP,
         21,
         {L"files.example", L"anonymous", L"anonymous@example.com", L""},
         L""},
        {{L"gopher://files.example", L"bob", L"pw", L""},
         CQuickconnectResult::syntaxError,
         UNKNOWN_PROTOCOL,
         0,
         {L"gopher://files.example", L"bob", L"pw", L""},
         L"Invalid protocol specified."},
        {{L"files.example", L"bob", L"pw", L"0"},
         CQuickconnectResult::syntaxError,
         UNKNOWN_PROTOCOL,
         0,
         {L"files.example", L"bob", L"pw", L"0"},
         portError},
        {{L"files.example", L"bob", L"pw", L"65536"},
         CQuickconnectResult::syntaxError,
         UNKNOWN_PROTOCOL,
         0,
         {L"files.example", L"bob", L"pw", L"65536"},
         portError},
        {{L"files.example", L"bob", L"pw", L"abc"},
         CQuickconnectResult::syntaxError,
         UNKNOWN_PROTOCOL,
         0,
         {L"files.example", L"bob", L"pw", L"abc"},
         portError},
        {{L"", L"bob", L"pw", L""},
         CQuickconnectResult::syntaxError,
         UNKNOWN_PROTOCOL,
         0,
         {L"", L"bob", L"pw", L""},
         L"No host given"},
        // HTTP parses, so the fields are rewritten first, and is then refused.
        {{L"http://files.example:8080", L"bob", L"pw", L""},
         CQuickconnectResult::refusedProtocol,
         HTTP,
         8080,
         {L"http://files.example", L"bob", L"pw", L"8080"},
         L"ftpes:// for FTP over SSL (explicit)."},
        {{L"https://files.example", L"bob", L"pw", L""},
         CQuickconnectResult::refusedProtocol,
         HTTPS,
         443,
         {L"https://files.example", L"bob", L"pw", L""},
         L"Valid protocols are:"},
    };
    for (const Case& c : cases) {
        const wxString name = c.typed.host + L" port '" + c.typed.port + L"'";
        const CQuickconnectResult result = ParseQuickconnectFields(c.typed);
        ASSERT_EQ(result.outcome, c.outcome) << name << ": " << result.message;
        EXPECT_EQ(result.fields.host, c.shown.host) << name;
        EXPECT_EQ(result.fields.user, c.shown.user) << name;
        EXPECT_EQ(result.fields.pass, c.shown.pass) << name;
        EXPECT_EQ(result.fields.port, c.shown.port) << name;
        if (c.outcome == CQuickconnectResult::syntaxError) {
            EXPECT_TRUE(result.message.StartsWith(L"Could not parse server address:\n")) << name << result.message;
        } else {
            EXPECT_EQ(result.server.GetProtocol(), c.protocol) << name;
            EXPECT_EQ(result.server.GetPort(), c.port) << name;
            EXPECT_EQ(result.server.GetHost(), L"files.example") << name;
        }
        EXPECT_NE(result.message.find(c.messagePart), wxString::npos) << name << ": " << result.message;
        if (c.outcome == CQuickconnectResult::connect) {
            // The written-back fields give the same server again.
            const CQuickconnectResult again = ParseQuickconnectFields(result.fields);
            ASSERT_EQ(again.outcome, CQuickconnectResult::connect) << name;
            EXPECT_EQ(again.server, result.server) << name;
            EXPECT_EQ(again.fields.host, result.fields.host) << name;
            EXPECT_EQ(again.fields.port, result.fields.port) << name;
        }
    }
}

TEST(QuickconnectFields, PathAndControllerIdReachTheServer) {
    CQuickconnectResult result = ParseQuickconnectFields({L"ftp://files.example/pub/incoming", L"bob", L"pw", L""});
    ASSERT_EQ(result.outcome, CQuickconnectResult::connect);
    EXPECT_EQ(result.path.GetPath(), L"/pub/incoming");
    EXPECT_EQ(result.fields.host, L"files.example");

    // Started by the remote-assistance service every logon is anonymous.
    LaunchControllerId = 3;
    result = ParseQuickconnectFields({L"files.example", L"bob", L"pw", L""});
    LaunchControllerId = 0;
    ASSERT_EQ(result.outcome, CQuickconnectResult::connect);
    EXPECT_EQ(result.server.GetLogonType(), ANONYMOUS);
    EXPECT_EQ(result.fields.user, L"anonymous");
}

TEST(QuickconnectFields, RecentServerLabelsShowNoMnemonic) {
    const CServerRecord server(SFTP, DEFAULT, L"r&d.example", 2222, L"a&b", L"pw");
    EXPECT_EQ(RecentServerMenuLabel(server), L"sftp://a&&b@r&&d.example:2222");
}

} // namespace
