/*
 * Turns selected search results into work items for downloading and deleting. SplitSearchSelection
 * reduces the selection to file indexes and outermost directories; the indexes suit
 * PlanSearchDownload, while each directory suits SearchTreeDownload or SearchTreeDelete. Local
 * directories for downloads come from Join, reached through SearchFileTarget and
 * SearchDirectoryTarget, so one place decides whether a path stays under the target. No function
 * keeps state between calls.
 */
#include "search/searchselection.h"

#include "search/searchcollector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

CSearchSelection SplitSearchSelection(const std::vector<CSearchFileData>& records,
                                      const std::vector<unsigned int>& selected) {
    CSearchSelection result;
    for (const unsigned int index : selected) {
        if (index >= records.size())
            continue;
        const CSearchFileData& record = records[index];
        if (!IsSafeListingName(record.entry.name)) {
            ++result.refused;
            continue;
        }
        if (!record.entry.is_dir()) {
            result.files.push_back(index);
            continue;
        }
        CServerPath path = record.path;
        if (!path.ChangePath(record.entry.name) || path.IsEmpty())
            continue;
        bool dropped = false;
        bool replaced = false;
        // The list never holds two nested directories, and this scan keeps it so. With /a/b and
        // /a/c collected, adding /a overwrites the /a/b slot and erases /a/c; adding /a/b/d or a
        // second /a/b instead drops the new path. A drop cannot follow a replacement, because then
        // two collected directories would already have been nested.
        for (auto it = result.directories.begin(); it != result.directories.end();) {
            if (*it == path || it->IsParentOf(path, false)) {
                dropped = true;
                break;
            }
            if (it->IsSubdirOf(path, false)) {
                if (!replaced) {
                    *it = path;
                    replaced = true;
                    ++it;
                } else {
                    it = result.directories.erase(it);
                }
                continue;
            }
            ++it;
        }
        if (!dropped && !replaced)
            result.directories.push_back(path);
    }
    // Files wait for a second pass because a file may be selected before the directory that covers
    // it.
    std::vector<unsigned int> files;
    for (const unsigned int index : result.files) {
        const CServerPath& path = records[index].path;
        bool inside = false;
        for (const CServerPath& directory : result.directories) {
            // The path here is the directory holding the file, so equality means the file lies
            // directly in a collected directory.
            if (path == directory || directory.IsParentOf(path, false)) {
                inside = true;
                break;
            }
        }
        if (!inside)
            files.push_back(index);
    }
    result.files.swap(files);
    return result;
}

namespace {

// target plus the segments, or nothing when a segment is unusable or the joined path leaves the target.
std::optional<CLocalPathName> Join(const CLocalPathName& target, const std::deque<wxString>& segments) {
    if (target.IsEmpty())
        return std::nullopt;
    CLocalPathName joined = target;
    for (const wxString& segment : segments) {
        if (!IsSafeListingName(segment))
            return std::nullopt;
        joined.AddSegment(segment);
    }
    // Building the path again from its text exposes a segment that changes meaning when parsed; a
    // result that differs from the joined path is refused instead of used.
    const CLocalPathName normalised(joined.GetPath());
    if (normalised != joined || !target.IsParentOf(normalised))
        return std::nullopt;
    return normalised;
}

} // namespace

std::optional<CLocalPathName> SearchFileTarget(const CLocalPathName& target, const CServerPath& root,
                                               const CServerPath& path, bool flatten) {
    std::deque<wxString> segments;
    if (!flatten && !root.IsEmpty() && root.IsParentOf(path, false)) {
        // Climbing yields the deepest segment first, so push_front restores the order: for root /a
        // and path /a/b/c it adds c, then b before it.
        for (CServerPath walk = path; walk != root && walk.HasParent(); walk = walk.GetParent())
            segments.push_front(walk.GetLastSegment());
    }
    return Join(target, segments);
}

std::optional<CLocalPathName> SearchDirectoryTarget(const CLocalPathName& target, const CServerPath& directory,
                                                    bool flatten) {
    std::deque<wxString> segments;
    // Only the last segment is used, so /x/y goes into target/y and not target/x/y.
    if (!flatten && directory.HasParent())
        segments.push_back(directory.GetLastSegment());
    return Join(target, segments);
}

std::optional<CSearchTreeWalk> SearchTreeDownload(const CServerPath& directory, const CLocalPathName& target,
                                                  bool flatten, bool start) {
    if (directory.IsEmpty())
        return std::nullopt;
    std::optional<CLocalPathName> localDir = SearchDirectoryTarget(target, directory, flatten);
    if (!localDir)
        return std::nullopt;
    CSearchTreeWalk walk;
    walk.parent = directory;
    walk.localDir = *localDir;
    walk.startDir = directory;
    walk.allowParent = true;
    if (flatten)
        walk.mode = start ? RECURSE_DOWNLOAD_FLAT : RECURSE_ADD_TO_QUEUE_FLAT;
    else
        walk.mode = start ? RECURSE_DOWNLOAD : RECURSE_ADD_TO_QUEUE;
    return walk;
}

std::optional<CSearchTreeWalk> SearchTreeDelete(const CServerPath& directory) {
    if (directory.IsEmpty())
        return std::nullopt;
    CSearchTreeWalk walk;
    walk.mode = RECURSE_DELETE;
    // For /a/b the parent and the start are /a and the subdirectory is b; allowParent is false
    // since /a has a parent itself. For /a the walk starts at /, where it becomes true.
    if (directory.HasParent()) {
        walk.subdir = directory.GetLastSegment();
        if (!IsSafeListingName(walk.subdir))
            return std::nullopt;
        walk.parent = directory.GetParent();
    } else {
        walk.parent = directory;
    }
    walk.startDir = walk.parent;
    walk.allowParent = !walk.startDir.HasParent();
    return walk;
}

bool IsWritableTarget(const CLocalPathName& target) {
    if (target.IsEmpty())
        return false;
    for (CLocalPathName walk = target; !walk.IsEmpty();) {
        const wxString& text = walk.GetPath();
        // The trailing separator goes because stat on a regular file fails with it, and the loop
        // would then climb past that file to its parent. A lone / is kept.
        const wxString path = text.length() > 1 ? text.Left(text.length() - 1) : text;
        struct stat info;
        // The nearest existing entry decides alone. Making an entry in a directory needs both
        // write and search permission.
        if (stat(path.fn_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && access(path.fn_str(), W_OK | X_OK) == 0;
        if (!walk.HasParent())
            return false;
        walk = walk.GetParentPath();
    }
    return false;
}

CSearchDownloadPlan PlanSearchDownload(const std::vector<CSearchFileData>& records,
                                       const std::vector<unsigned int>& files, const CServerPath& root,
                                       const CLocalPathName& target, bool flatten, bool stripVms,
                                       const std::function<wxString(const wxString&)>& replaceInvalid) {
    CSearchDownloadPlan plan;
    for (const unsigned int index : files) {
        if (index >= records.size())
            continue;
        const CSearchFileData& record = records[index];
        const wxString& remoteName = record.entry.name;
        wxString localName = replaceInvalid ? replaceInvalid(remoteName) : remoteName;
        // The suffix is cut after the replacement, so the check below sees the final local name.
        if (stripVms && record.path.GetType() == VMS)
            localName = DropVmsVersionSuffix(localName);
        std::optional<CLocalPathName> dir = SearchFileTarget(target, root, record.path, flatten);
        if (!IsSafeListingName(remoteName) || !IsSafeListingName(localName) || !dir) {
            ++plan.refused;
            continue;
        }
        plan.files.push_back({remoteName, localName, *dir, record.path, record.entry.size});
    }
    return plan;
}
