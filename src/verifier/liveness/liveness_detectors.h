#pragma once

// The members of the liveness search that look at time: the two delay
// filters, which let time pass in a successor only as far as the property p
// keeps holding, and the two detectors of witnesses that end a path, a
// state in which time can pass for ever inside p and a state with a part
// from which nothing is ever enabled and time cannot lead out of p. A
// detector reports the pair (trace index of the state, the same index).

#include <utility>

#include "dbm/fed.h"
#include "model/expression.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/liveness/deadlock.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

// Whether time may pass in the state: no urgent or committed location and no
// enabled urgent synchronisation.
bool mayDelay(SymbolicState* state);

// Replaces the set by its time predecessors in the state: the clocks stopped
// in its locations stay still while the others go back.
void timePredecessors(System* system, SymbolicState* state, dbm::fed_t& set);

// For a convex p: the zone becomes up(Z & p) & p, then the invariants.
class ConvexDelayFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // "verifier:EXPRESSION" (Expression*, retained).
    void setProperty(const pipeline::Property& property) override;
    // The sink's answer; false (the successor dropped) when p or the
    // invariants empty the zone.
    bool put(Successor* successor) override;

private:
    ExpressionRef predicate;
};

// For any p: per zone of the delayed successor, the part of it inside p that
// no valuation violating p reaches by delay.
class RestrictedDelayFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // "verifier:EXPRESSION" (Expression*, retained); its negation is made
    // at once.
    void setProperty(const pipeline::Property& property) override;
    bool put(Successor* successor) override;

private:
    ExpressionRef predicate;
    ExpressionRef negation;
};

// Both detectors may be told ("verifier:CLIP_ENDS") to judge a state only by
// the part of its zone inside the invariants of its locations and inside p.
// Every valuation a run can be in lies there; lower/upper extrapolation
// widens a zone beyond it (an upper bound above every lower bound compared
// with is dropped), and a committed state whose clock has left its
// invariant, or a delay beyond a bound of p, would then look like the end
// of a witness.

// Reports a state that may delay and whose zone is unbounded, also under the
// invariants of its locations (which extrapolation may have lifted).
class UnboundednessDetector : public pipeline::AbstractFilter<Successor, std::pair<int, int>> {
public:
    // "verifier:SYSTEM" (System*, retained), "verifier:EXPRESSION" (p,
    // retained) and "verifier:CLIP_ENDS".
    void setProperty(const pipeline::Property& property) override;
    // Never consumes the state; always true.
    bool put(Successor* successor) override;

private:
    SystemRef system;
    ExpressionRef predicate;
    bool clip = false;
};

// Reports a state with a deadlocked part from which no delay leads out of
// its zone (that is, out of p).
class DeadlockDetector : public pipeline::CompoundFilter<Successor, std::pair<int, int>> {
public:
    explicit DeadlockDetector(const FilterConfiguration* configuration);

    // Broadcast to the members; "verifier:SYSTEM", "verifier:EXPRESSION" (p)
    // and "verifier:CLIP_ENDS" are also kept here.
    void setProperty(const pipeline::Property& property) override;
    // Never consumes the state; always true.
    bool put(Successor* successor) override;
    bool isDeadlocked(SymbolicState* state);

private:
    bool subtract(dbm::fed_t* part);

    DeadlockHelper* helper;
    SystemRef system;
    ExpressionRef predicate;
    bool clip = false;
    dbm::fed_t accumulator{1};
};
