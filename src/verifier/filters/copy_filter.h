#pragma once

#include "model/expression.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

// Sits right after a transition filter and gives each announced transition a
// state of its own: a clone of the source state for every transition but the
// last, the source state itself for the last. Emission runs one transition
// behind, so the last is known when the end-of-state element arrives; each
// source state's successors are then closed with the end-of-batch element
// (null). A source state without transitions is left in its element, with
// no end-of-batch. The transitions passed on are interned (unless the source
// says they stay in place, see setStableTransitions), so they outlive
// the transition filter's scratch buffer (until the model checker is reset).
//
// The source state is taken from the end-of-state element only. When an
// element downstream throws, the pending transition is dropped, so that it
// cannot be attached to the next source state.
class LazyCopyFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // Always true. Expects the protocol of a transition filter; a null
    // element is Bug.
    bool put(Successor* successor) override;
    // Forgets the transition held back, as if the end of the source state's
    // transitions had passed it on to a sink that dropped it.
    void dropPending() noexcept { pending = EMPTY_TRANSITION; }
    // For a source whose transitions stay where they are until the end of
    // its state's transitions has passed, and a sink that keeps none of
    // them beyond it: they are passed on as given, without interning.
    void setStableTransitions(bool stable) noexcept { stableTransitions = stable; }

private:
    Transition pending = EMPTY_TRANSITION;
    bool stableTransitions = false;
};

// Lets through the successors whose state satisfies the property
// expression; the others are dropped.
class QueryFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // "verifier:EXPRESSION" (Expression*): retained; null clears it, and
    // without an expression every successor passes.
    void setProperty(const pipeline::Property& property) override;
    bool put(Successor* successor) override;

private:
    ExpressionRef expression;
};

// Hands each successor's state to the executable model's zone canonisation
// (which leaves the zone as it is) and passes it on.
class CanonizeZoneFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    bool put(Successor* successor) override;
};

// Hands the state of each successor on to a state sink, dropping its
// transition and condition (the liveness checker's bridge to state sinks).
class SuccessorToSymbolicStateFilter : public pipeline::AbstractFilter<Successor, SymbolicState> {
public:
    bool put(Successor* successor) override;
};
