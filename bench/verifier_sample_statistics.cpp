// Costs of the sample statistics: the exact binomial bounds that a stopping
// rule evaluates after every run, building the record from many values, and
// the confidence plots' bound lists.

#include "verifier/statistical/sample_statistics.h"

#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <vector>

namespace {

// Both ends of the interval at the counts an estimate passes through.
void BM_BinomialInterval(benchmark::State& state)
{
    const uint64_t n = uint64_t(state.range(0));
    uint64_t k = 0;
    for (auto _ : state) {
        k = (k * 7 + 3) % (n + 1);
        benchmark::DoNotOptimize(binomialLowerBound(k, n, 0.025));
        benchmark::DoNotOptimize(binomialUpperBound(k, n, 0.025));
    }
}
BENCHMARK(BM_BinomialInterval)->Arg(30)->Arg(400)->Arg(100000);

std::vector<double> sample(size_t n)
{
    std::mt19937_64 random(42);
    std::exponential_distribution<double> delay(0.5);
    std::vector<double> v(n);
    for (double& x : v) x = delay(random);
    return v;
}

void BM_Build(benchmark::State& state)
{
    const std::vector<double> values = sample(size_t(state.range(0)));
    for (auto _ : state) {
        SampleStatistics s;
        s.build(true, 0, values, values.size() + 10, "run duration in time", 0);
        benchmark::DoNotOptimize(s.maxBucketCount);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Build)->Arg(1000)->Arg(1000000);

// Every bound list of the three confidence plots for 2000 buckets.
void BM_BoundLists(benchmark::State& state)
{
    SampleStatistics s;
    const std::vector<double> values = sample(100000);
    s.build(true, 2000, values, values.size(), "x", 0);
    for (auto _ : state) {
        std::ostringstream out;
        s.writeProbabilityLowerPoints(out, 0.05);
        s.writeProbabilityUpperPoints(out, 0.05);
        s.writeDensityLowerPoints(out, 0.05);
        s.writeDensityUpperPoints(out, 0.05);
        s.writeCumulativeLowerPoints(out, 0.05);
        s.writeCumulativeUpperPoints(out, 0.05);
        benchmark::DoNotOptimize(out.str().size());
    }
}
BENCHMARK(BM_BoundLists)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
