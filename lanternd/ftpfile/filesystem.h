#pragma once
// The FTP server's view of the local file system: the normal form of paths, the mapping of client paths
// below an account's root, the quoted form of 257 replies, the status of one path with the texts a listing
// shows, and the content of a directory. Stateless; any thread (the session calls them from the file workers).

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Filesystem {

enum class FileKind { Unknown, Regular, Directory, CharDevice, BlockDevice, Fifo, Socket };

// The status of one local path, read once (stat, following links) when the object is made.
class FileStatus {
public:
    explicit FileStatus(const std::string& path);
    // From a status record read elsewhere (fstatat in dirContent); ok tells whether it was read.
    FileStatus(const std::string& path, const struct stat& st, bool ok);

    const std::string& path() const { return path_; }
    bool isOk() const { return is_ok_; }
    FileKind type() const;
    // Bytes when the status was read, else 0.
    int64_t fileSize() const;
    // Nine characters rwx for owner, group and others; all "-" when the status is unreadable.
    std::string permissionString() const;
    std::string ownerString() const { return "server"; }
    std::string groupString() const { return "server"; }
    // The date column of a listing from the modification time, in local time: "Mon dd hh:mm" in the current
    // year, else "Mon dd  yyyy"; "Jan  1 1970" when the status is unreadable.
    std::string timeString() const;
    std::string timeString(int current_year) const;
    // A readable status of a directory that opendir accepts.
    bool canOpenDir() const;
    const struct stat& raw() const { return st_; }

private:
    std::string path_;
    bool is_ok_ = false;
    struct stat st_ {};
};

// Normal form: no ".", no empty names, ".." folded ("/.." is "/"); an empty or fully folded relative path is
// ".". Names are joined by the separator.
std::string cleanPath(const std::string& path, char separator);
std::string cleanPathNative(const std::string& path);

// The absolute FTP path in normal form of a path as a client sent it, relative to the working directory.
std::string toAbsoluteFtpPath(const std::string& working_directory, const std::string& path);
// root + "/" + the absolute FTP path, in normal form: never above the root (a root without "." or "..").
std::string toLocalPath(const std::string& root_path, const std::string& working_directory, const std::string& path);
// "path" with every inner double quote doubled.
std::string createQuotedFtpPath(const std::string& path);

// The entries of a local directory ("." and ".." included) by name in byte order; empty, with a line on
// standard error, when it cannot be opened.
std::map<std::string, FileStatus> dirContent(const std::string& local_path);

// The same entries as a vector sorted by name, cheaper for large directories; each status carries the path
// only when with_paths is set.
struct DirEntry {
    std::string name;
    FileStatus status;
};
std::vector<DirEntry> dirEntries(const std::string& local_path, bool with_paths);

class root_view;
// The entries of a directory of an account's root, open as dir_fd (taken over and closed), whose FTP path is
// dir_ftp_path: sorted by name, without the names the root hides, a link shown as what it points to when that
// is inside the root and as unreadable otherwise. No paths.
std::vector<DirEntry> dirEntriesAt(const root_view& root, int dir_fd, const std::string& dir_ftp_path);

// The date column of a listing for a modification time; repeats of the last time come from a cache. One
// formatter per thread.
class TimeFormatter {
public:
    explicit TimeFormatter(int current_year) : current_year_(current_year) {}
    const std::string& format(time_t mtime);

private:
    int current_year_;
    time_t last_ = 0;
    bool has_last_ = false;
    std::string text_;
};

int currentLocalYear();

} // namespace Filesystem
