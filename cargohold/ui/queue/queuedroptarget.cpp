/*
 * Decides what a drag over the queue list may do and turns a drop into queued transfers.
 * OnDragOver gives only a first answer from the drag in progress and the current tab. OnData
 * fetches the data, then takes one of two paths by the format received: local files are uploaded
 * to the tab's remote directory, remote entries are checked and downloaded to its local directory.
 * Both paths pass true as their last argument.
 */
#include "queue/queuedroptarget.h"

#include "app/messagebox.h"
#include "panes/dragdropmanager.h"
#include "panes/droppedfiles.h"
#include "panes/remotedataobject.h"
#include "queue/queue.h"
#include "state/state.h"

#include <wx/intl.h>
#include <wx/utils.h>

namespace {

bool Refused(wxDragResult result) {
    return result == wxDragError || result == wxDragNone || result == wxDragCancel;
}

} // namespace

CQueueViewDropTarget::CQueueViewDropTarget(CQueueView* view)
    : m_view(view), m_files(new wxFileDataObject), m_remote(new CRemoteDataObject),
      m_composite(new wxDataObjectComposite) {
    // The remote format is the preferred one when a drag offers both. The composite owns the two
    // objects added to it, and the drop target owns the composite, so the three pointers kept here
    // must not be deleted.
    m_composite->Add(m_remote, true);
    m_composite->Add(m_files);
    SetDataObject(m_composite);
}

wxDragResult CQueueViewDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult def) {
    if (Refused(def))
        return def;
    const CDragDropManager* const manager = CDragDropManager::Current();
    // A drag from another program, or of local files of this one.
    if (!manager || manager->m_remoteDirectory.IsEmpty())
        return wxDragCopy;
    const CContextState* const state = CContextStateRegistry::Get().GetCurrentContext();
    if (!state)
        return wxDragNone;
    return state->GetLocalDir().IsWriteable() ? wxDragCopy : wxDragNone;
}

wxDragResult CQueueViewDropTarget::OnData(wxCoord, wxCoord, wxDragResult def) {
    if (Refused(def))
        return def;
    if (def == wxDragLink)
        def = wxDragCopy;
    if (!GetData())
        return wxDragError;
    CDragDropManager* const manager = CDragDropManager::Current();
    // Recorded before any of the checks, so the drag's manager learns the target window even if
    // the drop is then turned down.
    if (manager)
        manager->m_targetWindow = m_view;
    CContextState* const state = CContextStateRegistry::Get().GetCurrentContext();
    const CServerRecord* const server = state ? state->GetServer() : nullptr;

    if (m_composite->GetReceivedFormat() == m_files->GetFormat()) {
        if (!server)
            return wxDragNone;
        const CServerPath remote = state->GetRemotePath();
        // Without a known remote directory there is no place to upload to.
        if (remote.IsEmpty())
            return wxDragNone;
        UploadDroppedFiles(*state, m_files->GetFilenames(), remote, true);
        return def;
    }

    const CDragDropManager::RemoteCheck check = CDragDropManager::CheckRemotePayload(*m_remote, server);
    // Tested before the server, so that this message appears even when the current tab has no
    // connection.
    if (check == CDragDropManager::RemoteCheck::otherInstance) {
        ShowMessageBox(CDragDropManager::RemoteCheckMessage(check), _("Message"));
        return wxDragNone;
    }
    if (!server)
        return wxDragNone;
    if (check != CDragDropManager::RemoteCheck::accepted) {
        ShowMessageBox(CDragDropManager::RemoteCheckMessage(check), _("Message"));
        return wxDragNone;
    }
    const CLocalPathName localDir = state->GetLocalDir();
    if (!localDir.IsWriteable()) {
        wxBell();
        return wxDragNone;
    }
    // The payload carries no credentials: the download uses the record of the running drag.
    CRemoteDataPayload payload(manager->m_server, m_remote->GetSourcePath());
    for (const CRemoteDataEntry& entry : m_remote->GetEntries())
        payload.AddEntry(entry.name, entry.isDirectory, entry.size, entry.isLink);
    if (!DownloadDroppedFiles(*state, payload, localDir.GetPath(), true))
        return wxDragNone;
    return def;
}
