#pragma once

// Transitions and their interning. A transition is the null-terminated array
// of the edges that take part in one step, one per participating process.
// Interning gives every distinct array one shared copy, so that states,
// traces and simulation logs keep a transition as one pointer and compare
// transitions by identity.

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "model/hashtable.h"

class Edge;

using Transition = const Edge* const*;

// The number of edges of a transition; 0 for none (a null pointer).
inline int32_t edgeCount(Transition transition) noexcept
{
    int32_t n = 0;
    for (Transition e = transition; e != nullptr && *e != nullptr; ++e) ++n;
    return n;
}

// One table for the whole process. Interned transitions stay valid until the
// next clear, which the model checker's reset calls after releasing its
// System. The table is built on first use and never torn down, so static
// objects may still intern or compare transitions at exit; the nodes left
// then are reclaimed with the process.
class TransitionTable {
public:
    TransitionTable() = delete;

    // The shared copy of the array (equal arrays give the same pointer). A
    // hit allocates nothing. A null pointer (rather than an empty transition,
    // which is an array holding only the null) throws Bug.
    static Transition intern(Transition transition);
    // Frees every interned transition; pointers handed out before are
    // invalid afterwards.
    static void clear();
    // Number of interned transitions.
    static size_t size() noexcept { return table().size(); }

private:
    static HashTable& table();
};

// Entries including the terminating null.
inline size_t transitionSize(Transition transition) noexcept
{
    size_t n = 1;
    while (transition[n - 1] != nullptr) ++n;
    return n;
}

// The same array, or equal pointers entry by entry up to and including the
// terminator.
inline bool transitionEquals(Transition a, Transition b) noexcept
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == nullptr) return true;
    }
}

// Whether every edge of the transition is controllable; true for the empty
// transition.
bool isControllableTransition(Transition transition);

// Each edge as Edge::print writes it (no indent), each followed by "\n".
void printTransition(Transition transition, std::ostream& os);
