// Cost of the element framework itself: one put through a chain of filters,
// through a fan-out and through a function adapter, with work per element kept
// trivial so that the figures are the dispatch overhead a real chain pays on
// top of its zone operations.
#include "pipeline/pipeline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Value {
    int payload;
};

class PassOn : public pipeline::AbstractFilter<Value, Value> {
public:
    bool put(Value* v) override
    {
        ++v->payload;
        return sink->put(v);
    }
};

class Count : public pipeline::Sink<Value> {
public:
    bool put(Value* v) override
    {
        total += v->payload;
        return true;
    }
    long total = 0;
};

void BM_FilterChain(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<PassOn>> chain;
    Count end;
    for (int i = 0; i < length; ++i) chain.push_back(std::make_unique<PassOn>());
    for (int i = 0; i + 1 < length; ++i) chain[i]->setSink(chain[i + 1].get());
    chain.back()->setSink(&end);
    pipeline::Sink<Value>* head = chain.front().get();
    for (auto _ : state) {
        Value v{0};
        benchmark::DoNotOptimize(head->put(&v));
    }
    benchmark::DoNotOptimize(end.total);
    state.SetItemsProcessed(state.iterations());
}

void BM_WhileFanOut(benchmark::State& state)
{
    pipeline::While<Value> fanOut;
    std::vector<Count> sinks(static_cast<size_t>(state.range(0)));
    for (Count& c : sinks) fanOut.setSink(&c);
    for (auto _ : state) {
        Value v{1};
        benchmark::DoNotOptimize(fanOut.put(&v));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FunctionAdapter(benchmark::State& state)
{
    struct Owner {
        long seen = 0;
        bool take(Value* v)
        {
            seen += v->payload;
            return true;
        }
    } owner;
    PassOn producer;
    producer.setAdapterSink(
        pipeline::makeSinkAdapter<Value>([&owner](Value* v) { return owner.take(v); }));
    for (auto _ : state) {
        Value v{0};
        benchmark::DoNotOptimize(producer.put(&v));
    }
    benchmark::DoNotOptimize(owner.seen);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// 4: transition, copy, successor and delay filters of the successor chain.
BENCHMARK(BM_FilterChain)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_WhileFanOut)->Arg(1)->Arg(3);
BENCHMARK(BM_FunctionAdapter);

BENCHMARK_MAIN();
