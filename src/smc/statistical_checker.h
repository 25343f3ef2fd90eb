#pragma once

// What the statistical checkers share. A checker is a compound element that
// receives the initial concrete state once and sends one verdict. It owns a
// short chain that makes one step of a random run at a time (an optional
// progress filter, the delay step, the transition step and a final sink that
// sees every state reached) and drives the runs itself: it copies the
// initial state, feeds the copy into the chain until the run ends, judges the
// outcome and decides whether another run is needed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/concrete_state.h"
#include "model/expression.h"
#include "model/system.h"
#include "pipeline/pipeline.h"

class AbstractJob;
class ConcreteRun;
class ConcreteDelay;
class ConcreteTrans;

// The clock that bounds the runs: null for the global time "#time".
class BoundClock {
public:
    ExpressionRef clock;
};

// Final sink of probability runs: ends the run in the first state where the
// predicate holds.
class ConcreteQuery : public pipeline::Sink<ConcreteState> {
public:
    void setProperty(const pipeline::Property& property) override;
    bool put(ConcreteState* state) override;

    void setFlags(bool* over, bool* holds) noexcept
    {
        runOver = over;
        satisfied = holds;
    }

    bool* runOver = nullptr;
    bool* satisfied = nullptr;
    ExpressionRef predicate;
};

// Final sink of expectation runs: follows the value of an expression (a
// clock's value, or the floating-point result of the evaluation) and its
// extremes over the run.
class ConcreteValue : public pipeline::Sink<ConcreteState> {
public:
    void setProperty(const pipeline::Property& property) override;
    bool put(ConcreteState* state) override;
    void reset() noexcept;

    ExpressionRef expression;
    double current;
    double min;
    double max;
    // A value that was not a number: no extreme holds it (it compares
    // false with all), so the run has no sample.
    bool notANumber = false;
    bool isClock = false;

    ConcreteValue() noexcept { reset(); }
};

// Final sink of unfiltered simulations.
class SMCDummySink : public pipeline::Sink<ConcreteState> {
public:
    bool put(ConcreteState*) override { return true; }
};

// Progress hook in front of the steps: one job tick per step. The job's tick
// takes a symbolic state, which a concrete run has not; it gets none.
class ConcreteProgressFilter : public pipeline::AbstractFilter<ConcreteState, ConcreteState> {
public:
    void setProperty(const pipeline::Property& property) override;
    bool put(ConcreteState* state) override;

private:
    AbstractJob* job = nullptr;
};

// Steps of a run may not go on for ever without time passing: after every
// StatisticalChecker::zenoSteps steps, time must have passed the last mark by
// more than the margin. One guard per run.
class ZenoGuard {
public:
    explicit ZenoGuard(double margin) noexcept : margin(margin) {}

    // Counts one step; now() gives the time, read only once a mark is due.
    // True when the run is Zeno.
    template <typename Now>
    bool stalled(Now&& now);

private:
    double margin;
    double mark = 0;
    uint64_t sinceMark = 0;
};

// The frame of the checkers of bounded random runs: the keys they share, the
// wiring of the chain, the global-time clock, the step loop of one run with
// its bound and Zeno guard, and the feedback texts.
class StatisticalChecker : public pipeline::CompoundFilter<ConcreteState, bool>, public BoundClock {
public:
    // Steps a clock-bounded run may take before time must have advanced by
    // more than zenoProgress, checked again every as many steps.
    static constexpr uint64_t zenoSteps = 100000;
    static constexpr double zenoProgress = 0.3;
    // Added to the bound of a clock-bounded run when judging a satisfying
    // state: 2^-52.
    static constexpr double boundTolerance = 2.220446049250313e-16;

    ~StatisticalChecker() override;

    // Takes the shared keys, then hands every key on to the members.
    void setProperty(const pipeline::Property& property) override;
    // Wires the chain, adds "#time", resets the visit statistics and
    // initialises the members; "#time" is gone again when this throws.
    void init() override;
    // Removes "#time" and cleans the members up; safe to call more than once.
    void cleanup() override;

    // Read by tests and the runner.
    bool wasAborted() const noexcept { return aborted; }
    int64_t getStepCount() const noexcept { return stepCount; }

protected:
    // delayWatchOn: the delay step cuts delays where the final sink's
    // predicate becomes true (probability and comparison checkers).
    StatisticalChecker(pipeline::Sink<ConcreteState>* finalSink, bool delayWatchOn);
    // A chain whose steps are one element the caller supplies (and the
    // checker owns): it receives every state of a run and shows it to the
    // final sink itself. For checking the frame without simulating a model.
    StatisticalChecker(pipeline::Sink<ConcreteState>* finalSink,
                       pipeline::Sink<ConcreteState>* steps);

    // Bound set-up from the job: bound, clockBounded, and the bounding clock
    // (also handed to the delay step).
    void takeBounds(AbstractJob* newJob);

    // The value of the bounding clock in the state.
    double boundClockValue(ConcreteState& state);

    // Per-run reset of the flags and of the steps (the run record may be
    // null).
    void startRun(ConcreteRun* record);

    enum class StepEnd { Over, Aborted, Zeno };
    // The step loop of one run on s: until runOver, deadEnd, boundReached or
    // (with stopOnCondition) stopConditionMet, the bound or the Zeno guard
    // ends it, or a step aborts the query. The transition step is
    // initialised again when the number of dynamic processes changes
    // (watchProcesses).
    StepEnd runSteps(ConcreteState& s, bool stopOnCondition, bool watchProcesses);
    // The transition step is initialised again when the number of dynamic
    // processes changed since the last step.
    void followDynamicProcesses();
    // runSteps on a run being recorded (record may be null): when an
    // expression cannot be evaluated, the record goes to the job before the
    // error goes on, so that the client can replay the run up to that state.
    StepEnd runRecordedSteps(ConcreteState& s, std::unique_ptr<ConcreteRun>& record,
                             bool stopOnCondition, bool watchProcesses);

    // The value of the bounding clock where the run's last step moved: after
    // the step's delay, before the transition's updates, so that an update
    // of the clock does not move the step back within (or out of) the bound.
    // The value in s while the run has made no move (and for steps that do
    // not report where they moved).
    double movedAtBoundValue(ConcreteState& s);
    // Whether a run whose satisfied flag is set counts as satisfying: for a
    // clock-bounded run only when its last step moved within the bound.
    bool withinBound(ConcreteState& s);

    // Zeno run: the feedback text says so and the query is aborted.
    void reportZeno();

    // Whether a run that ends now should be recorded: every run when the
    // shortest trace is asked for (traceKind 2), else only until a witness
    // is kept (traceKind 1).
    bool wantsRecord(const ConcreteRun* witness) const noexcept
    {
        return traceKind == 2 || (traceKind == 1 && witness == nullptr);
    }
    // Whether the satisfying run that ended in s replaces the kept witness:
    // the first always; with the shortest trace asked for, one that ended
    // earlier, by the bounding clock where its last step moved or, for
    // step-bounded runs, in steps. The value of a run it answers true for is
    // kept for the next comparison.
    bool replacesWitness(ConcreteState& s, const ConcreteRun* witness);
    // Normal end: "(n runs) ".
    void reportRunCount(int64_t runs);

    SystemRef system;
    AbstractJob* job = nullptr;
    bool silent = true;
    bool stopRequested = false;
    std::string* feedback = nullptr;
    int32_t traceKind = 0;
    double bucketWidth = 0;
    int32_t bucketCount = 0;
    int32_t bound = 0;
    bool clockBounded = true;

    // Run flags, written by the members through pointers.
    bool aborted = false;
    bool deadEnd = false;
    bool runOver = false;
    bool satisfied = false;
    bool stopConditionMet = false;
    // The delay step ended the run's last delay at the bound.
    bool boundReached = false;
    int64_t stepCount = 0;
    // Written by the delay step at every move (see movedAtBoundValue); not a
    // number before the run's first move.
    double moveBoundValue = 0;
    // The value movedAtBoundValue gave for the kept witness.
    double witnessBoundValue = 0;
    // Set by checkers whose runs must not look past a clock bound: the
    // delay step cuts the delay that would cross it, and the run ends with
    // the state at the bound.
    bool cutAtBound = false;

    // Members (owned by the collection). Either delay and transition steps,
    // or one supplied steps element.
    ConcreteProgressFilter* progress;
    ConcreteDelay* delay = nullptr;
    ConcreteTrans* transition = nullptr;
    pipeline::Sink<ConcreteState>* steps = nullptr;
    pipeline::Sink<ConcreteState>* finalSink;
    // Receives each state of a run: the progress filter, or the first step
    // when silent.
    pipeline::Sink<ConcreteState>* head = nullptr;
    // Record of the current run, or null.
    ConcreteRun* currentRecord = nullptr;

private:
    void wire();

    bool timeClockAdded = false;
    size_t dynamicProcessCount = 0;
};

template <typename Now>
bool ZenoGuard::stalled(Now&& now)
{
    if (++sinceMark <= StatisticalChecker::zenoSteps) return false;
    const double t = now();
    if (t <= mark + margin) return true;
    mark = t;
    sinceMark = 0;
    return false;
}

class AbstractJob;
class FilterConfiguration;
class ModelChecker;
struct OptionRecord;
struct RunResult;
class SimpleStop;

// The statistical parameters of the options, from deltaMinus to the
// feedback text, that the probability, comparison, expectation and MITL
// checkers take alike; each reads those it uses.
void giveStatisticalParameters(StatisticalChecker& checker, const OptionRecord& options,
                               std::string& feedback);

// The state the runs of a query start from: the model's initial concrete
// state or, for a query from a state the client gave, that state's
// locations, values and one clock valuation of its zone where the
// invariants of its locations hold, with the global time at 0
// (ModelFailure "$State_violates_invariant" when there is none). Made
// after init, so that it has room for "#time".
ConcreteState* statisticalStartState(System& system, AbstractJob& job);

// init, put of the start state and cleanup, the way the statistical runner
// drives every checker: the state is freed and "#time" removed on every way
// out; an aborted query (a Zeno run, a model-sanity report) marks the job as
// an error, with the report in the feedback text. The start state is made
// after init: by start when given, else by statisticalStartState, counting
// its entered locations under the option smcCover. Returns the verdict in
// found.
RunResult runStatisticalChecker(ModelChecker& modelChecker, AbstractJob& job,
                                StatisticalChecker& checker, const SimpleStop& stop,
                                const std::function<ConcreteState*()>& start = {});

// The set-up every statistical query shares, as SymbolicSearch serves the
// symbolic ones: the checker the kind's factory makes from the model
// checker's registry, the stop that takes its verdict, and the keys every
// checker takes: the system, the progress switch and the job when it is
// made, the strategy and the trace kind when it runs. The kind gives its
// own keys through set in between; run drives it by runStatisticalChecker.
class StatisticalRun {
public:
    using Make = std::function<StatisticalChecker*(FilterConfiguration*)>;

    StatisticalRun(ModelChecker& modelChecker, AbstractJob& job, const Make& make);
    ~StatisticalRun();
    StatisticalRun(const StatisticalRun&) = delete;
    StatisticalRun& operator=(const StatisticalRun&) = delete;

    void set(const pipeline::Property& property) { made->setProperty(property); }
    StatisticalChecker& checker() const noexcept { return *made; }
    System& system() const noexcept { return *model; }
    const OptionRecord& options() const;
    // The feedback text the checker reports to.
    std::string& feedback() const;

    RunResult run(const std::function<ConcreteState*()>& start = {});

private:
    ModelChecker& modelChecker;
    AbstractJob& job;
    SystemRef model;
    std::unique_ptr<SimpleStop> stop;
    std::unique_ptr<StatisticalChecker> made;
};
