// Pool allocator against the C heap for the block sizes of stored zones and
// state vectors (2 to 400 words).
#include "base/data_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Times the pool allocator and malloc under the same two loads, so that their rates compare
// directly. The batch pair fills 1024 slots with blocks of one size and then frees them all. The
// mixed pair keeps 1024 blocks of varied sizes alive and replaces half of them per round.
// Releasing a pool block takes its word count again, so each block must stay paired with the size
// it was allocated with. One item is one allocation plus its release.
constexpr int BATCH = 1024;

// Allocate a batch of equal blocks, touch them, give them all back.
void BM_DataAllocatorBatch(benchmark::State& state)
{
    const size_t words = static_cast<size_t>(state.range(0));
    base::ref<base::DataAllocator> allocator = new base::DataAllocator;
    std::vector<uint32_t*> blocks(BATCH);
    for (auto _ : state) {
        for (auto& b : blocks) {
            b = allocator->allocate(words);
            // The write makes the block's first word really used, so the cost of a first touch
            // counts and the allocation has a visible effect.
            b[0] = 1;
        }
        for (auto* b : blocks) allocator->deallocate(b, words);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_MallocBatch(benchmark::State& state)
{
    const size_t words = static_cast<size_t>(state.range(0));
    std::vector<uint32_t*> blocks(BATCH);
    for (auto _ : state) {
        for (auto& b : blocks) {
            b = static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t)));
            b[0] = 1;
        }
        for (auto* b : blocks) std::free(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

// Random sizes in [2, 400] words; a random half of the live blocks is
// released and replaced each round, as in a passed list that drops states.
std::vector<size_t> randomSizes()
{
    // The fixed seed gives the pool and the malloc benchmark the same sequence of sizes.
    std::mt19937 rng(42);
    std::uniform_int_distribution<size_t> size(2, 400);
    std::vector<size_t> sizes(BATCH);
    for (auto& s : sizes) s = size(rng);
    return sizes;
}

void BM_DataAllocatorMixed(benchmark::State& state)
{
    const std::vector<size_t> sizes = randomSizes();
    base::ref<base::DataAllocator> allocator = new base::DataAllocator;
    std::vector<uint32_t*> blocks(BATCH);
    for (int i = 0; i < BATCH; ++i) blocks[i] = allocator->allocate(sizes[i]);
    for (auto _ : state) {
        // The even slots, 512 of 1024, are emptied before any is refilled, and each gets its old
        // size back. The odd blocks stay live between the holes for the whole run.
        for (int i = 0; i < BATCH; i += 2) allocator->deallocate(blocks[i], sizes[i]);
        for (int i = 0; i < BATCH; i += 2) {
            blocks[i] = allocator->allocate(sizes[i]);
            blocks[i][0] = 1;
        }
        benchmark::ClobberMemory();
    }
    for (int i = 0; i < BATCH; ++i) allocator->deallocate(blocks[i], sizes[i]);
    // Only half the slots are replaced per round, so a round counts 1024 / 2 = 512 items.
    state.SetItemsProcessed(state.iterations() * BATCH / 2);
}

void BM_MallocMixed(benchmark::State& state)
{
    const std::vector<size_t> sizes = randomSizes();
    std::vector<uint32_t*> blocks(BATCH);
    for (int i = 0; i < BATCH; ++i)
        blocks[i] = static_cast<uint32_t*>(std::malloc(sizes[i] * sizeof(uint32_t)));
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i += 2) std::free(blocks[i]);
        for (int i = 0; i < BATCH; i += 2) {
            blocks[i] = static_cast<uint32_t*>(std::malloc(sizes[i] * sizeof(uint32_t)));
            blocks[i][0] = 1;
        }
        benchmark::ClobberMemory();
    }
    for (auto* b : blocks) std::free(b);
    // The filling before the loop and the final release are neither timed nor counted.
    state.SetItemsProcessed(state.iterations() * BATCH / 2);
}

} // namespace

BENCHMARK(BM_DataAllocatorBatch)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Arg(400);
BENCHMARK(BM_MallocBatch)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Arg(400);
BENCHMARK(BM_DataAllocatorMixed);
BENCHMARK(BM_MallocMixed);

BENCHMARK_MAIN();
