/*
 * One pointer in this file holds the running drag's manager: Start sets it, Finish clears it, and
 * CheckRemotePayload measures a received payload against it. The drag's server and directory must
 * be filled in after Start, since an empty directory makes the check answer otherInstance.
 */
#include "panes/dragdropmanager.h"

#include "panes/remotedatapayload.h"

#include <wx/intl.h>

#include <unistd.h>

namespace {

CDragDropManager* current = nullptr;

} // namespace

CDragDropManager* CDragDropManager::Start() {
    // Ends a record still left from an earlier drag; pointers obtained to it before are invalid
    // from here on.
    delete current;
    current = new CDragDropManager;
    return current;
}

void CDragDropManager::Finish() {
    delete current;
    current = nullptr;
}

CDragDropManager* CDragDropManager::Current() {
    return current;
}

bool CDragDropManager::SameServer(const CServerRecord& a, const CServerRecord& b) {
    return a.GetProtocol() == b.GetProtocol() && a.GetHost() == b.GetHost() && a.GetPort() == b.GetPort() &&
           a.GetUser() == b.GetUser();
}

CDragDropManager::RemoteCheck CDragDropManager::CheckRemotePayload(const CRemoteDataPayload& payload,
                                                                   const CServerRecord* targetServer) {
    // The test for a running drag has to precede the reads through current.
    if (payload.GetSenderProcessId() != static_cast<int>(getpid()) || !current || current->m_remoteDirectory.IsEmpty() ||
        current->m_remoteDirectory != payload.GetSourcePath() || !SameServer(current->m_server, payload.GetServer()))
        return RemoteCheck::otherInstance;
    // A null target server skips this comparison.
    if (targetServer && !SameServer(*targetServer, current->m_server))
        return RemoteCheck::otherServer;
    return RemoteCheck::accepted;
}

wxString CDragDropManager::RemoteCheckMessage(RemoteCheck check) {
    switch (check) {
    case RemoteCheck::otherInstance:
        return _("Drag&drop between different instances of Wharfside has not been implemented yet.");
    case RemoteCheck::otherServer:
        return _("Drag&drop between different servers has not been implemented yet.");
    case RemoteCheck::accepted:
        break;
    }
    return wxString();
}
