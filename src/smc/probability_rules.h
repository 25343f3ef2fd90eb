#pragma once

// The decision rules of probability queries over random runs: Wald's
// sequential ratio test of Pr >= theta with an indifference region, and the
// exact (Clopper-Pearson) confidence interval that both ends an estimate and
// is reported with it. Kept apart from the checker so they can be checked
// exhaustively without simulating anything.

#include <cstdint>

#include "base/run_count.h"

struct ProbabilityInterval {
    double lower;
    double upper;
};

// Exact binomial interval of k successes in n trials at level alpha: alpha/2
// on each side, except that the side that is closed (0 at k = 0, 1 at
// k = n) gives its share to the open one, which then takes alpha. The client
// relies on these figures, so this stays although the one-sided ends cover
// only with probability about 1 - 1.5 alpha where (1 - p)^n or p^n is near
// alpha. Needs 0 <= k <= n, n >= 1; Boost.Math raises std::domain_error for
// an alpha outside [0, 1].
ProbabilityInterval clopperPearsonInterval(int64_t successes, int64_t trials, double alpha);

// The most runs the parameters of a statistical query may imply. A query
// past it would run for days or for ever (an epsilon of 1e-99 implies about
// 10^198 runs), so it is refused before any run.
inline constexpr int64_t maxPlannedRuns = base::maxRunCount;

// A run count of a job (E[...; N], Pr[...; N], simulate [...; N]) that
// base::validRunCount refuses is refused before any run with
// ModelFailure "$Invalid_run_count"; 0 or less stands for none given.
// The query compiler refuses such a count first, at its place in the query.
void checkRequestedRuns(int64_t runs);

// Whether a Wald sequential test whose log-likelihood ratio moves by
// logSuccess or logFailure per observation, and ends at acceptBound or
// rejectBound, expects at most maxPlannedRuns observations where it drifts
// least. A step that vanishes in double (an indifference region of 1e-99)
// makes the expectation infinite or not a number: such a test never decides.
bool waldTestWithinPlan(double logSuccess, double logFailure, double acceptBound,
                        double rejectBound) noexcept;

// Sequential probability ratio test of H0: p >= theta + deltaPlus against
// H1: p <= theta - deltaMinus with error bounds alpha (of rejecting H0) and
// beta (of accepting it).
class SequentialTest {
public:
    enum Decision { Undecided, Accepted, Rejected };

    // Throws ModelFailure "Invalid theta+delta = %g" or
    // "Invalid theta-delta = %g" when an end of the indifference region
    // leaves the open interval (0, 1), and "The parameters delta, alpha and
    // beta give no valid number of runs" when the test's expected number of
    // runs at its slowest is not a number or above maxPlannedRuns.
    SequentialTest(double theta, double deltaMinus, double deltaPlus, double alpha, double beta);

    // Adds the outcome of one run (true: the property held on it).
    Decision add(bool outcome) noexcept
    {
        llr += outcome ? logSuccess : logFailure;
        if (llr <= acceptBound) return Accepted;
        if (llr >= rejectBound) return Rejected;
        return Undecided;
    }

    double logLikelihoodRatio() const noexcept { return llr; }

private:
    double logSuccess;  // ln(p1 / p0), the step of an outcome 1
    double logFailure;  // ln((1 - p1) / (1 - p0)), the step of an outcome 0
    double acceptBound; // ln(beta / (1 - alpha))
    double rejectBound; // ln((1 - beta) / alpha)
    double llr = 0;
};

// The Chernoff-Hoeffding run count, ceil(ln(2 / alpha) / (2 epsilon^2)), that
// bounds an estimate within epsilon at confidence 1 - alpha; the exact
// interval of an estimate closes no later. Throws ModelFailure "The
// parameters alpha and epsilon give no valid number of runs" when it is not
// a number, below 1 or above maxPlannedRuns.
int64_t plannedRunCount(double alpha, double epsilon);

// Whether an estimate of k successes in n runs is finished: after exactly
// requestedRuns runs when the query gives a run count (> 0), otherwise once
// the exact interval at alpha is no wider than 2 epsilon.
bool estimateFinished(int64_t successes, int64_t runs, int64_t requestedRuns, double epsilon,
                      double alpha);
