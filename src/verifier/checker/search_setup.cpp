#include "verifier/checker/search_setup.h"

#include "base/exceptions.h"
#include "model/system.h"
#include "pipeline/keys.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/model_checker_factories.h"
#include "verifier/core/filter_names.h"
#include "verifier/lists/ch_passed_waiting_list.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/liveness/liveness_passed_list.h"

namespace {

// The registry holds plain functions, one per representation.
template <Representation R>
pipeline::Connectable* passedWaitingListOn(const FilterConfiguration* registry)
{
    return createPassedWaitingListOn(registry, R);
}

template <Representation R>
pipeline::Connectable* passedListOn(const FilterConfiguration* registry)
{
    return createPassedListOn(registry, R);
}

} // namespace

void SearchSetup::installExtrapolation()
{
    using namespace filter_names;
    if (extrapolation.filter != nullptr)
        registry.alias(EXTRAPOLATION, extrapolation.filter);
    else
        registry.remove(EXTRAPOLATION);
    if (registry.contains(EXTRAPOLATION)) {
        registry.alias(DUVA_EXTRAPOLATION, EXTRAPOLATION);
    } else {
        registry.remove(DUVA_EXTRAPOLATION);
    }
}

void SearchSetup::installLists()
{
    FilterFactory waiting = nullptr;
    FilterFactory passed = nullptr;
    switch (lists) {
    case Representation::DBM:
    case Representation::COMPACT_DBM:
        waiting = passedWaitingListOn<Representation::DBM>;
        passed = passedListOn<Representation::DBM>;
        break;
    case Representation::BIT_STATE:
        waiting = passedWaitingListOn<Representation::BIT_STATE>;
        passed = passedListOn<Representation::BIT_STATE>;
        break;
    case Representation::CONVEX_HULL:
        waiting = passedWaitingListOn<Representation::CONVEX_HULL>;
        passed = passedListOn<Representation::CONVEX_HULL>;
        break;
    default: throw Bug("Representation not supported");
    }
    registry.setFactory(filter_names::PASSED_WAITING_LIST, waiting);
    registry.setFactory(filter_names::PASSED_LIST, passed);
}

SearchSetup SearchSetup::underLowerAndUpperBounds() const
{
    SearchSetup first = *this;
    first.extrapolation = extrapolation.underLowerAndUpperBounds();
    return first;
}

SearchSetup SearchSetup::overHullsWithinInvariants() const
{
    SearchSetup first = underLowerAndUpperBounds();
    first.extrapolation.kind = Extrapolation::LOWER_UPPER;
    first.extrapolation.filter = filter_names::WITHIN_INVARIANTS_EXTRAPOLATION;
    // Only the search's own member changes: the name the extrapolation
    // stood under before keeps its factory.
    first.registry.alias(filter_names::EXTRAPOLATION, first.extrapolation.filter);
    first.lists = Representation::CONVEX_HULL;
    first.installLists();
    return first;
}

SearchSetup SearchSetup::onExactZones() const
{
    SearchSetup exact = *this;
    exact.lists = Representation::DBM;
    exact.installLists();
    return exact;
}

pipeline::Connectable* createPassedWaitingListOn(const FilterConfiguration* registry,
                                                 Representation representation)
{
    const OptionRecord& options = ModelChecker::publishedOptions();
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
    const System* system = ModelChecker::publishedSystem();
    const bool sweepLine =
        system != nullptr && !system->progressMeasures.empty() && !sweepLineDisabled();
    pipeline::Connectable* list;
    switch (representation) {
    case Representation::DBM:
    case Representation::COMPACT_DBM:
        list = sweepLine ? registry->require<pipeline::Connectable>(
                               filter_names::SWEEPLINE_PASSED_WAITING_LIST)
                         : CSSPassedWaitingList::create(registry);
        break;
    case Representation::BIT_STATE:
        list = registry->require<pipeline::Connectable>(filter_names::BITSTATE_PASSED_WAITING_LIST);
        break;
    case Representation::CONVEX_HULL:
        list = sweepLine ? registry->require<pipeline::Connectable>(
                               filter_names::CH_SWEEPLINE_PASSED_WAITING_LIST)
                         : CHPassedWaitingList::create(registry);
        break;
    default: throw Bug("Representation not supported");
    }
    list->setProperty(pipeline::keys::STATE_ORDER, &order);
    return list;
}

pipeline::Connectable* createPassedListOn(const FilterConfiguration* registry,
                                          Representation representation)
{
    switch (representation) {
    case Representation::DBM:
    case Representation::COMPACT_DBM: return CSSPassedList::create(registry);
    case Representation::BIT_STATE: return BitStatePassedList::create(registry);
    case Representation::CONVEX_HULL: return CHPassedList::create(registry);
    default: throw Bug("Representation not supported");
    }
}
