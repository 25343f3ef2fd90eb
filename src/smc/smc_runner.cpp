/*
 * Starts each kind of statistical query and returns its RunResult. Four of the five kinds pass
 * straight to a free function that takes the model checker and the job. The plain probability
 * query is assembled here: a StatisticalRun makes the checker, takes the keys and then drives it.
 */
#include "smc/mitl_checker.h"
#include "smc/smc_runner.h"

#include <memory>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "smc/comparison_checker.h"
#include "smc/expectation_checker.h"
#include "smc/probability_checker.h"
#include "smc/simulation_checker.h"
#include "verifier/checker/model_checker.h"

namespace keys = pipeline::keys;

RunResult SmcRunner::runProbability(ModelChecker& modelChecker, AbstractJob& job)
{
    StatisticalRun run(modelChecker, job, ProbaChecker::create);
    ExpressionRef predicate = job.getExpression(0);
    const double threshold = job.resultValue;
    // All keys must be set before run.run(), which initialises the checker and puts the start
    // state.
    run.set(keys::EXPRESSION(predicate.get()));
    run.set(keys::PROBABILITY(threshold));
    giveStatisticalParameters(run.checker(), run.options(), run.feedback());
    return run.run();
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
