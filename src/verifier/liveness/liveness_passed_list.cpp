/*
 * Filters successors against zones already finished with and records new ones, using either a
 * hashed bit table or entries in a shared coloured state set. In each variant, put tests the zones
 * under the state's discrete part and forwards only what survives, while add uses the same key or
 * hash, so that a later put finds what was recorded. The bit table must exist through init before
 * put or add runs; the set-based lists need their state set through setProperty first, and
 * otherwise throw Bug.
 */
#include "verifier/liveness/liveness_passed_list.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "base/hash.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/lists/bitstate_passed_waiting_list.h"

FilterFactory passedListFactory(int32_t representation)
{
    switch (representation) {
    case 0:
    case 1: return CSSPassedList::create;
    case 2: return BitStatePassedList::create;
    case 3: return CHPassedList::create;
    default: throw Bug("Representation not supported");
    }
}

// ---- BitStatePassedList -------------------------------------------------------------------

pipeline::Connectable* BitStatePassedList::create(const FilterConfiguration*)
{
    return new BitStatePassedList();
}

void BitStatePassedList::setProperty(const pipeline::Property& property)
{
    const int32_t* asked = property.get(pipeline::keys::PASSEDSIZE);
    if (asked == nullptr) return;
    // Below 5 the table would be less than a word; above 32 the bit index
    // would need more than the 32-bit zone hash has.
    const uint32_t wanted = static_cast<uint32_t>(
        std::clamp<int32_t>(*asked, int32_t(MIN_EXPONENT), int32_t(MAX_EXPONENT)));
    // An unchanged exponent keeps the table and its bits. A changed one must discard them, because
    // bitOf derives each position from the exponent and old bits would no longer match their
    // zones.
    if (wanted == exponent) return;
    table.reset();
    exponent = wanted;
}

void BitStatePassedList::init()
{
    // A repeated init keeps what has been recorded; wiping the bits is left to clear.
    if (table) return;
    // A word holds 32 = 2^5 bits, hence the subtraction: exponent 27 gives 2^22 words (16 MiB),
    // and exponent 5 a single word.
    const size_t words = size_t(1) << (exponent - 5);
    table.reset(new uint32_t[words]);
    std::memset(table.get(), 0, words * sizeof(uint32_t));
}

uint32_t* BitStatePassedList::requireTable() const
{
    if (!table) throw Bug("Bit-state passed list used before init");
    return table.get();
}

uint32_t BitStatePassedList::bitOf(uint32_t discreteHash, const dbm::zone_t& zone) const noexcept
{
    uint32_t hash;
    if (zone.isEmpty()) {
        hash = static_cast<uint32_t>(zone.word());
    } else {
        const uint32_t dim = zone.getDimension();
        // The discrete hash serves as seed, so equal matrices under different discrete parts
        // normally get different bits. Of the low 32 bits of the result, the top `exponent` bits
        // become the index: with exponent 5 the shift is 27 and the index lies in 0 to 31.
        hash = static_cast<uint32_t>(base::murmurHash64A(
            zone.getMatrix(), size_t(dim) * dim * sizeof(dbm::bound_t), discreteHash));
    }
    // A 64-bit shift, so that the exponent 32 (shift 0) is defined too.
    return static_cast<uint32_t>(static_cast<uint64_t>(hash) >> (32 - exponent));
}

bool BitStatePassedList::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    const uint32_t* bits = requireTable();
    const uint32_t h = discreteStateHash(*state);
    dbm::fedblock_t* block = state->federation.mutableBlock();
    // The loop holds the address of the pointer to the current node. After dropMember it reads
    // that pointer again instead of advancing, so the zone following a dropped one is tested too.
    dbm::fednode_t** link = &block->head;
    while (*link != nullptr) {
        const uint32_t bit = bitOf(h, (*link)->zone);
        // The upper bits of the index choose the word and the low five the bit within it: index 70
        // is bit 6 of word 2.
        if ((bits[bit >> 5] >> (bit & 31)) & 1u) {
            block->dropMember(link);
        } else {
            link = &(*link)->next;
        }
    }
    if (block->head == nullptr) return false;
    sink->put(successor);
    return true;
}

void BitStatePassedList::add(SymbolicState* state)
{
    uint32_t* bits = requireTable();
    const uint32_t h = discreteStateHash(*state);
    for (const dbm::zone_t& zone : state->federation) {
        const uint32_t bit = bitOf(h, zone);
        bits[bit >> 5] |= 1u << (bit & 31);
    }
}

void BitStatePassedList::clear()
{
    if (table) std::memset(table.get(), 0, tableWords() * sizeof(uint32_t));
}

// ---- CSSPassedList ------------------------------------------------------------------------

pipeline::Connectable* CSSPassedList::create(const FilterConfiguration*)
{
    return new CSSPassedList();
}

CSSPassedList::~CSSPassedList()
{
    if (store) store->clearColours(colours, 0);
}

CSS& CSSPassedList::requireStore() const
{
    // Colour 0 means that no colour has been taken from a set yet.
    if (!store || colour == 0) throw Bug("Passed list used before its state set arrived");
    return *store;
}

void CSSPassedList::setProperty(const pipeline::Property& property)
{
    CSS* const* next = property.get(pipeline::keys::COLOR_STATE_SET);
    if (next == nullptr) return;
    // The old entries have to go while store and colours still describe the old set. A null set
    // then leaves colour at 0, so later use throws.
    if (store) clear();
    store = *next;
    colours = ColourSet();
    colour = 0;
    if (store) colour = store->newColourIn(colours);
}

bool CSSPassedList::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    CSS& css = requireStore();
    if (state->federation.isEmpty()) return false;
    // checkInclusion would remove the entries the state covers; a state that
    // is only passing through must leave them alone.
    const CSS::SearchKey key = css.makeKey(state);
    if (css.isCovered(key, state->federation, colours)) return false;
    sink->put(successor);
    return true;
}

void CSSPassedList::storeZone(const CSS::SearchKey& key, const dbm::zone_t& zone)
{
    CSS::Entry* entry = CSS::UnlinkedEntry(*store, store->allocateEntry(0)).link(key, zone, colour);
    // No waiting order refers to a passed entry: removing it frees it.
    entry->clearPending();
}

void CSSPassedList::add(SymbolicState* state)
{
    CSS& css = requireStore();
    if (state->federation.isEmpty()) return;
    const CSS::SearchKey key = css.makeKey(state);
    // True means nothing of the state is left to store. Otherwise the entries it covers are gone
    // and its remaining zones are added below.
    if (css.checkInclusion(key, state->federation, colours, colours)) return;
    const dbm::fed_t zones = state->federation;
    for (const dbm::zone_t& zone : zones) storeZone(key, zone);
}

void CSSPassedList::clear()
{
    if (store) store->clearColours(colours, 0);
}

// ---- CHPassedList -------------------------------------------------------------------------

pipeline::Connectable* CHPassedList::create(const FilterConfiguration*)
{
    return new CHPassedList();
}

bool CHPassedList::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    CSS& css = requireStore();
    if (state->federation.isEmpty()) return false;
    const CSS::SearchKey key = css.makeKey(state);
    // add keeps at most one entry per key in this colour, so looking at the current one is enough.
    if (CSS::Entry* held = css.lookup(key, colours).current) {
        switch (css.relateA(state->federation, key.cost, held)) {
        case CSS::Cover::ALL_COVERED: return false;
        case CSS::Cover::ENTRY_COVERED: break;
        // Neither contains the other, so the search goes on with the joined hull: a state with x
        // in [5, 6] against a held [0, 2] continues as [0, 6]. The held entry itself stays as it
        // is until add. When the state covers the entry, joining would add nothing.
        case CSS::Cover::APART: css.joinHull(state->federation, held); break;
        }
    }
    sink->put(successor);
    return true;
}

void CHPassedList::add(SymbolicState* state)
{
    CSS& css = requireStore();
    if (state->federation.isEmpty()) return;
    const CSS::SearchKey key = css.makeKey(state);
    CSS::Entry* held = css.lookup(key, colours).current;
    // Reducing the state to one zone first lets the code below store just the first zone. Zones
    // [0, 1] and [4, 5] become [0, 5]; with a held [2, 8] the stored hull is [0, 8].
    state->federation.convexHull();
    if (held != nullptr) {
        switch (css.relateA(state->federation, key.cost, held)) {
        case CSS::Cover::ALL_COVERED: return;
        case CSS::Cover::ENTRY_COVERED: css.setColour(held, 0); break;
        case CSS::Cover::APART:
            // The join reads the held entry, so it must come before setColour, which takes the
            // entry out of the list and may free it.
            css.joinHull(state->federation, held);
            css.setColour(held, 0);
            break;
        }
    }
    if (!state->federation.isEmpty()) storeZone(key, *state->federation.begin());
}
