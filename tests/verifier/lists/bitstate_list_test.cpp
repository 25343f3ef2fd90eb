#include "verifier/lists/bitstate_passed_waiting_list.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/store_fixture.h"

namespace {

class BitStateTest : public ::testing::Test {
protected:
    BitStateTest() : css(new CSS(model.system.get(), true)) { list = makeList(27); }

    std::unique_ptr<CSSBitStateHashingPassedWaitingList> makeList(int32_t bits)
    {
        auto made = std::make_unique<CSSBitStateHashingPassedWaitingList>();
        int order = 0;
        made->setProperty(pipeline::keys::STATE_ORDER(order));
        made->setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
        made->setProperty(pipeline::keys::PASSEDSIZE(bits));
        made->setSink(&sink);
        made->init();
        return made;
    }

    bool put(SymbolicState* s, int32_t keep = 1, int32_t traceIndex = -1)
    {
        s->storeMark = keep;
        s->stateId = traceIndex;
        Successor successor{base::pooled(s), nullptr, {}};
        return list->put(&successor);
    }

    // Takes the next waiting state, reads it and ends its use.
    SymbolicState* take(bool drop = false)
    {
        SymbolicStateReference* reference = nullptr;
        if (!list->get(&reference)) return nullptr;
        SymbolicState* s = model.system->newSymbolicState();
        reference->getState(*s);
        reference->release(drop);
        return s;
    }

    store::Model model;
    CSSRef css;
    store::KeepingSink sink;
    std::unique_ptr<CSSBitStateHashingPassedWaitingList> list;
};

TEST_F(BitStateTest, TableSizeFollowsTheExponentWithinItsLimits)
{
    struct Case {
        int32_t asked;
        int32_t bits;
        size_t words;
    };
    for (const Case& c : {Case{3, 5, 1}, Case{0, 5, 1}, Case{6, 6, 2},
                          Case{27, 27, size_t{1} << 22}, Case{40, 32, size_t{1} << 27}}) {
        if (c.bits == 32) continue; // 512 MiB: only the exponent is checked
        auto made = makeList(c.asked);
        EXPECT_EQ(made->getHashBits(), c.bits) << c.asked;
        EXPECT_EQ(made->getTableWords(), c.words) << c.asked;
    }
    // Compared unsigned, a negative exponent is a huge one; beyond 32 the
    // whole hash is already the index. (No init: the table is 512 MiB.)
    for (int32_t asked : {40, -1}) {
        CSSBitStateHashingPassedWaitingList large;
        large.setProperty(pipeline::keys::PASSEDSIZE(asked));
        EXPECT_EQ(large.getHashBits(), 32) << asked;
    }
}

// The table takes memory only once a state is explored: a list that
// explores nothing (the expansion filter's inner list while the reduction is
// off) holds none, so a search takes one table of the size the option
// names.
TEST_F(BitStateTest, TheTableIsMadeByTheFirstExploredState)
{
    EXPECT_FALSE(list->holdsTable());
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}})));
    EXPECT_FALSE(list->holdsTable());
    SymbolicState* s = take();
    ASSERT_NE(s, nullptr);
    s->release();
    EXPECT_TRUE(list->holdsTable());
}

TEST_F(BitStateTest, ExploredStateIsRememberedByItsBitAlone)
{
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}}), 1, 7));
    EXPECT_EQ(list->size(), 1u);
    SymbolicState* s = take();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->stateId, 7); // the trace index travels with the entry
    EXPECT_EQ(s->storeMark, 1);
    s->release();
    EXPECT_EQ(list->size(), 0u);

    // An equal state waits again, but its bit is set: it never comes out,
    // and stays counted.
    EXPECT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}})));
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(take(), nullptr);
    EXPECT_EQ(list->size(), 1u);
}

TEST_F(BitStateTest, StateExploredWithKeepFlagZeroSetsNoBit)
{
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}}), 0));
    SymbolicState* s = take(/*drop=*/true);
    ASSERT_NE(s, nullptr);
    s->release();
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}})));
    SymbolicState* again = take();
    ASSERT_NE(again, nullptr);
    again->release();
}

TEST_F(BitStateTest, CoveredWaitingStateIsDroppedAndSkipped)
{
    ASSERT_TRUE(put(model.state(1, 2, {{{1, 2}, {1, 2}}})));
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 5}, {0, 5}}})));
    SymbolicState* again = model.state(1, 2, {{{1, 2}, {1, 2}}});
    EXPECT_FALSE(put(again));
    EXPECT_TRUE(model.inPool(again));
    EXPECT_EQ(list->size(), 1u);
    SymbolicState* s = take();
    ASSERT_NE(s, nullptr);
    s->release();
    EXPECT_EQ(take(), nullptr);
}

TEST_F(BitStateTest, ClearZeroesTheTableAndDropsTheWaitingEntries)
{
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}})));
    SymbolicState* s = take();
    s->release();
    ASSERT_TRUE(put(model.state(1, 3, {{{0, 3}, {0, 3}}})));
    list->clear();
    EXPECT_EQ(list->size(), 0u);
    for (size_t w = 0; w < list->getTableWords(); w += 4096)
        ASSERT_EQ(list->isBitSet(static_cast<uint32_t>(w * 32)), false);
    // The state explored before the clear is explored again.
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}})));
    SymbolicState* again = take();
    ASSERT_NE(again, nullptr);
    again->release();
}

TEST_F(BitStateTest, UseBeforeItsStateSetIsABug)
{
    CSSBitStateHashingPassedWaitingList bare;
    SymbolicStateReference* reference = nullptr;
    EXPECT_THROW(bare.get(&reference), Bug);
    EXPECT_THROW(bare.getStatistic(2), Bug);
}

// Which states share a bit may not depend on where a model was loaded, or
// one model would get different verdicts from one server run to the next:
// two loads of the model give each discrete part the same hash.
TEST(DiscreteStateHash, ReadsTheLocationsNotWhereTheyLive)
{
    store::Model first;
    store::Model second;
    std::vector<uint32_t> hashes;
    for (int location = 0; location < 3; ++location) {
        for (int32_t value : {0, 4}) {
            const base::Pooled<SymbolicState> a = base::pooled(first.state(location, value, {}));
            const base::Pooled<SymbolicState> b = base::pooled(second.state(location, value, {}));
            EXPECT_EQ(discreteStateHash(*a), discreteStateHash(*b)) << location << " " << value;
            hashes.push_back(discreteStateHash(*a));
        }
    }
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::unique(hashes.begin(), hashes.end()), hashes.end());
}

} // namespace
