#ifndef CARGOHOLD_UI_POWERMANAGEMENT_H
#define CARGOHOLD_UI_POWERMANAGEMENT_H

#include <functional>

class CMainFrame;

// Follows whether the client is busy (the queue runs or a tab works) so that, with option "Prevent idle
// sleep" on, the system could be kept awake. This desktop offers no way to do that, so only the state is
// kept and the settings page hides the option. One instance per process. GUI thread only.
class CPowerManagement {
public:
    static void Create(CMainFrame* frame);
    static void Destroy();
    static CPowerManagement* Instance();
    static bool IsSupported() { return false; }

    // Called on queue-processing and tab-idle notices; busy tells whether anything works now.
    void HandleStateEvent(bool busy);
    bool IsBusy() const { return m_busy; }

    void SetBusy();
    void SetIdle();

private:
    explicit CPowerManagement(CMainFrame* frame) : m_frame(frame) {}

    bool m_busy = false;
    CMainFrame* m_frame;
};

#endif
