#include "launchvalues.h"
#include "server.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(CServerRecord, NewRecordDefaults) {
    CServerRecord record;
    EXPECT_EQ(UNKNOWN_PROTOCOL, record.GetProtocol());
    EXPECT_EQ(DEFAULT, record.GetType());
    EXPECT_EQ(21u, record.GetPort());
    EXPECT_EQ(ANONYMOUS, record.GetLogonType());
    EXPECT_EQ(wxT("anonymous"), record.GetUser());
    EXPECT_TRUE(record.GetPass().Contains(wxT("@")));
    EXPECT_EQ(ENCODING_UTF8, record.GetEncodingType());
    EXPECT_EQ(CServerRecord(), record);
}

TEST(CServerRecord, SetHostChecksAndPicksProtocol) {
    CServerRecord record;
    EXPECT_FALSE(record.SetHost(wxString(), 21));
    EXPECT_FALSE(record.SetHost(wxT("h"), 0));
    EXPECT_FALSE(record.SetHost(wxT("h"), 65536));
    EXPECT_EQ(UNKNOWN_PROTOCOL, record.GetProtocol());
    EXPECT_EQ(wxString(), record.GetHost());

    const std::pair<unsigned int, ProtocolId> ports[] = {{22, SFTP}, {21, FTP}, {4711, FTP}, {990, FTPS}, {443, HTTPS}};
    for (const auto& entry : ports) {
        CServerRecord fresh;
        ASSERT_TRUE(fresh.SetHost(wxT("h"), entry.first));
        EXPECT_EQ(entry.second, fresh.GetProtocol()) << entry.first;
    }
    CServerRecord chosen;
    chosen.SetProtocol(SFTP);
    chosen.SetHost(wxT("h"), 21);
    EXPECT_EQ(SFTP, chosen.GetProtocol());
}

TEST(CServerRecord, SettersRefuseWhatTheLogonTypeForbids) {
    CServerRecord record;
    EXPECT_TRUE(record.SetUser(wxT("joe"), wxT("pw")));
    EXPECT_EQ(wxT("anonymous"), record.GetUser()); // anonymous ignores it

    record.SetLogonType(NORMAL);
    EXPECT_FALSE(record.SetUser(wxString(), wxT("pw")));
    EXPECT_TRUE(record.SetUser(wxT("joe"), wxT("pw")));
    EXPECT_EQ(wxT("joe"), record.GetUser());
    EXPECT_EQ(wxT("pw"), record.GetPass());
    EXPECT_FALSE(record.SetAccount(wxT("acct")));

    record.SetLogonType(ASK);
    EXPECT_TRUE(record.SetUser(wxString(), wxT("ignored")));
    EXPECT_EQ(wxString(), record.GetUser());
    EXPECT_EQ(wxString(), record.GetPass());

    record.SetLogonType(ACCOUNT);
    EXPECT_TRUE(record.SetAccount(wxT("acct")));
    EXPECT_EQ(wxT("acct"), record.GetAccount());
    record.SetLogonType(NORMAL);
    EXPECT_EQ(wxString(), record.GetAccount());

    EXPECT_TRUE(record.SetTimezoneOffset(1440));
    EXPECT_TRUE(record.SetTimezoneOffset(-1440));
    EXPECT_FALSE(record.SetTimezoneOffset(1441));
    EXPECT_EQ(-1440, record.GetTimezoneOffset());

    EXPECT_TRUE(record.SetEncodingType(ENCODING_CUSTOM, wxT("ISO-8859-1")));
    EXPECT_EQ(ENCODING_UTF8, record.GetEncodingType());
    EXPECT_EQ(wxString(), record.GetCustomEncoding());
}

TEST(CServerRecord, PostLoginCommandsOnlyForFtpFamily) {
    const std::vector<wxString> commands = {wxT("SITE X")};
    const std::pair<ProtocolId, bool> protocols[] = {{FTP, true},   {FTPS, true},          {FTPES, true}, {SFTP, false},
                                                     {HTTP, false}, {INSECURE_FTP, false}, {HTTPS, false}};
    for (const auto& entry : protocols) {
        CServerRecord record(entry.first, UNIX, wxT("h"), 21);
        EXPECT_EQ(entry.second, record.SetPostLoginCommands(commands)) << entry.first;
    }
    CServerRecord record(FTP, UNIX, wxT("h"), 21);
    record.SetPostLoginCommands(commands);
    record.SetProtocol(HTTP);
    EXPECT_EQ(1u, record.GetPostLoginCommands().size());
    record.SetProtocol(SFTP);
    EXPECT_TRUE(record.GetPostLoginCommands().empty());
}

TEST(CServerRecord, ProtocolTable) {
    EXPECT_EQ(FTPS, CServerRecord::GetProtocolFromPort(990));
    EXPECT_EQ(UNKNOWN_PROTOCOL, CServerRecord::GetProtocolFromPort(8080, true));
    EXPECT_EQ(FTP, CServerRecord::GetProtocolFromPort(8080, false));
    EXPECT_EQ(FTP, CServerRecord::GetProtocolFromPort(21, true));
    EXPECT_EQ(21u, CServerRecord::GetDefaultPort(static_cast<ProtocolId>(42)));
    EXPECT_EQ(443u, CServerRecord::GetDefaultPort(HTTPS));
    EXPECT_EQ(FTP, CServerRecord::GetProtocolFromPrefix(wxT("FTP")));
    EXPECT_EQ(UNKNOWN_PROTOCOL, CServerRecord::GetProtocolFromPrefix(wxT("gopher")));
    EXPECT_EQ(wxString(), CServerRecord::GetPrefixFromProtocol(UNKNOWN_PROTOCOL));
    EXPECT_EQ(wxT("ftpes"), CServerRecord::GetPrefixFromProtocol(FTPES));
    EXPECT_EQ(wxT("SFTP - SSH File Transfer Protocol"), CServerRecord::GetProtocolName(SFTP));
    EXPECT_EQ(wxString(), CServerRecord::GetProtocolName(static_cast<ProtocolId>(9)));
    EXPECT_EQ(INSECURE_FTP, CServerRecord::GetProtocolFromName(wxT("FTP - Insecure File Transfer Protocol")));
    EXPECT_EQ(UNKNOWN_PROTOCOL, CServerRecord::GetProtocolFromName(wxT("ftp")));
    EXPECT_TRUE(CServerRecord::ProtocolHasTransferType(FTPES));
    EXPECT_FALSE(CServerRecord::ProtocolHasTransferType(INSECURE_FTP));

    EXPECT_EQ(wxT("MVS, OS/390, z/OS"), CServerRecord::GetServerTypeName(MVS));
    EXPECT_EQ(CYGWIN, CServerRecord::GetServerTypeFromName(wxT("Cygwin")));
    EXPECT_EQ(DEFAULT, CServerRecord::GetServerTypeFromName(wxT("Plan 9")));
    EXPECT_EQ(wxT("Anonymous"), CServerRecord::GetLogonTypeName(static_cast<LogonTypeId>(7)));
    EXPECT_EQ(wxT("Ask for password"), CServerRecord::GetLogonTypeName(ASK));
    EXPECT_EQ(ACCOUNT, CServerRecord::GetLogonTypeFromName(wxT("Account")));
    EXPECT_EQ(ANONYMOUS, CServerRecord::GetLogonTypeFromName(wxT("Anonymous")));
}

TEST(CServerRecord, Formatting) {
    CServerRecord v6(FTP, DEFAULT, wxT("fe80::1"), 21);
    EXPECT_EQ(wxT("[fe80::1]"), v6.FormatHost());
    CServerRecord v6port(FTP, DEFAULT, wxT("fe80::1"), 2121);
    EXPECT_EQ(wxT("[fe80::1]:2121"), v6port.FormatHost());
    EXPECT_EQ(wxT("[fe80::1]"), v6port.FormatHost(true));

    EXPECT_EQ(wxT("myhost"), CServerRecord(FTP, DEFAULT, wxT("myhost"), 21).FormatServer());
    EXPECT_EQ(wxT("ftp://myhost"), CServerRecord(FTP, DEFAULT, wxT("myhost"), 21).FormatServer(true));
    EXPECT_EQ(wxT("ftp://joe@myhost:2121"),
              CServerRecord(FTP, DEFAULT, wxT("myhost"), 2121, wxT("joe"), wxT("pw")).FormatServer());
    EXPECT_EQ(wxT("sftp://myhost"), CServerRecord(SFTP, DEFAULT, wxT("myhost"), 22).FormatServer());
}

TEST(CServerRecord, EqualityAndOrderingByLogonType) {
    CServerRecord a(FTP, UNIX, wxT("h"), 21);
    CServerRecord b = a;
    a.SetName(wxT("one"));
    b.SetName(wxT("two"));
    b.SetMaximumMultipleConnections(3);
    EXPECT_EQ(a, b);

    const std::pair<LogonTypeId, bool> passwordMatters[] = {
        {ANONYMOUS, false}, {NORMAL, true}, {ASK, false}, {INTERACTIVE, false}, {ACCOUNT, true}};
    for (const auto& entry : passwordMatters) {
        CServerRecord x(FTP, UNIX, wxT("h"), 21, wxT("joe"), wxT("one"));
        CServerRecord y(FTP, UNIX, wxT("h"), 21, wxT("joe"), wxT("two"));
        x.SetLogonType(entry.first);
        y.SetLogonType(entry.first);
        EXPECT_EQ(entry.second, x != y) << entry.first;
        EXPECT_EQ(entry.second, (x < y) || (y < x)) << entry.first;
        EXPECT_TRUE(x.EqualsNoPass(y)) << entry.first;
    }

    CServerRecord accountA(FTP, UNIX, wxT("h"), 21, wxT("joe"), wxT("pw"), wxT("A"));
    CServerRecord accountB(FTP, UNIX, wxT("h"), 21, wxT("joe"), wxT("pw"), wxT("B"));
    accountA.SetLogonType(ACCOUNT);
    accountB.SetLogonType(ACCOUNT);
    EXPECT_NE(accountA, accountB);
    EXPECT_TRUE(accountA < accountB);
    EXPECT_TRUE(accountA.EqualsNoPass(accountB));

    // Post-login commands tell records apart but leave them one key of ordered maps.
    CServerRecord plain(FTP, UNIX, wxT("h"), 21);
    CServerRecord withCommands = plain;
    withCommands.SetPostLoginCommands({wxT("SITE X")});
    EXPECT_NE(plain, withCommands);
    std::map<CServerRecord, int> map;
    map[plain] = 1;
    map[withCommands] = 2;
    EXPECT_EQ(1u, map.size());

    EXPECT_TRUE(CServerRecord(FTP, UNIX, wxT("h"), 21) < CServerRecord(SFTP, UNIX, wxT("a"), 1));
    EXPECT_TRUE(CServerRecord(FTP, UNIX, wxT("a"), 99) < CServerRecord(FTP, UNIX, wxT("b"), 1));
    EXPECT_TRUE(CServerRecord(FTP, UNIX, wxT("ab"), 1) < CServerRecord(FTP, UNIX, wxT("abc"), 1));
    CServerRecord bypass = plain;
    bypass.SetBypassProxy(true);
    EXPECT_TRUE(plain < bypass);
    EXPECT_FALSE(bypass < plain);
}

struct UrlCase {
    const char* name; // of the case in test names
    const wchar_t* text;
    unsigned int port;
    bool ok;
    const wchar_t* error; // start of the message on failure
    ProtocolId protocol;
    const wchar_t* host;
    unsigned int parsedPort;
};

const wchar_t noHost[] = L"No host given, please enter a host.";
const wchar_t badPort[] = L"Invalid port given. The port has to be a value from 1 to 65535.";

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << "'" << wxString(c.text).utf8_str() << "' port " << c.port;
}

class ParseUrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTable, ParsesOrNamesTheFault) {
    const UrlCase& c = GetParam();
    CServerRecord record;
    wxString host = c.text, user, pass, error;
    CServerPath path;
    bool ok = record.ParseUrl(host, c.port, user, pass, error, path);
    ASSERT_EQ(c.ok, ok) << c.text << ": " << error;
    if (!ok) {
        EXPECT_EQ(wxString(c.error), error) << c.text;
        return;
    }
    EXPECT_EQ(c.protocol, record.GetProtocol()) << c.text;
    EXPECT_EQ(wxString(c.host), record.GetHost()) << c.text;
    EXPECT_EQ(c.parsedPort, record.GetPort()) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrlTable,
    ::testing::Values(
        UrlCase{"HostAloneIsFtp", L"myhost", 0, true, nullptr, FTP, L"myhost", 21},
        UrlCase{"BracketedIpv6WithPort22IsSftp", L"[::1]:22", 0, true, nullptr, SFTP, L"::1", 22},
        UrlCase{"BracketedIpv6WithoutPort", L"[fe80::1]", 0, true, nullptr, FTP, L"fe80::1", 21},
        UrlCase{"SchemeInCapitals", L"FTP://myhost", 0, true, nullptr, FTP, L"myhost", 21},
        UrlCase{"SftpScheme", L"wh_sftp://myhost", 0, true, nullptr, SFTP, L"myhost", 22},
        UrlCase{"HttpsScheme", L"https://myhost", 0, true, nullptr, HTTPS, L"myhost", 443},
        UrlCase{"Port990IsFtps", L"myhost", 990, true, nullptr, FTPS, L"myhost", 990},
        UrlCase{"PortWithPlusSign", L"myhost:+2121", 0, true, nullptr, FTP, L"myhost", 2121},
        UrlCase{"BlanksAroundTheHost", L"  myhost  ", 0, true, nullptr, FTP, L"myhost", 21},
        UrlCase{"EmptyText", L"", 0, false, noHost, FTP, nullptr, 0},
        UrlCase{"UnclosedBracket", L"[::1", 0, false, L"Host starts with '[' but no closing bracket found.", FTP,
                nullptr, 0},
        UrlCase{"TextAfterTheBracket", L"[::1]x", 0, false,
                L"Invalid host, after closing bracket only colon and port may follow.", FTP, nullptr, 0},
        UrlCase{"PortWithoutHost", L":21", 0, false, noHost, FTP, nullptr, 0},
        UrlCase{"BareIpv6Loopback", L"::1", 0, false, noHost, FTP, nullptr, 0},
        UrlCase{"BareIpv6ReadAsHostAndPort", L"fe80::1", 0, false, badPort, FTP, nullptr, 0},
        UrlCase{"PortZero", L"myhost:0", 0, false, badPort, FTP, nullptr, 0},
        UrlCase{"PortAbove65535", L"myhost:70000", 0, false, badPort, FTP, nullptr, 0},
        UrlCase{"EmptyPort", L"myhost:", 0, false, badPort, FTP, nullptr, 0},
        UrlCase{"PortWithLetters", L"myhost:21x", 0, false, badPort, FTP, nullptr, 0},
        UrlCase{"GivenPortAbove65535", L"myhost", 70000, false, badPort, FTP, nullptr, 0},
        UrlCase{"EmptyUserName", L"@myhost", 0, false, L"Invalid username given.", FTP, nullptr, 0},
        UrlCase{"SchemeWithBlankHost", L"ftp://  ", 0, false, noHost, FTP, nullptr, 0},
        UrlCase{"UnknownScheme", L"gopher://myhost", 0, false,
                L"Invalid protocol specified. Valid protocols are:\nftp:// for normal FTP,\nsftp:// for SSH file "
                L"transfer protocol,\nftps:// for FTP over SSL (implicit) and\nftpes:// for FTP over SSL (explicit).",
                FTP, nullptr, 0}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(CServerRecord, ParseUrlCredentialsAndPath) {
    CServerRecord record;
    wxString host = wxT("ftp://joe:secret@myhost:2121/pub/dir"), user, pass, error;
    CServerPath path;
    ASSERT_TRUE(record.ParseUrl(host, 0, user, pass, error, path)) << error;
    EXPECT_EQ(FTP, record.GetProtocol());
    EXPECT_EQ(NORMAL, record.GetLogonType());
    EXPECT_EQ(wxT("joe"), record.GetUser());
    EXPECT_EQ(wxT("secret"), record.GetPass());
    EXPECT_EQ(2121u, record.GetPort());
    EXPECT_EQ(UNIX, path.GetType());
    EXPECT_EQ(wxT("/pub/dir"), path.GetPath());

    // The user part ends at the last "@" before the path; an "@" in the path stays there.
    CServerRecord at;
    wxString atHost = wxT("me@corp:p@ss@myhost/dir@x"), atUser, atPass;
    CServerPath atPath;
    ASSERT_TRUE(at.ParseUrl(atHost, 0, atUser, atPass, error, atPath)) << error;
    EXPECT_EQ(wxT("me@corp"), at.GetUser());
    EXPECT_EQ(wxT("p@ss"), at.GetPass());
    EXPECT_EQ(wxT("myhost"), at.GetHost());
    EXPECT_EQ(wxT("/dir@x"), atPath.GetPath());

    // Without "@" or user the logon becomes anonymous; an ask-for-password record keeps its type.
    CServerRecord anonymous;
    wxString anonHost = wxT("myhost"), anonUser, anonPass;
    ASSERT_TRUE(anonymous.ParseUrl(anonHost, 0, anonUser, anonPass, error, path));
    EXPECT_EQ(ANONYMOUS, anonymous.GetLogonType());
    EXPECT_EQ(wxT("anonymous"), anonUser);

    CServerRecord ask;
    ask.SetLogonType(ASK);
    wxString askHost = wxT("myhost"), askUser, askPass;
    ASSERT_TRUE(ask.ParseUrl(askHost, 0, askUser, askPass, error, path));
    EXPECT_EQ(ASK, ask.GetLogonType());
    EXPECT_EQ(wxString(), ask.GetUser());
}

TEST(CServerRecord, ParseUrlIsAnonymousWhenStartedByTheService) {
    LaunchControllerId = 7;
    CServerRecord record;
    wxString host = wxT("ftp://joe:secret@myhost:2121/pub"), user, pass, error;
    CServerPath path;
    bool ok = record.ParseUrl(host, 0, user, pass, error, path);
    LaunchControllerId = 0;
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ANONYMOUS, record.GetLogonType());
    EXPECT_EQ(wxT("anonymous"), record.GetUser());
    EXPECT_EQ(2121u, record.GetPort());
}

TEST(CServerRecord, ParseUrlPortText) {
    const wchar_t* const bad[] = {L"0", L"65536", L"123456", L"12a", L"-1", L" 21"};
    const wxString expected = wxString(badPort) + wxT("\nYou can leave the port field empty to use the default port.");
    for (const wchar_t* port : bad) {
        CServerRecord record;
        wxString error;
        CServerPath path;
        EXPECT_FALSE(record.ParseUrl(wxT("myhost"), port, wxString(), wxString(), error, path)) << port;
        EXPECT_EQ(expected, error) << port;
    }
    CServerRecord record;
    wxString host = wxT("myhost"), error;
    CServerPath path;
    ASSERT_TRUE(record.ParseUrl(host, wxT("22"), wxString(), wxString(), error, path));
    EXPECT_EQ(SFTP, record.GetProtocol());
    EXPECT_EQ(wxT("myhost"), host); // taken by value
    ASSERT_TRUE(record.ParseUrl(wxT("other"), wxString(), wxString(), wxString(), error, path));
    EXPECT_EQ(22u, record.GetPort()); // protocol already SFTP
}

} // namespace
