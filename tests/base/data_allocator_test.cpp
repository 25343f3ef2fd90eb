#include "base/data_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using base::DataAllocator;

constexpr size_t UNIT = DataAllocator::UNIT_BYTES;
constexpr size_t POOL_UNITS = DataAllocator::UNITS_PER_POOL;

ptrdiff_t distance(const void* a, const void* b)
{
    return static_cast<const char*>(b) - static_cast<const char*>(a);
}

// Leaves exactly `rest` units in the newest pool, without using free lists.
void fillPoolUpTo(DataAllocator& a, size_t rest)
{
    const size_t left = a.unitsLeftInPool();
    ASSERT_GE(left, rest);
    if (left > rest) {
        ASSERT_NE(a.allocate(2 * (left - rest)), nullptr);
    }
    ASSERT_EQ(a.unitsLeftInPool(), rest);
}

TEST(DataAllocator, RequestSizesRoundUpToWholeUnits)
{
    base::ref<DataAllocator> a = new DataAllocator;
    EXPECT_EQ(a->allocate(0), nullptr);

    struct {
        size_t words;
        ptrdiff_t bytes;
    } cases[] = {{1, 8}, {2, 8}, {3, 16}, {4, 16}, {5, 24}, {400, 1600}};
    for (const auto& c : cases) {
        uint32_t* p = a->allocate(c.words);
        uint32_t* q = a->allocate(1);
        EXPECT_EQ(distance(p, q), c.bytes) << c.words << " words";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
}

TEST(DataAllocator, LastBlockGoesBackToTheBumpPointer)
{
    base::ref<DataAllocator> a = new DataAllocator;
    a->allocate(6);
    const size_t left = a->unitsLeftInPool();
    uint32_t* p = a->allocate(9);
    EXPECT_EQ(a->unitsLeftInPool(), left - 5);
    a->deallocate(p, 9);
    EXPECT_EQ(a->unitsLeftInPool(), left);
    EXPECT_FALSE(a->contains(p, 5));
    EXPECT_EQ(a->allocate(9), p);
    EXPECT_EQ(a->unitsLeftInPool(), left - 5);
}

TEST(DataAllocator, FreedBlocksAreReusedOnlyForTheirOwnSize)
{
    base::ref<DataAllocator> a = new DataAllocator;
    uint32_t* first = a->allocate(10);
    uint32_t* second = a->allocate(10);
    a->allocate(2); // keeps the blocks above away from the bump pointer
    a->deallocate(first, 10);
    a->deallocate(second, 9); // 9 words are 5 units, as 10 are
    EXPECT_FALSE(a->contains(first, 5));
    EXPECT_TRUE(a->contains(first, 4));

    const size_t left = a->unitsLeftInPool();
    uint32_t* other = a->allocate(8); // 4 units: from the bump pointer
    EXPECT_NE(other, first);
    EXPECT_NE(other, second);
    EXPECT_EQ(a->unitsLeftInPool(), left - 4);

    // Last in, first out; no bump.
    EXPECT_EQ(a->allocate(10), second);
    EXPECT_EQ(a->allocate(9), first);
    EXPECT_EQ(a->unitsLeftInPool(), left - 4);
    EXPECT_TRUE(a->contains(first, 5));
}

TEST(DataAllocator, RestOfAFullPoolIsKeptForItsOwnSize)
{
    base::ref<DataAllocator> a = new DataAllocator;
    fillPoolUpTo(*a, 3);
    uint32_t* rest = a->allocate(2 * 3);
    a->deallocate(rest, 6); // back at the bump pointer
    ASSERT_EQ(a->unitsLeftInPool(), 3u);
    EXPECT_EQ(a->poolCount(), 1u);

    uint32_t* big = a->allocate(8); // 4 units do not fit in 3
    EXPECT_EQ(a->poolCount(), 2u);
    EXPECT_EQ(a->unitsLeftInPool(), POOL_UNITS - 4);
    EXPECT_NE(big, rest);

    EXPECT_EQ(a->allocate(5), rest); // 3 units: the old pool's rest
    EXPECT_EQ(a->unitsLeftInPool(), POOL_UNITS - 4);
    std::memset(rest, 0xab, 3 * UNIT);
}

TEST(DataAllocator, WholePoolRequestOpensAPoolOfItsOwn)
{
    base::ref<DataAllocator> a = new DataAllocator;
    a->allocate(2);
    uint32_t* whole = a->allocate(2 * POOL_UNITS);
    EXPECT_EQ(a->poolCount(), 2u);
    EXPECT_EQ(a->unitsLeftInPool(), 0u);
    whole[2 * POOL_UNITS - 1] = 1;
    // The rest of the first pool went to the free list of its size.
    EXPECT_GE(a->freeListCount(), POOL_UNITS - 1);
}

TEST(DataAllocator, GivingBackALargeBlockGrowsTheTable)
{
    base::ref<DataAllocator> a = new DataAllocator;
    EXPECT_EQ(a->freeListCount(), 145u);
    uint32_t* block = a->allocate(400); // 200 units
    a->allocate(1);
    a->deallocate(block, 400);
    EXPECT_EQ(a->freeListCount(), 208u);
    EXPECT_EQ(a->allocate(399), block);
}

TEST(DataAllocator, OversizedRequestGetsABlockOfItsOwn)
{
    base::ref<DataAllocator> a = new DataAllocator;
    uint32_t* before = a->allocate(2);
    const size_t words = 2 * (POOL_UNITS + 1);
    uint32_t* huge = a->allocate(words);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(a->poolCount(), 2u);
    huge[0] = 1;
    huge[words - 1] = 2; // the sanitiser checks that this lies inside the block
    // The newest pool still serves small requests.
    EXPECT_EQ(distance(before, a->allocate(2)), 8);
    EXPECT_TRUE(a->contains(huge + words - 2, POOL_UNITS + 1));

    a->deallocate(huge, words);
    EXPECT_EQ(a->poolCount(), 1u);
    EXPECT_EQ(a->freeListCount(), 145u);
}

TEST(DataAllocator, ResetKeepsOnlyTheNewestPoolEmpty)
{
    base::ref<DataAllocator> a = new DataAllocator;
    fillPoolUpTo(*a, 1);
    a->allocate(4);
    uint32_t* freed = a->allocate(6);
    a->allocate(2);
    a->deallocate(freed, 6);
    a->allocate(2 * (POOL_UNITS + 5));
    ASSERT_EQ(a->poolCount(), 3u);

    a->reset();
    EXPECT_EQ(a->poolCount(), 1u);
    EXPECT_EQ(a->unitsLeftInPool(), POOL_UNITS);
    EXPECT_EQ(a->freeListCount(), 145u); // the table keeps its size
    // The free lists are empty: a request of the freed size bumps.
    EXPECT_NE(a->allocate(6), freed);
    EXPECT_EQ(a->unitsLeftInPool(), POOL_UNITS - 3);
}

TEST(DataAllocator, CallbacksReachTheAllocator)
{
    base::ref<DataAllocator> a = new DataAllocator;
    void* context = a.get();
    uint32_t* p = DataAllocator::allocateCallback(7, context);
    const size_t left = a->unitsLeftInPool();
    DataAllocator::deallocateCallback(p, 7, context);
    EXPECT_EQ(a->unitsLeftInPool(), left + 4);
}

TEST(DataAllocator, StatisticsReport)
{
    base::ref<DataAllocator> a = new DataAllocator;
    uint32_t* small = a->allocate(4);   // 2 units
    uint32_t* large = a->allocate(400); // 200 units
    a->allocate(2);
    a->deallocate(small, 4);
    a->deallocate(large, 400);

    std::ostringstream os;
    a->printStats(os);
    EXPECT_EQ(os.str(), "DataAllocator stats: 1 pools allocated\n"
                        "Total memory             : 33554432B\t= 32.0MB\n"
                        "Memory allocated         : 8B\n"
                        "Available in current pool: 33552808B\t= 32.0MB\n"
                        "Deallocated available    : 1616B\t= 1.6kB\n"
                        "Details of deallocated memory: [2]=16B [200]=1.6kB\n");

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    a->printStats(file);
    std::rewind(file);
    std::string written;
    for (int c; (c = std::fgetc(file)) != EOF;) written += static_cast<char>(c);
    std::fclose(file);
    EXPECT_EQ(written, os.str());
}

// Blocks of 3 units, count of them, one after another, and a guard block
// that keeps them away from the bump pointer.
std::vector<uint32_t*> runOfBlocks(DataAllocator& a, size_t count)
{
    std::vector<uint32_t*> blocks;
    for (size_t k = 0; k < count; ++k) blocks.push_back(a.allocate(6));
    a.allocate(2);
    return blocks;
}

constexpr size_t MERGED_BLOCKS = DataAllocator::MERGE_UNITS / 3 + 1;

// Given-back blocks of one size serve requests of another once enough of
// them are free: the ones next to each other are merged, and requests are
// carved from the merged spans before the pool grows.
TEST(DataAllocator, AdjacentFreeBlocksServeOtherSizesOnceMerged)
{
    base::ref<DataAllocator> a = new DataAllocator;
    std::vector<uint32_t*> blocks = runOfBlocks(*a, MERGED_BLOCKS);
    const char* first = reinterpret_cast<const char*>(blocks.front());
    const char* end = reinterpret_cast<const char*>(blocks.back()) + 3 * UNIT;
    for (uint32_t* b : blocks) a->deallocate(b, 6);
    EXPECT_EQ(a->smallFreeUnits(), 3 * MERGED_BLOCKS);

    const size_t left = a->unitsLeftInPool();
    const size_t fives = 3 * MERGED_BLOCKS / 5;
    for (size_t k = 0; k < fives; ++k) {
        const char* p = reinterpret_cast<const char*>(a->allocate(9));
        ASSERT_TRUE(p >= first && p + 5 * UNIT <= end) << k;
        ASSERT_TRUE(a->contains(p, 5));
    }
    EXPECT_EQ(a->unitsLeftInPool(), left);
    // What is left of the span is too small for another: it goes to the
    // free list of its size, and the next request takes new pool memory.
    a->allocate(9);
    EXPECT_EQ(a->unitsLeftInPool(), left - 5);
    EXPECT_EQ(a->spanUnits(), 0u);
    EXPECT_EQ(a->smallFreeUnits(), 3 * MERGED_BLOCKS % 5);
}

// Blocks with live blocks between them stay on their own lists, and the next
// merge waits until twice as many are free; a merged run that ends at the
// bump pointer goes back to it; reset forgets the spans.
TEST(DataAllocator, MergingLeavesLoneBlocksAndGivesBackTheTop)
{
    base::ref<DataAllocator> a = new DataAllocator;
    std::vector<uint32_t*> blocks = runOfBlocks(*a, 2 * MERGED_BLOCKS);
    for (size_t k = 0; k < blocks.size(); k += 2) a->deallocate(blocks[k], 6);
    size_t left = a->unitsLeftInPool();
    uint32_t* bumped = a->allocate(9);
    EXPECT_EQ(a->unitsLeftInPool(), left - 5);
    EXPECT_EQ(a->spanUnits(), 0u);
    EXPECT_EQ(a->smallFreeUnits(), 3 * MERGED_BLOCKS);
    EXPECT_TRUE(a->contains(blocks[1], 3));
    EXPECT_FALSE(a->contains(blocks[2], 3));
    EXPECT_EQ(a->allocate(5), blocks[2 * MERGED_BLOCKS - 2]); // still on its list
    a->deallocate(blocks[2 * MERGED_BLOCKS - 2], 5);

    // A run up to the bump pointer: the blocks after the guard.
    a->deallocate(bumped, 9);
    std::vector<uint32_t*> top;
    for (size_t k = 0; k < 2 * MERGED_BLOCKS; ++k) top.push_back(a->allocate(4));
    left = a->unitsLeftInPool();
    for (uint32_t* b : top) a->deallocate(b, 4);
    // The last one went back to the bump pointer at once, the others wait
    // for a merge, which the next request of another size starts.
    EXPECT_EQ(a->unitsLeftInPool(), left + 2);
    uint32_t* after = a->allocate(9);
    EXPECT_EQ(after, top.front());
    EXPECT_EQ(a->unitsLeftInPool(), left + 4 * MERGED_BLOCKS - 5);

    std::ostringstream os;
    a->printStats(os);
    EXPECT_EQ(os.str().find("[merged]"), std::string::npos);
    a->reset();
    EXPECT_EQ(a->smallFreeUnits(), 0u);
    EXPECT_EQ(a->spanUnits(), 0u);
}

// Statistics count a span as free memory, and blocks in it are not live.
TEST(DataAllocator, SpansAreFreeMemory)
{
    base::ref<DataAllocator> a = new DataAllocator;
    std::vector<uint32_t*> blocks = runOfBlocks(*a, MERGED_BLOCKS);
    for (uint32_t* b : blocks) a->deallocate(b, 6);
    uint32_t* carved = a->allocate(8); // 4 units: the merge starts
    EXPECT_EQ(carved, blocks.front());
    EXPECT_EQ(a->spanUnits(), 3 * MERGED_BLOCKS - 4);
    EXPECT_FALSE(a->contains(blocks[2], 3));
    EXPECT_TRUE(a->contains(carved, 4));
    std::ostringstream os;
    a->printStats(os);
    EXPECT_NE(os.str().find("[merged]="), std::string::npos);
}

TEST(DataAllocator, WordArraysOfImpossibleSizeFail)
{
    uint32_t* array = DataAllocator::newWordArray(16);
    array[15] = 1;
    DataAllocator::deleteWordArray(array);
    EXPECT_THROW(DataAllocator::newWordArray(SIZE_MAX / 2), std::bad_array_new_length);
}

TEST(DataAllocator, AFreedPoolServesTheNextAllocatorWhole)
{
    // A freed regular pool is kept for the next allocator: it must come
    // without the chain of the allocator that freed it, and with every unit
    // usable (the pages it gave back come back on use).
    {
        base::ref<DataAllocator> a = new DataAllocator;
        fillPoolUpTo(*a, 1);
        a->allocate(4);                    // a second pool
        a->allocate(2 * (POOL_UNITS + 1)); // and an oversized block
        ASSERT_EQ(a->poolCount(), 3u);
    }
    for (int round = 0; round < 2; ++round) {
        base::ref<DataAllocator> b = new DataAllocator;
        EXPECT_EQ(b->poolCount(), 1u);
        ASSERT_EQ(b->unitsLeftInPool(), POOL_UNITS);
        uint32_t* whole = b->allocate(2 * POOL_UNITS);
        EXPECT_EQ(b->poolCount(), 1u);
        for (size_t k = 0; k < 2 * POOL_UNITS; k += 1021) whole[k] = static_cast<uint32_t>(k);
        whole[2 * POOL_UNITS - 1] = 7;
        EXPECT_EQ(whole[1021 * 1000], 1021u * 1000);
        EXPECT_EQ(whole[2 * POOL_UNITS - 1], 7u);
    }
}

} // namespace
