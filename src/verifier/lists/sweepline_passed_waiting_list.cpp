/*
 * Stores explored and waiting states in layers ordered by progress, and hands the waiting ones out
 * layer by layer. A put computes the state's progress vector, finds or makes its layer, compares
 * it there with stored entries of the same key, and files what is not covered under the layer's
 * ordinary or persistent colour. A get pops from the layer at current, moving on and deleting
 * explored ordinary states as layers run dry, then tries once more from the first layer. The
 * popped entry stays in taken for getState until release, which has to come before the next get.
 * The convex-hull list shares all of this and differs in its put.
 */
#include "verifier/lists/sweepline_passed_waiting_list.h"

#include <algorithm>
#include <climits>

#include "base/exceptions.h"
#include "model/progress_expression.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

// ---- Progress vectors ---------------------------------------------------------------------

void ProgressVector::make(const std::vector<base::ref<Expression>>& measures, SymbolicState* state)
{
    values.resize(measures.size());
    for (size_t i = 0; i < measures.size(); ++i) values[i] = measures[i]->evaluate(state);
}

ProgressVector ProgressVector::minimal(size_t n)
{
    // Without measures the vector is empty; isAtLeast then holds both ways and nothing differs, so
    // all states share one layer.
    return ProgressVector(std::vector<int32_t>(n, ProgressExpression::UNGUARDED_MINIMUM));
}

// This is a partial order: for (2,3) and (3,1) it is false both ways round, so a false result does
// not mean that a is below b.
bool ProgressVector::isAtLeast(const ProgressVector& a, const ProgressVector& b) noexcept
{
    const size_t n = std::min(a.values.size(), b.values.size());
    for (size_t i = 0; i < n; ++i) {
        if (a.values[i] < b.values[i]) return false;
    }
    return true;
}

bool ProgressVector::differs(const ProgressVector& a, const ProgressVector& b) noexcept
{
    return a.values != b.values;
}

// ---- The exact sweep-line list ------------------------------------------------------------

pipeline::Connectable* CSSSweepLinePassedWaitingList::create(const FilterConfiguration*)
{
    return new CSSSweepLinePassedWaitingList();
}

CSSSweepLinePassedWaitingList::~CSSSweepLinePassedWaitingList() { discardAllLayers(); }

void CSSSweepLinePassedWaitingList::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    // The prototype and the existing orders are told before the chain below, so they see keys this
    // list does not use itself.
    if (prototype) prototype->setProperty(property);
    for (Layer& layer : layers) layer.order->setProperty(property);

    if (property.take(PRIORITYFUNCTION, priorityFunction)) {
        priorityFunctionSet = true;
    } else if (property.take(RANDOMISE, randomise)) {
        randomiseSet = true;
    } else if (System* const* next = property.get(SYSTEM)) {
        measures.clear();
        if (const System* system = *next) {
            for (const ProgressExpressionRef& measure : system->progressMeasures) {
                // An unguarded measure is evaluated directly.
                if (measure->getGuard()) {
                    // The whole progress expression is kept, guard included, so that a state
                    // failing the guard still gets a value.
                    measures.emplace_back(measure.get());
                } else {
                    measures.push_back(measure->getMeasure());
                }
            }
        }
        // Layers filed under other measures mean nothing now.
        if (!layers.empty()) clear();
    } else if (CSS* const* next = property.get(COLOR_STATE_SET)) {
        if (*next != store.get()) {
            // The layers' entries and colours belong to the old store.
            discardAllLayers();
            store = *next;
        }
    } else if (const int32_t* kind = property.get(STATE_ORDER)) {
        // Existing layers keep the orders they have; the new kind applies to layers made from here
        // on. Parameters that arrived before the order are replayed, so the two may come in either
        // sequence.
        prototype.reset(makeStateOrder<CSS::Entry*>(*kind));
        if (prototype) {
            if (priorityFunctionSet) prototype->setProperty(PRIORITYFUNCTION(priorityFunction));
            if (randomiseSet) prototype->setProperty(RANDOMISE(randomise));
        }
    } else if (StatisticsCollector* const* collector = property.get(STATISTICS)) {
        setCollector(*collector);
        addStatistic(1, "Passed/Waiting set", "Size", "states");
        addStatistic(2, "Passed/Waiting set", "Load", "states");
    } else {
        property.take(MINCOST, bound) || property.take(PRUNING, pruning);
    }
}

void CSSSweepLinePassedWaitingList::init()
{
    clear();
    if (prototype) prototype->init();
    for (Layer& layer : layers) layer.order->init();
}

void CSSSweepLinePassedWaitingList::cleanup()
{
    clear();
    if (prototype) prototype->cleanup();
    for (Layer& layer : layers) layer.order->cleanup();
}

void CSSSweepLinePassedWaitingList::drainOrder(Layer& layer)
{
    CSS::Entry* entry = nullptr;
    while (layer.order->pop(entry)) {
        // Colour 0 marks an entry that a put removed while its key was still queued. Freeing it
        // had to wait until the key came out, or the order would have held a dangling pointer.
        if (entry->colour() != 0) {
            entry->clearPending();
        } else {
            store->freeEntry(entry);
        }
    }
}

void CSSSweepLinePassedWaitingList::discardLayer(Layer& layer)
{
    // The order is emptied first, so no key still points at an entry when the colours are cleared.
    drainOrder(layer);
    if (store->count(layer.ordinary) != 0 || store->count(layer.persistent) != 0)
        store->clearColours(layer.colours, 0);
}

void CSSSweepLinePassedWaitingList::discardAllLayers()
{
    if (taken != nullptr) {
        // Taken but not released: its key is out of every order.
        CSS::Entry* entry = taken;
        // Draining the orders below cannot reach this entry, so it is settled here. With taken
        // reset, a late release does nothing.
        taken = nullptr;
        entry->clearPending();
        if (entry->colour() == 0) store->freeEntry(entry);
    }
    for (Layer& layer : layers) discardLayer(layer);
    layers.clear();
    // Clearing the list invalidates an iterator to any of its layers, so current must be set anew
    // before it is compared again.
    current = layers.end();
}

std::list<CSSSweepLinePassedWaitingList::Layer>::iterator
CSSSweepLinePassedWaitingList::makeLayer(std::list<Layer>::iterator before,
                                         const ProgressVector& vector)
{
    // Needs both store and prototype; clear and requireReady check them first.
    Layer layer;
    layer.vector = vector;
    layer.order.reset(prototype->cloneEmpty());
    // cloneEmpty leaves the priority function behind; without it a priority
    // order could not file a single key.
    if (priorityFunctionSet)
        layer.order->setProperty(pipeline::keys::PRIORITYFUNCTION(priorityFunction));
    if (randomiseSet) layer.order->setProperty(pipeline::keys::RANDOMISE(randomise));
    layer.persistent = store->newColourIn(layer.colours);
    layer.ordinary = store->newColourIn(layer.colours);
    // Inserting into a std::list leaves other iterators valid, so current still names the same
    // layer whichever side the new one lands on.
    auto made = layers.insert(before, std::move(layer));
    made->order->init();
    return made;
}

void CSSSweepLinePassedWaitingList::clear()
{
    discardAllLayers();
    // A cost bound received earlier is forgotten here and has to be sent again after a clear or
    // init; the pruning function stays.
    bound = NO_BOUND;
    if (store && prototype)
        current = makeLayer(layers.end(), ProgressVector::minimal(measures.size()));
}

void CSSSweepLinePassedWaitingList::requireReady()
{
    if (!store || !prototype)
        throw Bug("Passed/waiting list used before its state set and order were set");
    // There is no layer yet if the store or the order was missing at the last clear, or if the
    // store was replaced since.
    if (layers.empty()) current = makeLayer(layers.end(), ProgressVector::minimal(measures.size()));
}

bool CSSSweepLinePassedWaitingList::pruned(SymbolicState* state) const
{
    // A cost equal to the bound is pruned too: with bound 10, cost 10 goes and cost 9 stays. The
    // cost function is not called while no bound is set.
    return pruning != nullptr && bound <= NO_BOUND - 1 && pruning(state) >= bound;
}

std::list<CSSSweepLinePassedWaitingList::Layer>::iterator
CSSSweepLinePassedWaitingList::layerOf(SymbolicState* state)
{
    scratch.make(measures, state);
    auto found = layers.end();
    if (current != layers.end() && ProgressVector::isAtLeast(scratch, current->vector)) {
        // With one measure, layers 0, 3, 7 and current at 3, a state of progress 5 stops at 7, and
        // its new layer goes in before that. A state of progress 1 is searched for in front of 3
        // instead, finds nothing, and gets a layer just before 3.
        found = std::find_if(current, layers.end(), [&](const Layer& layer) {
            return ProgressVector::isAtLeast(layer.vector, scratch);
        });
    } else {
        // Behind the current layer; when nothing there is at least this
        // vector, the search stops at the current layer.
        found = std::find_if(layers.begin(), current, [&](const Layer& layer) {
            return ProgressVector::isAtLeast(layer.vector, scratch);
        });
    }
    if (found != layers.end() && !ProgressVector::differs(found->vector, scratch)) return found;
    return makeLayer(found, scratch);
}

bool CSSSweepLinePassedWaitingList::isRegress(const Layer& layer) const
{
    // Not being at least current is enough: with current at (2,3), a state at (3,1) counts as
    // regress although its first measure rose. With current at the end, nothing is regress.
    return current != layers.end() && !ProgressVector::isAtLeast(layer.vector, current->vector);
}

template <bool Hull>
bool CSSSweepLinePassedWaitingList::putInLayer(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* state = successor->state.get();
    requireReady();
    // Tested before layerOf, which may make a layer, so a rejected state leaves no empty layer
    // behind.
    if (pruned(state) || state->federation.isEmpty()) return false;
    const CSS::SearchKey key = store->makeKey(state);
    if constexpr (Hull) state->federation.convexHull();
    const std::list<Layer>::iterator layer = layerOf(state);
    bool regress = isRegress(*layer);
    // The lookup is limited to this layer's two colours, so an equal or larger zone in another
    // layer does not cover the state.
    for (CSS::Iterator it = store->lookup(key, layer->colours); it.current != nullptr;) {
        CSS::Entry* entry = it.current;
        // Move on first: the entry may be removed below.
        store->nextMatch(it);
        switch (store->relateA(state->federation, key.cost, entry)) {
        // A covered state is neither stored nor handed to the sink.
        case CSS::Cover::ALL_COVERED: return false;
        case CSS::Cover::ENTRY_COVERED:
            // A state that covers a persistent one takes its place, and
            // its role.
            if (entry->colour() == static_cast<uint32_t>(layer->persistent)) regress = true;
            // The entry's key may still be queued, or the entry may be the one in taken. Colour 0
            // tells sweep, drainOrder or release to free it later.
            store->setColour(entry, 0);
            break;
        case CSS::Cover::APART:
            if constexpr (Hull) {
                // So does a hull that swallows one.
                if (entry->colour() == static_cast<uint32_t>(layer->persistent)) regress = true;
                // The hull grows as the loop runs, and later entries are compared with the grown
                // one. In one clock, [0,2] joined with [5,6] gives [0,6], which then covers an
                // entry [1,3] that the first zone only overlapped.
                store->joinHull(state->federation, entry);
                store->setColour(entry, 0);
            }
            break;
        }
    }
    return storeAndForward(successor, key, *layer, regress);
}

bool CSSSweepLinePassedWaitingList::put(Successor* successor)
{
    return putInLayer<false>(successor);
}

bool CSSSweepLinePassedWaitingList::storeAndForward(Successor* successor,
                                                    const CSS::SearchKey& searchKey, Layer& layer,
                                                    bool regress)
{
    const int32_t colour = regress ? layer.persistent : layer.ordinary;
    CSSPassedWaitingList::storeWaiting(*store, *layer.order, successor, searchKey, colour, sink);
    return true;
}

bool CSSSweepLinePassedWaitingList::sweep(SymbolicStateReference** out)
{
    while (current != layers.end()) {
        Layer& layer = *current;
        CSS::Entry* entry = nullptr;
        // Successors filed in this same layer between two gets join its order and are popped here
        // before the sweep moves on.
        while (layer.order->pop(entry)) {
            if (entry->colour() != 0) {
                taken = entry;
                *out = this;
                return true;
            }
            store->freeEntry(entry);
        }
        // The layer is explored: its ordinary states cannot be reached again
        // but through a regress transition, which stores persistent.
        if (store->count(layer.ordinary) != 0)
            store->clearColours(ColourSet{static_cast<uint32_t>(layer.ordinary)}, 0);
        // The first layer stays even when empty, so sweeping never empties the list. A layer with
        // persistent entries stays so that later puts can still find their states covered.
        if (current == layers.begin() || store->count(layer.persistent) != 0) {
            ++current;
        } else {
            discardLayer(layer);
            // Erasing returns the following layer, so current must not be advanced as well.
            current = layers.erase(current);
        }
    }
    return false;
}

bool CSSSweepLinePassedWaitingList::get(SymbolicStateReference** out)
{
    requireReady();
    if (sweep(out)) return true;
    // Regress states filed behind the sweep.
    current = layers.begin();
    // If this fails too, current is left at the end. States put after that are stored as ordinary,
    // and the next get finds them by starting from the first layer again.
    return sweep(out);
}

void CSSSweepLinePassedWaitingList::getState(SymbolicState& out)
{
    // Valid between a successful get and its release.
    if (taken == nullptr) throw Bug("No waiting state taken");
    store->unpack(taken, out);
    const key_t key = CSSPassedWaitingList::keyOf(*store, taken);
    out.storeMark = key.keep;
    out.stateId = key.traceIndex;
}

void CSSSweepLinePassedWaitingList::release(bool drop)
{
    if (taken == nullptr) return;
    CSS::Entry* entry = taken;
    taken = nullptr;
    // Its key is out of the order now, so nothing else refers to it.
    entry->clearPending();
    // A put made while the entry was taken covered it. Its key had already been popped, so this is
    // the last place that can free it.
    if (entry->colour() == 0) {
        store->freeEntry(entry);
    } else if (drop && current != layers.end() &&
               entry->colour() == static_cast<uint32_t>(current->ordinary)) {
        // A drop applies to ordinary entries alone; a persistent one is kept, so that reaching it
        // again by regress finds it covered.
        store->setColour(entry, 0);
    }
}

size_t CSSSweepLinePassedWaitingList::size() const
{
    size_t total = 0;
    // Keys of entries already removed by a covering state count until they are popped, while the
    // taken entry does not.
    for (const Layer& layer : layers) total += static_cast<size_t>(layer.order->size());
    return total;
}

int64_t CSSSweepLinePassedWaitingList::persistentCount() const
{
    int64_t total = 0;
    for (const Layer& layer : layers) total += store->count(layer.persistent);
    return total;
}

int CSSSweepLinePassedWaitingList::getStatistic(int id) const
{
    int64_t value;
    switch (id) {
    case 1:
        value = 0;
        for (const Layer& layer : layers)
            value += store->count(layer.ordinary) + store->count(layer.persistent);
        break;
    case 2: value = static_cast<int64_t>(size()); break;
    default: throw Bug("Unknown statistics ID");
    }
    // Counts are 64-bit but the result is an int, so 3000000000 entries are reported as INT_MAX
    // rather than wrapping to a negative number.
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// ---- The convex-hull sweep-line list ------------------------------------------------------

pipeline::Connectable* CHSweepLinePassedWaitingList::create(const FilterConfiguration*)
{
    return new CHSweepLinePassedWaitingList();
}

// Entries of the same key that are apart from the new state are merged into it rather than kept
// beside it.
bool CHSweepLinePassedWaitingList::put(Successor* successor) { return putInLayer<true>(successor); }
