#include "smc/mitl_checker.h"
#include "smc/smc_runner.h"

#include <memory>

#include "base/exceptions.h"
#include "pipeline/keys.h"
#include "smc/comparison_checker.h"
#include "smc/expectation_checker.h"
#include "smc/probability_checker.h"
#include "smc/simulation_checker.h"
#include "verifier/checker/model_checker.h"

namespace keys = pipeline::keys;

RunResult SmcRunner::runProbability(ModelChecker& modelChecker, AbstractJob& job)
{
    const OptionRecord& options = modelChecker.getOptions();
    SimpleStop stop;
    std::unique_ptr<ProbaChecker> checker(
        ProbaChecker::create(&modelChecker.getFilterConfiguration()));
    checker->setSink(&stop);

    SystemRef system = modelChecker.getSystem();
    const bool silent = !options.progress;
    ExpressionRef predicate = job.getExpression(0);
    const double threshold = job.resultValue;
    const void* strategy = modelChecker.getSmcStrategy();
    checker->setProperty(keys::SYSTEM, system.get());
    checker->setProperty(keys::SILENT, &silent);
    checker->setProperty(keys::JOB, jobValue(&job));
    checker->setProperty(keys::EXPRESSION, predicate.get());
    checker->setProperty(keys::PROBABILITY, &threshold);
    giveStatisticalParameters(*checker, options, modelChecker.feedbackText());
    checker->setProperty(keys::SMCSTRATEGY, strategy);
    // The number of the trace kind, as the key carries it.
    const int traceKind = static_cast<int>(options.traceKind);
    checker->setProperty(keys::OPTIONTRACE, &traceKind);

    return runStatisticalChecker(modelChecker, job, *checker, stop);
}

RunResult SmcRunner::runProbabilityComparison(ModelChecker& checker, AbstractJob& job)
{
    return runComparisonQuery(checker, job);
}

RunResult SmcRunner::runExpectation(ModelChecker& checker, AbstractJob& job)
{
    return runExpectationQuery(checker, job);
}

RunResult SmcRunner::runSimulation(ModelChecker& checker, AbstractJob& job)
{
    return runSimulationQuery(checker, job);
}

RunResult SmcRunner::runMitl(ModelChecker& checker, AbstractJob& job)
{
    return runMitlQuery(checker, job);
}
