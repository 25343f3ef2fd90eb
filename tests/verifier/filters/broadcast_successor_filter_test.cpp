#include "verifier/filters/broadcast_successor_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/keys.h"
#include "../core/successor_fixture.h"

using namespace fixture;

namespace {

// Records the condition of every element too.
class ConditionRecordingSink : public RecordingSink {
public:
    ConditionRecordingSink() : RecordingSink(true) {}
    bool put(Successor* successor) override
    {
        if (successor != nullptr) conditions.push_back(successor->condition);
        return RecordingSink::put(successor);
    }
    std::vector<ExpressionRef> conditions;
};

dbm::clockcons_t above(uint32_t clock, int32_t bound) // x > bound
{
    return dbm::clockcons_t{0, clock, dbm::makeBound(-bound, dbm::STRICT)};
}
dbm::clockcons_t below(uint32_t clock, int32_t bound) // x < bound
{
    return dbm::clockcons_t{clock, 0, dbm::makeBound(bound, dbm::STRICT)};
}
dbm::clockcons_t atLeast(uint32_t clock, int32_t bound) // x >= bound
{
    return dbm::clockcons_t{0, clock, dbm::makeBound(-bound, dbm::WEAK)};
}

class BroadcastFilterTest : public ::testing::Test {
protected:
    BroadcastFilterTest()
    {
        model.clock("x");
        c = model.channel("c", true);
    }

    void start()
    {
        filter.setProperty(pipeline::keys::SYSTEM, model.system.get());
        filter.setSink(&sink);
    }

    // Puts the transition with a fresh initial state, zone x >= 0.
    bool announce(std::vector<const Edge*> edges, ExpressionRef condition = {})
    {
        SymbolicState* state = model.initial();
        state->federation.up();
        states.push_back(state);
        edges.push_back(nullptr);
        Successor successor{base::pooled(state), edges.data(), std::move(condition)};
        return filter.put(&successor);
    }

    // Whether the condition holds nowhere on the zone x <= at and somewhere
    // on x > at.
    bool negatesGuardAt(const ExpressionRef& condition, int32_t at)
    {
        SymbolicState* probe = model.initial();
        probe->federation.up();
        probe->federation.constrain(1, 0, dbm::makeBound(at, dbm::WEAK));
        const bool holdsBelow = condition->evaluate(probe) != 0;
        probe->federation.setInit();
        probe->federation.constrain(0, 1, dbm::makeBound(-at, dbm::STRICT));
        const bool holdsAbove = condition->evaluate(probe) != 0;
        probe->release();
        return !holdsBelow && holdsAbove;
    }

    Model model;
    int32_t c = 0;
    SuccessorFilterBroadcast filter;
    ConditionRecordingSink sink;
    std::vector<SymbolicState*> states;
};

TEST_F(BroadcastFilterTest, AReceiverGuardHoldingOnPartOfTheZoneGivesTwoSuccessorsAtTheFlush)
{
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* receive = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5)); // x <= 5
    model.finish();
    start();

    EXPECT_TRUE(announce({send, receive}));
    EXPECT_TRUE(sink.elements.empty()) << "broadcasts wait for the end of the batch";
    EXPECT_FALSE(filter.put(nullptr));

    ASSERT_EQ(sink.elements.size(), 2u);
    const Seen& alone = sink.elements[0];
    EXPECT_EQ(alone.edges, std::vector<const Edge*>{send});
    EXPECT_TRUE(isZone(alone.federation, {above(1, 5)}));
    EXPECT_EQ(alone.locations, (std::vector<const Location*>{p->locations[1], q->locations[0]}));
    ASSERT_TRUE(sink.conditions[0]);
    EXPECT_TRUE(negatesGuardAt(sink.conditions[0], 5));

    const Seen& both = sink.elements[1];
    EXPECT_EQ(both.edges, (std::vector<const Edge*>{send, receive}));
    EXPECT_TRUE(isZone(both.federation, {le(1, 0, 5)}));
    EXPECT_EQ(both.locations, (std::vector<const Location*>{p->locations[1], q->locations[1]}));
    EXPECT_FALSE(sink.conditions[1]);
    EXPECT_EQ(both.state, states[0]) << "the last helper takes the source state itself";
    EXPECT_TRUE(transitionEquals(alone.transition, TransitionTable::intern(alone.transition)));
    EXPECT_EQ(alone.transition, TransitionTable::intern(alone.transition)) << "interned";
}

// A committed state lets a broadcast through for its committed receiver;
// where that receiver's guard fails the sender would go alone, which the
// state does not allow unless the sender is committed itself.
TEST(BroadcastCommittedRule, WhereACommittedReceiverDoesNotReceiveOnlyACommittedSenderSends)
{
    for (const bool senderCommitted : {false, true}) {
        SCOPED_TRACE(senderCommitted ? "committed sender" : "sender not committed");
        Model committed;
        committed.clock("x");
        const int32_t channel = committed.channel("c", true);
        Process* p = committed.process("P", {senderCommitted ? "c:A" : "A", "B"});
        Process* q = committed.process("Q", {"c:A", "B"});
        Edge* send = committed.edge(p, 0, 1, channel);
        Edge* receive = committed.edge(q, 0, 1, -channel, {}, clockBound(1, 0, 5)); // x <= 5
        committed.finish();
        SuccessorFilterBroadcast broadcast;
        ConditionRecordingSink seen;
        broadcast.setProperty(pipeline::keys::SYSTEM, committed.system.get());
        broadcast.setSink(&seen);

        SymbolicState* state = committed.initial();
        state->federation.up();
        const Edge* edges[] = {send, receive, nullptr};
        Successor successor{base::pooled(state), edges, {}};
        EXPECT_TRUE(broadcast.put(&successor));
        EXPECT_FALSE(broadcast.put(nullptr));

        std::vector<std::vector<const Edge*>> sent;
        for (const Seen& element : seen.elements) sent.push_back(element.edges);
        std::vector<std::vector<const Edge*>> expected;
        if (senderCommitted) expected.push_back({send});
        expected.push_back({send, receive});
        EXPECT_EQ(sent, expected);
        EXPECT_TRUE(isZone(seen.elements.back().federation, {le(1, 0, 5)}));
    }
}

TEST_F(BroadcastFilterTest, ReceiversEnabledOnTheWholeZoneGiveOneSuccessorWithoutCondition)
{
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Process* r = model.process("R", {"A", "B"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* clockGuarded = model.edge(q, 0, 1, -c, {}, clockBound(0, 1, 0)); // x >= 0
    Edge* unguarded = model.edge(r, 0, 1, -c);
    model.finish();
    start();

    announce({send, clockGuarded, unguarded});
    filter.put(nullptr);
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_EQ(sink.elements[0].edges, (std::vector<const Edge*>{send, clockGuarded, unguarded}));
    EXPECT_TRUE(isZone(sink.elements[0].federation, {}));
    EXPECT_FALSE(sink.conditions[0]);
}

TEST_F(BroadcastFilterTest, TwoSplittingReceiversGiveTheHelpersInTheirFixedOrder)
{
    model.clock("y");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Process* r = model.process("R", {"A", "B"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* r1 = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5));  // x <= 5
    Edge* r2 = model.edge(r, 0, 1, -c, {}, clockBound(0, 2, -3)); // y >= 3
    model.finish();
    start();

    // x and y independent, so each guard splits every part.
    SymbolicState* state = model.initial();
    state->federation.setInit();
    const Edge* edges[] = {send, r1, r2, nullptr};
    Successor successor{base::pooled(state), edges, {}};
    filter.put(&successor);
    filter.put(nullptr);
    ASSERT_EQ(sink.elements.size(), 4u);
    EXPECT_EQ(sink.elements[0].edges, (std::vector<const Edge*>{send}));
    EXPECT_EQ(sink.elements[1].edges, (std::vector<const Edge*>{send, r2}));
    EXPECT_EQ(sink.elements[2].edges, (std::vector<const Edge*>{send, r1}));
    EXPECT_EQ(sink.elements[3].edges, (std::vector<const Edge*>{send, r1, r2}));
    EXPECT_TRUE(isZone(sink.elements[0].federation, {above(1, 5), below(2, 3)}));
    EXPECT_TRUE(isZone(sink.elements[1].federation, {above(1, 5), atLeast(2, 3)}));
    EXPECT_TRUE(isZone(sink.elements[2].federation, {le(1, 0, 5), below(2, 3)}));
    EXPECT_TRUE(isZone(sink.elements[3].federation, {le(1, 0, 5), atLeast(2, 3)}));
    // The part without either receiver carries both negated guards.
    ASSERT_TRUE(sink.conditions[0]);
    EXPECT_FALSE(sink.conditions[3]);
}

TEST_F(BroadcastFilterTest, AnAbsentProcessOnlyWhereNoneOfItsReceivingEdgesCanFire)
{
    Process* p = model.process("P", {"A", "B"});
    Process* a = model.process("A", {"A", "B", "C"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* a0 = model.edge(a, 0, 1, -c, {}, clockBound(1, 0, 2));  // x <= 2
    Edge* a1 = model.edge(a, 0, 2, -c, {}, clockBound(0, 1, -4)); // x >= 4
    model.finish();
    start();

    announce({send, a0});
    announce({send, a1});
    filter.put(nullptr);

    std::vector<std::vector<const Edge*>> edges;
    for (const Seen& s : sink.elements) edges.push_back(s.edges);
    ASSERT_EQ(edges, (std::vector<std::vector<const Edge*>>{{send, a0}, {send}, {send, a1}}));
    EXPECT_TRUE(isZone(sink.elements[0].federation, {le(1, 0, 2)}));
    EXPECT_TRUE(isZone(sink.elements[1].federation, {above(1, 2), below(1, 4)}));
    EXPECT_TRUE(isZone(sink.elements[2].federation, {atLeast(1, 4)}));
}

// Each sender may fire alone where the receiver's guard fails, whatever
// the other sender could do there.
TEST_F(BroadcastFilterTest, BroadcastsOfDifferentSendersDoNotCutEachOther)
{
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Process* r = model.process("R", {"A", "B"});
    Edge* sendP = model.edge(p, 0, 1, c);
    Edge* sendQ = model.edge(q, 0, 1, c);
    Edge* receive = model.edge(r, 0, 1, -c, {}, clockBound(0, 1, -5, true)); // x > 5
    model.finish();
    start();

    announce({sendP, receive});
    announce({sendQ, receive});
    filter.put(nullptr);
    std::vector<std::vector<const Edge*>> edges;
    for (const Seen& s : sink.elements) edges.push_back(s.edges);
    ASSERT_EQ(edges, (std::vector<std::vector<const Edge*>>{
                         {sendP}, {sendP, receive}, {sendQ}, {sendQ, receive}}));
    EXPECT_TRUE(isZone(sink.elements[0].federation, {le(1, 0, 5)}));
    EXPECT_TRUE(isZone(sink.elements[2].federation, {le(1, 0, 5)}));
}

TEST_F(BroadcastFilterTest, HandshakesAndInternalStepsPassAtOnce)
{
    const int32_t h = model.channel("h");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* receive = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5));
    Edge* handshakeSend = model.edge(p, 0, 2, h);
    Edge* handshakeReceive = model.edge(q, 0, 2, -h);
    Edge* internal = model.edge(p, 0, 2);
    model.finish();
    start();

    EXPECT_TRUE(announce({send, receive}));
    EXPECT_TRUE(announce({handshakeSend, handshakeReceive}));
    EXPECT_TRUE(announce({internal}));
    ASSERT_EQ(sink.elements.size(), 2u);
    EXPECT_EQ(sink.elements[0].edges, (std::vector<const Edge*>{handshakeSend, handshakeReceive}));
    EXPECT_EQ(sink.elements[1].edges, std::vector<const Edge*>{internal});
    filter.put(nullptr);
    EXPECT_EQ(sink.elements.size(), 4u);
}

TEST_F(BroadcastFilterTest, EndsOfBatchWithNothingRecordedForwardNothing)
{
    Process* p = model.process("P", {"A", "B"});
    model.edge(p, 0, 1);
    model.finish();
    start();

    EXPECT_FALSE(filter.put(nullptr));
    // The transition filter's end-of-state element also flushes; its state
    // stays in the element.
    SymbolicState* state = model.initial();
    Successor end{base::pooled(state), EMPTY_TRANSITION, {}};
    EXPECT_FALSE(filter.put(&end));
    EXPECT_TRUE(sink.elements.empty());
    EXPECT_EQ(end.state.get(), state);
}

TEST_F(BroadcastFilterTest, AFailingSenderGuardOrConditionDropsTheBroadcast)
{
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* guardedSend = model.edge(p, 0, 1, c, {}, clockBound(1, 0, -1)); // x <= -1
    Edge* send = model.edge(p, 0, 1, c);
    Edge* receive = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5));
    model.finish();
    start();

    EXPECT_FALSE(announce({guardedSend, receive}));
    EXPECT_TRUE(model.inPool(states.back()));
    EXPECT_FALSE(announce({send, receive}, constant(0)));
    EXPECT_TRUE(model.inPool(states.back()));
    // A condition is evaluated on the zone: only x > 7 is left.
    EXPECT_TRUE(announce({send, receive}, clockBound(0, 1, -7, true)));
    filter.put(nullptr);
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_EQ(sink.elements[0].edges, std::vector<const Edge*>{send});
    EXPECT_TRUE(isZone(sink.elements[0].federation, {above(1, 7)}));
}

// Live dynamic instances (concrete simulation) add participants beyond the
// static processes the helpers were sized for.
TEST_F(BroadcastFilterTest, HelpersGrowForParticipantsBeyondTheStaticProcesses)
{
    Process* p = model.process("P", {"A", "B"});
    std::vector<const Edge*> edges{model.edge(p, 0, 1, c)};
    std::vector<Process*> dynamic;
    for (int i = 0; i < 5; ++i) {
        Process* d = model.process("D" + std::to_string(i), {"A", "B"}, true);
        dynamic.push_back(d);
        edges.push_back(
            model.edge(d, 0, 1, -c, {}, i == 0 ? clockBound(1, 0, 5) : ExpressionRef()));
    }
    model.finish();
    start();

    SymbolicState* state = model.initial();
    for (size_t i = 0; i < dynamic.size(); ++i)
        state->setLocation(static_cast<uint32_t>(1 + i), dynamic[i]->locations[0]);
    state->federation.up();
    edges.push_back(nullptr);
    Successor successor{base::pooled(state), edges.data(), {}};
    EXPECT_TRUE(filter.put(&successor));
    filter.put(nullptr);
    ASSERT_EQ(sink.elements.size(), 2u);
    EXPECT_EQ(sink.elements[0].edges.size(), 5u); // all but the guarded one
    EXPECT_EQ(sink.elements[1].edges.size(), 6u);
}

// An update that fails while the batch is emitted: the error passes, and
// every source state still held goes back to the pool.
TEST_F(BroadcastFilterTest, AFailureDuringTheFlushReleasesEveryStateStillHeld)
{
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B", "C"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* failing = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5), ExpressionRef(new Failing()));
    Edge* receive = model.edge(q, 0, 2, -c, {}, clockBound(0, 1, -7));
    model.finish();
    start();

    announce({send, failing});
    announce({send, receive});
    EXPECT_THROW(filter.put(nullptr), CannotEvaluateExpression);
    for (SymbolicState* s : states) EXPECT_TRUE(model.inPool(s));
    // Nothing of the failed batch is left for the next one.
    EXPECT_FALSE(filter.put(nullptr));
}

} // namespace
