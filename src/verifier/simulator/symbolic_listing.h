#pragma once

// The symbolic simulator's listing of a state: each transition it can take
// from each zone, with the part of the zone it is taken from and the zone
// it leads to, and the zones of the state from which no transition can
// ever be taken. The protocol's module writes these as records.

#include <vector>

#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "model/transitions.h"

class Expression;
class FilterConfiguration;
class System;

namespace simulator {

struct SymbolicStep {
    enum Kind {
        SUCCESSOR = 0,    // the transition from source (a zone of the state,
                          // narrowed to where its guards hold) leads to target
        DEADLOCKED = 1,   // target is a zone of the state from which no
                          // transition can ever be taken
        NO_SUCCESSOR = 2, // the transition's guards hold in source, but the
                          // target's invariants leave nothing
    };
    Kind kind;
    base::Pooled<SymbolicState> source; // null for DEADLOCKED
    Transition transition = nullptr;    // interned; null for DEADLOCKED
    base::Pooled<SymbolicState> target; // null for NO_SUCCESSOR
};

// Appends the SUCCESSOR and NO_SUCCESSOR steps of the state through the
// model's successor relation, in the order of its transition filter: one per
// zone of each successor, a zone of the source at a time. Throws what
// evaluating the model throws; the steps found before stay in steps.
void listSuccessorSteps(const FilterConfiguration& registry, System& system,
                        const SymbolicState& state, std::vector<SymbolicStep>& steps);

// Appends a DEADLOCKED step per zone of the part of the state where the
// deadlock predicate holds, the state left as it was. Where time may pass in
// the state, the clock rates of its locations must agree first (the model's
// error when a clock is given two), also where no transition met them.
void listDeadlockedSteps(System& system, SymbolicState& state, Expression& deadlock,
                         std::vector<SymbolicStep>& steps);

// Evaluates the clock rates of the state's locations, as letting time pass
// in zones does: throws the model's error for a clock given two rates, and
// CannotEvaluateExpression for a rate other than 0 or 1.
void evaluateClockRates(System& system, SymbolicState& state);

} // namespace simulator
