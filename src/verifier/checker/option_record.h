#pragma once

// The verifier options. The server keeps one instance and changes it through
// the option commands; every model checker copies the whole record when it is
// made and works only from its copy, so a change reaches a model checker only
// once the server has released the current one.
//
// The member initialisers are the values before start-up; start-up then
// writes the statistical defaults (setStatisticalDefaults).
//
// The codes of the options keep the numbers the protocol gives them: the
// server stores the number a client sends as it is.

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

struct OptionRecord {
    Representation representation = Representation::COMPACT_DBM;
    // CHEAPEST_FIRST and DEPTH_FIRST_BY_COST need a trace criterion.
    SearchOrder order = SearchOrder::BREADTH_FIRST;
    TraceKind traceKind = TraceKind::NONE;
    TraceCriterion traceCriterion = TraceCriterion::NONE;
    // State-space reduction: 0 none, 1 conservative, 2 aggressive, 3 extreme.
    int reduction = 1;
    // Base-2 logarithm of the hash table size of the state stores (5 to 32).
    int hashSizeExponent = 27;
    bool reuse = false;
    // Progress lines while a query runs.
    bool progress = false;
    bool autoLocalExtrapolation = false;
    // One comparison test per time point in probability comparisons.
    bool smcParametric = true;
    bool smcCover = false;
    bool smcLog = false;
    bool usePolyhedra = false;
    bool modest = false;
    bool measureMitlDepth = false;
    Extrapolation extrapolation = Extrapolation::AUTOMATIC;

    // Statistical parameters.
    double deltaMinus = 0;
    double deltaPlus = 0;
    double deltaTime = 0; // time step dt
    double alpha = 0;
    double beta = 0;
    double epsilon = 0;
    double u0 = 0;          // lower ratio of the comparison test
    double u1 = 0;          // upper ratio of the comparison test
    double bucketWidth = 0; // histogram bucket width, 0 = chosen automatically
    int bucketCount = 0;    // histogram bucket count, 0 = chosen automatically
    int resolution = 0;     // points of a simulation trajectory
    // Not owned; no command sets it.
    const char* smcLogFileName = nullptr;
    // 0 = no sampling logs.
    double samplingTime = 0;

    // Writes the statistical defaults that hold once the server has started.
    void setStatisticalDefaults();
};
