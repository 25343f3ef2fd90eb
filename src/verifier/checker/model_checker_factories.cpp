// The model checker's registry overrides, which make the registry of the
// prepared SearchSetup with its lists.
#include "verifier/checker/model_checker_factories.h"

#include <cstdlib>
#include <string>

#include "base/exceptions.h"
#include "modellib/system.h"
#include "verifier/checker/model_checker.h"
#include "verifier/core/filter_names.h"
#include "verifier/filters/successor_filter.h"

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

    setup.extrapolation = extrapolation;
    setup.lists = options.representation;
    setup.stateOrder = stateOrderOf(options.order);
    // A model with progress measures is swept layer by layer, unless the
    // environment switches that off.
    setup.sweepLine = system && !system->progressMeasures.empty() && !sweepLineDisabled();
    FilterConfiguration& registry = setup.registry;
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
    const AbstractJob* job = queryRun.job();
    if (job != nullptr && isLiveness(job->kind)) {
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

    setup.installExtrapolation();
    setup.installLists();
}
