// What drag and drop ends in for a tab: uploads and downloads queued, local files copied or moved, and local
// paths as file URLs for dragging out.
#include "panes/droppedfiles.h"

#include "app/localnames.h"
#include "filters/filtermanager.h"
#include "localfilesystem.h"
#include "panes/remotedatapayload.h"
#include "state/listingcomparer.h"
#include "state/localconflict.h"
#include "state/mainframeservices.h"
#include "state/queuetarget.h"
#include "state/recursiveoperation.h"
#include "state/state.h"

#include <wx/filefn.h>

#include <sys/stat.h>

#include <cstring>
#include <deque>

namespace {

// Null without a frame; callers test the result before queueing.
CQueueTarget* QueueOf(CMainFrameServices* frame) {
    return frame ? frame->GetQueueTarget() : nullptr;
}

// Both names lead to the same file (the same path, or the same inode through a link or a mount).
std::function<void()>& EncodingWarning() {
    // Empty until SetEncodingWarning is called, so it has to be tested before it is invoked.
    static std::function<void()> warning;
    return warning;
}

} // namespace

void SetEncodingWarning(std::function<void()> warning) {
    EncodingWarning() = std::move(warning);
}

void UploadDroppedFiles(CContextState& state, const wxArrayString& paths, const CServerPath& target, bool queueOnly) {
    CQueueTarget* const queue = QueueOf(state.GetMainFrame());
    const CServerRecord* const server = state.GetServer();
    if (!server || paths.empty() || !queue)
        return;
    for (const wxString& path : paths) {
        bool isLink = false;
        std::int64_t size = -1;
        switch (CLocalFileSystem::GetFileInfo(path, isLink, &size)) {
        case CLocalFileSystem::TypeFile: {
            wxString name;
            // Splits the path: name receives the file name and dir the folder that holds it.
            // Without both there is nothing to queue.
            const CLocalPathName dir(path, &name);
            if (name.empty() || dir.IsEmpty())
                break;
            queue->QueueFile(queueOnly, false, name, wxString(), dir, target, *server, size);
            queue->CommitQueuedItems(!queueOnly);
            break;
        }
        case CLocalFileSystem::TypeDir: {
            const CLocalPathName dir(path);
            // The root has no last segment to name the remote folder after, so it is skipped.
            if (!dir.HasParent())
                break;
            CServerPath remote = target;
            // The folder keeps its own name below the target: "/home/a/docs" dropped on "/www"
            // goes to "/www/docs".
            remote.AddSegment(dir.GetLastSegment());
            queue->QueueFolder(queueOnly, false, dir, remote, *server);
            break;
        }
        // Anything that is neither a file nor a folder is passed over, and the remaining paths
        // still go on.
        default:
            break;
        }
    }
}

void UploadDroppedFilesToSubdir(CContextState& state, const wxArrayString& paths, const wxString& subdir,
                                bool queueOnly) {
    const std::shared_ptr<CDirListing> listing = state.GetRemoteListing();
    if (!state.GetServer() || !listing)
        return;
    CServerPath target = listing->m_path;
    // At the remote root ".." stays in the root; an empty subdir means the listed directory
    // itself.
    if (subdir == L"..") {
        if (target.HasParent())
            target = target.GetParent();
    } else if (!subdir.empty()) {
        target.AddSegment(subdir);
    }
    UploadDroppedFiles(state, paths, target, queueOnly);
}

bool DownloadDroppedFiles(CContextState& state, const CRemoteDataPayload& data, const wxString& localDir,
                          bool queueOnly) {
    const auto& files = data.GetEntries();
    if (files.empty())
        return true;
    bool hasDirs = false;
    for (const auto& file : files)
        hasDirs = hasDirs || file.isDirectory;
    // Walking folders needs a connected, idle remote side, files alone do not. This is tested
    // before anything is queued, so a false result means that the queue was left untouched, even
    // for the files in a mixed drop.
    if (hasDirs && (!state.IsRemoteConnected() || !state.IsRemoteIdle()))
        return false;
    CQueueTarget* const queue = QueueOf(state.GetMainFrame());
    if (!queue)
        return false;
    queue->QueueFiles(queueOnly, CLocalPathName(localDir), data);
    queue->CommitQueuedItems(!queueOnly);
    if (!hasDirs)
        return true;

    // Folders are walked by the tab's recursive operation, each into a local folder of its own name.
    const CLocalPathName target(localDir);
    CRecursiveOperation* const operation = state.GetRecursiveOperation();
    for (const auto& file : files) {
        if (!file.isDirectory)
            continue;
        // The remote name is converted to one usable locally, according to the server path's type;
        // a folder for which this gives an empty name is left out.
        const wxString local = LocalNameForRemote(file.name, data.GetSourcePath().GetType(), true);
        if (local.empty())
            continue;
        CLocalPathName folder = target;
        folder.AddSegment(local);
        operation->QueueDirectory(data.GetSourcePath(), file.name, folder, file.isLink);
    }
    if (CListingComparer* const comparer = state.GetComparer())
        comparer->StopComparison();
    // The directories and the queue are handed over before StartOperation, which begins the walk.
    // queueOnly picks the mode that only adds to the queue.
    operation->AttachQueue(queue);
    operation->StartOperation(queueOnly ? RECURSE_ADD_TO_QUEUE : RECURSE_DOWNLOAD, data.GetSourcePath(),
                              CFilterManager().CollectActiveFilters(false));
    return true;
}

void HandleDroppedLocalFiles(CContextState& state, const wxArrayString& paths, const wxString& targetDir, bool copy,
                             CLocalConflictAsker* asker) {
    if (paths.empty())
        return;
    const CLocalPathName target(targetDir);
    if (target.IsEmpty())
        return;
    // One resolver serves the whole drop, and CopyLocalTree is given the same one for the contents
    // of folders.
    CLocalConflictResolver resolver(asker);
    for (const wxString& path : paths) {
        bool isLink = false;
        switch (CLocalFileSystem::GetFileInfo(path, isLink)) {
        case CLocalFileSystem::TypeFile: {
            wxString name;
            const CLocalPathName dir(path, &name);
            if (name.empty())
                break;
            // The name is appended directly because GetPath() ends in "/". The destination that
            // comes back may carry another name, and an empty one means that this entry is
            // skipped.
            const auto decision = resolver.Resolve(path, target.GetPath() + name, false, false);
            if (decision.destination.empty())
                break;
            if (copy)
                wxCopyFile(path, decision.destination, decision.replace);
            else
                wxRenameFile(path, decision.destination, decision.replace);
            break;
        }
        case CLocalFileSystem::TypeDir: {
            const CLocalPathName dir(path);
            // A copy goes through the tree and settles conflicts entry by entry. A move settles
            // only the folder's own name and then renames the folder in one step, so the root,
            // which has no parent, is excluded.
            if (copy) {
                CopyLocalTree(dir, target, &resolver);
            } else if (dir.HasParent()) {
                const auto decision =
                    resolver.Resolve(dir.GetPath(), target.GetPath() + dir.GetLastSegment(), true, false);
                if (!decision.destination.empty())
                    wxRenameFile(dir.GetPath(), decision.destination, false);
            }
            break;
        }
        default:
            break;
        }
    }
    // Done once after all paths, whether or not entries were skipped, so the local view shows what
    // is now on disk.
    state.RefreshLocal();
}

bool CopyLocalTree(const CLocalPathName& source, const CLocalPathName& targetParent, CLocalConflictResolver* resolver) {
    // Copying "/a" into "/a/b" would create "/a/b/a" inside the tree being walked, and the walk
    // would keep finding its own output.
    if (source.IsEmpty() || targetParent.IsEmpty() || source == targetParent || source.IsParentOf(targetParent) ||
        !source.HasParent())
        return false;
    const CLocalPathName sourceParent = source.GetParentPath();
    // Beside itself under its own name, every file would be copied onto itself.
    if (sourceParent == targetParent)
        return false;

    // Declared at function level because resolver may point to it until the walk ends.
    CLocalConflictResolver skipExisting(nullptr);
    if (!resolver)
        resolver = &skipExisting;
    // Pairs of source folder and target folder, both ending in "/"; a target may have been renamed.
    std::deque<std::pair<wxString, wxString>> work;
    // BeforeLast drops the trailing "/", so "/a/docs/" is passed as "/a/docs" and matches the form
    // of the target name.
    const auto top = resolver->Resolve(source.GetPath().BeforeLast(L'/'),
                                       targetParent.GetPath() + source.GetLastSegment(), true, true);
    // Skipping the top folder counts as handled, not as a refusal, hence true.
    if (top.destination.empty())
        return true;
    work.emplace_back(source.GetPath(), top.destination + L"/");
    while (!work.empty()) {
        // The pair is copied out, not referenced, so both names stay valid after pop_front removes
        // the element.
        const auto [from, to] = work.front();
        work.pop_front();
        // A folder that already exists is merged into. If one cannot be made, its whole subtree is
        // left out and the walk continues with the next pair.
        if (!wxDirExists(to) && !wxMkdir(to, 0777))
            continue;
        CLocalFileSystem fs;
        if (!fs.BeginFindFiles(from, false))
            continue;
        wxString name;
        bool isLink = false;
        bool isDir = false;
        while (fs.GetNextFile(name, isLink, isDir)) {
            // An empty name stands for one that could not be decoded; it cannot be used to build a
            // path, so the entry is skipped after the warning.
            if (name.empty()) {
                if (EncodingWarning())
                    EncodingWarning()();
                continue;
            }
            // Links to directories are neither followed nor copied.
            if (isDir && isLink)
                continue;
            const auto decision = resolver->Resolve(from + name, to + name, isDir, true);
            if (decision.destination.empty())
                continue;
            // Subfolders are queued under the destination the resolver returned, so the contents
            // of a renamed folder follow it to the new name.
            if (isDir)
                work.emplace_back(from + name + L"/", decision.destination + L"/");
            else
                wxCopyFile(from + name, decision.destination, decision.replace);
        }
    }
    // True means the walk ran to its end; entries may have been skipped or have failed on the way.
    return true;
}

wxString LocalPathToUrl(const wxString& path) {
    static const char allowed[] = "@$_!?=&'()*+,-./:";
    const wxCharBuffer bytes = path.mb_str();
    wxString url = L"file://";
    for (const char* p = bytes.data(); p && *p; ++p) {
        // Unsigned, so that bytes above 127 print as two hex digits and not as a sign-extended
        // number.
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c && std::strchr(allowed, c));
        if (plain)
            url += wxUniChar(c);
        else
            url += wxString::Format(L"%%%02x", c);
    }
    return url;
}
