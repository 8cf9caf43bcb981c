/*
 * Remembers, for each server, which path a change from a source directory into a subdir led to.
 * Every CPathCache handle works on the same static table, which is emptied when the last handle
 * goes, so entries last only while some handle exists. Lookups need an exact match of source and
 * subdir, while InvalidatePath also sweeps out related entries.
 */
#include "pathcache.h"

#include <map>

namespace {

struct CSourcePath {
    CServerPath source;
    wxString subdir;

    // The map treats two keys as equal when neither sorts before the other, so both fields must
    // take part in the order.
    bool operator<(const CSourcePath& op) const {
        int cmp = subdir.compare(op.subdir);
        if (cmp)
            return cmp < 0;
        return source < op.source;
    }
};

typedef std::map<CSourcePath, CServerPath> PathMap;

struct PathCacheData {
    std::map<CServerRecord, PathMap> servers;
    int handles = 0;
};

PathCacheData& Data() {
    static PathCacheData data;
    return data;
}

bool AtOrBelow(const CServerPath& path, const CServerPath& dir) {
    return path == dir || path.IsSubdirOf(dir, false);
}

} // namespace

CPathCache::CPathCache() {
    ++Data().handles;
}

CPathCache::~CPathCache() {
    PathCacheData& data = Data();
    if (--data.handles == 0)
        data.servers.clear();
}

void CPathCache::Store(const CServerRecord& server, const CServerPath& target, const CServerPath& source,
                       const wxString& subdir) {
    // Creates the server's map on first use and overwrites an earlier target for the same key.
    Data().servers[server][CSourcePath{source, subdir}] = target;
}

CServerPath CPathCache::Lookup(const CServerRecord& server, const CServerPath& source, const wxString& subdir) {
    PathCacheData& data = Data();
    auto serverIt = data.servers.find(server);
    if (serverIt == data.servers.end())
        return CServerPath();
    auto it = serverIt->second.find(CSourcePath{source, subdir});
    if (it == serverIt->second.end())
        return CServerPath();
    return it->second;
}

void CPathCache::InvalidateServer(const CServerRecord& server) {
    Data().servers.erase(server);
}

void CPathCache::InvalidatePath(const CServerRecord& server, const CServerPath& path, const wxString& subdir) {
    PathCacheData& data = Data();
    auto serverIt = data.servers.find(server);
    if (serverIt == data.servers.end())
        return;
    PathMap& paths = serverIt->second;

    CServerPath invalidated;
    auto it = paths.find(CSourcePath{path, subdir});
    if (it != paths.end()) {
        // The target is copied before the erase, which destroys the entry holding it.
        invalidated = it->second;
        paths.erase(it);
    } else {
        // With no remembered target, the path is built from the directory and subdir; without a
        // subdir nothing is dropped.
        if (subdir.empty())
            return;
        invalidated = path;
        if (!invalidated.AddSegment(subdir))
            return;
    }

    // Entries go if they lead to or start from the invalidated path or below it. For /a/b, the
    // change from /a/b into c is dropped, while /a into d, ending in /a/d, stays.
    for (auto entry = paths.begin(); entry != paths.end();) {
        if (AtOrBelow(entry->second, invalidated) || AtOrBelow(entry->first.source, invalidated))
            entry = paths.erase(entry);
        else
            ++entry;
    }
}

size_t CPathCache::GetEntryCount(const CServerRecord& server) {
    PathCacheData& data = Data();
    auto serverIt = data.servers.find(server);
    return serverIt == data.servers.end() ? 0 : serverIt->second.size();
}

// A server whose entries were all removed by InvalidatePath still counts, because its empty map
// stays.
size_t CPathCache::GetServerCount() {
    return Data().servers.size();
}
