#pragma once

// The query being checked (AbstractJob), what checking it gives back
// (QueryResult), and the sinks through which searches and checkers hand back
// what they found.

#include <cstdint>
#include <memory>
#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

#include "base/object.h"
#include "base/pooled.h"
#include "dbm/constraints.h"
#include "model/expression.h"
#include "model/extrapolation.h"
#include "modellib/expression.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/property_builder.h"
#include "verifier/core/pipeline_settings.h"
#include "verifier/core/search_job.h"
#include "verifier/core/state_cost.h"
#include "verifier/core/statistics.h"
#include "verifier/core/successor.h"
#include "verifier/statistical/sample_statistics.h"
#include "verifier/statistical/statistical_records.h"
#include "verifier/traces/concrete_run.h"
#include "verifier/traces/trace.h"

class CSS;
class System;
class SymbolicState;
class TraceStore;

enum JobStatus : int32_t {
    JS_NEW = 0,
    JS_RUNNING = 1,
    JS_SATISFIED = 2,
    JS_NOT_SATISFIED = 3,
    JS_MAYBE_SATISFIED = 4,
    JS_MAYBE_NOT_SATISFIED = 5,
    JS_ERROR = 6,
};

// What bounds the runs of a statistical query.
enum class RunBound : int32_t {
    STEPS = 0,
    GLOBAL_TIME = 1,
    CLOCK = 2, // the last compiled part of the query
};

// A compiled part of the query with the formula it came from.
struct ExpressionEntry {
    VORN::expression_t source;
    ExpressionRef compiled;
};

// Elapsed wall-clock time, in single precision like the progress lines that
// show it.
class Stopwatch {
public:
    Stopwatch() noexcept { start(); }
    void start() noexcept;
    // Seconds since the start or the previous lap; restarts from now.
    float lap() noexcept;

private:
    long seconds = 0;
    long microseconds = 0;
};

// One query being checked. The model checker stores the compiled parts of the
// formula in it; the filters and checkers read them and report through it.
// Its status follows the check; the outcome the server writes is the
// QueryResult that ModelChecker::check returns.
class AbstractJob : public SearchJob {
public:
    explicit AbstractJob(const ParsedProperty& property);
    ~AbstractJob() override;
    AbstractJob(const AbstractJob&) = delete;
    AbstractJob& operator=(const AbstractJob&) = delete;

    // Forgets whatever the job cached while it ran (the server's job drops
    // its statistic lookups).
    virtual void onFinished() {}
    virtual void setStatus(JobStatus value) { status = value; }
    // Progress hook, called once per state that enters the exploration.
    void tick(SymbolicState* state) override = 0;
    // Refuses the query; the server's job raises a protocol error with the
    // message. The default raises a ModelFailure with it.
    void fail(const char* message) override;

    PropertyKind getKind() const noexcept override { return kind; }
    size_t getExpressionCount() const noexcept override { return expressions.size(); }
    // The compiled part i; past the end the constant true.
    ExpressionRef getExpression(size_t i) const override;
    VORN::expression_t getSourceExpression(size_t i) const { return expressions.at(i).source; }
    // The last compiled part (the bounding clock of a clock-bounded
    // statistical query) and its formula; Bug when there is none.
    ExpressionRef getLastExpression() const;
    VORN::expression_t getLastSourceExpression() const;
    void addExpression(const VORN::expression_t& source, ExpressionRef compiled);
    // Drops every compiled part (and the simulation series built with them).
    void clearCompiled();
    // Lets every compiled part accept the visitor, in order.
    void acceptExpressions(ExpressionVisitor& visitor) const;

    void setFormula(const VORN::expression_t& expression) { formula = expression; }
    void setTraces(TraceRef first, TraceRef loop);
    // Takes the run; the one held before is destroyed.
    void setConcreteTrace(ConcreteRun* run) { concreteTrace.reset(run); }
    // Takes the state (returned to its pool when replaced or with the job).
    void setStartState(SymbolicState* state);

    void setPolyhedraFilterUsed(int used) noexcept override { polyhedraFilterUsed = used; }
    int isPolyhedraFilterUsed() const noexcept { return polyhedraFilterUsed; }
    DefaultStatisticsCollector* getStatisticsCollector() const noexcept override
    {
        return statisticsCollector.get();
    }

    // A[], E<>, A[]* or E<>*.
    bool isSimpleReachabilityKind() const noexcept { return isSimpleReachability(kind); }
    // One of the statistical kinds, from the probability tests to MITL.
    bool isStatisticalKind() const noexcept { return isStatistical(kind); }

    Stopwatch stopwatch;

    // Statistical results and query bounds.
    double resultValue = 0.0;
    double lowerBound = 0.0;
    double upperBound = 0.0;
    bool clockValued = false;
    RunBound boundKind = RunBound::STEPS;
    RunBound secondBoundKind = RunBound::STEPS;
    int32_t boundValue = 0;
    int32_t runCount = 0; // 0 or less: none given
    int32_t maximise = 0;
    SampleStatistics statistics;
    ComparisonCurve comparisonCurve;
    int32_t secondBoundValue = 0;
    // The path kinds of the two sides of a comparison: boxPath for [], any
    // other value for <>.
    static constexpr int32_t boxPath = static_cast<int32_t>(VORN::nodekind_t::BOX);
    int32_t firstPathKind = 0;
    int32_t secondPathKind = 0;
    int32_t simulationRuns = 0;
    int32_t acceptedRunLimit = 0;
    std::vector<SimulationSeries> simulationSeries;
    ExpressionRef acceptancePredicate;
    bool filtered = false;
    // The observed expressions of a simulate query compute in floating point
    // beyond the linear: the concrete delay steps of the query are fine steps.
    bool fineStepQuery = false;
    uint64_t acceptedRuns = 0;
    uint64_t triedRuns = 0;

    // Diagnostic trace to the deciding state and the loop part of a liveness
    // counter-example; null when none.
    TraceRef trace;
    TraceRef loopTrace;
    // Witness run of a statistical query; null when none.
    std::unique_ptr<ConcreteRun> concreteTrace;
    // Where the query starts instead of the initial state. The job may
    // outlive the model checker whose System pools the state (a refused
    // query releases the checker), so it keeps that System alive until the
    // state is back in its pool.
    base::ref<System> startSystem;
    base::Pooled<SymbolicState> startState;

    int32_t line;
    int32_t index;
    PropertyKind kind;
    VORN::expression_t formula;
    bool hasExpectation;
    double expectedValue;
    uint64_t timeLimit;
    uint64_t memoryLimit;
    int32_t status = JS_NEW;
    base::ref<DefaultStatisticsCollector> statisticsCollector;
    int32_t polyhedraFilterUsed = 0;
    std::vector<ExpressionEntry> expressions;
};

using AbstractJobRef = base::ref<AbstractJob>;

// The job a "verifier:JOB" value carries, for the receivers that need the
// whole of it.
inline AbstractJob* abstractJobOf(SearchJob* job) noexcept
{
    return static_cast<AbstractJob*>(job);
}

// Keeps the goal state a search reaches (taking it from its element) and
// stops the search: sets "verifier:STOP" and "verifier:REACHEDSTATE" on its
// target, the element that runs the search. A null element withdraws the
// goal (a goal whose trace did not hold up). The System of the held state
// must outlive the sink.
class StopSink : public pipeline::Sink<Successor> {
public:
    StopSink(pipeline::Connectable* target, StateCostFunction costFunction)
        : target(target), costFunction(costFunction)
    {}
    StopSink(const StopSink&) = delete;
    StopSink& operator=(const StopSink&) = delete;

    bool put(Successor* successor) override;

    SymbolicState* getHeldState() const noexcept { return heldState.get(); }
    int32_t getHeldCost() const noexcept { return heldCost; }

protected:
    base::Pooled<SymbolicState> heldState;
    int32_t heldCost = 0;
    pipeline::Connectable* target;
    StateCostFunction costFunction;
};

// Keeps the goal state of least cost: never stops the search, and
// publishes its cost bound ("verifier:MINCOST") so that the search prunes
// against it, and the goal held ("verifier:REACHEDSTATE"). Among goals of
// equal cost the first reached stays; a goal it does not keep stays in its
// element. A withdrawn goal withdraws its bound.
class MinCostSink : public StopSink {
public:
    // No goal yet: a cost above every cost a state can have.
    static constexpr int32_t NO_COST = dbm::VALUE_INF;
    MinCostSink(pipeline::Connectable* target, StateCostFunction costFunction);
    bool put(Successor* successor) override;
};

// Takes the pair of trace-store indexes a liveness or leads-to checker
// reports and stops that checker.
class TraceStopSink : public pipeline::Sink<std::pair<int, int>> {
public:
    explicit TraceStopSink(pipeline::Connectable* target) : target(target) {}
    bool put(std::pair<int, int>* value) override;

    std::pair<int, int> pair{-1, -1};
    bool found = false;

private:
    pipeline::Connectable* target;
};

// Takes the verdict of a statistical checker.
class SimpleStop : public pipeline::Sink<bool> {
public:
    bool put(bool* value) override
    {
        verdict = *value;
        return verdict;
    }
    bool verdict = false;
};

// What a query run found: whether a goal (or a witness pair, or the
// checker's verdict) came out, and the trace-store indexes where the
// diagnostic trace ends and where its loop part ends (-1 when none).
struct RunResult {
    bool found = false;
    int32_t traceIndex = -1;
    int32_t loopEndIndex = -1;
    // The goal found holds only in an over-approximation: its trace did not
    // replay exactly and no refinement of the search removed it.
    bool unconfirmed = false;
    // A delay of the states the search judged let time pass with a clock
    // stopped, so that their zones over-approximate what the clocks do.
    bool metStoppedClock = false;
};

// What checking one query gives the server to write: the verdict, the
// result text and the diagnostic trace with the goal it is replayed against.
// The figures of a statistical query (estimate, sample, curve, trajectories,
// witness run) stay in the job, which the statistical checkers fill as they
// run.
struct QueryResult {
    JobStatus verdict = JS_NEW;
    // Sup/inf values, the statistical verdict text and whatever the
    // statistical checkers reported (Zeno runs, model-sanity reports).
    std::string text;
    // Diagnostic trace to the deciding state and the loop part of a
    // liveness counter-example; null when none.
    TraceRef trace;
    TraceRef loopTrace;
    // The compiled goal of an A[], E<>, E[] or A<> query, which the trace
    // is replayed against; null for the other kinds and for a query that
    // failed, whose trace ends in the failing state.
    ExpressionRef goal;
    // What the run of an E[], A<> or --> trace keeps true for ever (p of
    // E[] p, the negation of q of A<> q and of p --> q), which its last
    // state shows; null for the other kinds and for a query that failed.
    ExpressionRef witnessPredicate;
};
