// A query from its formula to its result: check and its steps, the
// dispatch by kind, the symbolic runs with their sinks, and the verdicts
// with their result texts.
#include <algorithm>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "base/exceptions.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "modellib/system.h"
#include "pipeline/keys.h"
#include "verifier/checker/model_checker.h"
#include "verifier/filters/extrapolation_filter.h"
#include "verifier/liveness/deadlock.h"
#include "verifier/liveness/leadsto_checker.h"
#include "verifier/liveness/liveness_checker.h"

namespace {

enum Outcome { EXACT_HIT, NO_HIT, APPROXIMATE_HIT, NO_HIT_UNDER_APPROXIMATION };

// The verdict of a kind whose answer is "no" when a goal is reached (A[],
// A<>, -->, scenarios) or "yes" (E<>, E[], the statistical kinds).
JobStatus verdictOf(bool goalRefutes, Outcome outcome)
{
    switch (outcome) {
    case EXACT_HIT: return goalRefutes ? JS_NOT_SATISFIED : JS_SATISFIED;
    case NO_HIT: return goalRefutes ? JS_SATISFIED : JS_NOT_SATISFIED;
    case APPROXIMATE_HIT: return goalRefutes ? JS_MAYBE_NOT_SATISFIED : JS_MAYBE_SATISFIED;
    case NO_HIT_UNDER_APPROXIMATION:
        return goalRefutes ? JS_MAYBE_SATISFIED : JS_MAYBE_NOT_SATISFIED;
    }
    return JS_ERROR;
}

bool isHit(Outcome outcome) { return outcome == EXACT_HIT || outcome == APPROXIMATE_HIT; }

double clampProbability(double p) { return std::min(1.0, std::max(0.0, p)); }

// The text of one supremum or infimum element.
void writeExtreme(std::ostream& os, bool supremum, bool clock, const SupFeedbackEntry& entry)
{
    // No state met the condition: there is no value to give, clock or not.
    if (!entry.seen) {
        os << " ???\n";
        return;
    }
    if (supremum) {
        if (!clock) {
            os << " <= " << entry.low << "\n";
        } else if (entry.low == 0x7ffffffe) {
            os << " < inf\n";
        } else {
            os << ((entry.low & 1) != 0 ? " <= " : " < ") << (entry.low >> 1) << "\n";
        }
    } else {
        if (!clock) {
            os << " >= " << entry.high << "\n";
        } else {
            os << ((entry.high & 1) != 0 ? " >= " : " > ") << (entry.high >> 1) << "\n";
        }
    }
}

} // namespace

// ---- check and its steps ------------------------------------------------------------------

QueryResult ModelChecker::check(AbstractJob& job)
{
    // The result text of the previous query must not reach the reply of a
    // query that fails before it runs.
    feedback.clear();
    if (job.kind == PK_SCENARIO && !scenarioCopy) return checkScenario(job);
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

namespace {

// How far a run's answer can be trusted: a goal found only in an
// over-approximation, or past stopped clocks that the exact check did not
// follow, is an approximate hit; no goal found under the under-approximation
// of bit-state hashing may have missed one.
Outcome outcomeOf(bool found, bool overApproximate, bool stopped, bool bitState)
{
    if (overApproximate || stopped) {
        if (found) return APPROXIMATE_HIT;
        return !overApproximate && bitState ? NO_HIT_UNDER_APPROXIMATION : NO_HIT;
    }
    if (found) return EXACT_HIT;
    return bitState ? NO_HIT_UNDER_APPROXIMATION : NO_HIT;
}

} // namespace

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
    if (!answerUnderLowerUpperBounds(result) && !answerDeadlockQueryUnderLowerUpperBounds(result)) {
        result = runOnPreparedList();
        if (witnessOverHulls(result)) result = runWitnessSearchOnExactZones();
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
        !job.isStatisticalKind() && system && system->stopwatchSeen && job.polyhedraFilterUsed == 0;
    const Outcome outcome = outcomeOf(result.found, overApproximate, stopped,
                                      representation == Representation::BIT_STATE);
    // A trace is a run of the model only where the hit is exact. Past
    // stopped clocks the zones over-approximate what the clocks can do, so
    // the trace of a goal found there may not be a run at all (and may not
    // even be replayed): an approximate hit has no trace, whatever made it
    // approximate.
    if (result.traceIndex != -1 && !approximate && !result.unconfirmed &&
        outcome != APPROXIMATE_HIT && traceStore) {
        job.setTraces(traceStore->getTrace(result.traceIndex),
                      traceStore->createTrace(result.traceIndex, result.loopEndIndex));
    }
    // The letter of a statistical answer follows the symbolic options too:
    // an answer that is "M" or "N" only because of them goes without its
    // witness run, as every "M" and "N" goes without a trace.
    if (job.isStatisticalKind() &&
        (outcome == APPROXIMATE_HIT || outcome == NO_HIT_UNDER_APPROXIMATION))
        job.setConcreteTrace(nullptr);
    judge(job, outcome);
}

void ModelChecker::judge(AbstractJob& job, int outcomeCode)
{
    const auto outcome = static_cast<Outcome>(outcomeCode);
    const bool hit = isHit(outcome);
    std::ostringstream text;
    const double x = job.resultValue;
    switch (job.kind) {
    case PK_AG:
    case PK_AF:
    case PK_LEADSTO:
    case PK_SCENARIO: job.setStatus(verdictOf(true, outcome)); return;
    case PK_EF:
    case PK_EG:
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED: job.setStatus(verdictOf(false, outcome)); return;
    case PK_MITL:
        job.setStatus(verdictOf(false, outcome));
        if (hit) {
            text << "Pr("
                 << "MITL "
                 << ") in [" << clampProbability(x - options.epsilon) << ","
                 << clampProbability(x + options.epsilon) << "]\nwith confidence "
                 << 1 - options.alpha << ".\n";
        }
        break;
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST: {
        job.setStatus(verdictOf(false, outcome));
        const char* path = job.kind == PK_PR_BOX_TEST ? "[] ..." : "<> ...";
        if (hit) {
            text << "H0: Pr(" << path << ") >= " << x + options.deltaPlus << "\nwith confidence "
                 << 1 - options.beta << ".\n";
        } else {
            text << "H1: Pr(" << path << ") <= " << x - options.deltaMinus << "\nwith confidence "
                 << 1 - options.alpha << ".\n";
        }
        break;
    }
    case PK_PR_BOX:
    case PK_PR_DIAMOND:
        job.setStatus(verdictOf(false, outcome));
        if (hit) {
            text << "Pr(" << (job.kind == PK_PR_BOX ? "[] ..." : "<> ...") << ") in ["
                 << clampProbability(job.lowerBound) << "," << clampProbability(job.upperBound)
                 << "]\nwith confidence " << 1 - options.alpha << ".\n";
        }
        break;
    case PK_PR_COMPARE:
        job.setStatus(verdictOf(false, outcome));
        if (hit) {
            text << "Pr(..)/Pr(..) >= " << options.u1;
        } else {
            text << "Pr(..)/Pr(..) <= " << options.u0;
        }
        text << " with confidence " << 1 - options.alpha << ".\n";
        break;
    case PK_EXPECTATION:
        job.setStatus(verdictOf(false, outcome));
        if (hit) text << (job.maximise != 0 ? "E(max) = " : "E(min) = ") << x << "\n";
        break;
    case PK_SUP:
    case PK_INF: {
        job.setStatus(verdictOf(false, outcome));
        const bool supremum = job.kind == PK_SUP;
        text << (supremum ? "sup{" : "inf{") << job.getSourceExpression(0).toString() << "}:\n";
        for (size_t i = 1; i < job.getExpressionCount(); ++i) {
            const VORN::expression_t source = job.getSourceExpression(i);
            text << source.toString();
            const bool clock = source.getType().is(VORN::nodekind_t::CLOCK);
            writeExtreme(text, supremum, clock, supFeedback[i - 1]);
        }
        feedback = text.str();
        return;
    }
    case PK_AG_STAR:
    case PK_EF_STAR: throw Bug("Unsupported property type.");
    }
    feedback += text.str();
}

// ---- The first search under lower and upper bounds ----------------------------------------

bool ModelChecker::lowerUpperFirstApplies() const
{
    if (!lowerUpperFirstEnabled || !extrapolation.kindAloneAsksMaximalBounds ||
        currentJob == nullptr || !system)
        return false;
    if (!isLiveness(currentJob->kind)) return false;
    // Only where "no witness" under the over-approximation is exact and the
    // search as configured would be exact too: no difference constraints,
    // exact state storage (bit-state hashing misses witnesses, convex hulls
    // report some that are none), no stopped clocks, no clock copied or set
    // to another value than 0 (the bounds of the copy are not the lower and
    // upper bounds of either clock), and no cost, which only an optimal
    // trace asks for and which a search without traces cannot give.
    return options.extrapolation == Extrapolation::AUTOMATIC && !hasDifferenceConstraints &&
           (options.representation == Representation::DBM ||
            options.representation == Representation::COMPACT_DBM) &&
           !system->usesStopwatches && !nonZeroClockResets && costFunction == nullptr &&
           pruningFunction == nullptr;
}

namespace {

int32_t boundIn(const ExtrapolationInfo::BoundMap& bounds, uint32_t clock)
{
    const auto it = bounds.find(clock);
    return it == bounds.end() ? ExtrapolationInfo::NO_BOUND
                              : std::max(it->second, ExtrapolationInfo::NO_BOUND);
}

// Whether some location compares some clock with a lower bound other than
// its upper bound, the query's bounds counted in every location. Where none
// does, the lower/upper extrapolation is the maximal-bound one, and a first
// search under it would only repeat the search as configured.
bool lowerAndUpperBoundsDiffer(System& system, const ExtrapolationInfo& query)
{
    const uint32_t clocks = static_cast<uint32_t>(system.clocks.size());
    for (size_t i = 0; i < system.locations.totalSize(); ++i) {
        const Location* location = system.locations.get(i);
        if (location == nullptr) continue;
        ExtrapolationInfo merged;
        merged.merge(query);
        merged.merge(location->clockBounds);
        for (uint32_t c = 1; c < clocks; ++c) {
            if (boundIn(merged.getLowerBounds(), c) != boundIn(merged.getUpperBounds(), c))
                return true;
        }
    }
    return false;
}

} // namespace

bool ModelChecker::answerUnderLowerUpperBounds(RunResult& answer)
{
    if (!lowerUpperFirstApplies() || !lowerAndUpperBoundsDiffer(*system, extrapolationInfo))
        return false;
    // The first search has a space of its own: its outer pipeline is made
    // for it and dropped after it, so that neither the search as configured
    // nor a later query reuses what it stored. It records no trace, since
    // only a search without a witness is kept, and needs none.
    struct Restore {
        ModelChecker& checker;
        std::unique_ptr<pipeline::Connectable> pipeline;
        TraceStoreRef traceStore;
        ExtrapolationChoice extrapolation;
        ~Restore()
        {
            checker.pipeline = std::move(pipeline);
            checker.traceStore = std::move(traceStore);
            checker.extrapolation = extrapolation;
        }
    } restore{*this, std::move(pipeline), std::move(traceStore), extrapolation};
    extrapolation = extrapolation.underLowerAndUpperBounds();
    ++lowerUpperSearches;
    // Its answer, when it gives one, is read from its own delays alone.
    system->stopwatchSeen = false;
    RunResult first;
    try {
        // The leads-to checker hands the outer search its parameters.
        if (currentJob->kind == PK_LEADSTO)
            pipeline.reset(filterConfiguration.create(filter_names::REACHABILITY));
        first = run();
    } catch (const std::exception&) {
        // The over-approximation may take transitions that no run of the
        // model takes and fail on them; what the query meets is for the
        // search as configured to find.
        return false;
    }
    if (first.found) return false;
    ++lowerUpperAnswers;
    answer = first;
    return true;
}

// ---- The first search of a deadlock query under lower and upper bounds --------------------

namespace {

// The goal of the first search of a deadlock query, evaluated on the zone
// closed under delay within the invariants of its locations, as the zones of
// the search as configured are. The lower/upper extrapolation drops an
// upper bound that no lower-bound guard can tell apart, the bound of an
// invariant included: the zone of a process just entered into a location
// with the invariant x <= 3 and no guard x > c comes out as x >= 0. Beyond
// the invariant nothing can be taken and no time may pass, so the deadlock
// predicate would find every such valuation deadlocked, in the first states
// already. The widened zone, and a hull of such zones, still holds every
// valuation a run reaches, within the invariants and after any delay they
// allow; on a zone closed under delay the predicate answers for each
// valuation alone, so a search that finds it nowhere has found that no run
// reaches it.
class WithinInvariants : public Expression {
public:
    WithinInvariants(ExpressionRef goal, System* system) : goal(std::move(goal)), system(system)
    {
        trivial = false;
        convex = this->goal->convex;
        usesClocks = true;
        reads = this->goal->reads;
        position = this->goal->position;
    }

    void accept(ExpressionVisitor& visitor) override { goal->accept(visitor); }
    ExpressionRef negate() override
    {
        return ExpressionRef(new WithinInvariants(goal->negate(), system));
    }
    int32_t evaluate(PublicState* state) override
    {
        if (SymbolicState* symbolic = state->getSymbolicState(); symbolic != nullptr) {
            if (!symbolic->hasUrgentOrCommittedMasked(nullptr) &&
                !symbolic->hasEnabledUrgentSync(-1, nullptr))
                symbolic->delay();
            if (!system->checkInvariants(state, nullptr, nullptr)) return 0;
        }
        return goal->evaluate(state);
    }

private:
    ExpressionRef goal;
    System* system;
};

// The lower/upper extrapolation of the first search, with the zone cut back
// to the invariants of its locations: what the widening added beyond them
// no run reaches, and zones that keep to them cover each other more often.
class WithinInvariantsExtrapolationFilter : public LULocalExtrapolationFilter {
public:
    static pipeline::Connectable* create(const FilterConfiguration*)
    {
        return new WithinInvariantsExtrapolationFilter();
    }
    void setProperty(const char* key, const void* value) override
    {
        LULocalExtrapolationFilter::setProperty(key, value);
        if (key == pipeline::keys::SYSTEM) system = static_cast<System*>(const_cast<void*>(value));
    }
    bool put(Successor* successor) override
    {
        SymbolicState* state = successor->state.get();
        extrapolate(*state, state->federation);
        if (!system->checkInvariants(state, nullptr, nullptr)) return false;
        return sink->put(successor);
    }

private:
    System* system = nullptr;
};

// Whether every deadlock predicate in the goal is evaluated on the whole
// zone of a state, the case the argument above is made for. One after a
// clock condition (x < 2 && deadlock) is judged on the part left closed
// under delay (DelayClosedDeadlock) and its goal goes to the search as
// configured.
bool deadlockSeesWholeZones(Expression* e, bool cut)
{
    if (e == nullptr || !containsDeadlock(e)) return true;
    const std::type_info& type = typeid(*e);
    if (type == typeid(DeadlockExpr) || type == typeid(NotDeadlockExpr)) return !cut;
    if (type == typeid(AndExpr)) {
        const auto* both = static_cast<const AndExpr*>(e);
        return deadlockSeesWholeZones(both->getLeft(), cut) &&
               deadlockSeesWholeZones(both->getRight(), cut || !both->getLeft()->trivial);
    }
    if (type == typeid(OrExpr)) {
        const auto* either = static_cast<const OrExpr*>(e);
        return deadlockSeesWholeZones(either->getLeft(), cut) &&
               deadlockSeesWholeZones(either->getRight(), cut);
    }
    return false;
}

} // namespace

bool ModelChecker::deadlockFirstApplies() const
{
    if (!lowerUpperFirstEnabled || !extrapolation.deadlockAloneAsksMaximalBounds ||
        currentJob == nullptr || !system)
        return false;
    // The conditions of the liveness first search: no difference
    // constraints, exact state storage, no stopped clocks, no clock set to
    // another value than 0, no cost.
    if (options.extrapolation != Extrapolation::AUTOMATIC || hasDifferenceConstraints ||
        (options.representation != Representation::DBM &&
         options.representation != Representation::COMPACT_DBM) ||
        system->usesStopwatches || nonZeroClockResets || costFunction != nullptr ||
        pruningFunction != nullptr)
        return false;
    return deadlockSeesWholeZones(currentJob->getExpression(0).get(), false);
}

bool ModelChecker::answerDeadlockQueryUnderLowerUpperBounds(RunResult& answer)
{
    // Even where lower and upper bounds are the same, the hulls alone make
    // the first search much the smaller.
    if (!deadlockFirstApplies()) return false;
    // As for liveness, the first search has a pipeline of its own, dropped
    // after it. The registry gives it, for this search only, the lower/upper
    // extrapolation kept within the invariants and the convex-hull list: one
    // zone per discrete part, which holds every valuation a run reaches
    // there, and in which a goal the hulls alone make up is told from a real
    // one by replaying its trace exactly.
    struct Restore {
        ModelChecker& checker;
        std::unique_ptr<pipeline::Connectable> pipeline;
        TraceStoreRef traceStore;
        ExtrapolationChoice extrapolation;
        FilterFactory extrapolationFactory;
        FilterFactory listFactory;
        ~Restore()
        {
            checker.pipeline = std::move(pipeline);
            checker.traceStore = std::move(traceStore);
            checker.extrapolation = extrapolation;
            checker.filterConfiguration.setFactory(filter_names::EXTRAPOLATION,
                                                   extrapolationFactory);
            checker.filterConfiguration.setFactory(filter_names::PASSED_WAITING_LIST, listFactory);
        }
    } restore{*this,
              std::move(pipeline),
              std::move(traceStore),
              extrapolation,
              filterConfiguration.getFactory(filter_names::EXTRAPOLATION),
              filterConfiguration.getFactory(filter_names::PASSED_WAITING_LIST)};
    extrapolation = extrapolation.underLowerAndUpperBounds();
    extrapolation.kind = Extrapolation::LOWER_UPPER;
    extrapolation.filter = filter_names::LU_LOCAL_EXTRAPOLATION;
    filterConfiguration.setFactory(filter_names::EXTRAPOLATION,
                                   WithinInvariantsExtrapolationFilter::create);
    filterConfiguration.setFactory(filter_names::PASSED_WAITING_LIST, createHullPassedWaitingList);
    // Without a trace asked for, a goal whose trace replays exactly is a
    // real one and answers the query as the search as configured would,
    // and a spurious one keeps the hulls of its way apart and the search
    // starts over. With a trace, the trace must be the one of the search as
    // configured: any goal ends the first search. The replay starts from
    // the initial state, so a query from a given state never replays, and
    // follows the transitions as the trace holds them, which under the
    // symmetry reduction are those of other processes than the run's.
    const bool confirm = options.traceKind == TraceKind::NONE &&
                         currentJob->startState == nullptr &&
                         filterConfiguration.getFactory(filter_names::SYMMETRY) == nullptr;
    if (confirm) traceStore = new MemoryTraceStore();
    ++deadlockFirstSearches;
    system->stopwatchSeen = false;
    RunResult first;
    try {
        pipeline.reset(filterConfiguration.create(filter_names::REACHABILITY));
        if (!pipeline) return false;
        configurePipeline(*pipeline);
        if (confirm) pipeline->setProperty(pipeline::keys::CHECKTRACE, nullptr);
        ExpressionRef goal(new WithinInvariants(currentJob->getExpression(0), system.get()));
        first = runReachability(false, goal.get());
    } catch (const std::exception&) {
        // What the widened zones meet, the search as configured meets or
        // not by itself.
        return false;
    }
    if (first.found && (!confirm || first.unconfirmed)) return false;
    ++deadlockFirstAnswers;
    answer = RunResult();
    answer.found = first.found;
    return true;
}

// ---- Liveness witnesses over convex hulls ---------------------------------------------------

bool ModelChecker::witnessOverHulls(const RunResult& result) const
{
    if (!result.found || currentJob == nullptr || !system || !traceStore) return false;
    const PropertyKind kind = currentJob->kind;
    // A scenario is checked as a leads-to.
    if (!isLiveness(kind) && kind != PK_SCENARIO) return false;
    // Without a trace the witness is answered as approximate anyway, and so
    // it is where the analysis or stopped clocks make it approximate: an
    // exact search would not change the answer.
    return options.representation == Representation::CONVEX_HULL && !approximateAnalysis() &&
           !system->stopwatchSeen;
}

RunResult ModelChecker::runWitnessSearchOnExactZones()
{
    // A witness over hulls need not be one of the model: the outer search
    // of a leads-to hands on the hull of a discrete part's zones (of the two
    // zones a priority leaves of a zone, say), the liveness search goes on
    // from the hull of a zone and a passed one, and a cycle, deadlock or
    // endless delay of the hull may hold in no zone it was made of. Its
    // trace then either does not replay or replays to states that are no
    // witness. Replaying it cannot tell which (a cycle or an endless delay
    // is a property of the zones, not of the steps), so the witness is
    // looked for on exact zones, whose verdict and trace are exact; that no
    // witness is found over the hulls stays the exact answer it is. The
    // search has a pipeline and lists of its own, dropped after it.
    struct Restore {
        ModelChecker& checker;
        std::unique_ptr<pipeline::Connectable> pipeline;
        FilterFactory waitingListFactory;
        FilterFactory passedListFactory;
        ~Restore()
        {
            checker.pipeline = std::move(pipeline);
            checker.filterConfiguration.setFactory(filter_names::PASSED_WAITING_LIST,
                                                   waitingListFactory);
            checker.filterConfiguration.setFactory(filter_names::PASSED_LIST, passedListFactory);
        }
    } restore{*this, std::move(pipeline),
              filterConfiguration.getFactory(filter_names::PASSED_WAITING_LIST),
              filterConfiguration.getFactory(filter_names::PASSED_LIST)};
    filterConfiguration.setFactory(filter_names::PASSED_WAITING_LIST, createExactPassedWaitingList);
    filterConfiguration.setFactory(filter_names::PASSED_LIST, createExactPassedList);
    // The leads-to checker hands the outer search its parameters.
    const int32_t kind = currentJob->kind;
    if (kind == PK_LEADSTO || kind == PK_SCENARIO)
        pipeline.reset(filterConfiguration.create(filter_names::REACHABILITY));
    return runOnPreparedList();
}

// ---- Runs ---------------------------------------------------------------------------------

RunResult ModelChecker::runOnPreparedList()
{
    // Whether the search let time pass with a clock stopped is a question
    // about this query's states: what the simulator, a statistical run or
    // a search over another list computed before does not count. A kept
    // list holds states that came through the delays of the searches that
    // filled it, and a goal among them is as approximate as they were; the
    // mark goes with the list, whatever way the search ends.
    if (!system) return run();
    system->stopwatchSeen = listMetStoppedClock;
    struct Keep {
        ModelChecker& checker;
        ~Keep()
        {
            if (checker.system) checker.listMetStoppedClock = checker.system->stopwatchSeen;
        }
    } keep{*this};
    return run();
}

RunResult ModelChecker::run()
{
    if (currentJob == nullptr) throw Bug("No query to run");
    switch (currentJob->kind) {
    case PK_AG:
    case PK_EF: return runReachability(false);
    case PK_SUP:
    case PK_INF: return runReachability(true);
    case PK_EG:
    case PK_AF: return runLiveness();
    case PK_LEADSTO:
    case PK_SCENARIO: return runLeadsTo();
    case PK_PR_BOX_TEST:
    case PK_PR_DIAMOND_TEST:
    case PK_PR_BOX:
    case PK_PR_DIAMOND: return runProbability();
    case PK_PR_COMPARE: return runProbabilityComparison();
    case PK_EXPECTATION: return runExpectation();
    case PK_SIMULATE:
    case PK_SIMULATE_FILTERED: return runSimulation();
    case PK_MITL: return runMitl();
    case PK_AG_STAR:
    case PK_EF_STAR: break;
    }
    throw Bug("Unsupported property type.");
}

base::Pooled<SymbolicState> ModelChecker::initialState(AbstractJob& job)
{
    base::Pooled<SymbolicState> state;
    if (job.startState != nullptr) {
        // A query from a given state starts from the whole of it. The client
        // knows only the model's clocks: a "#tau" this query added measures
        // the time from this state on, so it starts at 0 here.
        state.reset(job.startState->clone());
        const uint32_t dim = static_cast<uint32_t>(system->clocks.size());
        const int32_t tau = SymbolicState::tauClock;
        if (tau >= 0 && state->federation.getDimension() + 1 == dim &&
            static_cast<uint32_t>(tau) + 1 == dim) {
            std::vector<int32_t> table(dim);
            for (uint32_t c = 0; c < dim; ++c) table[c] = static_cast<int32_t>(c);
            table[static_cast<uint32_t>(tau)] = -1;
            state->federation.resizeWithTable(table.data(), dim);
            state->federation.resetClock(static_cast<uint32_t>(tau), 0);
        }
    } else {
        state.reset(system->getInitialState());
    }
    state->stateId = traceStore ? traceStore->add(nullptr, -1) : -1;
    return state;
}

RunResult ModelChecker::runReachability(bool supMode, Expression* goalGiven)
{
    AbstractJob& job = *currentJob;
    std::unique_ptr<StopSink> sink;
    switch (options.traceKind) {
    case TraceKind::NONE:
    case TraceKind::SOME: sink.reset(new StopSink(pipeline.get(), costFunction)); break;
    case TraceKind::OPTIMAL: sink.reset(new MinCostSink(pipeline.get(), costFunction)); break;
    default: throw Bug("Cannot handle the requested trace type.");
    }
    auto* root = dynamic_cast<pipeline::Filter<Successor, Successor>*>(pipeline.get());
    if (root == nullptr) throw Bug("Missing filter: reachability-filter");

    using namespace pipeline::keys;
    if (job.statisticsCollector) root->setProperty(STATISTICS, job.statisticsCollector.get());
    root->setSink(sink.get());
    root->setProperty(JOB, jobValue(&job));
    root->setProperty(SUP_FEEDBACK, supFeedback.get());
    ExpressionRef goal = goalGiven != nullptr ? ExpressionRef(goalGiven) : job.getExpression(0);
    root->setProperty(EXPRESSION, goal.get());
    bool dbmOkPolyhedraNot = false;
    root->setProperty(DBM_OK_POL_NOK, &dbmOkPolyhedraNot);
    // Goals of the convex-hull search are checked on their traces, which
    // the replay follows without extrapolation. An approximate analysis
    // reports no trace and answers "maybe" for any goal, and its own goals
    // may hold only through its extrapolation, which no refinement of the
    // hulls removes: nothing is gained by checking them.
    bool unconfirmed = false;
    root->setProperty(UNCONFIRMED_GOAL, &unconfirmed);
    if (options.traceKind != TraceKind::NONE &&
        options.representation == Representation::CONVEX_HULL && !approximateAnalysis())
        root->setProperty(CHECKTRACE, nullptr);

    // The sink goes before the pipeline does: the pipeline lets go of it
    // last, after its cleanup, whatever way the search ends.
    struct Unlink {
        pipeline::Filter<Successor, Successor>* root;
        ~Unlink() { root->setSink(nullptr); }
    } unlink{root};
    root->init();
    {
        pipeline::CleanupGuard<pipeline::Filter<Successor, Successor>> cleanup(*root);
        {
            // A state the search did not take goes back to its pool before
            // the cleanup.
            Successor initial{initialState(job), EMPTY_TRANSITION, {}};
            root->put(&initial);
        }
        cleanup.finish();
    }

    RunResult result;
    if (sink->getHeldState() != nullptr) {
        result.found = true;
        result.unconfirmed = unconfirmed;
        result.traceIndex = sink->getHeldState()->stateId;
    } else if (dbmOkPolyhedraNot) {
        job.setPolyhedraFilterUsed(0);
        result.found = true;
    } else {
        result.found = supMode;
    }
    return result;
}

RunResult
ModelChecker::runWitnessSearch(pipeline::CompoundFilter<Successor, std::pair<int, int>>& search,
                               bool withExpression)
{
    AbstractJob& job = *currentJob;
    TraceStopSink sink(&search);
    using namespace pipeline::keys;
    if (job.statisticsCollector) search.setProperty(STATISTICS, job.statisticsCollector.get());
    configurePipeline(search);
    if (extrapolation.clipsWitnessEnds) {
        static const bool yes = true;
        search.setProperty(CLIP_ENDS, &yes);
    }
    search.setSink(&sink);
    search.setProperty(JOB, jobValue(&job));
    ExpressionRef predicate = job.getExpression(0);
    if (withExpression) search.setProperty(EXPRESSION, predicate.get());
    {
        pipeline::CleanupGuard<pipeline::CompoundFilter<Successor, std::pair<int, int>>> cleanup(
            search);
        search.init();
        {
            Successor initial{initialState(job), EMPTY_TRANSITION, {}};
            search.put(&initial);
        }
        cleanup.finish();
    }
    RunResult result;
    result.found = sink.found;
    result.traceIndex = sink.pair.first;
    result.loopEndIndex = sink.pair.second;
    return result;
}

RunResult ModelChecker::runLiveness()
{
    std::unique_ptr<LivenessChecker> checker(LivenessChecker::create(&filterConfiguration));
    return runWitnessSearch(*checker, true);
}

RunResult ModelChecker::runLeadsTo()
{
    auto* outer = dynamic_cast<pipeline::Filter<Successor, Successor>*>(pipeline.get());
    if (outer == nullptr) throw Bug("Missing filter: reachability-filter");
    std::unique_ptr<LeadsToChecker> checker(LeadsToChecker::create(outer, &filterConfiguration));
    return runWitnessSearch(*checker, false);
}

RunResult ModelChecker::runStatistical(RunResult (StatisticalRunner::*function)(ModelChecker&,
                                                                                AbstractJob&))
{
    StatisticalRunner* runner = getStatisticalRunner();
    if (runner == nullptr) throw ModelFailure("Statistical queries are not available");
    return (runner->*function)(*this, *currentJob);
}

RunResult ModelChecker::runProbability()
{
    return runStatistical(&StatisticalRunner::runProbability);
}

RunResult ModelChecker::runProbabilityComparison()
{
    return runStatistical(&StatisticalRunner::runProbabilityComparison);
}

RunResult ModelChecker::runExpectation()
{
    return runStatistical(&StatisticalRunner::runExpectation);
}

RunResult ModelChecker::runSimulation()
{
    return runStatistical(&StatisticalRunner::runSimulation);
}

RunResult ModelChecker::runMitl() { return runStatistical(&StatisticalRunner::runMitl); }
