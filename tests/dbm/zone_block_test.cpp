// Zone blocks, the block pool, the intern table and the record pools. The
// pools are process-wide, so every test reads their state first and checks
// changes relative to it.

#include <gtest/gtest.h>

#include <vector>

#include "base/hash.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"
#include "dbm/zoneblock.h"
#include "dbm_test_util.h"

namespace {

using dbm::zone_t;
using dbm::zoneblock_t;
using dbmtest::le;
using dbmtest::lt;

// A closed zone of dimension dim: x1 <= c (and x_k >= 0).
zone_t boundedZone(uint32_t dim, int32_t c)
{
    zone_t z(dim);
    z.setInit();
    z.constrain(1, 0, le(c));
    return z;
}

// Handles with static storage: built before main and released after it,
// when the pools must still be there.
zone_t staticUnit = [] {
    zone_t z(1);
    z.setInit();
    return z;
}();
zone_t staticZone = boundedZone(3, 987654);
dbm::fed_t staticFed(staticZone);

uint32_t hashBits(const zoneblock_t* b)
{
    const uint32_t dim = b->dim();
    const uint32_t h = static_cast<uint32_t>(
        base::murmurHash64A(b->matrix(), sizeof(dbm::bound_t) * dim * dim, 0));
    return h & zoneblock_t::HASH_MASK;
}

TEST(ZoneBlockPool, StaticHandlesUseThePoolsBeforeMain)
{
    EXPECT_EQ(staticUnit.getBlock(), dbm::zoneBlockPool.unitBlock());
    EXPECT_EQ(staticFed.head()->zone.getBlock(), staticZone.getBlock());
    EXPECT_EQ(staticZone.getBlock()->refCount, 2u);
}

TEST(ZoneBlockPool, FreedBlockIsReusedForItsDimension)
{
    zoneblock_t* a = dbm::zoneBlockPool.allocate(5);
    a->info = 5;
    a->refCount = 1;
    dbm::zoneBlockPool.deallocate(a);
    const size_t pooled = dbm::zoneBlockPool.freeCount(5);
    EXPECT_GE(pooled, 1u);
    EXPECT_EQ(dbm::zoneBlockPool.allocate(5), a);
    EXPECT_EQ(dbm::zoneBlockPool.freeCount(5), pooled - 1);
    // Another dimension never gets it.
    dbm::zoneBlockPool.deallocate(a);
    zoneblock_t* b = dbm::zoneBlockPool.allocate(6);
    EXPECT_NE(b, a);
    b->info = 6;
    dbm::zoneBlockPool.deallocate(b);
}

TEST(ZoneBlockPool, FreeingALargeDimensionGrowsTheHeadTable)
{
    // A dimension beyond every head: the table grows to dim + 8 heads.
    const uint32_t dim = dbm::zoneBlockPool.capacity + 24;
    zoneblock_t* b = dbm::zoneBlockPool.allocate(dim);
    b->info = dim;
    b->refCount = 1;
    dbm::zoneBlockPool.deallocate(b);
    EXPECT_EQ(dbm::zoneBlockPool.capacity, dim + 8);
    EXPECT_EQ(dbm::zoneBlockPool.allocate(dim), b);
    dbm::zoneBlockPool.deallocate(b);
}

TEST(ZoneBlockPool, LastReleaseReturnsTheBlock)
{
    zone_t z = boundedZone(4, 7);
    zoneblock_t* b = z.getBlock();
    const size_t pooled = dbm::zoneBlockPool.freeCount(4);
    {
        zone_t copy = z;
        EXPECT_EQ(b->refCount, 2u);
    }
    EXPECT_EQ(b->refCount, 1u);
    z.setEmpty();
    EXPECT_EQ(z.word(), (4u << 1) | 1u);
    EXPECT_EQ(dbm::zoneBlockPool.freeCount(4), pooled + 1);
}

TEST(ZoneBlockPool, UnitZoneIsSharedAndInterned)
{
    zoneblock_t* unit = dbm::zoneBlockPool.unitBlock();
    EXPECT_EQ(unit->dim(), 1u);
    EXPECT_EQ(unit->matrix()[0], dbm::BOUND_LE_ZERO);
    EXPECT_TRUE(unit->isLinked());
    const uint32_t refs = unit->refCount;
    {
        zone_t a(1), b(1);
        a.setZero();
        b.setInit();
        EXPECT_EQ(a.getBlock(), unit);
        EXPECT_EQ(b.getBlock(), unit);
        EXPECT_EQ(unit->refCount, refs + 2);
        // Operations on the unit zone never write into it.
        a.up();
        a.down();
        a.relaxAll();
        EXPECT_TRUE(a.strictLowerBounds());
        EXPECT_EQ(a.getBlock(), unit);
    }
    EXPECT_EQ(unit->refCount, refs);
}

TEST(ZoneInternTable, InterningTheSameHandleTwiceLinksOnce)
{
    zone_t z = boundedZone(3, 123457);
    const uint64_t before = dbm::zoneInternTable.count;
    z.intern();
    EXPECT_TRUE(z.getBlock()->isLinked());
    EXPECT_EQ(dbm::zoneInternTable.count, before + 1);
    zoneblock_t* b = z.getBlock();
    z.intern();
    EXPECT_EQ(z.getBlock(), b);
    EXPECT_EQ(dbm::zoneInternTable.count, before + 1);
    EXPECT_EQ(b->info & zoneblock_t::HASH_MASK, hashBits(b));
    z.setEmpty(); // destroy unlinks
    EXPECT_EQ(dbm::zoneInternTable.count, before);
}

TEST(ZoneInternTable, EqualZonesShareOneBlock)
{
    zone_t a = boundedZone(3, 223457);
    a.intern();
    zoneblock_t* linked = a.getBlock();

    zone_t b = boundedZone(3, 223457);
    zoneblock_t* fresh = b.getBlock();
    ASSERT_NE(fresh, linked);
    const size_t pooled = dbm::zoneBlockPool.freeCount(3);
    const uint64_t count = dbm::zoneInternTable.count;
    b.intern();
    EXPECT_EQ(b.getBlock(), linked);
    EXPECT_EQ(linked->refCount, 2u);
    EXPECT_EQ(dbm::zoneInternTable.count, count);
    // The new block held its only reference: it went back to the pool.
    EXPECT_EQ(dbm::zoneBlockPool.freeCount(3), pooled + 1);

    // A shared new block stays alive for its other holder.
    zone_t c = boundedZone(3, 223457);
    zone_t cCopy = c;
    c.intern();
    EXPECT_EQ(c.getBlock(), linked);
    EXPECT_FALSE(cCopy.getBlock()->isLinked());
    EXPECT_EQ(cCopy.getBlock()->refCount, 1u);
    EXPECT_TRUE(cCopy.isEqual(a));
}

TEST(ZoneInternTable, MutationUnlinksAndKeepsTheHashBits)
{
    zone_t z = boundedZone(3, 323457);
    z.intern();
    zoneblock_t* b = z.getBlock();
    const uint32_t bits = b->info & zoneblock_t::HASH_MASK;
    const uint64_t count = dbm::zoneInternTable.count;

    ASSERT_TRUE(z.constrain(2, 0, le(5))); // private: changed in place
    EXPECT_EQ(z.getBlock(), b);
    EXPECT_FALSE(b->isLinked());
    EXPECT_EQ(b->info & zoneblock_t::HASH_MASK, bits);
    EXPECT_EQ(dbm::zoneInternTable.count, count - 1);

    z.intern();
    EXPECT_TRUE(b->isLinked());
    EXPECT_EQ(b->info & zoneblock_t::HASH_MASK, hashBits(b));
    EXPECT_EQ(b->dim(), 3u);
}

TEST(ZoneInternTable, TableDoublesWhenItHoldsMoreBlocksThanBuckets)
{
    // Intern distinct zones until the count passes the mask; every zone stays
    // reachable through the table afterwards.
    const uint32_t mask = dbm::zoneInternTable.mask;
    ASSERT_TRUE(dbm::zoneInternTable.growth);
    std::vector<zone_t> zones;
    int32_t c = 10000000;
    while (dbm::zoneInternTable.count <= mask) {
        zones.push_back(boundedZone(2, c++));
        zones.back().intern();
    }
    EXPECT_EQ(dbm::zoneInternTable.mask, 2 * mask + 1);
    for (size_t k = 0; k < zones.size(); k += 997) {
        zone_t again = boundedZone(2, 10000000 + static_cast<int32_t>(k));
        again.intern();
        EXPECT_EQ(again.getBlock(), zones[k].getBlock());
    }
    const uint64_t count = dbm::zoneInternTable.count;
    zones.clear();
    EXPECT_EQ(dbm::zoneInternTable.count, count - (c - 10000000));
}

TEST(RecordPool, NewChunkOnlyWhenTheFreeListRunsOut)
{
    for (dbm::RecordPool* pool : {&dbm::fedBlockPool, &dbm::fedNodePool}) {
        std::vector<void*> taken;
        // Drain what is free now, then one more record opens a chunk.
        const size_t chunks = pool->chunkCount();
        const size_t free = pool->freeCount();
        for (size_t k = 0; k < free; ++k) taken.push_back(pool->take());
        EXPECT_EQ(pool->chunkCount(), chunks);
        taken.push_back(pool->take());
        EXPECT_EQ(pool->chunkCount(), chunks + 1);
        EXPECT_EQ(pool->freeCount(), pool->perChunk - 1);
        // Records of a new chunk come in address order.
        void* next = pool->take();
        EXPECT_EQ(static_cast<char*>(next), static_cast<char*>(taken.back()) + pool->recordSize);
        taken.push_back(next);
        // A freed record is reused before anything else.
        void* back = taken.back();
        taken.pop_back();
        pool->give(back);
        EXPECT_EQ(pool->take(), back);
        taken.push_back(back);
        for (void* r : taken) pool->give(r);
        EXPECT_EQ(pool->chunkCount(), chunks + 1);
    }
    EXPECT_EQ(dbm::fedBlockPool.perChunk, 200u);
    EXPECT_EQ(dbm::fedNodePool.perChunk, 600u);
}

} // namespace
