// The leads-to checker on Fischer's protocol (K = 10), built by hand as the
// compiler would build it: P(1).req --> P(1).wait, which holds (req is left
// for wait within K), so the outer search explores the whole state space
// and starts an inner search from every state with P(1) in req. Breadth-first
// outer search, compact representation (option 1). Arguments: N, then 1 for
// local extrapolation with separate lower and upper bounds (N up to 10) or 0
// without (what the model checker uses for a query that is not a plain
// reachability query; N up to 7, which stores 224k states). Reported: the
// states the outer search stored, the states the inner searches left
// passed, seconds, the process's peak resident memory after the run, and
// seconds per state (outer plus inner) against the reachability search of
// E<> P(1).cs && P(2).cs (unreachable, so it also explores everything) at
// the same N and with the same extrapolation.
//
// Then whole liveness queries through the model checker (automatic
// extrapolation, breadth-first, representation 1, some trace), with and
// without the first search under lower and upper bounds: the train gate of
// train_gate_model.h for Train(1).Cross --> Train(1).Safe, which holds, and
// the FDDI token ring of fddi_model.h for Station(0).SyncA -->
// Station(0).IdleB, which holds too. Reported: the verdict, the query's
// seconds, whether the first search gave the answer, the states the outer
// search as configured stored (-1 where it did not run), and the process's peak
// resident memory (reset before each run where the kernel allows it; run one
// benchmark per process for peaks that do not carry over).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "fddi_model.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "support/fischer_model.h"
#include "train_gate_model.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "support.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/liveness/leadsto_checker.h"
#include "verifier/liveness/liveness_checker.h"

namespace {

class BenchJob : public AbstractJob {
public:
    BenchJob() : AbstractJob(ParsedProperty{}) {}
    void tick(SymbolicState*) override {}
};

struct Outcome {
    double seconds = 0;
    int64_t outer = 0;
    int64_t inner = 0;
    bool found = false;
};

base::ref<FilterConfiguration> makeRegistry()
{
    base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
    registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
    registry->setFactory("passed-list", passedListFactory(1));
    registry->alias("extrapolation-filter", "lu-local-extrapolation-filter");
    return registry;
}

PipelineSettings settingsFor(System* system, CSS* css, const ExtrapolationInfo* bounds,
                             bool lowerUpper)
{
    PipelineSettings settings;
    settings.reduce = true;
    settings.colourStateSet = css;
    settings.system = system;
    settings.expressionInfo = bounds;
    settings.silent = true;
    settings.extrapolateLU = lowerUpper;
    return settings;
}

int64_t storedOf(const AbstractJob& job)
{
    const DefaultStatisticsCollector::Entry* size = job.statisticsCollector->find("Size");
    return size != nullptr ? size->provider->getStatistic(size->id) : -1;
}

class Stop : public pipeline::Sink<std::pair<int, int>> {
public:
    explicit Stop(pipeline::Connectable* target) : target(target) {}
    bool put(std::pair<int, int>*) override
    {
        found = true;
        target->setProperty(pipeline::keys::STOP());
        return true;
    }
    pipeline::Connectable* target;
    bool found = false;
};

// Compact, and indexed by discrete part as the model checker does where the
// lower and upper bounds are not kept apart.
CSSRef stateSet(System* system, bool lowerUpper)
{
    return CSSRef(new CSS(system, true, !lowerUpper));
}

Outcome leadsTo(const fischer::Model& model, bool lowerUpper)
{
    System* system = model.system.get();
    base::ref<FilterConfiguration> registry = makeRegistry();
    std::unique_ptr<ReachabilityFilter> outer(
        registry->optional<ReachabilityFilter>("reachability-filter"));
    int32_t order = 0;
    outer->setProperty(pipeline::keys::STATE_ORDER(order));
    std::unique_ptr<LeadsToChecker> checker(LeadsToChecker::create(outer.get(), registry.get()));
    CSSRef css = stateSet(system, lowerUpper);
    base::ref<BenchJob> job(new BenchJob());
    job->addExpression(VORN::expression_t(),
                       ExpressionRef(new fischer::InLocation(0, model.location(0, fischer::REQ))));
    job->addExpression(VORN::expression_t(),
                       ExpressionRef(new NotExpression(ExpressionRef(
                           new fischer::InLocation(0, model.location(0, fischer::WAIT))))));
    ExtrapolationInfo bounds;
    job->acceptExpressions(bounds);
    setPipelineProperties(*checker, settingsFor(system, css.get(), &bounds, lowerUpper));
    Stop stop(checker.get());
    checker->setSink(&stop);
    checker->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
    checker->setProperty(pipeline::keys::JOB(job.get()));
    checker->init();

    const auto start = std::chrono::steady_clock::now();
    Successor initial{base::pooled(system->getInitialState()), nullptr, {}};
    checker->put(&initial);
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.found = stop.found;
    outcome.outer = storedOf(*job);
    const auto* passed =
        static_cast<CSSPassedList*>(checker->getLivenessChecker()->getPassedList());
    outcome.inner = css->count(passed->getColour());
    checker->cleanup();
    return outcome;
}

Outcome reachability(const fischer::Model& model, bool lowerUpper)
{
    System* system = model.system.get();
    base::ref<FilterConfiguration> registry = makeRegistry();
    std::unique_ptr<ReachabilityFilter> search(
        registry->optional<ReachabilityFilter>("reachability-filter"));
    int32_t order = 0;
    search->setProperty(pipeline::keys::STATE_ORDER(order));
    CSSRef css = stateSet(system, lowerUpper);
    base::ref<BenchJob> job(new BenchJob());
    const ExpressionRef goal = model.bothCritical(1, 2);
    job->addExpression(VORN::expression_t(), goal);
    ExtrapolationInfo bounds;
    job->acceptExpressions(bounds);
    setPipelineProperties(*search, settingsFor(system, css.get(), &bounds, lowerUpper));
    search->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
    StopSink sink(search.get(), nullptr);
    search->setSink(&sink);
    search->setProperty(pipeline::keys::JOB(job.get()));
    search->setProperty(pipeline::keys::EXPRESSION(goal.get()));
    search->init();

    const auto start = std::chrono::steady_clock::now();
    Successor initial{base::pooled(system->getInitialState()), EMPTY_TRANSITION, {}};
    search->put(&initial);
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    search->cleanup();
    outcome.outer = storedOf(*job);
    outcome.found = sink.getHeldState() != nullptr;
    return outcome;
}

void BM_FischerReqLeadsToWait(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const bool lowerUpper = state.range(1) != 0;
    fischer::Model model = fischer::build(n);
    Outcome outcome;
    for (auto _ : state) {
        outcome = leadsTo(model, lowerUpper);
        state.SetIterationTime(outcome.seconds);
    }
    const double peak = bench::peakResidentMiB();
    const Outcome base = reachability(model, lowerUpper);
    const double states = static_cast<double>(outcome.outer + outcome.inner);
    state.counters["holds"] = outcome.found ? 0 : 1;
    state.counters["outer_stored"] = static_cast<double>(outcome.outer);
    state.counters["inner_passed"] = static_cast<double>(outcome.inner);
    state.counters["peak_MiB"] = peak;
    state.counters["reach_stored"] = static_cast<double>(base.outer);
    state.counters["reach_s"] = base.seconds;
    state.counters["s_per_state_ratio"] =
        (outcome.seconds / states) / (base.seconds / static_cast<double>(base.outer));
}
// The small runs first: the peak memory is the process's.
BENCHMARK(BM_FischerReqLeadsToWait)
    ->ArgsProduct({{4, 5, 6, 7, 8, 9, 10}, {1}})
    ->ArgsProduct({{4, 5, 6, 7}, {0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- Whole queries, with and without the first search --------------------------------------

class QueryJob : public AbstractJob {
public:
    explicit QueryJob(const ParsedProperty& property) : AbstractJob(property) {}
    void tick(SymbolicState*) override {}
};

void measureQuery(benchmark::State& state, const std::string& xml, const std::string& query)
{
    const bool first = state.range(1) != 0;
    OptionRecord options;
    options.traceKind = TraceKind::SOME;
    double seconds = 0;
    int32_t status = 0;
    uint64_t answered = 0;
    int64_t stored = -1;
    for (auto _ : state) {
        bench::resetPeakResident();
        VORN::TimedAutomataSystem document;
        if (VORN::loadXmlModelText(xml.c_str(), document, true) != 0 ||
            !document.getErrors().empty()) {
            state.SkipWithError("model does not load");
            return;
        }
        base::ref<ModelChecker> checker(new ModelChecker(&document, options));
        checker->checkSystem();
        checker->getFirstSearches().setEnabled(first);
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        if (builder->getProperties().size() != 1) {
            state.SkipWithError("query does not parse");
            return;
        }
        base::ref<QueryJob> job(new QueryJob(builder->getProperties().front()));
        const auto start = std::chrono::steady_clock::now();
        checker->check(*job);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        status = job->status;
        answered = checker->getFirstSearches().getLowerUpperAnswerCount();
        // The outer search's states; the first search's space is gone with
        // it, so this is known only where the search as configured ran.
        stored = storedOf(*job);
    }
    state.counters["status"] = status;
    state.counters["outer_stored"] = static_cast<double>(stored);
    state.counters["answered_first"] = static_cast<double>(answered);
    state.counters["peak_MiB"] = bench::peakResidentMiB();
}

// Arguments: N, then 1 with the first search or 0 without.
void BM_TrainGateCrossLeadsToSafe(benchmark::State& state)
{
    measureQuery(state, traingate::document(static_cast<int32_t>(state.range(0))),
                 "Train(1).Cross --> Train(1).Safe");
}
BENCHMARK(BM_TrainGateCrossLeadsToSafe)
    ->ArgsProduct({{5, 6, 7, 8}, {1, 0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FDDISyncLeadsToIdle(benchmark::State& state)
{
    measureQuery(state, fddi::document(static_cast<int32_t>(state.range(0))),
                 "Station(0).SyncA --> Station(0).IdleB");
}
BENCHMARK(BM_FDDISyncLeadsToIdle)
    ->ArgsProduct({{8, 10}, {1, 0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
