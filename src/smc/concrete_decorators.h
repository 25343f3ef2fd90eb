#pragma once

// Decorators of a concrete state through which a compiled guard, invariant or
// observed expression is evaluated to learn not only whether it holds now but
// also when it starts or stops holding if time passes with the given clock
// rates. Both are plain stack objects: they allocate nothing.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "model/decorators.h"

// Every clock constraint handed to the state is answered from the wrapped
// state's clock values and, on the way, turned into the delay after which it
// becomes true (lower) or stops being true (upper).
class CSDecorator : public StateDecorator {
public:
    // Tolerance of being at a bound, and the margin put on the bound of a
    // strict constraint.
    static constexpr double EPS = 1e-14;
    static constexpr double TINY = 1e-9;

    // A constraint is exactly at its bound in the direction time moves it:
    // no time may pass without changing it.
    bool atBound = false;
    // Largest lower bound found; -1 when none.
    double lower = -1.0;
    // Smallest upper bound found; +infinity when none.
    double upper = std::numeric_limits<double>::infinity();
    // One rate per clock, indexed like the wrapped state's clock values.
    const double* rates;

    // The wrapped state must be a concrete state (its clock values are read
    // directly).
    CSDecorator(PublicState* wrapped, const double* rates) : StateDecorator(wrapped), rates(rates)
    {}

    void resetBounds() noexcept
    {
        atBound = false;
        lower = -1.0;
        upper = std::numeric_limits<double>::infinity();
    }

    bool constrain(const dbm::clockcons_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override;
    // A constraint that arrives this way gives no bound.
    bool tighten(uint32_t, uint32_t, dbm::bound_t) override { return true; }
};

// Keeps the earliest positive event time over the operands that the
// clock-valued wrappers and the sums over dynamic processes bracket with
// beginEvaluation and endEvaluation.
class PCSDecorator : public StateDecorator {
public:
    CSDecorator bounds;
    // Smallest positive event time found; 0 while none was found, -1 after an
    // operand without an event when none was found before it.
    double minDelay = 0.0;

    PCSDecorator(PublicState* wrapped, const double* rates)
        : StateDecorator(wrapped), bounds(wrapped, rates)
    {}

    bool constrain(const dbm::clockcons_t* constraints, size_t count) override
    {
        return bounds.constrain(constraints, count);
    }
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override
    {
        return bounds.tightenDouble(i, j, strict, bound);
    }
    bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) override
    {
        return bounds.tighten(i, j, bound);
    }
    void beginEvaluation() override { bounds.resetBounds(); }
    void endEvaluation() override;
};
