#ifndef CARGOHOLD_UI_REMOTELISTOPS_H
#define CARGOHOLD_UI_REMOTELISTOPS_H

#include "directorylisting.h"
#include "state/recursiveoperation.h"

#include <wx/string.h>

#include <array>
#include <functional>
#include <vector>

// What the remote list's file operations decide before the window acts: which selected entries a delete,
// a permission change, an edit or a URL copy takes, the commands and walks that follow, and the target of an
// in-place rename. The list (CRemoteListView) gathers its selected rows and carries the result out. GUI
// thread only.

// One selected row of the remote list, in row order.
struct CRemoteSelectedRow {
    bool parentRow = false;          // row 0, ".."
    bool hasRecord = false;          // false for a row past the records
    bool filler = false;             // a comparison filler
    const CDirentry* entry = nullptr; // set for every other row
};

// The entries of the rows, fillers skipped; false (the bell) when ".." or a row without a record is among them,
// or a directory while directories are refused.
bool CollectRemoteEntries(const std::vector<CRemoteSelectedRow>& rows, bool refuseDirectories,
                          std::vector<const CDirentry*>& entries);

struct CRemoteDeletePlan {
    std::vector<const CDirentry*> entries;
    int files = 0;
    int directories = 0;
    bool directoryLink = false; // a selected directory is a link: the link question comes next
};
// False when the selection cannot be deleted (".." or a row without a record).
bool PlanRemoteDelete(const std::vector<CRemoteSelectedRow>& rows, CRemoteDeletePlan& plan);

struct CRemoteDeleteWork {
    std::vector<wxString> names; // one delete command in the shown directory
    struct Directory {
        wxString name;
        bool isLink = false;
    };
    std::vector<Directory> directories; // handed to the walk, each with its own link flag
};
// Files, and directory links unless the user chose to delete their contents, go by name; other directories
// through the walk, which then stays inside each of them.
CRemoteDeleteWork SplitRemoteDelete(const CRemoteDeletePlan& plan, const CServerPath& path, bool recurseIntoLinks);

// The outcome of an in-place rename.
enum class RemoteRenameVerdict {
    invalid,   // "Filename invalid"
    unchanged, // the same name in the same directory: nothing is sent
    ask,       // the target name exists as far as the listings know: "Target filename already exists..."
    rename
};
struct CRemoteRenamePlan {
    RemoteRenameVerdict verdict = RemoteRenameVerdict::invalid;
    CServerPath targetPath;
    wxString targetName;
};
// The new text is a name or a relative or absolute path ending in a name. exists tells whether a directory
// other than the shown one holds the name, as far as the cache knows (false when not cached).
using RemoteNameExists = std::function<bool(const CServerPath& directory, const wxString& name)>;
CRemoteRenamePlan PlanRemoteRename(const CDirListing& shown, const wxString& oldName, const wxString& newText,
                                   const RemoteNameExists& exists);

// The permissions dialog's start: counts, the last entry's name and the nine states merged over the entries
// (an undetermined state takes an entry's; two entries that differ make it -1, mixed).
struct CRemoteChmodStart {
    int files = 0;
    int directories = 0;
    wxString name;
    CChmodChoice::States states{};
};
CRemoteChmodStart MergeRemotePermissions(const std::vector<const CDirentry*>& entries,
                                         const std::function<bool(const wxString&, CChmodChoice::States&)>& read);

struct CRemoteChmodWork {
    struct Change {
        wxString name;
        wxString permissions;
    };
    std::vector<Change> changes;       // one permission command each, in the shown directory
    std::vector<wxString> directories; // walked when the change is recursive
};
CRemoteChmodWork PlanRemoteChmod(const std::vector<const CDirentry*>& entries, const CChmodChoice& choice,
                                 bool recursive);

// The names of the entries whose URLs are copied, in row order.
std::vector<wxString> RemoteEntryNames(const std::vector<const CDirentry*>& entries);

#endif
