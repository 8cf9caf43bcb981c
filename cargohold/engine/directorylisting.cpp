/*
 * Keeps the entries of a remote directory listing in reference-counted cells that lie in larger
 * blocks, and finds entries by name. A producer fills cells through a builder, or through makers
 * on other threads whose entries a builder then commits; Assign swaps the builder's vector into
 * the listing. Copies share the vector and the cells until one of them writes. The block counter
 * is atomic because cells may be made and destroyed on different threads, while a cell's own
 * refcount is a plain int, so entries may be shared on one thread only. Name indexes grow as
 * searches need them and must be dropped when positions or names change.
 */
#include "directorylisting.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Maps one character at a time, so the length stays the same. The result follows the C locale, so
// both sides of a comparison must have gone through here.
wxString LowerWide(const wxString& text) {
    wxString lower;
    lower.reserve(text.length());
    for (wxChar c : text)
        lower += static_cast<wxChar>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

// Blocks start small, so that a short listing takes little, and grow for long ones.
constexpr unsigned int firstBlockCells = 8;
constexpr unsigned int largestBlockCells = 256;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Past this many entries a builder takes its cells from mapped blocks of one huge page each: a listing of a
// million entries has some 220 MB of cells, and faulting them in 4 KiB pages costs more than parsing them.
// The threshold keeps the unused end of the last block small beside what the listing already holds.
constexpr size_t hugeBlockThreshold = 8192;
constexpr size_t hugeBlockBytes = 2 * 1024 * 1024;

// A region of hugeBlockBytes aligned to its size, which the kernel may back with one huge page; null when
// the mapping fails.
void* MapHugeBlock() {
    // mmap promises page alignment only, so twice the size is mapped to be sure of one aligned
    // block inside. With a start 1 MiB past a 2 MiB boundary, the first 1 MiB and the last 1 MiB
    // are unmapped again and the 2 MiB between them stay.
    const size_t span = 2 * hugeBlockBytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugeBlockBytes - 1) & ~(static_cast<std::uintptr_t>(hugeBlockBytes) - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (aligned + hugeBlockBytes < start + span)
        munmap(reinterpret_cast<void*>(aligned + hugeBlockBytes), start + span - aligned - hugeBlockBytes);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, hugeBlockBytes, MADV_HUGEPAGE); // advice only: without it the block works all the same
    return block;
}
#endif

} // namespace

// ---- cells and blocks ----

// A block is its header followed by its cells.
CDirListing::CEntryBlock* CDirListing::NewBlock(unsigned int capacity) {
    // One allocation holds header and cells; the cells stay raw memory until PlaceCell constructs
    // them. The block starts with a live count of 1, which belongs to the caller.
    void* memory = ::operator new(CellOffset() + capacity * sizeof(CEntryCell));
    return new (memory) CEntryBlock(capacity, false);
}

CDirListing::CEntryBlock* CDirListing::NewLargeBlock() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (void* memory = MapHugeBlock()) {
        // The header takes its share of the huge page, so the capacity is what fits behind it. A
        // failed mapping falls through to an ordinary block of 256 cells.
        const auto capacity = static_cast<unsigned int>((hugeBlockBytes - CellOffset()) / sizeof(CEntryCell));
        return new (memory) CEntryBlock(capacity, true);
    }
#endif
    return NewBlock(largestBlockCells);
}

CDirListing::CEntryCell* CDirListing::NewCell(CEntryBlock* block, const CDirentry* value) {
    return PlaceCell(block, block->used++, value);
}

CDirListing::CEntryCell* CDirListing::PlaceCell(CEntryBlock* block, unsigned int index, const CDirentry* value) {
    void* place = reinterpret_cast<char*>(block) + CellOffset() + index * sizeof(CEntryCell);
    CEntryCell* cell = value ? new (place) CEntryCell{1, index, *value} : new (place) CEntryCell{1, index, CDirentry()};
    // Relaxed is enough for adding, since the caller already holds a count that keeps the block
    // from being freed meanwhile.
    block->live.fetch_add(1, std::memory_order_relaxed);
    return cell;
}

// The live count goes from 1 to 2 with the cell and back to 1 here, so the block goes when this
// cell is destroyed.
CDirListing::CEntryCell* CDirListing::NewSingleCell(const CDirentry& value) {
    CEntryBlock* block = NewBlock(1);
    CEntryCell* cell = NewCell(block, &value);
    block->live.fetch_sub(1, std::memory_order_relaxed); // nothing else takes cells from it
    return cell;
}

// A fresh producer gets blocks of 8, 16, 32, 64, 128 and then 256 cells. Those fill up at 8, 24,
// 56, 120, 248, 504 and so on; at 8184 cells one more block of 256 follows, and at 8440 the
// threshold is passed and huge blocks begin.
CDirListing::CEntryBlock* CDirListing::NextBlock(CEntryBlock* block, size_t made) {
    if (block && block->used < block->capacity)
        return block;
    CEntryBlock* next;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (made >= hugeBlockThreshold)
        next = NewLargeBlock();
    else
#endif
        next = NewBlock(block ? std::min(block->capacity * 2, largestBlockCells) : firstBlockCells);
    (void)made;
    // Only the producer's count is given up; the cells in the full block keep it alive. The new
    // block is obtained first, so a throwing allocation leaves the producer still holding the old
    // one.
    if (block)
        ReleaseBlock(block);
    return next;
}

void CDirListing::ReleaseBlock(CEntryBlock* block) {
    // The thread that lets the last count go frees the block, after every other one's use of it.
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Read before the destructor ends the header's life, as it decides between munmap and
        // operator delete.
        const bool mapped = block->mapped;
        block->~CEntryBlock();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (mapped) {
            munmap(block, hugeBlockBytes);
            return;
        }
#endif
        (void)mapped;
        ::operator delete(block);
    }
}

void CDirListing::DestroyCell(CEntryCell* cell) {
    // Reverses the address arithmetic of PlaceCell, and must do so before the destructor runs,
    // because the index is part of the cell.
    CEntryBlock* block =
        reinterpret_cast<CEntryBlock*>(reinterpret_cast<char*>(cell) - CellOffset() - cell->index * sizeof(CEntryCell));
    cell->~CEntryCell();
    ReleaseBlock(block);
}

CDirentry& CDirListing::CEntryRef::Get() {
    if (m_cell->refcount != 1) {
        // The copy is made before the shared count is lowered, so a throw leaves this reference as
        // it was. The old cell still has at least one other reference, so it never reaches zero
        // here.
        CEntryCell* own = NewSingleCell(m_cell->entry);
        --m_cell->refcount;
        m_cell = own;
    }
    return m_cell->entry;
}

// ---- CMadeEntry and CEntryMaker ----

CDirListing::CMadeEntry::~CMadeEntry() {
    if (m_cell)
        DestroyCell(m_cell);
}

// Gives up only the count held here. Makers and entries still alive hold counts of their own, but
// a maker must not call Next once this object is gone.
CDirListing::CMakerBlocks::~CMakerBlocks() {
    if (m_block)
        ReleaseBlock(m_block);
}

CDirListing::CEntryMaker::~CEntryMaker() {
    if (m_pending)
        DestroyCell(m_pending);
    if (m_block)
        ReleaseBlock(m_block);
}

CDirentry& CDirListing::CEntryMaker::Next() {
    if (m_pending)
        return m_pending->entry;
    // True at first and whenever the run is used up. In a small block a run is all that is left,
    // such as 8 cells; in a huge one it is 256 at a time.
    if (!m_block || m_next == m_end) {
        // A run of cells from the shared block, which grows as a builder's would; a few hundred cells
        // make the lock rare.
        constexpr unsigned int runCells = 256;
        CEntryBlock* previous = m_block;
        {
            std::lock_guard<std::mutex> lock(m_blocks.m_mutex);
            CEntryBlock* shared = m_blocks.m_block = NextBlock(m_blocks.m_block, m_blocks.m_made);
            m_next = shared->used;
            m_end = m_next + std::min(runCells, shared->capacity - shared->used);
            // Once the run is reserved under the lock, no other maker gets these places, so cells
            // can be constructed in them without it. Places a maker never uses cost nothing later,
            // as only constructed cells are counted in live.
            shared->used = m_end;
            m_blocks.m_made += m_end - m_next;
            // Counted while the lock is held: another maker could otherwise replace the shared
            // block and drop its last count before this maker has its own.
            shared->live.fetch_add(1, std::memory_order_relaxed);
            m_block = shared;
        }
        if (previous)
            ReleaseBlock(previous);
    }
    m_pending = PlaceCell(m_block, m_next++, nullptr);
    return m_pending->entry;
}

namespace {
// Bits of CMadeEntry::m_summary, set by Take and read back by Commit(CMadeEntry).
enum : std::uint8_t { summary_dir = 0x01, summary_perms = 0x02, summary_owner_group = 0x04 };
}

// Needs a pending entry from Next. The swap leaves the maker with none, so the following Next
// constructs a new cell.
CDirListing::CMadeEntry CDirListing::CEntryMaker::Take() {
    // The summary is read here, where the entry was just written, rather than by the builder's thread.
    const CDirentry& entry = m_pending->entry;
    CMadeEntry made;
    made.m_summary = static_cast<std::uint8_t>((entry.is_dir() ? summary_dir : 0) |
                                               (entry.permissions.empty() ? 0 : summary_perms) |
                                               (entry.ownerGroup.empty() ? 0 : summary_owner_group));
    std::swap(made.m_cell, m_pending);
    return made;
}

// ---- CEntryBuilder ----

CDirListing::CEntryBuilder::~CEntryBuilder() {
    Clear();
}

CDirentry& CDirListing::CEntryBuilder::Next() {
    if (m_pending)
        return m_pending->entry;
    m_block = NextBlock(m_block, m_made);
    m_pending = NewCell(m_block, nullptr);
    ++m_made;
    return m_pending->entry;
}

// The made entry must not be empty. Dropping the pending cell first leaves null to swap into made,
// whose destructor then has nothing to destroy.
CDirentry& CDirListing::CEntryBuilder::Next(CMadeEntry made) {
    DropPending();
    std::swap(m_pending, made.m_cell);
    return m_pending->entry;
}

// Reads the flags at commit time, so the entry must be complete by now. The cell stays pending
// until the vector has it, so a throw while the vector grows does not lose it.
void CDirListing::CEntryBuilder::Commit() {
    const CDirentry& entry = m_pending->entry;
    if (entry.is_dir())
        m_hasDirs = true;
    if (!entry.permissions.empty())
        m_hasPerms = true;
    if (!entry.ownerGroup.empty())
        m_hasOwnerGroup = true;
    m_entries.emplace_back(m_pending);
    m_pending = nullptr;
}

// Uses the summary from Take, so the entry's memory, written by another thread, need not be read
// here. The cell is cleared only after it was added; until then made still owns it.
void CDirListing::CEntryBuilder::Commit(CMadeEntry made) {
    m_hasDirs |= (made.m_summary & summary_dir) != 0;
    m_hasPerms |= (made.m_summary & summary_perms) != 0;
    m_hasOwnerGroup |= (made.m_summary & summary_owner_group) != 0;
    m_entries.emplace_back(made.m_cell);
    made.m_cell = nullptr;
}

void CDirListing::CEntryBuilder::DropPending() {
    if (m_pending) {
        DestroyCell(m_pending);
        m_pending = nullptr;
    }
}

void CDirListing::CEntryBuilder::Clear() {
    DropPending();
    m_entries.clear();
    m_hasDirs = m_hasOwnerGroup = m_hasPerms = false;
    // Starts the block sizes over, so the next listing begins with a small block again.
    m_made = 0;
    if (m_block) {
        ReleaseBlock(m_block);
        m_block = nullptr;
    }
}

// ---- CDirListing ----

CDirentry& CDirListing::GetMutableEntry(unsigned int index) {
    // The vector is unshared first. Copying it raises the refcount of every entry, so the second
    // Get sees a shared cell and copies just this one entry. The index is not checked.
    return m_entries.Get()[index].Get();
}

void CDirListing::GetFilenames(std::vector<wxString>& names) const {
    names.reserve(names.size() + m_entryCount);
    for (unsigned int i = 0; i < m_entryCount; ++i)
        names.push_back((*this)[i].name);
}

template <class Container> void CDirListing::DoAssign(const Container& entries) {
    CEntryBuilder builder;
    for (const CDirentry& entry : entries) {
        builder.Next() = entry;
        builder.Commit();
    }
    Assign(builder);
}

void CDirListing::Assign(const std::vector<CDirentry>& entries) {
    DoAssign(entries);
}

void CDirListing::Assign(const std::list<CDirentry>& entries) {
    DoAssign(entries);
}

// The builder ends up with the fresh empty vector but keeps its current block, so cells it makes
// later may lie beside those of this listing. m_flags and m_path are left alone.
void CDirListing::Assign(CEntryBuilder& entries) {
    entries.DropPending();
    // A vector shared with copies stays theirs; this listing starts a new one.
    m_entries.clear();
    std::vector<CEntryRef>& own = m_entries.Get();
    own.swap(entries.m_entries);
    m_entryCount = static_cast<unsigned int>(own.size());
    m_hasDirs = entries.m_hasDirs;
    m_hasPerms = entries.m_hasPerms;
    m_hasOwnerGroup = entries.m_hasOwnerGroup;
    entries.m_hasDirs = entries.m_hasOwnerGroup = entries.m_hasPerms = false;
    entries.m_made = 0;
    DropNameIndexes();
}

void CDirListing::SetCount(unsigned int count) {
    if (count == m_entryCount)
        return;
    if (count == 0) {
        m_entries.clear();
        DropNameIndexes();
        m_entryCount = 0;
        return;
    }
    // Growing keeps the indexes: new entries lie behind the ones already covered, and DoFind picks
    // them up when it gets there.
    if (count < m_entryCount)
        DropNameIndexes();

    std::vector<CEntryRef>& own = m_entries.Get();
    if (count < own.size())
        own.erase(own.begin() + count, own.end());
    else {
        CDirentry blank;
        blank.size = 0;
        own.reserve(count);
        while (own.size() < count)
            own.emplace_back(NewSingleCell(blank));
    }
    m_entryCount = count;
}

bool CDirListing::EraseEntry(unsigned int index) {
    if (index >= m_entryCount)
        return false;
    // Every later entry moves down by one, so the stored positions would be off: after erasing 2,
    // the old entry 3 is at 2.
    DropNameIndexes();
    std::vector<CEntryRef>& own = m_entries.Get();
    // The kind must be read before the erase, which may destroy the entry.
    m_flags |= own[index]->entry.is_dir() ? LISTING_DIR_REMOVED : LISTING_FILE_REMOVED;
    own.erase(own.begin() + index);
    --m_entryCount;
    return true;
}

// For names a, b, a, c a search for b indexes entries 0 and 1 and stops. A search for c then adds
// 2 and 3. A search for a still gives 0, since a multimap puts equal keys behind those already
// there. A miss indexes everything, so later misses cost one map lookup.
int CDirListing::DoFind(CRefcountObject_Uninitialized<NameIndex>& index, const wxString& name, bool noCase) const {
    if (!m_entryCount)
        return -1;
    if (index.empty())
        index.Get();

    // Looks through the read-only pointer first, so an index shared with copies is not duplicated
    // for a name it already holds.
    const NameIndex* map = index.get();
    NameIndex::const_iterator it = map->lower_bound(name);
    if (it != map->end() && it->first == name)
        return static_cast<int>(it->second);

    // The index always covers entries 0 .. size-1; extend it until the name turns up.
    unsigned int next = static_cast<unsigned int>(map->size());
    if (next >= m_entryCount)
        return -1;
    // May replace a shared index by a copy of its own, so map is not used from here on.
    NameIndex& own = index.Get();
    const std::vector<CEntryRef>& entries = *m_entries.get();
    for (; next < m_entryCount; ++next) {
        const wxString& stored = entries[next]->entry.name;
        wxString entryName = noCase ? LowerWide(stored) : stored;
        own.emplace(entryName, next);
        if (entryName == name)
            return static_cast<int>(next);
    }
    return -1;
}

int CDirListing::FindName(const wxString& name) const {
    return DoFind(m_searchmapCase, name, false);
}

int CDirListing::FindNameNoCase(const wxString& name) const {
    // The name is lowered once here; DoFind lowers only the stored names.
    return DoFind(m_searchmapNoCase, LowerWide(name), true);
}

// Clears this listing's indexes only; the next search builds them anew from entry 0.
void CDirListing::DropNameIndexes() {
    m_searchmapCase.clear();
    m_searchmapNoCase.clear();
}

size_t CDirListing::GetIndexedCount(bool caseSensitive) const {
    const NameIndex* map = caseSensitive ? m_searchmapCase.get() : m_searchmapNoCase.get();
    return map ? map->size() : 0;
}
