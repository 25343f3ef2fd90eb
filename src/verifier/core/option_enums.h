#pragma once

// The closed sets of the verifier options. They stand on the lowest floor
// so that the settings a search is built from (PipelineSettings) name them
// as the option record (checker/option_record.h) does. The codes keep the
// numbers the protocol gives them.

#include <cstdint>

// How the search stores states.
enum class Representation : int32_t {
    DBM = 0,
    COMPACT_DBM = 1,
    BIT_STATE = 2,   // under-approximation: bit-state hashing
    CONVEX_HULL = 3, // over-approximation: one convex hull per discrete part
};

// The order in which the search takes waiting states. The protocol sets only
// the first three; the server maps every other value to breadth-first.
enum class SearchOrder : int32_t {
    BREADTH_FIRST = 0,
    DEPTH_FIRST = 1,
    RANDOM_DEPTH_FIRST = 2,  // successors shuffled
    CHEAPEST_FIRST = 3,      // by the cost of the trace criterion
    DEPTH_FIRST_BY_COST = 4, // successors sorted by that cost
    TARGET_DIRECTED = 5,     // by the distance estimate; adds the distance variable
};

enum class TraceKind : int32_t {
    NONE = 0,
    SOME = 1,
    OPTIMAL = 2, // the best by the trace criterion
};

// What an optimal trace is best by. SLOWEST is set by no option and the
// search has no cost for it, so an optimal trace under it is simply the
// first one found; the preparation knows it only to refuse it, like FASTEST,
// on a model with difference constraints.
enum class TraceCriterion : int32_t {
    NONE = 0,
    FASTEST = 1, // least time
    SLOWEST = 2,
    SHORTEST = 3, // fewest steps
};

// How zones are kept finite. AUTOMATIC lets the preparation choose among the
// others from the query and the model.
enum class Extrapolation : int32_t {
    AUTOMATIC = 0,
    NONE = 1,
    DIFFERENCE = 2,  // maximal bounds that respect difference constraints
    LOCAL = 3,       // maximal bounds per location
    LOWER_UPPER = 4, // lower and upper bounds per location
};
