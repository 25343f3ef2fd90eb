#pragma once

// The checker of Pr[bound1](path1) >= Pr[bound2](path2). Runs come in pairs,
// one per probability; a pair is concordant when both formulas have the same
// outcome. Two sequential tests run side by side: one on the probability
// that a pair is concordant (high: the two probabilities are
// indistinguishable), one on the ratio of the odds of the first probability
// to those of the second, from the discordant pairs only. With parametric
// comparison on and two equal bounds of the same kind, the comparison is made
// at a series of points of the bound axis and its outcomes form the job's
// comparison curve.

#include <cstdint>
#include <vector>

#include "smc/statistical_checker.h"
#include "verifier/checker/job.h"

class FilterConfiguration;
class ModelChecker;

// The thresholds of the two tests.
struct ComparisonConstants {
    double S; // concordance log-likelihood step of a concordant pair
    double F; // and of a discordant one
    double A; // accept "at least p0 concordant" at or below
    double B; // accept "at most p1 concordant" at or above
    double c; // move of both ratio limits per discordant pair
    double lowerStart;
    double upperStart;

    // ModelFailure with the first parameter that is out of range.
    static ComparisonConstants make(double deltaMinus, double deltaPlus, double alpha, double beta,
                                    double u0, double u1);
};

struct ComparisonPoint {
    enum Decision { Undecided = 0, Different = 1, Indistinguishable = 2, Greater = 3, Smaller = 4 };

    explicit ComparisonPoint(const ComparisonConstants& k) noexcept
        : lowerLimit(k.lowerStart), upperLimit(k.upperStart)
    {}

    // Adds the outcomes of one pair at this point (first, second);
    // true while the point is still undecided.
    bool add(const ComparisonConstants& k, bool first, bool second) noexcept;
    bool decided() const noexcept { return decision >= Indistinguishable; }

    int64_t discordant = 0;
    int64_t firstWins = 0;
    int64_t concordant = 0;
    double lowerLimit;
    double upperLimit;
    double llr = 0;
    int decision = Undecided;
};

// Where the points of a parametric comparison lie: point i (from 1) at
// i * spacing. Capped at maxPoints, then spread evenly over the bound.
struct ComparisonAxis {
    static constexpr double maxPoints = 2000;

    uint64_t count;
    double spacing;

    static ComparisonAxis make(double bound, double bucketWidth, int32_t bucketCount);
};

class ProbaCompareChecker : public StatisticalChecker {
public:
    // The registry is not read; it is taken for the sake of a uniform
    // factory.
    static ProbaCompareChecker* create(FilterConfiguration* registry);

    void setProperty(const pipeline::Property& property) override;
    // Runs the whole query on the initial state; the verdict also goes to the
    // sink.
    bool put(ConcreteState* initial) override;

    int64_t getRuns() const noexcept { return runs; }

protected:
    ProbaCompareChecker();
    // With the steps of a run supplied by the caller (see StatisticalChecker).
    explicit ProbaCompareChecker(pipeline::Sink<ConcreteState>* steps);

    // The final sink, which the supplied steps show every state to.
    ConcreteQuery* query;

private:
    // The bound, bounding clock, predicate and path kind of one side.
    struct Side {
        RunBound boundKind;
        int32_t boundValue;
        ExpressionRef clock;
        ExpressionRef predicate;
        bool box;
    };
    // One run of the side: its outcome (the formula's truth) and the value
    // of its bound at the end (the clock, or the step count). False when the
    // query was aborted.
    bool runSide(ConcreteState& initial, const Side& side, bool& outcome, double& reached);

    bool cmpParam = false;
    double deltaMinus = 0.01;
    double deltaPlus = 0.01;
    double alpha = 0.001;
    double beta = 0.001;
    double u0 = 0.9;
    double u1 = 1.1;
    int64_t runs = 0;
};

// Creates the comparison checker, gives it the options in the order it
// relies on and runs it on the model's initial concrete state (the
// statistical runner's comparison query).
RunResult runComparisonQuery(ModelChecker& modelChecker, AbstractJob& job);
