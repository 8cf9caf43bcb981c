#ifndef CARGOHOLD_ENGINE_TESTS_EVENTLOOP_H
#define CARGOHOLD_ENGINE_TESTS_EVENTLOOP_H

#include <chrono>
#include <functional>

// Runs the toolkit's console event loop (queued events, timers) on the calling thread until the condition
// holds or the time is up; true when it held. Engine tests run socket events, timers and engines through it.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the loop for the whole time, for checks that something does not happen.
void RunEventsFor(std::chrono::milliseconds duration);

// Makes the loop now, and with it the toolkit's wake-up pipe, which other threads write to when they queue an
// event. The engine tests' environment calls it before the first test: a thread reaches the loop through the
// toolkit, which publishes it without a lock that the thread sanitizer sees, so only a loop made before the
// thread started is ordered before the thread's writes to its pipe.
void MakeEventLoop();

// One look of the loop at its sources (descriptors, timers), waiting at most the timeout for one to be ready,
// without delivering queued events: what the GUI thread hears in a busy moment.
void HearSources(std::chrono::milliseconds timeout);

#endif
