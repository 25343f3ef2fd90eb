#pragma once

// The parameter keys of pipeline elements. A receiver compares the key it is
// given with these objects by address, never by text: an equal string built
// elsewhere addresses nothing. Each key is a named array rather than a pointer
// to a literal, so the linker cannot fold another literal with the same text
// into it.
//
// Values are untyped pointers. Unless noted, a pointer to an int, bool or
// double is read once, at the call; reference-counted objects are retained
// by the receiver, which releases the one it held before, and null clears.

namespace pipeline::keys {

// Exploration and configuration.
extern const char SYSTEM[];           // System* (retained)
extern const char JOB[];              // AbstractJob* (not retained)
extern const char EXPRESSION[];       // Expression* (the property's condition)
extern const char EXPRESSION_INFO[];  // ExtrapolationInfo* (clock bounds of the property)
extern const char STATISTICS[];       // statistics collector
extern const char TRACESTORE[];       // trace store or null
extern const char SILENT[];           // bool*, true: no progress output
extern const char SPACEOPT[];         // int*, 0 none, 1 conservative, 2 aggressive, 3 extreme
extern const char COLOR_STATE_SET[];  // coloured state set (retained)
extern const char STATE_ORDER[];      // int*, 0 queue, 1 stack, 2 priority
extern const char PASSEDSIZE[];       // int*, bit-state table size exponent
extern const char PRUNING[];          // state cost function or null
extern const char MINCOST[];          // int*, best cost found so far
extern const char PRIORITYFUNCTION[]; // function giving a state's priority (kept)
extern const char RANDOMISE[];        // non-null: random tie-breaking
extern const char TARGET_ORDER[];     // value not used
extern const char SCALARSET_INFO[];   // the compiler's scalar-set information
extern const char EXTRAPOLATE_LU[];   // bool*, lower/upper bound extrapolation selected
extern const char QUELP_DRIFT[];      // bool*
extern const char USE_POLYHEDRA[];    // bool*
extern const char DBM_OK_POL_NOK[];   // bool* of the sender, kept and written later by the receiver
extern const char ACTIVEPROC[];       // const char* per-process byte mask, non-zero = considered
extern const char RECORD_SOURCE[];    // SymbolicState* that receives the source of each successor
extern const char TURN_ACTION[];      // value not used
extern const char REDUCE[];           // bool*, compact representation selected
extern const char REUSE[];            // bool*, reuse option
extern const char REUSE_KEYS[];       // bool*, breadth-first order
extern const char SUPCOST[];          // cost function
extern const char INFCOST[];          // cost function

// Result and control, sent to the element that runs the search.
extern const char STOP[];         // pointer to true (not read)
extern const char REACHEDSTATE[]; // SymbolicState* of the goal state, kept by the sender
extern const char CHECKTRACE[];   // value not used
extern const char SUP_FEEDBACK[]; // supremum/infimum feedback record or null

// Statistical checking.
extern const char OPTIONTRACE[];      // int*
extern const char DELTATIME[];        // double*
extern const char SMCRESOLUTION[];    // int*
extern const char MEASUREMITLDEPTH[]; // bool*
extern const char SMCDELAYVARIABLE[]; // member of the MITL checker, kept by the receiver
extern const char SMCSAMPLINGTIME[];  // double*
extern const char SMCSTRATEGY[];      // strategy object or null
extern const char SMCSTOPCONDITION[]; // Expression*
extern const char SMCLOGFILENAME[];   // pointer to the log file name
extern const char SMCLOG[];           // bool*
extern const char SMCCOVER[];         // bool*
extern const char CMPPARAM[];         // bool*
extern const char RATIO_U1[];         // double*
extern const char RATIO_U0[];         // double*
extern const char NBRUNS[];           // int*
extern const char FEEDBACK[];         // feedback text of the model checker, kept by the receiver
extern const char HISTOWIDTH[];       // double*
extern const char HISTOBARS[];        // int*
extern const char EPSILON[];          // double*
extern const char BETA[];             // double*
extern const char ALPHA[];            // double*
extern const char DELTAPLUS[];        // double*
extern const char DELTAMINUS[];       // double*
extern const char PROBABILITY[];      // double*

} // namespace pipeline::keys
