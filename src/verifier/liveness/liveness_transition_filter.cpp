/*
 * Runs the successor computation on a clone of a state merely to learn which transitions survive,
 * then announces those with the untouched original. put lends one local element to the restore
 * source, which fills in each surviving transition and sends that same element to the sink. The
 * sink must be set before init, which copies it to the restore source, and init must precede put.
 */
#include "verifier/liveness/liveness_transition_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/successor_relation.h"

bool CopySource::put(SymbolicState* state) { return sink->put(state->clone()); }

bool RestoreSource::put(Successor* successor)
{
    if (successor == nullptr) return true;
    if (announced == nullptr) throw Bug("Transition announced without its source state");
    // The element is reused, so each announcement overwrites the transition and condition of the
    // one before.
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

// Called from the initialiser list, because a check in the constructor body would come after the
// relation had already used the reference.
const FilterConfiguration& registryOf(const FilterConfiguration* configuration)
{
    if (configuration == nullptr) throw Bug("Liveness transition filter without a registry");
    return *configuration;
}

SuccessorRelation::Use announcing(bool priorities, bool broadcast)
{
    // The combined case is tested first, since either single test would also accept it.
    if (priorities && broadcast) return SuccessorRelation::Use::ANNOUNCING_PRIORITIES_BROADCAST;
    if (priorities) return SuccessorRelation::Use::ANNOUNCING_PRIORITIES;
    if (broadcast) return SuccessorRelation::Use::ANNOUNCING_BROADCAST;
    throw Bug("A special liveness transition filter without priorities or broadcast channels");
}

} // namespace

SpecialLivenessTransitionFilter::SpecialLivenessTransitionFilter(
    const FilterConfiguration* configuration, bool priorities, bool broadcast)
    : relation(registryOf(configuration), announcing(priorities, broadcast), members)
{
    copySource = addMember(new CopySource());
    restore = addMember(new RestoreSource());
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
        // Runs on an exception as well, so the restore source is not left pointing at a dead
        // local.
        ~Announcing() { restore->announceWith(nullptr); }
    } announcing{restore};
    restore->announceWith(&announced);
    const bool result = copySource->put(state);
    // The closing element is sent even when no transition survived. Its fields are reset so that
    // it does not repeat the last announcement, and the sink's answer to it is ignored: put
    // returns the result of the chain.
    announced.transition = EMPTY_TRANSITION;
    announced.condition.reset();
    sink->put(&announced);
    return result;
}
