// Throughput of the one hash of the system over buffers of zone and state
// vector sizes.
#include "base/hash.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_MurmurHash64A(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> buffer(bytes + 1);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131);
    uint32_t seed = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(base::murmurHash64A(buffer.data(), bytes, seed++));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

} // namespace

// 7 bytes: tail only; 64: a 4x4 zone; 196: 7x7 with tail of 4; 1024: 16x16.
BENCHMARK(BM_MurmurHash64A)->Arg(7)->Arg(16)->Arg(64)->Arg(196)->Arg(1024)->Arg(16384);

BENCHMARK_MAIN();
