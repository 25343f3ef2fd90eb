#pragma once

// The waiting structure of the depth-first liveness search. It holds
// transitions still to be taken rather than states: each entry is a state on
// the depth-first path (owned by the depth-first stack, not by this one) with
// one transition enabled in it, and entries come back last in, first out, so
// the transitions of the most recently entered state are taken first.

#include <vector>

#include "pipeline/pipeline.h"
#include "verifier/core/statistics.h"
#include "verifier/core/successor.h"

class WaitingStack : public pipeline::Buffer<Successor, Successor>,
                     public AbstractStatisticsProvider {
public:
    WaitingStack() = default;
    ~WaitingStack() override;

    // "verifier:STATISTICS" (StatisticsCollector*): registers "Load" (id 2,
    // component "Waiting stack", unit "states").
    void setProperty(const pipeline::Property& property) override;
    // Files (state, interned transition, condition); the end-of-state
    // element (empty transition) is ignored. The state stays in the element.
    // Always true.
    bool put(Successor* successor) override;
    // The most recent entry into out, removed: a copy of its state of out's
    // own (what out held goes back to its pool), its transition, and its
    // condition: the part of the state a priority leaves the transition,
    // which the successor must be taken from. False on an empty stack, out
    // unchanged.
    bool get(Successor* out) override;
    // The state the most recent entry leaves; null on an empty stack.
    SymbolicState* nextSource() const noexcept
    {
        return entries.empty() ? nullptr : entries.back().state;
    }
    size_t size() const override { return entries.size(); }
    // 2: the number of entries; any other id is Bug.
    int getStatistic(int id) const override;

    void clear();

private:
    struct Entry {
        SymbolicState* state;
        Transition transition;
        ExpressionRef condition;
    };
    std::vector<Entry> entries;
};
