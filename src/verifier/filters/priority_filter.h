#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/pooled.h"
#include "model/expression.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;
class System;

// Enforces channel and process priorities between a transition filter and
// the successor filter, in place of the copy filter: a transition may be
// taken only where no transition of higher priority is enabled.
//
// It buffers the transitions of one source state and decides at the
// end-of-state element, which hands it the source state. Without clocks
// dominated transitions are dropped; with clocks a dominated transition is
// emitted from the part of the zone where every dominating transition is
// disabled, and that restriction travels with it as the element's
// condition. Every element emitted has a state of its own; the batch is
// closed with the end-of-batch element (null), as the copy filter does.
//
// Under a total channel order the buffered transitions are ranked by a key
// (channel level, then process priority as an unsigned number) with a
// stable sort, so transitions of equal rank keep their arrival order.
class PriorityFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    PriorityFilter();
    ~PriorityFilter() override;

    // "verifier:SYSTEM": the order is partial unless the System's channel
    // order is total. No reference to the System is kept.
    void setProperty(const pipeline::Property& property) override;
    // Forgets a batch left unfinished by an exception.
    void cleanup() override;
    // Always true. A regular element is buffered (its state is not kept);
    // the end-of-state element runs the emission with its state, which the
    // filter then owns. A null element or one without transition is Bug.
    bool put(Successor* successor) override;

    // Whether transition a has strictly higher priority than b in the state:
    // by the channel matrix first, then by the larger process priority of
    // the participants (the sender's alone for a broadcast). Equal
    // transitions never dominate.
    static bool higherPriority(SymbolicState* state, Transition a, Transition b);

private:
    // A buffered transition with what its priority depends on, read once on
    // the state it was announced with.
    struct Pending {
        Transition transition;
        uint32_t channel;   // absolute synchronisation value of the first edge
        uint32_t priority;  // process priority, unsigned
        bool broadcastSend; // first edge sends on a broadcast channel
        uint64_t rank;      // total order only: level << 32 | priority
        uint32_t group;     // partial order only: index into groups
    };

    // Transitions of one channel and process priority: whether one dominates
    // another depends on nothing else. A channel the matrix orders against
    // no channel counts as none, so that the channels of a large array
    // without priorities of their own make one group.
    static constexpr uint32_t NO_RESTRICTION = UINT32_MAX;
    struct Group {
        uint32_t channel;
        uint32_t priority;
        // Index into restrictions of the transitions that dominate this
        // group's, once known; none when not yet.
        uint32_t restriction;
    };
    // What the transitions of a set of groups dominated make of the source:
    // the conjunction of the disabling conditions of every transition of
    // the dominating groups, in arrival order, and the source restricted to
    // it, once evaluated.
    struct Restriction {
        std::vector<uint64_t> dominating; // bit per group
        ExpressionRef condition;
        base::Pooled<SymbolicState> state;
        bool evaluated = false;
        bool enabled = false;
        size_t last = 0; // index of the last pending transition that uses it
    };

    bool dominates(const System* system, const Pending& a, const Pending& b) const;
    bool groupDominates(const System* system, const Group& a, const Group& b) const;
    // Where the transition is not enabled: the disjunction of its negated
    // guards (the sender's alone for a broadcast). Cached per transition.
    ExpressionRef disablingCondition(const Pending& t);
    void sortByRank(const System* system);
    void computeLevels(const System* system);
    void computeChannelKeys(const System* system);
    // Sorts the pending transitions into groups; false when a group would
    // dominate itself, which only a matrix that is not a strict order has.
    bool groupPending(const System* system);
    uint32_t restrictionOf(const System* system, size_t group);

    // Each takes the marker state; owned is emptied once the state has been
    // handed on.
    void emitTopLevel(base::Pooled<SymbolicState>& owned);
    void emitByLevels(base::Pooled<SymbolicState>& owned);
    void emitUndominated(base::Pooled<SymbolicState>& owned);
    void emitRestricted(base::Pooled<SymbolicState>& owned);
    // The same, comparing every transition with every other.
    void emitRestrictedPairwise(base::Pooled<SymbolicState>& owned);
    void emit(base::Pooled<SymbolicState> state, Transition transition,
              const ExpressionRef& condition);

    std::vector<Pending> pending;
    bool partialOrder = false;
    // Per channel (0 for none), the number of channels it has priority over;
    // built from the matrix of the first System seen.
    std::vector<uint32_t> levels;
    const System* levelsOf = nullptr;
    // Per channel, the channel itself when the matrix orders it against
    // some channel, otherwise one past the matrix (ordered against none).
    std::vector<uint32_t> channelKeys;
    const System* channelKeysOf = nullptr;
    std::vector<Group> groups;
    std::unordered_map<uint64_t, uint32_t> groupIndex;
    std::vector<Restriction> restrictions;
    // Disabling conditions by interned transition; the low bit of the key
    // tells the sender-only form. Interned transitions outlive the filter.
    std::unordered_map<uintptr_t, ExpressionRef> conditions;
    std::vector<uint32_t> scratch;
};
