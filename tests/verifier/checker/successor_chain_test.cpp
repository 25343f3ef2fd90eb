// The successor chain as the engine assembles it: transition, copy,
// successor and delay filters created by name from the registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/filters/copy_filter.h"
#include "verifier/filters/delay_filter.h"
#include "verifier/filters/successor_filter.h"
#include "verifier/filters/transition_filter.h"

using namespace fixture;

namespace {

// Chain below asks the registry for four of these names, so when one creates the wrong element,
// this test shows it directly, before any state is put through a chain.
TEST(SuccessorRegistry, DefaultNamesCreateTheSuccessorElements)
{
    DefaultFilterConfiguration registry;
    // The argument kind only carries a type: callers pass a null pointer and decltype turns it
    // into the target of the dynamic_cast. The unique_ptr frees each created element when the call
    // returns.
    auto is = [&](const char* name, auto* kind) {
        std::unique_ptr<pipeline::Connectable> element(registry.create(name));
        return dynamic_cast<decltype(kind)>(element.get()) != nullptr;
    };
    EXPECT_TRUE(is("transition-filter", static_cast<TransitionFilter*>(nullptr)));
    EXPECT_TRUE(is("transition-filter-liveness", static_cast<TransitionFilter*>(nullptr)));
    EXPECT_TRUE(is("successor-filter", static_cast<SuccessorFilter*>(nullptr)));
    EXPECT_TRUE(is("successor-filter-liveness", static_cast<SuccessorFilter*>(nullptr)));
    // A dynamic_cast also succeeds on a subclass, so the positive check above cannot tell on its
    // own which successor filter the name gives.
    EXPECT_FALSE(is("successor-filter", static_cast<BlockingSuccessorFilter*>(nullptr)));
    EXPECT_TRUE(is("delay-filter", static_cast<DelayFilter*>(nullptr)));
    EXPECT_TRUE(is("copy-filter", static_cast<LazyCopyFilter*>(nullptr)));
    EXPECT_TRUE(is("query-filter", static_cast<QueryFilter*>(nullptr)));
    EXPECT_TRUE(is("canonize-filter", static_cast<CanonizeZoneFilter*>(nullptr)));
}

// transition -> copy -> successor -> delay -> sink, built by name.
class Chain {
public:
    // Links the elements from the last filter's point of view to the given sink, which the chain
    // does not own and which must outlive it. The registry is needed only while the elements are
    // created.
    Chain(System* system, pipeline::Sink<Successor>* sink)
    {
        DefaultFilterConfiguration registry;
        transition.reset(
            registry.require<pipeline::Filter<SymbolicState, Successor>>("transition-filter"));
        copy.reset(registry.require<pipeline::Filter<Successor, Successor>>("copy-filter"));
        successor.reset(
            registry.require<pipeline::Filter<Successor, Successor>>("successor-filter"));
        delay.reset(registry.require<pipeline::Filter<Successor, Successor>>("delay-filter"));
        transition->setSink(copy.get());
        copy->setSink(successor.get());
        successor->setSink(delay.get());
        delay->setSink(sink);
        // Two separate loops: every element has the system before the first init runs.
        for (pipeline::Connectable* c : members()) c->setProperty(pipeline::keys::SYSTEM(system));
        for (pipeline::Connectable* c : members()) c->init();
    }
    // Cleanup runs on all four while they still exist; the unique_ptrs destroy them only after
    // this body.
    ~Chain()
    {
        for (pipeline::Connectable* c : members()) c->cleanup();
    }

    // Reaches every element after init, so a test can change an option on a chain that is already
    // running.
    void setProperty(const pipeline::Property& property)
    {
        for (pipeline::Connectable* c : members()) c->setProperty(property);
    }
    // Hands the state over to the chain: the tests find it back in its pool afterwards, even when
    // put throws.
    bool put(SymbolicState* state) { return transition->put(state); }

private:
    std::vector<pipeline::Connectable*> members()
    {
        return {transition.get(), copy.get(), successor.get(), delay.get()};
    }

    std::unique_ptr<pipeline::Filter<SymbolicState, Successor>> transition;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> copy;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> successor;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> delay;
};

TEST(SuccessorChain, FischerInitialStateHasSixSuccessorsOneProcessTryingEach)
{
    Model model;
    Fischer fischer(model, 6);
    RecordingSink sink(true);
    Chain chain(model.system.get(), &sink);
    EXPECT_TRUE(chain.put(model.initial()));

    const std::vector<Seen> successors = sink.successors();
    ASSERT_EQ(successors.size(), 6u);
    EXPECT_EQ(sink.elements.size(), 6u) << "the successor filter keeps the end of batch";
    for (uint32_t i = 0; i < 6; ++i) {
        const Seen& seen = successors[i];
        const Process* moved = seen.edges[0]->process();
        EXPECT_EQ(moved->name, "Proc(" + std::to_string(i + 1) + ")");
        for (uint32_t p = 0; p < 6; ++p)
            EXPECT_EQ(seen.locations[p]->name, p == i ? "trying" : "idle") << moved->name;
        // Every clock advanced together from 0, the moved one bounded by 3.
        std::vector<dbm::clockcons_t> zone{le(i + 1, 0, 3)};
        // Two opposite bounds per neighbouring pair make all six clocks equal, so the one upper
        // bound carries over to the rest. For i = 2, clock 3 is at most 3, and hence so are the
        // other five.
        for (uint32_t c = 1; c < 6; ++c) {
            zone.push_back(le(c, c + 1, 0));
            zone.push_back(le(c + 1, c, 0));
        }
        // Dimension 7 is the six clocks plus the reference clock 0. The federation starts empty,
        // so setInit must open it to all non-negative values before it can be constrained.
        dbm::fed_t want(7);
        want.setInit();
        for (const dbm::clockcons_t& k : zone) want.constrain(k.i, k.j, k.value);
        EXPECT_EQ(seen.federation.relation(want), dbm::EQUAL) << moved->name;
        EXPECT_EQ(seen.storeMark, 1);
    }
}

TEST(SuccessorChain, AReceiverGuardFalseOnTheWholeZoneYieldsNothing)
{
    Model model;
    Variable* x = model.clock("x");
    (void)x;
    const int32_t h = model.channel("h");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    model.edge(p, 0, 1, h);
    // Bounds read as first clock minus second: 0 - x <= -5 is x >= 5. P's invariant keeps x at 2
    // or below, so sender and receiver are never enabled together.
    model.edge(q, 0, 1, -h, {}, clockBound(0, 1, -5)); // x >= 5
    p->locations[0]->setInvariant(clockBound(1, 0, 2), "x <= 2");
    model.finish();

    RecordingSink sink(true);
    Chain chain(model.system.get(), &sink);
    SymbolicState* state = model.initial();
    // Letting time pass gives the guard a whole zone to fail on, not just the point x = 0.
    state->federation.up();
    ASSERT_TRUE(state->getSystem()->checkInvariants(state, nullptr, nullptr));
    chain.put(state);
    EXPECT_TRUE(sink.successors().empty());
    EXPECT_TRUE(model.inPool(state));
}

TEST(SuccessorChain, UrgentTargetIsNotDelayedButItsInvariantHolds)
{
    Model model;
    model.clock("x");
    Process* p = model.process("P", {"A", "u:U"});
    p->locations[1]->setInvariant(clockBound(1, 0, 1), "x <= 1");
    model.edge(p, 0, 1);
    model.finish();

    RecordingSink sink(true);
    Chain chain(model.system.get(), &sink);
    SymbolicState* state = model.initial();
    state->federation.up(); // x >= 0
    chain.put(state);
    ASSERT_EQ(sink.successors().size(), 1u);
    // The edge resets nothing, so the source zone x >= 0 is only cut by the target's invariant: x
    // = 1 stays, x = 2 goes.
    EXPECT_TRUE(isZone(sink.successors()[0].federation, {le(1, 0, 1)}));
}

TEST(SuccessorChain, ReductionModeReachesTheSuccessorFilter)
{
    Model model;
    Process* p = model.process("P", {"A", "B"});
    model.edge(p, 0, 1);
    model.finish();

    RecordingSink sink(true);
    Chain chain(model.system.get(), &sink);
    const int32_t extreme = 3;
    chain.setProperty(pipeline::keys::SPACEOPT(extreme));
    chain.put(model.initial());
    ASSERT_EQ(sink.successors().size(), 1u);
    // The same chain without this property marks its successors 1, as the Fischer test expects.
    EXPECT_EQ(sink.successors()[0].storeMark, 0);
}

// Each of 17 receivers can answer the broadcast with any of 16 edges, which makes 16^17 = 2^68
// combinations, more than 64 bits can count.
TEST(SuccessorChain, OverflowReturnsTheStateToItsPool)
{
    Model model;
    const int32_t b = model.channel("b", true);
    model.edge(model.process("S", {"A", "B"}), 0, 1, b);
    Process* first = model.process("R0", {"A", "B"});
    model.edge(first, 0, 1); // announced, then taken back by the overflow
    model.edge(first, 0, 0);
    for (int i = 0; i < 17; ++i) {
        // Receiver 0 is the process that already has the two internal edges, so the model has 18
        // processes: S at index 0, R0 at 1 and R1 to R16 from 2 on.
        Process* r = i == 0 ? first : model.process("R" + std::to_string(i), {"A", "B"});
        for (int k = 0; k < 16; ++k) model.edge(r, 0, 1, -b);
    }
    model.finish();

    RecordingSink sink(true);
    Chain chain(model.system.get(), &sink);
    SymbolicState* state = model.initial();
    EXPECT_THROW(chain.put(state), SuccessorException);
    EXPECT_TRUE(sink.elements.empty());
    EXPECT_TRUE(model.inPool(state)) << "the transition filter took it";
    // The copy filter holds nothing of the failed state.
    state = model.initial();
    // With S in B nothing sends on the channel, so the receiving edges stay disabled and the same
    // chain can be used again.
    state->setLocation(0, model.system->processes[0]->locations[1]);
    // Starts at 2 to leave R0 in A; the other receivers move to B, which has no outgoing edges.
    for (size_t p = 2; p < state->getLocationCount(); ++p)
        state->setLocation(static_cast<uint32_t>(p), model.system->processes[p]->locations[1]);
    chain.put(state);
    EXPECT_EQ(sink.successors().size(), 2u) << "R0's two internal edges, nothing stale";
}

} // namespace
