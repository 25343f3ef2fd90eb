// Costs of the federation algebra and of the minimal-graph encoding: union
// with its inclusion checks, subtraction of one zone from federations of
// growing size, the merging reduction, and writing, reading and comparing
// stored zones (with their sizes against the full matrix).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/mingraph.h"
#include "dbm/zone.h"

namespace {

using dbm::bound_t;
using dbm::fed_t;
using dbm::makeBound;
using dbm::zone_t;

using Matrix = std::vector<bound_t>;

// A zone as exploration meets them: from all clocks 0, delays, resets,
// invariants and guards with constants up to 20.
Matrix exploredZone(std::mt19937& rng, uint32_t dim)
{
    Matrix m(size_t(dim) * dim, dbm::BOUND_LE_ZERO);
    Matrix trial(m.size());
    const int steps = 4 * static_cast<int>(dim);
    for (int s = 0; s < steps; ++s) {
        const uint32_t k = 1 + static_cast<uint32_t>(rng() % (dim - 1));
        const int32_t c = 1 + static_cast<int32_t>(rng() % 20);
        switch (rng() % 4) {
        case 0: dbm::up(m.data(), dim); break;
        case 1: dbm::resetClock(m.data(), dim, k, 0); break;
        case 2:
        case 3:
            trial = m;
            if (rng() % 4 == 3 ? dbm::constrain(trial.data(), dim, 0, k, makeBound(-c, dbm::WEAK))
                               : dbm::constrain(trial.data(), dim, k, 0, makeBound(c, dbm::WEAK))) {
                m = trial;
            }
            break;
        }
    }
    if (rng() % 2) dbm::up(m.data(), dim);
    return m;
}

zone_t zoneOf(const Matrix& m, uint32_t dim)
{
    zone_t z(dim);
    z.assignBounds(m.data(), dim);
    return z;
}

// A federation of n explored zones, none inside another.
fed_t federation(std::mt19937& rng, uint32_t dim, uint32_t n)
{
    fed_t f(dim);
    while (f.size() < n) f.unionWithDBM(zoneOf(exploredZone(rng, dim), dim));
    return f;
}

// A box lo_k <= x_k <= lo_k + 20 with lo_k up to 6: it meets about 60% of
// the explored zones on 5 clocks and 35% on 10, so that subtracting it
// really splits them.
zone_t box(std::mt19937& rng, uint32_t dim)
{
    Matrix m(size_t(dim) * dim);
    dbm::init(m.data(), dim);
    for (uint32_t k = 1; k < dim; ++k) {
        const int32_t lo = static_cast<int32_t>(rng() % 7);
        m[k] = makeBound(-lo, dbm::WEAK);
        m[size_t(k) * dim] = makeBound(lo + 20, dbm::WEAK);
    }
    dbm::close(m.data(), dim);
    return zoneOf(m, dim);
}

std::vector<zone_t> boxes(std::mt19937& rng, uint32_t dim, size_t n)
{
    std::vector<zone_t> out;
    for (size_t k = 0; k < n; ++k) out.push_back(box(rng, dim));
    return out;
}

std::vector<zone_t> zones(std::mt19937& rng, uint32_t dim, size_t n)
{
    std::vector<zone_t> out;
    for (size_t k = 0; k < n; ++k) out.push_back(zoneOf(exploredZone(rng, dim), dim));
    return out;
}

constexpr uint32_t FIVE_CLOCKS = 6;

// ---- Union with inclusion check -----------------------------------------------

void BM_UnionWithDBM(benchmark::State& state)
{
    std::mt19937 rng(11);
    const uint32_t dim = static_cast<uint32_t>(state.range(1)) + 1;
    const fed_t base = federation(rng, dim, static_cast<uint32_t>(state.range(0)));
    const std::vector<zone_t> added = zones(rng, dim, 64);
    size_t k = 0;
    uint64_t members = 0, rounds = 0;
    for (auto _ : state) {
        fed_t f = base;
        f.unionWithDBM(added[k++ & 63]);
        members += f.size();
        ++rounds;
        benchmark::DoNotOptimize(f);
    }
    state.counters["members_after"] = double(members) / double(rounds);
}
BENCHMARK(BM_UnionWithDBM)->ArgsProduct({{1, 4, 16}, {5, 10}});

// ---- Subtraction of one zone --------------------------------------------------------

void BM_SubtractDBM(benchmark::State& state)
{
    std::mt19937 rng(12);
    const uint32_t dim = static_cast<uint32_t>(state.range(1)) + 1;
    const fed_t base = federation(rng, dim, static_cast<uint32_t>(state.range(0)));
    const std::vector<zone_t> subtrahends = boxes(rng, dim, 64);
    size_t k = 0;
    uint64_t members = 0, rounds = 0;
    for (auto _ : state) {
        fed_t f = base;
        f.subtractDBM(subtrahends[k++ & 63]);
        members += f.size();
        ++rounds;
        benchmark::DoNotOptimize(f);
    }
    state.counters["members_after"] = double(members) / double(rounds);
}
BENCHMARK(BM_SubtractDBM)->ArgsProduct({{1, 4, 16}, {5, 10}});

// ---- Merging reduction -----------------------------------------------------------------

// Many touching pieces: explored zones minus boxes, with some of the boxes
// added back as members of their own.
fed_t fragmented(std::mt19937& rng, uint32_t dim)
{
    fed_t f = federation(rng, dim, 4);
    std::vector<zone_t> cuts = boxes(rng, dim, 3);
    for (const zone_t& b : cuts) f.subtractDBM(b);
    for (size_t k = 0; k < 2; ++k) {
        fed_t piece(cuts[k]);
        f.mergeMembersOf(piece);
    }
    return f;
}

// Runs a reduction on copies of 16 fragmented federations in turn and
// counts the members before and after it.
template <class Reduce>
void reduceFragmented(benchmark::State& state, uint32_t dim, Reduce reduce)
{
    std::mt19937 rng(13);
    std::vector<fed_t> inputs;
    uint64_t before = 0;
    for (int k = 0; k < 16; ++k) {
        inputs.push_back(fragmented(rng, dim));
        before += inputs.back().size();
    }
    size_t k = 0;
    uint64_t after = 0, rounds = 0;
    for (auto _ : state) {
        fed_t f = inputs[k++ & 15];
        reduce(f);
        after += f.size();
        ++rounds;
        benchmark::DoNotOptimize(f);
    }
    state.counters["members_before"] = double(before) / 16.0;
    state.counters["members_after"] = double(after) / double(rounds);
}

void BM_Coalesce(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0)) + 1;
    const uint32_t mode = static_cast<uint32_t>(state.range(1));
    reduceFragmented(state, dim, [dim, mode](fed_t& f) {
        dbm::fedblock_t::coalesceMembers(f.mutableBlock(), dim, 0, mode);
    });
}
BENCHMARK(BM_Coalesce)->ArgsProduct({{5, 10}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The grouped merge on the same fragmented federations: it subtracts, so it
// costs far more than the merging reduction.
void BM_MergeGroups(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0)) + 1;
    reduceFragmented(state, dim, [](fed_t& f) { f.mergeGroups(); });
}
BENCHMARK(BM_MergeGroups)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

// ---- Minimal-graph encoding ------------------------------------------------------------

struct Arena {
    std::vector<uint32_t> words = std::vector<uint32_t>(1 << 16);
};

uint32_t* arenaAlloc(uint32_t words, void* context)
{
    auto* a = static_cast<Arena*>(context);
    if (a->words.size() < words) a->words.resize(words);
    return a->words.data();
}

std::vector<Matrix> matrices(uint32_t dim, size_t n)
{
    std::mt19937 rng(14 + dim);
    std::vector<Matrix> out;
    for (size_t k = 0; k < n; ++k) out.push_back(exploredZone(rng, dim));
    return out;
}

// Encoded forms of n zones, each in its own vector.
std::vector<std::vector<uint32_t>> encodeAll(const std::vector<Matrix>& ms, uint32_t dim,
                                             bool minimise, bool int16)
{
    std::vector<std::vector<uint32_t>> out;
    Arena arena;
    for (const Matrix& m : ms) {
        dbm::encodeMgcode(m.data(), dim, minimise, int16, 0, arenaAlloc, &arena);
        const uint32_t words = dbm::mgcodeWords(arena.words.data());
        out.emplace_back(arena.words.begin(), arena.words.begin() + words);
    }
    return out;
}

double averageWords(const std::vector<std::vector<uint32_t>>& codes)
{
    double total = 0;
    for (const auto& c : codes) total += double(c.size());
    return total / double(codes.size());
}

void sizeCounters(benchmark::State& state, const std::vector<Matrix>& ms, uint32_t dim)
{
    state.counters["words_minimal16"] = averageWords(encodeAll(ms, dim, true, true));
    state.counters["words_minimal32"] = averageWords(encodeAll(ms, dim, true, false));
    state.counters["words_copy16"] = averageWords(encodeAll(ms, dim, false, true));
    state.counters["words_matrix"] = double(dim) * dim;
}

void BM_EncodeMgcode(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0)) + 1;
    const std::vector<Matrix> ms = matrices(dim, 64);
    Arena arena;
    size_t k = 0;
    for (auto _ : state) {
        uint32_t* p =
            dbm::encodeMgcode(ms[k++ & 63].data(), dim, true, true, 0, arenaAlloc, &arena);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    sizeCounters(state, ms, dim);
}
BENCHMARK(BM_EncodeMgcode)->Arg(5)->Arg(10)->Arg(20);

void BM_DecodeMgcode(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0)) + 1;
    const std::vector<Matrix> ms = matrices(dim, 64);
    const auto codes = encodeAll(ms, dim, true, true);
    Matrix out(size_t(dim) * dim);
    size_t k = 0;
    for (auto _ : state) {
        dbm::decodeMgcode(out.data(), codes[k++ & 63].data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeMgcode)->Arg(5)->Arg(10)->Arg(20);

// A zone against stored ones, as the passed list does: mostly settled on
// the stored form, decoding only when the stored bounds cannot tell.
void BM_RelationToMgcode(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0)) + 1;
    const std::vector<Matrix> ms = matrices(dim, 64);
    const auto codes = encodeAll(ms, dim, true, true);
    Matrix scratch(size_t(dim) * dim);
    size_t k = 0;
    for (auto _ : state) {
        const size_t a = k & 63, b = (k * 7 + 3) & 63;
        ++k;
        benchmark::DoNotOptimize(
            dbm::relationToMgcode(ms[a].data(), dim, codes[b].data(), scratch.data()));
    }
}
BENCHMARK(BM_RelationToMgcode)->Arg(5)->Arg(10)->Arg(20);

void BM_EqualsMgcode(benchmark::State& state)
{
    const uint32_t dim = static_cast<uint32_t>(state.range(0)) + 1;
    const std::vector<Matrix> ms = matrices(dim, 64);
    const auto codes = encodeAll(ms, dim, true, true);
    size_t k = 0;
    for (auto _ : state) {
        const size_t a = k & 63;
        const size_t b = (k & 1) ? a : ((k * 7 + 3) & 63); // half equal, half not
        ++k;
        benchmark::DoNotOptimize(dbm::equalsMgcode(ms[a].data(), dim, codes[b].data()));
    }
}
BENCHMARK(BM_EqualsMgcode)->Arg(5)->Arg(10)->Arg(20);

} // namespace

BENCHMARK_MAIN();
