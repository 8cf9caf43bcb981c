#include "queue/repaintthrottle.h"

#include <gtest/gtest.h>

namespace {

// Each step: the clock, then a change (Request) or the timer firing (Drawn), and what Request answers.
TEST(RepaintThrottle, DrawsTheFirstChangeAtOnceAndGathersTheRestUntilTheNextTenth) {
    std::int64_t now = 5000;
    CRepaintThrottle throttle(100, [&now]() { return now; });
    const struct {
        std::int64_t at;
        bool fired; // the timer fired instead of a change
        int answer;
        const char* what;
    } steps[] = {
        {5000, false, 0, "the first change is drawn at once"},
        {5010, false, 90, "one 10 ms later waits for the next multiple of the interval"},
        {5050, false, -1, "a third one is gathered with it"},
        {5099, false, -1, "up to that time"},
        {5100, true, 0, "the timer draws them"},
        {5150, false, 50, ""},
        {5200, true, 0, ""},
        {5500, false, 0, "after a quiet spell, at once again"},
        {5600, false, 0, "exactly one interval later too"},
        {5601, false, 99, ""},
        {5700, true, 0, ""},
        {5730, false, 70, ""},
        {5800, true, 0, ""},
        {6050, false, 0, "at once after a quiet spell"},
        {6060, false, 40, "then at the next multiple, 50 ms after: the windows throttled alike share frames"},
    };
    for (const auto& step : steps) {
        now = step.at;
        if (step.fired) {
            ASSERT_TRUE(throttle.Pending()) << step.at;
            throttle.Drawn();
            EXPECT_FALSE(throttle.Pending()) << step.at;
            continue;
        }
        EXPECT_EQ(throttle.Request(), step.answer) << step.at << ": " << step.what;
        EXPECT_EQ(throttle.Pending(), step.answer != 0) << step.at;
    }
}

TEST(RepaintThrottle, ADrawingOfTheWindowsOwnEndsTheWait) {
    std::int64_t now = 0;
    CRepaintThrottle throttle(100, [&now]() { return now; });
    EXPECT_EQ(throttle.Request(), 0);
    now = 20;
    EXPECT_EQ(throttle.Request(), 80);
    // The window applied what waited at once (a click, say) and stopped its timer.
    now = 30;
    throttle.Drawn();
    EXPECT_FALSE(throttle.Pending());
    now = 40;
    EXPECT_EQ(throttle.Request(), 60);
}

} // namespace
