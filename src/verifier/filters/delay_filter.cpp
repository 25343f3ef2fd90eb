/*
 * Works on each successor's state in place and hands the same element on, so a dropped successor
 * ends here with its state already changed.
 */
#include "verifier/filters/delay_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/core/keys.h"

pipeline::Connectable* DelayFilter::create(const FilterConfiguration*) { return new DelayFilter(); }

void DelayFilter::setProperty(const pipeline::Property& property)
{
    property.take(pipeline::keys::ACTIVEPROC, activeProcesses);
}

bool DelayFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Delay filter given the end-of-batch element");
    SymbolicState* state = successor->state.get();
    if (!state->hasUrgentOrCommittedMasked(activeProcesses) &&
        !state->hasEnabledUrgentSync(-1, activeProcesses))
        state->delay();
    if (!state->getSystem()->checkInvariants(state, activeProcesses, nullptr)) {
        // The system hears of the refusal while the state is still at hand; false reports that
        // nothing was passed on.
        state->getSystem()->refuseStep(state);
        return false;
    }
    return sink->put(successor);
}
