// Extrapolation by maximal bounds and by lower/upper bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "dbm/contracts.h"
#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::BOUND_INF;
using dbm::VALUE_MINUS_INF;

TEST(Extrapolation, WithinBoundsChangesNothingAndDoesNotClose)
{
    // Open on purpose, past the closure check: a closure would tighten
    // (2, 0) to <= 3.
    const dbm::contract::MatrixChecksOff openOnPurpose;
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

// ---- Against the full closure ------------------------------------------------------

// The entries each extrapolation widens, written out plainly, and whether
// it asks for a closure; the zone is then closed from scratch.
enum class WideningKind { M, MPlus, LU, LUPlus };

bool widenPlainly(WideningKind kind, Matrix& z, const int32_t* lower, const int32_t* upper)
{
    const uint32_t dim = z.dim;
    const bound_t zeroRow = dbm::BOUND_LE_ZERO;
    auto value = [](bound_t b) { return b >> 1; };
    auto below = [](int32_t bound) { return lt(-bound); };
    bool close = false;
    switch (kind) {
    case WideningKind::M:
    case WideningKind::LU:
        for (uint32_t k = 1; k < dim; ++k) {
            if (-upper[k] > value(z(0, k))) {
                z(0, k) = upper[k] < 0 ? zeroRow : below(upper[k]);
                close |= upper[k] > VALUE_MINUS_INF;
            }
        }
        for (uint32_t i = 1; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == i) continue;
                if (upper[j] == VALUE_MINUS_INF) {
                    z(i, j) = z(i, 0);
                } else if (lower[i] < value(z(i, j)) && z(i, j) != BOUND_INF) {
                    z(i, j) = BOUND_INF;
                    close |= lower[i] > VALUE_MINUS_INF;
                } else if (-upper[j] > value(z(i, j))) {
                    z(i, j) = below(upper[j]);
                    close = true;
                }
            }
        }
        return close;
    case WideningKind::MPlus:
        for (uint32_t i = 1; i < dim; ++i) {
            if (-upper[i] > value(z(0, i))) {
                z(i, 0) = BOUND_INF;
                z(0, i) = upper[i] < 0 ? zeroRow : below(upper[i]);
                for (uint32_t j = 1; j < dim; ++j) {
                    if (j == i) continue;
                    z(i, j) = BOUND_INF;
                    close |= z(j, i) != BOUND_INF;
                    z(j, i) = BOUND_INF;
                }
            } else {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (j != i && z(i, j) < BOUND_INF && upper[i] < value(z(i, j))) {
                        z(i, j) = BOUND_INF;
                        close = true;
                    }
                }
            }
        }
        return close;
    case WideningKind::LUPlus:
        for (uint32_t i = 1; i < dim; ++i) {
            const bool above = -lower[i] > value(z(0, i));
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == i) continue;
                if (above || lower[i] < value(z(i, j)) || -upper[j] > value(z(0, j))) {
                    close |= !above && z(i, j) != BOUND_INF;
                    z(i, j) = BOUND_INF;
                }
            }
        }
        for (uint32_t j = 1; j < dim; ++j) {
            if (-upper[j] > value(z(0, j))) z(0, j) = upper[j] < 0 ? zeroRow : below(upper[j]);
        }
        return close;
    }
    return close;
}

// A closed zone of raw constraints (about two a row) drawn from bounds of
// every size, many of whose sums pass an int; empty draws are drawn again. Sums cut at the
// lowest bound can leave one closure short of the next: the zone is closed
// until it stays as it is, as a zone that constraints tightened one at a
// time would be.
Matrix closedZoneNearTheEnds(std::mt19937& rng, uint32_t dim)
{
    const int32_t max = dbm::VALUE_MAX;
    const bound_t values[] = {
        BOUND_INF, le(max), lt(max), le(1 << 29), lt(1 << 29), le(40),         le(12),
        lt(3),     le(0),   le(-2),  lt(-11),     le(-max),    lt(-(1 << 29)), dbm::BOUND_LOWEST};
    for (;;) {
        Matrix z(dim);
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                const bound_t v = values[rng() % std::size(values)];
                if (i != j && rng() % dim < 2 && v < z(i, j)) z(i, j) = v;
            }
        }
        Matrix previous(dim);
        bool nonEmpty = true;
        do {
            previous = z;
            nonEmpty = dbm::close(z.data(), dim);
        } while (nonEmpty && !(z == previous));
        if (nonEmpty) return z;
    }
}

TEST(Extrapolation, EveryFormMatchesTheWideningClosedFromScratch)
{
    // Zones a model makes (small constants, delays, resets) and zones with
    // bounds at the ends of the clock range, under bounds of every kind:
    // none (a clock compared with nothing), negative, small, and near the
    // clock limit. Each extrapolation, closing only what it widened, gives
    // bit for bit the zone that a closure from scratch gives.
    struct Case {
        uint32_t dim;
        int rounds;
    };
    // Rows of one to four groups of four clocks, and a last group
    // overlapping the one before by one to three.
    const Case cases[] = {{2, 200}, {3, 300}, {4, 300},  {5, 300},  {6, 250}, {7, 250},
                          {8, 250}, {9, 250}, {11, 120}, {13, 120}, {17, 60}};
    const int32_t boundChoices[] = {VALUE_MINUS_INF, -1, 0, 2, 5, 9, 30, 1 << 29, dbm::VALUE_MAX};
    std::mt19937 rng(4177);
    int closedAfter = 0, unchanged = 0;
    for (const Case& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            Matrix z =
                round % 2 == 0 ? randomZone(rng, c.dim, 12) : closedZoneNearTheEnds(rng, c.dim);
            if (round % 4 == 0) dbm::up(z.data(), c.dim);
            std::vector<int32_t> lower(c.dim, 0), upper(c.dim, 0), max(c.dim, 0);
            for (uint32_t k = 1; k < c.dim; ++k) {
                lower[k] = boundChoices[rng() % std::size(boundChoices)];
                upper[k] =
                    rng() % 3 == 0 ? lower[k] : boundChoices[rng() % std::size(boundChoices)];
                max[k] = std::max(lower[k], upper[k]);
            }
            for (WideningKind kind :
                 {WideningKind::M, WideningKind::MPlus, WideningKind::LU, WideningKind::LUPlus}) {
                const bool lu = kind == WideningKind::LU || kind == WideningKind::LUPlus;
                const int32_t* l = lu ? lower.data() : max.data();
                const int32_t* u = lu ? upper.data() : max.data();
                Matrix expected = z;
                if (widenPlainly(kind, expected, l, u)) {
                    ASSERT_TRUE(dbm::close(expected.data(), c.dim));
                    ++closedAfter;
                } else {
                    unchanged += expected == z ? 1 : 0;
                }
                Matrix actual = z;
                switch (kind) {
                case WideningKind::M: dbm::extraM(actual.data(), c.dim, l); break;
                case WideningKind::MPlus: dbm::extraMPlus(actual.data(), c.dim, l); break;
                case WideningKind::LU: dbm::extraLU(actual.data(), c.dim, l, u); break;
                case WideningKind::LUPlus: dbm::extraLUPlus(actual.data(), c.dim, l, u); break;
                }
                ASSERT_EQ(actual, expected) << "kind " << static_cast<int>(kind) << " of\n"
                                            << show(z);
            }
        }
    }
    EXPECT_GT(closedAfter, 3000);
    EXPECT_GT(unchanged, 100);
}

// ---- Inclusion in the lower/upper abstraction of a zone ----------------------------------

// The zone with every constant multiplied by scale.
Matrix scaled(const Matrix& z, int32_t scale)
{
    Matrix s = z;
    for (bound_t& b : s.m) {
        if (b < BOUND_INF) b = dbm::makeBound(dbm::boundValue(b) * scale, dbm::boundIsWeak(b));
    }
    return s;
}

// Whether the point v (scaled values, v[0] == 0) lies in the abstraction of
// the scaled zone b: some point of b simulates it, clock by clock taking v's
// value, a value above L between L and v's, or a larger one once v's lies
// above U. Those choices form one interval per clock, so this is one
// emptiness test.
bool simulatedBy(const Matrix& b, const std::vector<int32_t>& v, const int32_t* lower,
                 const int32_t* upper, int32_t scale)
{
    Matrix w = b;
    for (uint32_t x = 1; x < b.dim; ++x) {
        const bool belowAllowed = lower[x] == VALUE_MINUS_INF || lower[x] * scale < v[x];
        if (lower[x] != VALUE_MINUS_INF) {
            const bound_t low = belowAllowed ? lt(-lower[x] * scale) : le(-v[x]);
            if (!dbm::constrain(w.data(), w.dim, 0, x, low)) return false;
        }
        const bool aboveAllowed = upper[x] == VALUE_MINUS_INF || upper[x] * scale < v[x];
        if (!aboveAllowed && !dbm::constrain(w.data(), w.dim, x, 0, le(v[x]))) return false;
    }
    return true;
}

// Whether every point of a, on the grid of 1/scale up to limit, lies in the
// abstraction of b. Zones of integer constants leave the abstraction, when
// they do, at a point of the grid of 1/(clocks + 1).
bool bruteIncludedLU(const Matrix& a, const Matrix& b, const int32_t* lower, const int32_t* upper,
                     int32_t scale, int32_t limit)
{
    const Matrix sa = scaled(a, scale);
    const Matrix sb = scaled(b, scale);
    std::vector<int32_t> v(a.dim, 0);
    std::vector<double> point(a.dim, 0.0);
    for (;;) {
        for (uint32_t k = 0; k < a.dim; ++k) point[k] = v[k];
        if (bruteContains(sa, point.data()) && !simulatedBy(sb, v, lower, upper, scale))
            return false;
        uint32_t k = 1;
        while (k < a.dim && v[k] == limit * scale) v[k++] = 0;
        if (k == a.dim) return true;
        ++v[k];
    }
}

TEST(AbstractionLU, InclusionMatchesThePointsOfSmallZones)
{
    struct Case {
        uint32_t dim;
        int32_t maxConst;
        int32_t scale;
        int rounds;
    };
    // One clock, two clocks, three clocks (the grids of 1/2, 1/3, 1/4 lie
    // in the ones taken).
    const Case cases[] = {{2, 5, 2, 400}, {3, 4, 6, 300}, {4, 3, 4, 40}};
    std::mt19937 rng(20120625);
    int included = 0, excluded = 0;
    for (const Case& c : cases) {
        std::uniform_int_distribution<int32_t> constant(-1, c.maxConst);
        for (int round = 0; round < c.rounds; ++round) {
            const Matrix a = randomZone(rng, c.dim, c.maxConst);
            // Often b is a's neighbour: the interesting answers lie there.
            Matrix b = randomZone(rng, c.dim, c.maxConst);
            if (round % 2 == 0) {
                b = a;
                const uint32_t i = rng() % c.dim, j = rng() % c.dim;
                Matrix copy = b;
                if (i != j && dbm::constrain(copy.data(), c.dim, i, j,
                                             dbm::makeBound(constant(rng), int32_t(rng() & 1))))
                    b = copy;
            }
            std::vector<int32_t> lower(c.dim, 0), upper(c.dim, 0);
            for (uint32_t x = 1; x < c.dim; ++x) {
                lower[x] = constant(rng);
                upper[x] = constant(rng);
                if (lower[x] < 0) lower[x] = VALUE_MINUS_INF;
                if (upper[x] < 0) upper[x] = VALUE_MINUS_INF;
            }
            const bool expected =
                bruteIncludedLU(a, b, lower.data(), upper.data(), c.scale, 2 * c.maxConst + 2);
            ASSERT_EQ(dbm::isIncludedInAbstractionLU(a.data(), b.data(), c.dim, lower.data(),
                                                     upper.data()),
                      expected)
                << "a:\n"
                << show(a) << "b:\n"
                << show(b);
            (expected ? included : excluded) += 1;
        }
    }
    // Both answers must have come up for the comparison to mean anything.
    EXPECT_GT(included, 0);
    EXPECT_GT(excluded, 0);
}

TEST(AbstractionLU, CoversWhatExtrapolationAndInclusionCover)
{
    // A zone lies in the abstraction of itself, of any zone including it,
    // and so does its lower/upper extrapolation, which lies within the
    // abstraction.
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        const uint32_t dim = 2 + rng() % 4;
        const Matrix z = randomZone(rng, dim, 8);
        std::vector<int32_t> lower(dim, 0), upper(dim, 0);
        for (uint32_t x = 1; x < dim; ++x) {
            lower[x] = static_cast<int32_t>(rng() % 9);
            upper[x] = static_cast<int32_t>(rng() % 9);
        }
        Matrix extrapolated = z;
        dbm::extraLUPlus(extrapolated.data(), dim, lower.data(), upper.data());
        dbm::close(extrapolated.data(), dim);
        Matrix wider = z;
        dbm::up(wider.data(), dim);
        for (const Matrix* a : {&z, static_cast<const Matrix*>(&extrapolated)}) {
            EXPECT_TRUE(dbm::isIncludedInAbstractionLU(a->data(), z.data(), dim, lower.data(),
                                                       upper.data()))
                << show(*a) << "in\n"
                << show(z);
        }
        EXPECT_TRUE(dbm::isIncludedInAbstractionLU(z.data(), wider.data(), dim, lower.data(),
                                                   upper.data()));
    }
}

TEST(AbstractionLU, SmallCasesBothWays)
{
    const int32_t none = VALUE_MINUS_INF;
    struct Case {
        const char* name;
        Matrix a, b;
        int32_t lower, upper; // of clock 1
        bool included;
    };
    const Case cases[] = {
        // y <= 7 is simulated by y = 4, which lies above L = 3.
        {"upper bound above L", zoneOf(2, {{1, 0, le(7)}}), zoneOf(2, {{1, 0, le(5)}}), 3, 10,
         true},
        {"upper bound with L above b's", zoneOf(2, {{1, 0, le(7)}}), zoneOf(2, {{1, 0, le(5)}}), 5,
         10, false},
        // x = 1 needs a larger value, allowed only above U.
        {"lower bound below U", zoneOf(2, {{0, 1, le(-1)}}), zoneOf(2, {{0, 1, le(-3)}}), 0, 5,
         false},
        {"lower bound above U", zoneOf(2, {{0, 1, le(-6)}}), zoneOf(2, {{0, 1, le(-7)}}), 0, 5,
         true},
        {"strict at U", zoneOf(2, {{0, 1, lt(-5)}}), zoneOf(2, {{0, 1, le(-7)}}), 0, 5, true},
        {"weak at U", zoneOf(2, {{0, 1, le(-5)}}), zoneOf(2, {{0, 1, le(-7)}}), 0, 5, false},
        {"clock compared with nothing", zoneOf(2, {}), zoneOf(2, {{0, 1, le(-3)}, {1, 0, le(4)}}),
         none, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t lower[] = {0, c.lower};
        const int32_t upper[] = {0, c.upper};
        EXPECT_EQ(dbm::isIncludedInAbstractionLU(c.a.data(), c.b.data(), 2, lower, upper),
                  c.included);
        EXPECT_EQ(bruteIncludedLU(c.a, c.b, lower, upper, 2, 12), c.included);
    }
}

} // namespace
