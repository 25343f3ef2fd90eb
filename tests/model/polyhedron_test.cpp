#include "model/polyhedron.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <vector>

#include "base/exceptions.h"
#include "dbm/constraints.h"
#include "model_fixture.h"

namespace {

using dbm::makeBound;
using dbm::STRICT;
using dbm::WEAK;

bool holds(const Polyhedron& p, dbm::clockcons_t c) { return p.satisfies(c.i, c.j, c.value); }

// Three clocks: x0 (reference), x1, x2; all zero, then delayed.
Polyhedron delayedFromZero(const uint32_t* stopped = nullptr)
{
    Polyhedron p(3);
    p.setZero();
    if (stopped == nullptr) {
        p.delayAll();
    } else {
        p.delay(stopped);
    }
    return p;
}

TEST(Polyhedron, FreshIsEmptyAndSetZeroIsTheOrigin)
{
    Polyhedron p(3);
    EXPECT_EQ(p.getDimension(), 3u);
    EXPECT_TRUE(p.isEmpty());
    p.setZero();
    EXPECT_FALSE(p.isEmpty());
    for (uint32_t i : {1u, 2u}) {
        EXPECT_TRUE(holds(p, le(i, 0, 0))) << i;
        EXPECT_TRUE(holds(p, le(0, i, 0))) << i;
        EXPECT_FALSE(holds(p, lt(i, 0, 0))) << i;
    }
    // Setting zero again from any polyhedron gives the origin again.
    p.delayAll();
    p.setZero();
    EXPECT_TRUE(holds(p, le(1, 0, 0)));
}

TEST(Polyhedron, DelayAllMovesTheClocksTogether)
{
    Polyhedron p = delayedFromZero();
    EXPECT_TRUE(holds(p, le(1, 2, 0)));
    EXPECT_TRUE(holds(p, le(2, 1, 0)));
    EXPECT_TRUE(holds(p, le(0, 1, 0)));
    EXPECT_FALSE(holds(p, le(1, 0, 5)));
    // The reference clock does not move.
    EXPECT_TRUE(holds(p, le(0, 0, 0)));
}

TEST(Polyhedron, StoppedClockStaysWhileTheOthersAdvance)
{
    const uint32_t stopped[] = {1u << 2};
    Polyhedron p = delayedFromZero(stopped);
    EXPECT_TRUE(holds(p, le(2, 0, 0)));
    EXPECT_FALSE(holds(p, le(1, 0, 5)));
    EXPECT_FALSE(holds(p, le(1, 2, 0)));
}

TEST(Polyhedron, DelayThatCannotMoveChangesNothing)
{
    // Empty: still empty, and no failure from the library.
    Polyhedron empty(3);
    empty.delayAll();
    EXPECT_TRUE(empty.isEmpty());
    const uint32_t some[] = {1u << 1};
    empty.delay(some);
    EXPECT_TRUE(empty.isEmpty());

    // Every clock but the reference clock stopped: still the origin.
    const uint32_t all[] = {(1u << 1) | (1u << 2)};
    Polyhedron stopped = delayedFromZero(all);
    EXPECT_TRUE(holds(stopped, le(1, 0, 0)));
    EXPECT_TRUE(holds(stopped, le(2, 0, 0)));

    // Only the reference clock: nothing can move.
    Polyhedron alone(1);
    alone.setZero();
    alone.delayAll();
    EXPECT_FALSE(alone.isEmpty());
}

TEST(Polyhedron, StoppedClocksBeyondTheFirstWord)
{
    // 40 clocks: clock 35 is in the second word of the bit vector.
    Polyhedron p(40);
    p.setZero();
    std::vector<uint32_t> stopped(2, 0u);
    stopped[1] = 1u << (35 - 32);
    p.delay(stopped.data());
    EXPECT_TRUE(holds(p, le(35, 0, 0)));
    EXPECT_FALSE(holds(p, le(34, 0, 0)));
    EXPECT_TRUE(holds(p, le(39, 1, 0)));
}

TEST(Polyhedron, EmptyPolyhedronSatisfiesEveryConstraint)
{
    Polyhedron p(3);
    EXPECT_TRUE(holds(p, lt(1, 0, -1)));
    EXPECT_TRUE(holds(p, le(0, 1, -7)));
}

TEST(Polyhedron, StrictAndNonStrictBounds)
{
    // x1 delayed from 0 (x1 = x2 >= 0), then constrained by c: which bounds
    // hold everywhere, and whether c empties it.
    struct Case {
        const char* name;
        dbm::clockcons_t constraint;
        bool nonEmpty;
        dbm::clockcons_t check;
        bool holds;
    };
    const Case cases[] = {
        {"x1<=3 gives x1<=3", le(1, 0, 3), true, le(1, 0, 3), true},
        {"x1<=3 not x1<3", le(1, 0, 3), true, lt(1, 0, 3), false},
        {"x1<3 gives x1<3", lt(1, 0, 3), true, lt(1, 0, 3), true},
        {"x1>=3 not x1>3", le(0, 1, -3), true, lt(0, 1, -3), false},
        {"x1>3 gives x1>3", lt(0, 1, -3), true, lt(0, 1, -3), true},
        {"x1<=0 keeps the origin", le(1, 0, 0), true, le(0, 1, 0), true},
        {"x1<0 empties", lt(1, 0, 0), false, le(1, 0, 0), true},
        {"x1-x2<0 empties", lt(1, 2, 0), false, le(1, 2, 0), true},
        {"x1-x2<=0 keeps all", le(1, 2, 0), true, le(2, 1, 0), true},
    };
    for (const Case& c : cases) {
        Polyhedron p = delayedFromZero();
        EXPECT_EQ(p.constrain(c.constraint), c.nonEmpty) << c.name;
        EXPECT_EQ(p.isEmpty(), !c.nonEmpty) << c.name;
        EXPECT_EQ(holds(p, c.check), c.holds) << c.name;
    }
}

TEST(Polyhedron, UnboundedConstraintConstrainsNothing)
{
    Polyhedron p = delayedFromZero();
    const dbm::clockcons_t none{1, 0, dbm::BOUND_INF};
    EXPECT_TRUE(holds(p, none));
    EXPECT_TRUE(p.constrain(none));
    // Still unbounded above: no large finite bound crept in.
    EXPECT_FALSE(holds(p, le(1, 0, 1073741822)));
}

TEST(Polyhedron, ConstrainAllStopsAtTheFirstEmptyingConstraint)
{
    Polyhedron p = delayedFromZero();
    const dbm::clockcons_t cs[] = {le(1, 0, 5), lt(1, 0, 0), le(0, 1, -1)};
    EXPECT_FALSE(p.constrainAll(cs, 3));
    EXPECT_TRUE(p.isEmpty());

    Polyhedron q = delayedFromZero();
    EXPECT_TRUE(q.constrainAll(nullptr, 0));
    const dbm::clockcons_t band[] = {le(1, 0, 5), le(0, 1, -2)};
    EXPECT_TRUE(q.constrainAll(band, 2));
    EXPECT_TRUE(holds(q, le(1, 0, 5)));
    EXPECT_TRUE(holds(q, le(0, 2, -2)));
    EXPECT_FALSE(holds(q, le(1, 0, 4)));
}

TEST(Polyhedron, ResetAndCopyClocks)
{
    Polyhedron p = delayedFromZero();
    p.resetClock(1, 3);
    EXPECT_TRUE(holds(p, le(1, 0, 3)));
    EXPECT_TRUE(holds(p, le(0, 1, -3)));
    // x2 still runs free.
    EXPECT_FALSE(holds(p, le(2, 0, 100)));

    p.copyClock(2, 1);
    EXPECT_TRUE(holds(p, le(2, 0, 3)));
    EXPECT_TRUE(holds(p, le(0, 2, -3)));

    // After a delay the two keep their distance of 0, x1 at least 3.
    p.delayAll();
    EXPECT_TRUE(holds(p, le(1, 2, 0)));
    EXPECT_TRUE(holds(p, le(0, 1, -3)));
    EXPECT_FALSE(holds(p, le(0, 1, -4)));
}

TEST(Polyhedron, CopiesAreIndependent)
{
    Polyhedron a = delayedFromZero();
    Polyhedron b(a);
    b.resetClock(1, 0);
    EXPECT_FALSE(holds(a, le(1, 0, 0)));
    EXPECT_TRUE(holds(b, le(1, 0, 0)));
    Polyhedron c(5);
    c = b;
    EXPECT_EQ(c.getDimension(), 3u);
    EXPECT_TRUE(holds(c, le(1, 0, 0)));
    a = a;
    EXPECT_FALSE(holds(a, le(1, 0, 0)));
}

TEST(Polyhedron, ClockOutsideThePolyhedronIsABug)
{
    Polyhedron p = delayedFromZero();
    EXPECT_THROW(p.resetClock(3, 0), Bug);
    EXPECT_THROW(p.copyClock(1, 7), Bug);
    EXPECT_THROW(p.copyClock(4000000000u, 1), Bug);
    EXPECT_THROW(p.satisfies(0, 3, makeBound(1, WEAK)), Bug);
    EXPECT_THROW(p.constrain(le(3, 0, 1)), Bug);
    // Nothing was changed on the way.
    EXPECT_TRUE(holds(p, le(1, 2, 0)));
    EXPECT_FALSE(holds(p, le(1, 0, 5)));
}

TEST(Polyhedron, LeavesTheFloatingPointRoundingAlone)
{
    // The polyhedron library's start-up would switch the process to upward
    // rounding; every double the server computes would change with it.
    Polyhedron p = delayedFromZero();
    p.constrain(lt(1, 0, 3));
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    volatile double one = 1.0, three = 3.0;
    EXPECT_EQ(one / three, 0.3333333333333333);
}

} // namespace
