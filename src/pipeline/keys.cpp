/*
 * Holds the texts of pipeline parameter keys, each the prefix "verifier:" followed by the array's
 * own name. There is no logic or changing state here; the header lists the value that goes with
 * each key. Values travel as untyped pointers, so the compiler cannot notice a key sent with the
 * wrong type.
 */
#include "pipeline/keys.h"

namespace pipeline::keys {

const char SYSTEM[] = "verifier:SYSTEM";
const char JOB[] = "verifier:JOB";
const char EXPRESSION[] = "verifier:EXPRESSION";
const char EXPRESSION_INFO[] = "verifier:EXPRESSION_INFO";
const char STATISTICS[] = "verifier:STATISTICS";
const char TRACESTORE[] = "verifier:TRACESTORE";
const char SILENT[] = "verifier:SILENT";
const char SPACEOPT[] = "verifier:SPACEOPT";
const char COLOR_STATE_SET[] = "verifier:COLOR_STATE_SET";
const char STATE_ORDER[] = "verifier:STATE_ORDER";
const char PASSEDSIZE[] = "verifier:PASSEDSIZE";
const char PRUNING[] = "verifier:PRUNING";
const char MINCOST[] = "verifier:MINCOST";
const char PRIORITYFUNCTION[] = "verifier:PRIORITYFUNCTION";
// The pointer is tested, not the value behind it: a pointer to false still turns random
// tie-breaking on, and only null leaves it off.
const char RANDOMISE[] = "verifier:RANDOMISE";
const char TARGET_ORDER[] = "verifier:TARGET_ORDER";
const char SCALARSET_INFO[] = "verifier:SCALARSET_INFO";
const char EXTRAPOLATE_LU[] = "verifier:EXTRAPOLATE_LU";
const char QUELP_DRIFT[] = "verifier:QUELP_DRIFT";
const char USE_POLYHEDRA[] = "verifier:USE_POLYHEDRA";
// The receiver writes through this pointer after the call, so the sender's bool must live as long
// as the receiver may use it.
const char DBM_OK_POL_NOK[] = "verifier:DBM_OK_POL_NOK";
const char ACTIVEPROC[] = "verifier:ACTIVEPROC";
const char RECORD_SOURCE[] = "verifier:RECORD_SOURCE";
const char TURN_ACTION[] = "verifier:TURN_ACTION";
const char REDUCE[] = "verifier:REDUCE";
const char REUSE[] = "verifier:REUSE";
const char REUSE_KEYS[] = "verifier:REUSE_KEYS";
const char SUPCOST[] = "verifier:SUPCOST";
const char INFCOST[] = "verifier:INFCOST";
const char STOP[] = "verifier:STOP";
const char REACHEDSTATE[] = "verifier:REACHEDSTATE";
const char CHECKTRACE[] = "verifier:CHECKTRACE";
const char SUP_FEEDBACK[] = "verifier:SUP_FEEDBACK";
const char OPTIONTRACE[] = "verifier:OPTIONTRACE";
const char DELTATIME[] = "verifier:DELTATIME";
const char SMCRESOLUTION[] = "verifier:SMCRESOLUTION";
const char MEASUREMITLDEPTH[] = "verifier:MEASUREMITLDEPTH";
const char SMCDELAYVARIABLE[] = "verifier:SMCDELAYVARIABLE";
const char SMCSAMPLINGTIME[] = "verifier:SMCSAMPLINGTIME";
const char SMCSTRATEGY[] = "verifier:SMCSTRATEGY";
const char SMCSTOPCONDITION[] = "verifier:SMCSTOPCONDITION";
// Goes with a file name, while SMCLOG goes with a bool; swapping the two compiles, but the
// receiver then reads the wrong type.
const char SMCLOGFILENAME[] = "verifier:SMCLOGFILENAME";
const char SMCLOG[] = "verifier:SMCLOG";
const char SMCCOVER[] = "verifier:SMCCOVER";
const char CMPPARAM[] = "verifier:CMPPARAM";
const char RATIO_U1[] = "verifier:RATIO_U1";
const char RATIO_U0[] = "verifier:RATIO_U0";
const char NBRUNS[] = "verifier:NBRUNS";
const char FEEDBACK[] = "verifier:FEEDBACK";
// The width is passed as a double and the bar count below as an int, so the two pointers are not
// interchangeable.
const char HISTOWIDTH[] = "verifier:HISTOWIDTH";
const char HISTOBARS[] = "verifier:HISTOBARS";
const char EPSILON[] = "verifier:EPSILON";
const char BETA[] = "verifier:BETA";
const char ALPHA[] = "verifier:ALPHA";
const char DELTAPLUS[] = "verifier:DELTAPLUS";
const char DELTAMINUS[] = "verifier:DELTAMINUS";
const char PROBABILITY[] = "verifier:PROBABILITY";

} // namespace pipeline::keys
