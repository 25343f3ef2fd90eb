// Costs of the plot text of a statistical reply: the seven statistics plots
// of a 2000-bucket record, and the trajectory plot of 1000 runs of 4096
// points each. Bytes written are reported beside the times.

#include "smc/plot_text.h"
#include "verifier/checker/job.h"

#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <vector>

namespace {

// Sampling and building the statistics happen before the timed loop, so an iteration covers only
// the seven writers and the copy of their text.
void BM_StatisticsPlots(benchmark::State& state)
{
    std::mt19937_64 random(42);
    // Rate 0.5 gives a mean of 2; the fixed seed above repeats the same samples on each execution.
    std::exponential_distribution<double> delay(0.5);
    std::vector<double> values(100000);
    for (double& x : values) x = delay(random);
    SampleStatistics s;
    s.build(true, 2000, values, values.size(), "x", 0);
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        writeDensityPlot(s, out, 0.05, 0.05);
        writeProbabilityPlot(s, out, 0.05, 0.05);
        writeCumulativePlot(s, out, 0.05, 0.05);
        writeFrequencyHistogram(s, out, 0.05, 0.05);
        writeDensityConfidencePlot(s, out, 0.05, 0.05);
        writeProbabilityConfidencePlot(s, out, 0.05, 0.05);
        writeCumulativeConfidencePlot(s, out, 0.05, 0.05);
        // str() copies the whole text, and that copy falls inside the measured time.
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_StatisticsPlots)->Unit(benchmark::kMillisecond);

// Carries the bound kind and the series to writeSimulationPlot; its tick does nothing.
class QuietJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void tick(SymbolicState*) override {}
};

void BM_SimulationPlot(benchmark::State& state)
{
    ParsedProperty property;
    base::ref<AbstractJob> job(new QuietJob(property));
    job->boundKind = RunBound::GLOBAL_TIME;
    SimulationSeries series;
    series.label = "x";
    series.trajectories.resize(1000);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(0, 100);
    for (size_t run = 0; run < series.trajectories.size(); ++run) {
        Trajectory& t = series.trajectories.write(run);
        // Alternating directions so that thinning keeps every point.
        LastOfferedPoint last;
        // x runs from 0 to 1023.75. Even points have y in [0, 25) and odd ones in [50, 75), so
        // neighbours differ by more than 25.
        for (int i = 0; i < 4096; ++i) {
            const double x = i * 0.25;
            const double y = (i % 2 == 0 ? 0 : 50) + value(random) / 4;
            // The call needs the previous point in last, so x and y are updated only afterwards.
            last.kept = t.addPoint(last, "x", SourcePosition{}, x, y, 0.01);
            last.x = x;
            last.y = y;
        }
    }
    // series is moved from here, so later reads go through the job.
    job->simulationSeries.push_back(std::move(series));
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        writeSimulationPlot(*job, out);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    // Size of the first trajectory only; 4096 shows that thinning dropped nothing from it.
    state.counters["points"] = double(job->simulationSeries[0].trajectories[0].size());
}
BENCHMARK(BM_SimulationPlot)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
