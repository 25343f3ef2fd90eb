/*
 * Recycles zone blocks by dimension, shares equal ones through a chained hash table, and carves
 * small fixed-size records out of larger chunks. A block is allocated with a stale or unset
 * header, filled by its caller, and may then be interned, which can swap it for an equal block
 * already in the table. When its last reference goes, it is unlinked and pushed on the free list
 * of its dimension. The next field serves both the intern chain and the free list, so a block must
 * leave the one before it enters the other.
 */
#include "dbm/zoneblock.h"

#include <new>

#include "base/hash.h"

namespace dbm {

// Constant-initialised and trivially destructible: usable from any static
// constructor or destructor, whatever the order of the translation units.
constinit ZoneBlockPool zoneBlockPool{nullptr, 0, nullptr};
// With shift 0 the table grows once count exceeds mask: at first, when the 32768th block is
// linked.
constinit ZoneInternTable zoneInternTable{0, ZoneInternTable::INITIAL_MASK, 0, true, nullptr};
constinit RecordPool fedBlockPool{24, 200, nullptr, nullptr};
constinit RecordPool fedNodePool{16, 600, nullptr, nullptr};

namespace {

constexpr uint32_t INITIAL_FREE_LISTS = 16;

// Dimension 3 takes the 24-byte header plus nine bounds.
inline size_t blockBytes(uint32_t dim)
{
    return sizeof(zoneblock_t) + sizeof(bound_t) * size_t(dim) * dim;
}

} // namespace

// ---- Blocks -------------------------------------------------------------

void zoneblock_t::destroy(zoneblock_t* block) noexcept
{
    // This must come first: deallocate overwrites next, which unlink still needs to close the gap
    // in the chain.
    block->unlink();
    zoneBlockPool.deallocate(block);
}

// ---- Block pool ---------------------------------------------------------

zoneblock_t* ZoneBlockPool::allocate(uint32_t dim)
{
    // Dimensions at or above capacity have no list head yet, so they go straight to the heap. A
    // recycled block keeps its old header and bounds.
    if (dim < capacity) {
        zoneblock_t* b = freeLists[dim];
        if (b != nullptr) {
            freeLists[dim] = b->next;
            return b;
        }
    }
    return static_cast<zoneblock_t*>(::operator new(blockBytes(dim)));
}

void ZoneBlockPool::deallocate(zoneblock_t* block)
{
    // The list is chosen from the header, so info must still hold the dimension the block was
    // allocated for; otherwise a later allocate could hand out a block that is too small.
    uint32_t dim = block->info & zoneblock_t::DIM_MASK;
    if (dim >= capacity) {
        // With no heads yet, dimension 3 gives 16 heads and dimension 16 gives 24; with 16 heads,
        // dimension 20 gives 28. In each case dim is below grown, so the push at the end stays in
        // range.
        uint32_t grown = (capacity == 0 && dim < INITIAL_FREE_LISTS) ? INITIAL_FREE_LISTS : dim + 8;
        // A failed growth must not lose the block: keep it out of the pool.
        auto* heads =
            static_cast<zoneblock_t**>(::operator new(sizeof(zoneblock_t*) * grown, std::nothrow));
        if (heads == nullptr) {
            ::operator delete(block);
            return;
        }
        for (uint32_t k = 0; k < capacity; ++k) heads[k] = freeLists[k];
        for (uint32_t k = capacity; k < grown; ++k) heads[k] = nullptr;
        ::operator delete(freeLists);
        freeLists = heads;
        capacity = grown;
    }
    block->next = freeLists[dim];
    freeLists[dim] = block;
}

void ZoneBlockPool::releaseAll() noexcept
{
    for (uint32_t d = 0; d < capacity; ++d) {
        zoneblock_t* b = freeLists[d];
        while (b != nullptr) {
            // The link lies inside the block, so it is read before the block is freed.
            zoneblock_t* n = b->next;
            ::operator delete(b);
            b = n;
        }
        freeLists[d] = nullptr;
    }
}

size_t ZoneBlockPool::freeCount(uint32_t dim) const noexcept
{
    size_t n = 0;
    if (dim < capacity) {
        for (const zoneblock_t* b = freeLists[dim]; b != nullptr; b = b->next) ++n;
    }
    return n;
}

zoneblock_t* ZoneBlockPool::makeUnit()
{
    zoneblock_t* b = allocate(1);
    b->info = 1;
    b->refCount = 1;
    b->matrix()[0] = BOUND_LE_ZERO;
    // The single reference set above becomes the pool's own. If an equal block was linked already,
    // intern returns that one and b goes back to the pool.
    unit = zoneInternTable.intern(b);
    return unit;
}

// ---- Intern table -------------------------------------------------------

zoneblock_t* ZoneInternTable::intern(zoneblock_t* q)
{
    // A linked block already is the shared one, and the caller's reference stays on it.
    if (q->info & zoneblock_t::LINKED) return q;
    if (buckets == nullptr) buckets = base::newBucketArray<zoneblock_t>(size_t(mask) + 1);

    const uint32_t dim = q->info & zoneblock_t::DIM_MASK;
    const size_t n = size_t(dim) * dim;
    const uint32_t h =
        static_cast<uint32_t>(base::murmurHash64A(q->matrix(), n * sizeof(bound_t), 0));
    // LINKED is set before the search so that one comparison of info covers dimension, hash bits
    // and flag. The hash bits kept are 15 to 30, which the initial 15-bit bucket index does not
    // use.
    q->info =
        (h & zoneblock_t::HASH_MASK) | (q->info & ~zoneblock_t::HASH_MASK) | zoneblock_t::LINKED;

    zoneblock_t** slot = &buckets[h & mask];
    for (zoneblock_t* s = *slot; s != nullptr; s = s->next) {
        if (s->info == q->info && equalMatrices(s->matrix(), q->matrix(), n)) {
            ++s->refCount;
            // q was never put in the chain and its prevLink is not valid here, so the flag must be
            // cleared before release; otherwise destroy would unlink through that pointer.
            q->info &= ~zoneblock_t::LINKED;
            q->release();
            return s;
        }
    }

    zoneblock_t* head = *slot;
    q->next = head;
    q->prevLink = slot;
    // The old head is now reached through q's next field, and its prevLink must say so for unlink
    // to work without walking the chain.
    if (head != nullptr) head->prevLink = &q->next;
    *slot = q;
    ++count;

    if (growth && count > (mask >> shift)) grow();
    return q;
}

void ZoneInternTable::grow()
{
    base::rehashZoneBuckets(buckets, mask);
    growth = mask < LARGEST_MASK;
}

// ---- Record pools -------------------------------------------------------

void RecordPool::addChunk()
{
    // One pointer ahead of the records links the chunks: 24-byte records at 200 per chunk need 8 +
    // 4800 bytes.
    const size_t header = sizeof(void*);
    auto* chunk = static_cast<char*>(::operator new(header + size_t(recordSize) * perChunk));
    *reinterpret_cast<void**>(chunk) = chunks;
    chunks = chunk;
    // Chain the records in address order in front of the (empty) free list.
    char* first = chunk + header;
    // The last record is left out here because it has no successor in the chunk; it takes over the
    // old free list instead.
    for (uint32_t k = 0; k + 1 < perChunk; ++k) {
        *reinterpret_cast<void**>(first + size_t(k) * recordSize) =
            first + size_t(k + 1) * recordSize;
    }
    *reinterpret_cast<void**>(first + size_t(perChunk - 1) * recordSize) = freeList;
    freeList = first;
}

size_t RecordPool::chunkCount() const noexcept
{
    size_t n = 0;
    for (void* c = chunks; c != nullptr; c = *static_cast<void**>(c)) ++n;
    return n;
}

size_t RecordPool::freeCount() const noexcept
{
    size_t n = 0;
    for (void* r = freeList; r != nullptr; r = *static_cast<void**>(r)) ++n;
    return n;
}

} // namespace dbm
