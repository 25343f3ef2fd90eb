// The alternative passed/waiting lists against the exact one on Fischer's
// protocol (K = 10), breadth-first, for E<> P(1).cs && P(2).cs, which is
// unreachable, so the whole state space is explored:
//
// - BM_Exact: the exact list (compact representation), the default path;
// - BM_BitState/n/b: bit-state hashing with 2^b bits; "missed" counts the
//   states the exact list explores that it never explores (found in a
//   second, untimed pair of runs);
// - BM_SweepLine/n: the exact sweep-line list, with the progress measure
//   `progress { id; }` added to the model.
//
// Counters: states taken from the waiting list ("visited"), stored states
// at the end ("stored") and at their highest ("peakStored", sampled every
// 64 visited states), persistent states of the sweep-line list, the growth
// of the peak resident memory during the search ("peakKiB", the process's
// high-water mark reset before it) and the seconds of the search.
//
// BM_ReachCritical/n/order: seconds to reach E<> P(1).cs through the model
// checker, breadth-first (order 0) against the distance heuristic (5).
//
// BM_TrainGate/n/query/extrapolation: many discrete parts of one or a few
// zones each. examples/train-gate.xml with n trains through the model
// checker: A[] gate.count <= N (query 0) or Train(1).near -->
// Train(1).crossing (query 1), with the extrapolation option 0 (automatic:
// lower/upper bounds for the first, maximal bounds for the second) or 3
// (maximal bounds, every part indexed by the state set). Counters: the
// states the passed/waiting list holds at the end ("stored"; the outer
// search's for leads-to), the process's peak resident memory during the
// check (MiB, the high-water mark reset before it) and its bytes per stored
// state. BM_TrainGatePlain: the same with zones compared by plain inclusion
// only.
//
// Memory released by one search stays in the process's pools and serves the
// next, so peak figures are only meaningful for one benchmark per run
// (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "support/fischer_model.h"
#include "model/progress_expression.h"
#include "model/symbolic_state.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "support.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/lists/bitstate_passed_waiting_list.h"
#include "verifier/lists/css.h"
#include "verifier/lists/sweepline_passed_waiting_list.h"

namespace {

class BenchJob : public AbstractJob {
public:
    BenchJob() : AbstractJob(ParsedProperty{}) {}
    explicit BenchJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

// The list of the running search, for sampling.
PassedWaitingList* runningList = nullptr;
// When set, receives a fingerprint of every explored state (locations,
// integer values and zone).
std::unordered_set<uint64_t>* explored = nullptr;

uint64_t fingerprint(SymbolicState* state)
{
    const PublicState* view = state;
    const std::vector<int32_t>& ints = view->getIntValues();
    uint64_t hash = base::murmurHash64A(state->getLocationVector(),
                                        state->getStaticProcessCount() * sizeof(Location*), 0);
    hash = base::murmurHash64A(ints.data(), ints.size() * sizeof(int32_t),
                               static_cast<uint32_t>(hash));
    for (const dbm::zone_t& zone : state->federation) {
        const uint32_t dim = zone.getDimension();
        if (zone.isEmpty()) continue;
        hash = base::murmurHash64A(zone.getMatrix(), size_t(dim) * dim * sizeof(dbm::bound_t),
                                   static_cast<uint32_t>(hash ^ (hash >> 32)));
    }
    return hash;
}
FilterFactory listFactory = nullptr;

pipeline::Connectable* makeList(const FilterConfiguration* registry)
{
    pipeline::Connectable* made = listFactory(registry);
    runningList = dynamic_cast<PassedWaitingList*>(made);
    return made;
}

// Counts the states taken from the waiting list and samples the stored
// states now and then.
class CountingHead : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    static int64_t count;
    static int64_t peakStored;
    static pipeline::Connectable* create(const FilterConfiguration*) { return new CountingHead(); }
    bool put(SymbolicState* state) override
    {
        if (explored != nullptr) explored->insert(fingerprint(state));
        if ((++count & 63) == 0 && runningList != nullptr) {
            const int64_t stored = runningList->getStatistic(1);
            if (stored > peakStored) peakStored = stored;
        }
        return sink->put(state);
    }
};
int64_t CountingHead::count = 0;
int64_t CountingHead::peakStored = 0;

// kB from a "Name:   value kB" line of /proc/self/status.
int64_t statusField(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return 0;
}

struct Outcome {
    double seconds = 0;
    int64_t visited = 0;
    int64_t stored = 0;
    int64_t peakStored = 0;
    int64_t persistent = 0;
    int64_t peakGrowth = 0; // kB
};

Outcome search(System* system, const ExpressionRef& goal, FilterFactory list, int32_t passedSize)
{
    listFactory = list;
    base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
    registry->setFactory("passed-waiting-list", makeList);
    registry->setFactory("progress-filter", CountingHead::create);
    registry->alias("extrapolation-filter", "lu-local-extrapolation-filter");
    std::unique_ptr<ReachabilityFilter> reachability(
        registry->optional<ReachabilityFilter>("reachability-filter"));
    int32_t order = 0;
    reachability->setProperty(pipeline::keys::STATE_ORDER(order));
    CSSRef css(new CSS(system, true));
    base::ref<BenchJob> job(new BenchJob());
    job->addExpression(VORN::expression_t(), goal);
    ExtrapolationInfo bounds;
    job->acceptExpressions(bounds);

    PipelineSettings settings;
    settings.reduce = true;
    settings.colourStateSet = css.get();
    settings.system = system;
    settings.expressionInfo = &bounds;
    settings.silent = false;
    settings.extrapolateLU = true;
    settings.passedSize = passedSize;
    setPipelineProperties(*reachability, settings);
    reachability->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
    StopSink sink(reachability.get(), nullptr);
    reachability->setSink(&sink);
    reachability->setProperty(pipeline::keys::JOB(job.get()));
    reachability->setProperty(pipeline::keys::EXPRESSION(goal.get()));
    // The peak counts what the lists allocate at init (the bit table).
    const int64_t residentBefore = statusField("VmRSS");
    bench::resetPeakResident();
    reachability->init();

    CountingHead::count = 0;
    CountingHead::peakStored = 0;
    const auto start = std::chrono::steady_clock::now();
    Successor element{base::pooled(system->getInitialState()), EMPTY_TRANSITION, {}};
    reachability->put(&element);
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakGrowth = statusField("VmHWM") - residentBefore;
    outcome.visited = CountingHead::count;
    outcome.stored = runningList->getStatistic(1);
    outcome.peakStored = std::max(CountingHead::peakStored, outcome.stored);
    if (auto* sweep = dynamic_cast<CSSSweepLinePassedWaitingList*>(runningList))
        outcome.persistent = sweep->persistentCount();
    reachability->cleanup();
    runningList = nullptr;
    return outcome;
}

void report(benchmark::State& state, const Outcome& outcome)
{
    state.counters["visited"] = static_cast<double>(outcome.visited);
    state.counters["stored"] = static_cast<double>(outcome.stored);
    state.counters["peakStored"] = static_cast<double>(outcome.peakStored);
    state.counters["persistent"] = static_cast<double>(outcome.persistent);
    state.counters["peakKiB"] = static_cast<double>(outcome.peakGrowth);
    state.counters["seconds"] = outcome.seconds;
}

// The states the exact list explores that a search with the given list
// never explores (run again, untimed, recording fingerprints).
int64_t missedStates(fischer::Model& model, FilterFactory list, int32_t passedSize)
{
    std::unordered_set<uint64_t> exact, other;
    explored = &exact;
    search(model.system.get(), model.bothCritical(1, 2), CSSPassedWaitingList::create, 0);
    explored = &other;
    search(model.system.get(), model.bothCritical(1, 2), list, passedSize);
    explored = nullptr;
    int64_t missed = 0;
    for (uint64_t state : exact) missed += other.count(state) == 0;
    return missed;
}

void BM_Exact(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    fischer::Model model = fischer::build(n);
    Outcome outcome;
    for (auto _ : state) {
        outcome =
            search(model.system.get(), model.bothCritical(1, 2), CSSPassedWaitingList::create, 0);
        state.SetIterationTime(outcome.seconds);
    }
    report(state, outcome);
}
BENCHMARK(BM_Exact)->DenseRange(6, 10)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

void BM_BitState(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const int32_t bits = static_cast<int32_t>(state.range(1));
    fischer::Model model = fischer::build(n);
    Outcome outcome;
    for (auto _ : state) {
        outcome = search(model.system.get(), model.bothCritical(1, 2),
                         CSSBitStateHashingPassedWaitingList::create, bits);
        state.SetIterationTime(outcome.seconds);
    }
    report(state, outcome);
    state.counters["missed"] =
        static_cast<double>(missedStates(model, CSSBitStateHashingPassedWaitingList::create, bits));
}
BENCHMARK(BM_BitState)
    ->ArgsProduct({{6, 7, 8, 9}, {27, 20}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_SweepLine(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    fischer::Model model = fischer::build(n);
    // progress { id; }
    model.system->progressMeasures.push_back(
        new ProgressExpression(ExpressionRef(), ExpressionRef(model.id)));
    Outcome outcome;
    for (auto _ : state) {
        outcome = search(model.system.get(), model.bothCritical(1, 2),
                         CSSSweepLinePassedWaitingList::create, 0);
        state.SetIterationTime(outcome.seconds);
    }
    report(state, outcome);
}
BENCHMARK(BM_SweepLine)
    ->DenseRange(6, 9)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// E<> P(1).cs through the model checker with the given search order.
void BM_ReachCritical(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    OptionRecord options;
    options.order = static_cast<SearchOrder>(state.range(1));
    const std::string xml = fischer::document(n);
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 || !document.getErrors().empty())
        throw std::runtime_error("model does not load");
    base::ref<ModelChecker> checker(new ModelChecker(&document, options));
    checker->checkSystem();
    int32_t status = -1;
    for (auto _ : state) {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse("E<> P(1).cs");
        if (builder->getProperties().size() != 1) throw std::runtime_error("query does not parse");
        base::ref<BenchJob> job(new BenchJob(builder->getProperties().front()));
        const auto start = std::chrono::steady_clock::now();
        checker->check(*job);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        status = job->status;
    }
    state.counters["satisfied"] = status == JS_SATISFIED ? 1 : 0;
    checker.reset();
}
BENCHMARK(BM_ReachCritical)
    ->ArgsProduct({{6, 7, 8, 9, 10}, {0, 5}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::string trainGate(int32_t trains)
{
    std::ifstream in(std::string(KELMIR_BENCH_EXAMPLES_DIR) + "/train-gate.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string constant = "const int N = 4;";
    const size_t at = xml.find(constant);
    if (at == std::string::npos) throw std::runtime_error("train-gate.xml has no N = 4");
    return xml.replace(at, constant.size(), "const int N = " + std::to_string(trains) + ";");
}

void trainGateRun(benchmark::State& state, bool abstract)
{
    const char* const queries[] = {"A[] gate.count <= N", "Train(1).near --> Train(1).crossing"};
    OptionRecord options;
    options.inclusionUpToAbstraction = abstract;
    options.extrapolation = static_cast<Extrapolation>(state.range(2));
    const std::string xml = trainGate(static_cast<int32_t>(state.range(0)));
    VORN::TimedAutomataSystem document;
    if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 || !document.getErrors().empty())
        throw std::runtime_error("model does not load");
    base::ref<ModelChecker> checker(new ModelChecker(&document, options));
    checker->checkSystem();
    int32_t status = -1;
    int64_t stored = 0;
    double peak = 0;
    for (auto _ : state) {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(queries[state.range(1)]);
        if (builder->getProperties().size() != 1) throw std::runtime_error("query does not parse");
        base::ref<BenchJob> job(new BenchJob(builder->getProperties().front()));
        bench::resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        checker->check(*job);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peak = bench::peakResidentMiB();
        status = job->status;
        const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
        stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
    }
    state.counters["satisfied"] = status == JS_SATISFIED ? 1 : 0;
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["peak_MiB"] = peak;
    state.counters["B/stored"] = stored > 0 ? peak * 1048576.0 / static_cast<double>(stored) : 0;
    checker.reset();
}
void BM_TrainGate(benchmark::State& state) { trainGateRun(state, true); }
void BM_TrainGatePlain(benchmark::State& state) { trainGateRun(state, false); }
BENCHMARK(BM_TrainGate)
    ->ArgsProduct({{5, 6, 7, 8}, {0, 1}, {0, 3}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrainGatePlain)
    ->ArgsProduct({{5, 6, 7, 8}, {0}, {0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
