#pragma once

// The value that flows through the symbolic pipelines between the transition
// filters and the passed/waiting lists: a state with the transition that
// leads to it (or, before the successor filter, the one that leaves it).
//
// Forms a Sink<Successor> sees:
// - a state with a non-empty transition: a regular element;
// - a state with the empty transition (first entry null): the end of one
//   source state's transitions, put by a transition filter after the last;
// - a null Successor*: the end of a batch, put by the copy filter after the
//   last successor of a source state;
// - a state with a null transition: a state entering a chain without having
//   been produced by a transition.
//
// The element owns its state. An element that passes it on leaves the state
// in it; one that keeps the state beyond its put (a list's sink, a buffer, a
// goal sink) moves it out; one that drops it simply answers false. Whatever
// nobody took goes back to its system's pool with the element, on every way
// out of the put that made it, an exception included. The one exception is
// the element a transition filter announces: it lends the source state to
// every regular element, and only the end-of-state element may take it.

#include "base/pooled.h"
#include "model/expression.h"
#include "model/symbolic_state.h"
#include "model/transitions.h"

struct Successor {
    base::Pooled<SymbolicState> state;
    // Either the scratch buffer of the filter that wrote it (valid until that
    // filter's next put) or an interned copy (TransitionTable::intern). An
    // element that keeps a transition beyond the current put interns it.
    Transition transition = nullptr;
    // Extra condition on the state (attached by the priority filter); null in
    // the elements every other filter builds. Goes with the element.
    ExpressionRef condition;
};

// The one shared empty transition.
inline constexpr const Edge* EMPTY_TRANSITION_EDGES[1] = {nullptr};
inline constexpr Transition EMPTY_TRANSITION = EMPTY_TRANSITION_EDGES;

inline bool isEmptyTransition(Transition transition) noexcept
{
    return transition != nullptr && transition[0] == nullptr;
}
