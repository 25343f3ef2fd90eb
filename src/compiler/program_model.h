#pragma once

// What the dynamic-process instructions ask of the executable model's
// System and concrete states, kept in one place.

#include <cstdint>

class ConcreteState;
class PublicState;
class System;

// The System is in the concrete mode of the server's concrete simulation.
bool inConcreteMode(System* system);
// The model has no floating-point state and no floating-point operations of
// its own (the models symbolic queries run on): floating-point code that runs
// on its symbolic states can only compute from integers and constants.
bool withoutFloatingPointState(const System* system);
// Ends the dynamic process with the given process number;
// CannotEvaluateExpression when it is not a running dynamic instance.
void exitProcess(ConcreteState* state, int32_t process);
// Number of live instances of dynamic template tmpl (0 when the state keeps
// no instance table).
int32_t liveInstanceCount(ConcreteState* state, int32_t tmpl);
// Process number of live instance `index` of template tmpl, -1 when the
// index is outside the list.
int32_t liveInstance(ConcreteState* state, int32_t tmpl, int32_t index);
// Access number `expression` of process `process` (Process::accessExpressions),
// evaluated on state; the process is looked up in the program's System, or in
// the state's when the program has none. CannotEvaluateExpression when no
// process has that number.
int32_t evaluateProcessExpression(System* system, PublicState* state, int32_t process,
                                  int32_t expression);

class SymbolicState;
// The state id that names a symbolic state in evaluation errors.
int32_t symbolicStateId(SymbolicState* state);
