#include "verifier/filters/successor_filter.h"

#include "base/exceptions.h"
#include "model/edge.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

namespace {

// Whether every guard of the transition holds; each one tightens the zone.
bool guardsHold(SymbolicState* state, Transition transition)
{
    for (Transition edge = transition; *edge != nullptr; ++edge) {
        if (!(*edge)->evaluateGuard(state)) return false;
    }
    return true;
}

} // namespace

pipeline::Connectable* SuccessorFilter::create(const FilterConfiguration*)
{
    return new SuccessorFilter();
}

void SuccessorFilter::setProperty(const pipeline::Property& property)
{
    property.take(pipeline::keys::SPACEOPT, reductionMode) ||
        property.take(pipeline::keys::RECORD_SOURCE, recordSource);
}

bool SuccessorFilter::put(Successor* successor)
{
    if (successor == nullptr) return true;
    if (successor->transition == nullptr)
        throw Bug("Successor filter given a state without transition");
    if (!guardsHold(successor->state.get(), successor->transition)) return false;
    return complete(successor);
}

bool SuccessorFilter::complete(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    const Transition transition = successor->transition;
    if (recordSource != nullptr && recordSource != state) {
        state->copyDiscreteTo(*recordSource);
        recordSource->federation = state->federation;
    }
    for (Transition edge = transition; *edge != nullptr; ++edge)
        state->setLocation(processOf(*edge), (*edge)->target());
    System* system = state->getSystem();
    system->noteStepTaking(state);
    system->executeUpdates(state, transition);

    switch (reductionMode) {
    case 0: state->storeMark = 1; break;
    case 1:
        // Conservative: a committed state is transient unless the step
        // entered a loop, anything else is kept.
        state->storeMark = state->hasCommitted(-1) ? !state->reachesNoLoopEntry(transition) : 1;
        break;
    default:
        // Aggressive, and extreme too: a state entered through a loop entry
        // stays, since every cycle of the state space passes one, and a
        // search that keeps none of them goes round a cycle for ever.
        // Extreme differs from aggressive in what the expansion filter
        // expands.
        state->storeMark = !state->reachesNoLoopEntry(transition);
        break;
    }
    const bool result = sink->put(successor);
    system->endStep();
    return result;
}

pipeline::Connectable* BlockingSuccessorFilter::create(const FilterConfiguration*)
{
    return new BlockingSuccessorFilter();
}

bool BlockingSuccessorFilter::put(Successor* successor)
{
    if (successor == nullptr) return true;
    if (successor->condition && successor->condition->evaluate(successor->state.get()) == 0)
        return false;
    return SuccessorFilter::put(successor);
}
