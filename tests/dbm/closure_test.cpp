// Bounds, closure, constraints, intersections, strictness and relaxation.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "dbm/contracts.h"
#include "dbm/mingraph.h"
#include "dbm/mingraph_format.h"
#include "dbm/relax_row.h"
#include "dbm/wide_rows.h"
#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;
using dbm::bound_t;
using dbm::clockcons_t;

TEST(Bounds, EncodingAndHelpers)
{
    EXPECT_EQ(dbm::makeBound(3, dbm::WEAK), 7);
    EXPECT_EQ(dbm::makeBound(3, dbm::STRICT), 6);
    EXPECT_EQ(dbm::makeBound(-3, dbm::WEAK), -5);
    EXPECT_EQ(dbm::boundValue(-5), -3);
    EXPECT_EQ(dbm::boundValue(-6), -3);
    EXPECT_EQ(dbm::boundIsWeak(-5), 1);
    EXPECT_EQ(dbm::boundIsWeak(-6), 0);
    EXPECT_EQ(dbm::BOUND_INF, 0x7ffffffe);
    EXPECT_EQ(dbm::boundValue(BOUND_INF), dbm::VALUE_INF);
    EXPECT_EQ(dbm::BOUND_LE_ZERO, le(0));
    EXPECT_EQ(dbm::BOUND_LT_ZERO, lt(0));
    EXPECT_EQ(dbm::VALUE_MINUS_INF, static_cast<int32_t>(0xc0000001u));
    EXPECT_EQ(dbm::clocksNonNegative, 1);
    EXPECT_LT(lt(3), le(3)); // strict is tighter for one value
}

TEST(Bounds, SumComplementAndPairTest)
{
    struct Case {
        bound_t a, b, sum;
    };
    const Case sums[] = {
        {le(2), le(3), le(5)},  {le(2), lt(3), lt(5)},          {lt(-1), lt(1), lt(0)},
        {le(-4), le(4), le(0)}, {BOUND_INF, le(-7), BOUND_INF}, {lt(2), BOUND_INF, BOUND_INF},
    };
    for (const auto& c : sums) {
        EXPECT_EQ(dbm::addBounds(c.a, c.b), c.sum) << c.a << "+" << c.b;
        EXPECT_EQ(dbm::addBounds(c.b, c.a), c.sum);
    }
    // Bounds at the ends of the clock range add up past an int: a sum
    // looser than the largest finite bound is no bound, one tighter than
    // the lowest is cut to it.
    const bound_t top = le(dbm::VALUE_MAX), bottom = dbm::BOUND_LOWEST;
    const Case edges[] = {
        {le(1 << 29), le(1 << 29), BOUND_INF},
        {top, le(1), BOUND_INF},
        {top, le(0), top},
        {le(-(1 << 28)), le(-(1 << 28)), le(-(1 << 29))},
        {le(-(1 << 29)), le(-(1 << 29)), bottom},
        {le(-dbm::VALUE_MAX), le(-dbm::VALUE_MAX), bottom},
        {bottom, le(-1), bottom},
        {bottom, top, lt(0)},
    };
    for (const auto& c : edges) {
        EXPECT_EQ(dbm::addBounds(c.a, c.b), c.sum) << c.a << "+" << c.b;
        EXPECT_EQ(dbm::addBounds(c.b, c.a), c.sum);
    }
    EXPECT_EQ(dbm::complementBound(bottom), top);
    EXPECT_EQ(dbm::complementBound(lt(3)), le(-3));
    EXPECT_EQ(dbm::complementBound(le(3)), lt(-3));
    // x1 >= 3 against x1 <= 3 leaves the point 3; against x1 < 3 nothing.
    EXPECT_FALSE(dbm::boundsContradict(le(-3), le(3)));
    EXPECT_TRUE(dbm::boundsContradict(le(-3), lt(3)));
    EXPECT_TRUE(dbm::boundsContradict(lt(-3), le(3)));
    EXPECT_FALSE(dbm::boundsContradict(BOUND_INF, le(-100)));
}

TEST(Bounds, RelationNames)
{
    EXPECT_STREQ(dbm::relationName(dbm::DIFFERENT), "Different");
    EXPECT_STREQ(dbm::relationName(dbm::SUPERSET), "Superset");
    EXPECT_STREQ(dbm::relationName(dbm::SUBSET), "Subset");
    EXPECT_STREQ(dbm::relationName(dbm::EQUAL), "Equal");
    EXPECT_STREQ(dbm::relationName(4), "Error");
}

TEST(Init, NonNegativeAndFreeForms)
{
    Matrix z(3);
    const bound_t expect[] = {le(0),     le(0),     le(0),     BOUND_INF, le(0),
                              BOUND_INF, BOUND_INF, BOUND_INF, le(0)};
    EXPECT_EQ(z.m, std::vector<bound_t>(std::begin(expect), std::end(expect)));
    EXPECT_TRUE(dbm::isInit(z.data(), 3));

    dbm::clocksNonNegative = 0;
    dbm::init(z.data(), 3);
    dbm::clocksNonNegative = 1;
    const bound_t free[] = {le(0),     BOUND_INF, BOUND_INF, BOUND_INF, le(0),
                            BOUND_INF, BOUND_INF, BOUND_INF, le(0)};
    EXPECT_EQ(z.m, std::vector<bound_t>(std::begin(free), std::end(free)));
}

TEST(Constrain, PairTestAtTheBoundary)
{
    Matrix atLeast3 = zoneOf(2, {{0, 1, le(-3)}});
    Matrix z = atLeast3;
    EXPECT_TRUE(dbm::constrain(z.data(), 2, 1, 0, le(3)));
    EXPECT_EQ(z(1, 0), le(3));
    EXPECT_FALSE(dbm::isEmpty(z.data(), 2));

    z = atLeast3;
    EXPECT_FALSE(dbm::constrain(z.data(), 2, 1, 0, lt(3)));
    EXPECT_EQ(z(0, 0), -1);
    EXPECT_TRUE(dbm::isEmpty(z.data(), 2));

    // dim 2: (0, 1) < 0 against (1, 0) <= 0.
    Matrix zero(2);
    zero(1, 0) = le(0);
    EXPECT_FALSE(dbm::constrain(zero.data(), 2, 0, 1, lt(0)));
    EXPECT_EQ(zero(0, 0), -1);
}

TEST(Constrain, EqualOrLooserBoundChangesNothing)
{
    // An open matrix shows whether a closure ran: x1 <= 2, x2 - x1 <= 1, but
    // x2 still unbounded. Handed in on purpose, past the closure check.
    const dbm::contract::MatrixChecksOff openOnPurpose;
    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1);
    for (bound_t v : {le(2), lt(3), BOUND_INF}) {
        Matrix z = open;
        EXPECT_TRUE(dbm::constrain(z.data(), 3, 1, 0, v));
        EXPECT_EQ(z, open);
    }
    Matrix z = open;
    uint32_t bits = 0;
    EXPECT_TRUE(dbm::constrainAndMark(z.data(), 3, 1, 0, le(2), &bits));
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(z, open);
}

TEST(Constrain, ClosesThroughTheTightenedEntry)
{
    Matrix z = zoneOf(3, {{2, 1, le(1)}}); // x2 - x1 <= 1
    ASSERT_TRUE(dbm::constrain(z.data(), 3, 1, 0, le(2)));
    EXPECT_EQ(z, zoneOf(3, {{2, 1, le(1)}, {1, 0, le(2)}}));
    EXPECT_EQ(z(2, 0), le(3));
}

TEST(Constrain, AndMarkDefersTheClosure)
{
    Matrix z = zoneOf(4, {{2, 1, le(1)}, {3, 2, lt(2)}});
    std::vector<uint32_t> bits(1, 0);
    ASSERT_TRUE(dbm::constrainAndMark(z.data(), 4, 1, 0, le(2), bits.data()));
    ASSERT_TRUE(dbm::constrainAndMark(z.data(), 4, 0, 3, lt(-1), bits.data()));
    EXPECT_EQ(bits[0], 0b1011u);
    ASSERT_TRUE(dbm::closeClocks(z.data(), 4, bits.data()));
    EXPECT_EQ(z, zoneOf(4, {{2, 1, le(1)}, {3, 2, lt(2)}, {1, 0, le(2)}, {0, 3, lt(-1)}}));

    Matrix e = zoneOf(2, {{0, 1, le(-3)}});
    EXPECT_FALSE(dbm::constrainAndMark(e.data(), 2, 1, 0, le(2), bits.data()));
    EXPECT_EQ(e(0, 0), le(0)); // no mark: the caller empties its handle
}

TEST(Constrain, ClockValue)
{
    Matrix z = zoneOf(3, {{2, 1, le(1)}});
    ASSERT_TRUE(dbm::constrainValue(z.data(), 3, 1, 3));
    EXPECT_EQ(z, zoneOf(3, {{2, 1, le(1)}, {1, 0, le(3)}, {0, 1, le(-3)}}));
    EXPECT_EQ(z(2, 0), le(4));

    // Already x1 == 3: nothing to do.
    Matrix same = z;
    EXPECT_TRUE(dbm::constrainValue(same.data(), 3, 1, 3));
    EXPECT_EQ(same, z);

    Matrix above = zoneOf(3, {{0, 1, le(-5)}});
    EXPECT_FALSE(dbm::constrainValue(above.data(), 3, 1, 3));
    EXPECT_EQ(above(0, 0), -1);
    EXPECT_EQ(above(1, 1), -1);

    Matrix below = zoneOf(3, {{1, 0, lt(3)}});
    EXPECT_FALSE(dbm::constrainValue(below.data(), 3, 1, 3));
    EXPECT_EQ(below(0, 0), -1);
    EXPECT_EQ(below(1, 1), -1);
}

TEST(Batch, StopsAtTheContradictingConstraint)
{
    Matrix z(2);
    const clockcons_t cons[] = {{1, 0, le(2)}, {0, 1, le(-3)}, {1, 0, le(1)}};
    EXPECT_FALSE(dbm::constrainBatch(z.data(), 2, cons, 3));
    EXPECT_EQ(z(0, 0), -1);
    EXPECT_EQ(z(1, 0), le(2));  // the first was applied
    EXPECT_EQ(z(0, 1), le(-3)); // the second written, then found contradicting
}

TEST(Batch, EmptyBatchAndLooseBatchChangeNothing)
{
    // Open on purpose, past the closure check: a closure would show.
    const dbm::contract::MatrixChecksOff openOnPurpose;
    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1);
    Matrix z = open;
    EXPECT_TRUE(dbm::constrainBatch(z.data(), 3, nullptr, 0));
    const clockcons_t loose[] = {{1, 0, le(5)}, {2, 1, BOUND_INF}};
    EXPECT_TRUE(dbm::constrainBatch(z.data(), 3, loose, 2));
    EXPECT_EQ(z, open);
}

TEST(Batch, IndexedAndLargeDimensions)
{
    // 300 clocks: the clock bit vector no longer fits the inline buffer.
    const uint32_t dim = 301;
    Matrix z(dim);
    const clockcons_t cons[] = {{300, 0, le(5)}, {299, 300, le(-2)}, {1, 299, lt(1)}};
    ASSERT_TRUE(dbm::constrainBatch(z.data(), dim, cons, 3));
    EXPECT_EQ(z(299, 0), le(3));
    EXPECT_EQ(z(1, 0), lt(4));
    EXPECT_EQ(z(1, 300), lt(-1));

    // Local clocks 1, 2 of a constraint list standing for 3 and 1.
    const uint32_t index[] = {0, 3, 1};
    const clockcons_t local[] = {{1, 0, le(4)}, {2, 1, lt(-1)}};
    Matrix a(4);
    ASSERT_TRUE(dbm::constrainBatchIndexed(a.data(), 4, index, local, 2));
    EXPECT_EQ(a, zoneOf(4, {{3, 0, le(4)}, {1, 3, lt(-1)}}));
}

TEST(Closure, DimensionOneAndEmptyBitVector)
{
    Matrix one(1);
    uint32_t bits = 1;
    EXPECT_TRUE(dbm::close(one.data(), 1));
    EXPECT_TRUE(dbm::closeClocks(one.data(), 1, &bits));
    EXPECT_TRUE(dbm::closeThroughClock(one.data(), 1, 0));
    EXPECT_TRUE(dbm::intersection(one.data(), Matrix(1).data(), 1));
    EXPECT_EQ(one, Matrix(1));

    Matrix open(3);
    open(1, 0) = le(2);
    open(2, 1) = le(1);
    Matrix z = open;
    bits = 0;
    EXPECT_TRUE(dbm::closeClocks(z.data(), 3, &bits));
    EXPECT_EQ(z, open);

    // A marked clock with an infinite column relaxes nothing and only
    // tests the diagonals.
    Matrix lonely(3);
    bits = 0b100;
    EXPECT_TRUE(dbm::closeClocks(lonely.data(), 3, &bits));
    EXPECT_EQ(lonely, Matrix(3));
    lonely(1, 1) = lt(0);
    EXPECT_FALSE(dbm::closeClocks(lonely.data(), 3, &bits));
    EXPECT_EQ(lonely(0, 0), le(0)); // closeClocks does not mark
}

// rowI[j] := min(rowI[j], rowK[j] + c) for the finite rowK[j], summed in 64
// bits and cut at the lowest bound as the closure does.
bound_t relaxedReference(bound_t old, bound_t kj, bound_t c)
{
    if (kj >= BOUND_INF) return old;
    const int64_t sum = std::max<int64_t>(int64_t{kj} + c - ((kj | c) & 1), dbm::BOUND_LOWEST);
    return static_cast<bound_t>(std::min<int64_t>(sum, old));
}

TEST(Closure, RowRelaxationSumsWithoutWrapping)
{
    // The four-wide loop and its overlapping last lanes against the 64-bit
    // rule, with infinite pivot entries (never taken) and bounds at both
    // ends of the clock range, whose sums pass an int either way.
    std::mt19937 rng(4242);
    const bound_t top = le(dbm::VALUE_MAX);
    const bound_t values[] = {BOUND_INF,
                              le(0),
                              lt(0),
                              le(-3),
                              lt(5),
                              le(1 << 28),
                              lt(-(1 << 28)),
                              le(1 << 29),
                              lt(1 << 29),
                              le(-(1 << 29)),
                              top,
                              top - 1,
                              le(-dbm::VALUE_MAX),
                              dbm::BOUND_LOWEST};
    for (uint32_t dim = 1; dim <= 11; ++dim) {
        for (int round = 0; round < 400; ++round) {
            std::vector<bound_t> rowI(dim), rowK(dim);
            for (uint32_t j = 0; j < dim; ++j) {
                rowI[j] = values[rng() % std::size(values)];
                rowK[j] = values[rng() % std::size(values)];
            }
            const bound_t c = values[1 + rng() % (std::size(values) - 1)];
            std::vector<bound_t> expected(dim);
            for (uint32_t j = 0; j < dim; ++j) expected[j] = relaxedReference(rowI[j], rowK[j], c);
            dbm::detail::PivotRow(rowK.data(), dim).relax(rowI.data(), rowK.data(), c, dim);
            EXPECT_EQ(rowI, expected) << "dimension " << dim << ", c " << c;
        }
    }
}

// A zone whose bounds lie at 2^29 and more, inside the clock range: the
// closure adds them past an int and must neither wrap nor refuse the zone.
TEST(Closure, BoundsNearTheEndOfTheClockRange)
{
    const int32_t big = 1 << 29;
    Matrix z(3);
    ASSERT_TRUE(dbm::constrain(z.data(), 3, 1, 0, le(big)));
    ASSERT_TRUE(dbm::constrain(z.data(), 3, 2, 0, le(big)));
    ASSERT_TRUE(dbm::constrain(z.data(), 3, 0, 1, le(-big)));
    EXPECT_TRUE(dbm::isClosed(z.data(), 3));
    EXPECT_EQ(z, zoneOf(3, {{1, 0, le(big)}, {0, 1, le(-big)}, {2, 0, le(big)}, {2, 1, le(0)}}));
    dbm::up(z.data(), 3);
    EXPECT_TRUE(dbm::isClosed(z.data(), 3));

    // Clocks at the end of the range, and one that must lie a whole range
    // beyond another: bounds past the lowest are cut to it, and the zone
    // stays empty where it is.
    const int32_t max = dbm::VALUE_MAX;
    Matrix far(4);
    ASSERT_TRUE(dbm::constrain(far.data(), 4, 0, 1, le(-max)));
    ASSERT_TRUE(dbm::constrain(far.data(), 4, 1, 2, le(-max)));
    EXPECT_EQ(far(0, 2), dbm::BOUND_LOWEST);
    EXPECT_FALSE(dbm::constrain(far.data(), 4, 2, 0, le(max)));
}

// Floyd-Warshall one entry at a time in 64 bits, sums cut at the lowest
// bound, the reference for the closure's four-wide rows: false when some
// diagonal goes below "<= 0".
bool plainClosure(std::vector<int64_t>& m, uint32_t dim, const std::vector<uint32_t>& pivots)
{
    const int64_t inf = BOUND_INF;
    for (const uint32_t k : pivots) {
        for (uint32_t i = 0; i < dim; ++i) {
            if (i == k) continue;
            const int64_t ik = m[i * dim + k];
            if (ik >= inf) continue;
            for (uint32_t j = 0; j < dim; ++j) {
                const int64_t kj = m[k * dim + j];
                if (kj >= inf) continue;
                const int64_t sum = std::max<int64_t>(ik + kj - ((ik | kj) & 1), dbm::BOUND_LOWEST);
                if (sum < m[i * dim + j]) m[i * dim + j] = sum;
            }
        }
    }
    for (uint32_t i = 0; i < dim; ++i) {
        if (m[i * dim + i] < dbm::BOUND_LE_ZERO) return false;
    }
    return true;
}

bool plainClosure(std::vector<int64_t>& m, uint32_t dim)
{
    std::vector<uint32_t> every(dim);
    for (uint32_t k = 0; k < dim; ++k) every[k] = k;
    return plainClosure(m, dim, every);
}

TEST(Closure, FullClosureMatchesThePlainClosure)
{
    // Raw matrices around a random point, a third of the entries infinite
    // (their wrapped sums with a large pivot entry must never be taken), and
    // in every fourth one entry cut below the point, which empties most. The bounds reach as far
    // as paths of up to twice the dimension can add without leaving 32
    // bits, and dimensions both below and past a multiple of four make the
    // last lanes of a row overlap.
    std::mt19937 rng(9107);
    const uint32_t dims[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 19};
    int empty = 0, closed = 0;
    for (const uint32_t dim : dims) {
        const int32_t limit = (int32_t(1) << 28) / static_cast<int32_t>(dim);
        for (int round = 0; round < 60; ++round) {
            const bool edge = round % 2 == 0;
            std::uniform_int_distribution<int32_t> value(0, edge ? limit / 2 : 20);
            std::vector<int32_t> point(dim);
            for (int32_t& p : point) p = value(rng);
            Matrix raw(dim);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i == j) continue;
                    if (rng() % 3 == 0) {
                        raw(i, j) = BOUND_INF;
                        continue;
                    }
                    const int32_t slack = value(rng);
                    const int32_t v = std::min(point[i] - point[j] + slack, limit);
                    raw(i, j) = dbm::makeBound(v, slack == 0 ? 1 : static_cast<int32_t>(rng() & 1));
                }
            }
            if (dim > 1 && round % 4 == 1) {
                // One entry below the point: empty unless no path closes it.
                const uint32_t i = static_cast<uint32_t>(rng() % dim);
                const uint32_t j = (i + 1 + static_cast<uint32_t>(rng() % (dim - 1))) % dim;
                raw(i, j) = dbm::makeBound(std::max(point[i] - point[j] - 1 - value(rng), -limit),
                                           static_cast<int32_t>(rng() & 1));
            }
            std::vector<int64_t> expected(raw.m.begin(), raw.m.end());
            const bool expectedNonEmpty = plainClosure(expected, dim);
            Matrix actual = raw;
            ASSERT_EQ(dbm::close(actual.data(), dim), expectedNonEmpty) << show(raw);
            if (!expectedNonEmpty) {
                ++empty;
                continue;
            }
            ++closed;
            EXPECT_EQ(std::vector<int64_t>(actual.m.begin(), actual.m.end()), expected)
                << show(raw);
        }
    }
    EXPECT_GT(empty, 100);
    EXPECT_GT(closed, 500);
}

TEST(Closure, FullClosureOfBoundsAtTheEndsOfTheRange)
{
    // Entries of every size a client or a model may give, many of whose
    // sums pass an int, against the 64-bit reference.
    std::mt19937 rng(2029);
    const int32_t max = dbm::VALUE_MAX;
    const bound_t values[] = {
        BOUND_INF,      le(max),  lt(max),  le(1 << 29),      lt((1 << 29) + 7),
        le(3),          le(0),    lt(0),    le(-3),           le(-(1 << 29)),
        lt(-(1 << 29)), le(-max), lt(-max), dbm::BOUND_LOWEST};
    int empty = 0, closed = 0;
    for (uint32_t dim = 2; dim <= 9; ++dim) {
        for (int round = 0; round < 150; ++round) {
            Matrix raw(dim);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i != j && rng() % 2 == 0) raw(i, j) = values[rng() % std::size(values)];
                }
            }
            std::vector<int64_t> expected(raw.m.begin(), raw.m.end());
            const bool expectedNonEmpty = plainClosure(expected, dim);
            Matrix actual = raw;
            ASSERT_EQ(dbm::close(actual.data(), dim), expectedNonEmpty) << show(raw);
            if (!expectedNonEmpty) {
                ++empty;
                continue;
            }
            ++closed;
            EXPECT_EQ(std::vector<int64_t>(actual.m.begin(), actual.m.end()), expected)
                << show(raw);
        }
    }
    EXPECT_GT(empty, 100);
    EXPECT_GT(closed, 100);
}

TEST(Closure, ClosuresThroughSomeClocksAtTheEndsOfTheRange)
{
    // One or two pivots of a larger matrix (decided pivot row by pivot row)
    // and the closure after an extrapolation through its active clocks
    // (decided for the whole matrix), against the 64-bit reference.
    std::mt19937 rng(1103);
    const int32_t max = dbm::VALUE_MAX;
    const bound_t values[] = {BOUND_INF, le(max),        lt(max),  le(1 << 29),      le(3),
                              le(0),     lt(-(1 << 29)), le(-max), dbm::BOUND_LOWEST};
    const uint32_t dim = 9;
    int compared = 0;
    for (int round = 0; round < 600; ++round) {
        Matrix raw(dim);
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i != j && rng() % 2 == 0) raw(i, j) = values[rng() % std::size(values)];
            }
        }
        std::vector<uint32_t> pivots{static_cast<uint32_t>(rng() % dim)};
        if (round % 2 == 1) pivots.push_back((pivots[0] + 1 + rng() % (dim - 1)) % dim);
        std::sort(pivots.begin(), pivots.end());
        std::vector<int64_t> expected(raw.m.begin(), raw.m.end());
        const bool nonEmpty = plainClosure(expected, dim, pivots);
        Matrix actual = raw;
        if (round % 3 == 2) {
            // Every clock but the pivots inactive.
            std::vector<int32_t> bounds(dim, dbm::VALUE_MINUS_INF);
            for (const uint32_t k : pivots) bounds[k] = max;
            dbm::closeAfterExtrapolation(actual.data(), dim, bounds.data(), bounds.data());
            if (!nonEmpty) continue;
        } else {
            uint32_t bits = 0;
            for (const uint32_t k : pivots) bits |= 1u << k;
            ASSERT_EQ(dbm::closeClocks(actual.data(), dim, &bits), nonEmpty) << show(raw);
            if (!nonEmpty) continue;
        }
        ++compared;
        EXPECT_EQ(std::vector<int64_t>(actual.m.begin(), actual.m.end()), expected) << show(raw);
    }
    EXPECT_GT(compared, 100);
}

// Sets whether closures may take the eight-wide kernel, for one scope.
class WideRows {
public:
    explicit WideRows(bool on) : saved(dbm::wideRowsEnabled) { dbm::wideRowsEnabled = on ? 1 : 0; }
    ~WideRows() { dbm::wideRowsEnabled = saved; }
    WideRows(const WideRows&) = delete;
    WideRows& operator=(const WideRows&) = delete;

private:
    int saved;
};

TEST(Closure, EightWideAndFourWideKernelsAgree)
{
    // The closures the eight-wide kernel takes where the processor has it
    // (whole matrices, many pivots of one, the rows an extrapolation
    // widened and the entries it drops) and the search for the constraints
    // a minimal graph keeps, against the four-wide loops, bit for bit,
    // matrices left by an emptiness found half way included; the closures
    // also against the 64-bit reference.
    // One register a row (8), two overlapping by one to seven (9, 12, 15),
    // two side by side (16); beside them the dimensions it leaves alone.
    // Every fifth matrix has bounds that plain sums cannot hold, which
    // every closure leaves to the loops with limits.
    std::mt19937 rng(6131);
    const uint32_t dims[] = {7, 8, 9, 12, 15, 16, 17};
    const int32_t boundChoices[] = {dbm::VALUE_MINUS_INF, 0, 3, 9, 30, dbm::VALUE_MAX};
    int empty = 0, closed = 0;
    for (const uint32_t dim : dims) {
        for (int round = 0; round < 120; ++round) {
            // Bounds around a point, so that most matrices are not empty;
            // every fourth has one entry below it, which empties most.
            Matrix raw(dim);
            const bool ends = round % 5 == 4;
            std::uniform_int_distribution<int32_t> value(0, 20);
            std::vector<int32_t> point(dim);
            for (int32_t& p : point) p = value(rng);
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i == j || rng() % 3 == 0) continue;
                    const int32_t v =
                        ends && rng() % 4 == 0 ? dbm::VALUE_MAX : point[i] - point[j] + value(rng);
                    raw(i, j) = dbm::makeBound(v, static_cast<int32_t>(rng() & 1));
                }
            }
            if (round % 4 == 1) {
                const uint32_t i = static_cast<uint32_t>(rng() % dim);
                const uint32_t j = (i + 1 + static_cast<uint32_t>(rng() % (dim - 1))) % dim;
                raw(i, j) = dbm::makeBound(point[i] - point[j] - 1 - value(rng), 1);
            }
            // Whole matrices.
            Matrix wide = raw, narrow = raw;
            bool wideResult, narrowResult;
            {
                const WideRows on(true);
                wideResult = dbm::close(wide.data(), dim);
            }
            {
                const WideRows off(false);
                narrowResult = dbm::close(narrow.data(), dim);
            }
            ASSERT_EQ(wideResult, narrowResult) << show(raw);
            ASSERT_EQ(wide, narrow) << show(raw);
            std::vector<int64_t> expected(raw.m.begin(), raw.m.end());
            ASSERT_EQ(plainClosure(expected, dim), wideResult) << show(raw);
            if (wideResult) {
                EXPECT_EQ(std::vector<int64_t>(wide.m.begin(), wide.m.end()), expected);
            }
            (wideResult ? closed : empty) += 1;

            // A quarter to all of the clocks as pivots.
            std::vector<uint32_t> pivots;
            uint32_t bits = 0;
            for (uint32_t k = 0; k < dim; ++k) {
                if (k < dim / 4 || rng() % 2 == 0) {
                    bits |= 1u << k;
                    pivots.push_back(k);
                }
            }
            wide = raw;
            narrow = raw;
            {
                const WideRows on(true);
                wideResult = dbm::closeClocks(wide.data(), dim, &bits);
            }
            {
                const WideRows off(false);
                narrowResult = dbm::closeClocks(narrow.data(), dim, &bits);
            }
            ASSERT_EQ(wideResult, narrowResult) << show(raw);
            ASSERT_EQ(wide, narrow) << show(raw);
            expected.assign(raw.m.begin(), raw.m.end());
            ASSERT_EQ(plainClosure(expected, dim, pivots), wideResult) << show(raw);
            if (wideResult) {
                EXPECT_EQ(std::vector<int64_t>(wide.m.begin(), wide.m.end()), expected);
            }

            // The constraints a minimal graph of the closed zone keeps.
            Matrix zone = raw;
            if (!dbm::close(zone.data(), dim)) continue;
            std::vector<uint32_t> wideMarks(dbm::mgcodeBitMatrixWords(dim));
            std::vector<uint32_t> narrowMarks(wideMarks.size());
            uint32_t wideCount, narrowCount;
            {
                const WideRows on(true);
                wideCount = dbm::markEssentialConstraints(zone.data(), dim, wideMarks.data());
            }
            {
                const WideRows off(false);
                narrowCount = dbm::markEssentialConstraints(zone.data(), dim, narrowMarks.data());
            }
            ASSERT_EQ(wideCount, narrowCount) << show(zone);
            ASSERT_EQ(wideMarks, narrowMarks) << show(zone);

            // The rows an extrapolation of the closed zone widened.
            std::vector<int32_t> lower(dim, 0), upper(dim, 0);
            for (uint32_t k = 1; k < dim; ++k) {
                lower[k] = boundChoices[rng() % std::size(boundChoices)];
                upper[k] = boundChoices[rng() % std::size(boundChoices)];
            }
            wide = zone;
            narrow = zone;
            {
                const WideRows on(true);
                dbm::extraLUPlus(wide.data(), dim, lower.data(), upper.data());
                dbm::extraLU(zone.data(), dim, lower.data(), upper.data());
            }
            {
                const WideRows off(false);
                dbm::extraLUPlus(narrow.data(), dim, lower.data(), upper.data());
            }
            ASSERT_EQ(wide, narrow) << show(zone);
            Matrix narrowLU = raw;
            ASSERT_TRUE(dbm::close(narrowLU.data(), dim));
            {
                const WideRows off(false);
                dbm::extraLU(narrowLU.data(), dim, lower.data(), upper.data());
            }
            ASSERT_EQ(zone, narrowLU);
        }
    }
    EXPECT_GT(empty, 100);
    EXPECT_GT(closed, 100);
}

TEST(Closure, FullClosureMarksEmptiness)
{
    Matrix z(3);
    z(1, 0) = le(2);  // x1 <= 2
    z(2, 1) = le(0);  // x2 <= x1
    z(0, 2) = lt(-2); // x2 > 2
    EXPECT_FALSE(dbm::close(z.data(), 3));
    EXPECT_EQ(z(0, 0), -1);

    Matrix t(3);
    t(1, 0) = le(2);
    t(2, 1) = le(0);
    t(0, 2) = le(-2); // x2 >= 2 leaves x1 == x2 == 2
    ASSERT_TRUE(dbm::close(t.data(), 3));
    EXPECT_EQ(t(0, 1), le(-2));
    EXPECT_EQ(t(2, 0), le(2));
    EXPECT_TRUE(dbm::isClosed(t.data(), 3));
}

TEST(Intersection, TightensAndDetectsContradictions)
{
    Matrix a = zoneOf(3, {{1, 0, le(4)}, {0, 2, le(-1)}});
    Matrix b = zoneOf(3, {{2, 1, le(0)}, {0, 1, lt(-2)}});
    Matrix r = a;
    ASSERT_TRUE(dbm::intersection(r.data(), b.data(), 3));
    EXPECT_EQ(r, zoneOf(3, {{1, 0, le(4)}, {0, 2, le(-1)}, {2, 1, le(0)}, {0, 1, lt(-2)}}));

    Matrix c = zoneOf(3, {{0, 1, lt(-4)}});
    r = a;
    EXPECT_FALSE(dbm::intersection(r.data(), c.data(), 3));
    EXPECT_EQ(r(0, 0), -1);

    // Included source: nothing changes.
    r = a;
    EXPECT_TRUE(dbm::intersection(r.data(), Matrix(3).data(), 3));
    EXPECT_EQ(r, a);
}

TEST(Intersection, RelaxedKeepsTouchingBoundaries)
{
    Matrix atMost3 = zoneOf(2, {{1, 0, le(3)}});
    Matrix above3 = zoneOf(2, {{0, 1, lt(-3)}});
    Matrix dst(2);
    ASSERT_TRUE(dbm::relaxedIntersection(dst.data(), atMost3.data(), above3.data(), 2));
    EXPECT_EQ(dst, zoneOf(2, {{1, 0, le(3)}, {0, 1, le(-3)}}));

    Matrix below3 = zoneOf(2, {{1, 0, lt(3)}});
    Matrix above4 = zoneOf(2, {{0, 1, lt(-4)}});
    EXPECT_FALSE(dbm::relaxedIntersection(dst.data(), below3.data(), above4.data(), 2));
    EXPECT_EQ(dst(0, 0), -1);

    // Strict bounds of a alone are relaxed too.
    Matrix strict = zoneOf(3, {{1, 0, lt(3)}, {2, 1, lt(1)}});
    ASSERT_TRUE(dbm::relaxedIntersection(dst.data(), strict.data(), Matrix(3).data(), 0));
    Matrix d3(3);
    ASSERT_TRUE(dbm::relaxedIntersection(d3.data(), strict.data(), Matrix(3).data(), 3));
    Matrix relaxed = strict;
    dbm::relaxAll(relaxed.data(), 3);
    EXPECT_EQ(d3, relaxed);
}

TEST(Strictness, StrictLowerAndUpperBounds)
{
    Matrix z = zoneOf(3, {{0, 1, le(-2)}, {1, 0, le(5)}, {2, 0, le(4)}, {2, 1, le(1)}});
    Matrix lower = z;
    ASSERT_TRUE(dbm::strictLowerBounds(lower.data(), 3));
    Matrix expect = z;
    expect(0, 1) = lt(-2);
    expect(0, 2) = lt(0);
    ASSERT_TRUE(dbm::close(expect.data(), 3));
    EXPECT_EQ(lower, expect);

    Matrix upper = z;
    ASSERT_TRUE(dbm::strictUpperBounds(upper.data(), 3));
    expect = z;
    expect(1, 0) = lt(5);
    expect(2, 0) = lt(4);
    ASSERT_TRUE(dbm::close(expect.data(), 3));
    EXPECT_EQ(upper, expect);

    // One clock: the single-entry closing path.
    Matrix one = zoneOf(3, {{1, 0, le(3)}, {2, 1, le(0)}});
    ASSERT_TRUE(dbm::strictUpperBounds(one.data(), 3));
    EXPECT_EQ(one, zoneOf(3, {{1, 0, lt(3)}, {2, 1, le(0)}}));

    Matrix point = zoneOf(2, {{0, 1, le(-3)}, {1, 0, le(3)}});
    Matrix p = point;
    EXPECT_FALSE(dbm::strictLowerBounds(p.data(), 2));
    EXPECT_EQ(p(0, 0), -1);
    p = point;
    EXPECT_FALSE(dbm::strictUpperBounds(p.data(), 2));
    EXPECT_EQ(p(0, 0), -1);

    Matrix one1(1);
    EXPECT_TRUE(dbm::strictLowerBounds(one1.data(), 1));
}

TEST(Relaxation, AllLowerAndUpper)
{
    // x1 > 2, x2 - x1 >= 1: x2 > 3 follows from the strict x1 > 2.
    Matrix z = zoneOf(3, {{0, 1, lt(-2)}, {1, 2, le(-1)}});
    ASSERT_EQ(z(0, 2), lt(-3));

    Matrix a = z;
    dbm::relaxLowerOf(a.data(), 3, 2);
    EXPECT_EQ(a(0, 2), lt(-3)); // implied through x1, stays strict
    dbm::relaxLowerOf(a.data(), 3, 1);
    EXPECT_EQ(a(0, 1), le(-2));

    Matrix all = z;
    dbm::relaxAll(all.data(), 3);
    EXPECT_EQ(all(0, 1), le(-2));
    EXPECT_EQ(all(0, 2), le(-3));
    EXPECT_EQ(all(1, 0), BOUND_INF);
    EXPECT_TRUE(dbm::isClosed(all.data(), 3));

    // Upper bounds: x1 < 2, x2 - x1 <= -1 (x2 < 1 follows from x1 < 2).
    Matrix u = zoneOf(3, {{1, 0, lt(2)}, {2, 1, le(-1)}});
    ASSERT_EQ(u(2, 0), lt(1));
    dbm::relaxUpperOf(u.data(), 3, 2);
    EXPECT_EQ(u(2, 0), lt(1));
    dbm::relaxUpperOf(u.data(), 3, 1);
    EXPECT_EQ(u(1, 0), le(2));
}

} // namespace
