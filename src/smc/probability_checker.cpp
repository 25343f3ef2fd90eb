/*
 * Settles a probability query by simulating random runs from one initial state until a sequential
 * test decides or an estimate is finished. setProperty must have supplied the job and any
 * parameters before put is called. In each round the inherited stepping code drives a run, the
 * query sink reports through the flags runOver and satisfied, and put turns them into a yes or no
 * outcome. Estimates are stored in the job together with their statistics, while the verdict goes
 * to the sink and the caller.
 */
#include "smc/probability_checker.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/probability_rules.h"
#include "verifier/checker/job.h"
#include "verifier/checker/property_builder.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

namespace {

void buildStatistics(AbstractJob& job, bool realValued, int32_t bucketCount,
                     const std::vector<double>& samples, int64_t runs, const std::string& label,
                     double bucketWidth)
{
    // A negative bucket count becomes 0, because a plain conversion to unsigned would turn -1 into
    // 2^64 - 1.
    job.statistics.build(realValued, static_cast<uint64_t>(bucketCount < 0 ? 0 : bucketCount),
                         samples, static_cast<uint64_t>(runs), label, bucketWidth);
}

std::string boundLabel(AbstractJob& job)
{
    if (job.boundKind == RunBound::STEPS) return "run length in steps";
    if (job.boundKind == RunBound::GLOBAL_TIME) return "run duration in time";
    return job.getLastSourceExpression().toString();
}

} // namespace

ProbaChecker* ProbaChecker::create(FilterConfiguration*) { return new ProbaChecker(); }

ProbaChecker::ProbaChecker() : StatisticalChecker(new ConcreteQuery(), true)
{
    query = static_cast<ConcreteQuery*>(finalSink);
    // The query gets the addresses of these two members and reports through them, so it must not
    // be used after this checker is gone.
    query->setFlags(&runOver, &satisfied);
}

ProbaChecker::ProbaChecker(pipeline::Sink<ConcreteState>* steps)
    : StatisticalChecker(new ConcreteQuery(), steps)
{
    // The cast relies on finalSink being the ConcreteQuery just passed to the base class.
    query = static_cast<ConcreteQuery*>(finalSink);
    query->setFlags(&runOver, &satisfied);
}

void ProbaChecker::setProperty(const pipeline::Property& property)
{
    if (SearchJob* const* j = property.get(keys::JOB)) {
        AbstractJob* newJob = abstractJobOf(*j);
        isBox = isBoxProbability(newJob->kind);
        takeBounds(newJob);
        // Expression 1 is read as the side condition for this kind of query only, and only when
        // there is a delay step to receive it.
        if (newJob->kind == PK_PR_DIAMOND && delay != nullptr) {
            // The negated side condition, which ends a run without a hit.
            ExpressionRef stop = newJob->getExpression(1);
            delay->setProperty(keys::SMCSTOPCONDITION(stop.get()));
        }
    } else if (property.take(keys::PROBABILITY, theta)) {
        // A theta of 0 or less selects estimation, a positive one such as 0.9 the sequential test.
        estimating = theta <= 0;
    } else {
        // The chain stops at the first key that matches; its result is not needed.
        property.take(keys::DELTAMINUS, deltaMinus) || property.take(keys::DELTAPLUS, deltaPlus) ||
            property.take(keys::ALPHA, alpha) || property.take(keys::BETA, beta) ||
            property.take(keys::EPSILON, epsilon);
    }
    // The base class gets every property, also those already used above.
    StatisticalChecker::setProperty(property);
}

void ProbaChecker::handWitness(std::unique_ptr<ConcreteRun> witness)
{
    job->setConcreteTrace(witness.release());
}

bool ProbaChecker::put(ConcreteState* initial)
{
    if (job == nullptr) throw Bug("Probability checker without a job");
    // Counts and samples start afresh on each call, while the parameters keep the values last set.
    successes = 0;
    runs = 0;
    samples.clear();
    // Refuses an indifference region outside (0, 1) before any run.
    std::optional<SequentialTest> test;
    // The test exists only when not estimating, which is what makes the dereference in the loop's
    // else branch valid.
    if (!estimating) test.emplace(theta, deltaMinus, deltaPlus, alpha, beta);
    // An estimate without a given run count stops when its interval is
    // narrow enough; parameters that put that out of reach are refused
    // before any run.
    if (estimating && job->runCount <= 0) plannedRunCount(alpha, epsilon);
    checkRequestedRuns(job->runCount);
    // Only the presence of the variable counts, not its value.
    const bool dumpState = std::getenv("KELMIR_DUMP_STATE") != nullptr;

    bool verdict = false;
    std::unique_ptr<ConcreteRun> witness;
    std::unique_ptr<ConcreteRun> record;
    while (!stopRequested) {
        // The record starts from the run's own start state, no instance
        // running, so that its replay spawns into the same slots.
        ConcreteState s(*initial);
        s.resetDynamicProcesses();
        if (wantsRecord(witness.get())) record = std::make_unique<ConcreteRun>(s);
        startRun(record.get());
        // The query sees the start state before any step is taken.
        finalSink->put(&s);
        const StepEnd end = runRecordedSteps(s, record, true, true);
        // A run that ends any other way is not counted. The loop stops with the verdict still
        // false, and no estimate is stored.
        if (end != StepEnd::Over) {
            if (end == StepEnd::Zeno) reportZeno();
            break;
        }

        const bool hit = satisfied && withinBound(s) && !stopConditionMet && !deadEnd;
        if (hit && record != nullptr) {
            if (replacesWitness(s, witness.get())) {
                // The final state has to be set before the move, which leaves record null.
                record->setFinalState(s);
                witness = std::move(record);
            }
        }
        // For a box query a hit is a violation, so the outcome is inverted: hit gives false, no
        // hit gives true. Otherwise the outcome is the hit itself.
        const bool outcome = hit != isBox;
        if (dumpState) {
            std::cerr << (outcome ? '1' : '0') << ' ';
            s.printMasked(std::cerr, nullptr);
            std::cerr << std::endl;
        }
        // Counted before the estimate is examined, so the divisions by runs there have at least 1.
        ++runs;

        if (estimating) {
            if (outcome) ++successes;
            if (hit) {
                // Samples follow hits, not outcomes: there are as many as successes for a diamond
                // query, but runs - successes for a box query.
                samples.push_back(clockBounded ? movedAtBoundValue(s)
                                               : static_cast<double>(stepCount));
            }
            if (estimateFinished(successes, runs, job->runCount, epsilon, alpha)) {
                const ProbabilityInterval interval = clopperPearsonInterval(successes, runs, alpha);
                // With 37 successes in 100 runs the result is 0.37, and the interval is computed
                // from the same two counts.
                job->resultValue = static_cast<double>(successes) / static_cast<double>(runs);
                job->lowerBound = interval.lower;
                job->upperBound = interval.upper;
                buildStatistics(*job, clockBounded, bucketCount, samples, runs, boundLabel(*job),
                                bucketWidth);
                // For an estimate, true means that it was completed and says nothing about how
                // large the probability is.
                verdict = true;
                break;
            }
        } else {
            const SequentialTest::Decision decision = test->add(outcome);
            if (decision != SequentialTest::Undecided) {
                verdict = decision == SequentialTest::Accepted;
                break;
            }
        }
        // Drops a record that was not kept. Otherwise a next run that wants no record would go on
        // writing into this one.
        record.reset();
    }

    if (!aborted) reportRunCount(runs);
    // Done after the loop, so that a witness found earlier reaches the job whichever way the loop
    // ended.
    if (witness) handWitness(std::move(witness));
    sink->put(&verdict);
    return verdict;
}
