#pragma once

// Whether an edge's guard is a general hybrid guard: it compares
// floating-point values, so the time at which it becomes true cannot be
// computed from clock bounds. The compiler keeps such a guard whole (the
// discrete guard is the full guard) and marks the source location.

#include "model/edge.h"
#include "model/location.h"

inline bool isGeneralHybridGuard(const Edge& edge)
{
    return edge.source() != nullptr && edge.source()->floatGuard &&
           edge.clockGuardFacts() != nullptr && edge.clockGuardFacts() == edge.discreteGuard() &&
           !edge.clockGuardFacts()->isConstant();
}
