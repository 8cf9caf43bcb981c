/*
 * Keeps the process-wide record of the files and folders that belong to the service. Each path is
 * held by name, and what it leads to by device and inode number, so that another name for the same
 * object can be recognised; the folders above are identified too. add and addProgram fill the
 * shared registry under its lock, and addServiceFiles enters the service's own set through them.
 * current returns a copy brought up to date with the file system, list the names alone.
 */
#include "common/own_files.h"

#include "common/remote_config.h"
#include "common/util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

// As many links as the system follows in one path.
constexpr int max_links = 40;

struct registry {
    std::mutex mutex;
    own_files::kept_set kept;
};

// Built on first use, so it can also be called while other static objects are being constructed.
registry& named() {
    static registry r;
    return r;
}

// stat follows a link and lstat does not, so both the link and its target are entered. For a plain
// file the two are equal and the set keeps one.
void identify(const std::string& path, std::set<own_files::identity>& into) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        into.insert({st.st_dev, st.st_ino});
    if (::lstat(path.c_str(), &st) == 0)
        into.insert({st.st_dev, st.st_ino});
}

// The folders above an absolute path, by its name: "/a/b/c" gives "/a/b", "/a" and "/".
std::vector<std::string> folders_above(const std::string& path) {
    // A relative path gives an empty list. Slashes at the end are dropped first, so "/a/b/" gives
    // "/a" and "/".
    std::vector<std::string> out;
    if (path.empty() || path[0] != '/')
        return out;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    for (;;) {
        const auto slash = p.rfind('/');
        if (slash == std::string::npos || p == "/")
            break;
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
        out.push_back(p);
    }
    return out;
}

std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
    for (const auto& p : paths)
        if (p == path)
            return true;
    return false;
}

} // namespace

// The name is kept even when nothing exists there yet, so that with_current can identify the
// object once it appears. The folders are taken from the path as written and from its resolved
// form, which differ when a link lies on the way.
void own_files::kept_set::take(const std::string& path) {
    if (path.empty())
        return;
    if (!contains(paths, path))
        paths.push_back(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    identify(path, objects);
    for (const auto& folder : folders_above(path))
        identify(folder, holders);
    const std::string real = resolved(path);
    if (!real.empty())
        for (const auto& folder : folders_above(real))
            identify(folder, holders);
}

// Only adds: identities recorded earlier stay, even if the path now leads to another object. The
// names do not grow, as each is already in the copy.
own_files::kept_set own_files::kept_set::with_current() const {
    kept_set out = *this;
    for (const auto& path : paths)
        out.take(path);
    return out;
}

void own_files::add(const std::string& path) {
    registry& r = named();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (!contains(r.kept.paths, path))
        r.kept.take(path);
}

void own_files::kept_set::takeProgram(const std::string& path) {
    if (path.empty())
        return;
    // Each link on the way, so that none of them is replaced by a file of the partner's.
    std::string hop = path;
    // The limit also ends a ring of links.
    for (int links = 0; links < max_links; ++links) {
        take(hop);
        struct stat st {};
        if (::lstat(hop.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char target[PATH_MAX];
        // readlink writes no terminating zero; the length it returns marks the end.
        const ssize_t n = ::readlink(hop.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string next(target, static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: "/opt/app/run" pointing to "../bin/x"
        // gives "/opt/app/../bin/x".
        hop = next[0] == '/' ? next : folder_of(hop) + "/" + next;
    }
    const std::string real = resolved(path);
    if (!real.empty()) {
        take(real);
        // The folder that really holds the program is kept as well, not just the one with the
        // link.
        take(folder_of(real));
    }
}

void own_files::addProgram(const std::string& path) {
    registry& r = named();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.kept.takeProgram(path);
}

void own_files::addServiceFiles() {
    const std::string exeDir = util::getExeDirpath();
    add(util::getExePath());
    add(exeDir);
    const std::string resource = util::UnicodeToUtf8(util::getLinuxResourcePath().c_str());
    add(resource);
    const remote_config* config = Singleton<remote_config>::instance();
    add(config->path());
    add(util::UnicodeToUtf8(util::getAppDataPath(L"Pindleremote").c_str()));
    // An empty name is skipped, as it would stand for the folder itself.
    for (const std::wstring& name : {config->getLinuxServerName(), config->getLinuxViewerName()})
        if (!name.empty())
            addProgram(exeDir + "/" + util::UnicodeToUtf8(name.c_str()));
    // The client is found beside the executable, else in the resource folder.
    const std::wstring client = config->getLinuxTransferName();
    if (!client.empty()) {
        const std::string name = util::UnicodeToUtf8(client.c_str());
        // The resource path is joined as it stands and must end with a separator. If the client is
        // in both places, both are kept; lstat also finds a link whose target is missing.
        for (const std::string& folder : {exeDir + "/", resource}) {
            struct stat st {};
            if (::lstat((folder + name).c_str(), &st) == 0)
                addProgram(folder + name);
        }
    }
}

own_files::kept_set own_files::current() {
    kept_set kept;
    {
        // The lock covers only the copy. The file system is asked afterwards, so slow calls there
        // do not hold up other threads, and the refreshed identities are not stored back.
        registry& r = named();
        std::lock_guard<std::mutex> hold(r.mutex);
        kept = r.kept;
    }
    return kept.with_current();
}

std::vector<std::string> own_files::list() {
    registry& r = named();
    std::lock_guard<std::mutex> hold(r.mutex);
    return r.kept.paths;
}
