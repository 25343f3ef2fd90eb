#pragma once

// Passed/waiting lists: the memory of a reachability search. A list receives
// every successor the exploration produces, drops what a stored state already
// covers, stores the rest as waiting, hands each newly stored state on to the
// query side of the pipeline, and gives the search its next waiting state.
//
// The search reads a waiting state through a SymbolicStateReference: get
// answers the list itself, which refers to the state it handed out last,
// until release ends that use.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/object.h"
#include "dbm/constraints.h"
#include "pipeline/pipeline.h"
#include "verifier/core/abstraction_bounds.h"
#include "verifier/core/statistics.h"
#include "verifier/core/successor.h"
#include "verifier/lists/css.h"
#include "verifier/lists/state_order.h"

class FilterConfiguration;
class System;
class SymbolicState;

// A state kept in a list, read back on demand.
class SymbolicStateReference : public base::Object {
public:
    // Writes the stored state (discrete part, zone, keep flag, trace index)
    // into out, a state of the same system.
    virtual void getState(SymbolicState& out) = 0;
    // Ends the use of the state: dropped, it is forgotten; otherwise it
    // becomes passed.
    virtual void release(bool drop) = 0;
};

class PassedWaitingList : public pipeline::Generator<Successor>,
                          public pipeline::Buffer<Successor, SymbolicStateReference*>,
                          public SymbolicStateReference,
                          public AbstractStatisticsProvider {
public:
    void setSink(pipeline::Sink<Successor>* s) override { sink = s; }

    // A new walk over every stored state of the list (the caller owns it),
    // or null for a list that cannot enumerate.
    virtual pipeline::Source<SymbolicStateReference*>* enumerate() = 0;
    // Forgets every state.
    virtual void clear() = 0;
    // (stored states, passed states).
    virtual std::pair<int64_t, int64_t> numberOfStates() const { return {0, 0}; }
    // Hooks of the over-approximating lists; nothing here.
    virtual void splitHull(SymbolicState* state) {}
    virtual void dropHull(SymbolicState* state) {}
    // Compares a new zone with the stored ones up to the abstraction of the
    // bounds (null: by plain inclusion). maximal: each clock's larger bound
    // for both, which keeps deadlocks. A list that compares by plain
    // inclusion alone ignores it.
    virtual void compareUpTo(AbstractionBounds* bounds, bool maximal) {}

    // The cost bound of a search that has found no goal yet (the least-cost
    // sink's MinCostSink::NO_COST): above every cost, so nothing is pruned.
    static constexpr int32_t NO_BOUND = dbm::VALUE_INF;
};

// A list whose state order (and any other parts) are members that receive
// its parameters, init and cleanup.
class CompoundPassedWaitingList : public PassedWaitingList {
public:
    void setProperty(const pipeline::Property& property) override { members.setProperty(property); }
    void init() override { members.init(); }
    void cleanup() override { members.cleanup(); }

protected:
    pipeline::ConnectableCollection members;
};

// The exact list: every zone of every state kept in the shared coloured state
// set under the list's two colours, passed and waiting, with inclusion
// checked in both directions.
class CSSPassedWaitingList : public CompoundPassedWaitingList {
public:
    // What the list tells of a stored state besides its discrete part and
    // zone. Most entries need no record: a state that the search keeps and
    // that has no trace (every kept state of a search without traces, under
    // maximal bounds millions of them) is told by the absence of one, which
    // spares 8 bytes of its entry, waiting and passed. Others carry it
    // behind the entry, where keyRoom finds it.
    struct key_t {
        int32_t traceIndex;
        int32_t keep;
    };
    static constexpr key_t PLAIN_KEY{-1, 1};

    // An entry with room for the record where it needs one, and the record.
    // Shared with the other lists that keep exact zones in a CSS.
    static CSS::Entry* allocateKeyed(CSS& store, const key_t& key);
    static key_t keyOf(const CSS& store, const CSS::Entry* entry) noexcept
    {
        if (store.keyRoom(entry) < sizeof(key_t)) return PLAIN_KEY;
        key_t key;
        std::memcpy(&key, reinterpret_cast<const char*>(entry + 1), sizeof key);
        return key;
    }

    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    CSSPassedWaitingList() = default;
    ~CSSPassedWaitingList() override;

    // "verifier:COLOR_STATE_SET" (CSS*, retained; takes two fresh colours),
    // "verifier:STATE_ORDER" (0 queue, 1 stack, 2 priority, anything
    // else none), "verifier:MINCOST", "verifier:PRUNING" (cost
    // function), "verifier:SYSTEM" (System*), "verifier:STATISTICS"
    // (StatisticsCollector*). Every key then goes on to the order.
    void setProperty(const pipeline::Property& property) override;

    // True when the state was stored (and the successor handed to the
    // sink, which may take the state); false when it was covered or pruned
    // (and left in its element).
    bool put(Successor* successor) override;
    // Ignored under a cost bound.
    void compareUpTo(AbstractionBounds* bounds, bool maximal) override
    {
        abstraction = bounds;
        maximalBounds = maximal;
        trial = {};
    }

    // Stores what is left of the successor's federation in the store as
    // waiting entries of the colour, one per zone, each key pushed on the
    // order first; then hands the successor to the sink, when there is
    // one.
    // Shared with the other lists that keep exact zones in a CSS.
    static void storeWaiting(CSS& store, StateOrder<CSS::Entry*>& order, Successor* successor,
                             const CSS::SearchKey& searchKey, int32_t colour,
                             pipeline::Sink<Successor>* sink);
    bool get(SymbolicStateReference** out) override;
    void getState(SymbolicState& out) override;
    void release(bool drop) override;

    pipeline::Source<SymbolicStateReference*>* enumerate() override;
    void clear() override;
    std::pair<int64_t, int64_t> numberOfStates() const override;
    size_t size() const override;
    // 1 "Size" (passed and waiting), 2 "Load" (waiting).
    int getStatistic(int id) const override;

    CSS* getStore() const noexcept { return store.get(); }
    int32_t getPassedColour() const noexcept { return passed; }
    int32_t getWaitingColour() const noexcept { return waiting; }

private:
    class Enum;

    void requireReady() const;
    void pruneSweep();
    // Takes the keys out of the order: entries still stored stop being
    // pending, removed ones are freed.
    void drainOrder();
    // checkInclusion up to the abstraction.
    bool coveredUpToAbstraction(const CSS::SearchKey& key, SymbolicState& state);

    static constexpr int32_t PERIOD = 1000;

    CSSRef store;
    StateOrder<CSS::Entry*>* order = nullptr; // owned by members
    CSS::Entry* current = nullptr;
    ColourSet colours;
    int32_t passed = 0;
    int32_t waiting = 0;
    System* system = nullptr;
    StateCostFunction pruning = nullptr;
    int32_t countdown = -1;
    int32_t bound = NO_BOUND;
    AbstractionBounds* abstraction = nullptr;
    bool maximalBounds = false;
    // Matrix entries of stored zones that comparisons up to the abstraction
    // may still compare: OPENING at first, PER_COVER more for each zone or
    // entry they cover that plain inclusion left.
    struct Trial {
        static constexpr int64_t OPENING = int64_t{1} << 18;
        static constexpr int64_t PER_COVER = int64_t{1} << 16;
        int64_t credit = OPENING;
    } trial;
    std::vector<int32_t> maximal;
};
