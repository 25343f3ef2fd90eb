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

constexpr size_t USES = static_cast<size_t>(Use::ANNOUNCING) + 1;

// What each use takes, station by station in the relation's order:
//   transition, copy, announced, successor, chosen, distance, sorting,
//   trace store, delay, canonize, symmetry, extrapolation.
// The one place that says which members a chain can go without.
constexpr Take takes[USES][SuccessorRelation::STATIONS] = {
    // SEARCH: the trace store is linked only when traces are kept; sorting,
    // symmetry and extrapolation are there when the options call for them.
    {NEEDS, NEEDS, NO, NEEDS, NO, LATER, MAY, NEEDS, NEEDS, NEEDS, MAY, MAY},
    // EXPANSION: the members are needed only under the reduction, which
    // the filter learns after it is made (it requires them then).
    {MAY, MAY, NO, MAY, NO, NO, NO, MAY, MAY, NO, NO, NO},
    // LIVENESS: transitions go through the search's waiting stack, and the
    // delay is the search's own, chosen by its predicate.
    {NEEDS, NO, NO, NEEDS, NO, NO, NO, MAY, NO, NO, NO, MAY},
    // DEADLOCK: without a successor filter the announced transitions are
    // judged as they are.
    {NEEDS, NEEDS, NO, MAY, NO, NO, NO, NO, NO, NO, NO, NO},
    // OFFERS: the transitions alone.
    {NEEDS, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO},
    // WINDOWS: the windows come from the zones the successor filter leaves.
    {NEEDS, MAY, NO, NEEDS, NO, NO, NO, NO, NO, NO, NO, NO},
    // LISTING
    {NEEDS, MAY, NO, MAY, NO, NO, NO, NO, MAY, NO, NO, NO},
    // REPLAY: each step's transition is given, so no transition filter.
    {NO, NO, NO, NEEDS, NO, NO, NO, NO, NEEDS, NO, NO, NO},
    // REPLAY_FILTERED: priorities and broadcast receivers decide on the
    // whole set of announced transitions, each with a state of its own.
    {NEEDS, NEEDS, NO, NEEDS, NO, NO, NO, NO, NEEDS, NO, NO, NO},
    // ANNOUNCING: the registry's transition filter; the priority or copy
    // filter and the broadcast successor filter are the announcer's own.
    {NEEDS, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO},
};

// The registry name of a station; the liveness search has names of its own
// for the transition and successor filters.
const char* stationName(Station station, Use use) noexcept
{
    const bool liveness = use == Use::LIVENESS;
    switch (station) {
    case SuccessorRelation::TRANSITION:
        return liveness ? filter_names::TRANSITION_LIVENESS : filter_names::TRANSITION;
    case SuccessorRelation::COPY: return filter_names::COPY;
    case SuccessorRelation::SUCCESSOR:
        return liveness ? filter_names::SUCCESSOR_LIVENESS : filter_names::SUCCESSOR;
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
    const Take* row = takes[static_cast<size_t>(use)];
    for (size_t s = 0; s < STATIONS; ++s) {
        const auto station = static_cast<Station>(s);
        if (row[s] != NEEDS && row[s] != MAY) continue;
        const char* name = stationName(station, use);
        if (station == TRANSITION) {
            transitionFilter = row[s] == NEEDS ? registry.require<StateFilter>(name)
                                               : registry.optional<StateFilter>(name);
            members.add(transitionFilter);
        } else {
            chain[s] = row[s] == NEEDS ? registry.require<ChainFilter>(name)
                                       : registry.optional<ChainFilter>(name);
            members.add(chain[s]);
        }
    }
}

SuccessorRelation::ChainFilter* SuccessorRelation::make(Station station)
{
    if (station == TRANSITION || station >= STATIONS ||
        takes[static_cast<size_t>(use)][station] != LATER)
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

const char* SuccessorRelation::nameOf(Station station) const noexcept
{
    return stationName(station, use);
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
