#pragma once

#include <string_view>

// Every name the registry (FilterConfiguration) knows filters by. Chains and
// the model checker name their members only through these, so that a name
// cannot be misspelt: the registry refuses one that is neither here nor set
// on it (a Bug naming it) instead of leaving the member out.
namespace filter_names {

// The places the chains ask for. Some have no factory until the model or
// the options call for them; the chain that assembles them says which.
inline constexpr const char* TRANSITION = "transition-filter";
inline constexpr const char* TRANSITION_LIVENESS = "transition-filter-liveness";
inline constexpr const char* SUCCESSOR = "successor-filter";
inline constexpr const char* SUCCESSOR_LIVENESS = "successor-filter-liveness";
inline constexpr const char* COPY = "copy-filter";
inline constexpr const char* DELAY = "delay-filter";
inline constexpr const char* EXTRAPOLATION = "extrapolation-filter";
// A second name of the extrapolation filter: every registry has it, always
// an alias of the one above (SearchSetup::installExtrapolation keeps the two
// together). It stands for nothing of its own, and no chain of this
// program asks for it; a filter added under it would never be made.
inline constexpr const char* DUVA_EXTRAPOLATION = "duva-extrapolation-filter";
inline constexpr const char* CANONIZE = "canonize-filter";
inline constexpr const char* QUERY = "query-filter";
inline constexpr const char* POLYHEDRA = "polyhedra-filter";
inline constexpr const char* EXPANSION = "expansion-filter";
inline constexpr const char* TRACESTORE = "tracestore-filter";
inline constexpr const char* DISTANCE = "distance-filter";
inline constexpr const char* REACHABILITY = "reachability-filter";
inline constexpr const char* PROGRESS = "progress-filter";
inline constexpr const char* SORTING = "sorting-filter";
inline constexpr const char* SYMMETRY = "symmetry-filter";
inline constexpr const char* PASSED_WAITING_LIST = "passed-waiting-list";
inline constexpr const char* PASSED_LIST = "passed-list";

// The components the model checker puts in those places.
inline constexpr const char* DIFFERENCE_EXTRAPOLATION = "difference-extrapolation-filter";
inline constexpr const char* LOCAL_EXTRAPOLATION = "local-extrapolation-filter";
inline constexpr const char* LU_LOCAL_EXTRAPOLATION = "lu-local-extrapolation-filter";
inline constexpr const char* WITHIN_INVARIANTS_EXTRAPOLATION =
    "lu-within-invariants-extrapolation-filter";
inline constexpr const char* RANDOM_SORTING = "random-sorting-filter";
inline constexpr const char* COST_SORTING = "cost-sorting-filter";
inline constexpr const char* SYMMETRY_REDUCTION = "symmetry-reduction-filter";
inline constexpr const char* PRIORITY = "priority-filter";
inline constexpr const char* BROADCAST_SUCCESSOR = "broadcast-successor-filter";
inline constexpr const char* CSP_TRANSITION = "csp-transition-filter";
inline constexpr const char* LIVENESS_TRANSITION_PRIORITY = "liveness-priority-transition-filter";
inline constexpr const char* LIVENESS_TRANSITION_PRIORITY_BROADCAST =
    "liveness-priority-broadcast-transition-filter";
inline constexpr const char* LIVENESS_TRANSITION_BROADCAST = "liveness-broadcast-transition-filter";
inline constexpr const char* BITSTATE_PASSED_WAITING_LIST = "bitstate-passed-waiting-list";
inline constexpr const char* SWEEPLINE_PASSED_WAITING_LIST = "sweepline-passed-waiting-list";
inline constexpr const char* CH_SWEEPLINE_PASSED_WAITING_LIST =
    "convex-hull-sweepline-passed-waiting-list";

// Every name above; a name added above belongs here too.
inline constexpr const char* ALL[] = {
    TRANSITION,
    TRANSITION_LIVENESS,
    SUCCESSOR,
    SUCCESSOR_LIVENESS,
    COPY,
    DELAY,
    EXTRAPOLATION,
    DUVA_EXTRAPOLATION,
    CANONIZE,
    QUERY,
    POLYHEDRA,
    EXPANSION,
    TRACESTORE,
    DISTANCE,
    REACHABILITY,
    PROGRESS,
    SORTING,
    SYMMETRY,
    PASSED_WAITING_LIST,
    PASSED_LIST,
    DIFFERENCE_EXTRAPOLATION,
    LOCAL_EXTRAPOLATION,
    LU_LOCAL_EXTRAPOLATION,
    WITHIN_INVARIANTS_EXTRAPOLATION,
    RANDOM_SORTING,
    COST_SORTING,
    SYMMETRY_REDUCTION,
    PRIORITY,
    BROADCAST_SUCCESSOR,
    CSP_TRANSITION,
    LIVENESS_TRANSITION_PRIORITY,
    LIVENESS_TRANSITION_PRIORITY_BROADCAST,
    LIVENESS_TRANSITION_BROADCAST,
    BITSTATE_PASSED_WAITING_LIST,
    SWEEPLINE_PASSED_WAITING_LIST,
    CH_SWEEPLINE_PASSED_WAITING_LIST,
};

// Whether name is one of ALL.
constexpr bool isKnown(std::string_view name)
{
    for (const char* known : ALL)
        if (name == known) return true;
    return false;
}

} // namespace filter_names
