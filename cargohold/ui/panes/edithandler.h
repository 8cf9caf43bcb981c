#ifndef CARGOHOLD_UI_EDITHANDLER_H
#define CARGOHOLD_UI_EDITHANDLER_H

#include "panes/editassociations.h"
#include "panes/editprivatedir.h"
#include "server.h"
#include "serverpath.h"
#include "state/queuetarget.h"

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <memory>
#include <vector>

class COptionsBase;

enum EditFileState {
    EDITSTATE_UNREGISTERED = -1,
    EDITSTATE_EDIT = 0,
    EDITSTATE_DOWNLOAD = 1,
    EDITSTATE_UPLOAD = 2,
    EDITSTATE_UPLOAD_AND_UNEDIT = 3,
    EDITSTATE_UPLOAD_FAILED = 4,
    EDITSTATE_REMOVING = 5
};

// The deferred rescan; a thread event only because the command event is not in wxBase.
wxDECLARE_EVENT(EVT_EDIT_RECHECK, wxThreadEvent);

struct CEditedFile {
    // The name an upload stores it under: the remote name, or the local file's own name.
    wxString name;
    // Full local path: the copy of a remote file, the file itself for a local one.
    wxString file;
    int state = EDITSTATE_EDIT;
    // As last seen; invalid until first read.
    wxDateTime modificationTime;
    CServerPath remotePath;
    CServerRecord server;
    // The time before the running upload took the new one; an upload that fails puts it back.
    wxDateTime timeBeforeUpload;
};

// What the edit handler needs of the program: settings, the desktop's types, starting programs and the
// questions and signals that need windows. The main frame gives the real ones, the tests fakes. GUI thread.
class CEditHandlerServices {
public:
    virtual ~CEditHandlerServices() = default;
    virtual COptionsBase& Options() = 0;
    virtual CDesktopTypes& DesktopTypes() = 0;
    // Starts the program from its argument vector without a shell and without waiting; true when it started.
    virtual bool Launch(const std::vector<wxString>& argv) = 0;
    // The changed-file question: wxID_YES, wxID_NO, wxID_CANCEL, or -1 when it could not be shown; finish
    // is its finish-editing box.
    virtual int ConfirmChangedFile(int kind, const CEditedFile& file, bool& finish) = 0;
    virtual bool IsMouseButtonDown() { return false; }
    virtual bool IsTopWindowMinimised() { return false; }
    virtual void RequestAttention() {}
    virtual void Bell() {}
    virtual void LogError(const wxString&) {}
};

// Files viewed or edited in outside programs: local files opened in place, remote files downloaded through
// the transfer queue into the private directory and opened when they arrive. Watches the files that are
// open and offers each change for upload through the queue. One instance for the process, created by the
// main frame; everybody else reaches it through Instance() and checks for null. GUI thread only.
class CEditHandler final : public wxEvtHandler {
public:
    using EditedFile = CEditedFile;

    static CEditHandler* Create(CEditHandlerServices& services);
    static CEditHandler* Instance();
    // Stops the timers, gives the private directory up (remote copies deleted, local files kept) and
    // destroys the instance.
    void Shutdown();

    void SetQueue(CEditTransferQueue* queue) { m_queue = queue; }

    // ---- the private directory and the copies' names
    wxString GetLocalDirectory();
    // Why the last GetLocalDirectory gave nothing.
    const wxString& GetLocalDirectoryError() const { return m_directory.GetError(); }
    // A free path for the copy of a remote file, created empty with mode 0600; empty when there is none.
    wxString GetTemporaryFile(const wxString& remoteName);
    bool LocalNameInUse(const wxString& path);

    // ---- associations
    wxString GetOpenCommand(const wxString& file, bool& programExists) const;
    wxString GetCustomAssociation(const wxString& file, bool& programExists) const;
    wxString GetSystemAssociation(const wxString& file, bool& programExists) const;
    // The command of GetOpenCommand; executedDirectly when it would run the file itself, or when a remote
    // file is of a type the desktop runs.
    wxString CanOpen(int kind, const wxString& file, bool& executedDirectly, bool& programExists);
    const CEditAssociations& Associations() const { return m_associations; }
    // Starts a command of the associations; false when it has no program or the program did not start.
    bool Launch(const COpenCommand& command);

    // ---- the edited files
    // Remote: name becomes the copy's path and the record waits for its download. False when a record
    // with that identity exists, or (with the bell) when no copy name is free.
    bool RegisterFile(int kind, wxString& name, const CServerPath& remotePath, const CServerRecord& server);
    int QueryFileState(const wxString& localFile) const;
    int QueryFileState(const wxString& name, const CServerPath& remotePath, const CServerRecord& server) const;
    unsigned int CountFiles(int kind, int state, const CServerRecord* server) const;
    bool StartEditing(const wxString& localFile);
    bool StartEditing(const wxString& name, const CServerPath& remotePath, const CServerRecord& server);
    bool RemoveLocalFile(const wxString& localFile);
    bool RemoveRemoteFile(const wxString& name, const CServerPath& remotePath, const CServerRecord& server);
    bool UploadEditedFile(const wxString& localFile, bool unedit);
    bool UploadEditedFile(const wxString& name, const CServerPath& remotePath, const CServerRecord& server,
                          bool unedit);
    void OnTransferDone(bool success, const wxString& name, const CServerPath& remotePath, const CServerRecord& server);
    void OnLocalUploadDone(bool success, const wxString& localFile);
    bool DiscardFailedUploads(int state, const CServerRecord* server);
    void ScanForModifiedFiles(bool deferred);
    bool RemoveAll(bool force);
    // Remote copies whose changes never reached the server: changed since last seen, or a failed upload.
    unsigned int CountUnsentChanges() const;

    const std::vector<CEditedFile>& GetFiles(int kind) const { return m_files[kind == EDITKIND_REMOTE ? 1 : 0]; }
    bool IsCheckTimerRunning() const { return m_checkTimer.IsRunning(); }
    bool IsBusyTimerRunning() const { return m_busyTimer.IsRunning(); }

private:
    explicit CEditHandler(CEditHandlerServices& services);
    ~CEditHandler() override;

    std::vector<CEditedFile>& Files(int kind) { return m_files[kind == EDITKIND_REMOTE ? 1 : 0]; }
    int FindLocal(const wxString& file) const;
    int FindRemote(const wxString& name, const CServerPath& remotePath, const CServerRecord& server) const;
    bool Open(const CEditedFile& file);
    bool QueueUpload(int kind, std::size_t index, bool unedit);
    // Deletes the copy and drops the record, or marks it EDITSTATE_REMOVING when the copy stays; true when
    // dropped.
    bool DropRemote(std::size_t index);
    bool DeleteCopy(const wxString& path);
    void UpdateCheckTimer();
    // One pass over a list; false when the scan ends early.
    bool ScanList(int kind);
    void OnTimer(wxTimerEvent& event);
    void OnRecheck(wxThreadEvent& event);

    CEditHandlerServices& m_services;
    CEditAssociations m_associations;
    CEditPrivateDirectory m_directory;
    std::vector<CEditedFile> m_files[2];
    CEditTransferQueue* m_queue = nullptr;
    wxTimer m_checkTimer;
    wxTimer m_busyTimer;
};

#endif
