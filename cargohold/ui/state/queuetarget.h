#ifndef CARGOHOLD_UI_QUEUETARGET_H
#define CARGOHOLD_UI_QUEUETARGET_H

#include "localpath.h"
#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <cstdint>

class CRemoteDataPayload;

// The kinds of transfers the edit handler starts; ordinary transfers are EDITKIND_NONE.
enum EditFileKind { EDITKIND_NONE = -1, EDITKIND_LOCAL = 0, EDITKIND_REMOTE = 1 };

// What the tabs put into the transfer queue (dropped files, downloads of remote entries).
class CQueueTarget {
public:
    virtual ~CQueueTarget() = default;
    // remoteFile empty: the local name.
    virtual void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                           const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                           std::int64_t size) = 0;
    // A local folder whose files are uploaded into remotePath.
    virtual void QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath,
                             const CServerPath& remotePath, const CServerRecord& server) = 0;
    // The data object's files (not its directories) for download into localPath.
    virtual void QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) = 0;
    // Ends a series of queued items; starts processing when asked.
    virtual void CommitQueuedItems(bool startProcessing) = 0;
    // The download of a remote file for viewing or editing: its end goes to the edit handler, which opens the
    // copy localFile in localPath. False when this target cannot carry such transfers.
    virtual bool QueueFileForEditing(const wxString& /*remoteFile*/, const wxString& /*localFile*/,
                                     const CLocalPathName& /*localPath*/, const CServerPath& /*remotePath*/,
                                     const CServerRecord& /*server*/, std::int64_t /*size*/) {
        return false;
    }
};

// Where the edit handler queues the upload of a changed file: the transfer queue's processor, which tells the
// handler again when the transfer ends. GUI thread only.
class CEditTransferQueue {
public:
    virtual ~CEditTransferQueue() = default;
    virtual bool QueueFile(bool queueOnly, bool download, const wxString& sourceFile, const wxString& targetFile,
                           const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                           std::int64_t size, int editKind = EDITKIND_NONE) = 0;
    virtual void CommitQueuedItems(bool start) = 0;
};

// What the failed and successful pages ask of the edit handler before their rows go: an upload of a remotely
// edited file that failed still has its edited copy, which goes only after the user agrees. The edit handler
// registers itself; without one the rows simply go. GUI thread only.
class CFailedEditUploads {
public:
    virtual ~CFailedEditUploads() = default;
    // Remote edited files in the failed-upload state, of one server or (null) of all.
    virtual int CountFailedUploads(const CServerRecord* server) = 0;
    virtual bool IsFailedUpload(const wxString& remoteFile, const CServerPath& remotePath,
                                const CServerRecord& server) = 0;
    // Asks before the edited copies of count files are dropped; false keeps them, and the rows stay.
    virtual bool ConfirmDiscard(int count) = 0;
    virtual void DiscardFailedUploads(const CServerRecord* server) = 0;
    virtual void RemoveRemoteFile(const wxString& remoteFile, const CServerPath& remotePath,
                                  const CServerRecord& server) = 0;

    static void Register(CFailedEditUploads* handler);
    static CFailedEditUploads* Registered();
};

#endif
