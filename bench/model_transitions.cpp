// Interning transitions: hits (an equal array at another address, as a
// filter's scratch buffer hands it over) and misses (a new array copied into
// the table), for transitions of 1 to 4 edges among 10^3 to 10^5 distinct
// ones. The "allocs" counter is the number of allocations per intern.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "model/transitions.h"

#define KELMIR_BENCH_COUNT_ALLOCATIONS
#include "support.h"

namespace {

const Edge* edge(uintptr_t k) { return reinterpret_cast<const Edge*>(0x10000 + 64 * k); }

// Writes transition i of `edges` edges into a scratch buffer, as a filter
// writes the edges of a step. The edges are computed rather than read, so
// that only the table's own memory is touched: the first entry differs for
// every i < 2^32, the others are scattered.
void fill(const Edge** scratch, size_t i, size_t edges)
{
    const uint64_t first = (i * 0x9e3779b1u) & 0xffffffffu;
    scratch[0] = edge(first);
    for (size_t k = 1; k < edges; ++k) scratch[k] = edge((first ^ (k * 0x85ebca77u)) & 0xffffffu);
    scratch[edges] = nullptr;
}

std::vector<uint32_t> shuffledOrder(size_t count, uint64_t seed)
{
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    return order;
}

// Hits in a random order over all the distinct transitions, the worst case
// for the caches: successor generation mostly meets the same few again.
void BM_InternHit(benchmark::State& st)
{
    const size_t edges = static_cast<size_t>(st.range(0));
    const size_t count = static_cast<size_t>(st.range(1));
    const Edge* scratch[8];
    TransitionTable::clear();
    for (size_t i = 0; i < count; ++i) {
        fill(scratch, i, edges);
        TransitionTable::intern(scratch);
    }
    const std::vector<uint32_t> order = shuffledOrder(count, 2);

    size_t i = 0;
    const size_t before = bench::allocations;
    for (auto _ : st) {
        fill(scratch, order[i], edges);
        Transition t = TransitionTable::intern(scratch);
        benchmark::DoNotOptimize(t);
        if (++i == count) i = 0;
    }
    const size_t allocs = bench::allocations - before;
    if (TransitionTable::size() != count) st.SkipWithError("a hit added a transition");
    st.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    st.SetItemsProcessed(st.iterations());
    TransitionTable::clear();
}

// Each round interns the count transitions into an empty table (its bucket
// array keeps the size it grew to); the clear between rounds is not timed.
void BM_InternMiss(benchmark::State& st)
{
    const size_t edges = static_cast<size_t>(st.range(0));
    const size_t count = static_cast<size_t>(st.range(1));
    const Edge* scratch[8];
    TransitionTable::clear();
    size_t i = 0;
    for (auto _ : st) {
        fill(scratch, i, edges);
        Transition t = TransitionTable::intern(scratch);
        benchmark::DoNotOptimize(t);
        if (++i == count) {
            i = 0;
            st.PauseTiming();
            TransitionTable::clear();
            st.ResumeTiming();
        }
    }
    if (TransitionTable::size() != i) st.SkipWithError("a miss found a transition");
    st.SetItemsProcessed(st.iterations());
    TransitionTable::clear();
}

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int64_t edges = 1; edges <= 4; ++edges) {
        for (int64_t count : {1000, 10000, 100000}) b->Args({edges, count});
    }
    b->ArgNames({"edges", "distinct"});
}

BENCHMARK(BM_InternHit)->Apply(Arguments);
BENCHMARK(BM_InternMiss)->Apply(Arguments);

} // namespace

BENCHMARK_MAIN();
