/*
 * Checks how io_buffer moves its readable region, the bytes between begin_offset_ and end_offset_,
 * when it is resized or consumed.
 */
#include "network/io_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A buffer whose readable region is bytes 10..20 holding 0..9.
io_buffer with_ten_readable() {
    io_buffer b(16384);
    // The first ten values wrap to 246..255, so stale bytes cannot pass for the readable 0..9.
    for (int i = 0; i < 20; ++i)
        b.data()[i] = static_cast<std::uint8_t>(i - 10);
    b.begin_offset_ = 10;
    b.end_offset_ = 20;
    return b;
}

} // namespace

TEST(io_buffer, ResizeWithinCapacityKeepsTheBytesInPlace) {
    io_buffer b = with_ten_readable();
    // The region would end at 10 + 100 = 110, well within 16384, so nothing has to move.
    b.resize(100);
    EXPECT_EQ(b.begin_offset_, 10u);
    EXPECT_EQ(b.end_offset_, 110u);
    EXPECT_EQ(b.data()[0], 0);
    EXPECT_EQ(b.data()[9], 9);
}

TEST(io_buffer, ResizePastTheEndMovesTheReadableBytesToTheFront) {
    io_buffer b = with_ten_readable();
    // Here 10 + 16380 = 16390 exceeds the capacity by 6, so the size fits only from offset 0.
    b.resize(16380);
    EXPECT_EQ(b.begin_offset_, 0u);
    EXPECT_EQ(b.end_offset_, 16380u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.data()[i], i);
}

TEST(io_buffer, ConsumeOfTheWholeRegionLeavesItEmpty) {
    io_buffer b = with_ten_readable();
    b.consume(b.size());
    EXPECT_EQ(b.begin_offset_, b.end_offset_);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 16384u);
}
