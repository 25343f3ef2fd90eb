// Zones at real-valued points: entry and exit delays, the backward delay and
// the choice of a valuation, on fixed cases and on random zones checked by
// brute force.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utilities.h"
#include "dbm/dbm.h"
#include "dbm/zone.h"
#include "dbm_test_util.h"

namespace {

using dbm::zone_t;
using dbmtest::handleOf;
using dbmtest::INF;
using dbmtest::le;
using dbmtest::lt;
using dbmtest::Matrix;
using dbmtest::zoneOf;

// ---- Minimal delay -----------------------------------------------------------

struct MinCase {
    const char* name;
    Matrix zone;
    std::vector<double> point;
    bool result;
    double delay, exact;
    bool strict;
};

TEST(PointsZone, MinDelayCases)
{
    const std::vector<MinCase> cases = {
        {"weak lower bound", zoneOf(2, {{0, 1, le(-2)}}), {0, 0}, true, 2, 2, false},
        {"strict lower bound",
         zoneOf(2, {{0, 1, lt(-2)}}),
         {0, 0},
         true,
         base::nextAbove(2, 2e-6),
         2,
         true},
        {"inside", zoneOf(2, {{1, 0, le(5)}}), {0, 1}, true, 0, 0, false},
        {"past the zone", zoneOf(2, {{1, 0, le(3)}}), {0, 4}, false, INF, INF, true},
        // The step past x1 > 2 takes x2 beyond 3: no candidate.
        {"step overshoots",
         zoneOf(3, {{0, 1, lt(-2)}, {2, 0, lt(3)}}),
         {0, 0, 0.9999995},
         false,
         INF,
         INF,
         true},
        // The later lower bound decides; the earlier candidate is not inside.
        {"last lower bound",
         zoneOf(3, {{0, 1, le(-1)}, {0, 2, le(-4)}}),
         {0, 0, 1},
         true,
         3,
         3,
         false},
        // At 2 x1 is in but x2 sits on its strict bound: the step past it wins.
        {"weak candidate not inside",
         zoneOf(3, {{0, 1, le(-2)}, {0, 2, lt(-3)}}),
         {0, 0, 1},
         true,
         base::nextAbove(2, 2e-6),
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zone_t z = handleOf(c.zone);
        double delay = -1, exact = -1;
        bool strict = false;
        EXPECT_EQ(z.getMinDelay(c.point.data(), c.zone.dim, &delay, &exact, &strict, nullptr),
                  c.result);
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(strict, c.strict);
    }
}

TEST(PointsZone, MinDelayEmptyAndOptionalOutputs)
{
    zone_t empty(3);
    const double p[] = {0, 0, 0};
    double delay = 0, exact = 0;
    bool strict = false;
    EXPECT_FALSE(empty.getMinDelay(p, 3, &delay, &exact, &strict, nullptr));
    EXPECT_EQ(delay, INF);
    EXPECT_EQ(exact, INF);
    EXPECT_TRUE(strict);

    // exact is left alone unless isStrict is given too.
    zone_t z = handleOf(zoneOf(3, {{0, 1, le(-2)}}));
    exact = 42;
    EXPECT_TRUE(z.getMinDelay(p, 3, &delay, &exact, nullptr, nullptr));
    EXPECT_EQ(delay, 2);
    EXPECT_EQ(exact, 42);
}

TEST(PointsZone, MinDelayWithStoppedClocks)
{
    const uint32_t stopped2[] = {1u << 2};
    // x2 stands still below its lower bound: never.
    zone_t z = handleOf(zoneOf(3, {{0, 1, le(-1)}, {0, 2, le(-5)}}));
    const double p[] = {0, 0, 2};
    double delay;
    EXPECT_FALSE(z.getMinDelay(p, 3, &delay, nullptr, nullptr, stopped2));
    EXPECT_EQ(delay, INF);

    // x1 - x2 >= 3 with x2 stopped at 5: entered when x1 reaches 8, a bound
    // against a stopped clock rather than the reference clock.
    zone_t d = handleOf(zoneOf(3, {{2, 1, le(-3)}}));
    const double q[] = {0, 1, 5};
    double exact;
    bool strict;
    EXPECT_TRUE(d.getMinDelay(q, 3, &delay, &exact, &strict, stopped2));
    EXPECT_EQ(delay, 7);
    EXPECT_EQ(exact, 7);
    EXPECT_FALSE(strict);
    // With both clocks running the difference never changes.
    EXPECT_FALSE(d.getMinDelay(q, 3, &delay, &exact, &strict, nullptr));
}

// ---- Maximal delay -------------------------------------------------------------

TEST(PointsZone, MaxDelayCases)
{
    struct Case {
        const char* name;
        Matrix zone;
        std::vector<double> point;
        std::vector<uint32_t> stopped; // empty: none
        bool result;
        double delay, exact;
        bool strict;
    };
    const std::vector<Case> cases = {
        {"weak", zoneOf(2, {{1, 0, le(3)}}), {0, 1}, {}, true, 2, 2, false},
        {"strict", zoneOf(2, {{1, 0, lt(3)}}), {0, 1}, {}, true, base::nextBelow(2, 2e-6), 2, true},
        {"above", zoneOf(2, {{1, 0, le(3)}}), {0, 4}, {}, false, INF, INF, true},
        {"unbounded", zoneOf(2, {{0, 1, le(-1)}}), {0, 1}, {}, true, INF, INF, true},
        {"smallest room",
         zoneOf(3, {{1, 0, le(9)}, {2, 0, lt(4)}}),
         {0, 1, 2},
         {},
         true,
         base::nextBelow(2, 2e-6),
         2,
         true},
        {"bounded clock stopped",
         zoneOf(3, {{1, 0, le(3)}}),
         {0, 1, 0},
         {1u << 1},
         true,
         INF,
         INF,
         true},
        // x2 - x1 <= 1 with x1 stopped at 4: x2 may grow to 5.
        {"bound against a stopped clock",
         zoneOf(3, {{2, 1, le(1)}}),
         {0, 4, 2},
         {1u << 1},
         true,
         3,
         3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zone_t z = handleOf(c.zone);
        double delay = -1, exact = -1;
        bool strict = false;
        EXPECT_EQ(z.getMaxDelay(c.point.data(), c.zone.dim, &delay, &exact, &strict,
                                c.stopped.empty() ? nullptr : c.stopped.data()),
                  c.result);
        if (c.result) {
            EXPECT_EQ(delay, c.delay);
            EXPECT_EQ(exact, c.exact);
            EXPECT_EQ(strict, c.strict);
        }
    }
    zone_t empty(2);
    const double p[] = {0, 0};
    double delay = 0;
    EXPECT_FALSE(empty.getMaxDelay(p, 2, &delay));
    EXPECT_EQ(delay, INF);
}

// ---- Backward delay -------------------------------------------------------------

TEST(PointsZone, MaxBackDelay)
{
    double delay = -1;
    const double p[] = {0, 5, 7};
    // x1 >= 2, x2 >= 1: x1 reaches its bound first, after 3.
    zone_t z = handleOf(zoneOf(3, {{0, 1, le(-2)}, {0, 2, le(-1)}}));
    EXPECT_TRUE(z.getMaxBackDelay(p, 3, &delay, 100));
    EXPECT_EQ(delay, 3);
    EXPECT_TRUE(z.getMaxBackDelay(p, 3, &delay, 1.5));
    EXPECT_EQ(delay, 1.5);
    // The point array is left as it was.
    EXPECT_EQ(p[0], 0);

    zone_t s = handleOf(zoneOf(3, {{0, 1, lt(-2)}}));
    EXPECT_TRUE(s.getMaxBackDelay(p, 3, &delay, 100));
    EXPECT_EQ(delay, base::nextBelow(3, 2e-6));

    const double onBound[] = {0, 2, 2};
    EXPECT_FALSE(z.getMaxBackDelay(onBound, 3, &delay, 100));
    EXPECT_EQ(delay, 0);

    zone_t empty(3);
    EXPECT_FALSE(empty.getMaxBackDelay(p, 3, &delay, 100));
    EXPECT_EQ(delay, INF);

    zone_t unit(1);
    unit.setInit();
    EXPECT_TRUE(unit.getMaxBackDelay(p, 1, &delay, 7));
    EXPECT_EQ(delay, 7);
}

// ---- Valuations ------------------------------------------------------------------

TEST(PointsZone, ValuationCases)
{
    struct Case {
        const char* name;
        Matrix zone;
        double x1;
    };
    const std::vector<Case> cases = {
        {"open interval", zoneOf(2, {{0, 1, lt(-1)}, {1, 0, lt(2)}}), 1.5},
        {"closed above", zoneOf(2, {{0, 1, lt(-1)}, {1, 0, le(2)}}), 2},
        {"unbounded", zoneOf(2, {{0, 1, le(-3)}}), 3},
        {"strict, wide", zoneOf(2, {{0, 1, lt(-3)}}), 4},
        {"initial", Matrix(2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v(2, -1);
        EXPECT_EQ(handleOf(c.zone).getValuation(v.data(), 2), v.data());
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], c.x1);
    }
}

TEST(PointsZone, ValuationWithGivenClock)
{
    // x1 == x2, x2 given as 0.25.
    zone_t z = handleOf(zoneOf(3, {{1, 2, le(0)}, {2, 1, le(0)}}));
    double v[] = {0, 0, 0.25};
    bool freeClock[] = {true, true, false};
    z.getValuation(v, 3, freeClock);
    EXPECT_EQ(v[1], 0.25);
    EXPECT_EQ(v[2], 0.25);
    EXPECT_FALSE(freeClock[1]);

    // A given value outside the zone: the choice fails and says so.
    zone_t bounded = handleOf(zoneOf(3, {{2, 0, le(1)}}));
    double w[] = {0, 0, 2};
    bool f[] = {true, true, false};
    EXPECT_FALSE(bounded.chooseValuation(w, 3, f));
    try {
        bounded.getValuation(w, 3, f);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Clock valuation");
    }
}

TEST(PointsZone, ValuationOfEmptyHandleThrows)
{
    zone_t empty(3);
    double v[3];
    try {
        empty.getValuation(v, 3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "No clock valuation for empty DBMs");
    }
    // An array shorter than the zone is refused rather than overrun.
    zone_t z = handleOf(Matrix(3));
    EXPECT_THROW(z.getValuation(v, 2), std::out_of_range);
}

// ---- Random zones ------------------------------------------------------------------

TEST(PointsZone, RandomValuationsLieInTheirZone)
{
    std::mt19937 rng(1606);
    for (int round = 0; round < 400; ++round) {
        const uint32_t dim = 2 + rng() % 5;
        const Matrix m = dbmtest::randomZone(rng, dim, 8);
        zone_t z = handleOf(m);
        std::vector<double> v(dim, -1);
        ASSERT_NO_THROW(z.getValuation(v.data(), dim)) << dbmtest::show(m);
        EXPECT_TRUE(z.containsPoint(v.data())) << dbmtest::show(m);

        // Keep some clocks of a point of the zone and choose the others.
        std::vector<double> p = dbmtest::pointNear(rng, m, 20);
        if (!dbmtest::bruteContains(m, p.data())) continue;
        std::unique_ptr<bool[]> freeClock(new bool[dim]);
        freeClock[0] = true;
        for (uint32_t k = 1; k < dim; ++k) freeClock[k] = (rng() & 1) != 0;
        ASSERT_TRUE(z.chooseValuation(p.data(), dim, freeClock.get())) << dbmtest::show(m);
        EXPECT_TRUE(dbmtest::bruteContains(m, p.data()));
    }
}

TEST(PointsZone, RandomMinimalDelaysReachTheZoneFirst)
{
    std::mt19937 rng(1607);
    int found = 0;
    for (int round = 0; round < 600; ++round) {
        const uint32_t dim = 2 + rng() % 4;
        const Matrix m = dbmtest::randomZone(rng, dim, 8);
        zone_t z = handleOf(m);
        const std::vector<double> p = dbmtest::randomPoint(rng, dim, 10);
        std::vector<int> dir(dim, 1);
        dir[0] = 0;
        double delay, exact;
        bool strict;
        const bool ok = z.getMinDelay(p.data(), dim, &delay, &exact, &strict, nullptr);
        // Half-integer points and integer bounds leave no window narrower
        // than a half, so the step past a strict bound never misses one.
        ASSERT_EQ(ok, dbmtest::bruteExists(m, p.data(), dir.data())) << dbmtest::show(m);
        if (!ok) continue;
        ++found;
        std::vector<double> q(p);
        for (uint32_t k = 1; k < dim; ++k) q[k] = p[k] + delay;
        EXPECT_TRUE(z.containsPoint(q.data()));
        EXPECT_LE(exact, delay);
        EXPECT_LE(delay - exact, 4e-6);
        // No smaller delay reaches the zone (dyadic delays: exact tests).
        for (double t : {0.0, exact / 2, exact - 1.0 / 1024}) {
            if (!(t >= 0 && t < exact)) continue;
            for (uint32_t k = 1; k < dim; ++k) q[k] = p[k] + t;
            EXPECT_FALSE(dbmtest::bruteContains(m, q.data())) << dbmtest::show(m) << " t=" << t;
        }
        if (strict) {
            for (uint32_t k = 1; k < dim; ++k) q[k] = p[k] + exact;
            EXPECT_FALSE(dbmtest::bruteContains(m, q.data()));
        }

        // From inside, the largest delay keeps the point in the zone and a
        // little more leaves it.
        double maxDelay, maxExact;
        bool maxStrict;
        for (uint32_t k = 1; k < dim; ++k) q[k] = p[k] + exact + (strict ? 1.0 / 1024 : 0);
        if (!dbmtest::bruteContains(m, q.data())) continue;
        ASSERT_TRUE(z.getMaxDelay(q.data(), dim, &maxDelay, &maxExact, &maxStrict, nullptr));
        if (maxDelay == INF) continue;
        std::vector<double> r(q);
        for (uint32_t k = 1; k < dim; ++k) r[k] = q[k] + maxDelay;
        EXPECT_TRUE(z.containsPoint(r.data())) << dbmtest::show(m);
        for (uint32_t k = 1; k < dim; ++k) r[k] = q[k] + maxExact + 1.0 / 1024;
        EXPECT_FALSE(dbmtest::bruteContains(m, r.data()));
    }
    EXPECT_GT(found, 100);
}

} // namespace
