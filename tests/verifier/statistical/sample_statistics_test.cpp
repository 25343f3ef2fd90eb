/*
 * Builds statistics records from short literal value lists and checks what comes out against
 * figures worked out by hand or taken from reference values. Most tests go through one helper that
 * calls build and returns the record; the fields are then compared directly, or the point lists
 * the record writes are captured as text and compared. The cases follow a record from its
 * histogram and summary fields, through the half width of the mean's confidence interval, to the
 * lists of densities, proportions and cumulative proportions with their bounds. Records without
 * values are covered too, since the writers and the half width must answer for them as well.
 */
#include "verifier/statistical/sample_statistics.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The gap between 1 and the next double, so 1 + eps is the smallest double above 1. Expected
// widths carry this factor where the maximum is not whole: {0.5, 1.5, 2.5, 3.5} in two buckets of
// exactly 1.5 would put 3.5 at index 3 / 1.5 = 2, past the last bucket, while the slightly wider
// bucket keeps it at index 1.
constexpr double eps = 0x1p-52;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A run count of 0 stands for one run per value, so only tests about runs without a value need to
// pass one. The arguments are in a different order from build's, which takes the requested count
// before the values and the width last.
SampleStatistics built(bool realValued, std::vector<double> values, uint64_t runCount = 0,
                       uint64_t requestedCount = 0, double requestedWidth = 0)
{
    SampleStatistics s;
    s.build(realValued, requestedCount, values, runCount ? runCount : values.size(), "x",
            requestedWidth);
    return s;
}

// Both ends are included: range(0, 9) holds ten values, which matters for the square root in the
// automatic bucket count.
std::vector<double> range(int from, int to)
{
    std::vector<double> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// The invariants every built record keeps, whatever its values.
void expectConsistent(const SampleStatistics& s, uint64_t valueCount)
{
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(s.isBuilt());
    EXPECT_EQ(s.bucketCount, s.buckets.size());
    // The type of the initial value is the type of the sum, so it has to be uint64_t; a plain 0
    // would add up in int.
    EXPECT_EQ(std::accumulate(s.buckets.begin(), s.buckets.end(), uint64_t(0)), valueCount);
    EXPECT_EQ(s.maxBucketCount, *std::max_element(s.buckets.begin(), s.buckets.end()));
    EXPECT_EQ(s.valueCount(), valueCount);
    // An infinite width passes as well, as the records built from values that are not finite need.
    EXPECT_GT(s.bucketWidth, 0);
}

// A requested count or width of 0 means that none is asked for. The expected buckets also fix the
// bucket count, through their size.
struct BucketCase {
    const char* name;
    bool realValued;
    uint64_t requestedCount;
    double requestedWidth;
    std::vector<double> values;
    double width;
    std::vector<uint64_t> buckets;
};

TEST(SampleStatisticsBuild, BucketWidthAndCountRule)
{
    // Integer widths are whole: range(0, 9) has ten values, k = 4 and width round(2.25) = 2, and 9
    // then lands at index 4, giving five buckets rather than four. Ten buckets asked over a range
    // of 2 would round 0.2 to width 0, so 1 is used. For reals a whole maximum starts a bucket of
    // its own: five buckets over 0..4 have width 4 / 4 = 1.
    const BucketCase cases[] = {
        {"integers, all equal", false, 0, 0, {3, 3, 3}, 1, {3}},
        {"integers 0..9: k 4, width round(9/4)", false, 0, 0, range(0, 9), 2, {2, 2, 2, 2, 2}},
        {"integers, width 3 asked", false, 0, 3, range(0, 9), 3, {3, 3, 3, 1}},
        {"integers, width above the range", false, 0, 10, {2, 5}, 1, {2}},
        {"integers, 2 buckets asked: 5/2 rounds away from zero",
         false,
         2,
         0,
         range(0, 5),
         3,
         {3, 3}},
        {"integers, range below half the count", false, 10, 0, {0, 1, 2}, 1, {1, 1, 1}},
        {"integers, tiny width asked: count, not k, is what counts", false, 0, 1e-12,
         range(0, 1000), 1, std::vector<uint64_t>(1001, 1)},
        {"reals, automatic, max not whole",
         true,
         0,
         0,
         {0.5, 1.5, 2.5, 3.5},
         1.5 * (1 + eps),
         {2, 2}},
        {"reals, automatic, whole max", true, 0, 0, {0, 2, 4}, 2, {1, 1, 1}},
        {"reals, automatic, all equal", true, 0, 0, {1.5, 1.5}, 1, {2}},
        {"reals, automatic, all equal and whole", true, 0, 0, {8, 8, 8}, 1, {3}},
        {"reals, automatic, all equal below 1", true, 0, 0, {0.003, 0.003}, 0.001, {2}},
        {"reals, automatic, all zero", true, 0, 0, {0, 0}, 1, {2}},
        {"reals, width above the range", true, 0, 10, {1, 5}, 10, {2}},
        {"reals, width asked, whole max", true, 0, 1, range(0, 4), 1, {1, 1, 1, 1, 1}},
        {"reals, width asked", true, 0, 0.5, {0.5, 1, 2.5}, 0.5 * (1 + eps), {2, 0, 0, 1}},
        {"reals, count asked, whole max", true, 5, 0, range(0, 4), 1, {1, 1, 1, 1, 1}},
        {"reals, count asked", true, 2, 0, {0.5, 1, 2.5}, 1 + eps, {2, 1}},
        {"reals, count asked, all equal and whole", true, 4, 0, {2, 2}, 1, {2}},
        {"reals, count asked, all equal", true, 4, 0, {2.5, 2.5}, 1, {2}},
        {"reals, one bucket, whole max", true, 1, 0, {0, 1, 3}, 3, {3}},
        {"reals, one bucket, all equal and whole", true, 1, 0, {3, 3}, 1, {2}},
        {"reals, one bucket", true, 1, 0, {0.5, 1.5}, 1 + eps, {2}},
        {"not finite: one bucket spanning all", true, 0, 0, {1, inf, 2}, inf, {3}},
        {"not a number: one bucket spanning all", true, 0, 0.5, {nan, 1, 4}, inf, {3}},
        {"span beyond the doubles", false, 0, 0, {-1e308, 1e308}, inf, {2}},
    };
    for (const BucketCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleStatistics s =
            built(c.realValued, c.values, 0, c.requestedCount, c.requestedWidth);
        // Compared exactly, not within a tolerance, because the factor 1 + eps is part of what is
        // expected.
        EXPECT_EQ(s.bucketWidth, c.width);
        EXPECT_EQ(s.buckets, c.buckets);
        expectConsistent(s, c.values.size());
    }
}

// A requested width may ask for more buckets than any integer holds: such
// a request is built as an automatic width with the client's largest
// count. For integers that rule itself may end one or two buckets above it.
TEST(SampleStatisticsBuild, WidthThatAsksForTooManyBucketsFallsBackToTheCap)
{
    // The quotient 3998 / 1e-300 is far beyond 64 bits. With 2000 buckets and a whole maximum the
    // width is 3998 / 1999 = 2, so 0 and 1 share the first bucket and 3998 starts the last.
    const SampleStatistics reals = built(true, {0, 1, 3998}, 0, 0, 1e-300);
    EXPECT_EQ(reals.bucketCount, 2000u);
    EXPECT_EQ(reals.bucketWidth, 2);
    EXPECT_EQ(reals.buckets.front(), 2u);
    EXPECT_EQ(reals.buckets.back(), 1u);
    expectConsistent(reals, 3);

    // Width 0.5 would take two million buckets. The width becomes 1e6 / 2000 = 500, and the
    // maximum lands at index 2000, which makes 2001 buckets.
    const SampleStatistics integers = built(false, {0, 1e6}, 0, 0, 0.5);
    EXPECT_EQ(integers.bucketWidth, 500);
    EXPECT_EQ(integers.bucketCount, 2001u);
    expectConsistent(integers, 2);

    // Five thousand million does not fit in 32 bits, so a count narrowed before it is capped would
    // show up here.
    const SampleStatistics asked = built(true, {0.5, 7.25}, 0, 5'000'000'000ull, 0);
    EXPECT_EQ(asked.bucketCount, 2000u);
    expectConsistent(asked, 2);
}

TEST(SampleStatisticsBuild, AutomaticCountGrowsWithTheRootOfTheValues)
{
    // The range is 9999 * 0.37 and the root of 10000 is 100, so a bucket spans 99.99 steps of
    // 0.37. Bucket j therefore starts at value 100 * j, and each holds exactly 100 values.
    std::vector<double> values;
    for (int i = 0; i < 10000; ++i) values.push_back(i * 0.37 + 0.1);
    const SampleStatistics s = built(true, values);
    EXPECT_EQ(s.bucketCount, 100u);
    expectConsistent(s, values.size());
    for (uint64_t c : s.buckets) EXPECT_EQ(c, 100u);
}

TEST(SampleStatisticsBuild, SummaryFields)
{
    SampleStatistics s;
    // Multiples of one half are exact in binary, so the sums can be compared for equality. Eight
    // values from 12 runs leave 4 incomplete, and the mean divides by the 8 values, not by the
    // runs.
    const std::vector<double> values = {4, -1, 7, -1, 2.5, 9, 3, 8};
    s.build(true, 0, values, 12, "max: x", 0);
    EXPECT_EQ(s.label, "max: x");
    EXPECT_TRUE(s.realValued);
    EXPECT_EQ(s.runCount, 12u);
    EXPECT_EQ(s.incompleteCount, 4u);
    EXPECT_EQ(s.min, -1);
    EXPECT_EQ(s.max, 9);
    EXPECT_EQ(s.sum, 31.5);
    EXPECT_EQ(s.sumOfSquares, 16 + 1 + 49 + 1 + 6.25 + 81 + 9 + 64);
    EXPECT_EQ(s.mean, 31.5 / 8);
    // The first six distinct values in run order, ascending; 8 comes later.
    EXPECT_EQ(s.distinctValues, (std::vector<double>{-1, 2.5, 3, 4, 7, 9}));

    // Repeated values take up none of the six places.
    EXPECT_EQ(built(false, {5, 1, 5, 3, 2, 4, 1}).distinctValues,
              (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(built(false, {3, 3, 3}).distinctValues, (std::vector<double>{3}));
    // Two NaNs count as one distinct value although NaN does not equal itself. For the same reason
    // only the size is checked, as comparing the vectors would fail.
    EXPECT_EQ(built(true, {2, nan, 1, nan}).distinctValues.size(), 3u);
}

TEST(SampleStatisticsBuild, NoValuesLeaveTheRecordAsItWas)
{
    SampleStatistics fresh;
    // Neither the label nor the 20 runs may be stored when there are no values.
    fresh.build(true, 0, {}, 20, "ignored", 0);
    EXPECT_FALSE(fresh.isBuilt());
    EXPECT_EQ(fresh.label, "values");
    EXPECT_EQ(fresh.runCount, 0u);

    SampleStatistics s = built(false, {1, 2, 3}, 5);
    s.build(true, 0, {}, 20, "ignored", 0);
    EXPECT_EQ(s.label, "x");
    EXPECT_EQ(s.runCount, 5u);
    EXPECT_EQ(s.buckets, (std::vector<uint64_t>{1, 1, 1}));
}

TEST(SampleStatisticsBuild, MoreValuesThanRunsIsAnInternalError)
{
    SampleStatistics s;
    // A run gives at most one value, so three values from two runs would leave a negative number
    // of incomplete runs.
    const std::vector<double> values = {1, 2, 3};
    EXPECT_THROW(s.build(true, 0, values, 2, "x", 0), Bug);
}

// The expected figure is the t quantile at 1 - alpha / 2 times the standard error. For {1, 2, 6}
// the squared deviations from 3 add up to 14, the variance is 7, and 4.3027 * sqrt(7 / 3) =
// 6.5724.
struct HalfWidthCase {
    const char* name;
    std::vector<double> values;
    uint64_t runCount;
    double alpha;
    double expected;
};

// Reference figures from tests/verifier/statistical/reference_values.py (Student's t by its
// closed form for whole degrees of freedom).
TEST(SampleStatisticsHalfWidth, StudentsT)
{
    // The squares are near 1e18, where neighbouring doubles are 128 apart, yet the squared
    // deviations add up to only 2.5.
    std::vector<double> alternating;
    for (int i = 0; i < 10; ++i) alternating.push_back(1e9 + i % 2);
    std::vector<double> nearlyEqual(9, 1234.567);
    nearlyEqual.push_back(1234.567 + 1e-7);

    const HalfWidthCase cases[] = {
        {"{1, 2, 6}", {1, 2, 6}, 3, 0.05, 6.5724106077284237},
        {"{1, 2, 6} at 0.01", {1, 2, 6}, 3, 0.01, 15.160448409591915},
        {"runs without value do not count", {1, 2, 6}, 10, 0.05, 6.5724106077284237},
        {"one degree of freedom", {1, 3}, 2, 0.05, 12.706204736174676},
        {"0..999", range(0, 999), 1000, 0.05, 17.922599314118322},
        // Summing squares of such values cancels to nothing.
        {"large values close together", alternating, 10, 0.05, 0.3770261937997007},
        {"equal values", {5, 5}, 2, 0.05, 0},
        {"variance below rounding", nearlyEqual, 10, 0.05, 0},
        {"alpha 1: median quantile", {1, 2, 6}, 3, 1, 0},
    };
    for (const HalfWidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleStatistics s = built(true, c.values, c.runCount);
        // The tolerance is relative, so an expected 0 must be met exactly.
        EXPECT_NEAR(s.meanConfidenceHalfWidth(c.alpha), c.expected, 1e-11 * c.expected);
    }
    // One value leaves no degree of freedom, however many runs there were, and a record never
    // built has no values at all.
    EXPECT_TRUE(std::isnan(built(true, {7}, 4).meanConfidenceHalfWidth(0.05)));
    EXPECT_TRUE(std::isnan(SampleStatistics().meanConfidenceHalfWidth(0.05)));
}

std::string text(const SampleStatistics& s,
                 std::ostream& (SampleStatistics::*write)(std::ostream&) const)
{
    std::ostringstream out;
    // Fifteen digits print 0.1 as 0.1; seventeen would show its binary rounding and break the
    // comparison of texts.
    out << std::setprecision(15);
    (s.*write)(out);
    return out.str();
}

// Values {0, 2, 4} out of 5 runs: three buckets of width 2 holding one value
// each; proportions are of all 5 runs, so the cumulative list ends at 3/5.
TEST(SampleStatisticsPoints, HistogramLists)
{
    // A list is its number of points followed by x and y pairs. Density is count / (runs * width),
    // here 1 / (5 * 2) = 0.1. The cumulative list has one point more than there are buckets, since
    // it also gives the end of the last one.
    const SampleStatistics s = built(true, {0, 2, 4}, 5);
    EXPECT_EQ(text(s, &SampleStatistics::writeDensityPoints), "3 0 0.1 2 0.1 4 0.1");
    EXPECT_EQ(text(s, &SampleStatistics::writeProbabilityPoints), "3 0 0.2 2 0.2 4 0.2");
    EXPECT_EQ(text(s, &SampleStatistics::writeCountPoints), "3 0 1 2 1 4 1");
    EXPECT_EQ(text(s, &SampleStatistics::writeCumulativePoints), "4 0 0 2 0.2 4 0.4 6 0.6");

    // Width 3 from 1 gives counts 3, 3 and 1, so the densities are 3 / 30, 3 / 30 and 1 / 30.
    const SampleStatistics seven = built(true, {1, 2, 3, 4, 5, 6, 7}, 10, 0, 3);
    EXPECT_EQ(text(seven, &SampleStatistics::writeDensityPoints),
              "3 1 0.1 4 0.1 7 0.0333333333333333");

    SampleStatistics none;
    EXPECT_EQ(text(none, &SampleStatistics::writeDensityPoints), "0");
    EXPECT_EQ(text(none, &SampleStatistics::writeCumulativePoints), "0");
}

std::vector<double> numbers(const std::string& list)
{
    std::istringstream in(list);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

void expectPoints(const std::string& list, const std::vector<double>& xs,
                  const std::vector<double>& ys)
{
    SCOPED_TRACE(list);
    const std::vector<double> v = numbers(list);
    // This has to stop the helper, as the loop below indexes v by the size of xs.
    ASSERT_EQ(v.size(), 1 + 2 * xs.size());
    EXPECT_EQ(v[0], double(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(v[1 + 2 * i], xs[i]);
        // The absolute part leaves room for rounding where the expected value is 0 and the
        // relative part vanishes.
        EXPECT_NEAR(v[2 + 2 * i], ys[i], 1e-13 + 1e-12 * ys[i]);
    }
}

std::string bounds(const SampleStatistics& s,
                   std::ostream& (SampleStatistics::*write)(std::ostream&, double) const,
                   double alpha)
{
    std::ostringstream out;
    // Seventeen digits bring a double back unchanged, so printing adds no error to the bounds.
    out << std::setprecision(17);
    (s.*write)(out, alpha);
    return out.str();
}

// Exact bounds of c out of T = 5 at 0.025 per side (reference_values.py),
// every count alike: one value out of five has lower bound 0.00505, not the
// 0.0102 a bound at the full 0.05 would give.
TEST(SampleStatisticsPoints, ConfidenceBoundLists)
{
    const SampleStatistics s = built(true, {0, 2, 4}, 5);
    // The digit is the count c. Swapping successes and failures ties the bounds together: L3 is 1
    // - U2 and L2 is 1 - U3.
    const double L1 = 0.0050507633794680566, U1 = 0.71641793611808946;
    const double L2 = 0.052744950526316899, U2 = 0.85336720036532687;
    const double L3 = 0.14663279963467313, U3 = 0.94725504947368311;
    const double U0 = 0.5218237501049815;
    const std::vector<double> bucketEdges = {0, 2, 4}, edges = {0, 2, 4, 6};
    using S = SampleStatistics;

    expectPoints(bounds(s, &S::writeProbabilityLowerPoints, 0.05), bucketEdges, {L1, L1, L1});
    expectPoints(bounds(s, &S::writeProbabilityUpperPoints, 0.05), bucketEdges, {U1, U1, U1});
    // Density bounds are the proportion bounds divided by the bucket width, 2.
    expectPoints(bounds(s, &S::writeDensityLowerPoints, 0.05), bucketEdges,
                 {L1 / 2, L1 / 2, L1 / 2});
    expectPoints(bounds(s, &S::writeDensityUpperPoints, 0.05), bucketEdges,
                 {U1 / 2, U1 / 2, U1 / 2});
    // The counts up to the edges are 0, 1, 2 and 3. Even with no run below the first edge the
    // upper bound there is U0 = 1 - 0.025^(1/5), not 0.
    expectPoints(bounds(s, &S::writeCumulativeLowerPoints, 0.05), edges, {0, L1, L2, L3});
    expectPoints(bounds(s, &S::writeCumulativeUpperPoints, 0.05), edges, {U0, U1, U2, U3});

    // Every run in one bucket: its upper bound is 1, its lower bound one-sided
    // at 0.025 all the same (0.025^(1/3)).
    const SampleStatistics all = built(false, {3, 3, 3});
    expectPoints(bounds(all, &S::writeProbabilityUpperPoints, 0.05), {3}, {1});
    expectPoints(bounds(all, &S::writeProbabilityLowerPoints, 0.05), {3}, {0.29240177382128663});
    // At 3 none of the three runs lies below, giving 1 - 0.025^(1/3); at 4 all three do, giving 1.
    expectPoints(bounds(all, &S::writeCumulativeUpperPoints, 0.05), {3, 4},
                 {0.70759822617871337, 1});
}

} // namespace
