#pragma once

// The rule of committed locations, which the symbolic search, both
// simulators and the statistical runs all apply: in a state in which some
// process is in a committed location, a step may be taken only when one of
// its edges leaves a committed location: a committed process by an edge of
// its own, or any process by a synchronisation that a committed process
// takes part in. A receiving edge alone moves nothing.

#include "model/edge.h"
#include "model/location.h"
#include "model/transitions.h"

// Whether the edge leaves a committed location.
inline bool leavesCommittedLocation(const Edge& edge) noexcept
{
    return edge.source() != nullptr && edge.source()->committed;
}

// Whether some edge of the transition leaves a committed location.
inline bool leavesCommittedLocation(Transition transition) noexcept
{
    for (Transition e = transition; *e != nullptr; ++e)
        if (leavesCommittedLocation(**e)) return true;
    return false;
}
