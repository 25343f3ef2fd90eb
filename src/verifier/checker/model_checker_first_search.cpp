// The first searches under other settings than the query's own (see
// first_searches.h).
#include <algorithm>
#include <typeinfo>

#include "base/exceptions.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "verifier/checker/first_searches.h"
#include "verifier/checker/model_checker.h"
#include "verifier/liveness/deadlock.h"

// ---- The first search under lower and upper bounds ----------------------------------------

bool FirstSearches::answer(RunResult& result)
{
    return answerUnderLowerUpperBounds(result) || answerDeadlockQuery(result);
}

const AbstractJob* FirstSearches::candidate(bool asked) const
{
    if (!enabled || !asked || !checker.system) return nullptr;
    return checker.queryRun.job();
}

bool FirstSearches::lowerUpperApplies() const
{
    const AbstractJob* job = candidate(checker.setup.extrapolation.kindAloneAsksMaximalBounds);
    return job != nullptr && isLiveness(job->kind) && isExact();
}

bool FirstSearches::isExact() const
{
    // Only where "no witness" under the over-approximation is exact and the
    // search as configured would be exact too: no difference constraints,
    // exact state storage (bit-state hashing misses witnesses, convex hulls
    // report some that are none), no stopped clocks, no clock copied or set
    // to another value than 0 (the bounds of the copy are not the lower and
    // upper bounds of either clock), and no cost, which only an optimal
    // trace asks for and which a search without traces cannot give.
    const ModelChecker& c = checker;
    const OptionRecord& options = c.options;
    return options.extrapolation == Extrapolation::AUTOMATIC && !c.hasDifferenceConstraints &&
           (options.representation == Representation::DBM ||
            options.representation == Representation::COMPACT_DBM) &&
           !c.system->usesStopwatches && !c.nonZeroClockResets && c.costFunction == nullptr &&
           c.pruningFunction == nullptr;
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

bool FirstSearches::answerUnderLowerUpperBounds(RunResult& answer)
{
    ModelChecker& c = checker;
    if (!lowerUpperApplies() || !lowerAndUpperBoundsDiffer(*c.system, c.extrapolationInfo))
        return false;
    // The first search has a space of its own: its outer pipeline is made
    // for it and dropped after it, so that neither the search as configured
    // nor a later query reuses what it stored. It records no trace, since
    // only a search without a witness is kept, and needs none.
    const SearchSetup firstSetup = c.setup.underLowerAndUpperBounds();
    ++lowerUpperSearches;
    RunResult first;
    try {
        SymbolicSearch firstSearch(firstSetup, c.searchContext(TraceStoreRef()));
        // The leads-to checker hands the outer search its parameters.
        if (c.queryRun.job()->kind == PK_LEADSTO) firstSearch.buildOuter();
        first = c.queryRun.runOn(&firstSearch);
    } catch (const ClientError&) {
        // The over-approximation may take transitions that no run of the
        // model takes and fail on them (an index out of range, a division
        // by zero); what the query meets is for the search as configured to
        // find. A fault of the program is no such failure and leaves.
        return false;
    }
    if (first.found) return false;
    ++lowerUpperAnswers;
    answer = first;
    return true;
}

// ---- The first search of a deadlock query under lower and upper bounds --------------------

namespace {

// Whether every deadlock predicate in the goal is evaluated on the whole
// zone of a state, the case WithinInvariants (deadlock.h) is made for. One after a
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

bool FirstSearches::deadlockApplies() const
{
    const AbstractJob* job = candidate(checker.setup.extrapolation.deadlockAloneAsksMaximalBounds);
    return job != nullptr && isExact() &&
           deadlockSeesWholeZones(job->getExpression(0).get(), false);
}

bool FirstSearches::answerDeadlockQuery(RunResult& answer)
{
    // Even where lower and upper bounds are the same, the hulls alone make
    // the first search much the smaller.
    if (!deadlockApplies()) return false;
    ModelChecker& c = checker;
    AbstractJob& job = *c.queryRun.job();
    // As for liveness, the first search has a pipeline of its own, dropped
    // after it, built from a setup of its own: the lower/upper extrapolation
    // kept within the invariants and the convex-hull list, one zone per
    // discrete part, which holds every valuation a run reaches there, and in
    // which a goal the hulls alone make up is told from a real one by
    // replaying its trace exactly.
    const SearchSetup firstSetup = c.setup.overHullsWithinInvariants();
    // Without a trace asked for, a goal whose trace replays exactly is a
    // real one and answers the query as the search as configured would,
    // and a spurious one keeps the hulls of its way apart and the search
    // starts over. With a trace, the trace must be the one of the search as
    // configured: any goal ends the first search. The replay starts from
    // the initial state, so a query from a given state never replays, and
    // follows the transitions as the trace holds them, which under the
    // symmetry reduction are those of other processes than the run's.
    const bool confirm = c.options.traceKind == TraceKind::NONE && job.startState == nullptr &&
                         c.setup.registry.getFactory(filter_names::SYMMETRY) == nullptr;
    ++deadlockSearches;
    RunResult first;
    try {
        TraceStoreRef store;
        if (confirm) store = new MemoryTraceStore();
        SymbolicSearch firstSearch(firstSetup, c.searchContext(store));
        if (!firstSearch.build()) return false;
        if (confirm) firstSearch.getPipeline()->setProperty(pipeline::keys::CHECKTRACE());
        ExpressionRef goal(new WithinInvariants(job.getExpression(0), c.system.get()));
        first = firstSearch.reachability(job, c.queryRun.getSupFeedback(), false, goal.get());
    } catch (const ClientError&) {
        // What the model meets in the widened zones, the search as
        // configured meets or not by itself; a fault of the program leaves.
        return false;
    }
    if (first.found && (!confirm || first.unconfirmed)) return false;
    ++deadlockAnswers;
    answer = RunResult();
    answer.found = first.found;
    return true;
}

// ---- Liveness witnesses over convex hulls ---------------------------------------------------

bool FirstSearches::witnessOverHulls(const RunResult& result) const
{
    const ModelChecker& c = checker;
    const AbstractJob* job = c.queryRun.job();
    if (!result.found || job == nullptr || !c.system || !c.traceStore) return false;
    const PropertyKind kind = job->kind;
    // A scenario is checked as a leads-to.
    if (!isLiveness(kind) && kind != PK_SCENARIO) return false;
    // Without a trace the witness is answered as approximate anyway, and so
    // it is where the analysis or stopped clocks make it approximate: an
    // exact search would not change the answer.
    return c.options.representation == Representation::CONVEX_HULL && !c.approximateAnalysis() &&
           !result.metStoppedClock;
}

RunResult FirstSearches::runWitnessSearchOnExactZones()
{
    ModelChecker& c = checker;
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
    const SearchSetup exactSetup = c.setup.onExactZones();
    SymbolicSearch exactSearch(exactSetup, c.searchContext(c.traceStore));
    // The leads-to checker hands the outer search its parameters.
    const int32_t kind = c.queryRun.job()->kind;
    if (kind == PK_LEADSTO || kind == PK_SCENARIO) exactSearch.buildOuter();
    return c.queryRun.runOnPreparedList(&exactSearch);
}
