/*
 * Keeps directory listings per server in one process-wide store that all CDirCache objects share.
 * A lookup finds the server by a linear scan, then the listing by its exact path, and moves it to
 * the recent end of one LRU list spanning all servers. Store adds or replaces listings and then
 * may evict from the old end. The change operations edit cached listings in place and mark them
 * unsure instead of asking the server again. Three things must stay in step: each server's list
 * with its path map, the LRU list, and the total entry count.
 */
#include "directorycache.h"

#include <list>
#include <map>

namespace {

// The structures below refer to each other through list iterators, hence the forward declarations.
// List iterators stay valid while other elements come and go, so they can be stored as long as
// their own element lives.
struct CServerEntry;
struct CCacheEntry;

typedef std::list<CServerEntry>::iterator ServerIter;
typedef std::list<CCacheEntry>::iterator EntryIter;

// Names the server as well as the listing, so that eviction can go from the oldest node straight
// to the list that owns the entry.
struct LruNode {
    ServerIter server;
    EntryIter entry;
};
typedef std::list<LruNode>::iterator LruIter;

struct CCacheEntry {
    CDirListing listing;
    CSeqTime modificationTime;
    // The lru iterator may be used only while this is true.
    bool hasLru{};
    LruIter lru;
};

struct CServerEntry {
    CServerRecord server;
    std::list<CCacheEntry> cacheList; // newest first
    // Exact path to entry: Store keeps at most one entry per exact path.
    std::map<CServerPath, EntryIter> byPath;
};

struct CacheData {
    std::list<CServerEntry> servers;
    std::list<LruNode> lru; // least recently used first
    // Sum of the entry counts of the cached listings. Code that replaces, grows or shrinks a
    // listing must adjust it, because Prune decides by it.
    std::int64_t totalEntries = 0;
    int handles = 0;
};

// Built on first use. The CDirCache constructor calls this, so the data is complete before any
// handle is and, with static handles, is destroyed after them.
CacheData& Data() {
    static CacheData data;
    return data;
}

// Listings older than 1800 whole seconds are reported as outdated.
const std::int64_t outdatedAfterMs = 1800999;

ServerIter FindServer(const CServerRecord& server) {
    CacheData& data = Data();
    for (ServerIter it = data.servers.begin(); it != data.servers.end(); ++it) {
        if (it->server == server)
            return it;
    }
    return data.servers.end();
}

// Makes the entry the most recently used one. Splicing moves the existing node without
// invalidating entry->lru; an entry without a node gets a new one at the end.
void Touch(ServerIter server, EntryIter entry) {
    CacheData& data = Data();
    if (entry->hasLru)
        data.lru.splice(data.lru.end(), data.lru, entry->lru);
    else {
        data.lru.push_back(LruNode{server, entry});
        entry->lru = std::prev(data.lru.end());
        entry->hasLru = true;
    }
}

// Finds the entry of the exact path and makes it the most recently used one.
bool FindEntry(ServerIter server, const CServerPath& path, EntryIter& found) {
    auto it = server->byPath.find(path);
    if (it == server->byPath.end())
        return false;
    found = it->second;
    Touch(server, found);
    return true;
}

bool IsOutdated(const CDirListing& listing) {
    if (!listing.m_firstListTime.IsValid())
        return true;
    wxLongLong now = wxDateTime::Now().GetValue();
    wxLongLong age = now - listing.m_firstListTime.GetTime().GetValue();
    return age > wxLongLong(outdatedAfterMs);
}

// The order matters: the count, the LRU node and the map key are all read from the entry, so the
// entry itself is erased last. The server stays even when its list becomes empty; callers deal
// with that.
void RemoveEntry(ServerIter server, EntryIter entry) {
    CacheData& data = Data();
    data.totalEntries -= entry->listing.GetEntryCount();
    if (entry->hasLru)
        data.lru.erase(entry->lru);
    server->byPath.erase(entry->listing.m_path);
    server->cacheList.erase(entry);
}

// Evicts the oldest listings until the limits hold. More than 50000 listings is too many at any
// size. Above 1000000 entries the listing count decides: 1200 listings with 1.2 million entries
// are cut, 500 with 3 million stay, 500 with 6 million are cut until 5 million entries or 100
// listings remain. With 100 listings or fewer nothing is evicted, however large they are.
void Prune() {
    CacheData& data = Data();
    while (!data.lru.empty()) {
        size_t count = data.lru.size();
        bool tooMany = count > 50000;
        bool tooLarge =
            data.totalEntries > 1000000 && !(count <= 1000 && (count <= 100 || data.totalEntries <= 5000000));
        if (!tooMany && !tooLarge)
            break;
        // A copy, because RemoveEntry erases the node while its server iterator is still needed
        // afterwards.
        LruNode oldest = data.lru.front();
        RemoveEntry(oldest.server, oldest.entry);
        if (oldest.server->cacheList.empty())
            data.servers.erase(oldest.server);
    }
}

// Drops the listings of dirPath (exactly) and of every path below it (ignoring case).
void RemoveListingsAtOrBelow(ServerIter server, const CServerPath& dirPath) {
    if (dirPath.IsEmpty())
        return;
    for (EntryIter it = server->cacheList.begin(); it != server->cacheList.end();) {
        // Taken before the entry can be erased, which would invalidate the iterator.
        EntryIter next = std::next(it);
        const CServerPath& path = it->listing.m_path;
        if (path == dirPath || path.IsSubdirOf(dirPath, true))
            RemoveEntry(server, it);
        it = next;
    }
}

bool SameNoCase(const CServerPath& a, const CServerPath& b) {
    return a.CmpNoCase(b) == 0;
}

} // namespace

CDirCache::CDirCache() {
    ++Data().handles;
}

CDirCache::~CDirCache() {
    CacheData& data = Data();
    if (--data.handles > 0)
        return;
    // The last handle is gone (program end): unlink everything from the LRU list.
    for (CServerEntry& server : data.servers) {
        for (CCacheEntry& entry : server.cacheList)
            entry.hasLru = false;
    }
    data.lru.clear();
}

void CDirCache::Store(const CDirListing& listing, const CServerRecord& server) {
    CacheData& data = Data();
    ServerIter serverIt = FindServer(server);
    if (serverIt == data.servers.end()) {
        data.servers.push_back(CServerEntry());
        serverIt = std::prev(data.servers.end());
        serverIt->server = server;
    }

    // The new count is added up front, and the replace branch takes the old one off again: a
    // listing going from 40 to 55 entries changes the total by +55 - 40 = 15.
    data.totalEntries += listing.GetEntryCount();

    EntryIter entry;
    if (FindEntry(serverIt, listing.m_path, entry)) {
        entry->modificationTime = CSeqTime::Now();
        data.totalEntries -= entry->listing.GetEntryCount();
        entry->listing = listing;
        return;
    }

    serverIt->cacheList.push_front(CCacheEntry());
    entry = serverIt->cacheList.begin();
    entry->listing = listing;
    entry->modificationTime = CSeqTime::Now();
    serverIt->byPath[listing.m_path] = entry;
    Touch(serverIt, entry);
    // The new listing sits at the recent end of the LRU list and Prune stops at 100 listings at
    // the latest, so it is not evicted by its own arrival.
    Prune();
}

bool CDirCache::Lookup(CDirListing& listing, const CServerRecord& server, const CServerPath& path, bool allowUnsure,
                       bool& isOutdated) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;
    EntryIter entry;
    if (!FindEntry(serverIt, path, entry))
        return false;
    // Any flag on the listing makes it unsure. The refusal comes after FindEntry, so even a
    // refused listing counts as recently used. The output arguments are written only on success.
    if (!allowUnsure && entry->listing.m_flags)
        return false;
    isOutdated = IsOutdated(entry->listing);
    listing = entry->listing;
    return true;
}

bool CDirCache::DoesExist(const CServerRecord& server, const CServerPath& path, std::uint32_t& unsureFlags,
                          bool& isOutdated) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;
    EntryIter entry;
    if (!FindEntry(serverIt, path, entry))
        return false;
    unsureFlags = entry->listing.m_flags;
    isOutdated = IsOutdated(entry->listing);
    return true;
}

// An exact name wins over one that differs only in case, and matchedCase tells which it was. On a
// false result, dirDidExist separates a cached directory without the name from a directory that is
// not cached.
bool CDirCache::LookupFile(CDirentry& result, const CServerRecord& server, const CServerPath& path,
                           const wxString& filename, bool& dirDidExist, bool& matchedCase) {
    dirDidExist = false;
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;
    EntryIter entry;
    if (!FindEntry(serverIt, path, entry))
        return false;
    dirDidExist = true;

    const CDirListing& listing = entry->listing;
    int index = listing.FindName(filename);
    if (index >= 0) {
        result = listing[index];
        matchedCase = true;
        return true;
    }
    index = listing.FindNameNoCase(filename);
    if (index >= 0) {
        result = listing[index];
        matchedCase = false;
        return true;
    }
    return false;
}

bool CDirCache::GetChangeTime(CSeqTime& time, const CServerRecord& server, const CServerPath& path) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;
    EntryIter entry;
    if (!FindEntry(serverIt, path, entry))
        return false;
    time = entry->modificationTime;
    return true;
}

bool CDirCache::InvalidateFile(const CServerRecord& server, const CServerPath& path, const wxString& filename,
                               bool* wasDir) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;

    // Scans the whole list instead of using the path map, because several cached paths may differ
    // only in case and all of them are marked. The listing is flagged even when it does not
    // contain the name. True means only that the server is known.
    for (EntryIter entry = serverIt->cacheList.begin(); entry != serverIt->cacheList.end(); ++entry) {
        if (!SameNoCase(entry->listing.m_path, path))
            continue;
        Touch(serverIt, entry);
        CDirListing& listing = entry->listing;
        for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
            if (listing[i].name.CmpNoCase(filename))
                continue;
            if (wasDir)
                *wasDir = listing[i].is_dir();
            listing.GetMutableEntry(i).flags |= CDirentry::flag_unsure;
        }
        listing.m_flags |= LISTING_CHANGED_UNKNOWN;
        entry->modificationTime = CSeqTime::Now();
    }
    return true;
}

bool CDirCache::UpdateFile(const CServerRecord& server, const CServerPath& path, const wxString& filename,
                           bool mayCreate, Filetype type, std::int64_t size) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;

    bool updated = false;
    for (EntryIter entry = serverIt->cacheList.begin(); entry != serverIt->cacheList.end(); ++entry) {
        if (!SameNoCase(entry->listing.m_path, path))
            continue;
        Touch(serverIt, entry);
        CDirListing& listing = entry->listing;

        // Names that differ only in case are marked unsure on the way to the exact match. For
        // a.txt in a listing of A.txt and a.txt, both are marked and exact becomes 1.
        int exact = -1;
        for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
            const wxString& name = listing[i].name;
            if (name.CmpNoCase(filename))
                continue;
            listing.GetMutableEntry(i).flags |= CDirentry::flag_unsure;
            if (name == filename) {
                exact = static_cast<int>(i);
                break;
            }
        }

        // A known type that agrees with the cached entry gives a precise change flag; a mismatch,
        // or a type other than file or dir, makes the listing inconsistent.
        if (exact >= 0) {
            bool isDir = listing[exact].is_dir();
            if (type == dir && isDir)
                listing.m_flags |= LISTING_DIR_CHANGED;
            else if (type == file && !isDir) {
                listing.m_flags |= LISTING_FILE_CHANGED;
                // A finished upload knows the size the file has now; the list shows it without a refresh.
                if (size >= 0)
                    listing.GetMutableEntry(static_cast<unsigned int>(exact)).size = size;
            } else
                listing.m_flags |= LISTING_INCONSISTENT;
        } else if (type != unknown && mayCreate) {
            unsigned int count = listing.GetEntryCount();
            listing.SetCount(count + 1);
            CDirentry& added = listing.GetMutableEntry(count);
            added.name = filename;
            added.size = size;
            added.flags = CDirentry::flag_unsure;
            if (type == dir) {
                added.flags |= CDirentry::flag_dir;
                listing.m_flags |= LISTING_DIR_ADDED;
            } else if (type == file)
                listing.m_flags |= LISTING_FILE_ADDED;
            else
                listing.m_flags |= LISTING_INCONSISTENT;
            ++Data().totalEntries;
        } else
            listing.m_flags |= LISTING_CHANGED_UNKNOWN;

        entry->modificationTime = CSeqTime::Now();
        updated = true;
    }
    return updated;
}

bool CDirCache::RemoveFile(const CServerRecord& server, const CServerPath& path, const wxString& filename) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return false;

    for (EntryIter entry = serverIt->cacheList.begin(); entry != serverIt->cacheList.end(); ++entry) {
        if (!SameNoCase(entry->listing.m_path, path))
            continue;
        Touch(serverIt, entry);
        CDirListing& listing = entry->listing;
        // Only an exact match is erased. Without one, the listing evidently differs from the
        // server, so names equal but for case become unsure and the listing inconsistent.
        int exact = listing.FindName(filename);
        if (exact >= 0) {
            listing.EraseEntry(static_cast<unsigned int>(exact));
            --Data().totalEntries;
        } else {
            for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
                if (!listing[i].name.CmpNoCase(filename))
                    listing.GetMutableEntry(i).flags |= CDirentry::flag_unsure;
            }
            listing.m_flags |= LISTING_INCONSISTENT;
        }
        entry->modificationTime = CSeqTime::Now();
    }
    return true;
}

void CDirCache::RemoveDir(const CServerRecord& server, const CServerPath& path, const wxString& filename) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return;

    // When the name cannot be appended, the path is cleared, and RemoveListingsAtOrBelow does
    // nothing for an empty path. The entry in the parent listing is still dealt with below.
    CServerPath dirPath = path;
    if (!dirPath.AddSegment(filename))
        dirPath.Clear();
    RemoveListingsAtOrBelow(serverIt, dirPath);
    RemoveFile(server, path, filename);
}

// Needs the source listing, as only that tells whether a file or a directory moved and so whether
// listings below it must go. Without it, everything cached for the server is dropped.
void CDirCache::Rename(const CServerRecord& server, const CServerPath& pathFrom, const wxString& fileFrom,
                       const CServerPath& pathTo, const wxString& fileTo) {
    ServerIter serverIt = FindServer(server);
    EntryIter source;
    if (serverIt == Data().servers.end() || !FindEntry(serverIt, pathFrom, source)) {
        // The cache cannot follow the rename.
        InvalidateServer(server);
        return;
    }

    if (pathFrom == pathTo) {
        // Whatever had the target name is replaced by the rename, so it goes first. The index of
        // fileFrom is looked up only afterwards, because erasing an entry can shift positions.
        RemoveFile(server, pathFrom, fileTo);
        CDirListing& listing = source->listing;
        int index = listing.FindName(fileFrom);
        if (index < 0)
            return;
        if (!listing[index].is_dir()) {
            CDirentry& entry = listing.GetMutableEntry(static_cast<unsigned int>(index));
            entry.name = fileTo;
            entry.flags |= CDirentry::flag_unsure;
            listing.m_flags |= LISTING_CHANGED_UNKNOWN;
            listing.DropNameIndexes();
            source->modificationTime = CSeqTime::Now();
        } else {
            // Listings below both the old and the new name are stale and go. The parent listing is
            // not below either name, so it survives to receive the new directory entry.
            RemoveDir(server, pathFrom, fileFrom);
            RemoveDir(server, pathFrom, fileTo);
            UpdateFile(server, pathFrom, fileTo, true, dir);
        }
        return;
    }

    int index = source->listing.FindName(fileFrom);
    if (index < 0)
        return;
    // The type is read before the source entry is removed. A target directory that is not cached
    // stays uncached, since UpdateFile edits existing listings only.
    if (!source->listing[index].is_dir()) {
        RemoveFile(server, pathFrom, fileFrom);
        UpdateFile(server, pathTo, fileTo, true, file);
    } else {
        RemoveDir(server, pathFrom, fileFrom);
        // Listings cached under the target name describe what the rename replaced.
        CServerPath target = pathTo;
        if (target.AddSegment(fileTo))
            RemoveListingsAtOrBelow(serverIt, target);
        UpdateFile(server, pathTo, fileTo, true, dir);
    }
}

void CDirCache::InvalidateServer(const CServerRecord& server) {
    ServerIter serverIt = FindServer(server);
    if (serverIt == Data().servers.end())
        return;
    // Going through RemoveEntry keeps the LRU list and the total right; erasing the server alone
    // would leave LRU nodes pointing at dead entries.
    while (!serverIt->cacheList.empty())
        RemoveEntry(serverIt, serverIt->cacheList.begin());
    Data().servers.erase(serverIt);
}

size_t CDirCache::GetListingCount() {
    // Store gives each new listing an LRU node and RemoveEntry takes it away, so the length of the
    // LRU list is the number of listings.
    return Data().lru.size();
}

std::int64_t CDirCache::GetTotalEntryCount() {
    return Data().totalEntries;
}

void CDirCache::Clear() {
    CacheData& data = Data();
    data.servers.clear();
    data.lru.clear();
    data.totalEntries = 0;
}
