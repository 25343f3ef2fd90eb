#pragma once

// The bit-state hashing list: waiting states are kept exactly in the shared
// coloured state set, but an explored state is forgotten and only one bit of
// a large table remembers it. States whose bit collides with an explored
// state's bit are missed: an under-approximation that trades completeness
// for memory that does not grow with the explored states.

#include <cstdint>
#include <vector>

#include "verifier/lists/passed_waiting_list.h"

class SymbolicState;

// The hash of a state's discrete part that the bit tables of the
// approximate lists index, and the liveness stack its chains: it reads the numbers of the locations, not their
// addresses, so that which states collide, and so the verdict, is the same
// in every server run.
uint32_t discreteStateHash(const SymbolicState& state) noexcept;

class CSSBitStateHashingPassedWaitingList : public CompoundPassedWaitingList {
public:
    // What the list keeps of a waiting entry, in the entry itself: the bit
    // that stands for it once explored, its keep flag and trace index (a
    // trace under this list then replays from the right state).
    struct element_t {
        uint32_t bit;
        int32_t keep;
        int32_t traceIndex;
    };

    static constexpr int32_t DEFAULT_HASH_BITS = 27;
    static constexpr int32_t MIN_HASH_BITS = 5;
    static constexpr int32_t MAX_HASH_BITS = 32;

    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    CSSBitStateHashingPassedWaitingList() = default;
    ~CSSBitStateHashingPassedWaitingList() override;

    // "verifier:COLOR_STATE_SET" (CSS*; takes one fresh colour),
    // "verifier:STATE_ORDER", "verifier:PASSEDSIZE" (the table
    // has 2^b bits, b clamped to [5, 32]), "verifier:MINCOST",
    // "verifier:PRUNING", "verifier:STATISTICS". Every key then goes on to
    // the order.
    void setProperty(const pipeline::Property& property) override;
    void init() override;

    bool put(Successor* successor) override;
    bool get(SymbolicStateReference** out) override;
    void getState(SymbolicState& out) override;
    void release(bool drop) override;

    // Explored states are not kept, so there is nothing to walk.
    pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
    void clear() override;
    size_t size() const override;
    // 1 "Load" (waiting).
    int getStatistic(int id) const override;

    int32_t getHashBits() const noexcept { return hashBits; }
    // Words of the table, which is allocated when the first bit is set.
    size_t getTableWords() const noexcept { return size_t{1} << (hashBits - 5); }
    bool holdsTable() const noexcept { return !table.empty(); }
    bool isBitSet(uint32_t bit) const noexcept
    {
        return !table.empty() && ((table[bit >> 5] >> (bit & 31)) & 1u) != 0;
    }

private:
    void requireReady() const;
    uint32_t bitOf(uint32_t discreteHash, const dbm::zone_t& zone) const noexcept;
    void setBit(uint32_t bit);


    CSSRef store;
    StateOrder<element_t*>* order = nullptr; // owned by members
    element_t* current = nullptr;
    ColourSet colours;
    int32_t colour = 0;
    int32_t hashBits = DEFAULT_HASH_BITS;
    std::vector<uint32_t> table; // allocated by the first setBit
    StateCostFunction pruning = nullptr;
    int32_t bound = NO_BOUND;
};
