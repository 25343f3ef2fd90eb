#pragma once

#include <cstdint>
#include <memory>

#include <boost/random/mersenne_twister.hpp>

namespace base {

// The random source of the modelling language's random functions and of the
// statistical simulator. Each generator owns its own MT19937 engine, seeded
// from a process-wide counter (42 until setSeedBase), which then grows by
// one, so the n-th generator of a run uses seed base + n.
//
// The samplers guard their domains: an empty interval gives its lower end
// without drawing, and parameters outside a distribution's domain raise
// ModelFailure (arcsine with a non-finite bound raises the
// std::domain_error of Boost.Math), never an assertion, a hang or a result
// of undefined behaviour.
class RandomGenerator {
public:
    using Engine = boost::random::mt19937;

    RandomGenerator();
    ~RandomGenerator();
    RandomGenerator(const RandomGenerator&) = delete;
    RandomGenerator& operator=(const RandomGenerator&) = delete;

    static void setSeedBase(uint32_t seed) noexcept;
    // The seed the next generator will take.
    static uint32_t nextSeed() noexcept;

    void seed(uint32_t value);

    // Uniform in [0, max); 0 when max <= 0.
    double uniform(double max);
    // Uniform in [lo, hi); lo when hi <= lo.
    double uniformRange(double lo, double hi);
    // Uniform in [0, max]; 0 for max 0 without drawing.
    uint32_t uniformInt(uint32_t max);
    // Rate exactly 0 gives a quiet NaN without drawing.
    double exponential(double rate);
    double weibull(double shape, double scale);
    double triangular(double min, double mode, double max);
    double poisson(double mean);
    double normal(double mean, double deviation);
    double gamma(double shape, double scale);
    double beta(double alpha, double beta);
    double arcsine(double min, double max);

    // One engine output x as x * 2^-32, in [0, 1).
    double uniform01();
    // Uniform integers in [lo, hi]; lo when hi <= lo.
    uint32_t uniformUintRange(uint32_t lo, uint32_t hi);
    int32_t uniformIntRange(int32_t lo, int32_t hi);

    // Poisson means above this cannot be drawn into an int reliably.
    static constexpr double MAX_POISSON_MEAN = 1e9;

private:
    std::unique_ptr<Engine> engine;
};

} // namespace base

using base::RandomGenerator;
