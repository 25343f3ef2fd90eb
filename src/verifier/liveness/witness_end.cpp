/*
 * Decides whether the last state of a trace shows the end a liveness run claims. A loop is checked
 * by comparing the state with an ancestor, and a run without one by looking for unbounded delay or
 * deadlock inside the predicate. Both checks work on pooled copies, so the node's own zone stays
 * as it was.
 */
#include "verifier/liveness/witness_end.h"

#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/liveness/deadlock.h"
#include "verifier/liveness/liveness_detectors.h"

namespace {

bool closesLoop(const WitnessEnd& end, const Path& node)
{
    const Path* start = &node;
    // With a loop of 2 the walk ends at the grandparent; a trace shorter than the loop reaches
    // null and shows nothing.
    for (size_t k = 0; k < end.loop && start != nullptr; ++k) start = start->getParent().get();
    if (start == nullptr) return false;
    SymbolicState* last = node.getState();
    if (!last->equals(*start->getState())) return false;
    const base::Pooled<SymbolicState> meeting(last->clone());
    meeting->federation.intersectWith(start->getState()->federation);
    if (meeting->federation.isEmpty()) return false;
    return end.predicate == nullptr || end.predicate->evaluate(meeting.get()) != 0;
}

bool endsInside(const FilterConfiguration& configuration, Expression* predicate,
                SymbolicState* state)
{
    System* system = state->getSystem();
    const base::Pooled<SymbolicState> inside(state->clone());
    if (!system->checkInvariants(inside.get(), nullptr, nullptr)) return false;
    // Saved before the predicate is evaluated, which may narrow the zone; the difference gives the
    // valuations outside it.
    const dbm::fed_t reachable = inside->federation;
    if (predicate != nullptr && predicate->evaluate(inside.get()) == 0) return false;
    const bool delays = mayDelay(inside.get());
    if (delays && inside->federation.isUnbounded()) return true;

    const base::Pooled<SymbolicState> dead(inside->clone());
    const ExpressionRef deadlock(new DeadlockExpr(&configuration, system));
    if (deadlock->evaluate(dead.get()) == 0) return false;
    if (delays) {
        // A deadlocked valuation that time takes out of the predicate ends
        // no run inside it.
        dbm::fed_t outside = reachable;
        // For a zone of x in [0,10] and the predicate x <= 5, outside is (5,10]; its time
        // predecessors cover [0,5] too, so no deadlocked valuation is left.
        outside.subtract(inside->federation);
        timePredecessors(system, inside.get(), outside);
        dead->federation.subtract(outside);
    }
    return !dead->federation.isEmpty();
}

} // namespace

bool showsWitnessEnd(const FilterConfiguration& configuration, const WitnessEnd& end,
                     const Path& node)
{
    if (end.loop > 0) return closesLoop(end, node);
    return endsInside(configuration, end.predicate, node.getState());
}
