// Extrapolation by maximal bounds and by lower/upper bounds.

#include <gtest/gtest.h>

#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;
using dbm::VALUE_MINUS_INF;

TEST(Extrapolation, WithinBoundsChangesNothingAndDoesNotClose)
{
    // Open on purpose: a closure would tighten (2, 0) to <= 3.
    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1);
    open(0, 1) = le(-1);
    const int32_t max[] = {0, 5, 5};
    for (auto op : {dbm::extraM, dbm::extraMPlus}) {
        Matrix z = open;
        op(z.data(), 3, max);
        EXPECT_EQ(z, open);
    }
    for (auto op : {dbm::extraLU, dbm::extraLUPlus}) {
        Matrix z = open;
        op(z.data(), 3, max, max);
        EXPECT_EQ(z, open);
    }
}

TEST(Extrapolation, MaxBoundsWidenAboveTheConstant)
{
    Matrix z = zoneOf(2, {{0, 1, le(-7)}, {1, 0, le(9)}});
    const int32_t max[] = {0, 5};
    dbm::extraM(z.data(), 2, max);
    EXPECT_EQ(z, zoneOf(2, {{0, 1, lt(-5)}}));

    // Differences beyond the constants widen too; the result is closed.
    Matrix d = zoneOf(3, {{0, 1, le(-2)}, {1, 0, le(2)}, {2, 1, le(8)}, {1, 2, le(-7)}});
    const int32_t max2[] = {0, 3, 4};
    dbm::extraM(d.data(), 3, max2);
    EXPECT_EQ(d, zoneOf(3, {{0, 1, le(-2)}, {1, 0, le(2)}, {1, 2, lt(-4)}}));
    EXPECT_EQ(d(0, 2), lt(-6));
}

TEST(Extrapolation, InactiveClockIsFreedWithoutClosure)
{
    Matrix z = zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}, {2, 1, le(1)}, {1, 2, le(0)}});
    const int32_t max[] = {0, VALUE_MINUS_INF, 10};
    Matrix expect = z;
    dbm::freeClock(expect.data(), 3, 1);
    dbm::extraM(z.data(), 3, max);
    EXPECT_EQ(z, expect);
    EXPECT_EQ(z(0, 1), le(0));
}

TEST(Extrapolation, MaxPlusDropsEveryDifferenceOfAClockAboveItsBound)
{
    Matrix z = zoneOf(3, {{0, 1, le(-7)}, {1, 0, le(9)}, {2, 1, le(1)}});
    const int32_t max[] = {0, 5, 20};
    dbm::extraMPlus(z.data(), 3, max);
    // x2 - x1 is recomputed through clock 0: x2 <= 10 and x1 > 5.
    EXPECT_EQ(z, zoneOf(3, {{0, 1, lt(-5)}, {2, 0, le(10)}}));
    EXPECT_EQ(z(2, 1), lt(5));
}

TEST(Extrapolation, LowerUpperBounds)
{
    // Upper bound 4 above L = 2 goes; the lower bound 3 below U = 5 stays.
    Matrix z = zoneOf(2, {{0, 1, le(-3)}, {1, 0, le(4)}});
    const int32_t lower[] = {0, 2}, upper[] = {0, 5};
    dbm::extraLU(z.data(), 2, lower, upper);
    EXPECT_EQ(z, zoneOf(2, {{0, 1, le(-3)}}));

    // The lower bound 7 above U = 5 widens to x1 > 5.
    Matrix w = zoneOf(2, {{0, 1, le(-7)}, {1, 0, le(9)}});
    const int32_t lower2[] = {0, 10}, upper2[] = {0, 5};
    dbm::extraLU(w.data(), 2, lower2, upper2);
    EXPECT_EQ(w, zoneOf(2, {{0, 1, lt(-5)}, {1, 0, le(9)}}));
}

TEST(Extrapolation, LowerUpperPlusClearsTheRowAboveL)
{
    Matrix z = zoneOf(2, {{0, 1, le(-7)}, {1, 0, le(9)}});
    const int32_t lower[] = {0, 5}, upper[] = {0, 10};
    dbm::extraLUPlus(z.data(), 2, lower, upper);
    EXPECT_EQ(z, zoneOf(2, {{0, 1, le(-7)}}));

    // Lower bound above U: the column of that clock goes, row 0 widens.
    Matrix w = zoneOf(3, {{0, 1, le(-7)}, {0, 2, le(-1)}, {2, 1, le(-2)}, {2, 0, le(20)}});
    const int32_t lower2[] = {0, 10, 30}, upper2[] = {0, 5, 30};
    dbm::extraLUPlus(w.data(), 3, lower2, upper2);
    EXPECT_EQ(w, zoneOf(3, {{0, 1, lt(-5)}, {0, 2, le(-1)}, {2, 0, le(20)}}));
}

TEST(Extrapolation, ClosureSkipsInactivePivots)
{
    // (1, 0) could be tightened only through clock 2.
    Matrix open(3);
    open(1, 2) = le(1);
    open(2, 0) = le(2);
    const int32_t inactive[] = {0, 4, VALUE_MINUS_INF};
    Matrix z = open;
    dbm::closeAfterExtrapolation(z.data(), 3, inactive, inactive);
    EXPECT_EQ(z(1, 0), BOUND_INF);
    const int32_t active[] = {0, 4, 4};
    dbm::closeAfterExtrapolation(z.data(), 3, active, active);
    EXPECT_EQ(z(1, 0), le(3));
}

TEST(Extrapolation, DimensionOneIsLeftAlone)
{
    Matrix one(1);
    const int32_t max[] = {0};
    dbm::extraM(one.data(), 1, max);
    dbm::extraMPlus(one.data(), 1, max);
    dbm::extraLU(one.data(), 1, max, max);
    dbm::extraLUPlus(one.data(), 1, max, max);
    EXPECT_EQ(one, Matrix(1));
}

} // namespace
