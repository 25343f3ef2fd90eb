#include "verifier/checker/default_filter_configuration.h"

#include "verifier/checker/model_checker_factories.h"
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

DefaultFilterConfiguration::DefaultFilterConfiguration()
{
    // The default names, in this order. A factory stays null until its
    // element exists; a chain that needs it then fails with a Bug naming it
    // rather than calling through null.
    setFactory("extrapolation-filter", ExtrapolationFilter::create);
    alias("duva-extrapolation-filter", "extrapolation-filter");
    setFactory("difference-extrapolation-filter", ExtrapolationFilter::create);
    setFactory("local-extrapolation-filter", LocalExtrapolationFilter::create);
    setFactory("lu-local-extrapolation-filter", LULocalExtrapolationFilter::create);
    setFactory("delay-filter", DelayFilter::create);
    setFactory("successor-filter", SuccessorFilter::create);
    setFactory("successor-filter-liveness", SuccessorFilter::create);
    setFactory("transition-filter", TransitionFilter::create);
    setFactory("transition-filter-liveness", TransitionFilter::create);
    setFactory("tracestore-filter", TraceStoreFilter::create);
    setFactory("copy-filter", LazyCopyFilter::create);
    setFactory("priority-filter", PriorityFilter::create);
    setFactory("query-filter", QueryFilter::create);
    setFactory("polyhedra-filter", PolyhedraFilter::create);
    setFactory("expansion-filter", ExpansionFilter::create);
    setFactory("canonize-filter", CanonizeZoneFilter::create);
    setFactory("reachability-filter", ReachabilityFilter::create);
    setFactory("distance-filter", DistanceFilter::create);

    // The components the model checker installs under the names above when
    // the model or the options call for them.
    using namespace factory_names;
    setFactory(SYMMETRY, SymmetryFilter::create);
    setFactory(BROADCAST_SUCCESSOR, SuccessorFilterBroadcast::create);
    setFactory(CSP_TRANSITION, CSPTransitionFilter::create);
    setFactory(LIVENESS_TRANSITION_PRIORITY, SpecialLivenessTransitionFilter::createWithPriorities);
    setFactory(LIVENESS_TRANSITION_PRIORITY_BROADCAST,
               SpecialLivenessTransitionFilter::createWithPrioritiesAndBroadcast);
    setFactory(LIVENESS_TRANSITION_BROADCAST, SpecialLivenessTransitionFilter::createWithBroadcast);
    setFactory(RANDOM_SORTING, RandomSortingFilter::create);
    setFactory(COST_SORTING, CostSortingFilter::create);
    setFactory(BITSTATE_PASSED_WAITING_LIST, CSSBitStateHashingPassedWaitingList::create);
    setFactory(SWEEPLINE_PASSED_WAITING_LIST, CSSSweepLinePassedWaitingList::create);
    setFactory(CH_SWEEPLINE_PASSED_WAITING_LIST, CHSweepLinePassedWaitingList::create);
}
