#pragma once

// What the last state of a liveness witness or counter-example shows: the
// run keeps its predicate true for ever, round a loop of the trace's last
// steps back into the state they leave, or, without a loop, from a valuation
// that is deadlocked or may let time pass without bound, and that no delay
// takes out of the predicate. The trace of such a run is replayed on exact
// zones, where a step may come in pieces (a lower priority, a guarded
// broadcast receiver): the piece to show is one that holds what the run
// claims.

#include <cstddef>

#include "model/expression.h"
#include "verifier/traces/path.h"

class FilterConfiguration;

struct WitnessEnd {
    // What the run keeps true (p of E[] p, the negation of q of A<> q and of
    // p --> q); null for true.
    Expression* predicate = nullptr;
    // The steps of the loop at the end of the trace; 0 for none.
    size_t loop = 0;
};

// Whether the node's state shows the end: with a loop, its state and that of
// its ancestor where the loop starts are one discrete state whose zones meet
// inside the predicate; without one, its zone (which the replay has
// delayed) holds a valuation of the predicate within the invariants that is
// deadlocked or may let time pass for ever, and from which no delay leaves
// the predicate.
bool showsWitnessEnd(const FilterConfiguration& configuration, const WitnessEnd& end,
                     const Path& node);
