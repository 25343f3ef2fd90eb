#pragma once

// The successor relation of a model: the registry's transition, copy,
// successor and delay filters, with what a search puts between them, in the
// one order every user of the relation shares:
//
//   transition -> copy -> [announced] -> successor -> [chosen] -> [distance]
//     -> [sorting] -> [trace store] -> delay -> [canonize] -> [symmetry]
//     -> [extrapolation] -> the user's sink
//
// The searches, the re-check of a reused list, the liveness and deadlock
// searches, trace replay and both simulators' listings take their chains from
// here, so that a step of the semantics (the committed rule, a broadcast's
// receivers, priorities) is the same filter in the same place for all of
// them. What each user takes, and which members it can go without, is
// decided in one record per use with a member per station
// (successor_relation.cpp): a member a use needs and the registry lacks is a
// Bug naming it.
//
// The members are added to the collection the relation is given, which owns
// them and passes them every key; the relation only names and links them.
// Linking is done once per chain and costs nothing per state: the filters
// call each other directly, as if linked by hand.

#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "base/pooled.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

class FilterConfiguration;
class SymbolicState;

class SuccessorRelation {
public:
    using StateFilter = pipeline::Filter<SymbolicState, Successor>;
    using ChainFilter = pipeline::Filter<Successor, Successor>;

    // The places of the relation, in the order a successor passes them.
    // ANNOUNCED and CHOSEN are hooks a user fills with a filter of its own:
    // the first sees every announced transition with a state of its own
    // before its successor is computed, the second every successor as the
    // successor filter completes it, before anything else.
    enum Station : uint8_t {
        TRANSITION,
        COPY,
        ANNOUNCED,
        SUCCESSOR,
        CHOSEN,
        DISTANCE,
        SORTING,
        TRACESTORE,
        DELAY,
        CANONIZE,
        SYMMETRY,
        EXTRAPOLATION,
        STATIONS
    };

    // Who takes the relation.
    enum class Use : uint8_t {
        SEARCH,          // the reachability search
        EXPANSION,       // the re-check of a reused list under the reduction
        LIVENESS,        // the liveness search (its own delay filters)
        DEADLOCK,        // the deadlock predicate
        OFFERS,          // the transitions a concrete state offers
        WINDOWS,         // the delay windows of the concrete simulator
        LISTING,         // the symbolic simulator's successors
        REPLAY,          // trace replay that names each step's transition
        REPLAY_FILTERED, // trace replay under priorities or broadcast channels
        // The transitions the liveness search is announced where channel
        // priorities, broadcast receivers or both decide which are taken:
        // the priority filter in the copy's place, the broadcast successor
        // filter in the successor's.
        ANNOUNCING_PRIORITIES,
        ANNOUNCING_BROADCAST,
        ANNOUNCING_PRIORITIES_BROADCAST,
    };

    // Makes the members the use takes from the registry and adds them to
    // members. Bug naming the first one the use needs and the registry lacks.
    SuccessorRelation(const FilterConfiguration& registry, Use use,
                      pipeline::ConnectableCollection& members);
    SuccessorRelation(const SuccessorRelation&) = delete;
    SuccessorRelation& operator=(const SuccessorRelation&) = delete;

    StateFilter* transition() const noexcept { return transitionFilter; }
    // The filter at a station after the transition filter; null where there
    // is none.
    ChainFilter* at(Station station) const noexcept { return chain[station]; }

    // Puts a filter of the user's at a station the use leaves open (a hook,
    // the liveness search's own delay); the user owns it. Null empties it.
    void place(Station station, ChainFilter* filter) noexcept { chain[station] = filter; }
    // Makes the station's member from the registry now, for a use that takes
    // it only when a query calls for it (the distance filter of a
    // target-directed search); null when the registry has none.
    ChainFilter* make(Station station);
    // Bug naming the station's filter when it has none: for a member a use
    // needs only under some settings (the re-check under the reduction).
    void require(Station station) const;

    // Links the stations from `from` on, in the relation's order, the last
    // to sink; stations without a filter and those in `without` are left
    // out. Bug when from has no filter.
    void link(Station from, pipeline::Sink<Successor>* sink,
              std::initializer_list<Station> without = {}) const;
    // Links the transition filter alone to sink, for a use whose announced
    // transitions wait elsewhere (a stack, an examination of their own)
    // before the rest of the chain, linked from a later station, takes them.
    // Bug when the use has no transition filter.
    void linkTransition(pipeline::Sink<Successor>* sink) const;

    // Links the elements in their order, leaving out the null ones, each to
    // the next and the last to sink, and returns the first (sink when none
    // is left): the ends a user puts around the relation, such as the
    // reachability search's head in front of the transition filter and its
    // output behind the list.
    template <class T>
    static pipeline::Sink<T>* linkEnds(std::initializer_list<pipeline::Filter<T, T>*> elements,
                                       pipeline::Sink<T>* sink)
    {
        pipeline::Sink<T>* next = sink;
        for (auto it = std::rbegin(elements); it != std::rend(elements); ++it) {
            if (*it == nullptr) continue;
            (*it)->setSink(next);
            next = *it;
        }
        return next;
    }

    // The registry name the use gives the station.
    const char* nameOf(Station station) const noexcept;

    // Runs one state through members whose chain starts at transition:
    // initialises them, puts the state (which the transition filter takes)
    // and cleans them up on every way out.
    static bool feed(pipeline::ConnectableCollection& members, StateFilter* transition,
                     base::Pooled<SymbolicState> state);

private:
    const FilterConfiguration& registry;
    pipeline::ConnectableCollection& members;
    Use use;
    StateFilter* transitionFilter = nullptr;
    ChainFilter* chain[STATIONS] = {};
};
