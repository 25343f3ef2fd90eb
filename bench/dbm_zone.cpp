// Costs of the shared zone and federation handles: copying a handle (no
// matrix copy), a constraint on a shared handle (one matrix copy) and on a
// private one (in place), and copying a federation (one increment) or
// unsharing it (a new member list, still no matrix copy).

#include <benchmark/benchmark.h>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"

namespace {

using dbm::makeBound;
using dbm::zone_t;

// A closed zone of the given dimension with an upper bound and a
// difference constraint on every clock.
zone_t sampleZone(uint32_t dim, int32_t shift = 0)
{
    zone_t z(dim);
    z.setInit();
    for (uint32_t k = 1; k < dim; ++k) {
        z.constrain(k, 0, makeBound(100 + 10 * static_cast<int32_t>(k) + shift, dbm::WEAK));
        if (k > 1) z.constrain(k, k - 1, makeBound(7, dbm::WEAK));
    }
    return z;
}

void dimensions(benchmark::internal::Benchmark* b)
{
    for (int dim : {3, 5, 8, 12, 16, 20}) b->Arg(dim);
}

void BM_ZoneHandleCopy(benchmark::State& state)
{
    const zone_t z = sampleZone(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        zone_t copy = z;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ZoneHandleCopy)->Apply(dimensions);

// Copy the handle, then tighten x1: the shared block is copied once and
// the copy goes back to the pool when the handle dies.
void BM_ZoneConstrainShared(benchmark::State& state)
{
    const zone_t z = sampleZone(static_cast<uint32_t>(state.range(0)));
    const dbm::bound_t b = makeBound(50, dbm::WEAK);
    for (auto _ : state) {
        zone_t copy = z;
        copy.constrain(1, 0, b);
        benchmark::DoNotOptimize(copy);
    }
    if (z.getBlock()->refCount != 1) state.SkipWithError("the shared zone changed hands");
}
BENCHMARK(BM_ZoneConstrainShared)->Apply(dimensions);

// The same constraint on a private handle, in place. Each round first
// removes the upper bounds (up, in place as well) so that the constraint
// always changes the zone.
void BM_ZoneConstrainPrivate(benchmark::State& state)
{
    zone_t z = sampleZone(static_cast<uint32_t>(state.range(0)));
    const dbm::zoneblock_t* block = z.getBlock();
    const dbm::bound_t b = makeBound(50, dbm::WEAK);
    for (auto _ : state) {
        z.up();
        z.constrain(1, 0, b);
        benchmark::DoNotOptimize(z);
    }
    if (z.getBlock() != block) state.SkipWithError("the private zone was copied");
}
BENCHMARK(BM_ZoneConstrainPrivate)->Apply(dimensions);

// The delay alone on a private handle, for reading the previous figure.
void BM_ZoneUpPrivate(benchmark::State& state)
{
    zone_t z = sampleZone(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        z.up();
        benchmark::DoNotOptimize(z);
    }
}
BENCHMARK(BM_ZoneUpPrivate)->Apply(dimensions);

dbm::fed_t sampleFed(uint32_t dim)
{
    dbm::fed_t f(dim);
    for (int32_t m = 0; m < 3; ++m) {
        dbm::fednode_t* n = dbm::fednode_t::create(nullptr);
        n->zone = sampleZone(dim, 1000 * m);
        f.pushMember(n);
    }
    return f;
}

void BM_FedCopy(benchmark::State& state)
{
    const dbm::fed_t f = sampleFed(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        dbm::fed_t copy = f;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_FedCopy)->Apply(dimensions);

// Copy and unshare a three-member federation: three pooled nodes and three
// zone references, given back when the copy dies.
void BM_FedCopyUnshare(benchmark::State& state)
{
    const dbm::fed_t f = sampleFed(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        dbm::fed_t copy = f;
        copy.unshare();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_FedCopyUnshare)->Apply(dimensions);

} // namespace

BENCHMARK_MAIN();
