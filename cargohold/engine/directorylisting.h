#ifndef CARGOHOLD_ENGINE_DIRECTORYLISTING_H
#define CARGOHOLD_ENGINE_DIRECTORYLISTING_H

#include "direntry.h"
#include "refcount.h"
#include "seqtime.h"
#include "serverpath.h"

#include <cstdint>
#include <list>
#include <map>
#include <vector>

// How a listing was patched since the server sent it; any bit set makes it an unsure listing.
enum ListingUnsureFlags : std::uint32_t {
    LISTING_FILE_ADDED = 0x01,
    LISTING_FILE_REMOVED = 0x02,
    LISTING_FILE_CHANGED = 0x04,
    LISTING_DIR_ADDED = 0x08,
    LISTING_DIR_REMOVED = 0x10,
    LISTING_DIR_CHANGED = 0x20,
    LISTING_CHANGED_UNKNOWN = 0x40,
    LISTING_INCONSISTENT = 0x80
};

// The listing of one remote directory. Copying costs three reference counts whatever the size: the entry
// vector and every entry are shared copy-on-write, and the name indexes are built lazily, only as far as a
// search needs. Entry indexes must be below GetEntryCount(). GUI thread only.
class CDirListing {
public:
    CServerPath m_path;
    std::uint32_t m_flags{};  // ListingUnsureFlags
    bool m_failed{};          // stands for a failed attempt to list m_path; holds no entries
    CSeqTime m_firstListTime; // time of retrieval

    unsigned int GetEntryCount() const { return m_entryCount; }
    const CDirentry& operator[](unsigned int index) const { return *(*m_entries.get())[index]; }
    // Unshares the vector and the entry. A caller that renames must call DropNameIndexes.
    CDirentry& GetMutableEntry(unsigned int index);

    void GetFilenames(std::vector<wxString>& names) const;

    void Assign(const std::vector<CDirentry>& entries);
    void Assign(const std::list<CDirentry>& entries);
    void SetCount(unsigned int count);
    bool EraseEntry(unsigned int index);

    // Index of an entry with that name, -1 when none; among equal names the lowest index.
    int FindName(const wxString& name) const;
    int FindNameNoCase(const wxString& name) const;
    void DropNameIndexes();

    // Summary flags, worked out by Assign only.
    bool HasDirs() const { return m_hasDirs; }
    bool HasOwnerGroup() const { return m_hasOwnerGroup; }
    bool HasPerms() const { return m_hasPerms; }

    // How many entries a name index covers so far (0 when it was never built).
    size_t GetIndexedCount(bool caseSensitive) const;
    // Whether two listings still share their entry vector.
    bool SharesEntries(const CDirListing& other) const { return m_entries.SameObject(other.m_entries); }

private:
    typedef std::multimap<wxString, unsigned int> NameIndex;

    template <class Container> void DoAssign(const Container& entries);
    int DoFind(CRefcountObject_Uninitialized<NameIndex>& index, const wxString& name, bool noCase) const;

    bool m_hasDirs{};
    bool m_hasOwnerGroup{};
    bool m_hasPerms{};
    CRefcountObject_Uninitialized<std::vector<CRefcountObject<CDirentry>>> m_entries;
    mutable CRefcountObject_Uninitialized<NameIndex> m_searchmapCase;
    mutable CRefcountObject_Uninitialized<NameIndex> m_searchmapNoCase;
    unsigned int m_entryCount{};
};

#endif
