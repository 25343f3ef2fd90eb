/*
 * Runs SpecialLivenessTransitionFilter on small hand-built models and compares what it passes on
 * with the expected edges. The shared helper puts the delayed initial state through a filter into
 * a recording sink, checks each recorded element against the source state, and returns the edge
 * lists without the closing end-of-state element. A test therefore builds its model and finishes
 * it, sets channel priorities if it needs them, and only then runs the filter. Two cases drive the
 * filter directly, to see who holds the state when the sink declines it or an error is thrown.
 */
#include "verifier/liveness/liveness_transition_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "verifier/checker/default_filter_configuration.h"

using namespace fixture;

namespace {

using Transitions = std::vector<std::vector<const Edge*>>;

class LivenessTransitionTest : public ::testing::Test {
protected:
    LivenessTransitionTest()
    {
        // The first clock gets index 1, so clockBound(1, 0, 5) in the tests reads x <= 5.
        model.clock("x");
        // With this set, the state does not return to the pool during put, so run can still read
        // it afterwards and must release it itself.
        sink.givingBack = true;
    }

    // Announces the transitions of the initial state, delayed; every
    // element must carry that state, unchanged, and the end-of-state
    // element, last, hands it back.
    Transitions run(bool priorities, bool broadcast)
    {
        SpecialLivenessTransitionFilter f(&registry, priorities, broadcast);
        f.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        f.setSink(&sink);
        f.init();
        SymbolicState* source = model.initial();
        source->federation.up();
        // A copy taken before put, because the source's own federation could not reveal a change
        // made to itself.
        const dbm::fed_t zone = source->federation;
        f.put(source);
        f.cleanup();
        Transitions out;
        for (size_t k = 0; k < sink.elements.size(); ++k) {
            const Seen& s = sink.elements[k];
            EXPECT_EQ(s.state, source);
            EXPECT_TRUE(s.federation.relation(zone) == dbm::EQUAL);
            if (k + 1 == sink.elements.size()) {
                EXPECT_TRUE(isEmptyTransition(s.transition)) << "the end-of-state element is last";
                continue;
            }
            // Interning an entry of the table yields the same pointer, so equality shows that the
            // announced transition is the table's own and not a temporary.
            EXPECT_EQ(s.transition, TransitionTable::intern(s.transition));
            out.push_back(s.edges);
        }
        EXPECT_TRUE(source->federation.relation(zone) == dbm::EQUAL);
        EXPECT_FALSE(model.inPool(source)) << "the sink took the state back";
        source->release();
        return out;
    }

    // Call after model.finish() and before run. A failed assertion here leaves only this helper,
    // with hasPriorities not set by it.
    void order(int32_t higher, int32_t lower)
    {
        model.system->addPriorityRelation({higher}, {lower});
        std::string message;
        ASSERT_TRUE(model.system->checkPriorityConsistency(message)) << message;
        model.system->hasPriorities = true;
    }

    Model model;
    DefaultFilterConfiguration registry;
    RecordingSink sink{false};
};

TEST_F(LivenessTransitionTest, ABroadcastSplitByItsReceiverLeavesAsTwoElementsWithTheSource)
{
    const int32_t c = model.channel("c", true);
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* receive = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5));
    model.finish();
    // The delayed zone has no upper bound on x: up to 5 the receiver must join, beyond 5 the
    // sender goes alone. Both elements still carry the whole zone, not their part of it.
    EXPECT_EQ(run(false, true), (Transitions{{send}, {send, receive}}));
}

TEST_F(LivenessTransitionTest, PrioritiesLeaveOnlyTransitionsThatCanFireSomewhere)
{
    const int32_t a = model.channel("a");
    const int32_t b = model.channel("b");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    model.edge(p, 0, 1, a);
    Edge* sendB = model.edge(p, 0, 2, b); // enabled everywhere: a never fires
    model.edge(q, 0, 1, -a);
    Edge* receiveB = model.edge(q, 0, 2, -b);
    model.finish();
    // Both handshakes are unguarded, so wherever a is enabled the higher b is too, and nothing of
    // a remains.
    order(b, a);
    EXPECT_EQ(run(true, false), (Transitions{{sendB, receiveB}}));
}

// h (x <= 2) above the broadcast c, whose receiver holds on x <= 5: the
// broadcast may fire only from x > 2, where the receiver splits it.
TEST_F(LivenessTransitionTest, PrioritiesAndBroadcastTogetherFlushOnThePriorityFiltersEndOfBatch)
{
    const int32_t c = model.channel("c", true);
    const int32_t h = model.channel("h");
    Process* p = model.process("P", {"A", "B", "C"});
    Process* q = model.process("Q", {"A", "B", "C"});
    Edge* send = model.edge(p, 0, 1, c);
    Edge* handshake = model.edge(p, 0, 2, h, {}, clockBound(1, 0, 2));
    Edge* receive = model.edge(q, 0, 1, -c, {}, clockBound(1, 0, 5));
    Edge* accept = model.edge(q, 0, 2, -h);
    model.finish();
    order(h, c);
    // The handshake covers x <= 2, which leaves x > 2 to the broadcast: with the receiver for 2 <
    // x <= 5, without it for x > 5.
    const Transitions got = run(true, true);
    // Handshakes leave at once, the broadcast at the end of the batch.
    EXPECT_EQ(got, (Transitions{{handshake, accept}, {send}, {send, receive}}));
}

TEST_F(LivenessTransitionTest, AStateWithoutSurvivingTransitionsAnnouncesNothing)
{
    const int32_t c = model.channel("c", true);
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    model.edge(p, 0, 1, c, {}, clockBound(1, 0, -1)); // x <= -1: never
    model.edge(q, 0, 1, -c);
    model.finish();
    for (bool priorities : {false, true}) {
        // The sink keeps its elements between runs, and run reads them from the first.
        sink.elements.clear();
        EXPECT_EQ(run(priorities, true), Transitions{});
    }
    // A state without any transition at all.
    Model empty;
    empty.process("P", {"A"});
    empty.finish();
    SpecialLivenessTransitionFilter f(&registry, true, true);
    f.setProperty(pipeline::keys::SYSTEM(empty.system.get()));
    f.setSink(&sink);
    f.init();
    sink.elements.clear();
    // Now the sink leaves the state alone, so the filter itself has to return it to the pool.
    sink.givingBack = false;
    SymbolicState* source = empty.initial();
    f.put(source);
    ASSERT_EQ(sink.elements.size(), 1u) << "only the end-of-state element";
    EXPECT_TRUE(isEmptyTransition(sink.elements[0].transition));
    EXPECT_TRUE(empty.inPool(source)) << "nobody took the state";
}

// The transition filter refuses a state whose broadcast has more
// combinations than 64 bits count; neither the state nor the clone made for
// it may leak.
TEST_F(LivenessTransitionTest, AnErrorOfTheTransitionFilterReturnsTheStateAndItsClone)
{
    const int32_t c = model.channel("c", true);
    Process* p = model.process("P", {"A", "B"});
    model.edge(p, 0, 1, c);
    // Each receiver offers two enabled edges, which makes 2^65 combinations.
    for (int i = 0; i < 65; ++i) {
        Process* r = model.process("R" + std::to_string(i), {"A", "B", "C"});
        model.edge(r, 0, 1, -c);
        model.edge(r, 0, 2, -c);
    }
    model.finish();
    SpecialLivenessTransitionFilter f(&registry, false, true);
    f.setProperty(pipeline::keys::SYSTEM(model.system.get()));
    f.setSink(&sink);
    f.init();
    SymbolicState* source = model.initial();
    model.system->clearStatePool(); // so the clone is a new state
    EXPECT_THROW(f.put(source), SuccessorException);
    // The pool was emptied just before, so these two are exactly the source and its clone.
    EXPECT_EQ(model.system->freeStates.size(), 2u) << "the clone is back in the pool";
    EXPECT_TRUE(model.inPool(source));
    EXPECT_TRUE(sink.elements.empty());
}

TEST(LivenessTransitionFactories, EachFactoryChainsTheFiltersItNames)
{
    // Three factories; a registry without a transition filter is refused.
    DefaultFilterConfiguration registry;
    for (FilterFactory factory : {SpecialLivenessTransitionFilter::createWithPrioritiesAndBroadcast,
                                  SpecialLivenessTransitionFilter::createWithPriorities,
                                  SpecialLivenessTransitionFilter::createWithBroadcast}) {
        std::unique_ptr<pipeline::Connectable> element(factory(&registry));
        EXPECT_NE(dynamic_cast<SpecialLivenessTransitionFilter*>(element.get()), nullptr);
    }
    // Removed only after the loop, since the factories above need this entry; the refusal comes
    // from the factory call itself, before any init.
    registry.remove("transition-filter");
    EXPECT_THROW(SpecialLivenessTransitionFilter::createWithPriorities(&registry), Bug);
}

} // namespace
