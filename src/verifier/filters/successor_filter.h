#pragma once

#include <cstdint>

#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

// Turns an announced transition into the successor state: applies the guards
// of all its edges (tightening the zone), moves the participating processes
// to their targets, runs the updates and sets the state's keep flag
// (storeMark) for the passed list under the reduction option. Delay and the
// target invariants are the delay filter's. It stands after a copy filter,
// so each element it receives owns its state.
//
// A dropped state (a guard that does not hold, an evaluation error on its
// way out) stays in its element, which returns it to its pool.
class SuccessorFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:SPACEOPT" sets the reduction mode: 0 none,
    // 1 conservative (the default until the key arrives), 2 aggressive,
    // 3 extreme. "verifier:RECORD_SOURCE" (SymbolicState*, not owned): after
    // the guards, the state's discrete part is copied into it and it shares
    // the guarded federation.
    void setProperty(const pipeline::Property& property) override;
    // The end-of-batch element (null) is answered with true and not
    // forwarded.
    bool put(Successor* successor) override;

    int32_t getReductionMode() const noexcept { return reductionMode; }

protected:
    // Locations, updates, keep flag and forwarding of a successor whose
    // guards held.
    bool complete(Successor* successor);

private:
    SymbolicState* recordSource = nullptr;
    int32_t reductionMode = 1;
};

// The variant for the liveness properties: also drops a successor whose
// extra condition (the priority filter's) does not hold on its state.
class BlockingSuccessorFilter : public SuccessorFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    bool put(Successor* successor) override;
};
