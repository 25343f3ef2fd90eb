/*
 * Keeps at most one merged zone per discrete part by folding each arriving state into the hull
 * already held, then leaves storing, keying and handing on to the exact list's put. Parts recorded
 * in keptApart bypass the folding and go straight to that put. splitHull and dropHull later undo a
 * held hull, finding it through the same first-entry lookup that put uses. All of them need the
 * state set to be connected first, and throw otherwise.
 */
#include "verifier/lists/ch_passed_waiting_list.h"

#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/location.h"
#include "model/symbolic_state.h"

pipeline::Connectable* CHPassedWaitingList::create(const FilterConfiguration*)
{
    return new CHPassedWaitingList();
}

CSS& CHPassedWaitingList::requireStore() const
{
    CSS* store = getStore();
    if (store == nullptr) throw Bug("Passed/waiting list used before its state set arrived");
    return *store;
}

CSS::Entry* CHPassedWaitingList::heldHull(const CSS::SearchKey& key)
{
    const ColourSet colours{static_cast<uint32_t>(getPassedColour()),
                            static_cast<uint32_t>(getWaitingColour())};
    // Only the entry pointer may leave: the iterator returned by lookup points at the local colour
    // set, which dies here.
    return requireStore().lookup(key, colours).current;
}

bool CHPassedWaitingList::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state.get();
    CSS& store = requireStore();
    if (state->federation.isEmpty()) return false;
    // The emptiness test comes first because isKeptApart builds a vector for the state, a cost
    // every put would otherwise pay.
    if (!keptApart.empty() && isKeptApart(state)) return CSSPassedWaitingList::put(successor);
    const CSS::SearchKey key = store.makeKey(state);
    state->federation.convexHull();
    if (CSS::Entry* held = heldHull(key)) {
        switch (store.relateA(state->federation, key.cost, held)) {
        case CSS::Cover::ALL_COVERED: return false;
        case CSS::Cover::ENTRY_COVERED: store.setColour(held, 0); break;
        case CSS::Cover::APART:
            // The join reads the held entry's zone, so it must precede the removal, which releases
            // that zone. With x in [0,2] held and [5,7] arriving, [0,7] is stored, including the
            // gap.
            store.joinHull(state->federation, held);
            store.setColour(held, 0);
            break;
        }
    }
    // The one zone left is stored as waiting, keyed and handed on as the
    // exact list does it.
    return CSSPassedWaitingList::put(successor);
}

void CHPassedWaitingList::splitHull(SymbolicState* state)
{
    if (state == nullptr) return;
    CSS& store = requireStore();
    const CSS::SearchKey key = store.makeKey(state);
    CSS::Entry* held = heldHull(key);
    if (held == nullptr) return;
    // Read before the removal, which clears the entry's colour and may free it.
    const int32_t colour = static_cast<int32_t>(held->colour());
    store.setColour(held, 0);

    const dbm::fed_t zones = state->federation;
    for (const dbm::zone_t& zone : zones) {
        if (colour == getWaitingColour()) {
            // Stored and keyed as the exact list stores a successor, but not
            // handed on: these zones were handed on as part of the hull.
            Successor element{base::pooled(state->copyDiscrete()), nullptr, {}};
            element.state->federation.assign(zone);
            element.state->storeMark = 1;
            element.state->stateId = state->stateId;
            // With no sink the inherited put stores the zone without passing it on; both exits
            // restore the sink, or later successors would go nowhere.
            pipeline::Sink<Successor>* saved = std::exchange(sink, nullptr);
            try {
                CSSPassedWaitingList::put(&element);
            } catch (...) {
                sink = saved;
                throw;
            }
            sink = saved;
        } else {
            CSS::Entry* entry = CSS::UnlinkedEntry(store, allocateKeyed(store, {state->stateId, 1}))
                                    .link(key, zone, colour);
            // A key filed for a passed entry would only be passed over by
            // get; without one the entry is not pending, so removing it
            // later frees it.
            entry->clearPending();
        }
    }
}

void CHPassedWaitingList::dropHull(SymbolicState* state)
{
    if (state == nullptr) return;
    CSS& store = requireStore();
    if (CSS::Entry* held = heldHull(store.makeKey(state))) store.setColour(held, 0);
}

std::vector<int32_t> CHPassedWaitingList::partOf(const SymbolicState* state)
{
    const size_t processes = state->getStaticProcessCount();
    const PublicState* view = state;
    const std::vector<int32_t>& integers = view->getIntValues();
    std::vector<int32_t> part;
    part.reserve(processes + integers.size());
    Location* const* locations = state->getLocationVector();
    // Locations at ids 3 and 7 with one integer 5 give {3, 7, 5}; the process count is fixed per
    // system, so the two sections cannot be confused.
    for (size_t p = 0; p < processes; ++p) part.push_back(locations[p]->id);
    part.insert(part.end(), integers.begin(), integers.end());
    return part;
}

bool CHPassedWaitingList::keepApart(const SymbolicState* state)
{
    if (state == nullptr) return false;
    return keptApart.insert(partOf(state)).second;
}

bool CHPassedWaitingList::isKeptApart(const SymbolicState* state) const
{
    return state != nullptr && keptApart.count(partOf(state)) != 0;
}
