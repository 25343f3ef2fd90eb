#include "storage/zone_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "dbm/dbm.h"
#include "dbm/mingraph.h"
#include "dbm/zone.h"

namespace {

using dbm::bound_t;
using dbm::mgcode_t;
using dbm::zone_t;
using storage::AbstractZoneStorage;
using storage::DBMStorage;
using storage::MinDBMStorage;
using storage::ZoneStorage;

bound_t le(int32_t v) { return dbm::makeBound(v, dbm::WEAK); }
bound_t lt(int32_t v) { return dbm::makeBound(v, dbm::STRICT); }

// The initial zone of dim clocks constrained by cons.
zone_t zoneOf(uint32_t dim, std::initializer_list<dbm::clockcons_t> cons)
{
    std::vector<bound_t> m(size_t(dim) * dim);
    dbm::init(m.data(), dim);
    for (const auto& c : cons)
        if (c.value < m[c.i * dim + c.j]) m[c.i * dim + c.j] = c.value;
    EXPECT_TRUE(dbm::close(m.data(), dim));
    zone_t z(dim);
    z.assignBounds(m.data(), dim);
    return z;
}

uint32_t hashOf(const zone_t& z)
{
    const uint32_t n = z.getDimension();
    return static_cast<uint32_t>(
        base::murmurHash64A(z.getMatrix(), size_t(n) * n * sizeof(bound_t), 0));
}

std::vector<bound_t> matrixOf(const zone_t& z)
{
    const uint32_t n = z.getDimension();
    return std::vector<bound_t>(z.getMatrix(), z.getMatrix() + size_t(n) * n);
}

// Random non-empty closed zones: bounds from a value range, some clocks
// tied together (zero cycles) or to the reference clock.
zone_t randomZone(std::mt19937& rng, uint32_t dim, int32_t range)
{
    std::vector<bound_t> m(size_t(dim) * dim);
    for (;;) {
        dbm::init(m.data(), dim);
        const uint32_t constraints = 1 + rng() % (2 * dim);
        bool ok = true;
        for (uint32_t k = 0; k < constraints && ok; ++k) {
            const uint32_t i = rng() % dim, j = rng() % dim;
            if (i == j) continue;
            const int32_t v = static_cast<int32_t>(rng() % (uint32_t(range) + 1));
            // Upper bounds and differences around v, lower bounds at -v.
            const int32_t value = (j == 0 || i != 0) ? v - (i != 0 && j != 0 ? range / 2 : 0) : -v;
            const bound_t b = dbm::makeBound(value, static_cast<int32_t>(rng() % 2));
            ok = dbm::constrain(m.data(), dim, i, j, b);
            if (ok && rng() % 8 == 0) { // x_i - x_j fixed
                ok = dbm::constrain(m.data(), dim, j, i, dbm::makeBound(-value, dbm::WEAK)) &&
                     dbm::constrain(m.data(), dim, i, j, dbm::makeBound(value, dbm::WEAK));
            }
        }
        if (ok && !dbm::isEmpty(m.data(), dim)) break;
    }
    zone_t z(dim);
    z.assignBounds(m.data(), dim);
    return z;
}

// ---- Factory and the null handle ---------------------------------------------------

TEST(ZoneStorageFactory, TypesNamesAndFlags)
{
    base::ref<base::DataAllocator> allocator(new base::DataAllocator());
    const struct {
        int type;
        bool minimal;
        bool int16;
        const char* name;
    } cases[] = {
        {0, false, false, "DBM copy without diagonal"},
        {1, false, true, "DBM copy on int16 without diagonal"},
        {2, true, false, "DBM minimal graph reduction"},
        {3, true, true, "DBM minimal graph reduction on int16"},
        {9, false, true, "DBM copy on int16 without diagonal"},
        {-1, false, true, "DBM copy on int16 without diagonal"},
    };
    for (const auto& c : cases) {
        auto s = ZoneStorage::create(allocator.get(), 0, c.type);
        auto* d = dynamic_cast<DBMStorage*>(s.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dynamic_cast<MinDBMStorage*>(s.get()) != nullptr, c.minimal) << c.type;
        EXPECT_EQ(d->usesInt16(), c.int16) << c.type;
        EXPECT_STREQ(ZoneStorage::getTypeName(c.type), c.name);
        EXPECT_TRUE(s->isExactRelation());
    }
}

class ZoneStorageTest : public ::testing::TestWithParam<int> {
protected:
    base::ref<base::DataAllocator> allocator{new base::DataAllocator()};
    base::ref<ZoneStorage> s = ZoneStorage::create(allocator.get(), 0, GetParam());
    DBMStorage& table() { return static_cast<DBMStorage&>(*s); }

    mgcode_t store(const zone_t& z) { return s->store(z, hashOf(z)); }
};

TEST_P(ZoneStorageTest, DimensionOneIsTheNullHandle)
{
    const zone_t one = zoneOf(1, {});
    EXPECT_EQ(store(one), nullptr);
    EXPECT_EQ(table().size(), 0u);
    EXPECT_EQ(s->getDimension(nullptr), 1u);
    EXPECT_TRUE(s->hasNoPositiveLowerBound(nullptr));

    zone_t z = zoneOf(4, {{1, 0, le(3)}});
    EXPECT_EQ(s->unpack(z, nullptr), 1u);
    ASSERT_EQ(z.getDimension(), 1u);
    ASSERT_FALSE(z.isEmpty());
    EXPECT_EQ(z.at(0, 0), dbm::BOUND_LE_ZERO);
    zone_t empty;
    EXPECT_EQ(s->unpack(empty, nullptr), 1u);
    EXPECT_EQ(empty.at(0, 0), dbm::BOUND_LE_ZERO);

    EXPECT_EQ(s->relation(one, nullptr), dbm::EQUAL);
    EXPECT_EQ(s->relationStored(nullptr, nullptr), dbm::EQUAL);
    const mgcode_t h = store(zoneOf(2, {}));
    EXPECT_EQ(s->relationStored(nullptr, h), dbm::SUBSET);
    EXPECT_EQ(s->relationStored(h, nullptr), dbm::SUPERSET);
    zone_t w = zoneOf(2, {});
    EXPECT_FALSE(s->unionIfConvex(w, nullptr));
    s->convexUnionStored(w, nullptr);
    EXPECT_EQ(matrixOf(w), matrixOf(zoneOf(2, {})));
    s->release(nullptr);

    s->setExactRelation(false);
    EXPECT_EQ(s->relation(one, nullptr), dbm::SUBSET);
    EXPECT_EQ(s->relationStored(nullptr, nullptr), dbm::SUBSET);
    EXPECT_EQ(s->relationStored(nullptr, h), dbm::SUBSET);
    EXPECT_EQ(s->relationStored(h, nullptr), dbm::DIFFERENT);
}

TEST_P(ZoneStorageTest, EqualZonesShareOneCountedEntry)
{
    const zone_t z = zoneOf(3, {{1, 0, le(3)}, {0, 2, lt(-1)}, {1, 2, le(0)}});
    const zone_t copy = zoneOf(3, {{1, 0, le(3)}, {0, 2, lt(-1)}, {1, 2, le(0)}});
    ASSERT_NE(z.getBlock(), copy.getBlock());
    const mgcode_t h = store(z);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(store(copy), h);
    EXPECT_EQ(AbstractZoneStorage::referenceCount(h), 2u);
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(s->getDimension(h), 3u);

    s->release(h);
    EXPECT_EQ(table().size(), 1u);
    s->release(h);
    EXPECT_EQ(table().size(), 0u);
    EXPECT_EQ(table().cachedMatrix(h), nullptr);
    const mgcode_t again = store(z);
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(AbstractZoneStorage::referenceCount(again), 1u);
    zone_t back;
    EXPECT_EQ(s->unpack(back, again), 3u);
    EXPECT_EQ(matrixOf(back), matrixOf(z));
}

// Storing compares a zone with a stored one of the same hash whether or not
// the stored one's decoding is still cached: an equal zone gets its handle,
// a different zone of the same hash an entry of its own.
TEST_P(ZoneStorageTest, SameHashIsComparedWithTheStoredZoneCachedOrNot)
{
    std::mt19937 rng(77 + GetParam());
    const zone_t z = zoneOf(4, {{1, 0, le(3)}, {0, 2, lt(-1)}, {1, 2, le(0)}, {3, 1, le(2)}});
    const zone_t other = zoneOf(4, {{1, 0, le(3)}, {0, 2, lt(-1)}, {1, 2, le(0)}});
    const mgcode_t h = store(z);
    std::vector<mgcode_t> evicting;
    while (table().cachedMatrix(h) != nullptr && evicting.size() < 100000)
        evicting.push_back(store(randomZone(rng, 4, 1000)));
    ASSERT_EQ(table().cachedMatrix(h), nullptr);
    for (bool cachedNow : {false, true}) {
        SCOPED_TRACE(cachedNow ? "cached" : "evicted");
        const mgcode_t apart = s->store(other, hashOf(z));
        EXPECT_NE(apart, h);
        s->release(apart);
        const mgcode_t again =
            store(zoneOf(4, {{1, 0, le(3)}, {0, 2, lt(-1)}, {1, 2, le(0)}, {3, 1, le(2)}}));
        EXPECT_EQ(again, h);
        EXPECT_EQ(AbstractZoneStorage::referenceCount(h), 2u);
        s->release(again);
    }
    zone_t back;
    s->unpack(back, h);
    EXPECT_EQ(matrixOf(back), matrixOf(z));
    for (mgcode_t e : evicting) s->release(e);
    s->release(h);
}

TEST_P(ZoneStorageTest, CountsBecomeSticky)
{
    const zone_t z = zoneOf(2, {{1, 0, le(9)}});
    const mgcode_t h = store(z);
    for (int k = 1; k < 300; ++k) ASSERT_EQ(store(z), h);
    EXPECT_EQ(AbstractZoneStorage::referenceCount(h), AbstractZoneStorage::STICKY);
    for (int k = 0; k < 300; ++k) s->release(h);
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(store(z), h);
    EXPECT_EQ(s->relation(z, h), dbm::EQUAL);
}

// Growth shift 0: the 897th entry (past seven eighths of the first 1024
// slots) doubles the table; every entry is still found in its new place.
TEST_P(ZoneStorageTest, SlotsDoubleAtSevenEighths)
{
    std::vector<mgcode_t> handles;
    for (uint32_t k = 0; k < 897; ++k) {
        if (k == 896) {
            EXPECT_EQ(table().bucketMask(), 0x3ffu);
        }
        // Hashes spread over both halves of the doubled table.
        handles.push_back(s->store(zoneOf(2, {{1, 0, le(int32_t(k))}}), k * 0x9e3779b1u));
    }
    EXPECT_EQ(table().bucketMask(), 0x7ffu);
    for (uint32_t k = 0; k < 897; k += 7) {
        const zone_t z = zoneOf(2, {{1, 0, le(int32_t(k))}});
        EXPECT_EQ(s->store(z, k * 0x9e3779b1u), handles[k]);
        s->release(handles[k]);
        s->release(handles[k]);
    }
    EXPECT_EQ(table().size(), 897u - (896u / 7 + 1));
}

// Released entries leave tombstones that searches must pass and stores may
// reuse. Zones k and k + 200 share their line (the hash's high bits) but not
// the low bits a slot keeps, and the lines of zones 0..199 are consecutive,
// eight zones to a line, so runs are long and releases fall in their middle.
// A growth shift of 2 keeps the table small (rebuilt past 224 entries and
// tombstones at 1024 slots), so that the churn rebuilds it at its own size
// as well as doubled. Every answer must match a plain count of what is held.
TEST_P(ZoneStorageTest, TombstonesKeepEveryEntryFound)
{
    base::ref<ZoneStorage> small = ZoneStorage::create(allocator.get(), 2, GetParam());
    auto& t = static_cast<AbstractZoneStorage&>(*small);
    std::mt19937 rng(99 + GetParam());
    struct Held {
        mgcode_t handle;
        int references;
    };
    std::vector<Held> held(400, Held{nullptr, 0});
    auto hashAt = [](uint32_t k) {
        return ((k % 200) / 8 << 25) | ((k % 200) % 8) | ((k / 200) << 8);
    };
    auto zoneAt = [](uint32_t k) { return zoneOf(2, {{1, 0, le(int32_t(k))}}); };
    uint64_t live = 0;
    int sameSizeRebuilds = 0;
    for (int round = 0; round < 40000; ++round) {
        const uint32_t k = rng() % held.size();
        Held& h = held[k];
        const uint32_t maskBefore = t.bucketMask();
        const uint64_t tombstonesBefore = t.tombstones();
        // Fewer releases than stores while few are held, more later.
        if (h.references > 0 && rng() % 400 < live) {
            small->release(h.handle);
            if (--h.references == 0) --live;
        } else {
            const mgcode_t got = small->store(zoneAt(k), hashAt(k));
            if (h.references > 0) {
                ASSERT_EQ(got, h.handle) << "round " << round;
            } else {
                ++live;
            }
            h.handle = got;
            ++h.references;
            if (t.bucketMask() == maskBefore && tombstonesBefore > 0 && t.tombstones() == 0)
                ++sameSizeRebuilds;
        }
        ASSERT_EQ(t.size(), live) << "round " << round;
    }
    EXPECT_GT(sameSizeRebuilds, 0);
    for (uint32_t k = 0; k < held.size(); ++k) {
        if (held[k].references == 0) continue;
        zone_t back;
        small->unpack(back, held[k].handle);
        EXPECT_EQ(matrixOf(back), matrixOf(zoneAt(k)));
        EXPECT_EQ(small->relation(zoneAt(k), held[k].handle), dbm::EQUAL);
        EXPECT_EQ(AbstractZoneStorage::referenceCount(held[k].handle),
                  uint32_t(held[k].references));
        while (held[k].references-- > 0) small->release(held[k].handle);
    }
    EXPECT_EQ(t.size(), 0u);
    // Nothing released is found again: every zone makes a new entry.
    for (uint32_t k = 0; k < held.size(); ++k) {
        const mgcode_t again = small->store(zoneAt(k), hashAt(k));
        EXPECT_EQ(AbstractZoneStorage::referenceCount(again), 1u) << k;
        EXPECT_EQ(t.size(), k + 1u);
    }
}

// An entry keeps bits 8-31 of its hash, its slot bits 0-15, and the high
// bits choose the line. Zones whose hashes agree in some of those parts must
// still be told apart, counted once when equal, found again after the table
// doubles with tombstones in it, and filed afresh after their release.
TEST_P(ZoneStorageTest, HashesSplitBetweenHeaderAndSlot)
{
    const struct {
        const char* name;
        uint32_t (*hash)(uint32_t k);
    } cases[] = {
        {"one hash for all", [](uint32_t) { return 0x5a5a5a5au; }},
        // One line and header, slots apart.
        {"apart in bits 0-7", [](uint32_t k) { return 0x12345600u | (k & 0xff); }},
        // One line, header and slot apart.
        {"apart in bits 8-15", [](uint32_t k) { return 0xabcd0011u | ((k & 0xff) << 8); }},
        // Eight to a line with one slot tag, headers apart.
        {"apart in bits 16-31", [](uint32_t k) { return (k << 22) | 0x4321u; }},
        {"spread", [](uint32_t k) { return k * 0x9e3779b1u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt past 224 entries and tombstones at 1024 slots.
        base::ref<ZoneStorage> small = ZoneStorage::create(allocator.get(), 2, GetParam());
        auto& t = static_cast<AbstractZoneStorage&>(*small);
        auto zoneAt = [](uint32_t k) { return zoneOf(3, {{1, 0, le(int32_t(k))}}); };
        std::vector<mgcode_t> handles;
        for (uint32_t k = 0; k < 220; ++k) handles.push_back(small->store(zoneAt(k), c.hash(k)));
        // Every other one goes, leaving tombstones in full lines.
        for (uint32_t k = 0; k < 220; k += 2) small->release(handles[k]);
        EXPECT_EQ(t.size(), 110u);
        // Past the limit: the table doubles and refiles every entry.
        for (uint32_t k = 220; k < 340; ++k) handles.push_back(small->store(zoneAt(k), c.hash(k)));
        EXPECT_EQ(t.bucketMask(), 0x7ffu);
        EXPECT_EQ(t.tombstones(), 0u);
        for (uint32_t k = 0; k < 340; ++k) {
            const mgcode_t again = small->store(zoneAt(k), c.hash(k));
            const bool held = k >= 220 || k % 2 == 1;
            if (held) {
                ASSERT_EQ(again, handles[k]) << k;
                EXPECT_EQ(AbstractZoneStorage::referenceCount(again), 2u) << k;
            } else {
                EXPECT_EQ(AbstractZoneStorage::referenceCount(again), 1u) << k;
                handles[k] = again;
            }
            zone_t back;
            small->unpack(back, again);
            EXPECT_EQ(matrixOf(back), matrixOf(zoneAt(k))) << k;
        }
        EXPECT_EQ(t.size(), 340u);
        for (uint32_t k = 0; k < 340; ++k) {
            small->release(handles[k]);
            if (k >= 220 || k % 2 == 1) small->release(handles[k]);
        }
        EXPECT_EQ(t.size(), 0u);
    }
}

// A store whose table cannot grow (no memory for the larger slot array)
// fails with the table as it was: every stored zone is still found and
// counted, stores of stored zones still work, and once memory is back the
// table grows.
template <class Storage>
class FailingSlots : public Storage {
public:
    using Storage::Storage;
    bool failing = false;

protected:
    uint64_t* newSlotArray(size_t count) override
    {
        if (failing) throw std::bad_alloc();
        return Storage::newSlotArray(count);
    }
};

TEST(ZoneStorageFailure, SlotArrayFailureLeavesTheTableSound)
{
    base::ref<base::DataAllocator> allocator(new base::DataAllocator());
    const base::ref<DBMStorage> variants[] = {
        new FailingSlots<DBMStorage>(allocator.get(), 2, true),
        new FailingSlots<MinDBMStorage>(allocator.get(), 2, true),
    };
    for (const base::ref<DBMStorage>& s : variants) {
        std::mt19937 rng(5);
        std::vector<zone_t> zones;
        std::vector<mgcode_t> handles;
        // 224 entries fill the table of a growth shift of 2.
        while (handles.size() < 224) {
            zones.push_back(randomZone(rng, 4, 50));
            const mgcode_t h = s->store(zones.back(), hashOf(zones.back()));
            if (s->size() == handles.size()) {
                s->release(h); // an equal zone came twice
                zones.pop_back();
                continue;
            }
            handles.push_back(h);
        }
        ASSERT_EQ(s->bucketMask(), 0x3ffu);
        auto* failing = dynamic_cast<FailingSlots<DBMStorage>*>(s.get());
        auto* failingMin = dynamic_cast<FailingSlots<MinDBMStorage>*>(s.get());
        auto setFailing = [&](bool on) {
            if (failing != nullptr) failing->failing = on;
            if (failingMin != nullptr) failingMin->failing = on;
        };
        setFailing(true);
        zone_t fresh = randomZone(rng, 4, 50);
        while (std::find_if(zones.begin(), zones.end(), [&](const zone_t& z) {
                   return matrixOf(z) == matrixOf(fresh);
               }) != zones.end())
            fresh = randomZone(rng, 4, 50);
        EXPECT_THROW(s->store(fresh, hashOf(fresh)), std::bad_alloc);
        EXPECT_EQ(s->size(), 224u);
        EXPECT_EQ(s->bucketMask(), 0x3ffu);
        for (size_t k = 0; k < zones.size(); ++k) {
            EXPECT_EQ(s->store(zones[k], hashOf(zones[k])), handles[k]);
            EXPECT_EQ(AbstractZoneStorage::referenceCount(handles[k]), 2u);
            s->release(handles[k]);
            EXPECT_EQ(s->relation(zones[k], handles[k]), dbm::EQUAL);
        }
        setFailing(false);
        const mgcode_t added = s->store(fresh, hashOf(fresh));
        EXPECT_EQ(s->size(), 225u);
        EXPECT_EQ(s->bucketMask(), 0x7ffu);
        EXPECT_EQ(s->relation(fresh, added), dbm::EQUAL);
        for (size_t k = 0; k < zones.size(); ++k)
            EXPECT_EQ(s->store(zones[k], hashOf(zones[k])), handles[k]);
    }
}

// The decision for the open point of clear(): entries stored before a clear
// are never unlinked afterwards, so releasing an old handle cannot cut a
// chain that the table built since.
TEST_P(ZoneStorageTest, ReleaseAfterClearWritesNothing)
{
    const zone_t a = zoneOf(3, {{1, 0, le(4)}});
    const zone_t b = zoneOf(3, {{2, 0, le(5)}});
    const mgcode_t ha = s->store(a, 0x70001111u);
    s->clear();
    EXPECT_EQ(table().size(), 0u);
    EXPECT_EQ(table().cachedMatrix(ha), nullptr);
    const mgcode_t hb = s->store(b, 0x70002222u); // the same line
    s->release(ha);
    s->release(ha);
    EXPECT_EQ(s->store(b, 0x70002222u), hb);
    EXPECT_EQ(table().size(), 1u);
    // The old handle still reads.
    zone_t back;
    s->unpack(back, ha);
    EXPECT_EQ(matrixOf(back), matrixOf(a));
    EXPECT_EQ(s->relation(a, ha), dbm::EQUAL);
    // Storing the old zone again makes a new entry.
    const mgcode_t ha2 = s->store(a, 0x70001111u);
    EXPECT_NE(ha2, ha);
    EXPECT_EQ(table().size(), 2u);
}

TEST_P(ZoneStorageTest, InexactRelationAnswersSubsetOrDifferent)
{
    const zone_t z = zoneOf(3, {{1, 0, le(4)}, {2, 1, lt(2)}});
    const zone_t bigger = zoneOf(3, {{1, 0, le(6)}});
    const mgcode_t h = store(z);
    const mgcode_t hb = store(bigger);
    s->setExactRelation(false);
    EXPECT_FALSE(s->isExactRelation());
    for (bool cached : {true, false}) {
        if (!cached) s->clear();
        EXPECT_EQ(s->relation(z, h), dbm::SUBSET);
        EXPECT_EQ(s->relation(bigger, h), dbm::DIFFERENT);
        EXPECT_EQ(s->relation(z, hb), dbm::SUBSET);
        EXPECT_EQ(s->relationStored(h, hb), dbm::SUBSET);
        EXPECT_EQ(s->relationStored(hb, h), dbm::DIFFERENT);
        EXPECT_EQ(s->relationStored(h, h), dbm::SUBSET);
    }
    s->setExactRelation(true);
    EXPECT_EQ(s->relation(z, h), dbm::EQUAL);
    EXPECT_EQ(s->relation(bigger, h), dbm::SUPERSET);
}

// Random zones of several dimensions and value ranges (int16 boundaries and
// large values): every operation on a stored zone must agree with the same
// operation on its matrix, whether the decoded matrix is cached or not.
TEST_P(ZoneStorageTest, RandomRoundTripsAndComparisons)
{
    std::mt19937 rng(1234 + GetParam());
    const uint32_t dims[] = {2, 3, 4, 5, 7, 17};
    const int32_t ranges[] = {3, 20, 16383, 100000, 400000000};
    for (int round = 0; round < 60; ++round) {
        const uint32_t dim = dims[rng() % std::size(dims)];
        const int32_t range = ranges[rng() % std::size(ranges)];
        std::vector<zone_t> zones;
        std::vector<mgcode_t> handles;
        for (int k = 0; k < 6; ++k) {
            zones.push_back(k > 0 && rng() % 4 == 0 ? zones[rng() % k]
                                                    : randomZone(rng, dim, range));
            handles.push_back(store(zones.back()));
        }
        // Half of the rounds work on decoded zones only.
        const bool cached = rng() % 2 == 0;
        if (!cached) s->clear();
        for (size_t a = 0; a < zones.size(); ++a) {
            const std::vector<bound_t> ma = matrixOf(zones[a]);
            zone_t back = randomZone(rng, 2 + rng() % 3, 5); // another dimension first
            ASSERT_EQ(s->unpack(back, handles[a]), dim);
            ASSERT_EQ(matrixOf(back), ma) << "round " << round;
            EXPECT_EQ(s->hasNoPositiveLowerBound(handles[a]),
                      dbm::hasNoPositiveLowerBound(ma.data(), dim));
            for (size_t b = 0; b < zones.size(); ++b) {
                const auto expect = dbm::relation(ma.data(), zones[b].getMatrix(), dim);
                if (!cached) s->clear();
                EXPECT_EQ(s->relation(zones[a], handles[b]), expect);
                if (!cached) s->clear();
                const auto upToEqual = s->relationUpToEqual(zones[a], handles[b]);
                EXPECT_TRUE(upToEqual == expect ||
                            (expect == dbm::EQUAL && upToEqual == dbm::SUBSET));
                if (!cached) s->clear();
                EXPECT_EQ(s->isIncludedIn(zones[a], handles[b]), (expect & dbm::SUBSET) != 0);
                if (!cached) s->clear();
                EXPECT_EQ(s->relationStored(handles[a], handles[b]), expect);
                if (expect == dbm::EQUAL) {
                    EXPECT_EQ(handles[a], handles[b]) << "equal zones, one handle";
                }
            }
            // The stored zones must keep their own contents, whatever was
            // cached and evicted in between.
            zone_t u = zones[a];
            s->convexUnionStored(u, handles[(a + 1) % zones.size()]);
            std::vector<bound_t> hull = ma;
            dbm::convexUnion(hull.data(), zones[(a + 1) % zones.size()].getMatrix(), dim);
            EXPECT_EQ(matrixOf(u), hull);
            EXPECT_EQ(matrixOf(zones[a]), ma) << "a shared zone was written";
        }
        for (mgcode_t h : handles) s->release(h);
    }
}

// The two halves of the cache: a relation first computed by decoding, then
// from the cached decoding, in every order of the stored pair.
TEST_P(ZoneStorageTest, CachedAndDecodedRelationsAgree)
{
    std::mt19937 rng(77);
    std::vector<zone_t> zones;
    std::vector<mgcode_t> handles;
    for (int k = 0; k < 40; ++k) {
        zones.push_back(randomZone(rng, 4, 12));
        handles.push_back(store(zones.back()));
    }
    for (int round = 0; round < 400; ++round) {
        const size_t a = rng() % zones.size(), b = rng() % zones.size();
        const auto expect = dbm::relation(zones[a].getMatrix(), zones[b].getMatrix(), 4);
        switch (rng() % 4) {
        case 0: s->clear(); break;
        case 1: s->relation(zones[a], handles[a]); break; // caches a
        case 2: s->relation(zones[b], handles[b]); break; // caches b
        default: break;
        }
        EXPECT_EQ(s->relationStored(handles[a], handles[b]), expect) << round;
        EXPECT_EQ(s->relationStored(handles[a], handles[b]), expect) << round;
        EXPECT_EQ(s->relation(zones[a], handles[b]), expect) << round;
    }
}

// ---- Convex union -----------------------------------------------------------------------

TEST_P(ZoneStorageTest, UnionIfConvex)
{
    // 0 <= x <= 3 and 3 < x <= 5 touch: 0 <= x <= 5.
    zone_t z = zoneOf(2, {{1, 0, le(3)}});
    const mgcode_t h = store(zoneOf(2, {{1, 0, le(5)}, {0, 1, lt(-3)}}));
    EXPECT_TRUE(s->unionIfConvex(z, h));
    EXPECT_EQ(matrixOf(z), matrixOf(zoneOf(2, {{1, 0, le(5)}})));

    // 0 <= x < 3 and 3 < x <= 5 miss the point 3.
    zone_t open = zoneOf(2, {{1, 0, lt(3)}});
    const std::vector<bound_t> before = matrixOf(open);
    EXPECT_FALSE(s->unionIfConvex(open, h));
    EXPECT_EQ(matrixOf(open), before);

    // Two clocks: the boxes [0,2]x[0,2] and [2,4]x[0,2] share the y bounds
    // and merge; [0,2]x[0,2] and [1,3]x[1,3] overlap but their union is not
    // convex.
    const mgcode_t right = store(zoneOf(3, {{0, 1, le(-2)}, {1, 0, le(4)}, {2, 0, le(2)}}));
    zone_t box = zoneOf(3, {{1, 0, le(2)}, {2, 0, le(2)}});
    zone_t box2 = box;
    EXPECT_TRUE(s->unionIfConvex(box, right));
    EXPECT_EQ(matrixOf(box), matrixOf(zoneOf(3, {{1, 0, le(4)}, {2, 0, le(2)}})));
    const mgcode_t shifted =
        store(zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}, {0, 2, le(-1)}, {2, 0, le(3)}}));
    const std::vector<bound_t> box2Before = matrixOf(box2);
    EXPECT_FALSE(s->unionIfConvex(box2, shifted));
    EXPECT_EQ(matrixOf(box2), box2Before);

    // The point (1, 1) inside [0,2]^2 agrees with the box on no pair of
    // opposite bounds: not merged, although the union (the box) is convex.
    const mgcode_t point =
        store(zoneOf(3, {{1, 0, le(1)}, {0, 1, le(-1)}, {2, 0, le(1)}, {0, 2, le(-1)}}));
    zone_t wholeBox = zoneOf(3, {{1, 0, le(2)}, {2, 0, le(2)}});
    const std::vector<bound_t> wholeBefore = matrixOf(wholeBox);
    EXPECT_FALSE(s->unionIfConvex(wholeBox, point));
    EXPECT_EQ(matrixOf(wholeBox), wholeBefore);
    // The segment x = y in the box shares the bounds of x with it: merged
    // into the box.
    const mgcode_t segment = store(zoneOf(3, {{1, 0, le(2)}, {1, 2, le(0)}, {2, 1, le(0)}}));
    EXPECT_TRUE(s->unionIfConvex(wholeBox, segment));
    EXPECT_EQ(matrixOf(wholeBox), wholeBefore);
}

// Random pairs: when the union is taken, every sampled point of the result
// lies in one of the two zones; the result is their hull.
TEST_P(ZoneStorageTest, RandomUnionIfConvexIsExact)
{
    std::mt19937 rng(555);
    int merged = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t dim = 2 + rng() % 2;
        const zone_t a = randomZone(rng, dim, 6);
        const zone_t b = randomZone(rng, dim, 6);
        const mgcode_t h = store(b);
        zone_t z = a;
        if (!s->unionIfConvex(z, h)) {
            EXPECT_EQ(matrixOf(z), matrixOf(a));
            continue;
        }
        ++merged;
        std::vector<bound_t> hull = matrixOf(a);
        dbm::convexUnion(hull.data(), b.getMatrix(), dim);
        EXPECT_EQ(matrixOf(z), hull);
        double p[3] = {0, 0, 0};
        for (int i = 0; i < (dim == 3 ? 17 * 17 : 17); ++i) {
            p[1] = (i % 17) * 0.5;
            p[2] = (i / 17) * 0.5;
            if (z.containsPoint(p)) {
                ASSERT_TRUE(a.containsPoint(p) || b.containsPoint(p))
                    << "round " << round << " point " << p[1] << "," << p[2];
            }
        }
    }
    EXPECT_GT(merged, 10);
}

TEST_P(ZoneStorageTest, ConvexUnionStoredWithAnEmptyZoneTakesTheStoredZone)
{
    const zone_t b = zoneOf(3, {{1, 0, le(4)}, {0, 2, lt(-2)}});
    const mgcode_t h = store(b);
    zone_t empty(3);
    s->convexUnionStored(empty, h);
    EXPECT_EQ(matrixOf(empty), matrixOf(b));
}

// ---- Encodings the variants write -----------------------------------------------------

TEST_P(ZoneStorageTest, EncodingFormats)
{
    const int type = GetParam();
    const bool minimal = type >= 2;
    const bool int16 = type == 1 || type == 3;
    auto format = [](mgcode_t h) { return dbm::mgcodeFormat(h); };

    // Small bounds: int16 where allowed.
    const mgcode_t small = store(zoneOf(4, {{1, 0, le(3)}, {2, 0, le(7)}, {3, 1, lt(2)}}));
    if (minimal) {
        EXPECT_GE(format(small), 4u);
        EXPECT_EQ(dbm::mgcodeIsInt16(small), int16);
    } else {
        EXPECT_EQ(format(small), int16 ? 1u : 0u);
    }
    // 16384 and 16382 (raw 32769 and 32765) each fit but their OR does not.
    const mgcode_t wide = store(zoneOf(4, {{1, 0, le(16384)}, {2, 0, le(16382)}}));
    EXPECT_FALSE(dbm::mgcodeIsInt16(wide));
    // The initial zone is one word under minimisation.
    const mgcode_t init = store(zoneOf(5, {}));
    if (minimal) {
        EXPECT_EQ(init[0], 5u | 0x60000u);
        EXPECT_EQ(dbm::mgcodeWords(init), 1u);
    } else {
        EXPECT_EQ(dbm::mgcodeWords(init), int16 ? 1u + 10u : 1u + 20u);
    }
    // Whatever the form, they read back.
    for (mgcode_t h : {small, wide, init}) {
        zone_t z;
        s->unpack(z, h);
        EXPECT_EQ(s->relation(z, h), dbm::EQUAL);
    }
}

// Zones stored while full copies are asked for are copies, found again as
// the same entries once they are not, and compare up to the lower/upper
// abstraction as their matrices do, in whichever form they were stored.
TEST_P(ZoneStorageTest, FullCopiesCompareUpToTheAbstractionAsTheirMatrices)
{
    const bool minimal = GetParam() >= 2;
    std::mt19937 rng(5150 + GetParam());
    const uint32_t dim = 5;
    std::vector<zone_t> zones;
    std::vector<mgcode_t> handles;
    int forms = 0; // minimal forms where copies were not asked for
    for (int k = 0; k < 60; ++k) {
        const bool full = k % 2 == 0;
        s->setFullCopies(full);
        zones.push_back(k >= 2 && rng() % 5 == 0 ? zones[k - 2] : randomZone(rng, dim, 9));
        const mgcode_t h = store(zones.back());
        handles.push_back(h);
        // A zone stored before comes back as its entry, in its first form.
        if (std::find(handles.begin(), handles.end() - 1, h) != handles.end() - 1) continue;
        if (full) {
            EXPECT_LE(dbm::mgcodeFormat(h), dbm::MGCODE_COPY16);
        } else if (minimal) {
            forms += dbm::mgcodeFormat(h) > dbm::MGCODE_COPY16 ? 1 : 0;
        }
    }
    int related = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<int32_t> lower(dim, 0), upper(dim, 0);
        for (uint32_t x = 1; x < dim; ++x) {
            lower[x] = static_cast<int32_t>(rng() % 10);
            upper[x] = static_cast<int32_t>(rng() % 10);
        }
        const size_t a = rng() % zones.size(), b = rng() % zones.size();
        const bound_t* ma = zones[a].getMatrix();
        const bound_t* mb = zones[b].getMatrix();
        const dbm::zonerel_t expect =
            dbm::isIncludedInAbstractionLU(ma, mb, dim, lower.data(), upper.data()) ? dbm::SUBSET
            : dbm::isIncludedInAbstractionLU(mb, ma, dim, lower.data(), upper.data())
                ? dbm::SUPERSET
                : dbm::DIFFERENT;
        if (rng() % 3 == 0) s->clear();
        EXPECT_EQ(s->relationUpToAbstraction(ma, dim, handles[b], lower.data(), upper.data()),
                  expect)
            << round;
        related += expect != dbm::DIFFERENT ? 1 : 0;
    }
    EXPECT_GT(related, 100);
    EXPECT_EQ(forms > 0, minimal);
    for (mgcode_t h : handles) s->release(h);
}

const char* const variantNames[] = {"Copy", "CopyInt16", "Minimal", "MinimalInt16"};

INSTANTIATE_TEST_SUITE_P(Variants, ZoneStorageTest, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string(variantNames[info.param]); });

} // namespace
