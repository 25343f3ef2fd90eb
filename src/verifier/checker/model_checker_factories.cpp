// The model checker's registry overrides, its two state-store factories and
// the parameters of the reachability pipeline.
#include "verifier/checker/model_checker_factories.h"

#include <cstdlib>
#include <string>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "modellib/system.h"
#include "verifier/checker/model_checker.h"
#include "verifier/core/filter_names.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/lists/ch_passed_waiting_list.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/liveness/liveness_passed_list.h"

namespace {

// Read once, when first asked, which is before any query runs.
bool environmentSet(const char* name) { return std::getenv(name) != nullptr; }

// Installs under name the factory that the registry offers as source. The
// registry is the program's own, whatever the model: a component that is not
// there is a Bug naming it, rather than a pipeline calling through a null
// factory later.
void install(FilterConfiguration& registry, const char* name, const char* source)
{
    FilterFactory factory = registry.getFactory(source);
    if (factory == nullptr) throw Bug(std::string("Filter not available: ") + source);
    registry.setFactory(name, factory);
}

pipeline::Connectable* createFrom(const FilterConfiguration* registry, const char* source)
{
    pipeline::Connectable* element = registry->create(source);
    if (element == nullptr) throw Bug(std::string("Filter not available: ") + source);
    return element;
}

} // namespace

bool sweepLineDisabled()
{
    static const bool disabled = environmentSet("KELMIR_DISABLE_SWEEPLINE");
    return disabled;
}

bool symmetryDisabled()
{
    static const bool disabled = environmentSet("KELMIR_DISABLE_SYMMETRY");
    return disabled;
}

void ModelChecker::setupFactories(const ExtrapolationChoice& extrapolation)
{
    using namespace filter_names;
    // Read the switches now, so that they hold from the first query on.
    sweepLineDisabled();
    symmetryDisabled();

    FilterConfiguration& registry = filterConfiguration;
    registry = DefaultFilterConfiguration();
    registry.setFactory(PROGRESS, JobProgressFilter<SymbolicState>::create);

    if (options.order == SearchOrder::RANDOM_DEPTH_FIRST)
        install(registry, SORTING, RANDOM_SORTING);
    if (options.order == SearchOrder::DEPTH_FIRST_BY_COST) install(registry, SORTING, COST_SORTING);

    // The symmetry reduction only saves work, so without the component the
    // search simply goes without it.
    if (compiler && compiler->hasScalarsets() && !symmetryDisabled() &&
        options.traceKind == TraceKind::NONE &&
        registry.getFactory(SYMMETRY_REDUCTION) != nullptr) {
        install(registry, SYMMETRY, SYMMETRY_REDUCTION);
    }
    const bool priorities = system && system->hasPriorities;
    const bool guardedBroadcast = document->hasGuardedBroadcastReceivers;
    if (priorities) install(registry, COPY, PRIORITY);
    if (guardedBroadcast) install(registry, SUCCESSOR, BROADCAST_SUCCESSOR);
    if (system && system->syncMode == VORN::SyncMode::CSP) {
        install(registry, TRANSITION, CSP_TRANSITION);
        install(registry, TRANSITION_LIVENESS, CSP_TRANSITION);
    }
    if (currentJob != nullptr && isLiveness(currentJob->kind)) {
        if (priorities) {
            install(registry, TRANSITION_LIVENESS,
                    guardedBroadcast ? LIVENESS_TRANSITION_PRIORITY_BROADCAST
                                     : LIVENESS_TRANSITION_PRIORITY);
            registry.setFactory(SUCCESSOR_LIVENESS, BlockingSuccessorFilter::create);
        } else if (guardedBroadcast) {
            install(registry, TRANSITION_LIVENESS, LIVENESS_TRANSITION_BROADCAST);
            registry.setFactory(SUCCESSOR_LIVENESS, BlockingSuccessorFilter::create);
        }
    }

    if (extrapolation.filter != nullptr)
        registry.alias(EXTRAPOLATION, extrapolation.filter);
    else
        registry.remove(EXTRAPOLATION);
    if (registry.contains(EXTRAPOLATION)) {
        registry.alias(DUVA_EXTRAPOLATION, EXTRAPOLATION);
    } else {
        registry.remove(DUVA_EXTRAPOLATION);
    }

    registry.setFactory(PASSED_WAITING_LIST, createPassedWaitingList);
    registry.setFactory(PASSED_LIST, createPassedList);
}

pipeline::Connectable* ModelChecker::createPassedWaitingList(const FilterConfiguration* registry)
{
    return createPassedWaitingListOf(registry, publishedOptions().representation);
}

pipeline::Connectable*
ModelChecker::createHullPassedWaitingList(const FilterConfiguration* registry)
{
    return createPassedWaitingListOf(registry, Representation::CONVEX_HULL);
}

pipeline::Connectable*
ModelChecker::createExactPassedWaitingList(const FilterConfiguration* registry)
{
    return createPassedWaitingListOf(registry, Representation::DBM);
}

pipeline::Connectable* ModelChecker::createExactPassedList(const FilterConfiguration* registry)
{
    return CSSPassedList::create(registry);
}

pipeline::Connectable* ModelChecker::createPassedWaitingListOf(const FilterConfiguration* registry,
                                                               Representation representation)
{
    const OptionRecord& options = publishedOptions();
    int32_t order;
    switch (options.order) {
    case SearchOrder::BREADTH_FIRST: order = 0; break;
    case SearchOrder::DEPTH_FIRST:
    case SearchOrder::RANDOM_DEPTH_FIRST:
    case SearchOrder::DEPTH_FIRST_BY_COST: order = 1; break;
    case SearchOrder::CHEAPEST_FIRST:
    case SearchOrder::TARGET_DIRECTED: order = 2; break;
    default: throw Bug("Order not supported");
    }
    // A model with progress measures is swept layer by layer, unless the
    // environment switches that off.
    const System* system = publishedSystem();
    const bool sweepLine =
        system != nullptr && !system->progressMeasures.empty() && !sweepLineDisabled();
    pipeline::Connectable* list;
    switch (representation) {
    case Representation::DBM:
    case Representation::COMPACT_DBM:
        list = sweepLine ? createFrom(registry, filter_names::SWEEPLINE_PASSED_WAITING_LIST)
                         : CSSPassedWaitingList::create(registry);
        break;
    case Representation::BIT_STATE:
        list = createFrom(registry, filter_names::BITSTATE_PASSED_WAITING_LIST);
        break;
    case Representation::CONVEX_HULL:
        list = sweepLine ? createFrom(registry, filter_names::CH_SWEEPLINE_PASSED_WAITING_LIST)
                         : CHPassedWaitingList::create(registry);
        break;
    default: throw Bug("Representation not supported");
    }
    list->setProperty(pipeline::keys::STATE_ORDER, &order);
    return list;
}

pipeline::Connectable* ModelChecker::createPassedList(const FilterConfiguration* registry)
{
    switch (publishedOptions().representation) {
    case Representation::DBM:
    case Representation::COMPACT_DBM: return CSSPassedList::create(registry);
    case Representation::BIT_STATE: return BitStatePassedList::create(registry);
    case Representation::CONVEX_HULL: return CHPassedList::create(registry);
    default: throw Bug("Representation not supported");
    }
}

void ModelChecker::configurePipeline(pipeline::Connectable& root)
{
    const bool compact = options.representation == Representation::COMPACT_DBM;
    CSSRef css(new CSS(system.get(), compact, extrapolation.indexStateParts));
    PipelineSettings settings;
    settings.reduce = compact;
    settings.colourStateSet = css.get();
    settings.reuse = options.reuse;
    settings.system = system.get();
    settings.traceStore = traceStore.get();
    settings.expressionInfo = &extrapolationInfo;
    settings.silent = !options.progress;
    settings.reuseKeys = options.order == SearchOrder::BREADTH_FIRST;
    settings.pruning = pruningFunction;
    settings.passedSize = options.hashSizeExponent;
    settings.spaceOpt = options.reduction;
    settings.scalarsetInfo = compiler ? &compiler->getScalarsetInfo() : nullptr;
    settings.extrapolateLU = extrapolation.keepsLowerAndUpper;
    settings.usePolyhedra = options.usePolyhedra;
    settings.searchOrder = options.order;
    if (options.order == SearchOrder::CHEAPEST_FIRST) settings.priorityFunction = pruningFunction;
    if (options.order == SearchOrder::TARGET_DIRECTED) settings.priorityFunction = distancePriority;
    ::setPipelineProperties(root, settings);
}
