// Supremum and infimum queries over clocks that can grow for ever: the
// clocks get the finite bounds of clock_growth.h, under which the search
// ends with the values of the exact one.
#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/extrapolation.h"
#include "model/symbolic_state.h"
#include "verifier/checker/clock_growth.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/query_run.h"

namespace {

// Whether a clock difference of the model or the condition reads the clock.
bool comparedWithOthers(System& system, const ExtrapolationInfo& condition, uint32_t clock)
{
    // A model whose invariants compute in floating point has no bounds to
    // collect; its clocks are taken as compared with others.
    if (system.hasFloatInvariant) return true;
    ExtrapolationInfo all = condition;
    system.accept(all);
    for (const dbm::clockcons_t& c : all.getDifferences())
        if (c.i == clock || c.j == clock) return true;
    return false;
}

} // namespace

bool QueryRun::growingClockBounds(ExtrapolationInfo& bounded) const
{
    const ModelChecker& c = checker;
    // The analysis follows the clocks through the model's own constants: a
    // clock set to another value than 0 or copied moves otherwise, and
    // without extrapolation no bound would hold.
    if (!boundGrowingClocksEnabled || !c.system || currentJob == nullptr ||
        c.setup.extrapolation.filter == nullptr || c.nonZeroClockResets)
        return false;
    const AbstractJob& job = *currentJob;
    ExtrapolationInfo condition;
    job.getExpression(0)->accept(condition);
    ClockGrowth growth;
    try {
        const SymbolicSearch untraced(c.setup, c.searchContext(TraceStoreRef()));
        const base::Pooled<SymbolicState> start = untraced.initialState(job);
        growth = boundGrowingClocks(c.setup.registry, *c.system, job, *start, condition,
                                    job.kind == PK_SUP);
    } catch (const ClientError&) {
        // What the model meets there (an index out of range, say) the
        // search meets too, and reports with the trace that leads to it.
        return false;
    }
    // A clock compared with another one is compared with more than the
    // constants.
    for (const ClockGrowthBound& b : growth.bounds)
        if (comparedWithOthers(*c.system, condition, b.clock)) return false;
    if (fixedGrowingClockBound > 0) {
        for (ClockGrowthBound& b : growth.bounds) b.bound = fixedGrowingClockBound;
    } else if (!growth.grows) {
        return false;
    }
    if (growth.bounds.empty()) return false;
    // The query's bounds as prepared, but for the listed clocks, which take
    // the finite ones.
    bounded.merge(condition);
    if (SymbolicState::tauClock != -1)
        bounded.updateUpperBound(static_cast<uint32_t>(SymbolicState::tauClock), dbm::VALUE_INF);
    for (const ClockGrowthBound& b : growth.bounds) {
        bounded.updateLowerBound(b.clock, b.bound);
        bounded.updateUpperBound(b.clock, b.bound);
    }
    return true;
}

RunResult QueryRun::runExtremes(SymbolicSearch& prepared)
{
    const ModelChecker& c = checker;
    AbstractJob& job = *currentJob;
    ExtrapolationInfo bounded;
    if (!growingClockBounds(bounded)) return prepared.reachability(job, supFeedback.get(), true);
    SearchContext context = c.searchContext(c.traceStore);
    context.bounds = &bounded;
    SymbolicSearch search(c.setup, context);
    if (!search.build()) throw Bug("Missing filter: reachability-filter");
    return search.reachability(job, supFeedback.get(), true);
}
