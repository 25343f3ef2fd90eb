// Randomized cross-checks on 1 to 8 clocks: the incremental closures agree
// with a full closure from scratch, and every operation agrees, point by
// point, with a brute-force reading of the constraints.

#include <gtest/gtest.h>

#include <random>

#include "dbm_test_util.h"

namespace {

using namespace dbmtest;
using dbm::bound_t;

constexpr int32_t MAX_CONST = 6;
// 14 with the present MAX_CONST, so sampled clock values can go well past 7, the largest constant
// randomBound draws.
constexpr int32_t POINT_LIMIT = 2 * MAX_CONST + 2;
constexpr int ZONES_PER_DIM = 120;
constexpr int POINTS = 24;

// From-scratch reference: closure of the matrix as it stands.
bool closedCopy(const Matrix& z, Matrix& out)
{
    // Works on a copy, so the caller's matrix stays open for messages and further use. The result
    // of close is passed on, and callers read out only when it is true.
    out = z;
    return dbm::close(out.data(), out.dim);
}

// Of the 24 points, 8 are drawn at random and 8 near each of the two matrices, since purely random
// points would seldom land close to a bound, where strictness matters. Both matrices must have the
// same dimension.
std::vector<std::vector<double>> samplePoints(std::mt19937& rng, const Matrix& a, const Matrix& b)
{
    std::vector<std::vector<double>> pts;
    for (int s = 0; s < POINTS; ++s) {
        if (s % 3 == 0)
            pts.push_back(randomPoint(rng, a.dim, POINT_LIMIT));
        else
            pts.push_back(pointNear(rng, s % 3 == 1 ? a : b, POINT_LIMIT));
    }
    return pts;
}

// Draws a constant from -7 to 7, one beyond MAX_CONST on each side, and picks strict or non-strict
// with a separate draw.
bound_t randomBound(std::mt19937& rng)
{
    int32_t v = std::uniform_int_distribution<int32_t>(-MAX_CONST - 1, MAX_CONST + 1)(rng);
    return dbm::makeBound(v, static_cast<int32_t>(rng() & 1));
}

// The parameter is the number of real clocks; the matrices have one more row and column for
// reference clock 0. With parameter 3, dim() is 4 and randomClock() gives 0 to 3, so bounds
// against the reference clock are drawn too.
class RandomizedTest : public ::testing::TestWithParam<uint32_t> {
protected:
    uint32_t dim() const { return GetParam() + 1; }
    // GoogleTest builds a new fixture for each test, so the sequence depends on the clock count
    // alone and a failure repeats whichever other tests run.
    std::mt19937 rng{0x5eed0000u + GetParam()};
    uint32_t randomClock() { return static_cast<uint32_t>(rng() % dim()); }
};

// Tightens one entry in two ways: constrain updates the closed zone incrementally, while the
// reference writes the raw entry and closes everything. Both must agree on emptiness, then on
// every entry, then point by point.
TEST_P(RandomizedTest, ConstrainMatchesFullClosureAndPoints)
{
    const uint32_t d = dim();
    for (int n = 0; n < ZONES_PER_DIM; ++n) {
        Matrix z = randomZone(rng, d, MAX_CONST);
        uint32_t i = randomClock(), j = randomClock();
        // A diagonal entry does not relate two clocks, so the round is dropped and fewer than
        // ZONES_PER_DIM zones are really tested.
        if (i == j) continue;
        bound_t v = randomBound(rng);

        Matrix inc = z;
        bool incOk = dbm::constrain(inc.data(), d, i, j, v);
        Matrix ref = z;
        // Encoded bounds compare as plain integers, smaller being tighter: 6 is "< 3" and 7 is "<=
        // 3". A looser v must leave the zone as it was, hence the test before writing.
        if (v < ref(i, j)) ref(i, j) = v;
        Matrix refClosed(d);
        bool refOk = closedCopy(ref, refClosed);
        ASSERT_EQ(incOk, refOk) << show(z) << i << "," << j << " " << v;
        if (incOk) {
            ASSERT_EQ(inc, refClosed) << show(z) << i << "," << j << " " << v;
        } else {
            // An empty result is marked in the first diagonal entry: -1 decodes to 0 <= -1, which
            // no point satisfies. The other entries are not checked then.
            EXPECT_EQ(inc(0, 0), -1);
        }

        // Samples around ref rather than inc, because inc has no usable bounds when the constraint
        // empties the zone.
        for (const auto& p : samplePoints(rng, z, ref)) {
            double diff = p[i] - p[j];
            // Decodes the bound by hand, independently of the library: the low bit set means
            // non-strict and the rest is the constant. So 7 gives diff <= 3, 6 gives diff < 3 and
            // -3 gives diff <= -2.
            bool holds = (v & 1) ? diff <= (v >> 1) : diff < (v >> 1);
            bool expect = bruteContains(z, p.data()) && holds;
            if (incOk) {
                EXPECT_EQ(bruteContains(inc, p.data()), expect);
                EXPECT_EQ(dbm::containsPoint(p.data(), inc.data(), d), expect);
            } else {
                EXPECT_FALSE(expect);
            }
        }
    }
}

TEST_P(RandomizedTest, BatchAndIntersectionMatchFullClosure)
{
    const uint32_t d = dim();
    for (int n = 0; n < ZONES_PER_DIM; ++n) {
        Matrix z = randomZone(rng, d, MAX_CONST);
        std::vector<dbm::clockcons_t> cons;
        // Zero to four constraints, less those dropped for equal clocks, so the empty batch is
        // covered as well.
        const uint32_t count = static_cast<uint32_t>(rng() % 5);
        Matrix ref = z;
        for (uint32_t c = 0; c < count; ++c) {
            uint32_t i = randomClock(), j = randomClock();
            if (i == j) continue;
            bound_t v = randomBound(rng);
            cons.push_back({i, j, v});
            // The reference keeps just the tightest bound of a pair, while cons keeps repeats. If
            // 9 and then 6 are drawn for one pair, both go into the batch and the result must be
            // that of 6 alone.
            if (v < ref(i, j)) ref(i, j) = v;
        }
        Matrix refClosed(d);
        bool refOk = closedCopy(ref, refClosed);

        Matrix batch = z;
        bool batchOk = dbm::constrainBatch(batch.data(), d, cons.data(), cons.size());
        ASSERT_EQ(batchOk, refOk) << show(z);
        if (batchOk) {
            ASSERT_EQ(batch, refClosed) << show(z);
        }

        // The same batch through an index table that reverses clocks 1..d-1.
        std::vector<uint32_t> index(d), inverse(d);
        // For d = 4 the table is 0, 3, 2, 1. Clock 0 stays in place because it is the reference.
        for (uint32_t k = 0; k < d; ++k) index[k] = k == 0 ? 0 : d - k;
        for (uint32_t k = 0; k < d; ++k) inverse[index[k]] = k;
        std::vector<dbm::clockcons_t> renamed;
        // Constraints are renamed through the inverse so that the table leads back to the real
        // clocks: with d = 4, clock 3 is written as 1 and index[1] is 3. The matrix itself is not
        // renamed, so the result must equal the same refClosed.
        for (const auto& c : cons) renamed.push_back({inverse[c.i], inverse[c.j], c.value});
        Matrix indexed = z;
        bool indexedOk = dbm::constrainBatchIndexed(indexed.data(), d, index.data(), renamed.data(),
                                                    renamed.size());
        ASSERT_EQ(indexedOk, refOk);
        if (indexedOk) {
            ASSERT_EQ(indexed, refClosed);
        }

        // Intersection with another zone: reference is the entry-wise
        // minimum, closed.
        Matrix other = randomZone(rng, d, MAX_CONST);
        Matrix meet = z;
        bool meetOk = dbm::intersection(meet.data(), other.data(), d);
        Matrix minimum = z;
        // The smaller encoded bound is the tighter one, so this keeps exactly the constraints of
        // both zones, though the result may still need closing.
        for (size_t e = 0; e < minimum.m.size(); ++e) minimum.m[e] = std::min(z.m[e], other.m[e]);
        Matrix minClosed(d);
        bool minOk = closedCopy(minimum, minClosed);
        ASSERT_EQ(meetOk, minOk) << show(z) << show(other);
        // A negative answer of the pair test is exact; a positive one is not
        // (a contradiction may need a longer cycle through both zones).
        if (!dbm::zonesIntersect(z.data(), other.data(), d)) {
            EXPECT_FALSE(meetOk);
        }
        if (meetOk) {
            ASSERT_EQ(meet, minClosed);
        }
        for (const auto& p : samplePoints(rng, z, other)) {
            bool expect = bruteContains(z, p.data()) && bruteContains(other, p.data());
            if (meetOk) {
                EXPECT_EQ(bruteContains(meet, p.data()), expect);
            } else {
                EXPECT_FALSE(expect);
            }
        }
    }
}

// Covers three partial closures, each with its own precondition on what was changed since the zone
// was last closed. Each is compared with a full closure of the same raw matrix.
TEST_P(RandomizedTest, CloseClocksAndCloseAfterTightenMatchFullClosure)
{
    const uint32_t d = dim();
    for (int n = 0; n < ZONES_PER_DIM; ++n) {
        Matrix z = randomZone(rng, d, MAX_CONST);
        if (d < 2) {
            Matrix copy = z;
            EXPECT_TRUE(dbm::closeClocks(copy.data(), d, std::vector<uint32_t>(1, 1).data()));
            EXPECT_EQ(copy, z);
            continue;
        }

        // Several raw tightenings, closed through the touched clocks.
        Matrix raw = z;
        std::vector<uint32_t> bits(dbm::bitVectorWords(d), 0);
        for (int t = 0, count = 1 + static_cast<int>(rng() % 3); t < count; ++t) {
            uint32_t i = randomClock(), j = randomClock();
            if (i == j) continue;
            bound_t v = randomBound(rng);
            // Only a real tightening marks its clocks. If none happens the bit set stays empty,
            // and closeClocks must still agree with the full closure.
            if (v < raw(i, j)) {
                raw(i, j) = v;
                // Both ends are marked, since a path that uses the new bound passes through i and
                // through j.
                dbm::setClockBit(bits.data(), i);
                dbm::setClockBit(bits.data(), j);
            }
        }
        Matrix ref(d);
        bool refOk = closedCopy(raw, ref);
        Matrix viaClocks = raw;
        bool clocksOk = dbm::closeClocks(viaClocks.data(), d, bits.data());
        ASSERT_EQ(clocksOk, refOk) << show(raw);
        if (clocksOk) {
            ASSERT_EQ(viaClocks, ref) << show(raw);
        } else {
            EXPECT_TRUE(dbm::isEmpty(viaClocks.data(), d));
        }

        // A tightened upper bound of clock k is closed through k, then 0.
        Matrix single = z;
        uint32_t k = 1 + static_cast<uint32_t>(rng() % (d - 1));
        bound_t w = randomBound(rng);
        if (w < single(k, 0)) single(k, 0) = w;
        Matrix through = single;
        // Only entry (k, 0) changed, so an improved path from a to b runs a, k, 0, b. The pass
        // through k first improves (a, 0), and the pass through 0 then extends it to (a, b). If
        // the first pass finds a contradiction the second is skipped, and the -1 mark must already
        // be there.
        const bool throughOk = dbm::closeThroughClock(through.data(), d, k) &&
                               dbm::closeThroughClock(through.data(), d, 0);
        // The ref of the previous check is overwritten here with the closure of single.
        ASSERT_EQ(throughOk, closedCopy(single, ref)) << show(single);
        if (throughOk) {
            ASSERT_EQ(through, ref) << show(single);
        } else {
            EXPECT_EQ(through(0, 0), -1);
        }

        // One tightening that passes the pair test.
        uint32_t i = randomClock(), j = randomClock();
        if (i == j) continue;
        bound_t v = randomBound(rng);
        // closeAfterTighten reports no result here, so it is given only bounds that tighten the
        // entry and leave the zone non-empty. With x_j - x_i <= 2 in force, x_i - x_j <= -3 is
        // left out because the two add up to -1. In a closed zone this one pair decides emptiness,
        // which the ASSERT_TRUE below confirms.
        if (v >= z(i, j) || dbm::boundsContradict(v, z(j, i))) continue;
        Matrix one = z;
        one(i, j) = v;
        Matrix oneRef(d);
        ASSERT_TRUE(closedCopy(one, oneRef));
        dbm::closeAfterTighten(one.data(), d, i, j);
        ASSERT_EQ(one, oneRef) << show(z) << i << "," << j << " " << v;
    }
}

// Checks an operation against its brute-force meaning: p belongs to the
// result exactly when some t >= 0 moves p along dir into the input (and, for
// pinned clocks, p has the pinned value).
struct Expected {
    // One step per clock, from the result back towards the input: a future is checked with -1, a
    // past with 1. Entry 0 must be 0, as the reference clock does not move.
    std::vector<int> dir;
    int projected = -1;  // this clock may take any value ...
    bool pinned = false; // ... or only pinnedValue
    double pinnedValue = 0;
    bool overApproximates = false; // the result may hold more points
};

// Requires the result to be non-empty and already closed before looking at points. A failed ASSERT
// returns from this helper only, so the calling test carries on with its next operation.
void checkExact(std::mt19937& rng, const Matrix& before, const Matrix& after, const Expected& e,
                const char* what)
{
    Matrix closedAfter(after.dim);
    ASSERT_TRUE(closedCopy(after, closedAfter)) << what << "\n" << show(before);
    ASSERT_EQ(after, closedAfter) << what << " leaves the matrix open\n" << show(before);
    for (const auto& p : samplePoints(rng, before, after)) {
        bool expect = bruteExists(before, p.data(), e.dir.data());
        if (e.projected >= 0) {
            // The clock's value in p says nothing about its value before the operation, so the
            // search starts from 0 and climbs along dir. If the input has the clock at 2 and p has
            // it at 5, starting from 5 would never find it.
            std::vector<double> q = p;
            q[e.projected] = 0;
            expect = bruteExists(before, q.data(), e.dir.data()) &&
                     (!e.pinned || p[e.projected] == e.pinnedValue);
        }
        std::string at, dir;
        for (double x : p) at += " " + std::to_string(x);
        for (int x : e.dir) dir += " " + std::to_string(x);
        const bool got = bruteContains(after, p.data());
        // Extra points are accepted here, but a point that should be in the result and is missing
        // still fails below.
        if (e.overApproximates && got) continue;
        EXPECT_EQ(got, expect) << what << " point" << at << " dir" << dir << "\n"
                               << show(before) << "->\n"
                               << show(after);
    }
}

TEST_P(RandomizedTest, DelaysAndClockUpdatesAgreeWithPoints)
{
    const uint32_t d = dim();
    for (int n = 0; n < ZONES_PER_DIM; ++n) {
        Matrix z = randomZone(rng, d, MAX_CONST);
        // A point is in the future of z if going back in time reaches z: with z at x = 2, the
        // point x = 5 gets there after t = 3. The past needs the opposite direction.
        std::vector<int> upDir(d, -1), downDir(d, 1);
        upDir[0] = downDir[0] = 0;

        Matrix a = z;
        dbm::up(a.data(), d);
        checkExact(rng, z, a, {upDir}, "up");

        a = z;
        dbm::down(a.data(), d);
        checkExact(rng, z, a, {downDir}, "down");

        if (d < 2) continue;
        uint32_t k = 1 + static_cast<uint32_t>(rng() % (d - 1));
        std::vector<int> only(d, 0);
        only[k] = 1;

        a = z;
        int32_t v = static_cast<int32_t>(rng() % (MAX_CONST + 1));
        dbm::resetClock(a.data(), d, k, v);
        // The direction moves clock k alone, so the other clocks must keep their values, and k
        // must equal v exactly.
        checkExact(rng, z, a, {only, static_cast<int>(k), true, static_cast<double>(v)}, "reset");

        a = z;
        dbm::freeClock(a.data(), d, k);
        checkExact(rng, z, a, {only, static_cast<int>(k)}, "free");

        // Stopped clocks: only the running ones move with time.
        std::vector<uint32_t> stopped(dbm::bitVectorWords(d), 0);
        std::vector<int> frozenDir(d, 0);
        for (uint32_t c = 1; c < d; ++c) {
            // Each real clock is stopped with a chance of about one in three. A stopped clock
            // keeps direction 0, so the brute-force search holds it still.
            if (rng() % 3 == 0)
                dbm::setClockBit(stopped.data(), c);
            else
                frozenDir[c] = -1;
        }
        a = z;
        dbm::upFrozen(a.data(), d, stopped.data());
        // With stopped clocks the exact set needs constraints over three
        // clocks; the zone must contain it.
        checkExact(rng, z, a, {frozenDir, -1, false, 0, true}, "upFrozen");

        // The past uses the same stopped clocks with the signs turned; zeros stay zero.
        std::vector<int> frozenDown(frozenDir);
        for (int& x : frozenDown) x = -x;
        a = z;
        dbm::downFrozen(a.data(), d, stopped.data());
        checkExact(rng, z, a, {frozenDown, -1, false, 0, true}, "downFrozen");
    }
}

// Extrapolation may enlarge a zone but must not lose any of it, so the checks go one way: what is
// in z must be in the result, and extra points are no error.
TEST_P(RandomizedTest, ExtrapolationContainsItsInput)
{
    const uint32_t d = dim();
    for (int n = 0; n < ZONES_PER_DIM; ++n) {
        Matrix z = randomZone(rng, d, MAX_CONST);
        std::vector<int32_t> lower(d), upper(d), max(d);
        lower[0] = upper[0] = max[0] = 0;
        for (uint32_t k = 1; k < d; ++k) {
            auto pick = [&] {
                // About one clock in five gets no constant for a side, the others one from 0 to 6.
                // Lower and upper are drawn separately, so one may be absent while the other is
                // set.
                return rng() % 5 == 0 ? dbm::VALUE_MINUS_INF
                                      : static_cast<int32_t>(rng() % (MAX_CONST + 1));
            };
            lower[k] = pick();
            upper[k] = pick();
            // The operations with a single table get the larger of the two constants: lower 2 and
            // upper 5 give 5.
            max[k] = std::max(lower[k], upper[k]);
        }
        // A common signature lets one loop run all four operations. The lambdas capture nothing,
        // so they convert to function pointers, and each ignores the tables it does not need. The
        // order is max, lower, upper.
        struct Op {
            const char* name;
            void (*run)(bound_t*, uint32_t, const int32_t*, const int32_t*, const int32_t*);
        };
        const Op ops[] = {
            {"extraM", [](bound_t* m, uint32_t dd, const int32_t* mx, const int32_t*,
                          const int32_t*) { dbm::extraM(m, dd, mx); }},
            {"extraMPlus", [](bound_t* m, uint32_t dd, const int32_t* mx, const int32_t*,
                              const int32_t*) { dbm::extraMPlus(m, dd, mx); }},
            {"extraLU", [](bound_t* m, uint32_t dd, const int32_t*, const int32_t* l,
                           const int32_t* u) { dbm::extraLU(m, dd, l, u); }},
            {"extraLUPlus", [](bound_t* m, uint32_t dd, const int32_t*, const int32_t* l,
                               const int32_t* u) { dbm::extraLUPlus(m, dd, l, u); }},
        };
        for (const Op& op : ops) {
            Matrix a = z;
            op.run(a.data(), d, max.data(), lower.data(), upper.data());
            EXPECT_TRUE(dbm::isSubsetEq(z.data(), a.data(), d)) << op.name << "\n"
                                                                << show(z) << show(a);
            EXPECT_TRUE(dbm::isValid(a.data(), d)) << op.name << "\n" << show(z) << show(a);
            // Repeats the inclusion on points, so the verdict does not rest on isSubsetEq alone.
            for (const auto& p : samplePoints(rng, z, a)) {
                if (bruteContains(z, p.data())) {
                    EXPECT_TRUE(bruteContains(a, p.data())) << op.name;
                }
            }
        }
    }
}

// The end of Range is excluded, giving 1 to 8 clocks and matrices of dimension 2 to 9. The
// generated names read like "3clocks".
INSTANTIATE_TEST_SUITE_P(Clocks, RandomizedTest, ::testing::Range(1u, 9u),
                         [](const auto& info) { return std::to_string(info.param) + "clocks"; });

} // namespace
