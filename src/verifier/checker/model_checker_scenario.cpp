// Scenario queries (see scenario_queries.h).
//
// Compiling the copy refills the process-wide channel and transition tables,
// which then no longer belong to this checker's compiled model: the checker
// is built again from its own document before the query returns.

#include <memory>
#include <string>

#include "base/exceptions.h"
#include "modellib/expressionbuilder.h"
#include "modellib/loader.h"
#include "modellib/records.h"
#include "modellib/system.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/scenario_queries.h"
#include "verifier/scenario/scenario_translator.h"

using VORN::nodekind_t;

namespace {

// The name the query gave for its chart.
std::string chartName(const VORN::expression_t& formula)
{
    if (formula.empty() || formula.getKind() != nodekind_t::SCENARIO || formula.getSize() == 0)
        throw Bug("A scenario query without its chart");
    const VORN::symref_t symbol = formula[0].getSymbol();
    if (symbol == VORN::symref_t()) throw Bug("A scenario query without its chart");
    return symbol.getName();
}

// What the copy leaves in the job that belongs to the copy's model: compiled
// parts and traces over its states. The job is given its own formula back.
void detachFromCopy(AbstractJob& job, const VORN::expression_t& formula)
{
    job.clearCompiled();
    job.trace.reset();
    job.loopTrace.reset();
    job.setFormula(formula);
}

// The chart instance the job names, looked up by name in the document.
VORN::instdecl_t* scenarioInstance(VORN::TimedAutomataSystem* document, const AbstractJob& job)
{
    const std::string name = chartName(job.formula);
    VORN::symref_t symbol;
    if (!document->getGlobals().declarationScope.resolve(name, symbol))
        throw ModelFailure("$No_such_scenario: %s", name.c_str());
    if (symbol.getType().getKind() != nodekind_t::LSC_INSTANCE)
        throw ModelFailure("$Not_a_LSC_template: %s", name.c_str());
    VORN::instdecl_t* instance = VORN::asInstance(symbol.getData());
    if (instance == nullptr || instance->templateRecord == nullptr)
        throw ModelFailure("$Not_a_LSC_template: %s", name.c_str());
    return instance;
}

} // namespace

void ScenarioQueries::setModelText(std::shared_ptr<const std::string> xml, bool syntax)
{
    modelText = std::move(xml);
    newSyntax = syntax;
}

void ScenarioQueries::translate(ModelChecker& copy)
{
    if (copy.queryRun.job() == nullptr) throw Bug("No scenario query to translate");
    AbstractJob& job = *copy.queryRun.job();
    VORN::TimedAutomataSystem* document = copy.document;
    VORN::instdecl_t* scenario = scenarioInstance(document, job);

    // The process names and parameter bindings come from the executable
    // model, so it is compiled first when there is none. Only the compiled
    // model is needed, not a pipeline: the extended document is compiled
    // again, whole, before it is checked.
    if (!copy.system) {
        base::ref<Compiler> fresh(new Compiler(document));
        SystemRef compiled(fresh->compileSystem());
        if (!compiled) throw Bug("The compiler returned no system");
        copy.compiler = fresh;
        copy.system = compiled;
    }

    VORN::expression_t bounds;
    {
        Composer composer(*document, copy.compiler.get(), copy.system, scenario);
        composer.translate();
        // No half-built observer is ever checked: an error a builder
        // callback recorded fails the query.
        if (document->hasErrors())
            throw ModelFailure("%s", document->getErrors().front().message.c_str());
        VORN::ExpressionBuilder builder(*document);
        bounds = builder.makeScenarioBounds();
    }
    if (bounds.empty() || bounds.getSize() != 2 || bounds[0].getIndex() < 0 ||
        bounds[1].getIndex() < 0) {
        throw ModelFailure("$Invalid_scenario: %s", scenario->symbol.getName().c_str());
    }
    job.setFormula(bounds);
}

QueryResult ScenarioQueries::check(ModelChecker& owner, AbstractJob& job)
{
    if (!modelText) throw ModelFailure("The model text of a scenario query is not available");
    if (job.startState != nullptr)
        throw ModelFailure("$Scenario_queries_start_from_the_initial_state");
    const VORN::expression_t formula = job.formula;
    QueryResult result;

    // Runs the private check; what is left of the copy in the job goes
    // before the copy does, and the copy goes before this checker is built
    // again (its release empties the process-wide tables).
    auto checkCopy = [&] {
        VORN::TimedAutomataSystem copyDocument;
        VORN::loadXmlModelText(*modelText, copyDocument, newSyntax);
        if (copyDocument.hasErrors()) {
            throw ModelFailure("%s", copyDocument.getErrors().front().message.c_str());
        }
        ModelCheckerRef copy(new ModelChecker(&copyDocument, owner.options));
        copy->scenarios.onCopy = true;
        try {
            copy->queryRun.setJob(&job);
            translate(*copy);
            // The copy's model is compiled again with the observer in it.
            copy->reset();
            result = copy->check(job);
            copy->queryRun.setJob(nullptr);
        } catch (...) {
            detachFromCopy(job, formula);
            throw;
        }
        // Errors of the run (an evaluation error in the model, say) are
        // reported against the loaded document, whose text is the same.
        for (const VORN::diagnostic_t& error : copyDocument.getErrors())
            owner.document->addError(error.span, error.message, error.context);
        detachFromCopy(job, formula);
        // The trace and goal run over the copy's states.
        result.trace.reset();
        result.loopTrace.reset();
        result.goal.reset();
        owner.queryRun.feedbackText() = result.text;
    };

    owner.reset();
    owner.previousKind = -1;
    owner.queryRun.feedbackText().clear();
    try {
        checkCopy();
    } catch (...) {
        try {
            owner.reset();
            owner.checkSystem();
        } catch (...) {
            // The first failure is the one to report; the checker stays
            // reset and compiles again when next used.
            owner.reset();
        }
        throw;
    }
    owner.reset();
    owner.checkSystem();
    return result;
}
