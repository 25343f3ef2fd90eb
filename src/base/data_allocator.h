#pragma once

#include "base/object.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>

namespace base {

// Pool allocator for the entries of the zone and discrete storages.
//
// Memory is carved from pools of 32 MiB in 8-byte units. Requests are counted
// in 32-bit words; a request of w words takes ceil(w / 2) units. Blocks given
// back go to a free list of their exact unit count and are reused for
// requests of that count, or are taken back by the bump pointer when they
// were the last allocation. A request larger than a whole pool gets a heap
// block of its own, linked in the pool chain behind the newest pool; giving
// it back frees it at once. Nothing else returns memory to the system before
// reset() or destruction.
//
// A search that gives back many blocks of one size and then asks for another
// (the entries of a finished inner search, then new zones) would leave the
// given-back blocks unused while the pools grow. So once the small free
// blocks (under MERGE_SIZES units) hold MERGE_UNITS units or more, and twice
// as many as a merge left, a request that would take new pool memory first
// merges the free blocks that lie next to each other into spans; requests of
// any size are carved from the spans before new pool memory. A merge sorts
// the free blocks by address, in an array of one word per block.
class DataAllocator : public Object {
public:
    static constexpr size_t UNIT_BYTES = 8;
    static constexpr size_t UNITS_PER_POOL = 0x400000;
    static constexpr size_t INITIAL_FREE_LISTS = 145;
    static constexpr size_t MERGE_SIZES = 64;
    static constexpr size_t MERGE_UNITS = size_t(1) << 17;

    DataAllocator();
    ~DataAllocator() override;
    DataAllocator(const DataAllocator&) = delete;
    DataAllocator& operator=(const DataAllocator&) = delete;

    // At least `words` 32-bit words, 8-byte aligned; null for 0 words.
    uint32_t* allocate(size_t words);
    // `words` must be the count the block was allocated with.
    void deallocate(void* block, size_t words);
    // Forgets every allocation: keeps the newest pool (emptied), frees the
    // others and empties the free lists.
    void reset();

    std::ostream& printStats(std::ostream& os) const;
    void printStats(FILE* file) const;

    // True when `p` lies in the used part of the newest pool or inside an
    // older pool and is not on the free list of `units` units.
    bool contains(const void* p, size_t units) const;

    // A plain heap array of n words (std::bad_array_new_length when n is
    // too large) and its release.
    static uint32_t* newWordArray(size_t n);
    static void deleteWordArray(uint32_t* array) noexcept;

    // Callbacks for code that takes an allocation function and a context.
    static uint32_t* allocateCallback(size_t words, void* allocator)
    {
        return static_cast<DataAllocator*>(allocator)->allocate(words);
    }
    static void deallocateCallback(void* block, size_t words, void* allocator)
    {
        static_cast<DataAllocator*>(allocator)->deallocate(block, words);
    }

    // Introspection for statistics and tests.
    size_t freeListCount() const noexcept { return tableSize; }
    size_t poolCount() const noexcept;
    size_t unitsLeftInPool() const noexcept
    {
        return static_cast<size_t>(poolEnd - bump) / UNIT_BYTES;
    }
    // Units in the free blocks of fewer than MERGE_SIZES units, and in the
    // spans merged from them.
    size_t smallFreeUnits() const noexcept { return smallFree; }
    size_t spanUnits() const noexcept;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    // Adjacent free blocks merged; at least two units.
    struct Span {
        Span* next;
        size_t units;
    };
    // Header of every block in the pool chain: regular pools and the blocks
    // of oversized requests alike.
    struct Pool {
        Pool* previous;
        size_t units;
        // followed by the pool's units
        char* data() noexcept { return reinterpret_cast<char*>(this) + sizeof(Pool); }
        const char* data() const noexcept
        {
            return reinterpret_cast<const char*>(this) + sizeof(Pool);
        }
    };

    void growTable(size_t units);
    void pushFree(void* block, size_t units);
    // A block of units carved from the spans, or null.
    char* carve(size_t bytes);
    // Gives back the rest of the span being carved.
    void dropCarving();
    // Merges the small free blocks that lie next to each other into spans.
    void merge();
    static Pool* newPool(size_t units, Pool* previous);
    static void freePool(Pool* p) noexcept;
    void openPool();
    uint32_t* allocateOversized(size_t units);
    bool releaseOversized(void* block, size_t units);

    FreeBlock** table;
    size_t tableSize;
    Pool* newest;
    char* bump;
    char* poolEnd;
    // The span being carved, and the spans after it.
    char* carving = nullptr;
    char* carvingEnd = nullptr;
    Span* spans = nullptr;
    size_t smallFree = 0;
    size_t smallBlocks = 0;
    size_t mergeAt = MERGE_UNITS;
};

} // namespace base
