// The parts of the depth-first liveness search: its passed lists, the
// waiting stack, the depth-first stack with its loop test, the delay
// restriction and the two witness detectors, on hand-built models of one
// process P with one clock x (clock 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "storage/zone_storage.h"
#include "search_harness.h"
#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/css.h"
#include "verifier/liveness/liveness_detectors.h"
#include "verifier/liveness/liveness_dfs_stack.h"
#include "verifier/liveness/liveness_passed_list.h"
#include "verifier/liveness/liveness_waiting_stack.h"

using namespace fixture;

namespace {

// A zone of the clocks given as constraints (every clock >= 0).
dbm::zone_t zoneOf(uint32_t dim, std::initializer_list<dbm::clockcons_t> constraints)
{
    dbm::fed_t f(dim);
    f.setInit();
    for (const dbm::clockcons_t& c : constraints) f.constrain(c.i, c.j, c.value);
    return *f.begin();
}

// One process P with locations A and B and the clock x, and an edge from A
// to B for each clock guard given (null: no guard); A may be committed.
struct OneClock {
    explicit OneClock(bool invariantA = false, const std::vector<ExpressionRef>& guardsAB = {},
                      bool committedA = false)
    {
        model.clock("x");
        p = model.process("P", {committedA ? "c:A" : "A", "B"});
        if (invariantA) p->locations[0]->setInvariant(clockBound(1, 0, 3), "x <= 3");
        for (const ExpressionRef& guard : guardsAB) model.edge(p, 0, 1, 0, {}, guard);
        model.finish();
    }

    // A pool state in A whose federation holds the zones.
    SymbolicState* state(std::initializer_list<dbm::zone_t> zones, int32_t traceIndex = -1)
    {
        SymbolicState* s = model.initial();
        s->federation = dbm::fed_t(s->federation.getDimension());
        for (const dbm::zone_t& z : zones) s->federation.unionWithDBM(z);
        s->stateId = traceIndex;
        return s;
    }
    uint32_t dim() const { return static_cast<uint32_t>(model.system->clocks.size()); }

    Model model;
    Process* p;
};

// ---- Passed lists -------------------------------------------------------------------------

struct ListCase {
    const char* name;
    FilterFactory factory;
};

class PassedLists : public ::testing::TestWithParam<ListCase> {
protected:
    void SetUp() override
    {
        list.reset(dynamic_cast<PassedList*>(GetParam().factory(nullptr)));
        css = new CSS(m.model.system.get(), false);
        list->setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
        const int32_t exponent = 16;
        list->setProperty(pipeline::keys::PASSEDSIZE(exponent));
        list->setSink(&sink);
        list->init();
    }

    OneClock m;
    CSSRef css;
    std::unique_ptr<PassedList> list;
    RecordingSink sink{true};
};

TEST_P(PassedLists, AnAddedStateIsNotLetThroughAgainButAnotherIs)
{
    const dbm::zone_t low = zoneOf(m.dim(), {le(1, 0, 1)});
    Successor fresh{base::pooled(m.state({low})), nullptr, {}};
    EXPECT_TRUE(list->put(&fresh)) << "nothing passed yet";

    SymbolicState* done = m.state({low});
    list->add(done);
    done->release();
    SymbolicState* again = m.state({low});
    Successor repeat{base::pooled(again), nullptr, {}};
    EXPECT_FALSE(list->put(&repeat));
    EXPECT_EQ(repeat.state.get(), again) << "a refused state stays in its element";
    EXPECT_EQ(sink.elements.size(), 1u);
}

TEST_P(PassedLists, UsedBeforeItsStoreIsABug)
{
    std::unique_ptr<PassedList> bare(dynamic_cast<PassedList*>(GetParam().factory(nullptr)));
    SymbolicState* s = m.state({zoneOf(m.dim(), {})});
    Successor element{base::pooled(s), nullptr, {}};
    EXPECT_THROW(bare->put(&element), Bug);
    EXPECT_EQ(element.state.get(), s);
    SymbolicState* t = m.state({zoneOf(m.dim(), {})});
    EXPECT_THROW(bare->add(t), Bug);
    t->release();
}

INSTANTIATE_TEST_SUITE_P(Liveness, PassedLists,
                         ::testing::Values(ListCase{"Exact", CSSPassedList::create},
                                           ListCase{"BitState", BitStatePassedList::create},
                                           ListCase{"Hull", CHPassedList::create}),
                         [](const auto& info) { return std::string(info.param.name); });

// The exact lists (exact and bit-state) keep zones apart; the hull list
// would join them.
TEST(LivenessPassedList, OfTwoZonesOnlyTheOneNotAddedPassesOn)
{
    for (FilterFactory factory : {CSSPassedList::create, BitStatePassedList::create}) {
        OneClock m;
        CSSRef css(new CSS(m.model.system.get(), false));
        std::unique_ptr<PassedList> list(dynamic_cast<PassedList*>(factory(nullptr)));
        list->setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
        RecordingSink sink(true);
        list->setSink(&sink);
        list->init();
        const dbm::zone_t low = zoneOf(m.dim(), {le(1, 0, 1)});
        const dbm::zone_t high = zoneOf(m.dim(), {ge(1, 3), le(1, 0, 4)});
        SymbolicState* done = m.state({low});
        list->add(done);
        done->release();

        Successor both{base::pooled(m.state({low, high})), nullptr, {}};
        EXPECT_TRUE(list->put(&both));
        ASSERT_EQ(sink.elements.size(), 1u);
        EXPECT_TRUE(isZone(sink.elements[0].federation, {ge(1, 3), le(1, 0, 4)}));
    }
}

// Zones stored as ever while accepted lasts (negative: for ever), then
// refused as a full memory refuses them.
class RefusingZones : public storage::DBMStorage {
public:
    RefusingZones() : DBMStorage(new base::DataAllocator(), 0, true) {}
    int32_t accepted = -1;

    dbm::mgcode_t store(const dbm::zone_t& zone, uint32_t hash) override
    {
        if (accepted == 0) throw std::bad_alloc();
        if (accepted > 0) --accepted;
        return DBMStorage::store(zone, hash);
    }
};

// The state set refuses the second zone of a state: the zone stored before
// stays passed, the refused one is not, and its entry goes back to the
// store (the next entry takes its place) rather than being lost in the
// allocator, where no leak check would see it. Once zones are accepted
// again, the same state is added in full.
TEST(LivenessPassedList, AZoneTheStateSetRefusesLeavesTheOneBeforeAndNoEntryBehind)
{
    for (bool indexParts : {false, true}) {
        SCOPED_TRACE(indexParts);
        OneClock m;
        base::ref<RefusingZones> zones(new RefusingZones());
        CSSRef css(new CSS(m.model.system.get(), false, indexParts, zones));
        CSSPassedList list;
        list.setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
        RecordingSink sink(true);
        list.setSink(&sink);
        list.init();
        const dbm::zone_t low = zoneOf(m.dim(), {le(1, 0, 1)});
        const dbm::zone_t high = zoneOf(m.dim(), {ge(1, 3), le(1, 0, 4)});

        zones->accepted = 1;
        SymbolicState* both = m.state({low, high});
        EXPECT_THROW(list.add(both), std::bad_alloc);
        both->release();
        EXPECT_EQ(css->size(), 1u);
        EXPECT_EQ(css->count(list.getColour()), 1);
        const ColourSet own{static_cast<uint32_t>(list.getColour())};
        const CSS::Entry* first = css->begin(own).current;
        ASSERT_NE(first, nullptr);
        {
            const CSS::UnlinkedEntry next(*css, css->allocateEntry(0));
            EXPECT_EQ(reinterpret_cast<const char*>(next.get()),
                      reinterpret_cast<const char*>(first) +
                          first->units() * base::DataAllocator::UNIT_BYTES);
        }
        // Exactly one of the two is passed.
        size_t through = 0;
        for (const dbm::zone_t& zone : {low, high}) {
            Successor s{base::pooled(m.state({zone})), nullptr, {}};
            through += list.put(&s) ? 1 : 0;
        }
        EXPECT_EQ(through, 1u);

        zones->accepted = -1;
        SymbolicState* again = m.state({low, high});
        list.add(again);
        again->release();
        EXPECT_EQ(css->count(list.getColour()), 2);
        for (const dbm::zone_t& zone : {low, high}) {
            Successor s{base::pooled(m.state({zone})), nullptr, {}};
            EXPECT_FALSE(list.put(&s));
        }
    }
}

TEST(LivenessPassedList, BitStateExponentIsClampedAndARepeatedValueKeepsTheBits)
{
    OneClock m;
    BitStatePassedList list;
    RecordingSink sink(true);
    list.setSink(&sink);
    const int32_t three = 3;
    list.setProperty(pipeline::keys::PASSEDSIZE(three));
    list.init();
    EXPECT_EQ(list.getExponent(), 5u);
    EXPECT_EQ(list.tableWords(), 1u);

    SymbolicState* done = m.state({zoneOf(m.dim(), {})});
    list.add(done);
    done->release();
    const int32_t five = 5;
    list.setProperty(pipeline::keys::PASSEDSIZE(five));
    list.init();
    Successor again{base::pooled(m.state({zoneOf(m.dim(), {})})), nullptr, {}};
    EXPECT_FALSE(list.put(&again)) << "the bits survive setting the same size";

    const int32_t huge = 40;
    list.setProperty(pipeline::keys::PASSEDSIZE(huge));
    EXPECT_EQ(list.getExponent(), 32u);
    EXPECT_EQ(list.tableWords(), 0u) << "a new size frees the table until init";
    Successor before{base::pooled(m.state({zoneOf(m.dim(), {})})), nullptr, {}};
    EXPECT_THROW(list.put(&before), Bug);
}

TEST(LivenessPassedList, HullOfTwoAddedZonesCoversWhatLiesBetween)
{
    OneClock m;
    CSSRef css(new CSS(m.model.system.get(), false));
    CHPassedList list;
    list.setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
    RecordingSink sink(true);
    list.setSink(&sink);
    for (const dbm::zone_t& z :
         {zoneOf(m.dim(), {le(1, 0, 1)}), zoneOf(m.dim(), {ge(1, 3), le(1, 0, 4)})}) {
        SymbolicState* done = m.state({z});
        list.add(done);
        done->release();
    }
    EXPECT_EQ(css->count(list.getColour()), 1) << "one hull per discrete part";
    Successor between{
        base::pooled(m.state({zoneOf(m.dim(), {lt(0, 1, -2), lt(1, 0, 3)})})), nullptr, {}};
    EXPECT_FALSE(list.put(&between)) << "2 < x < 3 lies in the hull 0 <= x <= 4";

    // A zone reaching out of the hull is explored as the joined hull.
    Successor beyond{
        base::pooled(m.state({zoneOf(m.dim(), {ge(1, 2), le(1, 0, 6)})})), nullptr, {}};
    EXPECT_TRUE(list.put(&beyond));
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_TRUE(isZone(sink.elements[0].federation, {le(1, 0, 6)}));
}

TEST(LivenessPassedList, ClearRemovesOnlyItsOwnColour)
{
    OneClock m;
    CSSRef css(new CSS(m.model.system.get(), false));
    CSSPassedList first;
    CSSPassedList second;
    first.setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
    second.setProperty(pipeline::keys::COLOR_STATE_SET(css.get()));
    ASSERT_NE(first.getColour(), second.getColour());
    for (PassedList* list : {static_cast<PassedList*>(&first), static_cast<PassedList*>(&second)}) {
        SymbolicState* done = m.state({zoneOf(m.dim(), {le(1, 0, 1)})});
        list->add(done);
        done->release();
    }
    first.clear();
    EXPECT_EQ(css->count(first.getColour()), 0);
    EXPECT_EQ(css->count(second.getColour()), 1);
    EXPECT_EQ(css->size(), 1u);
}

TEST(LivenessPassedList, FactoryByRepresentation)
{
    EXPECT_EQ(passedListFactory(0), CSSPassedList::create);
    EXPECT_EQ(passedListFactory(1), CSSPassedList::create);
    EXPECT_EQ(passedListFactory(2), BitStatePassedList::create);
    EXPECT_EQ(passedListFactory(3), CHPassedList::create);
    EXPECT_THROW(passedListFactory(4), Bug);
}

// ---- Waiting stack ------------------------------------------------------------------------

TEST(LivenessWaitingStack, EntriesComeBackLastInFirstOutWithoutEndOfStateElements)
{
    OneClock m;
    Edge* e1 = m.model.edge(m.p, 0, 1);
    Edge* e2 = m.model.edge(m.p, 1, 0);
    const Transition t1 = step({e1});
    const Transition t2 = step({e2});
    const Transition t3 = step({e1, e2});
    SymbolicState* s = m.model.initial();

    WaitingStack stack;
    base::ref<DefaultStatisticsCollector> statistics(new DefaultStatisticsCollector());
    stack.setProperty(pipeline::keys::STATISTICS(statistics.get()));
    // One element lends the state to every transition, as a transition
    // filter does.
    Successor in{base::pooled(s), nullptr, {}};
    for (Transition t : {t1, t2, EMPTY_TRANSITION, t3}) {
        in.transition = t;
        EXPECT_TRUE(stack.put(&in));
    }
    EXPECT_EQ(in.state.get(), s) << "the stack takes no state";
    const DefaultStatisticsCollector::Entry* load = statistics->find("Load");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->component, "Waiting stack");
    EXPECT_EQ(load->provider->getStatistic(load->id), 3);
    EXPECT_THROW(stack.getStatistic(1), Bug);

    Successor out{nullptr, nullptr, ExpressionRef(new Constant(1))};
    std::vector<Transition> order;
    while (stack.nextSource() != nullptr) {
        EXPECT_EQ(stack.nextSource(), s);
        ASSERT_TRUE(stack.get(&out));
        ASSERT_NE(out.state, nullptr);
        EXPECT_NE(out.state.get(), s) << "a copy of the state, the element's own";
        EXPECT_TRUE(out.state->equals(*s));
        EXPECT_FALSE(out.condition) << "entries carry no condition";
        order.push_back(out.transition);
    }
    EXPECT_EQ(order, (std::vector<Transition>{t3, t2, t1}));
    Successor untouched{nullptr, t1, {}};
    EXPECT_FALSE(stack.get(&untouched));
    EXPECT_EQ(untouched.transition, t1);
}

TEST(LivenessWaitingStack, EqualTransitionsShareOneInternedCopy)
{
    OneClock m;
    Edge* e1 = m.model.edge(m.p, 0, 1);
    WaitingStack stack;
    const Edge* first[] = {e1, nullptr};
    const Edge* second[] = {e1, nullptr};
    Successor element{base::pooled(m.model.initial()), first, {}};
    stack.put(&element);
    element.transition = second;
    stack.put(&element);
    Successor out;
    ASSERT_TRUE(stack.get(&out));
    const Transition one = out.transition;
    ASSERT_TRUE(stack.get(&out));
    EXPECT_EQ(out.transition, one);
    EXPECT_NE(one, static_cast<Transition>(first));
}

// ---- Depth-first stack --------------------------------------------------------------------

// Counts what the stack records as passed; stores nothing.
class AddCountingPassedList : public PassedList {
public:
    bool put(Successor* successor) override { return sink->put(successor); }
    void clear() override {}
    void add(SymbolicState*) override { ++added; }
    int added = 0;
};

class PairSink : public pipeline::Sink<std::pair<int, int>> {
public:
    bool put(std::pair<int, int>* pair) override
    {
        pairs.push_back(*pair);
        return true;
    }
    std::vector<std::pair<int, int>> pairs;
};

// A with the self-loop y >= 1, y := 0 (clock y is clock 2); x (clock 1) is
// never reset and A's invariant is x <= 10, so x grows on every pass.
struct SelfLoop {
    SelfLoop()
    {
        model.clock("x");
        y = model.clock("y");
        p = model.process("P", {"A"});
        p->locations[0]->setInvariant(clockBound(1, 0, 10), "x <= 10");
        loop = model.edge(p, 0, 0, 0, {}, clockAtLeast(2, 1), ExpressionRef(new Assign(y, 0)));
        model.finish();
        stack.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        stack.setSink(&sink);
    }

    SymbolicState* state(std::initializer_list<dbm::clockcons_t> zone, int32_t traceIndex)
    {
        SymbolicState* s = model.initial();
        s->federation.setInit();
        for (const dbm::clockcons_t& c : zone) s->federation.constrain(c.i, c.j, c.value);
        s->stateId = traceIndex;
        return s;
    }
    // Puts the state; one the stack pushes is handed to it as the search
    // hands it over, with the end of the state's transitions.
    void push(SymbolicState* s)
    {
        Successor element{base::pooled(s), step({loop}), {}};
        stack.put(&element);
        if (!stack.isEmpty() && stack.top() == s) stack.adopt(std::move(element.state));
    }

    Model model;
    Variable* y;
    Process* p;
    Edge* loop;
    AddCountingPassedList passed;
    DFSStack stack{&passed};
    PairSink sink;
};

TEST(LivenessDFSStack, AStateRepeatingTheTopClosesACycleWithoutBeingPushed)
{
    SelfLoop f;
    // The same zone again: the path from the top repeats from the state.
    f.push(f.state({le(1, 0, 10)}, 0));
    SymbolicState* again = f.state({le(1, 0, 10)}, 1);
    f.push(again);
    ASSERT_EQ(f.sink.pairs.size(), 1u);
    EXPECT_EQ(f.sink.pairs[0], std::make_pair(0, 1));
    EXPECT_EQ(f.stack.depth(), 1u);
    EXPECT_TRUE(f.model.inPool(again)) << "it went back with its element";
}

TEST(LivenessDFSStack, ADisjointZoneOfTheSameDiscretePartIsPushed)
{
    SelfLoop f;
    f.push(f.state({le(1, 0, 2)}, 0));
    SymbolicState* later = f.state({ge(1, 5), le(1, 0, 10)}, 1);
    f.push(later);
    EXPECT_TRUE(f.sink.pairs.empty());
    EXPECT_EQ(f.stack.top(), later);
}

TEST(LivenessDFSStack, ValuationsThatLeaveTheZoneOnEveryPassCloseNoCycle)
{
    SelfLoop f;
    // x - y >= 1 then x - y >= 2: overlapping, but x gains a unit per pass
    // against x <= 10, so the fixpoint empties.
    const dbm::clockcons_t upper = le(1, 0, 10);
    f.push(f.state({upper, le(2, 1, -1)}, 0));
    SymbolicState* next = f.state({upper, le(2, 1, -2)}, 1);
    f.push(next);
    EXPECT_TRUE(f.sink.pairs.empty());
    EXPECT_EQ(f.stack.top(), next);
}

TEST(LivenessDFSStack, PopRecordsPassedStatesAndClearDoesNot)
{
    SelfLoop f;
    f.push(f.state({le(1, 0, 2)}, 0));
    f.push(f.state({ge(1, 5), le(1, 0, 10)}, 1));
    f.push(f.state({ge(1, 3), le(1, 0, 4)}, 2));
    f.stack.pop();
    EXPECT_EQ(f.passed.added, 1);
    f.stack.clear();
    EXPECT_EQ(f.passed.added, 1);
    EXPECT_TRUE(f.stack.isEmpty());
    EXPECT_THROW(f.stack.top(), Bug);
    EXPECT_THROW(f.stack.pop(), Bug);
}

// A search that fails while a pushed state is still in its element (an
// evaluation error among its transitions, say) leaves an entry that owns
// nothing: the state goes back once, with the element, and the stack is
// cleared without touching it.
TEST(LivenessDFSStack, AnEntryThatNeverTookItsStateIsClearedWithoutIt)
{
    SelfLoop f;
    f.push(f.state({le(1, 0, 2)}, 0));
    SymbolicState* pushed = f.state({ge(1, 5), le(1, 0, 10)}, 1);
    {
        Successor element{base::pooled(pushed), step({f.loop}), {}};
        f.stack.put(&element);
        ASSERT_EQ(f.stack.top(), pushed);
        EXPECT_THROW(f.stack.adopt(base::pooled(f.model.initial())), Bug)
            << "only the top's own state";
        EXPECT_THROW(f.stack.pop(), Bug) << "nothing to record as passed";
    }
    EXPECT_TRUE(f.model.inPool(pushed));
    f.stack.clear();
    EXPECT_TRUE(f.stack.isEmpty());
    EXPECT_EQ(f.passed.added, 0);
    const auto& pool = f.model.system->freeStates;
    EXPECT_EQ(std::count(pool.begin(), pool.end(), pushed), 1) << "released once";
}

// ---- Delay restriction and detectors ------------------------------------------------------

struct DelayCase {
    const char* name;
    bool convex;
    ExpressionRef (*predicate)();
    bool passes;
    std::vector<dbm::clockcons_t> zone;
};

class LivenessDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(LivenessDelay, RestrictsTheDelayedZoneToWhereThePredicateKeepsHolding)
{
    const DelayCase& c = GetParam();
    OneClock m;
    ExpressionRef p = c.predicate();
    ASSERT_EQ(p->convex, c.convex);
    std::unique_ptr<pipeline::Filter<Successor, Successor>> filter;
    if (c.convex) {
        filter.reset(new ConvexDelayFilter());
    } else {
        filter.reset(new RestrictedDelayFilter());
    }
    filter->setProperty(pipeline::keys::EXPRESSION(p.get()));
    RecordingSink sink(true);
    filter->setSink(&sink);
    SymbolicState* s = m.model.initial(); // x = 0
    Successor element{base::pooled(s), nullptr, {}};
    EXPECT_EQ(filter->put(&element), c.passes);
    if (!c.passes) {
        EXPECT_EQ(element.state.get(), s) << "dropped, it stays in its element";
        EXPECT_TRUE(sink.elements.empty());
        return;
    }
    ASSERT_EQ(sink.elements.size(), 1u);
    dbm::fed_t want(m.dim());
    want.setInit();
    for (const dbm::clockcons_t& k : c.zone) want.constrain(k.i, k.j, k.value);
    EXPECT_EQ(sink.elements[0].federation.relation(want), dbm::EQUAL);
}

ExpressionRef atMost5() { return clockBound(1, 0, 5); }
ExpressionRef atMost2OrAtLeast4()
{
    return ExpressionRef(new OrExpr(clockBound(1, 0, 2), clockAtLeast(1, 4)));
}
ExpressionRef atLeast1() { return clockAtLeast(1, 1); }
ExpressionRef atLeast1OrAtLeast4()
{
    return ExpressionRef(new OrExpr(clockAtLeast(1, 1), clockAtLeast(1, 4)));
}

INSTANTIATE_TEST_SUITE_P(
    Liveness, LivenessDelay,
    ::testing::Values(DelayCase{"ConvexBound", true, atMost5, true, {le(1, 0, 5)}},
                      DelayCase{"ConvexFalse", true, atLeast1, false, {}},
                      DelayCase{"RestrictedGap", false, atMost2OrAtLeast4, true, {le(1, 0, 2)}},
                      DelayCase{"RestrictedFalse", false, atLeast1OrAtLeast4, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LivenessDelay, ACommittedStateIsNotDelayed)
{
    Model model;
    model.clock("x");
    model.process("P", {"c:A"});
    model.finish();
    ConvexDelayFilter filter;
    const ExpressionRef p = clockBound(1, 0, 5);
    filter.setProperty(pipeline::keys::EXPRESSION(p.get()));
    RecordingSink sink(true);
    filter.setSink(&sink);
    Successor element{base::pooled(model.initial()), nullptr, {}};
    EXPECT_TRUE(filter.put(&element));
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_TRUE(isZone(sink.elements[0].federation, {le(1, 0, 0)}));
}

// What the two detectors report for the state of A (no edges) delayed as
// the liveness search delays it under the predicate.
struct Reports {
    bool deadlock;
    bool unbounded;
};

Reports detect(OneClock& m, const ExpressionRef& p)
{
    DefaultFilterConfiguration registry;
    DeadlockDetector deadlock(&registry);
    UnboundednessDetector unbounded;
    PairSink deadlocks;
    PairSink unboundeds;
    deadlock.setSink(&deadlocks);
    unbounded.setSink(&unboundeds);
    for (pipeline::Connectable* c : {static_cast<pipeline::Connectable*>(&deadlock),
                                     static_cast<pipeline::Connectable*>(&unbounded)}) {
        c->setProperty(pipeline::keys::SYSTEM(m.model.system.get()));
        c->init();
    }
    ConvexDelayFilter delay;
    delay.setProperty(pipeline::keys::EXPRESSION(p.get()));
    RecordingSink delayed(true, true);
    delay.setSink(&delayed);
    SymbolicState* s = m.model.initial();
    s->stateId = 7;
    Successor element{base::pooled(s), nullptr, {}};
    EXPECT_TRUE(delay.put(&element));
    Successor out{std::move(delayed.held.at(0)), nullptr, {}};
    EXPECT_TRUE(deadlock.put(&out));
    EXPECT_TRUE(unbounded.put(&out));
    for (const PairSink* sink : {&deadlocks, &unboundeds}) {
        for (const std::pair<int, int>& pair : sink->pairs) EXPECT_EQ(pair, std::make_pair(7, 7));
    }
    deadlock.cleanup();
    return {!deadlocks.pairs.empty(), !unboundeds.pairs.empty()};
}

TEST(LivenessDetectors, AnInvariantStopsTimeSoOnlyTheDeadlockIsReported)
{
    OneClock bounded(true);
    const Reports withInvariant = detect(bounded, constant(1));
    EXPECT_TRUE(withInvariant.deadlock);
    EXPECT_FALSE(withInvariant.unbounded);

    OneClock free;
    const Reports without = detect(free, constant(1));
    EXPECT_TRUE(without.deadlock);
    EXPECT_TRUE(without.unbounded);
}

TEST(LivenessDetectors, ADeadlockIsReportedExactlyWhereTheEdgesLeaveSomeOfTheDelayedZone)
{
    // The state of A at x = 0, delayed: x >= 0, or 0 <= x <= 3 under the
    // invariant. One edge enabled from all of it, at once or after waiting,
    // settles the question alone; the others each leave some of it.
    const auto exactly = [](int32_t v) { return conjoin(clockAtLeast(1, v), clockBound(1, 0, v)); };
    struct Case {
        const char* name;
        bool invariant;
        std::vector<ExpressionRef> guards;
        bool deadlocked;
    };
    const Case cases[] = {
        {"unguarded", false, {ExpressionRef()}, false},
        {"enabled after waiting", false, {clockAtLeast(1, 2)}, false},
        {"guard as wide as the invariant", true, {clockBound(1, 0, 3)}, false},
        {"guard narrower than the invariant", true, {clockBound(1, 0, 1)}, true},
        {"guard closing before time runs out", false, {clockBound(1, 0, 1)}, true},
        {"a second guard reached by waiting", true, {clockBound(1, 0, 1), exactly(3)}, false},
        {"two guards leaving a gap", true, {clockBound(1, 0, 1), exactly(2)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClock m(c.invariant, c.guards);
        EXPECT_EQ(detect(m, constant(1)).deadlock, c.deadlocked);
    }
}

TEST(LivenessDetectors, ADeadlockReachedOnlyAfterThePredicateFailsIsNotReported)
{
    OneClock m; // A has no invariant and no edge: time leads out of x <= 5.
    const Reports r = detect(m, clockBound(1, 0, 5));
    EXPECT_FALSE(r.deadlock);
    EXPECT_FALSE(r.unbounded);
}

TEST(LivenessDetectors, AnUpperBoundExtrapolatedAwayButKeptByTheInvariantIsNoUnboundedDelay)
{
    OneClock m(true); // A: x <= 3
    UnboundednessDetector unbounded;
    PairSink reports;
    unbounded.setSink(&reports);
    unbounded.setProperty(pipeline::keys::SYSTEM(m.model.system.get()));
    SymbolicState* s = m.state({zoneOf(m.dim(), {})}, 4); // x >= 0, as extrapolated
    Successor element{base::pooled(s), nullptr, {}};
    EXPECT_TRUE(unbounded.put(&element));
    EXPECT_TRUE(reports.pairs.empty());
    EXPECT_EQ(element.state.get(), s);
    EXPECT_TRUE(s->federation.isUnbounded()) << "the state itself is left alone";
}

TEST(LivenessDetectors, ClippedEndsAreJudgedInsideTheInvariantsAndThePredicate)
{
    // The state of A with a zone as lower/upper extrapolation leaves it,
    // wider than the invariant x <= 3 or the predicate: judged as it stands,
    // and judged by its part inside both ("verifier:CLIP_ENDS").
    struct Case {
        const char* name;
        bool committed;
        bool invariant;
        ExpressionRef guard; // of the edge A -> B; none without
        ExpressionRef p;
        bool deadlock;  // as it stands
        bool unbounded; // as it stands
        bool clippedDeadlock;
        bool clippedUnbounded;
    };
    const ExpressionRef none;
    const Case cases[] = {
        // Committed, so no delay: beyond x <= 3 the guard x <= 3 fails.
        {"committed past its invariant", true, true, clockBound(1, 0, 3), constant(1), true, false,
         false, false},
        // Time runs for ever only past the bound of p.
        {"delay past the predicate's bound", false, false, none, clockBound(1, 0, 5), true, true,
         false, false},
        // What holds inside them still counts: a committed location without
        // edges, a location without invariant or edges inside p.
        {"committed without edges", true, true, none, constant(1), true, false, true, false},
        {"no way out of p", false, false, none, constant(1), true, true, true, true},
        // Past x <= 1 nothing is enabled, but inside p the edge is.
        {"deadlocked only past p", false, true, clockBound(1, 0, 1), clockBound(1, 0, 1), true,
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ExpressionRef> guards;
        if (c.guard) guards.push_back(c.guard);
        OneClock m(c.invariant, guards, c.committed);
        for (const bool clip : {false, true}) {
            DefaultFilterConfiguration registry;
            DeadlockDetector deadlock(&registry);
            UnboundednessDetector unbounded;
            PairSink deadlocks;
            PairSink unboundeds;
            deadlock.setSink(&deadlocks);
            unbounded.setSink(&unboundeds);
            for (pipeline::Connectable* d : {static_cast<pipeline::Connectable*>(&deadlock),
                                             static_cast<pipeline::Connectable*>(&unbounded)}) {
                d->setProperty(pipeline::keys::SYSTEM(m.model.system.get()));
                d->setProperty(pipeline::keys::EXPRESSION(c.p.get()));
                d->setProperty(pipeline::keys::CLIP_ENDS(clip));
                d->init();
            }
            SymbolicState* s = m.state({zoneOf(m.dim(), {})}, 4); // x >= 0
            Successor element{base::pooled(s), nullptr, {}};
            EXPECT_TRUE(deadlock.put(&element));
            EXPECT_TRUE(unbounded.put(&element));
            EXPECT_EQ(!deadlocks.pairs.empty(), clip ? c.clippedDeadlock : c.deadlock) << clip;
            EXPECT_EQ(!unboundeds.pairs.empty(), clip ? c.clippedUnbounded : c.unbounded) << clip;
            EXPECT_EQ(element.state.get(), s);
            EXPECT_TRUE(isZone(s->federation, {})) << "the state itself is left alone";
            deadlock.cleanup();
        }
    }
}

} // namespace
