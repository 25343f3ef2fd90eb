#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace base {

// 64-bit hash of a byte buffer. This is the program's one hash function:
// zones, federations and state vectors are all keyed with it, so its exact
// value matters (stored tables and tests depend on it). Callers use the low
// 32 bits.
uint64_t murmurHash64A(const void* key, size_t len, uint32_t seed) noexcept;

// Doubling of a hash-bucket array.
//
// The arrays are plain arrays of chain heads, allocated with newBucketArray
// and released with deleteBucketArray. An entry starts with its `next`
// pointer; the 32-bit word that follows the entry's link pointers holds the
// entry's hash bits, the bucket's bit k at bit k + splitShift (bit
// `(mask + 1) << splitShift` decides whether an entry stays in bucket i or
// moves to i + mask + 1):
//
//   rehashBuckets:      { Entry* next; uint32_t hashWord; ... }
//   rehashZoneBuckets:  { Entry* next; Entry** prevLink; uint32_t hashWord; ... }
//
// prevLink is the address of the pointer that points at the entry (a bucket
// cell or the previous entry's `next`, which is the entry's own address).
// On return `buckets` holds the new array (the old one is freed) and `mask`
// is 2 * mask + 1. Entries are relinked at the head of their new bucket.
void rehashBuckets(void**& buckets, uint32_t& mask, uint32_t splitShift = 0);
void rehashZoneBuckets(void**& buckets, uint32_t& mask);

template <class Entry>
void rehashBuckets(Entry**& buckets, uint32_t& mask, uint32_t splitShift = 0)
{
    void** raw = reinterpret_cast<void**>(buckets);
    rehashBuckets(raw, mask, splitShift);
    buckets = reinterpret_cast<Entry**>(raw);
}

template <class Entry>
void rehashZoneBuckets(Entry**& buckets, uint32_t& mask)
{
    void** raw = reinterpret_cast<void**>(buckets);
    rehashZoneBuckets(raw, mask);
    buckets = reinterpret_cast<Entry**>(raw);
}

// Asks for huge pages on the whole huge pages inside a block that is read
// at random (chain heads, pooled entries): on small pages nearly every such
// read of a large block also misses the TLB. Best called before the block is
// first written. The block stays an ordinary allocation.
void adviseHugePages(void* block, size_t bytes) noexcept;

// Gives the pages of the heap's free blocks back to the system, where the
// heap allows it. A store whose arrays grow by reallocation leaves the
// blocks they outgrew in the heap, scattered between live ones and so never
// returned on their own; their pages are counted as resident until the
// heap reuses them.
void releaseFreeHeapPages() noexcept;

// A zeroed array of `count` chain heads (throws std::bad_alloc).
template <class Entry = void>
Entry** newBucketArray(size_t count)
{
    void* p = std::calloc(count, sizeof(void*));
    if (p == nullptr) throw std::bad_alloc();
    adviseHugePages(p, count * sizeof(void*));
    return static_cast<Entry**>(p);
}

template <class Entry>
void deleteBucketArray(Entry** buckets) noexcept
{
    std::free(buckets);
}

} // namespace base
