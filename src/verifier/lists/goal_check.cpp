#include "verifier/lists/goal_check.h"

#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

bool confirmGoal(const FilterConfiguration& configuration, System* system, TraceStore& store,
                 SymbolicState* reached, Expression* property, PassedWaitingList& list)
{
    if (reached == nullptr) return true;
    const base::Pooled<SymbolicState> initial(system->getInitialState());
    const TraceRef trace = store.getTrace(reached->stateId);
    PathList previous;
    PathList relaxed;
    const PathRef path =
        makePath(configuration, initial.get(), *trace, property, &previous, &relaxed);
    if (path || previous.empty()) return true;
    list.dropHull(reached);
    for (const PathRef& node : previous) list.splitHull(node->getState());
    for (const PathRef& node : relaxed) list.dropHull(node->getState());
    return false;
}
