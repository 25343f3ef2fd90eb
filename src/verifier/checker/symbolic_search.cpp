/*
 * Runs one symbolic search by making filters from the setup's registry, sending them their
 * parameters and putting a single initial state into them. reachability needs build to have
 * succeeded first, and leadsTo needs the outer pipeline from buildOuter, while liveness makes its
 * own checker and needs neither. Each run links a sink that lives only as long as the call, and
 * reads the answer from it once the cleanup has finished.
 */
#include "verifier/checker/symbolic_search.h"

#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/search_costs.h"
#include "verifier/core/pipeline_settings.h"
#include "verifier/lists/css.h"
#include "verifier/liveness/leadsto_checker.h"
#include "verifier/liveness/liveness_checker.h"

SymbolicSearch::SymbolicSearch(const SearchSetup& setup, SearchContext context)
    : setup(setup), context(std::move(context))
{}

SymbolicSearch::~SymbolicSearch() = default;

bool SymbolicSearch::build()
{
    pipeline.reset(setup.registry.create(filter_names::REACHABILITY));
    if (!pipeline) return false;
    configure(*pipeline);
    return true;
}

// A null from the registry is not reported here; it surfaces in reachabilityRoot, where the cast
// of a null pointer gives null and the Bug is thrown.
void SymbolicSearch::buildOuter()
{
    pipeline.reset(setup.registry.create(filter_names::REACHABILITY));
}

void SymbolicSearch::configure(pipeline::Connectable& root) const
{
    const OptionRecord& options = *context.options;
    const bool compact = options.representation == Representation::COMPACT_DBM;
    // Each call makes a new state set, so two configured searches do not share stored zones.
    CSSRef css(new CSS(context.system, compact, setup.extrapolation.indexStateParts));
    PipelineSettings settings;
    settings.reduce = compact;
    settings.colourStateSet = css.get();
    settings.reuse = options.reuse;
    settings.system = context.system;
    settings.traceStore = context.traceStore.get();
    settings.expressionInfo = context.bounds;
    settings.silent = !options.progress;
    settings.reuseKeys = options.order == SearchOrder::BREADTH_FIRST;
    settings.pruning = context.pruning;
    settings.passedSize = options.hashSizeExponent;
    settings.spaceOpt = options.reduction;
    settings.scalarsetInfo = context.scalarsetInfo;
    settings.extrapolateLU = setup.extrapolation.keepsLowerAndUpper;
    settings.usePolyhedra = options.usePolyhedra;
    // The option alone is not enough: comparing up to the abstraction needs the bounds that only
    // some setups supply, so the setup has to agree.
    settings.abstractInclusion =
        options.inclusionUpToAbstraction && setup.comparesUpToAbstraction();
    settings.searchOrder = options.order;
    // Cheapest-first orders waiting states by the same function that prunes them. distancePriority
    // reads the published "#dist" and gives 0 for every state when there is none, so the cost
    // variables must be published before such a search runs.
    if (options.order == SearchOrder::CHEAPEST_FIRST) settings.priorityFunction = context.pruning;
    if (options.order == SearchOrder::TARGET_DIRECTED) settings.priorityFunction = distancePriority;
    ::setPipelineProperties(root, settings);
}

base::Pooled<SymbolicState> SymbolicSearch::initialState(const AbstractJob& job) const
{
    base::Pooled<SymbolicState> state;
    if (job.startState != nullptr) {
        // A query from a given state starts from the whole of it. The client
        // knows only the model's clocks: a "#tau" this query added measures
        // the time from this state on, so it starts at 0 here.
        state.reset(job.startState->clone());
        const uint32_t dim = static_cast<uint32_t>(context.system->clocks.size());
        const int32_t tau = SymbolicState::tauClock;
        // Applies only when the given zone lacks exactly one clock and "#tau" is the system's
        // last. With 4 clocks and "#tau" at 3, a zone of dimension 3 gets the table 0, 1, 2, -1:
        // the first three clocks keep their places, the fourth is new and is then set to 0. A zone
        // that already has the full dimension is left as it is.
        if (tau >= 0 && state->federation.getDimension() + 1 == dim &&
            static_cast<uint32_t>(tau) + 1 == dim) {
            std::vector<int32_t> table(dim);
            for (uint32_t c = 0; c < dim; ++c) table[c] = static_cast<int32_t>(c);
            table[static_cast<uint32_t>(tau)] = -1;
            state->federation.resizeWithTable(table.data(), dim);
            state->federation.resetClock(static_cast<uint32_t>(tau), 0);
        }
    } else {
        state.reset(context.system->getInitialState());
    }
    // This id is what reachability reports as the trace index if the sink ends up holding the
    // state; without a trace store it is -1.
    state->stateId = context.traceStore ? context.traceStore->add(nullptr, -1) : -1;
    return state;
}

pipeline::Filter<Successor, Successor>& SymbolicSearch::reachabilityRoot() const
{
    auto* root = dynamic_cast<pipeline::Filter<Successor, Successor>*>(pipeline.get());
    if (root == nullptr) throw Bug("Missing filter: reachability-filter");
    return *root;
}

RunResult SymbolicSearch::reachability(AbstractJob& job, SupFeedbackEntry* supFeedback,
                                       bool supMode, Expression* goalGiven)
{
    const OptionRecord& options = *context.options;
    // NONE and SOME share a sink, as they differ only in whether a trace is wanted; OPTIMAL needs
    // one that compares goals by context.cost.
    std::unique_ptr<StopSink> sink;
    switch (options.traceKind) {
    case TraceKind::NONE:
    case TraceKind::SOME: sink.reset(new StopSink(pipeline.get(), context.cost)); break;
    case TraceKind::OPTIMAL: sink.reset(new MinCostSink(pipeline.get(), context.cost)); break;
    default: throw Bug("Cannot handle the requested trace type.");
    }
    auto* root = &reachabilityRoot();

    using namespace pipeline::keys;
    if (job.statisticsCollector) root->setProperty(STATISTICS(job.statisticsCollector.get()));
    root->setSink(sink.get());
    root->setProperty(JOB(&job));
    root->setProperty(SUP_FEEDBACK(supFeedback));
    // The reference is held until the call returns, because the pipeline is given only the raw
    // pointer.
    ExpressionRef goal = goalGiven != nullptr ? ExpressionRef(goalGiven) : job.getExpression(0);
    root->setProperty(EXPRESSION(goal.get()));
    // The pipeline receives the address of this local and reports through it during the run; it is
    // read only after the cleanup. unconfirmed below works the same way.
    bool dbmOkPolyhedraNot = false;
    root->setProperty(DBM_OK_POL_NOK(&dbmOkPolyhedraNot));
    // Goals of the convex-hull search are checked on their traces, which
    // the replay follows without extrapolation. An approximate analysis
    // reports no trace and answers "maybe" for any goal, and its own goals
    // may hold only through its extrapolation, which no refinement of the
    // hulls removes: nothing is gained by checking them.
    bool unconfirmed = false;
    root->setProperty(UNCONFIRMED_GOAL(&unconfirmed));
    if (options.traceKind != TraceKind::NONE &&
        options.representation == Representation::CONVEX_HULL && !setup.extrapolation.approximate)
        root->setProperty(CHECKTRACE());

    // The sink goes before the pipeline does: the pipeline lets go of it
    // last, after its cleanup, whatever way the search ends.
    struct Unlink {
        pipeline::Filter<Successor, Successor>* root;
        ~Unlink() { root->setSink(nullptr); }
    } unlink{root};
    root->init();
    {
        pipeline::CleanupGuard<pipeline::Filter<Successor, Successor>> cleanup(*root);
        {
            // A state the search did not take goes back to its pool before
            // the cleanup.
            Successor initial{initialState(job), EMPTY_TRANSITION, {}};
            root->put(&initial);
        }
        cleanup.finish();
    }

    RunResult result;
    // A held goal state comes first, as it alone supplies a trace index. Without one, the
    // polyhedra flag still counts as a hit, and the job is told that the polyhedra filter was not
    // used.
    if (sink->getHeldState() != nullptr) {
        result.found = true;
        result.unconfirmed = unconfirmed;
        result.traceIndex = sink->getHeldState()->stateId;
    } else if (dbmOkPolyhedraNot) {
        job.setPolyhedraFilterUsed(0);
        result.found = true;
    } else {
        // A sup or inf search gives its answer in supFeedback and not as a goal state, so ending
        // without a held state still counts as found; for a plain query it means no goal was
        // reached.
        result.found = supMode;
    }
    return result;
}

// Unlike reachability, which relies on build for its parameters, this configures the filter
// itself, because its callers make a new checker for each query.
RunResult
SymbolicSearch::witnessSearch(AbstractJob& job,
                              pipeline::CompoundFilter<Successor, std::pair<int, int>>& search,
                              bool withExpression)
{
    TraceStopSink sink(&search);
    using namespace pipeline::keys;
    if (job.statisticsCollector) search.setProperty(STATISTICS(job.statisticsCollector.get()));
    configure(search);
    if (setup.extrapolation.clipsWitnessEnds) {
        // Static, so the value outlives this call even if the property keeps a reference to it.
        static const bool yes = true;
        search.setProperty(CLIP_ENDS(yes));
    }
    search.setSink(&sink);
    search.setProperty(JOB(&job));
    ExpressionRef predicate = job.getExpression(0);
    if (withExpression) search.setProperty(EXPRESSION(predicate.get()));
    {
        pipeline::CleanupGuard<pipeline::CompoundFilter<Successor, std::pair<int, int>>> cleanup(
            search);
        search.init();
        {
            Successor initial{initialState(job), EMPTY_TRANSITION, {}};
            search.put(&initial);
        }
        cleanup.finish();
    }
    RunResult result;
    // The sink's pair holds the trace index first and the loop end second; both are copied out
    // because the sink and the caller's checker are gone soon after.
    result.found = sink.found;
    result.traceIndex = sink.pair.first;
    result.loopEndIndex = sink.pair.second;
    return result;
}

RunResult SymbolicSearch::liveness(AbstractJob& job)
{
    std::unique_ptr<LivenessChecker> checker(LivenessChecker::create(&setup.registry));
    return witnessSearch(job, *checker, true);
}

// The checker drives the outer pipeline but does not own it: the pipeline stays with this object
// and outlives the checker. configure addresses the checker, through which the outer pipeline gets
// its parameters. Expression 0 is not sent as a predicate; the checker is given the job instead.
RunResult SymbolicSearch::leadsTo(AbstractJob& job)
{
    std::unique_ptr<LeadsToChecker> checker(
        LeadsToChecker::create(&reachabilityRoot(), &setup.registry));
    return witnessSearch(job, *checker, false);
}
