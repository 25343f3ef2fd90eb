#include "storage/zone_storage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/exceptions.h"
#include "dbm/dbm.h"
#include "dbm/mingraph.h"
#include "dbm/scratch.h"
#include "dbm/zoneblock.h"

namespace storage {

using dbm::bound_t;
using dbm::mgcode_t;
using dbm::zone_t;
using dbm::zonerel_t;

// ---- Factory --------------------------------------------------------------------

base::ref<ZoneStorage> ZoneStorage::create(base::DataAllocator* allocator, uint8_t growthShift,
                                           int type)
{
    switch (type) {
    case DBM_COPY: return new DBMStorage(allocator, growthShift, false);
    case DBM_MINIMAL: return new MinDBMStorage(allocator, growthShift, false);
    case DBM_MINIMAL_INT16: return new MinDBMStorage(allocator, growthShift, true);
    default: return new DBMStorage(allocator, growthShift, true);
    }
}

const char* ZoneStorage::getTypeName(int type) noexcept
{
    switch (type) {
    case DBM_COPY: return "DBM copy without diagonal";
    case DBM_MINIMAL: return "DBM minimal graph reduction";
    case DBM_MINIMAL_INT16: return "DBM minimal graph reduction on int16";
    default: return "DBM copy on int16 without diagonal";
    }
}

// ---- The table of entries ----------------------------------------------------------

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

inline uint32_t* blockOf(mgcode_t stored) noexcept
{
    return const_cast<uint32_t*>(stored) - AbstractZoneStorage::HEADER_WORDS;
}

// A scratch matrix of at least n x n: the buffer of dimension dim, replaced
// by a larger one (with room for two more clocks) when it is too small.
bound_t* atLeast(bound_t*& buffer, uint32_t& dim, uint32_t n)
{
    if (dim < n) {
        const uint32_t grown = n + 2;
        bound_t* fresh = new bound_t[size_t(grown) * grown];
        delete[] buffer;
        buffer = fresh;
        dim = grown;
    }
    return buffer;
}

} // namespace

AbstractZoneStorage::AbstractZoneStorage(base::DataAllocator* allocator, uint8_t growthShift)
    : allocator(allocator), shift(growthShift)
{
    slots = AbstractZoneStorage::newSlotArray(size_t(INITIAL_MASK) + 1);
}

AbstractZoneStorage::~AbstractZoneStorage() { std::free(slots); }

uint64_t* AbstractZoneStorage::newSlotArray(size_t count)
{
    // Lines on cache lines: a line is one miss. A table of millions of
    // slots is read at random, one line per store: on small pages nearly
    // every read would also miss the TLB, so a large table asks for huge
    // pages.
    const size_t bytes = count * sizeof(uint64_t);
    const bool huge = bytes >= HUGE_PAGE;
    void* p = std::aligned_alloc(huge ? HUGE_PAGE : LINE * sizeof(uint64_t), bytes);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge) madvise(p, bytes, MADV_HUGEPAGE);
#endif
    std::memset(p, 0, bytes);
    return static_cast<uint64_t*>(p);
}

uint32_t* AbstractZoneStorage::encodeCallback(uint32_t words, void* allocator)
{
    uint32_t* block = static_cast<base::DataAllocator*>(allocator)->allocate(words);
    // The slot keeps the hash's high bits above the address.
    if ((reinterpret_cast<uintptr_t>(block) & ~ADDRESS_MASK) != 0) {
        static_cast<base::DataAllocator*>(allocator)->deallocate(block, words);
        throw std::bad_alloc();
    }
    return block;
}

uint64_t AbstractZoneStorage::limit() const noexcept
{
    const uint64_t sevenEighths = (uint64_t(mask) + 1) / 8 * 7;
    return std::max<uint64_t>(sevenEighths >> std::min<uint32_t>(shift, 63), 1);
}

uint32_t AbstractZoneStorage::lineShiftOf(uint32_t mask) noexcept
{
    // mask + 1 is a power of two of at least LINE slots.
    return 32 - static_cast<uint32_t>(__builtin_ctz((mask + 1) / LINE));
}

template <class Match>
uint32_t* AbstractZoneStorage::lookup(uint32_t hash, Match match) const
{
    const uint64_t tag = tagOf(hash);
    for (uint64_t* line = lineOf(hash);; line = nextLine(line)) {
        bool open = false;
        for (uint32_t k = 0; k < LINE; ++k) {
            const uint64_t slot = line[k];
            open |= slot == EMPTY;
            if ((slot & ~ADDRESS_MASK) != tag || slot <= TOMBSTONE) continue;
            uint32_t* block = blockAt(slot);
            if (((block[0] ^ hash) & HEADER_HASH) == 0 &&
                match(static_cast<mgcode_t>(block + HEADER_WORDS)))
                return block + HEADER_WORDS;
        }
        if (open) return nullptr;
    }
}

bool AbstractZoneStorage::place(uint64_t* slots, uint32_t mask, uint32_t lineShift, uint32_t hash,
                                uint64_t word) noexcept
{
    uint64_t* const end = slots + size_t(mask) + 1;
    for (uint64_t* line = lineIn(slots, lineShift, hash);;) {
        for (uint32_t k = 0; k < LINE; ++k) {
            if (line[k] <= TOMBSTONE) {
                const bool wasEmpty = line[k] == EMPTY;
                line[k] = word;
                return wasEmpty;
            }
        }
        line += LINE;
        if (line == end) line = slots;
    }
}

uint64_t* AbstractZoneStorage::filedSlot(const uint32_t* block) const noexcept
{
    // The header lacks hash bits 0-7: up to 2^27 slots the line does not
    // depend on them, beyond that every value of the ones it depends on is
    // tried. An entry is filed no further than the first line from its own
    // that has an empty slot.
    const uint32_t known = block[0] & HEADER_HASH;
    const uint32_t missing = lineShift < 8 ? 8 - lineShift : 0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    for (uint32_t low = 0; low < (1u << missing); ++low) {
        for (uint64_t* line = lineOf(known | (low << lineShift));; line = nextLine(line)) {
            bool open = false;
            for (uint32_t k = 0; k < LINE; ++k) {
                if ((line[k] & ADDRESS_MASK) == address && line[k] > TOMBSTONE) return line + k;
                open |= line[k] == EMPTY;
            }
            if (open) break;
        }
    }
    return nullptr;
}

void AbstractZoneStorage::rebuild(uint32_t newMask)
{
    uint64_t* fresh = newSlotArray(size_t(newMask) + 1);
    const uint32_t newShift = lineShiftOf(newMask);
    const size_t count = size_t(mask) + 1;
    // The headers lie all over the allocator's pools: each is a cache miss,
    // started well before it is read. The lines of the new table are
    // written in order, since the line follows the hash's high bits.
    constexpr size_t AHEAD = 2 * LINE;
    for (size_t i = 0; i < count; ++i) {
        if (i + AHEAD < count && slots[i + AHEAD] > TOMBSTONE)
            __builtin_prefetch(blockAt(slots[i + AHEAD]));
        const uint64_t slot = slots[i];
        if (slot <= TOMBSTONE) continue;
        const uint32_t hash = (blockAt(slot)[0] & HEADER_HASH) | (tagBits(slot) & STICKY);
        place(fresh, newMask, newShift, hash, slot);
    }
    std::free(slots);
    slots = fresh;
    mask = newMask;
    lineShift = newShift;
    used = entries;
}

void AbstractZoneStorage::reserveSlot()
{
    if (used + 1 <= limit()) return;
    // Doubled when live entries alone fill half the limit; otherwise the
    // tombstones go at the same size. Either way half the limit or more is
    // free afterwards.
    uint32_t newMask = mask;
    if (2 * (entries + 1) > limit()) {
        if (mask >= 0x7fffffffu) throw std::bad_alloc();
        newMask = 2 * mask + 1;
    }
    rebuild(newMask);
}

mgcode_t AbstractZoneStorage::link(uint32_t* block, uint32_t hash) noexcept
{
    block[0] = (hash & HEADER_HASH) | 1;
    if (place(slots, mask, lineShift, hash, tagOf(hash) | reinterpret_cast<uintptr_t>(block)))
        ++used;
    ++entries;
    return block + HEADER_WORDS;
}

bool AbstractZoneStorage::dropReference(mgcode_t stored)
{
    uint32_t* block = blockOf(stored);
    const uint32_t count = block[0] & STICKY;
    if (count == STICKY) return false;
    if (count > 1) {
        --block[0];
        return false;
    }
    uint64_t* slot = filedSlot(block);
    // Only a handle this storage never filed gets here.
    if (slot == nullptr) throw Bug("Released zone is not in the zone table");
    *slot = TOMBSTONE;
    // A line with an empty slot ends every search: it needs no tombstones.
    uint64_t* line = slots + size_t(slot - slots) / LINE * LINE;
    if (std::find(line, line + LINE, EMPTY) != line + LINE) {
        for (uint32_t k = 0; k < LINE; ++k) {
            if (line[k] == TOMBSTONE) {
                line[k] = EMPTY;
                --used;
            }
        }
    }
    --entries;
    allocator->deallocate(block, HEADER_WORDS + dbm::mgcodeWords(stored));
    return true;
}

void AbstractZoneStorage::forgetEntries() noexcept
{
    const size_t count = size_t(mask) + 1;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t slot = slots[i];
        if (slot > TOMBSTONE) blockAt(slot)[0] |= STICKY;
        slots[i] = EMPTY;
    }
    entries = 0;
    used = 0;
}

// ---- DBMStorage: entries ------------------------------------------------------------

DBMStorage::DBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16)
    : AbstractZoneStorage(allocator, growthShift),
      int16(int16),
      scratch(new bound_t[size_t(INITIAL_SCRATCH_DIM) * INITIAL_SCRATCH_DIM])
{}

DBMStorage::~DBMStorage()
{
    freeCache();
    delete[] scratch;
    delete[] scratch2;
}

mgcode_t DBMStorage::store(const zone_t& zone, uint32_t hash)
{
    const uint32_t n = zone.getDimension();
    if (n <= 1) return nullptr;
    prefetchBucket(hash);
    const bound_t* m = zone.getMatrix();
    uint32_t* found = lookup(hash, [m, n](mgcode_t code) { return dbm::equalsMgcode(m, n, code); });
    mgcode_t stored;
    if (found != nullptr) {
        addReference(found);
        stored = found;
    } else {
        reserveSlot();
        uint32_t* block =
            dbm::encodeMgcode(m, n, false, int16, HEADER_WORDS, encodeCallback, allocator.get());
        stored = link(block, hash);
    }
    cacheDecoded(stored, m, n);
    return stored;
}

void DBMStorage::release(mgcode_t stored)
{
    if (stored == nullptr) return;
    // The cache is keyed by address: a freed entry's slot must go before a
    // new entry can take the same words.
    if (dropReference(stored)) dropCache(stored);
}

void DBMStorage::clear()
{
    forgetEntries();
    freeCache();
}

uint32_t DBMStorage::getDimension(mgcode_t stored) const
{
    return stored == nullptr ? 1 : dbm::mgcodeDimension(stored);
}

// ---- DBMStorage: the decode cache ------------------------------------------------------

const bound_t* DBMStorage::cachedMatrix(mgcode_t stored) const noexcept
{
    CacheEntry* e = stored != nullptr ? cacheHit(stored) : nullptr;
    return e != nullptr ? e->matrix() : nullptr;
}

void DBMStorage::cacheDecoded(mgcode_t stored, const bound_t* m, uint32_t n)
{
    if (!cacheSized) {
        // Small zones, of which maximal bounds leave many per discrete part,
        // get more slots; a prime count spreads the 8-byte aligned handles.
        cacheSized = true;
        const size_t entryBytes = sizeof(CacheEntry) + size_t(n) * n * sizeof(bound_t);
        for (uint32_t slots : {4093u, 2039u, 1021u}) {
            if (slots * entryBytes <= CACHE_BYTES) {
                cache.assign(slots, nullptr);
                cacheSlots = slots;
                break;
            }
        }
    }
    CacheEntry*& slot = cache[slotOf(stored)];
    CacheEntry* e = slot;
    if (e != nullptr) {
        if (e->stored == stored) return;
        if (e->dim != n) {
            slot = nullptr;
            ::operator delete(e);
            e = nullptr;
        }
    }
    if (e == nullptr) {
        e = static_cast<CacheEntry*>(
            ::operator new(sizeof(CacheEntry) + size_t(n) * n * sizeof(bound_t)));
        e->dim = n;
        slot = e;
    }
    e->stored = stored;
    dbm::copyMatrix(e->matrix(), m, size_t(n) * n);
}

void DBMStorage::dropCache(mgcode_t stored) noexcept
{
    CacheEntry*& slot = cache[slotOf(stored)];
    if (slot != nullptr && slot->stored == stored) {
        ::operator delete(slot);
        slot = nullptr;
    }
}

void DBMStorage::freeCache() noexcept
{
    for (CacheEntry*& slot : cache) {
        ::operator delete(slot);
        slot = nullptr;
    }
}

bound_t* DBMStorage::scratchMatrix(uint32_t n) { return atLeast(scratch, scratchDim, n); }

const bound_t* DBMStorage::storedMatrix(mgcode_t stored, uint32_t n)
{
    if (CacheEntry* e = cacheHit(stored)) return e->matrix();
    bound_t* m = scratchMatrix(n);
    dbm::decodeMgcode(m, stored);
    cacheDecoded(stored, m, n);
    return cacheHit(stored)->matrix();
}

const bound_t* ZoneStorage::matrixOf(mgcode_t stored, uint32_t dim)
{
    if (unpack(unpacked, stored) != dim) throw Bug("Stored zone of another dimension");
    return unpacked.getMatrix();
}

const bound_t* DBMStorage::matrixOf(mgcode_t stored, uint32_t dim)
{
    static const bound_t ORIGIN = dbm::BOUND_LE_ZERO;
    if (stored == nullptr) {
        if (dim != 1) throw Bug("Stored zone of another dimension");
        return &ORIGIN;
    }
    // The dimension comes from the caller, so that a cached matrix is found
    // without reading the stored zone.
    return storedMatrix(stored, dim);
}

zonerel_t ZoneStorage::relationUpToAbstraction(const bound_t* m, uint32_t dim, mgcode_t stored,
                                               const int32_t* lower, const int32_t* upper)
{
    const bound_t* s = matrixOf(stored, dim);
    if (dbm::isIncludedInAbstractionLU(m, s, dim, lower, upper)) return dbm::SUBSET;
    if (dbm::isIncludedInAbstractionLU(s, m, dim, lower, upper)) return dbm::SUPERSET;
    return dbm::DIFFERENT;
}

zonerel_t DBMStorage::relationUpToAbstraction(const bound_t* m, uint32_t dim, mgcode_t stored,
                                              const int32_t* lower, const int32_t* upper)
{
    zonerel_t r;
    if (stored != nullptr && dbm::relationUpToAbstractionOfCopy(m, dim, stored, lower, upper, &r))
        return r;
    return ZoneStorage::relationUpToAbstraction(m, dim, stored, lower, upper);
}

// ---- DBMStorage: reading stored zones --------------------------------------------------

uint32_t DBMStorage::unpack(zone_t& zone, mgcode_t stored)
{
    if (stored == nullptr) {
        if (zone.getDimension() != 1) zone = zone_t(1);
        zone.setInit();
        return 1;
    }
    const uint32_t n = dbm::mgcodeDimension(stored);
    zone.assignBounds(storedMatrix(stored, n), n);
    return n;
}

bool DBMStorage::hasNoPositiveLowerBound(mgcode_t stored)
{
    if (stored == nullptr) return true;
    if (CacheEntry* e = cacheHit(stored)) return dbm::hasNoPositiveLowerBound(e->matrix(), e->dim);
    return dbm::mgcodeHasNoPositiveLowerBound(stored);
}

zonerel_t DBMStorage::relationWithMatrix(const bound_t* m, uint32_t n, mgcode_t stored,
                                         bool upToEqual)
{
    if (!exactRelation) {
        if (CacheEntry* e = cacheHit(stored))
            return e->dim == n ? subsetOnly(dbm::isSubsetEq(m, e->matrix(), n)) : dbm::DIFFERENT;
        return dbm::relationToMgcode(m, n, stored, nullptr);
    }
    // The encoding settles most comparisons by itself (a full copy always,
    // a minimal graph whenever some stored bound shows that neither zone
    // includes the other), more cheaply than a cached matrix would; only
    // the rest need the stored zone decoded.
    bound_t* decoded = scratchMatrix(n);
    zonerel_t r;
    if (dbm::relationToMgcodeUndecoded(m, n, stored, upToEqual, decoded, &r)) return r;
    if (CacheEntry* e = cacheHit(stored)) return dbm::relation(m, e->matrix(), n);
    dbm::decodeMgcode(decoded, stored);
    r = dbm::relation(m, decoded, n);
    cacheDecoded(stored, decoded, n);
    return r;
}

zonerel_t DBMStorage::relation(const zone_t& zone, mgcode_t stored)
{
    if (stored == nullptr) return exactRelation ? dbm::EQUAL : dbm::SUBSET;
    return relationWithMatrix(zone.getMatrix(), zone.getDimension(), stored);
}

zonerel_t DBMStorage::relationUpToEqual(const zone_t& zone, mgcode_t stored)
{
    if (stored == nullptr) return exactRelation ? dbm::EQUAL : dbm::SUBSET;
    return relationWithMatrix(zone.getMatrix(), zone.getDimension(), stored, true);
}

bool DBMStorage::isIncludedIn(const zone_t& zone, mgcode_t stored)
{
    if (stored == nullptr) return true;
    const uint32_t n = zone.getDimension();
    if (CacheEntry* e = cacheHit(stored))
        return e->dim == n && dbm::isSubsetEq(zone.getMatrix(), e->matrix(), n);
    return dbm::relationToMgcode(zone.getMatrix(), n, stored, nullptr) == dbm::SUBSET;
}

zonerel_t DBMStorage::relationStored(mgcode_t a, mgcode_t b)
{
    if (a == nullptr) return b == nullptr && exactRelation ? dbm::EQUAL : dbm::SUBSET;
    if (b == nullptr) return exactRelation ? dbm::SUPERSET : dbm::DIFFERENT;
    const uint32_t n = dbm::mgcodeDimension(a);
    if (dbm::mgcodeDimension(b) != n) return dbm::DIFFERENT;

    CacheEntry* ca = cacheHit(a);
    CacheEntry* cb = cacheHit(b);
    if (ca != nullptr) {
        if (cb == nullptr) return relationWithMatrix(ca->matrix(), n, b);
        return exactRelation ? dbm::relation(ca->matrix(), cb->matrix(), n)
                             : subsetOnly(dbm::isSubsetEq(ca->matrix(), cb->matrix(), n));
    }
    // Every answer is computed before a decoding goes to the cache: caching
    // may reuse the slot of the other zone's cached matrix.
    if (cb == nullptr) {
        bound_t* ma = atLeast(scratch2, scratch2Dim, n);
        bound_t* mb = scratchMatrix(n);
        dbm::decodeMgcode(ma, a);
        dbm::decodeMgcode(mb, b);
        const zonerel_t r =
            exactRelation ? dbm::relation(ma, mb, n) : subsetOnly(dbm::isSubsetEq(ma, mb, n));
        cacheDecoded(a, ma, n);
        cacheDecoded(b, mb, n);
        return r;
    }
    bound_t* decoded = scratchMatrix(n);
    if (exactRelation) {
        decoded[0] = 0;
        const zonerel_t r = dbm::relationToMgcode(cb->matrix(), n, a, decoded);
        if (decoded[0] == dbm::BOUND_LE_ZERO) cacheDecoded(a, decoded, n);
        // The relation of b with a, seen from a.
        return static_cast<zonerel_t>(((r & dbm::SUPERSET) << 1) | ((r & dbm::SUBSET) >> 1));
    }
    dbm::decodeMgcode(decoded, a);
    const zonerel_t r = subsetOnly(dbm::isSubsetEq(decoded, cb->matrix(), n));
    cacheDecoded(a, decoded, n);
    return r;
}

void DBMStorage::convexUnionStored(zone_t& zone, mgcode_t stored)
{
    if (stored == nullptr) return;
    // The union with nothing is the stored zone itself.
    if (zone.isEmpty()) {
        unpack(zone, stored);
        return;
    }
    const uint32_t n = zone.getDimension();
    if (dbm::mgcodeDimension(stored) != n) return;
    if (CacheEntry* e = cacheHit(stored)) {
        zone.convexUnionBounds(e->matrix());
        return;
    }
    bound_t* decodeSpace = scratchMatrix(n);
    dbm::convexUnionMgcode(zone.getMutableMatrix(), n, stored, decodeSpace);
}

// ---- MinDBMStorage -------------------------------------------------------------------------

MinDBMStorage::MinDBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16)
    : DBMStorage(allocator, growthShift, int16)
{}

MinDBMStorage::~MinDBMStorage() = default;

mgcode_t MinDBMStorage::store(const zone_t& zone, uint32_t hash)
{
    const uint32_t n = zone.getDimension();
    if (n <= 1) return nullptr;
    prefetchBucket(hash);
    const bound_t* m = zone.getMatrix();
    // A candidate of the same hash is nearly always the same zone: its
    // decoding, cached or not, compares with the zone more cheaply than the
    // zone's essential constraints, which only a new entry needs.
    uint32_t* found = lookup(hash, [&](mgcode_t code) {
        if (dbm::mgcodeDimension(code) != n) return false;
        if (const bound_t* cached = cachedMatrix(code))
            return std::memcmp(cached, m, sizeof(bound_t) * n * n) == 0;
        bound_t* decoded = scratchMatrix(n);
        dbm::decodeMgcode(decoded, code);
        if (std::memcmp(decoded, m, sizeof(bound_t) * n * n) != 0) return false;
        cacheDecoded(code, decoded, n);
        return true;
    });
    mgcode_t stored;
    if (found != nullptr) {
        addReference(found);
        stored = found;
    } else if (fullCopies) {
        // Compared where it lies, so its matrix need not take a cache slot.
        reserveSlot();
        uint32_t* block =
            dbm::encodeMgcode(m, n, false, int16, HEADER_WORDS, encodeCallback, allocator.get());
        return link(block, hash);
    } else {
        reserveSlot();
        dbm::ScratchArray<uint32_t, 64> marks(dbm::mgcodeBitMatrixWords(n));
        const uint32_t count = dbm::markEssentialConstraints(m, n, marks.get());
        uint32_t* block = dbm::encodeMgcodeMarked(m, n, marks.get(), count, int16, HEADER_WORDS,
                                                  allocator.get(), encodeCallback);
        stored = link(block, hash);
    }
    cacheDecoded(stored, m, n);
    return stored;
}

} // namespace storage
