#pragma once

// The parameters of the engine's pipeline elements, each with the type of its
// value (see pipeline/property.h). A sender writes
// element->setProperty(keys::SILENT(true)); a receiver reads
// property.get(keys::SILENT) or property.take(keys::SILENT, silent).
//
// Unless noted, reference-counted objects are retained by the receiver, which
// releases the one it held before, and null clears; other pointers are the
// sender's and must outlive the run.

#include <cstdint>
#include <string>

#include "pipeline/pipeline.h"
#include "pipeline/property.h"
#include "verifier/core/state_cost.h"

class CSS;
class Expression;
class ExtrapolationInfo;
class ScalarsetInfo;
class SearchJob;
class StatisticsCollector;
class SymbolicState;
class System;
class TraceStore;
struct Successor;
struct SupFeedbackEntry;

namespace pipeline::keys {

// Exploration and configuration.
inline constexpr Key<System*> SYSTEM{"verifier:SYSTEM"};
inline constexpr Key<SearchJob*> JOB{"verifier:JOB"}; // not retained
// The property's condition.
inline constexpr Key<Expression*> EXPRESSION{"verifier:EXPRESSION"};
// The clock bounds of the property, copied; null: none.
inline constexpr Key<const ExtrapolationInfo*> EXPRESSION_INFO{"verifier:EXPRESSION_INFO"};
inline constexpr Key<StatisticsCollector*> STATISTICS{"verifier:STATISTICS"};
inline constexpr Key<TraceStore*> TRACESTORE{"verifier:TRACESTORE"}; // or null
inline constexpr Key<bool> SILENT{"verifier:SILENT"};                // true: no progress output
// 0 none, 1 conservative, 2 aggressive, 3 extreme.
inline constexpr Key<int32_t> SPACEOPT{"verifier:SPACEOPT"};
inline constexpr Key<CSS*> COLOR_STATE_SET{"verifier:COLOR_STATE_SET"};
// 0 queue, 1 stack, 2 priority.
inline constexpr Key<int32_t> STATE_ORDER{"verifier:STATE_ORDER"};
// The bit-state table's size exponent.
inline constexpr Key<int32_t> PASSEDSIZE{"verifier:PASSEDSIZE"};
inline constexpr Key<StateCostFunction> PRUNING{"verifier:PRUNING"}; // or null
// The best cost found so far.
inline constexpr Key<int32_t> MINCOST{"verifier:MINCOST"};
// A state's priority (kept).
inline constexpr Key<StateCostFunction> PRIORITYFUNCTION{"verifier:PRIORITYFUNCTION"};
// Random tie-breaking.
inline constexpr Key<bool> RANDOMISE{"verifier:RANDOMISE"};
inline constexpr Key<void> TARGET_ORDER{"verifier:TARGET_ORDER"};
// The compiler's scalar-set information, copied.
inline constexpr Key<const ScalarsetInfo*> SCALARSET_INFO{"verifier:SCALARSET_INFO"};
// Lower/upper bound extrapolation selected.
inline constexpr Key<bool> EXTRAPOLATE_LU{"verifier:EXTRAPOLATE_LU"};
// The search's list and extrapolation can compare zones up to the
// lower/upper abstraction (the setup says so) and the options ask for it.
inline constexpr Key<bool> ABSTRACT_INCLUSION{"verifier:ABSTRACT_INCLUSION"};
inline constexpr Key<bool> QUELP_DRIFT{"verifier:QUELP_DRIFT"};
inline constexpr Key<bool> USE_POLYHEDRA{"verifier:USE_POLYHEDRA"};
// The sender's flag, kept and written later by the receiver.
inline constexpr Key<bool*> DBM_OK_POL_NOK{"verifier:DBM_OK_POL_NOK"};
// A byte per process, non-zero for the processes considered.
inline constexpr Key<const uint8_t*> ACTIVEPROC{"verifier:ACTIVEPROC"};
// Receives the source of each successor (not owned).
inline constexpr Key<SymbolicState*> RECORD_SOURCE{"verifier:RECORD_SOURCE"};
// Told of each broadcast part that yields no successor (not owned).
inline constexpr Key<Sink<Successor>*> NO_SUCCESSOR{"verifier:NO_SUCCESSOR"};
inline constexpr Key<void> TURN_ACTION{"verifier:TURN_ACTION"};
inline constexpr Key<bool> REDUCE{"verifier:REDUCE"};         // compact representation selected
inline constexpr Key<bool> REUSE{"verifier:REUSE"};           // reuse option
inline constexpr Key<bool> REUSE_KEYS{"verifier:REUSE_KEYS"}; // breadth-first order
// The liveness detectors judge a zone only inside the invariants and the
// search predicate.
inline constexpr Key<bool> CLIP_ENDS{"verifier:CLIP_ENDS"};
inline constexpr Key<StateCostFunction> SUPCOST{"verifier:SUPCOST"};
inline constexpr Key<StateCostFunction> INFCOST{"verifier:INFCOST"};

// Result and control, sent to the element that runs the search.
inline constexpr Key<void> STOP{"verifier:STOP"};
// The goal state, kept by the sender.
inline constexpr Key<SymbolicState*> REACHEDSTATE{"verifier:REACHEDSTATE"};
inline constexpr Key<void> CHECKTRACE{"verifier:CHECKTRACE"};
// The sender's flag, set by the receiver when its goal holds only in the
// over-approximation.
inline constexpr Key<bool*> UNCONFIRMED_GOAL{"verifier:UNCONFIRMED_GOAL"};
// The supremum/infimum table, or null (not owned).
inline constexpr Key<SupFeedbackEntry*> SUP_FEEDBACK{"verifier:SUP_FEEDBACK"};

// Statistical checking.
inline constexpr Key<int32_t> OPTIONTRACE{"verifier:OPTIONTRACE"};
inline constexpr Key<double> DELTATIME{"verifier:DELTATIME"};
inline constexpr Key<int32_t> SMCRESOLUTION{"verifier:SMCRESOLUTION"};
inline constexpr Key<bool> MEASUREMITLDEPTH{"verifier:MEASUREMITLDEPTH"};
// A member of the MITL checker, written by the receiver.
inline constexpr Key<double*> SMCDELAYVARIABLE{"verifier:SMCDELAYVARIABLE"};
inline constexpr Key<double> SMCSAMPLINGTIME{"verifier:SMCSAMPLINGTIME"};
// The strategy object, or null.
inline constexpr Key<const void*> SMCSTRATEGY{"verifier:SMCSTRATEGY"};
inline constexpr Key<Expression*> SMCSTOPCONDITION{"verifier:SMCSTOPCONDITION"};
inline constexpr Key<const char*> SMCLOGFILENAME{"verifier:SMCLOGFILENAME"};
inline constexpr Key<bool> SMCLOG{"verifier:SMCLOG"};
inline constexpr Key<bool> SMCCOVER{"verifier:SMCCOVER"};
inline constexpr Key<bool> CMPPARAM{"verifier:CMPPARAM"};
inline constexpr Key<double> RATIO_U1{"verifier:RATIO_U1"};
inline constexpr Key<double> RATIO_U0{"verifier:RATIO_U0"};
inline constexpr Key<int32_t> NBRUNS{"verifier:NBRUNS"};
// The model checker's feedback text, kept and appended to by the receiver.
inline constexpr Key<std::string*> FEEDBACK{"verifier:FEEDBACK"};
inline constexpr Key<double> HISTOWIDTH{"verifier:HISTOWIDTH"};
inline constexpr Key<int32_t> HISTOBARS{"verifier:HISTOBARS"};
inline constexpr Key<double> EPSILON{"verifier:EPSILON"};
inline constexpr Key<double> BETA{"verifier:BETA"};
inline constexpr Key<double> ALPHA{"verifier:ALPHA"};
inline constexpr Key<double> DELTAPLUS{"verifier:DELTAPLUS"};
inline constexpr Key<double> DELTAMINUS{"verifier:DELTAMINUS"};
inline constexpr Key<double> PROBABILITY{"verifier:PROBABILITY"};

} // namespace pipeline::keys
