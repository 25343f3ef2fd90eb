#include "verifier/core/successor_relation.h"

#include <algorithm>
#include <string>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/filter_names.h"

namespace {

using Station = SuccessorRelation::Station;
using Use = SuccessorRelation::Use;

// How a use takes a station.
enum Take : uint8_t {
    NO,    // not at all: the station is empty, or a hook the user fills
    NEEDS, // from the registry; Bug naming it when the registry has none
    MAY,   // from the registry when it has one, else left out
    LATER, // only when the user asks for it (make), when the registry has one
};

// One station of a use: how the use takes it, and the registry name it
// takes it under when that is not the station's own. It has no default, so
// a use that leaves a station out does not compile: every record says what
// it does at every station.
struct Taking {
    Take take;
    const char* name = nullptr;

    Taking() = delete;
    constexpr Taking(Take take) noexcept : take(take) {}
    constexpr Taking(Take take, const char* name) noexcept : take(take), name(name) {}
};

// What a use takes, one member per station. The one place that says which
// members a chain can go without.
struct Chain {
    Taking transition;
    Taking copy;
    Taking announced;
    Taking successor;
    Taking chosen;
    Taking distance;
    Taking sorting;
    Taking traceStore;
    Taking delay;
    Taking canonize;
    Taking symmetry;
    Taking extrapolation;

    constexpr const Taking& at(Station station) const
    {
        switch (station) {
        case SuccessorRelation::TRANSITION: return transition;
        case SuccessorRelation::COPY: return copy;
        case SuccessorRelation::ANNOUNCED: return announced;
        case SuccessorRelation::SUCCESSOR: return successor;
        case SuccessorRelation::CHOSEN: return chosen;
        case SuccessorRelation::DISTANCE: return distance;
        case SuccessorRelation::SORTING: return sorting;
        case SuccessorRelation::TRACESTORE: return traceStore;
        case SuccessorRelation::DELAY: return delay;
        case SuccessorRelation::CANONIZE: return canonize;
        case SuccessorRelation::SYMMETRY: return symmetry;
        case SuccessorRelation::EXTRAPOLATION: return extrapolation;
        case SuccessorRelation::STATIONS: break;
        }
        throw Bug("The successor relation has no such station");
    }
};

// The trace store is linked only when traces are kept; sorting, symmetry
// and extrapolation are there when the options call for them.
constexpr Chain search{
    .transition = NEEDS,
    .copy = NEEDS,
    .announced = NO,
    .successor = NEEDS,
    .chosen = NO,
    .distance = LATER,
    .sorting = MAY,
    .traceStore = NEEDS,
    .delay = NEEDS,
    .canonize = NEEDS,
    .symmetry = MAY,
    .extrapolation = MAY,
};

// The members are needed only under the reduction, which the filter learns
// after it is made (it requires them then).
constexpr Chain expansion{
    .transition = MAY,
    .copy = MAY,
    .announced = NO,
    .successor = MAY,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = MAY,
    .delay = MAY,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// Transitions go through the search's waiting stack, and the delay is the
// search's own, chosen by its predicate. Its transition and successor
// filters are registered under names of their own.
constexpr Chain liveness{
    .transition = {NEEDS, filter_names::TRANSITION_LIVENESS},
    .copy = NO,
    .announced = NO,
    .successor = {NEEDS, filter_names::SUCCESSOR_LIVENESS},
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = MAY,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = MAY,
};

// Without a successor filter the announced transitions are judged as they
// are.
constexpr Chain deadlock{
    .transition = NEEDS,
    .copy = NEEDS,
    .announced = NO,
    .successor = MAY,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// The transitions alone.
constexpr Chain offers{
    .transition = NEEDS,
    .copy = NO,
    .announced = NO,
    .successor = NO,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// The windows come from the zones the successor filter leaves.
constexpr Chain windows{
    .transition = NEEDS,
    .copy = MAY,
    .announced = NO,
    .successor = NEEDS,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

constexpr Chain listing{
    .transition = NEEDS,
    .copy = MAY,
    .announced = NO,
    .successor = MAY,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = MAY,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// Each step's transition is given, so no transition filter.
constexpr Chain replay{
    .transition = NO,
    .copy = NO,
    .announced = NO,
    .successor = NEEDS,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NEEDS,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// Priorities and broadcast receivers decide on the whole set of announced
// transitions, each with a state of its own.
constexpr Chain replayFiltered{
    .transition = NEEDS,
    .copy = NEEDS,
    .announced = NO,
    .successor = NEEDS,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NEEDS,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// The registry's transition filter, then what decides which of its
// transitions are taken, in the places of the copy and successor filters.
constexpr Chain announcingPriorities{
    .transition = NEEDS,
    .copy = {NEEDS, filter_names::PRIORITY},
    .announced = NO,
    .successor = NO,
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

constexpr Chain announcingBroadcast{
    .transition = NEEDS,
    .copy = NEEDS,
    .announced = NO,
    .successor = {NEEDS, filter_names::BROADCAST_SUCCESSOR},
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

// The priority filter gives every transition a state of its own, as the copy
// filter does, so it stands alone in the copy's place.
constexpr Chain announcingPrioritiesBroadcast{
    .transition = NEEDS,
    .copy = {NEEDS, filter_names::PRIORITY},
    .announced = NO,
    .successor = {NEEDS, filter_names::BROADCAST_SUCCESSOR},
    .chosen = NO,
    .distance = NO,
    .sorting = NO,
    .traceStore = NO,
    .delay = NO,
    .canonize = NO,
    .symmetry = NO,
    .extrapolation = NO,
};

const Chain& chainOf(Use use)
{
    switch (use) {
    case Use::SEARCH: return search;
    case Use::EXPANSION: return expansion;
    case Use::LIVENESS: return liveness;
    case Use::DEADLOCK: return deadlock;
    case Use::OFFERS: return offers;
    case Use::WINDOWS: return windows;
    case Use::LISTING: return listing;
    case Use::REPLAY: return replay;
    case Use::REPLAY_FILTERED: return replayFiltered;
    case Use::ANNOUNCING_PRIORITIES: return announcingPriorities;
    case Use::ANNOUNCING_BROADCAST: return announcingBroadcast;
    case Use::ANNOUNCING_PRIORITIES_BROADCAST: return announcingPrioritiesBroadcast;
    }
    throw Bug("The successor relation has no such use");
}

// The registry name of a station unless a use names another; none for the
// hooks.
const char* ownName(Station station) noexcept
{
    switch (station) {
    case SuccessorRelation::TRANSITION: return filter_names::TRANSITION;
    case SuccessorRelation::COPY: return filter_names::COPY;
    case SuccessorRelation::SUCCESSOR: return filter_names::SUCCESSOR;
    case SuccessorRelation::DISTANCE: return filter_names::DISTANCE;
    case SuccessorRelation::SORTING: return filter_names::SORTING;
    case SuccessorRelation::TRACESTORE: return filter_names::TRACESTORE;
    case SuccessorRelation::DELAY: return filter_names::DELAY;
    case SuccessorRelation::CANONIZE: return filter_names::CANONIZE;
    case SuccessorRelation::SYMMETRY: return filter_names::SYMMETRY;
    case SuccessorRelation::EXTRAPOLATION: return filter_names::EXTRAPOLATION;
    case SuccessorRelation::ANNOUNCED:
    case SuccessorRelation::CHOSEN:
    case SuccessorRelation::STATIONS: break;
    }
    return nullptr;
}

} // namespace

SuccessorRelation::SuccessorRelation(const FilterConfiguration& registry, Use use,
                                     pipeline::ConnectableCollection& members)
    : registry(registry), members(members), use(use)
{
    const Chain& takes = chainOf(use);
    for (size_t s = 0; s < STATIONS; ++s) {
        const auto station = static_cast<Station>(s);
        const Take take = takes.at(station).take;
        if (take != NEEDS && take != MAY) continue;
        const char* name = nameOf(station);
        if (station == TRANSITION) {
            transitionFilter = take == NEEDS ? registry.require<StateFilter>(name)
                                             : registry.optional<StateFilter>(name);
            members.add(transitionFilter);
        } else {
            chain[s] = take == NEEDS ? registry.require<ChainFilter>(name)
                                     : registry.optional<ChainFilter>(name);
            members.add(chain[s]);
        }
    }
}

SuccessorRelation::ChainFilter* SuccessorRelation::make(Station station)
{
    if (station == TRANSITION || station >= STATIONS || chainOf(use).at(station).take != LATER)
        throw Bug(std::string("The successor relation does not make ") +
                  (station < STATIONS && nameOf(station) ? nameOf(station) : "that station") +
                  " on demand");
    chain[station] = registry.optional<ChainFilter>(nameOf(station));
    members.add(chain[station]);
    return chain[station];
}

void SuccessorRelation::require(Station station) const
{
    const bool present = station == TRANSITION ? transitionFilter != nullptr
                         : station < STATIONS  ? chain[station] != nullptr
                                               : false;
    if (present) return;
    const char* name = station < STATIONS ? nameOf(station) : nullptr;
    throw Bug(std::string("Missing filter: ") + (name ? name : "(a hook of the relation)"));
}

void SuccessorRelation::link(Station from, pipeline::Sink<Successor>* sink,
                             std::initializer_list<Station> without) const
{
    const auto used = [&](size_t s) {
        return std::find(without.begin(), without.end(), static_cast<Station>(s)) == without.end();
    };
    // Linked from the back, so that each element learns its successor.
    pipeline::Sink<Successor>* next = sink;
    for (size_t s = STATIONS; s-- > std::max<size_t>(from, COPY);) {
        if (chain[s] == nullptr || !used(s)) continue;
        chain[s]->setSink(next);
        next = chain[s];
    }
    if (from == TRANSITION) {
        require(TRANSITION);
        transitionFilter->setSink(next);
        return;
    }
    if (from >= STATIONS || chain[from] == nullptr || !used(from))
        throw Bug("Successor relation linked from a station without a filter");
}

void SuccessorRelation::linkTransition(pipeline::Sink<Successor>* sink) const
{
    require(TRANSITION);
    transitionFilter->setSink(sink);
}

const char* SuccessorRelation::nameOf(Station station) const noexcept
{
    if (station >= STATIONS) return nullptr;
    const char* named = chainOf(use).at(station).name;
    return named != nullptr ? named : ownName(station);
}

bool SuccessorRelation::feed(pipeline::ConnectableCollection& members, StateFilter* transition,
                             base::Pooled<SymbolicState> state)
{
    members.init();
    pipeline::CleanupGuard<pipeline::ConnectableCollection> cleanup(members);
    const bool result = transition->put(state.release());
    cleanup.finish();
    return result;
}
