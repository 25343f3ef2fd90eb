#include "smc/probability_rules.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/exceptions.h"

namespace {

// Number of equal outcomes after which the test decides, or 0 when it is
// still undecided after `limit` of them.
int runsToDecide(SequentialTest test, bool outcome, int limit, SequentialTest::Decision& decision)
{
    for (int i = 1; i <= limit; ++i) {
        decision = test.add(outcome);
        if (decision != SequentialTest::Undecided) return i;
    }
    return 0;
}

TEST(SequentialTest, SeventyFourEqualOutcomesDecideSeventyThreeDoNot)
{
    const SequentialTest test(0.5, 0.01, 0.01, 0.05, 0.05);
    SequentialTest::Decision decision;
    EXPECT_EQ(runsToDecide(test, true, 200, decision), 74);
    EXPECT_EQ(decision, SequentialTest::Accepted);
    EXPECT_EQ(runsToDecide(test, false, 200, decision), 74);
    EXPECT_EQ(decision, SequentialTest::Rejected);
}

TEST(SequentialTest, AlternatingOutcomesStayUndecided)
{
    SequentialTest test(0.5, 0.01, 0.01, 0.05, 0.05);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(test.add(i % 2 == 0), SequentialTest::Undecided) << i;
    }
}

// Wald's expected count at the slowest point: about 5,400 runs for an
// indifference region of 0.02; none that ends for a region of 2e-99.
TEST(SequentialTest, RegionTooNarrowToDecideIsRefused)
{
    EXPECT_NO_THROW(SequentialTest(0.5, 0.01, 0.01, 0.05, 0.05));
    EXPECT_NO_THROW(SequentialTest(0.5, 1e-4, 1e-4, 0.05, 0.05));
    const double refused[][2] = {{1e-99, 1e-99}, {1e-9, 1e-9}, {0.0, 0.0}};
    for (const auto& d : refused) {
        try {
            SequentialTest(0.9, d[0], d[1], 0.05, 0.05);
            ADD_FAILURE() << d[0];
        } catch (const ModelFailure& e) {
            EXPECT_STREQ(e.what(),
                         "The parameters delta, alpha and beta give no valid number of runs");
        }
    }
}

TEST(SequentialTest, IndifferenceRegionOutsideTheUnitIntervalIsRefused)
{
    struct Case {
        double theta, deltaMinus, deltaPlus;
        const char* message;
    };
    const Case cases[] = {
        {0.995, 0.01, 0.01, "Invalid theta+delta = 1.005"},
        {0.005, 0.01, 0.01, "Invalid theta-delta = -0.005"},
        {0.99, 0.01, 0.01, "Invalid theta+delta = 1"},
        {0.01, 0.01, 0.01, "Invalid theta-delta = 0"},
        {-0.5, 0.01, 0.01, "Invalid theta+delta = -0.49"},
        {NAN, 0.01, 0.01, "Invalid theta+delta = nan"},
    };
    for (const Case& c : cases) {
        try {
            SequentialTest(c.theta, c.deltaMinus, c.deltaPlus, 0.05, 0.05);
            ADD_FAILURE() << c.message;
        } catch (const ModelFailure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ClopperPearson, IntervalsAtTheMiddleAndBothEnds)
{
    struct Case {
        int64_t k, n;
        double lower, upper;
    };
    const Case cases[] = {
        {5, 10, 0.187086, 0.812914}, {0, 10, 0.0, 0.258866}, {10, 10, 0.741134, 1.0},
        {0, 1, 0.0, 0.95},           {1, 1, 0.05, 1.0},
    };
    for (const Case& c : cases) {
        const ProbabilityInterval interval = clopperPearsonInterval(c.k, c.n, 0.05);
        EXPECT_NEAR(interval.lower, c.lower, 5e-7) << c.k << "/" << c.n;
        EXPECT_NEAR(interval.upper, c.upper, 5e-7) << c.k << "/" << c.n;
    }
}

TEST(ClopperPearson, AlphaOutsideTheUnitIntervalRaisesTheLibraryError)
{
    EXPECT_THROW(clopperPearsonInterval(5, 10, 2.5), std::domain_error);
}

TEST(PlannedRunCount, ChernoffHoeffdingBound)
{
    struct Row {
        double alpha, epsilon;
        int64_t runs;
    } rows[] = {{0.05, 0.05, 738},
                {0.001, 0.1, 381},
                {0.05, 0.01, 18445},
                {1.0, 0.5, 2},
                {0.05, 1e-4, 184443973}};
    for (const Row& row : rows)
        EXPECT_EQ(plannedRunCount(row.alpha, row.epsilon), row.runs)
            << row.alpha << " " << row.epsilon;

    // No run at all, an infinite or undefined count, or one past the cap of
    // 10^9 runs (the advertised smallest epsilon, 1e-99, implies about
    // 10^198) is refused before any run.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double refused[][2] = {{2.0, 0.05},  {3.0, 0.05},  {0.05, 0.0},   {2.0, 0.0},
                                 {nan, 0.05},  {0.05, nan},  {0.05, 1e-10}, {0.0, 0.05},
                                 {0.05, 1e-5}, {0.05, 1e-99}};
    for (const auto& p : refused)
        EXPECT_THROW(plannedRunCount(p[0], p[1]), ModelFailure) << p[0] << " " << p[1];
}

TEST(Estimate, AllHitsStopAfterTwentyNineRuns)
{
    // Width 1 - 0.05^(1/n): 0.1015 after 28 runs, 0.0981 after 29.
    const ProbabilityInterval at28 = clopperPearsonInterval(28, 28, 0.05);
    const ProbabilityInterval at29 = clopperPearsonInterval(29, 29, 0.05);
    EXPECT_NEAR(at28.upper - at28.lower, 0.1015, 5e-5);
    EXPECT_NEAR(at29.upper - at29.lower, 0.0981446, 5e-7);
    EXPECT_EQ(at29.upper, 1.0);
    int runs = 0;
    while (!estimateFinished(runs, runs, 0, 0.05, 0.05)) ++runs;
    EXPECT_EQ(runs, 29);
    // No hits mirror it.
    runs = 1;
    while (!estimateFinished(0, runs, 0, 0.05, 0.05)) ++runs;
    EXPECT_EQ(runs, 29);
}

TEST(Estimate, GivenRunCountDecidesAloneWhateverTheWidth)
{
    EXPECT_FALSE(estimateFinished(9, 9, 10, 0.05, 0.05));
    EXPECT_TRUE(estimateFinished(5, 10, 10, 0.05, 0.05));
    EXPECT_TRUE(estimateFinished(5, 11, 10, 0.45, 0.05));
    // Without a run count a wide interval goes on.
    EXPECT_FALSE(estimateFinished(5, 10, 0, 0.05, 0.05));
}

TEST(Estimate, StoppingRuleAgreesWithTheWholeIntervalEverywhere)
{
    for (double alpha : {0.05, 0.5}) {
        for (double epsilon : {0.05, 0.1, 0.2}) {
            for (int64_t n = 1; n <= 70; ++n) {
                for (int64_t k = 0; k <= n; ++k) {
                    const ProbabilityInterval interval = clopperPearsonInterval(k, n, alpha);
                    ASSERT_EQ(estimateFinished(k, n, 0, epsilon, alpha),
                              interval.upper - interval.lower <= 2 * epsilon)
                        << k << "/" << n << " alpha " << alpha << " epsilon " << epsilon;
                }
            }
        }
    }
}

// Probability, over the binomial outcomes of n trials with success
// probability p, that the interval computed from the outcome holds p.
double coverage(int n, double p, double alpha)
{
    double covered = 0;
    for (int k = 0; k <= n; ++k) {
        const ProbabilityInterval interval = clopperPearsonInterval(k, n, alpha);
        if (interval.lower <= p && p <= interval.upper) {
            covered +=
                std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                         k * std::log(p) + (n - k) * std::log1p(-p));
        }
    }
    return covered;
}

TEST(ClopperPearson, CoverageOfTheOneSidedEndsIsAtLeastOneMinusOneAndAHalfAlpha)
{
    // Exact enumeration: the ends taken one-sided at alpha lose up to half an
    // alpha of coverage where (1 - p)^n or p^n is close to alpha, so the
    // guarantee is 1 - 1.5 alpha, and 1 - alpha does not hold everywhere.
    const double alpha = 0.05;
    double worst = 1;
    for (int n : {5, 10, 20, 29, 50, 100}) {
        for (int i = 1; i < 200; ++i) {
            const double p = i / 200.0;
            const double c = coverage(n, p, alpha);
            worst = std::min(worst, c);
            EXPECT_GE(c, 1 - 1.5 * alpha - 1e-9) << "n " << n << " p " << p;
        }
    }
    EXPECT_LT(worst, 1 - alpha);
    EXPECT_GT(worst, 0.925);
    // Just above the upper end of 0 out of 10 (0.258866) the outcome k = 0,
    // carrying about alpha, no longer covers p.
    EXPECT_LT(coverage(10, 0.2589, alpha), 1 - alpha);
}

} // namespace
