#pragma once

// The figures a statistical query shows about its per-run values: counts,
// extremes, mean, the first few distinct values, a histogram whose bucket
// width and count follow a fixed rule from the histogram options, the half
// width of the mean's confidence interval, and the point lists of the
// histogram plots with their exact binomial confidence bounds.
//
// A query job holds one record; the checker that ran the query builds it
// once, and the result reply and the plot writers read it.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// Exact (Clopper-Pearson) one-sided confidence bounds of a binomial
// proportion with `successes` out of `trials`: the lower bound is exceeded
// by the true proportion, the upper bound not, each except with the given
// probability. The lower bound is 0 at 0 successes and the upper bound 1 at
// `trials` successes. A two-sided interval at level alpha takes alpha/2 on
// each side. Boost.Math raises std::domain_error for successes above trials
// or a probability outside [0, 1].
double binomialLowerBound(uint64_t successes, uint64_t trials, double probability);
double binomialUpperBound(uint64_t successes, uint64_t trials, double probability);

struct SampleStatistics {
    // The client offers at most this many buckets: a larger requested count
    // is taken as this one, and a requested width that would need more
    // buckets is handled as an automatic width with this count.
    static constexpr uint64_t bucketCountCap = 2000;

    std::string label = "values"; // x-axis label of every plot
    bool realValued = false;
    // One counter per bucket; empty until the record is built.
    std::vector<uint64_t> buckets;
    uint64_t runCount = 0;        // all runs made
    uint64_t incompleteCount = 0; // runs that produced no value
    uint64_t maxBucketCount = 0;
    double min = 0;
    double max = 0;
    // Bucket i holds the values v with floor((v - min) / bucketWidth) = i
    // (the last one also everything beyond); its left edge is
    // min + bucketWidth * i.
    double bucketWidth = 0;
    double sum = 0;
    double sumOfSquares = 0;
    double mean = 0;
    // Sum of (v - mean)^2. sumOfSquares - sum * sum / n cancels to nothing
    // (or below zero) for large values close together, so the variance is
    // taken from this instead.
    double sumOfSquaredDeviations = 0;
    uint64_t bucketCount = 0;
    // Ascending; every distinct value when there are at most five of them,
    // else the first six distinct values met.
    std::vector<double> distinctValues;

    bool isBuilt() const noexcept { return !buckets.empty(); }
    uint64_t valueCount() const noexcept { return runCount - incompleteCount; }

    // Fills the record from the values of the runs that produced one (in
    // run order) out of runCount runs. requestedCount 0 and requestedWidth
    // <= 0 choose the bucket count and width automatically. No values leave
    // the record untouched; values that are not finite (or span more than
    // the doubles) get one bucket of infinite width.
    void build(bool realValued, uint64_t requestedCount, std::span<const double> values,
               uint64_t runCount, const std::string& label, double requestedWidth);

    // Half width of the two-sided Student's t confidence interval of the
    // mean at confidence 1 - alpha; not a number below two values.
    double meanConfidenceHalfWidth(double alpha) const;

    // Point lists of the histogram plots: the number of points, then " x y"
    // for each, written with the stream's own number settings. Proportions
    // are of all runs, including those without a value. The confidence
    // bounds are exact binomial bounds, one-sided at alpha/2 each.
    std::ostream& writeDensityPoints(std::ostream& out) const;
    std::ostream& writeProbabilityPoints(std::ostream& out) const;
    std::ostream& writeCountPoints(std::ostream& out) const;
    std::ostream& writeCumulativePoints(std::ostream& out) const;
    std::ostream& writeProbabilityLowerPoints(std::ostream& out, double alpha) const;
    std::ostream& writeProbabilityUpperPoints(std::ostream& out, double alpha) const;
    std::ostream& writeDensityLowerPoints(std::ostream& out, double alpha) const;
    std::ostream& writeDensityUpperPoints(std::ostream& out, double alpha) const;
    std::ostream& writeCumulativeLowerPoints(std::ostream& out, double alpha) const;
    std::ostream& writeCumulativeUpperPoints(std::ostream& out, double alpha) const;

private:
    // The first edge is min even when the single bucket is infinitely wide.
    double edge(uint64_t i) const noexcept
    {
        return min + (i == 0 ? 0.0 : bucketWidth * static_cast<double>(i));
    }
    template <typename Y>
    std::ostream& writeBucketPoints(std::ostream& out, Y y) const;
    template <typename Y>
    std::ostream& writeEdgePoints(std::ostream& out, Y y) const;
};
