// What drag and drop ends in for a tab: uploads and downloads queued, local files copied or moved, and local
// paths as file URLs for dragging out.
#include "state/state.h"

#include "app/localnames.h"
#include "filters/filtermanager.h"
#include "localfilesystem.h"
#include "panes/remotedatapayload.h"
#include "state/listingcomparer.h"
#include "state/mainframeservices.h"
#include "state/queuetarget.h"
#include "state/recursiveoperation.h"

#include <wx/filefn.h>

#include <sys/stat.h>

#include <cstring>
#include <deque>

namespace {

CQueueTarget* QueueOf(CMainFrameServices* frame) {
    return frame ? frame->GetQueueTarget() : nullptr;
}

// Both names lead to the same file (the same path, or the same inode through a link or a mount).
bool SameFile(const wxString& a, const wxString& b) {
    if (a == b)
        return true;
    struct stat first {};
    struct stat second {};
    if (stat(a.fn_str(), &first) != 0 || stat(b.fn_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void CopyFileOver(const wxString& source, const wxString& target) {
    if (SameFile(source, target))
        return;
    wxCopyFile(source, target, true);
}

std::function<void()>& EncodingWarning() {
    static std::function<void()> warning;
    return warning;
}

} // namespace

void CContextState::SetEncodingWarning(std::function<void()> warning) {
    EncodingWarning() = std::move(warning);
}

void CContextState::UploadDroppedFiles(const wxArrayString& paths, const CServerPath& target, bool queueOnly) {
    CQueueTarget* const queue = QueueOf(m_mainFrame);
    if (!m_server || paths.empty() || !queue)
        return;
    for (const wxString& path : paths) {
        bool isLink = false;
        std::int64_t size = -1;
        switch (CLocalFileSystem::GetFileInfo(path, isLink, &size)) {
        case CLocalFileSystem::TypeFile: {
            wxString name;
            const CLocalPathName dir(path, &name);
            if (name.empty() || dir.IsEmpty())
                break;
            queue->QueueFile(queueOnly, false, name, wxString(), dir, target, *m_server, size);
            queue->CommitQueuedItems(!queueOnly);
            break;
        }
        case CLocalFileSystem::TypeDir: {
            const CLocalPathName dir(path);
            if (!dir.HasParent())
                break;
            CServerPath remote = target;
            remote.AddSegment(dir.GetLastSegment());
            queue->QueueFolder(queueOnly, false, dir, remote, *m_server);
            break;
        }
        default:
            break;
        }
    }
}

void CContextState::UploadDroppedFilesToSubdir(const wxArrayString& paths, const wxString& subdir, bool queueOnly) {
    if (!m_server || !m_remoteListing)
        return;
    CServerPath target = m_remoteListing->m_path;
    if (subdir == L"..") {
        if (target.HasParent())
            target = target.GetParent();
    } else if (!subdir.empty()) {
        target.AddSegment(subdir);
    }
    UploadDroppedFiles(paths, target, queueOnly);
}

bool CContextState::DownloadDroppedFiles(const CRemoteDataPayload& data, const wxString& localDir, bool queueOnly) {
    const auto& files = data.GetEntries();
    if (files.empty())
        return true;
    bool hasDirs = false;
    for (const auto& file : files)
        hasDirs = hasDirs || file.isDirectory;
    if (hasDirs && (!IsRemoteConnected() || !IsRemoteIdle()))
        return false;
    CQueueTarget* const queue = QueueOf(m_mainFrame);
    if (!queue)
        return false;
    queue->QueueFiles(queueOnly, CLocalPathName(localDir), data);
    queue->CommitQueuedItems(!queueOnly);
    if (!hasDirs)
        return true;

    // Folders are walked by the tab's recursive operation, each into a local folder of its own name.
    const CLocalPathName target(localDir);
    for (const auto& file : files) {
        if (!file.isDirectory)
            continue;
        const wxString local = LocalNameForRemote(file.name, data.GetSourcePath().GetType(), true);
        if (local.empty())
            continue;
        CLocalPathName folder = target;
        folder.AddSegment(local);
        m_recursiveOperation->QueueDirectory(data.GetSourcePath(), file.name, folder, file.isLink);
    }
    if (m_comparer)
        m_comparer->StopComparison();
    m_recursiveOperation->AttachQueue(queue);
    m_recursiveOperation->StartOperation(queueOnly ? RECURSE_ADD_TO_QUEUE : RECURSE_DOWNLOAD, data.GetSourcePath(),
                                         CFilterManager().CollectActiveFilters(false));
    return true;
}

void CContextState::HandleDroppedLocalFiles(const wxArrayString& paths, const wxString& targetDir, bool copy) {
    if (paths.empty())
        return;
    const CLocalPathName target(targetDir);
    if (target.IsEmpty())
        return;
    for (const wxString& path : paths) {
        bool isLink = false;
        switch (CLocalFileSystem::GetFileInfo(path, isLink)) {
        case CLocalFileSystem::TypeFile: {
            wxString name;
            const CLocalPathName dir(path, &name);
            if (name.empty())
                break;
            const wxString destination = target.GetPath() + name;
            if (SameFile(path, destination))
                break;
            if (copy)
                wxCopyFile(path, destination, true);
            else
                wxRenameFile(path, destination, true);
            break;
        }
        case CLocalFileSystem::TypeDir: {
            const CLocalPathName dir(path);
            if (copy) {
                CopyLocalTree(dir, target);
            } else if (dir.HasParent()) {
                const wxString destination = target.GetPath() + dir.GetLastSegment();
                if (!SameFile(dir.GetPath(), destination))
                    wxRenameFile(dir.GetPath(), destination, true);
            }
            break;
        }
        default:
            break;
        }
    }
    RefreshLocal();
}

bool CContextState::CopyLocalTree(const CLocalPathName& source, const CLocalPathName& targetParent) {
    if (source.IsEmpty() || targetParent.IsEmpty() || source == targetParent || source.IsParentOf(targetParent) ||
        !source.HasParent())
        return false;
    const CLocalPathName sourceParent = source.GetParentPath();
    // Beside itself under its own name, every file would be copied onto itself.
    if (sourceParent == targetParent)
        return false;

    std::deque<wxString> work{source.GetLastSegment() + L"/"};
    while (!work.empty()) {
        const wxString relative = work.front();
        work.pop_front();
        wxMkdir(targetParent.GetPath() + relative, 0777);
        CLocalFileSystem fs;
        if (!fs.BeginFindFiles(sourceParent.GetPath() + relative, false))
            continue;
        wxString name;
        bool isLink = false;
        bool isDir = false;
        while (fs.GetNextFile(name, isLink, isDir)) {
            if (name.empty()) {
                if (EncodingWarning())
                    EncodingWarning()();
                continue;
            }
            if (isDir) {
                // Links to directories are neither followed nor copied.
                if (!isLink)
                    work.push_back(relative + name + L"/");
                continue;
            }
            CopyFileOver(sourceParent.GetPath() + relative + name, targetParent.GetPath() + relative + name);
        }
    }
    return true;
}

wxString CContextState::LocalPathToUrl(const wxString& path) {
    static const char allowed[] = "@$_!?=&'()*+,-./:";
    const wxCharBuffer bytes = path.mb_str();
    wxString url = L"file://";
    for (const char* p = bytes.data(); p && *p; ++p) {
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
