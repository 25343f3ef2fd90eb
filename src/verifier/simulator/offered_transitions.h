#pragma once

// The transitions a concrete state offers, found by the transition filter's
// rules, and why a transition the client chose is not one of them.

#include <cstdint>
#include <string>
#include <vector>

#include "model/concrete_state.h"
#include "model/transitions.h"

class Edge;
class FilterConfiguration;
class Process;
class SymbolicState;
class System;

namespace simulator {

// The transitions the model's transition filter finds enabled in the
// state's discrete part, in its order. With running dynamic instances they
// are found on the concrete state itself: the code of an instance reads its
// cells through the instance table, which only a concrete state has.
std::vector<Transition> enabledTransitions(const FilterConfiguration& registry, System& system,
                                           const ConcreteState& s);

// The transitions the model's transition filter announces for a symbolic
// state, in its order: its discrete part alone decides them.
std::vector<Transition> announcedTransitions(const FilterConfiguration& registry, System& system,
                                             const SymbolicState& s);

// Whether the chosen transition is one the model offers in the state: the
// transition filter finds it (edges from the current locations, a complete
// synchronisation, the committed rule; a broadcast with exactly the
// receivers whose guards hold at the state's clock values), and no enabled
// transition of higher priority blocks it at those values. A transition that would
// be offered but for the guards of its own edges is let through: the guard
// check of the step reports it with the guard's text. Empty when it is
// offered; otherwise why not, for the user to read.
std::string refusal(const FilterConfiguration& registry, System& system, const ConcreteState& s,
                    Transition chosen);

// "Sender: backoff -> sending", an edge as the user drew it, followed by
// " on " and its synchronisation when it has one ("P: l0 -> l0 on a!").
std::string edgeName(const Edge& edge);

// "process 2 Sender", a process slot as the user reads it.
std::string processName(const Process& process, int64_t p);

} // namespace simulator
