/*
 * Checks the engine's free helper functions for IP addresses, random numbers, ASCII case, hex
 * digits and dates. The address tests are tables: a loop passes each row to the helper and streams
 * the input into the failure message, so one bad row is named and the rest still run. The tests
 * share no state and need no particular order.
 */
#include "enginehelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineHelpers, Ipv6LongForm) {
    // Brackets go, letters become lower case and every group is padded to four digits. "FE80::1"
    // has two groups, so "::" stands for six zero groups. The full rows with an extra "::" pin
    // that it may also stand for no group.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"[::1]", L"0000:0000:0000:0000:0000:0000:0000:0001"},
        {L"FE80::1", L"fe80:0000:0000:0000:0000:0000:0000:0001"},
        {L"1::2:3:4:5:6:7:8", L"0001:0002:0003:0004:0005:0006:0007:0008"},
        {L"1:2:3:4:5:6:7:8", L"0001:0002:0003:0004:0005:0006:0007:0008"},
        {L"::ffff:c0a8:0101", L"0000:0000:0000:0000:0000:ffff:c0a8:0101"},
        {L"::", L""},
        {L"1::", L""},
        {L"1:2:3:4:5:6:7", L""},
        {L"1:2:3:4:5:6:7:8:9", L""},
        {L"1::2::3", L""},
        {L":1:2:3:4:5:6:7", L""},
        {L"12345::1", L""},
        {L"g::1", L""},
        {L"[::1", L""},
        {L"1:2:3:4::5:6:7:8", L"0001:0002:0003:0004:0005:0006:0007:0008"},
        {L"1:2:3:4:5::6:7:8:9", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wxString(c.second), GetIpv6LongForm(c.first)) << c.first;
}

TEST(EngineHelpers, RoutableAddresses) {
    const std::tuple<const wchar_t*, AddressFamily, bool> cases[] = {
        {L"172.16.0.1", AddressFamily::ipv4, false},
        {L"172.31.255.255", AddressFamily::ipv4, false},
        {L"172.32.0.1", AddressFamily::ipv4, true},
        {L"10.1.2.3", AddressFamily::ipv4, false},
        {L"127.0.0.1", AddressFamily::ipv4, false},
        {L"192.168.0.1", AddressFamily::ipv4, false},
        {L"169.254.1.1", AddressFamily::ipv4, false},
        {L"8.8.8.8", AddressFamily::ipv4, true},
        {L"::ffff:c0a8:0101", AddressFamily::ipv6, false},
        {L"::ffff:0808:0808", AddressFamily::ipv6, true},
        {L"::1", AddressFamily::ipv6, false},
        {L"::", AddressFamily::ipv6, false},
        {L"fe80::1", AddressFamily::ipv6, false},
        {L"fd00::1", AddressFamily::ipv6, false},
        {L"2001:db8::1", AddressFamily::ipv6, true},
        {L"::2", AddressFamily::ipv6, true},
        {L"garbage", AddressFamily::ipv6, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::get<2>(c), IsRoutableAddress(std::get<0>(c), std::get<1>(c))) << std::get<0>(c);
}

TEST(EngineHelpers, IpAddressTest) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"0.1.2.3", false}, {L"1.2.3.4", true},  {L"1.300.2.3", false}, {L"1..2.3", false},
        {L"1.2.3.", true},   {L"1.2.3", false},   {L"1.2.3.4.5", false}, {L"", false},
        {L"::1", true},      {L"a.b.c.d", false}, {L".1.2.3", false},    {L"255.255.255.255", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, IsIpAddress(c.first)) << c.first;
}

TEST(EngineHelpers, RandomNumbersStayInRange) {
    // With 1001 equally likely values, 20000 draws miss a given end about twice in a billion runs,
    // so a missing end means that the range is cut short.
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 20000; ++i) {
        int value = GetRandomNumber(6000, 7000);
        ASSERT_GE(value, 6000);
        ASSERT_LE(value, 7000);
        sawLow |= value == 6000;
        sawHigh |= value == 7000;
    }
    EXPECT_TRUE(sawLow);
    EXPECT_TRUE(sawHigh);
    EXPECT_EQ(5, GetRandomNumber(5, 5));
    // The two ends lie exactly 2147483647 apart, so the number of values is one more than an int
    // can hold.
    int wide = GetRandomNumber(-5, 2147483642);
    EXPECT_GE(wide, -5);
}

TEST(EngineHelpers, SmallHelpers) {
    // Just the ASCII letters change; the accented capital has to stay as it is.
    wxString text = wxT("ABC xyz \u00c4");
    MakeLowerAscii(text);
    EXPECT_EQ(wxString(wxT("abc xyz \u00c4")), text);
    EXPECT_EQ(wxT("unknown"), GetDependencyVersion(0));
    EXPECT_EQ(wxT("No such dependency"), GetDependencyVersion(1));
    EXPECT_EQ(15, DigitHexToDecNum('F'));
    EXPECT_EQ(10, DigitHexToDecNum('a'));
    EXPECT_EQ(9, DigitHexToDecNum('9'));
}

TEST(EngineHelpers, VerifyAndSetDate) {
    wxDateTime date;
    // Months count from zero, so this is 29 February, which 2023 does not have and 2024 does.
    EXPECT_FALSE(VerifyAndSetDate(date, 2023, 1, 29));
    EXPECT_FALSE(date.IsValid());
    EXPECT_TRUE(VerifyAndSetDate(date, 2024, 1, 29, 13, 5, 7));
    EXPECT_EQ(29, date.GetDay());
    EXPECT_EQ(wxDateTime::Feb, date.GetMonth());
    EXPECT_EQ(13, date.GetHour());
    // A refused date must leave the earlier value in place; the last check compares against this
    // copy.
    wxDateTime before = date;
    EXPECT_FALSE(VerifyAndSetDate(date, 1899, 0, 1));
    EXPECT_FALSE(VerifyAndSetDate(date, 3001, 0, 1));
    EXPECT_FALSE(VerifyAndSetDate(date, 2000, 12, 1));
    EXPECT_FALSE(VerifyAndSetDate(date, 2000, 0, 0));
    EXPECT_FALSE(VerifyAndSetDate(date, 2000, 0, 1, 24, 0, 0));
    EXPECT_EQ(before, date);
}

} // namespace
