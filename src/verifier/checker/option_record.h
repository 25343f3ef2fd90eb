#pragma once

// The verifier options. The server keeps one instance and changes it through
// the option commands; every model checker copies the whole record when it is
// made and works only from its copy, so a change reaches a model checker only
// once the server has released the current one.
//
// The member initialisers are the values before start-up; start-up then
// writes the statistical defaults (setStatisticalDefaults).
struct OptionRecord {
    // 0 DBM, 1 compact DBM, 2 under-approximation (bit-state hashing),
    // 3 over-approximation (convex hull).
    int representation = 1;
    // 0 breadth-first, 1 depth-first, 2 random depth-first (successors
    // shuffled), 3 cheapest first by the trace criterion's cost, 4
    // depth-first with successors sorted by that cost, 5 target-directed
    // (by the distance estimate; adds the distance variable). 3 and 4 need a
    // trace criterion. The protocol sets only 0 to 2; the server maps every
    // other value to 0.
    int order = 0;
    // 0 no trace, 1 some trace, 2 optimal trace.
    int traceKind = 0;
    // Criterion of an optimal trace: 0 none, 1 time (fastest), 3 depth (shortest).
    int traceCriterion = 0;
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
    // 0 automatic, 1 none, 2 difference, 3 local, 4 lower/upper.
    int extrapolation = 0;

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
