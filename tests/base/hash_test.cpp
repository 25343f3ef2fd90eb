/*
 * Checks the 64-bit hash and the two routines that double a bucket array. The hash is compared
 * with fixed values, with one case computed step by step, and with a byte-wise second
 * implementation over many lengths and alignments. The rehash tests build chains by hand in 0x8000
 * buckets, double the array, and then walk the cells to confirm that entries sit where the wider
 * mask puts them and that none is lost. The zone variant also verifies the back links. Fixed
 * generator seeds make the runs repeatable.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Expected values worked out from the algorithm as written (multiply before
// the XOR, first finalisation shift 45) by a separate script, not by this
// code.
struct HashCase {
    const char* bytes;
    // Given separately because the bytes are data, not text: the literal's terminating zero is not
    // part of the input.
    size_t length;
    uint32_t seed;
    uint64_t expected;
};

// Lengths 1 to 7 exercise the tail alone, 8 and 16 whole words alone, and 9 and 23 both together.
// For the empty input with seed 1, h starts as 1, the first shift changes nothing, the
// multiplication gives 0xc6a4a7935bd1e995, and XOR with that value shifted right by 47 (0x18d49)
// gives 0xc6a4a7935bd064dc.
const HashCase HASH_CASES[] = {
    {"", 0, 0x0u, 0x0000000000000000ULL},
    {"", 0, 0x1u, 0xc6a4a7935bd064dcULL},
    {"\x01", 1, 0x0u, 0x8dc87f6172033894ULL},
    {"\x01\x02", 2, 0x0u, 0x262fcec553a69498ULL},
    {"\x01\x02\x03", 3, 0x0u, 0x0d12f661bbe2785eULL},
    {"\x01\x02\x03\x04", 4, 0x0u, 0x4c8ed037a43c9179ULL},
    {"\x01\x02\x03\x04\x05", 5, 0x0u, 0xd0024ff0b807c48eULL},
    {"\x01\x02\x03\x04\x05\x06", 6, 0x0u, 0x88b577f58de14c0bULL},
    {"\x01\x02\x03\x04\x05\x06\x07", 7, 0x0u, 0x1a531e8392311a93ULL},
    {"\x01\x02\x03\x04\x05\x06\x07\x08", 8, 0x0u, 0xe7463398efce0d19ULL},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9, 0x0u, 0x489271cd8ffd284aULL},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16, 0x0u,
     0xa9a03ca60988114cULL},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
     "\x17",
     23, 0x7u, 0x1f34250fb0e5274dULL},
    {"abcdefgh", 8, 0x9747b28cu, 0x18bc0b8c34e25512ULL},
    {"Kelmir zones", 12, 0xffffffffu, 0x62f8ba57b4eb3248ULL},
};

TEST(MurmurHash64A, MatchesValuesWorkedOutFromTheAlgorithm)
{
    for (const HashCase& c : HASH_CASES) {
        EXPECT_EQ(base::murmurHash64A(c.bytes, c.length, c.seed), c.expected)
            << "length " << c.length << " seed " << c.seed;
    }
}

TEST(MurmurHash64A, OneByteWorkedByHand)
{
    // len 1, seed 0: h = 1*m; the tail t = 1 gives h = (m*m) ^ 1; then the
    // finalisation.
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    uint64_t h = (m * m) ^ 1;
    h ^= h >> 45;
    h *= m;
    h ^= h >> 47;
    EXPECT_EQ(base::murmurHash64A("\x01", 1, 0), h);
}

// A second, deliberately plain formulation: byte-wise little-endian
// assembly, no memcpy, no word loads.
uint64_t referenceHash(const unsigned char* data, size_t len, uint32_t seed)
{
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    // The seed is widened to 64 bits, so it alters only the low half of the starting value.
    // Products wrap modulo 2^64, which is well defined for unsigned types.
    uint64_t h = seed ^ (len * m);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t k = 0;
        // The cast has to precede the shift: a byte would otherwise be promoted to int, too narrow
        // for shifts of up to 56.
        for (int b = 0; b < 8; ++b) k |= static_cast<uint64_t>(data[i + b]) << (8 * b);
        k *= m;
        k ^= k >> 47;
        k *= m;
        h = (h * m) ^ k;
    }
    // A length that is a multiple of 8 skips this block, including its multiplication. For 23
    // bytes the loop stops at i = 16 and leaves 7 bytes here.
    if (i < len) {
        uint64_t t = 0;
        // The tail is assembled in the same byte order as a word, with the absent high bytes as
        // zero: 01 02 03 becomes 0x030201.
        for (size_t b = 0; i + b < len; ++b) t |= static_cast<uint64_t>(data[i + b]) << (8 * b);
        h = (h * m) ^ t;
    }
    h ^= h >> 45;
    h *= m;
    h ^= h >> 47;
    return h;
}

TEST(MurmurHash64A, AgreesWithPlainFormulationAtEveryLengthAndAlignment)
{
    std::mt19937 rng(12345);
    std::vector<unsigned char> buffer(80);
    for (auto& b : buffer) b = static_cast<unsigned char>(rng());
    // Offsets 0 to 7 cover the possible positions within an 8-byte word. Offset plus length stops
    // at 72, inside the 80-byte buffer.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t len = 0; len + offset <= 72; ++len) {
            const uint32_t seed = rng();
            ASSERT_EQ(base::murmurHash64A(buffer.data() + offset, len, seed),
                      referenceHash(buffer.data() + offset, len, seed))
                << "offset " << offset << " length " << len;
        }
    }
}

// Entry layouts as the storages and the intern table use them.
struct PlainEntry {
    PlainEntry* next;
    uint32_t hashWord;
};

struct ZoneEntry {
    ZoneEntry* next;
    // Address of the pointer that leads to this entry: the bucket cell for the first in a chain,
    // otherwise the predecessor's next field. It has to be rewritten whenever either of them
    // changes.
    ZoneEntry** prevLink;
    uint32_t hashWord;
};

TEST(RehashBuckets, SplitsEveryChainByTheNextHashBit)
{
    uint32_t mask = 0x7fff;
    PlainEntry** buckets = base::newBucketArray<PlainEntry>(mask + 1);
    // The chains hold addresses into this vector, so it must not be resized once linking starts.
    // The vector owns the entries; the bucket array only links them.
    std::vector<PlainEntry> entries(3000);
    std::mt19937 rng(7);
    for (auto& e : entries) {
        e.hashWord = rng();
        PlainEntry*& head = buckets[e.hashWord & mask];
        e.next = head;
        head = &e;
    }
    // The mask grows from 0x7fff to 0xffff, so bit 15 decides the new cell: a hash ending in
    // 0x8005 moves from bucket 0x0005 to 0x8005, while one ending in 0x0005 stays.
    base::rehashBuckets(buckets, mask);
    ASSERT_EQ(mask, 0xffffu);

    size_t seen = 0;
    for (uint32_t i = 0; i <= mask; ++i) {
        for (PlainEntry* e = buckets[i]; e != nullptr; e = e->next) {
            EXPECT_EQ(e->hashWord & mask, i);
            ++seen;
        }
    }
    // The position check alone would not notice an entry dropped during the split; the count does.
    EXPECT_EQ(seen, entries.size());
    base::deleteBucketArray(buckets);
}

TEST(RehashZoneBuckets, RewritesThePreviousLinks)
{
    uint32_t mask = 0x7fff;
    ZoneEntry** buckets = base::newBucketArray<ZoneEntry>(mask + 1);
    std::vector<ZoneEntry> entries(3000);
    std::mt19937 rng(11);
    for (size_t n = 0; n < entries.size(); ++n) {
        ZoneEntry& e = entries[n];
        // Crowd a few buckets so that chains are long.
        e.hashWord = (n % 3 == 0) ? ((rng() & 0xffff0000u) | 5u) : rng();
        // Insertion is at the head. The new entry takes over the cell's old chain, and the old
        // first entry's prevLink must then move from the cell to the new entry's next field. The
        // crowded hashes end in 0x0005, so they share bucket 5 before and after the doubling.
        ZoneEntry** cell = &buckets[e.hashWord & mask];
        e.next = *cell;
        e.prevLink = cell;
        if (e.next) e.next->prevLink = &e.next;
        *cell = &e;
    }
    base::rehashZoneBuckets(buckets, mask);
    ASSERT_EQ(mask, 0xffffu);

    size_t seen = 0;
    for (uint32_t i = 0; i <= mask; ++i) {
        // Follows the walk one pointer behind: first the cell, then the next field of the entry
        // just visited, which is exactly what prevLink has to hold.
        ZoneEntry** expectedLink = &buckets[i];
        for (ZoneEntry* e = buckets[i]; e != nullptr; e = e->next) {
            EXPECT_EQ(e->hashWord & mask, i);
            EXPECT_EQ(e->prevLink, expectedLink);
            EXPECT_EQ(*e->prevLink, e);
            expectedLink = &e->next;
            ++seen;
        }
    }
    EXPECT_EQ(seen, entries.size());
    base::deleteBucketArray(buckets);
}

} // namespace
