#pragma once

// The per-model verifier object. The server makes one for an accepted model
// document with a copy of the current options and keeps it until the model
// or an option changes. It owns the compiled executable model and its
// compiler, the SearchSetup of the last preparation (the extrapolation and
// its own filter registry, the defaults with the overrides the options and
// the model call for), the SymbolicSearch built from it with its
// passed/waiting list, and the trace store. The searches themselves, per
// kind, are SymbolicSearch's; a first search under other settings is built
// from a modified copy of the setup, which leaves the prepared one as it is.
//
// A query goes through check(job), which its QueryRun (query_run.h) takes:
// the formula is compiled into the job, its clock bounds are collected, the
// checker prepares itself (special variables, extrapolation, registry,
// pipeline; an earlier pipeline is kept when the reuse rules allow),
// compiles again, runs the query and returns its verdict, result text and
// trace as one QueryResult. The other parts it holds: the PropertyCompiler
// it makes per compilation, the FirstSearches under other settings, the
// ScenarioQueries on a private copy of the model.
//
// Process-wide state: only one model checker is prepared at a time. The
// last preparation publishes "#tau", "#depth" and "#dist" for the cost
// functions (search_costs.h); the lists take their settings from the
// SearchSetup.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "base/object.h"
#include "compiler/compiler.h"
#include "model/extrapolation.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/first_searches.h"
#include "verifier/checker/job.h"
#include "verifier/checker/option_record.h"
#include "verifier/checker/property_builder.h"
#include "verifier/checker/query_run.h"
#include "verifier/checker/scenario_queries.h"
#include "verifier/checker/search_setup.h"
#include "verifier/checker/symbolic_search.h"
#include "verifier/traces/trace.h"

namespace VORN {
class TimedAutomataSystem;
} // namespace VORN

class ModelChecker : public base::Object {
public:
    // Nothing is compiled yet; the registry holds the default factories.
    // The document is not owned and must outlive the model checker.
    ModelChecker(VORN::TimedAutomataSystem* document, const OptionRecord& options);
    ~ModelChecker() override;
    ModelChecker(const ModelChecker&) = delete;
    ModelChecker& operator=(const ModelChecker&) = delete;

    // ---- Lifecycle --------------------------------------------------------

    // Compiles the model (a preparation without a job). Evaluation and
    // compilation errors become errors of the document and leave the model
    // checker without a system; anything else leaves the call.
    void checkSystem();
    // Ends what the last query set up: the sup/inf table, the pipeline, the
    // "#tau" clock and the global state cost function.
    virtual void cleanupAfterQuery();
    // Rebuilds the setup's registry for the options, the model and the
    // current job (see model_checker_factories.cpp), with the extrapolation
    // prepare chose.
    virtual void setupFactories(const ExtrapolationChoice& extrapolation);
    // Gets ready for the current job (or for none): compiles the model when
    // needed, adds the special variables, chooses the extrapolation, rebuilds
    // the registry, publishes options and system and builds the pipeline,
    // unless the earlier pipeline can be reused. On any exception the model
    // checker is reset before the exception leaves.
    virtual void prepare(const ExtrapolationInfo& bounds, bool simpleQuery);
    // A new builder over the document; the caller holds its one reference.
    virtual base::ref<PropertyBuilder> createPropertyBuilder();
    // Compiles the job's formula into its expression entries and fills its
    // bound and statistical fields (a PropertyCompiler does it).
    virtual void compileProperty(AbstractJob& job);
    // The strategy handed to the statistical checkers; none.
    virtual const void* getSmcStrategy() const { return nullptr; }
    // Drops the pipeline, the compiler and the system and clears the
    // process-wide tables of the compiled model; the next preparation
    // compiles again.
    void reset();

    // ---- Queries ----------------------------------------------------------

    // Checks one query and returns its verdict, result text and trace; the
    // job's status follows the check. Evaluation and compilation errors of
    // the query become document errors and JS_ERROR; other exceptions leave.
    QueryResult check(AbstractJob& job) { return queryRun.check(job); }

    // ---- Scenario queries (scenario_queries.h) -----------------------------

    // The XML text the document was loaded from and its syntax flag. A
    // scenario query loads its own copy of the model from it, so that the
    // loaded document never changes; without it scenario queries fail.
    void setModelText(std::shared_ptr<const std::string> xml, bool newSyntax)
    {
        scenarios.setModelText(std::move(xml), newSyntax);
    }


    // ---- Accessors --------------------------------------------------------

    SystemRef getSystem() const { return system; }
    Compiler* getCompiler() const { return compiler.get(); }
    // The registry of the prepared setup; a first search never changes it.
    FilterConfiguration& getFilterConfiguration() { return setup.registry; }
    const OptionRecord& getOptions() const { return options; }
    pipeline::Connectable* getPipeline() const { return search ? search->getPipeline() : nullptr; }
    // The extrapolation of the last preparation.
    const ExtrapolationChoice& getExtrapolation() const { return setup.extrapolation; }
    bool approximateAnalysis() const { return setup.extrapolation.approximate; }
    int32_t getPreviousKind() const { return previousKind; }
    // How many times prepare built a pipeline (a reused one is not counted).
    uint64_t getPipelineBuildCount() const { return pipelineBuilds; }

    // The searches of a query under other settings than the prepared ones
    // (first_searches.h).
    FirstSearches& getFirstSearches() noexcept { return firstSearches; }
    // The current query, its result text, the sup/inf table and the
    // settings for growing clocks (query_run.h).
    QueryRun& getQueryRun() noexcept { return queryRun; }

protected:
    // The searches under other settings build theirs from this checker's
    // preparation.
    friend class FirstSearches;
    friend class ScenarioQueries;
    // The query run prepares this checker for its query and runs it on the
    // prepared search.
    friend class QueryRun;

    void prepareSteps(const ExtrapolationInfo& bounds, bool simpleQuery);
    // The extrapolation for the current job (or for none) and the options,
    // once the preparation has settled the model's difference constraints,
    // its clock resets, "#tau" and simpleQuery.
    ExtrapolationChoice chooseExtrapolation() const;
    // What a search of this preparation takes besides its setup, recording
    // its traces in store.
    SearchContext searchContext(TraceStoreRef store) const;
    // The model computes with floating-point values.
    bool usesFloatingPoint() const;

    VORN::TimedAutomataSystem* document;
    base::ref<Compiler> compiler;
    SystemRef system;
    bool nonZeroClockResets = false;
    bool hasDifferenceConstraints = false;
    bool simpleQuery = false;
    StateCostFunction costFunction = nullptr;
    StateCostFunction pruningFunction = nullptr;
    // Its registry stays where it is from the first query on: the deadlock
    // predicate of a compiled formula holds it.
    SearchSetup setup;
    // Before the search: its sup/inf table goes after the search that
    // folds into it.
    QueryRun queryRun{*this};
    // Built from setup, and dropped before it.
    std::unique_ptr<SymbolicSearch> search;
    int32_t previousKind = -1;
    ExtrapolationInfo extrapolationInfo;
    OptionRecord options;
    TraceStoreRef traceStore;
    uint64_t pipelineBuilds = 0;
    FirstSearches firstSearches{*this};
    ScenarioQueries scenarios;
};

using ModelCheckerRef = base::ref<ModelChecker>;
