#ifndef CARGOHOLD_UI_RECURSIVEOPERATION_H
#define CARGOHOLD_UI_RECURSIVEOPERATION_H

#include "filters/filtermanager.h"
#include "localpath.h"
#include "serverpath.h"
#include "state/state.h"

#include <array>
#include <list>
#include <optional>
#include <set>
#include <vector>

class CCommand;
class CQueueTarget;

// What a walk does with the entries it finds.
enum RecursionMode : int {
    RECURSE_NONE = 0,
    RECURSE_DOWNLOAD = 1,
    RECURSE_ADD_TO_QUEUE = 2,
    RECURSE_DOWNLOAD_FLAT = 3,
    RECURSE_ADD_TO_QUEUE_FLAT = 4,
    RECURSE_DELETE = 5,
    RECURSE_CHMOD = 6,
    RECURSE_LIST = 7
};

// The choice of a closed permissions dialog, as the chmod walk asks it for every entry. The dialog window
// implements it; Release destroys it the way its kind must be destroyed.
class CChmodChoice {
public:
    using States = std::array<char, 9>;
    virtual ~CChmodChoice() = default;
    // 0 every entry, 1 files only, 2 directories only.
    virtual int GetApplyScope() const = 0;
    virtual wxString ComposePermissionText(const States* previous, bool isDir) const = 0;
    // Reads a listing's permission text; false when it cannot be read.
    virtual bool ReadPermissions(const wxString& text, States& states) const = 0;
    virtual void Release() { delete this; }
};

// One directory waiting in a walk's queue.
struct CDirToVisit {
    CServerPath parent;
    wxString subdir;         // empty: parent itself
    CLocalPathName localDir; // receives the directory's files in the transfer modes
    bool doVisit = true;     // false: the removal step of a directory in the delete mode
    bool recurse = true;     // sub-directories are queued only when set
    wxString restrict;       // not empty: only the entry of exactly this name, filters not applied
    bool second_try = false; // put back once after a failed listing
    int link = 0;            // 0 not a link, 1 a link met during the walk, 2 a link the user chose
    CServerPath start_dir;   // when set, the bound below which this directory's listing must lie
};

// Walks a remote directory tree of one tab, one listing at a time: queues a list command on the tab's command
// queue, takes the listing when the tab announces it, hands files to the transfer queue, deletes or changes
// permissions, and queues the sub-directories it finds. The walk never leaves the directory it started in:
// links met on the way are only listed to learn their kind (and deleted by name in the delete mode), and a
// listing outside the start directory is skipped. Owned by its tab's state. GUI thread only.
class CRecursiveOperation final : public CStateEventHandler {
public:
    explicit CRecursiveOperation(CContextState* state);
    ~CRecursiveOperation() override;

    // Older names of the modes, still used by callers that only stop or test for a running walk.
    enum OperationMode {
        recursive_none = RECURSE_NONE,
        recursive_download = RECURSE_DOWNLOAD,
        recursive_addtoqueue = RECURSE_ADD_TO_QUEUE
    };

    int GetMode() const { return m_mode; }
    int GetOperationMode() const { return m_mode; }

    void AttachQueue(CQueueTarget* queue) { m_queue = queue; }
    // Takes the choice, releasing the one held before.
    void SetPermissionsDialog(CChmodChoice* dialog);

    void QueueDirectory(const CServerPath& parent, const wxString& subdir, const CLocalPathName& localDir,
                        bool isLink = false);
    void QueueRestrictedDirectory(const CServerPath& path, const wxString& restrict, bool recurse = true);

    // Starts a walk over the directories queued before. Ignored while one runs, without connection, an empty
    // start directory or queue, in the chmod mode without a dialog and in a transfer mode without a queue.
    // With strictNames a transfer skips every file whose listed name is empty, "." or "..", or holds "/" or
    // NUL, instead of downloading it under a replaced local name.
    void StartOperation(int mode, const CServerPath& startDir, const std::vector<CFilterRule>& filters,
                        bool allowParent = false, const CServerPath& finalDir = CServerPath(),
                        bool strictNames = false);
    void StopOperation();
    // From a download mode to a queue-only one; false otherwise.
    bool SwitchMode(int mode);

    // True when a listing was requested.
    bool ProcessNextDirectory();
    // The tab's list command failed: one more attempt unless the failure is critical, then the next directory.
    void HandleListingFailure(int replyCode);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    size_t QueuedCount() const { return m_dirsToVisit.size(); }

private:
    void ProcessListing(const CDirListing* listing);
    void HandleLinkIsFile();
    bool IsWithinOperationRoot(const CServerPath& path, CDirToVisit& dir) const;
    void QueueCommand(CCommand* command);
    // The local name of an entry of dir, or nothing when the local file system cannot take it.
    std::optional<wxString> LocalName(const wxString& remote, const CServerPath& dir, bool isDir) const;

    int m_mode = RECURSE_NONE;
    CServerPath m_startDir;
    CServerPath m_finalDir;
    std::set<CServerPath> m_visitedDirs;
    std::list<CDirToVisit> m_dirsToVisit;
    bool m_allowParent = false;
    bool m_strictNames = false;
    CChmodChoice* m_chmodDialog = nullptr;
    CQueueTarget* m_queue = nullptr;
    std::vector<CFilterRule> m_filters;
};

#endif
