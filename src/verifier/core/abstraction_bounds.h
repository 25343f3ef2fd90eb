#pragma once

// The lower and upper clock bounds that hold in a state's locations, for a
// passed list that compares zones up to the abstraction they give rather
// than by plain inclusion.

#include <cstdint>

class SymbolicState;

class AbstractionBounds {
public:
    virtual ~AbstractionBounds() = default;
    // dim lower bounds followed by dim upper bounds for the state's
    // locations (VALUE_MINUS_INF: the clock is compared with nothing there),
    // valid until the next call.
    virtual const int32_t* lowerUpperOf(const SymbolicState& state, uint32_t dim) = 0;
};
