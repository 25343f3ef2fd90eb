/*
 * Tests RandomGenerator against a separate Boost mt19937 engine and against known distribution
 * figures. Where a sampler's formula is fixed, the reference engine is advanced in step and
 * results are compared draw by draw; this works only while both consume the same number of
 * outputs. Other samplers are judged by range, mean and deviation over many draws. Further tests
 * cover seeding, parameters that return without drawing, parameters that throw, and the ends of
 * ranges. Seeds are set explicitly wherever particular draws matter.
 */
#include "base/random.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Engine = boost::random::mt19937;

// Needs at least one value, since an empty vector would give 0/0.
double mean(const std::vector<double>& xs)
{
    double sum = 0;
    for (double x : xs) sum += x;
    return sum / static_cast<double>(xs.size());
}

// Sample deviation with n - 1 as divisor, so at least two values are needed.
double deviation(const std::vector<double>& xs)
{
    const double m = mean(xs);
    double sum = 0;
    for (double x : xs) sum += (x - m) * (x - m);
    return std::sqrt(sum / static_cast<double>(xs.size() - 1));
}

TEST(RandomGenerator, GeneratorsTakeConsecutiveSeedsFromTheBase)
{
    RandomGenerator::setSeedBase(1000);
    // Construction takes the next seed, so the order of these declarations matters: first gets
    // 1000, second gets 1001, and the nextSeed call below takes 1002.
    RandomGenerator first;
    RandomGenerator second;
    EXPECT_EQ(RandomGenerator::nextSeed(), 1002u);

    Engine a(1000);
    Engine b(1001);
    for (int i = 0; i < 5; ++i) {
        // Over the full 32-bit range uniformInt hands out the engine's raw output, which is what
        // allows a direct comparison with a().
        EXPECT_EQ(first.uniformInt(0xffffffffu), a());
        EXPECT_EQ(second.uniformInt(0xffffffffu), b());
    }

    // The same base replays the same draws.
    std::vector<double> run[2];
    for (auto& draws : run) {
        RandomGenerator::setSeedBase(77);
        // Both generators are created anew in each pass, after the base is reset, and so start
        // from seeds 77 and 78 both times. Draws alternate between them to show that neither
        // disturbs the other.
        RandomGenerator g1;
        RandomGenerator g2;
        for (int i = 0; i < 10; ++i) {
            draws.push_back(g1.normal(0, 1));
            draws.push_back(g2.exponential(3));
        }
    }
    EXPECT_EQ(run[0], run[1]);
}

TEST(RandomGenerator, DegenerateCallsDrawNothing)
{
    RandomGenerator g;
    g.seed(5);
    // Stays untouched until the last line. If one of the calls in between took an output, g would
    // be ahead and that comparison would fail.
    Engine reference(5);

    EXPECT_EQ(g.uniformInt(0), 0u);
    EXPECT_TRUE(std::isnan(g.exponential(0)));
    EXPECT_EQ(g.uniform(0), 0.0);
    EXPECT_EQ(g.uniform(-3), 0.0);
    EXPECT_EQ(g.uniformRange(2.5, 2.5), 2.5);
    // A reversed range is not an error: the first argument comes back, as with arcsine(2, -1) and
    // uniformIntRange(3, -3) below.
    EXPECT_EQ(g.uniformRange(4, 1), 4.0);
    EXPECT_EQ(g.triangular(3, 3, 3), 3.0);
    EXPECT_EQ(g.arcsine(1, 1), 1.0);
    EXPECT_EQ(g.arcsine(2, -1), 2.0);
    EXPECT_EQ(g.poisson(0), 0.0);
    EXPECT_EQ(g.uniformUintRange(9, 9), 9u);
    EXPECT_EQ(g.uniformIntRange(3, -3), 3);

    // Nothing above consumed engine output.
    EXPECT_EQ(g.uniformInt(0xffffffffu), reference());
}

TEST(RandomGenerator, SamplersFollowTheirDefiningFormulas)
{
    RandomGenerator g;
    g.seed(2024);
    Engine reference(2024);
    for (int i = 0; i < 100; ++i) {
        // Scaling by 2^-32 maps the 32-bit output to [0, 1), with 1 - 2^-32 as the largest value.
        // The result is exact in a double, hence the strict equality.
        const double u = reference() * 0x1p-32;
        EXPECT_EQ(g.uniform01(), u);
    }
    for (int i = 0; i < 100; ++i) {
        const double u = reference() * 0x1p-32;
        // Inverse of the Weibull distribution function with shape 1.5 and scale 2. As u stays
        // below 1, the logarithm's argument cannot reach zero.
        EXPECT_NEAR(g.weibull(1.5, 2.0), 2.0 * std::pow(-std::log(1 - u), 1 / 1.5), 1e-12);
    }
    for (int i = 0; i < 100; ++i) {
        const double u = reference() * 0x1p-32;
        const double s = std::sin(u * M_PI / 2);
        // The range from -1 to 3 has width 4, so sin² of u·π/2 is stretched by 4 and shifted by
        // -1: u = 0.5 gives sin² = 0.5 and the midpoint 1.
        EXPECT_NEAR(g.arcsine(-1, 3), -1 + 4 * s * s, 1e-9);
    }
}

TEST(RandomGenerator, InvalidParametersRaiseAnError)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        // The generator is a parameter, so one instance serves the whole table even after earlier
        // draws have thrown.
        std::function<void(RandomGenerator&)> draw;
    } cases[] = {
        {"uniform inf", [=](RandomGenerator& g) { g.uniform(inf); }},
        {"uniform nan", [=](RandomGenerator& g) { g.uniform(nan); }},
        {"uniformRange inf", [=](RandomGenerator& g) { g.uniformRange(0, inf); }},
        {"uniformRange nan", [=](RandomGenerator& g) { g.uniformRange(nan, 1); }},
        {"exponential negative", [](RandomGenerator& g) { g.exponential(-1); }},
        {"exponential nan", [=](RandomGenerator& g) { g.exponential(nan); }},
        {"weibull shape 0", [](RandomGenerator& g) { g.weibull(0, 1); }},
        {"weibull scale negative", [](RandomGenerator& g) { g.weibull(1, -1); }},
        {"triangular mode outside", [](RandomGenerator& g) { g.triangular(0, 5, 4); }},
        {"triangular nan", [=](RandomGenerator& g) { g.triangular(0, nan, 4); }},
        {"poisson negative", [](RandomGenerator& g) { g.poisson(-0.5); }},
        {"poisson nan", [=](RandomGenerator& g) { g.poisson(nan); }},
        {"poisson inf", [=](RandomGenerator& g) { g.poisson(inf); }},
        {"poisson huge", [](RandomGenerator& g) { g.poisson(1e12); }},
        {"normal negative deviation", [](RandomGenerator& g) { g.normal(0, -1); }},
        {"normal inf mean", [=](RandomGenerator& g) { g.normal(inf, 1); }},
        {"gamma shape 0", [](RandomGenerator& g) { g.gamma(0, 1); }},
        {"gamma scale nan", [=](RandomGenerator& g) { g.gamma(1, nan); }},
        {"beta alpha negative", [](RandomGenerator& g) { g.beta(-1, 1); }},
        {"beta beta 0", [](RandomGenerator& g) { g.beta(1, 0); }},
    };
    RandomGenerator g;
    for (const Case& c : cases) {
        EXPECT_THROW(c.draw(g), ModelFailure) << c.what;
    }
    // arcsine reports bad bounds with std::domain_error and not ModelFailure, so it cannot join
    // the table above.
    EXPECT_THROW(g.arcsine(0, inf), std::domain_error);
    EXPECT_THROW(g.arcsine(nan, 1), std::domain_error);
}

TEST(RandomGenerator, DrawsHaveTheExpectedShape)
{
    RandomGenerator g;
    g.seed(31337);
    // With 4000 draws the standard error of uniform(10)'s mean is 2.887 / sqrt(4000), about 0.046,
    // so its tolerance of 0.3 is over six of them.
    constexpr int N = 4000;
    struct Case {
        const char* what;
        std::function<double()> draw;
        // For distributions without an upper limit, 1e9 merely stands for an open end.
        double lo, hi;        // every draw lies in [lo, hi]
        double mean, meanTol; // loose bounds: many standard errors wide
        // Expected values follow from the parameters: uniform(10) has 10 / sqrt(12) = 2.887, and
        // gamma(2, 3) has mean 2·3 = 6 and deviation 3·sqrt(2) = 4.243.
        double sd, sdTol;
    } cases[] = {
        {"uniform", [&] { return g.uniform(10); }, 0, 10, 5, 0.3, 2.887, 0.2},
        {"uniformRange", [&] { return g.uniformRange(-2, 6); }, -2, 6, 2, 0.25, 2.309, 0.2},
        {"exponential", [&] { return g.exponential(2); }, 0, 1e9, 0.5, 0.05, 0.5, 0.05},
        {"normal", [&] { return g.normal(3, 2); }, -1e9, 1e9, 3, 0.2, 2, 0.15},
        {"poisson", [&] { return g.poisson(4); }, 0, 1e9, 4, 0.2, 2, 0.15},
        {"poisson large", [&] { return g.poisson(400); }, 0, 1e9, 400, 2, 20, 1.5},
        {"gamma", [&] { return g.gamma(2, 3); }, 0, 1e9, 6, 0.4, 4.243, 0.4},
        {"beta", [&] { return g.beta(2, 5); }, 0, 1, 2.0 / 7, 0.02, 0.160, 0.015},
        {"weibull", [&] { return g.weibull(2, 1); }, 0, 1e9, 0.886, 0.03, 0.463, 0.03},
        {"triangular", [&] { return g.triangular(0, 1, 4); }, 0, 4, 5.0 / 3, 0.08, 0.850, 0.06},
        {"arcsine", [&] { return g.arcsine(0, 1); }, 0, 1, 0.5, 0.03, 0.354, 0.02},
    };
    // All cases draw from the same generator in turn, so inserting or reordering one changes the
    // numbers the later ones see.
    for (const Case& c : cases) {
        std::vector<double> xs;
        for (int i = 0; i < N; ++i) {
            const double x = c.draw();
            ASSERT_GE(x, c.lo) << c.what;
            ASSERT_LE(x, c.hi) << c.what;
            xs.push_back(x);
        }
        EXPECT_NEAR(mean(xs), c.mean, c.meanTol) << c.what;
        EXPECT_NEAR(deviation(xs), c.sd, c.sdTol) << c.what;
    }
}

TEST(RandomGenerator, UniformStaysBelowItsUpperEnd)
{
    RandomGenerator g;
    g.seed(1);
    // With a range one ulp wide, a careless draw would round up to hi.
    const double lo = 1.0;
    const double hi = std::nextafter(1.0, 2.0);
    for (int i = 0; i < 2000; ++i) {
        EXPECT_LT(g.uniform(1e-300), 1e-300);
        // No double lies strictly between lo and hi, so the one acceptable result is lo itself.
        const double x = g.uniformRange(lo, hi);
        EXPECT_GE(x, lo);
        EXPECT_LT(x, hi);
    }
}

TEST(RandomGenerator, UniformIntCoversItsWholeRange)
{
    RandomGenerator g;
    g.seed(99);
    int counts[6] = {};
    for (int i = 0; i < 3000; ++i) {
        const uint32_t k = g.uniformInt(5);
        // The upper bound is inclusive, giving six values, 0 to 5. The assertion must come before
        // the increment, as a larger k would index past counts.
        ASSERT_LE(k, 5u);
        ++counts[k];
    }
    // 3000 draws over six values average 500 each with a deviation of about 20, so 100 leaves
    // almost five deviations of room.
    for (int c : counts) EXPECT_NEAR(c, 500, 100);
    for (int i = 0; i < 200; ++i) {
        const int32_t k = g.uniformIntRange(-3, 2);
        EXPECT_GE(k, -3);
        EXPECT_LE(k, 2);
    }
}

} // namespace
