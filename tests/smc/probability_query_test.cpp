// Probability queries checked the way the server checks them (parsed by the
// model checker's property builder, wrapped in a job, handed to check) on
// the example models, with the statistical runner installed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "base/random.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

namespace {

// Each test loads an example model, then puts queries to one ModelChecker and reads the outcome
// from the returned job and from the checker's query run. A test has to call load before check,
// because load creates the checker that check uses.
class ProbabilityQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    // Installing null takes the runner out again, so suites run later in the same process do not
    // inherit it.
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void load(const std::string& example, const OptionRecord& options = statisticalOptions())
    {
        ASSERT_EQ(VORN::loadXmlModelText(readExample(example).c_str(), document, true), 0);
        ASSERT_TRUE(document.getErrors().empty());
        checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    // Expects the text to hold exactly one property. The size check is an EXPECT because gtest's
    // ASSERT macros need a void function; with no property, at(0) then throws instead of reading
    // past the end.
    base::ref<TestJob> check(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        return job;
    }

    // The checker is built on a raw pointer to this document. Members are destroyed in reverse
    // order, so declaring the document first lets it outlive the checker.
    VORN::TimedAutomataSystem document;
    base::ref<ModelChecker> checker;
};

TEST_F(ProbabilityQuery, EstimateWithinAHundredHoldsTheTrueProbability)
{
    load("lossy-retry.xml");
    const size_t clocks = checker->getSystem()->clocks.size();
    base::ref<TestJob> job = check("Pr[<=100](<> Sender.ok)");
    EXPECT_EQ(job->status, JS_SATISFIED);
    // Three attempts, each delivered nine times out of ten.
    EXPECT_LE(job->lowerBound, 0.999);
    // The message is lost only if all three attempts fail: 1 - 0.1^3 = 0.999.
    EXPECT_GE(job->upperBound, 0.999);
    // rfind with position 0 can match only at the start, so this asks whether the feedback begins
    // with a parenthesis.
    EXPECT_EQ(checker->getQueryRun().getFeedback().rfind("(", 0), 0u)
        << checker->getQueryRun().getFeedback();
    EXPECT_NE(checker->getQueryRun().getFeedback().find(" runs) "), std::string::npos);
    EXPECT_EQ(checker->getSystem()->clocks.size(), clocks);
    EXPECT_FALSE(checker->getSystem()->hasTimeClock());
}

TEST_F(ProbabilityQuery, BoundsOnStepsTimeAndAModelClockLabelTheSamples)
{
    load("lossy-retry.xml");
    struct Case {
        const char* query;
        const char* label;
        bool realValued;
    };
    // The kind of bound picks the label and the sample type: steps are whole numbers, while time
    // and clock values are real.
    const Case cases[] = {
        {"Pr[#<=20](<> Sender.ok)", "run length in steps", false},
        {"Pr[<=100](<> Sender.ok)", "run duration in time", true},
        {"Pr[Sender.x<=100](<> Sender.ok)", "Sender.x", true},
    };
    for (const Case& c : cases) {
        base::ref<TestJob> job = check(c.query);
        EXPECT_EQ(job->status, JS_SATISFIED) << c.query;
        EXPECT_GT(job->resultValue, 0.9) << c.query;
        EXPECT_EQ(job->statistics.label, c.label);
        EXPECT_EQ(job->statistics.realValued, c.realValued);
    }
}

TEST_F(ProbabilityQuery, SeededRepetitionsCoverTheProbabilityAndDecideTheTests)
{
    // Pr[<=1](<> Sender.ok) = 0.78387 for send rate 2, back-off rate 1/4 and
    // delivery nine times out of ten.
    const double p = 0.78387;
    load("lossy-retry.xml");
    // A fixed base makes the three counts below repeatable, so a pass or failure does not vary
    // between executions.
    base::RandomGenerator::setSeedBase(20261214);
    const int repetitions = 20;
    int covered = 0, accepted = 0, rejected = 0;
    for (int i = 0; i < repetitions; ++i) {
        base::ref<TestJob> estimate = check("Pr[<=1](<> Sender.ok)");
        ASSERT_EQ(estimate->status, JS_SATISFIED);
        if (estimate->lowerBound <= p && p <= estimate->upperBound) ++covered;
        // With 0.01 on either side, the thresholds' indifference regions are 0.69 to 0.71 and 0.84
        // to 0.86. p lies above the first and below the second, so the right verdicts are
        // acceptance here and rejection on the next line.
        if (check("Pr[<=1](<> Sender.ok) >= 0.7")->status == JS_SATISFIED) ++accepted;
        if (check("Pr[<=1](<> Sender.ok) >= 0.85")->status == JS_NOT_SATISFIED) ++rejected;
    }
    // At least 95% less three standard errors of the fraction.
    const double least = repetitions * (0.95 - 3 * std::sqrt(0.95 * 0.05 / repetitions));
    EXPECT_GE(covered, least);
    EXPECT_GE(accepted, least);
    EXPECT_GE(rejected, least);
}

TEST_F(ProbabilityQuery, OneSeedBaseGivesTheSameRunsAndEstimate)
{
    load("lossy-retry.xml");
    double results[2][3];
    std::string feedback[2];
    for (int i = 0; i < 2; ++i) {
        // The base is set again before each check; otherwise the second query would not start from
        // the same random state as the first.
        base::RandomGenerator::setSeedBase(77);
        base::ref<TestJob> job = check("Pr[<=1](<> Sender.ok)");
        results[i][0] = job->resultValue;
        results[i][1] = job->lowerBound;
        results[i][2] = job->upperBound;
        feedback[i] = checker->getQueryRun().getFeedback();
    }
    // Compared exactly, without a tolerance: the same draws must lead to the same arithmetic.
    EXPECT_EQ(results[0][0], results[1][0]);
    EXPECT_EQ(results[0][1], results[1][1]);
    EXPECT_EQ(results[0][2], results[1][2]);
    EXPECT_EQ(feedback[0], feedback[1]);
}

TEST_F(ProbabilityQuery, InvalidIndifferenceRegionIsAnErrorOfTheQueryOnly)
{
    load("lossy-retry.xml");
    const size_t clocks = checker->getSystem()->clocks.size();
    try {
        check("Pr[<=1](<> Sender.ok) >= 0.995");
        // Reached only when check does not throw. The threshold 0.995 plus deltaPlus 0.01 is
        // 1.005, beyond a probability's range.
        FAIL();
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "Invalid theta+delta = 1.005");
    }
    EXPECT_EQ(checker->getSystem()->clocks.size(), clocks);
    // The same checker must still answer a valid query after the failed one.
    EXPECT_EQ(check("Pr[<=100](<> Sender.ok)")->status, JS_SATISFIED);
}

TEST_F(ProbabilityQuery, LocationWithoutRateIsAnErrorAndLeavesNoTimeClock)
{
    load("fischer.xml");
    const size_t clocks = checker->getSystem()->clocks.size();
    try {
        // The error names the location idle, not the queried critical: a delay without an upper
        // bound can be drawn only from a positive rate.
        check("Pr[<=10](<> Proc(1).critical)");
        FAIL();
    } catch (const SystemException& e) {
        EXPECT_STREQ(e.what(), "Location Proc(1).idle has unbounded delay but no positive rate.");
    }
    // The clock count must be back to its old value even though the query ended in an exception.
    EXPECT_EQ(checker->getSystem()->clocks.size(), clocks);
    EXPECT_FALSE(checker->getSystem()->hasTimeClock());
}

} // namespace
