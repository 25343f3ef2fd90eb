#include "verifier/lists/css.h"

#include <algorithm>
#include <new>

#include "base/exceptions.h"
#include "base/hash.h"
#include "base/pooled.h"
#include "dbm/dbm.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/variable.h"

namespace {

uint32_t low32(uint64_t value) noexcept { return static_cast<uint32_t>(value); }

uint32_t hashInts(const std::vector<int32_t>& values) noexcept
{
    return low32(base::murmurHash64A(values.data(), values.size() * sizeof(int32_t), 0));
}

uint32_t hashZone(const dbm::zone_t& zone) noexcept
{
    if (zone.isEmpty()) return static_cast<uint32_t>(zone.word());
    const uint32_t dim = zone.getDimension();
    return low32(
        base::murmurHash64A(zone.getMatrix(), size_t(dim) * dim * sizeof(dbm::bound_t), 0));
}

// Room for one more element, so that the push that follows cannot fail,
// grown by half at a time: room for exactly one more would move the whole
// vector on every push. Under maximal bounds a search makes parts by the
// hundred thousand.
template <class Vector>
void roomForOne(Vector& vector)
{
    if (vector.size() == vector.capacity()) vector.reserve(vector.size() + vector.size() / 2 + 16);
}

constexpr size_t WORD_BYTES = sizeof(uint32_t);
constexpr size_t UNIT_BYTES = 8;

// Starts loading the first two cache lines of a stored zone, which hold a
// full copy of up to eight clocks at 16 bits.
inline void zoneStorageTouch(dbm::mgcode_t zone) noexcept
{
    if (zone == nullptr) return;
    __builtin_prefetch(zone);
    __builtin_prefetch(zone + 16);
}

} // namespace

// ---- ColourSet ----------------------------------------------------------------------------

void ColourSet::insert(uint32_t colour)
{
    if (colour < 64) {
        low |= uint64_t(1) << colour;
        return;
    }
    auto at = std::lower_bound(high.begin(), high.end(), colour);
    if (at == high.end() || *at != colour) high.insert(at, colour);
}

bool ColourSet::hasHigh(uint32_t colour) const noexcept
{
    return std::binary_search(high.begin(), high.end(), colour);
}

// ---- Construction -------------------------------------------------------------------------

CSS::CSS(System* system, bool compact, bool indexParts, base::ref<storage::ZoneStorage> zoneStore)
    : system(system),
      processCount(static_cast<uint32_t>(system->processes.size())),
      integerCount(static_cast<uint32_t>(system->intSlots)),
      metaCount(static_cast<uint32_t>(system->metaSlots)),
      allocator(new base::DataAllocator())
{
    discrete =
        storage::DiscreteStorage::create(allocator.get(), 0,
                                         compact ? storage::DiscreteStorage::COMPRESS_INTEGERS
                                                 : storage::DiscreteStorage::COPY_INTEGERS);
    zones = zoneStore
                ? std::move(zoneStore)
                : storage::ZoneStorage::create(allocator.get(), 0,
                                               compact ? storage::ZoneStorage::DBM_MINIMAL_INT16
                                                       : storage::ZoneStorage::DBM_COPY_INT16);
    this->indexParts = indexParts;
    frontBytes =
        (indexParts ? 0 : sizeof(Front)) + (metaCount != 0 ? sizeof(storage::handle_t) : 0);
    growRecords(system->locations.size());
    recordScratch.resize(processCount);

    // The initial meta values, for entries whose meta values were dropped
    // when they became passed: a state read back from such an entry must not
    // keep whatever the caller's state held before.
    initialMeta.assign(metaCount, 0);
    if (metaCount != 0) {
        const base::Pooled<SymbolicState> scratch(system->newSymbolicState());
        std::fill(scratch->getMetaValues().begin(), scratch->getMetaValues().end(), 0);
        for (uint64_t id : system->metaVariables) {
            Variable* variable = system->getVariable(id);
            if (variable != nullptr) variable->setValue(scratch.get(), variable->initial);
        }
        const PublicState* view = scratch.get();
        std::copy_n(view->getMetaValues().begin(),
                    std::min<size_t>(metaCount, view->getMetaValues().size()), initialMeta.begin());
    }
}

// Entries live in the store's allocator, and the storages they point into die
// with it, so nothing is released one by one. Lists hold the store, so none
// of them can still refer to an entry.
CSS::~CSS() = default;

void CSS::growRecords(size_t ids)
{
    const size_t old = records.size();
    if (ids <= old) return;
    records.resize(ids);
    for (size_t id = old; id < ids; ++id) {
        records[id].id = static_cast<int32_t>(id);
        records[id].unused = 0;
        records[id].link = nullptr;
        records[id].location = system->locations.get(id);
        records[id].padding = nullptr;
    }
}

int32_t CSS::newColour()
{
    if (static_cast<uint32_t>(nextColour) > COLOUR_MASK) throw Bug("Out of colours");
    counts.push_back(0);
    return nextColour++;
}

int32_t CSS::newColourIn(ColourSet& colours)
{
    const int32_t fresh = newColour();
    colours.insert(static_cast<uint32_t>(fresh));
    return fresh;
}

uint32_t CSS::entryHash(uint32_t a, uint32_t b) noexcept
{
    uint32_t c = 0;
    a -= b;
    a -= c;
    a ^= (c >> 13);
    b -= c;
    b -= a;
    b ^= (a << 8);
    c -= a;
    c -= b;
    c ^= (b >> 13);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 16);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 3);
    b -= c;
    b -= a;
    b ^= (a << 10);
    c -= a;
    c -= b;
    c ^= (b >> 15);
    return c;
}

// ---- Keys and entries ---------------------------------------------------------------------

CSS::SearchKey CSS::makeKey(SymbolicState* state)
{
    SearchKey key;
    key.state = state;
    const PublicState* view = state;
    const std::vector<int32_t>& ints = view->getIntValues();
    Location* const* locations = state->getLocationVector();
    const size_t n = state->getStaticProcessCount();
    if (n != processCount) throw Bug("State does not match the system of the state set");

    // Each of the three lookups that follow (the two vectors, then the
    // part's entries) starts with a read that is seldom in the cache; they
    // all start loading as soon as their hashes are known, and the part's
    // first entry once its chain head is in, so that the misses overlap
    // instead of coming one after another.
    key.locationHash = low32(base::murmurHash64A(locations, n * sizeof(Location*), 0));
    discrete->prefetch(key.locationHash);
    key.integerHash = hashInts(ints);
    key.entryHash = entryHash(key.locationHash, key.integerHash);
    discrete->prefetch(key.integerHash);
    if (!indexParts) {
        table.prefetchChain(key.entryHash);
    } else if (!partSlots.empty()) {
        __builtin_prefetch(&partSlots[firstPartSlot(key.entryHash)]);
    }
    key.cost = SymbolicState::getCost(*state);

    for (size_t p = 0; p < n; ++p) {
        const size_t id = static_cast<size_t>(locations[p]->id);
        if (id >= records.size())
            growRecords(system->locations.size() > id ? system->locations.size() : id + 1);
        recordScratch[p] = &records[id];
    }
    key.locations = discrete->storePointers(recordScratch.data(), static_cast<uint32_t>(n),
                                            key.locationHash, recordArray());
    // The part's slot is in by now; the part itself starts loading, and
    // what a walk of it reads first once that is in.
    const Part* part = nullptr;
    if (!indexParts) {
        if (const HashEntry* head = table.getChain(key.entryHash)) {
            __builtin_prefetch(head);
            __builtin_prefetch(frontOf(static_cast<const Entry*>(head)));
        }
    } else if (!partSlots.empty()) {
        const PartSlot& slot = partSlots[firstPartSlot(key.entryHash)];
        if (slot.number != 0) {
            part = partNumbered(slot.number - 1);
            __builtin_prefetch(part);
            __builtin_prefetch(reinterpret_cast<const char*>(part + 1) - 1);
        }
    }
    key.integers =
        discrete->storeInts(ints.data(), static_cast<uint32_t>(ints.size()), key.integerHash);
    if (part != nullptr) {
        // Without reading the index: its counts may not be in yet.
        part->index.prefetchHeader();
        for (const Entry* entry : part->few) {
            if (entry != nullptr) __builtin_prefetch(entry);
        }
    }
    return key;
}

CSS::Entry* CSS::allocateEntry(size_t keyBytes)
{
    const size_t units = (frontBytes + sizeof(Entry) + keyBytes + UNIT_BYTES - 1) / UNIT_BYTES;
    if (units > (UNITS_MASK >> UNITS_SHIFT)) throw Bug("Key record too large for the state set");
    uint32_t* memory = allocator->allocate(units * UNIT_BYTES / WORD_BYTES);
    Entry* entry = new (memory + frontBytes / WORD_BYTES) Entry();
    entry->colourWord = static_cast<uint32_t>(units) << UNITS_SHIFT;
    return entry;
}

void CSS::freeEntry(Entry* entry) noexcept
{
    allocator->deallocate(reinterpret_cast<char*>(entry) - frontBytes,
                          entry->units() * UNIT_BYTES / WORD_BYTES);
}

void CSS::makeEntry(const SearchKey& key, const dbm::zone_t& zone, int32_t colour, Entry* entry)
{
    const PublicState* view = key.state;
    const std::vector<int32_t>& meta = view->getMetaValues();
    Part* part = indexParts ? &makePart(key) : findPart(key);
    // The lanes a walk compared, for the zone whose matrix it had.
    const dbm::bound_t* summarised = key.summarised;
    key.summarised = nullptr;
    const uint32_t zoneHash = zone.getMatrix() == key.hashed ? key.zoneHash : hashZone(zone);
    key.hashed = nullptr;
    // What may fail comes before the entry takes its colour: an entry left
    // with colour 0 is the list's to free.
    size_t slot = 0;
    if (part != nullptr) {
        tidyPart(*part);
        const bool known = !zone.isEmpty() && zone.getMatrix() == summarised;
        slot = pushToPart(*part, zone, known ? &key.lanes : nullptr, entry);
    }
    try {
        if (metaCount != 0) {
            setMeta(entry, discrete->storeInts(meta.data(), static_cast<uint32_t>(meta.size()),
                                               hashInts(meta)));
        }
        entry->zone = zones->store(zone, zoneHash);
    } catch (...) {
        if (part != nullptr) erasePartSlot(*part, slot);
        throw;
    }
    if (indexParts) {
        entry->hash = static_cast<uint32_t>(key.cost);
    } else {
        Front* front = frontOf(entry);
        front->locations = key.locations;
        front->integers = key.integers;
        front->cost = key.cost;
    }
    entry->colourWord =
        (entry->colourWord & UNITS_MASK) | (static_cast<uint32_t>(colour) & COLOUR_MASK) | PENDING;
    if (part != nullptr) {
        place(entry, part->number, slot);
        entry->colourWord |= INDEXED;
    } else {
        entry->hash = key.entryHash;
        table.insert(entry);
    }
    ++entryCount;
    ++counts[static_cast<size_t>(colour)];
}

CSS::Part* CSS::searchPart(const SearchKey& key)
{
    key.part = nullptr;
    if ((!indexParts && !mayBeIndexed(key.entryHash)) || partSlots.empty()) return nullptr;
    const size_t mask = partSlots.size() - 1;
    for (size_t i = firstPartSlot(key.entryHash);; i = (i + 1) & mask) {
        const PartSlot& slot = partSlots[i];
        if (slot.number == 0) return nullptr;
        if (slot.hash != key.entryHash) continue;
        Part* part = partNumbered(slot.number - 1);
        if (part->locations == key.locations && part->integers == key.integers) {
            key.part = part;
            return part;
        }
    }
}

void CSS::dropPartSlot(const Part& part) noexcept
{
    const size_t mask = partSlots.size() - 1;
    size_t hole = firstPartSlot(part.hash);
    while (partSlots[hole].number != part.number + 1) hole = (hole + 1) & mask;
    // Each later slot of the run moves into the hole unless its search
    // starts after the hole (cyclically), where it would not look back.
    for (size_t next = (hole + 1) & mask; partSlots[next].number != 0; next = (next + 1) & mask) {
        const size_t home = firstPartSlot(partSlots[next].hash);
        const bool stays = hole <= next ? hole < home && home <= next : hole < home || home <= next;
        if (stays) continue;
        partSlots[hole] = partSlots[next];
        hole = next;
    }
    partSlots[hole] = PartSlot{0, 0};
}

void CSS::growPartSlots()
{
    std::vector<PartSlot> grown(partSlots.empty() ? 1024 : 2 * partSlots.size(), PartSlot{0, 0});
    std::swap(partSlots, grown);
    partShift = 32 - static_cast<uint32_t>(__builtin_ctzll(partSlots.size()));
    const size_t mask = partSlots.size() - 1;
    for (const PartSlot& slot : grown) {
        if (slot.number == 0) continue;
        size_t i = firstPartSlot(slot.hash);
        while (partSlots[i].number != 0) i = (i + 1) & mask;
        partSlots[i] = slot;
    }
}

CSS::Part& CSS::makePart(const SearchKey& key)
{
    if (Part* part = findPart(key)) return *part;
    const size_t live = indexedParts();
    if (2 * (live + 1) > partSlots.size()) growPartSlots();
    size_t number;
    if (!freeParts.empty()) {
        number = freeParts.back();
        freeParts.pop_back();
    } else {
        // Numbers and the slot of an indexed entry share a word.
        if (partCount >= Part::FREE) throw Bug("Too many discrete parts in the state set");
        if (partCount == partChunks.size() * PART_CHUNK) {
            roomForOne(partChunks);
            freeParts.reserve(partCount + PART_CHUNK);
            partChunks.push_back(std::make_unique<Part[]>(PART_CHUNK));
        }
        number = partCount++;
    }
    Part& part = *partNumbered(number);
    part.locations = key.locations;
    part.integers = key.integers;
    part.number = static_cast<uint32_t>(number);
    part.hash = key.entryHash;
    const size_t mask = partSlots.size() - 1;
    size_t i = firstPartSlot(key.entryHash);
    while (partSlots[i].number != 0) i = (i + 1) & mask;
    partSlots[i] = PartSlot{key.entryHash, part.number + 1};
    if (!indexParts)
        indexedHashes[key.entryHash >> 22] |= uint64_t(1) << ((key.entryHash >> 16) & 63);
    key.part = &part;
    return part;
}

void CSS::indexPart(const SearchKey& key)
{
    // Everything that can fail comes first: the lanes of each zone and the
    // room for the index.
    std::vector<Entry*> entries;
    for (HashEntry* e = table.getChain(key.entryHash); e != nullptr; e = e->next) {
        Entry* entry = static_cast<Entry*>(e);
        if (samePart(entry, key)) entries.push_back(entry);
    }
    std::vector<dbm::ZoneLanes> lanes;
    lanes.reserve(entries.size());
    dbm::zone_t zone(1);
    // The chain holds the newer entries of a part mostly first.
    for (size_t k = entries.size(); k-- > 0;) {
        zones->unpack(zone, entries[k]->zone);
        lanes.push_back(zone.isEmpty() ? dbm::ZoneLanes{}
                                       : dbm::zoneLanes(zone.getMatrix(), zone.getDimension()));
    }
    Part& part = makePart(key);
    part.index.reserve(part.slots() + entries.size());
    for (size_t k = entries.size(); k-- > 0;) {
        Entry* entry = entries[k];
        table.remove(entry);
        place(entry, part.number, part.index.push(lanes[entries.size() - 1 - k], entry));
        entry->colourWord |= INDEXED;
    }
}

size_t CSS::pushToPart(Part& part, const dbm::zone_t& zone, const dbm::ZoneLanes* known,
                       Entry* entry)
{
    if (!part.hasIndex()) {
        // The few slots, a hole below the last closed first: the order
        // stays, and so would it in an index.
        const size_t used = part.slots();
        if (used < Part::FEW) {
            part.few[used] = entry;
            return used;
        }
        size_t to = 0;
        for (size_t from = 0; from < Part::FEW; ++from) {
            Entry* moved = part.few[from];
            if (moved == nullptr) continue;
            part.few[from] = nullptr;
            part.few[to] = moved;
            place(moved, part.number, to);
            ++to;
        }
        if (to < Part::FEW) {
            part.few[to] = entry;
            return to;
        }
    }
    // Lanes cost a pass over the matrix: only an index needs them.
    dbm::ZoneLanes lanes{};
    if (known != nullptr) {
        lanes = *known;
    } else if (!zone.isEmpty()) {
        lanes = dbm::zoneLanes(zone.getMatrix(), zone.getDimension());
    }
    if (!part.hasIndex()) return makeIndex(part, lanes, entry);
    const size_t held = part.index.bytes();
    const size_t slot = part.index.push(lanes, entry);
    if (part.index.bytes() != held) noteReleased(held);
    return slot;
}

size_t CSS::makeIndex(Part& part, dbm::ZoneLanes lanes, Entry* entry)
{
    // Everything that can fail comes first: the lanes of the zones held and
    // the room for them.
    dbm::ZoneLanes held[Part::FEW];
    dbm::zone_t zone(1);
    for (size_t k = 0; k < Part::FEW; ++k) {
        zones->unpack(zone, part.few[k]->zone);
        held[k] = zone.isEmpty() ? dbm::ZoneLanes{}
                                 : dbm::zoneLanes(zone.getMatrix(), zone.getDimension());
    }
    PartIndex<Entry> index;
    index.reserve(Part::FEW + 1);
    // The slots stay the ones the entries have.
    for (size_t k = 0; k < Part::FEW; ++k) index.push(held[k], part.few[k]);
    const size_t slot = index.push(lanes, entry);
    part.index = std::move(index);
    std::fill(std::begin(part.few), std::end(part.few), nullptr);
    return slot;
}

void CSS::tidyIndex(Part& part)
{
    if (part.index.wantsCompaction()) {
        compactPart(part);
    } else if (part.index.empty()) {
        const size_t held = part.index.bytes();
        part.index = PartIndex<Entry>();
        noteReleased(held);
    }
}

void CSS::releasePart(Part& part) noexcept
{
    noteReleased(part.index.bytes());
    part.index = PartIndex<Entry>();
    std::fill(std::begin(part.few), std::end(part.few), nullptr);
    dropPartSlot(part);
    freeParts.push_back(part.number);
    part.number = Part::FREE;
}

void CSS::compactPart(Part& part)
{
    const size_t held = part.index.bytes();
    part.index.compact([&](Entry* entry, size_t slot) { place(entry, part.number, slot); });
    noteReleased(held);
}

void CSS::noteReleased(size_t bytes) noexcept
{
    releasedIndexBytes += bytes;
    if (releasedIndexBytes < HEAP_RELEASE_BYTES) return;
    releasedIndexBytes = 0;
    base::releaseFreeHeapPages();
}

template <class Visit>
bool CSS::walkPart(const SearchKey& key, const dbm::fed_t& federation, const ColourSet& compared,
                   Visit visit, dbm::zonerel_t wanted, bool hinted, bool byLanes)
{
    Part* part = findPart(key);
    if (part == nullptr) {
        if (indexParts) return false;
        size_t seen = 0;
        const uint64_t removedBefore = walkRemovals;
        bool done = false;
        for (HashEntry* e = table.getChain(key.entryHash); e != nullptr;) {
            Entry* entry = static_cast<Entry*>(e);
            // Move on first: the entry may be removed.
            e = e->next;
            if (!samePart(entry, key)) continue;
            ++seen;
            if (compared.matches(entry->colour()) && visit(entry, dbm::EQUAL)) {
                done = true;
                break;
            }
        }
        // Only the walk's own visits remove entries of the part.
        key.vacant = !done && seen == walkRemovals - removedBefore;
        if (seen >= MANY_ZONES) indexPart(key);
        return done;
    }
    tidyPart(*part);
    if (!part->hasIndex()) {
        // Newest first, as an index gives them.
        for (size_t slot = part->slots(); slot-- > 0;) {
            Entry* entry = part->few[slot];
            if (entry != nullptr && compared.matches(entry->colour()) && visit(entry, dbm::EQUAL))
                return true;
        }
        return false;
    }
    // Lanes cost a pass over the matrix: not worth it for a part of a few
    // zones.
    if (!byLanes || federation.size() != 1 || part->index.live() <= 2) {
        // Each visit reads an entry and its zone, far apart in memory.
        return part->index.visitAll(
            [&](Entry* entry, size_t) {
                return compared.matches(entry->colour()) && visit(entry, dbm::EQUAL);
            },
            [](const Entry* entry) { zoneStorageTouch(entry->zone); });
    }
    // The newest boxes load while the lanes are computed, and so does the
    // block of the last cover, which a hinted walk takes first.
    part->index.prefetchNewest();
    if (hinted) part->index.prefetchBlock(part->index.hint());
    const dbm::zone_t& zone = *federation.begin();
    dbm::ZoneLanes lanes{};
    if (!zone.isEmpty()) lanes = dbm::zoneLanes(zone.getMatrix(), zone.getDimension());
    key.summarised = zone.getMatrix();
    key.lanes = lanes;
    if (!hinted) {
        return part->index.visitCandidates(
            lanes,
            [&](Entry* entry, size_t, dbm::zonerel_t possible) {
                return compared.matches(entry->colour()) && visit(entry, possible);
            },
            wanted);
    }
    return part->index.visitCandidates(
        lanes,
        [&](Entry* entry, size_t slot, dbm::zonerel_t possible) {
            if (!compared.matches(entry->colour()) || !visit(entry, possible)) return false;
            part->index.setHint(slot / PartIndex<Entry>::BLOCK);
            return true;
        },
        wanted, part->index.hint());
}

// ---- Lookup and inclusion -----------------------------------------------------------------

CSS::Iterator CSS::lookup(const SearchKey& key, const ColourSet& colours)
{
    Iterator it;
    it.filter = &colours;
    it.part = findPart(key);
    if (it.part != nullptr) {
        seekSlot(it, it.part->slots());
        return it;
    }
    if (indexParts) return it;
    HashEntry* e = table.getChain(key.entryHash);
    while (e != nullptr && !(samePart(static_cast<Entry*>(e), key) &&
                             colours.matches(static_cast<Entry*>(e)->colour())))
        e = e->next;
    it.current = static_cast<Entry*>(e);
    return it;
}

void CSS::nextMatch(Iterator& it) const
{
    if (it.part != nullptr) {
        seekSlot(it, it.slot);
        return;
    }
    const Entry* current = it.current;
    if (current == nullptr) return;
    HashEntry* e = current->next;
    while (e != nullptr) {
        const Entry* candidate = static_cast<Entry*>(e);
        if (candidate->hash == current->hash &&
            frontOf(candidate)->locations == frontOf(current)->locations &&
            frontOf(candidate)->integers == frontOf(current)->integers &&
            it.filter->matches(candidate->colour()))
            break;
        e = e->next;
    }
    it.current = static_cast<Entry*>(e);
}

void CSS::seekSlot(Iterator& it, size_t end)
{
    // Removing the current entry leaves a hole, so the other slots keep
    // their indices.
    it.current = nullptr;
    for (size_t i = std::min(end, it.part->slots()); i-- > 0;) {
        Entry* entry = it.part->at(i);
        if (entry != nullptr && it.filter->matches(entry->colour())) {
            it.current = entry;
            it.slot = i;
            return;
        }
    }
}

CSS::Cover CSS::relateA(dbm::fed_t& federation, int32_t cost, Entry* entry, bool coveringMatters,
                        dbm::zonerel_t possible)
{
    dbm::fedblock_t* block = federation.mutableBlock();
    dbm::fednode_t** link = &block->head;
    // At equal cost a zone that the entry includes goes whether it is equal
    // or smaller, so the relation need not tell the two apart, and the
    // stored zone need not be decoded to tell them.
    const int32_t entryCost = costOf(entry);
    const bool sameCost = entryCost == cost;
    while (*link != nullptr) {
        const dbm::zone_t& zone = (*link)->zone;
        dbm::zonerel_t relation;
        if (possible == dbm::SUBSET) {
            // Neither including nor equal: a test of inclusion, which reads
            // the stored form in place.
            relation = zones->isIncludedIn(zone, entry->zone) ? dbm::SUBSET : dbm::DIFFERENT;
        } else if (!sameCost) {
            relation = zones->relation(zone, entry->zone);
        } else if (!coveringMatters && (*link)->next == nullptr) {
            // The last zone: covering the entry would only end the walk
            // here, which the caller does not tell from its end.
            relation = zones->isIncludedIn(zone, entry->zone) ? dbm::SUBSET : dbm::DIFFERENT;
        } else {
            relation = zones->relationUpToEqual(zone, entry->zone);
        }
        switch (relation) {
        case dbm::SUPERSET:
            if (entryCost >= cost) return Cover::ENTRY_COVERED;
            link = &(*link)->next;
            break;
        case dbm::SUBSET:
            if (entryCost <= cost) {
                block->dropMember(link);
            } else {
                link = &(*link)->next;
            }
            break;
        case dbm::EQUAL:
            if (entryCost > cost) return Cover::ENTRY_COVERED;
            block->dropMember(link);
            break;
        case dbm::DIFFERENT: link = &(*link)->next; break;
        default: throw Bug("Invalid relation in CSS::relateA");
        }
    }
    return block->head == nullptr ? Cover::ALL_COVERED : Cover::APART;
}

bool CSS::checkInclusion(const SearchKey& key, dbm::fed_t& federation, const ColourSet& removable,
                         const ColourSet& compared)
{
    // An entry whose lanes show it apart from the zone would relate as
    // different, which changes nothing; the walk leaves it out.
    const bool covered =
        walkPart(key, federation, compared, [&](Entry* entry, dbm::zonerel_t possible) {
            return settle(relateA(federation, key.cost, entry, true, possible), entry, removable);
        });
    // An uncovered zone is nearly always stored next, and its place in the
    // zone storage is seldom in the cache: it starts loading while the
    // caller files the new entry.
    if (!covered && federation.size() == 1) {
        const dbm::zone_t& zone = *federation.begin();
        key.hashed = zone.getMatrix();
        key.zoneHash = hashZone(zone);
        zones->prefetch(key.zoneHash);
    }
    return covered;
}

bool CSS::foundPartVacant(const SearchKey& key)
{
    // The walk's lookup left its part on the key. None: a part among the
    // table's chains, whose walk marks the key itself, or, where every part
    // is indexed, no part at all.
    if (key.part == nullptr) return indexParts;
    const Part* part = findPart(key);
    return part != nullptr ? part->live() == 0 : indexParts;
}

bool CSS::settle(Cover relation, Entry* entry, const ColourSet& removable)
{
    if (relation == Cover::ALL_COVERED) return true;
    // The part stays, for the zone that is stored next.
    if (relation == Cover::ENTRY_COVERED && removable.matches(entry->colour())) {
        unlink(entry);
        drop(entry);
        ++walkRemovals;
    }
    return false;
}

CSS::Cover CSS::relateUpToAbstraction(dbm::fed_t& federation, Entry* entry, const int32_t* lower,
                                      const int32_t* upper, AbstractTally& tally)
{
    // A system's zones all have its dimension.
    const uint32_t dim = federation.getDimension();
    ++tally.compared;
    dbm::fedblock_t* block = federation.mutableBlock();
    dbm::fednode_t** link = &block->head;
    while (*link != nullptr) {
        const dbm::zonerel_t r = zones->relationUpToAbstraction((*link)->zone.getMatrix(), dim,
                                                                entry->zone, lower, upper);
        if (r == dbm::SUBSET) {
            ++tally.covers;
            block->dropMember(link);
        } else if (r == dbm::SUPERSET) {
            // The new zone simulates the stored one, which may go: what
            // it would cover, the new one covers.
            ++tally.covers;
            return Cover::ENTRY_COVERED;
        } else {
            link = &(*link)->next;
        }
    }
    return block->head == nullptr ? Cover::ALL_COVERED : Cover::APART;
}

void CSS::keepFullZones(bool on)
{
    if (on == fullZones) return;
    fullZones = on;
    zones->setFullCopies(on);
}

bool CSS::checkAbstractInclusion(const SearchKey& key, dbm::fed_t& federation,
                                 const ColourSet& removable, const ColourSet& compared,
                                 const int32_t* lower, const int32_t* upper, AbstractTally& tally)
{
    if (key.cost != 0) throw Bug("Abstract inclusion asked for with costs");
    // The abstraction is no zone, so lanes tell nothing of it: every entry
    // of the part is compared.
    return walkPart(
        key, federation, compared,
        [&](Entry* entry, dbm::zonerel_t) {
            return settle(relateUpToAbstraction(federation, entry, lower, upper, tally), entry,
                          removable);
        },
        dbm::EQUAL, false, false);
}

bool CSS::isCovered(const SearchKey& key, dbm::fed_t& federation, const ColourSet& compared)
{
    // Only an entry that may include a zone takes it from the federation;
    // the walk leaves out those that the zone's lanes show cannot. Nothing
    // is removed, so the order of the walk changes no entry: it may start
    // where the part's last cover was found.
    return walkPart(
        key, federation, compared,
        [&](Entry* entry, dbm::zonerel_t possible) {
            return relateA(federation, key.cost, entry, false, possible) == Cover::ALL_COVERED;
        },
        dbm::SUBSET, true);
}

// ---- Colours and removal ------------------------------------------------------------------

void CSS::remove(Entry* entry)
{
    if (!isIndexed(entry)) {
        table.remove(entry);
        drop(entry);
        return;
    }
    Part& part = *partOf(entry);
    erasePartSlot(part, slotOf(entry));
    drop(entry);
    releaseIfEmpty(part);
}

void CSS::unlink(Entry* entry)
{
    if (isIndexed(entry)) {
        erasePartSlot(*partOf(entry), slotOf(entry));
    } else {
        table.remove(entry);
    }
}

void CSS::drop(Entry* entry)
{
    --counts[entry->colour()];
    --entryCount;
    discrete->release(locationsOf(entry));
    discrete->release(integersOf(entry));
    discrete->release(metaOf(entry));
    zones->release(entry->zone);
    if (entry->isPending()) {
        entry->colourWord = (entry->colourWord & UNITS_MASK) | PENDING;
    } else {
        freeEntry(entry);
    }
}

void CSS::setColour(Entry* entry, int32_t colour)
{
    if (colour == 0) {
        remove(entry);
        return;
    }
    const uint32_t old = entry->colour();
    if (old == static_cast<uint32_t>(colour)) return;
    --counts[old];
    ++counts[static_cast<size_t>(colour)];
    entry->colourWord = (entry->colourWord & ~COLOUR_MASK) | static_cast<uint32_t>(colour);
}

void CSS::clearColours(const ColourSet& colours, int32_t colour)
{
    if (colours.empty()) return;
    const bool removing = colour == 0;
    for (size_t number = 0; number < partCount; ++number) {
        Part& part = *partNumbered(number);
        for (size_t slot = part.slots(); slot-- > 0;) {
            Entry* entry = part.at(slot);
            if (entry == nullptr || !colours.has(entry->colour())) continue;
            if (removing) {
                erasePartSlot(part, slot);
                drop(entry);
            } else {
                setColour(entry, colour);
            }
        }
        if (part.number == Part::FREE) continue;
        tidyPart(part);
        releaseIfEmpty(part);
    }
    for (size_t b = 0; b < table.getBucketCount(); ++b) {
        HashEntry* e = table.getBucket(b);
        while (e != nullptr) {
            Entry* entry = static_cast<Entry*>(e);
            e = e->next;
            if (!colours.has(entry->colour())) continue;
            if (removing) {
                table.remove(entry);
                drop(entry);
            } else {
                setColour(entry, colour);
            }
        }
    }
}

// ---- Reading entries back -----------------------------------------------------------------

void CSS::unpack(const Entry* entry, SymbolicState& out)
{
    const size_t n = out.getStaticProcessCount();
    if (n != processCount) throw Bug("State does not match the system of the state set");
    const uint32_t stored =
        discrete->unpackPointers(recordScratch.data(), locationsOf(entry), recordArray());
    if (stored != n) throw Bug("Stored location vector does not match the system");
    for (size_t p = 0; p < n; ++p) {
        out.setLocation(static_cast<uint32_t>(p),
                        static_cast<const LocationRecord*>(recordScratch[p])->location);
    }
    std::vector<int32_t>& ints = out.getIntValues();
    if (discrete->getLength(integersOf(entry)) != ints.size())
        throw Bug("Stored integer vector does not match the system");
    discrete->unpackInts(ints.data(), integersOf(entry));
    std::vector<int32_t>& meta = out.getMetaValues();
    const storage::handle_t storedMeta = metaOf(entry);
    if (storedMeta == 0) {
        if (meta.size() == initialMeta.size())
            std::copy(initialMeta.begin(), initialMeta.end(), meta.begin());
    } else {
        if (discrete->getLength(storedMeta) != meta.size())
            throw Bug("Stored meta vector does not match the system");
        discrete->unpackInts(meta.data(), storedMeta);
    }
    dbm::zone_t zone(out.federation.getDimension());
    zones->unpack(zone, entry->zone);
    out.federation.assign(zone);
}

void CSS::dropMeta(Entry* entry)
{
    discrete->release(metaOf(entry));
    setMeta(entry, 0);
}

void CSS::joinHull(dbm::fed_t& federation, const Entry* entry)
{
    federation.convexHull();
    dbm::zone_t zone(federation.getDimension());
    if (!federation.isEmpty()) zone = *federation.begin();
    zones->convexUnionStored(zone, entry->zone);
    federation.assign(zone);
}

// ---- Walking the store --------------------------------------------------------------------

CSS::Iterator CSS::begin(const ColourSet& colours)
{
    Iterator it;
    it.filter = &colours;
    it.bucket = 0;
    it.bucketCount = table.getBucketCount();
    fillBatch(it);
    return it;
}

void CSS::next(Iterator& it)
{
    if (++it.position < it.batch.size()) {
        it.current = it.batch[it.position];
        return;
    }
    fillBatch(it);
}

void CSS::fillBatch(Iterator& it)
{
    it.batch.clear();
    it.position = 0;
    it.current = nullptr;
    // Buckets only ever double, splitting bucket k into 2k and 2k + 1, so the
    // first bucket not yet walked keeps its place in the new numbering.
    const size_t buckets = table.getBucketCount();
    while (it.bucketCount < buckets) {
        it.bucket *= 2;
        it.bucketCount *= 2;
    }
    while (it.bucket < buckets && it.batch.empty()) {
        for (HashEntry* e = table.getBucket(it.bucket); e != nullptr; e = e->next) {
            Entry* entry = static_cast<Entry*>(e);
            if (it.filter->matches(entry->colour())) it.batch.push_back(entry);
        }
        ++it.bucket;
    }
    // Parts keep their numbers; a new one takes the number of a part that
    // went, or the next. An entry never changes its part, so none is taken
    // twice.
    while (it.batch.empty() && it.partNumber < partCount) {
        const Part& part = *partNumbered(it.partNumber);
        for (size_t slot = part.slots(); slot-- > 0;) {
            Entry* entry = part.at(slot);
            if (entry != nullptr && it.filter->matches(entry->colour())) it.batch.push_back(entry);
        }
        ++it.partNumber;
    }
    if (!it.batch.empty()) it.current = it.batch[0];
}
