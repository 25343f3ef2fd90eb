// Member-wise federation operations: constraints, delays, clock updates,
// extrapolations, changes of the clock set and queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "fedalg_test_util.h"

namespace {

using namespace fedtest;
using dbm::BOUND_INF;
using dbm::BOUND_LE_ZERO;
using dbm::clockcons_t;

// A constraint is applied to each member in turn, and the result tells whether any member is left.
// x <= 3 keeps x <= 2 and empties x >= 5; x > 2 then empties the last one.
TEST(FedMemberwiseTest, ConstraintsDropEmptiedMembers)
{
    fed_t f = fedOf(2, {atMost(2), atLeast(5)});
    EXPECT_TRUE(f.constrain(1, 0, le(3)));
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{atMost(2)});
    const dbm::fedblock_t* block = f.getBlock();
    EXPECT_FALSE(f.constrain(0, 1, lt(-2)));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.getBlock(), block); // emptied in place, still unshared
    EXPECT_FALSE(f.isShared());

    // The batch forms agree with single constraints; a batch of one is constrain.
    const std::vector<clockcons_t> cons{{1, 0, le(6)}, {0, 1, le(-1)}};
    // Maps the clock numbers in the constraints to those of the federation. With the identity the
    // indexed forms must give what the plain batch gives.
    const uint32_t identity[2] = {0, 1};
    auto fresh = [] { return fedOf(2, {atMost(9), atLeast(5)}); };
    fed_t g = fresh(), h = fresh(), k = fresh(), v = fresh();
    // Both constraints together turn x <= 9 into 1 <= x <= 6 and x >= 5 into 5 <= x <= 6, so
    // neither member is dropped and all the forms can be compared on two zones.
    EXPECT_TRUE(g.constrainBatch(cons.data(), cons.size()));
    EXPECT_TRUE(h.constrain(1, 0, le(6)) && h.constrain(0, 1, le(-1)));
    EXPECT_TRUE(k.constrainBatchIndexed(identity, dbm::clockconsarray_t{cons.data(), cons.size()}));
    EXPECT_TRUE(v.constrainBatchIndexed(identity, cons));
    EXPECT_EQ(membersOf(g), membersOf(h));
    EXPECT_EQ(membersOf(k), membersOf(h));
    EXPECT_EQ(membersOf(v), membersOf(h));
    fed_t one = fresh(), single = fresh();
    one.constrainBatch(cons.data(), 1);
    single.constrain(1, 0, le(6));
    EXPECT_EQ(membersOf(one), membersOf(single));

    fed_t pinned = fedOf(2, {atMost(9), atLeast(5)});
    // Both members shrink to x = 7 and stay as two equal members: constraining does not merge
    // duplicates.
    EXPECT_TRUE(pinned.constrainValue(1, 7));
    EXPECT_EQ(membersOf(pinned), (std::vector<Matrix>{between(7, 7), between(7, 7)}));
}

TEST(FedMemberwiseTest, NoOpUpdatesLeaveASharedFederationShared)
{
    const fed_t f = fedOf(3, {zoneOf(3, {{1, 0, le(4)}}), zoneOf(3, {{2, 1, le(1)}})});
    fed_t g = f;
    // x2 := x2, x1 += 0 and x1 := x1 + 0 change no point, so each must return before it unshares
    // the list.
    g.copyClock(2, 2);
    g.shiftClock(1, 0);
    g.updateClock(1, 1, 0);
    EXPECT_EQ(g.getBlock(), f.getBlock());

    g.shiftClock(1, 2); // x1 += 2
    // Adding 2 moves both ends: 0 <= x1 <= 4 becomes 2 <= x1 <= 6. The check on f then shows that
    // the change went to a copy.
    EXPECT_TRUE(g.hasEqualMemberBounds(zoneOf(3, {{1, 0, le(6)}, {0, 1, le(-2)}}).data(), 3));
    EXPECT_TRUE(f.hasEqualMemberBounds(zoneOf(3, {{1, 0, le(4)}}).data(), 3));
    fed_t u = f;
    // The old value of x2 is forgotten, and x2 - x1 is fixed at 3 by a pair of bounds, one in each
    // direction.
    u.updateClock(2, 1, 3); // x2 := x1 + 3
    EXPECT_TRUE(u.hasEqualMemberBounds(
        zoneOf(3, {{1, 0, le(4)}, {2, 1, le(3)}, {1, 2, le(-3)}}).data(), 3));
}

TEST(FedMemberwiseTest, DelaysWithNullStoppedVector)
{
    const fed_t f = fedOf(3, {zoneOf(3, {{1, 0, le(4)}, {0, 2, le(-2)}, {2, 0, le(3)}})});
    fed_t a = f, b = f, c = f, d = f;
    a.up();
    // A null vector means that no clock is stopped, so the frozen forms must match the plain ones.
    b.upFrozen(nullptr);
    c.down();
    d.downFrozen(nullptr);
    EXPECT_EQ(membersOf(a), membersOf(b));
    EXPECT_EQ(membersOf(c), membersOf(d));
    // The delay removed the upper bounds 4 and 3, and the backward delay below removes x2 >= 2.
    // Asking f the same questions shows that neither property held beforehand.
    EXPECT_TRUE(a.isUnbounded());
    EXPECT_FALSE(f.isUnbounded());
    EXPECT_TRUE(c.hasNoPositiveLowerBound());
    EXPECT_FALSE(f.hasNoPositiveLowerBound());
}

TEST(FedMemberwiseTest, BoundStrictness)
{
    fed_t f = fedOf(2, {atMost(3), atLeast(4)});
    // x <= 3 becomes x < 4, the next integer made strict; x >= 4 has no upper bound and stays as
    // it is.
    f.widenUpperBounds();
    EXPECT_EQ(membersOf(f), (std::vector<Matrix>{oneClock(BOUND_LE_ZERO, lt(4)), atLeast(4)}));

    fed_t g = fedOf(2, {between(1, 2)});
    EXPECT_TRUE(g.strictLowerBounds());
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{oneClock(lt(-1), le(2))});
    // Relaxing makes strict bounds weak without moving the constant, so 1 < x <= 2 returns to 1 <=
    // x <= 2.
    g.relaxAll();
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{between(1, 2)});
    fed_t point = fedOf(2, {between(2, 2), atMost(5)});
    // A single point cannot survive a strict upper bound (x >= 2 and x < 2), so that member is
    // dropped. The call still returns true, because x < 5 remains.
    EXPECT_TRUE(point.strictUpperBounds());
    EXPECT_EQ(membersOf(point), std::vector<Matrix>{oneClock(BOUND_LE_ZERO, lt(5))});

    // Each member with its opened form: x <= 2 gives 0 < x < 3.
    fed_t h = fedOf(2, {atMost(2)});
    h.addOpenedCopies();
    EXPECT_EQ(h.size(), 2u);
    EXPECT_TRUE(h.hasEqualMemberBounds(atMost(2).data(), 2));
    EXPECT_TRUE(h.hasEqualMemberBounds(oneClock(lt(0), lt(3)).data(), 2));
}

TEST(FedMemberwiseTest, ExtrapolationWithDiagonals)
{
    const int32_t max[3] = {0, 2, 2};
    // x1 - x2 == 4 lies wholly beyond x1 - x2 <= 3: plain extrapolation
    // would widen it across the constraint (x1 - x2 > 2), the diagonal-aware
    // one stops at the constraint (x1 - x2 > 3).
    const Matrix beyond = zoneOf(3, {{1, 2, le(4)}, {2, 1, le(-4)}, {2, 0, le(1)}});
    // The constraint x1 - x2 <= 3, passed below as a range of begin and end pointers.
    const clockcons_t diagonal[1] = {{1, 2, le(3)}};
    fed_t plain = fedOf(3, {beyond});
    // With both maxima at 2, the bound 4 on x1 - x2 exceeds 2 and goes, while -4 on x2 - x1 lies
    // below -2 and widens to < -2.
    plain.extraM(max);
    EXPECT_EQ(membersOf(plain), std::vector<Matrix>{zoneOf(3, {{2, 1, lt(-2)}, {2, 0, le(1)}})});
    fed_t aware = fedOf(3, {beyond});
    aware.extraMWithDiagonals(diagonal, diagonal + 1, max);
    EXPECT_EQ(membersOf(aware), std::vector<Matrix>{zoneOf(3, {{2, 1, lt(-3)}, {2, 0, le(1)}})});

    // 2 <= x1 - x2 <= 4 straddles it: split, extrapolated on each side, then
    // merged back by the reduction into x1 - x2 >= 2.
    const Matrix straddling = zoneOf(3, {{1, 2, le(4)}, {2, 1, le(-2)}, {2, 0, le(1)}});
    fed_t split = fedOf(3, {straddling});
    // A node on the stack is enough for sideOf, which is given one zone and one constraint; it
    // never enters a federation.
    dbm::fednode_t probe{nullptr, handleOf(straddling)};
    const clockcons_t side = dbm::fednode_t::sideOf(&probe, diagonal[0]);
    EXPECT_EQ(side.i, 1u); // meets it
    // The part with 2 <= x1 - x2 <= 3 keeps its lower bound, as 2 is not beyond the maximum, and
    // the part above 3 loses its upper bound 4. The two meet at 3, so their union is the single
    // zone x1 - x2 >= 2.
    split.extraMWithDiagonals(diagonal, diagonal + 1, max);
    EXPECT_EQ(membersOf(split), std::vector<Matrix>{zoneOf(3, {{2, 1, le(-2)}, {2, 0, le(1)}})});
    dbm::fednode_t outside{nullptr, handleOf(beyond)};
    const clockcons_t other = dbm::fednode_t::sideOf(&outside, diagonal[0]);
    // The zone lies outside the constraint, so the negated constraint comes back: x1 - x2 > 3,
    // written with the clocks swapped as x2 - x1 < -3.
    EXPECT_EQ(other.i, 2u);
    EXPECT_EQ(other.j, 1u);
    EXPECT_EQ(other.value, lt(-3));

    // Without constraints: extraM followed by the reduction.
    const int32_t max1[2] = {0, 5};
    fed_t f = fedOf(2, {atMost(10), atLeast(10)});
    fed_t g = f;
    // An empty range of constraints. The bound 10 is beyond 5, so x <= 10 loses its upper bound
    // and x >= 10 widens to x > 5.
    f.extraMWithDiagonals(nullptr, nullptr, max1);
    g.extraM(max1);
    // Plain extraM leaves both members, though the unbounded one includes x > 5. The reduction
    // that the other form runs by itself has to be called here to reach the same single zone.
    dbm::fedblock_t::coalesceMembers(g.mutableBlock(), 2, 0, 0);
    EXPECT_EQ(membersOf(f), membersOf(g));
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{Matrix(2)});
}

TEST(FedMemberwiseTest, OtherExtrapolationsReachEveryMember)
{
    const int32_t lower[2] = {0, 3}, upper[2] = {0, 3};
    fed_t f = fedOf(2, {between(5, 6), between(1, 2)});
    fed_t shared = f;
    // For 5 <= x <= 6 the upper bound lies above L = 3 and goes, and the lower bound lies above U
    // = 3 and widens to x > 3. Between 1 and 2 nothing passes 3, so the second member stays.
    f.extraLU(lower, upper);
    EXPECT_EQ(f.size(), 2u);
    EXPECT_TRUE(f.hasEqualMemberBounds(oneClock(lt(-3), BOUND_INF).data(), 2));
    EXPECT_TRUE(f.hasEqualMemberBounds(between(1, 2).data(), 2));
    EXPECT_EQ(membersOf(shared), (std::vector<Matrix>{between(5, 6), between(1, 2)}));
    fed_t g = fedOf(2, {between(5, 6)});
    g.extraLUPlus(lower, upper);
    // The first call already gave x > 3. Its bound is at the maximum and not beyond it, so this
    // second call must change nothing.
    g.extraMPlus(upper);
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{oneClock(lt(-3), BOUND_INF)});
}

TEST(FedMemberwiseTest, ChangeOfClockSet)
{
    const fed_t f = fedOf(3, {zoneOf(3, {{1, 0, le(3)}, {2, 0, le(5)}})});
    uint32_t out[32];
    // A filler value that shows which entries a call has written.
    std::fill(std::begin(out), std::end(out), 77u);
    // Sets of clocks, with bit k for clock k; bit 0, the reference clock, is in all of them.
    const uint32_t all = 0b111, dropOne = 0b101, addOne = 0b1111, onlyRef = 0b1;

    fed_t same = f;
    // Equal sets leave the federation shared and the index table unwritten.
    same.resize(&all, &all, 1, out);
    EXPECT_EQ(same.getBlock(), f.getBlock());
    EXPECT_EQ(out[0], 77u);

    fed_t dropped = f;
    dropped.resize(&all, &dropOne, 1, out);
    EXPECT_EQ(dropped.getDimension(), 2u);
    EXPECT_EQ(out[0], 0u);
    // The table is indexed by old clock and gives the new number: with x1 dropped, old x2 becomes
    // x1 and brings its bound 5 along.
    EXPECT_EQ(out[2], 1u);
    EXPECT_EQ(membersOf(dropped), std::vector<Matrix>{atMost(5)});

    fed_t added = f;
    // The added clock x3 gets no upper bound, and the others keep their numbers and bounds.
    added.resize(&all, &addOne, 1, out);
    EXPECT_EQ(membersOf(added), std::vector<Matrix>{zoneOf(4, {{1, 0, le(3)}, {2, 0, le(5)}})});

    fed_t tiny = f;
    tiny.resize(&all, &onlyRef, 1, out);
    zone_t unit(1);
    unit.setZero();
    ASSERT_EQ(tiny.size(), 1u);
    // Equal handle words mean that this is the very zone setZero gives in dimension 1, not just an
    // equal matrix.
    EXPECT_EQ(tiny.begin()->word(), unit.word());
    EXPECT_EQ(out[0], 0u);

    fed_t empty(3);
    empty.resize(&all, &dropOne, 1, out);
    EXPECT_TRUE(empty.isEmpty());
    // The dimension has to change even when there is no member to resize.
    EXPECT_EQ(empty.getDimension(), 2u);

    // This table runs the other way from the one resize fills in: it is indexed by new clock and
    // names the old one, with -1 for a clock that had no predecessor.
    const int32_t table[3] = {0, 2, -1}; // new x1 is old x2, new x2 is new
    fed_t t = f;
    t.resizeWithTable(table, 3);
    EXPECT_EQ(membersOf(t), std::vector<Matrix>{zoneOf(3, {{1, 0, le(5)}})});
}

TEST(FedMemberwiseTest, Queries)
{
    const fed_t f = fedOf(
        3, {zoneOf(3, {{1, 0, le(5)}, {2, 0, le(2)}}), zoneOf(3, {{0, 1, le(-7)}, {1, 0, le(9)}})});
    EXPECT_EQ(f.maxUpperBound(1), le(9));
    // The second member leaves x2 unbounded, and the loosest member decides.
    EXPECT_EQ(f.maxUpperBound(2), BOUND_INF);
    // Lower bounds are stored negated, so the largest entry is the weakest bound: 0 from the first
    // member wins over -7 from the second.
    EXPECT_EQ(f.maxLowerBound(1), BOUND_LE_ZERO);
    // Without members the maximum is the lowest int, which any real bound would exceed.
    EXPECT_EQ(fed_t(3).maxUpperBound(1), INT32_MIN);
    EXPECT_EQ(fed_t(3).maxLowerBound(1), INT32_MIN);
    EXPECT_EQ(f.maxUpperMinusDiff(1), std::max(f.begin()->maxUpperMinusDiff(1),
                                               std::next(f.begin())->maxUpperMinusDiff(1)));
    EXPECT_EQ(fed_t(3).maxUpperMinusDiff(1), dbm::VALUE_INF);

    EXPECT_TRUE(f.satisfies(1, 0, le(6)));
    // One member that meets the constraint is enough: x1 >= 8 cuts into 7 <= x1 <= 9, though it
    // misses the first member. Below, x1 < 0 and x1 > 9 meet neither.
    EXPECT_TRUE(f.satisfies(0, 1, le(-8)));
    EXPECT_FALSE(f.satisfies(1, 0, lt(0)));
    EXPECT_FALSE(f.satisfies(0, 1, lt(-9)));
    EXPECT_TRUE(f.hasLooserBound(1, 0, le(8)));
    // Looser is strict: a bound of exactly 9 does not count.
    EXPECT_FALSE(f.hasLooserBound(1, 0, le(9)));

    // Membership is tested against the members and not their hull: x1 = 6 falls into the gap
    // between 5 and 7 and is outside.
    const double inside[3] = {0, 8.5, 1.5}, outside[3] = {0, 6, 0.5};
    EXPECT_TRUE(f.containsPoint(inside, 3));
    EXPECT_FALSE(f.containsPoint(outside, 3));
    const int32_t intInside[3] = {0, 7, 100}, intOutside[3] = {0, 6, 3};
    EXPECT_TRUE(f.containsIntPoint(intInside, 3));
    EXPECT_FALSE(f.containsIntPoint(intOutside, 3));

    EXPECT_FALSE(fedOf(2, {between(3, 3)}).hasNoFixedClock());
    // A single member without a fixed clock is enough for a positive answer.
    EXPECT_TRUE(fedOf(2, {between(3, 3), atMost(3)}).hasNoFixedClock());

    // Only x1 may differ from 0: the member needing x2 >= 1 goes.
    fed_t z = fedOf(3, {zoneOf(3, {{1, 0, le(5)}}), zoneOf(3, {{0, 1, le(-7)}, {1, 0, le(9)}}),
                        zoneOf(3, {{0, 2, le(-1)}})});
    // Holding x2 at 0 drops the third member and returns 9, the larger of the upper bounds 5 and 9
    // of x1. When no member survives, as below, the result is 0.
    EXPECT_EQ(z.constrainOthersToZero(1), 9);
    EXPECT_EQ(z.size(), 2u);
    fed_t gone = fedOf(3, {zoneOf(3, {{0, 2, le(-1)}})});
    EXPECT_EQ(gone.constrainOthersToZero(1), 0);
    EXPECT_TRUE(gone.isEmpty());

    // Above 3 and not below the largest lower bound of each clock.
    const fed_t lows = fedOf(3, {zoneOf(3, {{0, 1, le(-2)}, {0, 2, le(-5)}}),
                                 zoneOf(3, {{0, 1, le(-4)}, {0, 2, le(-1)}})});
    const int32_t bounds[3] = {0, 3, dbm::VALUE_MINUS_INF};
    zone_t out(3);
    // For x1 the lower bounds are 2 and 4, and 4 passes the threshold 3; for x2 they are 5 and 1,
    // with no threshold, so 5 stands. The two may come from different members.
    lows.lowerBoundZone(out, bounds);
    EXPECT_EQ(matrixOf(out), zoneOf(3, {{0, 1, le(-4)}, {0, 2, le(-5)}}));
    zone_t plain(3);
    // With no member to raise them, the thresholds alone remain: x1 > 3, and nothing for x2.
    fed_t(3).lowerBoundZone(plain, bounds);
    EXPECT_EQ(matrixOf(plain), zoneOf(3, {{0, 1, lt(-3)}}));
}

} // namespace
