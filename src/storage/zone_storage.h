#pragma once

// Hash-consed, reference-counted store of the clock zones of explored
// states.
//
// Each stored zone is an encoding (dbm/mingraph_format.h) in allocator
// memory behind a two-word entry header; equal zones are stored once and
// counted. A stored handle (dbm::mgcode_t) points at the encoding's header
// word; the null handle stands for the one zone of dimension 1, which is
// never stored. DBMStorage keeps full copies without the diagonal,
// MinDBMStorage the smallest of the full copy and the minimal-graph forms;
// either may use 16-bit values where every bound fits.
//
// Entries are found through an open-addressing table of one word per slot:
// the entry's address with the low 16 bits of its hash in the word's top 16
// bits, so that a search reads the entries of other hashes only when those
// bits agree. Slots come in lines of eight (a cache line); the high bits of
// the hash choose the line, and an entry sits in the first line, from its
// hash's line on, that had a free slot; a search reads lines until one with
// an empty slot. Under maximal bounds a search stores millions of zones,
// about half of them new: a store of a new one then costs one cache miss
// (its line) instead of two (a bucket and a chained entry), and an entry
// carries no chain links. A released entry leaves a tombstone unless its
// line has an empty slot; the table is rebuilt, at the same size or doubled,
// once live entries and tombstones pass seven eighths of the slots, so that a
// search always meets a line with an empty slot.
//
// An entry keeps the hash's bits 8-31 and its count in one header word: the
// slot's bits give back the rest of the hash when the table is rebuilt, and
// the header alone gives the line of a released entry (at most 2^27 slots; a
// larger table tries every line the missing low bits allow). Two header
// words would take one more 8-byte unit for most of the zones of a search
// under maximal bounds (their encodings have an odd number of words). A zone
// once held 255 times at once stays stored.
//
// A direct-mapped cache of decoded matrices, keyed by handle, lets the
// repeated comparisons of a passed list against the same stored zones decode
// each zone once: 373 slots, or as many more (up to 4093) as a megabyte of
// matrices of the first dimension cached holds. Operations that only read a
// stored zone still write the cache and the scratch matrix.
//
// Entry (allocator memory, 8-byte aligned), in 32-bit words:
//   0    bits 0-7 the reference count (0xff: sticky, never released),
//        bits 8-31 the same bits of the zone's hash
//   1..  the encoding; the stored handle points here

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/data_allocator.h"
#include "base/object.h"
#include "dbm/constraints.h"
#include "dbm/mingraph_format.h"
#include "dbm/zone.h"

namespace storage {

class ZoneStorage : public base::Object {
public:
    enum Type : int {
        DBM_COPY = 0,
        DBM_COPY_INT16 = 1,
        DBM_MINIMAL = 2,
        DBM_MINIMAL_INT16 = 3,
    };

    // Types 0 and 1 make a DBMStorage, 2 and 3 a MinDBMStorage; 1 and 3 may
    // store 16-bit values. Any other type is taken as 1.
    static base::ref<ZoneStorage> create(base::DataAllocator* allocator, uint8_t growthShift,
                                         int type);
    static const char* getTypeName(int type) noexcept;

    ~ZoneStorage() override = default;

    // Selects exact relations. Only the matrix storages read it.
    virtual void setExactRelation(bool exact) {}
    // Asks for new zones as full copies rather than minimal graphs, for a
    // search that compares every stored zone of a discrete part with each new
    // one: a copy is compared where it lies, while a minimal graph must be
    // closed first. Only minimal-graph storages read it.
    virtual void setFullCopies(bool full) {}

    // The zone handle becomes the stored zone; returns its dimension.
    virtual uint32_t unpack(dbm::zone_t& zone, dbm::mgcode_t stored) = 0;
    // No clock of the stored zone has a positive lower bound (true for null).
    virtual bool hasNoPositiveLowerBound(dbm::mgcode_t stored) = 0;
    // The handle of the equal stored zone (its count raised) or of a new
    // entry; null for a zone of dimension 1. The zone must not be empty;
    // equal zones must come with equal hashes.
    virtual dbm::mgcode_t store(const dbm::zone_t& zone, uint32_t hash) = 0;
    // Starts loading what a store of a zone of this hash reads first, for a
    // caller that has other work to do before the store.
    virtual void prefetch(uint32_t hash) const noexcept { static_cast<void>(hash); }
    // Drops one reference; the last one frees the entry.
    virtual void release(dbm::mgcode_t stored) = 0;
    // Forgets every entry and the cache. Handles stored before stay readable
    // and their release does nothing.
    virtual void clear() = 0;
    // Relation of a non-empty zone with a stored one (Superset: the zone
    // includes the stored one); only Subset or Different when the exact
    // relation is off.
    virtual dbm::zonerel_t relation(const dbm::zone_t& zone, dbm::mgcode_t stored) = 0;
    // As relation, for callers to whom Equal and Subset mean the same: a zone
    // equal to the stored one may come back as Subset. A minimal graph then
    // needs no decoding whenever its stored bounds show the inclusion.
    virtual dbm::zonerel_t relationUpToEqual(const dbm::zone_t& zone, dbm::mgcode_t stored)
    {
        return relation(zone, stored);
    }
    // Whether the zone is included in the stored one (equal included),
    // whatever the exact-relation flag says.
    virtual bool isIncludedIn(const dbm::zone_t& zone, dbm::mgcode_t stored)
    {
        return (relation(zone, stored) & dbm::SUBSET) != 0;
    }
    virtual dbm::zonerel_t relationStored(dbm::mgcode_t a, dbm::mgcode_t b) = 0;
    // Replaces the zone by the convex union of itself and the stored zone
    // when that union is exact (equals the union of the two); true when it
    // did.
    virtual bool unionIfConvex(dbm::zone_t& zone, dbm::mgcode_t stored) = 0;
    virtual bool isExactRelation() const = 0;
    // The zone becomes its entry-wise maximum with the stored zone (an empty
    // zone becomes the stored zone).
    virtual void convexUnionStored(dbm::zone_t& zone, dbm::mgcode_t stored) = 0;
    // Dimension of a stored zone; 1 for null.
    virtual uint32_t getDimension(dbm::mgcode_t stored) const = 0;
    // The closed matrix of a stored zone of dimension dim, valid until the
    // next call on the storage.
    virtual const dbm::bound_t* matrixOf(dbm::mgcode_t stored, uint32_t dim);
    // The closed zone m of dimension dim against a stored zone of that
    // dimension, up to the lower/upper abstraction of the bounds: Subset
    // when m lies within the stored zone's abstraction, otherwise Superset
    // when the stored zone lies within m's, otherwise Different.
    virtual dbm::zonerel_t relationUpToAbstraction(const dbm::bound_t* m, uint32_t dim,
                                                   dbm::mgcode_t stored, const int32_t* lower,
                                                   const int32_t* upper);

private:
    dbm::zone_t unpacked;
};

// The table of entries and the allocator they come from.
class AbstractZoneStorage : public ZoneStorage {
public:
    // 1024 slots (8 KiB): a query sets up several stores, and most
    // searches that end early never fill a larger first table, which would
    // cost zeroing more than the search itself.
    static constexpr uint32_t INITIAL_MASK = 0x3ff;
    static constexpr uint32_t STICKY = 0xff;
    static constexpr uint32_t HEADER_WORDS = 1;

    static constexpr uint32_t LINE = 8;

    // growthShift lowers the load at which the table is rebuilt: seven
    // eighths of the slots, shifted right by it.
    AbstractZoneStorage(base::DataAllocator* allocator, uint8_t growthShift);
    ~AbstractZoneStorage() override;

    base::DataAllocator* getAllocator() const noexcept { return allocator.get(); }
    // Table figures (statistics and tests).
    uint64_t size() const noexcept { return entries; }
    uint32_t bucketMask() const noexcept { return mask; }
    // Slots left as tombstones by released entries.
    uint64_t tombstones() const noexcept { return used - entries; }
    void prefetch(uint32_t hash) const noexcept override { prefetchBucket(hash); }
    // Reference count of a stored zone (0xff once sticky).
    static uint32_t referenceCount(dbm::mgcode_t stored) noexcept { return stored[-1] & STICKY; }

protected:
    // The entry of the hash for which match(encoding) holds; null when none.
    template <class Match>
    uint32_t* lookup(uint32_t hash, Match match) const;
    // Starts loading the hash's line while the caller works on the zone.
    void prefetchBucket(uint32_t hash) const noexcept { __builtin_prefetch(lineOf(hash)); }
    // Makes room for one more entry (rebuilding the table when it is full
    // enough), so that link cannot fail. A failure leaves the table as it
    // was.
    void reserveSlot();
    // Files a block of HEADER_WORDS + encoding words, for a hash whose zone
    // is not stored, with a count of 1; needs the room of reserveSlot.
    // Returns the handle (the encoding).
    dbm::mgcode_t link(uint32_t* block, uint32_t hash) noexcept;
    // Raises the count of a found entry unless it is sticky.
    static void addReference(uint32_t* code) noexcept
    {
        if ((code[-1] & STICKY) != STICKY) ++code[-1];
    }
    // Drops one reference; true when the entry was unfiled and freed.
    bool dropReference(dbm::mgcode_t stored);
    // Unfiles every entry, making it sticky so that a later release of an
    // old handle writes nothing.
    void forgetEntries() noexcept;
    // A zeroed array of count slots (throws std::bad_alloc); tests make it
    // fail.
    virtual uint64_t* newSlotArray(size_t count);

    static uint32_t* encodeCallback(uint32_t words, void* allocator);

    base::ref<base::DataAllocator> allocator;

private:
    static constexpr uint64_t EMPTY = 0;
    static constexpr uint64_t TOMBSTONE = 1;
    static constexpr uint64_t ADDRESS_MASK = (uint64_t(1) << 48) - 1;
    // The hash bits a header keeps.
    static constexpr uint32_t HEADER_HASH = ~STICKY;

    static uint64_t tagOf(uint32_t hash) noexcept { return uint64_t(hash & 0xffff) << 48; }
    // Hash bits 0-15 of a filed slot.
    static uint32_t tagBits(uint64_t slot) noexcept { return static_cast<uint32_t>(slot >> 48); }
    static uint32_t* blockAt(uint64_t slot) noexcept
    {
        return reinterpret_cast<uint32_t*>(slot & ADDRESS_MASK);
    }
    // The first slot of the hash's line in a table of 2^(32 - lineShift)
    // lines.
    static uint64_t* lineIn(uint64_t* slots, uint32_t lineShift, uint32_t hash) noexcept
    {
        return slots + size_t(hash >> lineShift) * LINE;
    }
    uint64_t* lineOf(uint32_t hash) const noexcept { return lineIn(slots, lineShift, hash); }
    uint64_t* nextLine(uint64_t* line) const noexcept
    {
        return line + LINE == slots + size_t(mask) + 1 ? slots : line + LINE;
    }
    // The shift that takes a hash to its line in a table of mask + 1 slots.
    static uint32_t lineShiftOf(uint32_t mask) noexcept;
    // Files the slot word in the first free slot from the hash's line on;
    // true when that slot was empty (not a tombstone).
    static bool place(uint64_t* slots, uint32_t mask, uint32_t lineShift, uint32_t hash,
                      uint64_t word) noexcept;
    // The slot that files the entry at block.
    uint64_t* filedSlot(const uint32_t* block) const noexcept;
    // Live entries and tombstones this many or fewer.
    uint64_t limit() const noexcept;
    // Refiles every live entry in a fresh array of newMask + 1 slots.
    void rebuild(uint32_t newMask);

    uint64_t entries = 0;
    // Live entries and tombstones.
    uint64_t used = 0;
    uint32_t mask = INITIAL_MASK;
    uint32_t lineShift = lineShiftOf(INITIAL_MASK);
    uint8_t shift;
    uint64_t* slots = nullptr;
};

// Full copies without the diagonal.
class DBMStorage : public AbstractZoneStorage {
public:
    static constexpr uint32_t CACHE_SLOTS = 373;
    static constexpr size_t CACHE_BYTES = size_t(1) << 20;
    static constexpr uint32_t INITIAL_SCRATCH_DIM = 13;

    DBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16);
    ~DBMStorage() override;

    void setExactRelation(bool exact) override { exactRelation = exact; }

    uint32_t unpack(dbm::zone_t& zone, dbm::mgcode_t stored) override;
    bool hasNoPositiveLowerBound(dbm::mgcode_t stored) override;
    dbm::mgcode_t store(const dbm::zone_t& zone, uint32_t hash) override;
    void release(dbm::mgcode_t stored) override;
    void clear() override;
    dbm::zonerel_t relation(const dbm::zone_t& zone, dbm::mgcode_t stored) override;
    dbm::zonerel_t relationUpToEqual(const dbm::zone_t& zone, dbm::mgcode_t stored) override;
    bool isIncludedIn(const dbm::zone_t& zone, dbm::mgcode_t stored) override;
    dbm::zonerel_t relationStored(dbm::mgcode_t a, dbm::mgcode_t b) override;
    bool unionIfConvex(dbm::zone_t& zone, dbm::mgcode_t stored) override;
    bool isExactRelation() const override { return exactRelation; }
    void convexUnionStored(dbm::zone_t& zone, dbm::mgcode_t stored) override;
    uint32_t getDimension(dbm::mgcode_t stored) const override;
    const dbm::bound_t* matrixOf(dbm::mgcode_t stored, uint32_t dim) override;
    dbm::zonerel_t relationUpToAbstraction(const dbm::bound_t* m, uint32_t dim,
                                           dbm::mgcode_t stored, const int32_t* lower,
                                           const int32_t* upper) override;

    bool usesInt16() const noexcept { return int16; }
    // The cached matrix of a stored zone, or null (tests and statistics).
    const dbm::bound_t* cachedMatrix(dbm::mgcode_t stored) const noexcept;

protected:
    // Caches the decoded matrix m (dimension n) of a stored zone.
    void cacheDecoded(dbm::mgcode_t stored, const dbm::bound_t* m, uint32_t n);
    // A scratch matrix of at least n x n.
    dbm::bound_t* scratchMatrix(uint32_t n);

    bool int16;

private:
    struct CacheEntry {
        dbm::mgcode_t stored;
        uint32_t dim;
        dbm::bound_t* matrix() noexcept { return reinterpret_cast<dbm::bound_t*>(this + 1); }
    };
    static_assert(sizeof(CacheEntry) % alignof(dbm::bound_t) == 0);

    uint32_t slotOf(dbm::mgcode_t stored) const noexcept
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stored) % cacheSlots);
    }
    CacheEntry* cacheHit(dbm::mgcode_t stored) const noexcept
    {
        CacheEntry* e = cache[slotOf(stored)];
        return e != nullptr && e->stored == stored ? e : nullptr;
    }
    void dropCache(dbm::mgcode_t stored) noexcept;
    void freeCache() noexcept;
    // The matrix of a stored zone: cached, or decoded into the scratch
    // matrix and cached.
    const dbm::bound_t* storedMatrix(dbm::mgcode_t stored, uint32_t n);
    // Relation of the matrix m (dimension n) with a stored zone; upToEqual
    // lets Equal come back as Subset.
    dbm::zonerel_t relationWithMatrix(const dbm::bound_t* m, uint32_t n, dbm::mgcode_t stored,
                                      bool upToEqual = false);
    // The subset-or-different answer of a relation.
    static dbm::zonerel_t subsetOnly(bool included) noexcept
    {
        return included ? dbm::SUBSET : dbm::DIFFERENT;
    }

    bool exactRelation = true;
    dbm::bound_t* scratch;
    uint32_t scratchDim = INITIAL_SCRATCH_DIM;
    // Second scratch matrix for the relation of two stored zones.
    dbm::bound_t* scratch2 = nullptr;
    uint32_t scratch2Dim = 0;
    // Sized by the first matrix cached, while every slot is still empty.
    std::vector<CacheEntry*> cache = std::vector<CacheEntry*>(CACHE_SLOTS, nullptr);
    uint32_t cacheSlots = CACHE_SLOTS;
    bool cacheSized = false;
};

// Minimal graphs: the smallest of the full copy, the bit-matrix form and the
// couple-list form; full copies while setFullCopies asks for them.
class MinDBMStorage : public DBMStorage {
public:
    MinDBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16);
    ~MinDBMStorage() override;

    void setFullCopies(bool full) override { fullCopies = full; }
    dbm::mgcode_t store(const dbm::zone_t& zone, uint32_t hash) override;

private:
    bool fullCopies = false;
};

} // namespace storage
