#pragma once

// The registry names of the components the model checker installs only when
// the options or the model call for them.

// The names under which the default registry offers the optional
// components; setupFactories puts them under the names the pipelines use.
// One that has no factory makes a query that needs it fail with a
// SystemException naming it.
namespace factory_names {
inline constexpr const char* RANDOM_SORTING = "random-sorting-filter";
inline constexpr const char* COST_SORTING = "cost-sorting-filter";
inline constexpr const char* SYMMETRY = "symmetry-reduction-filter";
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
} // namespace factory_names

// Whether the environment switches were set when the program started.
bool sweepLineDisabled();
bool symmetryDisabled();
