/*
 * Registers with the tab's state for listing and link notifications but does nothing on them;
 * StopOperation resets the mode and then notifies the idle handlers, provided the state still
 * exists.
 */
#include "recursiveoperation.h"

CRecursiveOperation::CRecursiveOperation(CContextState* state) : CStateEventHandler(state) {
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, false);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_LINK_IS_FILE, false);
}

void CRecursiveOperation::StopOperation() {
    m_operationMode = recursive_none;
    if (CContextState* state = GetBoundState())
        state->NotifyHandlers(STATENOTIFY_REMOTE_IDLE);
}

void CRecursiveOperation::HandleStateEvent(CContextState*, t_state_notification, const wxString&, const void*) {
    // Idle: no listing is awaited.
}
