#include "verifier/lists/bitstate_passed_waiting_list.h"

#include <algorithm>

#include "base/exceptions.h"
#include "base/hash.h"
#include "base/pooled.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

pipeline::Connectable* CSSBitStateHashingPassedWaitingList::create(const FilterConfiguration*)
{
    return new CSSBitStateHashingPassedWaitingList();
}

CSSBitStateHashingPassedWaitingList::~CSSBitStateHashingPassedWaitingList()
{
    // The order is still alive here: the members go with the base.
    clear();
}

void CSSBitStateHashingPassedWaitingList::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (CSS* const* next = property.get(COLOR_STATE_SET)) {
        if (store && order) clear();
        store = *next;
        colours = ColourSet();
        colour = 0;
        if (store) colour = store->newColourIn(colours);
    } else if (const int32_t* kind = property.get(STATE_ORDER)) {
        if (store && order) clear();
        StateOrder<element_t*>* made = makeStateOrder<element_t*>(*kind);
        if (made) members.add(made);
        order = made;
    } else if (const int32_t* exponent = property.get(PASSEDSIZE)) {
        // Small exponents (compared unsigned, so negative ones too) give
        // the smallest table, one word; above 32 the whole 32-bit hash is
        // already the index, so larger tables would only leave bits
        // unused.
        const auto asked = static_cast<uint32_t>(*exponent);
        const int32_t b = asked <= static_cast<uint32_t>(MIN_HASH_BITS) ? MIN_HASH_BITS
                          : asked >= static_cast<uint32_t>(MAX_HASH_BITS)
                              ? MAX_HASH_BITS
                              : static_cast<int32_t>(asked);
        if (b != hashBits) {
            table.clear();
            table.shrink_to_fit();
            hashBits = b;
        }
    } else if (StatisticsCollector* const* collector = property.get(STATISTICS)) {
        setCollector(*collector);
        addStatistic(1, "Passed/Waiting set", "Load", "states");
    } else {
        property.take(MINCOST, bound) || property.take(PRUNING, pruning);
    }
    CompoundPassedWaitingList::setProperty(property);
}

void CSSBitStateHashingPassedWaitingList::init() { CompoundPassedWaitingList::init(); }

void CSSBitStateHashingPassedWaitingList::requireReady() const
{
    if (!store || order == nullptr)
        throw Bug("Passed/waiting list used before its state set and order were set");
}

void CSSBitStateHashingPassedWaitingList::setBit(uint32_t bit)
{
    // The table is made when the first explored state needs it: a list that
    // explores nothing (the inner list of the expansion filter while the
    // reduction is off) costs no memory, and the hash size option bounds
    // what a search takes.
    if (table.empty()) table.assign(getTableWords(), 0u);
    table[bit >> 5] |= 1u << (bit & 31);
}

uint32_t discreteStateHash(const SymbolicState& state) noexcept
{
    // Location numbers are hashed a chunk at a time, each chunk seeding the
    // next, which keeps the hash free of allocation.
    constexpr size_t chunk = 64;
    int32_t ids[chunk];
    Location* const* locations = state.getLocationVector();
    const size_t n = state.getStaticProcessCount();
    uint32_t seed = 0;
    for (size_t at = 0; at < n; at += chunk) {
        const size_t k = std::min(chunk, n - at);
        for (size_t i = 0; i < k; ++i)
            ids[i] = locations[at + i] != nullptr ? locations[at + i]->id : -1;
        seed = static_cast<uint32_t>(base::murmurHash64A(ids, k * sizeof(int32_t), seed));
    }
    const PublicState& view = state;
    const std::vector<int32_t>& values = view.getIntValues();
    return static_cast<uint32_t>(
        base::murmurHash64A(values.data(), values.size() * sizeof(int32_t), seed));
}

uint32_t CSSBitStateHashingPassedWaitingList::bitOf(uint32_t discrete,
                                                    const dbm::zone_t& zone) const noexcept
{
    uint32_t hash;
    if (zone.getBlock() == nullptr) {
        hash = static_cast<uint32_t>(zone.word());
    } else {
        const size_t dim = zone.getDimension();
        hash = static_cast<uint32_t>(
            base::murmurHash64A(zone.getMatrix(), dim * dim * sizeof(dbm::bound_t), discrete));
    }
    return hash >> ((32 - hashBits) & 31);
}

bool CSSBitStateHashingPassedWaitingList::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state.get();
    requireReady();
    if (pruning != nullptr && bound <= NO_BOUND - 1 && pruning(state) >= bound) return false;
    const CSS::SearchKey searchKey = store->makeKey(state);
    if (store->checkInclusion(searchKey, state->federation, colours, colours)) return false;
    const uint32_t discrete = discreteStateHash(*state);

    // No bit is tested here: a state whose bit is already set waits like any
    // other and is dropped when it comes out of the order.
    state->federation.unshare();
    for (const dbm::zone_t& zone : state->federation) {
        CSS::UnlinkedEntry entry(*store, store->allocateEntry(sizeof(element_t)));
        element_t* element = entry.get()->key<element_t>();
        element->bit = bitOf(discrete, zone);
        element->keep = state->storeMark;
        element->traceIndex = state->stateId;
        // Filed before the entry is linked, as the exact list does: an order
        // that refuses it leaves nothing behind.
        {
            const base::Pooled<SymbolicState> scratch(state->copyDiscrete());
            scratch->federation.assign(zone);
            order->push(scratch.get(), element);
        }
        store->makeEntry(searchKey, zone, colour, entry.release());
    }

    if (state->federation.isEmpty()) return false;
    if (sink != nullptr) sink->put(successor);
    return true;
}

bool CSSBitStateHashingPassedWaitingList::get(SymbolicStateReference** out)
{
    requireReady();
    element_t* element = nullptr;
    while (order->pop(element)) {
        CSS::Entry* entry = CSS::Entry::ofKey(element);
        const uint32_t entryColour = entry->colour();
        if (entryColour == 0) {
            store->freeEntry(entry);
        } else if (entryColour == static_cast<uint32_t>(colour) && !isBitSet(element->bit)) {
            current = element;
            *out = this;
            return true;
        } else {
            // Covered by an equal explored state (its bit is set) or taken
            // over by another colour: it stays stored and counted.
            entry->clearPending();
        }
    }
    current = nullptr;
    return false;
}

void CSSBitStateHashingPassedWaitingList::getState(SymbolicState& out)
{
    if (current == nullptr) throw Bug("No waiting state taken");
    store->unpack(CSS::Entry::ofKey(current), out);
    out.storeMark = current->keep;
    out.stateId = current->traceIndex;
}

void CSSBitStateHashingPassedWaitingList::release(bool drop)
{
    if (current == nullptr) return;
    element_t* element = current;
    current = nullptr;
    if (!drop) setBit(element->bit);
    // The bit is all that is left of an explored state.
    CSS::Entry* entry = CSS::Entry::ofKey(element);
    entry->clearPending();
    if (entry->colour() != 0) {
        store->remove(entry); // frees it, no longer pending
    } else {
        store->freeEntry(entry);
    }
}

void CSSBitStateHashingPassedWaitingList::clear()
{
    current = nullptr;
    if (order != nullptr && store) {
        element_t* element = nullptr;
        while (order->pop(element)) {
            CSS::Entry* entry = CSS::Entry::ofKey(element);
            if (entry->colour() == 0) {
                store->freeEntry(entry);
            } else {
                entry->clearPending();
            }
        }
    }
    if (store) store->clearColours(colours, 0);
    std::fill(table.begin(), table.end(), 0u);
    bound = NO_BOUND;
}

size_t CSSBitStateHashingPassedWaitingList::size() const
{
    return store ? static_cast<size_t>(store->count(colour)) : 0;
}

int CSSBitStateHashingPassedWaitingList::getStatistic(int id) const
{
    if (id != 1) throw Bug("Unknown statistics ID");
    return static_cast<int>(std::min<size_t>(size(), INT32_MAX));
}
