#include "base/data_allocator.h"

#include "base/file_stream_buffer.h"
#include "base/hash.h"
#include "base/utilities.h"

#include <cstdint>
#include <new>
#include <ostream>

namespace base {

DataAllocator::DataAllocator()
    : table(new FreeBlock*[INITIAL_FREE_LISTS]()),
      tableSize(INITIAL_FREE_LISTS),
      newest(nullptr),
      bump(nullptr),
      poolEnd(nullptr)
{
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
        Pool* previous = p->previous;
        ::operator delete(p);
        p = previous;
    }
    delete[] table;
}

DataAllocator::Pool* DataAllocator::newPool(size_t units, Pool* previous)
{
    if (units > (SIZE_MAX - sizeof(Pool)) / UNIT_BYTES) throw std::bad_alloc();
    const size_t bytes = sizeof(Pool) + units * UNIT_BYTES;
    auto* p = static_cast<Pool*>(::operator new(bytes));
    p->previous = previous;
    p->units = units;
    // Entries are read at random all over the pools.
    adviseHugePages(p, bytes);
    return p;
}

void DataAllocator::openPool()
{
    newest = newPool(UNITS_PER_POOL, newest);
    bump = newest->data();
    poolEnd = bump + UNITS_PER_POOL * UNIT_BYTES;
}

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
    table[units] = new (block) FreeBlock{table[units]};
}

uint32_t* DataAllocator::allocate(size_t words)
{
    if (words == 0) return nullptr;
    const size_t units = words / 2 + (words & 1);

    if (units < tableSize && table[units] != nullptr) {
        FreeBlock* block = table[units];
        table[units] = block->next;
        return reinterpret_cast<uint32_t*>(block);
    }

    if (units > UNITS_PER_POOL) return allocateOversized(units);

    const size_t bytes = units * UNIT_BYTES;
    if (bytes > static_cast<size_t>(poolEnd - bump)) {
        const size_t rest = unitsLeftInPool();
        if (rest >= 1) pushFree(bump, rest);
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

    if (start >= newest->data() && start < bump &&
        static_cast<size_t>(bump - start) == units * UNIT_BYTES) {
        bump = start;
        return;
    }
    if (units > UNITS_PER_POOL && releaseOversized(block, units)) return;
    pushFree(block, units);
}

void DataAllocator::reset()
{
    for (Pool* p = newest->previous; p != nullptr;) {
        Pool* previous = p->previous;
        ::operator delete(p);
        p = previous;
    }
    newest->previous = nullptr;
    bump = newest->data();
    for (size_t i = 0; i < tableSize; ++i) table[i] = nullptr;
}

size_t DataAllocator::poolCount() const noexcept
{
    size_t n = 0;
    for (const Pool* p = newest; p != nullptr; p = p->previous) ++n;
    return n;
}

bool DataAllocator::contains(const void* p, size_t units) const
{
    const char* c = static_cast<const char*>(p);
    bool inside = c >= newest->data() && c < bump;
    for (const Pool* q = newest->previous; !inside && q != nullptr; q = q->previous)
        inside = c >= q->data() && c < q->data() + q->units * UNIT_BYTES;
    if (!inside) return false;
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

std::ostream& DataAllocator::printStats(std::ostream& os) const
{
    uint64_t pools = 0;
    uint64_t total = 0;
    for (const Pool* p = newest; p != nullptr; p = p->previous) {
        ++pools;
        total += static_cast<uint64_t>(p->units) * UNIT_BYTES;
    }
    uint64_t deallocated = 0;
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
