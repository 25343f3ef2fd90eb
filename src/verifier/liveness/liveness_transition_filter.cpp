#include "verifier/liveness/liveness_transition_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/filters/broadcast_successor_filter.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/priority_filter.h"

bool CopySource::put(SymbolicState* state) { return sink->put(state->clone()); }

bool RestoreSource::put(Successor* successor)
{
    if (successor == nullptr) return true;
    if (announced == nullptr) throw Bug("Transition announced without its source state");
    announced->transition = successor->transition;
    announced->condition = successor->condition;
    return sink->put(announced);
}

pipeline::Connectable* SpecialLivenessTransitionFilter::createWithPrioritiesAndBroadcast(
    const FilterConfiguration* configuration)
{
    return new SpecialLivenessTransitionFilter(configuration, true, true);
}

pipeline::Connectable*
SpecialLivenessTransitionFilter::createWithPriorities(const FilterConfiguration* configuration)
{
    return new SpecialLivenessTransitionFilter(configuration, true, false);
}

pipeline::Connectable*
SpecialLivenessTransitionFilter::createWithBroadcast(const FilterConfiguration* configuration)
{
    return new SpecialLivenessTransitionFilter(configuration, false, true);
}

SpecialLivenessTransitionFilter::SpecialLivenessTransitionFilter(
    const FilterConfiguration* configuration, bool priorities, bool withBroadcast)
{
    if (configuration == nullptr) throw Bug("Liveness transition filter without a registry");
    copySource = addMember(new CopySource());
    transition = addMember(configuration->require<pipeline::Filter<SymbolicState, Successor>>(
        filter_names::TRANSITION));
    if (priorities) priority = addMember(new PriorityFilter());
    if (withBroadcast) {
        if (!priorities) copy = addMember(new LazyCopyFilter());
        broadcast = addMember(new SuccessorFilterBroadcast());
    }
    restore = addMember(new RestoreSource());
}

void SpecialLivenessTransitionFilter::init()
{
    copySource->setSink(transition);
    pipeline::Generator<Successor>* previous = transition;
    for (ChainFilter* next : {priority, copy, broadcast}) {
        if (next == nullptr) continue;
        previous->setSink(next);
        previous = next;
    }
    previous->setSink(restore);
    restore->setSink(sink);
    members.init();
}

bool SpecialLivenessTransitionFilter::put(SymbolicState* state)
{
    Successor announced{base::pooled(state), nullptr, {}};
    // The restore source points at the element for this put only.
    struct Announcing {
        RestoreSource* restore;
        ~Announcing() { restore->announceWith(nullptr); }
    } announcing{restore};
    restore->announceWith(&announced);
    const bool result = copySource->put(state);
    announced.transition = EMPTY_TRANSITION;
    announced.condition.reset();
    sink->put(&announced);
    return result;
}
