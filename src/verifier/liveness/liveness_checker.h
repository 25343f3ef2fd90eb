#pragma once

// The search behind E[] p and A<> p (run on the negation of p): whether some
// run keeps p true for ever, by cycling, by ending in a deadlock or by
// letting time pass without bound. One depth-first search over the zone
// graph restricted to p: cycles are found on the current path by the
// depth-first stack, states the search has left are recorded as passed and
// not entered again, and the first witness goes to the sink as a pair of
// trace indexes.
//
//   entry: [progress] -> successor -> [trace store] -> delay (restricted to
//          p) -> [extrapolation] -> fan-out
//   fan-out: passed list -> depth-first stack -> sink
//            deadlock detector -> sink
//            unboundedness detector -> sink
//            explore -> to-state -> transition -> waiting stack
//
// The waiting stack holds (state on the path, transition) entries; put takes
// them last in, first out, backtracks the depth-first stack to the entry's
// state and puts a copy of it with the transition into the entry. A state
// pushed on the path goes on, in its element, to the transition filter, and
// the end of its transitions hands it to the depth-first stack.

#include <cstdint>
#include <utility>
#include <vector>

#include "verifier/core/keys.h"
#include "pipeline/pipeline.h"
#include "verifier/core/pipeline_settings.h"
#include "verifier/core/search_job.h"
#include "verifier/core/successor.h"
#include "verifier/core/successor_relation.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/liveness/liveness_detectors.h"
#include "verifier/liveness/liveness_dfs_stack.h"
#include "verifier/liveness/liveness_passed_list.h"
#include "verifier/liveness/liveness_waiting_stack.h"

class FilterConfiguration;
class SymbolicState;

// Calls the job's progress hook for every successor it passes on. (The
// registry's "progress-filter" does the same for states.)
class LivenessProgressFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // "verifier:JOB" (not retained).
    void setProperty(const pipeline::Property& property) override
    {
        property.take(pipeline::keys::JOB, job);
    }
    bool put(Successor* successor) override
    {
        if (job != nullptr) job->tick(successor != nullptr ? successor->state.get() : nullptr);
        return sink->put(successor);
    }

private:
    SearchJob* job = nullptr;
};

class LivenessChecker : public pipeline::CompoundFilter<Successor, std::pair<int, int>> {
public:
    // "passed-list", "transition-filter-liveness" and
    // "successor-filter-liveness" must be in the registry (Bug naming the
    // missing one); "tracestore-filter" and "extrapolation-filter" are left
    // out when they yield nothing.
    static LivenessChecker* create(const FilterConfiguration* configuration);

    // Broadcast to the members, then "verifier:STOP" (stop), "verifier:
    // EXPRESSION" (the delay filter by the expression's convexity),
    // "verifier:TRACESTORE" and "verifier:SILENT".
    void setProperty(const pipeline::Property& property) override;
    // Wires the members and initialises them. Needs the expression and the
    // sink (Bug otherwise).
    void init() override;
    // The whole search from the successor's state (prepared by the caller:
    // zone, trace index), which the search takes over. Always true; a
    // witness has gone to the sink. An exception leaves the stacks for
    // cleanup.
    bool put(Successor* initial) override;
    // Empties both stacks and the passed list; the members get no cleanup.
    void cleanup() override;

    PassedList* getPassedList() const noexcept { return passed; }
    DFSStack* getStack() const noexcept { return stack; }
    WaitingStack* getWaitingStack() const noexcept { return waiting; }
    bool isStopped() const noexcept { return stop; }

private:
    using ChainFilter = pipeline::Filter<Successor, Successor>;

    // The fan-out whose connections init can undo.
    class FanOut : public pipeline::While<Successor> {
    public:
        void setSink(pipeline::Sink<Successor>* s) override;
        void clearSinks();

    private:
        std::vector<pipeline::Sink<Successor>*> connected;
    };

    explicit LivenessChecker(const FilterConfiguration* configuration);
    // The last sink of the fan-out: a state the stack pushed goes on to the
    // transition filter; one that closed a cycle is not on the path, so
    // nothing may wait on it, and it stays in its element.
    bool explore(Successor* successor);
    // The transition filter's sink: the transitions go to the waiting
    // stack, the state that ends them to the depth-first stack.
    bool collect(Successor* successor);

    bool silent = false;
    bool stop = false;
    bool trace = false;
    // The transition filter, the successor filter, and the trace store and
    // extrapolation where the registry has them.
    SuccessorRelation relation;
    PassedList* passed = nullptr;
    SuccessorToSymbolicStateFilter* toState = nullptr;
    WaitingStack* waiting = nullptr;
    RestrictedDelayFilter* restrictedDelay = nullptr;
    ConvexDelayFilter* convexDelay = nullptr;
    DFSStack* stack = nullptr;
    DeadlockDetector* deadlock = nullptr;
    UnboundednessDetector* unbounded = nullptr;
    FanOut* fanOut = nullptr;
    LivenessProgressFilter* progress = nullptr;
    pipeline::Sink<Successor>* exploreAdapter = nullptr;
    pipeline::Sink<Successor>* collectAdapter = nullptr;
    ChainFilter* delay = nullptr;
    ChainFilter* entry = nullptr;
};

// What a liveness or leads-to run found: the witness pair of trace indexes
// (first -1 when none). The pair's indexes are trace-store records only when
// a trace store was given.
struct WitnessResult {
    bool found = false;
    std::pair<int, int> witness{-1, -1};
};

// Runs the liveness checker on the predicate from the system's initial
// state, as the model checker does for E[] p (predicate p: satisfied when a
// witness is found) and A<> p (predicate: the negation of p; satisfied when
// none is). The registry must make "passed-list" (see passedListFactory).
// The settings go to the checker in the order of setPipelineProperties, then
// "verifier:STATISTICS" (the job's collector), "verifier:JOB" and
// "verifier:EXPRESSION"; with a trace store, the initial state gets a root
// record. The checker is cleaned up on every exit, exceptions included.
// The common run of a liveness or leads-to search: settings, sink, the
// job's collector, the job, the predicate when not null, init, the initial
// state, cleanup (also when an exception leaves the search).
WitnessResult runWitnessSearch(pipeline::CompoundFilter<Successor, std::pair<int, int>>& search,
                               const PipelineSettings& settings, SearchJob* job,
                               Expression* predicate);

WitnessResult checkLiveness(const FilterConfiguration* configuration,
                            const PipelineSettings& settings, SearchJob* job,
                            Expression* predicate);
