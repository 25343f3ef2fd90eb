#pragma once

// What a symbolic search is built from: the extrapolation chosen for the
// query, the registry its chains take their members from and the
// representation its lists store states in. The model checker prepares one
// for each query; a first search under other settings is built from a
// modified copy, so the prepared one, whose registry the deadlock predicate,
// the simulators and the statistical checkers also use, never changes under
// them.

#include <cstdint>

#include "verifier/core/filter_configuration.h"
#include "verifier/core/option_enums.h"

// The extrapolation of one preparation, with everything that follows from
// it for the registry, the pipeline's parameters and the verdict; decided
// in one place, ModelChecker::chooseExtrapolation.
struct ExtrapolationChoice {
    // Never AUTOMATIC.
    Extrapolation kind = Extrapolation::LOWER_UPPER;
    // The factory "extrapolation-filter" stands for; null for none.
    const char* filter = nullptr;
    // The lower/upper filter keeps lower and upper bounds apart
    // ("verifier:EXTRAPOLATE_LU"): asked for by the option, or by default
    // for plain queries under the lower/upper kind (under the local kind it
    // does so for "#tau" alone).
    bool keepsLowerAndUpper = false;
    // Maximal bounds leave many zones per discrete part, which the state
    // set then compares through its per-part index.
    bool indexStateParts = false;
    // Per-location maximal bounds were chosen for the query's kind alone
    // (see FirstSearches).
    bool kindAloneAsksMaximalBounds = false;
    // Per-location maximal bounds were chosen for the deadlock predicate in
    // an A[] or E<> query alone (see FirstSearches).
    bool deadlockAloneAsksMaximalBounds = false;
    // The analysis (the option's extrapolation with the model's difference
    // constraints and clock resets, and the query) over-approximates what
    // the query asks: a goal found is only a "maybe".
    bool approximate = false;
    // The liveness detectors judge a zone only inside the invariants and the
    // predicate ("verifier:CLIP_ENDS"), beyond which separate lower and
    // upper bounds widen it.
    bool clipsWitnessEnds = false;

    // The same search under separate lower and upper bounds, its zones
    // compared as for plain reachability.
    ExtrapolationChoice underLowerAndUpperBounds() const
    {
        ExtrapolationChoice first = *this;
        first.keepsLowerAndUpper = true;
        first.indexStateParts = false;
        first.clipsWitnessEnds = true;
        return first;
    }
};

struct SearchSetup {
    ExtrapolationChoice extrapolation;
    // The defaults with the overrides the model, the options and the query
    // call for (ModelChecker::setupFactories); "extrapolation-filter" and
    // the two lists follow the fields here (installExtrapolation,
    // installLists).
    FilterConfiguration registry;
    // What "passed-waiting-list" and "passed-list" store states in.
    Representation lists = Representation::DBM;
    // The order the passed/waiting list hands out its waiting states in
    // (stateOrderOf), and whether it sweeps a model with progress measures
    // layer by layer. Both are the prepared query's, so a first search
    // built from a copy lists its states as the search as configured does.
    int32_t stateOrder = 0;
    bool sweepLine = false;

    // Puts extrapolation.filter under "extrapolation-filter" (none when it
    // is null), and "duva-extrapolation-filter" with it.
    void installExtrapolation();
    // Puts the lists of the representation in lists, in the order and with
    // the sweep-line choice here, under their names.
    void installLists();

    // A copy for the first search of a liveness query: separate lower and
    // upper bounds, everything else as here.
    SearchSetup underLowerAndUpperBounds() const;
    // A copy for the first search of a deadlock query: separate lower and
    // upper bounds with the zones cut back to the invariants, over convex
    // hulls, one zone per discrete part holding every valuation a run
    // reaches there.
    SearchSetup overHullsWithinInvariants() const;
    // A copy that stores exact zones (representation DBM), for a witness
    // found over convex hulls to be looked for again.
    SearchSetup onExactZones() const;

    // Whether the list compares zones in the coloured state set, which can
    // compare them up to the lower/upper abstraction, and the extrapolation
    // is a local lower/upper one that keeps the two bounds apart and so
    // supplies the abstraction's bounds.
    bool comparesUpToAbstraction() const;
};

// The value of the state-order key for a search order: 0 breadth first, 1
// depth first (plain, random or by cost: the sorting filter orders the
// successors), 2 by priority (cheapest or target directed).
int32_t stateOrderOf(SearchOrder order);

// A passed/waiting list that stores states in the given representation and
// hands them out in the given state order, swept layer by layer if asked
// (for a representation that sweeps), and a passed list. A component the
// representation needs that the registry lacks fails the query, naming it.
pipeline::Connectable* createPassedWaitingListOn(const FilterConfiguration* registry,
                                                 Representation representation, int32_t stateOrder,
                                                 bool sweepLine);
pipeline::Connectable* createPassedListOn(const FilterConfiguration* registry,
                                          Representation representation);
