#pragma once

// The statistical module's side of the model checker: it makes the checker
// a statistical query needs, gives it its parameters in the order the
// checker relies on, runs it on the model's initial concrete state and
// hands back its verdict. The server installs one at start-up
// (InstalledStatisticalRunner).

#include "verifier/checker/statistical_runner.h"

class SmcRunner : public StatisticalRunner {
public:
    RunResult runProbability(ModelChecker& checker, AbstractJob& job) override;
    // Each hands the query to the runner of its checker in this module.
    RunResult runProbabilityComparison(ModelChecker& checker, AbstractJob& job) override;
    RunResult runExpectation(ModelChecker& checker, AbstractJob& job) override;
    RunResult runSimulation(ModelChecker& checker, AbstractJob& job) override;
    RunResult runMitl(ModelChecker& checker, AbstractJob& job) override;
};
