// Timed predecessors, the past avoiding bad zones, boundaries and the
// future avoiding bad zones. The predecessors are also checked against
// their meaning on random federations: a point belongs when some delay
// takes it into the good set without meeting the bad set on the way.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"
#include "fedalg_test_util.h"

namespace {

using namespace fedtest;
using dbmtest::le;
using dbmtest::lt;

Matrix exactly(int v) { return between(v, v); }

// Whether the federation holds exactly the points of the one-clock zones,
// checked on a quarter grid (enough for integer bounds).
bool holds(const fed_t& f, const std::vector<Matrix>& zones, double limit = 12)
{
    for (double x = 0; x <= limit; x += 0.25) {
        const std::vector<double> p = {0, x};
        bool expected = false;
        for (const Matrix& z : zones) expected = expected || bruteContains(z, p.data());
        if (fedHas(f, p) != expected) return false;
    }
    return true;
}

// ---- Timed predecessors ------------------------------------------------------------------

TEST(Pred, PredtDBM)
{
    // From x = 5 back past 2 <= x <= 3: only what lies above it.
    fed_t g = fedOf(2, {exactly(5)});
    g.predtDBM(handleOf(between(2, 3)));
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{oneClock(lt(-3), le(5))});

    // No bad zone: the past, within the invariant when there is one.
    fed_t past = fedOf(2, {between(4, 5)});
    past.predtDBM(zone_t(2));
    EXPECT_EQ(membersOf(past), std::vector<Matrix>{between(0, 5)});
    fed_t within = fedOf(2, {between(4, 5)});
    const Matrix inv = oneClock(le(-1), NONE);
    within.predtDBM(zone_t(2), inv.data());
    EXPECT_EQ(membersOf(within), std::vector<Matrix>{between(1, 5)});

    // A bad zone beyond the past changes nothing.
    fed_t beyond = fedOf(2, {between(2, 3)});
    beyond.predtDBM(handleOf(between(6, 7)));
    EXPECT_EQ(membersOf(beyond), std::vector<Matrix>{between(0, 3)});

    // The raw-matrix form agrees, and the invariant cuts the result.
    fed_t raw = fedOf(2, {exactly(5)});
    const Matrix bad = between(2, 3);
    const Matrix upTo4 = oneClock(le(0), le(4));
    raw.predtBounds(bad.data(), 2, upTo4.data());
    EXPECT_EQ(membersOf(raw), std::vector<Matrix>{oneClock(lt(-3), le(4))});

    // Good points inside the bad zone's past but entering g after it.
    fed_t after = fedOf(2, {between(2, 6)});
    after.predtDBM(handleOf(between(1, 3)));
    EXPECT_TRUE(holds(after, {oneClock(lt(-3), le(6))})) << after.size();
}

TEST(Pred, PredtFederation)
{
    fed_t g = fedOf(2, {exactly(5)});
    g.predt(fedOf(2, {between(1, 2), between(3, 4)}));
    EXPECT_TRUE(holds(g, {oneClock(lt(-4), le(5))}));

    // Against itself: nothing.
    fed_t self = fedOf(2, {between(1, 2), between(4, 6)});
    self.predt(self);
    EXPECT_TRUE(self.isEmpty());

    // One bad member is predtDBM.
    fed_t one = fedOf(2, {exactly(5)});
    one.predt(fedOf(2, {between(2, 3)}));
    EXPECT_EQ(membersOf(one), std::vector<Matrix>{oneClock(lt(-3), le(5))});

    // No bad member: the past.
    fed_t none = fedOf(2, {between(2, 3)});
    none.predt(fed_t(2));
    EXPECT_EQ(membersOf(none), std::vector<Matrix>{between(0, 3)});
}

// Brute force: p reaches good at some delay t without any bad point in
// [0, t]. Half-integer points and integer bounds change membership only at
// multiples of a half, so quarter steps see every change.
bool reachesAvoiding(const fed_t& good, const fed_t& bad, std::vector<double> p, double horizon)
{
    const std::vector<double> start = p;
    for (double t = 0; t <= horizon; t += 0.25) {
        for (size_t k = 1; k < p.size(); ++k) p[k] = start[k] + t;
        if (fedHas(bad, p)) return false;
        if (fedHas(good, p)) return true;
    }
    return false;
}

TEST(Pred, RandomPredecessorsMeanWhatTheySay)
{
    std::mt19937 rng(1271);
    int inside = 0;
    for (int round = 0; round < 120; ++round) {
        const uint32_t dim = 2 + rng() % 2;
        const fed_t good = randomFed(rng, dim, 5, 3);
        const fed_t bad = randomFed(rng, dim, 5, 3);
        fed_t viaFed = good;
        viaFed.predt(bad);
        ASSERT_EQ(checkStructure(viaFed), "");
        fed_t viaZone = good;
        viaZone.predtDBM(*bad.begin());
        const fed_t firstBad(*bad.begin());

        // A small federation F to test isIncludedInPredt with: never true
        // unless F really lies inside the predecessor.
        const fed_t f = randomFed(rng, dim, 5, 2);
        const bool claimed = f.isIncludedInPredt(good, bad);

        const auto points = samplePoints(rng, dim, 7, {&good, &bad, &viaFed, &f}, 60);
        bool fInside = true;
        for (const auto& p : points) {
            const bool expected = reachesAvoiding(good, bad, p, 14);
            ASSERT_EQ(fedHas(viaFed, p), expected) << "round " << round;
            ASSERT_EQ(fedHas(viaZone, p), reachesAvoiding(good, firstBad, p, 14))
                << "round " << round;
            inside += expected;
            if (fedHas(f, p) && !expected) fInside = false;
        }
        if (claimed) {
            EXPECT_TRUE(fInside) << "round " << round;
        }
    }
    EXPECT_GT(inside, 100);
}

TEST(Pred, IsIncludedInPredtCases)
{
    const fed_t good = fedOf(2, {exactly(5)});
    const fed_t bad = fedOf(2, {between(2, 3)});
    EXPECT_TRUE(fedOf(2, {between(4, 5)}).isIncludedInPredt(good, bad));
    EXPECT_FALSE(fedOf(2, {between(3, 5)}).isIncludedInPredt(good, bad));
    EXPECT_TRUE(fed_t(2).isIncludedInPredt(good, bad));
    EXPECT_FALSE(fedOf(2, {between(4, 5)}).isIncludedInPredt(fed_t(2), bad));
    EXPECT_FALSE(fedOf(2, {between(4, 5)}).isIncludedInPredt(good, good));
    EXPECT_TRUE(fedOf(2, {between(0, 5)}).isIncludedInPredt(good, fed_t(2)));
    // Two bad members.
    const fed_t twoBad = fedOf(2, {between(1, 2), between(3, 4)});
    EXPECT_TRUE(fedOf(2, {oneClock(lt(-4), le(5))}).isIncludedInPredt(good, twoBad));
    EXPECT_FALSE(fedOf(2, {between(4, 5)}).isIncludedInPredt(good, twoBad));
}

// ---- Past avoiding bad zones ---------------------------------------------------------------

TEST(Pred, DownAvoiding)
{
    // The member rises above the bad zone: it is not subtracted.
    fed_t above = fedOf(2, {between(1, 6)});
    above.downAvoidingDBM(handleOf(oneClock(le(0), le(3))));
    EXPECT_EQ(membersOf(above), std::vector<Matrix>{between(0, 6)});

    // Otherwise it is, before the past is taken.
    fed_t cut = fedOf(2, {between(1, 6)});
    cut.downAvoidingDBM(handleOf(between(2, 8)));
    EXPECT_EQ(membersOf(cut), std::vector<Matrix>{oneClock(le(0), lt(2))});

    fed_t raw = fedOf(2, {between(1, 6)});
    const Matrix b = between(2, 8);
    raw.downAvoidingBounds(b.data());
    EXPECT_EQ(membersOf(raw), std::vector<Matrix>{oneClock(le(0), lt(2))});

    fed_t fedForm = fedOf(2, {between(1, 6)});
    fedForm.downAvoiding(fedOf(2, {oneClock(le(0), le(3)), between(2, 8)}));
    EXPECT_EQ(membersOf(fedForm), std::vector<Matrix>{oneClock(le(0), lt(2))});

    // Emptied on the way: stays empty.
    fed_t gone = fedOf(2, {between(3, 4)});
    gone.downAvoiding(fedOf(2, {between(2, 8)}));
    EXPECT_TRUE(gone.isEmpty());

    // An empty bad zone is not subtracted.
    fed_t plain = fedOf(2, {between(3, 4)});
    plain.downAvoidingDBM(zone_t(2));
    EXPECT_EQ(membersOf(plain), std::vector<Matrix>{between(0, 4)});

    EXPECT_TRUE(fedOf(2, {between(1, 6)}).hasMemberAbove(b.data(), 2) == false);
    EXPECT_TRUE(fedOf(2, {between(1, 9)}).hasMemberAbove(b.data(), 2));
}

// ---- Boundaries ---------------------------------------------------------------------------

TEST(Pred, Boundaries)
{
    const fed_t one = fedOf(2, {between(1, 3)});
    EXPECT_EQ(membersOf(fed_t::lowerBoundary(one)), std::vector<Matrix>{exactly(1)});
    EXPECT_EQ(membersOf(fed_t::upperBoundary(one)), std::vector<Matrix>{exactly(3)});

    // Faces held by another member with room below (above) go.
    const fed_t two = fedOf(2, {between(1, 3), between(2, 5)});
    EXPECT_TRUE(holds(fed_t::lowerBoundary(two), {exactly(1)}));
    EXPECT_TRUE(holds(fed_t::upperBoundary(two), {exactly(5)}));

    // Strict bounds have no face.
    const fed_t open = fedOf(2, {oneClock(lt(-1), lt(3))});
    EXPECT_TRUE(fed_t::lowerBoundary(open).isEmpty());
    EXPECT_TRUE(fed_t::upperBoundary(open).isEmpty());

    const fed_t empty(2);
    EXPECT_EQ(fed_t::lowerBoundary(empty).getBlock(), empty.getBlock());
    fed_t unit(1);
    unit.setInit();
    EXPECT_EQ(fed_t::lowerBoundary(unit).getBlock(), unit.getBlock());
    EXPECT_TRUE(fed_t::upperBoundary(unit).isEmpty());
    EXPECT_TRUE(fed_t::downFromLowerFaces(unit).isEmpty());

    // Pasts of the lower faces, and nothing once a lower bound is strict.
    EXPECT_TRUE(holds(fed_t::downFromLowerFaces(two), {between(0, 2)}));
    EXPECT_TRUE(
        fed_t::downFromLowerFaces(fedOf(2, {between(1, 3), oneClock(lt(-1), NONE)})).isEmpty());

    // Two clocks: the lower faces of the square [1,2] x [1,3].
    const fed_t square =
        fedOf(3, {zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(2)}, {0, 2, le(-1)}, {2, 0, le(3)}})});
    const fed_t lower = fed_t::lowerBoundary(square);
    for (double x = 0; x <= 4; x += 0.5) {
        for (double y = 0; y <= 4; y += 0.5) {
            const std::vector<double> p = {0, x, y};
            const bool onFace = (x == 1 && y >= 1 && y <= 3) || (y == 1 && x >= 1 && x <= 2);
            EXPECT_EQ(fedHas(lower, p), onFace) << x << "," << y;
        }
    }
}

// ---- Future avoiding bad zones --------------------------------------------------------------

TEST(Pred, UpAvoiding)
{
    // The future is not cut by the bad zone: it is taken.
    fed_t free = fedOf(2, {oneClock(le(-5), NONE)});
    EXPECT_TRUE(free.upAvoiding(fedOf(2, {oneClock(le(0), le(3))})));
    EXPECT_EQ(membersOf(free), std::vector<Matrix>{oneClock(le(-5), NONE)});

    // The bad zone cuts the future: refused, unchanged.
    fed_t cut = fedOf(2, {exactly(0)});
    const fed_t before = cut;
    EXPECT_FALSE(cut.upAvoiding(fedOf(2, {between(2, 3)})));
    EXPECT_EQ(cut.getBlock(), before.getBlock());

    // Inside the bad zone member by member, or the same block: nothing.
    fed_t inBad = fedOf(2, {between(1, 2)});
    EXPECT_TRUE(inBad.upAvoiding(fedOf(2, {between(0, 4)})));
    EXPECT_TRUE(inBad.isEmpty());
    fed_t self = fedOf(2, {between(1, 2)});
    EXPECT_TRUE(self.upAvoiding(self));
    EXPECT_TRUE(self.isEmpty());

    // No bad zone: the future.
    fed_t plain = fedOf(2, {between(1, 2)});
    EXPECT_TRUE(plain.upAvoiding(fed_t(2)));
    EXPECT_EQ(membersOf(plain), std::vector<Matrix>{oneClock(le(-1), NONE)});

    // A good zone inside the bad one leaves the out federation alone.
    fed_t out = fedOf(2, {exactly(7)});
    EXPECT_TRUE(fed_t::upperBoundaryWithin(out, handleOf(between(1, 2)), handleOf(between(1, 9)),
                                           handleOf(between(0, 4))));
    EXPECT_EQ(membersOf(out), std::vector<Matrix>{exactly(7)});
}

} // namespace
