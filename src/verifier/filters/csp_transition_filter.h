#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "verifier/filters/transition_filter.h"

class FilterConfiguration;
class SymbolicState;

// Enumerates the enabled transitions under multi-way synchronisation: a
// channel in the alphabets (CSP channel sets) of several processes fires
// only when every one of them takes part with one enabled edge, and then
// all of them move together, one combination per choice of edges (process
// 0's edge varying fastest). An edge on a channel that only its own process
// has, an edge without synchronisation and a receiving edge move alone.
//
// As with the plain transition filter, put takes the state, every element
// shares it and one scratch edge list, the end-of-state element closes the
// state and hands it on, and everything the filter evaluates itself (guards,
// synchronisations, the overflow check) happens before the first element
// leaves, so an exception of its own announces nothing.
class CSPTransitionFilter : public TransitionFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // Sizes the buckets from the static processes and computes the channels
    // shared by two or more alphabets. Needs the System (Bug otherwise).
    void init() override;
    // Returns the result of the put of the end-of-state element. Throws
    // SuccessorException "$Combinatorial_explosion_caused_overflow" when
    // one channel has more combinations than COMBINATION_LIMIT.
    bool put(SymbolicState* state) override;

private:
    bool isShared(int32_t channel) const noexcept;
    void append(int32_t channel, const Edge* edge, uint32_t process);
    // More room for a channel's bucket; only edges of live dynamic instances
    // or a synchronisation outside the values its edge declares get here.
    void grow(int32_t channel);
    // The runs of the channel's bucket; false when the channel is blocked (a
    // process whose alphabet has it has no enabled edge on it) or, in a
    // committed state, none of its participants is committed.
    bool collectRuns(SymbolicState* state, int32_t channel, bool committed);

    bool ready = false;
    uint32_t processCount = 0;
    uint32_t channelCount = 0;
    // Bit c: two or more static processes have channel c in their alphabet.
    std::vector<uint32_t> sharedChannels;
    // The static processes whose alphabets hold channel c are
    // members[memberStart[c] .. memberStart[c + 1]).
    std::vector<size_t> memberStart;
    std::vector<uint32_t> members;
    std::vector<Entry> store;
    std::vector<Bucket> buckets; // per channel number, entry 0 unused
    std::vector<int32_t> touched;
    std::vector<Entry> single;
    std::vector<Run> runs;
    std::vector<uint32_t> digits;
    std::vector<const Edge*> buffer;
};
