/*
 * Tests a block allocator that sorts requests into size classes, each a pool with its own limit,
 * and turns to the system allocator beyond them. The tests read the classes' counters and the
 * pool's next chunk size directly, and capture the log to see which way a request took. Tests that
 * allocate build a pool of their own, so their counts start at zero.
 */
#include "common/boost_mempool.h"

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

TEST(MemPool, SizeClassBoundaries) {
    // Class n holds blocks of 512 << n bytes, and a size goes to the smallest that fits: 1025
    // needs class 2 (2048), 4194305 class 14 (8388608). Past that there is no class, hence -1;
    // zero and negative sizes count as class 0.
    const std::pair<int, int> rows[] = {{-5, 0},       {0, 0},        {1, 0},        {512, 0},
                                        {513, 1},      {1024, 1},     {1025, 2},     {1536, 2},
                                        {8388608, 14}, {8388609, -1}, {4194305, 14}, {4194304, 13}};
    for (const auto& [size, cls] : rows)
        EXPECT_EQ(MemPool::classOf(size), cls) << size;
}

TEST(MemPool, ClassLimits) {
    MemPool pool;
    const std::pair<int, int> rows[] = {{0, 2048}, {7, 2048}, {8, 1024}, {9, 512}, {10, 256},
                                        {11, 128}, {12, 64},  {13, 32},  {14, 32}};
    for (const auto& [cls, limit] : rows) {
        EXPECT_EQ(pool.poolAt(cls).m_nMaxCount, limit) << cls;
        EXPECT_EQ(pool.poolAt(cls).m_nSize, 512 << cls);
    }
}

TEST(MemPool, BlockOfAClassGoesBackToItsClass) {
    MemPool pool;
    void* block = pool.malloc(1536);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pool.poolAt(2).m_nUsedCount, 1);
    EXPECT_TRUE(pool.poolAt(2).pool.is_from(block));
    static_cast<char*>(block)[2047] = 1; // the whole 2 KiB block is usable
    pool.free(1536, block);
    EXPECT_EQ(pool.poolAt(2).m_nUsedCount, 0);
    EXPECT_EQ(pool.malloc(1536), block); // the free list hands it out again
    pool.free(1536, block);
}

TEST(MemPool, RequestsWithoutClassUseTheSystemAllocatorAndLog) {
    MemPool pool;
    testsupport::log_capture log;
    void* block = pool.malloc(8388609);
    ASSERT_NE(block, nullptr);
    pool.free(8388609, block);
    EXPECT_TRUE(log.contains("[Debug]"));
    EXPECT_TRUE(log.contains("][]:malloc from system: 8388609\n"));
    EXPECT_TRUE(log.contains("][]:free to system: 8388609\n"));
}

TEST(MemPool, BeyondTheClassLimitFallsBackAndReturnsToTheSystem) {
    MemPool pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 2048; ++i)
        blocks.push_back(pool.malloc(100));
    // Started only after class 0 is full at 2048 blocks, so the log holds just what follows the
    // limit.
    testsupport::log_capture log;
    void* extra = pool.malloc(100);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(pool.poolAt(0).m_nSystemCount, 1);
    EXPECT_EQ(pool.poolAt(0).m_nUsedCount, 2048);
    EXPECT_FALSE(pool.poolAt(0).pool.is_from(extra));
    // The fallback asks for the class's full 512 bytes, not the 100 requested.
    EXPECT_TRUE(log.contains("][]:malloc from system1: 512\n"));
    pool.free(100, blocks.back()); // walks the chunks, finds it there
    // Already freed, so the loop below must not free it again.
    blocks.pop_back();
    EXPECT_EQ(pool.poolAt(0).m_nUsedCount, 2047);
    EXPECT_EQ(pool.poolAt(0).m_nSystemCount, 1);
    pool.free(100, extra);
    EXPECT_EQ(pool.poolAt(0).m_nSystemCount, 0);
    EXPECT_TRUE(log.contains("][]:free to system1: 512\n"));
    for (void* b : blocks)
        pool.free(100, b);
    EXPECT_EQ(pool.poolAt(0).m_nUsedCount, 0);
}

TEST(MemPool, WarmUpServesLaterRequestsWithoutNewChunks) {
    MemPool pool;
    pool.InitPool(512, 1024);
    auto& cls = pool.poolAt(0);
    // Warming up must leave no block counted as used, or it would eat into the class's limit of
    // 2048.
    EXPECT_EQ(cls.m_nUsedCount, 0);
    const auto next = cls.pool.get_next_size();
    std::vector<void*> blocks;
    for (int i = 0; i < 1024; ++i)
        blocks.push_back(pool.malloc(512));
    EXPECT_EQ(cls.pool.get_next_size(), next); // a new chunk would have moved it on
    for (void* b : blocks)
        pool.free(512, b);
}

TEST(MemPool, WarmUpIsCappedByTheLimitAndChecksItsSize) {
    MemPool pool;
    testsupport::log_capture log;
    // 5000 is over the class's 2048; the warm-up has to stop there instead of going on with system
    // blocks.
    pool.InitPool(512, 5000);
    EXPECT_FALSE(log.contains("malloc from system1"));
    EXPECT_EQ(pool.poolAt(0).m_nSystemCount, 0);
    // 20000000 is above 8388608, the largest class, so no class fits and the error line is
    // expected.
    pool.InitPool(20000000, 1);
    EXPECT_TRUE(std::regex_search(
        log.text(), std::regex(R"(\[Error\].*\]\[\]\[boost_mempool\.cpp:\d+\]:InitPool, error index\.)")));
    const auto before = pool.poolAt(1).pool.get_next_size();
    // A count of 0 must not fetch a chunk, which the unchanged next size shows.
    pool.InitPool(1024, 0);
    EXPECT_EQ(pool.poolAt(1).pool.get_next_size(), before);
}

TEST(MemPool, ProcessInstanceIsShared) {
    EXPECT_EQ(MemPool::instance(), MemPool::instance());
}
