// Use by use, exactly which members the successor relation's chain holds,
// which of them it cannot go without and which it makes only on demand,
// read off chains built from a registry of stand-ins that know their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/filter_names.h"
#include "verifier/core/successor_relation.h"

namespace {

using Station = SuccessorRelation::Station;
using Use = SuccessorRelation::Use;

struct Named {
    std::string name;
};

// Takes a SymbolicState and hands on a Successor, the shape of a chain's first element; standIn
// makes it for the two transition names only.
struct StateStandIn : pipeline::AbstractFilter<SymbolicState, Successor>, Named {
    bool put(SymbolicState*) override { return false; }
};

struct ChainStandIn : pipeline::AbstractFilter<Successor, Successor>, Named {
    bool put(Successor*) override { return false; }
};

// Every name a station may be taken under.
constexpr const char* const names[] = {
    filter_names::TRANSITION,
    filter_names::TRANSITION_LIVENESS,
    filter_names::COPY,
    filter_names::SUCCESSOR,
    filter_names::SUCCESSOR_LIVENESS,
    filter_names::DISTANCE,
    filter_names::SORTING,
    filter_names::TRACESTORE,
    filter_names::DELAY,
    filter_names::CANONIZE,
    filter_names::SYMMETRY,
    filter_names::EXTRAPOLATION,
    filter_names::PRIORITY,
    filter_names::BROADCAST_SUCCESSOR,
};

// A factory is handed nothing but the configuration, so the name it answers to has to be part of
// its type: standIn<0> makes the element for names[0], TRANSITION.
template <std::size_t I>
pipeline::Connectable* standIn(const FilterConfiguration*)
{
    // Held as a std::string so that the comparisons below go by content; two const char* would be
    // compared by address.
    const std::string name = names[I];
    // Both pointers end up at one object. They are set while its concrete type is still known,
    // because Named and Connectable are unrelated bases.
    Named* made = nullptr;
    pipeline::Connectable* element = nullptr;
    if (name == filter_names::TRANSITION || name == filter_names::TRANSITION_LIVENESS) {
        auto* filter = new StateStandIn;
        made = filter;
        element = filter;
    } else {
        auto* filter = new ChainStandIn;
        made = filter;
        element = filter;
    }
    made->name = name;
    return element;
}

// The fold runs through the indices in order and registers a factory for every name but leftOut;
// void() gives the skipping branch the same type as the registering one.
template <std::size_t... I>
FilterConfiguration registryWith(const std::string& leftOut, std::index_sequence<I...>)
{
    FilterConfiguration registry;
    ((leftOut == names[I] ? void() : registry.setFactory(names[I], standIn<I>)), ...);
    return registry;
}

// The index sequence follows the size of names, so a name added to the array is registered, and
// left out in turn, without a change here.
FilterConfiguration registryWithout(const std::string& leftOut = "")
{
    return registryWith(leftOut, std::make_index_sequence<std::size(names)>());
}

std::string nameOf(const pipeline::Connectable* element)
{
    return element != nullptr ? dynamic_cast<const Named*>(element)->name : "";
}

// The names of the members the chain holds, in the relation's order.
std::vector<std::string> held(const SuccessorRelation& relation)
{
    std::vector<std::string> found;
    if (relation.transition() != nullptr) found.push_back(nameOf(relation.transition()));
    // Starts at COPY because the transition element has its own accessor and was put first above.
    // Empty stations are skipped, so a use with only a transition gives a list of one.
    for (size_t s = SuccessorRelation::COPY; s < SuccessorRelation::STATIONS; ++s) {
        const auto* member = relation.at(static_cast<Station>(s));
        if (member != nullptr) found.push_back(nameOf(member));
    }
    return found;
}

// Only Bug counts as a refusal; another exception passes through and fails the test.
bool constructs(const FilterConfiguration& registry, Use use)
{
    // Declared before the relation, so that it outlives it.
    pipeline::ConnectableCollection members;
    try {
        SuccessorRelation relation(registry, use, members);
        return true;
    } catch (const Bug&) {
        return false;
    }
}

TEST(SuccessorChains, EachUseHoldsItsMembersNeedsSomeAndMakesTheDistanceFilterOnDemand)
{
    using namespace filter_names;
    // holds is a vector because the order is compared too, needs a set because only membership
    // matters. A name in holds but not in needs is optional: DEADLOCK holds SUCCESSOR, yet must
    // construct without it.
    struct Case {
        Use use;
        const char* name;
        std::vector<std::string> holds;
        std::set<std::string> needs;
        // DISTANCE is in no holds list, not even that of SEARCH, which can make it.
        bool makesDistance;
    };
    const Case cases[] = {
        {Use::SEARCH,
         "search",
         {TRANSITION, COPY, SUCCESSOR, SORTING, TRACESTORE, DELAY, CANONIZE, SYMMETRY,
          EXTRAPOLATION},
         {TRANSITION, COPY, SUCCESSOR, TRACESTORE, DELAY, CANONIZE},
         true},
        {Use::EXPANSION, "expansion", {TRANSITION, COPY, SUCCESSOR, TRACESTORE, DELAY}, {}, false},
        {Use::LIVENESS,
         "liveness",
         {TRANSITION_LIVENESS, SUCCESSOR_LIVENESS, TRACESTORE, EXTRAPOLATION},
         {TRANSITION_LIVENESS, SUCCESSOR_LIVENESS},
         false},
        {Use::DEADLOCK, "deadlock", {TRANSITION, COPY, SUCCESSOR}, {TRANSITION, COPY}, false},
        {Use::OFFERS, "offers", {TRANSITION}, {TRANSITION}, false},
        {Use::WINDOWS, "windows", {TRANSITION, COPY, SUCCESSOR}, {TRANSITION, SUCCESSOR}, false},
        {Use::LISTING, "listing", {TRANSITION, COPY, SUCCESSOR, DELAY}, {TRANSITION}, false},
        {Use::REPLAY, "replay", {SUCCESSOR, DELAY}, {SUCCESSOR, DELAY}, false},
        {Use::REPLAY_FILTERED,
         "filtered replay",
         {TRANSITION, COPY, SUCCESSOR, DELAY},
         {TRANSITION, COPY, SUCCESSOR, DELAY},
         false},
        {Use::ANNOUNCING_PRIORITIES,
         "announcing under priorities",
         {TRANSITION, PRIORITY},
         {TRANSITION, PRIORITY},
         false},
        {Use::ANNOUNCING_BROADCAST,
         "announcing broadcasts",
         {TRANSITION, COPY, BROADCAST_SUCCESSOR},
         {TRANSITION, COPY, BROADCAST_SUCCESSOR},
         false},
        {Use::ANNOUNCING_PRIORITIES_BROADCAST,
         "announcing under priorities and broadcasts",
         {TRANSITION, PRIORITY, BROADCAST_SUCCESSOR},
         {TRANSITION, PRIORITY, BROADCAST_SUCCESSOR},
         false},
    };
    const FilterConfiguration full = registryWithout();
    for (const Case& c : cases) {
        pipeline::ConnectableCollection members;
        SuccessorRelation relation(full, c.use, members);
        EXPECT_EQ(held(relation), c.holds) << c.name;
        // The hooks stay empty for the user to fill.
        EXPECT_EQ(relation.at(SuccessorRelation::ANNOUNCED), nullptr) << c.name;
        EXPECT_EQ(relation.at(SuccessorRelation::CHOSEN), nullptr) << c.name;
        for (const char* name : names) {
            // Names the use doesn't hold are left out as well and must make no difference: OFFERS
            // has to construct with 13 of the 14 reduced registries and fail only without
            // TRANSITION.
            const bool needed = c.needs.count(name) != 0;
            EXPECT_EQ(constructs(registryWithout(name), c.use), !needed) << c.name << ": " << name;
        }
        // Comes after the comparison with holds, which therefore shows the chain before anything
        // is made on demand.
        if (c.makesDistance) {
            EXPECT_EQ(nameOf(relation.make(SuccessorRelation::DISTANCE)), DISTANCE) << c.name;
        } else {
            // The full registry has a factory for DISTANCE, so the refusal comes from the use and
            // not from a missing registration.
            EXPECT_THROW(relation.make(SuccessorRelation::DISTANCE), Bug) << c.name;
        }
    }
}

} // namespace
