#include "smc/probability_rules.h"

#include <cmath>

#include "base/exceptions.h"
#include "verifier/statistical/sample_statistics.h"

namespace {

// The two ends of the exact interval: alpha/2 on each side, the whole alpha
// on the open side when the other is closed (k = 0 or k = n).
double lowerEnd(int64_t successes, int64_t trials, double alpha)
{
    if (successes == 0) return 0.0;
    const double a = successes < trials ? alpha / 2 : alpha;
    return binomialLowerBound(static_cast<uint64_t>(successes), static_cast<uint64_t>(trials), a);
}

double upperEnd(int64_t successes, int64_t trials, double alpha)
{
    if (successes == trials) return 1.0;
    const double a = successes > 0 ? alpha / 2 : alpha;
    return binomialUpperBound(static_cast<uint64_t>(successes), static_cast<uint64_t>(trials), a);
}

} // namespace

ProbabilityInterval clopperPearsonInterval(int64_t successes, int64_t trials, double alpha)
{
    return {lowerEnd(successes, trials, alpha), upperEnd(successes, trials, alpha)};
}

SequentialTest::SequentialTest(double theta, double deltaMinus, double deltaPlus, double alpha,
                               double beta)
{
    const double p0 = theta + deltaPlus;
    const double p1 = theta - deltaMinus;
    // Written as negated comparisons so that a NaN is refused too.
    if (!(p0 > 0 && p0 < 1)) throw ModelFailure("Invalid theta+delta = %g", p0);
    if (!(p1 > 0 && p1 < 1)) throw ModelFailure("Invalid theta-delta = %g", p1);
    logSuccess = std::log(p1 / p0);
    logFailure = std::log((1 - p1) / (1 - p0));
    acceptBound = std::log(beta / (1 - alpha));
    rejectBound = std::log((1 - beta) / alpha);
    // An indifference region of 1e-99, the smallest the options allow,
    // vanishes in double and the test would never decide.
    if (!waldTestWithinPlan(logSuccess, logFailure, acceptBound, rejectBound)) {
        throw ModelFailure("The parameters delta, alpha and beta give no valid number of runs");
    }
}

bool waldTestWithinPlan(double logSuccess, double logFailure, double acceptBound,
                        double rejectBound) noexcept
{
    // Wald's expected number of observations at the probability where an
    // observation moves the ratio by nothing on average.
    const double expected = acceptBound * rejectBound / (logSuccess * logFailure);
    return expected >= 0 && expected <= static_cast<double>(maxPlannedRuns);
}

void checkRequestedRuns(int64_t runs)
{
    if (runs >= 1 && !base::validRunCount(runs)) throw ModelFailure("$Invalid_run_count");
}

int64_t plannedRunCount(double alpha, double epsilon)
{
    const double n = std::ceil(std::log(2.0 / alpha) / (epsilon * (epsilon + epsilon)));
    // Written so that not-a-number (epsilon 0 with alpha 2, a missing value)
    // is refused too: the estimate would divide by the run count.
    if (!(n >= 1.0 && n <= static_cast<double>(maxPlannedRuns))) {
        throw ModelFailure("The parameters alpha and epsilon give no valid number of runs");
    }
    return static_cast<int64_t>(n);
}

bool estimateFinished(int64_t successes, int64_t runs, int64_t requestedRuns, double epsilon,
                      double alpha)
{
    if (requestedRuns > 0) return runs >= requestedRuns;
    const double upper = upperEnd(successes, runs, alpha);
    // The lower end never lies above the observed proportion (there its
    // upper tail holds about half the mass, more than alpha/2 for alpha < 1),
    // so an upper end already more than 2 epsilon above the proportion
    // decides without computing the lower one.
    const double proportion = static_cast<double>(successes) / static_cast<double>(runs);
    if (alpha < 1 && upper - proportion > 2 * epsilon) return false;
    return upper - lowerEnd(successes, runs, alpha) <= 2 * epsilon;
}
