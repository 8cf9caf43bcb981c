#ifndef CARGOHOLD_UI_RECENTSERVERSFILE_H
#define CARGOHOLD_UI_RECENTSERVERSFILE_H

#include "server.h"

#include <list>

// The servers the user connected to most recently, newest first, at most 10, kept in memory and in
// "recentservers.xml" of the settings directory, which every client process of the user shares; another
// process's rewrite is picked up on the next call. All static. GUI thread only.
class CRecentServersFile {
public:
    static constexpr size_t maxServers = 10;

    // A copy of the list, re-read first when the file changed; holds LockRecentServers during the call when
    // lock is set.
    static std::list<CServerRecord> GetServers(bool lock);
    // Puts the server first (replacing an entry that differs only in password, account, connection limit
    // or name) and rewrites the file.
    static void AddServer(const CServerRecord& server);
    // Empties the list and the file.
    static void Clear();

    // Forgets the list and the file object, as at process start (for tests that switch settings directories).
    static void Reset();
};

#endif
