#pragma once

#include <cstdint>

class SymbolicState;

// A state's cost or priority (search orders, pruning). Handed through
// setProperty as the function pointer itself converted to const void*.
using StateCostFunction = int32_t (*)(SymbolicState*);

// The setProperty value of a cost function, and back.
inline const void* costFunctionValue(StateCostFunction function)
{
    return reinterpret_cast<const void*>(function);
}
inline StateCostFunction costFunctionOf(const void* value)
{
    return reinterpret_cast<StateCostFunction>(const_cast<void*>(value));
}
