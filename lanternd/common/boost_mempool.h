#pragma once
// Process-wide pool of fixed-size blocks in 15 size classes of 512 << i bytes, each a Boost.Pool under its
// own mutex, with the system allocator behind it for requests no class can serve or beyond a class's limit.
// Any thread may take and give back blocks; a block may go back on another thread.

#include <boost/pool/pool.hpp>
#include <boost/thread/mutex.hpp>

#include <memory>
#include <vector>

class MemPool {
public:
    // One size class.
    struct PoolStru {
        explicit PoolStru(int size);
        void* malloc();
        void free(void* block);

        int m_nSize;
        int m_nMaxCount;
        int m_nSystemCount = 0;
        int m_nUsedCount = 0;
        boost::mutex mutex;
        boost::pool<boost::default_user_allocator_new_delete> pool;

    private:
        void* from_system();
    };

    // The process's pool, built on first use.
    static MemPool* instance();

    // A block of at least size bytes (the whole block of its class, or exactly size bytes from the system).
    void* malloc(int size);
    // Gives back a block; size must be the value passed to malloc for it.
    void free(int size, void* block);
    // Warms the class of size up with up to count blocks (at most the class limit).
    void InitPool(int size, int count);

    // The class that serves size: the smallest whose blocks hold it; -1 above 8 MiB.
    static int classOf(int size);
    // The class itself, for tests to look at.
    PoolStru& poolAt(int index) { return *m_pools[index]; }

    static const int kClassCount = 15;

    // Builds a fresh pool; the service uses instance(), tests build their own to start from nothing.
    MemPool();
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

private:
    std::vector<std::shared_ptr<PoolStru>> m_pools;
};
