#ifndef CARGOHOLD_UI_REMOTETREELOGIC_H
#define CARGOHOLD_UI_REMOTETREELOGIC_H

#include "panes/remotedatapayload.h"
#include "serverpath.h"

#include <wx/string.h>

#include <vector>

// Which entries of the remote tree's context menu apply to a directory.
struct CRemoteTreeMenuStates {
    bool download = false; // also "add to queue"
    bool mkdir = false;
    bool remove = false;
    bool rename = false;
    bool chmod = false;
    bool getUrl = false;
};

// The recursive delete of one tree directory: the walk starts at start with the directory subdir below it
// (empty: start itself, a server root), and the tab ends in finalDir.
struct CRemoteTreeDeletePlan {
    CServerPath start;
    wxString subdir;
    bool allowParent = false;
    CServerPath finalDir;
};

// What a finished label edit does. send: queue a rename of the directory into toPath under toName; otherwise
// the edit is undone (bell: the text cannot name a directory). keepLabel: the item may show the new text until
// the listing comes, which holds only for a rename within the same directory. listings: the directories the tab
// lists afterwards, in order.
struct CRemoteTreeRenamePlan {
    bool send = false;
    bool bell = false;
    bool keepLabel = false;
    CServerPath toPath;
    wxString toName;
    std::vector<CServerPath> listings;
};

struct CRemoteTreeMkdirPlan {
    bool ok = false; // false: the entry cannot be made into a path
    CServerPath newPath;
    std::vector<CServerPath> listings;
};

// The permission change of one tree directory. command: one chmod of the directory in its parent; walk: a
// recursive chmod walk (restricted: it lists restrictDir and handles only restrictName there, recursing when
// recurse); listSelected: no walk, the tab lists the selected directory again.
struct CRemoteTreeChmodPlan {
    bool command = false;
    enum class Walk { none, directory, restricted } walk = Walk::none;
    CServerPath restrictDir;
    wxString restrictName;
    bool recurse = false;
    CServerPath start;
    bool allowParent = false;
    bool listSelected = false;
};

// Why a drop of remote entries onto a tree directory is refused.
enum class RemoteTreeDropRefusal { none, identical, intoSubdirectory };

// The decisions of the remote directory tree's commands: menu states, the paths of a delete, a rename or move
// by label edit, a new directory and a permission change, and the checks of a drop. Without windows; the tree
// window asks it and carries out the answer. GUI thread only.
class CRemoteTreeLogic {
public:
    // path: the context item's path (empty without one); idle: the tab's remote side is idle.
    static CRemoteTreeMenuStates MenuStates(const CServerPath& path, bool idle, bool localWritable);

    // selected: the tree's selected path; a deleted directory that holds it sends the tab to the walk's start.
    static CRemoteTreeDeletePlan PlanDelete(const CServerPath& path, const CServerPath& selected);

    // newLabel is a name, a path relative to the directory's parent ("../x", "sub/x") or an absolute path;
    // current: the selected path when the edit ends.
    static CRemoteTreeRenamePlan PlanRename(const CServerPath& path, const wxString& newLabel,
                                            const CServerPath& current);

    static CRemoteTreeMkdirPlan PlanMkdir(const CServerPath& path, const wxString& entered, const CServerPath& current);

    // cached: the parent's listing is in the cache; scope: 0 every entry, 1 files only, 2 directories only.
    static CRemoteTreeChmodPlan PlanChmod(const CServerPath& path, const wxString& name, bool cached, int scope,
                                          bool recursive);

    static RemoteTreeDropRefusal
    CheckRemoteDrop(const CServerPath& source, const std::vector<CRemoteDataEntry>& entries, const CServerPath& target);
    static wxString DropRefusalMessage(RemoteTreeDropRefusal refusal);
};

#endif
