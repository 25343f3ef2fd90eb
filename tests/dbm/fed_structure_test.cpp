// The federation structure: shared member lists, copy-on-write with its
// reversing unshare, the setters, the node-level operations and the
// order-independent hash.

#include <gtest/gtest.h>

#include <vector>

#include "base/hash.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"
#include "dbm_test_util.h"

namespace {

using dbm::fed_t;
using dbm::fednode_t;
using dbm::zone_t;
using dbm::zoneblock_t;
using dbmtest::handleOf;
using dbmtest::le;
using dbmtest::lt;
using dbmtest::Matrix;
using dbmtest::zoneOf;

// x1 <= c in dimension 3.
zone_t upTo(int32_t c) { return handleOf(zoneOf(3, {{1, 0, le(c)}})); }

// The node comes back linked to nothing and holds its own reference to the block of z. Whoever
// receives it must put it into a federation or a list, since the reference goes only when that
// list is destroyed.
fednode_t* nodeOf(const zone_t& z)
{
    // The null argument makes the node the end of its list.
    fednode_t* n = fednode_t::create(nullptr);
    n->zone = z;
    return n;
}

// A federation whose list holds these very handles (sharing their blocks),
// in the given order.
fed_t fedOfHandles(uint32_t dim, std::vector<zone_t> zones)
{
    // The vector is taken by value, and its handles die on return. The counts the tests read
    // therefore include only their own handles and the list nodes.
    fed_t f(dim);
    // Each push goes to the front, so walking backwards leaves the list in the caller's order: for
    // {a, b, c}, c is pushed first and a ends up as the head.
    for (auto it = zones.rbegin(); it != zones.rend(); ++it) f.pushMember(nodeOf(*it));
    return f;
}

// Block addresses in list order, so that a comparison checks identity and order at once, where
// comparing bounds would miss a copied matrix. The pointers hold no reference and mean something
// only while a handle keeps the block alive.
std::vector<zoneblock_t*> blocksOf(const fed_t& f)
{
    std::vector<zoneblock_t*> v;
    for (const zone_t& z : f) v.push_back(z.getBlock());
    return v;
}

TEST(FedStructure, CopyThenChangeLeavesTheOriginal)
{
    const zone_t a = upTo(1), b = upTo(2), c = upTo(3);
    fed_t f = fedOfHandles(3, {a, b, c});
    ASSERT_EQ(blocksOf(f), (std::vector<zoneblock_t*>{a.getBlock(), b.getBlock(), c.getBlock()}));
    dbm::fedblock_t* block = f.getBlock();

    fed_t g = f;
    EXPECT_EQ(g.getBlock(), block);
    // Copying a federation copies just the handle: f and g now count as two holders of one list,
    // and no zone block has gained a reference.
    EXPECT_EQ(block->refCount, 2);

    // The copy unshares: its list comes out reversed, then b goes.
    ASSERT_TRUE(g.removeMember(b));
    EXPECT_NE(g.getBlock(), block);
    EXPECT_EQ(blocksOf(g), (std::vector<zoneblock_t*>{c.getBlock(), a.getBlock()}));
    EXPECT_EQ(g.size(), 2u);

    EXPECT_EQ(f.getBlock(), block);
    EXPECT_EQ(block->refCount, 1);
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(blocksOf(f), (std::vector<zoneblock_t*>{a.getBlock(), b.getBlock(), c.getBlock()}));
    // No matrix was copied: the members share the zone blocks.
    EXPECT_EQ(a.getBlock()->refCount, 3u);
    // The local handle and the node of f still hold b; the node of g let go of it. The count of
    // three for a is the local handle plus one node in each list.
    EXPECT_EQ(b.getBlock()->refCount, 2u);

    // An unshared federation changes in place.
    g.pushMember(nodeOf(b));
    // The order also shows that no second copy took place: another unshare would have reversed c,
    // a into a, c behind b.
    EXPECT_EQ(blocksOf(g), (std::vector<zoneblock_t*>{b.getBlock(), c.getBlock(), a.getBlock()}));
}

TEST(FedStructure, ReleasingTheLastHandleFreesNodesAndZones)
{
    zone_t a = upTo(11);
    // Kept beyond the life of the federation to look at the node after its release. No node may be
    // created in between, as it could take this one over and overwrite the mark.
    const fednode_t* node;
    {
        fed_t f = fedOfHandles(3, {a});
        node = f.head();
        EXPECT_EQ(a.getBlock()->refCount, 2u);
    }
    EXPECT_EQ(a.getBlock()->refCount, 1u);
    // The pooled node carries the freed mark.
    EXPECT_EQ(node->zone.word(), fednode_t::FREED_WORD);
}

TEST(FedStructure, SetEmpty)
{
    fed_t e(3), e2 = e;
    // Emptying what is already empty changes nothing, so it must not unshare: both handles stay on
    // one block with a count of two.
    e2.setEmpty();
    EXPECT_EQ(e2.getBlock(), e.getBlock());
    EXPECT_EQ(e.getBlock()->refCount, 2);

    fed_t f = fedOfHandles(3, {upTo(1), upTo(2)}), g = f;
    // Here the list is shared and has members, so g has to leave it rather than clear it; f keeps
    // its two.
    g.setEmpty();
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.getDimension(), 3u);
    EXPECT_EQ(f.size(), 2u);

    dbm::fedblock_t* block = f.getBlock();
    // Since g left, f is the sole holder again, and the dimension can be changed within the same
    // block.
    f.setEmptyDim(5);
    EXPECT_EQ(f.getBlock(), block);
    EXPECT_EQ(f.getDimension(), 5u);
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.size(), 0u);
}

TEST(FedStructure, Assign)
{
    const zone_t a = upTo(1), b = upTo(2);
    // A member of the federation itself, and the only other holder of b.
    zone_t bOnly = upTo(7);
    fed_t f = fedOfHandles(3, {a, bOnly});
    zoneblock_t* bBlock = bOnly.getBlock();
    // From here on the second node of f has the last reference to the block, which makes the next
    // assignment a real test of aliasing.
    bOnly.setEmpty();
    const zone_t& member = *std::next(f.begin());
    ASSERT_EQ(member.getBlock(), bBlock);
    // The argument lives inside a node that assign gives up. The zone has to be held before the
    // old members are released, or its block would go with them.
    f.assign(member);
    EXPECT_EQ(f.size(), 1u);
    EXPECT_EQ(blocksOf(f), std::vector<zoneblock_t*>{bBlock});
    // One reference, that of the remaining member: the block was neither lost nor left with a
    // count too many.
    EXPECT_EQ(bBlock->refCount, 1u);

    // Shared: released and replaced.
    fed_t g = f;
    // g still shares its list with f at this point, so the old member must survive in f while g
    // moves to a.
    g.assign(a);
    EXPECT_EQ(blocksOf(g), std::vector<zoneblock_t*>{a.getBlock()});
    EXPECT_EQ(blocksOf(f), std::vector<zoneblock_t*>{bBlock});

    // An empty zone: the empty federation of its dimension.
    g.assign(zone_t(4));
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.getDimension(), 4u);

    // A federation of another dimension takes the zone's.
    fed_t h(2);
    h.assign(b);
    EXPECT_EQ(h.getDimension(), 3u);
    EXPECT_EQ(h.size(), 1u);
}

TEST(FedStructure, AssignBounds)
{
    const Matrix m = zoneOf(3, {{2, 0, lt(4)}});
    fed_t f = fedOfHandles(3, {upTo(1)});
    const fednode_t* node = f.head();
    f.assignBounds(m.data());
    EXPECT_EQ(f.head(), node); // one unshared member: its node is reused
    EXPECT_TRUE(f.head()->zone.isEqualBounds(m.data()));
    // The matrix was copied into a block that this member alone holds; m itself stays with the
    // caller.
    EXPECT_EQ(f.head()->zone.getBlock()->refCount, 1u);

    fed_t g = f;
    const Matrix m2 = zoneOf(3, {{2, 0, lt(9)}});
    // The node may be reused only when the federation is unshared. Writing into it here would
    // change f as well, which the last check rules out.
    g.assignBounds(m2.data());
    EXPECT_TRUE(g.head()->zone.isEqualBounds(m2.data()));
    EXPECT_TRUE(f.head()->zone.isEqualBounds(m.data()));

    fed_t h = fedOfHandles(3, {upTo(1), upTo(2), upTo(3)});
    h.assignBounds(m.data());
    EXPECT_EQ(h.size(), 1u);
    fed_t e(3);
    // With no member there is no node to reuse, so one has to be made; the three members of h had
    // to shrink to one.
    e.assignBounds(m.data());
    EXPECT_EQ(e.size(), 1u);
}

TEST(FedStructure, SetZeroAndInitKeepAnEqualSingleMember)
{
    fed_t f(3);
    f.setInit();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(dbm::isInit(f.head()->zone.getMatrix(), 3));
    fed_t g = f;
    dbm::fedblock_t* block = f.getBlock();
    const zoneblock_t* member = f.head()->zone.getBlock();
    // g already is the initial zone, so the call must keep both the shared list and the shared
    // matrix instead of building an equal one.
    g.setInit();
    EXPECT_EQ(g.getBlock(), block);
    EXPECT_EQ(g.head()->zone.getBlock(), member);

    // Now the value differs, so g gets a block of its own; f keeps the initial zone.
    g.setZero();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NE(g.getBlock(), block);
    EXPECT_EQ(g.head()->zone.at(1, 0), dbm::BOUND_LE_ZERO);
    EXPECT_EQ(g.head()->zone.at(0, 2), dbm::BOUND_LE_ZERO);
    fed_t h = g;
    h.setZero();
    EXPECT_EQ(h.getBlock(), g.getBlock());

    // The shortcut needs a single equal member; a list of two is replaced whole.
    fed_t two = fedOfHandles(3, {upTo(1), upTo(2)});
    two.setInit();
    EXPECT_EQ(two.size(), 1u);

    fed_t unit(1);
    unit.setZero();
    // In dimension 1 the zone is the pool's one shared block, not a newly allocated matrix.
    EXPECT_EQ(unit.head()->zone.getBlock(), dbm::zoneBlockPool.unitBlock());
}

TEST(FedStructure, TakeAndAdoptMembers)
{
    const zone_t a = upTo(1), b = upTo(2), c = upTo(3);
    fed_t f = fedOfHandles(3, {a, b, c}), keep = f;
    std::vector<fednode_t*> nodes(3);
    // The array needs room for size() nodes. They belong to the caller until adopted, and since
    // keep shares the list, f must first unshare to have nodes it can give away.
    ASSERT_EQ(f.takeMembers(nodes.data()), 3u);
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.size(), 0u);
    // Taken from the unshared (reversed) copy.
    EXPECT_EQ(nodes[0]->zone.getBlock(), c.getBlock());
    EXPECT_EQ(nodes[2]->zone.getBlock(), a.getBlock());
    EXPECT_EQ(keep.size(), 3u);

    fed_t g = fedOfHandles(3, {upTo(9)});
    // Adopting replaces the old member (x1 <= 9), links the nodes in array order and returns the
    // last one, whose next pointer ends the list.
    fednode_t* last = g.adoptMembers(nodes.data(), 3);
    EXPECT_EQ(last, nodes[2]);
    EXPECT_EQ(last->next, nullptr);
    EXPECT_EQ(g.size(), 3u);
    EXPECT_EQ(blocksOf(g), (std::vector<zoneblock_t*>{c.getBlock(), b.getBlock(), a.getBlock()}));

    // An empty, shared federation gives nothing and stays shared.
    fed_t e(3), e2 = e;
    // Nothing is to be handed over, so there is no reason to unshare.
    EXPECT_EQ(e.takeMembers(nodes.data()), 0u);
    EXPECT_EQ(e.getBlock(), e2.getBlock());
}

TEST(FedStructure, MemberQueriesAndRemoval)
{
    const zone_t a = upTo(1), b = upTo(2);
    const zone_t bEqual = handleOf(zoneOf(3, {{1, 0, le(2)}}));
    fed_t f = fedOfHandles(3, {a, b});
    EXPECT_TRUE(f.hasMemberBlock(b));
    EXPECT_FALSE(f.hasMemberBlock(bEqual)); // identity, not equality
    EXPECT_FALSE(f.removeMember(bEqual));
    EXPECT_EQ(f.size(), 2u);

    const dbm::bound_t* matrices[2];
    // One pointer per member in list order, pointing into the zone blocks themselves; the array
    // must have room for size() of them.
    f.memberMatrices(matrices);
    EXPECT_EQ(matrices[0], a.getMatrix());
    EXPECT_EQ(matrices[1], b.getMatrix());

    EXPECT_TRUE(f.removeMember(a));
    EXPECT_EQ(blocksOf(f), std::vector<zoneblock_t*>{b.getBlock()});
    EXPECT_FALSE(f.removeMember(a));

    // A list built by hand with an empty member.
    fed_t g = fedOfHandles(3, {a, zone_t(3), b});
    EXPECT_TRUE(g.hasEmptyMember());
    // The empty zone sits in the middle, so its neighbours must be linked together, in order, and
    // the size brought from 3 to 2.
    g.dropEmptyMembers();
    EXPECT_FALSE(g.hasEmptyMember());
    EXPECT_EQ(g.size(), 2u);
    EXPECT_EQ(blocksOf(g), (std::vector<zoneblock_t*>{a.getBlock(), b.getBlock()}));
}

TEST(FedStructure, InternMembersSharesEqualMatrices)
{
    fed_t f = fedOfHandles(3, {upTo(501), upTo(502)});
    fed_t g = fedOfHandles(3, {upTo(502)});
    // Each upTo(502) call builds a block of its own, so equal bounds alone do not share.
    EXPECT_NE(f.head()->next->zone.getBlock(), g.head()->zone.getBlock());
    f.internMembers();
    // Both federations have to be interned: only then do their handles meet on the one block kept
    // for that matrix.
    g.internMembers();
    EXPECT_EQ(f.head()->next->zone.getBlock(), g.head()->zone.getBlock());
    EXPECT_EQ(f.size(), 2u);
}

TEST(FedStructure, HashIgnoresMemberOrder)
{
    const zone_t a = upTo(1), b = upTo(2), c = handleOf(zoneOf(3, {{0, 2, lt(-1)}}));
    const fed_t ab = fedOfHandles(3, {a, b}), ba = fedOfHandles(3, {b, a});
    EXPECT_EQ(ab.hash(7), ba.hash(7));
    EXPECT_EQ(ab.hash(), ba.hash());
    // The seed takes part in the result, as do the number of members and their bounds in the two
    // checks below.
    EXPECT_NE(ab.hash(7), ab.hash(8));
    EXPECT_NE(ab.hash(), fedOfHandles(3, {a}).hash());
    EXPECT_NE(ab.hash(), fedOfHandles(3, {a, c}).hash());
    // Equal matrices in other blocks hash alike.
    EXPECT_EQ(fedOfHandles(3, {upTo(1), upTo(2)}).hash(3), ba.hash(3));
    EXPECT_EQ(fedOfHandles(3, {a, b, c}).hash(), fedOfHandles(3, {c, a, b}).hash());

    // The construction: sorted member hashes, hashed with the caller's seed.
    uint32_t h[2] = {
        static_cast<uint32_t>(base::murmurHash64A(a.getMatrix(), 36, 9)),
        static_cast<uint32_t>(base::murmurHash64A(b.getMatrix(), 36, 9)),
    };
    // Sorting is what makes the order of members irrelevant; for two hashes one swap is enough.
    if (h[1] < h[0]) std::swap(h[0], h[1]);
    EXPECT_EQ(ab.hash(5), base::murmurHash64A(h, sizeof h, 5));
    // Without members zero bytes are hashed, so the contents of h do not matter here.
    EXPECT_EQ(fed_t(3).hash(5), base::murmurHash64A(h, 0, 5));
}

TEST(FedStructure, NodeLists)
{
    const zone_t a = upTo(1), b = upTo(2);
    fed_t f = fedOfHandles(3, {a, b});
    fednode_t* tail = nodeOf(a);
    fednode_t* copy = fednode_t::copyList(f.head(), tail);
    // Reversed, in front of tail.
    EXPECT_EQ(copy->zone.getBlock(), b.getBlock());
    EXPECT_EQ(copy->next->zone.getBlock(), a.getBlock());
    EXPECT_EQ(copy->next->next, tail);
    // Four holders of a: the local handle, the node in f, tail and the copied node.
    EXPECT_EQ(a.getBlock()->refCount, 4u);

    fednode_t* more = nodeOf(b);
    EXPECT_EQ(fednode_t::append(copy, more), copy);
    EXPECT_EQ(tail->next, more);
    EXPECT_EQ(fednode_t::append(nullptr, more), more);
    EXPECT_EQ(fednode_t::append(more, nullptr), more);
    // The list is now b, a, tail, more, so this one call frees the appended nodes too, and they
    // must not be destroyed again. Each zone drops from four references to two: the local handle
    // and f.
    fednode_t::destroyList(copy);
    EXPECT_EQ(a.getBlock()->refCount, 2u);
    EXPECT_EQ(b.getBlock()->refCount, 2u);
}

TEST(FedStructure, ConstructionAndZoneHull)
{
    const zone_t a = upTo(1);
    const fed_t f(a), e(zone_t(4));
    EXPECT_EQ(blocksOf(f), std::vector<zoneblock_t*>{a.getBlock()});
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(e.getDimension(), 4u);

    const zone_t low = handleOf(zoneOf(3, {{0, 1, le(-5)}, {1, 0, le(8)}}));
    zone_t hull(3);
    // The hull starts empty and adds nothing of its own. Joining x1 <= 1 with 5 <= x1 <= 8 gives
    // x1 <= 8, which also covers the gap from 1 to 5.
    hull.convexUnionFed(fedOfHandles(3, {a, low}));
    Matrix expected = zoneOf(3, {{1, 0, le(8)}});
    EXPECT_TRUE(hull.isEqualBounds(expected.data()));
}

} // namespace
