#pragma once

// The way statistical queries (kinds 7 to 15) reach their checkers. The
// checkers come after the verifier in the module order, so the model checker
// only knows this interface; the statistical module implements it and the
// server installs one instance at start-up (InstalledStatisticalRunner).
// Until then a statistical query fails with "Statistical queries are not
// available".
//
// Each run function is called for a statistical query with the model checker
// prepared and the job's formula compiled (its entries, bounds and run counts
// set). It creates the checker, gives it its parameters, runs it and returns
// the checker's verdict in RunResult::found (trace indexes -1). Results go
// into the job; feedback text (Zeno runs, model-sanity reports) is appended
// to the query's feedback text.

#include <memory>

#include "verifier/checker/job.h"

class ModelChecker;

class StatisticalRunner {
public:
    virtual ~StatisticalRunner() = default;

    // Pr[bound]([] p) >= x, Pr[bound](<> p) >= x and their estimates (7 to 10).
    virtual RunResult runProbability(ModelChecker& checker, AbstractJob& job) = 0;
    // Comparison of two probabilities (11).
    virtual RunResult runProbabilityComparison(ModelChecker& checker, AbstractJob& job) = 0;
    // E[bound; N](max: e) and (min: e) (12).
    virtual RunResult runExpectation(ModelChecker& checker, AbstractJob& job) = 0;
    // simulate, with or without an acceptance predicate (13, 14).
    virtual RunResult runSimulation(ModelChecker& checker, AbstractJob& job) = 0;
    // Probability of an MITL formula (15).
    virtual RunResult runMitl(ModelChecker& checker, AbstractJob& job) = 0;
};

// The one runner of the process. It is process-wide, not the model
// checker's, because the server installs it once at start-up and every
// model checker made later reaches it; tests install and uninstall it
// around their statistical queries.
class InstalledStatisticalRunner {
public:
    InstalledStatisticalRunner() = delete;

    // Installs runner in place of the one before (null uninstalls).
    static void install(std::unique_ptr<StatisticalRunner> runner);
    // The installed runner, or null.
    static StatisticalRunner* get();
};
