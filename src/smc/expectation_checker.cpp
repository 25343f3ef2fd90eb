#include "smc/expectation_checker.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "modellib/typerelations.h"
#include "verifier/core/keys.h"
#include "smc/probability_rules.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

namespace {

// A value past the largest number, or one that is not a number, leaves no
// mean a client could read: the query's error at the observed expression.
[[noreturn]] void throwOverflow(const VORN::expression_t& observed)
{
    const std::string text = observed.toMessageText();
    const VORN::srcspan_t at = observed.getPosition();
    throw CannotEvaluateExpression("Overflow on observed variable: " + text, at.start, at.end, -1,
                                   text);
}

} // namespace

ProbaEChecker* ProbaEChecker::create(FilterConfiguration*) { return new ProbaEChecker(); }

// The delay step does not watch a predicate: e only cuts delays where it
// becomes non-zero through clock comparisons.
ProbaEChecker::ProbaEChecker() : StatisticalChecker(new ConcreteValue(), false)
{
    value = static_cast<ConcreteValue*>(finalSink);
    // A sample comes from the run up to the bound: a clock's maximum is at
    // most the bound, a counter counts the events up to it.
    cutAtBound = true;
}

ProbaEChecker::ProbaEChecker(pipeline::Sink<ConcreteState>* steps)
    : StatisticalChecker(new ConcreteValue(), steps)
{
    value = static_cast<ConcreteValue*>(finalSink);
}

void ProbaEChecker::setProperty(const pipeline::Property& property)
{
    if (SearchJob* const* j = property.get(keys::JOB)) {
        takeBounds(abstractJobOf(*j));
    } else if (const int32_t* n = property.get(keys::NBRUNS)) {
        nbRuns = *n;
    }
    StatisticalChecker::setProperty(property);
}

void ProbaEChecker::init()
{
    if (job != nullptr) value->isClock = job->clockValued;
    StatisticalChecker::init();
}

bool ProbaEChecker::put(ConcreteState* initial)
{
    if (job == nullptr) throw Bug("Expectation checker without a job");
    bool verdict = true;
    samples.clear();
    runs = 0;
    double sum = 0;
    const bool maximise = job->maximise != 0;

    std::unique_ptr<ConcreteRun> record;
    std::unique_ptr<ConcreteRun> witness;
    while (nbRuns > 0 && !stopRequested) {
        // Only the last run can become the witness, but which run is last
        // is known only when it ends.
        // Every run starts with no instance running: the initial state
        // lists every instance compiled so far as running.
        ConcreteState s(*initial);
        s.resetDynamicProcesses();
        if (traceKind == 1 || traceKind == 2) record = std::make_unique<ConcreteRun>(s);
        startRun(record.get());
        // The initial state's value counts.
        value->reset();
        value->put(&s);
        const StepEnd end = runRecordedSteps(s, record, false, false);
        if (end != StepEnd::Over) {
            if (end == StepEnd::Zeno) reportZeno();
            verdict = false;
            break;
        }

        if (value->notANumber) {
            // Written as an extreme it would read -inf or inf: a wrong mean.
            throwOverflow(job->getSourceExpression(0));
        }
        const double sample = maximise ? value->max : value->min;
        samples.push_back(sample);
        sum += sample;
        if (!std::isfinite(sum)) {
            // A value (or a sum of values) past the largest number leaves
            // no mean or plot that a client could read; the run that
            // reached it can be replayed.
            if (record != nullptr) {
                record->setFinalState(s);
                job->setConcreteTrace(record.release());
            }
            throwOverflow(job->getSourceExpression(0));
        }
        ++runs;
        if (runs == nbRuns) {
            if (record != nullptr) {
                record->setFinalState(s);
                witness = std::move(record);
            }
            job->resultValue = sum / static_cast<double>(runs);
            const VORN::expression_t e = job->getSourceExpression(0);
            job->statistics.build(!VORN::typing::isIntegral(e),
                                  static_cast<uint64_t>(bucketCount < 0 ? 0 : bucketCount), samples,
                                  static_cast<uint64_t>(runs),
                                  (maximise ? "max: " : "min: ") + e.toString(), bucketWidth);
            break;
        }
        record.reset();
    }

    if (!aborted) reportRunCount(runs);
    if (witness) job->setConcreteTrace(witness.release());
    sink->put(&verdict);
    return verdict;
}

RunResult runExpectationQuery(ModelChecker& modelChecker, AbstractJob& job)
{
    const int runCount = job.runCount;
    checkRequestedRuns(runCount);
    StatisticalRun run(modelChecker, job, ProbaEChecker::create);
    const OptionRecord& options = run.options();
    ExpressionRef measured = job.getExpression(0);
    run.set(keys::EXPRESSION(measured.get()));
    run.set(keys::NBRUNS(runCount));
    giveStatisticalParameters(run.checker(), options, run.feedback());
    return run.run();
}
