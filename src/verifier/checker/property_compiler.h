#pragma once

// Compiles a query's formula into the run-time expressions of its job
// (model_checker_compile.cpp), one kind of query at a time: a state
// condition (negated where the search looks for its violation), the
// statistical kinds with their run counts and bounds, and the sup/inf list
// with its feedback table. The model checker makes one per compilation,
// over its compiled model and the registry its deadlock predicates hold.

#include <memory>

#include "compiler/compiler.h"
#include "model/system.h"
#include "verifier/checker/job.h"
#include "verifier/core/filter_configuration.h"
#include "verifier/core/pipeline_settings.h"

class PropertyCompiler {
public:
    // The registry must outlive the compiled expressions: the deadlock
    // predicate holds it.
    PropertyCompiler(Compiler& compiler, System& system,
                     const FilterConfiguration& registry) noexcept
        : compiler(compiler), system(system), registry(registry)
    {}

    // Compiles the job's formula into its expression entries and fills its
    // bound and statistical fields; a sup or inf query also gets the table
    // its search reports into.
    void compile(AbstractJob& job, std::unique_ptr<SupFeedbackEntry[]>& supFeedback);

private:
    void compileBound(AbstractJob& job, const VORN::expression_t& marker,
                      const VORN::expression_t& value, bool second);
    void compileCondition(AbstractJob& job, const VORN::expression_t& e, bool negated,
                          Expression* deadlock);
    void compileProbability(AbstractJob& job, Expression* deadlock);
    void compileComparison(AbstractJob& job);
    void compileExpectation(AbstractJob& job);
    void compileSimulation(AbstractJob& job);
    // One observed expression of a simulation: values and guards are read
    // as integers, everything else as a floating-point value.
    ExpressionRef compileObserved(const VORN::expression_t& observed);
    void compileSupremum(AbstractJob& job, std::unique_ptr<SupFeedbackEntry[]>& supFeedback);

    Compiler& compiler;
    System& system;
    const FilterConfiguration& registry;
};
