#pragma once

// One symbolic search of a query, built from a SearchSetup: the
// reachability pipeline (A[], E<>, sup, inf, and the outer search of a
// leads-to), or the liveness and leads-to checkers made from the setup's
// registry. The model checker keeps the search of its prepared setup from
// query to query, so that a later reachability query may reuse its list,
// and builds a search of its own for each first search under other
// settings, dropped after it.

#include <memory>

#include "base/pooled.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/job.h"
#include "verifier/checker/option_record.h"
#include "verifier/checker/search_setup.h"
#include "verifier/core/state_cost.h"
#include "verifier/traces/trace.h"

class ExtrapolationInfo;
class Expression;
class SymbolicState;
class System;
struct SupFeedbackEntry;

// What a search takes from the model checker's preparation besides its
// setup. Pointers are not owned and must outlive the search.
struct SearchContext {
    System* system = nullptr;
    const OptionRecord* options = nullptr;
    // The compiler's scalarset table, for the symmetry reduction; may be
    // null.
    const ScalarsetInfo* scalarsetInfo = nullptr;
    // The clock bounds of the model and the query.
    const ExtrapolationInfo* bounds = nullptr;
    StateCostFunction cost = nullptr;
    StateCostFunction pruning = nullptr;
    // Where the search records its traces; none records none.
    TraceStoreRef traceStore;
};

class SymbolicSearch {
public:
    // The setup is not copied and must outlive the search. No pipeline yet.
    SymbolicSearch(const SearchSetup& setup, SearchContext context);
    ~SymbolicSearch();
    SymbolicSearch(const SymbolicSearch&) = delete;
    SymbolicSearch& operator=(const SymbolicSearch&) = delete;

    // Makes the reachability pipeline from the setup's registry and sends it
    // the parameters of the options and the model; false when the registry
    // makes none.
    bool build();
    // Makes the outer pipeline of a leads-to search, which the leads-to
    // checker hands its parameters.
    void buildOuter();
    pipeline::Connectable* getPipeline() const { return pipeline.get(); }
    const SearchSetup& getSetup() const { return setup; }

    // Sends the parameters of the options and the model to root (through
    // ::setPipelineProperties), with a state set of its own.
    void configure(pipeline::Connectable& root) const;

    // One query on this search. goal, when given, replaces the job's
    // expression 0 as the condition the reachability search looks for;
    // supFeedback is the table a sup or inf query folds into.
    RunResult reachability(AbstractJob& job, SupFeedbackEntry* supFeedback, bool supMode,
                           Expression* goal = nullptr);
    RunResult liveness(AbstractJob& job);
    RunResult leadsTo(AbstractJob& job);
    // The state the job's search starts from, with its trace root recorded
    // when the search has a trace store.
    base::Pooled<SymbolicState> initialState(const AbstractJob& job) const;

private:
    // A liveness or leads-to search from the initial state, reporting its
    // witness pair; withExpression sends expression 0 as the predicate.
    RunResult witnessSearch(AbstractJob& job,
                            pipeline::CompoundFilter<Successor, std::pair<int, int>>& search,
                            bool withExpression);
    // The built reachability filter, the head of the pipeline; a Bug when
    // the registry made something else.
    pipeline::Filter<Successor, Successor>& reachabilityRoot() const;

    const SearchSetup& setup;
    SearchContext context;
    std::unique_ptr<pipeline::Connectable> pipeline;
};
