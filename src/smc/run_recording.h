#pragma once

// Appending the steps of a random run to its record (ConcreteRun), which
// lives with the query job in the verifier module.

#include "base/exceptions.h"
#include "model/transitions.h"

class ConcreteRun;

#if __has_include("verifier/concrete_run.h")
#include "verifier/concrete_run.h"

inline void recordDelay(ConcreteRun* run, double d)
{
    if (run != nullptr) run->appendDelay(d);
}

inline void recordTransition(ConcreteRun* run, Transition transition)
{
    if (run != nullptr) run->appendTransition(transition);
}
#else
// Until run records are part of the build no run can be recorded; a step
// handed one anyway is a fault of its caller.
inline void recordDelay(ConcreteRun* run, double)
{
    if (run != nullptr) throw Bug("Run records are not available");
}

inline void recordTransition(ConcreteRun* run, Transition)
{
    if (run != nullptr) throw Bug("Run records are not available");
}
#endif
