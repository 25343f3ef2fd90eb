#pragma once

// The checker of the four probability queries over bounded random runs:
// Pr[bound]([] p) >= x and Pr[bound](<> p) >= x decided by a sequential ratio
// test around x, and Pr[bound]([] p), Pr[bound](<> p) estimated with an exact
// confidence interval, from a given number of runs or until the interval is
// narrow enough. One run may be kept as a witness for the client.

#include <cstdint>
#include <memory>
#include <vector>

#include "smc/statistical_checker.h"

class FilterConfiguration;

class ProbaChecker : public StatisticalChecker {
public:
    // The registry is not read; it is taken for the sake of a uniform
    // factory.
    static ProbaChecker* create(FilterConfiguration* registry);

    void setProperty(const pipeline::Property& property) override;
    // Runs the whole query on the initial state; the verdict also goes to the
    // sink.
    bool put(ConcreteState* initial) override;

    int64_t getRuns() const noexcept { return runs; }
    int64_t getSuccesses() const noexcept { return successes; }

protected:
    ProbaChecker();
    // With the steps of a run supplied by the caller (see StatisticalChecker).
    explicit ProbaChecker(pipeline::Sink<ConcreteState>* steps);

    // Hands the kept witness run to the job, which owns it from then on.
    virtual void handWitness(std::unique_ptr<ConcreteRun> witness);

    // The final sink, which the supplied steps show every state to.
    ConcreteQuery* query;

private:
    bool isBox = false;
    bool estimating = true;
    double theta = 0.5;
    double epsilon = 0.1;
    double deltaMinus = 0.01;
    double deltaPlus = 0.01;
    double alpha = 0.001;
    double beta = 0.001;
    int64_t successes = 0;
    int64_t runs = 0;
    // Bound values of the satisfying runs of an estimate.
    std::vector<double> samples;
};
