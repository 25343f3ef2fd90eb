/*
 * Checks the two integer vector storages, one that copies and one that compresses, through their
 * shared handle interface, and then pins the exact bits that the compressing one writes. The
 * parameterized tests run against both: they store integers, record pointers or masked vectors,
 * read them back through the returned handle and compare. Equal content stored with an equal hash
 * must give the same handle, so the tests compute the hash from the content or reuse one value for
 * both stores. Handle 0 stands for the empty vector. Short vectors may live entirely inside the
 * handle under compression, which is why some tests pick values too wide for that.
 */
#include "storage/discrete_storage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include "base/hash.h"

namespace {

using storage::CompressIntStorage;
using storage::CopyIntStorage;
using storage::DiscreteStorage;
using storage::handle_t;
using storage::RecordArray;

// The caller supplies the hash, so equal vectors must hash alike. Hashing the raw element bytes
// gives that, and the cast keeps the low 32 bits of the 64-bit result.
uint32_t hashOf(const std::vector<int32_t>& v)
{
    return static_cast<uint32_t>(base::murmurHash64A(v.data(), v.size() * sizeof(int32_t), 0));
}

// Record for the pointer tests. RecordArray is given the offset of link but none for key, so do
// not move key within the record.
struct Rec {
    int32_t key;
    const Rec* link;
};

// The result points into recs, so recs must outlive it and must not be resized while it is in use.
RecordArray arrayOf(const std::vector<Rec>& recs)
{
    return {recs.data(), sizeof(Rec), static_cast<uint32_t>(offsetof(Rec, link))};
}

std::vector<uint32_t> maskOf(const std::vector<bool>& selected)
{
    // Rounds up to whole words: 32 elements take one word, 33 take two, and element 33 becomes bit
    // 1 of word 1.
    std::vector<uint32_t> mask((selected.size() + 31) / 32, 0);
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i]) mask[i / 32] |= 1u << (i % 32);
    return mask;
}

class DiscreteStorageTest : public ::testing::TestWithParam<int> {
protected:
    // Must be declared before s, because members are initialized in declaration order and creating
    // s needs the allocator.
    base::ref<base::DataAllocator> allocator{new base::DataAllocator()};
    // The test parameter picks the type, 0 for copying and 1 for compressing. The 0 before it is
    // the growth shift.
    base::ref<DiscreteStorage> s = DiscreteStorage::create(allocator.get(), 0, GetParam());

    handle_t store(const std::vector<int32_t>& v)
    {
        return s->storeInts(v.data(), static_cast<uint32_t>(v.size()), hashOf(v));
    }
    // Reads a handle back into a buffer with one spare element. The spare must still hold 12345
    // afterwards, which catches a write just past the stored length; it is cut off before the
    // result is returned.
    std::vector<int32_t> unpack(handle_t h)
    {
        std::vector<int32_t> out(s->getLength(h) + 1, 12345);
        const uint32_t n = s->unpackInts(out.data(), h);
        EXPECT_EQ(out[n], 12345) << "wrote past the stored length";
        out.resize(n);
        return out;
    }
};

// ---- Factory -------------------------------------------------------------------

TEST(DiscreteStorageFactory, TypesAndNames)
{
    base::ref<base::DataAllocator> allocator(new base::DataAllocator());
    // The temporary reference lives until the end of the full expression, so the raw pointer is
    // still valid during the cast.
    EXPECT_NE(
        dynamic_cast<CompressIntStorage*>(DiscreteStorage::create(allocator.get(), 0, 1).get()),
        nullptr);
    for (int type : {0, 2, -1}) {
        auto s = DiscreteStorage::create(allocator.get(), 0, type);
        EXPECT_NE(dynamic_cast<CopyIntStorage*>(s.get()), nullptr);
        // A compressing storage is also reachable as CopyIntStorage, as later tests do, so the
        // cast above alone would not tell the two apart.
        EXPECT_EQ(dynamic_cast<CompressIntStorage*>(s.get()), nullptr);
    }
    EXPECT_STREQ(DiscreteStorage::getTypeName(0), "Copy integers");
    EXPECT_STREQ(DiscreteStorage::getTypeName(1), "Compress integers");
    EXPECT_STREQ(DiscreteStorage::getTypeName(7), "Copy integers");
    // Both storages keep the allocator alive.
    EXPECT_GE(allocator->getRefCount(), 1);
}

// ---- Both variants ----------------------------------------------------------

TEST_P(DiscreteStorageTest, EmptyVectorIsNull)
{
    // The hash of 99 must not matter: an empty vector gives handle 0 whatever hash comes with it.
    EXPECT_EQ(s->storeInts(nullptr, 0, 99), 0u);
    EXPECT_EQ(s->getLength(0), 0u);
    EXPECT_EQ(s->unpackInts(nullptr, 0), 0u);
    EXPECT_TRUE(s->equalInts(nullptr, 0, 0));
    const int32_t one = 1;
    EXPECT_FALSE(s->equalInts(&one, 1, 0));
    EXPECT_EQ(s->storePointers(nullptr, 0, 5, RecordArray{nullptr, 8, 0}), 0u);
}

TEST_P(DiscreteStorageTest, EqualVectorsShareOneHandle)
{
    // Under compression these reach different forms: {5}, {-1, 0, -1} and {1, -2} fit in the
    // handle, the others need a block, and the 2048 threes also need the long count.
    const std::vector<std::vector<int32_t>> cases = {
        {5},
        {-1, 0, -1},
        {1, -2},
        {3, 9, 1000, -7, 12},
        std::vector<int32_t>(30, 7),
        std::vector<int32_t>(2048, 3),
        {INT_MIN, INT_MAX, 0},
    };
    for (const auto& v : cases) {
        const handle_t h = store(v);
        // Stores a fresh copy, so the match must come from the contents and not from the address
        // of the data.
        EXPECT_EQ(store(std::vector<int32_t>(v)), h);
        EXPECT_EQ(unpack(h), v);
        EXPECT_TRUE(s->equalInts(v.data(), static_cast<uint32_t>(v.size()), h));
    }
}

// Long vectors and the long count forms of both encodings (plain above
// 0x7fff elements, packed above 2047).
TEST_P(DiscreteStorageTest, LongVectorsRoundTrip)
{
    std::mt19937 rng(7);
    for (uint32_t n : {2047u, 2048u, 0x7fffu, 0x8000u, 40000u}) {
        std::vector<int32_t> v(n);
        // Values run from -2 to 2. A signed 2-bit field ends at 1, so the packed form needs 4-bit
        // fields here.
        for (auto& x : v) x = static_cast<int32_t>(rng() % 5) - 2;
        const handle_t h = store(v);
        EXPECT_EQ(s->getLength(h), n);
        EXPECT_EQ(unpack(h), v);
        EXPECT_EQ(store(v), h);
        // Only the last element changes, so a comparison that stopped short of the end would
        // wrongly report equality.
        v[n - 1] ^= 1;
        EXPECT_FALSE(s->equalInts(v.data(), n, h));
        EXPECT_NE(store(v), h);
    }
}

// Random vectors of every shape: lengths around the form boundaries, values
// from narrow ranges up to the int extremes, repeated often enough that
// many are stored twice. Equal vectors must give one handle, different
// vectors different handles, and every handle must give its vector back.
TEST_P(DiscreteStorageTest, RandomIntRoundTrips)
{
    std::mt19937 rng(20240611);
    // An immediate has room for 3 values of 8 bits, 6 of 4 bits, 12 of 2 bits or 23 of 1 bit. Each
    // of these lengths is followed by the next one up, which no longer fits.
    const uint32_t lengths[] = {1, 2, 3, 4, 6, 7, 12, 13, 23, 24, 40, 100};
    // Signed ranges of exactly 1, 2, 4, 8, 16 and 26 bits, with some that go one value beyond on
    // each side. The 64-bit type keeps the width of the full int range from overflowing when it is
    // computed below.
    const int64_t ranges[][2] = {{0, 0},
                                 {-1, 0},
                                 {-2, 1},
                                 {-8, 7},
                                 {-128, 127},
                                 {-129, 128},
                                 {-32768, 32767},
                                 {-32769, 32768},
                                 {-0x2000000, 0x1ffffff},
                                 {-0x2000001, 0x2000000},
                                 {INT_MIN, INT_MAX},
                                 {0, 3}};
    std::map<std::vector<int32_t>, handle_t> seen;
    // The last step in building v overwrites short vectors of narrow ranges, extremes included,
    // with one repeated value. Those values lie in -2..3 and the lengths in 1..4, so only 24 such
    // vectors exist and they recur often.
    for (int round = 0; round < 3000; ++round) {
        const uint32_t n = lengths[rng() % std::size(lengths)];
        const auto& r = ranges[rng() % std::size(ranges)];
        std::uniform_int_distribution<int64_t> value(r[0], r[1]);
        std::vector<int32_t> v(n);
        for (auto& x : v) x = static_cast<int32_t>(value(rng) & 0xffffffff);
        // Extremes at a random place.
        if (rng() % 4 == 0) v[rng() % n] = (rng() % 2) ? INT_MIN : INT_MAX;
        // Small key space so that vectors recur.
        if (r[1] - r[0] <= 3 && n <= 4) v.assign(n, static_cast<int32_t>(value(rng)));

        const handle_t h = store(v);
        // emplace leaves an existing entry alone, so on a repeat it->second is still the handle
        // from the first store.
        auto [it, fresh] = seen.emplace(v, h);
        EXPECT_EQ(it->second, h) << "equal vectors stored under different handles";
        ASSERT_EQ(unpack(h), v);
        EXPECT_EQ(s->getLength(h), n);
        EXPECT_TRUE(s->equalInts(v.data(), n, h));
        std::vector<int32_t> w = v;
        const uint32_t k = static_cast<uint32_t>(rng() % n);
        // Adds 1 to 3 in unsigned arithmetic, so the element always changes and INT_MAX wraps to a
        // negative value instead of overflowing a signed int.
        w[k] = static_cast<int32_t>(static_cast<uint32_t>(w[k]) + 1 + rng() % 3);
        EXPECT_FALSE(s->equalInts(w.data(), n, h));
        // A proper prefix must not match. For n = 1 this compares the empty vector with a handle
        // that is not 0.
        EXPECT_FALSE(s->equalInts(v.data(), n - 1, h));
    }
    // The map above only shows that equal vectors agree on a handle. Turning it round shows the
    // converse: its keys are distinct vectors, so a handle met twice would be shared by different
    // ones.
    std::map<handle_t, std::vector<int32_t>> byHandle;
    for (const auto& [v, h] : seen) {
        auto [it, fresh] = byHandle.emplace(h, v);
        EXPECT_TRUE(fresh) << "two different vectors share one handle";
    }
}

TEST_P(DiscreteStorageTest, RandomPointerRoundTrips)
{
    // More than 65536 records, so that some indices do not fit in 16 bits.
    std::vector<Rec> recs(70000);
    for (size_t i = 0; i < recs.size(); ++i) recs[i] = {static_cast<int32_t>(i), nullptr};
    const RecordArray records = arrayOf(recs);
    std::mt19937 rng(99);
    const uint32_t lengths[] = {1, 2, 3, 4, 6, 7, 12, 13, 23, 24, 60};
    // Indices below 2, 4, 16, 256 and 65536 fill unsigned fields of 1, 2, 4, 8 and 16 bits; 17,
    // 300 and 70000 go past such a limit.
    const uint32_t spans[] = {1, 2, 4, 16, 17, 256, 300, 65536, 70000};
    std::map<std::vector<uint32_t>, handle_t> seen;
    for (int round = 0; round < 3000; ++round) {
        const uint32_t n = lengths[rng() % std::size(lengths)];
        const uint32_t span = spans[rng() % std::size(spans)];
        std::vector<uint32_t> idx(n);
        const int shape = static_cast<int>(rng() % 3);
        uint32_t start = static_cast<uint32_t>(rng() % span);
        for (uint32_t i = 0; i < n; ++i) {
            if (shape == 0) {
                idx[i] = static_cast<uint32_t>(rng() % span);
            } else { // increasing runs: delta coding
                // Shape 1 steps by 0 or 1, shape 2 by 0 to 8, so repeated indices occur as well as
                // rising ones.
                start += static_cast<uint32_t>(rng() % (shape == 1 ? 2 : 9));
                // A run that passes the last record wraps to the first ones, so it is no longer
                // increasing and needs an absolute encoding.
                idx[i] = start % static_cast<uint32_t>(recs.size());
            }
        }
        std::vector<const void*> ptrs(n);
        for (uint32_t i = 0; i < n; ++i) ptrs[i] = &recs[idx[i]];
        // Hashes the indices and not the pointers, so the hash does not depend on where recs was
        // allocated, yet equal pointer vectors still hash alike.
        const uint32_t hash =
            static_cast<uint32_t>(base::murmurHash64A(idx.data(), n * sizeof(uint32_t), 1));
        const handle_t h = s->storePointers(ptrs.data(), n, hash, records);
        auto [it, fresh] = seen.emplace(idx, h);
        EXPECT_EQ(it->second, h);
        EXPECT_EQ(s->storePointers(ptrs.data(), n, hash, records), h);
        std::vector<const void*> back(n + 1, nullptr);
        ASSERT_EQ(s->unpackPointers(back.data(), h, records), n);
        back.resize(n);
        ASSERT_EQ(back, ptrs);
        EXPECT_TRUE(s->equalPointers(ptrs.data(), n, records, h));
        const uint32_t k = static_cast<uint32_t>(rng() % n);
        // Moves one pointer to the next record; the remainder sends record 69999 to 0 and keeps
        // the pointer inside the array.
        ptrs[k] = &recs[(idx[k] + 1) % recs.size()];
        EXPECT_FALSE(s->equalPointers(ptrs.data(), n, records, h));
    }
    // Record indices of the largest array that the single-element form
    // cannot hold go to a block.
    std::vector<char> big(0x400001);
    // With one-byte records the index equals the byte offset, so the last byte has index 0x400000.
    const RecordArray bigRecords{big.data(), 1, 0};
    const void* last = &big.back();
    const handle_t h = s->storePointers(&last, 1, 3, bigRecords);
    const void* back = nullptr;
    EXPECT_EQ(s->unpackPointers(&back, h, bigRecords), 1u);
    EXPECT_EQ(back, last);
}

TEST_P(DiscreteStorageTest, RandomMaskedRoundTrips)
{
    std::mt19937 rng(4242);
    // Lengths on both sides of the 32-bit mask words, so that the last word is sometimes full and
    // sometimes partly used.
    const uint32_t lengths[] = {1, 5, 31, 32, 33, 64, 100};
    for (int round = 0; round < 2000; ++round) {
        const uint32_t n = lengths[rng() % std::size(lengths)];
        std::vector<bool> sel(n);
        // Unselected elements stay 0, because unpackMasked is expected to write zeros there and
        // the whole output is compared with v.
        std::vector<int32_t> v(n, 0);
        const int32_t range = (rng() % 2) ? 3 : 100000;
        const int density = static_cast<int>(rng() % 4);
        for (uint32_t i = 0; i < n; ++i) {
            // Density 0 selects nothing, 1 about a third, 2 about two thirds and 3 everything.
            sel[i] = density == 3 || static_cast<int>(rng() % 3) < density;
            if (sel[i]) v[i] = static_cast<int32_t>(rng() % (2 * range + 1)) - range;
        }
        if (rng() % 5 == 0) v[rng() % n] = 0; // a selected zero here and there
        const std::vector<uint32_t> mask = maskOf(sel);
        const uint32_t words = static_cast<uint32_t>(mask.size());
        // Any value will do as the hash, as long as both stores of this vector pass the same one.
        const uint32_t hash = static_cast<uint32_t>(rng());
        const handle_t h = s->storeMasked(v.data(), n, mask.data(), words, hash);
        EXPECT_EQ(s->storeMasked(v.data(), n, mask.data(), words, hash), h);

        uint32_t selected = 0;
        for (bool b : sel) selected += b;
        if (selected == 0) {
            EXPECT_EQ(h, 0u);
        }
        EXPECT_EQ(s->getLength(h), selected);
        // Starts from 77, which makes a position that unpackMasked failed to write show up in the
        // comparison.
        std::vector<int32_t> back(n, 77);
        EXPECT_EQ(s->unpackMasked(back.data(), n, h, mask.data()), selected);
        EXPECT_EQ(back, v);
        EXPECT_TRUE(s->equalMasked(v.data(), n, h, mask.data(), words));
        if (selected != 0) {
            // Searches from a random position, wrapping at the end, for a selected element. It
            // ends because at least one is selected; changing an unselected one would not be a
            // difference in the stored vector.
            uint32_t k = static_cast<uint32_t>(rng() % n);
            while (!sel[k]) k = (k + 1) % n;
            v[k] += 1;
            EXPECT_FALSE(s->equalMasked(v.data(), n, h, mask.data(), words));
        }
    }
}

// Mask bits beyond the vector select nothing: nothing is read past its end.
TEST_P(DiscreteStorageTest, MaskBitsBeyondTheVectorAreIgnored)
{
    std::vector<int32_t> v = {4, 0, 9};
    // The low four bits are 0101, so element 1 is unselected. Bits from 4 up and the whole second
    // word lie beyond the three elements.
    const uint32_t mask[2] = {0xfffffff5u, 0xffffffffu}; // bits 0 and 2, then junk
    const handle_t h = s->storeMasked(v.data(), 3, mask, 2, 17);
    EXPECT_EQ(s->getLength(h), 2u);
    std::vector<int32_t> back(3, -1);
    EXPECT_EQ(s->unpackMasked(back.data(), 3, h, mask), 2u);
    EXPECT_EQ(back, v);
    EXPECT_TRUE(s->equalMasked(v.data(), 3, h, mask, 2));
    // A mask shorter than the vector selects nothing beyond its last word.
    std::vector<int32_t> w(40, 0);
    w[3] = 8;
    // One word covers elements 0 to 31, so elements 32 to 39 have no mask bit at all and count as
    // unselected.
    const uint32_t shortMask[1] = {1u << 3};
    EXPECT_EQ(s->getLength(s->storeMasked(w.data(), 40, shortMask, 1, 5)), 1u);
}

TEST_P(DiscreteStorageTest, MaskedNothingSelected)
{
    std::vector<int32_t> v(10, 0);
    const uint32_t mask = 0;
    EXPECT_EQ(s->storeMasked(v.data(), 10, &mask, 1, 1), 0u);
    // Filled with 5 because even the null handle must clear the output to zeros.
    std::vector<int32_t> back(10, 5);
    EXPECT_EQ(s->unpackMasked(back.data(), 10, 0, &mask), 0u);
    EXPECT_EQ(back, v);
    EXPECT_TRUE(s->equalMasked(v.data(), 10, 0, &mask, 1));
}

// Record indices come from a shift where the record size is a power of two
// and from a division otherwise: both give the index of every record.
TEST(RecordArrayIndex, EveryRecordSizeGivesBackTheIndex)
{
    // Sized for the largest record, 48 bytes, so that index 69999 lies inside the memory for every
    // size tried.
    std::vector<char> memory(48 * 70000);
    for (const uint32_t size : {1u, 8u, 16u, 24u, 32u, 48u}) {
        const RecordArray records{memory.data(), size, 0};
        for (const uint32_t k : {0u, 1u, 2u, 7u, 1000u, 69999u}) {
            const void* record = memory.data() + size_t(k) * size;
            EXPECT_EQ(records.indexOf(record), k) << "records of " << size << " bytes";
            EXPECT_EQ(records.at(k), record);
        }
    }
}

TEST_P(DiscreteStorageTest, RecordChains)
{
    // Chains 0 -> 3 -> 4 and 1 -> 2 (keys are the positions in the output).
    std::vector<Rec> recs(5);
    // Keys 10 to 14 differ from the record indices 0 to 4, so output placed by index instead of by
    // key would be noticed.
    for (int i = 0; i < 5; ++i) recs[i] = {10 + i, nullptr};
    recs[0].link = &recs[3];
    recs[3].link = &recs[4];
    recs[1].link = &recs[2];
    const RecordArray records = arrayOf(recs);
    // Only the two chain heads are stored; the other three records can be reached only by
    // following link until it is null.
    const void* ptrs[] = {&recs[1], &recs[0]};
    const handle_t h = s->storePointers(ptrs, 2, 3, records);
    std::vector<const void*> out(15, nullptr);
    s->unpackRecordChains(out.data(), records, h);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[10 + i], &recs[i]) << i;
    std::vector<const void*> none(15, nullptr);
    s->unpackRecordChains(none.data(), records, 0);
    EXPECT_EQ(none, std::vector<const void*>(15, nullptr));
}

// Vectors of one bucket (a constant hash) and the doubling of the table.
TEST_P(DiscreteStorageTest, CollisionsAndGrowth)
{
    auto* table = static_cast<CopyIntStorage*>(s.get());
    std::vector<handle_t> handles;
    // With one hash for all, the lookup has to tell the vectors apart by their contents.
    for (int32_t k = 0; k < 300; ++k) {
        const int32_t v[2] = {k, k * 1000};
        handles.push_back(s->storeInts(v, 2, 0xabcd0000u));
    }
    for (int32_t k = 0; k < 300; ++k) {
        const int32_t v[2] = {k, k * 1000};
        EXPECT_EQ(s->storeInts(v, 2, 0xabcd0000u), handles[k]);
    }

    // Growth shift 0: the table doubles when the entries exceed the mask.
    base::ref<DiscreteStorage> g = DiscreteStorage::create(allocator.get(), 0, GetParam());
    auto* gt = static_cast<CopyIntStorage*>(g.get());
    std::vector<std::pair<std::vector<int32_t>, handle_t>> stored;
    // 1 << 20 needs more than 16 bits, so four such values never fit in a handle, and k makes each
    // vector new. Every round therefore adds exactly one entry under both variants.
    for (int32_t k = 0; gt->size() < 65536; ++k) {
        std::vector<int32_t> v = {k, -k, 1 << 20, k ^ 0x5555};
        const handle_t h = g->storeInts(v.data(), 4, hashOf(v));
        // 65535 entries do not yet exceed the mask 0xffff; the next one does, and the mask becomes
        // 0x1ffff.
        if (gt->size() == 65535) {
            EXPECT_EQ(gt->bucketMask(), 0xffffu);
        }
        if (k % 97 == 0) stored.emplace_back(v, h);
    }
    EXPECT_EQ(gt->bucketMask(), 0x1ffffu);
    // The lookups that follow start while the table still reports growth, so entries must be found
    // in that state too.
    EXPECT_TRUE(gt->isGrowing());
    for (const auto& [v, h] : stored) EXPECT_EQ(g->storeInts(v.data(), 4, hashOf(v)), h);
    (void)table;
}

TEST_P(DiscreteStorageTest, ClearForgetsEverything)
{
    auto* table = static_cast<CopyIntStorage*>(s.get());
    // Seven values of up to 700 are too many for an immediate, so both variants make a table entry
    // and size() becomes 1.
    const std::vector<int32_t> v = {100, 200, 300, 400, 500, 600, 700};
    const handle_t h = store(v);
    EXPECT_EQ(table->size(), 1u);
    s->clear();
    EXPECT_EQ(table->size(), 0u);
    // The old handle still reads (the memory stays with the allocator), but
    // the vector is stored anew.
    EXPECT_EQ(unpack(h), v);
    const handle_t again = store(v);
    EXPECT_NE(again, h);
    EXPECT_EQ(store(v), again);
    s->release(again);
    EXPECT_EQ(unpack(again), v);
}

// The parameter is the storage type handed to create, and the generator turns it into a readable
// test name.
INSTANTIATE_TEST_SUITE_P(Variants, DiscreteStorageTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Copy" : "Compress"; });

// ---- Exact layouts ------------------------------------------------------------

class CompressLayoutTest : public ::testing::Test {
protected:
    base::ref<base::DataAllocator> allocator{new base::DataAllocator()};
    CompressIntStorage s{allocator.get(), 0};

    // The default hash has a zero low half, so the count and form bits of a header can be compared
    // without hash bits mixed in.
    handle_t store(const std::vector<int32_t>& v, uint32_t hash = 0x12340000u)
    {
        return s.storeInts(v.data(), static_cast<uint32_t>(v.size()), hash);
    }
    // Valid only for a block handle, which is the address of its header word. An immediate is not
    // an address and must not be passed here.
    static uint32_t headerOf(handle_t h) { return *reinterpret_cast<const uint32_t*>(h); }
};

TEST_F(CompressLayoutTest, HandlesInTheHandle)
{
    // The two low bits are the tag. Tag 1 is a run of equal values: the count starts at bit 2 and
    // bit 31 is set for -1. Tag 2 is packed: bits 2 and 3 choose fields of 1, 2, 4 or 8 bits, the
    // count starts at bit 4, and the fields start at bit 9, 8, 7 or 6. A single value sits above
    // 0xe with a zero count: 5 gives (5 << 6) | 0xe = 0x14e.
    const struct {
        std::vector<int32_t> v;
        handle_t handle;
    } cases[] = {
        {std::vector<int32_t>(100, 0), (100u << 2) | 1},
        {std::vector<int32_t>(100, -1), (100u << 2) | 0x80000000u | 1},
        {{0}, 5},
        {{5}, 0x14e},
        {{-3}, 0xffffffffffffff4eull},
        {{0x1ffffff}, (0x1ffffffull << 6) | 0xe},
        {{-0x2000000}, 0xffffffff8000000eull},
        {{-1, 0, -1}, (3u << 4) | 2 | (1u << 9) | (1u << 11)},
        {{1, -2}, (2u << 4) | 6 | (1u << 8) | (2u << 10)},
        {{7, -8, 3, 0, 1, 2},
         (6u << 4) | 0xa | (7u << 7) | (8u << 11) | (3u << 15) | (1u << 23) | (2u << 27)},
        {{127, -128, 5}, (3u << 4) | 0xe | (127u << 6) | (128u << 14) | (5u << 22)},
        {std::vector<int32_t>(23, -1), 0}, // uniform, checked below
    };
    for (const auto& c : cases) {
        const handle_t h = store(c.v);
        // No non-empty vector has handle 0, so 0 can mark a case where only the round trip is
        // checked.
        if (c.handle != 0) {
            EXPECT_EQ(h, c.handle) << std::hex << h;
        }
        std::vector<int32_t> back(c.v.size());
        EXPECT_EQ(s.unpackInts(back.data(), h), c.v.size());
        EXPECT_EQ(back, c.v);
        EXPECT_EQ(s.size(), 0u) << "nothing is stored for short vectors";
    }
    // 23 mixed 0/-1 values fill a 1-bit immediate up to bit 31.
    std::vector<int32_t> mixed(23, 0);
    // Element 22 lands on bit 9 + 22 = 31, the last one available, and keeps the vector from being
    // a uniform run.
    mixed[22] = -1;
    EXPECT_EQ(store(mixed), (23u << 4) | 2 | (1u << 31));
}

TEST_F(CompressLayoutTest, BlockForms)
{
    // In a block header the count starts at bit 5 and the low three bits hold 1 to 5 for fields of
    // 2, 4, 8, 16 or 32 bits. Seven 7s need 4-bit fields, hence (7 << 5) | 2. A low of 0 marks a
    // case that stays in the handle.
    const struct {
        std::vector<int32_t> v;
        uint32_t low; // low 16 header bits
    } cases[] = {
        {std::vector<int32_t>(24, 1), (24u << 5) | 1}, // -2..1: 2-bit fields
        {std::vector<int32_t>(13, 1), (13u << 5) | 1}, // too many for a 2-bit immediate
        {std::vector<int32_t>(7, 7), (7u << 5) | 2},
        {std::vector<int32_t>(4, 127), (4u << 5) | 3},
        {{128}, 0}, // single element
        {{32767, -32768}, (2u << 5) | 4},
        {{32768, 0}, (2u << 5) | 5},
        {{0x2000000}, (1u << 5) | 5},
        {{INT_MIN}, (1u << 5) | 5},
    };
    for (const auto& c : cases) {
        const handle_t h = store(c.v);
        std::vector<int32_t> back(c.v.size());
        EXPECT_EQ(s.unpackInts(back.data(), h), c.v.size());
        EXPECT_EQ(back, c.v);
        if (c.low == 0) {
            EXPECT_NE(h & 3, 0u) << "expected an immediate";
            continue;
        }
        // Blocks are aligned to eight bytes, which leaves the low bits clear and tells their
        // handles from tagged immediates.
        ASSERT_EQ(h & 7, 0u);
        EXPECT_EQ(headerOf(h), 0x12340000u | c.low) << std::hex << headerOf(h);
    }

    // Fields packed from bit 0 up: 24 values -2..1 in 2-bit fields.
    std::vector<int32_t> v(24);
    for (int i = 0; i < 24; ++i) v[i] = (i % 4) - 2;
    const uint32_t* p = reinterpret_cast<const uint32_t*>(store(v));
    EXPECT_EQ(p[0] & 0xffff, (24u << 5) | 1);
    // As 2-bit patterns the values are 2, 3, 0 and 1, so one byte is 2 + (3 << 2) + (0 << 4) + (1
    // << 6) = 0x4e. The 24 fields take 48 bits, which leaves the upper half of p[2] zero.
    EXPECT_EQ(p[1], 0x4e4e4e4eu); // fields 2, 3, 0, 1 = -2, -1, 0, 1
    EXPECT_EQ(p[2], 0x00004e4eu);
}

TEST_F(CompressLayoutTest, LongCountForm)
{
    std::vector<int32_t> v(2048, 0);
    v[5] = 3;
    const uint32_t* p = reinterpret_cast<const uint32_t*>(store(v));
    EXPECT_EQ(p[0] & 0xffff, 8u | 2u); // long flag, 4-bit fields
    EXPECT_EQ(p[1], 2048u);
    // The long form puts the count in p[1], so the data begins one word later, at p[2]. Element 5
    // starts at bit 5 * 4 = 20.
    EXPECT_EQ(p[2], 3u << 20);
    v.resize(2047);
    p = reinterpret_cast<const uint32_t*>(store(v));
    // 2047 is the largest count that fits in the 11 header bits from 5 to 15, so the data moves
    // back to p[1].
    EXPECT_EQ(p[0] & 0xffff, (2047u << 5) | 2u);
    EXPECT_EQ(p[1], 3u << 20);
}

TEST_F(CompressLayoutTest, PointerForms)
{
    std::vector<Rec> recs(300);
    const RecordArray records = arrayOf(recs);
    // The pointer vector dies when the lambda returns, which is fine because the form holds record
    // indices and not the pointers.
    auto storeIdx = [&](const std::vector<uint32_t>& idx) {
        std::vector<const void*> ptrs;
        for (uint32_t k : idx) ptrs.push_back(&recs[k]);
        return s.storePointers(ptrs.data(), static_cast<uint32_t>(ptrs.size()), 0x55550000u,
                               records);
    };
    // Increasing indices: deltas 5, 1, 1 in a tag-3 immediate of 4-bit fields.
    EXPECT_EQ(storeIdx({5, 6, 7}), (3u << 4) | 0xb | (5u << 7) | (1u << 11) | (1u << 15));
    // Decreasing: absolute.
    EXPECT_EQ(storeIdx({7, 6, 5}), (3u << 4) | 0xa | (7u << 7) | (6u << 11) | (5u << 15));
    EXPECT_EQ(storeIdx({9}), (9u << 6) | 0xe);
    EXPECT_EQ(storeIdx({0, 1, 1, 0}), (4u << 4) | 2 | (1u << 10) | (1u << 11));
    // The deltas are 0, 1, 1, 1 and fit 1-bit fields, where the absolute index 3 would not. The
    // first field, at bit 9, is 0.
    EXPECT_EQ(storeIdx({0, 1, 2, 3}), (4u << 4) | 3 | (1u << 10) | (1u << 11) | (1u << 12));
    // Indices are unsigned, so 200 fits an 8-bit field although it would not as a signed integer.
    EXPECT_EQ(storeIdx({200, 1}), (2u << 4) | 0xe | (200u << 6) | (1u << 14));
    EXPECT_EQ(s.size(), 0u);

    // Blocks: absolute 16-bit... here 9-bit values: g = 4; deltas of 2: g = 1.
    const uint32_t* p = reinterpret_cast<const uint32_t*>(storeIdx({256, 2, 3}));
    // 256 is one too large for 8 bits, and the drop to 2 rules out deltas, so this is the absolute
    // 16-bit form, two indices to a word.
    EXPECT_EQ(p[0], 0x55550000u | (3u << 5) | 4);
    EXPECT_EQ(p[1], 256u | (2u << 16));
    EXPECT_EQ(p[2], 3u);
    std::vector<uint32_t> run;
    for (uint32_t k = 0; k < 30; ++k) run.push_back(100 + 2 * k);
    p = reinterpret_cast<const uint32_t*>(storeIdx(run));
    // Bit 4 (0x10) marks deltas. The first delta is the start index itself, so 100 sets the field
    // width for the whole run even though the others are only 2.
    EXPECT_EQ(p[0], 0x55550000u | (30u << 5) | 0x10 | 3); // delta, 8-bit (first delta 100)
    EXPECT_EQ(p[1] & 0xffff, 100u | (2u << 8));
}

} // namespace
