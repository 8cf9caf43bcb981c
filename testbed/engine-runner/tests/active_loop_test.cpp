#include "active_loop.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/event.h>

#include <atomic>
#include <thread>

// The console tools destroy their engines after the loop has run; the engines' threads wake the active loop until
// then. The loop must still be there, and still the active one, for every such wake-up.
TEST(ActiveConsoleLoop, StaysTheActiveLoopAfterRunUntilItIsDestroyed) {
    wxEventLoopBase* const before = wxEventLoopBase::GetActive();
    std::atomic<bool> stop{false};
    std::atomic<long> wakes{0};
    {
        CActiveConsoleLoop loop;
        EXPECT_EQ(wxEventLoopBase::GetActive(), &loop);
        // Wakes the loop as an engine's worker does when it posts an event, while the loop runs and after.
        std::thread waker([&] {
            while (!stop) {
                wxWakeUpIdle();
                ++wakes;
            }
        });
        wxEvtHandler handler;
        handler.CallAfter([&] { loop.Exit(3); });
        EXPECT_EQ(loop.Run(), 3);
        EXPECT_EQ(wxEventLoopBase::GetActive(), &loop);
        // What was made after the loop goes now, its threads still waking the loop.
        long const afterRun = wakes;
        while (wakes < afterRun + 1000)
            std::this_thread::yield();
        stop = true;
        waker.join();
        EXPECT_EQ(wxEventLoopBase::GetActive(), &loop);
    }
    EXPECT_EQ(wxEventLoopBase::GetActive(), before);
}
