// Traces on Fischer's protocol (K = 10), built by hand as the compiler would
// build it:
// - the reachability search of E<> P(1).cs && P(2).cs (unreachable, so the
//   whole state space is explored), breadth-first with the compact
//   representation, without and with a trace store: seconds, stored states,
//   trace records and bytes per record (the store's blocks and block table
//   per record);
// - the replay of the trace of E<> P(1).cs found depth-first into a symbolic
//   path (the search runs once outside the timing);
// - E<> deadlock breadth-first over the same models (Fischer's protocol has
//   no deadlock, so it also explores everything) against the
//   mutual-exclusion query, both with the local extrapolation the model
//   checker chooses for a deadlock query: seconds and states. That
//   extrapolation keeps far more zones of this model than the lower/upper
//   one (N = 7: 224k stored states against 7.7k), so only N = 6 and 7 run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "fischer_model.h"
#include "model/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/css.h"
#include "verifier/deadlock.h"
#include "verifier/filter_configuration.h"
#include "verifier/job.h"
#include "verifier/passed_waiting_list.h"
#include "verifier/path.h"
#include "verifier/reachability_filter.h"
#include "verifier/trace.h"

namespace {

class BenchJob : public AbstractJob {
public:
    BenchJob() : AbstractJob(ParsedProperty{}) {}
    void tick(SymbolicState*) override {}
};

// Counts the states taken from the waiting list.
class CountingHead : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    static int64_t count;
    static pipeline::Connectable* create(const FilterConfiguration*) { return new CountingHead(); }
    bool put(SymbolicState* state) override
    {
        ++count;
        return sink->put(state);
    }
};
int64_t CountingHead::count = 0;

struct Outcome {
    double seconds = 0;
    int64_t visited = 0;
    int64_t stored = 0;
    bool found = false;
    int32_t goalRecord = -1;
};

// One reachability search of the goal, as the model checker runs it.
// The extrapolation is the one the model checker chooses for the query:
// lower/upper local, or local for a query with the deadlock predicate.
Outcome search(System* system, const ExpressionRef& goal, int32_t order, TraceStore* store,
               bool lowerUpper = true)
{
    base::ref<FilterConfiguration> registry(new FilterConfiguration());
    registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
    registry->setFactory("progress-filter", CountingHead::create);
    registry->alias("extrapolation-filter",
                    lowerUpper ? "lu-local-extrapolation-filter" : "local-extrapolation-filter");
    std::unique_ptr<ReachabilityFilter> reachability(
        registry->createAs<ReachabilityFilter>("reachability-filter"));
    reachability->setProperty(pipeline::keys::STATE_ORDER, &order);
    CSSRef css(new CSS(system, true));
    base::ref<BenchJob> job(new BenchJob());
    job->addExpression(VORN::expression_t(), goal);
    ExtrapolationInfo bounds;
    job->acceptExpressions(bounds);

    PipelineSettings settings;
    settings.reduce = true;
    settings.colourStateSet = css.get();
    settings.system = system;
    settings.traceStore = store;
    settings.expressionInfo = &bounds;
    settings.silent = false;
    settings.extrapolateLU = lowerUpper;
    settings.searchOrder = order;
    setPipelineProperties(*reachability, settings);
    reachability->setProperty(pipeline::keys::STATISTICS, job->statisticsCollector.get());
    StopSink sink(reachability.get(), nullptr);
    reachability->setSink(&sink);
    reachability->setProperty(pipeline::keys::JOB, job.get());
    reachability->setProperty(pipeline::keys::EXPRESSION, goal.get());
    reachability->init();

    CountingHead::count = 0;
    const auto start = std::chrono::steady_clock::now();
    SymbolicState* initial = system->getInitialState();
    if (store != nullptr) initial->stateId = store->add(nullptr, -1);
    Successor element{initial, EMPTY_TRANSITION, {}};
    reachability->put(&element);
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reachability->cleanup();
    outcome.visited = CountingHead::count;
    const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
    outcome.stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
    outcome.found = sink.getHeldState() != nullptr;
    if (outcome.found) outcome.goalRecord = sink.getHeldState()->stateId;
    return outcome;
}

// Arguments: N, then 1 for a trace store.
void BM_FischerMutexTraced(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const bool traced = state.range(1) != 0;
    fischer::Model model = fischer::build(n);
    const ExpressionRef goal = model.bothCritical(1, 2);
    Outcome outcome;
    base::ref<MemoryTraceStore> store;
    for (auto _ : state) {
        store = traced ? new MemoryTraceStore() : nullptr;
        outcome = search(model.system.get(), goal, 0, store.get());
        state.SetIterationTime(outcome.seconds);
    }
    state.counters["stored"] = static_cast<double>(outcome.stored);
    state.counters["visited"] = static_cast<double>(outcome.visited);
    state.counters["found"] = outcome.found ? 1 : 0;
    if (store) {
        const double records = static_cast<double>(store->size());
        state.counters["records"] = records;
        state.counters["bytes_per_record"] = static_cast<double>(store->memoryUsage()) / records;
    }
}
BENCHMARK(BM_FischerMutexTraced)
    ->ArgsProduct({{6, 7, 8, 9}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_RegenerateCriticalTrace(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    fischer::Model model = fischer::build(n);
    const ExpressionRef goal = model.critical(1);
    base::ref<MemoryTraceStore> store(new MemoryTraceStore());
    const Outcome outcome = search(model.system.get(), goal, 1, store.get());
    if (!outcome.found) {
        state.SkipWithError("P(1).cs not reached");
        return;
    }
    FilterConfiguration registry;
    const TraceRef trace = store->getTrace(outcome.goalRecord);
    SymbolicState* initial = model.system->getInitialState();
    bool made = false;
    for (auto _ : state) {
        PathRef path = makePath(registry, initial, *trace, goal.get(), nullptr, nullptr);
        made = static_cast<bool>(path);
        benchmark::DoNotOptimize(path.get());
    }
    initial->release();
    state.counters["steps"] = static_cast<double>(trace->size());
    state.counters["path"] = made ? 1 : 0;
    state.counters["search_s"] = outcome.seconds;
}
BENCHMARK(BM_RegenerateCriticalTrace)->DenseRange(6, 9)->Unit(benchmark::kMicrosecond);

// Arguments: N, then 0 for the mutual-exclusion query and 1 for E<> deadlock,
// both with the local extrapolation that a deadlock query gets.
void BM_DeadlockQuery(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    fischer::Model model = fischer::build(n);
    FilterConfiguration registry;
    const ExpressionRef query = state.range(1) != 0
                                    ? ExpressionRef(new DeadlockExpr(&registry, model.system.get()))
                                    : model.bothCritical(1, 2);
    Outcome outcome;
    for (auto _ : state) {
        outcome = search(model.system.get(), query, 0, nullptr, false);
        state.SetIterationTime(outcome.seconds);
    }
    state.counters["stored"] = static_cast<double>(outcome.stored);
    state.counters["visited"] = static_cast<double>(outcome.visited);
    state.counters["found"] = outcome.found ? 1 : 0;
}
BENCHMARK(BM_DeadlockQuery)
    ->ArgsProduct({{6, 7}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
