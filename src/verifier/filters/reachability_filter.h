#pragma once

// The reachability search: a compound element that builds its members by name
// from the filter registry, chains them into the exploration loop around a
// passed/waiting list, and, given the initial state, takes waiting states
// from the list and feeds them through the chain until the list is empty or a
// sink says stop ("verifier:STOP"). Used for reachability, invariance,
// supremum and infimum queries.
//
//   exploration: [observer head] -> [progress] -> transition -> copy ->
//                successor -> [distance] -> sorting -> [trace store] -> delay
//                -> canonize -> symmetry -> extrapolation -> list
//   output:      list -> sup | inf | query -> [polyhedra] -> this filter's sink
//   re-check:    expansion -> sup | inf | query -> ...
//
// A pipeline kept for a later query ("reuse") first puts every stored state
// through the expansion filter, so that the new query sees all of them.
//
// With "verifier:CHECKTRACE" (the convex-hull list and a trace) the goal a
// search ends with is checked on its trace (verifier/lists/goal_check.h): a
// spurious one is withdrawn from the sink and the search starts over on the
// cleared list, which now keeps the states on that trace apart.

#include <cstdint>

#include "base/pooled.h"
#include "model/expression.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/search_job.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"
#include "verifier/filters/sup_filter.h"
#include "verifier/lists/goal_check.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/trace.h"

class FilterConfiguration;
class SymbolicState;

class ReachabilityFilter : public pipeline::CompoundFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    explicit ReachabilityFilter(const FilterConfiguration* configuration);

    // Records its own keys (see the fields), writes the reached state and
    // new cost bounds to standard error when KELMIR_DUMP_STATE is set, then
    // passes every key on to all members.
    void setProperty(const pipeline::Property& property) override;
    // Chooses the head, decides on the polyhedra check, makes the distance
    // filter for a target-directed search ("verifier:TARGET_ORDER"), wires
    // the chains and initialises the members. The progress filter must
    // exist when not silent (Bug naming it); the constructor already refused
    // a registry without the members every search needs.
    void init() override;
    // Runs the search from the initial successor, whose state it takes.
    // Always true.
    bool put(Successor* initial) override;

    PassedWaitingList* getList() const noexcept { return list; }
    bool isStopped() const noexcept { return stop; }

private:
    using ChainFilter = pipeline::Filter<Successor, Successor>;
    using StateFilter = pipeline::Filter<SymbolicState, SymbolicState>;

    // The check of the goal held (with "verifier:CHECKTRACE"): a refined
    // goal is withdrawn from the sink; one that no refinement removes is
    // reported through "verifier:UNCONFIRMED_GOAL".
    GoalCheck checkGoal();
    // Puts the states of a list kept from an earlier query through the
    // expansion filter; true when that stopped at a goal.
    bool recheckStored();
    // Explores from the initial successor until a stop or until
    // the list has no waiting state left.
    void explore(Successor* initial);
    // A pooled state filled from the reference; the state goes back to the
    // pool when reading fails.
    base::Pooled<SymbolicState> readState(SymbolicStateReference* reference);
    // Lets the exact list compare zones up to the lower/upper abstraction
    // where that keeps the search's answer: a search for states (A[], E<>)
    // under lower/upper extrapolation alone, whose goals read only what
    // the bounds know of the clocks.
    void chooseInclusion(bool deadlock);
    // Makes the distance filter, which only a target-directed search links,
    // and gives it the keys it reads.
    void makeDistance();

    const FilterConfiguration* configuration;

    // The exploration from the transition filter to the list.
    SuccessorRelation relation;
    pipeline::Filter<SymbolicState, Successor>* expansion = nullptr;
    ChainFilter* query = nullptr;
    ChainFilter* polyhedra = nullptr;
    StateFilter* progress = nullptr;
    PassedWaitingList* list = nullptr;
    ReachabilitySup* sup = nullptr;
    ReachabilityInf* inf = nullptr;
    pipeline::ObservableFilter<SymbolicState>* observerHead = nullptr;

    pipeline::Sink<SymbolicState>* head = nullptr;
    bool polyhedraUsed = false;

    SystemRef system;
    bool silent = true;
    bool supQuery = false;
    bool infQuery = false;
    bool stop = false;
    bool traceStoreSet = false;
    bool targetOrder = false;
    bool usePolyhedra = false;
    // The setup's list and extrapolation compare up to the abstraction, and
    // the options ask for it.
    bool abstractInclusion = false;
    // The extrapolation widens by the drift zone.
    bool drift = false;
    SearchJob* job = nullptr;
    bool checkTrace = false;
    bool* unconfirmedGoal = nullptr;
    SymbolicState* reached = nullptr;
    TraceStoreRef traceStore;
    ExpressionRef expression;
};
