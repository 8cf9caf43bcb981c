#ifndef CARGOHOLD_UI_RECURSIVEOPERATION_H
#define CARGOHOLD_UI_RECURSIVEOPERATION_H

#include "filtermanager.h"
#include "state.h"

#include <vector>

class CServerPath;

// The kinds of walk.
enum RecursionMode {
    RECURSE_NONE = 0,
    RECURSE_DOWNLOAD = 1,
    RECURSE_ADD_TO_QUEUE = 2,
    RECURSE_DOWNLOAD_FLAT = 3,
    RECURSE_ADD_TO_QUEUE_FLAT = 4,
    RECURSE_DELETE = 5,
    RECURSE_CHMOD = 6,
    RECURSE_LIST = 7
};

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
    // A directory to walk, queued before StartOperation; the walk itself is not part of this client yet, so
    // nothing is queued and nothing starts.
    void QueueDirectory(const CServerPath& /*parent*/, const wxString& /*subdir*/, const CLocalPathName& /*localDir*/,
                        bool /*isLink*/) {}
    void StartOperation(int /*mode*/, const CServerPath& /*startDir*/, const std::vector<CFilterRule>& /*filters*/,
                        bool /*allowParent*/, const CServerPath& /*finalDir*/) {}

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    int m_operationMode = recursive_none;
};

#endif
