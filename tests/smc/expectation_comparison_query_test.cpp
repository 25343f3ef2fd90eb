// Expectation and probability comparison queries checked the way the server
// checks them (parsed by the model checker's property builder, wrapped in a
// job, handed to check) on the lossy-retry example, with the statistical
// runner installed.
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
#include "verifier/traces/concrete_run.h"

#include "query_support.h"

namespace {

// The server's defaults.
OptionRecord comparisonOptions()
{
    OptionRecord options = statisticalOptions();
    options.u0 = 0.9;
    options.u1 = 1.1;
    return options;
}

// Loads the model per test rather than in SetUp, because the tests differ in their options; load
// has to come before the first check.
class StatisticalQuery : public ::testing::Test {
protected:
    // The installed runner is shared by the whole process, so it is put in place once for the
    // suite and taken out afterwards, leaving none for suites that run later.
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void load(const OptionRecord& options = comparisonOptions())
    {
        ASSERT_EQ(VORN::loadXmlModelText(readExample("lossy-retry.xml").c_str(), document, true),
                  0);
        ASSERT_TRUE(document.getErrors().empty());
        checker = base::ref<ModelChecker>(new ModelChecker(&document, options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
        // Counted after compilation and before the first query, as the number each check has to
        // return to.
        clocks = checker->getSystem()->clocks.size();
    }

    // Parses exactly one property and checks it. If parsing yields none, at(0) throws and ends the
    // test after the query has been reported. An exception from the checker passes through to the
    // caller.
    base::ref<TestJob> check(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        // "#time" is gone again.
        EXPECT_EQ(checker->getSystem()->clocks.size(), clocks) << query;
        return job;
    }

    // Declared before the checker, which holds a pointer to it, so that it is destroyed after it.
    VORN::TimedAutomataSystem document;
    base::ref<ModelChecker> checker;
    size_t clocks = 0;
};

TEST_F(StatisticalQuery, SeededExpectationsCoverTheTrueMean)
{
    // tries is 1 with probability 0.9, 2 with 0.09 and 3 with 0.01.
    const double mean = 1.11;
    load();
    // A fixed seed makes the twenty repetitions draw the same samples each time the test runs.
    base::RandomGenerator::setSeedBase(20261215);
    const int repetitions = 20;
    int covered = 0;
    for (int i = 0; i < repetitions; ++i) {
        base::ref<TestJob> job = check("E[<=100; 1000](max: tries)");
        ASSERT_EQ(job->status, JS_SATISFIED);
        ASSERT_EQ(job->statistics.runCount, 1000u);
        EXPECT_DOUBLE_EQ(job->resultValue, job->statistics.mean);
        // The 0.05 asks for a 95% interval, so about 19 of the 20 intervals should contain 1 * 0.9
        // + 2 * 0.09 + 3 * 0.01 = 1.11.
        const double half = job->statistics.meanConfidenceHalfWidth(0.05);
        if (std::abs(job->resultValue - mean) <= half) ++covered;
    }
    EXPECT_EQ(checker->getQueryRun().getFeedback().rfind("(1000 runs) ", 0), 0u)
        << checker->getQueryRun().getFeedback();
    // Three standard deviations below the expected share: sqrt(0.95 * 0.05 / 20) is about 0.049,
    // which gives 20 * 0.804 = 16.1, so at least 17 intervals have to cover the mean.
    const double least = repetitions * (0.95 - 3 * std::sqrt(0.95 * 0.05 / repetitions));
    EXPECT_GE(covered, least);
}

TEST_F(StatisticalQuery, ExpectationSamplesAreLabelledAndTypedByTheExpression)
{
    load();
    struct Case {
        const char* query;
        const char* label;
        bool realValued;
        double least, most; // of every sample
    };
    // Two steps allow at most two tries, hence 1.5 to 3 for tries * 1.5. That product and the
    // clock are real valued, while tries alone is an integer.
    const Case cases[] = {
        {"E[<=100; 50](max: tries)", "max: tries", false, 1, 3},
        // The initial state's value counts.
        {"E[<=100; 50](min: tries)", "min: tries", false, 0, 0},
        {"E[#<=2; 50](max: tries * 1.5)", "max: tries * 1.5", true, 1.5, 3},
        {"E[<=1; 50](max: Sender.x)", "max: Sender.x", true, 0, 1},
    };
    for (const Case& c : cases) {
        base::ref<TestJob> job = check(c.query);
        ASSERT_EQ(job->status, JS_SATISFIED) << c.query;
        // Matches the start of the label only, so text after the expression is allowed.
        EXPECT_EQ(job->statistics.label.rfind(c.label, 0), 0u) << job->statistics.label;
        EXPECT_EQ(job->statistics.realValued, c.realValued) << c.query;
        EXPECT_EQ(job->statistics.runCount, 50u) << c.query;
        EXPECT_GE(job->statistics.min, c.least) << c.query;
        EXPECT_LE(job->statistics.max, c.most) << c.query;
    }
    // A run still sending at time 1 (one in e^2) never reset x: its last
    // delay ends at the bound, where x is 1.
    base::RandomGenerator::setSeedBase(11);
    // With a chance of about 0.135 per run, some 27 of the 200 runs should reach the bound this
    // way. The comparison is exact because the delay is cut at the bound itself.
    EXPECT_EQ(check("E[<=1; 200](max: Sender.x)")->statistics.max, 1.0);
}

TEST_F(StatisticalQuery, ExpectationWitnessIsTheLastRun)
{
    OptionRecord options = comparisonOptions();
    options.traceKind = TraceKind::OPTIMAL;
    load(options);
    base::ref<TestJob> job = check("E[#<=3; 5](max: tries)");
    ASSERT_EQ(job->status, JS_SATISFIED);
    ASSERT_TRUE(job->concreteTrace);
    ASSERT_NE(job->concreteTrace->getFinalState(), nullptr);
    // The bound counts steps, so the kept run can have at most three transitions.
    EXPECT_LE(job->concreteTrace->countTransitions(), 3);
}

TEST_F(StatisticalQuery, ComparisonDecidesEitherWayAndDrawsItsCurve)
{
    load();
    base::RandomGenerator::setSeedBase(4);
    base::ref<TestJob> job = check("Pr[<=100](<> Sender.ok) >= Pr[<=100](<> Sender.failed)");
    EXPECT_EQ(job->status, JS_SATISFIED);
    const ComparisonCurve& curve = job->comparisonCurve;
    // 200 points spaced 0.5 apart run from 0.5 to the bound of 100.
    ASSERT_EQ(curve.count, 200u);
    ASSERT_EQ(curve.values.size(), 200u);
    EXPECT_EQ(curve.label, "time");
    EXPECT_DOUBLE_EQ(curve.first, 0.5);
    EXPECT_DOUBLE_EQ(curve.spacing, 0.5);
    EXPECT_DOUBLE_EQ(curve.span, 100);
    EXPECT_EQ(curve.values.back(), 1.0);
    const std::string feedback = checker->getQueryRun().getFeedback();
    // The feedback starts with "(" and the number of runs; stol stops at the blank after the
    // digits. Runs are made in pairs, one per side, so the number is even.
    const long runs = std::stol(feedback.substr(1));
    EXPECT_EQ(runs % 2, 0) << feedback;

    // With the sides swapped the same model has to give the opposite verdict, which rules out a
    // checker that accepts everything.
    EXPECT_EQ(check("Pr[<=100](<> Sender.failed) >= Pr[<=100](<> Sender.ok)")->status,
              JS_NOT_SATISFIED);
}

TEST_F(StatisticalQuery, ComparisonPointsFollowTheWidthOrStayOneComparison)
{
    OptionRecord options = comparisonOptions();
    options.bucketWidth = 30;
    load(options);
    base::ref<TestJob> job = check("Pr[<=100](<> Sender.ok) >= Pr[<=100](<> Sender.failed)");
    EXPECT_EQ(job->status, JS_SATISFIED);
    // A width of 30 needs four points to cover 100: 30, 60, 90 and 120. The span therefore goes
    // past the bound.
    EXPECT_EQ(job->comparisonCurve.count, 4u);
    EXPECT_DOUBLE_EQ(job->comparisonCurve.first, 30);
    EXPECT_DOUBLE_EQ(job->comparisonCurve.span, 120);

    // Different bounds, or steps against time: one comparison, no curve.
    for (const char* query : {"Pr[<=100](<> Sender.ok) >= Pr[<=90](<> Sender.failed)",
                              "Pr[#<=100](<> Sender.ok) >= Pr[<=100](<> Sender.failed)"}) {
        base::ref<TestJob> single = check(query);
        EXPECT_EQ(single->status, JS_SATISFIED) << query;
        EXPECT_FALSE(single->comparisonCurve.hasPoints()) << query;
    }
    // A model clock and the global time are both time bounds: per point.
    base::ref<TestJob> clocked =
        check("Pr[Sender.x<=100](<> Sender.ok) >= Pr[<=100]([] !Sender.ok)");
    EXPECT_EQ(clocked->status, JS_SATISFIED);
    EXPECT_EQ(clocked->comparisonCurve.count, 4u);
}

TEST_F(StatisticalQuery, ComparisonParameterErrorsEndOnlyTheQuery)
{
    OptionRecord options = comparisonOptions();
    // Equal to u1, which is already refused: the order has to be strict.
    options.u0 = 1.1;
    load(options);
    try {
        check("Pr[<=100](<> Sender.ok) >= Pr[<=100](<> Sender.failed)");
        FAIL();
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "u0 and u1 must respect u0 < u1");
    }
    // The same checker goes on to serve another query, and check also confirms that the failed one
    // left no extra clock behind.
    EXPECT_EQ(check("E[<=100; 10](max: tries)")->status, JS_SATISFIED);
}

} // namespace
