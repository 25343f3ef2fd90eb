#pragma once

// The coloured state set: the one store of symbolic states that every
// passed/waiting list and passed list of a pipeline shares. Each stored zone
// of a state is one entry, grouped by the state's discrete part; the
// discrete vectors and the zone are kept in the hash-consing storages of the
// storage module, so an entry itself is a few handles. Every entry carries a
// colour that says which list owns it and in which role (passed, waiting, a
// sweep-line layer); lists ask for fresh colours and then store, find,
// recolour and remove entries by colour.
//
// Entries are allocated by their list (allocateEntry, with room for the
// list's own key record behind the entry) and come from the store's pool
// allocator. An entry that a waiting key still points at is "pending":
// removing it from the table leaves its memory to the list, which frees it
// when it pops the key.
//
// Where a discrete part holds many zones, its entries leave the table for
// the part's own index (part_index.h), which compares a new zone only with
// the few stored ones that may include it or be included in it. A store made
// with indexParts (maximal bounds, where parts hold thousands of zones) files
// every entry that way from the start, and its entries leave out the
// discrete vectors, which their part holds; otherwise a part moves to an
// index once a search meets many of its zones.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/data_allocator.h"
#include "base/object.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/mingraph_format.h"
#include "model/hashtable.h"
#include "model/system.h"
#include "storage/discrete_storage.h"
#include "storage/zone_storage.h"
#include "verifier/lists/part_index.h"

class Location;
class SymbolicState;

// A set of colour numbers. As a filter an empty set matches every colour
// (matches); clearColours asks for plain membership (has), where an empty set
// matches none.
class ColourSet {
public:
    ColourSet() = default;
    ColourSet(std::initializer_list<uint32_t> colours)
    {
        for (uint32_t c : colours) insert(c);
    }

    void insert(uint32_t colour);
    bool empty() const noexcept { return low == 0 && high.empty(); }
    bool has(uint32_t colour) const noexcept
    {
        if (colour < 64) return (low >> colour) & 1;
        return hasHigh(colour);
    }
    bool matches(uint32_t colour) const noexcept { return empty() || has(colour); }

private:
    bool hasHigh(uint32_t colour) const noexcept;

    // Colours below 64 as bits; the rare larger ones sorted.
    uint64_t low = 0;
    std::vector<uint32_t> high;
};

class CSS : public base::Object {
public:
    static constexpr uint32_t COLOUR_MASK = 0x00ffffff;
    static constexpr uint32_t UNITS_SHIFT = 24;
    static constexpr uint32_t UNITS_MASK = 0x0f000000;
    static constexpr uint32_t PENDING = 0x10000000;
    static constexpr uint32_t INDEXED = 0x20000000;

    // How a federation stands against a stored entry, as the inclusion
    // walks compare them.
    enum class Cover : uint8_t {
        APART,         // neither covers the other
        ENTRY_COVERED, // a zone of the federation covers the entry
        ALL_COVERED,   // the entry covers the federation: no zone is left
    };

    // One stored zone. The owner's key record, if any, follows it directly.
    // In the table, next and hash are its chain and the entry hash of its
    // discrete part; in a part's index, next holds the part's number and the
    // slot. A store that indexes every part keeps the cost of the state in
    // hash and the discrete vectors with the part; any other keeps both in
    // front of the entry, and so does a system with meta values for them.
    // Under maximal bounds a search holds millions of entries at once.
    struct Entry : HashEntry {
        // Bits 0-23 the colour (0: removed), 24-27 the size of the
        // allocation in 8-byte units, 28 pending, 29 indexed.
        uint32_t colourWord;
        dbm::mgcode_t zone;

        uint32_t colour() const noexcept { return colourWord & COLOUR_MASK; }
        // The size of the entry's allocation in 8-byte units.
        size_t units() const noexcept { return (colourWord & UNITS_MASK) >> UNITS_SHIFT; }
        bool isPending() const noexcept { return (colourWord & PENDING) != 0; }
        void clearPending() noexcept { colourWord &= ~PENDING; }
        template <class K>
        K* key() noexcept
        {
            return reinterpret_cast<K*>(this + 1);
        }
        template <class K>
        static Entry* ofKey(K* key) noexcept
        {
            return reinterpret_cast<Entry*>(key) - 1;
        }
    };

    struct Part;

    // The discrete part of a state as the store sees it: its two hashes,
    // computed once per state and reused for every zone, and the stored
    // handles of its location and integer vectors. Equal vectors have equal
    // handles, so entries are matched by handle; storing the vectors of a
    // state that turns out to be covered costs no memory, since a covering
    // entry already holds the same vectors.
    struct SearchKey {
        uint32_t locationHash;
        uint32_t integerHash;
        uint32_t entryHash;
        int32_t cost; // the state's cost, or 0 without a cost function
        SymbolicState* state;
        storage::handle_t locations;
        storage::handle_t integers;
        // The lanes of the zone whose matrix this is, once an inclusion
        // check has computed them; storing that zone reuses them.
        mutable const dbm::bound_t* summarised = nullptr;
        mutable dbm::ZoneLanes lanes{};
        // The hash of the zone whose matrix this is, once an inclusion check
        // that left it uncovered has computed it (and started loading where
        // the zone storage will file it); storing that zone reuses it.
        mutable const dbm::bound_t* hashed = nullptr;
        mutable uint32_t zoneHash = 0;
        // The indexed part, once found. A part may go and its record serve
        // another, so it is checked before use.
        mutable Part* part = nullptr;
        // A walk of the part among the table's chains saw no entry, or
        // removed every one it saw.
        mutable bool vacant = false;
    };

    // What a comparison up to the abstraction did: the stored zones it
    // compared and the zones and entries it covered.
    struct AbstractTally {
        uint64_t compared = 0;
        uint64_t covers = 0;
    };

    // A discrete part whose entries are indexed. Under maximal bounds a
    // search makes one for every discrete state, by the million where each
    // holds a zone or two: the first FEW entries stay in the part itself, in
    // slots as an index would give them, and only a part that needs more
    // makes its index (which costs a pass over the zones it holds).
    //
    // The index keeps the block of the entry that last covered a zone in
    // isCovered as its hint: a search that finds a zone of a part covered
    // meets the part's next zones covered by the same few entries, most
    // often in the same block, which need not be the newest.
    struct Part {
        static constexpr size_t FEW = 2;
        // The number of a part that is free for the next new one.
        static constexpr uint32_t FREE = ~uint32_t(0);
        storage::handle_t locations = 0;
        storage::handle_t integers = 0;
        uint32_t number = FREE; // its place among the parts
        uint32_t hash = 0;      // the entry hash of the discrete part
        // Without an index (index.slots() == 0) the entries, null for a
        // hole; the slots in use end at the last one that is not.
        Entry* few[FEW] = {};
        PartIndex<Entry> index;

        bool hasIndex() const noexcept { return index.slots() != 0; }
        size_t slots() const noexcept
        {
            if (hasIndex()) return index.slots();
            size_t used = FEW;
            while (used > 0 && few[used - 1] == nullptr) --used;
            return used;
        }
        size_t live() const noexcept
        {
            if (hasIndex()) return index.live();
            return size_t(few[0] != nullptr) + size_t(few[1] != nullptr);
        }
        Entry* at(size_t slot) const noexcept { return hasIndex() ? index.at(slot) : few[slot]; }
    };
    static_assert(Part::FEW == 2);

    // Entries of one discrete part (lookup, nextMatch) or of the whole store
    // (begin, next) whose colour the filter matches; current is null at the
    // end.
    struct Iterator {
        const ColourSet* filter = nullptr;
        Entry* current = nullptr;
        // An indexed discrete part is walked newest first through its
        // slots.
        Part* part = nullptr;
        size_t slot = 0;
        // The walk over the whole store takes one bucket at a time, then one
        // indexed part at a time, so that entries added on the way (which
        // may double the buckets) neither cut the walk short nor repeat it.
        size_t bucket = 0;
        size_t bucketCount = 0;
        size_t partNumber = 0;
        std::vector<Entry*> batch;
        size_t position = 0;
    };

    // compact: "Compress integers" with "DBM minimal graph reduction on
    // int16"; otherwise "Copy integers" with "DBM copy on int16 without
    // diagonal".
    // indexParts: file every entry in its discrete part's index from the
    // start. Worth it where most parts hold many zones (maximal bounds);
    // where parts hold one or two, the table serves better, and only the
    // parts found to hold many move to an index.
    // zoneStore: where the zones go; null for the one compact asks for.
    // Tests give one that refuses zones as a full memory would.
    CSS(System* system, bool compact, bool indexParts = false,
        base::ref<storage::ZoneStorage> zoneStore = {});
    ~CSS() override;
    CSS(const CSS&) = delete;
    CSS& operator=(const CSS&) = delete;

    int32_t newColour();
    // A fresh colour, added to the colours a list looks its entries up in.
    int32_t newColourIn(ColourSet& colours);
    // Counts per colour, indexed by colour (element 0 unused).
    const std::vector<int64_t>& getColourCounts() const noexcept { return counts; }
    int64_t count(int32_t colour) const noexcept { return counts[static_cast<size_t>(colour)]; }

    SearchKey makeKey(SymbolicState* state);

    // Memory for an entry followed by keyBytes of the owner's key record,
    // and its release (the owner frees only entries the store left to it).
    Entry* allocateEntry(size_t keyBytes);
    void freeEntry(Entry* entry) noexcept;

    // An entry allocated but not yet linked: it goes back to the store on
    // every way out, an exception included, unless link() hands it to the
    // store, as a pooled state goes back to its pool.
    class UnlinkedEntry {
    public:
        UnlinkedEntry(CSS& store, Entry* entry) noexcept : store(&store), entry(entry) {}
        ~UnlinkedEntry()
        {
            if (entry != nullptr) store->freeEntry(entry);
        }
        UnlinkedEntry(const UnlinkedEntry&) = delete;
        UnlinkedEntry& operator=(const UnlinkedEntry&) = delete;
        Entry* get() const noexcept { return entry; }
        // The entry is held elsewhere now (a key filed in a waiting order,
        // whose list frees an entry that was never linked when the key
        // comes out).
        Entry* release() noexcept { return std::exchange(entry, nullptr); }
        // makeEntry, after which the store holds the entry.
        Entry* link(const SearchKey& key, const dbm::zone_t& zone, int32_t colour)
        {
            store->makeEntry(key, zone, colour, entry);
            return std::exchange(entry, nullptr);
        }

    private:
        CSS* store;
        Entry* entry;
    };
    // The bytes behind the entry in its allocation: at least the keyBytes
    // it was allocated with, so an owner whose entries carry a record only
    // where they need one tells them apart by this.
    size_t keyRoom(const Entry* entry) const noexcept
    {
        return entry->units() * base::DataAllocator::UNIT_BYTES - frontBytes - sizeof(Entry);
    }

    // The cost of the state when the entry was made.
    int32_t costOf(const Entry* entry) const noexcept
    {
        return indexParts ? static_cast<int32_t>(entry->hash) : frontOf(entry)->cost;
    }

    // Fills a caller-allocated entry with the key's state and one zone (not
    // empty), links it with the colour, pending.
    void makeEntry(const SearchKey& key, const dbm::zone_t& zone, int32_t colour, Entry* entry);

    Iterator lookup(const SearchKey& key, const ColourSet& colours);
    void nextMatch(Iterator& it) const;

    // How the federation and the entry stand, zones the entry covers being
    // dropped from the federation. A caller that takes ENTRY_COVERED as
    // APART (it removes nothing) says so with coveringMatters false, which
    // spares the test of the last zone against covering the entry.
    // possible: the relations of a one-zone federation with the entry that
    // are left once their lanes are compared (Superset: the zone may include
    // the stored one); the others are not tested for.
    Cover relateA(dbm::fed_t& federation, int32_t cost, Entry* entry, bool coveringMatters = true,
                  dbm::zonerel_t possible = dbm::EQUAL);
    // True when the stored entries of the compared colours cover the
    // federation; otherwise the federation keeps only its uncovered zones and
    // the entries of removable colours that one of them covers are removed.
    bool checkInclusion(const SearchKey& key, dbm::fed_t& federation, const ColourSet& removable,
                        const ColourSet& compared);
    // checkInclusion, for a federation that plain inclusion left, with a
    // stored zone Z' covering a zone Z where Z lies within the lower/upper
    // abstraction of Z' under the bounds (dim lower, then dim upper, of the
    // key's locations): the valuations that some valuation of Z' simulates.
    // A search that stops at Z then misses no location that Z reaches, as
    // long as the bounds hold every constant the search's guards,
    // invariants and goal compare the clocks with, and the entries carry no
    // cost. A stored entry within the abstraction of a zone goes, as one
    // that a zone includes goes in checkInclusion. tally: raised by the
    // stored zones compared and the zones and entries so covered.
    bool checkAbstractInclusion(const SearchKey& key, dbm::fed_t& federation,
                                const ColourSet& removable, const ColourSet& compared,
                                const int32_t* lower, const int32_t* upper, AbstractTally& tally);
    // Zones stored from now on are kept as full copies (on) or in the
    // storage's own form: copies are what comparisons up to the
    // abstraction read fastest, as they compare every zone of a part.
    void keepFullZones(bool on);
    // Whether the key's discrete part holds enough zones to be indexed.
    bool holdsManyZones(const SearchKey& key)
    {
        const Part* part = findPart(key);
        return part != nullptr && part->live() >= MANY_ZONES;
    }
    // Whether the key's discrete part held no entry, of any colour, when
    // the inclusion walk of the key ended (the entries it removed gone).
    bool leftVacant(const SearchKey& key) { return key.vacant || foundPartVacant(key); }
    // True when the stored entries of the compared colours cover the
    // federation; otherwise it keeps its uncovered zones. Removes nothing.
    bool isCovered(const SearchKey& key, dbm::fed_t& federation, const ColourSet& compared);

    // Unlinks the entry and releases its handles; a pending entry keeps its
    // memory with colour 0, any other is freed.
    void remove(Entry* entry);
    // Colour 0 removes.
    void setColour(Entry* entry, int32_t colour);
    // Every entry whose colour the set has (an empty set: none) gets the
    // colour; 0 removes them.
    void clearColours(const ColourSet& colours, int32_t colour);

    // Locations, integer and meta values and the zone (as a one-zone
    // federation). An entry without meta values (after dropMeta) gives the
    // system's initial meta values.
    void unpack(const Entry* entry, SymbolicState& out);
    void dropMeta(Entry* entry);
    // The federation becomes the convex union of its convex hull and the
    // entry's zone.
    void joinHull(dbm::fed_t& federation, const Entry* entry);

    Iterator begin(const ColourSet& colours);
    void next(Iterator& it);

    System* getSystem() const noexcept { return system.get(); }
    storage::DiscreteStorage* getDiscreteStorage() const noexcept { return discrete.get(); }
    storage::ZoneStorage* getZoneStorage() const noexcept { return zones.get(); }
    size_t size() const noexcept { return entryCount; }
    // Discrete parts whose entries are indexed (tests and statistics).
    size_t indexedParts() const noexcept { return partCount - freeParts.size(); }

    // The discrete part's entry hash: the 96-bit mix of the location and
    // integer hashes.
    static uint32_t entryHash(uint32_t locationHash, uint32_t integerHash) noexcept;

private:
    // The discrete vectors and the cost of an entry of a store that does not
    // index every part, at the start of its allocation.
    struct Front {
        storage::handle_t locations;
        storage::handle_t integers;
        int32_t cost;
        uint32_t unused;
    };

    // Stand-ins for the locations, in one array indexed by location id, so
    // that location vectors can be stored as record indices. Their size is a
    // power of two, so that the index of a record is a shift of its offset.
    struct LocationRecord {
        int32_t id;
        uint32_t unused;
        const void* link; // always null
        Location* location;
        const void* padding;
    };
    static_assert((sizeof(LocationRecord) & (sizeof(LocationRecord) - 1)) == 0);

    storage::RecordArray recordArray() const noexcept
    {
        return {records.data(), sizeof(LocationRecord), offsetof(LocationRecord, link)};
    }
    void growRecords(size_t ids);
    static bool isIndexed(const Entry* entry) noexcept
    {
        return (entry->colourWord & INDEXED) != 0;
    }
    // The place of an indexed entry: its part's number and its slot.
    static void place(Entry* entry, uint32_t part, size_t slot) noexcept
    {
        entry->next = reinterpret_cast<HashEntry*>(uintptr_t(part) << 32 | uint32_t(slot));
    }
    static uint32_t slotOf(const Entry* entry) noexcept
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->next));
    }
    Part* partNumbered(size_t number) const noexcept
    {
        return &partChunks[number / PART_CHUNK][number % PART_CHUNK];
    }
    Part* partOf(const Entry* entry) const noexcept
    {
        return partNumbered(reinterpret_cast<uintptr_t>(entry->next) >> 32);
    }
    const Front* frontOf(const Entry* entry) const noexcept
    {
        return reinterpret_cast<const Front*>(reinterpret_cast<const char*>(entry) - frontBytes);
    }
    Front* frontOf(Entry* entry) const noexcept
    {
        return reinterpret_cast<Front*>(reinterpret_cast<char*>(entry) - frontBytes);
    }
    storage::handle_t locationsOf(const Entry* entry) const noexcept
    {
        return indexParts ? partOf(entry)->locations : frontOf(entry)->locations;
    }
    storage::handle_t integersOf(const Entry* entry) const noexcept
    {
        return indexParts ? partOf(entry)->integers : frontOf(entry)->integers;
    }
    // The stored meta values, directly in front of the entry; 0 (none, or
    // dropped) where the system has none.
    storage::handle_t metaOf(const Entry* entry) const noexcept
    {
        if (metaCount == 0) return 0;
        storage::handle_t meta;
        std::memcpy(&meta, reinterpret_cast<const char*>(entry) - sizeof meta, sizeof meta);
        return meta;
    }
    void setMeta(Entry* entry, storage::handle_t meta) noexcept
    {
        if (metaCount != 0)
            std::memcpy(reinterpret_cast<char*>(entry) - sizeof meta, &meta, sizeof meta);
    }
    // An entry of the table in the key's discrete part.
    bool samePart(const Entry* entry, const SearchKey& key) const noexcept
    {
        return entry->hash == key.entryHash && frontOf(entry)->locations == key.locations &&
               frontOf(entry)->integers == key.integers;
    }
    // Moves the iterator to the first slot at or below index end - 1 whose
    // colour the filter matches.
    static void seekSlot(Iterator& it, size_t end);
    void fillBatch(Iterator& it);

    // The key's discrete part with its entries indexed, or null.
    Part* findPart(const SearchKey& key)
    {
        const Part* known = key.part;
        if (known != nullptr && known->number != Part::FREE && known->locations == key.locations &&
            known->integers == key.integers)
            return key.part;
        return searchPart(key);
    }
    Part* searchPart(const SearchKey& key);
    // The same, made (empty) when missing.
    Part& makePart(const SearchKey& key);
    // A part of the table whose zones a walk found to be this many or more
    // moves to an index.
    static constexpr size_t MANY_ZONES = 16;
    // Moves the entries of the key's discrete part from the table to an
    // index of the part.
    void indexPart(const SearchKey& key);
    // Files the entry in the part, as the newest; returns its slot. The
    // zone is the entry's, not stored yet; known: its lanes, where a walk
    // computed them. Whatever fails leaves the part as it was.
    size_t pushToPart(Part& part, const dbm::zone_t& zone, const dbm::ZoneLanes* known,
                      Entry* entry);
    // The part's few entries and the new one move to an index of the part.
    size_t makeIndex(Part& part, dbm::ZoneLanes lanes, Entry* entry);
    // Closes the holes of the part's index once they are many; an index
    // left empty goes, and the part holds its next entries itself.
    void tidyPart(Part& part)
    {
        if (part.hasIndex() && (part.index.empty() || part.index.wantsCompaction()))
            tidyIndex(part);
    }
    void tidyIndex(Part& part);
    void compactPart(Part& part);
    // A part left empty by a store that indexes every part goes: its number
    // and record serve the next new part. Never during a walk of the part's
    // index (a visit).
    void releaseIfEmpty(Part& part) noexcept
    {
        if (indexParts && part.live() == 0) releasePart(part);
    }
    void releasePart(Part& part) noexcept;
    // Leaves a hole in the slot of the part.
    static void erasePartSlot(Part& part, size_t slot) noexcept
    {
        if (part.hasIndex()) {
            part.index.erase(slot);
        } else {
            part.few[slot] = nullptr;
        }
    }
    // Counts the bytes a part index gave back to the heap when it grew or
    // was compacted; every HEAP_RELEASE_BYTES of them, the free pages of the
    // heap go back to the system. Indexes are thousands of arrays that
    // outgrow their blocks at different times, so the blocks they leave are
    // scattered and would stay resident: under maximal bounds a few percent
    // of the search's peak memory.
    void noteReleased(size_t bytes) noexcept;
    static constexpr size_t HEAP_RELEASE_BYTES = size_t(4) << 20;
    // Unlinks the entry from the table or its part's index; the part stays.
    void unlink(Entry* entry);
    // Releases the handles of an unlinked entry; a pending entry keeps its
    // memory with colour 0, any other is freed.
    void drop(Entry* entry);
    // Walks the entries of the key's discrete part with a compared colour
    // that may include or be included in the federation's zone (all of them
    // for a federation of several zones or a part of a few), until
    // visit(entry, possible) returns true; true then. possible: the
    // relations of the zone with the entry that their lanes leave (Equal
    // where lanes were not compared). In the table they come in chain
    // order, in an index newest first. wanted: the relations the caller acts
    // on; where lanes are compared, entries they leave none of are passed
    // over. hinted: a walk whose visits change nothing but the federation,
    // so that it may take the block of the part's last cover first and
    // leaves there the block of the entry it ends at. byLanes false: every
    // entry is visited, for a relation that lanes do not decide.
    template <class Visit>
    bool walkPart(const SearchKey& key, const dbm::fed_t& federation, const ColourSet& compared,
                  Visit visit, dbm::zonerel_t wanted = dbm::EQUAL, bool hinted = false,
                  bool byLanes = true);
    // leftVacant for a part not among the table's chains.
    bool foundPartVacant(const SearchKey& key);
    // relateA's answer for checkAbstractInclusion; tally as there.
    Cover relateUpToAbstraction(dbm::fed_t& federation, Entry* entry, const int32_t* lower,
                                const int32_t* upper, AbstractTally& tally);
    // What the inclusion walks do with an entry's relation (relateA's
    // answer): true to end the walk, covered; an entry of a removable
    // colour that a zone covers goes.
    bool settle(Cover relation, Entry* entry, const ColourSet& removable);

    // Where the part of an entry hash may be: the hash and the part's number
    // plus one (0: free), in open addressing.
    struct PartSlot {
        uint32_t hash;
        uint32_t number;
    };
    void growPartSlots();
    // Takes the part out of partSlots, closing the gap so that every other
    // part stays where a search for it looks.
    void dropPartSlot(const Part& part) noexcept;
    // Multiplying spreads the hash's low bits into the high ones taken.
    size_t firstPartSlot(uint32_t hash) const noexcept { return (hash * 0x9e3779b1u) >> partShift; }
    // A bit per 65536th of the entry hashes: set where an indexed part of a
    // store that does not index every part has its hash, so that other
    // parts need no search of the parts.
    bool mayBeIndexed(uint32_t entryHash) const noexcept
    {
        return (indexedHashes[entryHash >> 22] >> ((entryHash >> 16) & 63)) & 1;
    }

    base::ref<System> system;
    uint32_t processCount;
    uint32_t integerCount;
    uint32_t metaCount;
    // Bytes in front of each entry (Front, meta handle).
    size_t frontBytes = 0;
    int32_t nextColour = 1;
    size_t entryCount = 0;
    // Entries that inclusion walks removed, ever: a walk of a part tells by
    // it whether it removed every entry it saw.
    uint64_t walkRemovals = 0;
    HashTable table;
    // Indexed parts by number, PART_CHUNK to an array that never moves,
    // found through partSlots (at most half full). A part that a covering
    // zone empties stays, since it gets the covering zone next; one that a
    // removal from outside empties goes where every part is indexed (under
    // maximal bounds a search that forgets its passed states would otherwise
    // keep a part for every discrete state it ever met), and its number goes
    // to freeParts, which has room for every number.
    static constexpr size_t PART_CHUNK = 1024;
    std::vector<std::unique_ptr<Part[]>> partChunks;
    size_t partCount = 0; // numbers handed out
    std::vector<uint32_t> freeParts;
    std::vector<PartSlot> partSlots;
    uint32_t partShift = 32;
    uint64_t indexedHashes[1024] = {};
    // Bytes of part indexes given back to the heap since its free pages last
    // went back to the system.
    size_t releasedIndexBytes = 0;
    bool indexParts = false;
    // What keepFullZones last asked of the zone storage.
    bool fullZones = false;
    std::vector<int64_t> counts{0};
    std::vector<LocationRecord> records;
    std::vector<int32_t> initialMeta;
    // Scratch: record pointers of one location vector.
    std::vector<const void*> recordScratch;
    base::ref<base::DataAllocator> allocator;
    base::ref<storage::DiscreteStorage> discrete;
    base::ref<storage::ZoneStorage> zones;
};

using CSSRef = base::ref<CSS>;
