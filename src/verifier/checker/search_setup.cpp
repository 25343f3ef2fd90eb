/*
 * Turns the choices held in a SearchSetup into factories in its registry, and builds the lists
 * those factories return. installLists picks a plain function whose template arguments carry the
 * representation, order and sweep-line choice; when a list is later made from the registry, that
 * function calls createPassedWaitingListOn or createPassedListOn with them. The registry does not
 * follow the fields by itself, so the functions that return a modified copy change the fields
 * first and then register whatever depends on them again.
 */
#include "verifier/checker/search_setup.h"

#include <string_view>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "verifier/core/filter_names.h"
#include "verifier/lists/ch_passed_waiting_list.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/liveness/liveness_passed_list.h"

namespace {

// The registry holds plain functions, one per representation, state order
// and sweep-line choice: the setup's settings travel in the factory itself.
template <Representation R, int32_t Order, bool SweepLine>
pipeline::Connectable* passedWaitingListOn(const FilterConfiguration* registry)
{
    return createPassedWaitingListOn(registry, R, Order, SweepLine);
}

// Turns the run-time order into a template argument, since a plain function pointer cannot carry
// it. Each case names its own instantiation, so an order added to stateOrderOf needs a case here
// too, or installing the lists throws.
template <Representation R, bool SweepLine>
FilterFactory passedWaitingListFactory(int32_t order)
{
    switch (order) {
    case 0: return passedWaitingListOn<R, 0, SweepLine>;
    case 1: return passedWaitingListOn<R, 1, SweepLine>;
    case 2: return passedWaitingListOn<R, 2, SweepLine>;
    default: throw Bug("Order not supported");
    }
}

template <Representation R>
FilterFactory passedWaitingListFactory(int32_t order, bool sweepLine)
{
    return sweepLine ? passedWaitingListFactory<R, true>(order)
                     : passedWaitingListFactory<R, false>(order);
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
    // With no filter the name has to be removed rather than left alone, because the registry
    // starts from defaults and could otherwise still supply an extrapolation.
    if (extrapolation.filter != nullptr)
        registry.alias(EXTRAPOLATION, extrapolation.filter);
    else
        registry.remove(EXTRAPOLATION);
    // Tested on the registry after the change above, so that both names are present or absent
    // together.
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
    // Compact storage needs no factory of its own: SymbolicSearch::configure passes it on through
    // the state set and the reduce setting.
    case Representation::DBM:
    case Representation::COMPACT_DBM:
        waiting = passedWaitingListFactory<Representation::DBM>(stateOrder, sweepLine);
        passed = passedListOn<Representation::DBM>;
        break;
    case Representation::BIT_STATE:
        // The sweep-line choice is dropped here because createPassedWaitingListOn has a single
        // bit-state list and does not look at the flag for it.
        waiting = passedWaitingListFactory<Representation::BIT_STATE>(stateOrder, false);
        passed = passedListOn<Representation::BIT_STATE>;
        break;
    case Representation::CONVEX_HULL:
        waiting = passedWaitingListFactory<Representation::CONVEX_HULL>(stateOrder, sweepLine);
        passed = passedListOn<Representation::CONVEX_HULL>;
        break;
    default: throw Bug("Representation not supported");
    }
    // Registered only after the switch, so an unsupported representation or order throws before
    // either list name has changed.
    registry.setFactory(filter_names::PASSED_WAITING_LIST, waiting);
    registry.setFactory(filter_names::PASSED_LIST, passed);
}

// Nothing is installed again: the filter's name and the list fields stay the same, so the copied
// registry still matches them.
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

// Only the lists change. A copy made from the convex-hull setup keeps that setup's extrapolation,
// so the two searches differ in how they store states.
SearchSetup SearchSetup::onExactZones() const
{
    SearchSetup exact = *this;
    exact.lists = Representation::DBM;
    exact.installLists();
    return exact;
}

bool SearchSetup::comparesUpToAbstraction() const
{
    using namespace filter_names;
    // A string_view must not be built from a null pointer, hence the substitute; using views also
    // makes the tests below compare the names' text and not their addresses.
    const std::string_view filter = extrapolation.filter != nullptr ? extrapolation.filter : "";
    const bool lowerUpper =
        filter == LU_LOCAL_EXTRAPOLATION || filter == WITHIN_INVARIANTS_EXTRAPOLATION;
    // The sweep-line lists and bit-state hashing keep no comparable zones.
    return lowerUpper && extrapolation.keepsLowerAndUpper && !sweepLine &&
           lists != Representation::BIT_STATE;
}

// For example, RANDOM_DEPTH_FIRST gives 1, which selects passedWaitingListOn<R, 1, ...> in
// installLists and reaches the finished list as STATE_ORDER(1).
int32_t stateOrderOf(SearchOrder order)
{
    switch (order) {
    case SearchOrder::BREADTH_FIRST: return 0;
    case SearchOrder::DEPTH_FIRST:
    case SearchOrder::RANDOM_DEPTH_FIRST:
    case SearchOrder::DEPTH_FIRST_BY_COST: return 1;
    case SearchOrder::CHEAPEST_FIRST:
    case SearchOrder::TARGET_DIRECTED: return 2;
    default: throw Bug("Order not supported");
    }
}

pipeline::Connectable* createPassedWaitingListOn(const FilterConfiguration* registry,
                                                 Representation representation, int32_t stateOrder,
                                                 bool sweepLine)
{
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
    // Set after the switch so that lists made directly and lists required from the registry by
    // name get their order in the same way.
    list->setProperty(pipeline::keys::STATE_ORDER(stateOrder));
    return list;
}

// Takes neither an order nor a sweep-line choice, so a sweep-line setup gets the same passed list
// as a plain one.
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
