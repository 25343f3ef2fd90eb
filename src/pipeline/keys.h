#pragma once

// The parameter keys of pipeline elements. A receiver compares the key it is
// given with these objects by address, never by text: an equal string built
// elsewhere addresses nothing. Each key is a named array rather than a pointer
// to a literal, so the linker cannot fold another literal with the same text
// into it. The arrays are defined here, complete, so that the compiler knows
// that distinct keys have distinct addresses: a receiver inlined where the
// key is known then keeps only its branch, and never seems to read a bool
// through a double's branch.
//
// Values are untyped pointers. Unless noted, a pointer to an int, bool or
// double is read once, at the call; reference-counted objects are retained
// by the receiver, which releases the one it held before, and null clears.

namespace pipeline::keys {

// Exploration and configuration.
inline constexpr char SYSTEM[] = "verifier:SYSTEM"; // System* (retained)
inline constexpr char JOB[] = "verifier:JOB";       // SearchJob* (not retained)
inline constexpr char EXPRESSION[] =
    "verifier:EXPRESSION"; // Expression* (the property's condition)
inline constexpr char EXPRESSION_INFO[] =
    "verifier:EXPRESSION_INFO"; // ExtrapolationInfo* (clock bounds of the property)
inline constexpr char STATISTICS[] = "verifier:STATISTICS"; // statistics collector
inline constexpr char TRACESTORE[] = "verifier:TRACESTORE"; // trace store or null
inline constexpr char SILENT[] = "verifier:SILENT";         // bool*, true: no progress output
inline constexpr char SPACEOPT[] =
    "verifier:SPACEOPT"; // int*, 0 none, 1 conservative, 2 aggressive, 3 extreme
inline constexpr char COLOR_STATE_SET[] =
    "verifier:COLOR_STATE_SET";                               // coloured state set (retained)
inline constexpr char STATE_ORDER[] = "verifier:STATE_ORDER"; // int*, 0 queue, 1 stack, 2 priority
inline constexpr char PASSEDSIZE[] = "verifier:PASSEDSIZE";   // int*, bit-state table size exponent
inline constexpr char PRUNING[] = "verifier:PRUNING";         // state cost function or null
inline constexpr char MINCOST[] = "verifier:MINCOST";         // int*, best cost found so far
inline constexpr char PRIORITYFUNCTION[] =
    "verifier:PRIORITYFUNCTION"; // function giving a state's priority (kept)
inline constexpr char RANDOMISE[] = "verifier:RANDOMISE";       // non-null: random tie-breaking
inline constexpr char TARGET_ORDER[] = "verifier:TARGET_ORDER"; // value not used
inline constexpr char SCALARSET_INFO[] =
    "verifier:SCALARSET_INFO"; // the compiler's scalar-set information
inline constexpr char EXTRAPOLATE_LU[] =
    "verifier:EXTRAPOLATE_LU"; // bool*, lower/upper bound extrapolation selected
// bool*, the search's list and extrapolation can compare zones up to the
// lower/upper abstraction (the setup says so) and the options ask for it
inline constexpr char ABSTRACT_INCLUSION[] = "verifier:ABSTRACT_INCLUSION";
inline constexpr char QUELP_DRIFT[] = "verifier:QUELP_DRIFT";     // bool*
inline constexpr char USE_POLYHEDRA[] = "verifier:USE_POLYHEDRA"; // bool*
inline constexpr char DBM_OK_POL_NOK[] =
    "verifier:DBM_OK_POL_NOK"; // bool* of the sender, kept and written later by the receiver
inline constexpr char ACTIVEPROC[] =
    "verifier:ACTIVEPROC"; // const char* per-process byte mask, non-zero = considered
inline constexpr char RECORD_SOURCE[] =
    "verifier:RECORD_SOURCE"; // SymbolicState* that receives the source of each successor
// pipeline::Sink<Successor>*: told of each broadcast part that yields no successor
inline constexpr char NO_SUCCESSOR[] = "verifier:NO_SUCCESSOR";
inline constexpr char TURN_ACTION[] = "verifier:TURN_ACTION"; // value not used
inline constexpr char REDUCE[] = "verifier:REDUCE"; // bool*, compact representation selected
inline constexpr char REUSE[] = "verifier:REUSE";   // bool*, reuse option
inline constexpr char REUSE_KEYS[] = "verifier:REUSE_KEYS"; // bool*, breadth-first order
inline constexpr char CLIP_ENDS[] =
    "verifier:CLIP_ENDS"; // bool*, the liveness detectors judge a zone only inside the
                          // invariants and the search predicate
inline constexpr char SUPCOST[] = "verifier:SUPCOST"; // cost function
inline constexpr char INFCOST[] = "verifier:INFCOST"; // cost function

// Result and control, sent to the element that runs the search.
inline constexpr char STOP[] = "verifier:STOP"; // pointer to true (not read)
inline constexpr char REACHEDSTATE[] =
    "verifier:REACHEDSTATE"; // SymbolicState* of the goal state, kept by the sender
inline constexpr char CHECKTRACE[] = "verifier:CHECKTRACE"; // value not used
inline constexpr char UNCONFIRMED_GOAL[] =
    "verifier:UNCONFIRMED_GOAL"; // bool* of the sender, set by the receiver when its goal
                                 // holds only in the over-approximation
inline constexpr char SUP_FEEDBACK[] =
    "verifier:SUP_FEEDBACK"; // supremum/infimum feedback record or null

// Statistical checking.
inline constexpr char OPTIONTRACE[] = "verifier:OPTIONTRACE";           // int*
inline constexpr char DELTATIME[] = "verifier:DELTATIME";               // double*
inline constexpr char SMCRESOLUTION[] = "verifier:SMCRESOLUTION";       // int*
inline constexpr char MEASUREMITLDEPTH[] = "verifier:MEASUREMITLDEPTH"; // bool*
inline constexpr char SMCDELAYVARIABLE[] =
    "verifier:SMCDELAYVARIABLE"; // member of the MITL checker, kept by the receiver
inline constexpr char SMCSAMPLINGTIME[] = "verifier:SMCSAMPLINGTIME";   // double*
inline constexpr char SMCSTRATEGY[] = "verifier:SMCSTRATEGY";           // strategy object or null
inline constexpr char SMCSTOPCONDITION[] = "verifier:SMCSTOPCONDITION"; // Expression*
inline constexpr char SMCLOGFILENAME[] = "verifier:SMCLOGFILENAME"; // pointer to the log file name
inline constexpr char SMCLOG[] = "verifier:SMCLOG";                 // bool*
inline constexpr char SMCCOVER[] = "verifier:SMCCOVER";             // bool*
inline constexpr char CMPPARAM[] = "verifier:CMPPARAM";             // bool*
inline constexpr char RATIO_U1[] = "verifier:RATIO_U1";             // double*
inline constexpr char RATIO_U0[] = "verifier:RATIO_U0";             // double*
inline constexpr char NBRUNS[] = "verifier:NBRUNS";                 // int*
inline constexpr char FEEDBACK[] =
    "verifier:FEEDBACK"; // feedback text of the model checker, kept by the receiver
inline constexpr char HISTOWIDTH[] = "verifier:HISTOWIDTH";   // double*
inline constexpr char HISTOBARS[] = "verifier:HISTOBARS";     // int*
inline constexpr char EPSILON[] = "verifier:EPSILON";         // double*
inline constexpr char BETA[] = "verifier:BETA";               // double*
inline constexpr char ALPHA[] = "verifier:ALPHA";             // double*
inline constexpr char DELTAPLUS[] = "verifier:DELTAPLUS";     // double*
inline constexpr char DELTAMINUS[] = "verifier:DELTAMINUS";   // double*
inline constexpr char PROBABILITY[] = "verifier:PROBABILITY"; // double*

} // namespace pipeline::keys
