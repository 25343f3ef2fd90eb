// Variable reads and writes through Variable* against direct vector access,
// and the intrusive hash table against std::unordered_set.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "model/hashtable.h"
#include "model/state.h"
#include "model/variable.h"
#include "support.h"

namespace {

// Must stay a power of two: the loops wrap their index with & (SLOTS - 1), so 65 becomes 1.
constexpr size_t SLOTS = 64;

// The variables are reached through an array of base pointers so that the
// calls stay virtual, as they are inside the interpreter.
struct Variables {
    // Keeps the variables alive; table only borrows their addresses. Growth of this vector moves
    // the references, not the variables, so those addresses stay valid.
    std::vector<base::ref<Variable>> owned;
    std::vector<Variable*> table;

    template <class Make>
    explicit Variables(Make make)
    {
        for (size_t i = 0; i < SLOTS; ++i) {
            owned.emplace_back(make(i));
            table.push_back(owned.back().get());
        }
    }
};

void BM_DirectRead(benchmark::State& st)
{
    bench::NoClockState s(nullptr, 1, 0, SLOTS, 0, 0);
    std::vector<int32_t>& v = s.getIntValues();
    size_t i = 0;
    int32_t sum = 0;
    for (auto _ : st) {
        sum += v[i++ & (SLOTS - 1)];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DirectRead);

void BM_DirectWrite(benchmark::State& st)
{
    bench::NoClockState s(nullptr, 1, 0, SLOTS, 0, 0);
    std::vector<int32_t>& v = s.getIntValues();
    size_t i = 0;
    for (auto _ : st) {
        // Stores 0 to 3 in turn, the same values as BM_StateVariableSetValue. As 64 is a multiple
        // of 4, a slot gets the same value on every pass.
        v[i & (SLOTS - 1)] = static_cast<int32_t>(i & 3);
        ++i;
        // Makes the compiler treat memory as read here, so the stores cannot be dropped or merged
        // across rounds.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectWrite);

void BM_StateVariableGetValue(benchmark::State& st)
{
    bench::NoClockState s(nullptr, 1, 0, SLOTS, 0, 0);
    Variables vars([](size_t i) { return new StateVariable(0, 0, 3, "v", i); });
    PublicState* state = &s;
    // Hides where the pointer comes from, so the compiler cannot use the concrete type of s to
    // resolve calls early.
    benchmark::DoNotOptimize(state);
    size_t i = 0;
    int32_t sum = 0;
    for (auto _ : st) {
        sum += vars.table[i++ & (SLOTS - 1)]->getValue(state);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StateVariableGetValue);

void BM_StateVariableSetValue(benchmark::State& st)
{
    bench::NoClockState s(nullptr, 1, 0, SLOTS, 0, 0);
    Variables vars([](size_t i) { return new StateVariable(0, 0, 3, "v", i); });
    PublicState* state = &s;
    benchmark::DoNotOptimize(state);
    size_t i = 0;
    for (auto _ : st) {
        bool ok = vars.table[i & (SLOTS - 1)]->setValue(state, static_cast<int32_t>(i & 3));
        benchmark::DoNotOptimize(ok);
        ++i;
    }
}
BENCHMARK(BM_StateVariableSetValue);

void BM_StateBitVariableSetValue(benchmark::State& st)
{
    bench::NoClockState s(nullptr, 1, 0, SLOTS, 0, 0);
    // Spreads the 64 variables over two words of 32 bits: variable 33 gets bit 1 of word 1.
    Variables vars([](size_t i) { return new StateBitVariable("b", i & 31, false, i / 32); });
    PublicState* state = &s;
    benchmark::DoNotOptimize(state);
    size_t i = 0;
    for (auto _ : st) {
        bool ok = vars.table[i & (SLOTS - 1)]->setValue(state, static_cast<int32_t>(i & 1));
        benchmark::DoNotOptimize(ok);
        ++i;
    }
}
BENCHMARK(BM_StateBitVariableSetValue);

// ---- Hash table -------------------------------------------------------------

inline uint64_t mix(uint64_t k)
{
    // Each step can be undone (a shift of at least half the width, a multiplication by an odd
    // number), so distinct keys keep distinct 64-bit results. Collisions appear only once the
    // result is cut down.
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// Gives the standard set the same mixing as the intrusive table, so that the figures compare the
// containers and not two hash functions.
struct Mix {
    size_t operator()(uint64_t k) const noexcept { return mix(k); }
};

// The chain link and the hash live in the record itself, so a record must not move or die while a
// table links it.
struct Record : HashEntry {
    uint64_t key;
};

std::vector<uint64_t> keys(size_t n)
{
    // Seeding with n gives both containers the same keys for the same size, and the same ones on
    // every run.
    std::mt19937_64 random(n);
    std::vector<uint64_t> k(n);
    for (uint64_t& x : k) x = random();
    return k;
}

std::vector<Record> records(const std::vector<uint64_t>& k)
{
    std::vector<Record> r(k.size());
    for (size_t i = 0; i < k.size(); ++i) {
        r[i].key = k[i];
        // The table gets the upper 32 bits of the mixed key. find has to derive its hash in the
        // same way or it would search the wrong chain.
        r[i].hash = static_cast<uint32_t>(mix(k[i]) >> 32);
    }
    return r;
}

Record* find(const HashTable& table, uint64_t key)
{
    const uint32_t hash = static_cast<uint32_t>(mix(key) >> 32);
    for (HashEntry* e = table.getChain(hash); e != nullptr; e = e->next) {
        // A chain can hold entries with other hashes, so the stored hash is compared first. The
        // key still decides, because two keys can share 32 bits.
        if (e->hash == hash && static_cast<Record*>(e)->key == key) return static_cast<Record*>(e);
    }
    return nullptr;
}

void BM_HashTableInsert(benchmark::State& st)
{
    std::vector<Record> recs = records(keys(st.range(0)));
    for (auto _ : st) {
        // A new table each round relinks the same records, which outlive it. Its construction and
        // destruction are part of the measured time.
        HashTable table;
        for (Record& r : recs) table.insert(&r);
        benchmark::DoNotOptimize(table.size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_HashTableInsert)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_UnorderedSetInsert(benchmark::State& st)
{
    std::vector<uint64_t> k = keys(st.range(0));
    for (auto _ : st) {
        // The set allocates a node for each key and frees them all at the end of the round, both
        // within the measured time.
        std::unordered_set<uint64_t, Mix> set;
        for (uint64_t x : k) set.insert(x);
        benchmark::DoNotOptimize(set.size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_UnorderedSetInsert)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_HashTableLookup(benchmark::State& st)
{
    std::vector<uint64_t> k = keys(st.range(0));
    std::vector<Record> recs = records(k);
    HashTable table;
    for (Record& r : recs) table.insert(&r);
    // Shuffled after the records are built, so the lookups, all of them hits, do not follow the
    // order of the records in memory.
    std::shuffle(k.begin(), k.end(), std::mt19937_64(1));
    for (auto _ : st) {
        for (uint64_t x : k) benchmark::DoNotOptimize(find(table, x));
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_HashTableLookup)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_UnorderedSetLookup(benchmark::State& st)
{
    std::vector<uint64_t> k = keys(st.range(0));
    std::unordered_set<uint64_t, Mix> set(k.begin(), k.end());
    // The same seed and length as in BM_HashTableLookup give the same lookup order.
    std::shuffle(k.begin(), k.end(), std::mt19937_64(1));
    for (auto _ : st) {
        for (uint64_t x : k) benchmark::DoNotOptimize(set.find(x));
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_UnorderedSetLookup)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_HashTableRemove(benchmark::State& st)
{
    std::vector<uint64_t> k = keys(st.range(0));
    std::vector<Record> recs = records(k);
    std::vector<Record*> order;
    for (Record& r : recs) order.push_back(&r);
    // Shuffles pointers, not records, so the removal order is random while the records keep their
    // places.
    std::shuffle(order.begin(), order.end(), std::mt19937_64(1));
    for (auto _ : st) {
        st.PauseTiming();
        HashTable table;
        for (Record& r : recs) table.insert(&r);
        st.ResumeTiming();
        // Every record is unlinked by the end of the round, so the next round can insert them all
        // again.
        for (Record* r : order) table.remove(r);
        benchmark::DoNotOptimize(table.size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_HashTableRemove)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_UnorderedSetRemove(benchmark::State& st)
{
    std::vector<uint64_t> k = keys(st.range(0));
    std::vector<uint64_t> order = k;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(1));
    for (auto _ : st) {
        st.PauseTiming();
        std::unordered_set<uint64_t, Mix> set(k.begin(), k.end());
        st.ResumeTiming();
        // erase has to find the node by its key first, whereas HashTable::remove is handed the
        // record itself. The removal order is the same in both, as seed and length agree.
        for (uint64_t x : order) set.erase(x);
        benchmark::DoNotOptimize(set.size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_UnorderedSetRemove)->Arg(10000)->Arg(100000)->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
