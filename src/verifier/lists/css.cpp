#include "verifier/lists/css.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr size_t WORD_BYTES = sizeof(uint32_t);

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

CSS::CSS(System* system, bool compact, bool indexParts)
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
    zones = storage::ZoneStorage::create(allocator.get(), 0,
                                         compact ? storage::ZoneStorage::DBM_MINIMAL_INT16
                                                 : storage::ZoneStorage::DBM_COPY_INT16);
    this->indexParts = indexParts;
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

    key.locationHash = low32(base::murmurHash64A(locations, n * sizeof(Location*), 0));
    key.integerHash = hashInts(ints);
    key.entryHash = entryHash(key.locationHash, key.integerHash);
    key.cost = SymbolicState::getCost(*state);

    for (size_t p = 0; p < n; ++p) {
        const size_t id = static_cast<size_t>(locations[p]->id);
        if (id >= records.size())
            growRecords(system->locations.size() > id ? system->locations.size() : id + 1);
        recordScratch[p] = &records[id];
    }
    key.locations = discrete->storePointers(recordScratch.data(), static_cast<uint32_t>(n),
                                            key.locationHash, recordArray());
    key.integers =
        discrete->storeInts(ints.data(), static_cast<uint32_t>(ints.size()), key.integerHash);
    return key;
}

CSS::Entry* CSS::allocateEntry(size_t keyBytes)
{
    const size_t words = (sizeof(Entry) + keyBytes + WORD_BYTES - 1) / WORD_BYTES;
    uint32_t* memory = allocator->allocate(words);
    Entry* entry = new (memory) Entry();
    entry->words = static_cast<uint32_t>(words);
    return entry;
}

void CSS::freeEntry(Entry* entry) noexcept { allocator->deallocate(entry, entry->words); }

void CSS::makeEntry(const SearchKey& key, const dbm::zone_t& zone, int32_t colour, Entry* entry)
{
    const PublicState* view = key.state;
    const std::vector<int32_t>& meta = view->getMetaValues();
    entry->meta =
        discrete->storeInts(meta.data(), static_cast<uint32_t>(meta.size()), hashInts(meta));
    entry->locations = key.locations;
    entry->integers = key.integers;
    entry->zone = zones->store(zone, hashZone(zone));
    entry->cost = key.cost;
    entry->colourWord = (static_cast<uint32_t>(colour) & COLOUR_MASK) | PENDING;
    entry->hash = key.entryHash;
    if (indexParts) {
        // The table needs the hash only to place the entry; lookups go
        // through the part. Mixing in the stored zone keeps the part's
        // entries apart, so that unlinking one walks a short chain.
        const uint64_t spread = reinterpret_cast<uintptr_t>(entry->zone) * 0x9e3779b97f4a7c15ull;
        entry->hash ^= static_cast<uint32_t>(spread >> 32);
        if (zone.isEmpty()) {
            key.summary = 0;
            key.detail = dbm::InclusionDetail{};
        } else if (zone.getMatrix() != key.summarised) {
            dbm::inclusionSummaries(zone.getMatrix(), zone.getDimension(), key.summary, key.detail);
        }
        key.summarised = nullptr;
        Part& part = parts[PartKey{key.locations, key.integers}];
        // The three arrays stay the same length if memory runs out.
        const size_t slots = part.entries.size();
        try {
            part.summaries.push_back(key.summary);
            part.details.push_back(key.detail);
            part.entries.push_back(entry);
        } catch (...) {
            part.summaries.resize(slots);
            part.details.resize(slots);
            throw;
        }
    }
    table.insert(entry);
    ++counts[static_cast<size_t>(colour)];
}

CSS::Part* CSS::findPart(const SearchKey& key)
{
    const auto found = parts.find(PartKey{key.locations, key.integers});
    return found == parts.end() ? nullptr : &found->second;
}

void CSS::eraseSlot(Part& part, size_t slot)
{
    const auto at = static_cast<std::ptrdiff_t>(slot);
    part.entries.erase(part.entries.begin() + at);
    part.summaries.erase(part.summaries.begin() + at);
    part.details.erase(part.details.begin() + at);
}

void CSS::forgetSlot(const Entry* entry)
{
    const auto found = parts.find(PartKey{entry->locations, entry->integers});
    if (found == parts.end()) throw Bug("Stored entry missing from its discrete part");
    Part& part = found->second;
    for (size_t i = part.entries.size(); i-- > 0;) {
        if (part.entries[i] == entry) {
            eraseSlot(part, i);
            return;
        }
    }
    throw Bug("Stored entry missing from its discrete part");
}

size_t CSS::previousCandidate(const uint64_t* summaries, size_t end, uint64_t summary) noexcept
{
    size_t i = end;
#if defined(__SSE2__)
    // Nearly every slot is ruled out: four at a time, without a branch per
    // slot. The lanes are below 0x8000 and compare as signed 16-bit values;
    // byte k of each mask holds the lanes of slot i - 4 + k, and a slot is
    // apart from the zone when its bytes in both masks are non-zero.
    const __m128i zone = _mm_set1_epi64x(static_cast<long long>(summary));
    for (; i >= 4; i -= 4) {
        const __m128i older = _mm_loadu_si128(reinterpret_cast<const __m128i*>(summaries + i - 4));
        const __m128i newer = _mm_loadu_si128(reinterpret_cast<const __m128i*>(summaries + i - 2));
        const uint32_t above =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(older, zone))) |
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(newer, zone))) << 16;
        const uint32_t below =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(zone, older))) |
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(zone, newer))) << 16;
        auto hasZeroByte = [](uint32_t x) { return ((x - 0x01010101u) & ~x & 0x80808080u) != 0; };
        if (!hasZeroByte(above) && !hasZeroByte(below)) continue;
        for (uint32_t k = 4; k-- > 0;) {
            if (((above >> (8 * k)) & 0xff) == 0 || ((below >> (8 * k)) & 0xff) == 0)
                return i - 4 + k;
        }
    }
#endif
    while (i-- > 0) {
        if (!dbm::summariesIncomparable(summary, summaries[i])) return i;
    }
    return NONE;
}

template <class Visit>
bool CSS::walkPart(const SearchKey& key, const dbm::fed_t& federation, const ColourSet& compared,
                   Visit visit)
{
    if (!indexParts) {
        for (Iterator it = lookup(key, compared); it.current != nullptr;) {
            Entry* entry = it.current;
            // Move on first: the entry may be removed.
            nextMatch(it);
            if (visit(entry, nullptr, 0)) return true;
        }
        return false;
    }
    Part* part = findPart(key);
    if (part == nullptr) return false;
    // Visiting may remove the visited entry, which moves only the newer
    // slots, already walked, down by one.
    const size_t size = part->entries.size();
    // A summary costs a pass over the matrix: not worth it for a part of a
    // few zones.
    if (federation.size() != 1 || size <= 2) {
        for (size_t i = size; i-- > 0;) {
            Entry* entry = part->entries[i];
            if (compared.matches(entry->colour()) && visit(entry, part, i)) return true;
        }
        return false;
    }
    const dbm::zone_t& zone = *federation.begin();
    uint64_t summary = 0;
    dbm::InclusionDetail detail{};
    if (!zone.isEmpty()) {
        dbm::inclusionSummaries(zone.getMatrix(), zone.getDimension(), summary, detail);
        key.summarised = zone.getMatrix();
        key.summary = summary;
        key.detail = detail;
    }
    for (size_t i = size; (i = previousCandidate(part->summaries.data(), i, summary)) != NONE;) {
        if (dbm::detailsIncomparable(detail, part->details[i])) continue;
        Entry* entry = part->entries[i];
        if (compared.matches(entry->colour()) && visit(entry, part, i)) return true;
    }
    return false;
}

// ---- Lookup and inclusion -----------------------------------------------------------------

CSS::Iterator CSS::lookup(const SearchKey& key, const ColourSet& colours)
{
    Iterator it;
    it.filter = &colours;
    if (!indexParts) {
        HashEntry* e = table.getChain(key.entryHash);
        while (e != nullptr && !matches(static_cast<Entry*>(e), key, colours)) e = e->next;
        it.current = static_cast<Entry*>(e);
        return it;
    }
    it.part = findPart(key);
    if (it.part != nullptr) seekSlot(it, it.part->entries.size());
    return it;
}

void CSS::nextMatch(Iterator& it) const
{
    if (!indexParts) {
        const Entry* current = it.current;
        HashEntry* e = current->next;
        while (e != nullptr) {
            const Entry* candidate = static_cast<Entry*>(e);
            if (candidate->hash == current->hash && candidate->locations == current->locations &&
                candidate->integers == current->integers && it.filter->matches(candidate->colour()))
                break;
            e = e->next;
        }
        it.current = static_cast<Entry*>(e);
        return;
    }
    if (it.part == nullptr) {
        it.current = nullptr;
        return;
    }
    seekSlot(it, it.slot);
}

void CSS::seekSlot(Iterator& it, size_t end)
{
    // Removing the current entry moves only the newer slots, so the older
    // ones keep their indices.
    it.current = nullptr;
    for (size_t i = end; i-- > 0;) {
        Entry* entry = it.part->entries[i];
        if (it.filter->matches(entry->colour())) {
            it.current = entry;
            it.slot = i;
            return;
        }
    }
}

int CSS::relateA(dbm::fed_t& federation, int32_t cost, Entry* entry, bool coveringMatters)
{
    dbm::fedblock_t* block = federation.mutableBlock();
    dbm::fednode_t** link = &block->head;
    // At equal cost a zone that the entry includes goes whether it is equal
    // or smaller, so the relation need not tell the two apart, and the
    // stored zone need not be decoded to tell them.
    const bool sameCost = entry->cost == cost;
    while (*link != nullptr) {
        const dbm::zone_t& zone = (*link)->zone;
        dbm::zonerel_t relation;
        if (!sameCost) {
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
            if (entry->cost >= cost) return 1;
            link = &(*link)->next;
            break;
        case dbm::SUBSET:
            if (entry->cost <= cost) {
                block->dropMember(link);
            } else {
                link = &(*link)->next;
            }
            break;
        case dbm::EQUAL:
            if (entry->cost > cost) return 1;
            block->dropMember(link);
            break;
        case dbm::DIFFERENT: link = &(*link)->next; break;
        default: throw Bug("Invalid relation in CSS::relateA");
        }
    }
    return block->head == nullptr ? 2 : 0;
}

bool CSS::checkInclusion(const SearchKey& key, dbm::fed_t& federation, const ColourSet& removable,
                         const ColourSet& compared)
{
    // An entry whose summary shows it apart from the zone would relate as
    // different, which changes nothing; the walk leaves it out.
    return walkPart(key, federation, compared, [&](Entry* entry, Part* part, size_t slot) {
        const int relation = relateA(federation, key.cost, entry);
        if (relation == 2) return true;
        if (relation == 1 && removable.matches(entry->colour())) {
            if (part != nullptr) eraseSlot(*part, slot);
            removeUnindexed(entry);
        }
        return false;
    });
}

bool CSS::isCovered(const SearchKey& key, dbm::fed_t& federation, const ColourSet& compared)
{
    return walkPart(key, federation, compared, [&](Entry* entry, Part*, size_t) {
        return relateA(federation, key.cost, entry, false) == 2;
    });
}

// ---- Colours and removal ------------------------------------------------------------------

void CSS::remove(Entry* entry)
{
    if (indexParts) forgetSlot(entry);
    removeUnindexed(entry);
}

void CSS::removeUnindexed(Entry* entry)
{
    --counts[entry->colour()];
    table.remove(entry);
    discrete->release(entry->locations);
    discrete->release(entry->integers);
    discrete->release(entry->meta);
    zones->release(entry->zone);
    if (entry->isPending()) {
        entry->colourWord = PENDING;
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
    if (removing && indexParts) {
        // One pass over each part instead of a search of its slots for
        // every entry removed.
        for (auto& [partKey, part] : parts) {
            size_t kept = 0;
            for (size_t i = 0; i < part.entries.size(); ++i) {
                if (colours.has(part.entries[i]->colour())) continue;
                part.entries[kept] = part.entries[i];
                part.summaries[kept] = part.summaries[i];
                part.details[kept] = part.details[i];
                ++kept;
            }
            part.entries.resize(kept);
            part.summaries.resize(kept);
            part.details.resize(kept);
        }
    }
    for (size_t b = 0; b < table.getBucketCount(); ++b) {
        HashEntry* e = table.getBucket(b);
        while (e != nullptr) {
            Entry* entry = static_cast<Entry*>(e);
            e = e->next;
            if (!colours.has(entry->colour())) continue;
            if (removing) {
                removeUnindexed(entry);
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
        discrete->unpackPointers(recordScratch.data(), entry->locations, recordArray());
    if (stored != n) throw Bug("Stored location vector does not match the system");
    for (size_t p = 0; p < n; ++p) {
        out.setLocation(static_cast<uint32_t>(p),
                        static_cast<const LocationRecord*>(recordScratch[p])->location);
    }
    std::vector<int32_t>& ints = out.getIntValues();
    if (discrete->getLength(entry->integers) != ints.size())
        throw Bug("Stored integer vector does not match the system");
    discrete->unpackInts(ints.data(), entry->integers);
    std::vector<int32_t>& meta = out.getMetaValues();
    if (entry->meta == 0) {
        if (meta.size() == initialMeta.size())
            std::copy(initialMeta.begin(), initialMeta.end(), meta.begin());
    } else {
        if (discrete->getLength(entry->meta) != meta.size())
            throw Bug("Stored meta vector does not match the system");
        discrete->unpackInts(meta.data(), entry->meta);
    }
    dbm::zone_t zone(out.federation.getDimension());
    zones->unpack(zone, entry->zone);
    out.federation.assign(zone);
}

void CSS::dropMeta(Entry* entry)
{
    discrete->release(entry->meta);
    entry->meta = 0;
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
    if (!it.batch.empty()) it.current = it.batch[0];
}
