/*
 * Replays a stored trace through makePath, with a last-state test added only when a witness end is
 * given.
 */
#include "verifier/checker/trace_path.h"

PathRef buildTracePath(const FilterConfiguration& registry, SymbolicState* state, Trace* trace,
                       Expression* goal, const WitnessEnd* end)
{
    if (state == nullptr || trace == nullptr) return PathRef();
    TraceRef keepTrace(trace);
    ExpressionRef keepGoal(goal);
    if (end == nullptr) return makePath(registry, state, *trace, goal, nullptr, nullptr);
    // The lambda captures this copy, but registry by reference, so registry must outlive it.
    const WitnessEnd shown = *end;
    return makePath(
        registry, state, *trace, goal, nullptr, nullptr,
        [&registry, shown](const Path& node) { return showsWitnessEnd(registry, shown, node); });
}
