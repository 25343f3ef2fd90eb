#include "verifier/liveness/liveness_transition_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/successor_relation.h"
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

namespace {

const FilterConfiguration& registryOf(const FilterConfiguration* configuration)
{
    if (configuration == nullptr) throw Bug("Liveness transition filter without a registry");
    return *configuration;
}

} // namespace

SpecialLivenessTransitionFilter::SpecialLivenessTransitionFilter(
    const FilterConfiguration* configuration, bool priorities, bool withBroadcast)
    : relation(registryOf(configuration), SuccessorRelation::Use::ANNOUNCING, members)
{
    copySource = addMember(new CopySource());
    if (priorities) priority = addMember(new PriorityFilter());
    if (withBroadcast) {
        if (!priorities) copy = addMember(new LazyCopyFilter());
        broadcast = addMember(new SuccessorFilterBroadcast());
    }
    restore = addMember(new RestoreSource());
    // The priority filter gives every transition a state of its own, as the
    // copy filter does, in the copy filter's place.
    relation.place(SuccessorRelation::COPY, priority != nullptr ? priority : copy);
    relation.place(SuccessorRelation::SUCCESSOR, broadcast);
}

void SpecialLivenessTransitionFilter::init()
{
    copySource->setSink(relation.transition());
    relation.link(SuccessorRelation::TRANSITION, restore);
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
