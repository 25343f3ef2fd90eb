#pragma once

// The exact check of stopwatch candidates. With clocks whose rate may be 0,
// the zone-based search over-approximates: a state that satisfies the query
// in zones need not be reachable. This filter replays a candidate's recorded
// trace from the initial state on a polyhedral state, whose clock part is a
// convex polyhedron, and lets the candidate through only when the query
// holds somewhere along the replayed path.

#include "model/expression.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/traces/trace.h"

class FilterConfiguration;
class PolyhedraState;
class System;

class PolyhedraFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:TRACESTORE" (TraceStore*, retained), "verifier:EXPRESSION"
    // (Expression*, retained), "verifier:SYSTEM" (System*, not retained),
    // "verifier:DBM_OK_POL_NOK" (the caller's flag, kept: set to true at
    // every candidate).
    void setProperty(const pipeline::Property& property) override;
    // A confirmed candidate goes on (the sink's answer); a refused one is
    // dropped and the answer is false. A step that cannot be replayed
    // refuses the candidate; it is not an error.
    bool put(Successor* successor) override;

private:
    bool confirmed(SymbolicState* candidate);
    // Lets time pass unless the state forbids it, then applies the
    // invariants; false when they fail.
    bool delayAndCheck(PolyhedraState& state);
    // Whether the query holds somewhere in the state; the state's polyhedron
    // is left as it was.
    bool queryHolds(PolyhedraState& state);

    TraceStoreRef traceStore;
    ExpressionRef query;
    System* system = nullptr;
    bool* candidateFlag = nullptr;
};
