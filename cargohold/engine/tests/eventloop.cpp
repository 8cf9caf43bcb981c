#include "eventloop.h"

#include <wx/app.h>
#include <wx/evtloop.h>

namespace {

wxEventLoopBase& Loop() {
    static wxConsoleEventLoop* loop = new wxConsoleEventLoop;
    return *loop;
}

} // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    wxEventLoopBase& loop = Loop();
    wxEventLoopActivator activate(&loop);
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // wxTheApp names the GUI application class, which this window-less library does not link.
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
        if (condition())
            return true;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Returns early for a queued event (the loop is woken) or a due timer.
        loop.DispatchTimeout(static_cast<unsigned long>(left < 20 ? left : 20));
    }
}

void MakeEventLoop() {
    Loop();
}

void RunEventsFor(std::chrono::milliseconds duration) {
    WaitFor([] { return false; }, duration);
}

void HearSources(std::chrono::milliseconds timeout) {
    wxEventLoopBase& loop = Loop();
    wxEventLoopActivator activate(&loop);
    loop.DispatchTimeout(static_cast<unsigned long>(timeout.count()));
}
