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
//
// BM_Philosophers: reachability on dining philosophers with zones compared
// up to the lower/upper abstraction and by plain inclusion.
//
// BM_Deadlock: A[] not deadlock against the reachability query of the same
// model, with the first search under lower and upper bounds and without it,
// on Fischer's protocol (the builder's K = 10 and the example's D = 3), the
// example train gate and dining philosophers with and without a back-off.
// "stored" there adds up the states every search of the query stored (the
// first search, and the search as configured where the first one found a
// goal); "searches" counts them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fddi_model.h"
#include "support/fischer_model.h"
#include "support/philosophers_model.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "support.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

namespace {

// With the option progress set, sees every state a search takes from its
// waiting list and reads the size of that search's list (a list drops the
// states a new one covers, so the size may fall): the list of another
// search starts the count of the next search. The lists of the searches of
// one query live side by side, so two never share an address.
class BenchJob : public AbstractJob {
public:
    explicit BenchJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override
    {
        const DefaultStatisticsCollector::Entry* size = statisticsCollector->find("Size");
        if (size == nullptr || size->provider == nullptr) return;
        const int64_t now = size->provider->getStatistic(size->id);
        if (size->provider != provider) {
            stored += current;
            current = 0;
            ++searches;
            provider = size->provider;
        }
        current = now;
    }
    int64_t storedByAll() const { return stored + current; }

    const StatisticsProvider* provider = nullptr;
    int64_t stored = 0;
    int64_t current = 0;
    int64_t searches = 0;
};

struct Outcome {
    double seconds = 0;
    int64_t stored = 0;
    int64_t searches = 0;
    int status = 0;
};

Outcome run(const std::string& xml, const std::string& query, const OptionRecord& options,
            bool lowerUpperFirst = true)
{
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 || !document.getErrors().empty())
        throw std::runtime_error("model does not load");
    base::ref<ModelChecker> checker(new ModelChecker(&document, options));
    checker->checkSystem();
    checker->getFirstSearches().setEnabled(lowerUpperFirst);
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
    if (options.progress) {
        outcome.stored = job->storedByAll();
        outcome.searches = job->searches;
    }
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
             const OptionRecord& options, bool lowerUpperFirst = true)
{
    Outcome outcome;
    for (auto _ : state) {
        bench::resetPeakResident();
        outcome = run(xml, query, options, lowerUpperFirst);
        state.SetIterationTime(outcome.seconds);
    }
    report(state, outcome, bench::peakResidentMiB());
    if (options.progress) state.counters["searches"] = static_cast<double>(outcome.searches);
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
// BM_FDDIPlain: the same with zones compared by plain inclusion only.
void fddiRing(benchmark::State& state, bool abstract)
{
    OptionRecord options;
    options.inclusionUpToAbstraction = abstract;
    measure(state, fddi::document(static_cast<int32_t>(state.range(0))), fddi::bothTransmitting(),
            options);
}
void BM_FDDI(benchmark::State& state) { fddiRing(state, true); }
void BM_FDDIPlain(benchmark::State& state) { fddiRing(state, false); }
BENCHMARK(BM_FDDI)->DenseRange(8, 12)->Arg(14)->Arg(16)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_FDDIPlain)
    ->DenseRange(8, 12)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::string readExample(const std::string& name, const std::string& from, const std::string& to)
{
    std::ifstream in(std::string(KELMIR_BENCH_EXAMPLES_DIR) + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error(name + " has no " + from);
    return text.replace(at, from.size(), to);
}

// Arguments: the model (0 Fischer with K = 10, 1 the example Fischer with
// D = 3, 2 the example train gate, 3 dining philosophers with the back-off,
// 4 without), its size, the query (0 A[] not deadlock, 1 the reachability
// query of the model), the first search under lower and upper bounds (1 on,
// 0 off).
void BM_Deadlock(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(1));
    std::string xml;
    const char* reachability = nullptr;
    switch (state.range(0)) {
    case 0:
        xml = fischer::document(n);
        reachability = "E<> P(1).cs && P(2).cs";
        break;
    case 1:
        xml = readExample("fischer.xml", "const int N = 6;",
                          "const int N = " + std::to_string(n) + ";");
        reachability = "E<> Proc(1).critical && Proc(2).critical";
        break;
    case 2:
        xml = readExample("train-gate.xml", "const int N = 4;",
                          "const int N = " + std::to_string(n) + ";");
        reachability = "E<> Train(0).crossing && Train(1).crossing";
        break;
    default:
        xml = philosophers::document(n, state.range(0) == 3);
        reachability = "E<> Phil(0).eat && Phil(1).eat";
        break;
    }
    OptionRecord options;
    options.progress = true;
    measure(state, xml, state.range(2) == 0 ? "A[] not deadlock" : reachability, options,
            state.range(3) != 0);
}
// Reachability of two neighbours eating (never), which explores the whole
// space: the number of philosophers, without (0) or with (1) the back-off,
// zones compared up to the lower/upper abstraction (1) or by plain
// inclusion (0).
void BM_Philosophers(benchmark::State& state)
{
    OptionRecord options;
    options.inclusionUpToAbstraction = state.range(2) != 0;
    measure(state, philosophers::document(static_cast<int>(state.range(0)), state.range(1) != 0),
            "E<> Phil(0).eat && Phil(1).eat", options);
}
BENCHMARK(BM_Philosophers)
    ->ArgsProduct({{5, 6, 7}, {0}, {1, 0}})
    ->Args({8, 0, 1})
    ->ArgsProduct({{6}, {1}, {1, 0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Deadlock)
    ->ArgsProduct({{0, 1}, {8}, {0, 1}, {1, 0}})
    ->ArgsProduct({{2}, {5}, {0, 1}, {1, 0}})
    ->ArgsProduct({{3, 4}, {6}, {0, 1}, {1, 0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
