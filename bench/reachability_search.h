#pragma once

// One reachability search run the way the model checker runs it, for the
// benchmarks of the search: the states taken from the waiting list are
// counted, the stored ones read from the list's "Size" statistic.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/system_info.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/trace.h"

namespace fischer_search {

class BenchJob : public AbstractJob {
public:
    BenchJob() : AbstractJob(ParsedProperty{}) {}
    void tick(SymbolicState*) override {}
};

// Counts the states taken from the waiting list.
class CountingHead : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    static int64_t count;
    static pipeline::Connectable* create(const FilterConfiguration*) { return new CountingHead(); }
    bool put(SymbolicState* state) override
    {
        ++count;
        return sink->put(state);
    }
};
inline int64_t CountingHead::count = 0;

struct Outcome {
    double seconds = 0;
    int64_t visited = 0;
    int64_t stored = 0;
    bool found = false;
    // Resident memory the finished search holds beyond what was resident
    // before it (kB).
    int64_t residentGrowth = 0;
    int32_t goalRecord = -1;
};

// One reachability search of the goal, as the model checker runs it.
// The extrapolation is the one the model checker chooses for the query:
// lower/upper local, or local for a query with the deadlock predicate.
// abstract: zones compared up to the lower/upper abstraction where the
// model checker would compare them so.
inline Outcome search(System* system, const ExpressionRef& goal, int32_t order, TraceStore* store,
                      bool lowerUpper = true, bool reduce = true, bool abstract = false)
{
    base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
    registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
    registry->setFactory("progress-filter", CountingHead::create);
    registry->alias("extrapolation-filter",
                    lowerUpper ? "lu-local-extrapolation-filter" : "local-extrapolation-filter");
    std::unique_ptr<ReachabilityFilter> reachability(
        registry->optional<ReachabilityFilter>("reachability-filter"));
    reachability->setProperty(pipeline::keys::STATE_ORDER(order));
    CSSRef css(new CSS(system, reduce));
    base::ref<BenchJob> job(new BenchJob());
    job->addExpression(VORN::expression_t(), goal);
    ExtrapolationInfo bounds;
    job->acceptExpressions(bounds);

    PipelineSettings settings;
    settings.reduce = reduce;
    settings.colourStateSet = css.get();
    settings.system = system;
    settings.traceStore = store;
    settings.expressionInfo = &bounds;
    settings.silent = false;
    settings.extrapolateLU = lowerUpper;
    settings.abstractInclusion = abstract;
    settings.searchOrder = static_cast<SearchOrder>(order);
    setPipelineProperties(*reachability, settings);
    reachability->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
    StopSink sink(reachability.get(), nullptr);
    reachability->setSink(&sink);
    reachability->setProperty(pipeline::keys::JOB(job.get()));
    reachability->setProperty(pipeline::keys::EXPRESSION(goal.get()));
    reachability->init();

    base::ProcessInfo before;
    base::readProcessInfo(before);
    CountingHead::count = 0;
    const auto start = std::chrono::steady_clock::now();
    SymbolicState* initial = system->getInitialState();
    if (store != nullptr) initial->stateId = store->add(nullptr, -1);
    Successor element{base::pooled(initial), EMPTY_TRANSITION, {}};
    reachability->put(&element);
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    base::ProcessInfo after;
    base::readProcessInfo(after);
    reachability->cleanup();
    outcome.visited = CountingHead::count;
    outcome.residentGrowth =
        static_cast<int64_t>(after.residentSize) - static_cast<int64_t>(before.residentSize);
    const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
    outcome.stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
    outcome.found = sink.getHeldState() != nullptr;
    if (outcome.found) outcome.goalRecord = sink.getHeldState()->stateId;
    return outcome;
}

} // namespace fischer_search
