// The decision rules of the probability comparison: the two sequential tests
// of one comparison point, their parameter checks, and where the points of a
// parametric comparison lie.
#include "smc/comparison_checker.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exceptions.h"

namespace {

// The server's defaults.
ComparisonConstants defaults()
{
    return ComparisonConstants::make(0.01, 0.01, 0.05, 0.05, 0.9, 1.1);
}

TEST(ComparisonPoint, RepeatedPairsDecideAfterTheKnownCounts)
{
    struct Case {
        bool first;
        bool second;
        int pairs; // the pair that decides
        int decision;
    };
    const Case cases[] = {
        {true, true, 291, ComparisonPoint::Indistinguishable},
        {false, false, 291, ComparisonPoint::Indistinguishable},
        {true, false, 30, ComparisonPoint::Greater},
        {false, true, 30, ComparisonPoint::Smaller},
    };
    const ComparisonConstants k = defaults();
    for (const Case& c : cases) {
        ComparisonPoint point(k);
        for (int i = 1; i < c.pairs; ++i) {
            ASSERT_TRUE(point.add(k, c.first, c.second)) << c.first << c.second << " pair " << i;
            // The concordance test gives up on a discordant run after 5.
            if (c.first != c.second) {
                EXPECT_EQ(point.decision,
                          i < 5 ? ComparisonPoint::Undecided : ComparisonPoint::Different)
                    << i;
            }
        }
        EXPECT_FALSE(point.add(k, c.first, c.second));
        EXPECT_EQ(point.decision, c.decision) << c.first << c.second;
        EXPECT_EQ(point.concordant + point.discordant, c.pairs);
        EXPECT_EQ(point.firstWins, c.first && !c.second ? c.pairs : 0);
    }
}

TEST(ComparisonPoint, ConcordantPairsAfterTheConcordanceTestGaveUpDecideNothing)
{
    const ComparisonConstants k = defaults();
    ComparisonPoint point(k);
    for (int i = 0; i < 5; ++i) point.add(k, true, false);
    ASSERT_EQ(point.decision, ComparisonPoint::Different);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(point.add(k, true, true));
    EXPECT_EQ(point.decision, ComparisonPoint::Different);
}

TEST(ComparisonConstants, ParametersOutOfRangeAreRefusedInOrder)
{
    struct Case {
        double deltaMinus, deltaPlus, u0, u1;
        const char* message;
    };
    const Case cases[] = {
        {0.01, 0, 0.9, 1.1, "Invalid theta+delta = 1"},
        {0.01, 1.2, 0, 0, "Invalid theta+delta = -0.2"},
        {0.99, 0.01, 0.9, 1.1, "Invalid theta-delta = 0"},
        {0.01, 0.01, 0, 1.1, "u0 must be > 0"},
        {0.01, 0.01, 0.9, -1, "u1 must be > 0"},
        {0.01, 0.01, 1.1, 1.1, "u0 and u1 must respect u0 < u1"},
        {0.01, 0.01, 1.2, 1.1, "u0 and u1 must respect u0 < u1"},
        // Tests that could never decide: a region that vanishes in double
        // (every pair concordant would run for ever), or one so narrow, or
        // ratios so close, that they need more than 10^9 runs.
        {1e-99, 0.01, 0.9, 1.1,
         "The parameters delta, alpha and beta give no valid number of runs"},
        {1e-9, 0.01, 0.9, 1.1, "The parameters delta, alpha and beta give no valid number of runs"},
        {0.01, 0.01, 0.9, 0.9000001,
         "The parameters u0, u1, alpha and beta give no valid number of runs"},
    };
    for (const Case& c : cases) {
        try {
            ComparisonConstants::make(c.deltaMinus, c.deltaPlus, 0.05, 0.05, c.u0, c.u1);
            ADD_FAILURE() << c.message;
        } catch (const ModelFailure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ComparisonAxis, PointsFromTheWidthOrTheCountCappedAtTwoThousand)
{
    struct Case {
        double bound, width;
        int32_t count;
        uint64_t points;
        double spacing;
    };
    const Case cases[] = {
        {100, 30, 0, 4, 30},
        {100, 0, 0, 200, 0.5},
        {100, 0, 8, 8, 12.5},
        {100, 0, -3, 200, 0.5},
        // floor(T / w) + 1 would not even fit an integer.
        {100, 1e-300, 0, 2000, 0.05},
        {100, 0, 5000, 2000, 0.05},
    };
    for (const Case& c : cases) {
        const ComparisonAxis axis = ComparisonAxis::make(c.bound, c.width, c.count);
        EXPECT_EQ(axis.count, c.points) << c.width << " " << c.count;
        EXPECT_DOUBLE_EQ(axis.spacing, c.spacing) << c.width << " " << c.count;
    }
}

} // namespace
