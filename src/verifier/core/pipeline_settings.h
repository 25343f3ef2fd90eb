#pragma once

// The parameters of an exploration pipeline, in the order its elements
// receive them (setPipelineProperties), and the supremum/infimum table the
// pipeline reports into.

#include <cstdint>

#include "pipeline/pipeline.h"
#include "verifier/core/option_enums.h"
#include "verifier/core/state_cost.h"

class CSS;
class ExtrapolationInfo;
class ScalarsetInfo;
class System;
class TraceStore;

// One record per listed expression of a supremum or infimum query: low is
// the running supremum (raised by the sup filter), high the running infimum
// (lowered by the inf filter), seen whether a state contributed. For a
// clock (clock set) the values are encoded bounds (value << 1 | weak),
// 0x7ffffffe for no bound.
struct SupFeedbackEntry {
    int32_t low;
    int32_t high;
    bool seen;
    bool clock = false;
};

// The parameters of a reachability pipeline. Pointers are not owned; the
// receivers retain what they keep.
struct PipelineSettings {
    bool reduce = false; // compact representation
    CSS* colourStateSet = nullptr;
    bool reuse = false;
    System* system = nullptr;
    TraceStore* traceStore = nullptr;
    const ExtrapolationInfo* expressionInfo = nullptr;
    bool silent = true;
    bool reuseKeys = false;
    StateCostFunction pruning = nullptr;
    StateCostFunction infCost = nullptr;
    StateCostFunction supCost = nullptr;
    int32_t passedSize = 0;
    int32_t spaceOpt = 0;
    const ScalarsetInfo* scalarsetInfo = nullptr;
    bool extrapolateLU = false;
    bool usePolyhedra = false;
    // The exact list may compare zones up to the lower/upper abstraction
    // where the search allows it.
    bool abstractInclusion = false;
    // CHEAPEST_FIRST sends the priority function, TARGET_DIRECTED the target
    // order and then the priority function.
    SearchOrder searchOrder = SearchOrder::BREADTH_FIRST;
    StateCostFunction priorityFunction = nullptr;
    bool checkTrace = false;
    SupFeedbackEntry* supFeedback = nullptr;
};

// Sends the settings to the root of an exploration pipeline, in the order
// its elements rely on.
void setPipelineProperties(pipeline::Connectable& root, const PipelineSettings& settings);
