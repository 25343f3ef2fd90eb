// Subtraction, the difference constructors, exact inclusion, and the
// member-wise relation and intersection tests.

#include <gtest/gtest.h>

#include <random>

#include "dbm/mingraph.h"
#include "fedalg_test_util.h"

namespace {

using namespace fedtest;
using dbm::BOUND_INF;
using dbm::BOUND_LE_ZERO;

// Exercises subtraction, exact inclusion, member-wise relations and intersection tests, mostly on
// one-clock zones small enough to work out by hand. Comparing membersOf fixes both the matrices
// and their order in the list, while exactRelation fixes only the set of points. Block and node
// pointers are compared where sharing or ownership matters. A default-built zone_t or fed_t stands
// for the empty set of its dimension, and Matrix(dim) for all non-negative clock values.
TEST(FedSubtractTest, OneClockDifferences)
{
    fed_t f = fedOf(2, {atMost(5)});
    f.subtractDBM(handleOf(atMost(3)));
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{oneClock(lt(-3), le(5))});

    fed_t g = fedOf(2, {atMost(5)});
    g.subtractDBM(handleOf(between(2, 3)));
    EXPECT_EQ(g.exactRelation(fedOf(2, {below(2), oneClock(lt(-3), le(5))})), dbm::EQUAL);
    EXPECT_EQ(g.size(), 2u);

    fed_t same = fedOf(2, {atMost(5)});
    same.subtractDBM(handleOf(atMost(5)));
    EXPECT_TRUE(same.isEmpty());
    fed_t unchanged = fedOf(2, {atMost(5)});
    const dbm::fedblock_t* block = unchanged.getBlock();
    unchanged.subtractDBM(zone_t(2));
    EXPECT_EQ(unchanged.getBlock(), block);
    EXPECT_EQ(membersOf(unchanged), std::vector<Matrix>{atMost(5)});
}

TEST(FedSubtractTest, AnythingMinusTheInitialZoneIsEmpty)
{
    std::mt19937 rng(31);
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        fed_t f = randomFed(rng, dim, 6, 5);
        fed_t g = f;
        // Matrix(dim) bounds no clock from above, so it covers any member whatever its constants
        // are.
        g.subtractDBM(handleOf(Matrix(dim)));
        EXPECT_TRUE(g.isEmpty());
        fed_t h = f;
        // The first member alone covers everything, so the random second one must make no
        // difference to the result.
        h.subtract(fedOf(dim, {Matrix(dim), randomZone(rng, dim, 6)}));
        EXPECT_TRUE(h.isEmpty());
        EXPECT_TRUE(
            fed_t::differenceOfBounds(f.begin()->getMatrix(), Matrix(dim).data(), dim).isEmpty());
    }
}

TEST(FedSubtractTest, DisjointMembersKeepTheirBlock)
{
    fed_t f = fedOf(2, {atLeast(10), atMost(5)});
    // This extra handle keeps the block of x >= 10 shared, so writing to that member would need a
    // clone and the block check below would fail.
    const zone_t far = *f.begin();
    f.subtractDBM(handleOf(atMost(3)));
    // Compares blocks, not matrices: an equal copy of the zone would not pass.
    EXPECT_TRUE(f.hasMemberBlock(far));
    EXPECT_EQ(f.exactRelation(fedOf(2, {atLeast(10), oneClock(lt(-3), le(5))})), dbm::EQUAL);
}

TEST(FedSubtractTest, SelfAndDimensionOne)
{
    std::mt19937 rng(32);
    fed_t f = randomFed(rng, 4, 6, 4);
    fed_t g = f;
    // Target and operand are the same object, so the result must hold even though the operand
    // changes with the target.
    g.subtract(g);
    EXPECT_TRUE(g.isEmpty());
    fed_t copy = f;
    copy.unshare(); // another block with the same members
    fed_t h = f;
    // The blocks differ here, so comparing block pointers cannot give the answer; the members
    // themselves have to cancel.
    h.subtract(copy);
    EXPECT_TRUE(h.isEmpty());

    // Dimension 1 has only the reference clock, so a non-empty zone is the single point and
    // removing it leaves nothing.
    zone_t unit(1);
    unit.setZero();
    fed_t tiny(unit);
    fed_t t1 = tiny, t2 = tiny, t3 = tiny;
    t1.subtractDBM(unit);
    t2.subtractMatrix(unit.getMatrix());
    t3.subtract(fed_t(unit));
    EXPECT_TRUE(t1.isEmpty() && t2.isEmpty() && t3.isEmpty());
}

TEST(FedSubtractTest, PiecesFollowTheChoiceOfConstraint)
{
    // Everything minus the box x <= 3, y <= 3: both cuts are on unbounded
    // entries, the first (x) goes first.
    Matrix box = zoneOf(3, {{1, 0, le(3)}, {2, 0, le(3)}});
    // The cut on x splits off x > 3 with any y, and the rest, x <= 3, is then cut on y into x <=
    // 3, y > 3. The point (5, 5) thus lies in the first piece only, which keeps the pieces
    // disjoint. The later piece comes first in the list.
    fed_t d = fed_t::differenceOfBounds(Matrix(3).data(), box.data(), 3);
    EXPECT_EQ(membersOf(d), (std::vector<Matrix>{zoneOf(3, {{1, 0, le(3)}, {0, 2, lt(-3)}}),
                                                 zoneOf(3, {{0, 1, lt(-3)}})}));

    // A zone disjoint from the subtrahend is returned whole.
    fed_t e = fed_t::differenceOfDBMAndBounds(handleOf(atLeast(4)), atMost(3).data());
    EXPECT_EQ(membersOf(e), std::vector<Matrix>{atLeast(4)});
    EXPECT_EQ(membersOf(fed_t::differenceOfDBMs(handleOf(atMost(3)), zone_t(2))),
              std::vector<Matrix>{atMost(3)});
    EXPECT_TRUE(fed_t::differenceOfDBMs(zone_t(2), handleOf(atMost(3))).isEmpty());
}

TEST(FedSubtractTest, SubtractPiecesConsumesTheNode)
{
    // Inside: no piece, the node and its reference go back.
    const Matrix q = atMost(6);
    std::vector<uint32_t> marks(1);
    // Marks the constraints that define x <= 6, then drops the mark that only says x >= 0, since
    // no piece can lie beyond it. One mark is left, the upper bound, and the returned count has to
    // go to subtractPieces along with the marks.
    uint32_t count = dbm::markEssentialConstraints(q.data(), 2, marks.data());
    count = dbm::clearTrivialLowerMarks(q.data(), 2, marks.data(), count);
    ASSERT_EQ(count, 1u);
    const zone_t inner = handleOf(between(1, 2));
    dbm::fednode_t* node = dbm::fednode_t::create(nullptr);
    node->zone = inner;
    // The call takes over the node. Here 1 <= x <= 2 lies wholly inside x <= 6, so nothing comes
    // back and node must not be used again.
    auto [pieces, list] = zone_t::subtractPieces(node, q.data(), 2, marks.data(), count);
    EXPECT_EQ(pieces, 0u);
    EXPECT_EQ(list, nullptr);
    // The node held the second reference to this block; a count of 1 shows that it was released.
    EXPECT_EQ(inner.getBlock()->refCount, 1u);

    // A cut: the node comes back as the piece, its shared block cloned.
    const zone_t wide = handleOf(atMost(9));
    node = dbm::fednode_t::create(nullptr);
    node->zone = wide;
    // Removing x <= 6 from x <= 9 leaves 6 < x <= 9, written into the very node passed in. The
    // block is shared with wide, so the cut must go to a clone, or wide would change too.
    auto [cut, cutList] = zone_t::subtractPieces(node, q.data(), 2, marks.data(), count);
    ASSERT_EQ(cut, 1u);
    EXPECT_EQ(cutList, node);
    EXPECT_EQ(matrixOf(node->zone), oneClock(lt(-6), le(9)));
    EXPECT_EQ(matrixOf(wide), atMost(9));
    // The returned list belongs to the caller, who has to destroy it.
    dbm::fednode_t::destroyList(cutList);
}

TEST(FedSubtractTest, ExactInclusionAndRelations)
{
    fed_t split = fedOf(2, {atMost(2), between(2, 4)});
    fed_t whole = fedOf(2, {atMost(4)});
    EXPECT_TRUE(split.isIncludedIn(whole));
    EXPECT_TRUE(whole.isIncludedIn(split)); // no single member includes it
    // The member-wise relation sees both parts inside x <= 4 but no part that includes it, hence
    // SUBSET. The exact relation subtracts across members and finds EQUAL.
    EXPECT_EQ(split.relation(whole), dbm::SUBSET);
    EXPECT_EQ(whole.relation(split), dbm::SUPERSET);
    EXPECT_EQ(whole.exactRelation(split), dbm::EQUAL);
    EXPECT_EQ(split.exactRelationWithDBM(*whole.begin()), dbm::EQUAL);
    EXPECT_TRUE(split.containsBoundsExactly(atMost(4).data(), 2));
    // The part 4 < x <= 5 is not covered by either member.
    EXPECT_FALSE(split.containsBoundsExactly(atMost(5).data(), 2));
    EXPECT_EQ(fedOf(2, {atMost(2)}).exactRelationWithBounds(atMost(4).data(), 2), dbm::SUBSET);
    EXPECT_EQ(split.exactRelationWithBounds(atMost(4).data(), 2), dbm::EQUAL);
    // Different dimensions give DIFFERENT, whatever the zones hold.
    EXPECT_EQ(split.exactRelationWithBounds(Matrix(3).data(), 3), dbm::DIFFERENT);

    EXPECT_TRUE(whole.begin()->isIncludedIn(split));
    EXPECT_FALSE(handleOf(atMost(5)).isIncludedIn(split));
    EXPECT_TRUE(zone_t(2).isIncludedIn(fed_t(2)));
    EXPECT_FALSE(handleOf(atMost(1)).isIncludedIn(fed_t(2)));

    EXPECT_TRUE(fed_t(2).isIncludedIn(split));
    EXPECT_FALSE(split.isIncludedIn(fed_t(2)));
    // One member outside is enough to deny inclusion: x >= 7 is not inside x <= 4.
    EXPECT_FALSE(fedOf(2, {atMost(2), atLeast(7)}).isIncludedIn(whole));
}

TEST(FedRelationTest, MemberWiseRelations)
{
    const fed_t twoSided = fedOf(2, {atMost(2), atLeast(5)});
    EXPECT_EQ(twoSided.relation(twoSided), dbm::EQUAL);
    EXPECT_EQ(twoSided.relation(fedOf(2, {atMost(2)})), dbm::SUPERSET);
    EXPECT_EQ(fedOf(2, {atMost(2)}).relation(fedOf(2, {atMost(3), atLeast(5)})), dbm::SUBSET);
    EXPECT_EQ(twoSided.relation(fedOf(2, {atLeast(5), atMost(2)})), dbm::EQUAL);
    // x <= 2 fits into x <= 3 but x >= 5 does not fit into x >= 6, and the other way round x <= 3
    // fits nowhere, so neither inclusion holds.
    EXPECT_EQ(twoSided.relation(fedOf(2, {atMost(3), atLeast(6)})), dbm::DIFFERENT);
    EXPECT_EQ(twoSided.relation(fed_t(2)), dbm::SUPERSET);
    EXPECT_EQ(fed_t(2).relation(fed_t(2)), dbm::EQUAL);
    EXPECT_EQ(fed_t(2).relation(twoSided), dbm::SUBSET);
    // The dimension counts before emptiness: the empty federation of dimension 2 above gave
    // SUPERSET, this one of dimension 3 does not.
    EXPECT_EQ(twoSided.relation(fed_t(3)), dbm::DIFFERENT);

    EXPECT_EQ(fed_t(2).relationWithZone(zone_t(2)), dbm::EQUAL);
    EXPECT_EQ(fed_t(2).relationWithZone(handleOf(atMost(1))), dbm::SUBSET);
    EXPECT_EQ(twoSided.relationWithZone(zone_t(2)), dbm::SUPERSET);
    EXPECT_EQ(twoSided.relationWithZone(zone_t(3)), dbm::DIFFERENT);
    EXPECT_EQ(twoSided.relationWithZone(handleOf(atMost(1))), dbm::SUPERSET);
    EXPECT_EQ(twoSided.relationWithBounds(Matrix(2).data(), 2), dbm::SUBSET);
    // 1 <= x <= 6 overlaps both members, yet lies in neither and includes neither, as it lacks x =
    // 0 and x = 7.
    EXPECT_EQ(twoSided.relationWithBounds(between(1, 6).data(), 2), dbm::DIFFERENT);

    EXPECT_TRUE(twoSided.isSubsetEqBounds(Matrix(2).data(), 2));
    EXPECT_FALSE(twoSided.isSubsetEqDBM(handleOf(atMost(9))));
    EXPECT_FALSE(twoSided.isSubsetEqDBM(zone_t(2)));
    EXPECT_TRUE(fed_t(2).isSubsetEqDBM(zone_t(2)));
    EXPECT_TRUE(twoSided.isDBMIncluded(handleOf(between(6, 7))));
    EXPECT_TRUE(twoSided.isDBMIncluded(zone_t(2)));
    EXPECT_FALSE(twoSided.isBoundsIncluded(between(1, 6).data(), 2));

    EXPECT_TRUE(twoSided.hasEqualMember(handleOf(atLeast(5))));
    EXPECT_TRUE(twoSided.hasEqualMember(*twoSided.begin()));
    EXPECT_FALSE(twoSided.hasEqualMember(handleOf(atLeast(4))));
    // The empty zone counts as present although no member is empty, but only when the dimension
    // matches, as the next check shows.
    EXPECT_TRUE(twoSided.hasEqualMember(zone_t(2)));
    EXPECT_FALSE(twoSided.hasEqualMember(zone_t(3)));
    EXPECT_TRUE(twoSided.hasEqualMemberBounds(atMost(2).data(), 2));
    EXPECT_FALSE(twoSided.hasEqualMemberBounds(Matrix(3).data(), 3));
}

TEST(FedRelationTest, IntersectionTests)
{
    // Touching on a boundary that only one side holds: disjoint.
    const fed_t left = fedOf(2, {below(1)});
    const fed_t right = fedOf(2, {atLeast(1), between(7, 8)});
    EXPECT_FALSE(left.intersects(right));
    EXPECT_TRUE(fedOf(2, {atMost(1)}).intersects(right));
    EXPECT_TRUE(right.intersects(right));
    EXPECT_FALSE(fed_t(2).intersects(fed_t(2)));
    const fed_t nothing(2);
    // An operand intersected with itself normally answers true, so a shortcut for identical
    // operands still has to look for emptiness.
    EXPECT_FALSE(nothing.intersects(nothing));
    EXPECT_FALSE(right.intersectsDBM(zone_t(2)));
    EXPECT_TRUE(right.intersectsDBM(handleOf(between(8, 9))));
    EXPECT_FALSE(left.intersectsBounds(between(2, 6).data(), 2));
    EXPECT_TRUE(right.intersectsBounds(between(2, 6).data(), 2));
    EXPECT_TRUE(handleOf(between(0, 1)).intersectsFed(right));
    EXPECT_FALSE(zone_t(2).intersectsFed(right));

    // x1 <= x2, x3 <= x4 against x2 < x3, x4 <= x1: no two opposite entries
    // contradict, yet nothing satisfies both (x1 <= x2 < x3 <= x4 <= x1).
    const Matrix a = zoneOf(5, {{1, 2, le(0)}, {3, 4, le(0)}});
    const Matrix b = zoneOf(5, {{2, 3, lt(0)}, {4, 1, le(0)}});
    // zonesIntersect compares only opposite entries, so true does not prove a common point. It is
    // asserted here to make sure that the example really gets past that test.
    ASSERT_TRUE(dbm::zonesIntersect(a.data(), b.data(), 5));
    Matrix both = a;
    // Closing the intersection adds the bounds around the cycle: three are <= 0 and one is < 0,
    // which gives 0 < 0 and so an empty zone. The copy is needed because the first argument is
    // overwritten.
    ASSERT_FALSE(dbm::intersection(both.data(), b.data(), 5));
    // Each of these entry points must therefore go beyond the comparison of opposite entries.
    EXPECT_FALSE(fedOf(5, {a}).intersects(fedOf(5, {b})));
    EXPECT_FALSE(fedOf(5, {a}).intersectsBounds(b.data(), 5));
    EXPECT_FALSE(handleOf(a).intersectsFed(fedOf(5, {b})));
    EXPECT_FALSE(handleOf(a).intersects(handleOf(b)));
    EXPECT_FALSE(handleOf(a).intersectsBounds(b.data(), 5));
}

} // namespace
