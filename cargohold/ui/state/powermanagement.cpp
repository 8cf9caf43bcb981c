/*
 * Keeps one busy flag in step with the transfer queue and the tabs. The single instance registers
 * for queue and idleness notifications, and each one works the answer out from scratch instead of
 * counting starts and stops. Instance gives null before Create and after Destroy, and a Create
 * while an instance exists changes nothing.
 */
#include "state/powermanagement.h"

#include "app/options.h"
#include "state/mainframeservices.h"

namespace {
CPowerManagement* instance = nullptr;
}

CPowerManagement::CPowerManagement(CMainFrame*, CMainFrameServices* services)
    : CStateEventHandler(nullptr), m_services(services) {
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    registry.RegisterHandler(this, STATENOTIFY_QUEUE_PROCESSING, false, false);
    registry.RegisterHandler(this, STATENOTIFY_REMOTE_IDLE, false, false);
}

CPowerManagement::~CPowerManagement() = default;

void CPowerManagement::Create(CMainFrame* frame, CMainFrameServices* services) {
    if (!instance)
        instance = new CPowerManagement(frame, services);
}

void CPowerManagement::Destroy() {
    delete instance;
    instance = nullptr;
}

CPowerManagement* CPowerManagement::Instance() {
    return instance;
}

void CPowerManagement::HandleStateEvent(CContextState*, t_state_notification, const wxString&, const void*) {
    bool busy = m_services && m_services->IsQueueProcessing();
    for (const CContextState* state : CContextStateRegistry::Get().GetAllStates())
        busy = busy || !state->IsRemoteIdle();
    HandleStateEvent(busy);
}

void CPowerManagement::HandleStateEvent(bool busy) {
    if (!busy)
        SetIdle();
    else if (!m_busy)
        SetBusy();
}

void CPowerManagement::SetBusy() {
    COptions* options = COptions::Instance();
    // With the option off m_busy stays false, so the next busy notification comes here again and
    // rereads the option.
    if (!options || !options->GetOptionNumber(OPTION_PREVENT_IDLESLEEP))
        return;
    m_busy = true;
}

void CPowerManagement::SetIdle() {
    m_busy = false;
}
