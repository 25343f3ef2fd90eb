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

#include "support/fischer_model.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "reachability_search.h"
#include "verifier/liveness/deadlock.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

using namespace fischer_search;

namespace {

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
    DefaultFilterConfiguration registry;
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
    DefaultFilterConfiguration registry;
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
