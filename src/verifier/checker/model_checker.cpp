#include "verifier/checker/model_checker.h"

#include <memory>
#include <utility>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/symbolic_state.h"
#include "model/transitions.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "verifier/checker/search_costs.h"

// ---- Lifecycle ------------------------------------------------------------------------------

ModelChecker::ModelChecker(VORN::TimedAutomataSystem* document, const OptionRecord& options)
    : document(document), options(options)
{
    setup.registry = DefaultFilterConfiguration();
}

ModelChecker::~ModelChecker()
{
    try {
        reset();
    } catch (...) {
        // A destructor cannot report; the tables are cleared regardless.
    }
    traceStore.reset();
}

base::ref<PropertyBuilder> ModelChecker::createPropertyBuilder()
{
    return base::ref<PropertyBuilder>(new PropertyBuilder(*document));
}

void ModelChecker::checkSystem()
{
    queryRun.setJob(nullptr);
    try {
        prepare(ExtrapolationInfo(), true);
    } catch (const CannotEvaluateExpression& error) {
        recordDocumentError(*document, error);
    } catch (const CompileError& error) {
        recordDocumentError(*document, error);
    }
}

void ModelChecker::cleanupAfterQuery()
{
    queryRun.endQuery();
    search.reset();
    if (SymbolicState::tauClock != -1) {
        const int32_t tau = SymbolicState::tauClock;
        SymbolicState::tauClock = -1;
        if (system) system->removeTauClock(tau);
    }
    SymbolicState::setCostFunction(nullptr);
}

void ModelChecker::reset()
{
    cleanupAfterQuery();
    compiler.reset();
    system.reset();
    publishCostVariables(SystemRef());
    ChannelTable::clear();
    TransitionTable::clear();
}

void ModelChecker::prepare(const ExtrapolationInfo& bounds, bool simple)
{
    // The reuse test: two plain A[]/E<> queries in a row may share the
    // exploration when nothing that shapes it differs.
    const AbstractJob* currentJob = queryRun.job();
    if (currentJob != nullptr && system && getPipeline() && previousKind != -1 &&
        isStateReachability(static_cast<PropertyKind>(previousKind)) &&
        isStateReachability(currentJob->kind)) {
        ExtrapolationInfo model;
        system->accept(model);
        if (!model.getDifferences().empty() || !bounds.getDifferences().empty()) {
            hasDifferenceConstraints = true;
        } else if (!hasDifferenceConstraints && currentJob->startState == nullptr &&
                   bounds.equals(extrapolationInfo) && costFunction == nullptr &&
                   pruningFunction == nullptr &&
                   options.representation != Representation::BIT_STATE && options.reuse &&
                   simple == simpleQuery) {
            return;
        }
    }
    try {
        prepareSteps(bounds, simple);
    } catch (...) {
        reset();
        throw;
    }
}

void ModelChecker::prepareSteps(const ExtrapolationInfo& bounds, bool simple)
{
    const AbstractJob* currentJob = queryRun.job();
    previousKind = currentJob != nullptr ? currentJob->kind : -1;
    // A scenario query reaches the preparation only on its private copy,
    // translated into a leads-to query between observer locations.
    if (currentJob != nullptr && currentJob->kind == PK_SCENARIO &&
        currentJob->formula.getKind() != VORN::nodekind_t::SCENARIO_BOUNDS) {
        throw Bug("A scenario query is prepared before its translation");
    }
    cleanupAfterQuery();

    if (!system) {
        compiler.reset();
        base::ref<Compiler> fresh(new Compiler(document));
        SystemRef compiled(fresh->compileSystem());
        if (!compiled) throw Bug("The compiler returned no system");
        compiler = fresh;
        system = compiled;
        system->analyseProcesses();
    }

    switch (options.order) {
    case SearchOrder::BREADTH_FIRST:
    case SearchOrder::DEPTH_FIRST:
    case SearchOrder::RANDOM_DEPTH_FIRST:
        if (options.traceKind != TraceKind::OPTIMAL) options.traceCriterion = TraceCriterion::NONE;
        break;
    case SearchOrder::CHEAPEST_FIRST:
    case SearchOrder::DEPTH_FIRST_BY_COST:
        if (options.traceCriterion == TraceCriterion::NONE) {
            throw SystemException("$Cannot_use_search_order_based_on_an_optimality_criterion_"
                                  "without_an_optimality_criterion");
        }
        break;
    case SearchOrder::TARGET_DIRECTED: system->addDistVariable(); break;
    default: break;
    }

    // "#tau" measures the time of a symbolic trace and lives for one
    // symbolic query: a preparation without one (a load, a checker rebuilt
    // before compiling a formula) or for a statistical query leaves the
    // clocks as the simulators and the client's states know them.
    const bool fastestTrace = options.traceCriterion == TraceCriterion::FASTEST &&
                              currentJob != nullptr && !currentJob->isStatisticalKind();
    if (fastestTrace) {
        system->clearStatePool();
        system->addClock("#tau", false, 0.0);
        SymbolicState::tauClock = static_cast<int32_t>(system->clocks.size()) - 1;
    } else if (options.traceCriterion == TraceCriterion::SHORTEST) {
        system->addDepthVariable();
    }

    system->analyseClockUsage();
    simpleQuery = simple;
    system->modest = options.modest;
    nonZeroClockResets = compiler->hasNonZeroClockReset();

    if (fastestTrace) {
        costFunction = pruningFunction = minTimeCost;
        SymbolicState::setCostFunction(nullptr);
    } else if (options.traceCriterion == TraceCriterion::SHORTEST) {
        costFunction = pruningFunction = depthCost;
        SymbolicState::setCostFunction(depthCostOf);
    } else {
        costFunction = pruningFunction = nullptr;
        SymbolicState::setCostFunction(nullptr);
    }

    extrapolationInfo = ExtrapolationInfo();
    extrapolationInfo.merge(bounds);
    if (SymbolicState::tauClock != -1) {
        extrapolationInfo.updateUpperBound(static_cast<uint32_t>(SymbolicState::tauClock),
                                           dbm::VALUE_INF);
    }

    ExtrapolationInfo withModel = extrapolationInfo;
    if (!system->hasFloatInvariant && !usesFloatingPoint()) system->accept(withModel);
    hasDifferenceConstraints = !withModel.getDifferences().empty();

    setupFactories(chooseExtrapolation());

    publishCostVariables(system);

    if (options.traceKind != TraceKind::NONE) {
        traceStore = new MemoryTraceStore();
    } else {
        traceStore.reset();
    }

    search = std::make_unique<SymbolicSearch>(setup, searchContext(traceStore));
    if (search->build()) ++pipelineBuilds;
}

SearchContext ModelChecker::searchContext(TraceStoreRef store) const
{
    SearchContext context;
    context.system = system.get();
    context.options = &options;
    context.scalarsetInfo = compiler ? &compiler->getScalarsetInfo() : nullptr;
    context.bounds = &extrapolationInfo;
    context.cost = costFunction;
    context.pruning = pruningFunction;
    context.traceStore = std::move(store);
    return context;
}

ExtrapolationChoice ModelChecker::chooseExtrapolation() const
{
    ExtrapolationChoice choice;
    const AbstractJob* currentJob = queryRun.job();
    // A broadcast receiver whose guard fails stays out, and a transition of
    // lower priority is blocked where one of higher priority is enabled:
    // the search asks these guards negated too.
    const bool guardsTakenNegated = system->hasPriorities || document->hasGuardedBroadcastReceivers;
    if (hasDifferenceConstraints) {
        if (options.traceCriterion == TraceCriterion::FASTEST ||
            options.traceCriterion == TraceCriterion::SLOWEST) {
            throw SystemException(
                "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
        }
        choice.kind = options.extrapolation != Extrapolation::AUTOMATIC ? options.extrapolation
                                                                        : Extrapolation::DIFFERENCE;
    } else if (options.extrapolation != Extrapolation::AUTOMATIC) {
        choice.kind = options.extrapolation;
    } else {
        const bool localForModel = guardsTakenNegated || options.autoLocalExtrapolation;
        bool local = localForModel;
        bool deadlock = false;
        if (currentJob != nullptr) {
            deadlock = PropertyBuilder::containsDeadlock(currentJob->formula);
            local = local || needsLocalMaximalBounds(currentJob->kind) || deadlock;
        }
        choice.kind = local ? Extrapolation::LOCAL : Extrapolation::LOWER_UPPER;
        // The lower/upper filter then keeps only the maximal bounds, for no
        // other reason than that the query is no plain reachability query.
        choice.kindAloneAsksMaximalBounds =
            !local && currentJob != nullptr && isLiveness(currentJob->kind);
        choice.deadlockAloneAsksMaximalBounds =
            !localForModel && deadlock && isStateReachability(currentJob->kind);
    }

    switch (choice.kind) {
    case Extrapolation::NONE: choice.filter = nullptr; break;
    case Extrapolation::DIFFERENCE: choice.filter = filter_names::DIFFERENCE_EXTRAPOLATION; break;
    // The time of a fastest trace ("#tau") is bounded by lower and upper
    // bounds only.
    case Extrapolation::LOCAL:
        choice.filter = SymbolicState::tauClock != -1 ? filter_names::LU_LOCAL_EXTRAPOLATION
                                                      : filter_names::LOCAL_EXTRAPOLATION;
        break;
    case Extrapolation::LOWER_UPPER: choice.filter = filter_names::LU_LOCAL_EXTRAPOLATION; break;
    default: throw Bug("Unreachable");
    }

    // The local kind is chosen where guards are also asked negated (a
    // broadcast receiver that does not take part, a transition of lower
    // priority, the deadlock predicate): lower/upper bounds would join
    // zones that a negated guard tells apart, and the search would take
    // steps that no state can take. With "#tau" the local kind takes the
    // lower/upper filter, which must then keep the two apart for "#tau"
    // alone.
    choice.keepsLowerAndUpper = options.extrapolation != Extrapolation::AUTOMATIC
                                    ? options.extrapolation == Extrapolation::LOWER_UPPER
                                    : simpleQuery && choice.kind != Extrapolation::LOCAL;
    // The lower/upper filter gives maximal bounds too where it may not keep
    // the two apart (every query but plain reachability and invariance).
    choice.indexStateParts =
        choice.kind != Extrapolation::LOWER_UPPER || !choice.keepsLowerAndUpper;
    // The verdict asks what the option gives, not the kind chosen here.
    // Separate lower and upper bounds keep plain reachability exact only
    // where every guard is taken as written: a negated guard turns a lower
    // bound into an upper one that the bounds do not hold, and the widened
    // zone lets a receiver stay out, or a lower priority go, where no run
    // of the model can.
    choice.approximate =
        (hasDifferenceConstraints && nonZeroClockResets) ||
        (options.extrapolation == Extrapolation::LOWER_UPPER &&
         (hasDifferenceConstraints || !simpleQuery || guardsTakenNegated)) ||
        (options.extrapolation == Extrapolation::LOCAL && hasDifferenceConstraints);
    return choice;
}

bool ModelChecker::usesFloatingPoint() const
{
    // Floating-point variables in the state count too: the compiler marks
    // only floating-point guards and clock values, not the updates of such
    // variables, and a symbolic state cannot follow them either way.
    return system && (system->hasFloatOperations || !system->fpVariables.empty());
}
