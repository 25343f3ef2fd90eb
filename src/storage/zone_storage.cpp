#include "storage/zone_storage.h"

#include <cstring>
#include <new>

#include "base/hash.h"
#include "dbm/dbm.h"
#include "dbm/mingraph.h"
#include "dbm/scratch.h"
#include "dbm/zoneblock.h"

namespace storage {

using dbm::bound_t;
using dbm::mgcode_t;
using dbm::zone_t;
using dbm::zonerel_t;

const char* const PROPERTY_EXACT_RELATION = "base:EXACT_RELATION";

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

void ZoneStorage::setProperty(const void*, const void*) {}

// ---- The hash table of entries ----------------------------------------------------

namespace {

// The link words of an entry are read and written as raw memory: bucket
// cells and entries' next fields are both reached through the previous
// links.
inline void* loadPointer(const void* at) noexcept
{
    void* p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

inline void storePointer(void* at, const void* p) noexcept { std::memcpy(at, &p, sizeof p); }

inline void* nextOf(const uint32_t* block) noexcept { return loadPointer(block); }
inline void* prevLinkOf(const uint32_t* block) noexcept { return loadPointer(block + 2); }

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
    : allocator(allocator),
      shift(growthShift),
      buckets(base::newBucketArray(size_t(INITIAL_MASK) + 1))
{}

AbstractZoneStorage::~AbstractZoneStorage() { base::deleteBucketArray(buckets); }

uint32_t* AbstractZoneStorage::encodeCallback(uint32_t words, void* allocator)
{
    return static_cast<base::DataAllocator*>(allocator)->allocate(words);
}

template <class Match>
uint32_t* AbstractZoneStorage::lookup(uint32_t hash, Match match) const
{
    for (void* e = buckets[hash & mask]; e != nullptr; e = nextOf(static_cast<uint32_t*>(e))) {
        uint32_t* block = static_cast<uint32_t*>(e);
        if (((block[4] ^ hash) & 0xffff0000u) != 0) continue;
        if (match(static_cast<mgcode_t>(block + HEADER_WORDS))) return block + HEADER_WORDS;
    }
    return nullptr;
}

mgcode_t AbstractZoneStorage::link(uint32_t* block, uint32_t hash)
{
    block[4] = (hash & 0xffff0000u) | 1;
    void** cell = &buckets[hash & mask];
    void* head = *cell;
    storePointer(block, head);
    storePointer(block + 2, cell);
    if (head != nullptr) storePointer(static_cast<uint32_t*>(head) + 2, block);
    *cell = block;
    if (++entries > (mask >> shift) && growth) {
        base::rehashZoneBuckets(buckets, mask);
        growth = mask < LARGEST_MASK;
    }
    return block + HEADER_WORDS;
}

bool AbstractZoneStorage::dropReference(mgcode_t stored)
{
    uint32_t* block = blockOf(stored);
    const uint32_t count = block[4] & STICKY;
    if (count == STICKY) return false;
    if (count > 1) {
        --block[4];
        return false;
    }
    void* next = nextOf(block);
    void* prevLink = prevLinkOf(block);
    storePointer(prevLink, next);
    if (next != nullptr) storePointer(static_cast<uint32_t*>(next) + 2, prevLink);
    --entries;
    allocator->deallocate(block, HEADER_WORDS + dbm::mgcodeWords(stored));
    return true;
}

void AbstractZoneStorage::forgetEntries() noexcept
{
    const size_t count = size_t(mask) + 1;
    for (size_t i = 0; i < count; ++i) {
        for (void* e = buckets[i]; e != nullptr;) {
            uint32_t* block = static_cast<uint32_t*>(e);
            block[4] |= STICKY;
            e = nextOf(block);
        }
        buckets[i] = nullptr;
    }
    entries = 0;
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

void DBMStorage::setProperty(const void* key, const void* value)
{
    if (key == PROPERTY_EXACT_RELATION && value != nullptr)
        exactRelation = *static_cast<const unsigned char*>(value) != 0;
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
    } else {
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
