// Zone matrix operations on typical zones of 2 to 39 clocks.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dbm/dbm.h"

namespace {

using dbm::bound_t;

// A closed zone with every difference bounded: clocks reset at different
// times and then delayed together, bounded above by 10 * dim.
std::vector<bound_t> sampleZone(uint32_t dim)
{
    // Row-major layout: the entry for the pair (i, j) is at i * dim + j, with index 0 as the
    // reference clock. dim must be at least 2, so that dim - 1 names a real clock.
    std::vector<bound_t> m(static_cast<size_t>(dim) * dim);
    dbm::init(m.data(), dim);
    for (uint32_t k = 1; k < dim; ++k) {
        dbm::up(m.data(), dim);
        // Clock k - 1 was reset in the previous round, so this limits the delay between the two
        // resets. For k = 2 the bound is 5, which leaves x1 - x2 between 0 and 5 once clock 2 is
        // reset. For k = 1 the pair is (0, 0) and the constraint holds trivially.
        dbm::constrain(m.data(), dim, k - 1, 0,
                       dbm::makeBound(static_cast<int32_t>(3 + k % 4), dbm::WEAK));
        dbm::resetClock(m.data(), dim, k, 0);
    }
    dbm::up(m.data(), dim);
    // The clock reset last is the smallest and the others exceed it by bounded amounts, so this
    // one bound limits them all.
    dbm::constrain(m.data(), dim, dim - 1, 0,
                   dbm::makeBound(static_cast<int32_t>(10 * dim), dbm::WEAK));
    return m;
}

void BM_Close(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<bound_t> zone = sampleZone(dim);
    std::vector<bound_t> m = zone;
    for (auto _ : state) {
        m = zone;
        // Writing the entry directly bypasses constrain and leaves the matrix unclosed, which
        // gives close its work. 4 is below the old bound of 10 * dim but not negative, so the zone
        // stays non-empty.
        m[static_cast<size_t>(dim - 1) * dim] = dbm::makeBound(4, dbm::WEAK); // one tightened entry
        benchmark::DoNotOptimize(dbm::close(m.data(), dim));
        benchmark::ClobberMemory();
    }
}

void BM_Constrain(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<bound_t> zone = sampleZone(dim);
    std::vector<bound_t> m = zone;
    for (auto _ : state) {
        m = zone;
        benchmark::DoNotOptimize(
            dbm::constrain(m.data(), dim, dim - 1, 0, dbm::makeBound(4, dbm::WEAK)));
        benchmark::ClobberMemory();
    }
}

// The cost of restoring the matrix, which the two above include.
void BM_Copy(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<bound_t> zone = sampleZone(dim);
    std::vector<bound_t> m = zone;
    for (auto _ : state) {
        m = zone;
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
}

void BM_Up(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    std::vector<bound_t> m = sampleZone(dim);
    for (auto _ : state) {
        // The matrix is not restored: after the first round the upper bounds are gone, and a
        // further delay leaves the zone as it is.
        dbm::up(m.data(), dim);
        benchmark::ClobberMemory();
    }
}

void BM_Reset(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    std::vector<bound_t> m = sampleZone(dim);
    uint32_t k = 1;
    for (auto _ : state) {
        dbm::resetClock(m.data(), dim, k, 0);
        // Cycles through 1 to dim - 1 and skips the reference clock; dim 3 gives 1, 2, 1, 2.
        k = k + 1 < dim ? k + 1 : 1;
        benchmark::ClobberMemory();
    }
}

void BM_RelationEqual(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<bound_t> a = sampleZone(dim), b = a;
    for (auto _ : state) benchmark::DoNotOptimize(dbm::relation(a.data(), b.data(), dim));
}

void BM_RelationSubset(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0));
    const std::vector<bound_t> a = sampleZone(dim);
    std::vector<bound_t> b = a;
    // Delaying drops the upper bounds, so a is strictly contained in b.
    dbm::up(b.data(), dim);
    for (auto _ : state) benchmark::DoNotOptimize(dbm::relation(a.data(), b.data(), dim));
}

#define DIMS ->Arg(3)->Arg(5)->Arg(10)->Arg(20)->Arg(40)
BENCHMARK(BM_Close) DIMS;
BENCHMARK(BM_Constrain) DIMS;
BENCHMARK(BM_Copy) DIMS;
BENCHMARK(BM_Up) DIMS;
BENCHMARK(BM_Reset) DIMS;
BENCHMARK(BM_RelationEqual) DIMS;
BENCHMARK(BM_RelationSubset) DIMS;

} // namespace

BENCHMARK_MAIN();
