#ifndef CARGOHOLD_UI_DRAGDROPMANAGER_H
#define CARGOHOLD_UI_DRAGDROPMANAGER_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

class CRemoteDataPayload;
class wxWindow;

// The record of a drag that this program started, alive from the source's Start to its Finish (the span of
// the toolkit's drag call): where the entries come from, and which of the program's windows took the drop.
// Drags do not nest; a drag from another program finds no manager. GUI thread only.
class CDragDropManager {
public:
    enum class RemoteCheck {
        accepted,
        otherInstance, // no drag of this process runs, or it is not the one the payload describes
        otherServer,
    };

    virtual ~CDragDropManager() = default;

    static CDragDropManager* Start();
    static void Finish();
    static CDragDropManager* Current();

    // Whether a drop target may act on a received remote payload. The process id in the payload is anyone's
    // to write, so the payload must describe this process's running drag: its server (the credentials are
    // not in the payload) and its directory. The server the target works with must be that one too.
    static RemoteCheck CheckRemotePayload(const CRemoteDataPayload& payload, const CServerRecord* targetServer);
    // The same host, port, protocol and user; passwords and accounts are not compared.
    static bool SameServer(const CServerRecord& a, const CServerRecord& b);
    static wxString RemoteCheckMessage(RemoteCheck check);

    wxWindow* m_sourceWindow = nullptr;
    wxWindow* m_targetWindow = nullptr;
    wxString m_localDirectory;
    CServerRecord m_server;
    CServerPath m_remoteDirectory;

private:
    CDragDropManager() = default;
};

#endif
