#pragma once

// The per-model verifier object. The server makes one for an accepted model
// document with a copy of the current options and keeps it until the model
// or an option changes. It owns the compiled executable model and its
// compiler, its own filter registry (the defaults with the overrides the
// options and the model call for), the reachability pipeline with its
// passed/waiting list, and the trace store.
//
// A query goes through check(job): the formula is compiled into the job,
// its clock bounds are collected, the checker prepares itself (special
// variables, extrapolation, registry, pipeline; an earlier pipeline is kept
// when the reuse rules allow), compiles again, runs the query and leaves the
// verdict, traces and result text in the job and in getFeedback().
//
// Process-wide state: only one model checker is prepared at a time. The
// options and system of the last preparation are published for the list
// factories, and "#tau", "#depth" and "#dist" for the cost functions.

#include <cstdint>
#include <memory>
#include <string>

#include "base/compile_error.h"
#include "base/exceptions.h"
#include "base/object.h"
#include "compiler/compiler.h"
#include "model/extrapolation.h"
#include "model/system.h"
#include "pipeline/pipeline.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/checker/job.h"
#include "verifier/checker/option_record.h"
#include "verifier/checker/property_builder.h"
#include "verifier/checker/statistical_runner.h"
#include "verifier/traces/path.h"
#include "verifier/traces/trace.h"

namespace VORN {
class TimedAutomataSystem;
struct instdecl_t;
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
    // Rebuilds the registry for the options, the model and the current job
    // (see model_checker_factories.cpp), with the extrapolation prepare
    // chose (never AUTOMATIC).
    virtual void setupFactories(Extrapolation extrapolationKind);
    // Gets ready for the current job (or for none): compiles the model when
    // needed, adds the special variables, chooses the extrapolation, rebuilds
    // the registry, publishes options and system and builds the pipeline,
    // unless the earlier pipeline can be reused. On any exception the model
    // checker is reset before the exception leaves.
    virtual void prepare(const ExtrapolationInfo& bounds, bool simpleQuery);
    // Runs the current job by its kind.
    virtual RunResult run();
    virtual std::string getFeedback() const { return feedback; }
    // A new builder over the document; the caller holds its one reference.
    virtual base::ref<PropertyBuilder> createPropertyBuilder();
    // Compiles the job's formula into its expression entries and fills its
    // bound and statistical fields.
    virtual void compileProperty(AbstractJob& job);
    // The strategy handed to the statistical checkers; none.
    virtual const void* getSmcStrategy() const { return nullptr; }
    // Drops the pipeline, the compiler and the system and clears the
    // process-wide tables of the compiled model; the next preparation
    // compiles again.
    void reset();

    // ---- Queries ----------------------------------------------------------

    // Checks one query; the verdict lands in job.status, the result text in
    // getFeedback(), traces in the job. Evaluation and compilation errors of
    // the query become document errors and JS_ERROR; other exceptions leave.
    void check(AbstractJob& job);
    // Everything of check after the first compilation.
    void runCompiled(const ExtrapolationInfo& bounds, AbstractJob& job);

    // ---- Scenario queries (model_checker_scenario.cpp) --------------------

    // The XML text the document was loaded from and its syntax flag. A
    // scenario query loads its own copy of the model from it, so that the
    // loaded document never changes; without it scenario queries fail.
    void setModelText(std::shared_ptr<const std::string> xml, bool newSyntax);
    // Turns the current job's chart into an observer automaton composed
    // with this checker's document and makes the job's formula the pair of
    // observer locations "lmin" and "lmax". Only ever run on the private
    // copy that check makes for a scenario query.
    void translateScenario();

    RunResult runReachability(bool supMode);
    RunResult runLiveness();
    RunResult runLeadsTo();
    // Statistical kinds, through the installed runner.
    RunResult runProbability();
    RunResult runProbabilityComparison();
    RunResult runExpectation();
    RunResult runSimulation();
    RunResult runMitl();

    // The path of a stored trace replayed from state; null when the trace
    // cannot be replayed. goal may be null.
    PathRef buildTracePath(SymbolicState* state, Trace* trace, Expression* goal);

    // ---- Accessors --------------------------------------------------------

    SystemRef getSystem() const { return system; }
    Compiler* getCompiler() const { return compiler.get(); }
    FilterConfiguration& getFilterConfiguration() { return filterConfiguration; }
    VORN::TimedAutomataSystem* getDocument() const { return document; }
    const OptionRecord& getOptions() const { return options; }
    AbstractJob* getCurrentJob() const { return currentJob; }
    // The feedback the statistical checkers append to.
    std::string& feedbackText() { return feedback; }
    SupFeedbackEntry* getSupFeedback() const { return supFeedback.get(); }
    TraceStore* getTraceStore() const { return traceStore.get(); }
    pipeline::Connectable* getPipeline() const { return pipeline.get(); }
    const ExtrapolationInfo& getExtrapolationInfo() const { return extrapolationInfo; }
    bool usesDifferenceConstraints() const { return hasDifferenceConstraints; }
    bool hasNonZeroClockResets() const { return nonZeroClockResets; }
    bool isSimpleQuery() const { return simpleQuery; }
    // The extrapolation chosen (with the model's difference constraints
    // and clock resets, and the query) over-approximates what the query
    // asks: a goal found is only a "maybe".
    bool approximateAnalysis() const;
    // Whether the lower/upper extrapolation keeps lower and upper bounds
    // apart: asked for by the option, or by default for plain queries.
    bool keepsLowerAndUpperBounds() const
    {
        if (lowerUpperPass) return true;
        return options.extrapolation != Extrapolation::AUTOMATIC
                   ? options.extrapolation == Extrapolation::LOWER_UPPER
                   : simpleQuery;
    }
    int32_t getPreviousKind() const { return previousKind; }
    // How many times prepare built a pipeline (a reused one is not counted).
    uint64_t getPipelineBuildCount() const { return pipelineBuilds; }

    // A liveness query in the automatic setting whose only call for
    // per-location maximal bounds is its kind is first searched under
    // separate lower and upper bounds, an over-approximation: a search
    // without a witness there is the answer, one with a witness is thrown
    // away and the query runs as it would without the first search. On by
    // default; tests switch it off to compare.
    void setLowerUpperFirst(bool on) { lowerUpperFirstEnabled = on; }
    // How many first searches ran, and how many of them gave the answer.
    uint64_t getLowerUpperSearchCount() const { return lowerUpperSearches; }
    uint64_t getLowerUpperAnswerCount() const { return lowerUpperAnswers; }

    // ---- Factories and pipeline parameters (model_checker_factories.cpp) --

    // "passed-waiting-list" and "passed-list", from the published options.
    static pipeline::Connectable* createPassedWaitingList(const FilterConfiguration* registry);
    static pipeline::Connectable* createPassedList(const FilterConfiguration* registry);
    // Sends the options' parameters of the reachability pipeline to root
    // (through ::setPipelineProperties).
    void configurePipeline(pipeline::Connectable& root);

    // ---- Process-wide -----------------------------------------------------

    // Installs the runner of the statistical kinds (null uninstalls).
    static void setStatisticalRunner(std::unique_ptr<StatisticalRunner> runner);
    static StatisticalRunner* getStatisticalRunner();
    // Options and system of the last preparation.
    static const OptionRecord& publishedOptions();
    static System* publishedSystem();

    // Cost and priority functions of optimal traces and search orders.
    static int32_t minTimeCost(SymbolicState* state);
    static int32_t depthCost(SymbolicState* state);
    static int32_t distancePriority(SymbolicState* state);

protected:
    // Records the exception as an error of the document.
    void recordError(const CannotEvaluateExpression& error);
    void recordError(const CompileError& error);
    void prepareSteps(const ExtrapolationInfo& bounds, bool simpleQuery);
    RunResult runStatistical(RunResult (StatisticalRunner::*function)(ModelChecker&, AbstractJob&));
    void compileBound(AbstractJob& job, const VORN::expression_t& marker,
                      const VORN::expression_t& value, bool second);
    // runCompiled from the preparation on, with its error handlers.
    void prepareAndRun(const ExtrapolationInfo& bounds, AbstractJob& job);
    void recordVerdict(AbstractJob& job, const RunResult& result, int outcome);
    // Whether the current query gets the first search under lower and upper
    // bounds, and that search: true with the result when it found no
    // witness, false when the query must run as configured.
    bool lowerUpperFirstApplies() const;
    bool answerUnderLowerUpperBounds(RunResult& answer);
    // A liveness or leads-to search from the initial state, reporting its
    // witness pair; withExpression sends expression 0 as the predicate.
    RunResult runWitnessSearch(pipeline::CompoundFilter<Successor, std::pair<int, int>>& search,
                               bool withExpression);
    // The model computes with floating-point values.
    bool usesFloatingPoint() const;
    // The state a symbolic run starts from, with its trace root recorded.
    base::Pooled<SymbolicState> initialState(AbstractJob& job);
    // A scenario query: translated and checked on a private copy of the
    // model; the verdict comes back into the job, and this checker, whose
    // process-wide tables the copy displaced, is built again.
    void checkScenario(AbstractJob& job);
    // The chart instance the job names, looked up by name in the document.
    VORN::instdecl_t* scenarioInstance(const AbstractJob& job) const;

    VORN::TimedAutomataSystem* document;
    base::ref<Compiler> compiler;
    SystemRef system;
    bool nonZeroClockResets = false;
    bool hasDifferenceConstraints = false;
    bool indexStateParts = false;
    bool simpleQuery = false;
    StateCostFunction costFunction = nullptr;
    StateCostFunction pruningFunction = nullptr;
    DefaultFilterConfiguration filterConfiguration;
    std::unique_ptr<SupFeedbackEntry[]> supFeedback;
    std::string feedback;
    std::unique_ptr<pipeline::Connectable> pipeline;
    AbstractJob* currentJob = nullptr;
    int32_t previousKind = -1;
    ExtrapolationInfo extrapolationInfo;
    OptionRecord options;
    TraceStoreRef traceStore;
    uint64_t pipelineBuilds = 0;
    // The preparation chose per-location maximal bounds for the job's kind
    // alone (see lowerUpperFirstApplies).
    bool kindAloneAsksMaximalBounds = false;
    bool lowerUpperFirstEnabled = true;
    // Set while the first search under lower and upper bounds runs.
    bool lowerUpperPass = false;
    uint64_t lowerUpperSearches = 0;
    uint64_t lowerUpperAnswers = 0;
    std::shared_ptr<const std::string> modelText;
    bool modelNewSyntax = true;
    // Set on the private copy of a scenario query, which checks the
    // translated formula like any leads-to query.
    bool scenarioCopy = false;
};

using ModelCheckerRef = base::ref<ModelChecker>;
