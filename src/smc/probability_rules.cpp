#include "smc/probability_rules.h"

#include <cmath>

#include <boost/math/distributions/binomial.hpp>

#include "base/exceptions.h"

ProbabilityInterval clopperPearsonInterval(int64_t successes, int64_t trials, double alpha)
{
    using Binomial = boost::math::binomial_distribution<double>;
    const double n = static_cast<double>(trials);
    const double k = static_cast<double>(successes);
    ProbabilityInterval interval{0.0, 1.0};
    if (successes > 0) {
        const double a = successes < trials ? alpha / 2 : alpha;
        interval.lower =
            Binomial::find_lower_bound_on_p(n, k, a, Binomial::clopper_pearson_exact_interval);
    }
    if (successes < trials) {
        const double a = successes > 0 ? alpha / 2 : alpha;
        interval.upper =
            Binomial::find_upper_bound_on_p(n, k, a, Binomial::clopper_pearson_exact_interval);
    }
    return interval;
}

SequentialTest::SequentialTest(double theta, double deltaMinus, double deltaPlus, double alpha,
                               double beta)
{
    const double p0 = theta + deltaPlus;
    const double p1 = theta - deltaMinus;
    // Written as negated comparisons so that a NaN is refused too.
    if (!(p0 > 0 && p0 < 1)) throw RuntimeException("Invalid theta+delta = %g", p0);
    if (!(p1 > 0 && p1 < 1)) throw RuntimeException("Invalid theta-delta = %g", p1);
    logSuccess = std::log(p1 / p0);
    logFailure = std::log((1 - p1) / (1 - p0));
    acceptBound = std::log(beta / (1 - alpha));
    rejectBound = std::log((1 - beta) / alpha);
}

bool estimateFinished(int64_t successes, int64_t runs, int64_t requestedRuns, double epsilon,
                      double alpha)
{
    if (requestedRuns > 0) return runs >= requestedRuns;
    const ProbabilityInterval interval = clopperPearsonInterval(successes, runs, alpha);
    return interval.upper - interval.lower <= 2 * epsilon;
}
