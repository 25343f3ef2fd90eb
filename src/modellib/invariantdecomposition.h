#pragma once

// Splitting a location invariant into the cost rate of the location and the
// invariant that remains. The location check fills one record per location
// and stores its results in the location; the compiler then sees the cost
// rate apart from the clock constraints and rate equations of the invariant.

#include <cstdint>

#include "modellib/expression.h"

namespace VORN {

struct InvariantDecomposition {
    // Right-hand side of the last cost-rate equation met (cost' == e).
    expression_t costRate;
    // What remains: the parts kept, joined by conjunctions onto the value
    // the caller started with.
    expression_t invariant;
    // Some part of the invariant met is a strict less-than comparison.
    bool hasStrictBound = false;
    // Some rate equation concerns a variable that is not a cost, i.e. it
    // stops or scales a clock.
    bool hasStopwatch = false;
    // Number of cost-rate equations met; more than one is the caller's
    // error to report.
    uint64_t costRateCount = 0;

    // Takes one part of an invariant that typed as an invariant or a rate
    // invariant and is free of side effects. A nested part lies inside a
    // disjunction, quantifier or the like: only its cost rates are taken out,
    // and the enclosing part is kept whole.
    void decompose(const expression_t& part, bool nested);

private:
    void join(const expression_t& part, nodekind_t kind);
};

} // namespace VORN
