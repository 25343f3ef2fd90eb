#pragma once

// Re-check of a reused passed/waiting list under the state-space reduction.
// The reduction lets the list forget transient states once explored, so a
// later query on the same list would not see them. Given a stored state, this
// filter re-creates, through an inner pipeline with a list of its own, the
// transient successors the reduction dropped, hands every state the inner
// list stores to its consumer, and finally hands on the stored state itself
// as a Successor without transition. With the reduction off it only does the
// last.

#include <cstdint>

#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"
#include "verifier/lists/passed_waiting_list.h"

class FilterConfiguration;
class SymbolicState;

class ExpansionFilter : public pipeline::CompoundFilter<SymbolicState, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    explicit ExpansionFilter(const FilterConfiguration* configuration);

    // "verifier:STATISTICS" is not passed on (the inner list keeps no
    // statistics); every other key goes to the members first. Then
    // "verifier:SYSTEM" is retained, "verifier:TRACESTORE" tells whether
    // successors are recorded, "verifier:SPACEOPT" sets the reduction
    // mode (0 none until it arrives, 1 conservative, 2 aggressive, 3
    // extreme).
    void setProperty(const pipeline::Property& property) override;
    // Wires the inner chains. With the reduction on, the transition, copy
    // and successor filters and the passed/waiting list must exist (Bug
    // naming the missing one).
    void init() override;
    // Takes the state and hands it on; the result is the consumer's.
    bool put(SymbolicState* state) override;

    // The successors the transition filter announces: those that enter a
    // state the reduction would have forgotten go on into the inner list.
    bool selectForExpansion(Successor* successor);

private:
    // transition -> copy -> the selector -> successor -> [trace store] ->
    // [delay] -> list
    SuccessorRelation relation;
    pipeline::Filter<Successor, Successor>* selector = nullptr;
    PassedWaitingList* list = nullptr;

    SystemRef system;
    int32_t reductionMode = 0;
    bool traceWanted = false;
};
