// Whole queries through the model checker on the paths that need maximal
// bounds, against the lower/upper path: Fischer's protocol (K = 10) for
// A[] not deadlock, P(1).req --> P(1).wait and E<> P(1).cs && P(2).cs under
// each extrapolation and both exact representations, and the FDDI token ring
// breadth-first for token exclusion. Every search explores the whole state
// space (the properties hold, or the goal is unreachable).
//
// Counters: the states the passed/waiting list holds at the end ("stored";
// for leads-to the outer search's), seconds, microseconds per stored state
// and the process's peak resident memory during the run (MiB; the peak is
// reset before each run where the kernel allows it). Run one benchmark per
// process (--benchmark_filter) for peaks that do not carry over.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fddi_model.h"
#include "support/fischer_model.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "support.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

namespace {

class BenchJob : public AbstractJob {
public:
    explicit BenchJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

struct Outcome {
    double seconds = 0;
    int64_t stored = 0;
    int status = 0;
};

Outcome run(const std::string& xml, const std::string& query, const OptionRecord& options)
{
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 || !document.getErrors().empty())
        throw std::runtime_error("model does not load");
    base::ref<ModelChecker> checker(new ModelChecker(&document, options));
    checker->checkSystem();
    base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
    builder->parse(query.c_str());
    if (builder->getProperties().size() != 1) throw std::runtime_error("query does not parse");
    base::ref<BenchJob> job(new BenchJob(builder->getProperties().front()));
    const auto start = std::chrono::steady_clock::now();
    checker->check(*job);
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
    outcome.stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
    outcome.status = job->status;
    return outcome;
}

void report(benchmark::State& state, const Outcome& outcome, double peak)
{
    state.counters["stored"] = static_cast<double>(outcome.stored);
    state.counters["us/stored"] = 1e6 * outcome.seconds / static_cast<double>(outcome.stored);
    state.counters["peak_MiB"] = peak;
    state.counters["status"] = outcome.status;
}

void measure(benchmark::State& state, const std::string& xml, const std::string& query,
             const OptionRecord& options)
{
    Outcome outcome;
    for (auto _ : state) {
        bench::resetPeakResident();
        outcome = run(xml, query, options);
        state.SetIterationTime(outcome.seconds);
    }
    report(state, outcome, bench::peakResidentMiB());
}

const char* const FISCHER_QUERIES[] = {"A[] not deadlock", "P(1).req --> P(1).wait",
                                       "E<> P(1).cs && P(2).cs"};

// Arguments: N, the query (0 deadlock, 1 leads-to, 2 mutual exclusion), the
// extrapolation option (0 automatic, 2 difference, 3 local, 4 lower/upper),
// the representation (0 or 1).
void BM_Fischer(benchmark::State& state)
{
    OptionRecord options;
    options.extrapolation = static_cast<Extrapolation>(state.range(2));
    options.representation = static_cast<Representation>(state.range(3));
    measure(state, fischer::document(static_cast<int32_t>(state.range(0))),
            FISCHER_QUERIES[state.range(1)], options);
}
BENCHMARK(BM_Fischer)
    ->ArgsProduct({{5, 6, 7, 8}, {0, 1}, {0}, {0, 1}})
    ->ArgsProduct({{5, 6, 7, 8}, {2}, {0, 2, 3, 4}, {0, 1}})
    ->ArgsProduct({{10}, {2}, {0}, {1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: the number of stations; breadth-first, representation 1.
void BM_FDDI(benchmark::State& state)
{
    OptionRecord options;
    measure(state, fddi::document(static_cast<int32_t>(state.range(0))), fddi::bothTransmitting(),
            options);
}
BENCHMARK(BM_FDDI)->DenseRange(8, 12)->Arg(14)->Arg(16)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
