/*
 * Checks the channel priority order kept by a System: a flat, square matrix with one row and
 * column per channel, plus index 0 for the default level, where a set entry (a, b) puts a above b.
 * A test registers its channels in the static ChannelTable, adds any relations, and lets
 * checkPriorityConsistency close them transitively, report a cycle or record whether the order is
 * total. Channels come before relations, because the size of the matrix follows from the table.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/system.h"

namespace {

using Pairs = std::set<std::pair<size_t, size_t>>;

class PriorityTest : public ::testing::Test {
protected:
    // ChannelTable is static and outlives the fixture, so leftovers from another test would shift
    // the channel numbers and change the matrix size expected here.
    void SetUp() override { ChannelTable::clear(); }
    void TearDown() override { ChannelTable::clear(); }

    // A system over n channels with the matrix sized as the compiler does.
    void channels(size_t n)
    {
        for (size_t c = 0; c < n; ++c)
            ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c" + std::to_string(c + 1));
        // Two channels give a side of 3 and 9 entries; channel c sits at index c, after the
        // default level.
        system.priorities.assign((n + 1) * (n + 1), false);
        system.hasPriorities = true;
    }

    Pairs setBits() const
    {
        const size_t side = ChannelTable::size() + 1;
        Pairs result;
        for (size_t a = 0; a < side; ++a) {
            for (size_t b = 0; b < side; ++b) {
                if (system.priorities[a * side + b]) result.insert({a, b});
            }
        }
        return result;
    }

    System system;
};

TEST_F(PriorityTest, NoChannelsIsTotal)
{
    channels(0);
    std::string message = "untouched";
    EXPECT_TRUE(system.checkPriorityConsistency(message));
    EXPECT_TRUE(system.priorityOrderTotal);
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(system.priorities.size(), 1u);
}

// Total allows ties but no gaps: level 0 is unrelated to both 1 and 2, yet 2 is above 1, so 0
// cannot share a level with both.
TEST_F(PriorityTest, DefaultLevelLeftOutIsNotTotal)
{
    // a < b: b over a, the default level comparable with neither.
    channels(2);
    system.addPriorityRelation({2}, {1});
    EXPECT_EQ(setBits(), (Pairs{{2, 1}}));
    system.priorityOrderTotal = true; // recorded, not only ever set
    std::string message;
    EXPECT_TRUE(system.checkPriorityConsistency(message));
    EXPECT_FALSE(system.priorityOrderTotal);
    EXPECT_EQ(setBits(), (Pairs{{2, 1}}));
}

// Closing a cycle puts each level on it above itself, and the lowest-numbered one is reported: 3
// over 2, 1 over 3 and 2 over 1 end in "1 $and 1".
TEST_F(PriorityTest, ContradictionIsReportedAtTheDiagonalFirst)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> relations;
        const char* message;
    };
    const Case cases[] = {
        {"a<b and b<a", {{{2}, {1}}, {{1}, {2}}}, "$Inconsistent_priorities_for_channels 1 $and 1"},
        {"cycle b<c<a<b",
         {{{3}, {2}}, {{1}, {3}}, {{2}, {1}}},
         "$Inconsistent_priorities_for_channels 1 $and 1"},
        {"cycle through default",
         {{{0}, {2}}, {{2}, {3}}, {{3}, {0}}},
         "$Inconsistent_priorities_for_channels 0 $and 0"},
        {"cycle of c alone",
         {{{3}, {2}}, {{2}, {3}}},
         "$Inconsistent_priorities_for_channels 2 $and 2"},
    };
    for (const Case& c : cases) {
        // Without emptying the table, the second case would have six channels, a side of 7,
        // against a matrix of 16 entries.
        SetUp();
        system.priorities.clear();
        channels(3);
        for (const auto& [higher, lower] : c.relations) system.addPriorityRelation(higher, lower);
        system.priorityOrderTotal = false;
        std::string message;
        EXPECT_FALSE(system.checkPriorityConsistency(message)) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_FALSE(system.priorityOrderTotal) << c.name;
    }
}

TEST_F(PriorityTest, UnlistedChannelStandsAtTheDefaultLevel)
{
    // a < default < b, c not mentioned.
    channels(3);
    system.addPriorityRelation({0}, {1});
    system.addPriorityRelation({2}, {0});
    // Index 3 is false, so c takes over the relations of level 0: 2 over 0 gives 2 over 3, and 0
    // over 1 gives 3 over 1.
    system.closePriorityRelation({true, true, true, false});
    const Pairs closed = setBits();
    EXPECT_TRUE(closed.count({2, 3}));
    EXPECT_TRUE(closed.count({3, 1}));
    EXPECT_FALSE(closed.count({3, 2}));
    EXPECT_FALSE(closed.count({1, 3}));
    std::string message;
    EXPECT_TRUE(system.checkPriorityConsistency(message));
    EXPECT_TRUE(system.priorityOrderTotal);
    EXPECT_TRUE(setBits().count({2, 1})) << "the closure stays in the matrix";
}

TEST_F(PriorityTest, ClosureAndTotalityOfAChain)
{
    // default < a < b, c shares the level of b.
    channels(3);
    system.addPriorityRelation({1}, {0});
    // Both higher levels are paired with the lower one, which sets {2, 1} and {3, 1}; closing over
    // {1, 0} then adds {2, 0} and {3, 0}.
    system.addPriorityRelation({2, 3}, {1});
    std::string message;
    EXPECT_TRUE(system.checkPriorityConsistency(message));
    EXPECT_EQ(setBits(), (Pairs{{1, 0}, {2, 1}, {3, 1}, {2, 0}, {3, 0}}));
    EXPECT_TRUE(system.priorityOrderTotal);

    // Closing with no channel left unlisted changes nothing.
    system.closePriorityRelation({true, true, true, true});
    EXPECT_EQ(setBits(), (Pairs{{1, 0}, {2, 1}, {3, 1}, {2, 0}, {3, 0}}));
}

TEST_F(PriorityTest, EmptyListsAndBadInputChangeNothing)
{
    channels(2);
    system.addPriorityRelation({}, {1});
    system.addPriorityRelation({2}, {});
    EXPECT_TRUE(setBits().empty());

    // A channel outside the table is refused before any bit is set.
    EXPECT_THROW(system.addPriorityRelation({2}, {1, 3}), Bug);
    EXPECT_THROW(system.addPriorityRelation({-1}, {1}), Bug);
    EXPECT_TRUE(setBits().empty());

    // A matrix that does not fit the channel table is never indexed.
    system.priorities.assign(4, false);
    // Two channels need 9 entries and the matrix has 4, so all three calls must throw instead of
    // computing an index.
    std::string message;
    EXPECT_THROW(system.checkPriorityConsistency(message), Bug);
    EXPECT_THROW(system.addPriorityRelation({1}, {2}), Bug);
    EXPECT_THROW(system.closePriorityRelation({true}), Bug);
}

TEST_F(PriorityTest, UnsizedMatrixIsSizedOnFirstUse)
{
    ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "a");
    std::string message;
    // An empty matrix is not treated as a mismatch: with one channel the check creates (1 + 1) *
    // (1 + 1) = 4 entries.
    EXPECT_TRUE(system.checkPriorityConsistency(message));
    EXPECT_EQ(system.priorities.size(), 4u);
    // Without any relation every channel is on one level.
    EXPECT_TRUE(system.priorityOrderTotal);
}

} // namespace
