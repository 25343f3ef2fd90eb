#pragma once

#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"

class FilterConfiguration;
class SymbolicState;

// Puts a copy of each state it is given downstream, so that the chain after
// it may take and change the copy.
class CopySource : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    // Leaves the state with the caller.
    bool put(SymbolicState* state) override;
};

// Announces the transitions of the elements that reach it with the source
// state, in the element the liveness transition filter made for it; the
// state each element carried stays in that element.
class RestoreSource : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // The element that carries the source state during one put of the
    // liveness transition filter.
    void announceWith(Successor* element) noexcept { announced = element; }
    // The end-of-batch element (null) is answered with true and not
    // forwarded.
    bool put(Successor* successor) override;

private:
    Successor* announced = nullptr;
};

// The transition filter of the liveness search for models with channel
// priorities or broadcast channels ("special" as against the plain
// transition filter, which the liveness search takes for every other
// model: there the transitions a state announces are already those it
// takes, while priorities and clock-guarded broadcast receivers decide only
// once the successors are computed). It announces, for a source state, only
// the transitions that survive the priority filter and the broadcast
// successor computation, each with the unchanged source state and its
// interned transition, and closes them with the end-of-state element, as a
// transition filter announces them:
//
//   CopySource -> "transition-filter" -> ["priority-filter" | "copy-filter"]
//     -> ["broadcast-successor-filter"] -> RestoreSource -> sink
//
// The members between the two sources are the successor relation's, made
// by those names from the registry (so an override there reaches them too)
// and linked in its order.
//
// Like a transition filter, put takes the state: one element carries it
// through the put, lent to the announced transitions and handed on with
// the end of them.
//
// The copy filter stands only with the broadcast successor filter and
// without the priority filter: the priority filter already gives every
// element a state of its own and closes the batch with the end-of-batch
// element, on which the broadcast successor filter flushes.
class SpecialLivenessTransitionFilter : public pipeline::CompoundFilter<SymbolicState, Successor> {
public:
    // Priorities and broadcast channels.
    static pipeline::Connectable*
    createWithPrioritiesAndBroadcast(const FilterConfiguration* configuration);
    // Priorities only.
    static pipeline::Connectable* createWithPriorities(const FilterConfiguration* configuration);
    // Broadcast channels only.
    static pipeline::Connectable* createWithBroadcast(const FilterConfiguration* configuration);

    // The registry must yield each member named above that the filter
    // takes (Bug naming the first it lacks); Bug for neither priorities nor
    // broadcast channels, where the plain transition filter serves.
    SpecialLivenessTransitionFilter(const FilterConfiguration* configuration, bool priorities,
                                    bool broadcast);

    // Wires the members, then initialises them.
    void init() override;
    bool put(SymbolicState* state) override;

private:
    // The registry's transition filter, and its priority (or copy) and
    // broadcast successor filters at their places in the relation.
    SuccessorRelation relation;
    CopySource* copySource = nullptr;
    RestoreSource* restore = nullptr;
};
