// Federation union, take-over unions, intersection, merging and convex hull.

#include <gtest/gtest.h>

#include "fedalg_test_util.h"

namespace {

using namespace fedtest;
using dbm::BOUND_INF;
using dbm::BOUND_LE_ZERO;

void coalesce(fed_t& f, uint32_t mode = 0, uint64_t start = 0)
{
    dbm::fedblock_t::coalesceMembers(f.mutableBlock(), f.getDimension(), start, mode);
}

TEST(FedUnionTest, UnionKeepsOnlyTheLargerZone)
{
    fed_t small = fedOf(2, {atMost(2)});
    small.unionWithDBM(handleOf(atMost(5)));
    EXPECT_EQ(membersOf(small), std::vector<Matrix>{atMost(5)});

    fed_t large = fedOf(2, {atMost(5)});
    const zone_t kept = *large.begin();
    large.unionWithDBM(handleOf(atMost(2)));
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large.begin()->word(), kept.word());

    // An equal zone replaces the old member, at the front.
    fed_t two = fedOf(2, {atMost(5), atLeast(7)});
    const zone_t equal = handleOf(atMost(5));
    two.unionWithDBM(equal);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two.begin()->word(), equal.word());
    EXPECT_EQ(membersOf(two), (std::vector<Matrix>{atMost(5), atLeast(7)}));

    // The raw-matrix form adds a fresh copy; an empty federation takes it.
    fed_t none(2);
    none.unionWithBounds(atMost(3).data());
    EXPECT_EQ(membersOf(none), std::vector<Matrix>{atMost(3)});
    none.unionWithBounds(atMost(1).data());
    EXPECT_EQ(membersOf(none), std::vector<Matrix>{atMost(3)});
}

TEST(FedUnionTest, DropMembersInsideTellsWhetherToAdd)
{
    fed_t f = fedOf(2, {atMost(1), between(2, 3), atLeast(9)});
    EXPECT_TRUE(f.dropMembersInside(atMost(4).data(), 2));
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{atLeast(9)});
    // A member strictly including the zone: keep everything, nothing to add;
    // the scan still drops what lies inside.
    fed_t g = fedOf(2, {between(5, 6), atMost(8)});
    EXPECT_FALSE(g.dropMembersInside(between(4, 7).data(), 2));
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{atMost(8)});
}

TEST(FedUnionTest, UnionWithFederation)
{
    fed_t a = fedOf(2, {atMost(1), atLeast(8)});
    fed_t b = fedOf(2, {atMost(2), between(4, 5)});
    fed_t before = a;
    a.unionWith(b);
    // Members of b go to the front in b's order; atMost(1) is inside atMost(2).
    EXPECT_EQ(membersOf(a), (std::vector<Matrix>{between(4, 5), atMost(2), atLeast(8)}));
    EXPECT_EQ(before.size(), 2u); // the shared original is untouched

    fed_t empty(2);
    empty.unionWith(b);
    EXPECT_EQ(empty.getBlock(), b.getBlock()); // shares other's block
    fed_t same = b;
    same.unionWith(b);
    EXPECT_EQ(same.getBlock(), b.getBlock());
}

TEST(FedUnionTest, BoundedAndUnboundedMembers)
{
    fed_t f = fedOf(2, {atMost(3), atLeast(2), above(5), between(1, 2)});
    EXPECT_EQ(membersOf(fed_t::unboundedMembersOf(f)), std::vector<Matrix>{atLeast(2)});
    EXPECT_EQ(membersOf(fed_t::boundedMembersOf(f)), std::vector<Matrix>{atMost(3)});

    fed_t g = fedOf(2, {atMost(3), atLeast(2), between(6, 7)});
    g.removeIncludedIn(fedOf(2, {atMost(4), between(6, 8)}));
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{atLeast(2)});
    g.removeIncludedIn(g);
    EXPECT_TRUE(g.isEmpty());
}

TEST(FedUnionTest, TakeOverUnionsMoveNodesInTheirOrder)
{
    const Matrix a1 = atMost(1), a2 = between(3, 4), b1 = between(6, 7), b2 = atLeast(9),
                 b3 = between(11, 12);
    struct Case {
        const char* name;
        fed_t& (fed_t::*op)(fed_t&);
        std::vector<Matrix> expected;
    };
    const Case cases[] = {
        {"prepend", &fed_t::prependMembersOf, {b1, b2, b3, a1, a2}},
        {"append", &fed_t::appendMembersOf, {a1, a2, b1, b2, b3}},
        {"merge", &fed_t::mergeMembersOf, {a1, a2, b1, b2, b3}}, // this is shorter
        {"takeover", &fed_t::unionTakeOver, {a1, a2, b1, b2, b3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fed_t a = fedOf(2, {a1, a2});
        fed_t b = fedOf(2, {b1, b2, b3});
        (a.*c.op)(b);
        EXPECT_EQ(membersOf(a), c.expected);
        EXPECT_EQ(a.size(), 5u);
        EXPECT_TRUE(b.isEmpty());
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(b.getDimension(), 2u);
    }
    // The shorter list goes first.
    fed_t longer = fedOf(2, {b1, b2, b3});
    fed_t shorter = fedOf(2, {a1});
    longer.mergeMembersOf(shorter);
    EXPECT_EQ(membersOf(longer), (std::vector<Matrix>{a1, b1, b2, b3}));
}

TEST(FedUnionTest, TakeOverUnionDropsMutualInclusions)
{
    fed_t a = fedOf(2, {atMost(3), between(6, 7), atLeast(20)});
    fed_t b = fedOf(2, {atMost(2), between(5, 8), atLeast(20)});
    const zone_t bEqual = *std::next(b.begin(), 2);
    a.unionTakeOver(b);
    // atMost(2) inside atMost(3); between(6, 7) inside between(5, 8); of the
    // equal pair b's member stays.
    EXPECT_EQ(membersOf(a), (std::vector<Matrix>{atMost(3), between(5, 8), atLeast(20)}));
    EXPECT_TRUE(a.hasMemberBlock(bEqual));
    EXPECT_TRUE(b.isEmpty());
}

TEST(FedUnionTest, MergingReduction)
{
    // Adding 1 <= x <= 3 to { x <= 2, x >= 3 } keeps three members; the
    // reduction merges them into x >= 0 in two steps.
    fed_t f = fedOf(2, {atMost(2), atLeast(3)});
    f.unionWithDBM(handleOf(between(1, 3)));
    EXPECT_EQ(f.size(), 3u);
    coalesce(f);
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{Matrix(2)});

    // Touching on a boundary one of them holds: merged; separated by the
    // point 1: left alone.
    fed_t touching = fedOf(2, {atMost(1), above(1)});
    coalesce(touching);
    EXPECT_EQ(membersOf(touching), std::vector<Matrix>{Matrix(2)});
    fed_t gap = fedOf(2, {below(1), above(1)});
    for (uint32_t mode : {0u, 1u, 2u}) {
        coalesce(gap, mode);
        EXPECT_EQ(gap.size(), 2u);
    }

    // Included members go, whichever side they are on.
    fed_t incl = fedOf(2, {between(2, 3), atMost(9), between(4, 5)});
    coalesce(incl);
    EXPECT_EQ(membersOf(incl), std::vector<Matrix>{atMost(9)});

    // A start index leaves the members before it unreduced among themselves.
    fed_t partial = fedOf(2, {between(2, 3), atMost(9), atLeast(20)});
    coalesce(partial, 0, 2);
    EXPECT_EQ(partial.size(), 3u);

    // Dimension 1: only the first member is left.
    zone_t unit(1);
    unit.setZero();
    fed_t tiny(1);
    for (int k = 0; k < 3; ++k) {
        dbm::fednode_t* n = dbm::fednode_t::create(nullptr);
        n->zone = unit;
        tiny.pushMember(n);
    }
    coalesce(tiny);
    EXPECT_EQ(tiny.size(), 1u);
}

TEST(FedUnionTest, MergePrefilterOnlyGatesTheMode0Test)
{
    // Two clocks: x <= 1 and 1 <= x <= 2 with y unconstrained share the
    // row of y, enough for the pre-filter on three dimensions.
    const Matrix a = zoneOf(3, {{1, 0, le(1)}});
    const Matrix b = zoneOf(3, {{1, 0, le(2)}, {0, 1, le(-1)}});
    for (bool on : {true, false}) {
        fed_t::setMergePrefilter(on);
        fed_t f = fedOf(3, {a, b});
        coalesce(f);
        EXPECT_EQ(membersOf(f), std::vector<Matrix>{zoneOf(3, {{1, 0, le(2)}})});
    }
    fed_t::setMergePrefilter(true);
}

TEST(FedUnionTest, Intersection)
{
    fed_t f = fedOf(2, {atMost(2), between(4, 6)});
    fed_t self = f;
    self.intersectWith(self);
    EXPECT_EQ(self.getBlock(), f.getBlock());
    fed_t withEmpty = f;
    withEmpty.intersectWith(fed_t(2));
    EXPECT_TRUE(withEmpty.isEmpty());

    fed_t g = f;
    g.intersectWith(fedOf(2, {between(1, 5), atLeast(6)}));
    fed_t expected = fedOf(2, {between(1, 2), between(4, 5), between(6, 6)});
    EXPECT_EQ(g.exactRelation(expected), dbm::EQUAL);

    // Shared members strictly including the operand all become the operand:
    // one member, sharing the operand's block.
    fed_t wide = fedOf(2, {atMost(9), atMost(8)});
    fed_t copy = wide;
    const zone_t narrow = handleOf(between(2, 3));
    wide.intersectWithDBM(narrow);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide.begin()->word(), narrow.word());
    EXPECT_EQ(copy.size(), 2u);

    fed_t raw = fedOf(2, {atMost(9)});
    fed_t rawCopy = raw;
    raw.intersectWithBounds(between(2, 3).data());
    EXPECT_EQ(membersOf(raw), std::vector<Matrix>{between(2, 3)});

    fed_t emptied = fedOf(2, {atMost(1)});
    emptied.intersectWithDBM(zone_t(2));
    EXPECT_TRUE(emptied.isEmpty());
}

TEST(FedUnionTest, ConvexHull)
{
    fed_t f = fedOf(2, {atMost(1), atLeast(3)});
    f.convexHull();
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{Matrix(2)});

    fed_t g = fedOf(2, {between(1, 2)});
    g.convexHullWith(fedOf(2, {between(5, 6), between(3, 4)}));
    EXPECT_EQ(membersOf(g), std::vector<Matrix>{between(1, 6)});

    fed_t e(2);
    e.convexHullWithDBM(handleOf(between(2, 3)));
    EXPECT_EQ(membersOf(e), std::vector<Matrix>{between(2, 3)});
    e.convexHullWithBounds(between(7, 8).data());
    EXPECT_EQ(membersOf(e), std::vector<Matrix>{between(2, 8)});
    fed_t none(2);
    none.convexHullWithBounds(atMost(4).data());
    EXPECT_EQ(membersOf(none), std::vector<Matrix>{atMost(4)});
    none.convexHullWith(fed_t(2));
    EXPECT_EQ(membersOf(none), std::vector<Matrix>{atMost(4)});
}

} // namespace
