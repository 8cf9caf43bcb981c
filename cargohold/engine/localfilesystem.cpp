/*
 * Answers questions about local paths through lstat and stat, walks one directory at a time with
 * opendir and readdir, and deletes trees with unlink and rmdir. An enumeration runs from
 * BeginFindFiles through repeated GetNextFile calls to EndFindFiles, which share the open handle,
 * the raw directory path and the directories-only flag. RecursiveDelete builds on both parts: it
 * classifies each path without following links, lists each directory through a local enumerator
 * and removes the emptied directories last.
 */
#include "localfilesystem.h"

#include "messagereporter.h"

#include <wx/intl.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With all false at most one slash goes: "/a//" becomes "/a/", while all true gives "/a". The
// length test keeps the root "/" intact.
void StripTrailingSlashes(wxString& path, bool all) {
    while (path.length() > 1 && path.Last() == '/') {
        path.RemoveLast();
        if (!all)
            break;
    }
}

wxString FromRaw(const char* name) {
    // A name the file-name encoding cannot decode comes back empty.
    return wxString(name, *wxConvFileName);
}

// Everything that is not a directory, devices and sockets included, counts as TypeFile. Callers
// resolve links first, so TypeLink is not produced here. Null outputs are skipped.
CLocalFileSystem::LocalFileType InfoFromStat(const struct stat& info, std::int64_t* size, wxDateTime* modificationTime,
                                             int* mode) {
    if (modificationTime)
        *modificationTime = wxDateTime(static_cast<time_t>(info.st_mtime));
    // The mask drops the file-type bits and keeps the permissions with set-user-ID, set-group-ID
    // and sticky: 0100644 becomes 0644.
    if (mode)
        *mode = static_cast<int>(info.st_mode & 07777);
    if (S_ISDIR(info.st_mode)) {
        if (size)
            *size = -1;
        return CLocalFileSystem::TypeDir;
    }
    if (size)
        *size = info.st_size;
    return CLocalFileSystem::TypeFile;
}

void ClearInfo(std::int64_t* size, wxDateTime* modificationTime, int* mode) {
    if (size)
        *size = -1;
    if (modificationTime)
        *modificationTime = wxDateTime();
    if (mode)
        *mode = -1;
}

} // namespace

CLocalFileSystem::~CLocalFileSystem() {
    EndFindFiles();
}

CLocalFileSystem::LocalFileType CLocalFileSystem::GetFileType(const wxString& path) {
    wxString p = path;
    // With a trailing slash lstat would resolve a link to a directory, and "link/" would be
    // reported as TypeDir instead of TypeLink.
    StripTrailingSlashes(p, true);
    struct stat info;
    if (lstat(p.fn_str(), &info) != 0)
        return TypeUnknown;
    if (S_ISLNK(info.st_mode))
        return TypeLink;
    if (S_ISDIR(info.st_mode))
        return TypeDir;
    return TypeFile;
}

CLocalFileSystem::LocalFileType CLocalFileSystem::GetFileInfo(const wxString& path, bool& isLink, std::int64_t* size,
                                                              wxDateTime* modificationTime, int* mode) {
    wxString p = path;
    StripTrailingSlashes(p, true);
    wxCharBuffer raw = p.fn_str();

    isLink = false;
    struct stat info;
    if (lstat(raw, &info) != 0) {
        ClearInfo(size, modificationTime, mode);
        return TypeUnknown;
    }
    if (S_ISLNK(info.st_mode)) {
        isLink = true;
        // Replaces the link's own details with those of its target. A dangling link ends as
        // TypeUnknown with isLink still true, which tells it from a missing path.
        if (stat(raw, &info) != 0) {
            ClearInfo(size, modificationTime, mode);
            return TypeUnknown;
        }
    }
    return InfoFromStat(info, size, modificationTime, mode);
}

bool CLocalFileSystem::BeginFindFiles(wxString path, bool dirsOnly) {
    // An enumeration still open is closed first, since the object has room for one handle only.
    EndFindFiles();
    m_dirsOnly = dirsOnly;
    StripTrailingSlashes(path, false);

    std::string raw = static_cast<const char*>(path.fn_str());
    if (raw.empty())
        return false;
    m_dir = opendir(raw.c_str());
    if (!m_dir)
        return false;
    m_rawPath = raw;
    if (m_rawPath.length() > 1)
        m_rawPath += '/';
    m_rawPath.reserve(m_rawPath.length() + 2050);
    return true;
}

void CLocalFileSystem::EndFindFiles() {
    if (m_dir) {
        closedir(m_dir);
        // Resetting the handle lets the destructor or the next BeginFindFiles call this again
        // after an explicit end.
        m_dir = nullptr;
    }
}

std::string CLocalFileSystem::FullPath(const char* name) const {
    return m_rawPath + name;
}

bool CLocalFileSystem::GetNextFile(wxString& name) {
    if (!m_dir)
        return false;
    while (struct dirent* entry = readdir(m_dir)) {
        const char* raw = entry->d_name;
        if (!raw[0] || !strcmp(raw, ".") || !strcmp(raw, ".."))
            continue;
        if (m_dirsOnly) {
            // readdir says only that the entry is a link, so GetFileInfo follows it: links to
            // directories are listed, links to files and dangling ones are skipped.
            if (entry->d_type == DT_LNK) {
                bool isLink;
                if (GetFileInfo(FromRaw(FullPath(raw).c_str()), isLink) != TypeDir)
                    continue;
            } else if (entry->d_type != DT_DIR)
                continue;
        }
        name = FromRaw(raw);
        return true;
    }
    return false;
}

bool CLocalFileSystem::GetNextFile(wxString& name, bool& isLink, bool& isDir, std::int64_t* size,
                                   wxDateTime* modificationTime, int* mode) {
    if (!m_dir)
        return false;
    while (struct dirent* entry = readdir(m_dir)) {
        const char* raw = entry->d_name;
        if (!raw[0] || !strcmp(raw, ".") || !strcmp(raw, ".."))
            continue;
        if (m_dirsOnly && entry->d_type != DT_LNK && entry->d_type != DT_DIR)
            continue;

        // Details are read through the raw bytes, so names the file-name encoding cannot decode still work.
        std::string full = FullPath(raw);
        struct stat info;
        LocalFileType type = TypeUnknown;
        isLink = false;
        if (lstat(full.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                isLink = true;
                // The same structure is overwritten, so size, time and mode describe the target.
                // If this fails, type stays TypeUnknown and the fallback below takes over.
                if (stat(full.c_str(), &info) == 0)
                    type = InfoFromStat(info, size, modificationTime, mode);
            } else
                type = InfoFromStat(info, size, modificationTime, mode);
        }

        // An entry whose details cannot be read is still returned, with the directory flag taken
        // from readdir. A dangling link therefore comes out as a plain non-directory entry, except
        // in a directories-only listing, where it is skipped.
        if (type == TypeUnknown) {
            if (m_dirsOnly && entry->d_type == DT_LNK)
                continue;
            isLink = false;
            if (size)
                *size = -1;
            if (modificationTime)
                *modificationTime = wxDateTime();
            if (mode)
                *mode = 0;
            isDir = entry->d_type == DT_DIR;
        } else
            isDir = type == TypeDir;

        // Drops links to files, which pass the earlier type filter because their target was not
        // known yet.
        if (m_dirsOnly && !isDir)
            continue;
        name = FromRaw(raw);
        return true;
    }
    return false;
}

bool CLocalFileSystem::RecursiveDelete(const wxString& path, CMessageReporter* parent,
                                       std::vector<wxString>* remaining) {
    return RecursiveDelete(std::list<wxString>{path}, parent, remaining);
}

bool CLocalFileSystem::RecursiveDelete(std::list<wxString> paths, CMessageReporter* parent,
                                       std::vector<wxString>* remaining) {
    if (parent &&
        !parent->AskYesNo(_("Really delete all selected files and/or directories?"), _("Confirmation needed")))
        return true;

    // A slash left at the end would keep unlink from removing a link to a directory and would
    // double the separator when child names are joined on.
    for (wxString& path : paths)
        StripTrailingSlashes(path, false);

    std::vector<wxString> failed;
    // ENOENT counts as success, because an entry that is already gone needs no deleting.
    auto removeFile = [&failed](const wxString& file) {
        if (unlink(file.fn_str()) != 0 && errno != ENOENT)
            failed.push_back(file);
    };

    std::list<wxString> visited; // most recently taken first, so children go before their parents
    // Subdirectories join the end of the queue while each directory goes to the front of visited.
    // For "/a" holding "/a/b", visited ends as "/a/b", "/a", so rmdir meets the child first.
    while (!paths.empty()) {
        wxString path = paths.front();
        paths.pop_front();

        if (GetFileType(path) != TypeDir) {
            // Files and symbolic links; a link is removed, not followed.
            removeFile(path);
            continue;
        }
        visited.push_front(path);

        CLocalFileSystem fs;
        if (!fs.BeginFindFiles(path, false))
            continue; // the directory stays and is reported when it cannot be removed
        // Files are collected first and unlinked after the enumeration ends, so the directory does
        // not change while it is being read.
        std::vector<wxString> files;
        wxString name;
        bool isLink = false;
        bool isDir = false;
        while (fs.GetNextFile(name, isLink, isDir)) {
            // A name the file-name encoding cannot decode cannot be addressed; its directory then stays and is
            // reported below.
            if (name.empty())
                continue;
            wxString full = path == wxT("/") ? path + name : path + wxT("/") + name;
            // isDir is also true for a link to a directory. The second test does not follow links,
            // so such a link goes to files and is unlinked, and the target's contents stay
            // untouched.
            if (isDir && GetFileType(full) == TypeDir)
                paths.push_back(full);
            else
                files.push_back(full);
        }
        fs.EndFindFiles();
        for (const wxString& file : files)
            removeFile(file);
    }

    // rmdir removes only empty directories, so one leftover file also puts its directory and each
    // parent up to the given path into failed.
    for (const wxString& dir : visited) {
        if (rmdir(dir.fn_str()) != 0 && errno != ENOENT)
            failed.push_back(dir);
    }

    if (remaining)
        *remaining = failed;
    return failed.empty();
}
