/*
 * Keeps records of files opened for editing, local ones in m_files[0] and downloaded copies in
 * m_files[1], and offers changed ones for upload. A remote file is recorded as downloading, opened
 * when OnTransferDone reports success, and looked at by scans while its state is EDITSTATE_EDIT. A
 * scan compares the file's time with the recorded one, asks the user and hands the file to the
 * queue, whose result comes back through OnTransferDone or OnLocalUploadDone. Erasing a record
 * shifts those behind it, so indexes and references must not be kept over a removal.
 */
#include "panes/edithandler.h"

#include "app/optiontable.h"
#include "localfilesystem.h"
#include "localpath.h"
#include "optionsbase.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

wxDEFINE_EVENT(EVT_EDIT_RECHECK, wxThreadEvent);

namespace {

// The one handler: Create sets it, Shutdown clears and deletes it.
CEditHandler* instance = nullptr;
// A scan waits in a modal question while timers and activations keep coming; they must not scan again.
bool scanning = false;

// Milliseconds: a check every 15 seconds, and one second until the next try when a mouse button
// was down.
const int checkPeriod = 15000;
const int busyDelay = 1000;

bool FileExists(const wxString& path) {
    bool isLink;
    return CLocalFileSystem::GetFileInfo(path, isLink) == CLocalFileSystem::TypeFile;
}

bool ReadTime(const wxString& path, wxDateTime& time) {
    wxLogNull noLog;
    bool isLink;
    wxDateTime value;
    // On failure time keeps its value, so StartEditing can call this without losing the recorded
    // time.
    if (CLocalFileSystem::GetFileInfo(path, isLink, nullptr, &value) == CLocalFileSystem::TypeUnknown ||
        !value.IsValid())
        return false;
    time = value;
    return true;
}

wxString FileNameOf(const wxString& path) {
    const int slash = path.Find(L'/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}

} // namespace

CEditHandler::CEditHandler(CEditHandlerServices& services)
    : m_services(services), m_associations(services.Options(), services.DesktopTypes()), m_checkTimer(this),
      m_busyTimer(this) {
    // Both timers have this object as owner and no id is given, so the periodic and the one-shot
    // timer both end in OnTimer.
    Bind(wxEVT_TIMER, &CEditHandler::OnTimer, this);
    Bind(EVT_EDIT_RECHECK, &CEditHandler::OnRecheck, this);
}

CEditHandler::~CEditHandler() = default;

CEditHandler* CEditHandler::Create(CEditHandlerServices& services) {
    // A second call returns the first handler and ignores the services given.
    if (!instance)
        instance = new CEditHandler(services);
    return instance;
}

CEditHandler* CEditHandler::Instance() {
    return instance;
}

void CEditHandler::Shutdown() {
    m_checkTimer.Stop();
    m_busyTimer.Stop();
    if (m_directory.IsOpen()) {
        // RemoveAll works through m_directory when it deletes copies, so Remove may only come
        // after it.
        m_directory.Release();
        RemoveAll(true);
        m_directory.Remove();
    } else
        RemoveAll(true);
    if (instance == this)
        instance = nullptr;
    // The handler must have been made with new, and nothing may use it after this.
    delete this;
}

// ---- the private directory

wxString CEditHandler::GetLocalDirectory() {
    return m_directory.Get();
}

// More than a question: a leftover file with this name that no record claims is deleted, and the
// name counts as in use only if that fails.
bool CEditHandler::LocalNameInUse(const wxString& path) {
    for (const CEditedFile& file : m_files[1]) {
        if (file.file == path)
            return true;
    }
    const wxString dir = m_directory.Path();
    // Only names directly in the private directory go through its object; a further slash behind
    // the directory part means a subdirectory.
    if (!dir.empty() && path.StartsWith(dir) && path.find(L'/', dir.length()) == wxString::npos) {
        const wxString name = path.Mid(dir.length());
        return m_directory.Exists(name) && !m_directory.Delete(name);
    }
    return CLocalFileSystem::GetFileType(path) != CLocalFileSystem::TypeUnknown && !wxRemoveFile(path);
}

wxString CEditHandler::GetTemporaryFile(const wxString& remoteName) {
    const wxString dir = GetLocalDirectory();
    wxString name;
    if (dir.empty() || !CEditPrivateDirectory::CopyName(remoteName, name))
        return wxString();
    // The first try is the plain name, the later ones are numbered variants from 2 to 9999. An
    // empty name has no plain form and starts with variant 2.
    for (int i = 1; i <= 9999; ++i) {
        if (i == 1 && name.empty())
            continue;
        const wxString candidate = i == 1 ? name : CEditPrivateDirectory::NameVariant(name, i);
        if (LocalNameInUse(dir + candidate))
            continue;
        if (m_directory.CreateCopy(candidate))
            return dir + candidate;
    }
    return wxString();
}

// ---- associations

wxString CEditHandler::GetOpenCommand(const wxString& file, bool& programExists) const {
    const COpenCommand command = m_associations.GetOpenCommand(file);
    programExists = command.programExists;
    return command.command;
}

wxString CEditHandler::GetCustomAssociation(const wxString& file, bool& programExists) const {
    const COpenCommand command = m_associations.GetCustomAssociation(file);
    programExists = command.programExists;
    return command.command;
}

wxString CEditHandler::GetSystemAssociation(const wxString& file, bool& programExists) const {
    const COpenCommand command = m_associations.GetSystemAssociation(file);
    programExists = command.programExists;
    return command.command;
}

wxString CEditHandler::CanOpen(int kind, const wxString& file, bool& executedDirectly, bool& programExists) {
    executedDirectly = false;
    const COpenCommand command = m_associations.GetOpenCommand(file);
    programExists = command.programExists;
    if (command.empty() || !command.programExists)
        return command.command;
    wxString path;
    if (kind == EDITKIND_LOCAL) {
        // Dots and relative parts are resolved, as the program in argv[0] is an absolute path and
        // the comparison below is by text.
        wxFileName name(file);
        name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        path = name.GetFullPath();
    } else
        path = GetLocalDirectory() + file;
    if (!command.argv.empty() && command.argv[0] == path)
        executedDirectly = true;
    // A downloaded program, script or launcher would run itself in the desktop's hands.
    if (kind == EDITKIND_REMOTE && m_associations.IsRunnableType(CEditAssociations::Extension(file)))
        executedDirectly = true;
    return command.command;
}

bool CEditHandler::Launch(const COpenCommand& command) {
    return command.programExists && !command.argv.empty() && m_services.Launch(command.argv);
}

// ---- records

int CEditHandler::FindLocal(const wxString& file) const {
    const std::vector<CEditedFile>& files = m_files[0];
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].file == file)
            return static_cast<int>(i);
    }
    return -1;
}

int CEditHandler::FindRemote(const wxString& name, const CServerPath& remotePath, const CServerRecord& server) const {
    const std::vector<CEditedFile>& files = m_files[1];
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].name == name && files[i].server == server && files[i].remotePath == remotePath)
            return static_cast<int>(i);
    }
    return -1;
}

// For a remote file, name goes in as the remote name and comes out as the path of its copy; the
// copy is opened later, by OnTransferDone. A local file is opened at once and name stays as it is.
// A file that already has a record gives false.
bool CEditHandler::RegisterFile(int kind, wxString& name, const CServerPath& remotePath, const CServerRecord& server) {
    if (kind == EDITKIND_REMOTE) {
        if (FindRemote(name, remotePath, server) != -1)
            return false;
        const wxString copy = GetTemporaryFile(name);
        if (copy.empty()) {
            // Every copy name is taken: nothing is recorded, so nothing is downloaded.
            m_services.Bell();
            return false;
        }
        CEditedFile file;
        file.name = name;
        file.file = copy;
        file.state = EDITSTATE_DOWNLOAD;
        file.remotePath = remotePath;
        file.server = server;
        m_files[1].push_back(file);
        name = copy;
        return true;
    }
    if (FindLocal(name) != -1)
        return false;
    CEditedFile file;
    file.file = name;
    file.name = FileNameOf(name);
    file.state = EDITSTATE_EDIT;
    file.remotePath = remotePath;
    file.server = server;
    // Without tracking the editor is started but no record is made, so changes are not watched.
    if (!m_services.Options().GetOptionNumber(OPTION_EDIT_TRACK_LOCAL))
        return Open(file);
    // The record stores the time Open read.
    if (Open(file)) {
        // Taken after the editor was started; scans compare against this time.
        ReadTime(file.file, file.modificationTime);
        m_files[0].push_back(file);
    }
    return true;
}

int CEditHandler::QueryFileState(const wxString& localFile) const {
    const int index = FindLocal(localFile);
    return index == -1 ? EDITSTATE_UNREGISTERED : m_files[0][static_cast<std::size_t>(index)].state;
}

int CEditHandler::QueryFileState(const wxString& name, const CServerPath& remotePath,
                                 const CServerRecord& server) const {
    const int index = FindRemote(name, remotePath, server);
    return index == -1 ? EDITSTATE_UNREGISTERED : m_files[1][static_cast<std::size_t>(index)].state;
}

unsigned int CEditHandler::CountFiles(int kind, int state, const CServerRecord* server) const {
    unsigned int count = 0;
    for (int list = 0; list < 2; ++list) {
        // The kind is compared with the list's index, so EDITKIND_LOCAL has to be 0 and
        // EDITKIND_REMOTE 1. A state of -1 below counts records in every state.
        if (kind != EDITKIND_NONE && kind != list)
            continue;
        for (const CEditedFile& file : m_files[list]) {
            if (state == -1)
                ++count;
            else if (file.state == state && (!server || file.server == *server))
                ++count;
        }
    }
    return count;
}

bool CEditHandler::Open(const CEditedFile& file) {
    if (!FileExists(file.file))
        return false;
    const COpenCommand command = m_associations.GetOpenCommand(file.file);
    if (command.empty() || !command.programExists || command.argv.empty())
        return false;
    return m_services.Launch(command.argv);
}

bool CEditHandler::StartEditing(const wxString& localFile) {
    const int index = FindLocal(localFile);
    if (index == -1)
        return false;
    CEditedFile& file = m_files[0][static_cast<std::size_t>(index)];
    // Read before the editor starts, so that its first save can show up as a change in the next
    // scan.
    ReadTime(file.file, file.modificationTime);
    return Open(file);
}

bool CEditHandler::StartEditing(const wxString& name, const CServerPath& remotePath, const CServerRecord& server) {
    const int index = FindRemote(name, remotePath, server);
    if (index == -1)
        return false;
    CEditedFile& file = m_files[1][static_cast<std::size_t>(index)];
    ReadTime(file.file, file.modificationTime);
    return Open(file);
}

bool CEditHandler::DeleteCopy(const wxString& path) {
    // True means that no copy is left, so an empty path or a file already gone counts as success.
    if (path.empty())
        return true;
    const wxString dir = m_directory.Path();
    if (!dir.empty() && path.StartsWith(dir) && path.find(L'/', dir.length()) == wxString::npos)
        return m_directory.Delete(path.Mid(dir.length()));
    if (CLocalFileSystem::GetFileType(path) == CLocalFileSystem::TypeUnknown)
        return true;
    wxLogNull noLog;
    return wxRemoveFile(path);
}

bool CEditHandler::DropRemote(std::size_t index) {
    std::vector<CEditedFile>& files = m_files[1];
    // A copy that cannot be deleted keeps its record, marked EDITSTATE_REMOVING, so that a later
    // removal can try again. On true the records behind it have moved one place down.
    if (!DeleteCopy(files[index].file)) {
        files[index].state = EDITSTATE_REMOVING;
        return false;
    }
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool CEditHandler::RemoveLocalFile(const wxString& localFile) {
    const int index = FindLocal(localFile);
    if (index == -1)
        return true;
    // The record is needed until the upload ends, as OnLocalUploadDone looks it up. Only the
    // record is removed here; the user's file stays.
    const int state = m_files[0][static_cast<std::size_t>(index)].state;
    if (state == EDITSTATE_UPLOAD || state == EDITSTATE_UPLOAD_AND_UNEDIT)
        return false;
    m_files[0].erase(m_files[0].begin() + index);
    UpdateCheckTimer();
    return true;
}

bool CEditHandler::RemoveRemoteFile(const wxString& name, const CServerPath& remotePath, const CServerRecord& server) {
    const int index = FindRemote(name, remotePath, server);
    if (index == -1)
        return true;
    const int state = m_files[1][static_cast<std::size_t>(index)].state;
    if (state == EDITSTATE_DOWNLOAD || state == EDITSTATE_UPLOAD || state == EDITSTATE_UPLOAD_AND_UNEDIT)
        return false;
    const bool dropped = DropRemote(static_cast<std::size_t>(index));
    UpdateCheckTimer();
    return dropped;
}

// ---- uploads

bool CEditHandler::QueueUpload(int kind, std::size_t index, bool unedit) {
    std::vector<CEditedFile>& files = Files(kind);
    if (index >= files.size() || !m_queue)
        return false;
    CEditedFile& file = files[index];
    // Only a file at rest can be sent. With the new state set below, a second call and the scans
    // pass over it until the transfer is reported.
    if (file.state != EDITSTATE_EDIT && file.state != EDITSTATE_UPLOAD_FAILED)
        return false;
    file.state = unedit ? EDITSTATE_UPLOAD_AND_UNEDIT : EDITSTATE_UPLOAD;

    bool isLink;
    std::int64_t size = -1;
    wxDateTime time;
    // No regular file is left to send, so the record goes. From the erase on, file must not be
    // used.
    if (CLocalFileSystem::GetFileInfo(file.file, isLink, &size, &time) != CLocalFileSystem::TypeFile) {
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
        UpdateCheckTimer();
        return false;
    }
    // The old time is kept for a failed upload, which puts it back. Taking the file's present time
    // as the new base makes a save during the upload count as a further change once the state is
    // EDITSTATE_EDIT again.
    file.timeBeforeUpload = file.modificationTime;
    file.modificationTime = time.IsValid() ? time : wxDateTime::Now();

    wxString localName;
    const CLocalPathName dir(file.file, &localName);
    if (localName.empty()) {
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
        UpdateCheckTimer();
        return false;
    }
    m_queue->QueueFile(false, false, localName, file.name, dir, file.remotePath, file.server, size, kind);
    m_queue->CommitQueuedItems(true);
    UpdateCheckTimer();
    return true;
}

bool CEditHandler::UploadEditedFile(const wxString& localFile, bool unedit) {
    const int index = FindLocal(localFile);
    return index != -1 && QueueUpload(EDITKIND_LOCAL, static_cast<std::size_t>(index), unedit);
}

bool CEditHandler::UploadEditedFile(const wxString& name, const CServerPath& remotePath, const CServerRecord& server,
                                    bool unedit) {
    const int index = FindRemote(name, remotePath, server);
    return index != -1 && QueueUpload(EDITKIND_REMOTE, static_cast<std::size_t>(index), unedit);
}

void CEditHandler::OnTransferDone(bool success, const wxString& name, const CServerPath& remotePath,
                                  const CServerRecord& server) {
    const int found = FindRemote(name, remotePath, server);
    if (found == -1)
        return;
    const std::size_t index = static_cast<std::size_t>(found);
    std::vector<CEditedFile>& files = m_files[1];
    CEditedFile& file = files[index];
    switch (file.state) {
    case EDITSTATE_DOWNLOAD:
        // A failed download may have left part of the file; opening that would offer it for upload over the
        // whole file on the server.
        if (success && FileExists(file.file)) {
            file.state = EDITSTATE_EDIT;
            ReadTime(file.file, file.modificationTime);
            // With no program started nobody edits the copy, so control goes on to DropRemote.
            if (Open(file))
                break;
        }
        DropRemote(index);
        break;
    case EDITSTATE_UPLOAD:
        if (!FileExists(file.file)) {
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
            break;
        }
        file.state = EDITSTATE_EDIT;
        if (!success) {
            // The change did not arrive: the old time makes the next scan offer it again.
            file.modificationTime = file.timeBeforeUpload;
            m_services.LogError(wxString::Format(_("Upload of edited file '%s' failed."), file.name));
        }
        break;
    case EDITSTATE_UPLOAD_AND_UNEDIT:
        if (success)
            DropRemote(index);
        else if (FileExists(file.file)) {
            // The copy stays, as it may hold changes the server does not have. Scans skip this
            // state, and the file waits for a new upload, DiscardFailedUploads or a removal.
            file.state = EDITSTATE_UPLOAD_FAILED;
            m_services.LogError(wxString::Format(_("Upload of edited file '%s' failed."), file.name));
        } else
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    default:
        return;
    }
    UpdateCheckTimer();
}

void CEditHandler::OnLocalUploadDone(bool success, const wxString& localFile) {
    const int found = FindLocal(localFile);
    if (found == -1)
        return;
    std::vector<CEditedFile>& files = m_files[0];
    CEditedFile& file = files[static_cast<std::size_t>(found)];
    if (file.state == EDITSTATE_UPLOAD) {
        if (!FileExists(file.file))
            files.erase(files.begin() + found);
        else {
            file.state = EDITSTATE_EDIT;
            if (!success) {
                file.modificationTime = file.timeBeforeUpload;
                m_services.LogError(wxString::Format(_("Upload of edited file '%s' failed."), file.file));
            }
        }
    } else if (file.state == EDITSTATE_UPLOAD_AND_UNEDIT) {
        // The editing ends whatever the outcome, since the user's own file keeps the changes; a
        // failure is only logged.
        if (!success)
            m_services.LogError(wxString::Format(_("Upload of edited file '%s' failed."), file.file));
        files.erase(files.begin() + found);
    } else
        return;
    UpdateCheckTimer();
}

bool CEditHandler::DiscardFailedUploads(int state, const CServerRecord* server) {
    if (state != EDITSTATE_UPLOAD_FAILED)
        return false;
    std::vector<CEditedFile>& files = m_files[1];
    for (std::size_t i = 0; i < files.size();) {
        if (files[i].state != EDITSTATE_UPLOAD_FAILED || (server && !(files[i].server == *server))) {
            ++i;
            continue;
        }
        // After a drop the next record sits at i, so i moves only when the record stayed.
        if (!DropRemote(i))
            ++i;
    }
    return true;
}

bool CEditHandler::RemoveAll(bool force) {
    std::vector<CEditedFile>& remote = m_files[1];
    for (std::size_t i = 0; i < remote.size();) {
        const int state = remote[i].state;
        // Without force, records with a running transfer stay, because its end is still to be
        // reported; Shutdown forces them out.
        if (!force &&
            (state == EDITSTATE_DOWNLOAD || state == EDITSTATE_UPLOAD || state == EDITSTATE_UPLOAD_AND_UNEDIT)) {
            ++i;
            continue;
        }
        if (!DropRemote(i))
            ++i;
    }
    std::vector<CEditedFile>& local = m_files[0];
    for (std::size_t i = 0; i < local.size();) {
        const int state = local[i].state;
        if (!force && (state == EDITSTATE_UPLOAD || state == EDITSTATE_UPLOAD_AND_UNEDIT))
            ++i;
        else
            local.erase(local.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // False also when a copy could not be deleted and its record remains.
    return m_files[0].empty() && m_files[1].empty();
}

// Only remote copies count, as a local file keeps its changes by itself. The times are compared
// but not stored, so a later scan still asks.
unsigned int CEditHandler::CountUnsentChanges() const {
    unsigned int count = 0;
    for (const CEditedFile& file : m_files[1]) {
        if (file.state == EDITSTATE_UPLOAD_FAILED) {
            ++count;
            continue;
        }
        wxDateTime time;
        // A record without a valid time counts as changed, the same as in ScanList.
        if (file.state == EDITSTATE_EDIT && ReadTime(file.file, time) &&
            (!file.modificationTime.IsValid() || time != file.modificationTime))
            ++count;
    }
    return count;
}

// ---- watching

void CEditHandler::UpdateCheckTimer() {
    unsigned int editing = 0;
    for (const auto& list : m_files) {
        for (const CEditedFile& file : list) {
            if (file.state == EDITSTATE_EDIT)
                ++editing;
        }
    }
    // A running timer is left alone: starting it again at each call would push the next check back
    // by the full period.
    if (m_checkTimer.IsRunning() && !editing)
        m_checkTimer.Stop();
    else if (!m_checkTimer.IsRunning() && editing)
        m_checkTimer.Start(checkPeriod);
}

void CEditHandler::ScanForModifiedFiles(bool deferred) {
    if (scanning)
        return;
    // QueueEvent takes over the event; the scan runs from OnRecheck once control is back in the
    // event loop.
    if (deferred) {
        wxThreadEvent* event = new wxThreadEvent(EVT_EDIT_RECHECK, 0);
        QueueEvent(event);
        return;
    }
    scanning = true;
    // When the local list is put off, the remote one is not scanned either, and the timer stays as
    // it is.
    const bool complete = ScanList(EDITKIND_LOCAL) && ScanList(EDITKIND_REMOTE);
    if (complete)
        UpdateCheckTimer();
    scanning = false;
}

// True when the list was gone through, false when the question has to wait for a better moment.
// After a removal or a started upload the walk begins again at the front, as the indexes may have
// changed.
bool CEditHandler::ScanList(int kind) {
    std::vector<CEditedFile>& files = Files(kind);
    for (std::size_t i = 0; i < files.size();) {
        CEditedFile& file = files[i];
        if (file.state != EDITSTATE_EDIT) {
            ++i;
            continue;
        }
        if (!FileExists(file.file)) {
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
            i = 0;
            continue;
        }
        wxDateTime time;
        if (!ReadTime(file.file, time) || (file.modificationTime.IsValid() && time == file.modificationTime)) {
            ++i;
            continue;
        }
        // A pending retry is not needed any more, as this scan does its work.
        m_busyTimer.Stop();
        // No question is opened while a button is held; the one-shot timer scans again after
        // busyDelay.
        if (m_services.IsMouseButtonDown()) {
            m_busyTimer.StartOnce(busyDelay);
            return false;
        }
        if (m_services.IsTopWindowMinimised()) {
            m_services.RequestAttention();
            return false;
        }
        bool finish = false;
        // A copy, since the lists can change during the question and the reference may then
        // dangle.
        const CEditedFile shown = file;
        const int answer = m_services.ConfirmChangedFile(kind, shown, finish);
        // The question had its own event loop: find the record again.
        const int found =
            kind == EDITKIND_LOCAL ? FindLocal(shown.file) : FindRemote(shown.name, shown.remotePath, shown.server);
        if (found == -1 || files[static_cast<std::size_t>(found)].state != EDITSTATE_EDIT) {
            i = 0;
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(found);
        // No decision: the recorded time stays old, so a later scan offers the change again.
        if (answer == -1) {
            i = at + 1;
            continue;
        }
        // Once queued the record is in an upload state, so the new walk passes over it.
        if (answer == wxID_YES) {
            QueueUpload(kind, at, finish);
            i = 0;
            continue;
        }
        // Declined and finished: a local file only loses its record, a remote copy is deleted as
        // well. If that fails, its new state keeps it out of the walk.
        if (finish) {
            if (kind == EDITKIND_LOCAL)
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(at));
            else
                DropRemote(at);
            i = 0;
            continue;
        }
        // Declined but still edited: the present time becomes the base, so this change is not
        // offered again but a later save is. It is read anew because the file may have changed
        // while the question was open.
        if (ReadTime(files[at].file, time)) {
            files[at].modificationTime = time;
            i = at + 1;
        } else {
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(at));
            i = 0;
        }
    }
    return true;
}

void CEditHandler::OnTimer(wxTimerEvent&) {
    ScanForModifiedFiles(false);
}

void CEditHandler::OnRecheck(wxThreadEvent&) {
    ScanForModifiedFiles(false);
}
