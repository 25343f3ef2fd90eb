#pragma once

#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

// Remembers the source state it is given and passes a clone of it on, so
// that the chain after it may consume the clone.
class CopySource : public pipeline::AbstractFilter<SymbolicState, SymbolicState> {
public:
    // When the chain throws before the clone was handed over with the end
    // of its transitions, the clone is released here.
    bool put(SymbolicState* state) override;
    SymbolicState* getSaved() const noexcept { return saved; }
    // The clone now belongs to the chain.
    void markHandedOver() noexcept { handedOver = true; }

private:
    SymbolicState* saved = nullptr; // not owned
    bool handedOver = false;
};

// Puts the state a CopySource remembered back into every element that
// reaches it, releasing the state the element carried.
class RestoreSource : public pipeline::AbstractFilter<Successor, Successor> {
public:
    explicit RestoreSource(const CopySource* source) : source(source) {}

    // The end-of-batch element (null) is answered with true and not
    // forwarded.
    bool put(Successor* successor) override;

private:
    const CopySource* source;
};

// The transition filter of the liveness search for models with channel
// priorities or broadcast channels. It announces, for a source state, only
// the transitions that survive the priority filter and the broadcast
// successor computation, each with the unchanged source state and its
// interned transition, as a transition filter announces them:
//
//   CopySource -> "transition-filter" -> [priority] -> [copy] ->
//   [broadcast successor] -> RestoreSource -> sink
//
// The copy filter stands only with the broadcast successor filter and
// without the priority filter: the priority filter already gives every
// element a state of its own and closes the batch with the end-of-batch
// element, on which the broadcast successor filter flushes.
class SpecialLivenessTransitionFilter : public pipeline::CompoundFilter<SymbolicState, Successor> {
public:
    // Priorities and broadcast channels.
    static pipeline::Connectable*
    createWithPrioritiesAndBroadcast(const FilterConfiguration* configuration);
    // Priorities only.
    static pipeline::Connectable* createWithPriorities(const FilterConfiguration* configuration);
    // Broadcast channels only.
    static pipeline::Connectable* createWithBroadcast(const FilterConfiguration* configuration);

    // The registry must yield a "transition-filter" (Bug naming it).
    SpecialLivenessTransitionFilter(const FilterConfiguration* configuration, bool priorities,
                                    bool broadcast);

    // Wires the members, then initialises them.
    void init() override;
    bool put(SymbolicState* state) override;

private:
    using ChainFilter = pipeline::Filter<Successor, Successor>;

    CopySource* copySource = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transition = nullptr;
    ChainFilter* watch = nullptr;
    ChainFilter* priority = nullptr;
    ChainFilter* copy = nullptr;
    ChainFilter* broadcast = nullptr;
    RestoreSource* restore = nullptr;
};
