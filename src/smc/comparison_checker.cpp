/*
 * Decides whether one path probability is at least another by simulating pairs of runs until
 * sequential tests settle. put builds the thresholds and both sides from the job, then alternates
 * runSide for the first and second side and feeds each pair of outcomes to every ComparisonPoint
 * still open. The sides share the inherited delay step, query and flags, so runSide sets bound,
 * clock and predicate anew before each run. The verdict, and the curve of a parametric comparison,
 * are formed only once no point is open.
 */
#include "smc/comparison_checker.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "verifier/core/keys.h"
#include "smc/delay_step.h"
#include "smc/expectation_checker.h"
#include "smc/probability_rules.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

// With the defaults 0.01, 0.01, 0.001, 0.001, 0.9 and 1.1: p0 = 0.99, p1 = 0.98, S is about
// -0.0102, F about 0.693, A and B about -6.91 and 6.91, c about 0.499, and the ratio limits start
// at about -34.4 and 34.4.
ComparisonConstants ComparisonConstants::make(double deltaMinus, double deltaPlus, double alpha,
                                              double beta, double u0, double u1)
{
    const double p0 = 1 - deltaPlus;
    const double p1 = p0 - deltaMinus;
    // Written as negated comparisons so that a NaN is refused too.
    if (!(p0 > 0 && p0 < 1)) throw ModelFailure("Invalid theta+delta = %g", p0);
    if (!(p1 > 0 && p1 < 1)) throw ModelFailure("Invalid theta-delta = %g", p1);
    if (!(u0 > 0)) throw ModelFailure("u0 must be > 0");
    if (!(u1 > 0)) throw ModelFailure("u1 must be > 0");
    // The strict order keeps d below positive, so the divisions by it are defined, and puts c
    // strictly between 0 and 1.
    if (!(u0 < u1)) throw ModelFailure("u0 and u1 must respect u0 < u1");
    ComparisonConstants k;
    k.S = std::log(p1 / p0);
    k.F = std::log((1 - p1) / (1 - p0));
    k.A = std::log(beta / (1 - alpha));
    k.B = std::log((1 - beta) / alpha);
    const double d = std::log(u1) - std::log(u0);
    k.c = std::log((1 + u1) / (1 + u0)) / d;
    k.lowerStart = k.A / d;
    k.upperStart = k.B / d;
    // Both tests must be able to end: the concordance test on every pair,
    // the ratio test on the discordant ones, where a first win moves its
    // ratio by ln(u1 (1 + u0) / (u0 (1 + u1))) = d (1 - c) and a second win
    // by -d c.
    if (!waldTestWithinPlan(k.S, k.F, k.A, k.B)) {
        throw ModelFailure("The parameters delta, alpha and beta give no valid number of runs");
    }
    if (!waldTestWithinPlan(d * (1 - k.c), -d * k.c, k.A, k.B)) {
        throw ModelFailure("The parameters u0, u1, alpha and beta give no valid number of runs");
    }
    return k;
}

bool ComparisonPoint::add(const ComparisonConstants& k, bool first, bool second) noexcept
{
    const bool same = first == second;
    if (same) {
        ++concordant;
    } else {
        ++discordant;
    }
    // Different freezes llr, so the point can no longer become Indistinguishable, but it is not a
    // final decision: pairs are still needed until the ratio test ends. That test may also end
    // first, straight from Undecided.
    if (decision == Undecided) {
        llr += same ? k.S : k.F;
        if (llr <= k.A) {
            decision = Indistinguishable;
            return false;
        }
        if (llr >= k.B) decision = Different;
    }
    if (same) return true;
    if (first) ++firstWins;
    lowerLimit += k.c;
    upperLimit += k.c;
    const double wins = static_cast<double>(firstWins);
    if (lowerLimit >= wins) {
        decision = Smaller;
    } else if (wins >= upperLimit) {
        decision = Greater;
    }
    return !decided();
}

// A width of 10 on a bound of 100 gives 11 points, the last at 110; without a width, a count of 50
// gives points from 2 to 100.
ComparisonAxis ComparisonAxis::make(double bound, double bucketWidth, int32_t bucketCount)
{
    ComparisonAxis axis;
    double count;
    if (bucketWidth > 0) {
        axis.spacing = bucketWidth;
        // In double: a tiny width would overflow an integer count.
        count = std::floor(bound / bucketWidth) + 1;
    } else {
        // A negative count gives no valid spacing; it is taken as none.
        count = bucketCount > 0 ? static_cast<double>(bucketCount) : 200.0;
        axis.spacing = bound / count;
    }
    // The negated test also catches a NaN, which must not reach the integer conversion below.
    if (!(count <= maxPoints)) {
        count = maxPoints;
        axis.spacing = bound / count;
    }
    axis.count = static_cast<uint64_t>(count);
    return axis;
}

ProbaCompareChecker* ProbaCompareChecker::create(FilterConfiguration*)
{
    return new ProbaCompareChecker();
}

ProbaCompareChecker::ProbaCompareChecker() : StatisticalChecker(new ConcreteQuery(), true)
{
    query = static_cast<ConcreteQuery*>(finalSink);
    query->setFlags(&runOver, &satisfied);
}

ProbaCompareChecker::ProbaCompareChecker(pipeline::Sink<ConcreteState>* steps)
    : StatisticalChecker(new ConcreteQuery(), steps)
{
    query = static_cast<ConcreteQuery*>(finalSink);
    query->setFlags(&runOver, &satisfied);
}

void ProbaCompareChecker::setProperty(const pipeline::Property& property)
{
    // The chain stops at the first key that matches, so one property sets at most one field.
    property.take(keys::DELTAMINUS, deltaMinus) || property.take(keys::DELTAPLUS, deltaPlus) ||
        property.take(keys::ALPHA, alpha) || property.take(keys::BETA, beta) ||
        property.take(keys::RATIO_U0, u0) || property.take(keys::RATIO_U1, u1) ||
        property.take(keys::CMPPARAM, cmpParam);
    // The job is only stored: the bounds of both sides are read by put.
    StatisticalChecker::setProperty(property);
}

// Simulates one run on a copy of the initial state, which stays unchanged for the next run. On
// false, outcome and reached are not set and must not be read.
bool ProbaCompareChecker::runSide(ConcreteState& initial, const Side& side, bool& outcome,
                                  double& reached)
{
    clock = side.boundKind == RunBound::CLOCK ? side.clock : ExpressionRef();
    clockBounded = side.boundKind != RunBound::STEPS;
    bound = side.boundValue;
    // The delay step gets the clock but no bound value: its stuck-run rule
    // stays off for comparisons.
    query->setProperty(keys::EXPRESSION(side.predicate.get()));
    if (delay != nullptr) {
        delay->setBound(clockBounded ? clock : ExpressionRef(), 0);
        delay->setStepBounded(!clockBounded);
        delay->setProperty(keys::EXPRESSION(side.predicate.get()));
    }

    // The record serves only to show the client a run that failed.
    // Every run starts with no instance running: the initial state lists
    // every instance compiled so far as running.
    ConcreteState s(initial);
    s.resetDynamicProcesses();
    std::unique_ptr<ConcreteRun> record;
    if (traceKind != 0) record = std::make_unique<ConcreteRun>(s);
    startRun(record.get());
    StepEnd end;
    try {
        finalSink->put(&s);
        end = runSteps(s, false, false);
    } catch (const CannotEvaluateExpression&) {
        // The record is a local object: the shared pointer to it is cleared before the job takes
        // it over or the exception leaves this scope.
        currentRecord = nullptr;
        if (record) {
            record->setFinalState(s);
            job->setConcreteTrace(record.release());
        }
        throw;
    }
    currentRecord = nullptr;
    if (end != StepEnd::Over) {
        if (end == StepEnd::Zeno) reportZeno();
        return false;
    }
    const bool hit = satisfied && !deadEnd && withinBound(s);
    // A hit makes an ordinary path formula true but a box formula false; a box run without a hit
    // comes out true.
    outcome = hit != side.box;
    reached = clockBounded ? movedAtBoundValue(s) : static_cast<double>(stepCount);
    return true;
}

bool ProbaCompareChecker::put(ConcreteState* initial)
{
    if (job == nullptr) throw Bug("Comparison checker without a job");
    // Built before any run, so a parameter out of range throws before simulation starts.
    const ComparisonConstants k =
        ComparisonConstants::make(deltaMinus, deltaPlus, alpha, beta, u0, u1);
    runs = 0;

    // The compiled parts: both predicates, then the clock of each
    // clock-bounded side, the second's last.
    const size_t count = job->getExpressionCount();
    Side sides[2];
    sides[0] = {job->boundKind, job->boundValue, ExpressionRef(), job->getExpression(0),
                job->firstPathKind == AbstractJob::boxPath};
    sides[1] = {job->secondBoundKind, job->secondBoundValue, ExpressionRef(), job->getExpression(1),
                job->secondPathKind == AbstractJob::boxPath};
    if (sides[1].boundKind == RunBound::CLOCK) sides[1].clock = job->getLastExpression();
    if (sides[0].boundKind == RunBound::CLOCK) {
        // With four expressions and two clocks, the first side's clock is at index 2 and the
        // second's at 3. The check below keeps a predicate from being taken for a clock.
        const size_t back = sides[1].boundKind == RunBound::CLOCK ? 2 : 1;
        if (count < 2 + back) throw Bug("Comparison without its bounding clock");
        sides[0].clock = job->getExpression(count - back);
    }

    const bool perPoint =
        cmpParam && sides[0].boundValue == sides[1].boundValue &&
        (sides[0].boundKind == RunBound::STEPS) == (sides[1].boundKind == RunBound::STEPS);
    ComparisonAxis axis{1, 0};
    if (perPoint) axis = ComparisonAxis::make(sides[0].boundValue, bucketWidth, bucketCount);
    std::vector<ComparisonPoint> points(axis.count, ComparisonPoint(k));

    bool verdict = false;
    bool done = false;
    while (!stopRequested) {
        bool m, f;
        double t1, t2;
        // A side that fails drops the whole pair, so runs counts complete pairs only.
        if (!runSide(*initial, sides[0], m, t1)) break;
        if (!runSide(*initial, sides[1], f, t2)) break;
        runs += 2;

        bool undecided = false;
        // One pair of runs serves all points, each reading it as if its own t were the bound.
        for (size_t i = 0; i < points.size(); ++i) {
            ComparisonPoint& point = points[i];
            if (point.decided()) continue;
            bool g = m, f2 = f;
            if (perPoint) {
                const double t = static_cast<double>(i + 1) * axis.spacing;
                // For a side that is not a box, a hit at 30 with spacing 10 counts as false at 10
                // and 20 and as true from 30 on.
                g = m && (sides[0].box ? t <= t1 : t >= t1);
                f2 = f && (sides[1].box ? t <= t2 : t >= t2);
            }
            if (point.add(k, g, f2)) undecided = true;
        }
        // Decided points are skipped above, so the flag stays false only when every point has its
        // final decision.
        if (!undecided) {
            done = true;
            break;
        }
    }

    if (done) {
        if (perPoint) {
            ComparisonCurve& curve = job->comparisonCurve;
            curve.label = sides[0].boundKind == RunBound::STEPS ? "steps" : "time";
            curve.values.clear();
            curve.values.reserve(points.size());
            for (const ComparisonPoint& point : points) {
                switch (point.decision) {
                case ComparisonPoint::Greater: curve.values.push_back(1.0); break;
                case ComparisonPoint::Smaller: curve.values.push_back(0.0); break;
                case ComparisonPoint::Indistinguishable: curve.values.push_back(0.5); break;
                default: throw Bug("Incomplete stats");
                }
            }
            // The x axis starts at the first point, one spacing from 0.
            curve.first = axis.spacing;
            curve.spacing = axis.spacing;
            curve.count = axis.count;
            curve.span = static_cast<double>(axis.count) * axis.spacing;
        }
        // The last point has the largest bound value, or is the only one. Indistinguishable counts
        // as true because the query asks for "at least".
        verdict = points.back().decision != ComparisonPoint::Smaller;
    }

    if (!aborted) reportRunCount(runs);
    // A query stopped early also passes false here, and leaves the job's curve as it was.
    sink->put(&verdict);
    return verdict;
}

RunResult runComparisonQuery(ModelChecker& modelChecker, AbstractJob& job)
{
    StatisticalRun run(modelChecker, job, ProbaCompareChecker::create);
    const OptionRecord& options = run.options();
    // setProperty checks no ranges: a u0 that is not below u1 is refused only when put builds the
    // constants.
    run.set(keys::RATIO_U0(options.u0));
    run.set(keys::RATIO_U1(options.u1));
    giveStatisticalParameters(run.checker(), options, run.feedback());
    run.set(keys::CMPPARAM(options.smcParametric));
    return run.run();
}
