// A query from its formula to its result: check and its steps and the
// dispatch by kind. The symbolic runs are SymbolicSearch's
// (symbolic_search.cpp), the first searches under other settings
// model_checker_first_search.cpp's, the verdicts and result texts
// query_verdict.cpp's.
#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "modellib/system.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/query_verdict.h"

// ---- check and its steps ------------------------------------------------------------------

QueryResult ModelChecker::check(AbstractJob& job)
{
    // The result text of the previous query must not reach the reply of a
    // query that fails before it runs.
    feedback.clear();
    if (job.kind == PK_SCENARIO && !scenarioCopy) return scenarios.check(*this, job);
    // The instance variables of MITL quantifiers live for this query only;
    // both compilations of the formula add them.
    QueryVariables mitlVariables;
    try {
        // A checker reset by an earlier failure compiles its model first, so
        // that the formula has a compiler.
        if (!compiler) {
            currentJob = nullptr;
            prepare(ExtrapolationInfo(), true);
        }
        if (job.kind == PK_MITL && compiler) mitlVariables.mark(*compiler);
        compileProperty(job);
    } catch (const CannotEvaluateExpression& error) {
        // A bad run count or bound is the query's error, not the server's.
        recordError(error);
        job.setStatus(JS_ERROR);
        return resultOf(job);
    } catch (const CompileError& error) {
        recordError(error);
        job.setStatus(JS_ERROR);
        return resultOf(job);
    }
    ExtrapolationInfo bounds;
    job.acceptExpressions(bounds);
    checkCompiled(bounds, job);
    return resultOf(job);
}

QueryResult ModelChecker::resultOf(const AbstractJob& job) const
{
    QueryResult result;
    result.verdict = static_cast<JobStatus>(job.status);
    result.text = feedback;
    result.trace = job.trace;
    result.loopTrace = job.loopTrace;
    if (hasGoalState(job.kind) && result.verdict != JS_ERROR) result.goal = job.getExpression(0);
    if (result.verdict != JS_ERROR) {
        if (job.kind == PK_EG || job.kind == PK_AF) {
            result.witnessPredicate = job.getExpression(0);
        } else if (job.kind == PK_LEADSTO && job.getExpressionCount() > 1) {
            result.witnessPredicate = job.getExpression(1);
        }
    }
    return result;
}

void ModelChecker::checkCompiled(const ExtrapolationInfo& bounds, AbstractJob& job)
{
    if (system) {
        if (usesFloatingPoint()) {
            if (!job.isStatisticalKind()) {
                throw SystemException(
                    "$Symbolic_property_cannot_be_checked_on_models_with_floating_point_operations");
            }
        } else if (document->hasUrgentClockGuards && !job.isStatisticalKind()) {
            throw SystemException("$Clock_guards_are_not_allowed_on_urgent_edges");
        }
    }
    currentJob = &job;
    job.setStatus(JS_RUNNING);
    // "#tau" lives for one query, whatever way the query ends.
    try {
        try {
            prepareFor(bounds, job);
            runAndJudge(job);
        } catch (const CannotEvaluateExpression& error) {
            recordError(error);
            job.setStatus(JS_ERROR);
            // The trace shows how the failing state was reached.
            if (error.getStateId() != -1 && traceStore &&
                static_cast<size_t>(error.getStateId()) < traceStore->size()) {
                job.setTraces(traceStore->getTrace(error.getStateId()), TraceRef(new NullTrace()));
            }
        } catch (const CompileError& error) {
            recordError(error);
            job.setStatus(JS_ERROR);
        }
    } catch (...) {
        if (SymbolicState::tauClock != -1) cleanupAfterQuery();
        throw;
    }
    if (SymbolicState::tauClock != -1) cleanupAfterQuery();
}

void ModelChecker::prepareFor(const ExtrapolationInfo& bounds, AbstractJob& job)
{
    const bool deadlock = PropertyBuilder::containsDeadlock(job.formula);
    if (deadlock) previousKind = -1;
    supFeedback.reset();
    feedback.clear();
    prepare(bounds, job.isSimpleReachabilityKind() && !deadlock);
    // No later query reuses the list of a deadlock query, nor that of a
    // search from the client's state, whose states need not be reachable
    // from the initial one: a query must not find its goals among them.
    if (deadlock || job.startState != nullptr) previousKind = -1;
    compileProperty(job);
}


void ModelChecker::runAndJudge(AbstractJob& job)
{
    const Representation representation = options.representation;
    const bool approximate = approximateAnalysis();
    if (approximate && representation == Representation::BIT_STATE) {
        job.fail("$Cannot_use_under-approximation_for_system_with_expressions_over_clock_"
                 "differences_and_non-zero_assignments_to_clocks");
        return;
    }
    RunResult result;
    if (!firstSearches.answer(result)) {
        result = runOnPreparedList(search.get());
        if (firstSearches.witnessOverHulls(result))
            result = firstSearches.runWitnessSearchOnExactZones();
    }
    // A goal that its trace does not confirm holds only in the
    // over-approximation, and its trace is no run of the model. The bounds
    // of sup and inf are folded from every state the search keeps, hulls
    // included, which no trace confirms.
    const bool boundsOfHulls = isHullBound(job.kind);
    const bool overApproximate =
        approximate ||
        (representation == Representation::CONVEX_HULL && (!traceStore || boundsOfHulls)) ||
        result.unconfirmed;
    // A statistical run that aborted (a Zeno run, a model-sanity report) has
    // set the error itself; its report is the feedback text.
    if (job.isStatisticalKind() && job.status == JS_ERROR) return;
    // The statistical kinds follow concrete runs, which stopped clocks do
    // not make approximate.
    const bool stopped =
        !job.isStatisticalKind() && result.metStoppedClock && job.polyhedraFilterUsed == 0;
    const Outcome outcome = outcomeOf(result.found, overApproximate, stopped,
                                      representation == Representation::BIT_STATE);
    // A trace is a run of the model only where the hit is exact. Past
    // stopped clocks the zones over-approximate what the clocks can do, so
    // the trace of a goal found there may not be a run at all (and may not
    // even be replayed): an approximate hit has no trace, whatever made it
    // approximate.
    if (result.traceIndex != -1 && !approximate && !result.unconfirmed &&
        outcome != Outcome::APPROXIMATE_HIT && traceStore) {
        job.setTraces(traceStore->getTrace(result.traceIndex),
                      traceStore->createTrace(result.traceIndex, result.loopEndIndex));
    }
    // The letter of a statistical answer follows the symbolic options too:
    // an answer that is "M" or "N" only because of them goes without its
    // witness run, as every "M" and "N" goes without a trace.
    if (job.isStatisticalKind() &&
        (outcome == Outcome::APPROXIMATE_HIT || outcome == Outcome::NO_HIT_UNDER_APPROXIMATION))
        job.setConcreteTrace(nullptr);
    judgeQuery(job, outcome, options, supFeedback.get(), feedback);
}

// ---- Runs ---------------------------------------------------------------------------------

RunResult ModelChecker::runOnPreparedList(SymbolicSearch* on)
{
    // Whether the search let time pass with a clock stopped is a question
    // about this query's states: what the simulator, a statistical run or
    // a search over another list computed before does not count. A kept
    // list holds states that came through the delays of the searches that
    // filled it, and a goal among them is as approximate as they were; the
    // mark goes with the list, whatever way the search ends.
    if (!system) return runOn(on);
    system->stopwatchSeen = listMetStoppedClock;
    struct Keep {
        ModelChecker& checker;
        ~Keep()
        {
            if (checker.system) checker.listMetStoppedClock = checker.system->stopwatchSeen;
        }
    } keep{*this};
    RunResult result = runOn(on);
    result.metStoppedClock = system->stopwatchSeen;
    return result;
}

RunResult ModelChecker::run() { return runOn(search.get()); }

RunResult ModelChecker::runOn(SymbolicSearch* on)
{
    if (currentJob == nullptr) throw Bug("No query to run");
    AbstractJob& job = *currentJob;
    auto symbolic = [on]() -> SymbolicSearch& {
        if (on == nullptr) throw Bug("No search prepared");
        return *on;
    };
    switch (job.kind) {
    case PK_AG:
    case PK_EF: return symbolic().reachability(job, supFeedback.get(), false);
    case PK_SUP:
    case PK_INF: return runExtremes(symbolic());
    case PK_EG:
    case PK_AF: return symbolic().liveness(job);
    case PK_LEADSTO:
    case PK_SCENARIO: return symbolic().leadsTo(job);
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST:
    case PK_PR_BOX:
    case PK_PR_DIAMOND: return runStatistical(&StatisticalRunner::runProbability);
    case PK_PR_COMPARE: return runStatistical(&StatisticalRunner::runProbabilityComparison);
    case PK_EXPECTATION: return runStatistical(&StatisticalRunner::runExpectation);
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED: return runStatistical(&StatisticalRunner::runSimulation);
    case PK_MITL: return runStatistical(&StatisticalRunner::runMitl);
    case PK_AG_STAR:
    case PK_EF_STAR: break;
    }
    throw Bug("Unsupported property type.");
}

RunResult ModelChecker::runStatistical(RunResult (StatisticalRunner::*function)(ModelChecker&,
                                                                                AbstractJob&))
{
    StatisticalRunner* runner = InstalledStatisticalRunner::get();
    if (runner == nullptr) throw ModelFailure("Statistical queries are not available");
    return (runner->*function)(*this, *currentJob);
}
