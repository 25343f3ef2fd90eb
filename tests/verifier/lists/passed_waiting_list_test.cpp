#include "verifier/lists/passed_waiting_list.h"

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "dbm/constraints.h"
#include "verifier/core/abstraction_bounds.h"
#include "verifier/core/keys.h"
#include "../core/store_fixture.h"

namespace {

using store::Range;

using store::valueCost;

class ListTest : public ::testing::Test {
protected:
    ListTest() : css(new CSS(model.system.get(), true)) { list = makeList(0, &sink); }

    std::unique_ptr<CSSPassedWaitingList> makeList(int order, pipeline::Sink<Successor>* to,
                                                   CSS* on = nullptr)
    {
        auto made = std::make_unique<CSSPassedWaitingList>();
        made->setProperty(pipeline::keys::STATE_ORDER(order));
        made->setProperty(pipeline::keys::COLOR_STATE_SET(on != nullptr ? on : css.get()));
        made->setProperty(pipeline::keys::SYSTEM(model.system.get()));
        made->setSink(to);
        made->init();
        return made;
    }

    bool put(CSSPassedWaitingList& l, SymbolicState* s)
    {
        Successor successor{base::pooled(s), nullptr, {}};
        return l.put(&successor);
    }
    bool put(SymbolicState* s) { return put(*list, s); }

    // Takes the next waiting state, reads it and ends its use.
    SymbolicState* take(CSSPassedWaitingList& l, bool drop = false)
    {
        SymbolicStateReference* reference = nullptr;
        if (!l.get(&reference)) return nullptr;
        SymbolicState* s = model.system->newSymbolicState();
        reference->getState(*s);
        reference->release(drop);
        return s;
    }

    int64_t stored(const CSSPassedWaitingList& l) const { return l.numberOfStates().first; }

    store::Model model;
    CSSRef css;
    store::KeepingSink sink;
    std::unique_ptr<CSSPassedWaitingList> list;
};

TEST_F(ListTest, SameStateTwiceIsStoredOnce)
{
    EXPECT_TRUE(put(model.state(1, 2, {{{0, 3}, {0, 3}}})));
    SymbolicState* again = model.state(1, 2, {{{0, 3}, {0, 3}}});
    EXPECT_FALSE(put(again));
    EXPECT_TRUE(model.inPool(again));
    EXPECT_EQ(stored(*list), 1);
    EXPECT_EQ(sink.seen.size(), 1u);
}

TEST_F(ListTest, LargerZoneReplacesTheWaitingEntry)
{
    ASSERT_TRUE(put(model.state(1, 2, {{{1, 2}, {1, 2}}})));
    ASSERT_TRUE(put(model.state(1, 2, {{{0, 5}, {0, 5}}})));
    EXPECT_EQ(stored(*list), 1);
    EXPECT_EQ(list->size(), 1u);

    // The replaced entry's key is skipped: one state comes out, the larger.
    SymbolicState* s = take(*list);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->federation.begin()->at(1, 0), dbm::makeBound(5, dbm::WEAK));
    s->release();
    EXPECT_EQ(take(*list), nullptr);
}

TEST_F(ListTest, PartlyCoveredFederationStoresOnlyTheNewZone)
{
    ASSERT_TRUE(put(model.state(0, 0, {{{0, 2}, {0, 2}}})));
    ASSERT_TRUE(put(model.state(0, 0, {{{0, 1}, {0, 1}}, {{6, 7}, {6, 7}}})));
    EXPECT_EQ(stored(*list), 2);
    ASSERT_EQ(sink.seen.size(), 2u);
    ASSERT_EQ(sink.seen[1].federation.size(), 1u);
    EXPECT_EQ(sink.seen[1].federation.begin()->at(0, 1), dbm::makeBound(-6, dbm::WEAK));
    EXPECT_FALSE(sink.seen[1].withTransition);
}

TEST_F(ListTest, SizeCountsWaitingAndStatisticsCountBoth)
{
    DefaultStatisticsCollector collector;
    collector.incRef();
    list->setProperty(pipeline::keys::STATISTICS(&collector));
    ASSERT_NE(collector.find("Size"), nullptr);
    ASSERT_NE(collector.find("Load"), nullptr);
    EXPECT_EQ(take(*list), nullptr);

    put(model.state(0, 0, {{{0, 1}, {0, 1}}}));
    put(model.state(1, 0, {{{0, 1}, {0, 1}}}));
    take(*list)->release();
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(collector.find("Size")->provider->getStatistic(1), 2);
    EXPECT_EQ(collector.find("Load")->provider->getStatistic(2), 1);
    EXPECT_THROW(list->getStatistic(3), Bug);
    list.reset();
    EXPECT_EQ(collector.find("Size"), nullptr);
}

TEST_F(ListTest, DroppedStateIsForgottenAndKeptStateBecomesPassed)
{
    put(model.state(0, 1, {{{0, 1}, {0, 1}}}));
    put(model.state(0, 2, {{{0, 1}, {0, 1}}}));
    take(*list, true)->release();  // forgotten
    take(*list, false)->release(); // passed
    EXPECT_EQ(list->numberOfStates(), (std::pair<int64_t, int64_t>{1, 1}));

    EXPECT_TRUE(put(model.state(0, 1, {{{0, 1}, {0, 1}}})));  // stored again
    EXPECT_FALSE(put(model.state(0, 2, {{{0, 1}, {0, 1}}}))); // covered by passed
}

TEST_F(ListTest, StateReadBackCarriesKeepFlagTraceIndexAndInitialMetaWhenPassed)
{
    SymbolicState* s = model.state(2, 4, {{{0, 1}, {0, 1}}}, 33);
    s->storeMark = 0;
    s->stateId = 17;
    put(s);
    SymbolicState* out = take(*list);
    EXPECT_EQ(out->storeMark, 0);
    EXPECT_EQ(out->stateId, 17);
    const PublicState* view = out;
    EXPECT_EQ(view->getMetaValues()[0], 33); // still waiting: its own meta values
    out->release();

    // Passed entries keep no meta values; read back, they hold the initial ones.
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> walk(list->enumerate());
    SymbolicStateReference* reference = nullptr;
    ASSERT_TRUE(walk->get(&reference));
    SymbolicState* again = model.system->newSymbolicState();
    again->getMetaValues()[0] = 99;
    reference->getState(*again);
    const PublicState* againView = again;
    EXPECT_EQ(againView->getMetaValues()[0], 7);
    EXPECT_EQ(again->stateId, 17);
    again->release();
    EXPECT_FALSE(walk->get(&reference));
}

// Entries of kept states without a trace carry no record; every other
// combination must still come back as it was filed, while waiting and once
// passed, next to entries of the other kind, in a store whose entries hold
// their discrete vectors in front and in one whose parts hold them. A trace
// index of 0 is a trace like any other, and each zone of a federation gets
// the state's record.
TEST_F(ListTest, KeepFlagAndTraceIndexComeBackWaitingAndPassedWithOrWithoutARecord)
{
    struct Case {
        int32_t keep;
        int32_t traceIndex;
        int zones;
    };
    const Case cases[] = {{1, -1, 1}, {1, 0, 1}, {1, 12, 1}, {0, -1, 1},
                          {0, 12, 1}, {1, 5, 2}, {1, -1, 2}};
    for (const bool indexParts : {false, true}) {
        SCOPED_TRACE(indexParts ? "parts indexed" : "parts in the table");
        CSSRef on(new CSS(model.system.get(), true, indexParts));
        std::unique_ptr<CSSPassedWaitingList> l = makeList(0, &sink, on.get());
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::vector<std::pair<Range, Range>> zones = {{{0, 1}, {0, 1}}};
            if (cases[i].zones == 2) zones.push_back({{5, 6}, {5, 6}});
            SymbolicState* s = model.state(0, static_cast<int32_t>(i), zones);
            s->storeMark = cases[i].keep;
            s->stateId = cases[i].traceIndex;
            ASSERT_TRUE(put(*l, s));
        }
        // Taken in the order filed, one per zone; each becomes passed.
        for (size_t i = 0; i < std::size(cases); ++i) {
            for (int zone = 0; zone < cases[i].zones; ++zone) {
                SymbolicState* out = take(*l);
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(out->getIntValues()[0], static_cast<int32_t>(i));
                EXPECT_EQ(out->storeMark, cases[i].keep) << "case " << i;
                EXPECT_EQ(out->stateId, cases[i].traceIndex) << "case " << i;
                out->release();
            }
        }
        EXPECT_EQ(take(*l), nullptr);

        std::vector<int> seen(std::size(cases), 0);
        std::unique_ptr<pipeline::Source<SymbolicStateReference*>> walk(l->enumerate());
        SymbolicStateReference* reference = nullptr;
        while (walk->get(&reference)) {
            SymbolicState* out = model.system->newSymbolicState();
            reference->getState(*out);
            const auto i = static_cast<size_t>(out->getIntValues()[0]);
            ASSERT_LT(i, std::size(cases));
            ++seen[i];
            EXPECT_EQ(out->storeMark, cases[i].keep) << "passed case " << i;
            EXPECT_EQ(out->stateId, cases[i].traceIndex) << "passed case " << i;
            out->release();
        }
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(seen[i], cases[i].zones) << "case " << i;
    }
}

TEST_F(ListTest, PruningDropsStatesAtTheBoundAndSweepsAfterAThousandGets)
{
    list->setProperty(pipeline::keys::PRUNING(&valueCost));
    // Before any bound nothing is pruned.
    put(model.state(0, 5, {{{0, 1}, {0, 1}}}));
    put(model.state(0, 9, {{{0, 1}, {0, 1}}}));
    take(*list)->release();
    take(*list)->release();

    int32_t bound = 8;
    list->setProperty(pipeline::keys::MINCOST(bound));
    bound = 10; // read at the call only
    EXPECT_FALSE(put(model.state(0, 8, {{{0, 1}, {0, 1}}})));
    EXPECT_TRUE(put(model.state(0, 7, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(stored(*list), 3);

    SymbolicState* s = take(*list); // get 1 after the bound
    s->release();
    for (int i = 2; i <= 1000; ++i) EXPECT_EQ(take(*list), nullptr);
    EXPECT_EQ(stored(*list), 3);
    EXPECT_EQ(take(*list), nullptr); // get 1001 sweeps: cost 9 goes
    EXPECT_EQ(stored(*list), 2);
    // The countdown stays spent: no further sweep, no wrap-around.
    for (int i = 0; i < 3000; ++i) take(*list);
    EXPECT_EQ(stored(*list), 2);
}

TEST_F(ListTest, PruningSweepKeepsTheEntriesOfAnotherList)
{
    store::KeepingSink otherSink;
    std::unique_ptr<CSSPassedWaitingList> other = makeList(0, &otherSink);
    list->setProperty(pipeline::keys::PRUNING(&valueCost));
    put(*other, model.state(0, 9, {{{0, 1}, {0, 1}}}));
    put(*list, model.state(1, 9, {{{0, 1}, {0, 1}}}));
    int32_t bound = 5;
    list->setProperty(pipeline::keys::MINCOST(bound));
    for (int i = 0; i <= 1000; ++i) {
        if (SymbolicState* s = take(*list)) s->release();
    }
    EXPECT_EQ(stored(*list), 0);
    EXPECT_EQ(stored(*other), 1);
}

TEST_F(ListTest, ClearForgetsEverythingAndANewStoreStartsAfresh)
{
    put(model.state(0, 1, {{{0, 1}, {0, 1}}}));
    put(model.state(0, 2, {{{0, 1}, {0, 1}}}));
    take(*list)->release();
    list->clear();
    EXPECT_EQ(stored(*list), 0);
    EXPECT_EQ(take(*list), nullptr);
    EXPECT_EQ(css->size(), 0u);

    CSSRef fresh(new CSS(model.system.get(), false));
    put(model.state(0, 1, {{{0, 1}, {0, 1}}}));
    list->setProperty(pipeline::keys::COLOR_STATE_SET(fresh.get()));
    EXPECT_EQ(css->size(), 0u); // the old store was cleared of the list's entries
    EXPECT_TRUE(put(model.state(0, 1, {{{0, 1}, {0, 1}}})));
    EXPECT_EQ(fresh->size(), 1u);
}

TEST_F(ListTest, PriorityOrderWithoutItsFunctionIsABugAndLeavesNothingBehind)
{
    std::unique_ptr<CSSPassedWaitingList> prioritised = makeList(2, &sink);
    SymbolicState* s = model.state(0, 1, {{{0, 1}, {0, 1}}});
    EXPECT_THROW(put(*prioritised, s), Bug);
    EXPECT_TRUE(model.inPool(s));
    EXPECT_EQ(stored(*prioritised), 0);

    prioritised->setProperty(pipeline::keys::PRIORITYFUNCTION(&valueCost));
    // a, b, c, d with priorities 5, 3, 5, 3, told apart by the value of y.
    const int32_t priorities[] = {5, 3, 5, 3};
    for (int32_t i = 0; i < 4; ++i)
        put(*prioritised, model.state(0, priorities[i], {{{0, 1}, {2 * i, 2 * i}}}));
    std::string order;
    while (SymbolicState* out = take(*prioritised)) {
        order += static_cast<char>('a' + (out->federation.begin()->at(2, 0) - 1) / 4);
        out->release();
    }
    // Smallest priority first, the most recent first among equals.
    EXPECT_EQ(order, "dbca");
}

// The same lower and upper bounds for x and y in every state; counts the
// states it was asked about.
class FixedBounds : public AbstractionBounds {
public:
    FixedBounds(int32_t lower, int32_t upper) : values{0, lower, lower, 0, upper, upper} {}
    const int32_t* lowerUpperOf(const SymbolicState&, uint32_t dim) override
    {
        EXPECT_EQ(dim, 3u);
        ++asked;
        return values;
    }
    int32_t values[6];
    int asked = 0;
};

// Clocks compared with nothing: every zone simulates every other one, so a
// comparison up to the abstraction covers any new zone.
constexpr int32_t NOTHING = dbm::VALUE_MINUS_INF;

TEST_F(ListTest, ComparesUpToTheAbstractionOnlyWithAZoneLeftInThePart)
{
    using Zone = std::pair<Range, Range>;
    const auto point = [](int32_t x, int32_t y) { return Zone{{x, x}, {y, y}}; };
    std::vector<Zone> many;
    for (int32_t i = 0; i < 20; ++i) many.push_back(point(i, 20 - i));
    std::vector<Zone> manyButOne = many;
    manyButOne.push_back(point(40, 0));
    struct Case {
        const char* name;
        std::vector<Zone> stored; // by plain inclusion, in location 1
        Zone added;
        bool compared; // the new zone is compared, and so covered
    };
    const Case cases[] = {
        {"a new discrete state", {}, point(1, 1), false},
        {"a zone neither includes", {point(2, 2)}, point(1, 1), true},
        {"the only zone, which the new one includes", {point(2, 2)}, {{0, 5}, {0, 5}}, false},
        {"one of two zones the new one includes",
         {point(2, 2), point(9, 9)},
         {{0, 5}, {0, 5}},
         true},
        // Past a few zones the part is indexed.
        {"every zone of an indexed part", many, {{0, 20}, {0, 20}}, false},
        {"all but one zone of an indexed part", manyButOne, {{0, 20}, {0, 20}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->clear();
        // Another discrete state holds a zone the new one would be compared with.
        ASSERT_TRUE(put(model.state(2, 0, {point(3, 3)})));
        for (const Zone& z : c.stored) ASSERT_TRUE(put(model.state(1, 0, {z})));
        FixedBounds bounds(NOTHING, NOTHING);
        list->compareUpTo(&bounds, false);
        EXPECT_EQ(put(model.state(1, 0, {c.added})), !c.compared);
        EXPECT_EQ(bounds.asked, c.compared ? 1 : 0);
        list->compareUpTo(nullptr, false);
    }
}

TEST_F(ListTest, ComparingUpToTheAbstractionGoesOnWhileItCovers)
{
    // Points (a, 0) apart from every new zone and, oldest, the origin. With
    // no lower bounds a point simulates every point whose coordinates are
    // no smaller, so the origin alone covers the new points; with both
    // bounds at 1000 nothing covers them. Each new point is compared with
    // every stored one: some 400 without a cover spend more than the search
    // may compare, while one cover a comparison pays for it.
    struct Case {
        int32_t lower;
        bool coversAll;
    };
    for (const Case c : {Case{NOTHING, true}, Case{1000, false}}) {
        SCOPED_TRACE(c.lower);
        list->clear();
        ASSERT_TRUE(put(model.state(1, 0, {{{0, 0}, {0, 0}}})));
        for (int32_t a = 21; a < 421; ++a) ASSERT_TRUE(put(model.state(1, 0, {{{a, a}, {0, 0}}})));
        FixedBounds bounds(c.lower, 1000);
        list->compareUpTo(&bounds, false);
        int covered = 0;
        int askedBeforeTheLast = 0;
        for (int32_t i = 1; i <= 20; ++i) {
            if (i == 20) askedBeforeTheLast = bounds.asked;
            for (int32_t j = 1; j <= 10; ++j)
                covered += put(model.state(1, 0, {{{i, i}, {j, j}}})) ? 0 : 1;
        }
        if (c.coversAll) {
            EXPECT_EQ(covered, 200);
            EXPECT_EQ(bounds.asked, 200);
        } else {
            // Stopped: the last ten new points were not compared so.
            EXPECT_EQ(covered, 0);
            EXPECT_GT(bounds.asked, 0);
            EXPECT_EQ(bounds.asked, askedBeforeTheLast);
        }
        list->compareUpTo(nullptr, false);
    }
}

TEST_F(ListTest, UsedWithoutStoreOrOrderIsABug)
{
    CSSPassedWaitingList bare;
    SymbolicState* s = model.state(0, 1, {{{0, 1}, {0, 1}}});
    EXPECT_THROW(put(bare, s), Bug);
    EXPECT_TRUE(model.inPool(s));
    SymbolicStateReference* reference = nullptr;
    EXPECT_THROW(bare.get(&reference), Bug);
}

} // namespace
