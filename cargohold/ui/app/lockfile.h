#ifndef CARGOHOLD_UI_LOCKFILE_H
#define CARGOHOLD_UI_LOCKFILE_H

// A lock between the client processes of one user: a POSIX record lock on one byte of "lockfile" in the
// settings directory, one byte per lock type, so different types never block each other. Record locks
// belong to the process: two objects of one type in one process do not exclude each other, so nested code
// shares a lock through CLockfileMutexLocker. GUI thread only.
class CLockfileMutex {
public:
    enum LockType {
        LockSettings = 1,
        LockSiteManager = 2,
        LockSiteManagerInstance = 3,
        LockQueue = 4,
        LockFilters = 5,
        LockLayout = 6,
        LockRecentServers = 7,
        LockTrustedCerts = 8,
        LockBookmarks = 9,
        LockSearchFilters = 10
    };

    // The first object of the process opens the lock file, the last one closes it: closing any descriptor
    // of the file would drop every lock the process holds on it.
    CLockfileMutex(LockType type, bool lockNow);
    ~CLockfileMutex();
    CLockfileMutex(const CLockfileMutex&) = delete;
    CLockfileMutex& operator=(const CLockfileMutex&) = delete;

    // Waits for the lock. True when held, also when there is no lock file; false on an error.
    bool Lock();
    // 1 when now held, 0 when another process holds it, -1 on an error or when there is no lock file.
    int TryLock();
    void Unlock();

    bool IsLocked() const { return m_locked; }
    LockType GetType() const { return m_type; }

    // Whether the process has the lock file open (for tests).
    static bool HasLockFile();

private:
    LockType m_type;
    bool m_locked = false;
};

// Shares one held lock of a type among nested users in the process: the first locker takes the lock
// (waiting), the last one to go releases it.
class CLockfileMutexLocker {
public:
    explicit CLockfileMutexLocker(CLockfileMutex::LockType type);
    ~CLockfileMutexLocker();
    CLockfileMutexLocker(const CLockfileMutexLocker&) = delete;
    CLockfileMutexLocker& operator=(const CLockfileMutexLocker&) = delete;

private:
    CLockfileMutex::LockType m_type;
};

#endif
