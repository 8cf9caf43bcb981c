#include "app/splitterlimits.h"

#include <gtest/gtest.h>

using splitterlimits::ApplySoftLimit;
using splitterlimits::PositionAfterResize;
using splitterlimits::ResizeInput;

TEST(SplitterLimits, SoftLimit) {
    struct Case {
        int position, size, softMin, sash, expected;
    };
    const Case cases[] = {
        {20, 150, 100, 0, 75},    // the limit is half of a small splitter
        {120, 150, 100, 0, 75},   // from the far side too
        {20, 1000, 100, 5, 100},  // a large splitter keeps the soft minimum
        {950, 1000, 100, 5, 895}, // far side: size - limit - sash
        {500, 1000, 100, 5, 500}, // in between untouched
        {30, 60, 100, 10, 30},    // limits cross: the first pane wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplySoftLimit(c.position, c.size, c.softMin, c.sash), c.expected)
            << c.position << " in " << c.size;
}

TEST(SplitterLimits, Resizing) {
    struct Case {
        const char* what;
        ResizeInput in;
        int expected;
    };
    const Case cases[] = {
        {"relative position followed", {300, 1500, 1000, 0.5, 0.3, 0, 5, -1}, 450},
        {"far edge distance kept", {795, 1500, 1000, 1.0, 0.8, 0, 5, -1}, 1295},
        {"shrinking keeps the minimum", {100, 500, 1000, 1.0, 0.1, 50, 5, -1}, 50},
        {"other gravity: second pane keeps its minimum", {900, 800, 1000, 0.0, 0.9, 50, 5, -1}, 745},
        {"other gravity: nothing to do", {300, 800, 1000, 0.0, 0.3, 50, 5, -1}, 300},
        {"near the far edge comes back", {296, 300, 300, 0.0, 0.9, 0, 5, -1}, 260},
        {"near the edge of a tiny splitter", {40, 40, 40, 0.0, 0.9, 0, 5, -1}, 10},
        {"first layout follows nothing", {300, 1500, 0, 0.5, 0.8, 0, 5, -1}, 300},
        {"soft limit last", {10, 1000, 1000, 0.0, 0.01, 0, 5, 100}, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PositionAfterResize(c.in), c.expected) << c.what;
}
