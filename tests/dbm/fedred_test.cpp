// The exact reductions: covered members, hull minus holes, grouped merge and
// the partitioned reduction. Fixed cases for the member lists they leave,
// random federations for the point set they must keep.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/zone.h"
#include "fedalg_test_util.h"

namespace {

using namespace fedtest;
using dbmtest::le;
using dbmtest::lt;

TEST(FedReduce, RemoveCoveredMembers)
{
    fed_t f = fedOf(2, {atMost(2), between(1, 4), atMost(4)});
    f.removeCoveredMembers();
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{atMost(4)});

    fed_t touching = fedOf(2, {atMost(2), atLeast(2)});
    touching.removeCoveredMembers();
    EXPECT_EQ(membersOf(touching), (std::vector<Matrix>{atMost(2), atLeast(2)}));

    // Covered only by two others together: 1 <= x <= 3 under x <= 2 and x >= 2.
    fed_t union2 = fedOf(2, {atMost(2), between(1, 3), atLeast(2)});
    union2.removeCoveredMembers();
    EXPECT_EQ(membersOf(union2), (std::vector<Matrix>{atMost(2), atLeast(2)}));

    // A member holding all the others leaves it alone.
    fed_t big = fedOf(2, {between(1, 2), atMost(9), between(3, 4)});
    big.removeCoveredMembers();
    EXPECT_EQ(membersOf(big), std::vector<Matrix>{atMost(9)});

    // A copy keeps its members.
    fed_t a = fedOf(2, {atMost(2), atMost(4)});
    const fed_t copy = a;
    a.removeCoveredMembers();
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(copy.size(), 2u);
}

TEST(FedReduce, HullComplement)
{
    fed_t chain = fedOf(2, {atMost(1), between(1, 2), between(2, 3)});
    const fed_t sharer = chain;
    chain.reduceByHullComplement();
    EXPECT_EQ(membersOf(chain), std::vector<Matrix>{atMost(3)});
    // Same points, so the list is exchanged for every holder of the block.
    EXPECT_EQ(sharer.getBlock(), chain.getBlock());
    EXPECT_EQ(sharer.size(), 1u);

    // A real hole stays: nothing shorter exists.
    fed_t hole = fedOf(2, {atMost(1), between(2, 3)});
    hole.reduceByHullComplement();
    EXPECT_EQ(membersOf(hole), (std::vector<Matrix>{atMost(1), between(2, 3)}));
}

TEST(FedReduce, MergeGroups)
{
    // One clock: touching and overlapping intervals merge pairwise.
    fed_t f = fedOf(2, {between(0, 1), between(4, 6), between(1, 2), oneClock(lt(-2), le(4))});
    f.mergeGroups();
    EXPECT_EQ(membersOf(f), std::vector<Matrix>{atMost(6)});

    // Two clocks: an L shape and the square that completes it, whose
    // convex unions pairwise are not exact, fill their hull together.
    const Matrix bottom = zoneOf(3, {{1, 0, le(2)}, {2, 0, le(1)}});
    const Matrix left = zoneOf(3, {{1, 0, le(1)}, {2, 0, le(2)}});
    const Matrix corner = zoneOf(3, {{0, 1, le(-1)}, {1, 0, le(2)}, {0, 2, le(-1)}, {2, 0, le(2)}});
    fed_t l = fedOf(3, {bottom, left, corner});
    l.mergeGroups();
    EXPECT_EQ(membersOf(l), std::vector<Matrix>{zoneOf(3, {{1, 0, le(2)}, {2, 0, le(2)}})});

    // Separated members are left alone.
    fed_t apart = fedOf(2, {atMost(1), atLeast(3)});
    apart.mergeGroups();
    EXPECT_EQ(membersOf(apart), (std::vector<Matrix>{atMost(1), atLeast(3)}));
}

TEST(FedReduce, PartitionedWorksGroupByGroup)
{
    fed_t f = fedOf(2, {atMost(1), atLeast(5), atLeast(6)});
    f.reducePartitioned();
    std::vector<Matrix> members = membersOf(f);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_TRUE((members == std::vector<Matrix>{atMost(1), atLeast(5)}) ||
                (members == std::vector<Matrix>{atLeast(5), atMost(1)}));

    // Two members go straight to the grouped merge.
    fed_t two = fedOf(2, {atMost(2), between(2, 3)});
    two.reducePartitioned();
    EXPECT_EQ(membersOf(two), std::vector<Matrix>{atMost(3)});
}

// Every reduction keeps the point set and never adds members.
TEST(FedReduce, RandomReductionsKeepThePoints)
{
    std::mt19937 rng(1251);
    const std::vector<std::pair<const char*, std::function<void(fed_t&)>>> ops = {
        {"removeCoveredMembers", [](fed_t& f) { f.removeCoveredMembers(); }},
        {"reduceByHullComplement", [](fed_t& f) { f.reduceByHullComplement(); }},
        {"mergeGroups", [](fed_t& f) { f.mergeGroups(); }},
        {"reducePartitioned", [](fed_t& f) { f.reducePartitioned(); }},
    };
    int shrunk = 0;
    for (int round = 0; round < 150; ++round) {
        const uint32_t dim = 2 + rng() % 3;
        const fed_t original = randomFed(rng, dim, 5, 6);
        const auto points = samplePoints(rng, dim, 7, {&original}, 80);
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(name);
            fed_t f = original;
            f.unshare(); // the original keeps its list
            op(f);
            ASSERT_EQ(checkStructure(f), "");
            EXPECT_LE(f.size(), original.size());
            if (f.size() < original.size()) ++shrunk;
            for (const auto& p : points) {
                ASSERT_EQ(fedHas(f, p), fedHas(original, p)) << "round " << round;
            }
        }
    }
    EXPECT_GT(shrunk, 20);
}

} // namespace
