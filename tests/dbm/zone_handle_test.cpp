// The zone handle: every mutator is checked against the raw matrix
// operation it wraps, on a shared handle (the other holder must not see the
// change, and an unchanged zone must not be copied) and on a private one
// (changed in place).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/zone.h"
#include "dbm/zoneblock.h"
#include "dbm_test_util.h"

namespace {

using dbm::bound_t;
using dbm::clockcons_t;
using dbm::zone_t;
using dbmtest::handleOf;
using dbmtest::le;
using dbmtest::lt;
using dbmtest::Matrix;
using dbmtest::matrixOf;
using dbmtest::zoneOf;

// Each matrix here is a non-empty zone with at least the clocks 1 and 2, so operations() can use
// those indices without checking the dimension. Bounds that touch, such as x1 <= 3 with x1 >= 3,
// and strict ones are mixed in so that some constraints empty a zone while others leave it
// unchanged.
std::vector<Matrix> baseZones()
{
    return {
        Matrix(3), // initial zone
        zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(4)}, {2, 1, le(2)}, {2, 0, lt(6)}}),
        zoneOf(3, {{1, 2, le(0)}, {2, 1, le(0)}, {0, 1, le(-2)}}),                 // x1 == x2 >= 2
        zoneOf(3, {{1, 0, le(3)}, {0, 1, le(-3)}, {2, 0, le(5)}, {0, 2, le(-5)}}), // a point
        zoneOf(3, {{0, 1, lt(-2)}, {2, 0, le(3)}}), // x1 > 2, x2 <= 3
        zoneOf(4, {{1, 0, le(10)}, {3, 2, lt(1)}, {0, 3, le(-1)}, {1, 3, le(4)}}),
        zoneOf(4, {{1, 0, lt(2)}, {2, 0, lt(2)}, {3, 0, lt(2)}}),
    };
}

// One operation in two forms: on a handle, and as the raw matrix calls that give the expected
// result. Both return whether the zone is still non-empty, and when they return false the contents
// of the matrix are not compared.
struct Op {
    std::string name;
    std::function<bool(zone_t&)> onZone; // returns non-emptiness
    std::function<bool(Matrix&)> onMatrix;
    bool copiesOnlyOnChange; // a shared, unchanged zone keeps its block
};

// A one-word bit set with only bit 2 on, value 4; one word is enough for the dimensions 3 and 4
// used here. It has static storage, so the lambdas in operations() can use it without a capture.
const uint32_t STOPPED_2[] = {1u << 2};

std::vector<Op> operations()
{
    // Adapts an operation without a result to the bool form of Op. The generic parameter lets the
    // same wrapper take a zone_t or a Matrix, and the constant true states that such an operation
    // never empties a non-empty zone.
    auto v = [](auto f) {
        return [f](auto& x) {
            f(x);
            return true;
        };
    };
    // The lambdas below capture this matrix and the two arrays by copy, because the returned list
    // outlives this function. Capturing an array by copy copies its elements.
    const Matrix other = zoneOf(3, {{1, 0, le(8)}, {2, 1, le(1)}, {0, 2, le(-1)}});
    // The pair (1, 0) occurs twice, with 3 and then 2, so the tighter bound has to win. The base
    // zone that is a point has x1 == 3 and is emptied by x1 <= 2, while the initial zone survives.
    const clockcons_t batch[] = {{1, 0, le(3)}, {2, 1, lt(1)}, {1, 0, le(2)}, {0, 2, le(-1)}};
    // Exchanges 1 and 2 and keeps the reference clock at 0. The permutation is its own inverse.
    const uint32_t index[] = {0, 2, 1};
    // updateClock is listed with three kinds of arguments, each with its own reference: another
    // clock plus 3 against dbm::updateClock, another clock plus 0 against dbm::copyClock, and a
    // clock onto itself plus 2 against dbm::shiftClock.
    return {
        {"up", v([](zone_t& z) { z.up(); }), v([](Matrix& m) { dbm::up(m.data(), m.dim); }), true},
        {"down", v([](zone_t& z) { z.down(); }),
         v([](Matrix& m) { dbm::down(m.data(), m.dim, 1); }), true},
        {"upFrozen", v([](zone_t& z) { z.upFrozen(STOPPED_2); }),
         v([](Matrix& m) { dbm::upFrozen(m.data(), m.dim, STOPPED_2); }), false},
        {"downFrozen", v([](zone_t& z) { z.downFrozen(STOPPED_2); }),
         v([](Matrix& m) { dbm::downFrozen(m.data(), m.dim, STOPPED_2); }), false},
        {"freeClock1", v([](zone_t& z) { z.freeClock(1); }),
         v([](Matrix& m) { dbm::freeClock(m.data(), m.dim, 1); }), true},
        {"freeLowerOf2", v([](zone_t& z) { z.freeLowerOf(2); }),
         v([](Matrix& m) { dbm::freeLowerOf(m.data(), m.dim, 2); }), true},
        {"freeUpperOf1", v([](zone_t& z) { z.freeUpperOf(1); }),
         v([](Matrix& m) { dbm::freeUpperOf(m.data(), m.dim, 1); }), true},
        {"freeAllUpper", v([](zone_t& z) { z.freeAllUpper(); }),
         v([](Matrix& m) { dbm::freeAllUpper(m.data(), m.dim); }), true},
        {"freeAllLower", v([](zone_t& z) { z.freeAllLower(); }),
         v([](Matrix& m) { dbm::freeAllLower(m.data(), m.dim); }), true},
        {"resetClock1to0", v([](zone_t& z) { z.resetClock(1, 0); }),
         v([](Matrix& m) { dbm::resetClock(m.data(), m.dim, 1, 0); }), true},
        {"resetClock2to5", v([](zone_t& z) { z.resetClock(2, 5); }),
         v([](Matrix& m) { dbm::resetClock(m.data(), m.dim, 2, 5); }), true},
        {"copyClock1from2", v([](zone_t& z) { z.copyClock(1, 2); }),
         v([](Matrix& m) { dbm::copyClock(m.data(), m.dim, 1, 2); }), true},
        {"updateClock2from1plus3", v([](zone_t& z) { z.updateClock(2, 1, 3); }),
         v([](Matrix& m) { dbm::updateClock(m.data(), m.dim, 2, 1, 3); }), true},
        {"updateClock2from1plus0", v([](zone_t& z) { z.updateClock(2, 1, 0); }),
         v([](Matrix& m) { dbm::copyClock(m.data(), m.dim, 2, 1); }), true},
        {"shiftClock1by2", v([](zone_t& z) { z.updateClock(1, 1, 2); }),
         v([](Matrix& m) { dbm::shiftClock(m.data(), m.dim, 1, 2); }), false},
        {"swapClocks", v([](zone_t& z) { z.swapClocks(1, 2); }),
         v([](Matrix& m) { dbm::swapClocks(m.data(), m.dim, 1, 2); }), false},
        {"relaxLowerOf1", v([](zone_t& z) { z.relaxLowerOf(1); }),
         v([](Matrix& m) { dbm::relaxLowerOf(m.data(), m.dim, 1); }), true},
        {"relaxUpperOf2", v([](zone_t& z) { z.relaxUpperOf(2); }),
         v([](Matrix& m) { dbm::relaxUpperOf(m.data(), m.dim, 2); }), true},
        {"relaxAll", v([](zone_t& z) { z.relaxAll(); }),
         v([](Matrix& m) { dbm::relaxAll(m.data(), m.dim); }), true},
        {"strictLowerBounds", [](zone_t& z) { return z.strictLowerBounds(); },
         [](Matrix& m) { return dbm::strictLowerBounds(m.data(), m.dim); }, false},
        {"strictUpperBounds", [](zone_t& z) { return z.strictUpperBounds(); },
         [](Matrix& m) { return dbm::strictUpperBounds(m.data(), m.dim); }, false},
        {"convexUnion", v([other](zone_t& z) {
             // The other operand has dimension 3, so both forms skip the zones of dimension 4.
             // There the expected matrix equals the base and the shared block has to stay.
             if (z.getDimension() == 3) z.convexUnionNonEmpty(other.data());
         }),
         v([other](Matrix& m) {
             if (m.dim == 3) dbm::convexUnion(m.data(), other.data(), 3);
         }),
         true},
        {"constrainDiagonal", [](zone_t& z) { return z.constrain(1, 2, le(1)); },
         [](Matrix& m) { return dbm::constrain(m.data(), m.dim, 1, 2, le(1)); }, true},
        {"constrainStrictUpper", [](zone_t& z) { return z.constrain(2, 0, lt(3)); },
         [](Matrix& m) { return dbm::constrain(m.data(), m.dim, 2, 0, lt(3)); }, true},
        {"constrainLower", [](zone_t& z) { return z.constrain(0, 1, le(-4)); },
         [](Matrix& m) { return dbm::constrain(m.data(), m.dim, 0, 1, le(-4)); }, true},
        {"constrainValue1is3", [](zone_t& z) { return z.constrainValue(1, 3); },
         [](Matrix& m) { return dbm::constrainValue(m.data(), m.dim, 1, 3); }, true},
        {"constrainValue2is0", [](zone_t& z) { return z.constrainValue(2, 0); },
         [](Matrix& m) { return dbm::constrainValue(m.data(), m.dim, 2, 0); }, true},
        {"constrainBatch", [batch](zone_t& z) { return z.constrainBatch(batch, 4); },
         [batch](Matrix& m) { return dbm::constrainBatch(m.data(), m.dim, batch, 4); }, true},
        {"constrainBatchOne", [batch](zone_t& z) { return z.constrainBatch(batch + 3, 1); },
         [batch](Matrix& m) { return dbm::constrainBatch(m.data(), m.dim, batch + 3, 1); }, true},
        {"constrainBatchIndexed",
         [batch, index](zone_t& z) { return z.constrainBatchIndexed(index, batch, 4); },
         [batch, index](Matrix& m) {
             return dbm::constrainBatchIndexed(m.data(), m.dim, index, batch, 4);
         },
         true},
    };
}

// Runs each operation on each base zone twice, first through a handle that shares its block and
// then through the sole holder of a block. The raw matrix operation is run beforehand and supplies
// both the expected matrix and the expected return value.
TEST(ZoneHandle, MutatorsMatchTheMatrixOperations)
{
    for (const Op& op : operations()) {
        for (const Matrix& base : baseZones()) {
            SCOPED_TRACE(op.name + "\n" + dbmtest::show(base));
            Matrix expected = base;
            const bool nonEmpty = op.onMatrix(expected);

            // Shared: the other holder keeps the old zone.
            zone_t original = handleOf(base);
            // Copying the handle shares the block, so both handles start on one block with a
            // reference count of 2.
            zone_t z = original;
            EXPECT_EQ(op.onZone(z), nonEmpty);
            EXPECT_EQ(matrixOf(original), base);
            // An empty handle holds its dimension in place of a block, so emptiness has to be
            // tested before the blocks are compared.
            const bool stillShared = !z.isEmpty() && z.getBlock() == original.getBlock();
            // Whether z moved to a copy or became empty, it must have given up its reference,
            // which leaves original as the only holder.
            EXPECT_EQ(original.getBlock()->refCount, stillShared ? 2u : 1u);
            if (!nonEmpty) {
                EXPECT_TRUE(z.isEmpty());
                // The low bit marks an empty handle and the bits above it keep the dimension: for
                // dimension 3 the word is (3 << 1) | 1 = 7.
                EXPECT_EQ(z.word(), (uintptr_t(base.dim) << 1) | 1);
            } else {
                ASSERT_FALSE(z.isEmpty());
                EXPECT_EQ(matrixOf(z), expected) << dbmtest::show(matrixOf(z));
                if (op.copiesOnlyOnChange) {
                    // Compares two truth values, so it checks both directions: an unchanged zone
                    // must keep the shared block and a changed one must have left it. Operations
                    // with the flag off may copy without a change, and only their result is
                    // checked.
                    EXPECT_EQ(z.getBlock() == original.getBlock(), expected == base);
                }
            }

            // Private: changed in place.
            zone_t own = handleOf(base);
            dbm::zoneblock_t* block = own.getBlock();
            EXPECT_EQ(op.onZone(own), nonEmpty);
            // An emptied handle has no block left, so the check for work in place applies only to
            // a non-empty result.
            if (nonEmpty) {
                EXPECT_EQ(own.getBlock(), block);
                EXPECT_EQ(matrixOf(own), expected);
            } else {
                EXPECT_TRUE(own.isEmpty());
            }
        }
    }
}

TEST(ZoneHandle, CopyIsUnaffectedByOperationsOnTheOriginal)
{
    zone_t a = handleOf(zoneOf(3, {{1, 0, le(5)}, {0, 2, le(-1)}}));
    const zone_t copy = a;
    const Matrix before = matrixOf(copy);
    // Removing x1 <= 5 is a real change, so this is the step that takes a off the shared block.
    // The reset and the constraint that follow work on the block a then holds alone.
    a.up();
    a.resetClock(1, 0);
    ASSERT_TRUE(a.constrain(2, 0, le(4)));
    EXPECT_NE(a.getBlock(), copy.getBlock());
    EXPECT_EQ(matrixOf(copy), before);
    EXPECT_EQ(copy.getBlock()->refCount, 1u);
}

TEST(ZoneHandle, UnchangedSharedZonesAreNotCopied)
{
    // up with no upper bound anywhere, a looser constraint, an equal matrix
    // assigned, freeing a clock that has no upper bound.
    zone_t a = handleOf(zoneOf(3, {{0, 1, le(-2)}, {2, 1, le(1)}}));
    zone_t b = a;
    dbm::zoneblock_t* block = a.getBlock();
    b.up();
    EXPECT_TRUE(b.constrain(2, 1, le(100)));
    // Both bounds are weaker than what the zone has: x2 - x1 <= 3 against 1, and x1 >= 1 against
    // 2. The batch has nothing to tighten and no reason to copy.
    const clockcons_t looser[] = {{2, 1, le(3)}, {0, 1, le(-1)}};
    EXPECT_TRUE(b.constrainBatch(looser, 2));
    b.assignBounds(matrixOf(a).data(), 3);
    b.freeUpperOf(1);
    EXPECT_EQ(b.getBlock(), block);
    // Exactly 2 also shows that none of the calls above took an extra reference or dropped one.
    EXPECT_EQ(block->refCount, 2u);

    zone_t init(3);
    init.setInit();
    zone_t initCopy = init;
    initCopy.setInit();
    EXPECT_EQ(initCopy.getBlock(), init.getBlock());

    zone_t zero(4);
    zero.setZero();
    zone_t zeroCopy = zero;
    zeroCopy.setZero();
    EXPECT_EQ(zeroCopy.getBlock(), zero.getBlock());
}

// With x1 == x2 the rows and columns of both clocks are equal, so the swap changes no cell. A real
// change would have to unlink the block from the intern table first, since its contents would no
// longer match its hash.
TEST(ZoneHandle, SwappingEqualClocksLeavesEvenAPrivateBlockLinked)
{
    zone_t z = handleOf(zoneOf(3, {{1, 2, le(0)}, {2, 1, le(0)}, {1, 0, le(7)}}));
    z.intern();
    dbm::zoneblock_t* block = z.getBlock();
    ASSERT_TRUE(block->isLinked());
    z.swapClocks(1, 2);
    EXPECT_EQ(z.getBlock(), block);
    EXPECT_TRUE(block->isLinked());
}

TEST(ZoneHandle, EmptyingConstraintDropsTheBlockBeforeCopying)
{
    // x1 lies between 3 and 6. The cases contradict this with x1 < 3, with x1 == 7, or with bounds
    // that clash only in combination.
    const Matrix base = zoneOf(3, {{0, 1, le(-3)}, {1, 0, le(6)}});
    zone_t original = handleOf(base);
    dbm::zoneblock_t* block = original.getBlock();

    struct Case {
        const char* name;
        std::function<bool(zone_t&)> op;
        bool copies; // emptiness only shows after closing a copy
    };
    // x2 <= 9 is harmless, but x1 < 3 alone contradicts x1 >= 3, so the batch can be refused by
    // comparing single bounds with the zone.
    const clockcons_t contradictory[] = {{2, 0, le(9)}, {1, 0, lt(3)}};
    // Each constraint alone leaves points in the zone. Together, x1 - x2 <= -1 and x2 <= 1 give x1
    // <= 0, against x1 >= 3, and this only follows once the bounds are combined.
    const clockcons_t jointlyEmpty[] = {{1, 2, le(-1)}, {2, 0, le(1)}};
    const std::vector<Case> cases = {
        {"constrain", [](zone_t& z) { return z.constrain(1, 0, lt(3)); }, false},
        {"constrainValue", [](zone_t& z) { return z.constrainValue(1, 7); }, false},
        {"batch, one constraint empties",
         [&](zone_t& z) { return z.constrainBatch(contradictory, 2); }, false},
        {"batch, empty only together", [&](zone_t& z) { return z.constrainBatch(jointlyEmpty, 2); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marked block on top of the free list: a copy would take it and
        // overwrite the mark, then give it back.
        dbm::zoneblock_t* spare = dbm::zoneBlockPool.allocate(3);
        // deallocate receives only the block, so the dimension has to be stored in it before it
        // can go to the free list for dimension 3.
        spare->info = 3;
        dbm::zoneBlockPool.deallocate(spare);
        // The mark is written after the block went back, and relies on the pool leaving the matrix
        // alone while it is free. Cell (0, 0) of a zone holds BOUND_LE_ZERO, so any zone copied
        // into this block replaces 12345.
        spare->matrix()[0] = 12345;
        const size_t pooled = dbm::zoneBlockPool.freeCount(3);

        zone_t z = original;
        EXPECT_FALSE(c.op(z));
        EXPECT_EQ(z.word(), (3u << 1) | 1u);
        EXPECT_EQ(block->refCount, 1u);
        EXPECT_EQ(matrixOf(original), base);
        EXPECT_EQ(spare->matrix()[0] != 12345, c.copies);
        // The count is the same whether no block was taken or one was taken and given back. It
        // shows that nothing leaked, and only the mark above tells the two apart.
        EXPECT_EQ(dbm::zoneBlockPool.freeCount(3), pooled);
    }

    // The last reference: the block itself returns to the pool.
    const size_t pooled = dbm::zoneBlockPool.freeCount(3);
    // The handles made in the loop are gone, so original is the sole holder here. Emptying it
    // frees the block instead of just lowering a count.
    EXPECT_FALSE(original.constrain(1, 0, lt(3)));
    EXPECT_EQ(dbm::zoneBlockPool.freeCount(3), pooled + 1);
}

TEST(ZoneHandle, RelationsOfEmptyHandles)
{
    // A handle built from a dimension alone is empty until it is given a zone. Empty handles of
    // one dimension are equal, but with different dimensions the relation is DIFFERENT even when
    // both are empty.
    const zone_t e1(3), e2(3), other(4);
    const zone_t full = handleOf(Matrix(3));
    EXPECT_EQ(e1.relation(e2), dbm::EQUAL);
    EXPECT_EQ(e1.relation(full), dbm::SUBSET);
    EXPECT_EQ(full.relation(e1), dbm::SUPERSET);
    EXPECT_EQ(e1.relation(other), dbm::DIFFERENT);
    EXPECT_TRUE(e1.isSubsetEq(full));
    EXPECT_FALSE(full.isSubsetEq(e1));
    EXPECT_TRUE(e1.isEqual(e2));
    EXPECT_FALSE(e1.isEqual(full));
    EXPECT_FALSE(e1.intersects(full));
    EXPECT_EQ(e1.relationBounds(Matrix(3).data(), 3), dbm::SUBSET);
    EXPECT_EQ(e1.relationBounds(Matrix(4).data(), 4), dbm::DIFFERENT);
    EXPECT_TRUE(e1.isStrictSubsetOfBounds(Matrix(3).data()));
    EXPECT_FALSE(e1.isStrictSupersetOfBounds(Matrix(3).data()));
    EXPECT_FALSE(e1.hasNoFixedClock());
    // An empty zone has no clock to take the maximum over, so the result is the lowest value.
    EXPECT_EQ(e1.maxUpperMinusDiff(1), dbm::VALUE_MINUS_INF);
    // One value per clock, with the reference clock at index 0. The origin lies in the initial
    // zone because its bounds x >= 0 are not strict.
    const double origin[] = {0, 0, 0};
    EXPECT_FALSE(e1.containsPoint(origin));
    EXPECT_TRUE(full.containsPoint(origin));
}

TEST(ZoneHandle, RelationsOfNonEmptyHandles)
{
    // The three zones limit only x1: at most 2, at most 5, and at least 3. So small lies inside
    // big, small and low are disjoint, and big and low overlap for x1 from 3 to 5.
    const zone_t small = handleOf(zoneOf(3, {{1, 0, le(2)}}));
    const zone_t big = handleOf(zoneOf(3, {{1, 0, le(5)}}));
    const zone_t low = handleOf(zoneOf(3, {{0, 1, le(-3)}}));
    EXPECT_EQ(small.relation(big), dbm::SUBSET);
    EXPECT_EQ(big.relation(small), dbm::SUPERSET);
    EXPECT_EQ(small.relation(low), dbm::DIFFERENT);
    // The second handle is built from a copy of the matrix, so equality has to be found by content
    // and not just by a common block.
    EXPECT_EQ(small.relation(handleOf(matrixOf(small))), dbm::EQUAL);
    EXPECT_TRUE(small.isEqual(handleOf(matrixOf(small))));
    EXPECT_FALSE(small.intersects(low));
    EXPECT_TRUE(big.intersects(low));
    EXPECT_TRUE(small.isStrictSubsetOfBounds(matrixOf(big).data()));
    EXPECT_TRUE(big.isStrictSupersetOfBounds(matrixOf(small).data()));
    EXPECT_TRUE(big.hasLooserBound(1, 0, le(3)));
    EXPECT_FALSE(small.hasLooserBound(1, 0, le(3)));
}

TEST(ZoneHandle, FixedClocksAndUpperMinusDiff)
{
    // x1 is fixed at 3 while x2 is free, so one fixed clock is enough to make the answer false. In
    // the next zone 2 <= x1 < 3 leaves a range, so no clock is fixed.
    const zone_t point = handleOf(zoneOf(3, {{1, 0, le(3)}, {0, 1, le(-3)}}));
    const zone_t strictBox = handleOf(zoneOf(3, {{1, 0, lt(3)}, {0, 1, le(-2)}}));
    EXPECT_FALSE(point.hasNoFixedClock());
    EXPECT_TRUE(strictBox.hasNoFixedClock());

    // x1 <= 5, x2 free: value(x1 <= 5) - value(x1 - x2 <= 5) = 0.
    const zone_t bounded = handleOf(zoneOf(3, {{1, 0, le(5)}}));
    EXPECT_EQ(bounded.maxUpperMinusDiff(2), 0);
    // x1 <= 5, x2 <= 1, x1 - x2 >= 4, k = 1: 5 - 0 for x1, 1 - (-4) for x2.
    const zone_t pair = handleOf(zoneOf(3, {{1, 0, le(5)}, {2, 0, le(1)}, {2, 1, le(-4)}}));
    EXPECT_EQ(pair.maxUpperMinusDiff(1), 5);
    EXPECT_EQ(handleOf(Matrix(3)).maxUpperMinusDiff(1), dbm::VALUE_INF);
}

TEST(ZoneHandle, IntersectionSharesOrNarrows)
{
    const Matrix bigM = zoneOf(3, {{1, 0, le(5)}});
    const Matrix smallM = zoneOf(3, {{1, 0, le(2)}, {0, 2, le(-1)}});
    const Matrix lowM = zoneOf(3, {{0, 1, le(-3)}});
    // Strictly x1 > 5, which touches x1 <= 5 without sharing a point, so the intersection with
    // bigM is empty only because the bound is strict.
    const Matrix farM = zoneOf(3, {{0, 1, lt(-5)}});

    // A strictly smaller operand: both handles end on the smaller's block.
    zone_t big = handleOf(bigM), keep = big, small = handleOf(smallM);
    big.intersect(small);
    EXPECT_EQ(big.getBlock(), small.getBlock());
    EXPECT_EQ(matrixOf(keep), bigM);

    // The operand includes the zone: nothing changes.
    zone_t s = small;
    s.intersect(handleOf(bigM));
    EXPECT_EQ(s.getBlock(), small.getBlock());

    // Overlap: a new block holding the intersection.
    Matrix both = bigM;
    ASSERT_TRUE(dbm::intersection(both.data(), lowM.data(), 3));
    zone_t b2 = keep;
    b2.intersectMatrix(lowM.data());
    EXPECT_EQ(matrixOf(b2), both);
    EXPECT_EQ(matrixOf(keep), bigM);

    // Disjoint: empty, shared block only released.
    zone_t b3 = keep;
    EXPECT_FALSE(b3.intersectBounds(farM.data(), 3));
    EXPECT_TRUE(b3.isEmpty());
    // big, b2 and b3 all started on the block of keep. A count of 1 shows that each of them
    // released it, by taking another block or by becoming empty.
    EXPECT_EQ(keep.getBlock()->refCount, 1u);

    // Private: in place.
    zone_t own = handleOf(bigM);
    dbm::zoneblock_t* block = own.getBlock();
    own.intersectMatrix(lowM.data());
    EXPECT_EQ(own.getBlock(), block);
    EXPECT_EQ(matrixOf(own), both);

    // An empty operand on either side gives an empty result, whichever handle is the target.
    zone_t e(3);
    e.intersect(small);
    EXPECT_TRUE(e.isEmpty());
    zone_t k2 = keep;
    k2.intersect(zone_t(3));
    EXPECT_TRUE(k2.isEmpty());
}

TEST(ZoneHandle, ConvexUnion)
{
    const Matrix aM = zoneOf(3, {{1, 0, le(2)}});
    const Matrix bM = zoneOf(3, {{0, 1, le(-4)}, {1, 0, le(6)}});
    // The hull covers the gap between its operands: x1 <= 2 and 4 <= x1 <= 6 give x1 <= 6, which
    // also admits x1 == 3.
    Matrix hull = aM;
    dbm::convexUnion(hull.data(), bM.data(), 3);

    zone_t a = handleOf(aM), keep = a, b = handleOf(bM);
    a.convexUnion(b);
    EXPECT_EQ(matrixOf(a), hull);
    EXPECT_EQ(matrixOf(keep), aM);

    // The union with an empty zone is the other operand. From a handle it can be shared as a
    // block, while raw bounds have to be stored in a block of the handle's own.
    zone_t e(3);
    e.convexUnion(b);
    EXPECT_EQ(e.getBlock(), b.getBlock());
    zone_t e2(3);
    e2.convexUnionBounds(aM.data());
    EXPECT_EQ(matrixOf(e2), aM);
    a.convexUnion(zone_t(3));
    EXPECT_EQ(matrixOf(a), hull);
}

TEST(ZoneHandle, ConstrainOthersToZeroKeepsOnlyOneClock)
{
    const Matrix base = zoneOf(4, {{1, 0, le(5)}, {3, 2, le(2)}, {0, 2, le(-1)}});
    // Reference: every clock but x2 equal to 0.
    Matrix expected = base;
    // Clocks are never negative here, so an upper bound of 0 is enough to fix a clock at 0.
    ASSERT_TRUE(dbm::constrain(expected.data(), 4, 1, 0, le(0)));
    ASSERT_TRUE(dbm::constrain(expected.data(), 4, 3, 0, le(0)));
    zone_t z = handleOf(base), keep = z;
    ASSERT_TRUE(z.constrainOthersToZero(2));
    EXPECT_EQ(matrixOf(z), expected);
    EXPECT_EQ(matrixOf(keep), base);

    // x1 >= 3 cannot be 0.
    zone_t w = handleOf(zoneOf(3, {{0, 1, le(-3)}}));
    EXPECT_FALSE(w.constrainOthersToZero(2));
    EXPECT_TRUE(w.isEmpty());
    EXPECT_FALSE(zone_t(3).constrainOthersToZero(1));
}

TEST(ZoneHandle, OpenWeakBounds)
{
    const Matrix base = zoneOf(3, {{0, 1, le(-2)}, {1, 0, le(5)}, {2, 1, lt(1)}});
    zone_t z = handleOf(base), keep = z;
    z.openWeakBounds();
    const Matrix got = matrixOf(z);
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) {
            // The low bit of a bound marks it as weak and the rest is the value: le(5) is 11, and
            // adding 1 gives 12, which is lt(6). In row 0, le(-2) is -3 and clearing the low bit
            // gives -4, which is lt(-2). Strict bounds such as lt(1) stay as they are.
            const bound_t b = base(i, j);
            bound_t want = b;
            // The diagonal has to be tested before row 0, because cell (0, 0) belongs to both and
            // must not become strict.
            if (i == j)
                want = b;
            else if (i == 0)
                want = b & ~1; // x >= l becomes x > l
            else if ((b & 1) && b < dbm::BOUND_INF)
                want = b + 1; // <= c becomes < c + 1
            EXPECT_EQ(got(i, j), want) << i << "," << j;
        }
    }
    EXPECT_EQ(matrixOf(keep), base);
}

TEST(ZoneHandle, CreationAndAssignment)
{
    // One lower bound per clock, with index 0 for the reference clock. Finite positive bounds are
    // taken as strict, so 3 becomes x2 > 3, while minus infinity and -5 both end as x >= 0.
    const int32_t bounds[] = {0, dbm::VALUE_MINUS_INF, 3, -5};
    zone_t z(4);
    z.fromLowerBounds(bounds, 4);
    Matrix expected(4);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            expected(i, j) = i == j ? dbm::BOUND_LE_ZERO : dbm::BOUND_INF;
    expected(0, 1) = le(0);
    expected(0, 2) = lt(-3);
    expected(0, 3) = le(0);
    EXPECT_EQ(matrixOf(z), expected);
    EXPECT_TRUE(dbm::isValid(matrixOf(z).data(), 4));

    // Dimension 1 is always the pool's unit zone.
    zone_t one(1);
    const int32_t none[] = {0};
    one.fromLowerBounds(none, 1);
    EXPECT_EQ(one.getBlock(), dbm::zoneBlockPool.unitBlock());
    zone_t one2(1);
    one2.setZero();
    EXPECT_EQ(one2.getBlock(), dbm::zoneBlockPool.unitBlock());

    // An empty handle copies out -1 only.
    bound_t out[4] = {7, 7, 7, 7};
    zone_t(2).copyBounds(out, 2);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 7);

    // Assigning another dimension replaces the block.
    zone_t a = handleOf(Matrix(3));
    a.assignBounds(expected.data(), 4);
    EXPECT_EQ(a.getDimension(), 4u);
    EXPECT_EQ(matrixOf(a), expected);

    // A private block is overwritten in place; a shared one replaced.
    zone_t p = handleOf(Matrix(4));
    dbm::zoneblock_t* block = p.getBlock();
    p.setZero();
    EXPECT_EQ(p.getBlock(), block);
    zone_t shared = p;
    // setInit replaces the whole zone, so the shared handle goes to another block and p keeps its
    // zero zone.
    shared.setInit();
    EXPECT_NE(shared.getBlock(), block);
    EXPECT_TRUE(dbm::isInit(shared.getMatrix(), 4));
    EXPECT_FALSE(dbm::isInit(p.getMatrix(), 4));

    // getMutableMatrix unshares.
    bound_t* m = shared.getMutableMatrix();
    // shared has been the sole holder of its block since setInit, so it gets its own matrix
    // without a copy. s2 below shares that block and must get a different one.
    EXPECT_EQ(m, shared.getMatrix());
    zone_t s2 = shared;
    EXPECT_NE(s2.getMutableMatrix(), shared.getMatrix());
}

TEST(ZoneHandle, MovesKeepTheDimension)
{
    zone_t a = handleOf(Matrix(3));
    zone_t b = std::move(a);
    // The moved-from handle is read on purpose: it has to remain a valid empty handle of its old
    // dimension, so that it can be assigned or queried again.
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.getDimension(), 3u);
    EXPECT_FALSE(b.isEmpty());
    zone_t c(5);
    c = std::move(b);
    EXPECT_EQ(b.getDimension(), 3u);
    // A count of 1 after two moves shows that the reference was handed on and not duplicated.
    EXPECT_EQ(c.getBlock()->refCount, 1u);
}

TEST(ZoneHandle, ResizeTheClockSet)
{
    const Matrix base = zoneOf(4, {{1, 0, le(5)}, {3, 1, le(2)}, {0, 2, le(-1)}});
    // Bit k stands for clock k: 0xf is clocks 0 to 3 and 0x1b is clocks 0, 1, 3 and 4. One clock
    // goes and one comes, so the dimension stays 4 although the set has changed.
    const uint32_t src[] = {0xf}, dst[] = {0x1b}; // keep 0, 1, 3; add 4
    uint32_t expectedIndex[32] = {}, index[32] = {};
    Matrix expected(4);
    ASSERT_EQ(dbm::resize(base.data(), expected.data(), 4, src, dst, 1, expectedIndex), 4u);

    zone_t z = handleOf(base), keep = z;
    z.resize(src, dst, 1, index);
    EXPECT_EQ(z.getDimension(), 4u);
    EXPECT_EQ(matrixOf(z), expected);
    EXPECT_EQ(matrixOf(keep), base);
    // Only clocks in the new set have an index to compare. It is their rank among the set bits, so
    // 0, 1, 3 and 4 map to 0, 1, 2 and 3.
    for (uint32_t c : {0u, 1u, 3u, 4u}) EXPECT_EQ(index[c], expectedIndex[c]);

    // Equal vectors: nothing, not even the index.
    uint32_t untouched[32] = {99};
    z.resize(dst, dst, 1, untouched);
    EXPECT_EQ(untouched[0], 99u);

    // Only the reference clock: the unit zone.
    const uint32_t refOnly[] = {0x1};
    uint32_t idx[32] = {42};
    // The source set is now dst, because the first resize gave z those clocks. The index is still
    // filled in: the entry for the reference clock goes from 42 to 0.
    z.resize(dst, refOnly, 1, idx);
    EXPECT_EQ(z.getBlock(), dbm::zoneBlockPool.unitBlock());
    EXPECT_EQ(idx[0], 0u);

    // An empty handle takes the new dimension and numbers the kept clocks.
    zone_t e(4);
    uint32_t eidx[32] = {};
    e.resize(src, dst, 1, eidx);
    EXPECT_EQ(e.word(), (4u << 1) | 1u);
    EXPECT_EQ(eidx[4], 3u);
    EXPECT_EQ(eidx[3], 2u);

    // With a table: new clock 2 is old clock 3, new clock 1 is fresh.
    const int32_t table[] = {0, -1, 3};
    Matrix fromTable(3);
    dbm::resizeMatrix(fromTable.data(), base.data(), 3, 4, table);
    zone_t t = handleOf(base);
    t.resizeWithTable(table, 3);
    EXPECT_EQ(matrixOf(t), fromTable);
    zone_t t1 = handleOf(base);
    // With a length of 1 only the reference clock remains, so the result is the unit zone whatever
    // the other table entries say.
    t1.resizeWithTable(table, 1);
    EXPECT_EQ(t1.getBlock(), dbm::zoneBlockPool.unitBlock());
    zone_t te(4);
    te.resizeWithTable(table, 3);
    EXPECT_EQ(te.word(), (3u << 1) | 1u);
}

TEST(ZoneHandle, LargeDimensionsUseHeapScratch)
{
    // More clocks than the inline scratch covers: the batch takes its bit
    // vector from the heap.
    const uint32_t dim = 300;
    // The second handle keeps the initial zone, so the batch has to work on a copy as well, and z
    // can be checked for changes afterwards.
    zone_t z(dim);
    z.setInit();
    zone_t shared = z;
    std::vector<clockcons_t> cons;
    // Gives each of the 299 clocks its own upper bound x_k <= k. The bounds are independent, so
    // closing the matrix tightens none of them and the last one stays at 299.
    for (uint32_t k = 1; k < dim; ++k) cons.push_back({k, 0, le(static_cast<int32_t>(k))});
    ASSERT_TRUE(shared.constrainBatch(cons.data(), cons.size()));
    EXPECT_EQ(shared.at(dim - 1, 0), le(dim - 1));
    EXPECT_TRUE(dbm::isClosed(shared.getMatrix(), dim));
    EXPECT_TRUE(dbm::isInit(z.getMatrix(), dim));
    // Fixes the other clocks at 0: the upper bound of x6 drops from 6 to 0, while x5 keeps its
    // bound of 5.
    ASSERT_TRUE(shared.constrainOthersToZero(5));
    EXPECT_EQ(shared.at(5, 0), le(5));
    EXPECT_EQ(shared.at(6, 0), le(0));
}

} // namespace
