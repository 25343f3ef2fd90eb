#include "verifier/liveness/liveness_transition_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/filters/broadcast_successor_filter.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/priority_filter.h"

namespace {

// Tells the CopySource when the transition filter's end-of-state element
// passes: from then on the clone belongs to the element that received it.
class HandOverWatch : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit HandOverWatch(CopySource* source) : source(source) {}

    bool put(Successor* successor) override
    {
        if (successor != nullptr && isEmptyTransition(successor->transition))
            source->markHandedOver();
        return sink->put(successor);
    }

private:
    CopySource* source;
};

} // namespace

bool CopySource::put(SymbolicState* state)
{
    saved = state;
    SymbolicState* clone = state->clone();
    handedOver = false;
    try {
        return sink->put(clone);
    } catch (...) {
        // Before the end of its transitions the clone is still ours.
        if (!handedOver) clone->release();
        throw;
    }
}

bool RestoreSource::put(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* saved = source->getSaved();
    if (successor->state != saved) successor->state->release();
    successor->state = saved;
    return sink->put(successor);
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
    transition = addMember(
        configuration->require<pipeline::Filter<SymbolicState, Successor>>("transition-filter"));
    watch = addMember(new HandOverWatch(copySource));
    if (priorities) priority = addMember(new PriorityFilter());
    if (withBroadcast) {
        if (!priorities) copy = addMember(new LazyCopyFilter());
        broadcast = addMember(new SuccessorFilterBroadcast());
    }
    restore = addMember(new RestoreSource(copySource));
}

void SpecialLivenessTransitionFilter::init()
{
    copySource->setSink(transition);
    transition->setSink(watch);
    pipeline::Generator<Successor>* previous = watch;
    for (ChainFilter* next : {priority, copy, broadcast}) {
        if (next == nullptr) continue;
        previous->setSink(next);
        previous = next;
    }
    previous->setSink(restore);
    restore->setSink(sink);
    members.init();
}

bool SpecialLivenessTransitionFilter::put(SymbolicState* state) { return copySource->put(state); }
