/*
 * Tests the settings behind the network configuration wizard without opening a window. An
 * in-memory options map stands in for the real store: FromOptions reads the settings out of it and
 * Save writes them back. In between, one check function for each of two pages returns whether the
 * input is acceptable, which field is at fault and what to tell the user. Ports are kept as text
 * while they are edited and become numbers on saving.
 */
#include "wizards/netconfsettings.h"

#include "wizardfakes.h"

#include <gtest/gtest.h>

namespace {

TEST(NetConfSettings, PresetFromTheOptions) {
    CMapOptions options;
    options.numbers = {{OPTION_USEPASV, 1},
                       {OPTION_EXTERNALIPMODE, 2},
                       {OPTION_LIMITPORTS, 1},
                       {OPTION_LIMITPORTS_LOW, 6000},
                       {OPTION_LIMITPORTS_HIGH, 7000},
                       {OPTION_PASVREPLYFALLBACKMODE, 1},
                       {OPTION_ALLOW_TRANSFERMODEFALLBACK, 1},
                       {OPTION_NOEXTERNALONLOCAL, 1}};
    options.texts = {{OPTION_EXTERNALIP, L"10.0.0.1"}, {OPTION_EXTERNALIPRESOLVER, L"http://r.invalid/"}};
    const NetConfSettings settings = NetConfSettings::FromOptions(options);
    EXPECT_TRUE(settings.passive);
    EXPECT_EQ(2, settings.externalMode);
    EXPECT_TRUE(settings.limitPorts);
    // The limits are numbers in the options but text in the settings, so 6000 arrives as "6000".
    EXPECT_EQ(L"6000", settings.portMin);
    EXPECT_EQ(L"7000", settings.portMax);
    EXPECT_TRUE(settings.passiveFallback2);
    EXPECT_TRUE(settings.fallback);
    EXPECT_TRUE(settings.noExternalOnLocal);
    EXPECT_EQ(L"10.0.0.1", settings.externalIp);
    EXPECT_EQ(L"http://r.invalid/", settings.resolver);

    CMapOptions others;
    // Values outside the expected ones: mode 7 falls back to 0, and a flag stored as 2 reads as
    // false because 1 is what turns these flags on. The passive option is left out and reads as
    // false too.
    others.numbers = {{OPTION_EXTERNALIPMODE, 7}, {OPTION_PASVREPLYFALLBACKMODE, 2}, {OPTION_LIMITPORTS, 2}};
    const NetConfSettings fallbackCases = NetConfSettings::FromOptions(others);
    EXPECT_FALSE(fallbackCases.passive);
    EXPECT_EQ(0, fallbackCases.externalMode);
    EXPECT_FALSE(fallbackCases.passiveFallback2);
    EXPECT_FALSE(fallbackCases.limitPorts);
}

TEST(NetConfSettings, ExternalAddressAndPortRangePages) {
    const struct {
        int mode;
        const wchar_t* ip;
        const wchar_t* resolver;
        NetConfField field;
        const wchar_t* message;
    } addresses[] = {
        {0, L"", L"", NetConfField::none, L""},
        {1, L"", L"", NetConfField::externalIp, L"Please enter your external IP address"},
        {1, L"300.1.1.1", L"", NetConfField::externalIp, L"You have to enter a valid IP address."},
        {1, L"10.0.0", L"", NetConfField::externalIp, L"You have to enter a valid IP address."},
        {1, L"10.0.0.1", L"", NetConfField::none, L""},
        {1, L"2001:db8::1", L"", NetConfField::none, L""},
        {2, L"", L"", NetConfField::resolver, L"Please enter an URL where to get your external address from"},
        {2, L"", L"http://r.invalid/", NetConfField::none, L""},
    };
    for (const auto& row : addresses) {
        NetConfSettings settings;
        settings.externalMode = row.mode;
        settings.externalIp = row.ip;
        settings.resolver = row.resolver;
        const NetConfCheck check = CheckExternalAddressPage(settings);
        // NetConfField::none in a row doubles as the expectation that the check passes.
        EXPECT_EQ(row.field == NetConfField::none, check.ok) << row.ip;
        EXPECT_EQ(row.field, check.field) << row.ip;
        EXPECT_EQ(row.message, check.message) << row.ip;
    }

    // The rows probe the edges: 1024 and 65535 are accepted, 1023 and 65536 are not. Equal ends
    // form a valid range of one port, while 2000 to 1999 is refused as reversed. "6k" shows that
    // trailing text is not ignored, and the "x" in the first row passes because the limit is off.
    const struct {
        bool limit;
        const wchar_t* low;
        const wchar_t* high;
        bool ok;
    } ranges[] = {
        {false, L"x", L"", true},         {true, L"1023", L"2000", false}, {true, L"2000", L"1999", false},
        {true, L"1024", L"65536", false}, {true, L"1024", L"1024", true},  {true, L"6000", L"7000", true},
        {true, L"", L"7000", false},      {true, L"6k", L"7000", false},   {true, L"1024", L"65535", true},
    };
    for (const auto& row : ranges) {
        NetConfSettings settings;
        settings.limitPorts = row.limit;
        settings.portMin = row.low;
        settings.portMax = row.high;
        const NetConfCheck check = CheckPortRangePage(settings);
        EXPECT_EQ(row.ok, check.ok) << row.low << "-" << row.high;
        if (!row.ok) {
            EXPECT_EQ(L"Please enter a valid portrange.", check.message);
            // The field reported is the lower one even where the upper limit is wrong, as in 1024
            // to 65536.
            EXPECT_EQ(NetConfField::portMin, check.field);
        }
    }
}

TEST(NetConfSettings, FinishWritesEveryOptionAndOnlyAUsablePortRange) {
    NetConfSettings settings;
    settings.passive = true;
    settings.fallback = true;
    settings.passiveFallback2 = true;
    settings.externalMode = 1;
    settings.externalIp = L"10.0.0.1";
    settings.resolver = L"http://r.invalid/";
    settings.noExternalOnLocal = true;
    settings.limitPorts = true;
    settings.portMin = L"6000";
    settings.portMax = L"7000";
    CMapOptions options;
    settings.Save(options);
    // Compares the whole map, so a number written in addition to these eight would fail the test
    // as well.
    EXPECT_EQ((std::map<unsigned int, int>{{OPTION_USEPASV, 1},
                                           {OPTION_ALLOW_TRANSFERMODEFALLBACK, 1},
                                           {OPTION_PASVREPLYFALLBACKMODE, 1},
                                           {OPTION_EXTERNALIPMODE, 1},
                                           {OPTION_LIMITPORTS, 1},
                                           {OPTION_LIMITPORTS_LOW, 6000},
                                           {OPTION_LIMITPORTS_HIGH, 7000},
                                           {OPTION_NOEXTERNALONLOCAL, 1}}),
              options.numbers);
    EXPECT_EQ(L"10.0.0.1", options.texts[OPTION_EXTERNALIP]);
    EXPECT_EQ(L"http://r.invalid/", options.texts[OPTION_EXTERNALIPRESOLVER]);
    // Saving must not create this entry. It is checked with count because operator[] would insert
    // the key.
    EXPECT_EQ(0u, options.texts.count(OPTION_LASTRESOLVEDIP));

    // One bad end is enough to keep both stored limits: with 6000 and 70000 the lower end is
    // usable, yet 5000 stays. The other rows cover text that is no number, a port below 1024 and
    // empty fields.
    for (const auto& [low, high] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"x", L"7000"}, {L"80", L"7000"}, {L"6000", L"70000"}, {L"", L""}}) {
        CMapOptions kept;
        // Seeded with values that appear in none of the rows, so an overwritten limit cannot go
        // unnoticed.
        kept.numbers = {{OPTION_LIMITPORTS_LOW, 5000}, {OPTION_LIMITPORTS_HIGH, 5100}};
        NetConfSettings unusable;
        unusable.portMin = low;
        unusable.portMax = high;
        unusable.Save(kept);
        EXPECT_EQ(5000, kept.numbers[OPTION_LIMITPORTS_LOW]) << low;
        EXPECT_EQ(5100, kept.numbers[OPTION_LIMITPORTS_HIGH]) << high;
        EXPECT_EQ(0, kept.numbers[OPTION_USEPASV]);
        EXPECT_EQ(0, kept.numbers[OPTION_EXTERNALIPMODE]);
    }
}

} // namespace
