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

#include <cstddef>
#include <cstdint>
#include <unordered_map>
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
    static constexpr uint32_t COLOUR_MASK = 0x0fffffff;
    static constexpr uint32_t PENDING = 0x10000000;

    // One stored zone. The owner's key record, if any, follows it directly.
    struct Entry : HashEntry {
        uint32_t colourWord; // bits 0-27 the colour (0: removed), bit 28 pending
        storage::handle_t locations;
        storage::handle_t integers;
        storage::handle_t meta; // 0 after dropMeta
        dbm::mgcode_t zone;
        int32_t cost;   // cost of the state when the entry was made
        uint32_t words; // size of the allocation, key record included

        uint32_t colour() const noexcept { return colourWord & COLOUR_MASK; }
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
        // The inclusion summaries of the zone whose matrix this is, once an
        // inclusion check has computed them; storing that zone reuses them.
        mutable const dbm::bound_t* summarised = nullptr;
        mutable uint64_t summary = 0;
        mutable dbm::InclusionDetail detail{};
    };

    // The entries of one discrete part, oldest first, and the inclusion
    // summaries of each one's zone (dbm::inclusionSummaries) in arrays of
    // their own: a walk reads the summaries of hundreds of zones, the
    // details of the few they let through, and only the entries those let
    // through.
    struct Part {
        std::vector<Entry*> entries;
        std::vector<uint64_t> summaries;
        std::vector<dbm::InclusionDetail> details;
    };

    // Entries of one discrete part (lookup, nextMatch) or of the whole store
    // (begin, next) whose colour the filter matches; current is null at the
    // end.
    struct Iterator {
        const ColourSet* filter = nullptr;
        Entry* current = nullptr;
        // A discrete part is walked newest first through its slots.
        Part* part = nullptr;
        size_t slot = 0;
        // The walk over the whole store takes one bucket at a time, so that
        // entries added on the way (which may double the buckets) neither
        // cut the walk short nor repeat it.
        size_t bucket = 0;
        size_t bucketCount = 0;
        std::vector<Entry*> batch;
        size_t position = 0;
    };

    // compact: "Compress integers" with "DBM minimal graph reduction on
    // int16"; otherwise "Copy integers" with "DBM copy on int16 without
    // diagonal".
    // indexParts: keep each discrete part's entries in a flat array with
    // inclusion summaries (below). Worth it where a part holds many zones
    // (maximal bounds); where parts hold a few, the chain serves better.
    CSS(System* system, bool compact, bool indexParts = false);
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

    // Fills a caller-allocated entry with the key's state and one zone (not
    // empty), links it with the colour, pending.
    void makeEntry(const SearchKey& key, const dbm::zone_t& zone, int32_t colour, Entry* entry);

    Iterator lookup(const SearchKey& key, const ColourSet& colours);
    void nextMatch(Iterator& it) const;

    // 0 different, 1 the entry is covered by a zone of the federation, 2 the
    // federation is covered (no zone left). Zones the entry covers are
    // dropped from the federation. A caller that takes 1 as 0 (it removes
    // nothing) says so with coveringMatters false, which spares the test of
    // the last zone against covering the entry.
    int relateA(dbm::fed_t& federation, int32_t cost, Entry* entry, bool coveringMatters = true);
    // True when the stored entries of the compared colours cover the
    // federation; otherwise the federation keeps only its uncovered zones and
    // the entries of removable colours that one of them covers are removed.
    bool checkInclusion(const SearchKey& key, dbm::fed_t& federation, const ColourSet& removable,
                        const ColourSet& compared);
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
    size_t size() const noexcept { return table.size(); }

    // The discrete part's entry hash: the 96-bit mix of the location and
    // integer hashes.
    static uint32_t entryHash(uint32_t locationHash, uint32_t integerHash) noexcept;

private:
    // Stand-ins for the locations, in one array indexed by location id, so
    // that location vectors can be stored as record indices.
    struct LocationRecord {
        int32_t id;
        uint32_t unused;
        const void* link; // always null
        Location* location;
    };

    storage::RecordArray recordArray() const noexcept
    {
        return {records.data(), sizeof(LocationRecord), offsetof(LocationRecord, link)};
    }
    void growRecords(size_t ids);
    // Moves the iterator to the first slot at or below index end - 1 whose
    // colour the filter matches.
    static void seekSlot(Iterator& it, size_t end);
    bool matches(const Entry* entry, const SearchKey& key, const ColourSet& colours) const noexcept
    {
        return entry->hash == key.entryHash && entry->locations == key.locations &&
               entry->integers == key.integers && colours.matches(entry->colour());
    }
    void fillBatch(Iterator& it);

    // The entries of one discrete part, oldest first. Lookups walk this flat
    // array newest first; the inclusion checks read an entry and its zone
    // only where the summaries leave an inclusion possible: a discrete part
    // may hold hundreds of zones under maximal bounds, and every new zone
    // meets all of them. The table itself spreads the entries of a part
    // over its buckets by zone, so that unlinking one walks a short chain.
    struct PartKey {
        storage::handle_t locations;
        storage::handle_t integers;
        bool operator==(const PartKey& other) const noexcept
        {
            return locations == other.locations && integers == other.integers;
        }
    };
    struct PartKeyHash {
        size_t operator()(const PartKey& key) const noexcept
        {
            return static_cast<size_t>((key.locations * 0x9e3779b97f4a7c15ull) ^
                                       (key.integers * 0xc2b2ae3d27d4eb4full));
        }
    };
    Part* findPart(const SearchKey& key);
    void forgetSlot(const Entry* entry);
    static void eraseSlot(Part& part, size_t slot);
    // The last slot below end whose summary does not rule out inclusion
    // either way with the given one, or NONE.
    static constexpr size_t NONE = ~size_t(0);
    static size_t previousCandidate(const uint64_t* summaries, size_t end,
                                    uint64_t summary) noexcept;
    // Unlinks the entry and releases its handles, leaving its part's slot
    // to the caller.
    void removeUnindexed(Entry* entry);
    // Walks the part's entries of the compared colours that may include or
    // be included in the federation's zone (all of them for a federation
    // of several zones), newest first, until visit(entry, part, slot)
    // returns true; true then. Without the index the part is null.
    template <class Visit>
    bool walkPart(const SearchKey& key, const dbm::fed_t& federation, const ColourSet& compared,
                  Visit visit);

    base::ref<System> system;
    uint32_t processCount;
    uint32_t integerCount;
    uint32_t metaCount;
    int32_t nextColour = 1;
    HashTable table;
    // Empty parts stay: a covered zone's part gets the covering one next.
    std::unordered_map<PartKey, Part, PartKeyHash> parts;
    bool indexParts = false;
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
