#include "verifier/filters/reachability_filter.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/core/abstraction_bounds.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/search_job.h"
#include "verifier/core/successor_relation.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/lists/goal_check.h"

namespace {

template <class T>
void require(T* member, const char* name)
{
    if (member == nullptr) throw Bug(std::string("Missing filter: ") + name);
}

bool dumpWanted() { return std::getenv("KELMIR_DUMP_STATE") != nullptr; }

} // namespace

pipeline::Connectable* ReachabilityFilter::create(const FilterConfiguration* configuration)
{
    return new ReachabilityFilter(configuration);
}

ReachabilityFilter::ReachabilityFilter(const FilterConfiguration* configuration)
    : configuration(configuration),
      relation(*configuration, SuccessorRelation::Use::SEARCH, members)
{
    const FilterConfiguration& c = *configuration;
    using StateSuccessors = pipeline::Filter<SymbolicState, Successor>;
    expansion = addMember(c.require<StateSuccessors>(filter_names::EXPANSION));
    query = addMember(c.require<ChainFilter>(filter_names::QUERY));
    polyhedra = addMember(c.require<ChainFilter>(filter_names::POLYHEDRA));
    list = addMember(c.require<PassedWaitingList>(filter_names::PASSED_WAITING_LIST));
    // None without the option or a model that calls for it; a silent search
    // shows no progress.
    progress = addMember(c.optional<StateFilter>(filter_names::PROGRESS));
    sup = addMember(new ReachabilitySup());
    inf = addMember(new ReachabilityInf());
    observerHead = addMember(new pipeline::ObservableFilter<SymbolicState>());
}

void ReachabilityFilter::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    if (property.take(JOB, job)) {
        supQuery = job != nullptr && job->getKind() == PK_SUP;
        infQuery = job != nullptr && job->getKind() == PK_INF;
    } else if (property.is(STOP)) {
        stop = true;
    } else if (property.take(TRACESTORE, traceStore)) {
        traceStoreSet = traceStore.get() != nullptr;
    } else if (property.is(TARGET_ORDER)) {
        targetOrder = true;
    } else if (property.is(CHECKTRACE)) {
        checkTrace = true;
    } else if (property.take(REACHEDSTATE, reached)) {
        if (reached != nullptr && dumpWanted()) {
            std::cerr << "Reached:" << std::endl;
            reached->printMasked(std::cerr, nullptr);
            SystemClockAccessor clocks(reached->getSystem(), reached);
            std::cerr << reached->federation.toString(clocks, true) << std::endl;
        }
    } else if (const int32_t* cost = property.get(MINCOST)) {
        if (dumpWanted()) std::cerr << "cost=" << *cost << std::endl;
    } else {
        property.take(SYSTEM, system) || property.take(SILENT, silent) ||
            property.take(USE_POLYHEDRA, usePolyhedra) ||
            property.take(ABSTRACT_INCLUSION, abstractInclusion) ||
            property.take(QUELP_DRIFT, drift) || property.take(UNCONFIRMED_GOAL, unconfirmedGoal) ||
            property.take(EXPRESSION, expression);
    }
    members.setProperty(property);
}

void ReachabilityFilter::init()
{
    if (!silent) require(progress, filter_names::PROGRESS);

    // The exploration chain, from its head to the list: the sorting filter
    // observes the states put in, the progress filter counts them.
    ChainFilter* sorting = relation.at(SuccessorRelation::SORTING);
    if (sorting != nullptr)
        observerHead->setObserver(
            dynamic_cast<pipeline::ObservableFilter<SymbolicState>::Observer*>(sorting));
    head = SuccessorRelation::linkEnds<SymbolicState>(
        {sorting != nullptr ? observerHead : nullptr, silent ? nullptr : progress},
        relation.transition());
    if (targetOrder && relation.at(SuccessorRelation::DISTANCE) == nullptr) makeDistance();
    // The distance filter only in a target-directed search, the trace store
    // only where traces are kept.
    constexpr auto none = SuccessorRelation::STATIONS;
    relation.link(SuccessorRelation::TRANSITION, list,
                  {targetOrder ? none : SuccessorRelation::DISTANCE,
                   traceStoreSet ? none : SuccessorRelation::TRACESTORE});

    // The exact polyhedra check runs on reachability goals only: with a
    // trace (the check replays it) and without the deadlock predicate.
    const bool deadlock = containsDeadlock(
        expression ? expression.get() : (job ? job->getExpression(0).get() : nullptr));
    polyhedraUsed = polyhedra != nullptr && usePolyhedra && !supQuery && !infQuery &&
                    traceStoreSet && !deadlock;
    chooseInclusion(deadlock);
    if (job != nullptr) job->setPolyhedraFilterUsed(polyhedraUsed ? 1 : 0);

    // What the list newly stores, and what the re-check hands on.
    ChainFilter* goal = supQuery ? sup : infQuery ? inf : query;
    pipeline::Sink<Successor>* output =
        SuccessorRelation::linkEnds<Successor>({goal, polyhedraUsed ? polyhedra : nullptr}, sink);
    list->setSink(output);
    expansion->setSink(output);

    members.init();
}

void ReachabilityFilter::chooseInclusion(bool deadlock)
{
    // Whether the list and the extrapolation can compare up to the
    // abstraction is the setup's to say (the abstract-inclusion key); the
    // extrapolation member then supplies the bounds. Only A[] and E<>: a
    // supremum or infimum reads the clocks of every zone, a cycle search
    // more than locations; stopped clocks or the drift zone leave the
    // simulation that the abstraction stands for.
    auto* bounds = dynamic_cast<AbstractionBounds*>(relation.at(SuccessorRelation::EXTRAPOLATION));
    const bool applies = abstractInclusion && bounds != nullptr && !drift && job != nullptr &&
                         isStateReachability(job->getKind()) && !polyhedraUsed && system &&
                         !system->usesStopwatches;
    // A deadlock is no location: a valuation that the abstraction puts
    // under another may deadlock where that one does not. With each
    // clock's larger bound for both, the two valuations simulate each
    // other, so the covering zone holds a deadlock too.
    list->compareUpTo(applies ? bounds : nullptr, deadlock);
}

void ReachabilityFilter::makeDistance()
{
    ChainFilter* distance = relation.make(SuccessorRelation::DISTANCE);
    if (distance == nullptr) return;
    // The keys it reads came before it was there.
    using namespace pipeline::keys;
    distance->setProperty(SYSTEM(system.get()));
    distance->setProperty(EXPRESSION(expression.get()));
    distance->setProperty(TARGET_ORDER());
}

base::Pooled<SymbolicState> ReachabilityFilter::readState(SymbolicStateReference* reference)
{
    base::Pooled<SymbolicState> state(system->newSymbolicState());
    reference->getState(*state);
    return state;
}

GoalCheck ReachabilityFilter::checkGoal()
{
    // Without a trace there is nothing to replay.
    const GoalCheck outcome = traceStore ? confirmGoal(*configuration, system.get(), *traceStore,
                                                       reached, expression.get(), *list)
                                         : GoalCheck::UNCONFIRMED;
    if (outcome == GoalCheck::REFINED) {
        // The sink forgets the goal (and the cost bound it set).
        reached = nullptr;
        if (sink != nullptr) sink->put(nullptr);
    } else if (outcome == GoalCheck::UNCONFIRMED && unconfirmedGoal != nullptr) {
        *unconfirmedGoal = true;
    }
    return outcome;
}

bool ReachabilityFilter::recheckStored()
{
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> stored(list->enumerate());
    if (!stored) return false;
    SymbolicStateReference* reference = nullptr;
    while (stored->get(&reference)) {
        base::Pooled<SymbolicState> state = readState(reference);
        reference->release(false);
        expansion->put(state.release());
        if (stop) return true;
    }
    return false;
}

void ReachabilityFilter::explore(Successor* initial)
{
    initial->state->storeMark = 1;
    relation.at(SuccessorRelation::DELAY)->put(initial);

    // Each state taken from the list goes to the exploration, whose
    // transition filter takes it.
    SymbolicStateReference* reference = nullptr;
    while (!stop && list->get(&reference)) {
        base::Pooled<SymbolicState> state = readState(reference);
        reference->release(state->storeMark == 0);
        head->put(state.release());
    }
}

bool ReachabilityFilter::put(Successor* initial)
{
    if (initial == nullptr || initial->state == nullptr)
        throw Bug("Reachability search without an initial state");
    // Ours until the delay filter takes it, whatever ends the search before.
    base::Pooled<SymbolicState> start = std::move(initial->state);
    if (!system) throw Bug("Reachability search without a system");
    if (head == nullptr) throw Bug("Reachability search before init");
    stop = false;
    reached = nullptr;
    // A search whose goals are checked against their traces starts over
    // from here after a spurious goal.
    base::Pooled<SymbolicState> spare(checkTrace ? start->clone() : nullptr);

    // A list kept from an earlier query: its states go through the re-check
    // first, so that the new query sees every one of them.
    bool stopped = recheckStored();
    for (;;) {
        if (!stopped) {
            Successor first{std::move(start), initial->transition, initial->condition};
            explore(&first);
        }
        // A least-cost search runs to its end and holds its best goal
        // without stopping; either way the goal is checked now.
        if (!checkTrace || reached == nullptr || checkGoal() != GoalCheck::REFINED) return true;
        // The discrete parts the spurious goal came through are kept apart
        // now; what the list holds was merged without that, so the search
        // starts over on an empty list.
        list->clear();
        stop = false;
        stopped = false;
        start.reset(spare->clone());
    }
}
