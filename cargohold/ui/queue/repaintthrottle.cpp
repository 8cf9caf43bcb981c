#include "queue/repaintthrottle.h"

#include <chrono>

CRepaintThrottle::CRepaintThrottle(int intervalMs, Clock clock) : m_interval(intervalMs), m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = []() {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        };
    // Long enough ago that the first change is drawn at once.
    m_lastDrawn = m_clock() - m_interval;
}

int CRepaintThrottle::Request() {
    if (m_pending)
        return -1;
    const std::int64_t now = m_clock();
    if (now - m_lastDrawn >= m_interval) {
        m_lastDrawn = now;
        return 0;
    }
    m_pending = true;
    // To the next multiple of the interval on the clock, not the interval after the last drawing: windows
    // throttled alike (the list, its status lines, the other pages) then draw in the same frame of the toolkit
    // instead of one frame each.
    return static_cast<int>(m_interval - now % m_interval);
}

void CRepaintThrottle::Drawn() {
    m_pending = false;
    m_lastDrawn = m_clock();
}
