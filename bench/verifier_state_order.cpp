// Cost of the waiting orders per waiting key, in the pattern of a search: a
// working set of waiting keys of the given size, from which every step takes
// one key and files three successors' keys, two of which it takes again at
// once (so the set stays level). A linked list of keys, one node per key, is
// measured beside the queue as the plain alternative.
#include "verifier/lists/state_order.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace {

struct Key {
    int32_t traceIndex;
    int32_t keep;
};

int32_t priorityOf(SymbolicState* state)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(state) & 63);
}

SymbolicState* fakeState(uint64_t i) { return reinterpret_cast<SymbolicState*>(i * 2654435761u); }

template <class Order>
void runSearchPattern(benchmark::State& state, Order& order)
{
    const int64_t level = state.range(0);
    std::vector<Key> keys(static_cast<size_t>(level) + 16);
    for (int64_t i = 0; i < level; ++i) order.push(fakeState(i), &keys[i % keys.size()]);
    uint64_t step = 0;
    Key* out = nullptr;
    for (auto _ : state) {
        order.pop(out);
        for (int k = 0; k < 3; ++k, ++step) order.push(fakeState(step), &keys[step % keys.size()]);
        order.pop(out);
        order.pop(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 3);
}

void BM_QueueOrder(benchmark::State& state)
{
    QueueOrder<Key*> order;
    runSearchPattern(state, order);
}

void BM_StackOrder(benchmark::State& state)
{
    StackOrder<Key*> order;
    runSearchPattern(state, order);
}

void BM_PriorityOrder(benchmark::State& state)
{
    PriorityOrder<Key*> order;
    order.setProperty(pipeline::keys::PRIORITYFUNCTION(&priorityOf));
    runSearchPattern(state, order);
}

// The same queue as a list with a node per key.
class ListQueue {
public:
    void push(SymbolicState*, Key* key) { keys.push_back(key); }
    bool pop(Key*& out)
    {
        if (keys.empty()) return false;
        out = keys.front();
        keys.pop_front();
        return true;
    }

private:
    std::list<Key*> keys;
};

void BM_LinkedListQueue(benchmark::State& state)
{
    ListQueue order;
    runSearchPattern(state, order);
}

BENCHMARK(BM_QueueOrder)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_StackOrder)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_PriorityOrder)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LinkedListQueue)->Arg(1000)->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
