#include "smc/mitl_checker.h"
#include "smc/smc_runner.h"

#include <memory>
#include <utility>

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "pipeline/keys.h"
#include "smc/comparison_checker.h"
#include "smc/expectation_checker.h"
#include "smc/probability_checker.h"
#include "smc/simulation_checker.h"
#include "verifier/model_checker.h"

namespace keys = pipeline::keys;

namespace {

// Initialises the checker and runs it on the initial concrete state.
// Whatever way the query ends, the state is freed and the checker cleaned up
// (its "#time" clock removed) and deleted. An aborted query (a Zeno run, a
// model-sanity report) is an error of the query whose message is the report
// left in the feedback text.
RunResult runChecker(ModelChecker& modelChecker, AbstractJob& job,
                     std::unique_ptr<StatisticalChecker> checker, const SimpleStop& stop)
{
    System* system = modelChecker.getSystem().get();
    checker->init();
    std::unique_ptr<ConcreteState> initial;
    try {
        initial.reset(system->getInitialConcreteState());
        if (modelChecker.getOptions().smcCover) initial->countEnteredLocations();
        checker->put(initial.get());
    } catch (...) {
        initial.reset();
        checker->cleanup();
        throw;
    }
    initial.reset();
    checker->cleanup();
    if (checker->wasAborted()) job.setStatus(JS_ERROR);
    RunResult result;
    result.found = stop.verdict;
    return result;
}

} // namespace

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
    checker->setProperty(keys::JOB, &job);
    checker->setProperty(keys::EXPRESSION, predicate.get());
    checker->setProperty(keys::PROBABILITY, &threshold);
    checker->setProperty(keys::DELTAMINUS, &options.deltaMinus);
    checker->setProperty(keys::DELTAPLUS, &options.deltaPlus);
    checker->setProperty(keys::DELTATIME, &options.deltaTime);
    checker->setProperty(keys::ALPHA, &options.alpha);
    checker->setProperty(keys::BETA, &options.beta);
    checker->setProperty(keys::EPSILON, &options.epsilon);
    checker->setProperty(keys::HISTOWIDTH, &options.bucketWidth);
    checker->setProperty(keys::HISTOBARS, &options.bucketCount);
    checker->setProperty(keys::SMCCOVER, &options.smcCover);
    checker->setProperty(keys::FEEDBACK, &modelChecker.feedbackText());
    checker->setProperty(keys::SMCSTRATEGY, strategy);
    checker->setProperty(keys::OPTIONTRACE, &options.traceKind);

    return runChecker(modelChecker, job, std::move(checker), stop);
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
