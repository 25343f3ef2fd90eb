/*
 * Checks that parameter keys are told apart by address while their texts stay unique and share one
 * prefix. The first test walks a table of keys and collects each one both as a pointer and as a
 * string, so a clash of either kind shows up as a set smaller than the table. The second sends
 * properties to a small receiver that compares pointers, and shows that equal characters stored
 * elsewhere do not match.
 */
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace keys = pipeline::keys;

namespace {

// The set sizes are compared with the length of this table, so listing one key twice fails the
// first test just as two clashing keys would. A key left out of the table is not checked.
const char* const allKeys[] = {keys::SYSTEM,
                               keys::JOB,
                               keys::EXPRESSION,
                               keys::EXPRESSION_INFO,
                               keys::STATISTICS,
                               keys::TRACESTORE,
                               keys::SILENT,
                               keys::SPACEOPT,
                               keys::COLOR_STATE_SET,
                               keys::STATE_ORDER,
                               keys::PASSEDSIZE,
                               keys::PRUNING,
                               keys::MINCOST,
                               keys::PRIORITYFUNCTION,
                               keys::RANDOMISE,
                               keys::TARGET_ORDER,
                               keys::SCALARSET_INFO,
                               keys::EXTRAPOLATE_LU,
                               keys::QUELP_DRIFT,
                               keys::USE_POLYHEDRA,
                               keys::DBM_OK_POL_NOK,
                               keys::ACTIVEPROC,
                               keys::RECORD_SOURCE,
                               keys::TURN_ACTION,
                               keys::REDUCE,
                               keys::REUSE,
                               keys::REUSE_KEYS,
                               keys::SUPCOST,
                               keys::INFCOST,
                               keys::STOP,
                               keys::REACHEDSTATE,
                               keys::CHECKTRACE,
                               keys::SUP_FEEDBACK,
                               keys::OPTIONTRACE,
                               keys::DELTATIME,
                               keys::SMCRESOLUTION,
                               keys::MEASUREMITLDEPTH,
                               keys::SMCDELAYVARIABLE,
                               keys::SMCSAMPLINGTIME,
                               keys::SMCSTRATEGY,
                               keys::SMCSTOPCONDITION,
                               keys::SMCLOGFILENAME,
                               keys::SMCLOG,
                               keys::SMCCOVER,
                               keys::CMPPARAM,
                               keys::RATIO_U1,
                               keys::RATIO_U0,
                               keys::NBRUNS,
                               keys::FEEDBACK,
                               keys::HISTOWIDTH,
                               keys::HISTOBARS,
                               keys::EPSILON,
                               keys::BETA,
                               keys::ALPHA,
                               keys::DELTAPLUS,
                               keys::DELTAMINUS,
                               keys::PROBABILITY};

// Takes the "verifier:SYSTEM" parameter the way every receiver does.
struct SystemReceiver : pipeline::Connectable {
    const void* system = nullptr;
    // Counts matched deliveries, because a null system can mean either that nothing matched or
    // that a null value was delivered.
    int calls = 0;
    void setProperty(const char* key, const void* value) override
    {
        // This compares addresses, not characters. With strcmp the two lookalike keys in the
        // second test would match and calls would be 2 before the real key is sent.
        if (key == keys::SYSTEM) {
            system = value;
            ++calls;
        }
    }
};

} // namespace

TEST(Keys, AreDistinctObjectsWithDistinctVerifierTexts)
{
    std::set<const char*> pointers;
    std::set<std::string> texts;
    for (const char* key : allKeys) {
        // The 9 is the length of "verifier:" without its terminator, so only the prefix is
        // compared.
        EXPECT_EQ(std::strncmp(key, "verifier:", 9), 0) << key;
        // A set of const char* orders by address, while the set of std::string below orders by
        // content. Two keys with equal text in separate arrays would therefore shrink only texts.
        pointers.insert(key);
        texts.insert(key);
    }
    EXPECT_EQ(pointers.size(), std::size(allKeys));
    EXPECT_EQ(texts.size(), std::size(allKeys));
    EXPECT_STREQ(keys::SYSTEM, "verifier:SYSTEM");
    EXPECT_STREQ(keys::DBM_OK_POL_NOK, "verifier:DBM_OK_POL_NOK");
}

TEST(Keys, AnEqualTextElsewhereIsAnotherKey)
{
    SystemReceiver receiver;
    int system = 0;
    // Joined at run time, so the characters sit in the string's own buffer, apart from the key's.
    std::string built = std::string("verifier:") + "SYSTEM";
    const char* literal = "verifier:SYSTEM";
    receiver.setProperty(built.c_str(), &system);
    receiver.setProperty(literal, &system);
    EXPECT_NE(literal, static_cast<const char*>(keys::SYSTEM));
    EXPECT_EQ(receiver.calls, 0);
    EXPECT_EQ(receiver.system, nullptr);

    receiver.setProperty(keys::SYSTEM, &system);
    EXPECT_EQ(receiver.system, &system);
    // Null is delivered like any other value: it overwrites the stored pointer and raises calls
    // from 1 to 2.
    receiver.setProperty(keys::SYSTEM, nullptr);
    EXPECT_EQ(receiver.system, nullptr);
    EXPECT_EQ(receiver.calls, 2);
}
