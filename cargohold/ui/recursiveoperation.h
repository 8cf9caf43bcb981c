#ifndef CARGOHOLD_UI_RECURSIVEOPERATION_H
#define CARGOHOLD_UI_RECURSIVEOPERATION_H

#include "state.h"

class CServerPath;

// Walks a remote directory tree for downloads, deletions and queueing. This client has no recursive
// operations yet: the operation stays idle, and stopping it only announces that the tab may be idle.
// Owned by its tab's state. GUI thread only.
class CRecursiveOperation final : public CStateEventHandler {
public:
    enum OperationMode { recursive_none = 0, recursive_download = 1, recursive_addtoqueue = 2 };

    explicit CRecursiveOperation(CContextState* state);

    int GetOperationMode() const { return m_operationMode; }
    void StopOperation();
    // Queues the list command of the next directory to visit; there is none while idle.
    void ProcessNextDirectory() {}
    void HandleListingFailure(int /*replyCode*/) {}

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    int m_operationMode = recursive_none;
};

#endif
