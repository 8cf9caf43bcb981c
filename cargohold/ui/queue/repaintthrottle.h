#ifndef CARGOHOLD_UI_REPAINTTHROTTLE_H
#define CARGOHOLD_UI_REPAINTTHROTTLE_H

#include <cstdint>
#include <functional>

// Spaces the repaints of a window whose content changes faster than anyone can read it: the first change after
// a quiet spell is drawn at once, the changes that follow are drawn together at the next multiple of the
// interval on the clock, so windows throttled alike repaint in one frame.
// The window keeps a one-shot timer for that; this class only decides. Each repaint of the queue's list costs
// the toolkit a full redraw of the list, column header included, so a folder of small files repainted it with
// every frame. The clock answers milliseconds and is injected so tests can run time. GUI thread only.
class CRepaintThrottle {
public:
    using Clock = std::function<std::int64_t()>;
    // The intervals of the queue's status lines and of its list. The list's is a multiple of the lines', so
    // when both are due they repaint in the same frame; it matches the queue captions' pace (five a second), as
    // each list repaint also redraws its column header and the notebook's tabs.
    static constexpr int statusLineInterval = 100;
    static constexpr int queueListInterval = 200;

    // A steady clock when none is given.
    explicit CRepaintThrottle(int intervalMs, Clock clock = Clock());

    // Something changed. 0: draw now (a full interval passed since the last drawing). Above 0: start the timer
    // for that many milliseconds and draw when it fires. -1: a drawing is already due when the timer fires;
    // nothing to do.
    int Request();
    // The timer fired, or the window draws at once for a reason of its own: the drawing due is done now.
    void Drawn();
    bool Pending() const { return m_pending; }

private:
    int m_interval;
    Clock m_clock;
    std::int64_t m_lastDrawn;
    bool m_pending = false;
};

#endif
