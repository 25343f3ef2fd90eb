#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/system.h"
#include "model/transitions.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class DiscreteState;
class FilterConfiguration;
class PublicState;
class SymbolicState;

// Computes the enabled transitions of a symbolic state from its discrete part
// (locations, integer guards, channel values): each internal edge, each
// handshake pair and each broadcast (the sender with one receiving edge of
// every other process that can receive) becomes one Successor carrying the
// unchanged source state and the edges, null-terminated; the end-of-state
// element (the state with the empty transition) follows the last one. Clock
// guards, updates, delay and invariants are left to the filters after it.
//
// Every element emitted shares the one source state and one scratch edge
// list, so the next element must copy or keep what it needs before the next
// put: a copy filter, a filter that buffers the transitions, or a waiting
// stack.
//
// put takes the state. One element carries it through the whole put: the
// regular elements lend it (no one may take it from them), the end-of-state
// element hands it on, and when nobody takes it there, or the put ends
// early by an exception, it goes back to its pool with the element.
//
// Order: the internal transitions in process and edge order, then channel by
// channel in channel number order, within a channel sender by sender in
// process and edge order, then by receiver or combination (process 0 the
// fastest-varying).
//
// Everything this filter evaluates itself (discrete guards,
// synchronisations, the broadcast overflow check) happens before the first
// element is emitted, so an exception of its own leaves nothing
// half-announced downstream.
class TransitionFilter : public pipeline::AbstractFilter<SymbolicState, Successor> {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    TransitionFilter() = default;

    // The most ways one send may combine its partners' edges (one receiving
    // edge of every process that can receive a broadcast; one edge of every
    // process of a multi-way synchronisation). Each way is a transition of
    // its own, so beyond a few tens of thousands a state's successors, and
    // the listing of a simulator, outgrow any search or client; more are
    // refused before the first is formed.
    static constexpr uint64_t COMBINATION_LIMIT = uint64_t{1} << 16;

    // "verifier:SYSTEM": retains the System, releasing the previous one.
    void setProperty(const pipeline::Property& property) override;
    // Sizes the per-channel buckets and the scratch lists from the static
    // processes, so that put allocates nothing. Needs the System (Bug
    // otherwise).
    void init() override;
    // Returns the result of the final put of the end-of-state element.
    // Throws SuccessorException "$Combinatorial_explosion_caused_overflow"
    // when one broadcast has more combinations than COMBINATION_LIMIT.
    bool put(SymbolicState* state) override;
    // Asked for every discretely enabled edge with its synchronisation value;
    // the edge is ignored when it answers false.
    virtual bool acceptTransition(int32_t sync);

    // The transitions of a state that no symbolic state can stand for, by
    // the same rules and in the same order, interned: a concrete state with
    // running instances of dynamic templates, whose code reads its cells
    // through the concrete state. The locations of every slot are read from
    // places, the discrete guards and synchronisations are evaluated on at,
    // and committed tells whether the state counts as committed. Throws the
    // overflow error when one broadcast has more than limit combinations.
    // Needs init, not a sink.
    std::vector<Transition> offered(const DiscreteState& places, PublicState& at, bool committed,
                                    uint64_t limit = COMBINATION_LIMIT);

    System* getSystem() const noexcept { return system.get(); }

protected:
    // One edge found enabled, with the process slot it belongs to and
    // whether that process is in a committed location.
    struct Entry {
        const Edge* edge;
        uint32_t process;
        bool committed = false;
    };
    // A channel's sending or receiving part of the store: [start, end) is
    // its room, [start, fill) what the current state filled in.
    struct Bucket {
        size_t start = 0;
        size_t fill = 0;
        size_t end = 0;
    };
    // The edges of one process in a bucket; the scan files edges in process
    // order, so they lie side by side.
    struct Run {
        uint32_t process;
        size_t start;
        uint32_t count;
    };

    // Whether the number of ways to pick one edge of every run is at most
    // limit (and fits the 64 bits the odometer below counts in).
    static bool combinationsFit(const std::vector<Run>& runs,
                                uint64_t limit = COMBINATION_LIMIT) noexcept
    {
        uint64_t total = 1;
        for (const Run& run : runs) {
            if (__builtin_mul_overflow(total, static_cast<uint64_t>(run.count), &total) ||
                total > limit)
                return false;
        }
        return true;
    }

    // Writes each way to pick one edge of every run into slots[0 .. m) and
    // calls emitOne after each: an odometer over the runs, the first run the
    // fastest digit. slots[m] is the terminating null.
    template <class EmitOne>
    static void forEachCombination(const std::vector<Run>& runs, const std::vector<Entry>& store,
                                   std::vector<uint32_t>& digits, const Edge** slots,
                                   EmitOne&& emitOne)
    {
        const size_t m = runs.size();
        digits.assign(m, 0);
        slots[m] = nullptr;
        for (;;) {
            for (size_t j = 0; j < m; ++j) slots[j] = store[runs[j].start + digits[j]].edge;
            emitOne();
            size_t j = 0;
            while (j < m && ++digits[j] == runs[j].count) digits[j++] = 0;
            if (j == m) break;
        }
    }

    // Throws SuccessorException "$Combinatorial_explosion_caused_overflow"
    // for the channel, with the state's text.
    [[noreturn]] void overflow(SymbolicState* state, int32_t channel) const;
    [[noreturn]] static void overflow(const std::string& state, int32_t channel);

private:
    // Empties what the previous state filled and files the discretely
    // enabled edges of this one.
    void collect(const DiscreteState& places, PublicState* at, bool committed);
    void append(Bucket* buckets, int32_t channel, Entry entry);
    // Gives the bucket more room; only a model with live dynamic processes,
    // or a synchronisation outside the values its edge declares, gets here.
    void grow(Bucket* buckets, int32_t channel);
    // The receiving runs of the channel without the sender's process; whether
    // one of them is in a committed location.
    bool collectRuns(int32_t channel, uint32_t senderProcess);
    // A broadcast channel on which the state has more combinations than
    // limit; 0 when there is none.
    int32_t oversizedBroadcast(bool committed, uint64_t limit);
    // Writes each transition of what collect filed into the buffer and calls
    // emitOne after each, in the order given above.
    template <class EmitOne>
    void forEachTransition(bool committed, EmitOne&& emitOne);
    template <class EmitOne>
    void forEachHandshake(bool committed, int32_t channel, EmitOne&& emitOne);
    template <class EmitOne>
    void forEachBroadcast(bool committed, int32_t channel, EmitOne&& emitOne);

    SystemRef system;
    bool ready = false;
    uint32_t processCount = 0;
    uint32_t channelCount = 0;
    // Per channel number (entry 0 unused): broadcast or handshake.
    std::vector<uint8_t> broadcast;
    std::vector<Entry> store;
    // Per channel number (entry 0 unused).
    std::vector<Bucket> sending;
    std::vector<Bucket> receiving;
    // Channels whose buckets the current state filled, to be emptied again;
    // and the channels with a sender, in the order first seen.
    std::vector<int32_t> touched;
    std::vector<int32_t> senderChannels;
    std::vector<Entry> internal;
    std::vector<Run> runs;
    std::vector<uint32_t> digits;
    // The transition written for each emitted element, null-terminated.
    std::vector<const Edge*> buffer;
};
