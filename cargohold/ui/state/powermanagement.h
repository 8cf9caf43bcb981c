#ifndef CARGOHOLD_UI_POWERMANAGEMENT_H
#define CARGOHOLD_UI_POWERMANAGEMENT_H

#include "state/state.h"

class CMainFrame;
class CMainFrameServices;

// Follows whether the client is busy (the queue runs or a tab works) so that, with option "Prevent idle
// sleep" on, the system could be kept awake. This desktop offers no way to do that, so only the state is
// kept and the settings page hides the option. A global observer of queue processing and tab idleness; one
// instance per process. GUI thread only.
class CPowerManagement final : public CStateEventHandler {
public:
    // services answers whether the transfer queue processes; without it the queue counts as idle.
    static void Create(CMainFrame* frame, CMainFrameServices* services = nullptr);
    static void Destroy();
    static CPowerManagement* Instance();
    static bool IsSupported() { return false; }

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;
    // Applies one decision: busy tells whether anything works now.
    void HandleStateEvent(bool busy);
    bool IsBusy() const { return m_busy; }

    void SetBusy();
    void SetIdle();

private:
    CPowerManagement(CMainFrame* frame, CMainFrameServices* services);
    ~CPowerManagement() override;

    bool m_busy = false;
    CMainFrameServices* m_services;
};

#endif
