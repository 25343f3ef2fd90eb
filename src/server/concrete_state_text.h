#pragma once

// The concrete state text of the protocol: a successor request's state and
// chosen transition as the client sends them, and a state as the server
// writes it.

#include <iosfwd>
#include <memory>
#include <string>

#include "model/concrete_state.h"
#include "model/transitions.h"

class System;

namespace server {

// The system of the current model checker; ProtocolError "No system
// received" when it has none.
System& currentSystem();

// What a successor request asks: the client's state and the transition to
// take from it.
struct ClientStep {
    std::unique_ptr<ConcreteState> state;
    Transition transition = nullptr;
};

// Reads the message of a successor request: the delay the client let pass
// (not used), the state and the transition. The state has location indices,
// then the values of the integer and meta variables and of the clocks; the
// transition is records of a process number, a binding number and select
// values. ProtocolError with the item that does not fit the system.
ClientStep readClientStep(System& system, const std::string& message);

// A transition the client may not take, and why: ProtocolError "Invalid
// edge!!!" with the detail.
[[noreturn]] void refuseEdge(const std::string& detail);

// The state's text: process slots and locations, the value pairs of
// variables and clocks ("#tau" and "#time" left out) and the delay the
// invariants still permit. Bug when the state violates its invariants.
void writeConcreteState(std::ostream& out, const ConcreteState& state);

} // namespace server
