/*
 * Serves each request from the first source that can meet it: the free list of its exact unit
 * count, a span of merged free blocks, then the bump pointer of the newest pool, which is replaced
 * by another pool when it runs short. Released blocks either move the bump pointer back or go on a
 * free list, and carve() has merge() join neighbouring ones once enough small blocks have piled
 * up. List and span links are stored in the free memory itself, so callers must not touch a block
 * after giving it back. One regular pool can outlive its allocator in a process-wide atomic slot;
 * the rest of the state is plain and belongs to one allocator.
 */
#include "base/data_allocator.h"

#include "base/file_stream_buffer.h"
#include "base/hash.h"
#include "base/utilities.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <ostream>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace base {

DataAllocator::DataAllocator()
    : table(new FreeBlock*[INITIAL_FREE_LISTS]()),
      tableSize(INITIAL_FREE_LISTS),
      newest(nullptr),
      bump(nullptr),
      poolEnd(nullptr)
{
    // The destructor does not run when a constructor throws, so the table has to be freed here.
    try {
        openPool();
    } catch (...) {
        delete[] table;
        throw;
    }
}

DataAllocator::~DataAllocator()
{
    for (Pool* p = newest; p != nullptr;) {
        // The link is read first because the header goes away with the pool, or passes to another
        // allocator through the spare slot.
        Pool* previous = p->previous;
        freePool(p);
        p = previous;
    }
    delete[] table;
}

namespace {

// One regular pool, freed by an allocator and kept for the next one. A query
// makes several stores one after another (each pass of a liveness query,
// and the first pass under lower/upper bounds), most of them for searches
// of a few hundred states: mapping a fresh pool and unmapping it again cost
// more than such a search itself. The kept pool gives back the pages past
// the ones a small search touches, so an idle server holds no more than that.
std::atomic<void*> sparePool{nullptr};
constexpr size_t SPARE_KEEPS = size_t(2) << 20;

} // namespace

// Parks a regular pool in the spare slot if that is empty, otherwise frees it. The header lies
// within the first SPARE_KEEPS bytes, so its unit count survives the page release and newPool()
// need only set the link.
void DataAllocator::freePool(Pool* p) noexcept
{
    if (p->units == UNITS_PER_POOL && sparePool.load() == nullptr) {
#ifdef MADV_DONTNEED
        constexpr uintptr_t PAGE = 4096;
        // The start is rounded up and the end down to whole pages, so that nothing outside the
        // pool is dropped. With p at 0x10010 the start is 0x10010 + 0x200000 + 0xfff = 0x21100f,
        // cut to 0x211000.
        const uintptr_t from =
            (reinterpret_cast<uintptr_t>(p) + SPARE_KEEPS + PAGE - 1) & ~(PAGE - 1);
        const uintptr_t to =
            (reinterpret_cast<uintptr_t>(p->data()) + p->units * UNIT_BYTES) & ~(PAGE - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
        // The load above is a cheap first check; this exchange decides between threads that free
        // pools at the same time, and the loser deletes its pool. The pages are given back before
        // this point because another thread may own the pool right after it.
        void* expected = nullptr;
        if (sparePool.compare_exchange_strong(expected, p)) return;
    }
    ::operator delete(p);
}

DataAllocator::Pool* DataAllocator::newPool(size_t units, Pool* previous)
{
    if (units == UNITS_PER_POOL) {
        // Taking the pool out with an exchange means two allocators cannot get the same one. Its
        // old contents are not cleared.
        if (auto* spare = static_cast<Pool*>(sparePool.exchange(nullptr))) {
            spare->previous = previous;
            return spare;
        }
    }
    // Without this check the size below could wrap around and a huge request would get a tiny
    // block.
    if (units > (SIZE_MAX - sizeof(Pool)) / UNIT_BYTES) throw std::bad_alloc();
    const size_t bytes = sizeof(Pool) + units * UNIT_BYTES;
    auto* p = static_cast<Pool*>(::operator new(bytes));
    p->previous = previous;
    p->units = units;
    // Entries are read at random all over the pools.
    adviseHugePages(p, bytes);
    return p;
}

// If newPool() throws, newest, bump and poolEnd are unchanged. A caller that still has room in the
// old pool must put it on a free list first, since bump is overwritten.
void DataAllocator::openPool()
{
    newest = newPool(UNITS_PER_POOL, newest);
    bump = newest->data();
    poolEnd = bump + UNITS_PER_POOL * UNIT_BYTES;
}

// Needs units >= tableSize, or the copy could run past the new array. The 8 extra entries save
// regrowing for slightly larger sizes: 200 units with a table of 145 gives 208. The old table
// stays in place until the new one is allocated.
void DataAllocator::growTable(size_t units)
{
    const size_t size = units + 8;
    FreeBlock** grown = new FreeBlock*[size];
    for (size_t i = 0; i < tableSize; ++i) grown[i] = table[i];
    for (size_t i = tableSize; i < size; ++i) grown[i] = nullptr;
    delete[] table;
    table = grown;
    tableSize = size;
}

void DataAllocator::pushFree(void* block, size_t units)
{
    if (units >= tableSize) growTable(units);
    // The initializer reads the old list head before the block becomes the new one. The link
    // overwrites the block's first bytes.
    table[units] = new (block) FreeBlock{table[units]};
    // The two counters cover just the lists that merge() empties, so allocate() must lower them
    // under the same condition.
    if (units < MERGE_SIZES) {
        smallFree += units;
        ++smallBlocks;
    }
}

void DataAllocator::dropCarving()
{
    if (carving != carvingEnd)
        pushFree(carving, static_cast<size_t>(carvingEnd - carving) / UNIT_BYTES);
    carving = carvingEnd = nullptr;
}

// Cuts from the current span, or moves on to the next one that is large enough; those too small on
// the way go to the free lists. With 12 units left, spans of 15 and 40 and a request for 20, the
// 12 and the 15 are listed, and the 40 is cut into 20 returned and 20 left to carve.
char* DataAllocator::carve(size_t bytes)
{
    for (bool merged = false;;) {
        if (static_cast<size_t>(carvingEnd - carving) >= bytes) {
            char* block = carving;
            carving += bytes;
            return block;
        }
        dropCarving();
        while (spans != nullptr && carving == nullptr) {
            Span* span = spans;
            // Both fields are read now because pushFree() writes its own link over the span's
            // header.
            Span* next = span->next;
            const size_t units = span->units;
            if (units * UNIT_BYTES >= bytes) {
                carving = reinterpret_cast<char*>(span);
                carvingEnd = carving + units * UNIT_BYTES;
            } else {
                pushFree(span, units);
            }
            spans = next;
        }
        if (carving != nullptr) continue;
        // One merge per call at most, so the loop ends. A merge may yield no span and just lower
        // the bump pointer; null then sends allocate() there.
        if (merged || smallFree < mergeAt) return nullptr;
        merge();
        merged = true;
    }
}

void DataAllocator::merge()
{
    // A key is a block's unit address above its unit count.
    constexpr unsigned SIZE_BITS = 20;
    // The count field holds up to 1048575 units. Dividing the address by 8 leaves 44 bits for it
    // above the count, enough for addresses below 2^47.
    constexpr uint64_t SIZE_MASK = (uint64_t(1) << SIZE_BITS) - 1;
    dropCarving();
    // Counts the listed small blocks and the spans, so the reserve below covers each key. No
    // push_back can then fail for want of memory after the lists have been cleared.
    size_t count = smallBlocks;
    const size_t lists = std::min(tableSize, MERGE_SIZES);
    for (const Span* s = spans; s != nullptr; s = s->next) ++count;
    std::vector<uint64_t> keys;
    try {
        keys.reserve(count);
    } catch (const std::bad_alloc&) {
        // Merging can wait for the next time the free blocks have doubled.
        mergeAt = std::max(MERGE_UNITS, 2 * smallFree);
        return;
    }
    auto keyOf = [](const void* block, size_t units) {
        return (uint64_t(reinterpret_cast<uintptr_t>(block)) / UNIT_BYTES) << SIZE_BITS | units;
    };
    for (size_t u = 1; u < lists; ++u) {
        for (const FreeBlock* b = table[u]; b != nullptr; b = b->next) keys.push_back(keyOf(b, u));
        table[u] = nullptr;
    }
    smallFree = 0;
    smallBlocks = 0;
    Span* kept = nullptr;
    while (spans != nullptr) {
        Span* span = spans;
        spans = span->next;
        // A span too long for the count field is set aside unmerged and stays on the span list.
        if (span->units <= SIZE_MASK) {
            keys.push_back(keyOf(span, span->units));
        } else {
            span->next = kept;
            kept = span;
        }
    }
    spans = kept;
    // The address is in the high bits, so sorting the keys puts the blocks in address order and
    // neighbours side by side.
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size();) {
        char* start = reinterpret_cast<char*>(uintptr_t(keys[i] >> SIZE_BITS) * UNIT_BYTES);
        char* end = start + (keys[i] & SIZE_MASK) * UNIT_BYTES;
        // Extends the run while the next block starts where it ends: 3 units at unit address 1000
        // and 5 at 1003 become one run of 8.
        size_t j = i + 1;
        for (; j < keys.size(); ++j) {
            char* next = reinterpret_cast<char*>(uintptr_t(keys[j] >> SIZE_BITS) * UNIT_BYTES);
            if (next != end) break;
            end += (keys[j] & SIZE_MASK) * UNIT_BYTES;
        }
        const size_t units = static_cast<size_t>(end - start) / UNIT_BYTES;
        if (end == bump) {
            // Pools never touch: only the newest pool's blocks end at the
            // bump pointer.
            bump = start;
        } else if (j == i + 1) {
            // A block without a free neighbour returns to the list of its size, and pushFree()
            // rebuilds the counters zeroed above.
            pushFree(start, units);
        } else {
            // A run of two or more blocks has at least two units, which is the room a Span header
            // takes.
            spans = new (start) Span{spans, units};
        }
        i = j;
    }
    // Waiting for a doubling keeps merges rare when little can be joined: 100000 units left over
    // put the next one at 200000, while anything up to 65536 gives the floor of 131072.
    mergeAt = std::max(MERGE_UNITS, 2 * smallFree);
}

uint32_t* DataAllocator::allocate(size_t words)
{
    if (words == 0) return nullptr;
    // Rounds up without adding to words first, which could wrap: 5 words give 2 + 1 = 3 units.
    const size_t units = words / 2 + (words & 1);

    if (units < tableSize && table[units] != nullptr) {
        FreeBlock* block = table[units];
        table[units] = block->next;
        if (units < MERGE_SIZES) {
            smallFree -= units;
            --smallBlocks;
        }
        return reinterpret_cast<uint32_t*>(block);
    }

    // Sending oversized requests away here also bounds the multiplication below.
    if (units > UNITS_PER_POOL) return allocateOversized(units);

    const size_t bytes = units * UNIT_BYTES;
    if (carving != carvingEnd || spans != nullptr || smallFree >= mergeAt) {
        if (char* block = carve(bytes)) return reinterpret_cast<uint32_t*>(block);
    }
    if (bytes > static_cast<size_t>(poolEnd - bump)) {
        const size_t rest = unitsLeftInPool();
        if (rest >= 1) pushFree(bump, rest);
        // The tail is now on a free list. Closing the pool before openPool() keeps it from being
        // handed out a second time if that throws.
        bump = poolEnd;
        openPool();
    }
    char* block = bump;
    bump += bytes;
    return reinterpret_cast<uint32_t*>(block);
}

uint32_t* DataAllocator::allocateOversized(size_t units)
{
    // Linked behind the newest pool so that the newest pool keeps serving
    // the bump pointer.
    Pool* p = newPool(units, newest->previous);
    newest->previous = p;
    return reinterpret_cast<uint32_t*>(p->data());
}

// Walks the links rather than the pools, so unlinking needs no special case. The newest pool is
// skipped because it is a regular one, and the unit count keeps other regular pools from matching.
bool DataAllocator::releaseOversized(void* block, size_t units)
{
    for (Pool** link = &newest->previous; *link != nullptr; link = &(*link)->previous) {
        Pool* p = *link;
        if (p->data() == block && p->units == units) {
            *link = p->previous;
            ::operator delete(p);
            return true;
        }
    }
    return false;
}

void DataAllocator::deallocate(void* block, size_t words)
{
    if (words == 0 || block == nullptr) return;
    const size_t units = words / 2 + (words & 1);
    char* start = static_cast<char*>(block);

    // Holds when the block ends exactly at the bump pointer. With bump at offset 80, a block of 5
    // words (24 bytes) at offset 56 qualifies and bump returns to 56. Blocks given back in reverse
    // order of allocation thus leave no free-list entries.
    if (start >= newest->data() && start < bump &&
        static_cast<size_t>(bump - start) == units * UNIT_BYTES) {
        bump = start;
        return;
    }
    if (units > UNITS_PER_POOL && releaseOversized(block, units)) return;
    pushFree(block, units);
}

// Each block handed out before becomes invalid. The table keeps its grown size, and poolEnd still
// fits because the newest pool stays.
void DataAllocator::reset()
{
    for (Pool* p = newest->previous; p != nullptr;) {
        Pool* previous = p->previous;
        freePool(p);
        p = previous;
    }
    newest->previous = nullptr;
    bump = newest->data();
    for (size_t i = 0; i < tableSize; ++i) table[i] = nullptr;
    carving = carvingEnd = nullptr;
    spans = nullptr;
    smallFree = 0;
    smallBlocks = 0;
    mergeAt = MERGE_UNITS;
}

size_t DataAllocator::spanUnits() const noexcept
{
    size_t units = static_cast<size_t>(carvingEnd - carving) / UNIT_BYTES;
    for (const Span* s = spans; s != nullptr; s = s->next) units += s->units;
    return units;
}

size_t DataAllocator::poolCount() const noexcept
{
    size_t n = 0;
    for (const Pool* p = newest; p != nullptr; p = p->previous) ++n;
    return n;
}

// The count matters: just the free list of that size is searched, so a free block asked about with
// another count is still reported as contained. Memory waiting in spans counts as free.
bool DataAllocator::contains(const void* p, size_t units) const
{
    const char* c = static_cast<const char*>(p);
    bool inside = c >= newest->data() && c < bump;
    for (const Pool* q = newest->previous; !inside && q != nullptr; q = q->previous)
        inside = c >= q->data() && c < q->data() + q->units * UNIT_BYTES;
    if (!inside || (c >= carving && c < carvingEnd)) return false;
    for (const Span* s = spans; s != nullptr; s = s->next)
        if (c >= reinterpret_cast<const char*>(s) &&
            c < reinterpret_cast<const char*>(s) + s->units * UNIT_BYTES)
            return false;
    if (units < tableSize) {
        for (const FreeBlock* b = table[units]; b != nullptr; b = b->next)
            if (reinterpret_cast<const char*>(b) == c) return false;
    }
    return true;
}

uint32_t* DataAllocator::newWordArray(size_t n) { return new uint32_t[n]; }

void DataAllocator::deleteWordArray(uint32_t* array) noexcept { delete[] array; }

namespace {

void statsLine(std::ostream& os, const char* label, uint64_t bytes)
{
    os << label << ": " << bytes << "B";
    if (bytes > 1024) {
        os << "\t= ";
        formatByteSize(os, bytes);
    }
    os << '\n';
}

} // namespace

// The allocated figure is what remains of the pools after the unused tail and the free memory. For
// one pool of 33554432 bytes with 800 used by the bump pointer and 200 of those given back, it is
// 600. Pool headers are not counted.
std::ostream& DataAllocator::printStats(std::ostream& os) const
{
    uint64_t pools = 0;
    uint64_t total = 0;
    for (const Pool* p = newest; p != nullptr; p = p->previous) {
        ++pools;
        total += static_cast<uint64_t>(p->units) * UNIT_BYTES;
    }
    const uint64_t merged = static_cast<uint64_t>(spanUnits()) * UNIT_BYTES;
    uint64_t deallocated = merged;
    for (size_t u = 0; u < tableSize; ++u)
        for (const FreeBlock* b = table[u]; b != nullptr; b = b->next)
            deallocated += static_cast<uint64_t>(u) * UNIT_BYTES;
    const uint64_t available = static_cast<uint64_t>(poolEnd - bump);

    os << "DataAllocator stats: " << pools << " pools allocated\n";
    statsLine(os, "Total memory             ", total);
    statsLine(os, "Memory allocated         ", total - available - deallocated);
    statsLine(os, "Available in current pool", available);
    statsLine(os, "Deallocated available    ", deallocated);
    os << "Details of deallocated memory:";
    for (size_t u = 0; u < tableSize; ++u) {
        uint64_t bytes = 0;
        for (const FreeBlock* b = table[u]; b != nullptr; b = b->next)
            bytes += static_cast<uint64_t>(u) * UNIT_BYTES;
        if (bytes == 0) continue;
        os << " [" << u << "]=";
        formatByteSize(os, bytes);
    }
    if (merged != 0) {
        os << " [merged]=";
        formatByteSize(os, merged);
    }
    os << '\n';
    return os;
}

void DataAllocator::printStats(FILE* file) const
{
    io::FileStreamBuffer buffer(file);
    std::ostream os(&buffer);
    printStats(os);
}

} // namespace base
