#pragma once

// Appending the steps of a random run to its record, when the checker handed
// the step one for the current run.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/concrete_state.h"
#include "model/expression.h"
#include "model/transitions.h"
#include "verifier/traces/concrete_run.h"

class Program;
class System;

inline void recordDelay(ConcreteRun* run, double d)
{
    if (run != nullptr) run->appendDelay(d);
}

// Which updates may draw random numbers. A replay runs the updates of a
// recorded transition again, but it cannot draw the numbers the run drew, so
// such a transition is recorded together with the values it left. The answer
// comes from the update's bytecode and is worked out once per update: code
// that draws itself, or that calls a function, spawns a process or evaluates
// an expression of a dynamic process while the program draws somewhere,
// counts as drawing. Wrongly counting an update as drawing costs memory only.
class RandomDrawIndex {
public:
    // Whether the updates that firing the transition runs (the System's
    // before- and after-updates included) may draw.
    bool mayDraw(const System& system, Transition transition);

private:
    bool updateMayDraw(const Expression* update);
    // Whether the program holds a drawing instruction anywhere; scanned
    // again when its code has grown (dynamic processes emit code).
    bool programDraws(const Program& program);

    std::unordered_map<const Expression*, bool> known;
    // Keeps the expressions of known alive, so that no address is reused.
    std::vector<ExpressionRef> held;
    const Program* scannedProgram = nullptr;
    int32_t scannedSize = -1;
    bool scannedDraws = false;
};

// Records a fired transition on the state its updates left; state is the
// run's state after the updates.
inline void recordTransition(ConcreteRun* run, Transition transition, const ConcreteState& state,
                             RandomDrawIndex& draws)
{
    if (run == nullptr) return;
    const bool drew = draws.mayDraw(*state.getSystem(), transition);
    run->appendTransition(transition, drew ? &state : nullptr);
}
