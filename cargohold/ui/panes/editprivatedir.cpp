/*
 * Makes, marks and gives back one directory that only this user can enter, and clears away those
 * that ended processes left behind. Get cleans up first, then takes the first free numbered name,
 * checks the result through an open descriptor and locks a file inside it. The copies are
 * afterwards created, tested and deleted relative to that descriptor. The set of held directories
 * is shared by all objects of the process and keeps the cleaning away from directories still in
 * use here. Release has to come before Remove, because the lock file alone would keep the
 * directory from being empty.
 */
#include "panes/editprivatedir.h"

#include <wx/intl.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char lockName[] = "wh3temp-lockfile";
// The directories this process holds, by device and inode: a lock of one's own process is always granted, and
// closing the descriptor that tested it would release the holder's lock too.
std::set<std::pair<dev_t, ino_t>> held;
const char dirPrefix[] = "wh3temp-";

// This user's own directory with mode 0700, seen through an open descriptor.
bool IsPrivateDirectory(int fd) {
    struct stat info;
    // The mask covers the setuid, setgid and sticky bits too, so a directory with mode 02700 is
    // refused just like one with 0755.
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 07777) == 0700;
}

int OpenDirectory(int at, const char* name) {
    // With O_NOFOLLOW a symbolic link under this name makes the open fail instead of leading to
    // its target.
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ExistsAt(int dirFd, const char* name) {
    struct stat info;
    // The entry itself is examined, so a link whose target is missing still counts as existing.
    return fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

struct flock LockByte0(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A range may lie beyond the end of a file, so byte 0 can be locked although nothing is ever
    // written to the lock file.
    lock.l_len = 1;
    return lock;
}

// One stale directory, opened: its lock, its lock file, its files.
void CleanStale(int tempFd, const char* name) {
    const int dirFd = OpenDirectory(tempFd, name);
    if (dirFd == -1)
        return;
    struct stat own;
    // This test must stay ahead of the opening of the lock file below, since closing that
    // descriptor would already drop this process's own lock.
    if (!IsPrivateDirectory(dirFd) || (fstat(dirFd, &own) == 0 && held.count({own.st_dev, own.st_ino}))) {
        close(dirFd);
        return;
    }
    if (ExistsAt(dirFd, lockName)) {
        const int lockFd = openat(dirFd, lockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (lockFd != -1) {
            struct flock lock = LockByte0(F_WRLCK);
            // F_SETLK does not wait: a refusal means that another process holds the lock, and its
            // directory is left as it is.
            const bool granted = fcntl(lockFd, F_SETLK, &lock) == 0;
            close(lockFd);
            if (!granted) {
                close(dirFd);
                return;
            }
        }
        unlinkat(dirFd, lockName, 0);
        // When the lock file could not be deleted, the other files are left untouched as well.
        if (ExistsAt(dirFd, lockName)) {
            close(dirFd);
            return;
        }
    }
    // closedir also closes the descriptor handed to fdopendir, so the listing gets a duplicate and
    // dirFd stays usable for the calls below.
    const int listFd = dup(dirFd);
    DIR* dir = listFd == -1 ? nullptr : fdopendir(listFd);
    if (!dir && listFd != -1)
        close(listFd);
    if (dir) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat info;
            if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                unlinkat(dirFd, entry->d_name, 0);
        }
        closedir(dir);
    }
    close(dirFd);
    // This fails on a directory that still holds something, such as a dot file, a link or a
    // subdirectory skipped above, and the directory then stays.
    unlinkat(tempFd, name, AT_REMOVEDIR);
}

std::string Utf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

} // namespace

CEditPrivateDirectory::CEditPrivateDirectory(std::function<void(int dirFd)> makePrivate)
    : m_makePrivate(std::move(makePrivate)) {
    if (!m_makePrivate)
        m_makePrivate = [](int dirFd) { fchmod(dirFd, 0700); };
}

CEditPrivateDirectory::~CEditPrivateDirectory() {
    // Closing the descriptor releases the lock, but nothing is deleted on disk here; a directory
    // not given up through Release and Remove is left for a later cleaning.
    if (m_lockFd != -1)
        close(m_lockFd);
    if (m_dirFd != -1) {
        struct stat own;
        if (fstat(m_dirFd, &own) == 0)
            held.erase({own.st_dev, own.st_ino});
        close(m_dirFd);
    }
}

wxString CEditPrivateDirectory::SystemTempDirectory() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return wxString::FromUTF8(value);
    }
    return L"/tmp";
}

void CEditPrivateDirectory::RemoveStaleDirectories(const wxString& tempDir) {
    const int tempFd = open(tempDir.utf8_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd == -1)
        return;
    const int listFd = dup(tempFd);
    DIR* dir = listFd == -1 ? nullptr : fdopendir(listFd);
    if (!dir) {
        if (listFd != -1)
            close(listFd);
        close(tempFd);
        return;
    }
    // The names are gathered before anything is removed, so that the directory does not change
    // while readdir walks through it.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // Searching backwards from position 0 can match only at the start: "wh3temp-7" is taken,
        // "old-wh3temp-7" is not.
        if (std::string(entry->d_name).rfind(dirPrefix, 0) == 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names)
        CleanStale(tempFd, name.c_str());
    close(tempFd);
}

wxString CEditPrivateDirectory::Get() {
    if (!m_path.empty())
        return m_path;
    m_error.clear();
    wxString temp = SystemTempDirectory();
    struct stat info;
    if (stat(temp.utf8_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        m_error = wxString::Format(_("The temporary directory \"%s\" does not exist."), temp);
        return wxString();
    }
    // An empty path has already failed in stat, so there is a last character to look at.
    if (temp.Last() != L'/')
        temp += L'/';
    // Cleaning before the search frees low numbers: if a stale "wh3temp-1" goes, the loop below
    // can use that name again.
    RemoveStaleDirectories(temp);

    const int tempFd = open(temp.utf8_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd == -1) {
        m_error = wxString::Format(_("The temporary directory \"%s\" cannot be opened."), temp);
        return wxString();
    }
    for (unsigned long n = 1; n <= maxNames && m_path.empty(); ++n) {
        const std::string name = dirPrefix + std::to_string(n);
        if (ExistsAt(tempFd, name.c_str()))
            continue;
        if (mkdirat(tempFd, name.c_str(), 0700) != 0) {
            // Another process may take the name between the test and this call, in which case the
            // next number is tried. Other errors, such as a missing write permission, concern the
            // temporary directory itself and end the search.
            if (errno == EEXIST)
                continue;
            m_error = wxString::Format(_("A directory cannot be created in the temporary directory \"%s\"."), temp);
            break;
        }
        const int dirFd = OpenDirectory(tempFd, name.c_str());
        if (dirFd == -1) {
            unlinkat(tempFd, name.c_str(), AT_REMOVEDIR);
            continue;
        }
        // The umask may have taken bits away; a directory that is not this user's was never ours.
        struct stat made;
        if (fstat(dirFd, &made) == 0 && made.st_uid == geteuid())
            m_makePrivate(dirFd);
        if (!IsPrivateDirectory(dirFd)) {
            // Made just now and still not private: the file system does not keep the mode or the owner, and
            // every further name would end the same way.
            close(dirFd);
            unlinkat(tempFd, name.c_str(), AT_REMOVEDIR);
            m_error = wxString::Format(_("The temporary directory \"%s\" cannot hold a directory that only "
                                         "this user may enter (mode 0700, owned by the user); its file system "
                                         "does not support that. Set TMPDIR to a directory on a local file "
                                         "system."),
                                       temp);
            break;
        }
        // From here the object owns the descriptor, and Remove or the destructor closes it.
        m_dirFd = dirFd;
        held.insert({made.st_dev, made.st_ino});
        m_path = temp + wxString::FromUTF8(name.c_str()) + L"/";
    }
    close(tempFd);
    if (m_path.empty()) {
        if (m_error.empty())
            m_error =
                wxString::Format(_("No free name for a directory is left in the temporary directory \"%s\"."), temp);
        return wxString();
    }
    m_lockFd = openat(m_dirFd, lockName, O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd != -1) {
        struct flock lock = LockByte0(F_WRLCK);
        // The wait matters because another client's cleaning may hold the lock for a moment while
        // it probes. A signal can interrupt the wait, which is then started again; any other error
        // ends the loop.
        while (fcntl(m_lockFd, F_SETLKW, &lock) == -1 && errno == EINTR) {
        }
    }
    return m_path;
}

bool CEditPrivateDirectory::CopyName(const wxString& remoteName, wxString& local) {
    local.clear();
    if (remoteName.empty() || remoteName == L"." || remoteName == L".." || remoteName.Find(L'\0') != wxNOT_FOUND)
        return false;
    local = remoteName;
    // The result has to be a single path component: "a/b.txt" becomes "a_b.txt".
    local.Replace(L"/", L"_");
    return true;
}

wxString CEditPrivateDirectory::NameVariant(const wxString& name, int i) {
    // The last dot counts: with i = 2, "a.tar.gz" gives "a.tar 2.gz", while ".profile" and
    // "README" give ".profile 2" and "README 2".
    const int dot = name.Find(L'.', true);
    const wxString number = wxString::Format(L" %d", i);
    if (dot != wxNOT_FOUND && dot > 0)
        return name.Left(static_cast<size_t>(dot)) + number + name.Mid(static_cast<size_t>(dot));
    return name + number;
}

bool CEditPrivateDirectory::Exists(const wxString& name) const {
    return m_dirFd != -1 && ExistsAt(m_dirFd, Utf8(name).c_str());
}

bool CEditPrivateDirectory::Delete(const wxString& name) const {
    if (m_dirFd == -1)
        return false;
    const std::string file = Utf8(name);
    struct stat info;
    if (fstatat(m_dirFd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (S_ISDIR(info.st_mode))
        return false;
    // ENOENT means that the file vanished after the check above, which is the wanted result too.
    return unlinkat(m_dirFd, file.c_str(), 0) == 0 || errno == ENOENT;
}

bool CEditPrivateDirectory::CreateCopy(const wxString& name) const {
    if (m_dirFd == -1)
        return false;
    // O_EXCL makes the test for the name and the creation one step, and it also refuses a name
    // that is a symbolic link.
    const int fd = openat(m_dirFd, Utf8(name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        return false;
    close(fd);
    return true;
}

void CEditPrivateDirectory::Release() {
    // The directory's descriptor and path stay set, since Remove still needs them.
    if (m_dirFd != -1)
        unlinkat(m_dirFd, lockName, 0);
    if (m_lockFd != -1) {
        close(m_lockFd);
        m_lockFd = -1;
    }
}

void CEditPrivateDirectory::Remove() {
    if (m_path.empty())
        return;
    wxString path = m_path;
    path.RemoveLast();
    rmdir(path.utf8_str());
    if (m_dirFd != -1) {
        struct stat own;
        // Once it is no longer listed as held, a directory that rmdir had to leave because of
        // remaining files can be cleaned by this process too. With the path cleared below, the
        // next Get makes a new directory.
        if (fstat(m_dirFd, &own) == 0)
            held.erase({own.st_dev, own.st_ino});
        close(m_dirFd);
        m_dirFd = -1;
    }
    m_path.clear();
}
