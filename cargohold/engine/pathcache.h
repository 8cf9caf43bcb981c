#ifndef CARGOHOLD_ENGINE_PATHCACHE_H
#define CARGOHOLD_ENGINE_PATHCACHE_H

#include "server.h"
#include "serverpath.h"

// A handle to the process-wide table of resolved directory changes: changing from a source directory into
// a subdirectory (or to a path) ended in a given absolute path. Lets the protocols skip asking the server
// again. Keyed by the servers' strict ordering. GUI thread only.
class CPathCache {
public:
    CPathCache();
    virtual ~CPathCache();
    CPathCache(const CPathCache&) = delete;
    CPathCache& operator=(const CPathCache&) = delete;

    void Store(const CServerRecord& server, const CServerPath& target, const CServerPath& source,
               const wxString& subdir = wxString());
    // The remembered target, or an empty path.
    CServerPath Lookup(const CServerRecord& server, const CServerPath& source, const wxString& subdir = wxString());
    void InvalidateServer(const CServerRecord& server);
    // Forgets what a change in or below a directory may have made wrong.
    void InvalidatePath(const CServerRecord& server, const CServerPath& path, const wxString& subdir = wxString());

    static size_t GetEntryCount(const CServerRecord& server);
    static size_t GetServerCount();
};

#endif
