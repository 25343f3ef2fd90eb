/*
 * Checks the process-wide channel table and the ChannelSet bit sets. The table tests register
 * channels, then look them up by the id that registration returned, so they depend on the fixture
 * emptying the table. The ChannelSet tests build separate sets by value, mark positions as sending
 * or receiving and ask whether two sets can synchronise. They share nothing and need no fixture.
 */
#include "model/channels.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"

namespace {

// The table is process-wide: every test starts and ends with it empty.
class ChannelTableTest : public ::testing::Test {
protected:
    void SetUp() override { ChannelTable::clear(); }
    void TearDown() override { ChannelTable::clear(); }
};

TEST_F(ChannelTableTest, NumbersFromOneAndCountsUrgentChannels)
{
    EXPECT_EQ(ChannelTable::addChannel(true, ChannelTable::HANDSHAKE, "a"), 1);
    EXPECT_EQ(ChannelTable::addChannel(false, ChannelTable::BROADCAST, "b"), 2);
    EXPECT_EQ(ChannelTable::addChannel(true, ChannelTable::BROADCAST, "c"), 3);
    EXPECT_EQ(ChannelTable::size(), 3u);
    EXPECT_EQ(ChannelTable::getUrgentChannelCount(), 2);

    const ChannelInfo& b = ChannelTable::get(2);
    EXPECT_EQ(b.id, 2);
    EXPECT_FALSE(b.urgent);
    EXPECT_EQ(b.kind, ChannelTable::BROADCAST);
    EXPECT_EQ(b.name, "b");
    EXPECT_TRUE(ChannelTable::isUrgent(1));
    EXPECT_FALSE(ChannelTable::isBroadcast(1));
    EXPECT_TRUE(ChannelTable::isBroadcast(3));
}

TEST_F(ChannelTableTest, ClearRestartsTheIdsAndTheUrgentCount)
{
    ChannelTable::addChannel(true, ChannelTable::HANDSHAKE, "a");
    ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "b");
    ChannelTable::clear();
    EXPECT_EQ(ChannelTable::size(), 0u);
    EXPECT_EQ(ChannelTable::getUrgentChannelCount(), 0);
    EXPECT_EQ(ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "c"), 1);
    EXPECT_EQ(ChannelTable::get(1).name, "c");
}

TEST_F(ChannelTableTest, IdsOutsideTheTableAreBugs)
{
    ChannelTable::addChannel(false, ChannelTable::HANDSHAKE, "a");
    // With one channel added, 1 is the valid id, so 0 and 2 are the nearest misses. The extremes
    // matter because an index computed as id - 1 would overflow at INT32_MIN if it came before the
    // range check.
    for (int32_t id : {0, -1, 2, INT32_MIN, INT32_MAX}) {
        EXPECT_THROW(ChannelTable::get(id), Bug) << id;
    }
}

TEST(ChannelSet, SizedInWordsOfThirtyTwoChannels)
{
    struct Case {
        size_t channels;
        size_t words;
    };
    // The word count is the channel count divided by 32, rounded up: 32 channels fit one word, 33
    // need two, and none need no word.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{32, 1}, Case{33, 2}, Case{64, 2}, Case{65, 3}}) {
        ChannelSet set(c.channels);
        EXPECT_EQ(set.getWordCount(), c.words) << c.channels;
        EXPECT_FALSE(set.any()) << c.channels;
    }
}

TEST(ChannelSet, ReceiverAndSenderOfOneChannelSynchroniseBothWays)
{
    ChannelSet receiver(5), sender(5), otherReceiver(5);
    receiver.addReceiving(2);
    sender.addSending(2);
    otherReceiver.addReceiving(2);
    EXPECT_TRUE(receiver.canSynchronise(sender));
    EXPECT_TRUE(sender.canSynchronise(receiver));
    EXPECT_FALSE(receiver.canSynchronise(otherReceiver));
    EXPECT_FALSE(sender.canSynchronise(sender));

    // Different channels never meet.
    ChannelSet elsewhere(5);
    elsewhere.addSending(3);
    EXPECT_FALSE(receiver.canSynchronise(elsewhere));
}

TEST(ChannelSet, BitsBeyondTheFirstWord)
{
    // Positions 31, 32 and 69 sit at word boundaries and in the third word.
    for (size_t p : {31u, 32u, 69u}) {
        ChannelSet a(70), b(70);
        a.addSending(p);
        b.addReceiving(p);
        EXPECT_TRUE(a.any());
        EXPECT_TRUE(a.isSending(p));
        EXPECT_FALSE(a.isReceiving(p));
        EXPECT_TRUE(b.isReceiving(p));
        EXPECT_TRUE(a.canSynchronise(b)) << p;
        EXPECT_TRUE(b.canSynchronise(a)) << p;
        // Scanning every position catches a bit set in the wrong word: 69 is bit 5 of the third
        // word, so a lost word index would show up as channel 5.
        for (size_t q = 0; q < 70; ++q) {
            if (q != p) {
                EXPECT_FALSE(a.isSending(q) || b.isReceiving(q)) << p << " " << q;
            }
        }
    }
}

TEST(ChannelSet, PositionOutsideTheSetIsABugAndChangesNothing)
{
    ChannelSet set(3);
    // Three channels leave 29 spare bits in the word, so the limit must be the channel count, not
    // the storage.
    EXPECT_THROW(set.addReceiving(3), Bug);
    EXPECT_THROW(set.addSending(100), Bug);
    EXPECT_FALSE(set.any());
    EXPECT_FALSE(set.isSending(100));
}

TEST(ChannelSet, SetsOfDifferentSizesCompareOverTheirCommonChannels)
{
    ChannelSet small(3), large(40);
    small.addReceiving(1);
    // Channel 35 is in the second word, which the set of three channels does not have.
    large.addSending(35);
    EXPECT_FALSE(small.canSynchronise(large));
    EXPECT_FALSE(large.canSynchronise(small));
    large.addSending(1);
    EXPECT_TRUE(small.canSynchronise(large));
    EXPECT_TRUE(large.canSynchronise(small));
    EXPECT_FALSE(ChannelSet().canSynchronise(large));
}

} // namespace
