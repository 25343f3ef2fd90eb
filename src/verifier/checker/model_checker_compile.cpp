// The query formula compiled into the run-time expressions of the job.
#include <cstdint>
#include <limits>
#include <string>

#include "base/exceptions.h"
#include "base/run_count.h"
#include "compiler/analyser.h"
#include "model/mitl_formula.h"
#include "model/state.h"
#include "verifier/liveness/deadlock.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/model_checker_expressions.h"
#include "verifier/checker/property_compiler.h"

using VORN::expression_t;
using VORN::nodekind_t;

namespace {

bool isConstantNode(const expression_t& e) { return e.getKind() == nodekind_t::CONSTANT; }

bool hasClockType(const expression_t& e) { return e.getType().is(nodekind_t::CLOCK); }

// The values a supremum or infimum element can take. The range only seeds
// the running extreme and ends the search once a value reaches its far end,
// so where the range analysis has no rule for the expression (a built-in
// function, a quantifier, floating-point code) any range that holds every
// value serves: a truth value's, or else the whole of int.
VORN::interval_t supremumRange(ExpressionAnalyser& analyser, const expression_t& e)
{
    try {
        return analyser.getRange(e);
    } catch (const UndefinedRangeException&) {
        if (e.getType().is(nodekind_t::BOOL)) return VORN::interval_t(0, 1);
        return VORN::interval_t(std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    }
}

// A run count written in the query is refused at its own text when it is
// below 1 or too large to run.
void checkRunCount(const expression_t& count, int64_t runs)
{
    if (base::validRunCount(runs)) return;
    const VORN::srcspan_t where = count.getPosition();
    throw CannotEvaluateExpression("$Invalid_run_count", where.start, where.end);
}

} // namespace

int32_t ValueClockExpr::evaluate(PublicState* state)
{
    state->beginEvaluation();
    const int32_t value = held->evaluate(state);
    state->endEvaluation();
    state->resultRegister = static_cast<double>(value);
    return value;
}

void PropertyCompiler::compileBound(AbstractJob& job, const expression_t& marker,
                                    const expression_t& valueExpression, bool second)
{
    const int32_t value = compiler.evaluate(valueExpression);
    RunBound kind;
    if (!isConstantNode(marker))
        kind = RunBound::CLOCK;
    else
        kind = marker.getValue() != 0 ? RunBound::GLOBAL_TIME : RunBound::STEPS;
    // Time and clock bounds share one rule: below 1 is refused. A step
    // bound of 0 is a run of the start state alone.
    if (value < (kind == RunBound::STEPS ? 0 : 1)) {
        // At the bound's own text, which the client shows as the context:
        // the message is the key alone.
        const VORN::srcspan_t where = valueExpression.getPosition();
        throw CannotEvaluateExpression("$Invalid_bound_value", where.start, where.end);
    }
    if (kind == RunBound::CLOCK)
        job.addExpression(marker, compiler.buildPositionedExpression(marker, false));
    if (second) {
        job.secondBoundKind = kind;
        job.secondBoundValue = value;
    } else {
        job.boundKind = kind;
        job.boundValue = value;
    }
}

void PropertyCompiler::compileCondition(AbstractJob& job, const expression_t& e, bool negated,
                                        Expression* deadlock)
{
    ExpressionRef built = compiler.buildExpression(e, deadlock);
    if (negated) built = built->negate();
    // Judged after the negation, which moves predicates to where a clock
    // condition is evaluated before them (A[] x >= 2 || not deadlock).
    if (PropertyBuilder::containsDeadlock(e)) built = closeCutDeadlocksUnderDelay(built);
    job.addExpression(e, built);
}

void ModelChecker::compileProperty(AbstractJob& job)
{
    if (!compiler || !system) throw Bug("The query is compiled before the model");
    PropertyCompiler(*compiler, *system, setup.registry).compile(job, queryRun.supFeedbackTable());
}

void PropertyCompiler::compile(AbstractJob& job, std::unique_ptr<SupFeedbackEntry[]>& supFeedback)
{
    ExpressionRef deadlock(new DeadlockExpr(&registry, &system));
    job.clearCompiled();
    const expression_t& f = job.formula;

    switch (job.kind) {
    case PK_AG:
    case PK_AF:
    case PK_AG_STAR: compileCondition(job, f[0], true, deadlock.get()); break;
    case PK_EF:
    case PK_EG:
    case PK_EF_STAR: compileCondition(job, f[0], false, deadlock.get()); break;
    case PK_LEADSTO:
        compileCondition(job, f[0], false, deadlock.get());
        compileCondition(job, f[1], true, deadlock.get());
        break;
    case PK_SCENARIO:
        if (f.getKind() == nodekind_t::SCENARIO_BOUNDS) {
            compileCondition(job, f[0], false, deadlock.get());
            compileCondition(job, f[1], true, deadlock.get());
        }
        break;
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST:
    case PK_PR_BOX:
    case PK_PR_DIAMOND: compileProbability(job, deadlock.get()); break;
    case PK_PR_COMPARE: compileComparison(job); break;
    case PK_EXPECTATION: compileExpectation(job); break;
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED: compileSimulation(job); break;
    case PK_MITL:
        // The formula's names are the model's globals.
        compiler.setScope(compiler.rootScope.get());
        job.addExpression(f[0], ExpressionRef(compiler.buildMitlFormula(f[0])));
        break;
    case PK_SUP:
    case PK_INF: compileSupremum(job, supFeedback); break;
    }
}

void PropertyCompiler::compileProbability(AbstractJob& job, Expression* deadlock)
{
    const expression_t& f = job.formula;
    job.runCount = compiler.evaluate(f[0]);
    // -1 stands for a query without a run count.
    if (job.runCount != -1) checkRunCount(f[0], job.runCount);
    const bool box = isBoxProbability(job.kind);
    compileCondition(job, f[3], box, deadlock);
    if (isProbabilityTest(job.kind)) {
        const expression_t& probability = f[4];
        job.resultValue =
            isConstantNode(probability) && probability.getType().is(nodekind_t::DOUBLE)
                ? probability.getDoubleValue()
                : compiler.evaluate(probability);
    } else {
        job.resultValue = -1.0;
        compileCondition(job, f[4], true, deadlock);
    }
    compileBound(job, f[1], f[2], false);
}

void PropertyCompiler::compileComparison(AbstractJob& job)
{
    const expression_t& f = job.formula;
    job.firstPathKind = compiler.evaluate(f[2]);
    ExpressionRef first = compiler.buildPositionedExpression(f[3], false);
    job.addExpression(f[3], job.firstPathKind == AbstractJob::boxPath ? first->negate() : first);
    job.secondPathKind = compiler.evaluate(f[6]);
    ExpressionRef second = compiler.buildPositionedExpression(f[7], false);
    job.addExpression(f[7], job.secondPathKind == AbstractJob::boxPath ? second->negate() : second);
    compileBound(job, f[0], f[1], false);
    compileBound(job, f[4], f[5], true);
}

void PropertyCompiler::compileExpectation(AbstractJob& job)
{
    const expression_t& f = job.formula;
    const int32_t runs = compiler.evaluate(f[0]);
    checkRunCount(f[0], runs);
    job.runCount = runs;
    job.clockValued = hasClockType(f[4]);
    job.addExpression(f[4], compiler.buildPositionedExpression(f[4], !job.clockValued));
    job.maximise = compiler.evaluate(f[3]);
    compileBound(job, f[1], f[2], false);
}

void PropertyCompiler::compileSimulation(AbstractJob& job)
{
    const expression_t& f = job.formula;
    job.simulationRuns = compiler.evaluate(f[0]);
    checkRunCount(f[0], job.simulationRuns);
    compileBound(job, f[1], f[2], false);
    uint32_t end = f.getSize();
    if (job.kind == PK_SIMULATE_FILTERED) {
        job.acceptancePredicate = compiler.buildExpression(f[end - 2], nullptr);
        job.filtered = true;
        job.acceptedRunLimit = compiler.evaluate(f[end - 1]);
        end -= 2;
    }
    // The compiler marks floating-point computation that is not linear;
    // observed expressions with such computation make the query's steps
    // fine steps. The model's own mark is kept.
    const bool modelNonLinear = system.nonLinear;
    system.nonLinear = false;
    for (uint32_t i = 3; i < end; ++i) {
        const expression_t& observed = f[i];
        SimulationSeries series;
        series.label = observed.toString();
        series.messageText = observed.toMessageText();
        const VORN::srcspan_t at = observed.getPosition();
        series.observedAt = SourcePosition{at.start, at.end};
        series.expression = compileObserved(observed);
        series.isClock = hasClockType(observed);
        job.simulationSeries.push_back(std::move(series));
    }
    job.fineStepQuery = system.nonLinear;
    system.nonLinear = system.nonLinear || modelNonLinear;
}

ExpressionRef PropertyCompiler::compileObserved(const expression_t& observed)
{
    const VORN::type_t type = observed.getType();
    if (observed.getKind() != nodekind_t::FOREACH_DYNAMIC &&
        (type.isGuard() || type.isInvariant() || type.isIntegral())) {
        return new ValueClockExpr(compiler.buildExpression(observed, nullptr));
    }
    return compiler.buildPositionedExpression(observed, true);
}

void PropertyCompiler::compileSupremum(AbstractJob& job,
                                       std::unique_ptr<SupFeedbackEntry[]>& supFeedback)
{
    const expression_t& f = job.formula;
    job.addExpression(f[0], compiler.buildExpression(f[0], nullptr));
    const expression_t& list = f[1];
    const uint32_t n = list.getSize();
    supFeedback.reset(new SupFeedbackEntry[n == 0 ? 1 : n]());
    for (uint32_t i = 0; i < n; ++i) {
        const expression_t& element = list[i];
        SupFeedbackEntry& entry = supFeedback[i];
        if (hasClockType(element)) {
            entry = {1, 0x7ffffffe, false, true};
            job.addExpression(element, job.kind == PK_SUP
                                           ? compiler.buildClockSupExpression(element)
                                           : compiler.buildClockInfExpression(element));
        } else {
            const VORN::interval_t range = supremumRange(*compiler.analyser, element);
            entry = {range.lower, range.upper, false};
            job.addExpression(element, compiler.buildPositionedExpression(element, false));
        }
    }
}
