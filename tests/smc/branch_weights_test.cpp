// The weights of a branch point's alternatives against the probabilities
// they give in closed form. Alternatives into the same location, and the
// copies of a select range whose weight follows the value, are edges alike
// in all but their weight: each must still be drawn with its own.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "base/random.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

namespace {

// Builds a one-process model around a branch point, gives the branches known weights and compares
// estimated probabilities with the weight shares. The test composes transitions with branch(),
// load() wraps them in a complete model and prepares a checker for it, and check() runs one query
// on that checker, so load() has to come first. Each alternative writes its own value to v, which
// makes the drawn edge visible even when several lead to the same location. The statistical runner
// is installed for the whole suite, while document and checker are replaced on every load().
class BranchWeights : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    // One process that leaves A within one time unit through the branch
    // point bp; the transitions given leave bp.
    void load(const std::string& declarations, const std::string& branches)
    {
        // The invariant x <= 1 forces P out of A by time 1. v starts at -1, a value no tested
        // outcome uses, so a run that has not branched yet matches none of them.
        const std::string model =
            "<nta><declaration>int v = -1;\n" + declarations +
            "</declaration><template><name>P</name><declaration>clock x;</declaration>"
            "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 1</label>"
            "</location>"
            "<location id=\"e\"><name>E</name></location>"
            "<location id=\"f\"><name>F</name></location>"
            "<branchpoint id=\"bp\"/><init ref=\"a\"/>"
            "<transition><source ref=\"a\"/><target ref=\"bp\"/></transition>" +
            branches + "</template><system>system P;</system></nta>";
        document = std::make_unique<VORN::TimedAutomataSystem>();
        ASSERT_EQ(VORN::loadXmlModelText(model.c_str(), *document, true), 0);
        ASSERT_TRUE(document->getErrors().empty()) << model;
        checker = base::ref<ModelChecker>(new ModelChecker(document.get(), statisticalOptions()));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    // Leaves the job's status to the caller. The count uses EXPECT because ASSERT macros cannot be
    // used in a function that returns a value.
    base::ref<TestJob> check(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        return job;
    }

    // Declared before checker, which is built on its raw pointer: members are destroyed in reverse
    // order, so at the end of a test the checker goes first.
    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<ModelChecker> checker;
};

// Arguments go into the XML as they stand, so a character such as < must already be escaped. An
// empty select or weight leaves its label out.
std::string branch(const char* target, const char* weight, const char* update,
                   const char* select = "")
{
    std::string text =
        "<transition><source ref=\"bp\"/><target ref=\"" + std::string(target) + "\"/>";
    if (*select != '\0') text += "<label kind=\"select\">" + std::string(select) + "</label>";
    text += "<label kind=\"assignment\">" + std::string(update) + "</label>";
    if (*weight != '\0') text += "<label kind=\"probability\">" + std::string(weight) + "</label>";
    return text + "</transition>";
}

TEST_F(BranchWeights, EachAlternativeIsDrawnWithItsOwnWeight)
{
    struct Outcome {
        int value;
        double probability;
    };
    struct Case {
        const char* name;
        std::string declarations;
        std::string branches;
        // May be partial, since each outcome is checked by its own query: "select, weight i + 1"
        // leaves out v = 2, whose share is 0.3.
        std::vector<Outcome> outcomes;
    };
    // Each probability is the weight over the sum of all weights leaving bp, counting every copy
    // of a select. The two selects weigh 1, 1, 2 and 3, sum 7, so v = 11 has 3/7. An edge without
    // a weight counts as 1, hence 1/3 beside a weight of 2.
    const Case cases[] = {
        {"one target, 1 and 3",
         "",
         branch("e", "1", "v = 1") + branch("e", "3", "v = 3"),
         {{3, 0.75}, {1, 0.25}}},
        {"two targets, 1 and 3",
         "",
         branch("e", "1", "v = 1") + branch("f", "3", "v = 3"),
         {{3, 0.75}, {1, 0.25}}},
        {"one target, 0 and 3",
         "",
         branch("e", "0", "v = 1") + branch("e", "3", "v = 3"),
         {{3, 1.0}, {1, 0.0}}},
        {"one target, 3 and 0",
         "",
         branch("e", "3", "v = 3") + branch("e", "0", "v = 1"),
         {{3, 1.0}, {1, 0.0}}},
        {"one target, no weight and 2",
         "",
         branch("e", "", "v = 1") + branch("e", "2", "v = 2"),
         {{1, 1.0 / 3}, {2, 2.0 / 3}}},
        {"one target, weights of variables",
         "int k = 3;\nint m = 1;",
         branch("e", "m", "v = 1") + branch("e", "k", "v = 3"),
         {{3, 0.75}, {1, 0.25}}},
        {"select, weight i + 1",
         "",
         branch("e", "i + 1", "v = i", "i : int[0,3]"),
         {{3, 0.4}, {0, 0.1}, {1, 0.2}}},
        {"select, weight from a table",
         "const int w[4] = {4, 0, 1, 3};",
         branch("e", "w[i]", "v = i", "i : int[0,3]"),
         {{0, 0.5}, {1, 0.0}, {3, 0.375}}},
        {"select, weight 2 each",
         "",
         branch("e", "2", "v = i", "i : int[0,3]"),
         {{0, 0.25}, {3, 0.25}}},
        {"two selects into one target",
         "",
         branch("e", "1", "v = i", "i : int[0,1]") +
             branch("e", "j + 2", "v = 10 + j", "j : int[0,1]"),
         {{0, 1.0 / 7}, {1, 1.0 / 7}, {10, 2.0 / 7}, {11, 3.0 / 7}}},
        {"select and a plain edge, two targets",
         "",
         branch("e", "i", "v = i", "i : int[1,2]") + branch("f", "5", "v = 5"),
         {{1, 0.125}, {2, 0.25}, {5, 0.625}}},
    };
    const int runs = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.declarations, c.branches);
        base::RandomGenerator::setSeedBase(20261217);
        for (const Outcome& o : c.outcomes) {
            // Bound 2 lies past the latest departure at time 1, so every run has branched by then;
            // E and F have no way out, so v keeps its value.
            const std::string query =
                "Pr[<=2; " + std::to_string(runs) + "](<> v == " + std::to_string(o.value) + ")";
            base::ref<TestJob> job = check(query);
            ASSERT_EQ(job->status, JS_SATISFIED) << query;
            // At 0 and 1 the standard error is zero, so these outcomes are compared exactly.
            if (o.probability == 0.0 || o.probability == 1.0) {
                // No run may take an alternative of weight 0, nor miss the
                // one that holds all the weight.
                EXPECT_EQ(job->resultValue, o.probability) << query;
            } else {
                // Four standard errors of the estimate.
                const double error = 4 * std::sqrt(o.probability * (1 - o.probability) / runs);
                // For 0.25 over 4000 runs the tolerance is about 0.027, so an even split between
                // weights 1 and 3, giving 0.5, would fail.
                EXPECT_NEAR(job->resultValue, o.probability, error) << query;
            }
        }
    }
}

} // namespace
