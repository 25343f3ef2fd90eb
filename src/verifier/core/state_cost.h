#pragma once

#include <cstdint>

class SymbolicState;

// A state's cost or priority (search orders, pruning).
using StateCostFunction = int32_t (*)(SymbolicState*);
