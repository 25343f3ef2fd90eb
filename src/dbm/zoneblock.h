#pragma once

// Zone blocks and the process-wide pools behind zones and federations.
//
// A zoneblock_t is one allocation: a small header followed by the dim x dim
// matrix. Blocks are reference counted by the zone handles (zone_t) and the
// federation member nodes that hold them, recycled on per-dimension free
// lists, and may be hash-consed in the intern table so that equal zones share
// one block.
//
// The pools and the table are plain globals of one thread. They need no
// dynamic initialisation and are never torn down: a static handle that is
// released after main has returned still finds them intact, and the process
// reclaims their memory at exit.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbm/constraints.h"

namespace dbm {

class zone_t;

struct zoneblock_t {
    // Next block in the intern chain or on the free list.
    zoneblock_t* next;
    // While linked in the intern table: the pointer that points at this block.
    zoneblock_t** prevLink;
    // Bits 0-14 dimension, 15-30 the same bits of the block's hash (valid
    // once interned, kept when unlinked), bit 31 linked in the intern table.
    uint32_t info;
    // Handles and member nodes that hold the block.
    uint32_t refCount;
    // dim * dim bounds follow the header.

    static constexpr uint32_t DIM_MASK = 0x7fff;
    static constexpr uint32_t HASH_MASK = 0x7fff8000;
    static constexpr uint32_t LINKED = 0x80000000u;
    static constexpr uint32_t MAX_DIM = DIM_MASK;

    bound_t* matrix() noexcept { return reinterpret_cast<bound_t*>(this + 1); }
    const bound_t* matrix() const noexcept { return reinterpret_cast<const bound_t*>(this + 1); }
    uint32_t dim() const noexcept { return info & DIM_MASK; }
    bool isLinked() const noexcept { return (info & LINKED) != 0; }

    // Takes the block out of the intern table (no-op when not linked). Every
    // writer of a block's matrix calls this first, so that a linked block
    // always matches its hash.
    void unlink() noexcept;

    // Drops one reference; the last one destroys the block.
    void release() noexcept
    {
        if (--refCount == 0) destroy(this);
    }

    // For a block whose count has reached 0: unlinks it and returns it to
    // the pool.
    static void destroy(zoneblock_t* block) noexcept;
};

static_assert(sizeof(zoneblock_t) == 24, "the matrix follows a 24-byte header");
static_assert(alignof(zoneblock_t) >= alignof(bound_t));

// Copies n bounds; small matrices with a plain loop, larger ones with memcpy.
inline void copyMatrix(bound_t* __restrict dst, const bound_t* __restrict src, size_t n) noexcept
{
    if (n < 180) {
        for (size_t k = 0; k < n; ++k) dst[k] = src[k];
    } else {
        std::memcpy(dst, src, n * sizeof(bound_t));
    }
}

inline bool equalMatrices(const bound_t* a, const bound_t* b, size_t n) noexcept
{
    return a == b || std::memcmp(a, b, n * sizeof(bound_t)) == 0;
}

// Recycles zone blocks on free lists indexed by dimension.
struct ZoneBlockPool {
    zoneblock_t** freeLists; // heads, indexed by dimension
    uint32_t capacity;       // number of heads (0 until the first free)
    zoneblock_t* unit;       // the shared dimension-1 zone {<= 0}, one reference held here

    // A block with room for dim * dim bounds; the caller sets the header.
    zoneblock_t* allocate(uint32_t dim);
    // Back to its dimension's free list; the block is not linked.
    void deallocate(zoneblock_t* block);
    // Frees every pooled block.
    void releaseAll() noexcept;
    // The interned dimension-1 zone, created on first use. The pool keeps its
    // own reference; callers that keep the block add theirs.
    zoneblock_t* unitBlock() { return unit != nullptr ? unit : makeUnit(); }
    // Number of blocks on the free list of one dimension (diagnostics).
    size_t freeCount(uint32_t dim) const noexcept;

private:
    zoneblock_t* makeUnit();
};

// The hash-consing table of zone blocks.
struct ZoneInternTable {
    uint64_t count;        // linked blocks
    uint32_t mask;         // buckets - 1
    uint32_t shift;        // the table grows when count > mask >> shift
    bool growth;           // cleared once the largest table is reached
    zoneblock_t** buckets; // allocated on first use

    static constexpr uint32_t INITIAL_MASK = 0x7fff;
    static constexpr uint32_t LARGEST_MASK = 0x3ffffff;

    // Links block q, or finds an equal linked block. Returns the block the
    // caller's reference now stands for: q itself, or the equal block with
    // one more reference (q then lost the caller's reference).
    zoneblock_t* intern(zoneblock_t* q);

private:
    void grow();
};

// Fixed-size records (federation blocks and member nodes) carved from
// chunks; records are never given back to the heap.
struct RecordPool {
    uint32_t recordSize; // bytes, a multiple of 8
    uint32_t perChunk;   // records per chunk
    void* chunks;        // each chunk: link to the next chunk, then the records
    void* freeList;      // linked through the first word of each record

    void* take()
    {
        if (freeList == nullptr) addChunk();
        void* r = freeList;
        freeList = *static_cast<void**>(r);
        return r;
    }
    void give(void* record) noexcept
    {
        *static_cast<void**>(record) = freeList;
        freeList = record;
    }
    // Diagnostics (walk the lists).
    size_t chunkCount() const noexcept;
    size_t freeCount() const noexcept;

private:
    void addChunk();
};

extern ZoneBlockPool zoneBlockPool;
extern ZoneInternTable zoneInternTable;
extern RecordPool fedBlockPool; // fedblock_t, 200 per chunk
extern RecordPool fedNodePool;  // fednode_t, 600 per chunk

inline void zoneblock_t::unlink() noexcept
{
    if (info & LINKED) {
        *prevLink = next;
        if (next != nullptr) next->prevLink = prevLink;
        --zoneInternTable.count;
        info &= ~LINKED;
    }
}

} // namespace dbm
