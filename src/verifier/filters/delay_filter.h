#pragma once

#include <cstdint>

#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;

// Lets time pass in a successor's zone when its state allows delay, then
// applies the invariants of the current locations, so that what reaches the
// passed/waiting list is closed under delay and satisfies its invariants.
// Delay comes first so that an invariant also bounds the delayed zone; in an
// urgent or committed state, or with an urgent synchronisation enabled, only
// the invariants are applied. A successor whose zone the invariants empty is
// dropped.
class DelayFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:ACTIVEPROC": a byte per process, non-zero for the processes
    // to consider (kept, not copied); null considers every process.
    void setProperty(const pipeline::Property& property) override;
    // The element must not be null: the successor filter before it answers
    // the end-of-batch element itself.
    bool put(Successor* successor) override;

private:
    const uint8_t* activeProcesses = nullptr;
};
