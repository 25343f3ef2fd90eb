#include "verifier/filters/delay_filter.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "pipeline/keys.h"

pipeline::Connectable* DelayFilter::create(const FilterConfiguration*) { return new DelayFilter(); }

void DelayFilter::setProperty(const char* key, const void* value)
{
    if (key == pipeline::keys::ACTIVEPROC) activeProcesses = static_cast<const uint8_t*>(value);
}

bool DelayFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Delay filter given the end-of-batch element");
    SymbolicState* state = successor->state.get();
    if (!state->hasUrgentOrCommittedMasked(activeProcesses) &&
        !state->hasEnabledUrgentSync(-1, activeProcesses))
        state->delay();
    if (!state->getSystem()->checkInvariants(state, activeProcesses, nullptr)) {
        state->getSystem()->refuseStep(state);
        return false;
    }
    return sink->put(successor);
}
