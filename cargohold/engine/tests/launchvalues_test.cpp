/*
 * Checks how ParseWideNumber reads numbers from text, and that the launch globals stay zero
 * without options.
 */
#include "launchvalues.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchValues, ParseWideNumberReadsLikeAStream) {
    // The last two rows are the largest 64-bit value and 2^32, which a 32-bit result would cut to
    // 0.
    const std::pair<const wchar_t*, std::uint64_t> cases[] = {
        {L"150", 150},
        {L"  42 bytes", 42},
        {L"\t7", 7},
        {L"12abc", 12},
        {L"abc", 0},
        {L"", 0},
        {L"18446744073709551615", 18446744073709551615ULL},
        {L"4294967296", 4294967296ULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ParseWideNumber(c.first)) << c.first;
}

TEST(LaunchValues, AbsentOptionsLeaveZero) {
    EXPECT_EQ(0, LaunchMainPort);
    EXPECT_EQ(0, LaunchControllerId);
    EXPECT_EQ(0, LaunchForceDataOrigin);
    EXPECT_EQ(0, LaunchLimitSpeed);
}

} // namespace
