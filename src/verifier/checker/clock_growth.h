#pragma once

// How far a clock that a supremum or infimum query reads can grow. Such a
// clock is read exactly, so the search gives it no extrapolation bound; where
// it grows without bound beside a clock that keeps the zones bounded (one
// reset on a loop under an invariant, say), no zone ever includes the next
// and the search would never end. This analysis gives each such clock a
// finite bound under which the search ends with the same values.
//
// The question is answered on a finite graph: the zone graph under the
// model's bounds, in which the clock c, once it has passed every constant it
// is compared with (M), is no longer reset and can no longer tell one value
// from another. From each state a copy where c lies in (M, M + 2] enters a
// second part of the graph without the transitions that reset c; there c
// must not pass M + 2, and a tick, possible at c == M + 2, sets it back to
// M + 1. The real value of c is then the value there plus the ticks since
// the entry, and a tick stands for a unit of growth of c.
//
// - A cycle of that part through a tick, from which a state meeting the
//   condition can be reached, is a run that lets c grow for ever and meets
//   the condition at ever larger values of c: the supremum is infinite.
// - Otherwise the ticks on the way to the condition are at most some T, and
//   the condition holds only where c <= M + 2 + T.
// - At most t ticks to the condition (t the least) means that some state
//   meeting it has c <= M + 2 + t: an infimum lies there or below.
//
// A clock that no run lets grow for ever keeps the graph of the search
// finite as it is: no bound is needed.

#include <cstdint>
#include <vector>

#include "verifier/checker/job.h"

class ExtrapolationInfo;
class FilterConfiguration;
class SymbolicState;
class System;

struct ClockGrowthBound {
    uint32_t clock = 0;
    // An extrapolation bound for the clock under which the query's values
    // are those of the exact search.
    int32_t bound = 0;
};

struct ClockGrowth {
    // One per clock the query lists.
    std::vector<ClockGrowthBound> bounds;
    // Some run lets a listed clock grow for ever; otherwise the search ends
    // as it is, without the bounds.
    bool grows = false;
};

// The bounds for the clocks the sup (supremum true) or inf query lists, for
// a search from start under the registry's successor relation and
// extrapolation, the condition's own clock bounds given.
ClockGrowth boundGrowingClocks(const FilterConfiguration& registry, System& system,
                               const AbstractJob& job, const SymbolicState& start,
                               const ExtrapolationInfo& conditionBounds, bool supremum);
