/*
 * Replays the recorded trace of each candidate on an exact polyhedral state and forwards the
 * candidate only if the query holds on the way. The replay alternates between a delay cut by the
 * invariants, a test of the query and one discrete step. System and trace store must be set before
 * the first put.
 */
#include "verifier/filters/polyhedra_filter.h"

#include <memory>

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/polyhedra_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

pipeline::Connectable* PolyhedraFilter::create(const FilterConfiguration*)
{
    return new PolyhedraFilter();
}

void PolyhedraFilter::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    property.take(TRACESTORE, traceStore) || property.take(EXPRESSION, query) ||
        property.take(SYSTEM, system) || property.take(DBM_OK_POL_NOK, candidateFlag);
}

bool PolyhedraFilter::delayAndCheck(PolyhedraState& state)
{
    // The invariants are applied after the delay, since it can carry the polyhedron past them.
    if (!state.hasUrgentOrCommitted(-1) && !state.hasEnabledUrgentSync(-1, nullptr)) state.delay();
    return system->checkInvariants(&state, nullptr, nullptr);
}

bool PolyhedraFilter::queryHolds(PolyhedraState& state)
{
    if (!query) return true;
    // Evaluating the query conjoins its clock constraints with the
    // polyhedron; the replay must go on from the state as it was, or a
    // query that fails here could refuse a later state where it holds.
    const Polyhedron saved = state.getPolyhedron();
    const bool holds = query->evaluate(&state) != 0;
    state.getPolyhedron() = saved;
    return holds;
}

bool PolyhedraFilter::confirmed(SymbolicState* candidate)
{
    if (system == nullptr) throw Bug("Polyhedra filter without a system");
    if (!traceStore) throw Bug("Polyhedra filter without a trace store");
    const TraceRef trace = traceStore->getTrace(candidate->stateId);
    const std::unique_ptr<PolyhedraState> state(system->getInitialPolyhedraState());
    if (!delayAndCheck(*state)) return false;
    bool holds = queryHolds(*state);
    trace->rewind();
    // The query is tried before the first step and after each one, so a trace of 2 steps gives up
    // to 3 tries, and a hit ends the replay early.
    for (;;) {
        if (holds) return true;
        if (trace->atEnd()) return false;
        const Transition step = trace->current();
        // Every guard of the step is tested before any location or variable changes, since edges
        // taken together start from the same state.
        for (Transition edge = step; *edge != nullptr; ++edge) {
            if (!(*edge)->evaluateGuard(state.get())) return false;
        }
        for (Transition edge = step; *edge != nullptr; ++edge)
            state->setLocation(processOf(*edge), (*edge)->target());
        system->executeUpdates(state.get(), step);
        if (!delayAndCheck(*state)) return false;
        holds = queryHolds(*state);
        trace->next();
    }
}

bool PolyhedraFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Polyhedra filter given the end-of-batch element");
    // Raised before the replay, so a refused candidate is reported too.
    if (candidateFlag != nullptr) *candidateFlag = true;
    if (!confirmed(successor->state.get())) return false;
    return sink->put(successor);
}
