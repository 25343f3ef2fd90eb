#pragma once

// The passed lists of the depth-first liveness search. The search keeps its
// own waiting structure (a stack of transitions), so these lists only
// remember the states it has finished with: put lets through the part of a
// successor that is not yet passed, and add records a state as passed once
// the search has backtracked over it. Nothing is recorded by put.
//
// Three variants, chosen by the state-space representation: the exact list
// over the shared coloured state set, the bit-state list that keeps one bit
// per zone hash, and the convex-hull list that keeps one hull per discrete
// part. passedListFactory gives the registry factory for a representation.

#include <cstdint>
#include <memory>

#include "pipeline/pipeline.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/successor.h"
#include "verifier/lists/css.h"

class SymbolicState;

class PassedList : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // Forgets every passed state.
    virtual void clear() = 0;
    // Records every zone of the state as passed. The state stays the
    // caller's; its federation may change (covered zones dropped, or the
    // hull put in their place).
    virtual void add(SymbolicState* state) = 0;
};

// The registry factory of "passed-list" for a representation option: 0 and
// 1 the exact list, 2 the bit-state list, 3 the convex-hull list; any other
// value is Bug "Representation not supported".
FilterFactory passedListFactory(int32_t representation);

// One bit per zone hash in a table of 2^N bits. Two zones whose hashes fall
// on one bit count as one, so the list may drop a state that was never
// explored: the explored state space is under-approximated.
class BitStatePassedList : public PassedList {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    static constexpr uint32_t DEFAULT_EXPONENT = 27;
    static constexpr uint32_t MIN_EXPONENT = 5;
    static constexpr uint32_t MAX_EXPONENT = 32;

    // "verifier:PASSEDSIZE": the exponent N, clamped to [5, 32]; a
    // new value frees the table, which the next init makes again.
    void setProperty(const pipeline::Property& property) override;
    // Allocates the table, all bits clear, when there is none.
    void init() override;
    // The state without its zones whose bit is set; false (the successor
    // dropped) when none is left.
    bool put(Successor* successor) override;
    void clear() override;
    void add(SymbolicState* state) override;

    uint32_t getExponent() const noexcept { return exponent; }
    // Words of the table; 0 before init.
    size_t tableWords() const noexcept { return table ? size_t(1) << (exponent - 5) : 0; }

private:
    uint32_t* requireTable() const;
    uint32_t bitOf(uint32_t discreteHash, const dbm::zone_t& zone) const noexcept;

    uint32_t exponent = DEFAULT_EXPONENT;
    std::unique_ptr<uint32_t[]> table;
};

// Passed zones as entries of one colour of the shared coloured state set.
class CSSPassedList : public PassedList {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    CSSPassedList() = default;
    ~CSSPassedList() override;

    // "verifier:COLOR_STATE_SET" (CSS*, retained): the entries of the set
    // held before are removed from it, and the list takes a fresh colour of
    // the new one.
    void setProperty(const pipeline::Property& property) override;
    // The successor without its zones that entries of the list's colour
    // cover (no entry is removed); false (the successor dropped) when none
    // is left.
    bool put(Successor* successor) override;
    // Entries of the list's colour that the state covers are replaced by
    // the state's uncovered zones.
    void add(SymbolicState* state) override;
    // Removes the list's entries (only its own colour) from the set.
    void clear() override;

    CSS* getStore() const noexcept { return store.get(); }
    int32_t getColour() const noexcept { return colour; }

protected:
    // Bug when the list has no set yet.
    CSS& requireStore() const;
    // Stores the zone as a passed entry of the list's colour.
    void storeZone(const CSS::SearchKey& key, const dbm::zone_t& zone);

    CSSRef store;
    ColourSet colours;
    int32_t colour = 0;
};

// One convex hull per discrete part: a state inside the hull of what has
// passed is dropped, and one that is not is explored as its hull joined with
// the stored one. An over-approximation, like the convex-hull
// passed/waiting list.
class CHPassedList : public CSSPassedList {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    bool put(Successor* successor) override;
    void add(SymbolicState* state) override;
};
