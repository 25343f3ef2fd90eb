// Delays and clock updates on fixed zones.

#include <gtest/gtest.h>

#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;

// x1 == 3, x2 == 5.
Matrix point35()
{
    // Entry (i, j) bounds xi - xj and index 0 stands for the constant 0, so x1 >= 3 is written as
    // 0 - x1 <= -3. The closure adds the differences: x1 - x2 <= 3 - 5 = -2 and x2 - x1 <= 2.
    return zoneOf(3, {{1, 0, le(3)}, {0, 1, le(-3)}, {2, 0, le(5)}, {0, 2, le(-5)}});
}

TEST(Delay, UpRemovesUpperBoundsOnly)
{
    Matrix z = point35();
    dbm::up(z.data(), 3);
    // Delay keeps x2 - x1 == 2, which has to be spelled out here because it no longer follows once
    // the upper bounds are gone.
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-3)}, {0, 2, le(-5)}, {2, 1, le(2)}, {1, 2, le(-2)}}));
    EXPECT_TRUE(dbm::isUnbounded(z.data(), 3));
    Matrix again = z;
    dbm::up(again.data(), 3);
    EXPECT_EQ(again, z);
}

TEST(Delay, DownOfAPoint)
{
    Matrix z = point35();
    dbm::down(z.data(), 3);
    EXPECT_EQ(z(0, 1), le(0));
    EXPECT_EQ(z(0, 2), le(-2)); // from (1, 2)
    EXPECT_EQ(z(1, 0), le(3));
    EXPECT_EQ(z(2, 0), le(5));
    EXPECT_EQ(z(1, 2), le(-2));
    EXPECT_EQ(z(2, 1), le(2));

    // Starting at clock 2 leaves clock 1's lower bound alone.
    Matrix part = point35();
    // x2's bound falls to 2 through entry (1, 2) even though x1 >= 3 stays, so the two lower
    // bounds no longer fit together: 3 + 2 would still give x2 >= 5.
    dbm::down(part.data(), 3, 2);
    EXPECT_EQ(part(0, 1), le(-3));
    EXPECT_EQ(part(0, 2), le(-2));
}

TEST(Delay, FrozenClocksOnSmallDimensions)
{
    // Bit i stops clock i. Dimension 1 has no clock 1, so the set bit must have no effect.
    uint32_t stopped = 0b10;
    Matrix one(1);
    dbm::upFrozen(one.data(), 1, &stopped);
    dbm::downFrozen(one.data(), 1, &stopped);
    EXPECT_EQ(one, Matrix(1));

    // x2 stopped: x1 runs away from it and loses its upper bound; x2 keeps
    // its own.
    Matrix z = point35();
    stopped = 0b100;
    dbm::upFrozen(z.data(), 3, &stopped);
    EXPECT_EQ(z(1, 0), BOUND_INF);
    EXPECT_EQ(z(2, 0), le(5));
    EXPECT_EQ(z(1, 2), BOUND_INF);
    EXPECT_EQ(z(2, 1), le(2));
    EXPECT_EQ(z(0, 1), le(-3));

    Matrix d = point35();
    dbm::downFrozen(d.data(), 3, &stopped);
    EXPECT_EQ(d(0, 1), le(0));  // x1 runs back to 0
    EXPECT_EQ(d(0, 2), le(-5)); // x2 stays at 5
    // With x1 back at 0 and x2 still 5, x2 - x1 reaches 5. Had (2, 1) stayed at 2, the path
    // through it would give x1 >= 3 and the matrix would not be closed.
    EXPECT_TRUE(dbm::isClosed(d.data(), 3));
}

TEST(ClockUpdates, Reset)
{
    // Resetting a clock with no bounds to 0 copies row 0 and column 0.
    Matrix z = zoneOf(3, {{0, 1, le(-2)}, {1, 0, le(7)}});
    dbm::resetClock(z.data(), 3, 2, 0);
    for (uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(z(2, j), j == 2 ? le(0) : z(0, j));
        EXPECT_EQ(z(j, 2), j == 2 ? le(0) : z(j, 0));
    }
    dbm::resetClock(z.data(), 3, 1, 4);
    // x2 == 0 needs only its upper bound here, since a fresh matrix already has every clock >= 0.
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-4)}, {1, 0, le(4)}, {2, 0, le(0)}}));
}

TEST(ClockUpdates, CopyShiftAndUpdate)
{
    Matrix base = zoneOf(3, {{0, 1, le(-1)}, {1, 0, lt(3)}});
    Matrix z = base;
    dbm::copyClock(z.data(), 3, 1, 1);
    dbm::shiftClock(z.data(), 3, 1, 0);
    EXPECT_EQ(z, base);

    dbm::copyClock(z.data(), 3, 2, 1);
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-1)}, {1, 0, lt(3)}, {1, 2, le(0)}, {2, 1, le(0)}}));

    z = base;
    dbm::shiftClock(z.data(), 3, 1, 3); // 4 <= x1 < 6
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-4)}, {1, 0, lt(6)}}));
    // The lower bound returns to 4 - 3 = 1, still not below 0, so the shift is undone exactly.
    dbm::shiftClock(z.data(), 3, 1, -3);
    EXPECT_EQ(z, base);

    z = base;
    dbm::updateClock(z.data(), 3, 2, 1, 2); // x2 := x1 + 2
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-1)}, {1, 0, lt(3)}, {2, 1, le(2)}, {1, 2, le(-2)}}));
    // Derived through x1: x2 - x1 <= 2 plus x1 < 3 gives x2 < 5, and one strict term makes the sum
    // strict.
    EXPECT_EQ(z(2, 0), lt(5));

    Matrix viaUpdate = base, viaShift = base;
    dbm::updateClock(viaUpdate.data(), 3, 1, 1, 2);
    dbm::shiftClock(viaShift.data(), 3, 1, 2);
    EXPECT_EQ(viaUpdate, viaShift);
    Matrix viaCopy = base;
    viaUpdate = base;
    dbm::updateClock(viaUpdate.data(), 3, 2, 1, 0);
    dbm::copyClock(viaCopy.data(), 3, 2, 1);
    EXPECT_EQ(viaUpdate, viaCopy);
}

TEST(ClockUpdates, FreeForms)
{
    // 1 <= x1 <= 3, x2 - x1 == 1.
    Matrix base = zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}, {2, 1, le(1)}, {1, 2, le(-1)}});

    Matrix z = base;
    dbm::freeClock(z.data(), 3, 2);
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}}));

    z = base;
    dbm::freeUpperOf(z.data(), 3, 2);
    // x2 >= 2 survives without being listed, from x1 >= 1 and x2 >= x1 + 1.
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}, {1, 2, le(-1)}}));

    z = base;
    dbm::freeLowerOf(z.data(), 3, 2);
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}, {2, 1, le(1)}}));

    z = base;
    EXPECT_FALSE(dbm::isAllUpperFree(z.data(), 3));
    dbm::freeAllUpper(z.data(), 3);
    EXPECT_TRUE(dbm::isAllUpperFree(z.data(), 3));
    // The differences are gone too, so x2 >= 2 must now be given directly.
    EXPECT_EQ(z, zoneOf(3, {{0, 1, le(-1)}, {0, 2, le(-2)}}));

    z = base;
    // The row sits in the low 16 bits and the column in the high ones. A result of 0 can mean
    // "none" because (0, 0) is on the diagonal.
    EXPECT_EQ(dbm::findLowerNotFree(z.data(), 3), 0u | (1u << 16)); // (0, 1)
    dbm::freeAllLower(z.data(), 3);
    EXPECT_EQ(dbm::findLowerNotFree(z.data(), 3), 0u);
    EXPECT_EQ(z, zoneOf(3, {{1, 0, le(3)}, {2, 0, le(4)}}));

    // With negative clocks allowed the freed entries lose every bound.
    dbm::clocksNonNegative = 0;
    z = base;
    dbm::freeClock(z.data(), 3, 2);
    Matrix lowerFree = base;
    dbm::freeLowerOf(lowerFree.data(), 3, 1);
    // The flag is global and shapes every matrix initialised later, so it goes back to 1 before
    // anything else is built.
    dbm::clocksNonNegative = 1;
    for (uint32_t j = 0; j < 3; ++j) {
        if (j == 2) continue;
        EXPECT_EQ(z(2, j), BOUND_INF);
        EXPECT_EQ(z(j, 2), BOUND_INF);
    }
    EXPECT_EQ(lowerFree(0, 1), BOUND_INF);
    // With non-negative clocks this entry would stop at x2's upper bound, 4.
    EXPECT_EQ(lowerFree(2, 1), BOUND_INF);
}

TEST(ClockUpdates, SwapClocks)
{
    Matrix z = zoneOf(4, {{0, 1, le(-1)}, {2, 0, lt(4)}, {3, 1, le(2)}});
    dbm::swapClocks(z.data(), 4, 1, 2);
    // Rows and columns both move, derived entries included: x2 - x1 < 3 before the swap becomes x1
    // - x2 < 3.
    EXPECT_EQ(z, zoneOf(4, {{0, 2, le(-1)}, {1, 0, lt(4)}, {3, 2, le(2)}}));
}

} // namespace
