/*
 * Keeps client processes from using the same settings files at once, through advisory record locks
 * on single bytes of one file. All mutex objects of the process share one descriptor, which lives
 * as long as at least one of them does. Without a descriptor Lock still reports success, so the
 * client goes on unprotected, while TryLock returns -1. Lockers share one mutex per type in a
 * counted list, because a second mutex of that type would free the byte for the whole process when
 * it unlocks.
 */
#include "app/lockfile.h"

#include "app/settingsdir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <unistd.h>

namespace {

int lockFd = -1;
int instanceCount = 0;
// Limits the warning to one per process, since the file is opened anew whenever the object count
// rises from zero.
bool missingReported = false;

void OpenLockFile() {
    const wxString path = GetSettingsFilePath(L"lockfile");
    if (path.empty()) {
        if (!missingReported) {
            missingReported = true;
            std::fprintf(stderr, "cargohold: no settings directory, so no lock file: settings files are not "
                                 "protected against other running instances\n");
        }
        return;
    }
    lockFd = open(path.fn_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd == -1 && !missingReported) {
        missingReported = true;
        std::fprintf(stderr,
                     "cargohold: cannot open lock file %s: %s; settings files are not protected against other "
                     "running instances\n",
                     static_cast<const char*>(path.fn_str()), std::strerror(errno));
    }
}

int SetLock(int command, short type, int offset) {
    struct flock description;
    std::memset(&description, 0, sizeof(description));
    description.l_type = type;
    description.l_whence = SEEK_SET;
    // The lock type is the byte offset, so LockQueue covers byte 4 alone. Bytes beyond the end of
    // a file can be locked too, so nothing has to be written to it.
    description.l_start = offset;
    description.l_len = 1;
    description.l_pid = getpid();
    int result;
    // A signal can interrupt a waiting F_SETLKW; that is not a failure, so the call is repeated.
    do
        result = fcntl(lockFd, command, &description);
    while (result == -1 && errno == EINTR);
    return result;
}

struct LockerEntry {
    std::unique_ptr<CLockfileMutex> mutex;
    int count;
};

std::list<LockerEntry>& Lockers() {
    static std::list<LockerEntry> lockers;
    return lockers;
}

} // namespace

CLockfileMutex::CLockfileMutex(LockType type, bool lockNow) : m_type(type) {
    if (instanceCount++ == 0)
        OpenLockFile();
    if (lockNow)
        Lock();
}

CLockfileMutex::~CLockfileMutex() {
    // Has to come before the descriptor is closed and while this object still counts.
    Unlock();
    if (--instanceCount == 0 && lockFd != -1) {
        close(lockFd);
        lockFd = -1;
    }
}

bool CLockfileMutex::Lock() {
    if (lockFd == -1) {
        m_locked = true;
        return true;
    }
    if (SetLock(F_SETLKW, F_WRLCK, m_type) == -1)
        return false;
    m_locked = true;
    return true;
}

int CLockfileMutex::TryLock() {
    if (lockFd == -1)
        return -1;
    // POSIX allows either error code for a lock held by another process, so both mean "busy".
    if (SetLock(F_SETLK, F_WRLCK, m_type) == -1)
        return (errno == EAGAIN || errno == EACCES) ? 0 : -1;
    m_locked = true;
    return 1;
}

void CLockfileMutex::Unlock() {
    if (!m_locked)
        return;
    m_locked = false;
    if (lockFd != -1)
        SetLock(F_SETLKW, F_UNLCK, m_type);
}

bool CLockfileMutex::HasLockFile() {
    return lockFd != -1;
}

CLockfileMutexLocker::CLockfileMutexLocker(CLockfileMutex::LockType type) : m_type(type) {
    for (auto& entry : Lockers()) {
        if (entry.mutex->GetType() == type) {
            ++entry.count;
            return;
        }
    }
    Lockers().push_back({std::make_unique<CLockfileMutex>(type, true), 1});
}

CLockfileMutexLocker::~CLockfileMutexLocker() {
    auto& lockers = Lockers();
    for (auto it = lockers.begin(); it != lockers.end(); ++it) {
        if (it->mutex->GetType() != m_type)
            continue;
        // Erasing the entry destroys its mutex, which releases the lock. The iterator is invalid
        // afterwards, hence the return straight after it.
        if (--it->count == 0)
            lockers.erase(it);
        return;
    }
}
