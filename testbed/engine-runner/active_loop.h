#ifndef TESTBED_ACTIVE_LOOP_H
#define TESTBED_ACTIVE_LOOP_H

// A console event loop that is the active loop for as long as it exists. The engine's threads wake the active
// loop whenever they post an event, up to the moment the last engine is destroyed and joins them. A loop made
// before the engines and destroyed after them is never woken once it is gone; a loop that lived only as long as
// its Run() was, and a worker still posting then woke freed memory and blocked, while the engine's destructor
// waited for that worker for ever.

#include <wx/evtloop.h>

class CActiveConsoleLoop : public wxConsoleEventLoop {
public:
    CActiveConsoleLoop() : m_activate(this) {}

private:
    wxEventLoopActivator m_activate;
};

#endif
