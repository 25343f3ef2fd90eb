#pragma once

// The check of a goal that a search over the convex-hull list reached: the
// goal's recorded trace is replayed exactly; where the replay fails, the
// discrete parts on the way are kept apart from then on, so that a search
// started over is more precise exactly where this goal came from.

#include "model/expression.h"

class FilterConfiguration;
class PassedWaitingList;
class SymbolicState;
class System;
class TraceStore;

enum class GoalCheck {
    // The trace replays exactly to a state that satisfies the property.
    CONFIRMED,
    // The goal is spurious and the list keeps at least one more discrete
    // part apart: the caller forgets the goal and starts its search over.
    REFINED,
    // The replay fails, but every discrete part on the way is kept apart
    // already (or the list cannot keep parts apart): what makes the goal
    // spurious is not a hull, so no refinement removes it. The goal holds
    // only in the over-approximation.
    UNCONFIRMED,
};

// Checks the reached goal (whose state index is its trace in the store)
// against its trace. A null reached state has nothing to check and counts
// as confirmed.
GoalCheck confirmGoal(const FilterConfiguration& configuration, System* system, TraceStore& store,
                      SymbolicState* reached, Expression* property, PassedWaitingList& list);
