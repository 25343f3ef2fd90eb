#pragma once

// The path the client is shown for a query's trace: the stored trace
// replayed from the state the query started in, through the filters of the
// model checker's registry. It needs only the registry, not the model
// checker, so that whoever holds a trace and a registry can replay it.

#include "model/expression.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/liveness/witness_end.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

// The path of a stored trace replayed from state; null when the trace
// cannot be replayed. goal and end may be null; end is what the last state
// of a liveness witness shows (see makePath).
PathRef buildTracePath(const FilterConfiguration& registry, SymbolicState* state, Trace* trace,
                       Expression* goal, const WitnessEnd* end = nullptr);
