#include "verifier/lists/goal_check.h"

#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/lists/ch_passed_waiting_list.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

namespace {

// Keeps the parts of the node and of its ancestors apart; true when one of
// them was not kept apart before. A node shared by several chains is seen
// once per chain, which only costs a set lookup.
bool keepWayApart(CHPassedWaitingList& list, const Path* node)
{
    bool refined = false;
    for (; node != nullptr; node = node->getParent().get()) {
        if (list.keepApart(node->getState())) refined = true;
    }
    return refined;
}

} // namespace

GoalCheck confirmGoal(const FilterConfiguration& configuration, System* system, TraceStore& store,
                      SymbolicState* reached, Expression* property, PassedWaitingList& list)
{
    if (reached == nullptr) return GoalCheck::CONFIRMED;
    const base::Pooled<SymbolicState> initial(system->getInitialState());
    const TraceRef trace = store.getTrace(reached->stateId);
    PathList previous;
    PathList relaxed;
    const PathRef path =
        makePath(configuration, initial.get(), *trace, property, &previous, &relaxed);
    if (path) return GoalCheck::CONFIRMED;

    // The way to the failing step (the sources it was tried from and
    // everything before them), what the relaxed replay reached beyond it,
    // and the goal's own part: the hulls of any of them may have let the
    // search through where the exact replay does not go.
    auto* hulls = dynamic_cast<CHPassedWaitingList*>(&list);
    if (hulls == nullptr) return GoalCheck::UNCONFIRMED;
    bool refined = hulls->keepApart(reached);
    for (const PathRef& node : previous) refined = keepWayApart(*hulls, node.get()) || refined;
    for (const PathRef& node : relaxed) refined = keepWayApart(*hulls, node.get()) || refined;
    return refined ? GoalCheck::REFINED : GoalCheck::UNCONFIRMED;
}
