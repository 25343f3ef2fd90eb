/*
 * Checks the names that the pipeline keys carry: the ones listed must start with "verifier:" and
 * differ from one another. The names are gathered in one array, and a single loop tests both rules
 * for each. The array is written by hand, so a key added to the header is covered once it is
 * entered here as well.
 */
#include "verifier/core/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace keys = pipeline::keys;

TEST(Keys, HaveDistinctVerifierNames)
{
    const char* const names[] = {
        keys::SYSTEM.name,
        keys::JOB.name,
        keys::EXPRESSION.name,
        keys::EXPRESSION_INFO.name,
        keys::STATISTICS.name,
        keys::TRACESTORE.name,
        keys::SILENT.name,
        keys::SPACEOPT.name,
        keys::COLOR_STATE_SET.name,
        keys::STATE_ORDER.name,
        keys::PASSEDSIZE.name,
        keys::PRUNING.name,
        keys::MINCOST.name,
        keys::PRIORITYFUNCTION.name,
        keys::RANDOMISE.name,
        keys::TARGET_ORDER.name,
        keys::SCALARSET_INFO.name,
        keys::EXTRAPOLATE_LU.name,
        keys::ABSTRACT_INCLUSION.name,
        keys::QUELP_DRIFT.name,
        keys::USE_POLYHEDRA.name,
        keys::DBM_OK_POL_NOK.name,
        keys::ACTIVEPROC.name,
        keys::RECORD_SOURCE.name,
        keys::NO_SUCCESSOR.name,
        keys::TURN_ACTION.name,
        keys::REDUCE.name,
        keys::REUSE.name,
        keys::REUSE_KEYS.name,
        keys::CLIP_ENDS.name,
        keys::SUPCOST.name,
        keys::INFCOST.name,
        keys::STOP.name,
        keys::REACHEDSTATE.name,
        keys::CHECKTRACE.name,
        keys::UNCONFIRMED_GOAL.name,
        keys::SUP_FEEDBACK.name,
        keys::OPTIONTRACE.name,
        keys::DELTATIME.name,
        keys::SMCRESOLUTION.name,
        keys::MEASUREMITLDEPTH.name,
        keys::SMCDELAYVARIABLE.name,
        keys::SMCSAMPLINGTIME.name,
        keys::SMCSTRATEGY.name,
        keys::SMCSTOPCONDITION.name,
        keys::SMCLOGFILENAME.name,
        keys::SMCLOG.name,
        keys::SMCCOVER.name,
        keys::CMPPARAM.name,
        keys::RATIO_U1.name,
        keys::RATIO_U0.name,
        keys::NBRUNS.name,
        keys::FEEDBACK.name,
        keys::HISTOWIDTH.name,
        keys::HISTOBARS.name,
        keys::EPSILON.name,
        keys::BETA.name,
        keys::ALPHA.name,
        keys::DELTAPLUS.name,
        keys::DELTAMINUS.name,
        keys::PROBABILITY.name,
    };
    // Holds std::string copies, so names are compared by their text and not by the address of the
    // literal. insert() reports false in second when the text is already there, which marks the
    // later of two equal names.
    std::set<std::string> texts;
    for (const char* name : names) {
        // The prefix "verifier:" is 9 characters long, so what follows it is not looked at here;
        // the two full comparisons at the end fix whole names for two samples.
        EXPECT_EQ(std::strncmp(name, "verifier:", 9), 0) << name;
        EXPECT_TRUE(texts.insert(name).second) << name << " twice";
    }
    EXPECT_STREQ(keys::SYSTEM.name, "verifier:SYSTEM");
    EXPECT_STREQ(keys::DBM_OK_POL_NOK.name, "verifier:DBM_OK_POL_NOK");
}
