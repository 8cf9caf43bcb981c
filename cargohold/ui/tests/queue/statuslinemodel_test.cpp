/*
 * Drives a CStatusLineModel with a hand-moved clock and hand-built transfer statuses, and checks
 * the numbers and texts it derives. A speed test sets the clock first, then passes the matching
 * offset to SetStatus, then asks for a rate, because a rate depends on both the bytes and the
 * moment. Unknown values travel as -1 and appear in the texts as "?" or dashes. Elapsed time is in
 * milliseconds, time left in seconds.
 */
#include "queue/statuslinemodel.h"
#include "sizeformatter.h"

#include <gtest/gtest.h>

namespace {

class StatusLineModelTest : public ::testing::Test {
protected:
    // The expected texts contain "2,048" and "1.5", so both separators are pinned before each
    // test.
    void SetUp() override { CSizeFormatter::OverrideSeparators(L",", L"."); }

    // Every status starts at startMs with no resume offset unless one is given; a total of -1
    // stands for an unknown size.
    CTransferStatus Status(std::int64_t total, std::int64_t current, std::int64_t start = 0) {
        CTransferStatus status;
        status.started = startMs;
        status.totalSize = total;
        status.startOffset = start;
        status.currentOffset = current;
        return status;
    }

    // Members initialise in declaration order: now copies startMs, and the model's clock reads
    // now, so both must stay above the model.
    const std::int64_t startMs = 1700000000000;
    std::int64_t now = startMs;
    CStatusLineModel model{[this]() { return now; }};
};

TEST_F(StatusLineModelTest, RateTexts) {
    // A unit is kept up to and including 1000: 1000 stays in B/s while 1001 becomes 1.0 KB/s. The
    // decimal is cut, so 1550000 reads 1.5. Zero is a known rate, but -1 or an elapsed time of 0
    // gives "?".
    const struct {
        std::int64_t rate;
        int elapsed;
        const wchar_t* text;
    } cases[] = {
        {1000, 1, L"2,048 bytes (1000 B/s)"},       {1001, 1, L"2,048 bytes (1.0 KB/s)"},
        {1000000, 1, L"2,048 bytes (1000.0 KB/s)"}, {1000001, 1, L"2,048 bytes (1.0 MB/s)"},
        {1550000, 1, L"2,048 bytes (1.5 MB/s)"},    {0, 1, L"2,048 bytes (0 B/s)"},
        {-1, 1, L"2,048 bytes (? B/s)"},            {5000, 0, L"2,048 bytes (? B/s)"},
    };
    const CTransferStatus status = Status(-1, 2048);
    model.SetStatus(&status);
    for (const auto& c : cases)
        EXPECT_EQ(model.BytesAndRateText(c.elapsed, c.rate, true), c.text) << c.rate;
}

TEST_F(StatusLineModelTest, TimeLeftAndPercentage) {
    CTransferStatus status = Status(3000, 2000);
    model.SetStatus(&status);
    // 1000 bytes remain at 1000 B/s, yet 3 is expected rather than the plain quotient of 1; with
    // nothing remaining the result below is still 1. No elapsed time or no rate means no estimate.
    EXPECT_EQ(model.TimeLeft(1, 1000), 3);
    EXPECT_EQ(model.TimeLeft(0, 1000), -1);
    EXPECT_EQ(model.TimeLeft(1, -1), -1);
    int percent = 0;
    int tenths = 0;
    model.Percentage(percent, tenths);
    // 2000 of 3000 is 66.67 percent; both results are cut, giving 66 and 666 rather than 667.
    EXPECT_EQ(percent, 66);
    EXPECT_EQ(tenths, 666);
    EXPECT_EQ(CStatusLineModel::PercentText(tenths), L"66.6%");

    status = Status(3000, 3000);
    model.SetStatus(&status);
    EXPECT_EQ(model.TimeLeft(1, 1000), 1);

    // Past the end: a full bar with "> 100.0%", no negative time left.
    status = Status(3000, 4500);
    model.SetStatus(&status);
    model.Percentage(percent, tenths);
    // 4500 of 3000 would be 150 percent. The whole percentage stops at 100, while the tenths
    // become 1001, one above a full 1000, which PercentText shows as "> 100.0%".
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(tenths, 1001);
    EXPECT_EQ(CStatusLineModel::PercentText(tenths), L"> 100.0%");
    status = Status(3000, 10000);
    model.SetStatus(&status);
    // The remainder is -7000 bytes, about -7 seconds at this rate, so the result has to be held at
    // 0.
    EXPECT_EQ(model.TimeLeft(1, 1000), 0);

    // No size: no bar, no estimate.
    status = Status(-1, 10);
    model.SetStatus(&status);
    model.Percentage(percent, tenths);
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(tenths, -1);
    EXPECT_EQ(model.TimeLeft(5, 1000), -1);
    EXPECT_EQ(CStatusLineModel::TimeLeftText(-1), L"--:--:-- left");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
    EXPECT_EQ(CStatusLineModel::TimeLeftText(3725), L"01:02:05 left");
}

TEST_F(StatusLineModelTest, ElapsedBeforeDataFlows) {
    CTransferStatus status = Status(100, 0);
    // A start of -1 means that no data flows yet, so the clock moving on by 5 seconds must not
    // count as elapsed time.
    status.started = -1;
    model.SetStatus(&status);
    now += 5000;
    EXPECT_EQ(model.ElapsedMilliseconds(), 0);
    EXPECT_EQ(CStatusLineModel::ElapsedText(0), L"00:00:00 elapsed");
    // 360,000,000 ms are 100 hours: the hour field widens instead of wrapping into days.
    EXPECT_EQ(CStatusLineModel::ElapsedText(360000000), L"100:00:00 elapsed");
}

TEST_F(StatusLineModelTest, HistoryAgainstCurrentSpeed) {
    // 1000 B/s for ten seconds, then a burst of 100,000 B/s.
    auto advance = [&](int seconds, std::int64_t offset) {
        now = startMs + seconds * 1000;
        const CTransferStatus status = Status(-1, offset);
        model.SetStatus(&status);
    };
    std::vector<std::int64_t> history;
    for (int second = 1; second <= 10; ++second) {
        advance(second, second * 1000);
        history.push_back(model.GetSpeed(second * 1000));
    }
    EXPECT_EQ(history.front(), 1000) << "the first record covers the first second";
    EXPECT_EQ(history.back(), 1000);
    advance(11, 10000 + 100000);
    // Ten records exist: the average since the tenth record, which is the newest one.
    EXPECT_EQ(model.GetSpeed(11000), 100000);
    advance(12, 10000 + 100000 + 1000);
    // From second 10 to second 12 the offset goes from 10,000 to 111,000: 101,000 bytes in 2 s
    // give 50,500.
    EXPECT_EQ(model.GetSpeed(12000), 50500);
    // A sentence empties the history.
    model.SetStatus(nullptr);
    EXPECT_EQ(model.GetSpeed(12000), -1);

    // The current speed is what moved since the start for the first 2 s, then changes at most every 2 s.
    now = startMs;
    CStatusLineModel fresh([this]() { return now; });
    const CTransferStatus first = Status(-1, 0);
    fresh.SetStatus(&first);
    EXPECT_EQ(fresh.GetCurrentSpeed(), -1) << "no time passed: nothing can be known";
    now = startMs + 1500;
    // Time has passed without bytes, so the rate is a known 0 and no longer -1.
    EXPECT_EQ(fresh.GetCurrentSpeed(), 0);
    now = startMs + 2500;
    const CTransferStatus second = Status(-1, 5000);
    fresh.SetStatus(&second);
    // 5000 bytes in 2.5 s.
    EXPECT_EQ(fresh.GetCurrentSpeed(), 2000);
    now = startMs + 4000;
    const CTransferStatus third = Status(-1, 50000);
    fresh.SetStatus(&third);
    EXPECT_EQ(fresh.GetCurrentSpeed(), 2000) << "within the window the last speed stays";
    now = startMs + 4600;
    // The last measurement was at 2.5 s with 5000 bytes; 45,000 more in 2.1 s give 21,428 after
    // integer division.
    EXPECT_EQ(fresh.GetCurrentSpeed(), 45000 * 1000 / 2100);
}

TEST_F(StatusLineModelTest, RatesAreWhatMovedInTheirWindow) {
    // Samples of a transfer at 20,000 B/s taken at uneven moments: each rate is 20,000 B/s. Whole seconds
    // would divide the 38,000 bytes between 1.05 s and 2.95 s by one second.
    const struct {
        std::int64_t ms;
        std::int64_t bytes;
        std::int64_t speed;
    } samples[] = {
        {0, 0, -1}, {250, 5000, 20000}, {1050, 21000, 20000}, {2950, 59000, 20000}, {3050, 61000, 20000},
    };
    for (const auto& s : samples) {
        now = startMs + s.ms;
        const CTransferStatus status = Status(-1, s.bytes);
        model.SetStatus(&status);
        EXPECT_EQ(model.GetSpeed(s.ms), s.speed) << s.ms << " ms";
    }

    // A resume from 100,000,000 bytes at 20,000,000 B/s, polled every 100 ms: both measures show that rate
    // from the first poll on, and the bytes before the resume count for nothing.
    for (const bool current : {false, true}) {
        now = startMs;
        // A new model for each measure keeps the history of the first pass out of the second.
        CStatusLineModel line([this]() { return now; });
        for (std::int64_t ms = 100; ms <= 12000; ms += 100) {
            now = startMs + ms;
            // Each poll adds 2,000,000 bytes. Were the resumed part counted, the first poll would
            // show 102,000,000 bytes in 0.1 s, far outside the 1 percent tolerance below.
            const CTransferStatus status = Status(-1, 100000000 + ms * 20000, 100000000);
            line.SetStatus(&status);
            const std::int64_t rate = line.GetRate(ms, current);
            EXPECT_NEAR(rate, 20000000, 200000) << ms << " ms, current speed " << current;
            EXPECT_NE(line.BytesAndRateText(ms, rate, true).Find(L"(20.0 MB/s)"), wxNOT_FOUND)
                << line.BytesAndRateText(ms, rate, true);
        }
    }
}

TEST(StatusLineSentences, States) {
    EXPECT_EQ(CStatusLineModel::SentenceForState(1, L"s"), L"Waiting for transfer to be cancelled");
    EXPECT_EQ(CStatusLineModel::SentenceForState(2, L"s"), L"Disconnecting from previous server");
    // Among these states, this is the one whose sentence contains the server name.
    EXPECT_EQ(CStatusLineModel::SentenceForState(3, L"ftp.example.test"), L"Connecting to ftp.example.test");
    EXPECT_EQ(CStatusLineModel::SentenceForState(4, L"s"), L"Transferring");
}

} // namespace
