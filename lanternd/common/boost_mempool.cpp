/*
 * Maps each request to a size class, which counts its pool blocks and its system blocks under its
 * mutex. A class at its limit, or whose pool cannot grow, falls back to operator new, and its free
 * path then has to tell the two kinds apart. Sizes above the largest class skip the classes and
 * their counters in both directions.
 */
#include "common/boost_mempool.h"

#include "common/loghelper.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Classes up to 64 KiB get the cap of 2048 and 1 MiB gets 128; for 8 MiB the floor of 32 beats 128
// MiB / 8 MiB = 16.
int limit_of(int size) {
    const int base = size >= (2 << 20) ? 32 : (1 << 26) / size;
    return std::min(2048, std::max((1 << 27) / size, base));
}

} // namespace

MemPool::PoolStru::PoolStru(int size)
    : m_nSize(size), m_nMaxCount(limit_of(size)), pool(static_cast<std::size_t>(size), 2, limit_of(size)) {}

// Called with the class mutex held, since it changes m_nSystemCount. A failed allocation returns
// null and is not counted.
void* MemPool::PoolStru::from_system() {
    LOG_DEBUG("") << "malloc from system1: " << m_nSize;
    void* block = ::operator new(static_cast<std::size_t>(m_nSize), std::nothrow);
    if (block)
        ++m_nSystemCount;
    return block;
}

void* MemPool::PoolStru::malloc() {
    boost::mutex::scoped_lock hold(mutex);
    if (m_nUsedCount >= m_nMaxCount)
        return from_system();
    // Chunk growth follows the class limit: chunks of 10 for limits of 100 to 199, of at most 10 (restarting
    // at 2) below 100, and Boost.Pool's doubling up to the limit above.
    if (m_nMaxCount >= 100 && m_nMaxCount < 200)
        pool.set_next_size(10);
    else if (m_nMaxCount < 100 && pool.get_next_size() > 10)
        pool.set_next_size(2);
    void* block = pool.malloc();
    if (!block)
        return from_system();
    ++m_nUsedCount;
    return block;
}

void MemPool::PoolStru::free(void* block) {
    boost::mutex::scoped_lock hold(mutex);
    // With no system block out, the block must be the pool's, which saves is_from its walk over
    // the pool's chunks.
    if (m_nSystemCount < 1) {
        pool.free(block);
        --m_nUsedCount;
        return;
    }
    if (pool.is_from(block)) {
        pool.free(block);
        --m_nUsedCount;
        return;
    }
    LOG_DEBUG("") << "free to system1: " << m_nSize;
    ::operator delete(block);
    --m_nSystemCount;
}

MemPool::MemPool() {
    for (int i = 0; i < kClassCount; ++i)
        m_pools.push_back(std::make_shared<PoolStru>(512 << i));
}

MemPool* MemPool::instance() {
    static MemPool pool;
    return &pool;
}

int MemPool::classOf(int size) {
    // Zero and negative sizes land here too, so -1 only means too large. A size of 513 goes to
    // class 1, with blocks of 1024 bytes.
    if (size <= 512)
        return 0;
    for (int i = 1; i < kClassCount; ++i)
        if (size <= (512 << i))
            return i;
    return -1;
}

void* MemPool::malloc(int size) {
    const int index = classOf(size);
    if (index < 0) {
        LOG_DEBUG("") << "malloc from system: " << size;
        return ::operator new(static_cast<std::size_t>(size), std::nothrow);
    }
    return m_pools[index]->malloc();
}

void MemPool::free(int size, void* block) {
    if (!block)
        return;
    const int index = classOf(size);
    if (index < 0) {
        LOG_DEBUG("") << "free to system: " << size;
        ::operator delete(block);
        return;
    }
    m_pools[index]->free(block);
}

void MemPool::InitPool(int size, int count) {
    const int index = classOf(size);
    if (index < 0) {
        LOG_ERROR("") << "InitPool, error index.";
        return;
    }
    PoolStru& cls = *m_pools[index];
    const int n = std::min(count, cls.m_nMaxCount);
    if (n < 1)
        return;
    // All blocks are taken before the first goes back; freeing each at once would hand the same
    // block out again and warm up only one.
    std::vector<void*> blocks;
    blocks.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        blocks.push_back(cls.malloc());
    for (void* block : blocks)
        if (block)
            cls.free(block);
}
