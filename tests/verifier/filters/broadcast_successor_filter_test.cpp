/*
 * Checks how the broadcast filter turns announced transitions into successors. A test puts one
 * element per receiver combination; broadcasts are held as records until a null element or one
 * with the empty transition ends the batch, while other transitions go straight to the sink. At
 * the flush the zones are cut along the receivers' guards, and parts with the same channel and
 * sender are reduced against one another. The later half runs the filter and a subclass with a
 * plain pairwise reduction over the same seeded random models and demands identical output.
 */
#include "verifier/filters/broadcast_successor_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/edge.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"

using namespace fixture;

namespace {

// Records the condition of every element too.
class ConditionRecordingSink : public RecordingSink {
public:
    ConditionRecordingSink() : RecordingSink(true) {}
    // A null element adds no entry, so an index into conditions counts the successors and skips
    // ends of batch.
    bool put(Successor* successor) override
    {
        if (successor != nullptr) conditions.push_back(successor->condition);
        return RecordingSink::put(successor);
    }
    std::vector<ExpressionRef> conditions;
};

// Constraints are differences i - j against a bound, with index 0 as the constant zero clock.
// Above 5 becomes 0 - x < -5, hence the swapped indices and the negated bound.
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
        filter.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        filter.setSink(&sink);
    }

    // Puts the transition with a fresh initial state, zone x >= 0.
    bool announce(std::vector<const Edge*> edges, ExpressionRef condition = {})
    {
        SymbolicState* state = model.initial();
        state->federation.up();
        states.push_back(state);
        // The null pointer ends the edge list. The list dies when this call returns, so a
        // broadcast held until the flush cannot keep pointing into it.
        edges.push_back(nullptr);
        // base::pooled hands the state to the element; if the filter does not take it out, it goes
        // back to the pool when the element is destroyed at the end of this call.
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
        // evaluate gives nonzero if the condition holds somewhere on the probe's zone. For at = 5
        // and the condition x > 5 it gives zero on x <= 5 and nonzero on x > 5, so the result is
        // true.
        const bool holdsBelow = condition->evaluate(probe) != 0;
        // Evaluating can narrow the zone, and the first probe was bounded by x <= at anyway, so
        // the zone has to be reset before x > at is imposed.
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
    // A positive channel number sends, a negative one receives. The guard reads x - 0 <= 5, so the
    // zone x >= 0 falls into x > 5, where Q stays behind, and x <= 5, where it receives.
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
    // The part where Q stays behind carries the receiver's negated guard, x > 5, as its condition;
    // the part where Q receives carries none.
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
    // Both runs split into {send} on x > 5 and {send, receive} on x <= 5. The first part leaves
    // the committed Q out, so it survives only in the run where P starts in a committed location,
    // marked by the c: prefix.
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
        broadcast.setProperty(pipeline::keys::SYSTEM(committed.system.get()));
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
    // The guard x >= 0 holds on the entire zone, so its negated part is empty and yields no
    // successor.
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
    // setInit lets x and y take values independently. With up() from the initial state they would
    // advance together, x > 5 with y < 3 would be empty, and three parts would be left instead of
    // four.
    state->federation.setInit();
    const Edge* edges[] = {send, r1, r2, nullptr};
    Successor successor{base::pooled(state), edges, {}};
    filter.put(&successor);
    filter.put(nullptr);
    ASSERT_EQ(sink.elements.size(), 4u);
    // The order is that of a two-digit binary number with r1 as the high digit and r2 as the low
    // one: 00, 01, 10, 11.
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

    // The first record splits into {send} on x > 2 and {send, a0} on x <= 2, the second into
    // {send} on x < 4 and {send, a1} on x >= 4. Cut by the other record's receiving part, both
    // {send} parts shrink to 2 < x < 4.
    announce({send, a0});
    announce({send, a1});
    filter.put(nullptr);

    std::vector<std::vector<const Edge*>> edges;
    for (const Seen& s : sink.elements) edges.push_back(s.edges);
    // Of the two equal {send} parts the earlier one is dropped, so the survivor belongs to the
    // second record and comes between {send, a0} and {send, a1}.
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

    // Without the match on the sender, {sendP} on x <= 5 would be cut by {sendQ} on the same zone,
    // as Q's edge starts from a location that sendP does not involve, and nothing of it would be
    // left.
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
    // The broadcast was announced first, yet is still held. The flush below adds its parts for x >
    // 5 and x <= 5, which makes four.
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

    // A broadcast refused at the put answers false and is not recorded; its state is released with
    // the element inside announce, before any flush.
    EXPECT_FALSE(announce({guardedSend, receive}));
    EXPECT_TRUE(model.inPool(states.back()));
    EXPECT_FALSE(announce({send, receive}, constant(0)));
    EXPECT_TRUE(model.inPool(states.back()));
    // A condition is evaluated on the zone: only x > 7 is left.
    EXPECT_TRUE(announce({send, receive}, clockBound(0, 1, -7, true)));
    filter.put(nullptr);
    // On x > 7 the receiver's guard x <= 5 holds nowhere, so just the sender's part is left.
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_EQ(sink.elements[0].edges, std::vector<const Edge*>{send});
    EXPECT_TRUE(isZone(sink.elements[0].federation, {above(1, 7)}));
}

// Live dynamic instances (concrete simulation) add participants beyond the
// static processes the helpers were sized for.
TEST_F(BroadcastFilterTest, HelpersGrowForParticipantsBeyondTheStaticProcesses)
{
    Process* p = model.process("P", {"A", "B"});
    // P is the one static process; the five dynamic instances bring the transition to six edges.
    // Just D0 has a guard, x <= 5, so the zone splits in two: five edges on x > 5 and six on x <=
    // 5.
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

    // announce does not fit here, because the locations of the dynamic instances have to be set
    // before the put. P has slot 0, so instance i goes to slot 1 + i.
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
    // The update throws when {send, failing} is emitted. The first record's {send}, cut to 5 < x <
    // 7, is covered by the second record's {send} on x < 7 and dropped, so the failing part goes
    // out first and the second record is still unsent when the error strikes.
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

// ---- The indexed reduction against the pairwise one ----------------------------------------

// The reduction as first written: each part against every part of the other
// receiver combinations of its send. The indexed one must leave exactly
// what this leaves, zone members and their order included.
class PairwiseBroadcastFilter : public SuccessorFilterBroadcast {
protected:
    // True if b has an edge from a location that no edge of a leaves, that is, if a further
    // process takes part in b. {send} against {send, a1} gives true; {send, a0} against {send, a1}
    // gives false, as both edges of A leave the same location and are alternatives.
    static bool involvesOthers(const BroadcastHelper& a, const BroadcastHelper& b)
    {
        for (Transition edge = b.getEdges(); *edge != nullptr; ++edge) {
            bool inside = false;
            for (Transition mine = a.getEdges(); *mine != nullptr && !inside; ++mine)
                inside = (*mine)->source() == (*edge)->source();
            if (!inside) return true;
        }
        return false;
    }

    static bool sameSend(const Record& a, const Record& b)
    {
        return a.channel == b.channel && a.sender == b.sender;
    }

    // Works on the records in place, one part at a time: first cuts the part by combinations with
    // further processes, then drops it if an equal transition covers what is left. Later parts see
    // the earlier ones already cut or gone, so changing the loop order can change what comes out.
    void reduce() override
    {
        for (size_t i = 0; i < recordCount; ++i) {
            Record& mine = records[i];
            for (BroadcastHelperRef& helper : mine.helpers) {
                if (!helper) continue;
                BroadcastHelper& h = *helper;
                bool removed = false;
                for (size_t j = 0; j < recordCount && !removed; ++j) {
                    if (j == i || !sameSend(records[j], mine)) continue;
                    for (const BroadcastHelperRef& g : records[j].helpers) {
                        if (!g || !involvesOthers(h, *g)) continue;
                        h.zone.subtract(g->zone);
                        if (h.zone.isEmpty()) {
                            removed = true;
                            break;
                        }
                        // Subtraction can leave several members: x >= 0 minus 2 <= x <= 4 gives x
                        // < 2 and x > 4. They are merged right after the cut, since the comparison
                        // by members depends on how a part is divided.
                        if (h.zone.size() >= 2)
                            dbm::fedblock_t::coalesceMembers(h.zone.mutableBlock(),
                                                             h.zone.getDimension(), 0, 0);
                    }
                }
                for (size_t j = 0; j < recordCount && !removed; ++j) {
                    if (j == i || !sameSend(records[j], mine)) continue;
                    for (const BroadcastHelperRef& g : records[j].helpers)
                        removed = removed || (g && transitionEquals(h.getEdges(), g->getEdges()) &&
                                              h.zone.isIncludedIn(g->zone));
                }
                // Dropping the part at once keeps the last of several equal ones: of two {send}
                // parts on 2 < x < 4 the first finds the second and goes, and the second finds no
                // other and stays.
                if (removed) helper.reset();
            }
        }
    }
};

// The members of a federation in their order, each as its matrix.
std::vector<std::vector<dbm::bound_t>> membersOf(const dbm::fed_t& federation)
{
    // Keeps the representation, not just the set of points: the same points divided differently
    // give different lists. A matrix has dim * dim entries and dim counts the zero clock, so clock
    // x alone gives 4.
    std::vector<std::vector<dbm::bound_t>> members;
    const uint32_t dim = federation.getDimension();
    for (const dbm::zone_t& zone : federation)
        members.emplace_back(zone.getMatrix(), zone.getMatrix() + dim * dim);
    return members;
}

// Random sends on one or two broadcast channels: one or two senders, up to
// five receiving processes with up to three receiving edges each, guards on
// one clock or two (bounds, conjunctions, none), committed locations, and
// every receiver combination announced from one or two source zones.
class SendDraw {
public:
    // A seed fixes the draws within one build. The library's distributions and the order in which
    // arguments are evaluated may differ between toolchains, so the same number need not give the
    // same model elsewhere.
    explicit SendDraw(uint32_t seed) : rng(seed) {}

    struct Send {
        std::vector<std::vector<const Edge*>> transitions;
        std::vector<int> zones; // per transition, which source zone
    };

    void build(Model& model, std::vector<Send>& sends, std::vector<dbm::fed_t>& zones)
    {
        twoClocks = chance(50);
        model.clock("x");
        if (twoClocks) model.clock("y");
        const int32_t c = model.channel("c", true);
        const int32_t d = model.channel("d", true);
        std::vector<Process*> senders;
        const int senderCount = pick(1, 2);
        for (int s = 0; s < senderCount; ++s)
            senders.push_back(
                model.process("S" + std::to_string(s), {chance(20) ? "c:A" : "A", "B"}));
        std::vector<std::vector<Edge*>> receivers;
        std::vector<std::vector<Edge*>> dReceivers;
        const int receiverCount = pick(1, 5);
        for (int r = 0; r < receiverCount; ++r) {
            Process* p =
                model.process("R" + std::to_string(r), {chance(20) ? "c:A" : "A", "B", "C"});
            receivers.emplace_back();
            for (int e = pick(1, 3); e > 0; --e)
                receivers.back().push_back(model.edge(p, 0, pick(1, 2), -c, {}, guard()));
            // Some receivers also listen on d, sent by the first sender. That puts two channels
            // with shared processes into one batch, and their sends must not cut each other.
            if (chance(30)) dReceivers.push_back({model.edge(p, 0, 1, -d, {}, guard())});
        }
        std::vector<Edge*> sendEdges;
        for (Process* p : senders) sendEdges.push_back(model.edge(p, 0, 1, c, {}, senderGuard()));
        Edge* dSend = dReceivers.empty() ? nullptr : model.edge(senders[0], 0, 1, d);
        model.finish();

        zones.push_back(zone(model));
        if (chance(40)) zones.push_back(zone(model));
        for (Edge* sender : sendEdges) sends.push_back(combinations(sender, receivers, zones));
        if (dSend != nullptr) sends.push_back(combinations(dSend, dReceivers, zones));
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    uint32_t clock() { return twoClocks && chance(50) ? 2 : 1; }

    ExpressionRef bound()
    {
        const uint32_t k = clock();
        const int32_t v = pick(0, 4);
        // 3 - k is the other clock, 2 for k = 1 and 1 for k = 2, which gives a bound on a
        // difference such as x - y <= 1.
        if (twoClocks && chance(15)) return clockBound(k, 3 - k, pick(-2, 2), chance(50));
        // With v = 3 this gives x <= 3 or x >= 3, or their strict forms. A strict upper bound with
        // v = 0 holds nowhere, so edges that cannot fire occur too.
        return chance(50) ? clockBound(k, 0, v, chance(50)) : clockBound(0, k, -v, chance(50));
    }

    ExpressionRef guard()
    {
        const int kind = pick(1, 100);
        if (kind <= 15) return {};
        if (kind <= 30) return conjoin(bound(), bound());
        return bound();
    }

    ExpressionRef senderGuard() { return chance(20) ? bound() : ExpressionRef(); }

    dbm::fed_t zone(Model& model)
    {
        SymbolicState* state = model.initial();
        dbm::fed_t zone = state->federation;
        state->release();
        if (chance(50)) zone.setInit();
        zone.up();
        const uint32_t dim = zone.getDimension();
        for (int n = pick(0, 2); n > 0; --n) {
            const uint32_t k = static_cast<uint32_t>(pick(1, static_cast<int>(dim) - 1));
            if (chance(50))
                zone.constrain(k, 0, dbm::makeBound(pick(2, 6), dbm::WEAK));
            else
                zone.constrain(0, k, dbm::makeBound(-pick(0, 3), dbm::WEAK));
        }
        // Two bounds can contradict each other, such as x <= 2 and x >= 3; the zone is then reset,
        // so that a source zone is not empty.
        if (zone.isEmpty()) zone.setInit();
        return zone;
    }

    // Every pick of one edge per receiving process, the first the fastest
    // digit, from each source zone in turn.
    Send combinations(Edge* sender, const std::vector<std::vector<Edge*>>& receivers,
                      const std::vector<dbm::fed_t>& zones)
    {
        Send send;
        for (size_t z = 0; z < zones.size(); ++z) {
            std::vector<size_t> digit(receivers.size(), 0);
            // Counts like an odometer: a digit with an edge left ends the carry, one that
            // overflows returns to 0 and carries on to the next. Receivers with 2 and 3 edges give
            // 00, 10, 01, 11, 02, 12; when the last digit overflows, more stays false and the loop
            // ends.
            for (bool more = true; more;) {
                std::vector<const Edge*> edges{sender};
                for (size_t r = 0; r < receivers.size(); ++r)
                    edges.push_back(receivers[r][digit[r]]);
                send.transitions.push_back(edges);
                send.zones.push_back(static_cast<int>(z));
                more = false;
                for (size_t r = 0; r < receivers.size() && !more; ++r) {
                    if (++digit[r] < receivers[r].size())
                        more = true;
                    else
                        digit[r] = 0;
                }
            }
        }
        return send;
    }

    std::mt19937 rng;
    bool twoClocks = false;
};

// What a filter makes of the sends: per element its edges, whether it
// carries a condition, and its zone's members.
struct Emitted {
    std::vector<const Edge*> edges;
    bool conditioned;
    std::vector<std::vector<dbm::bound_t>> members;
    bool operator==(const Emitted&) const = default;
};

// Both filters are run on the same model, so edges can be compared by address. The sends go into
// one batch with a single flush, where the reduction sees them together.
template <class Filter>
std::vector<Emitted> emitted(Model& model, const std::vector<SendDraw::Send>& sends,
                             const std::vector<dbm::fed_t>& zones)
{
    Filter filter;
    ConditionRecordingSink sink;
    filter.setProperty(pipeline::keys::SYSTEM(model.system.get()));
    filter.setSink(&sink);
    for (const SendDraw::Send& send : sends) {
        for (size_t t = 0; t < send.transitions.size(); ++t) {
            SymbolicState* state = model.initial();
            state->federation = zones[static_cast<size_t>(send.zones[t])];
            std::vector<const Edge*> edges = send.transitions[t];
            edges.push_back(nullptr);
            Successor successor{base::pooled(state), edges.data(), {}};
            filter.put(&successor);
        }
    }
    filter.put(nullptr);
    std::vector<Emitted> out;
    for (size_t i = 0; i < sink.elements.size(); ++i) {
        const Seen& seen = sink.elements[i];
        if (seen.endOfBatch) continue;
        // Indexed by the successors kept so far rather than by i, because an end of batch has an
        // element but no condition.
        out.push_back({seen.edges, static_cast<bool>(sink.conditions[out.size()]),
                       membersOf(seen.federation)});
    }
    return out;
}

TEST(BroadcastReduction, TheIndexedReductionLeavesWhatThePairwiseOneLeaves)
{
    // Two empty outputs would also be equal, so the last check asks for more than one compared
    // element per seed on average.
    size_t parts = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Model model;
        std::vector<SendDraw::Send> sends;
        std::vector<dbm::fed_t> zones;
        SendDraw(seed).build(model, sends, zones);
        const std::vector<Emitted> indexed = emitted<SuccessorFilterBroadcast>(model, sends, zones);
        const std::vector<Emitted> pairwise = emitted<PairwiseBroadcastFilter>(model, sends, zones);
        ASSERT_EQ(indexed.size(), pairwise.size()) << "seed " << seed;
        for (size_t i = 0; i < indexed.size(); ++i)
            ASSERT_TRUE(indexed[i] == pairwise[i]) << "seed " << seed << ", element " << i;
        parts += indexed.size();
    }
    EXPECT_GT(parts, 400u) << "the draws make parts to compare";
}

} // namespace
