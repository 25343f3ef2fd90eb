// The reachability search on Fischer's protocol (K = 10) for
// E<> P(1).cs && P(2).cs, which is unreachable, so the whole state space is
// explored: breadth-first and depth-first with the compact representation,
// breadth-first with the copying one. Counters: states taken from the
// waiting list ("visited"), stored states, states per second, resident
// memory the finished search holds and bytes per stored state.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "support/fischer_model.h"
#include "reachability_search.h"

using namespace fischer_search;

namespace {

// Arguments: N, the search order (0 breadth-first, 1 depth-first), the
// representation (1 compact, 0 copying). BM_FischerMutexAbstract: the same
// with zones compared up to the lower/upper abstraction.
void fischerMutex(benchmark::State& state, bool abstract)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const int32_t order = static_cast<int32_t>(state.range(1));
    const bool reduce = state.range(2) != 0;
    fischer::Model model = fischer::build(n);
    const ExpressionRef goal = model.bothCritical(1, 2);
    Outcome outcome;
    for (auto _ : state) {
        outcome = search(model.system.get(), goal, order, nullptr, true, reduce, abstract);
        state.SetIterationTime(outcome.seconds);
    }
    state.counters["visited"] = static_cast<double>(outcome.visited);
    state.counters["stored"] = static_cast<double>(outcome.stored);
    state.counters["found"] = outcome.found ? 1 : 0;
    state.counters["states/s"] = static_cast<double>(outcome.visited) / outcome.seconds;
    state.counters["residentKiB"] = static_cast<double>(outcome.residentGrowth);
    state.counters["bytes/stored"] =
        1024.0 * static_cast<double>(outcome.residentGrowth) / static_cast<double>(outcome.stored);
}
void BM_FischerMutex(benchmark::State& state) { fischerMutex(state, false); }
void BM_FischerMutexAbstract(benchmark::State& state) { fischerMutex(state, true); }
BENCHMARK(BM_FischerMutex)
    ->ArgsProduct({{6, 7, 8, 9, 10, 11, 12}, {0}, {1}})
    ->ArgsProduct({{6, 7, 8, 9}, {1}, {1}})
    ->ArgsProduct({{6, 7, 8, 9}, {0}, {0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FischerMutexAbstract)
    ->ArgsProduct({{6, 7, 8, 9, 10, 11, 12}, {0}, {1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
