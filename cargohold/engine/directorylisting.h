#ifndef CARGOHOLD_ENGINE_DIRECTORYLISTING_H
#define CARGOHOLD_ENGINE_DIRECTORYLISTING_H

#include "direntry.h"
#include "refcount.h"
#include "seqtime.h"
#include "serverpath.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <utility>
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
// search needs. Entry indexes must be below GetEntryCount(). GUI thread only, but for a CEntryMaker.
class CDirListing {
    struct CEntryCell;
    struct CEntryBlock;
    class CEntryRef;

public:
    class CEntryBuilder;

    // One entry made by a CEntryMaker, until a builder takes it; dropped with the object if none does.
    class CMadeEntry {
    public:
        CMadeEntry() = default;
        CMadeEntry(CMadeEntry&& other) noexcept : m_cell(other.m_cell), m_summary(other.m_summary) {
            other.m_cell = nullptr;
        }
        CMadeEntry& operator=(CMadeEntry&& other) noexcept {
            std::swap(m_cell, other.m_cell);
            std::swap(m_summary, other.m_summary);
            return *this;
        }
        ~CMadeEntry();
        explicit operator bool() const { return m_cell != nullptr; }

    private:
        friend class CDirListing;
        CEntryCell* m_cell{};
        std::uint8_t m_summary{}; // what the listing's summary flags take from the entry, worked out by Take
    };

    // The blocks the makers of one producer share: each maker takes its cells in runs from the block in use,
    // so that together they leave at most one block partly used, as one builder would.
    class CMakerBlocks {
    public:
        CMakerBlocks() = default;
        ~CMakerBlocks();
        CMakerBlocks(const CMakerBlocks&) = delete;
        CMakerBlocks& operator=(const CMakerBlocks&) = delete;

    private:
        friend class CDirListing;
        std::mutex m_mutex;
        CEntryBlock* m_block{}; // guarded by m_mutex; one count of it is held here
        size_t m_made{};        // cells handed out in runs so far; guarded by m_mutex
    };

    // Makes entries on a thread of their producer's own, for a builder on the GUI thread to take: the entries
    // are then made where they are read and change hands as they stand. A maker is used by one thread at a
    // time; what it made may be taken, or dropped, on another.
    class CEntryMaker {
    public:
        explicit CEntryMaker(CMakerBlocks& blocks) : m_blocks(blocks) {}
        ~CEntryMaker();
        CEntryMaker(const CEntryMaker&) = delete;
        CEntryMaker& operator=(const CEntryMaker&) = delete;

        // A default entry, or the one Next gave last if it was not taken, left as its user left it.
        CDirentry& Next();
        // Hands out the entry Next gave, as it stands now.
        CMadeEntry Take();

    private:
        CMakerBlocks& m_blocks;
        CEntryCell* m_pending{};
        CEntryBlock* m_block{}; // the block of the run; the maker holds one count of it
        unsigned int m_next{};  // the run: the cells from m_next up to m_end of m_block
        unsigned int m_end{};
    };

    // Builds the entries of a listing in place, for producers that make many (the listing parser): Next gives
    // the slot of the next entry, which Commit adds, and Assign(CEntryBuilder&) hands every added entry over
    // without copying one. Entries are made in blocks, which saves an allocation per entry.
    class CEntryBuilder {
    public:
        CEntryBuilder() = default;
        ~CEntryBuilder();
        CEntryBuilder(const CEntryBuilder&) = delete;
        CEntryBuilder& operator=(const CEntryBuilder&) = delete;

        // A default entry, or the one Next gave last if it was not committed, left as its user left it.
        CDirentry& Next();
        // The made entry as the next one, in place of one Next gave and that was not committed.
        CDirentry& Next(CMadeEntry made);
        void Commit();
        // Adds the made entry as it stood when made, without touching it: a pending entry stays pending.
        void Commit(CMadeEntry made);
        size_t Size() const { return m_entries.size(); }
        // Room for count entries in all, so that adding them moves none of those added before.
        void Reserve(size_t count) { m_entries.reserve(count); }
        // Drops the added entries and the pending one.
        void Clear();

    private:
        friend class CDirListing;
        void DropPending();

        std::vector<CEntryRef> m_entries;
        CEntryCell* m_pending{};
        CEntryBlock* m_block{}; // the block cells are taken from; the builder holds one count of it
        size_t m_made{};        // cells taken since the builder was last cleared
        bool m_hasDirs{};
        bool m_hasOwnerGroup{};
        bool m_hasPerms{};
    };

    CServerPath m_path;
    std::uint32_t m_flags{};  // ListingUnsureFlags
    bool m_failed{};          // stands for a failed attempt to list m_path; holds no entries
    CSeqTime m_firstListTime; // time of retrieval

    unsigned int GetEntryCount() const { return m_entryCount; }
    const CDirentry& operator[](unsigned int index) const { return (*m_entries.get())[index]->entry; }
    // Unshares the vector and the entry. A caller that renames must call DropNameIndexes.
    CDirentry& GetMutableEntry(unsigned int index);

    void GetFilenames(std::vector<wxString>& names) const;

    void Assign(const std::vector<CDirentry>& entries);
    void Assign(const std::list<CDirentry>& entries);
    // Takes every entry the builder added, leaving it empty; the summary flags are those of the added entries.
    void Assign(CEntryBuilder& entries);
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

    // An entry with its count of references. Cells lie in blocks; a block is freed with its last cell.
    struct CEntryCell {
        int refcount;
        unsigned int index; // position in its block, which leads back to the block
        CDirentry entry;
    };
    struct CEntryBlock {
        CEntryBlock(unsigned int cells, bool ownMapping) : capacity(cells), mapped(ownMapping) {}
        // Cells not yet destroyed, plus one while a builder or maker takes cells from the block. A maker's
        // cells are destroyed on another thread than the one that makes the next ones.
        std::atomic<unsigned int> live{1};
        unsigned int used{}; // cells handed out so far
        unsigned int capacity;
        bool mapped; // a huge-page block of its own mapping
    };
    static constexpr size_t CellOffset() {
        return (sizeof(CEntryBlock) + alignof(CEntryCell) - 1) / alignof(CEntryCell) * alignof(CEntryCell);
    }
    static CEntryBlock* NewBlock(unsigned int capacity);
    // A block for long listings: a huge page where the system has them.
    static CEntryBlock* NewLargeBlock();
    // The block for the next cell of a producer that has made made cells so far (block, null at first, full).
    static CEntryBlock* NextBlock(CEntryBlock* block, size_t made);
    // In the next unused place of the block, with a count of one: a default entry, or a copy of value.
    static CEntryCell* NewCell(CEntryBlock* block, const CDirentry* value);
    // The same in place index, which the caller took from the block.
    static CEntryCell* PlaceCell(CEntryBlock* block, unsigned int index, const CDirentry* value);
    static CEntryCell* NewSingleCell(const CDirentry& value);
    static void ReleaseBlock(CEntryBlock* block);
    // For a cell whose last reference is gone.
    static void DestroyCell(CEntryCell* cell);

    // One reference to a cell; copies share the entry, Get unshares it.
    class CEntryRef {
    public:
        explicit CEntryRef(CEntryCell* cell) noexcept : m_cell(cell) {} // takes over a count the cell has
        CEntryRef(const CEntryRef& other) noexcept : m_cell(other.m_cell) { ++m_cell->refcount; }
        CEntryRef(CEntryRef&& other) noexcept : m_cell(other.m_cell) { other.m_cell = nullptr; }
        CEntryRef& operator=(const CEntryRef& other) {
            CEntryRef copy(other);
            std::swap(m_cell, copy.m_cell);
            return *this;
        }
        CEntryRef& operator=(CEntryRef&& other) noexcept {
            std::swap(m_cell, other.m_cell);
            return *this;
        }
        ~CEntryRef() {
            if (m_cell && --m_cell->refcount == 0)
                DestroyCell(m_cell);
        }

        const CEntryCell* operator->() const { return m_cell; }
        CDirentry& Get();

    private:
        CEntryCell* m_cell;
    };

    template <class Container> void DoAssign(const Container& entries);
    int DoFind(CRefcountObject_Uninitialized<NameIndex>& index, const wxString& name, bool noCase) const;

    bool m_hasDirs{};
    bool m_hasOwnerGroup{};
    bool m_hasPerms{};
    CRefcountObject_Uninitialized<std::vector<CEntryRef>> m_entries;
    mutable CRefcountObject_Uninitialized<NameIndex> m_searchmapCase;
    mutable CRefcountObject_Uninitialized<NameIndex> m_searchmapNoCase;
    unsigned int m_entryCount{};
};

#endif
