#include "ftpfile/root_view.h"

#include "ftpfile/filesystem.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

namespace Filesystem {

namespace {

// As many links as the system follows in one path.
constexpr int max_links = 40;

std::deque<std::string> split(const std::string& path) {
    std::deque<std::string> names;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string without_trailing_slash(std::string path) {
    path = cleanPathNative(path);
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The rest of an absolute link target below the root, or false when the target is outside.
bool below(const std::string& target, const std::string& root, std::string& rest) {
    if (root.empty())
        return false;
    if (root == "/") {
        rest = target;
        return true;
    }
    if (target.compare(0, root.size(), root) != 0)
        return false;
    if (target.size() != root.size() && target[root.size()] != '/')
        return false;
    rest = target.substr(root.size());
    return true;
}

bool read_link(int dir, const std::string& name, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buffer.size() >= 65536)
            return false;
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace

void unique_fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

root_view::root_view(const std::string& root_path, std::set<std::string> hidden, const own_files::kept_set& kept)
    : hidden_(std::move(hidden)), kept_ids_(kept.objects), holder_ids_(kept.holders) {
    root_.reset(::open(root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_.valid() || ::fstat(root_.get(), &root_st_) != 0) {
        root_.reset();
        return;
    }
    root_given_ = without_trailing_slash(root_path);
    char real[PATH_MAX];
    if (::realpath(root_path.c_str(), real))
        root_real_ = without_trailing_slash(real);
    for (const auto& name : hidden_) {
        struct stat st {};
        if (::fstatat(root_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            kept_ids_.insert({st.st_dev, st.st_ino});
    }
    root_kept_ = isKept(root_st_);
}

bool root_view::holdsKept(const resolved_path& path) const {
    struct stat st {};
    return path.ok() && ::fstatat(path.dir.get(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           holder_ids_.count({st.st_dev, st.st_ino}) != 0;
}

bool root_view::isRoot(int fd) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == root_st_.st_dev && st.st_ino == root_st_.st_ino;
}

resolved_path root_view::resolve(const std::string& ftp_path, bool follow_last) const {
    resolved_path out;
    if (!root_.valid()) {
        out.error = ENOENT;
        return out;
    }
    // The directories entered so far, the root first; ".." goes back one, never above the root.
    std::vector<unique_fd> dirs;
    dirs.emplace_back(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!dirs.back().valid()) {
        out.error = errno;
        return out;
    }
    std::deque<std::string> names = split(ftp_path);
    int links = 0;
    auto fail = [&out](int error) {
        out.error = error;
        out.dir.reset();
        return std::move(out);
    };
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (dirs.size() == 1)
                return fail(EACCES); // a link that climbs out of the root
            dirs.pop_back();
            continue;
        }
        if (dirs.size() == 1 && isHiddenName(name))
            return fail(EACCES);
        const bool last = names.empty();
        const int parent = dirs.back().get();
        if (last && !follow_last) {
            // The entry itself (delete, rename, new folder): refused when it is kept, or when it is anything
            // but an existing folder directly in a kept root.
            struct stat st {};
            const bool exists = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (exists && isKept(st))
                return fail(EACCES);
            if (root_kept_ && dirs.size() == 1 && !(exists && S_ISDIR(st.st_mode)))
                return fail(EACCES);
            out.dir = std::move(dirs.back());
            out.name = name;
            return out;
        }
        unique_fd entry(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.valid()) {
            if (errno == ENOENT && root_kept_ && dirs.size() == 1)
                return fail(EACCES); // nothing new in a kept root
            if (errno == ENOENT && last) {
                // A new entry (STOR, MKD) in a directory that is inside.
                out.dir = std::move(dirs.back());
                out.name = name;
                return out;
            }
            return fail(errno);
        }
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0)
            return fail(errno);
        if (isKept(st))
            return fail(EACCES);
        if (S_ISLNK(st.st_mode)) {
            if (++links > max_links)
                return fail(ELOOP);
            std::string target;
            if (!read_link(parent, name, target))
                return fail(errno ? errno : EIO);
            std::deque<std::string> more;
            if (!target.empty() && target[0] == '/') {
                std::string rest;
                if (!below(target, root_real_, rest) && !below(target, root_given_, rest))
                    return fail(EACCES); // points out of the root
                dirs.resize(1);
                more = split(rest);
            } else {
                more = split(target);
            }
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (root_kept_ && dirs.size() == 1 && !S_ISDIR(st.st_mode))
            return fail(EACCES); // a file directly in a kept root
        if (last) {
            out.dir = std::move(dirs.back());
            out.name = name;
            return out;
        }
        if (!S_ISDIR(st.st_mode))
            return fail(ENOTDIR);
        dirs.push_back(std::move(entry));
    }
    // The path ends in a directory reached as a whole (the root, or a last "." or "..").
    out.dir = std::move(dirs.back());
    out.name = ".";
    return out;
}

root_view::entry_state root_view::entryStatus(int dir_fd, bool in_root, const std::string& dir_ftp_path,
                                              const std::string& name, struct stat& st) const {
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return entry_state::unreadable;
    if (name != "." && name != "..") {
        if (isKept(st) || (root_kept_ && in_root && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)))
            return entry_state::unlisted;
    }
    if (!S_ISLNK(st.st_mode))
        return entry_state::shown;
    const resolved_path target = resolve(dir_ftp_path + "/" + name, true);
    return target.ok() && ::fstatat(target.dir.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
               ? entry_state::shown
               : entry_state::unreadable;
}

// Opens a resolved path for a transfer without blocking on a FIFO or a device, and keeps it only when it is a
// regular file. The last name is never followed: resolution already followed a link that stays inside the root.
// Returns the descriptor (with O_NONBLOCK cleared), -1 with errno for an open failure, or -2 for a path that is
// not a regular file.
int open_regular(const resolved_path& path, int flags, mode_t mode) {
    if (!path.ok()) {
        errno = path.error;
        return -1;
    }
    const int fd =
        ::openat(path.dir.get(), path.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -2;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool is_other_kind(const Filesystem::FileStatus& st) {
    return st.isOk() && st.type() != Filesystem::FileKind::Regular;
}

// The status of the entry a resolved path ends in; a link there (only in a race with a rename) reads as the link,
// which is of no kind that a command acts on.
Filesystem::FileStatus status_of(const resolved_path& path) {
    struct stat st {};
    const bool ok = path.ok() && ::fstatat(path.dir.get(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISLNK(st.st_mode);
    return Filesystem::FileStatus(path.name, st, ok);
}

// The directory a resolved path ends in, open for reading, or -1.
int open_directory(const resolved_path& path) {
    if (!path.ok())
        return -1;
    return ::openat(path.dir.get(), path.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace Filesystem
