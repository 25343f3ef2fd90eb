#pragma once

// The check of a goal that a search over the convex-hull list reached: the
// goal's recorded trace is replayed exactly, and where the replay fails the
// hulls on the way are refined so that the search can go on.

#include "model/expression.h"

class FilterConfiguration;
class PassedWaitingList;
class SymbolicState;
class System;
class TraceStore;

// True when the goal stands: a path came back, or the replay left nothing
// to refine. Otherwise the goal was reached
// only through the over-approximation: the hull of the goal's discrete part
// is dropped, the hulls the failing step was tried from are split into
// their exact zones, the hulls reached by the relaxed replay are dropped,
// and false is returned; the caller then clears its stop flag and lets its
// sink forget the goal.
bool confirmGoal(const FilterConfiguration& configuration, System* system, TraceStore& store,
                 SymbolicState* reached, Expression* property, PassedWaitingList& list);
