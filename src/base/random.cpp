/*
 * Draws random numbers for a set of distributions from one Mersenne Twister engine per generator.
 * Samplers that can be given bad parameters screen them first; the Boost distribution objects are
 * built anew for each call, so the engine's state is all that carries over between draws.
 * Construction takes its seed from a process-wide counter, which makes results depend on the order
 * in which generators are created, and a new seed base reaches only generators created after it is
 * set.
 */
#include "base/random.h"

#include "base/exceptions.h"

#include <cmath>
#include <limits>

#include <boost/math/distributions/arcsine.hpp>
#include <boost/random/beta_distribution.hpp>
#include <boost/random/exponential_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <boost/random/triangle_distribution.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <boost/random/weibull_distribution.hpp>

namespace base {

namespace {

// Set from the clock by the main function; a plain constant-initialised
// integer, so it is valid for generators created during static set-up too.
int32_t seedCounter = 42;

bool finite(double x) noexcept { return std::isfinite(x); }

} // namespace

RandomGenerator::RandomGenerator() : engine(std::make_unique<Engine>())
{
    engine->seed(static_cast<uint32_t>(seedCounter));
    // Adds in uint32_t because signed overflow is undefined. After 0x7fffffff the stored value is
    // negative, and the cast on seeding gives back 0x80000000.
    seedCounter = static_cast<int32_t>(static_cast<uint32_t>(seedCounter) + 1u);
}

RandomGenerator::~RandomGenerator() = default;

void RandomGenerator::setSeedBase(uint32_t seed) noexcept
{
    seedCounter = static_cast<int32_t>(seed);
}

uint32_t RandomGenerator::nextSeed() noexcept { return static_cast<uint32_t>(seedCounter); }

// Restarts this generator's sequence only; the shared counter does not move.
void RandomGenerator::seed(uint32_t value) { engine->seed(value); }

double RandomGenerator::uniform(double max)
{
    // NaN has to be caught first, since it fails the max <= 0 test and would reach Boost. Negative
    // infinity is refused too instead of giving 0.
    if (std::isnan(max) || std::isinf(max))
        throw ModelFailure("Invalid bound for a uniform draw: %g", max);
    if (max <= 0) return 0.0;
    return boost::random::uniform_real_distribution<double>(0.0, max)(*engine);
}

double RandomGenerator::uniformRange(double lo, double hi)
{
    if (!finite(lo) || !finite(hi))
        throw ModelFailure("Invalid interval for a uniform draw: [%g, %g)", lo, hi);
    if (hi <= lo) return lo;
    return boost::random::uniform_real_distribution<double>(lo, hi)(*engine);
}

uint32_t RandomGenerator::uniformInt(uint32_t max)
{
    return boost::random::uniform_int_distribution<uint32_t>(0, max)(*engine);
}

double RandomGenerator::exponential(double rate)
{
    if (rate == 0) return std::numeric_limits<double>::quiet_NaN();
    // Written as a negation so that NaN is refused along with negative rates.
    if (!(rate > 0)) throw ModelFailure("Invalid rate for the exponential distribution: %g", rate);
    return boost::random::exponential_distribution<double>(rate)(*engine);
}

double RandomGenerator::weibull(double shape, double scale)
{
    if (!(shape > 0) || !(scale > 0) || !finite(shape) || !finite(scale))
        throw ModelFailure("Invalid parameters for the Weibull distribution: shape %g, scale %g",
                           shape, scale);
    return boost::random::weibull_distribution<double>(shape, scale)(*engine);
}

double RandomGenerator::triangular(double min, double mode, double max)
{
    if (!finite(min) || !finite(mode) || !finite(max))
        throw ModelFailure("Invalid parameters for the triangular distribution: %g, %g, %g", min,
                           mode, max);
    // Decided before the mode is looked at, so min 3, mode 9, max 3 gives 3 and no error.
    if (max <= min) return min;
    if (mode < min || mode > max)
        throw ModelFailure("Invalid mode for the triangular distribution: %g is outside [%g, %g]",
                           mode, min, max);
    return boost::random::triangle_distribution<double>(min, mode, max)(*engine);
}

double RandomGenerator::poisson(double mean)
{
    if (!(mean >= 0) || mean > MAX_POISSON_MEAN)
        throw ModelFailure("Invalid mean for the Poisson distribution: %g", mean);
    // Boost's Poisson distribution requires a mean above 0, so 0 is answered here without a draw.
    if (mean == 0) return 0.0;
    return boost::random::poisson_distribution<int, double>(mean)(*engine);
}

double RandomGenerator::normal(double mean, double deviation)
{
    // Deviation 0 is allowed and gives the mean itself.
    if (!finite(mean) || !finite(deviation) || deviation < 0)
        throw ModelFailure("Invalid parameters for the normal distribution: mean %g, deviation %g",
                           mean, deviation);
    return boost::random::normal_distribution<double>(mean, deviation)(*engine);
}

double RandomGenerator::gamma(double shape, double scale)
{
    if (!(shape > 0) || !(scale > 0) || !finite(shape) || !finite(scale))
        throw ModelFailure("Invalid parameters for the gamma distribution: shape %g, scale %g",
                           shape, scale);
    // The second parameter is a scale, not a rate: shape 2 and scale 3 have mean 6.
    return boost::random::gamma_distribution<double>(shape, scale)(*engine);
}

double RandomGenerator::beta(double alpha, double beta)
{
    if (!(alpha > 0) || !(beta > 0) || !finite(alpha) || !finite(beta))
        throw ModelFailure("Invalid parameters for the beta distribution: alpha %g, beta %g", alpha,
                           beta);
    return boost::random::beta_distribution<double>(alpha, beta)(*engine);
}

double RandomGenerator::arcsine(double min, double max)
{
    // Non-finite bounds are left to Boost.Math, whose domain error names the
    // function and the argument.
    if (finite(min) && finite(max) && max <= min) return min;
    // Inverse transform: one uniform draw u goes through the quantile function, so u = 0.5 between
    // 0 and 1 gives 0.5. Building the distribution checks the bounds before the engine is used.
    boost::math::arcsine_distribution<double> distribution(min, max);
    return boost::math::quantile(distribution, uniform01());
}

// The engine yields 32-bit values: 0x80000000 becomes 0.5, and the largest, 0xffffffff, becomes 1
// - 2^-32, still below 1.
double RandomGenerator::uniform01() { return static_cast<double>((*engine)()) * 0x1p-32; }

uint32_t RandomGenerator::uniformUintRange(uint32_t lo, uint32_t hi)
{
    // Swapped bounds count as empty: lo 7 and hi 3 give 7 without a draw.
    if (hi <= lo) return lo;
    return boost::random::uniform_int_distribution<uint32_t>(lo, hi)(*engine);
}

int32_t RandomGenerator::uniformIntRange(int32_t lo, int32_t hi)
{
    if (hi <= lo) return lo;
    return boost::random::uniform_int_distribution<int32_t>(lo, hi)(*engine);
}

} // namespace base
