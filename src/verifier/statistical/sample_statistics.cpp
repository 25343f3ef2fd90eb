#include "verifier/statistical/sample_statistics.h"

#include "base/exceptions.h"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Binomial = boost::math::binomial_distribution<double>;

// The relative stretch that keeps the maximum inside the last bucket.
constexpr double widthStretch = 0x1p-52;

// The width of the one bucket of values that are all equal: a bar of unit
// width, narrowed to the value's own decimal scale below 1, so that the
// density plot stays on the scale of the values instead of a spike of
// height 10^15 over a bucket 2^-52 wide.
double zeroSpreadWidth(double value)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude > 0) || magnitude >= 1 || !std::isfinite(magnitude)) return 1;
    // 10^-k as 1 / 10^k: the power is exact, so the width is the double
    // nearest to the decimal one.
    const double digits = -std::floor(std::log10(magnitude));
    const double width = 1 / std::pow(10.0, digits);
    return width > 0 ? width : 1;
}

struct BucketChoice {
    double width;
    // Kept in double: with a tiny requested width the count of the rule
    // exceeds every integer type.
    double count;
};

bool isWhole(double x) { return x == std::floor(x); }

// Integer-valued values: a whole width of at least 1, and one bucket more
// than the whole widths in the range, so that the maximum has a bucket.
BucketChoice integerBuckets(double range, double k)
{
    if (range / k == 0) return {1, 1};
    const double r = std::round(range / k);
    if (r < 1) return {1, std::trunc(range + 1)};
    return {r, std::trunc(range / r + 1)};
}

// Real-valued values split into k widths: a whole maximum gets a bucket of
// its own, otherwise the width grows by one part in 2^52 so that the
// maximum falls into the last of the k buckets.
BucketChoice realBuckets(double range, double max, double k)
{
    const double width = range / k;
    if (isWhole(max)) return {width, k + 1};
    return {width + width * widthStretch, k};
}

BucketChoice chooseBuckets(bool realValued, double range, double max, double valueCount,
                           double requestedCount, double requestedWidth)
{
    // Values that are not finite, or a span beyond the doubles, have no
    // sensible partition: one bucket that spans everything.
    if (!std::isfinite(range)) return {std::numeric_limits<double>::infinity(), 1};

    if (requestedWidth > 0) {
        const double k = std::trunc(range / requestedWidth);
        BucketChoice c;
        if (realValued)
            c = k == 0 ? BucketChoice{requestedWidth, 1} : realBuckets(range, max, k);
        else
            c = k == 0 ? BucketChoice{1, 1} : integerBuckets(range, k);
        if (c.count <= double(SampleStatistics::bucketCountCap)) return c;
        return chooseBuckets(realValued, range, max, valueCount,
                             double(SampleStatistics::bucketCountCap), 0);
    }

    if (!realValued)
        return integerBuckets(range, requestedCount > 0 ? requestedCount
                                                        : std::ceil(std::sqrt(valueCount)));

    BucketChoice c;
    if (requestedCount == 0)
        c = realBuckets(range, max, std::ceil(std::sqrt(valueCount)));
    else if (!isWhole(max))
        c = {range / requestedCount + range / requestedCount * widthStretch, requestedCount};
    else if (requestedCount == 1)
        // One bucket for a whole maximum would otherwise be range / 0 wide.
        c = {range > 0 ? range : zeroSpreadWidth(max), 1};
    else
        c = {range / (requestedCount - 1), requestedCount};
    if (c.width == 0) return {zeroSpreadWidth(max), 1};
    return c;
}

// Adds v to the ascending distinct values unless an equal one is there.
// Not-a-number counts as equal to itself and sorts last, so the set stays
// ordered whatever the values.
void insertDistinct(std::vector<double>& set, double v)
{
    auto same = [v](double e) { return e == v || (std::isnan(e) && std::isnan(v)); };
    if (std::any_of(set.begin(), set.end(), same)) return;
    auto at =
        std::find_if(set.begin(), set.end(), [v](double e) { return std::isnan(e) || v < e; });
    set.insert(at, v);
}

// The p in [0, 1] where a tail probability of the binomial distribution,
// monotone in p, crosses the given probability, found by bisection over
// ln p (the ends lie anywhere down to the least double). below(p) tells
// whether p lies below the crossing; the end of the last bracket returned
// is the one that widens the interval, so it keeps its coverage.
template <typename Below>
double bisectEnd(Below below, bool takeLower)
{
    double lo = std::log(std::numeric_limits<double>::denorm_min());
    double hi = 0;
    if (!below(std::exp(lo))) return takeLower ? 0.0 : std::exp(lo);
    if (below(1.0)) return 1.0;
    for (int i = 0; i < 200 && lo < hi; ++i) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        (below(std::exp(mid)) ? lo : hi) = mid;
    }
    return std::exp(takeLower ? lo : hi);
}

// Boost's inverse of the incomplete beta function gives up, throwing, on the
// smallest tail probabilities the statistical options accept (alpha 1e-99
// at some counts); the end is then found on the tail itself, which Boost
// evaluates without iterating.
double lowerBoundOnP(uint64_t successes, uint64_t trials, double probability)
{
    try {
        return Binomial::find_lower_bound_on_p(double(trials), double(successes), probability,
                                               Binomial::clopper_pearson_exact_interval);
    } catch (const boost::math::evaluation_error&) {
        // P(X >= k) = I_p(k, n - k + 1), increasing in p.
        const double k = double(successes);
        const double n = double(trials);
        return bisectEnd(
            [&](double p) { return boost::math::ibeta(k, n - k + 1, p) < probability; }, true);
    }
}

double upperBoundOnP(uint64_t successes, uint64_t trials, double probability)
{
    try {
        return Binomial::find_upper_bound_on_p(double(trials), double(successes), probability,
                                               Binomial::clopper_pearson_exact_interval);
    } catch (const boost::math::evaluation_error&) {
        // P(X <= k) = 1 - I_p(k + 1, n - k), decreasing in p.
        const double k = double(successes);
        const double n = double(trials);
        return bisectEnd(
            [&](double p) { return boost::math::ibetac(k + 1, n - k, p) > probability; }, false);
    }
}

} // namespace

// The counts and the probability come from the client's query and options.
double binomialLowerBound(uint64_t successes, uint64_t trials, double probability)
{
    return callLibrary([&] { return lowerBoundOnP(successes, trials, probability); });
}

double binomialUpperBound(uint64_t successes, uint64_t trials, double probability)
{
    return callLibrary([&] { return upperBoundOnP(successes, trials, probability); });
}

void SampleStatistics::build(bool isReal, uint64_t requestedCount, std::span<const double> values,
                             uint64_t runs, const std::string& text, double requestedWidth)
{
    if (values.empty()) return;
    const uint64_t n = values.size();
    if (runs < n) throw Bug("SampleStatistics::build: more values than runs");

    const double first = values[0];
    sum = first;
    min = max = first;
    sumOfSquares = first * first;
    distinctValues.assign(1, first);
    runCount = runs;
    incompleteCount = runs - n;
    for (double v : values.subspan(1)) {
        if (v <= min) min = v;
        if (v >= max) max = v;
        sum += v;
        sumOfSquares += v * v;
        if (distinctValues.size() <= 5) insertDistinct(distinctValues, v);
    }
    realValued = isReal;
    mean = sum / double(n);
    sumOfSquaredDeviations = 0;
    for (double v : values) sumOfSquaredDeviations += (v - mean) * (v - mean);
    label = text;

    const BucketChoice choice =
        chooseBuckets(realValued, max - min, max, double(n),
                      double(std::min(requestedCount, bucketCountCap)), requestedWidth);
    bucketWidth = choice.width;
    bucketCount = static_cast<uint64_t>(choice.count);

    buckets.assign(bucketCount, 0);
    const double lastIndex = double(bucketCount - 1);
    for (double v : values) {
        const double q = std::floor((v - min) / bucketWidth);
        // Tested in double: an index past every integer (or not a number)
        // must not reach the conversion.
        uint64_t i = bucketCount - 1;
        if (q < lastIndex) i = q > 0 ? static_cast<uint64_t>(q) : 0;
        ++buckets[i];
    }
    maxBucketCount = *std::max_element(buckets.begin(), buckets.end());
}

double SampleStatistics::meanConfidenceHalfWidth(double alpha) const
{
    const uint64_t n = valueCount();
    if (n < 2) return std::numeric_limits<double>::quiet_NaN();
    const double dn = double(n);
    const boost::math::students_t_distribution<double> t(dn - 1);
    const double quantile = -callLibrary([&] { return boost::math::quantile(t, alpha / 2); });

    double s = 0;
    if (min != max) {
        const double variance = sumOfSquaredDeviations / (dn - 1);
        // What rounding leaves of the variance of nearly equal values is
        // taken as none.
        if (!(1e-15 * dn > variance)) s = std::sqrt(variance);
    }
    return s / std::sqrt(dn) * quantile;
}

template <typename Y>
std::ostream& SampleStatistics::writeBucketPoints(std::ostream& out, Y y) const
{
    out << bucketCount;
    for (uint64_t i = 0; i < bucketCount; ++i) out << ' ' << edge(i) << ' ' << y(buckets[i]);
    return out;
}

// One point per bucket edge, with the number of values left of the edge;
// an unbuilt record has no edges at all.
template <typename Y>
std::ostream& SampleStatistics::writeEdgePoints(std::ostream& out, Y y) const
{
    if (!isBuilt()) return out << 0;
    out << bucketCount + 1;
    uint64_t left = 0;
    for (uint64_t i = 0; i <= bucketCount; ++i) {
        out << ' ' << edge(i) << ' ' << y(left);
        if (i < bucketCount) left += buckets[i];
    }
    return out;
}

std::ostream& SampleStatistics::writeDensityPoints(std::ostream& out) const
{
    return writeBucketPoints(
        out, [this](uint64_t c) { return double(c) / (double(runCount) * bucketWidth); });
}

std::ostream& SampleStatistics::writeProbabilityPoints(std::ostream& out) const
{
    return writeBucketPoints(out, [this](uint64_t c) { return double(c) / double(runCount); });
}

std::ostream& SampleStatistics::writeCountPoints(std::ostream& out) const
{
    return writeBucketPoints(out, [](uint64_t c) { return c; });
}

std::ostream& SampleStatistics::writeCumulativePoints(std::ostream& out) const
{
    return writeEdgePoints(out, [this](uint64_t c) { return double(c) / double(runCount); });
}

std::ostream& SampleStatistics::writeProbabilityLowerPoints(std::ostream& out, double alpha) const
{
    return writeBucketPoints(out, [this, alpha](uint64_t c) {
        return std::clamp(binomialLowerBound(c, runCount, alpha / 2), 0.0, 1.0);
    });
}

std::ostream& SampleStatistics::writeProbabilityUpperPoints(std::ostream& out, double alpha) const
{
    return writeBucketPoints(out, [this, alpha](uint64_t c) {
        return std::clamp(binomialUpperBound(c, runCount, alpha / 2), 0.0, 1.0);
    });
}

std::ostream& SampleStatistics::writeDensityLowerPoints(std::ostream& out, double alpha) const
{
    return writeBucketPoints(out, [this, alpha](uint64_t c) {
        return binomialLowerBound(c, runCount, alpha / 2) / bucketWidth;
    });
}

std::ostream& SampleStatistics::writeDensityUpperPoints(std::ostream& out, double alpha) const
{
    return writeBucketPoints(out, [this, alpha](uint64_t c) {
        return binomialUpperBound(c, runCount, alpha / 2) / bucketWidth;
    });
}

std::ostream& SampleStatistics::writeCumulativeLowerPoints(std::ostream& out, double alpha) const
{
    return writeEdgePoints(
        out, [this, alpha](uint64_t c) { return binomialLowerBound(c, runCount, alpha / 2); });
}

std::ostream& SampleStatistics::writeCumulativeUpperPoints(std::ostream& out, double alpha) const
{
    return writeEdgePoints(
        out, [this, alpha](uint64_t c) { return binomialUpperBound(c, runCount, alpha / 2); });
}
