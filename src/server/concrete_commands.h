#pragma once

// The concrete simulator's commands: the initial concrete state and the
// successor of a client state after a chosen transition, with the delay
// windows of every transition enabled from it and the intervals of the
// model's Gantt charts; and the concrete state text of the protocol.

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pooled.h"
#include "model/concrete_state.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class System;

namespace server {

void concreteGetInitial();
void concreteGetSuccessor();

// The state's text: process slots and locations, the value pairs of
// variables and clocks ("#tau" and "#time" left out) and the delay the
// invariants still permit. Bug when the state violates its invariants.
void writeConcreteState(const ConcreteState& state);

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

class SuccessorSink;

// Writes one concrete transition record per enabled transition: its
// enabling window and, once the successor filter and the sink have made the
// target, its firing window.
class PrintConcreteTransitionFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    PrintConcreteTransitionFilter(const ConcreteState& concreteState, SuccessorSink& target)
        : concreteState(concreteState), target(target)
    {}
    bool put(Successor* successor) override;

private:
    const ConcreteState& concreteState;
    SuccessorSink& target;
};

// Lets time pass in the target state where it may and tells whether its
// invariants hold. The sink takes the state, for the filter that put it to
// read the target afterwards.
class SuccessorSink : public pipeline::Sink<Successor> {
public:
    bool put(Successor* successor) override;

    base::Pooled<SymbolicState> received;
};

} // namespace server
