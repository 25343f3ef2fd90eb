/*
 * Estimates the probability that a random run satisfies an MITL formula, by drawing a planned
 * number of runs and counting the successes. ProbaMitl drives each run step by step through the
 * delay and transition steps, and the resulting states reach ConcreteMitlQuery. That sink rewrites
 * the formula over each stretch of time between two states until it becomes true or false, and
 * reports this through two flags shared with the checker. The sink must be restarted with the
 * original formula and a start state before each run. The estimate, its interval, the statistics
 * and a witness run end up in the job.
 */
#include "smc/mitl_checker.h"
#include "smc/probability_rules.h"

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/transition_step.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

namespace {

// A negative bucketCount is passed on as 0, since casting -1 to unsigned would ask for an enormous
// number of buckets.
void buildStatistics(AbstractJob& job, int32_t bucketCount, const std::vector<double>& samples,
                     int64_t runs, double bucketWidth)
{
    job.statistics.build(true, static_cast<uint64_t>(bucketCount < 0 ? 0 : bucketCount), samples,
                         static_cast<uint64_t>(runs), "run duration in time", bucketWidth);
}

} // namespace

// ---- The MITL sink -------------------------------------------------------------

ConcreteMitlQuery::~ConcreteMitlQuery() = default;

// An expression that is not an MITL formula leaves the formula null, which put reports as a Bug.
void ConcreteMitlQuery::setProperty(const pipeline::Property& property)
{
    if (Expression* const* expression = property.get(keys::EXPRESSION))
        formula = MitlRef(dynamic_cast<MitlExpr*>(*expression));
}

// put replaces the formula by what remains of it, so each run has to begin again from the compiled
// one. The start state is copied because the run changes its own state in place.
void ConcreteMitlQuery::startRun(const MitlRef& compiled, const ConcreteState& start)
{
    formula = compiled;
    remember(start);
}

namespace {

// The run's elapsed time in the state.
double globalTime(ConcreteState& state)
{
    const System* system = state.getSystem();
    if (system == nullptr || system->timeClock < 0) throw Bug("MITL run without a global time");
    return state.getClockValues().at(*system, static_cast<uint32_t>(system->timeClock));
}

} // namespace

// Progresses the formula from the remembered state to this one, then remembers this one for the
// next call. The flags are written only once the formula has become constant; until then the run
// goes on.
bool ConcreteMitlQuery::put(ConcreteState* state)
{
    if (!formula || !previous) throw Bug("MITL sink without a formula or a start state");
    seen = true;
    // The times themselves, not the delay between them: interval ends are
    // compared with them (the state after a delay that never ends is at
    // +infinity).
    formula =
        alterator.progress(formula, previous.get(), globalTime(*previous), globalTime(*state));
    if (formula->isTrue()) {
        *satisfiedFlag = true;
        *decidedFlag = true;
    } else if (formula->isFalse()) {
        *satisfiedFlag = false;
        *decidedFlag = true;
    }
    remember(*state);
    return *satisfiedFlag;
}

// Copies the state into the one already held, so that a step normally needs no new state object. A
// full copy is made only for the first state, or when the system or the number of static processes
// differs.
void ConcreteMitlQuery::remember(const ConcreteState& s)
{
    ConcreteState* p = previous.get();
    if (p == nullptr || p->getSystem() != s.getSystem() ||
        p->getStaticProcessCount() != s.getStaticProcessCount()) {
        previous = std::make_unique<ConcreteState>(s);
        return;
    }
    // The slots must exist before the loop below writes locations into them.
    if (p->getDynamicProcessSlots() < s.getDynamicProcessSlots())
        p->reserveDynamicProcesses(s.getDynamicProcessSlots());
    const size_t slots = p->getLocationCount();
    const size_t given = s.getLocationCount();
    // Slots the given state lacks are cleared: with 5 slots here and 3 given, slots 3 and 4 become
    // null instead of keeping processes of an earlier state.
    for (size_t k = 0; k < slots; ++k)
        p->setLocation(static_cast<uint32_t>(k),
                       k < given ? s.getLocation(static_cast<uint32_t>(k)) : nullptr);
    p->getIntValues() = s.getIntValues();
    p->getMetaValues() = s.getMetaValues();
    p->getFPValues() = s.getFPValues();
    p->getClockValues() = s.getClockValues();
    p->resultRegister = s.resultRegister;
    // The table is copied, not shared, because the run goes on changing its own.
    if (const InstanceTable* table = s.getInstances()) {
        if (InstanceTable* own = p->getInstances())
            *own = *table;
        else
            p->setInstances(std::make_unique<InstanceTable>(*table));
    } else {
        p->releaseInstanceTable();
    }
}

// ---- The checker -------------------------------------------------------------------

ProbaMitl* ProbaMitl::create(FilterConfiguration*) { return new ProbaMitl(); }

// epsilon and alpha stay NaN until their properties arrive. The mitl pointer is only a typed view
// of the final sink handed to the base class.
ProbaMitl::ProbaMitl()
    : StatisticalChecker(new ConcreteMitlQuery(), false),
      epsilon(std::numeric_limits<double>::quiet_NaN()),
      alpha(std::numeric_limits<double>::quiet_NaN())
{
    mitl = static_cast<ConcreteMitlQuery*>(finalSink);
    mitl->setFlags(&decided, &satisfied);
}

ProbaMitl::~ProbaMitl() = default;

void ProbaMitl::setProperty(const pipeline::Property& property)
{
    if (SearchJob* const* j = property.get(keys::JOB)) {
        // An MITL run has no time or step bound: the bound fields keep their
        // defaults (global time, bound 0, which never ends a run).
        job = abstractJobOf(*j);
        // The delay step reports the time it let pass here; put needs it to notice steps in which
        // time passed but no process moved.
        delay->setProperty(keys::SMCDELAYVARIABLE(&lastDelay));
        ExpressionRef compiled = job->getExpression(0);
        formula = MitlRef(dynamic_cast<MitlExpr*>(compiled.get()));
    } else if (property.is(keys::EXPRESSION)) {
        // The formula is the MITL sink's alone: the delay step would take
        // it as a predicate to cut its delays at.
        mitl->setProperty(property);
        return;
    } else {
        property.take(keys::EPSILON, epsilon) || property.take(keys::ALPHA, alpha);
    }
    StatisticalChecker::setProperty(property);
}

void ProbaMitl::init()
{
    StatisticalChecker::init();
    // The MITL sink sees each state once, after its transition.
    delay->setQuery(nullptr);
}

// Only id 3 is answered: the number of runs still to do, capped at INT32_MAX because the counters
// are wider than the result.
int ProbaMitl::getStatistic(int id) const
{
    if (id != 3) return 0;
    const int64_t left = plannedRuns - runs;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

bool ProbaMitl::put(ConcreteState* initial)
{
    if (job == nullptr) throw Bug("MITL checker without a job");
    if (!formula) throw Bug("MITL checker without a formula");
    plannedRuns = ::plannedRunCount(alpha, epsilon);
    runs = 0;
    successes = 0;
    satisfactionTimes.clear();
    // Compared after each step to notice that the system's list of dynamic processes has changed.
    size_t dynamicProcesses = system->dynamicProcesses.size();

    bool zeno = false;
    std::unique_ptr<ConcreteRun> witness;
    std::unique_ptr<ConcreteRun> record;
    while (runs < plannedRuns) {
        decided = false;
        record = nullptr;
        ConcreteState w(*initial);
        w.resetDynamicProcesses();
        if (wantsRecord(witness.get())) record = std::make_unique<ConcreteRun>(w);
        startRun(record.get());
        // Comes after resetDynamicProcesses, so that the remembered start state has no running
        // instances either.
        mitl->startRun(formula, w);

        double t = 0;
        ZenoGuard guard(zenoMargin);
        for (;;) {
            if (deadEnd) {
                // The last state lasts for the delay the step left (for
                // ever when it can wait for ever).
                mitl->put(&w);
                break;
            }
            if (decided) break;
            lastDelay = 0;
            // Read before the step: a run decided by a step that lasts from time 3 to 5 is
            // recorded with 3.
            t = boundClockValue(w);
            // Cleared before each step, so that wasSeen afterwards speaks of this step alone.
            mitl->clearSeen();
            try {
                head->put(&w);
                // A fine step in which no process moved let its time pass
                // all the same: the formula must see it, or it would never
                // get past a state that only time leaves.
                if (!mitl->wasSeen() && !aborted && !deadEnd && lastDelay > 0) mitl->put(&w);
            } catch (const CannotEvaluateExpression&) {
                // The client can replay the run up to the failing state.
                if (record != nullptr) {
                    record->setFinalState(w);
                    job->setConcreteTrace(record.release());
                }
                throw;
            }
            if (aborted) break;
            if (guard.stalled([&] { return boundClockValue(w); })) {
                zeno = true;
                break;
            }
            // The transition step is initialised again before the next step whenever the list
            // changed size.
            if (system->dynamicProcesses.size() != dynamicProcesses) {
                dynamicProcesses = system->dynamicProcesses.size();
                transition->init();
            }
        }
        if (zeno) {
            reportZeno();
            record.reset();
            break;
        }
        if (satisfied) {
            constexpr double largest = std::numeric_limits<double>::max();
            // An infinite time is stored as the largest finite number, which keeps the samples
            // finite.
            satisfactionTimes.push_back(t > largest ? largest : t);
            ++successes;
            if (record != nullptr) {
                if (replacesWitness(w, witness.get())) {
                    // The final state must be set before the move, which leaves record empty.
                    record->setFinalState(w);
                    witness = std::move(record);
                }
            }
        }
        record.reset();
        if (aborted) break;
        ++runs;
    }

    // After a Zeno run the job's probability and bounds are left untouched.
    if (!zeno) {
        const double p = static_cast<double>(successes) / static_cast<double>(plannedRuns);
        job->resultValue = p;
        // The interval is clipped to [0, 1]: p = 0.98 with epsilon 0.05 gives 0.93 to 1.
        job->lowerBound = p - epsilon > 0 ? p - epsilon : 0.0;
        job->upperBound = p + epsilon < 1 ? p + epsilon : 1.0;
        if (!satisfactionTimes.empty())
            buildStatistics(*job, bucketCount, satisfactionTimes, plannedRuns, bucketWidth);
        if (!aborted) reportRunCount(runs);
    }
    if (witness) job->setConcreteTrace(witness.release());
    // Tells whether the query ran without being aborted, not whether the formula is likely to
    // hold.
    bool verdict = !aborted;
    sink->put(&verdict);
    return verdict;
}

// ---- The runner ---------------------------------------------------------------------

RunResult runMitlQuery(ModelChecker& modelChecker, AbstractJob& job)
{
    StatisticalRun run(modelChecker, job, ProbaMitl::create);
    const OptionRecord& options = run.options();
    ExpressionRef compiled = job.getExpression(0);
    // This reaches the sink alone; the runs start from the formula that ProbaMitl takes from the
    // job, which replaces it in startRun.
    run.set(keys::EXPRESSION(compiled.get()));
    compiled.reset();
    run.set(keys::PROBABILITY(job.resultValue));
    giveStatisticalParameters(run.checker(), options, run.feedback());
    run.set(keys::SMCLOG(options.smcLog));
    run.set(keys::SMCLOGFILENAME(options.smcLogFileName));
    run.set(keys::MEASUREMITLDEPTH(options.measureMitlDepth));
    return run.run();
}
