#pragma once

// The delays of the concrete simulator: how long the invariants of a state
// let time pass, and for each transition the state offers the delays after
// which it is enabled and those after which it can be taken.

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "model/concrete_state.h"
#include "model/state.h"
#include "model/transitions.h"

class FilterConfiguration;
class System;

namespace simulator {

// The delays from low to high, each bound strict or not.
struct DelayWindow {
    double low;
    bool lowStrict;
    double high;
    bool highStrict;

    bool empty() const noexcept { return low > high || (low == high && (lowStrict || highStrict)); }

    // The delays in both windows.
    DelayWindow within(const DelayWindow& other) const noexcept;
};

// One transition the state offers: the delays after which its guards hold,
// and those after which it can be taken, the target's invariants holding on
// arrival; none when there are no such delays. The clocks stopped in the
// state's locations keep their values while the delay passes.
struct TransitionRecord {
    Transition transition;
    DelayWindow enabling;
    std::optional<DelayWindow> firing;
};

// The records of the transitions the state offers, in the order of the
// transition filter: for a model with dynamic templates computed on the
// concrete state itself, since the clocks of instances have no place in a
// zone; for any other through the model's filters on the state's symbolic
// form. Throws what evaluating the model throws.
std::vector<TransitionRecord> transitionRecords(const FilterConfiguration& registry, System& system,
                                                ConcreteState& s);

// Whether the invariants of every process slot hold on the state, the
// running dynamic instances included; failed receives the first slot that
// violates its.
bool invariantsHold(System& system, PublicState* on, size_t slots, uint64_t* failed);

// A state that the program computed, or replays from a recorded run, and
// that violates the invariants of its locations. Every state the client
// sends is checked before use, so this is never the client's fault and
// ends the server like any fault of the program; it is a class of its own
// so that replaying a recorded run can tell "this run cannot be replayed"
// from every other fault.
class StateOutsideInvariants : public std::logic_error {
public:
    StateOutsideInvariants()
        : std::logic_error("writeConcreteState: State does not satisfy the invariant")
    {}
};

// The delays the invariants of the state's current locations permit: from
// 0 up to the latest one, or 0 alone when time may not pass. A clock
// stopped in those locations keeps its value, so a bound on it never runs
// out. The state text offers it, and no transition can be taken after a
// longer delay. The state is the one the state text is written from (every
// slot the system has); StateOutsideInvariants when it violates them.
DelayWindow permittedDelay(System& system, ConcreteState& s);

// A state over a concrete state that turns the clock constraints evaluated
// on it into bounds on the delay that may still pass; the clocks are only
// read.
class GuardCollector : public PublicState {
public:
    ConcreteState* state;
    double earliestDelay = 0.0;
    double latestDelay = DBL_MAX;
    bool earliestStrict = false;
    bool latestStrict = true;
    // Clocks that stay where they are while the delay passes (one flag per
    // clock number, non-zero for held): the clocks a transition has just
    // set, when the window of its target is asked from the moment before.
    // Null: every clock but the reference clock moves.
    const std::vector<uint8_t>* held = nullptr;

    explicit GuardCollector(ConcreteState* state) : state(state) {}

    // The delays the constraints seen so far leave.
    DelayWindow window() const noexcept
    {
        return {earliestDelay, earliestStrict, latestDelay, latestStrict};
    }

    std::vector<int32_t>& getIntValues() override { return state->getIntValues(); }
    const std::vector<int32_t>& getIntValues() const override { return state->getIntValues(); }
    std::vector<double>& getFPValues() override { return state->getFPValues(); }
    const std::vector<double>& getFPValues() const override { return state->getFPValues(); }
    std::vector<int32_t>& getMetaValues() override { return state->getMetaValues(); }
    const std::vector<int32_t>& getMetaValues() const override { return state->getMetaValues(); }

    bool constrain(const dbm::clockcons_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override;
    bool tighten(uint32_t, uint32_t, dbm::bound_t) override { return true; }
    void resetClock(uint32_t, int32_t) override {}
    void copyClock(uint32_t, uint32_t) override {}
    Location* getLocation(uint32_t process) const override { return state->getLocation(process); }
    System* getSystem() const override { return state->getSystem(); }
    void setClock(uint32_t, SourcePosition, double) override {}
    void getClock(uint32_t clock, double& value, SourcePosition position) override
    {
        state->getClock(clock, value, position);
    }
    ConcreteState* getConcreteState() override { return state; }

private:
    // One constraint x_i - x_j against c; false when it is violated now.
    bool collect(uint32_t i, uint32_t j, bool strict, double c);
    bool windowOpen() const noexcept;
};

} // namespace simulator
