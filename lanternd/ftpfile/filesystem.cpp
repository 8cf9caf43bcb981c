/*
 * Turns client paths into local ones and reads file status and directory content for listings. A
 * path is folded to normal form as an FTP path first and only then joined to the root. Both
 * directory readers pair each name with a FileStatus built from an already filled stat record and
 * sort by name, an order dirContent relies on for its map. Kind, size and texts check the ok flag
 * before the record, so a failed read gives neutral values.
 */
#include "ftpfile/filesystem.h"

#include "ftpfile/ftp_console.h"
#include "ftpfile/root_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace Filesystem {

namespace {
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

FileStatus::FileStatus(const std::string& path) : path_(path) {
    is_ok_ = ::stat(path_.c_str(), &st_) == 0;
}

FileStatus::FileStatus(const std::string& path, const struct stat& st, bool ok) : path_(path), is_ok_(ok), st_(st) {}

FileKind FileStatus::type() const {
    if (!is_ok_)
        return FileKind::Unknown;
    switch (st_.st_mode & S_IFMT) {
    case S_IFREG:
        return FileKind::Regular;
    case S_IFDIR:
        return FileKind::Directory;
    case S_IFCHR:
        return FileKind::CharDevice;
    case S_IFBLK:
        return FileKind::BlockDevice;
    case S_IFIFO:
        return FileKind::Fifo;
    case S_IFSOCK:
        return FileKind::Socket;
    default:
        return FileKind::Unknown;
    }
}

int64_t FileStatus::fileSize() const {
    return is_ok_ ? static_cast<int64_t>(st_.st_size) : 0;
}

std::string FileStatus::permissionString() const {
    std::string text(9, '-');
    if (!is_ok_)
        return text;
    static const mode_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    static const char letters[3] = {'r', 'w', 'x'};
    // Both tables run in the same order, so i % 3 picks the letter for bit i: mode 0640 gives
    // "rw-r-----".
    for (int i = 0; i < 9; ++i)
        if (st_.st_mode & bits[i])
            text[i] = letters[i % 3];
    return text;
}

std::string FileStatus::timeString() const {
    return timeString(currentLocalYear());
}

std::string FileStatus::timeString(int current_year) const {
    if (!is_ok_)
        return "Jan  1 1970";
    const time_t when = st_.st_mtime;
    struct tm local {};
    if (!::localtime_r(&when, &local))
        return "Jan  1 1970";
    char text[32];
    // Both forms are 12 characters wide for a four-digit year, which keeps the names after them
    // aligned: "Mar  7  9:05" in the current year, "Mar  7  2019" otherwise.
    if (local.tm_year + 1900 == current_year)
        std::snprintf(text, sizeof text, "%s%3d %2d:%02d", month_names[local.tm_mon], local.tm_mday, local.tm_hour,
                      local.tm_min);
    else
        std::snprintf(text, sizeof text, "%s%3d  %d", month_names[local.tm_mon], local.tm_mday, local.tm_year + 1900);
    return text;
}

bool FileStatus::canOpenDir() const {
    if (type() != FileKind::Directory)
        return false;
    // Opening is the real test of access; the mode bits alone do not decide it. The answer holds
    // only for this moment.
    DIR* dir = ::opendir(path_.c_str());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

std::string cleanPath(const std::string& path, char separator) {
    if (path.empty())
        return ".";
    const bool absolute = path[0] == '/';
    std::vector<std::string> names;
    std::string::size_type start = 0;
    // Input is split at '/' whatever the separator, which only joins the result. The bound
    // includes size() so that a trailing '/' gives one last empty name, which is skipped; start
    // then passes the end.
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // A relative path keeps a ".." that has no name left to remove, an absolute one drops
            // it: "a/../../b" becomes "../b", while "/a/../../b" becomes "/b".
            if (!absolute && (names.empty() || names.back() == ".."))
                names.push_back(name);
            else if (!names.empty())
                names.pop_back();
            continue;
        }
        names.push_back(std::move(name));
    }
    if (names.empty())
        return absolute ? std::string(1, '/') : std::string(".");
    std::string result = absolute ? std::string(1, separator) : std::string();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            result += separator;
        result += names[i];
    }
    return result;
}

std::string cleanPathNative(const std::string& path) {
    return cleanPath(path, '/');
}

std::string toAbsoluteFtpPath(const std::string& working_directory, const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return cleanPath(path, '/');
    return cleanPath(working_directory + "/" + path, '/');
}

std::string toLocalPath(const std::string& root_path, const std::string& working_directory, const std::string& path) {
    // The inner call must fold every ".." before the root is put in front. With root "/srv/a" and
    // directory "/x", "../../etc" becomes "/etc" and then "/srv/a/etc"; folding only the joined
    // text would give "/srv/etc".
    return cleanPathNative(root_path + "/" + toAbsoluteFtpPath(working_directory, path));
}

std::string createQuotedFtpPath(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

std::vector<DirEntry> dirEntries(const std::string& local_path, bool with_paths) {
    std::vector<DirEntry> entries;
    DIR* dir = ::opendir(local_path.c_str());
    if (!dir) {
        ftp_console::err(std::string("Error opening directory: ") + std::strerror(errno));
        return entries;
    }
    const int fd = ::dirfd(dir);
    const std::string prefix = local_path + "/";
    while (const struct dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // Looked up relative to the open directory, following links. A link without a target fails
        // here but stays in the result, with kind Unknown.
        const bool ok = ::fstatat(fd, entry->d_name, &st, 0) == 0;
        std::string name = entry->d_name;
        entries.push_back({name, FileStatus(with_paths ? prefix + name : std::string(), st, ok)});
    }
    ::closedir(dir);
    // Byte order: std::string compares its characters as unsigned char.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::vector<DirEntry> dirEntriesAt(const root_view& root, int dir_fd, const std::string& dir_ftp_path) {
    std::vector<DirEntry> entries;
    // On success the stream owns dir_fd and closedir closes it; on failure it is still ours, hence
    // the separate close below.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ftp_console::err(std::string("Error opening directory: ") + std::strerror(errno));
        ::close(dir_fd);
        return entries;
    }
    const bool at_root = root.isRoot(dir_fd);
    while (const struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (at_root && root.isHiddenName(name))
            continue;
        struct stat st {};
        const root_view::entry_state state = root.entryStatus(dir_fd, at_root, dir_ftp_path, name, st);
        if (state == root_view::entry_state::unlisted)
            continue;
        // A state other than shown or unlisted keeps the name in the listing with an unreadable
        // status.
        const bool ok = state == root_view::entry_state::shown;
        entries.push_back({std::move(name), FileStatus(std::string(), st, ok)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::map<std::string, FileStatus> dirContent(const std::string& local_path) {
    std::map<std::string, FileStatus> content;
    // The vector is sorted as the map orders its keys, so the hint at the end is right each time
    // and no insertion has to search.
    for (auto& entry : dirEntries(local_path, true))
        content.emplace_hint(content.end(), std::move(entry.name), std::move(entry.status));
    return content;
}

const std::string& TimeFormatter::format(time_t mtime) {
    // The flag is needed because 0 is itself a valid time. The returned reference is to the cache,
    // so its text changes with the next different time.
    if (has_last_ && mtime == last_)
        return text_;
    struct stat st {};
    st.st_mtime = mtime;
    text_ = FileStatus(std::string(), st, true).timeString(current_year_);
    last_ = mtime;
    has_last_ = true;
    return text_;
}

int currentLocalYear() {
    const time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    return local.tm_year + 1900;
}

} // namespace Filesystem
