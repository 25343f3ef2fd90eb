#include "verifier/lists/passed_waiting_list.h"

#include <algorithm>
#include <climits>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

namespace {

int clampToInt(int64_t value) noexcept
{
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

} // namespace

// A walk over every entry of the list's two colours; each step answers the
// walk itself as the reference to the entry it stands on.
class CSSPassedWaitingList::Enum : public pipeline::Source<SymbolicStateReference*>,
                                   public SymbolicStateReference {
public:
    Enum(CSS* store, const ColourSet& colours) : store(store), colours(colours) {}

    bool get(SymbolicStateReference** out) override
    {
        if (!started) {
            it = store->begin(colours);
            started = true;
        } else if (it.current != nullptr) {
            store->next(it);
        }
        if (it.current == nullptr) return false;
        *out = this;
        return true;
    }

    void getState(SymbolicState& out) override
    {
        if (it.current == nullptr) throw Bug("No stored state to read");
        store->unpack(it.current, out);
        const key_t key = keyOf(*store, it.current);
        out.storeMark = key.keep;
        out.stateId = key.traceIndex;
    }

    void release(bool) override {}

private:
    CSSRef store;
    ColourSet colours;
    CSS::Iterator it;
    bool started = false;
};

pipeline::Connectable* CSSPassedWaitingList::create(const FilterConfiguration*)
{
    return new CSSPassedWaitingList();
}

CSSPassedWaitingList::~CSSPassedWaitingList()
{
    // The order is still alive here: the members go with the base.
    clear();
}

void CSSPassedWaitingList::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (CSS* const* next = property.get(COLOR_STATE_SET)) {
        if (store && order) clear();
        store = *next;
        colours = ColourSet();
        passed = waiting = 0;
        if (store) {
            passed = store->newColourIn(colours);
            waiting = store->newColourIn(colours);
        }
    } else if (const int32_t* kind = property.get(STATE_ORDER)) {
        if (store && order) clear();
        StateOrder<CSS::Entry*>* made = makeStateOrder<CSS::Entry*>(*kind);
        // Keys still in an earlier order were taken out by clear; that order
        // stays a member until the list goes.
        if (made) members.add(made);
        order = made;
    } else if (property.take(MINCOST, bound)) {
        if (bound <= NO_BOUND - 1) countdown = PERIOD;
    } else if (StatisticsCollector* const* collector = property.get(STATISTICS)) {
        setCollector(*collector);
        addStatistic(1, "Passed/Waiting set", "Size", "states");
        addStatistic(2, "Passed/Waiting set", "Load", "states");
    } else {
        property.take(PRUNING, pruning) || property.take(SYSTEM, system);
    }
    CompoundPassedWaitingList::setProperty(property);
}

void CSSPassedWaitingList::requireReady() const
{
    if (!store || order == nullptr)
        throw Bug("Passed/waiting list used before its state set and order were set");
}

bool CSSPassedWaitingList::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state.get();
    requireReady();
    if ((pruning != nullptr && bound <= NO_BOUND - 1 && pruning(state) >= bound) ||
        state->federation.isEmpty())
        return false;
    const CSS::SearchKey searchKey = store->makeKey(state);
    if (store->checkInclusion(searchKey, state->federation, colours, colours)) return false;
    // A part that plain inclusion's walk left without a zone (it held
    // none, or the new zones covered all it held) has nothing to compare
    // with up to the abstraction: most new discrete states are so, and they
    // cost neither a walk nor credit.
    if (abstraction != nullptr && pruning == nullptr && !store->leftVacant(searchKey) &&
        coveredUpToAbstraction(searchKey, *state))
        return false;

    // What is left of the federation is new: one waiting entry per zone.
    // Full copies spare the comparisons up to the abstraction a closure
    // each, but plain inclusion settles most pairs of unrelated zones from
    // the few bounds of a minimal graph, and reads a copy whole: they are
    // worth it only in a part of many zones, each compared with every new
    // one, while those comparisons have covered more than they cost.
    store->keepFullZones(abstraction != nullptr && pruning == nullptr &&
                         trial.credit > Trial::OPENING && store->holdsManyZones(searchKey));
    storeWaiting(*store, *order, successor, searchKey, waiting, sink);
    return true;
}

bool CSSPassedWaitingList::coveredUpToAbstraction(const CSS::SearchKey& key, SymbolicState& state)
{
    const uint32_t dim = state.federation.getDimension();
    const int32_t* lower = abstraction->lowerUpperOf(state, dim);
    const int32_t* upper = lower + dim;
    if (maximalBounds) {
        maximal.resize(dim);
        for (uint32_t i = 0; i < dim; ++i) maximal[i] = std::max(lower[i], upper[i]);
        lower = upper = maximal.data();
    }
    CSS::AbstractTally tally;
    const bool covered =
        store->checkAbstractInclusion(key, state.federation, colours, colours, lower, upper, tally);
    // Plain inclusion, with the lanes of the part's index, has found what
    // it can while decoding few stored zones; comparing up to the
    // abstraction decodes every zone of the part. Each matrix entry of a
    // stored zone compared spends credit and each zone or entry covered
    // earns some: where the credit runs out (zones of one discrete state
    // that never drift past the bounds), the search goes on with plain
    // inclusion alone. Big zones spend it sooner, and beyond the opening
    // credit the comparisons never cost more than PER_COVER matrix entries
    // for each zone they cover.
    trial.credit += static_cast<int64_t>(tally.covers) * Trial::PER_COVER -
                    static_cast<int64_t>(tally.compared * dim * dim);
    if (trial.credit < 0) abstraction = nullptr;
    return covered;
}

CSS::Entry* CSSPassedWaitingList::allocateKeyed(CSS& store, const key_t& key)
{
    const bool plain = key.traceIndex == PLAIN_KEY.traceIndex && key.keep == PLAIN_KEY.keep;
    CSS::Entry* entry = store.allocateEntry(plain ? 0 : sizeof(key_t));
    if (!plain) *entry->key<key_t>() = key;
    return entry;
}

void CSSPassedWaitingList::storeWaiting(CSS& store, StateOrder<CSS::Entry*>& order,
                                        Successor* successor, const CSS::SearchKey& searchKey,
                                        int32_t colour, pipeline::Sink<Successor>* sink)
{
    SymbolicState* state = successor->state.get();
    state->federation.unshare();
    const bool single = state->federation.size() == 1;
    for (const dbm::zone_t& zone : state->federation) {
        CSS::UnlinkedEntry entry(store, allocateKeyed(store, {state->stateId, state->storeMark}));
        // The key goes in first, while its entry is still unlinked (colour
        // 0): an order that refuses it leaves nothing behind, and an entry
        // that fails to be made is dropped when its key comes out. The order
        // may read the state a key stands for: the discrete part with this
        // one zone.
        if (single) {
            order.push(state, entry.get());
        } else {
            const base::Pooled<SymbolicState> scratch(state->copyDiscrete());
            scratch->federation.assign(zone);
            order.push(scratch.get(), entry.get());
        }
        store.makeEntry(searchKey, zone, colour, entry.release());
    }

    if (sink != nullptr) sink->put(successor);
}

bool CSSPassedWaitingList::get(SymbolicStateReference** out)
{
    requireReady();
    // One sweep on the 1001st get after a new bound; the countdown then
    // stays at -1 until the next bound.
    if (countdown >= 0) {
        if (countdown == 0) pruneSweep();
        --countdown;
    }
    CSS::Entry* entry = nullptr;
    while (order->pop(entry)) {
        const uint32_t colour = entry->colour();
        if (colour == static_cast<uint32_t>(waiting)) {
            current = entry;
            *out = this;
            return true;
        }
        // Covered or removed since it was filed.
        if (colour != 0) {
            entry->clearPending();
        } else {
            store->freeEntry(entry);
        }
    }
    current = nullptr;
    return false;
}

void CSSPassedWaitingList::getState(SymbolicState& out)
{
    if (current == nullptr) throw Bug("No waiting state taken");
    store->unpack(current, out);
    const key_t key = keyOf(*store, current);
    out.storeMark = key.keep;
    out.stateId = key.traceIndex;
}

void CSSPassedWaitingList::release(bool drop)
{
    if (current == nullptr) return;
    CSS::Entry* entry = current;
    current = nullptr;
    // Its key is out of the order now, so nothing else refers to it.
    entry->clearPending();
    if (entry->colour() == 0) {
        store->freeEntry(entry);
    } else if (drop) {
        store->setColour(entry, 0);
    } else {
        store->dropMeta(entry);
        store->setColour(entry, passed);
    }
}

void CSSPassedWaitingList::pruneSweep()
{
    if (pruning == nullptr || bound > NO_BOUND - 1) return;
    if (system == nullptr) throw Bug("Pruning needs the system");
    const base::Pooled<SymbolicState> scratch(system->newSymbolicState());
    // Only this list's entries: other lists on the same store keep theirs.
    for (CSS::Iterator it = store->begin(colours); it.current != nullptr;) {
        CSS::Entry* entry = it.current;
        store->next(it);
        store->unpack(entry, *scratch);
        if (pruning(scratch.get()) >= bound) store->setColour(entry, 0);
    }
}

void CSSPassedWaitingList::drainOrder()
{
    if (!store || order == nullptr) return;
    CSS::Entry* entry = nullptr;
    while (order->pop(entry)) {
        if (entry->colour() != 0) {
            entry->clearPending();
        } else {
            store->freeEntry(entry);
        }
    }
}

pipeline::Source<SymbolicStateReference*>* CSSPassedWaitingList::enumerate()
{
    if (!store) return nullptr;
    return new Enum(store.get(), colours);
}

void CSSPassedWaitingList::clear()
{
    if (current != nullptr) release(false);
    drainOrder();
    if (store) store->clearColours(colours, 0);
    countdown = -1;
    bound = NO_BOUND;
}

std::pair<int64_t, int64_t> CSSPassedWaitingList::numberOfStates() const
{
    if (!store) return {0, 0};
    return {store->count(passed) + store->count(waiting), store->count(passed)};
}

size_t CSSPassedWaitingList::size() const
{
    return store ? static_cast<size_t>(store->count(waiting)) : 0;
}

int CSSPassedWaitingList::getStatistic(int id) const
{
    switch (id) {
    case 1: return clampToInt(numberOfStates().first);
    case 2: return clampToInt(static_cast<int64_t>(size()));
    default: throw Bug("Unknown statistics ID");
    }
}
