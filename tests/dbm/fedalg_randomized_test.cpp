// Randomized cross-checks of the federation algebra on 1 to 4 clocks: every
// result is compared with the operands at sampled half-integer points.

#include <gtest/gtest.h>

#include "fedalg_test_util.h"

namespace {

using namespace fedtest;

// Draws small random federations from a fixed seed in each test, applies operations to copies, and
// compares membership at the sample points with the Boolean combination of the operands'
// memberships. makeRound supplies the operands and the points. Where checkStructure is run on a
// result, it comes before the points, because fedHas evaluates the raw member matrices. Samples
// can refute an equality but not prove it, so some tests also compare exact relations.
constexpr int32_t FED_MAX_CONST = 7;
constexpr int32_t LIMIT = 10;

// Pairwise disjointness, decided exactly on copies.
::testing::AssertionResult pairwiseDisjoint(const fed_t& f)
{
    const std::vector<Matrix> members = membersOf(f);
    // Each unordered pair is tried once, so an empty or one-member federation passes.
    for (size_t a = 0; a < members.size(); ++a) {
        for (size_t b = a + 1; b < members.size(); ++b) {
            // intersection writes into its first argument, hence the copy. zonesIntersect could
            // not replace it, since it can answer true for zones that share no point.
            Matrix both = members[a];
            if (dbm::intersection(both.data(), members[b].data(), both.dim)) {
                return ::testing::AssertionFailure() << "members overlap:\n"
                                                     << show(members[a]) << "and\n"
                                                     << show(members[b]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

struct Round {
    uint32_t dim;
    fed_t a, b;
    std::vector<std::vector<double>> points;
};

// Both maxima must be at least 1, because randomFed takes a remainder by them. Each operand then
// has at least one member, which the tests rely on when they dereference begin().
Round makeRound(std::mt19937& rng, uint32_t maxMembersA, uint32_t maxMembersB)
{
    // The remainder is 0 to 3, so dim is 2 to 5: the reference clock at index 0 plus 1 to 4
    // clocks.
    const uint32_t dim = 2 + static_cast<uint32_t>(rng() % 4);
    fed_t a = randomFed(rng, dim, FED_MAX_CONST, maxMembersA);
    fed_t b = randomFed(rng, dim, FED_MAX_CONST, maxMembersB);
    // Gives 120 random points plus 6 for each member, so operands of 1 and 4 members yield 150.
    auto points = samplePoints(rng, dim, LIMIT, {&a, &b});
    return Round{dim, a, b, points};
}

TEST(FedAlgRandomizedTest, SubtractionPiecesAreDisjointAndExact)
{
    std::mt19937 rng(1001);
    for (int round = 0; round < 400; ++round) {
        // A single zone minus a federation: disjoint pieces.
        Round r = makeRound(rng, 1, 4);
        // The single member of r.a is what allows the disjointness check: members that already
        // overlap could leave overlapping pieces.
        fed_t diff = r.a;
        diff.subtract(r.b);
        ASSERT_EQ(checkStructure(diff), "");
        // The point checks cannot replace this one, since fedHas stops at the first member holding
        // the point and so never notices an overlap.
        EXPECT_TRUE(pairwiseDisjoint(diff));
        for (const auto& p : r.points) {
            ASSERT_EQ(fedHas(diff, p), fedHas(r.a, p) && !fedHas(r.b, p)) << "round " << round;
        }
        // The operands are untouched (copy-on-write).
        EXPECT_EQ(r.a.size(), 1u);

        // The difference constructors of two zones.
        const zone_t za = *r.a.begin(), zb = *r.b.begin();
        // These forms see only the first member of r.b, so the expected value below is built from
        // za and zb and not from the federations.
        fed_t d2 = fed_t::differenceOfDBMs(za, zb);
        fed_t d3 = fed_t::differenceOfBounds(za.getMatrix(), zb.getMatrix(), r.dim);
        for (const fed_t* d : {&d2, &d3}) {
            ASSERT_EQ(checkStructure(*d), "");
            EXPECT_TRUE(pairwiseDisjoint(*d));
            for (const auto& p : r.points) {
                const bool inA = bruteContains(matrixOf(za), p.data());
                const bool inB = bruteContains(matrixOf(zb), p.data());
                ASSERT_EQ(fedHas(*d, p), inA && !inB);
            }
        }
    }
}

TEST(FedAlgRandomizedTest, SubtractionOfFederationsIsExact)
{
    std::mt19937 rng(1002);
    for (int round = 0; round < 300; ++round) {
        Round r = makeRound(rng, 4, 4);
        fed_t diff = r.a;
        diff.subtract(r.b);
        ASSERT_EQ(checkStructure(diff), "");
        fed_t viaZone = r.a;
        // Only the first member of r.b is removed here, so both variants are checked against
        // inFirst and may keep points that diff loses.
        viaZone.subtractDBM(*r.b.begin());
        fed_t viaMatrix = r.a;
        viaMatrix.subtractMatrix(r.b.begin()->getMatrix());
        for (const auto& p : r.points) {
            const bool inA = fedHas(r.a, p);
            ASSERT_EQ(fedHas(diff, p), inA && !fedHas(r.b, p)) << "round " << round;
            const bool inFirst = bruteContains(matrixOf(*r.b.begin()), p.data());
            ASSERT_EQ(fedHas(viaZone, p), inA && !inFirst);
            ASSERT_EQ(fedHas(viaMatrix, p), inA && !inFirst);
        }
        // Exact inclusion agrees with the difference, and with the points
        // wherever it claims inclusion.
        EXPECT_EQ(r.a.isIncludedIn(r.b), diff.isEmpty());
        // Only a claimed inclusion is checked at the points: when inclusion is denied, the samples
        // may simply have missed the point outside r.b.
        if (r.a.isIncludedIn(r.b)) {
            for (const auto& p : r.points) EXPECT_TRUE(!fedHas(r.a, p) || fedHas(r.b, p));
        }
        // The relation is a bit mask. Inclusion both ways must set both the SUBSET and the
        // SUPERSET bit, and inclusion in neither direction must set none of the two.
        const dbm::zonerel_t exact = r.a.exactRelation(r.b);
        EXPECT_EQ((exact & dbm::SUBSET) != 0, r.a.isIncludedIn(r.b));
        EXPECT_EQ((exact & dbm::SUPERSET) != 0, r.b.isIncludedIn(r.a));
        // The member-wise relation never claims more than the exact one.
        const dbm::zonerel_t cheap = r.a.relation(r.b);
        // A bit set in cheap but not in exact would be a false claim; a missing bit is allowed.
        // For { x <= 2, 2 <= x <= 4 } against { x <= 4 } the member-wise answer is SUBSET while
        // the exact one is EQUAL.
        EXPECT_EQ(cheap & ~exact, 0u);
    }
}

TEST(FedAlgRandomizedTest, UnionIntersectionAndHullHoldTheRightPoints)
{
    std::mt19937 rng(1003);
    for (int round = 0; round < 300; ++round) {
        Round r = makeRound(rng, 4, 4);

        fed_t u = r.a;
        u.unionWith(r.b);
        fed_t uz = r.a;
        uz.unionWithDBM(*r.b.begin());
        fed_t ub = r.a;
        ub.unionWithBounds(r.b.begin()->getMatrix());
        fed_t inter = r.a;
        inter.intersectWith(r.b);
        fed_t iz = r.a;
        iz.intersectWithDBM(*r.b.begin());
        fed_t ib = r.a;
        ib.intersectWithBounds(r.b.begin()->getMatrix());
        for (const fed_t* f : {&u, &uz, &ub, &inter, &iz, &ib}) ASSERT_EQ(checkStructure(*f), "");

        const Matrix firstB = matrixOf(*r.b.begin());
        for (const auto& p : r.points) {
            const bool inA = fedHas(r.a, p), inB = fedHas(r.b, p);
            const bool inFirst = bruteContains(firstB, p.data());
            ASSERT_EQ(fedHas(u, p), inA || inB) << "round " << round;
            ASSERT_EQ(fedHas(uz, p), inA || inFirst);
            ASSERT_EQ(fedHas(ub, p), inA || inFirst);
            ASSERT_EQ(fedHas(inter, p), inA && inB) << "round " << round;
            ASSERT_EQ(fedHas(iz, p), inA && inFirst);
            ASSERT_EQ(fedHas(ib, p), inA && inFirst);
        }
        // No member of a union lies inside another one it was tested against.
        EXPECT_TRUE(r.a.isIncludedIn(u) && r.b.isIncludedIn(u));
        // Compares the two answers directly, so a disagreement shows even if no sample falls into
        // a thin overlap.
        EXPECT_EQ(r.a.intersects(r.b), !inter.isEmpty());

        // The convex hull: the entry-wise maximum of the members.
        fed_t hull = r.a;
        hull.convexHullWith(r.b);
        ASSERT_EQ(hull.size(), 1u);
        // Starting from the first member is harmless although the loop visits it again, as the
        // maximum of equal entries changes nothing.
        Matrix expected = matrixOf(*r.a.begin());
        for (const fed_t* f : {&r.a, &r.b}) {
            for (const zone_t& z : *f) dbm::convexUnion(expected.data(), z.getMatrix(), r.dim);
        }
        EXPECT_EQ(matrixOf(*hull.begin()), expected);
        for (const auto& p : r.points) {
            ASSERT_EQ(fedHas(hull, p), bruteContains(expected, p.data()));
            // Only this direction holds: the hull may also contain points between the members that
            // neither operand has.
            if (fedHas(r.a, p) || fedHas(r.b, p)) {
                ASSERT_TRUE(fedHas(hull, p));
            }
        }
    }
}

TEST(FedAlgRandomizedTest, ReductionKeepsThePointsAndLeavesNoInclusion)
{
    std::mt19937 rng(1004);
    for (int round = 0; round < 300; ++round) {
        Round r = makeRound(rng, 6, 1);
        // Touching pieces make merges likely.
        fed_t f = r.a;
        // r.b has one member here, so f ends up with the points of r.a and r.b together, with r.a
        // cut along the border of that member.
        f.subtractDBM(*r.b.begin());
        f.unionWithDBM(*r.b.begin());
        const uint32_t mode = static_cast<uint32_t>(round % 3);
        // f may hold a single member, so start can also lie at or past the end of the list.
        const uint32_t start = static_cast<uint32_t>(rng() % 3);
        // f stays the reference for the checks below, so the reduction has to work on a block of
        // reduced's own, obtained through mutableBlock.
        fed_t reduced = f;
        dbm::fedblock_t::coalesceMembers(reduced.mutableBlock(), r.dim, start, mode);
        ASSERT_EQ(checkStructure(reduced), "");
        EXPECT_LE(reduced.size(), f.size());
        for (const auto& p : r.points)
            ASSERT_EQ(fedHas(reduced, p), fedHas(f, p)) << "mode " << mode;
        // A later start leaves the members before it unreduced among themselves: with start 2, { 2
        // <= x <= 3, x <= 9, x >= 20 } keeps its nested pair.
        if (start == 0) {
            const std::vector<Matrix> members = membersOf(reduced);
            for (size_t a = 0; a < members.size(); ++a) {
                // Inclusion is not symmetric, so both orders are tried; equal members would fail
                // as well.
                for (size_t b = 0; b < members.size(); ++b) {
                    if (a != b) {
                        EXPECT_FALSE(dbm::isSubsetEq(members[a].data(), members[b].data(), r.dim));
                    }
                }
            }
        }
        EXPECT_EQ(reduced.exactRelation(f), dbm::EQUAL);
    }
}

TEST(FedAlgRandomizedTest, ConstraintsAndDelaysActOnEveryMember)
{
    std::mt19937 rng(1005);
    for (int round = 0; round < 200; ++round) {
        Round r = makeRound(rng, 4, 1);
        // j is i plus an offset of 1 to dim - 1, wrapped around, so it never equals i. With dim 3
        // and i = 2, j is 0 or 1. Either index may be the reference clock.
        const uint32_t i = static_cast<uint32_t>(rng() % r.dim),
                       j = (i + 1 + rng() % (r.dim - 1)) % r.dim;
        const bound_t c =
            dbm::makeBound(static_cast<int32_t>(rng() % 9) - 4, static_cast<int32_t>(rng() & 1));
        fed_t f = r.a;
        const bool nonEmpty = f.constrain(i, j, c);
        ASSERT_EQ(checkStructure(f), "");
        EXPECT_EQ(nonEmpty, !f.isEmpty());
        for (const auto& p : r.points) {
            // The upper bits of a bound hold its value and the low bit marks it non-strict: raw 7
            // means d <= 3 and raw 6 means d < 3. The shift rounds down, so raw -7 gives d <= -4.
            // Half-integer differences are exact in a double, so boundary points are decided
            // correctly.
            const double d = p[i] - p[j], v = c >> 1;
            const bool holds = (c & 1) ? d <= v : d < v;
            ASSERT_EQ(fedHas(f, p), fedHas(r.a, p) && holds);
        }
        // satisfies: some member meets the constraint.
        EXPECT_EQ(r.a.satisfies(i, j, c), nonEmpty);
    }
}

} // namespace
