/*
 * Feeds argument lists to the launch argument parser and checks what comes out: the answer of
 * Parse, the Launch globals it fills and the messages it sends to the reporter. The globals belong
 * to the whole process, so the fixture resets them around each test, and several loops reset them
 * again for each case. The tests at the end check version numbers and build dates and need no
 * fixture.
 */
#include "app/builddetails.h"
#include "app/commandline.h"
#include "app/uilaunchvalues.h"
#include "launchvalues.h"
#include "optionsbase.h"
#include "uitestsupport.h"

#include <wx/log.h>

#include <climits>
#include <sys/stat.h>

namespace {

// The zeros matter to the tests: SyntaxErrorsStopBeforeLaunchValues takes a port of 0 as proof
// that nothing was stored.
void ResetLaunchValues() {
    LaunchMainPort = 0;
    LaunchControllerId = 0;
    LaunchForceDataOrigin = 0;
    LaunchLimitSpeed = 0;
    LaunchTimeout = 0;
    LaunchFullInterface = false;
    LaunchLanguage = L"zh_CN";
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLaunchValues();
        SetMessageReporter(&m_reporter);
    }
    void TearDown() override {
        // The reporter is a member of the fixture and dies with it, so the global pointer to it
        // has to be cleared first.
        SetMessageReporter(nullptr);
        // TestKeyFile points this static path at a file in its own temporary directory; setting it
        // here keeps that path from reaching later tests.
        CLaunchArguments::SetTestKeyFile(L"/etc/bayhold/testkey");
        ResetLaunchValues();
    }
    std::unique_ptr<CLaunchArguments> Parse(std::vector<wxString> args, bool& ok) {
        // The parser expects the program name first, as in argv, so the tests list just the real
        // arguments.
        args.insert(args.begin(), L"cargohold");
        auto parser = std::make_unique<CLaunchArguments>(args);
        ok = parser->Parse();
        return parser;
    }
    CFakeReporter m_reporter;
};

TEST_F(CommandLine, ServiceLineSetsLaunchValues) {
    bool ok = false;
    auto parser =
        Parse({L"ftp://anonymous@127.0.0.1:22300", L"-l=ask", L"-p=30000", L"-i=3", L"-m=0", L"-t=60"}, ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(m_reporter.messages.empty());
    EXPECT_EQ(LaunchMainPort, 30000);
    EXPECT_EQ(LaunchControllerId, 3);
    EXPECT_EQ(LaunchLimitSpeed, 0);
    EXPECT_EQ(LaunchTimeout, 60);
    EXPECT_EQ(LaunchForceDataOrigin, 0);
    EXPECT_FALSE(LaunchFullInterface);
    EXPECT_EQ(LaunchLanguage, L"zh_CN");
    EXPECT_EQ(parser->GetParameter(), L"ftp://anonymous@127.0.0.1:22300");
    EXPECT_EQ(parser->GetOptionValue(LAUNCH_OPTION_LOGONTYPE), L"ask");
    // An option that is not on the line reads as an empty string.
    EXPECT_EQ(parser->GetOptionValue(LAUNCH_OPTION_SITE), L"");
    EXPECT_FALSE(parser->HasSwitch(LAUNCH_SWITCH_SITEMANAGER));
    EXPECT_FALSE(parser->HasSwitch(LAUNCH_SWITCH_VERSION));
}

// Each rule of the combination check, in the order they are checked; the first broken one is reported.
TEST_F(CommandLine, CombinationMessagesInOrder) {
    struct Case {
        std::vector<wxString> args;
        const wchar_t* message;
    };
    // Lines that break several rules prove the order. The first also combines both -s and -c with
    // a URL and has a misspelt logon type, yet just the message for -s with -c is expected. The
    // last shows that the port range is checked before that pair. The fifth shows that the logon
    // type is case-sensitive.
    const Case cases[] = {
        {{L"-s", L"-c", L"0/x", L"ftp://h", L"-l=Ask"}, L"-s and -c cannot be present at the same time."},
        {{L"-s", L"ftp://h", L"-l=Ask"}, L"-s cannot be used together with an FTP URL."},
        {{L"-c", L"0/x", L"ftp://h", L"-l=Ask"}, L"-c cannot be used together with an FTP URL."},
        {{L"-l", L"interactive"}, L"-l can only be used together with an FTP URL."},
        {{L"-l", L"Ask", L"ftp://h"}, L"Logontype has to be either 'ask' or 'interactive' (without the quotes)."},
        {{L"-p=70000", L"-s", L"-c", L"0/x"}, L"The main port has to be a value from 1 to 65535."},
    };
    for (const Case& c : cases) {
        // The reporter keeps its messages from case to case; without this the count of one below
        // would fail from the second case on.
        m_reporter.messages.clear();
        bool ok = true;
        auto parser = Parse(c.args, ok);
        EXPECT_FALSE(ok) << c.message;
        // This has to be an ASSERT, because the next lines read messages[0].
        ASSERT_EQ(m_reporter.messages.size(), 1u) << c.message;
        EXPECT_EQ(m_reporter.messages[0].text, c.message);
        EXPECT_EQ(m_reporter.messages[0].caption, L"Syntax error in command line");
        EXPECT_FALSE(parser->HelpRequested());
    }
}

TEST_F(CommandLine, AcceptedCombinations) {
    const std::vector<std::vector<wxString>> cases = {
        {L"-s", L"-c", L""}, // an empty site does not count
        {L"-l", L"interactive", L"ftp://h"},
        {L"-c", L"0/My site"},
        {L"-s", L"--verbose"},
        {},
    };
    for (const auto& args : cases) {
        bool ok = false;
        Parse(args, ok);
        // The last case is an empty list, which has no args[0] to print.
        EXPECT_TRUE(ok) << (args.empty() ? std::string("(none)") : std::string(args[0].utf8_str()));
        EXPECT_TRUE(m_reporter.messages.empty());
    }
}

// The parser refuses these itself; no launch value is stored and no box is shown.
TEST_F(CommandLine, SyntaxErrorsStopBeforeLaunchValues) {
    // Each line carries -p=21, before or after the mistake, so a value stored too early would show
    // up as port 21 below.
    const std::vector<std::vector<wxString>> cases = {
        {L"ftp://a", L"ftp://b", L"-p=21"}, // two positionals
        {L"--nosuch", L"-p=21"},
        {L"-p=21", L"-c"}, // missing value
    };
    for (const auto& args : cases) {
        bool ok = true;
        auto parser = Parse(args, ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(parser->HelpRequested());
        EXPECT_EQ(LaunchMainPort, 0);
        EXPECT_TRUE(m_reporter.messages.empty());
    }
    bool ok = true;
    // A request for help makes Parse answer false as well; HelpRequested is what tells it from a
    // mistake.
    auto parser = Parse({L"-h"}, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(parser->HelpRequested());
}

TEST_F(CommandLine, NumbersAsTheStreamReadsThem) {
    struct Case {
        const wchar_t* port;
        std::int64_t expected;
    };
    // Reading stops at the first character that does not belong to a number: 12abc gives 12, while
    // abc and an empty value give 0. None of these is a syntax error, and a negative number is
    // stored as it stands.
    const Case cases[] = {
        {L"-p=2121", 2121}, {L"-p=12abc", 12}, {L"-p=abc", 0}, {L"-p=", 0}, {L"-p=-5", -5}, {L"-p=65535", 65535},
    };
    for (const Case& c : cases) {
        // Without the reset, the 12 of the second case could hide whether abc really stores 0.
        ResetLaunchValues();
        bool ok = false;
        Parse({c.port}, ok);
        EXPECT_TRUE(ok) << wxString(c.port);
        EXPECT_EQ(LaunchMainPort, c.expected) << wxString(c.port);
    }
    // -5 must never select a relay port.
    bool ok = false;
    Parse({L"-p=-5"}, ok);
    EXPECT_LT(LaunchMainPort, 1);

    Parse({L"ftp://anonymous@127.0.0.1", L"-l=ask", L"-p=2121", L"-i=7", L"-m=100", L"-d=1"}, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(LaunchControllerId, 7);
    EXPECT_EQ(LaunchLimitSpeed, 100);
    EXPECT_EQ(LaunchForceDataOrigin, 1);
}

TEST_F(CommandLine, TheSpeedLimitIsASignedLongThatTheStoreClamps) {
    // Beyond 32 bits the value stays a limit (it once wrapped to a negative int: no limit at all).
    struct Case {
        const wchar_t* arg;
        long launch;
        int enable;  // what the store answers with "Enable speed limits" stored as 0
        int inbound; // with "Speedlimit inbound" stored as 50
    };
    // 3000000000 does not fit a 32-bit int, so the launch value has to be a 64-bit long here; the
    // store then answers with its maximum. A number too large even for that ends at LONG_MAX.
    // Zero, negative and unreadable values set no limit, and the stored 0 and 50 come back.
    const Case cases[] = {
        {L"-m=100", 100, 1, 100},
        {L"-m=3000000000", 3000000000L, 1, OptionRules::maxSpeedLimit},
        {L"-m=99999999999999999999999", LONG_MAX, 1, OptionRules::maxSpeedLimit},
        {L"-m=2097151", 2097151, 1, 2097151},
        {L"-m=0", 0, 0, 50},
        {L"-m=-3000000000", -3000000000L, 0, 50},
        {L"-m=12abc", 12, 1, 12},
        {L"-m=abc", 0, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.arg));
        ResetLaunchValues();
        bool ok = false;
        Parse({c.arg}, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(LaunchLimitSpeed, c.launch);
        // Answer takes an option and its stored value and returns what holds for this run. With
        // -m=100 the stored 0 becomes 1 and the stored 50 becomes 100, for both directions.
        EXPECT_EQ(OptionRules::Answer(OPTION_SPEEDLIMIT_ENABLE, 0), c.enable);
        EXPECT_EQ(OptionRules::Answer(OPTION_SPEEDLIMIT_INBOUND, 50), c.inbound);
        EXPECT_EQ(OptionRules::Answer(OPTION_SPEEDLIMIT_OUTBOUND, 50), c.inbound);
    }
}

TEST_F(CommandLine, Language) {
    struct Case {
        std::vector<wxString> args;
        const wchar_t* expected;
    };
    // With a single dash, -language must still be read as the long option; taken as -l with a
    // value it would make Parse fail. An empty value counts as no language given.
    const Case cases[] = {
        {{L"-language=en"}, L"en"},
        {{L"--language=en"}, L"en"},
        {{L"--language", L"en"}, L"en"},
        {{L"--language", L""}, L"zh_CN"},
        {{}, L"zh_CN"},
    };
    for (const Case& c : cases) {
        ResetLaunchValues();
        // No case expects this marker, so a match proves that Parse wrote the language itself,
        // even when none was given.
        LaunchLanguage = L"unset";
        bool ok = false;
        Parse(c.args, ok);
        EXPECT_TRUE(ok) << c.expected;
        EXPECT_EQ(LaunchLanguage, c.expected);
    }
}

TEST_F(CommandLine, SwitchesShortAndLong) {
    for (const wchar_t* sw : {L"-v", L"--version"}) {
        bool ok = false;
        auto parser = Parse({sw}, ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(parser->HasSwitch(LAUNCH_SWITCH_VERSION));
    }
    for (const wchar_t* sw : {L"-s", L"--site-manager"}) {
        bool ok = false;
        auto parser = Parse({sw}, ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(parser->HasSwitch(LAUNCH_SWITCH_SITEMANAGER));
    }
    bool ok = false;
    Parse({L"--verbose"}, ok);
    EXPECT_TRUE(ok);
    // The verbose flag of wxLog is shared by the whole process, so it is switched off again for
    // later tests.
    wxLog::SetVerbose(false);
}

// The full interface needs the code that root keeps in the key file; the program holds none.
TEST_F(CommandLine, TestKeyFile) {
    // The file created below belongs to the user who runs the test, so only a run as root gives it
    // the owner the check asks for.
    if (geteuid() != 0)
        GTEST_SKIP() << "the key file must belong to root";
    CTempDir temp;
    const std::string key = temp.Path() + "/testkey";
    // The file ends in a newline and the argument does not, yet the first case matches: the line
    // end is not part of the code.
    WriteFileText(key, "s3cret-code\n");
    // Sets the mode outright, since the one a new file gets depends on the umask.
    chmod(key.c_str(), 0644);
    CLaunchArguments::SetTestKeyFile(wxString::FromUTF8(key));

    struct Case {
        const wchar_t* value;
        bool expected;
    };
    // A code one character short or one too long fails, so a common beginning is not enough. A
    // wrong code is no syntax error: Parse still succeeds and just the full interface stays off.
    const Case cases[] = {{L"-n=s3cret-code", true},
                          {L"-n=s3cret-cod", false},
                          {L"-n=s3cret-code2", false},
                          {L"-n=", false},
                          {L"-p=1", false}};
    for (const Case& c : cases) {
        ResetLaunchValues();
        bool ok = false;
        Parse({c.value}, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(LaunchFullInterface, c.expected) << wxString(c.value);
    }

    // A key file others may write counts for nothing.
    chmod(key.c_str(), 0666);
    bool ok = false;
    Parse({L"-n=s3cret-code"}, ok);
    EXPECT_FALSE(LaunchFullInterface);
    // With the mode back, the last check accepts the same code from the same file, which shows
    // that the mode alone made the difference.
    chmod(key.c_str(), 0644);
    EXPECT_FALSE(MatchesTestKey(L"s3cret-code", wxString::FromUTF8(temp.Path() + "/missing")));
    EXPECT_TRUE(MatchesTestKey(L"s3cret-code", wxString::FromUTF8(key)));
}

TEST(BuildDetails, VersionNumbersOrder) {
    const std::int64_t release = CBuildDetails::ConvertToVersionNumber(L"3.5.0");
    const std::int64_t rc = CBuildDetails::ConvertToVersionNumber(L"3.5.0-rc1");
    const std::int64_t beta = CBuildDetails::ConvertToVersionNumber(L"3.5.0-beta9");
    EXPECT_GT(CBuildDetails::ConvertToVersionNumber(L"3.5.1"), release);
    EXPECT_GT(release, rc);
    EXPECT_GT(rc, beta);
    // The major number starts at bit 50 and the minor at bit 40. Below them a release adds
    // 0x80000, an rc its number shifted by 10, and a beta its plain number. For 3.5.0 the low
    // parts are thus 524288 for the release, 1024 for rc1 and 9 for beta9, which gives the order
    // checked above.
    EXPECT_EQ(release, (3ll << 50) + (5ll << 40) + 0x80000);
    EXPECT_EQ(CBuildDetails::ConvertToVersionNumber(L"3.5.0-beta1"), (3ll << 50) + (5ll << 40) + 1);
    EXPECT_EQ(rc, (3ll << 50) + (5ll << 40) + (1ll << 10));
    // A missing third number counts as 0, so this is the same as 3.5.0-beta2.
    EXPECT_EQ(CBuildDetails::ConvertToVersionNumber(L"3.5-beta2"), (3ll << 50) + (5ll << 40) + 2);
    EXPECT_EQ(CBuildDetails::ConvertToVersionNumber(L"v3.5.0"), -1);
    EXPECT_EQ(CBuildDetails::ConvertToVersionNumber(L""), -1);
}

TEST(BuildDetails, CompilerDates) {
    struct Case {
        const wchar_t* date;
        const wchar_t* expected;
    };
    // The compiler pads a one-digit day with a second space, which must not upset the splitting.
    // An unknown month or a day that is no number leaves the text unconverted, though the double
    // space shrinks to one.
    const Case cases[] = {
        {L"Sep  5 2022", L"2022-09-05"},
        {L"Aug 31 2022", L"2022-08-31"},
        {L"Foo 31 2022", L"Foo 31 2022"},
        {L"Aug  x 2022", L"Aug x 2022"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBuildDetails::FormatCompilerDate(c.date), c.expected);
    // This is the current version written out, so it has to change together with the program's
    // version.
    EXPECT_EQ(CBuildDetails::GetVersionText(), L"3.5.0");
    EXPECT_TRUE(CBuildDetails::GetBuildDate().IsValid());
    EXPECT_FALSE(CBuildDetails::IsUnstable());
}

} // namespace
