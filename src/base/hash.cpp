/*
 * Hashes byte ranges, doubles the bucket arrays of chained hash tables, and gives the system
 * advice about memory. Growing a table relinks the existing entries without copying them, reading
 * their links and hash word at fixed offsets so that several entry types can share the code. The
 * bucket count must be a power of two, with mask one below it.
 */
#include "base/hash.h"

#include <bit>
#include <cstring>

#include <sys/mman.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace base {

namespace {

constexpr uint64_t M = 0xc6a4a7935bd1e995ULL;

// Copying allows unaligned input, and the byte swap makes the same bytes hash alike on machines of
// either byte order.
inline uint64_t loadLittleEndian64(const unsigned char* p) noexcept
{
    uint64_t k;
    std::memcpy(&k, p, sizeof k);
    if constexpr (std::endian::native == std::endian::big) k = __builtin_bswap64(k);
    return k;
}

} // namespace

uint64_t murmurHash64A(const void* key, size_t len, uint32_t seed) noexcept
{
    const auto* data = static_cast<const unsigned char*>(key);
    uint64_t h = static_cast<uint64_t>(seed) ^ (static_cast<uint64_t>(len) * M);

    const size_t blocks = len / 8;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k = loadLittleEndian64(data + 8 * i);
        k *= M;
        k ^= k >> 47;
        k *= M;
        h = (h * M) ^ k;
    }

    const size_t rest = len & 7;
    if (rest != 0) {
        const unsigned char* tail = data + 8 * blocks;
        uint64_t t = 0;
        // Gathers the last bytes with the first one lowest. A key of 11 bytes has one full block
        // and 3 tail bytes, giving tail[2] << 16 | tail[1] << 8 | tail[0].
        for (size_t i = rest; i-- > 0;) t = (t << 8) | tail[i];
        h = (h * M) ^ t;
    }

    h ^= h >> 45;
    h *= M;
    h ^= h >> 47;
    return h;
}

namespace {

// Entries are reached through raw memory: the callers' entry types differ
// (zone blocks, zone storage entries, discrete storage entries) but share the
// layout documented in the header.
inline void* loadPointer(const void* at) noexcept
{
    void* p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

inline void storePointer(void* at, const void* value) noexcept
{
    std::memcpy(at, &value, sizeof value);
}

inline uint32_t loadWord(const void* at) noexcept
{
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

// One more bit of the hash word decides whether an entry stays in bucket i or moves to i +
// oldCount. With 8 buckets and no shift the split bit is 8, so in bucket 5 the word 5 stays and
// the word 13 moves to bucket 13. This holds if entries were placed by the bits of the word just
// below the split bit.
template <bool WithPrevLink>
void rehash(void**& buckets, uint32_t& mask, uint32_t splitShift)
{
    constexpr size_t wordOffset = (WithPrevLink ? 2 : 1) * sizeof(void*);
    const uint64_t oldCount = static_cast<uint64_t>(mask) + 1;
    const uint32_t splitBit = static_cast<uint32_t>(oldCount << splitShift);
    // Allocated before an entry is touched, so a throw here leaves the old table intact. The new
    // cells must start out null, since they are read as list heads.
    void** fresh = newBucketArray(2 * oldCount);

    for (uint64_t i = 0; i < oldCount; ++i) {
        void* entry = buckets[i];
        while (entry != nullptr) {
            // Must be read before the entry is linked into its new chain, which overwrites this
            // field.
            void* next = loadPointer(entry);
            const uint32_t word = loadWord(static_cast<char*>(entry) + wordOffset);
            void** cell = &fresh[(word & splitBit) ? i + oldCount : i];
            void* head = *cell;
            storePointer(entry, head);
            if constexpr (WithPrevLink) {
                // The second link holds the address of the pointer that leads to the entry, here
                // the bucket cell, as the entry goes in at the front.
                storePointer(static_cast<char*>(entry) + sizeof(void*), cell);
                // The old head's `next` field is its first word, so the
                // address of the entry is the address of that field.
                if (head != nullptr) storePointer(static_cast<char*>(head) + sizeof(void*), entry);
            }
            *cell = entry;
            entry = next;
        }
    }

    deleteBucketArray(buckets);
    buckets = fresh;
    mask = 2 * mask + 1;
}

} // namespace

void rehashBuckets(void**& buckets, uint32_t& mask, uint32_t splitShift)
{
    rehash<false>(buckets, mask, splitShift);
}

void rehashZoneBuckets(void**& buckets, uint32_t& mask) { rehash<true>(buckets, mask, 0); }

void adviseHugePages(void* block, size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t HUGE_PAGE = uintptr_t(1) << 21;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Rounds inward to 2 MiB boundaries, so memory beside the block is not affected. A 32 MiB
    // block starting at 1 MiB is advised from 2 MiB to 32 MiB.
    const uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    // Advice only: where it is refused the pages stay small.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

void releaseFreeHeapPages() noexcept
{
#ifdef __GLIBC__
    // Asks glibc to return free heap memory to the system; with other C libraries the function
    // does nothing.
    malloc_trim(0);
#endif
}

} // namespace base
