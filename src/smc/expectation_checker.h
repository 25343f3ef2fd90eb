#pragma once

// The checker of E[bound; N](max: e) and E[bound; N](min: e): exactly N
// bounded random runs, each giving the largest (or smallest) value e had in
// any state of the run; the job receives the mean of these values and their
// sample statistics. The half width of the mean's confidence interval is
// derived from the statistics when the result is written.

#include <cstdint>
#include <vector>

#include "smc/statistical_checker.h"
#include "verifier/checker/job.h"

class FilterConfiguration;
class ModelChecker;

class ProbaEChecker : public StatisticalChecker {
public:
    // The registry is not read; it is taken for the sake of a uniform
    // factory.
    static ProbaEChecker* create(FilterConfiguration* registry);

    void setProperty(const pipeline::Property& property) override;
    // Wiring of the frame; the value sink reads a clock when e is one.
    void init() override;
    // Runs the whole query on the initial state; the verdict also goes to the
    // sink.
    bool put(ConcreteState* initial) override;

    int64_t getRuns() const noexcept { return runs; }

protected:
    ProbaEChecker();
    // With the steps of a run supplied by the caller (see StatisticalChecker).
    explicit ProbaEChecker(pipeline::Sink<ConcreteState>* steps);

    // The final sink, which the supplied steps show every state to.
    ConcreteValue* value;

private:
    int64_t nbRuns = 0;
    int64_t runs = 0;
    std::vector<double> samples;
};

// Creates the expectation checker, gives it the job's expression and the
// options in the order it relies on and runs it on the model's initial
// concrete state (the statistical runner's expectation query).
RunResult runExpectationQuery(ModelChecker& modelChecker, AbstractJob& job);
