#pragma once

// Symbolic paths: a recorded trace (verifier/trace.h) replayed from the
// initial state with the ordinary successor machinery, without extrapolation
// or reduction, keeping the exact symbolic state after every step. A path is
// a chain of nodes, each with its state and the transition that led to it.
//
// A successor's federation may hold several zones, and several of them may
// stay possible for a while, so the replay carries a frontier of candidate
// nodes, drops candidates whose state another includes, and at the end picks
// one whose state satisfies the property.

#include <functional>
#include <list>

#include "base/object.h"
#include "base/pooled.h"
#include "model/expression.h"
#include "model/transitions.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/traces/trace.h"

class FilterConfiguration;
class SymbolicState;

class Path;
using PathRef = base::ref<Path>;
using PathList = std::list<PathRef>;

class Path : public base::Object {
public:
    // Takes a share of parent and the state.
    Path(PathRef parent, Transition transition, base::Pooled<SymbolicState> state);
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    // A long chain of ancestors that only this node keeps is let go one node
    // at a time, not by recursion.
    ~Path() override;

    // Sets, walking from node to the first node, each parent's next pointer
    // to the child it was reached from; returns the first node. The next
    // pointers are plain: the last node's parent references keep the chain.
    static Path* linkForward(Path* node);

    // Replays the trace from a clone of the initial state (which stays the
    // caller's) into frontier, which ends up holding the candidates for the
    // last state, or nothing when the trace cannot be replayed. The two
    // optional lists are both given or both null. With them a step that no
    // candidate can take is retried once from previous (the candidates it
    // was tried from) with the clock constraints dropped; whatever that
    // relaxed replay reaches at the end of the trace lands in relaxed, and
    // the frontier comes back empty. Without them a failing step simply
    // leaves the frontier empty. Exceptions of the filters pass through.
    static void regenerate(const FilterConfiguration& configuration, SymbolicState* initial,
                           Trace& trace, PathList& frontier, PathList* previous, PathList* relaxed);

    const PathRef& getParent() const noexcept { return parent; }
    Path* getNext() const noexcept { return next; }
    Transition getTransition() const noexcept { return transition; }
    SymbolicState* getState() const noexcept { return state.get(); }

private:
    PathRef parent;
    Path* next = nullptr;
    // The step from the parent's state; the empty transition for the first
    // state.
    Transition transition;
    base::Pooled<SymbolicState> state;
};

// Replays the trace and chooses the last node of a path: the first candidate
// whose state satisfies the property (all do without one), or null when the
// replay fails or no candidate satisfies it. Given a test of what the end of
// a liveness witness shows, the first such candidate that passes it is
// chosen where one does: a step of lower priority or a guarded broadcast
// receiver may cut its successor into pieces, and the witness lies in some
// of them only. The chosen node keeps its ancestors alive.
PathRef makePath(const FilterConfiguration& configuration, SymbolicState* initial, Trace& trace,
                 Expression* property, PathList* previous, PathList* relaxed,
                 const std::function<bool(const Path&)>& showsEnd = nullptr);

// Lets through only the successors of one transition (compared edge by edge,
// so an equal but separately built sequence matches); any other is dropped.
// Used when a trace is replayed.
class FilterSuccessorByTransition : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit FilterSuccessorByTransition(Transition transition) : transition(transition) {}

    // The end-of-batch element yields false.
    bool put(Successor* successor) override;

private:
    Transition transition;
};
