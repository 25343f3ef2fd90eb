#pragma once

// The clock part of a polyhedral state: a convex, not necessarily closed
// polyhedron over the static clocks (x0, the reference clock, included), for
// models with stopwatches that zones cannot describe exactly.
//
// The polyhedron library stays out of this header: its start-up code would
// otherwise run in every unit that includes it (see polyhedron.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dbm/constraints.h"

namespace Parma_Polyhedra_Library {
class NNC_Polyhedron;
}

// Clock constraints have the meaning they have on zones: (i, j, bound)
// bounds x_i - x_j. A raw bound of "no bound" constrains nothing. A clock
// outside the polyhedron's dimension, and any failure the polyhedron library
// reports other than exhausted memory, throws Bug.
class Polyhedron {
public:
    // The empty polyhedron over n clocks.
    explicit Polyhedron(size_t n);
    Polyhedron(const Polyhedron& other);
    Polyhedron& operator=(const Polyhedron& other);
    Polyhedron(Polyhedron&& other) noexcept;
    Polyhedron& operator=(Polyhedron&& other) noexcept;
    ~Polyhedron();

    size_t getDimension() const noexcept { return dimension; }
    bool isEmpty() const;

    // The single point where every clock is 0.
    void setZero();
    // Time elapse: the clocks whose bit is clear in the stopped-clock bit
    // vector (ceil(n / 32) words, bit i for clock i) advance together, the
    // others stay. Nothing changes for an empty polyhedron or when every
    // clock but x0 is stopped.
    void delay(const uint32_t* stopped);
    void delayAll();

    void resetClock(uint32_t clock, int32_t value);
    void copyClock(uint32_t destination, uint32_t source);

    // Whether every point satisfies x_i - x_j within the bound (so an empty
    // polyhedron satisfies everything). Unlike the symbolic state's tighten,
    // which asks for some point.
    bool satisfies(uint32_t i, uint32_t j, dbm::bound_t bound) const;
    // Conjoins the constraint; false when the polyhedron became empty.
    bool constrain(const dbm::clockcons_t& constraint);
    // Conjoins the constraints in order and stops at the first that empties
    // the polyhedron (false); true when all passed, also for none.
    bool constrainAll(const dbm::clockcons_t* constraints, size_t count);

private:
    void delayWith(const uint32_t* stopped);
    void checkClock(uint32_t clock) const;

    size_t dimension;
    std::unique_ptr<Parma_Polyhedra_Library::NNC_Polyhedron> value;
};
