#pragma once
// An account's root as one session sees it: the root directory opened once at login, and the resolution of
// absolute FTP paths beneath it, component by component without following any link that leads out of the root
// (a link whose target stays inside is followed). Names directly under the root that the service keeps for
// itself (its data folder) are never resolved, nor are the service's own files and folders wherever they lie
// (kept: its program folder, settings, keys, log folder), by whatever name, link or hard link they are reached.
// Immutable after construction; any thread (file workers).

#include "common/own_files.h"

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Filesystem {

class FileStatus;

// An open descriptor, closed with the object.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Where a path ends: the directory that holds its last entry and that entry's name ("." for a directory reached
// as a whole, such as the root). The entry itself need not exist. error is 0 on success, else an errno value
// (EACCES for a path that leaves the root or names a kept folder).
struct resolved_path {
    unique_fd dir;
    std::string name;
    int error = 0;
    bool ok() const { return error == 0; }
};

// Opens a resolved path for a transfer without blocking on a FIFO or a device, and keeps it only when it is a
// regular file. Returns the descriptor (with O_NONBLOCK cleared), -1 with errno for an open failure, or -2 for a
// path that is not a regular file.
int open_regular(const resolved_path& path, int flags, mode_t mode = 0);
bool is_other_kind(const FileStatus& st);
// The status of the entry a resolved path ends in; a link there reads as the link.
FileStatus status_of(const resolved_path& path);
// The directory a resolved path ends in, open for reading, or -1.
int open_directory(const resolved_path& path);

class root_view {
public:
    // Opens the root (links in the root path itself are the user's and are followed); hidden holds names
    // directly under the root that are never served, kept the service's own files and folders and the folders
    // above them. valid() is false when the root cannot be opened.
    root_view(const std::string& root_path, std::set<std::string> hidden, const own_files::kept_set& kept = {});

    bool valid() const { return root_.valid(); }
    // True when the root itself is one of the kept folders (the home is the program folder): then only its
    // subfolders are served; no file directly in it is read, written, renamed or deleted, and nothing new is
    // made in it (a file there could be taken for one of the service's programs or libraries).
    bool rootIsKept() const { return root_kept_; }
    // An absolute FTP path in normal form (or any path with "/" separators, taken from the root). With
    // follow_last, a link as the last component is followed too (when it stays inside); without it, the last
    // component is the entry itself (for delete, rename, mkdir).
    resolved_path resolve(const std::string& ftp_path, bool follow_last) const;
    // True when the directory open as fd is the root (its listing leaves out the hidden names).
    bool isRoot(int fd) const;
    bool isHiddenName(const std::string& name) const { return hidden_.count(name) != 0; }
    // True when the entry a path ends in (itself, not what a link there points to) is a folder above one of the
    // service's own files: it is never renamed or removed, or the files would be served under the new name.
    bool holdsKept(const resolved_path& path) const;

    // The status of an entry of a directory for a listing: a link is shown as what it points to when that is
    // inside the root and not kept, and as unreadable otherwise. A kept file or folder, and (in a kept root)
    // anything directly in the root but a folder, is not listed at all. in_root: dir_fd is the root.
    enum class entry_state { shown, unreadable, unlisted };
    entry_state entryStatus(int dir_fd, bool in_root, const std::string& dir_ftp_path, const std::string& name,
                            struct stat& st) const;

private:
    unique_fd root_;
    struct stat root_st_ {};
    // The root as given and as the system resolves it, without a trailing slash: absolute link targets that
    // begin with either are taken as paths from the root.
    std::string root_given_, root_real_;
    std::set<std::string> hidden_;
    bool isKept(const struct stat& st) const { return kept_ids_.count({st.st_dev, st.st_ino}) != 0; }

    // Identities of the hidden folders and of the kept files and folders, so that another way to them (a link, a
    // hard link, a bind mount, a new name) is refused as well; and of the folders above the kept ones.
    std::set<own_files::identity> kept_ids_;
    std::set<own_files::identity> holder_ids_;
    bool root_kept_ = false;
};

} // namespace Filesystem
