#pragma once

// Appending the steps of a random run to its record, when the checker handed
// the step one for the current run.

#include "model/transitions.h"
#include "verifier/concrete_run.h"

inline void recordDelay(ConcreteRun* run, double d)
{
    if (run != nullptr) run->appendDelay(d);
}

inline void recordTransition(ConcreteRun* run, Transition transition)
{
    if (run != nullptr) run->appendTransition(transition);
}
