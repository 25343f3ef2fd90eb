#pragma once

// The state of the polyhedral representation, for models with stopwatches
// that zones cannot describe exactly: the discrete part and a convex
// polyhedron over the static clocks.

#include <cstddef>
#include <cstdint>

#include "model/polyhedron.h"
#include "model/state.h"

class PolyhedraState : public DiscreteState {
public:
    // The discrete part shaped after the system and the empty polyhedron
    // over its static clocks (the reference clock included).
    explicit PolyhedraState(System* system);
    PolyhedraState(const PolyhedraState&) = delete;
    PolyhedraState& operator=(const PolyhedraState&) = delete;
    ~PolyhedraState() override;

    Polyhedron& getPolyhedron() noexcept { return polyhedron; }
    const Polyhedron& getPolyhedron() const noexcept { return polyhedron; }

    // Conjoins the constraints in order, stopping at the first that empties
    // the polyhedron.
    bool constrain(const dbm::clockcons_t* constraints, size_t count) override;
    // Whether every point satisfies the bound; nothing changes.
    bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) override;
    void resetClock(uint32_t clock, int32_t value) override;
    void copyClock(uint32_t destination, uint32_t source) override;
    // A polyhedron has no floating-point bounds and no clock values: Bug.
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override;
    void setClock(uint32_t clock, SourcePosition position, double value) override;
    void getClock(uint32_t clock, double& value, SourcePosition position) override;

    // Time elapse; clocks whose rate is 0 in the current locations stay.
    void delay();

private:
    Polyhedron polyhedron;
};
