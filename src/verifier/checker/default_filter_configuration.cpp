/*
 * Fills a registry that maps component names to the functions that create them, so that a chain
 * can be put together by name without knowing the concrete classes. All the work happens in the
 * constructor, which hands over creator functions and builds no component itself. The first group
 * covers the default names; the second adds variants under names of their own, which can then be
 * looked up and installed in place of a default.
 */
#include "verifier/checker/default_filter_configuration.h"

#include "verifier/filters/broadcast_successor_filter.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/csp_transition_filter.h"
#include "verifier/filters/delay_filter.h"
#include "verifier/filters/distance_filter.h"
#include "verifier/filters/expansion_filter.h"
#include "verifier/filters/extrapolation_filter.h"
#include "verifier/filters/polyhedra_filter.h"
#include "verifier/filters/priority_filter.h"
#include "verifier/filters/reachability_filter.h"
#include "verifier/filters/sorting_filter.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/filters/symmetry_filter.h"
#include "verifier/filters/transition_filter.h"
#include "verifier/lists/bitstate_passed_waiting_list.h"
#include "verifier/lists/sweepline_passed_waiting_list.h"
#include "verifier/liveness/liveness_transition_filter.h"
#include "verifier/traces/trace.h"

// A new component needs its header above, a name in filter_names and a registration here.
DefaultFilterConfiguration::DefaultFilterConfiguration()
{
    // The default names, in this order. A factory stays null until its
    // element exists; a chain that needs it then fails with a Bug naming it
    // rather than calling through null.
    setFactory(filter_names::EXTRAPOLATION, ExtrapolationFilter::create);
    // Made after its target is registered, so EXTRAPOLATION already has its factory at this point.
    alias(filter_names::DUVA_EXTRAPOLATION, filter_names::EXTRAPOLATION);
    // Same creator as EXTRAPOLATION, but registered in its own right instead of as an alias.
    setFactory(filter_names::DIFFERENCE_EXTRAPOLATION, ExtrapolationFilter::create);
    setFactory(filter_names::LOCAL_EXTRAPOLATION, LocalExtrapolationFilter::create);
    setFactory(filter_names::LU_LOCAL_EXTRAPOLATION, LULocalExtrapolationFilter::create);
    setFactory(filter_names::WITHIN_INVARIANTS_EXTRAPOLATION,
               WithinInvariantsExtrapolationFilter::create);
    setFactory(filter_names::DELAY, DelayFilter::create);
    setFactory(filter_names::SUCCESSOR, SuccessorFilter::create);
    // The liveness names for successors and transitions start with the same creators as the plain
    // ones; the specialised liveness creators are registered further down.
    setFactory(filter_names::SUCCESSOR_LIVENESS, SuccessorFilter::create);
    setFactory(filter_names::TRANSITION, TransitionFilter::create);
    setFactory(filter_names::TRANSITION_LIVENESS, TransitionFilter::create);
    setFactory(filter_names::TRACESTORE, TraceStoreFilter::create);
    setFactory(filter_names::COPY, LazyCopyFilter::create);
    setFactory(filter_names::PRIORITY, PriorityFilter::create);
    setFactory(filter_names::QUERY, QueryFilter::create);
    setFactory(filter_names::POLYHEDRA, PolyhedraFilter::create);
    setFactory(filter_names::EXPANSION, ExpansionFilter::create);
    setFactory(filter_names::CANONIZE, CanonizeZoneFilter::create);
    setFactory(filter_names::REACHABILITY, ReachabilityFilter::create);
    setFactory(filter_names::DISTANCE, DistanceFilter::create);

    // The components the model checker installs under the names above when
    // the model or the options call for them.
    using namespace filter_names;
    setFactory(SYMMETRY_REDUCTION, SymmetryFilter::create);
    setFactory(BROADCAST_SUCCESSOR, SuccessorFilterBroadcast::create);
    setFactory(CSP_TRANSITION, CSPTransitionFilter::create);
    // One class with three creators: priorities, broadcast, or both, so the name alone selects the
    // combination. With neither, TRANSITION_LIVENESS above gives a plain TransitionFilter.
    setFactory(LIVENESS_TRANSITION_PRIORITY, SpecialLivenessTransitionFilter::createWithPriorities);
    setFactory(LIVENESS_TRANSITION_PRIORITY_BROADCAST,
               SpecialLivenessTransitionFilter::createWithPrioritiesAndBroadcast);
    setFactory(LIVENESS_TRANSITION_BROADCAST, SpecialLivenessTransitionFilter::createWithBroadcast);
    // The default group registers no sorting filter, so these two are the only sorting creators
    // set here.
    setFactory(RANDOM_SORTING, RandomSortingFilter::create);
    setFactory(COST_SORTING, CostSortingFilter::create);
    // Passed-waiting lists go through the same registry as the filters.
    setFactory(BITSTATE_PASSED_WAITING_LIST, CSSBitStateHashingPassedWaitingList::create);
    setFactory(SWEEPLINE_PASSED_WAITING_LIST, CSSSweepLinePassedWaitingList::create);
    setFactory(CH_SWEEPLINE_PASSED_WAITING_LIST, CHSweepLinePassedWaitingList::create);
}
