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

#include "verifier/core/option_enums.h"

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
    // Reachability searches under lower/upper bounds compare zones up to
    // the abstraction those bounds give. No command sets it: tests and
    // benchmarks compare with plain inclusion.
    bool inclusionUpToAbstraction = true;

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
