#ifndef CARGOHOLD_ENGINE_DIRECTORYCACHE_H
#define CARGOHOLD_ENGINE_DIRECTORYCACHE_H

#include "directorylisting.h"
#include "server.h"

// A handle to the process-wide cache of retrieved listings, per server. Every handle sees the same data; one
// created at program start keeps it for the program's life. The cache is patched after operations that change
// the remote side (patched listings become unsure) and bounded by least-recently-used pruning. GUI thread only.
class CDirCache {
public:
    enum Filetype { unknown = 0, file = 1, dir = 2 };

    CDirCache();
    virtual ~CDirCache();
    CDirCache(const CDirCache&) = delete;
    CDirCache& operator=(const CDirCache&) = delete;

    void Store(const CDirListing& listing, const CServerRecord& server);
    bool Lookup(CDirListing& listing, const CServerRecord& server, const CServerPath& path, bool allowUnsure,
                bool& isOutdated);
    bool DoesExist(const CServerRecord& server, const CServerPath& path, std::uint32_t& unsureFlags, bool& isOutdated);
    bool LookupFile(CDirentry& entry, const CServerRecord& server, const CServerPath& path, const wxString& filename,
                    bool& dirDidExist, bool& matchedCase);
    bool GetChangeTime(CSeqTime& time, const CServerRecord& server, const CServerPath& path);

    bool InvalidateFile(const CServerRecord& server, const CServerPath& path, const wxString& filename,
                        bool* wasDir = nullptr);
    bool UpdateFile(const CServerRecord& server, const CServerPath& path, const wxString& filename, bool mayCreate,
                    Filetype type = file, std::int64_t size = -1);
    bool RemoveFile(const CServerRecord& server, const CServerPath& path, const wxString& filename);
    void RemoveDir(const CServerRecord& server, const CServerPath& path, const wxString& filename);
    void Rename(const CServerRecord& server, const CServerPath& pathFrom, const wxString& fileFrom,
                const CServerPath& pathTo, const wxString& fileTo);
    void InvalidateServer(const CServerRecord& server);

    // Figures of the whole cache: cached listings and the sum of their entry counts.
    static size_t GetListingCount();
    static std::int64_t GetTotalEntryCount();
    // Forgets every listing (tests and clearing private data).
    static void Clear();
};

#endif
