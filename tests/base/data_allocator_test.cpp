#include "base/data_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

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

TEST(DataAllocator, WordArraysOfImpossibleSizeFail)
{
    uint32_t* array = DataAllocator::newWordArray(16);
    array[15] = 1;
    DataAllocator::deleteWordArray(array);
    EXPECT_THROW(DataAllocator::newWordArray(SIZE_MAX / 2), std::bad_array_new_length);
}

} // namespace
