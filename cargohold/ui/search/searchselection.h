#ifndef CARGOHOLD_UI_SEARCHSELECTION_H
#define CARGOHOLD_UI_SEARCHSELECTION_H

#include "localpath.h"
#include "search/searchresults.h"
#include "state/recursiveoperation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the search results' download and delete act on, and where a download writes. Remote names never leave
// the download target: a name or path segment that is empty, "." or "..", or holds "/" or NUL is refused
// whatever the invalid-character replacement would make of it, and every local path is checked to lie under
// the target once normalised. GUI thread only.

// The selected results reduced to files and directory trees: no directory lies inside another, no file
// inside a collected directory. Results whose names cannot be used (see above) are counted, not kept.
struct CSearchSelection {
    std::vector<unsigned int> files; // record indexes, in selection order
    std::vector<CServerPath> directories;
    size_t refused = 0;
};
CSearchSelection SplitSearchSelection(const std::vector<CSearchFileData>& records,
                                      const std::vector<unsigned int>& selected);

// The local directory of a file found in path: the target, extended by the segments of path below root
// unless flatten (root /a, path /a/b/c: target/b/c/). A path at or outside the root gives the target; an
// unusable segment gives nothing.
std::optional<CLocalPathName> SearchFileTarget(const CLocalPathName& target, const CServerPath& root,
                                               const CServerPath& path, bool flatten);
// The local directory a selected directory tree goes into: the target plus the directory's own name, unless
// flatten or the directory has no parent.
std::optional<CLocalPathName> SearchDirectoryTarget(const CLocalPathName& target, const CServerPath& directory,
                                                    bool flatten);

// How the tab's recursive operation takes one selected directory tree: the directory it queues (parent plus
// subdir, or parent alone), where its files go, and the start of the walk with its mode.
struct CSearchTreeWalk {
    CServerPath parent;
    wxString subdir;
    CLocalPathName localDir;
    CServerPath startDir;
    int mode = RECURSE_NONE;
    bool allowParent = false; // the start directory's own listing is accepted
};
// A download of the tree: the directory queued and walked as itself, its files into SearchDirectoryTarget,
// keeping their structure below it unless flatten, started at once or only queued. Nothing when the target
// refuses the directory's name.
std::optional<CSearchTreeWalk> SearchTreeDownload(const CServerPath& directory, const CLocalPathName& target,
                                                  bool flatten, bool start);
// A deletion of the tree: queued as its parent's subdirectory and walked from the parent, so that the
// directory itself is removed after its contents. A directory without parent is queued as itself: its
// contents go, the directory stays.
std::optional<CSearchTreeWalk> SearchTreeDelete(const CServerPath& directory);

// Whether files can be made in the directory: the directory itself, or when it does not exist yet its nearest
// existing parent, is a directory this process may write to.
bool IsWritableTarget(const CLocalPathName& target);

struct CSearchDownloadItem {
    wxString remoteName;
    wxString localName;
    CLocalPathName localDir;
    CServerPath remotePath;
    std::int64_t size = -1;
};
struct CSearchDownloadPlan {
    std::vector<CSearchDownloadItem> files;
    size_t refused = 0;
};
// The file downloads of a selection: local names through replaceInvalid (the queue's rule) and, on VMS paths
// with stripVms, without their version suffix.
CSearchDownloadPlan PlanSearchDownload(const std::vector<CSearchFileData>& records,
                                       const std::vector<unsigned int>& files, const CServerPath& root,
                                       const CLocalPathName& target, bool flatten, bool stripVms,
                                       const std::function<wxString(const wxString&)>& replaceInvalid);

#endif
