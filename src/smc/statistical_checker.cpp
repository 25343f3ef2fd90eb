/*
 * Drives bounded random runs of a model, step by step, and carries the verdict back to the query.
 * StatisticalRun makes a checker and gives it keys; runStatisticalChecker then calls init, makes
 * the start state, puts it and cleans up. For each run, startRun resets the shared flags, and
 * runSteps feeds the same state object into the chain until something ends the run. The chain's
 * elements report through pointers into the checker, set by wire, and the loop reads those flags
 * between steps.
 */
#include "smc/statistical_checker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/transition_step.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

// ---- Final sinks and the progress filter ------------------------------------

void ConcreteQuery::setProperty(const pipeline::Property& property)
{
    if (Expression* const* e = property.get(keys::EXPRESSION)) predicate = ExpressionRef(*e);
}

bool ConcreteQuery::put(ConcreteState* state)
{
    // Any result other than 0 counts as true. On 0 both flags stay as they are, so the run goes
    // on.
    if (predicate->evaluate(state) == 0) return false;
    *runOver = true;
    *satisfied = true;
    return true;
}

void ConcreteValue::setProperty(const pipeline::Property& property)
{
    if (Expression* const* e = property.get(keys::EXPRESSION)) expression = ExpressionRef(*e);
}

void ConcreteValue::reset() noexcept
{
    // With the extremes at the infinities, the first number put becomes both of them: 3.5 is below
    // +infinity and above -infinity.
    current = std::numeric_limits<double>::quiet_NaN();
    min = std::numeric_limits<double>::infinity();
    max = -std::numeric_limits<double>::infinity();
    notANumber = false;
}

bool ConcreteValue::put(ConcreteState* state)
{
    // For a clock the integer result is the clock's index in the valuation. Otherwise the integer
    // is ignored and the value is read from resultRegister, so the evaluation has to come first.
    const int32_t result = expression->evaluate(state);
    double v;
    if (isClock) {
        System* system = state->getSystem();
        v = state->getClockValues().at(*system, static_cast<uint32_t>(result));
    } else {
        v = state->resultRegister;
    }
    current = v;
    if (std::isnan(v)) notANumber = true;
    if (v < min) min = v;
    if (v > max) max = v;
    return true;
}

void ConcreteProgressFilter::setProperty(const pipeline::Property& property)
{
    if (SearchJob* const* j = property.get(keys::JOB)) job = abstractJobOf(*j);
}

bool ConcreteProgressFilter::put(ConcreteState* state)
{
    // Without a job only the tick is left out; the step is still made.
    if (job != nullptr) job->tick(nullptr);
    return sink->put(state);
}

// ---- The frame ---------------------------------------------------------------

StatisticalChecker::StatisticalChecker(pipeline::Sink<ConcreteState>* finalSink, bool delayWatchOn)
    : finalSink(finalSink)
{
    // The collection owns each member as soon as it is added, so a failure
    // further down frees what was made.
    addMember(finalSink);
    progress = addMember(new ConcreteProgressFilter());
    delay = addMember(new ConcreteDelay(delayWatchOn));
    transition = addMember(new ConcreteTrans());
}

StatisticalChecker::StatisticalChecker(pipeline::Sink<ConcreteState>* finalSink,
                                       pipeline::Sink<ConcreteState>* steps)
    : finalSink(finalSink)
{
    addMember(finalSink);
    progress = addMember(new ConcreteProgressFilter());
    // Here delay and transition stay null, which wire, startRun and followDynamicProcesses test
    // before they use them.
    this->steps = addMember(steps);
}

StatisticalChecker::~StatisticalChecker()
{
    // A checker deleted without its clean-up (an exception between init and
    // cleanup) still leaves the System as it found it.
    if (timeClockAdded) {
        // An exception leaving a destructor would end the program, so a failing removal is
        // swallowed.
        try {
            system->removeTimeClock();
        } catch (...) {}
    }
}

void StatisticalChecker::setProperty(const pipeline::Property& property)
{
    if (SearchJob* const* j = property.get(keys::JOB)) {
        job = abstractJobOf(*j);
    } else if (property.is(keys::STOP)) {
        stopRequested = true;
    } else {
        property.take(keys::SYSTEM, system) || property.take(keys::SILENT, silent) ||
            property.take(keys::FEEDBACK, feedback) ||
            property.take(keys::OPTIONTRACE, traceKind) ||
            property.take(keys::HISTOWIDTH, bucketWidth) ||
            property.take(keys::HISTOBARS, bucketCount);
    }
    // Members get even the keys taken above: the progress filter, for one, reads JOB for itself.
    members.setProperty(property);
}

void StatisticalChecker::takeBounds(AbstractJob* newJob)
{
    // Has to run before init, because wire hands these values to the delay step. Of the kinds that
    // are not STEPS, only CLOCK names its own clock, the job's last expression; for the others the
    // null clock stands for "#time".
    bound = newJob->boundValue;
    clockBounded = newJob->boundKind != RunBound::STEPS;
    clock = newJob->boundKind == RunBound::CLOCK ? newJob->getLastExpression() : ExpressionRef();
}

void StatisticalChecker::wire()
{
    // The chain is progress, delay, transition, finalSink, or progress and the supplied steps
    // element, which then has to show states to finalSink itself.
    pipeline::Sink<ConcreteState>* first = steps;
    if (delay != nullptr) {
        first = delay;
        delay->setSink(transition);
        transition->setSink(finalSink);
        delay->setQuery(finalSink);
        delay->setDeadEndFlag(&deadEnd);
        delay->setStopConditionFlag(&stopConditionMet);
        delay->aborted = &aborted;
        transition->aborted = &aborted;
        transition->setStepCount(&stepCount);
        // The transition step gets a pointer to the delay step's own flag, so both work on one
        // cache state.
        transition->setDelayCache(&delay->getCacheValid());
        // Set for every query, so that no query inherits another's mode.
        delay->setFineStepQuery(job != nullptr && job->fineStepQuery);
        if (clockBounded) {
            delay->setBound(clock, bound);
        } else {
            delay->setBound(ExpressionRef(), 0);
        }
        // A cut needs a clock bound, so cutAtBound has no effect on a step-bounded run.
        delay->setCutAtBound(cutAtBound && clockBounded, &boundReached);
        delay->setMoveBoundValue(&moveBoundValue);
        delay->setStepBounded(!clockBounded);
    }
    progress->setSink(first);
    // When silent, states enter at the first step and the progress filter is bypassed, so the job
    // gets no ticks from it.
    head = silent ? first : progress;
}

void StatisticalChecker::init()
{
    if (!system) throw Bug("Statistical checker without a system");
    wire();
    // A "#time" that is there already (brought in by dynamic variables)
    // belongs to the model and stays.
    if (!system->hasTimeClock()) {
        system->addTimeClock();
        // Remembers that this checker added the clock, so that cleanup and the destructor remove
        // only their own.
        timeClockAdded = true;
    }
    try {
        system->resetStatistics();
        // The baseline for followDynamicProcesses: the number of processes the members are about
        // to be initialised for.
        dynamicProcessCount = system->dynamicProcesses.size();
        members.init();
    } catch (...) {
        // Callers do not clean up after a failed init, so the clock added above has to be removed
        // here.
        cleanup();
        throw;
    }
}

void StatisticalChecker::cleanup()
{
    if (timeClockAdded) {
        // Cleared before the removal, so that neither a second cleanup nor the destructor tries to
        // remove the clock again.
        timeClockAdded = false;
        system->removeTimeClock();
    }
    members.cleanup();
}

double StatisticalChecker::boundClockValue(ConcreteState& state)
{
    uint32_t index;
    if (clock) {
        // The clock expression evaluates to an index, not to a time; the value is looked up in the
        // state's valuation below.
        index = static_cast<uint32_t>(clock->evaluate(&state));
    } else {
        index = static_cast<uint32_t>(system->timeClock);
    }
    return state.getClockValues().at(*system, index);
}

void StatisticalChecker::startRun(ConcreteRun* record)
{
    // The aborted flag is not reset here, because it ends the whole query and is read after put by
    // runStatisticalChecker.
    runOver = false;
    satisfied = false;
    deadEnd = false;
    stopConditionMet = false;
    boundReached = false;
    stepCount = 0;
    // Not 0, which is a possible clock value at a move: movedAtBoundValue has to tell "moved at 0"
    // from "no move yet".
    moveBoundValue = std::numeric_limits<double>::quiet_NaN();
    currentRecord = record;
    // Each run is an independent sample: the meta variables live outside
    // the state and would otherwise start where the last run ended.
    system->resetMetaValues();
    if (delay != nullptr) {
        delay->setRunLog(record);
        transition->setRunLog(record);
        // A delay cached in the previous run must not be used for the first step of this one.
        delay->clearDelayCache();
    }
}

StatisticalChecker::StepEnd StatisticalChecker::runSteps(ConcreteState& s, bool stopOnCondition,
                                                         bool watchProcesses)
{
    // Made anew for each run, so the step count and the time mark start at 0.
    ZenoGuard zeno(zenoProgress);
    const double limit = static_cast<double>(bound);
    for (;;) {
        // Tested before each step, so flags set by the last put end the run before another step is
        // made.
        if (runOver || deadEnd || boundReached || (stopOnCondition && stopConditionMet))
            return StepEnd::Over;
        if (!clockBounded) {
            // With a bound of 3, puts are made at counts 0, 1 and 2, and the count of 3 ends the
            // run. A bound of 0 allows no step.
            if (stepCount >= bound) {
                runOver = true;
                return StepEnd::Over;
            }
        } else {
            // A step whose delay carried the clock past the bound is not part
            // of the run, even when its updates set the clock back below it;
            // one that an update set past the bound ends the run after it.
            const double now = boundClockValue(s);
            // With a limit of 10, a delay to 10.4 followed by an update to 0 gives now = 0 but a
            // move value of 10.4, so the run ends. A value of exactly 10 lets it go on.
            if (now > limit || movedAtBoundValue(s) > limit) {
                runOver = true;
                return StepEnd::Over;
            }
            // The guard first looks at the time on its 100001st call, when it must exceed 0.3. If
            // it is 5.0 then, 5.0 becomes the mark, and the next look, 100001 calls later, needs
            // more than 5.3. Step-bounded runs skip this, as their count ends them.
            if (zeno.stalled([now] { return now; })) return StepEnd::Zeno;
        }
        // Comes before the put, so that the transition step is ready for processes that the
        // previous step created or ended.
        if (watchProcesses) followDynamicProcesses();
        head->put(&s);
        // Checked straight after the put, so an abort wins over any flag the same step set to end
        // the run.
        if (aborted) return StepEnd::Aborted;
    }
}

void StatisticalChecker::followDynamicProcesses()
{
    if (transition != nullptr && system->dynamicProcesses.size() != dynamicProcessCount) {
        dynamicProcessCount = system->dynamicProcesses.size();
        transition->init();
    }
}

StatisticalChecker::StepEnd
StatisticalChecker::runRecordedSteps(ConcreteState& s, std::unique_ptr<ConcreteRun>& record,
                                     bool stopOnCondition, bool watchProcesses)
{
    try {
        return runSteps(s, stopOnCondition, watchProcesses);
    } catch (const CannotEvaluateExpression&) {
        if (record != nullptr) {
            // The state in which the evaluation failed becomes the end of the record. Releasing
            // the record then gives it to the job and leaves the caller's pointer null.
            record->setFinalState(s);
            job->setConcreteTrace(record.release());
        }
        throw;
    }
}

double StatisticalChecker::movedAtBoundValue(ConcreteState& s)
{
    return std::isnan(moveBoundValue) ? boundClockValue(s) : moveBoundValue;
}

bool StatisticalChecker::withinBound(ConcreteState& s)
{
    // Step-bounded runs always pass. With a clock bound of 10, a run whose last step moved at 10.5
    // does not count, even if its satisfied flag is set.
    return !clockBounded || movedAtBoundValue(s) <= static_cast<double>(bound) + boundTolerance;
}

void StatisticalChecker::reportZeno()
{
    // Through this flag runStatisticalChecker marks the job as an error, whether or not there is a
    // feedback text to fill.
    aborted = true;
    if (feedback != nullptr) {
        *feedback =
            "Run exceeds " + std::to_string(zenoSteps) + " steps: probably Zeno behavior.\n";
    }
}

bool StatisticalChecker::replacesWitness(ConcreteState& s, const ConcreteRun* witness)
{
    // The 0.0 of a step-bounded run is never compared; such runs are ranked by their number of
    // transitions.
    const double reached = clockBounded ? movedAtBoundValue(s) : 0.0;
    bool replaces;
    if (witness == nullptr)
        replaces = true;
    else if (traceKind != 2)
        replaces = false;
    else if (clockBounded)
        replaces = reached < witnessBoundValue;
    else
        replaces = stepCount < witness->countTransitions();
    // A true answer changes the checker, so the caller has to keep that run as its witness. With
    // 7.2 kept, a run that reached 6.9 replaces it and 6.9 becomes the value to beat; an equal 7.2
    // would not.
    if (replaces) witnessBoundValue = reached;
    return replaces;
}

void StatisticalChecker::reportRunCount(int64_t runs)
{
    if (feedback != nullptr) *feedback = "(" + std::to_string(runs) + " runs) ";
}

void giveStatisticalParameters(StatisticalChecker& checker, const OptionRecord& options,
                               std::string& feedback)
{
    checker.setProperty(keys::DELTAMINUS(options.deltaMinus));
    checker.setProperty(keys::DELTAPLUS(options.deltaPlus));
    checker.setProperty(keys::DELTATIME(options.deltaTime));
    checker.setProperty(keys::ALPHA(options.alpha));
    checker.setProperty(keys::BETA(options.beta));
    checker.setProperty(keys::EPSILON(options.epsilon));
    checker.setProperty(keys::HISTOWIDTH(options.bucketWidth));
    checker.setProperty(keys::HISTOBARS(options.bucketCount));
    checker.setProperty(keys::SMCCOVER(options.smcCover));
    // The checker keeps the address of the text, which therefore has to outlive the checker's use
    // of it.
    checker.setProperty(keys::FEEDBACK(&feedback));
}

ConcreteState* statisticalStartState(System& system, AbstractJob& job)
{
    // The caller owns the returned state; until then the smart pointer frees it when a check below
    // throws.
    std::unique_ptr<ConcreteState> initial(system.getInitialConcreteState());
    if (job.startState == nullptr) return initial.release();
    // The valuation is taken where the invariants of the client's locations
    // hold; a state with no such valuation has no run.
    base::Pooled<SymbolicState> start(job.startState->clone());
    // Works on a clone, so the job's own start state is left as the client gave it.
    if (!system.checkInvariants(start.get(), nullptr, nullptr) || start->federation.isEmpty())
        throw ModelFailure("$State_violates_invariant");
    initial->assign(*start);
    std::vector<double>& values = initial->getClockValues().values;
    const dbm::fed_t& zones = start->federation;
    const uint32_t dim = zones.getDimension();
    std::vector<double> valuation(dim, 0.0);
    zones.getValuation(valuation.data(), dim);
    // The zone and the concrete state may differ in their number of clocks. Only indices that both
    // have are written.
    const size_t n = std::min<size_t>(dim, values.size());
    // A valuation may hold -0, which a state text would show as
    // "-0.000000".
    for (size_t k = 0; k < n; ++k) values[k] = valuation[k] == 0 ? 0.0 : valuation[k];
    // The global time of a run from a given state starts at 0.
    if (system.timeClock >= 0 && static_cast<size_t>(system.timeClock) < values.size())
        values[static_cast<size_t>(system.timeClock)] = 0.0;
    // Checks the invariants once more, now on the single valuation chosen, with the global time
    // already set to 0.
    if (!system.checkInvariants(initial.get(), nullptr, nullptr))
        throw ModelFailure("$State_violates_invariant");
    return initial.release();
}

RunResult runStatisticalChecker(ModelChecker& modelChecker, AbstractJob& job,
                                StatisticalChecker& checker, const SimpleStop& stop,
                                const std::function<ConcreteState*()>& start)
{
    // Outside the try block, because init cleans up after itself when it throws.
    checker.init();
    try {
        std::unique_ptr<ConcreteState> initial;
        if (start) {
            initial.reset(start());
        } else {
            initial.reset(statisticalStartState(*modelChecker.getSystem(), job));
            if (modelChecker.getOptions().smcCover) initial->countEnteredLocations();
        }
        // The checker only borrows the state, which is freed when the block ends, before cleanup.
        checker.put(initial.get());
    } catch (...) {
        checker.cleanup();
        throw;
    }
    checker.cleanup();
    if (checker.wasAborted()) job.setStatus(JS_ERROR);
    RunResult result;
    // The checker sent its verdict to this stop during put, so it must be the sink the checker was
    // connected to.
    result.found = stop.verdict;
    return result;
}

StatisticalRun::StatisticalRun(ModelChecker& modelChecker, AbstractJob& job, const Make& make)
    : modelChecker(modelChecker),
      job(job),
      model(modelChecker.getSystem()),
      stop(std::make_unique<SimpleStop>()),
      made(make(&modelChecker.getFilterConfiguration()))
{
    // The stop is declared before the checker in the class, so it is destroyed after it and the
    // checker's sink pointer stays valid throughout.
    if (!made) throw Bug("No statistical checker");
    made->setSink(stop.get());
    made->setProperty(keys::SYSTEM(model.get()));
    made->setProperty(keys::SILENT(!options().progress));
    made->setProperty(keys::JOB(&job));
}

// Defined here, where SimpleStop is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
StatisticalRun::~StatisticalRun() = default;

const OptionRecord& StatisticalRun::options() const { return modelChecker.getOptions(); }

std::string& StatisticalRun::feedback() const { return modelChecker.getQueryRun().feedbackText(); }

RunResult StatisticalRun::run(const std::function<ConcreteState*()>& start)
{
    made->setProperty(keys::SMCSTRATEGY(modelChecker.getSmcStrategy()));
    // The number of the trace kind, as the key carries it.
    made->setProperty(keys::OPTIONTRACE(static_cast<int32_t>(options().traceKind)));
    return runStatisticalChecker(modelChecker, job, *made, *stop, start);
}
