// Federations at real-valued points: valuations, entry and exit delays over
// several members, the backward delay and the federation text.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utilities.h"
#include "dbm/clock_accessor.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"
#include "fedalg_test_util.h"

namespace {

using dbm::fed_t;
using dbm::zone_t;
using dbmtest::handleOf;
using dbmtest::INF;
using dbmtest::le;
using dbmtest::lt;
using dbmtest::Matrix;
using dbmtest::zoneOf;
using fedtest::fedOf;

// One clock x: lo </<= x </<= hi (hi < 0: no upper bound).
Matrix interval(int lo, bool loStrict, int hi, bool hiStrict)
{
    // Entry (i, j) bounds clock i minus clock j, so a lower bound is stored negated: interval(1,
    // true, 3, false) becomes 0 - x < -1 and x - 0 <= 3.
    Matrix m(2);
    m(0, 1) = dbm::makeBound(-lo, loStrict ? dbm::STRICT : dbm::WEAK);
    // A hi of 0 is a real bound and pins x to 0; only a negative hi leaves the entry as the
    // constructor set it.
    if (hi >= 0) m(1, 0) = dbm::makeBound(hi, hiStrict ? dbm::STRICT : dbm::WEAK);
    dbm::close(m.data(), 2);
    return m;
}

class NumberedClockNames : public dbm::ClockAccessor {
public:
    // Clock 0 is the reference clock, fixed at zero; the text test expects the names given here,
    // such as "x1".
    std::string getClockName(uint32_t clock) const override
    {
        return clock == 0 ? "t0" : "x" + std::to_string(clock);
    }
};

// ---- Valuations and text -------------------------------------------------------------

TEST(PointsFed, ValuationOfFirstMember)
{
    // The member listed first supplies the valuation, hence 5 even though the second member holds
    // smaller values.
    const fed_t f = fedOf(2, {interval(5, false, 6, false), interval(1, true, 2, true)});
    double v[2];
    EXPECT_EQ(f.getValuation(v, 2), v);
    EXPECT_EQ(v[1], 5);

    // Caught by hand rather than with EXPECT_THROW because the message is checked too; FAIL covers
    // the path where nothing is thrown.
    try {
        fed_t(3).getValuation(v, 3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "No clock valuation for empty federations");
    }
}

TEST(PointsFed, Text)
{
    NumberedClockNames names;
    EXPECT_EQ(fed_t(3).toString(names, false), "false");
    const fed_t f = fedOf(2, {interval(0, false, 1, true), interval(2, true, -1, false)});
    // With the flag off, the bound 0<=x1 that every clock meets is dropped, while 2<x1 says more
    // and stays in both forms.
    EXPECT_EQ(f.toString(names, false), "(x1<1) || (2<x1)");
    EXPECT_EQ(f.toString(names, true), "(0<=x1 && x1<1) || (2<x1)");
    fed_t init(3);
    init.setInit();
    EXPECT_EQ(init.toString(names, false), "true");
}

// ---- Minimal delay ---------------------------------------------------------------------

TEST(PointsFed, MinDelayTakesTheEarliestMember)
{
    const double p[] = {0, 0};
    double d, e;
    bool s;
    // Equal delays: the first member's exactness and strictness stay.
    const fed_t f = fedOf(2, {interval(4, false, 9, false), interval(2, true, 3, false),
                              interval(2, false, 5, false)});
    // From 0 the members are entered at 4, just above 2, and exactly 2. The third has the smallest
    // delay, so its exact value and its non-strict flag are reported.
    EXPECT_TRUE(f.getMinDelay(p, 2, &d, &e, &s));
    EXPECT_EQ(d, 2);
    EXPECT_EQ(e, 2);
    EXPECT_FALSE(s);

    const fed_t g = fedOf(2, {interval(4, false, 9, false), interval(2, true, 3, false)});
    EXPECT_TRUE(g.getMinDelay(p, 2, &d, &e, &s));
    // The bound 2 < x excludes 2 itself, so the usable delay is a small step above it, while e
    // keeps the bound and s records that it is not attained.
    EXPECT_EQ(d, base::nextAbove(2, 2e-6));
    EXPECT_EQ(e, 2);
    EXPECT_TRUE(s);

    // Failure still writes all three outputs, so values left by the previous call can't leak
    // through.
    EXPECT_FALSE(fed_t(2).getMinDelay(p, 2, &d, &e, &s));
    EXPECT_EQ(d, INF);
    EXPECT_EQ(e, INF);
    EXPECT_TRUE(s);

    // Dimension 1 has only the reference clock, so no delay changes the point: the answer is 0
    // once the federation is non-empty, and none before setInit.
    fed_t unit(1);
    EXPECT_FALSE(unit.getMinDelay(p, 1, &d, &e, &s));
    EXPECT_EQ(d, INF);
    unit.setInit();
    EXPECT_TRUE(unit.getMinDelay(p, 1, &d, &e, &s));
    EXPECT_EQ(d, 0);
    EXPECT_FALSE(s);
}

// ---- Delay bounds ------------------------------------------------------------------------

struct Bounds {
    // The exact values are the bounds themselves and the strict flags tell whether they are
    // excluded; the delays are stepped inside. For 1 < x from 0: minExact 1, minStrict true,
    // minDelay just above 1.
    bool result;
    double minDelay, maxDelay, minExact, maxExact;
    bool minStrict, maxStrict;
};

// p needs one entry per clock including the reference; bit i of stopped marks clock i as standing
// still.
Bounds boundsOf(const fed_t& f, const std::vector<double>& p, const uint32_t* stopped = nullptr)
{
    Bounds b{};
    b.result = f.getDelayBounds(p.data(), f.getDimension(), &b.minDelay, &b.maxDelay, &b.minExact,
                                &b.minStrict, &b.maxExact, &b.maxStrict, stopped);
    return b;
}

TEST(PointsFed, DelayBoundsFollowOverlappingMembers)
{
    const Matrix a = interval(1, true, 3, false);  // 1 < x <= 3
    const Matrix b = interval(3, false, 5, false); // 3 <= x <= 5
    const std::vector<double> zero = {0, 0};

    Bounds one = boundsOf(fedOf(2, {a}), zero);
    EXPECT_TRUE(one.result);
    EXPECT_EQ(one.minExact, 1);
    EXPECT_TRUE(one.minStrict);
    EXPECT_GT(one.minDelay, 1);
    EXPECT_EQ(one.maxDelay, 3);
    EXPECT_EQ(one.maxExact, 3);
    EXPECT_FALSE(one.maxStrict);

    // Both member orders must give the same result: a ends at 3, where b begins, so the delay runs
    // on to 5.
    for (const fed_t& f : {fedOf(2, {a, b}), fedOf(2, {b, a})}) {
        Bounds r = boundsOf(f, zero);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.minExact, 1);
        EXPECT_TRUE(r.minStrict);
        EXPECT_EQ(r.maxDelay, 5);
        EXPECT_EQ(r.maxExact, 5);
        EXPECT_FALSE(r.maxStrict);
    }

    // A gap stops the chain.
    Bounds gap =
        boundsOf(fedOf(2, {interval(0, false, 1, false), interval(2, false, 3, false)}), zero);
    EXPECT_TRUE(gap.result);
    EXPECT_EQ(gap.minDelay, 0);
    EXPECT_EQ(gap.maxDelay, 1);

    // A member that ends on a strict bound hands over to one that starts on
    // that bound: the delay goes on to the end of the second.
    Bounds handOver =
        boundsOf(fedOf(2, {interval(0, false, 2, true), interval(2, false, 4, true)}), zero);
    EXPECT_TRUE(handOver.result);
    // Built as two legs, as the equality is exact: 2 to the end of the first member, then a step
    // short of the remaining 2 because x < 4 is strict.
    EXPECT_EQ(handOver.maxDelay, 2 + base::nextBelow(2, 2e-6));
    EXPECT_EQ(handOver.maxExact, 4);
    EXPECT_TRUE(handOver.maxStrict);

    // Unbounded member reached: no end.
    Bounds open = boundsOf(fedOf(2, {a, interval(2, false, -1, false)}), zero);
    EXPECT_TRUE(open.result);
    EXPECT_EQ(open.maxDelay, INF);
    EXPECT_EQ(open.maxExact, INF);
    EXPECT_TRUE(open.maxStrict);

    // Never reached.
    Bounds never = boundsOf(fedOf(2, {interval(0, false, 3, false)}), {0, 4});
    EXPECT_FALSE(never.result);
    // With nothing reached, the minimum is INF and the maximum 0, so the range reads as empty.
    EXPECT_EQ(never.minDelay, INF);
    EXPECT_EQ(never.maxDelay, 0);
    EXPECT_EQ(never.maxExact, 0);
    EXPECT_FALSE(never.maxStrict);
}

TEST(PointsFed, DelayBoundsOptionalOutputsAndStoppedClocks)
{
    const fed_t f = fedOf(2, {interval(1, true, 3, false)});
    const double zero[] = {0, 0};
    // The starting values differ from the expected ones, so an output left unwritten shows up.
    double maxDelay = -1, maxExact = -1;
    bool maxStrict = true;
    // Without the min pair the max exact value starts from the min delay.
    EXPECT_TRUE(f.getDelayBounds(zero, 2, nullptr, &maxDelay, nullptr, nullptr, &maxExact,
                                 &maxStrict, nullptr));
    EXPECT_EQ(maxDelay, 3);
    EXPECT_EQ(maxExact, 3);
    EXPECT_TRUE(f.getDelayBounds(zero, 2, nullptr, nullptr));

    // x1 <= 3 stopped at 1, x2 <= 5 running from 0: x2 decides.
    const fed_t g = fedOf(3, {zoneOf(3, {{1, 0, le(3)}, {2, 0, le(5)}})});
    const uint32_t stopped1[] = {1u << 1};
    Bounds b = boundsOf(g, {0, 1, 0}, stopped1);
    EXPECT_TRUE(b.result);
    EXPECT_EQ(b.minDelay, 0);
    EXPECT_EQ(b.maxDelay, 5);
    Bounds running = boundsOf(g, {0, 1, 0});
    // With x1 running too, it goes from 1 to its limit 3 after 2, well before x2 needs to stop at
    // 5.
    EXPECT_EQ(running.maxDelay, 2);
    // Only a stopped clock is bounded: no end.
    const fed_t h = fedOf(3, {zoneOf(3, {{1, 0, le(3)}})});
    EXPECT_EQ(boundsOf(h, {0, 1, 0}, stopped1).maxDelay, INF);
}

// ---- Backward delay ------------------------------------------------------------------------

TEST(PointsFed, MaxBackDelayTakesTheLargest)
{
    const fed_t f = fedOf(2, {interval(4, false, 9, false), interval(1, false, 9, false)});
    const double p[] = {0, 6};
    double d = -1;
    EXPECT_TRUE(f.getMaxBackDelay(p, 2, &d, 100));
    // Going back from 6, the members allow 2 (down to 4) and 5 (down to 1); the last argument caps
    // the result, as the 2.5 case shows.
    EXPECT_EQ(d, 5);
    EXPECT_TRUE(f.getMaxBackDelay(p, 2, &d, 2.5));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(fed_t(2).getMaxBackDelay(p, 2, &d, 100));
    // An empty federation reports 0 here, whereas a single empty zone reports INF.
    EXPECT_EQ(d, 0);
}

// ---- Random federations ----------------------------------------------------------------------

TEST(PointsFed, RandomDelayBoundsStayInside)
{
    std::mt19937 rng(1261);
    int reached = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t dim = 2 + rng() % 3;
        std::vector<Matrix> members;
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < count; ++k) members.push_back(dbmtest::randomZone(rng, dim, 6));
        const fed_t f = fedOf(dim, members);
        const std::vector<double> p = dbmtest::randomPoint(rng, dim, 8);
        Bounds b = boundsOf(f, p);
        // Direction of passing time for the brute-force check: each clock advances at rate 1
        // except the reference, which stays put.
        std::vector<int> dir(dim, 1);
        dir[0] = 0;
        bool exists = false;
        for (const Matrix& m : members)
            exists = exists || dbmtest::bruteExists(m, p.data(), dir.data());
        ASSERT_EQ(b.result, exists);
        if (!b.result) continue;
        ++reached;
        EXPECT_LE(b.minDelay, b.maxDelay);
        std::vector<double> q(p);
        // The midpoint catches a range that wrongly spans a gap between members. When the maximum
        // is INF the midpoint is too, and both are skipped.
        for (double t : {b.minDelay, b.maxDelay, (b.minDelay + b.maxDelay) / 2}) {
            if (t == INF) continue;
            for (uint32_t k = 1; k < dim; ++k) q[k] = p[k] + t;
            bool inside = false;
            // One member is enough, since the point may pass from one to another as the delay
            // grows.
            for (const zone_t& z : f) inside = inside || z.containsPoint(q.data());
            EXPECT_TRUE(inside) << "t=" << t;
        }
    }
    // Guards against a run where nearly all rounds are skipped as unreachable and the checks above
    // prove little.
    EXPECT_GT(reached, 50);
}

} // namespace
