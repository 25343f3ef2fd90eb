#include "verifier/checker/search_costs.h"

#include "model/symbolic_state.h"
#include "model/variable.h"
#include "verifier/checker/job.h"

namespace {

// The variables the cost functions read, with the system that holds them.
struct Published {
    SystemRef system;
    Variable* depth = nullptr;
    Variable* dist = nullptr;
};

Published& published()
{
    // Never destroyed, so that a System still published at exit is not torn
    // down after the tables it refers to.
    static Published* instance = new Published();
    return *instance;
}

} // namespace

int32_t minTimeCost(SymbolicState* state)
{
    const int32_t tau = SymbolicState::tauClock;
    int32_t best = MinCostSink::NO_COST;
    if (tau < 0) return best;
    for (const dbm::zone_t& zone : state->federation) {
        const int32_t lower = -dbm::boundValue(zone.at(0, static_cast<uint32_t>(tau)));
        if (lower < best) best = lower;
    }
    return best;
}

int32_t depthCost(SymbolicState* state)
{
    Variable* depth = published().depth;
    return depth != nullptr ? depth->evaluate(state) : 0;
}

int32_t distancePriority(SymbolicState* state)
{
    Variable* dist = published().dist;
    return dist != nullptr ? dist->evaluate(state) : 0;
}

int32_t depthCostOf(const SymbolicState& state)
{
    return depthCost(const_cast<SymbolicState*>(&state));
}

void publishCostVariables(const SystemRef& system)
{
    Published& p = published();
    p.depth = system ? system->findVariable("#depth") : nullptr;
    p.dist = system ? system->findVariable("#dist") : nullptr;
    p.system = system;
}
