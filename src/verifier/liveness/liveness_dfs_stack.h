#pragma once

// The current path of the depth-first liveness search. Each state that the
// passed list lets through arrives here: either it closes a cycle with a
// state on the path, and the cycle is reported as the pair (trace index of
// the state where the cycle starts, trace index of the state that closes
// it), or it is pushed as the new end of the path. A state that repeats the
// discrete part of a state on the path with an overlapping zone only closes
// a cycle when some valuations can go round it for ever, which a backward
// fixpoint over the states of the cycle confirms. Like the forward search,
// the fixpoint lets time pass only inside the search predicate p.
//
// A pushed state stays in its element while the search looks at it and
// announces its transitions; the stack takes it with adopt, from the
// element that ends those transitions. A search that ends before leaves an
// entry that owns nothing, for clear.

#include <cstdint>
#include <utility>
#include <vector>

#include "base/pooled.h"
#include "model/expression.h"
#include "model/hashtable.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class PassedList;
class SymbolicState;

class DFSStack : public pipeline::AbstractFilter<Successor, std::pair<int, int>> {
public:
    // The passed list is not owned; popped states are recorded in it.
    explicit DFSStack(PassedList* passed);
    ~DFSStack() override;
    DFSStack(const DFSStack&) = delete;
    DFSStack& operator=(const DFSStack&) = delete;

    // "verifier:SYSTEM" (System*, retained) and "verifier:EXPRESSION" (p;
    // when it is not convex its negation is made at once and kept).
    void setProperty(const pipeline::Property& property) override;
    // Reports a cycle the state closes, or pushes it, the state staying in
    // its element. Always true.
    bool put(Successor* successor) override;
    // Takes the state of the top entry; Bug when it is not that state.
    void adopt(base::Pooled<SymbolicState> state);

    // Bug on an empty stack.
    SymbolicState* top() const;
    bool isEmpty() const noexcept { return head == nullptr; }
    size_t depth() const noexcept { return table.size(); }
    // Removes the top entry, recording its state as passed; Bug on an
    // empty stack or one whose top never took its state.
    void pop();
    // Removes every entry (their states going back to their pool) without
    // recording anything as passed.
    void clear();

    // Whether some non-empty set of valuations can go round the cycle from
    // the entry's state along the path to the successor, which repeats the
    // entry's discrete part, for ever.
    bool checkLoop(const HashEntry* entry, const Successor& successor);

private:
    struct Entry : HashEntry {
        SymbolicState* state;
        // The state once adopted.
        base::Pooled<SymbolicState> held;
        Transition transition;
        ExpressionRef condition;
        Entry* below;
    };
    // One state of a candidate cycle with the valuations still in the game.
    struct Record {
        Transition transition;
        Expression* condition;
        SymbolicState* state;
        dbm::fed_t set;
    };

    // F becomes the valuations of `earlier` from which `transition` leads
    // into F of `later`, waiting in `later` only inside p and its zone.
    void stepBack(dbm::fed_t& set, SymbolicState* later, Transition transition,
                  Expression* condition, SymbolicState* earlier);
    // The time predecessors of F in `later` that reach F without passing a
    // valuation outside p, for a p that is not convex.
    void waitInside(dbm::fed_t& set, SymbolicState* later);
    // Unlinks the top entry and hands back what it held.
    base::Pooled<SymbolicState> unlinkTop();

    PassedList* passed;
    SystemRef system;
    // The negation of p when p is not convex; null otherwise.
    ExpressionRef outside;
    HashTable table;
    Entry* head = nullptr;
    // Entries given back, for the next pushes.
    std::vector<Entry*> spare;
    // Scratch of checkLoop, kept so that a cycle test allocates no list.
    std::vector<Record> records;
};
