// A query from its formula to its result (see query_run.h): check and its
// steps and the dispatch by kind. The symbolic runs are SymbolicSearch's
// (symbolic_search.cpp), the first searches under other settings
// model_checker_first_search.cpp's, the verdicts and result texts
// query_verdict.cpp's.
#include "verifier/checker/query_run.h"

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "modellib/system.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/query_verdict.h"

void recordDocumentError(VORN::TimedAutomataSystem& document, const CannotEvaluateExpression& error)
{
    document.addError(VORN::srcspan_t(error.getStart(), error.getEnd()), error.what(),
                      error.getContext());
}

void recordDocumentError(VORN::TimedAutomataSystem& document, const CompileError& error)
{
    document.addError(VORN::srcspan_t(error.getStart(), error.getEnd()), error.what(), "");
}

// ---- check and its steps ------------------------------------------------------------------

QueryResult QueryRun::check(AbstractJob& job)
{
    ModelChecker& c = checker;
    // The result text of the previous query must not reach the reply of a
    // query that fails before it runs.
    feedback.clear();
    if (c.scenarios.handles(job)) return c.scenarios.check(c, job);
    // The instance variables of MITL quantifiers live for this query only;
    // both compilations of the formula add them.
    QueryVariables mitlVariables;
    try {
        // A checker reset by an earlier failure compiles its model first, so
        // that the formula has a compiler.
        if (!c.compiler) {
            currentJob = nullptr;
            c.prepare(ExtrapolationInfo(), true);
        }
        if (job.kind == PK_MITL && c.compiler) mitlVariables.mark(*c.compiler);
        c.compileProperty(job);
    } catch (const CannotEvaluateExpression& error) {
        // A bad run count or bound is the query's error, not the server's.
        recordDocumentError(*c.document, error);
        job.setStatus(JS_ERROR);
        return resultOf(job);
    } catch (const CompileError& error) {
        recordDocumentError(*c.document, error);
        job.setStatus(JS_ERROR);
        return resultOf(job);
    }
    ExtrapolationInfo bounds;
    job.acceptExpressions(bounds);
    checkCompiled(bounds, job);
    return resultOf(job);
}

QueryResult QueryRun::resultOf(const AbstractJob& job) const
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

void QueryRun::checkCompiled(const ExtrapolationInfo& bounds, AbstractJob& job)
{
    ModelChecker& c = checker;
    if (c.system) {
        if (c.usesFloatingPoint()) {
            if (!job.isStatisticalKind()) {
                throw SystemException(
                    "$Symbolic_property_cannot_be_checked_on_models_with_floating_point_operations");
            }
        } else if (c.document->hasUrgentClockGuards && !job.isStatisticalKind()) {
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
            recordDocumentError(*c.document, error);
            job.setStatus(JS_ERROR);
            // The trace shows how the failing state was reached.
            if (error.getStateId() != -1 && c.traceStore &&
                static_cast<size_t>(error.getStateId()) < c.traceStore->size()) {
                job.setTraces(c.traceStore->getTrace(error.getStateId()),
                              TraceRef(new NullTrace()));
            }
        } catch (const CompileError& error) {
            recordDocumentError(*c.document, error);
            job.setStatus(JS_ERROR);
        }
    } catch (...) {
        if (SymbolicState::tauClock != -1) c.cleanupAfterQuery();
        throw;
    }
    if (SymbolicState::tauClock != -1) c.cleanupAfterQuery();
}

void QueryRun::prepareFor(const ExtrapolationInfo& bounds, AbstractJob& job)
{
    ModelChecker& c = checker;
    const bool deadlock = PropertyBuilder::containsDeadlock(job.formula);
    if (deadlock) c.previousKind = -1;
    supFeedback.reset();
    feedback.clear();
    c.prepare(bounds, job.isSimpleReachabilityKind() && !deadlock);
    // No later query reuses the list of a deadlock query, nor that of a
    // search from the client's state, whose states need not be reachable
    // from the initial one: a query must not find its goals among them.
    if (deadlock || job.startState != nullptr) c.previousKind = -1;
    c.compileProperty(job);
}

void QueryRun::runAndJudge(AbstractJob& job)
{
    ModelChecker& c = checker;
    const Representation representation = c.options.representation;
    const bool approximate = c.approximateAnalysis();
    if (approximate && representation == Representation::BIT_STATE) {
        job.fail("$Cannot_use_under-approximation_for_system_with_expressions_over_clock_"
                 "differences_and_non-zero_assignments_to_clocks");
        return;
    }
    RunResult result;
    if (!c.firstSearches.answer(result)) {
        result = runOnPreparedList(c.search.get());
        if (c.firstSearches.witnessOverHulls(result))
            result = c.firstSearches.runWitnessSearchOnExactZones();
    }
    // A goal that its trace does not confirm holds only in the
    // over-approximation, and its trace is no run of the model. The bounds
    // of sup and inf are folded from every state the search keeps, hulls
    // included, which no trace confirms.
    const bool boundsOfHulls = isHullBound(job.kind);
    const bool overApproximate =
        approximate ||
        (representation == Representation::CONVEX_HULL && (!c.traceStore || boundsOfHulls)) ||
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
        outcome != Outcome::APPROXIMATE_HIT && c.traceStore) {
        job.setTraces(c.traceStore->getTrace(result.traceIndex),
                      c.traceStore->createTrace(result.traceIndex, result.loopEndIndex));
    }
    // The letter of a statistical answer follows the symbolic options too:
    // an answer that is "M" or "N" only because of them goes without its
    // witness run, as every "M" and "N" goes without a trace.
    if (job.isStatisticalKind() &&
        (outcome == Outcome::APPROXIMATE_HIT || outcome == Outcome::NO_HIT_UNDER_APPROXIMATION))
        job.setConcreteTrace(nullptr);
    judgeQuery(job, outcome, c.options, supFeedback.get(), feedback);
}

// ---- Runs ---------------------------------------------------------------------------------

RunResult QueryRun::runOnPreparedList(SymbolicSearch* on)
{
    // Whether the search let time pass with a clock stopped is a question
    // about this query's states: what the simulator, a statistical run or
    // a search over another list computed before does not count. A kept
    // list holds states that came through the delays of the searches that
    // filled it, and a goal among them is as approximate as they were; the
    // mark goes with the list, whatever way the search ends.
    const SystemRef& system = checker.system;
    if (!system) return runOn(on);
    system->stopwatchSeen = listMetStoppedClock;
    struct Keep {
        QueryRun& run;
        ~Keep()
        {
            if (run.checker.system) run.listMetStoppedClock = run.checker.system->stopwatchSeen;
        }
    } keep{*this};
    RunResult result = runOn(on);
    result.metStoppedClock = system->stopwatchSeen;
    return result;
}

RunResult QueryRun::runOn(SymbolicSearch* on)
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

RunResult QueryRun::runStatistical(RunResult (StatisticalRunner::*function)(ModelChecker&,
                                                                            AbstractJob&))
{
    StatisticalRunner* runner = InstalledStatisticalRunner::get();
    if (runner == nullptr) throw ModelFailure("Statistical queries are not available");
    return (runner->*function)(checker, *currentJob);
}
