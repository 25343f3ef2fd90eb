// Form tests, comparisons, points and change of the clock set.

#include <algorithm>
#include <climits>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;

TEST(FormTests, OnFixedMatrices)
{
    Matrix init(3);
    Matrix bounded = zoneOf(3, {{1, 0, le(3)}});
    Matrix positive = zoneOf(3, {{0, 1, lt(0)}, {0, 2, le(-1)}});
    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1);
    Matrix empty = init;
    empty(2, 2) = lt(0);
    Matrix negativeRow0 = init;
    negativeRow0(0, 1) = le(1); // x1 <= -1... a lower bound above "<= 0"

    struct Case {
        const char* name;
        const Matrix* m;
        bool isEmpty, isUnbounded, isInit, isClosed, isValid, diagonalAtMostZero, noPositiveLower;
    };
    const Case cases[] = {
        {"init", &init, false, true, true, true, true, true, true},
        {"bounded", &bounded, false, false, false, true, true, true, true},
        {"positive", &positive, false, true, false, true, true, true, false},
        {"open", &open, false, false, false, false, false, true, true},
        {"empty", &empty, true, true, false, false, false, true, true},
        {"row0 above zero", &negativeRow0, false, true, false, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bound_t* m = c.m->data();
        EXPECT_EQ(dbm::isEmpty(m, 3), c.isEmpty);
        EXPECT_EQ(dbm::isUnbounded(m, 3), c.isUnbounded);
        EXPECT_EQ(dbm::isInit(m, 3), c.isInit);
        EXPECT_EQ(dbm::isClosed(m, 3), c.isClosed);
        EXPECT_EQ(dbm::isValid(m, 3), c.isValid);
        EXPECT_EQ(dbm::diagonalAtMostZero(m, 3), c.diagonalAtMostZero);
        EXPECT_EQ(dbm::hasNoPositiveLowerBound(m, 3), c.noPositiveLower);
    }
    Matrix diagonalAbove = init;
    diagonalAbove(1, 1) = le(1);
    EXPECT_FALSE(dbm::diagonalAtMostZero(diagonalAbove.data(), 3));
    EXPECT_TRUE(dbm::hasNoPositiveLowerBound(Matrix(1).data(), 1));
    EXPECT_TRUE(dbm::isUnbounded(Matrix(1).data(), 1));
    EXPECT_TRUE(dbm::isInit(Matrix(1).data(), 1));
    EXPECT_TRUE(dbm::isClosed(nullptr, 0));
}

TEST(FormTests, MaxAbsBoundBits)
{
    Matrix z(3);
    z(1, 0) = 0x100;
    z(0, 1) = -5; // contributes 4
    z(2, 1) = 0x2000;
    z(2, 2) = 0x4000; // the last entry, read after the four-wide loop
    EXPECT_EQ(dbm::maxAbsBoundBits(z.data(), 3), 0x100 | 4 | 0x2000 | 0x4000 | 1);
    EXPECT_EQ(dbm::maxAbsBoundBits(Matrix(2).data(), 2), 1); // infinity ignored
}

TEST(FormTests, ZoneLanesReadEveryOffDiagonalEntryOfTheirRows)
{
    // Small bounds compress one to one, so tightening entry (i, j) lowers
    // lane i * 8 / dim and leaves the others. Dimensions on both sides of
    // the eight lanes, so that rows share one.
    for (uint32_t dim = 2; dim <= 11; ++dim) {
        Matrix z(dim);
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) z(i, j) = i == j ? le(0) : le(10);
        }
        const dbm::ZoneLanes base = dbm::zoneLanes(z.data(), dim);
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i == j) continue;
                Matrix t = z;
                t(i, j) = lt(3);
                const dbm::ZoneLanes tightened = dbm::zoneLanes(t.data(), dim);
                const std::string where = "entry " + std::to_string(i) + "," + std::to_string(j) +
                                          " of dimension " + std::to_string(dim);
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    if (lane == i * 8 / dim) {
                        EXPECT_LT(tightened[lane], base[lane]) << where;
                    } else {
                        EXPECT_EQ(tightened[lane], base[lane]) << where << ", lane " << lane;
                    }
                }
                // One side lower, none higher: comparable, so never ruled out.
                EXPECT_FALSE(dbm::lanesIncomparable(tightened, base)) << where;
                EXPECT_FALSE(dbm::lanesIncomparable(base, tightened)) << where;
            }
        }
    }
}

// A lane sums its rows entry by entry, so it cannot depend on where in a row
// each bound stands. Bounds at the edges of the range that maps one to one
// ([-32, 31] raw), infinity and two far outside it go through every place of
// a row of nine: four at a time where a group holds only the first kinds,
// one by one where it holds one of the others, and in the last place.
TEST(FormTests, ZoneLanesDoNotDependOnWhereInARowABoundStands)
{
    const uint32_t dim = 9;
    std::vector<dbm::bound_t> values = {-33, -32, 31, 32, BOUND_INF, 1000, -1000, 0};
    std::sort(values.begin(), values.end());
    Matrix z(dim);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) z(i, j) = i == j ? le(0) : le(10);
    }
    bool first = true;
    dbm::ZoneLanes expected{};
    do {
        for (uint32_t j = 1; j < dim; ++j) z(0, j) = values[j - 1];
        const dbm::ZoneLanes lanes = dbm::zoneLanes(z.data(), dim);
        if (first) {
            expected = lanes;
            first = false;
        }
        for (uint32_t lane = 0; lane < 8; ++lane) ASSERT_EQ(lanes[lane], expected[lane]) << lane;
    } while (std::next_permutation(values.begin(), values.end()));
}

TEST(FormTests, ZoneLanesSumEachEntryWhereverItStands)
{
    // Raw bounds straddling the edges of [-32, 31], where nearly all bounds
    // lie, and far beyond, mixed in every row; rows both shorter and longer
    // than whole multiples of four entries. Each lane is the sum of one
    // compressed value per off-diagonal entry of its rows, whatever the
    // entry's place: small bounds one to one, larger ones a step per power
    // of two, no bound the top.
    const auto compressed = [](bound_t b) -> int64_t {
        if (b >= -32 && b < 32) return b + 63;
        if (b == BOUND_INF) return 126;
        const auto half = [](int64_t v) {
            int64_t log = 0;
            while ((v >> (log + 1)) != 0) ++log;
            return v < 32 ? v : 27 + log;
        };
        return b >= 0 ? 63 + half(b) : 62 - half(-(int64_t{b} + 1));
    };
    const bound_t raws[] = {-34,
                            -33,
                            -32,
                            -31,
                            -1,
                            0,
                            1,
                            30,
                            31,
                            32,
                            33,
                            1000,
                            -1000,
                            BOUND_INF,
                            le(dbm::VALUE_MAX),
                            dbm::BOUND_LOWEST};
    std::mt19937 rng(6151);
    for (uint32_t dim = 2; dim <= 13; ++dim) {
        for (int round = 0; round < 40; ++round) {
            Matrix z(dim);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    // Two zones in three with every bound in [-32, 31].
                    if (i != j)
                        z(i, j) =
                            round % 3 == 0 ? raws[rng() % std::size(raws)] : raws[2 + rng() % 7];
                }
            }
            int64_t expected[8] = {};
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i != j) expected[i * 8 / dim] += compressed(z(i, j));
                }
            }
            const dbm::ZoneLanes lanes = dbm::zoneLanes(z.data(), dim);
            for (uint32_t lane = 0; lane < 8; ++lane)
                ASSERT_EQ(lanes[lane], expected[lane]) << "lane " << lane << " of\n" << show(z);
        }
    }
}

// Whole zones, of every width that the four-wide sums handle apart (one to
// four groups per row, with and without a last group overlapping the one
// before) and of rows sharing a lane: each lane is its rows' compressed
// entries summed one by one, diagonal included, less "<= 0" per row. A single
// bound outside [-32, 31] anywhere, even in the very last entry, must not be
// summed as if it lay inside.
TEST(FormTests, ZoneLanesOfWholeZonesAreTheirEntriesSummedOneByOne)
{
    const auto compressed = [](bound_t b) -> int64_t {
        if (b >= -32 && b < 32) return b + 63;
        if (b == BOUND_INF) return 126;
        int64_t log = 0;
        const int64_t v = b >= 0 ? b : -(int64_t{b} + 1);
        while ((v >> (log + 1)) != 0) ++log;
        const int64_t half = v < 32 ? v : 27 + log;
        return b >= 0 ? 63 + half : 62 - half;
    };
    // Every entry off the diagonal first (none: the unbounded zone), then
    // the kind's own changes.
    struct Kind {
        const char* name;
        bound_t offDiagonal;
        void (*edit)(Matrix& z, uint32_t dim);
    };
    const Kind kinds[] = {
        {"no bound at all", BOUND_INF, nullptr},
        {"point zero", le(0), nullptr},
        {"equal bounds at the top of the range", 31, nullptr},
        {"strict bounds at the bottom of the range", -32, nullptr},
        {"strict and equal alternating", le(3),
         [](Matrix& z, uint32_t dim) {
             for (uint32_t i = 0; i < dim; ++i) {
                 for (uint32_t j = 0; j < dim; ++j) {
                     if (i != j && (i + j) % 2 == 0) z(i, j) = lt(-3);
                 }
             }
         }},
        {"empty (a diagonal below zero)", le(2), [](Matrix& z, uint32_t) { z(0, 0) = lt(0); }},
        {"one bound above the range in the last entry", le(1),
         [](Matrix& z, uint32_t dim) { z(dim - 1, dim - 2) = 40; }},
        {"one bound below the range in the first row", le(1),
         [](Matrix& z, uint32_t dim) { z(0, dim - 1) = -40; }},
        {"one huge bound in a middle row", BOUND_INF,
         [](Matrix& z, uint32_t dim) { z(dim / 2, 0) = le(dbm::VALUE_MAX); }},
    };
    for (const Kind& kind : kinds) {
        for (uint32_t dim : {4u, 5u, 7u, 8u, 9u, 11u, 12u, 13u, 16u, 17u, 23u, 40u}) {
            SCOPED_TRACE(std::string(kind.name) + ", dim " + std::to_string(dim));
            Matrix z(dim);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) z(i, j) = i == j ? le(0) : kind.offDiagonal;
            }
            if (kind.edit != nullptr) kind.edit(z, dim);
            int64_t expected[8] = {};
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) expected[i * 8 / dim] += compressed(z(i, j));
                expected[i * 8 / dim] -= compressed(le(0));
            }
            const dbm::ZoneLanes lanes = dbm::zoneLanes(z.data(), dim);
            for (uint32_t lane = 0; lane < 8; ++lane)
                ASSERT_EQ(lanes[lane], expected[lane]) << "lane " << lane;
        }
    }
}

TEST(FormTests, LanesRuleOutPairsApartInTwoRows)
{
    // Each zone is tighter than the other in one row; a sum over both rows
    // would see the changes cancel out.
    const uint32_t dim = 7;
    Matrix a(dim);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) a(i, j) = i == j ? le(0) : le(10);
    }
    Matrix b = a;
    a(1, 2) = le(4);
    b(5, 6) = le(4);
    const dbm::ZoneLanes la = dbm::zoneLanes(a.data(), dim);
    const dbm::ZoneLanes lb = dbm::zoneLanes(b.data(), dim);
    EXPECT_TRUE(dbm::lanesIncomparable(la, lb));
    EXPECT_TRUE(dbm::lanesIncomparable(lb, la));
    EXPECT_FALSE(dbm::lanesIncomparable(la, la));
    // Rows of many clocks are summed so as to stay within 15 bits: one row
    // tightened throughout still shows in its lane.
    const uint32_t wide = 300;
    Matrix free(wide);
    Matrix tight = free;
    for (uint32_t j = 0; j < wide; ++j) {
        if (j != 150) tight(150, j) = le(5);
    }
    const dbm::ZoneLanes freeLanes = dbm::zoneLanes(free.data(), wide);
    const dbm::ZoneLanes tightLanes = dbm::zoneLanes(tight.data(), wide);
    for (uint32_t lane = 0; lane < 8; ++lane) {
        EXPECT_LT(freeLanes[lane], 0x7fff);
        if (lane == 150 * 8 / wide) {
            EXPECT_LT(tightLanes[lane], freeLanes[lane]);
        } else {
            EXPECT_EQ(tightLanes[lane], freeLanes[lane]);
        }
    }
}

TEST(Relation, FixedPairs)
{
    Matrix a = zoneOf(3, {{1, 0, le(3)}, {2, 1, lt(2)}});
    Matrix a2 = a;
    Matrix init(3);
    Matrix atMost3 = zoneOf(3, {{1, 0, le(3)}});
    Matrix atLeast2 = zoneOf(3, {{0, 1, le(-2)}});
    struct Case {
        const Matrix *a, *b;
        dbm::zonerel_t rel;
    };
    const Case cases[] = {
        {&a, &a2, dbm::EQUAL},       {&a, &init, dbm::SUBSET},
        {&init, &a, dbm::SUPERSET},  {&atMost3, &atLeast2, dbm::DIFFERENT},
        {&a, &atMost3, dbm::SUBSET}, {&a, &a, dbm::EQUAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbm::relation(c.a->data(), c.b->data(), 3), c.rel);
        EXPECT_EQ(dbm::isSubsetEq(c.a->data(), c.b->data(), 3), (c.rel & dbm::SUBSET) != 0);
    }
    EXPECT_EQ(dbm::relation(Matrix(1).data(), Matrix(1).data(), 1), dbm::EQUAL);
}

TEST(Relation, PairTestFindsContradictionsOfTwoEntries)
{
    Matrix atMost3 = zoneOf(3, {{1, 0, le(3)}});
    Matrix above3 = zoneOf(3, {{0, 1, lt(-3)}});
    Matrix from3 = zoneOf(3, {{0, 1, le(-3)}});
    EXPECT_FALSE(dbm::zonesIntersect(atMost3.data(), above3.data(), 3));
    EXPECT_FALSE(dbm::zonesIntersect(above3.data(), atMost3.data(), 3));
    EXPECT_TRUE(dbm::zonesIntersect(atMost3.data(), from3.data(), 3));
    EXPECT_TRUE(dbm::zonesIntersect(Matrix(1).data(), Matrix(1).data(), 1));
}

TEST(Relation, PairTestMissesLongerCycles)
{
    // x1 == 3, x2 < x3 against x2 >= 2, x3 <= x1 - 2: empty through the
    // cycle x2 < x3 <= x1 - 2 = 1, which no single pair of entries shows. The
    // test is only a necessary condition; intersection() decides.
    Matrix a = zoneOf(4, {{1, 0, le(3)}, {0, 1, le(-3)}, {2, 3, lt(0)}});
    Matrix b =
        zoneOf(4, {{0, 1, le(-2)}, {0, 2, le(-2)}, {2, 1, le(0)}, {3, 1, le(-2)}, {2, 3, le(2)}});
    EXPECT_TRUE(dbm::zonesIntersect(a.data(), b.data(), 4));
    Matrix meet = a;
    EXPECT_FALSE(dbm::intersection(meet.data(), b.data(), 4));
    EXPECT_FALSE(dbm::zonesShareAPoint(a.data(), b.data(), 4));
    EXPECT_FALSE(dbm::zonesShareAPoint(b.data(), a.data(), 4));
}

TEST(Relation, ShareAPointAgreesWithIntersection)
{
    // Random closed zones on 1 to 5 clocks: the exact test answers exactly
    // what an intersection on a copy says.
    std::mt19937 rng(20261214);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        for (int round = 0; round < 400; ++round) {
            Matrix a = randomZone(rng, dim, 6);
            Matrix b = randomZone(rng, dim, 6);
            Matrix meet = a;
            const bool expected = dbm::intersection(meet.data(), b.data(), dim);
            ASSERT_EQ(dbm::zonesShareAPoint(a.data(), b.data(), dim), expected)
                << "dim " << dim << " round " << round;
        }
    }
}

TEST(Relation, ConvexUnion)
{
    Matrix low = zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(2)}, {2, 1, le(0)}});
    Matrix high = zoneOf(3, {{0, 1, le(-4)}, {1, 0, lt(5)}});
    dbm::convexUnion(low.data(), high.data(), 3);
    EXPECT_EQ(low, zoneOf(3, {{0, 1, le(-1)}, {1, 0, lt(5)}}));
    EXPECT_TRUE(dbm::isClosed(low.data(), 3));
}

TEST(Points, RealPointsWithTolerance)
{
    Matrix strict = zoneOf(2, {{1, 0, lt(3)}});
    Matrix weak = zoneOf(2, {{1, 0, le(3)}});
    struct Case {
        const Matrix* m;
        double x;
        bool inside;
    };
    const Case cases[] = {
        {&strict, 3 - 1e-15, false},
        {&strict, 3 - 1e-13, true},
        {&strict, 3, false},
        {&weak, 3 + 1e-15, true},
        {&weak, 3 + 1e-13, false},
        {&weak, 3, true},
        {&weak, 0, true},
        {&weak, -1e-13, false},
        {&weak, -1e-15, true},
    };
    for (const auto& c : cases) {
        const double p[] = {0, c.x};
        EXPECT_EQ(dbm::containsPoint(p, c.m->data(), 2), c.inside) << c.x;
    }
    EXPECT_TRUE(dbm::containsPoint(nullptr, nullptr, 0));
}

TEST(Points, IntegerPoints)
{
    Matrix z = zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(3)}, {2, 1, lt(1)}});
    struct Case {
        int32_t x1, x2;
        bool inside;
    };
    const Case cases[] = {{1, 0, true},
                          {3, 3, true},
                          {0, 0, false},
                          {4, 0, false},
                          {2, 3, false},
                          {2, -1, false},
                          {INT_MAX, INT_MIN, false}};
    for (const auto& c : cases) {
        const int32_t p[] = {0, c.x1, c.x2};
        EXPECT_EQ(dbm::containsIntPoint(p, z.data(), 3), c.inside) << c.x1 << "," << c.x2;
    }
    Matrix strict = zoneOf(2, {{1, 0, lt(3)}});
    const int32_t three[] = {0, 3};
    EXPECT_FALSE(dbm::containsIntPoint(three, strict.data(), 2));
    EXPECT_TRUE(dbm::containsIntPoint(nullptr, nullptr, 0));
}

TEST(Resize, TableAndMatrix)
{
    // Clocks {0, 1, 2} become {0, 2, 3}: clock 1 goes, clock 3 is new.
    const uint32_t srcBits = 0b0111, dstBits = 0b1101;
    std::vector<uint32_t> newIndex(32, 99);
    std::vector<int32_t> table(32, 99);
    EXPECT_EQ(dbm::buildResizeTable(&srcBits, &dstBits, 1, newIndex.data(), table.data()), 3u);
    EXPECT_EQ(newIndex[0], 0u);
    EXPECT_EQ(newIndex[1], 99u);
    EXPECT_EQ(newIndex[2], 1u);
    EXPECT_EQ(newIndex[3], 2u);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 2);
    EXPECT_EQ(table[2], -1);

    Matrix src = zoneOf(3, {{0, 1, le(-1)}, {2, 0, le(4)}, {2, 1, lt(2)}, {0, 2, lt(-1)}});
    Matrix dst(3);
    std::fill(dst.m.begin(), dst.m.end(), 12345);
    std::fill(newIndex.begin(), newIndex.end(), 99);
    EXPECT_EQ(dbm::resize(src.data(), dst.data(), 3, &srcBits, &dstBits, 1, newIndex.data()), 3u);
    // Old clock 2 keeps its bounds against clock 0; new clock is free.
    EXPECT_EQ(dst, zoneOf(3, {{1, 0, le(4)}, {0, 1, lt(-1)}}));
    EXPECT_EQ(newIndex[3], 2u);
}

TEST(Resize, ManyWords)
{
    // 320 possible clocks: the table no longer fits the inline buffer.
    std::vector<uint32_t> srcBits(10, 0), dstBits(10, 0);
    srcBits[0] = 0b11; // clocks 0, 1
    dstBits[0] = 0b11;
    dstBits[9] = 1u << 31; // new clock 319
    std::vector<uint32_t> newIndex(320, 0);
    Matrix src = zoneOf(2, {{1, 0, le(7)}});
    Matrix dst(3);
    EXPECT_EQ(
        dbm::resize(src.data(), dst.data(), 2, srcBits.data(), dstBits.data(), 10, newIndex.data()),
        3u);
    EXPECT_EQ(newIndex[319], 2u);
    EXPECT_EQ(dst, zoneOf(3, {{1, 0, le(7)}}));
}

} // namespace
