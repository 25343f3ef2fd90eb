#pragma once

// The over-approximating passed/waiting list: for every discrete part it
// keeps one zone, the convex hull of everything reached with that discrete
// part. A new state is replaced by the hull of its zones; when the stored
// hull does not cover it, the two are merged into one hull, which is stored
// as waiting and explored again. The state space shrinks and a reachability
// verdict may be an over-approximation; a goal's trace can be checked
// exactly (verifier/goal_check.h), which refines the hulls through
// splitHull and dropHull when the goal is spurious.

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

private:
    // The first entry of the state's discrete part among this list's
    // colours, or null.
    CSS::Entry* heldHull(const CSS::SearchKey& key);
    CSS& requireStore() const;
};
