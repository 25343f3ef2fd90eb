// Insertion and look-up of 1,000,000 distinct explored states in the state
// storages: the discrete part (10 integer variables of small ranges) in both
// discrete storages, the zone part (5 clocks) in the four zone storages.
//
// Each run stores every state once (insert), then stores every state again
// (look-up: the storage must find the stored entry and return its handle).
// Counters: insert_ns and lookup_ns per operation, bytes_per_state of entry
// memory taken from the allocator, table_bytes_per_state of the bucket array.
#include "storage/discrete_storage.h"
#include "storage/zone_storage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/hash.h"
#include "dbm/dbm.h"
#include "dbm/zone.h"

namespace {

constexpr uint32_t STATES = 1000000;
constexpr uint32_t VARIABLES = 10;
constexpr uint32_t CLOCKS = 5;
constexpr uint32_t DIM = CLOCKS + 1;

using Clock = std::chrono::steady_clock;

double nsPer(Clock::duration d, uint32_t n)
{
    return std::chrono::duration<double, std::nano>(d).count() / n;
}

size_t allocatorBytes(const base::DataAllocator& a)
{
    return a.poolCount() * base::DataAllocator::UNITS_PER_POOL * base::DataAllocator::UNIT_BYTES -
           a.unitsLeftInPool() * base::DataAllocator::UNIT_BYTES;
}

// ---- Discrete states -------------------------------------------------------------------

// Variable i ranges over 0 .. 2^bits[i] - 1; the product (2^23) covers the
// states, and an odd multiplier modulo 2^23 makes the indices distinct and
// scattered.
struct DiscreteStates {
    std::vector<int32_t> values;
    std::vector<uint32_t> hashes;

    DiscreteStates() : values(size_t(STATES) * VARIABLES), hashes(STATES)
    {
        const uint32_t bits[VARIABLES] = {2, 2, 3, 3, 1, 1, 4, 2, 3, 2};
        for (uint32_t s = 0; s < STATES; ++s) {
            uint32_t code = (s * 0x2c9277bu) & 0x7fffff;
            int32_t* v = &values[size_t(s) * VARIABLES];
            for (uint32_t i = 0; i < VARIABLES; ++i) {
                v[i] = static_cast<int32_t>(code & ((1u << bits[i]) - 1));
                code >>= bits[i];
            }
            hashes[s] =
                static_cast<uint32_t>(base::murmurHash64A(v, VARIABLES * sizeof(int32_t), 0));
        }
    }
};

const DiscreteStates& discreteStates()
{
    static const DiscreteStates states;
    return states;
}

void BM_DiscreteStates(benchmark::State& state)
{
    const DiscreteStates& d = discreteStates();
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(storage::DiscreteStorage::getTypeName(type));
    for (auto _ : state) {
        base::ref<base::DataAllocator> allocator(new base::DataAllocator());
        const size_t before = allocatorBytes(*allocator);
        auto s = storage::DiscreteStorage::create(allocator.get(), 0, type);
        std::vector<storage::handle_t> handles(STATES);

        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < STATES; ++i)
            handles[i] = s->storeInts(&d.values[size_t(i) * VARIABLES], VARIABLES, d.hashes[i]);
        const auto t1 = Clock::now();
        uint32_t found = 0;
        for (uint32_t i = 0; i < STATES; ++i)
            found += s->storeInts(&d.values[size_t(i) * VARIABLES], VARIABLES, d.hashes[i]) ==
                     handles[i];
        const auto t2 = Clock::now();
        if (found != STATES) state.SkipWithError("a look-up missed its state");

        auto* table = static_cast<storage::CopyIntStorage*>(s.get());
        state.counters["insert_ns"] = nsPer(t1 - t0, STATES);
        state.counters["lookup_ns"] = nsPer(t2 - t1, STATES);
        state.counters["bytes_per_state"] = double(allocatorBytes(*allocator) - before) / STATES;
        state.counters["table_bytes_per_state"] =
            double(size_t(table->bucketMask()) + 1) * sizeof(void*) / STATES;
        state.counters["entries"] = double(table->size());
    }
}

// ---- Zones ------------------------------------------------------------------------------

// Zones of 5 clocks as exploration makes them: lower and upper bounds from a
// small range, a few clock differences, half of them delayed (no upper
// bounds). Repeats are dropped, so every zone is distinct.
struct ZoneStates {
    std::vector<dbm::zone_t> zones;
    std::vector<uint32_t> hashes;

    ZoneStates()
    {
        zones.reserve(STATES);
        hashes.reserve(STATES);
        std::mt19937 rng(2024);
        std::vector<dbm::bound_t> m(DIM * DIM);
        std::vector<std::vector<uint32_t>> seen(1u << 22);
        while (zones.size() < STATES) {
            dbm::init(m.data(), DIM);
            bool ok = true;
            for (uint32_t k = 1; k < DIM && ok; ++k) {
                const int32_t low = static_cast<int32_t>(rng() % 8);
                ok = dbm::constrain(m.data(), DIM, 0, k, dbm::makeBound(-low, rng() % 2));
                if (ok && rng() % 3 != 0)
                    ok = dbm::constrain(m.data(), DIM, k, 0,
                                        dbm::makeBound(low + static_cast<int32_t>(rng() % 12), 1));
            }
            for (int c = 0; c < 2 && ok; ++c) {
                const uint32_t i = 1 + rng() % CLOCKS, j = 1 + rng() % CLOCKS;
                if (i != j)
                    ok = dbm::constrain(m.data(), DIM, i, j,
                                        dbm::makeBound(static_cast<int32_t>(rng() % 9) - 4, 1));
            }
            if (!ok || dbm::isEmpty(m.data(), DIM)) continue;
            if (rng() % 2 == 0) dbm::up(m.data(), DIM);
            const uint32_t hash = static_cast<uint32_t>(
                base::murmurHash64A(m.data(), m.size() * sizeof(dbm::bound_t), 0));
            // Distinctness by full comparison among zones of the same hash.
            auto& bucket = seen[hash & ((1u << 22) - 1)];
            bool repeat = false;
            for (uint32_t z : bucket)
                repeat |= hashes[z] == hash && zones[z].isEqualBounds(m.data());
            if (repeat) continue;
            bucket.push_back(static_cast<uint32_t>(zones.size()));
            dbm::zone_t z(DIM);
            z.assignBounds(m.data(), DIM);
            zones.push_back(std::move(z));
            hashes.push_back(hash);
        }
    }
};

const ZoneStates& zoneStates()
{
    static const ZoneStates* states = new ZoneStates(); // never torn down
    return *states;
}

void BM_ZoneStates(benchmark::State& state)
{
    const ZoneStates& zs = zoneStates();
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(storage::ZoneStorage::getTypeName(type));
    for (auto _ : state) {
        base::ref<base::DataAllocator> allocator(new base::DataAllocator());
        const size_t before = allocatorBytes(*allocator);
        auto s = storage::ZoneStorage::create(allocator.get(), 0, type);
        std::vector<dbm::mgcode_t> handles(STATES);

        const auto t0 = Clock::now();
        for (uint32_t i = 0; i < STATES; ++i) handles[i] = s->store(zs.zones[i], zs.hashes[i]);
        const auto t1 = Clock::now();
        uint32_t found = 0;
        for (uint32_t i = 0; i < STATES; ++i)
            found += s->store(zs.zones[i], zs.hashes[i]) == handles[i];
        const auto t2 = Clock::now();
        if (found != STATES) state.SkipWithError("a look-up missed its zone");

        auto* table = static_cast<storage::DBMStorage*>(s.get());
        state.counters["insert_ns"] = nsPer(t1 - t0, STATES);
        state.counters["lookup_ns"] = nsPer(t2 - t1, STATES);
        state.counters["bytes_per_state"] = double(allocatorBytes(*allocator) - before) / STATES;
        state.counters["table_bytes_per_state"] =
            double(size_t(table->bucketMask()) + 1) * sizeof(void*) / STATES;
        state.counters["entries"] = double(table->size());
    }
}

} // namespace

BENCHMARK(BM_DiscreteStates)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneStates)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
