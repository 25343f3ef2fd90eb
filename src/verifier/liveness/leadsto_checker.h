#pragma once

// The search behind p --> q: an outer reachability search over the whole
// state space hands every reached state where p holds (restricted to p) to
// one liveness checker on the negation of q, which looks for a run from it
// on which q never holds. The liveness checker's passed list is kept between
// these inner searches, so a state an earlier inner search explored without
// result is not explored again, and both searches record into one trace
// store, so a counter-example's trace leads from the initial state through
// the p-state into the inner run.

#include <utility>

#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"
#include "verifier/liveness/liveness_checker.h"

class FilterConfiguration;

class LeadsToChecker : public pipeline::CompoundFilter<Successor, std::pair<int, int>> {
public:
    // The outer search is not owned and stays with its owner; the liveness
    // checker is made at once over the registry.
    static LeadsToChecker* create(pipeline::Filter<Successor, Successor>* outer,
                                  const FilterConfiguration* configuration);

    // "verifier:JOB" first sends the outer search "verifier:SUP_FEEDBACK"
    // (null) and the job's expression 0 (p) as "verifier:EXPRESSION", and
    // the liveness checker its expression 1 (the negation of q). Every key,
    // that one included, then goes to the outer search and to the liveness
    // checker, so "verifier:STOP" ends both.
    void setProperty(const pipeline::Property& property) override;
    // Outer search -> liveness checker -> this checker's sink; then init of
    // both.
    void init() override;
    // The outer search from the initial successor; its answer.
    bool put(Successor* initial) override;
    void cleanup() override;

    LivenessChecker* getLivenessChecker() const noexcept { return liveness; }

private:
    LeadsToChecker(pipeline::Filter<Successor, Successor>* outer,
                   const FilterConfiguration* configuration);

    pipeline::Filter<Successor, Successor>* outer;
    LivenessChecker* liveness;
};

// Runs p --> q from the system's initial state as the model checker does:
// the job holds p as expression 0 and the negation of q as expression 1; the
// property holds when no witness is found. The outer search is the given
// reachability pipeline, or, when null, one made as "reachability-filter"
// from the registry (its list breadth-first for a breadth-first searchOrder
// and depth-first for any other, as the model checker's list factory would
// set it). The
// registry must make "passed-list" (see passedListFactory). Everything is
// cleaned up on every exit, exceptions included.
WitnessResult checkLeadsTo(const FilterConfiguration* configuration,
                           const PipelineSettings& settings, SearchJob* job,
                           pipeline::Filter<Successor, Successor>* outer = nullptr);
