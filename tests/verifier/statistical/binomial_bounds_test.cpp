#include "verifier/statistical/sample_statistics.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/beta.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

// Reference figures come from tests/verifier/statistical/reference_values.py: exact binomial
// tails in 60-digit decimal arithmetic, solved by bisection.

namespace {

struct BoundCase {
    uint64_t k, n;
    double probability;
    double lower, upper;
};

TEST(BinomialBounds, MatchExactTails)
{
    const BoundCase cases[] = {
        {5, 10, 0.025, 0.18708602844739852, 0.81291397155260148},
        {0, 10, 0.05, 0, 0.2588655508930523},
        {10, 10, 0.05, 0.7411344491069477, 1},
        {0, 10, 0.025, 0, 0.30849710781876083},
        {10, 10, 0.025, 0.69150289218123917, 1},
        {1, 1, 0.025, 0.025, 1},
        {0, 1, 0.025, 0, 0.975},
        {1, 2, 0.5, 0.29289321881345248, 0.70710678118654757},
        {3, 1000000, 0.025, 6.1867255019063986e-07, 8.7672477881452228e-06},
        {999998, 1000000, 0.025, 0.99999277533120567, 0.99999975779062966},
        {500, 1000, 0.005, 0.458852553307045, 0.541147446692955},
        {7, 40, 1e-10, 0.0034592608889376748, 0.67530889373671732},
        {2, 5, 0.025, 0.052744950526316899, 0.85336720036532687},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << " of " << c.n << " at " << c.probability);
        EXPECT_NEAR(binomialLowerBound(c.k, c.n, c.probability), c.lower, 1e-12 * c.lower);
        EXPECT_NEAR(binomialUpperBound(c.k, c.n, c.probability), c.upper, 1e-12 * c.upper);
    }
}

// With all or no successes the bounds have closed forms: p^n = a at the
// lower end, (1 - p)^n = a at the upper. A run of 29 successes at 0.05 is
// the first whose interval, one-sided at the open end, is at most 0.1 wide.
TEST(BinomialBounds, AllOrNoSuccesses)
{
    for (uint64_t n : {1ull, 10ull, 28ull, 29ull, 1000000ull}) {
        SCOPED_TRACE(n);
        const double a = 0.05;
        const double root = std::pow(a, 1.0 / double(n));
        EXPECT_NEAR(binomialLowerBound(n, n, a), root, 1e-13);
        EXPECT_EQ(binomialUpperBound(n, n, a), 1.0);
        EXPECT_EQ(binomialLowerBound(0, n, a), 0.0);
        EXPECT_NEAR(binomialUpperBound(0, n, a), 1 - root, 1e-13);
    }
    EXPECT_NEAR(1 - binomialLowerBound(29, 29, 0.05), 0.0981446, 1e-7);
    EXPECT_NEAR(1 - binomialLowerBound(28, 28, 0.05), 0.1015, 1e-4);
}

// Boost's inverse gives up on the smallest tail probabilities the options
// accept; each end must still be the crossing of its tail, rounded outward.
TEST(BinomialBounds, TinyTailProbabilitiesStillGiveTheCrossingOfTheTail)
{
    const BoundCase cases[] = {
        {9, 10, 5e-301, 0, 0},        {1, 10, 5e-301, 0, 0},     {3, 100, 5e-201, 0, 0},
        {97, 100, 5e-201, 0, 0},      {991, 1000, 5e-301, 0, 0}, {45591, 45600, 5e-301, 0, 0},
        {22800, 45600, 5e-100, 0, 0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << " of " << c.n << " at " << c.probability);
        const double k = double(c.k);
        const double n = double(c.n);
        const double lower = binomialLowerBound(c.k, c.n, c.probability);
        const double upper = binomialUpperBound(c.k, c.n, c.probability);
        ASSERT_LT(lower, upper);
        // P(X >= k) at the lower end and P(X <= k) at the upper are the
        // probability (to rounding), and move past it within a relative
        // 1e-8 of p.
        const double slack = c.probability * (1 + 1e-12);
        EXPECT_LE(boost::math::ibeta(k, n - k + 1, lower), slack);
        EXPECT_GE(boost::math::ibeta(k, n - k + 1, lower * (1 + 1e-8)), c.probability);
        EXPECT_LE(boost::math::ibetac(k + 1, n - k, upper), slack);
        EXPECT_GE(boost::math::ibetac(k + 1, n - k, upper * (1 - 1e-8)), c.probability);
    }
}

TEST(BinomialBounds, RejectImpossibleArguments)
{
    EXPECT_THROW(binomialLowerBound(4, 3, 0.025), std::domain_error);
    EXPECT_THROW(binomialUpperBound(4, 3, 0.025), std::domain_error);
    EXPECT_THROW(binomialLowerBound(1, 3, 1.5), std::domain_error);
    EXPECT_THROW(binomialUpperBound(1, 3, -0.1), std::domain_error);
}

double binomialProbability(uint64_t k, uint64_t n, double p)
{
    const double logChoose =
        std::lgamma(double(n) + 1) - std::lgamma(double(k) + 1) - std::lgamma(double(n - k) + 1);
    return std::exp(logChoose + double(k) * std::log(p) + double(n - k) * std::log1p(-p));
}

// Enumerating every outcome k: the interval [L(k), U(k)] with alpha/2 on
// each side holds the true proportion with probability at least 1 - alpha,
// for every proportion. The worst proportions sit right at the bounds, so
// those are tried on both sides as well as a fine grid.
TEST(BinomialBounds, TwoSidedIntervalsCoverEveryProportion)
{
    for (double alpha : {0.05, 0.2}) {
        for (uint64_t n : {1ull, 2ull, 5ull, 13ull, 40ull, 100ull}) {
            std::vector<double> lower(n + 1), upper(n + 1);
            for (uint64_t k = 0; k <= n; ++k) {
                lower[k] = binomialLowerBound(k, n, alpha / 2);
                upper[k] = binomialUpperBound(k, n, alpha / 2);
            }
            std::vector<double> proportions;
            for (int i = 1; i < 1000; ++i) proportions.push_back(i / 1000.0);
            for (uint64_t k = 0; k <= n; ++k)
                for (double b : {lower[k], upper[k]})
                    for (double d : {-1e-9, 0.0, 1e-9})
                        if (b + d > 0 && b + d < 1) proportions.push_back(b + d);

            double worst = 1;
            for (double p : proportions) {
                double coverage = 0;
                for (uint64_t k = 0; k <= n; ++k)
                    if (lower[k] <= p && p <= upper[k]) coverage += binomialProbability(k, n, p);
                worst = std::min(worst, coverage);
            }
            SCOPED_TRACE(testing::Message() << "n " << n << " alpha " << alpha);
            EXPECT_GE(worst, 1 - alpha - 1e-9);
        }
    }
}

} // namespace
