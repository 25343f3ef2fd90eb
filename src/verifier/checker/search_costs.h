#pragma once

// The cost and priority functions of optimal traces and search orders:
// the least "#tau" of a state (the fastest trace), its "#depth" (the
// shortest) and its "#dist" (a target-directed search). The lists and sinks
// take plain functions, so the variables they read are published
// process-wide by the preparation of the model checker whose search runs;
// only one is prepared at a time.

#include <cstdint>

#include "model/system.h"

class SymbolicState;

int32_t minTimeCost(SymbolicState* state);
int32_t depthCost(SymbolicState* state);
int32_t distancePriority(SymbolicState* state);
// depthCost in the form a symbolic state's cost function takes.
int32_t depthCostOf(const SymbolicState& state);

// Publishes "#depth" and "#dist" of the system (either may be missing) for
// the functions above, holding the system while they are published; null
// forgets them.
void publishCostVariables(const SystemRef& system);
