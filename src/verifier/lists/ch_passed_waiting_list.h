#pragma once

// The over-approximating passed/waiting list: for every discrete part it
// keeps one zone, the convex hull of everything reached with that discrete
// part. A new state is replaced by the hull of its zones; when the stored
// hull does not cover it, the two are merged into one hull, which is stored
// as waiting and explored again. The state space shrinks and a reachability
// verdict may be an over-approximation; a goal's trace can be checked
// exactly (verifier/goal_check.h). A spurious goal names the discrete parts
// on its way, which the list then keeps apart: their zones are stored as
// the exact list stores them, never folded into a hull again, so that a
// search started over cannot take the same spurious way.

#include <cstdint>
#include <set>
#include <vector>

#include "verifier/lists/passed_waiting_list.h"

class CHPassedWaitingList : public CSSPassedWaitingList {
public:
    static pipeline::Connectable* create(const FilterConfiguration* configuration);

    // Stores the hull of the state's zones merged with the hull held for
    // its discrete part (only the first entry of that part is examined).
    // True when stored (the successor went on to the sink); false when the
    // held hull covers it (the state went back to its pool).
    bool put(Successor* successor) override;
    // Replaces the entry held for the state's discrete part by the state's
    // own zones, in the entry's colour; re-stored waiting zones get a
    // waiting key each (keep flag 1, the state's trace index). The state
    // stays the caller's and is not changed.
    void splitHull(SymbolicState* state) override;
    // Removes the entry held for the state's discrete part, if any.
    void dropHull(SymbolicState* state) override;

    // From now on the state's discrete part keeps its zones apart, as the
    // exact list keeps them. Entries already stored stay as they are: the
    // caller starts its search over (clear keeps the parts kept apart).
    // True when the part was not kept apart before.
    bool keepApart(const SymbolicState* state);
    bool isKeptApart(const SymbolicState* state) const;
    size_t keptApartCount() const noexcept { return keptApart.size(); }

private:
    // A discrete part as the state set tells parts apart: the locations of
    // the static processes (by id) followed by the integer values.
    static std::vector<int32_t> partOf(const SymbolicState* state);

    // The first entry of the state's discrete part among this list's
    // colours, or null.
    CSS::Entry* heldHull(const CSS::SearchKey& key);
    CSS& requireStore() const;

    // Kept for the list's lifetime: a part kept apart is only ever more
    // precise, whatever the list holds.
    std::set<std::vector<int32_t>> keptApart;
};
