#pragma once

// Runs a query the way the model checker will: a registry with the driver's
// list factory, a "reachability-filter" from it, a coloured state set, the
// pipeline parameters in their order, a stop sink, the job and the goal, then
// init, the initial successor, cleanup. Until the compiler builds models from
// documents, the system and the goal are built by hand.
//
// The registry's "progress-filter" counts the states taken from the waiting
// list (the progress filter is the head when the search is not silent).

#include <cstdint>
#include <memory>

#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "support/test_job.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/checker/property_builder.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/filters/sup_filter.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/trace.h"

namespace harness {

// Counts every state that enters the exploration, then passes it on.
class CountingProgressFilter : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    static int64_t count;
    static pipeline::Connectable* create(const FilterConfiguration*)
    {
        return new CountingProgressFilter();
    }
    bool put(SymbolicState* state) override
    {
        ++count;
        return sink->put(state);
    }
};
inline int64_t CountingProgressFilter::count = 0;

struct Options {
    int32_t order = 0; // 0 breadth-first, 1 depth-first, 2 priority
    bool compact = true;
    // The registry name "extrapolation-filter" is made to stand for; null
    // removes it.
    const char* extrapolation = "lu-local-extrapolation-filter";
    bool extrapolateLU = true;
    int32_t spaceOpt = 0;
    PropertyKind kind = PK_EF;
    bool silent = false;
    FilterFactory list = CSSPassedWaitingList::create;
    // "sorting-filter" (search orders 2 and 4), with the cost it sorts by.
    FilterFactory sorting = nullptr;
    StateCostFunction cost = nullptr;
    int32_t passedSize = 0; // bit-state table exponent
    // Record traces; confirm goals on them.
    bool trace = false;
    bool checkTrace = false;
    // Keep the goal of least cost (by cost) instead of stopping at the first.
    bool leastCost = false;
};

struct Result {
    bool found = false;
    int64_t visited = 0; // states taken from the waiting list
    int64_t stored = 0;  // "Size" at the end
    // The goal found holds only in the over-approximation.
    bool unconfirmed = false;
};

class Search {
public:
    Search(System* system, const Options& options) : system(system), options(options)
    {
        registry->setFactory("passed-waiting-list", options.list);
        registry->setFactory("progress-filter", CountingProgressFilter::create);
        if (options.sorting != nullptr) registry->setFactory("sorting-filter", options.sorting);
        if (options.extrapolation != nullptr) {
            registry->alias("extrapolation-filter", options.extrapolation);
        } else {
            registry->remove("extrapolation-filter");
        }
        reachability.reset(registry->optional<ReachabilityFilter>("reachability-filter"));
        reachability->setProperty(pipeline::keys::STATE_ORDER(options.order));
        css = new CSS(system, options.compact);
    }

    // Runs one query on the pipeline (which keeps its list for the next).
    // expressions: the goal (or condition) and, for sup and inf, the listed
    // expressions.
    Result run(std::vector<ExpressionRef> expressions, SupFeedbackEntry* feedback = nullptr)
    {
        job = new TestJob(options.kind);
        for (ExpressionRef& e : expressions) job->addExpression(VORN::expression_t(), e);
        ExtrapolationInfo bounds;
        job->acceptExpressions(bounds);

        if (!configured) {
            PipelineSettings settings;
            settings.reduce = options.compact;
            settings.colourStateSet = css.get();
            settings.system = system;
            settings.expressionInfo = &bounds;
            settings.silent = options.silent;
            settings.spaceOpt = options.spaceOpt;
            settings.extrapolateLU = options.extrapolateLU;
            settings.searchOrder = static_cast<SearchOrder>(options.order);
            settings.supFeedback = feedback;
            settings.pruning = options.cost;
            settings.passedSize = options.passedSize;
            if (options.trace) traceStore = new MemoryTraceStore();
            settings.traceStore = traceStore.get();
            settings.checkTrace = options.checkTrace;
            setPipelineProperties(*reachability, settings);
            configured = true;
        }
        reachability->setProperty(pipeline::keys::STATISTICS(job->statisticsCollector.get()));
        std::unique_ptr<StopSink> held(options.leastCost
                                           ? new MinCostSink(reachability.get(), options.cost)
                                           : new StopSink(reachability.get(), nullptr));
        StopSink& sink = *held;
        reachability->setSink(&sink);
        bool unconfirmed = false;
        reachability->setProperty(pipeline::keys::UNCONFIRMED_GOAL(&unconfirmed));
        reachability->setProperty(pipeline::keys::JOB(job.get()));
        reachability->setProperty(pipeline::keys::SUP_FEEDBACK(feedback));
        reachability->setProperty(pipeline::keys::EXPRESSION(job->getExpression(0).get()));
        reachability->init();

        CountingProgressFilter::count = 0;
        Successor initial{base::pooled(system->getInitialState()), EMPTY_TRANSITION, {}};
        if (traceStore) initial.state->stateId = traceStore->add(nullptr, -1);
        try {
            reachability->put(&initial);
        } catch (...) {
            reachability->cleanup();
            throw;
        }
        reachability->cleanup();

        Result result;
        result.found = sink.getHeldState() != nullptr;
        result.unconfirmed = unconfirmed;
        result.visited = CountingProgressFilter::count;
        const DefaultStatisticsCollector::Entry* size = job->statisticsCollector->find("Size");
        result.stored = size != nullptr ? size->provider->getStatistic(size->id) : -1;
        if (result.found) goalLocations = locationsOf(sink.getHeldState());
        return result;
    }

    static std::vector<const Location*> locationsOf(const SymbolicState* state)
    {
        std::vector<const Location*> out;
        for (size_t p = 0; p < state->getStaticProcessCount(); ++p)
            out.push_back(state->getLocation(static_cast<uint32_t>(p)));
        return out;
    }

    System* system;
    Options options;
    base::ref<FilterConfiguration> registry{new DefaultFilterConfiguration()};
    std::unique_ptr<ReachabilityFilter> reachability;
    CSSRef css;
    TraceStoreRef traceStore;
    base::ref<TestJob> job;
    bool configured = false;
    std::vector<const Location*> goalLocations;
};

} // namespace harness
