#pragma once

// What the dynamic-process instructions ask of the executable model's
// System and concrete states, kept in one place.

#include <cstdint>

class ConcreteState;
class PublicState;
class System;

// The System is in the concrete mode of the server's concrete simulation.
bool inConcreteMode(System* system);
// Ends the dynamic process with the given process number.
void exitProcess(ConcreteState* state, int32_t process);
// Number of live instances of dynamic template tmpl.
int32_t liveInstanceCount(ConcreteState* state, int32_t tmpl);
// Process number of live instance `index` of template tmpl, -1 when the
// index is outside the list.
int32_t liveInstance(ConcreteState* state, int32_t tmpl, int32_t index);
// Expression number `expression` of process `process`, evaluated on state.
int32_t evaluateProcessExpression(System* system, PublicState* state, int32_t process,
                                  int32_t expression);

class SymbolicState;
// The trace identifier of a symbolic state.
int32_t symbolicStateId(SymbolicState* state);
