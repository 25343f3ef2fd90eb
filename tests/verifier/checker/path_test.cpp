// Replaying recorded traces into symbolic paths, on hand-built models.
#include "verifier/traces/path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"

using namespace fixture;

namespace {

// Replays recorded steps on small hand-built models and checks the path nodes that come out: their
// zones, parents, transitions and forward links. A test finishes its model, takes the initial
// state, wraps the steps in a trace and gives both to makePath, or to Path::regenerate when it
// wants the whole frontier of candidates. The filters that compute successors and delays come from
// the registry by name. The initial state belongs to the test throughout, so a replay must work on
// copies and never return it to the pool. Two optional lists receive the sources of the last step
// tried and the results of a relaxed retry.
TraceRef traceOf(std::vector<Transition> steps) { return TraceRef(new MTSTrace(std::move(steps))); }

std::vector<SymbolicState*> statesOf(const PathList& list)
{
    // The pointers are borrowed from the nodes, so the list has to outlive the result.
    std::vector<SymbolicState*> out;
    for (const PathRef& node : list) out.push_back(node->getState());
    return out;
}

TEST(Path, EmptyTraceGivesTheDelayedInitialState)
{
    HullModel h;
    DefaultFilterConfiguration registry;
    StatePtr initial = owned(h.model.initial());
    TraceRef trace(new NullTrace());
    PathRef path = makePath(registry, initial.get(), *trace, nullptr, nullptr, nullptr);
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->getParent());
    EXPECT_EQ(path->getTransition(), EMPTY_TRANSITION);
    EXPECT_TRUE(hasZone(path->getState(), {le(1, 0, 2)})) << "delayed, then bounded by x <= 2";
    EXPECT_NE(path->getState(), initial.get()) << "the initial state stays the caller's";
    EXPECT_FALSE(h.model.inPool(initial.get()));
    // A path of one node is its own first node, and nothing follows it.
    EXPECT_EQ(Path::linkForward(path.get()), path.get());
    EXPECT_EQ(path->getNext(), nullptr);
}

TEST(Path, LinkForwardSetsTheNextPointers)
{
    HullModel h;
    DefaultFilterConfiguration registry;
    StatePtr initial = owned(h.model.initial());
    TraceRef trace = traceOf({step({h.early})});
    PathRef last = makePath(registry, initial.get(), *trace, nullptr, nullptr, nullptr);
    ASSERT_TRUE(last);
    // Starts from the last node, because nodes refer to their parents: the links forward exist
    // only after this call, which returns the root.
    Path* first = Path::linkForward(last.get());
    ASSERT_EQ(first, last->getParent().get());
    EXPECT_EQ(first->getNext(), last.get());
    EXPECT_EQ(last->getNext(), nullptr);
    EXPECT_EQ(last->getTransition(), step({h.early}));
    EXPECT_TRUE(hasZone(last->getState(), {le(1, 0, 0)})) << "committed L1: x == 0, no delay";
}

// A: no invariant; to the committed B with a guard of three disjoint parts,
// x <= 1 or 3 <= x <= 4 or x >= 6; B to C resetting x.
struct Split {
    Split()
    {
        // The only clock, so it has index 1 in the bounds below, where index 0 is the reference
        // clock: clockBound(1, 0, 4) says x - 0 <= 4.
        x = f.clock("x");
        p = f.process("P", {"A", "c:B", "C"});
        ExpressionRef middle = conjoin(clockAtLeast(1, 3), clockBound(1, 0, 4));
        ExpressionRef guard(
            new OrExpr(ExpressionRef(new OrExpr(clockBound(1, 0, 1), middle)), clockAtLeast(1, 6)));
        // B is committed, so no time passes there and the three parts stay apart. With a delay, x
        // <= 1 would grow to x >= 0 and swallow the other two.
        toB = f.edge(p, 0, 1, 0, {}, guard);
        toC = f.edge(p, 1, 2, 0, {}, {}, ExpressionRef(new Assign(x, 0)));
        f.finish();
    }

    // The federation the successor machinery gives for A -> B, zones in
    // its own order.
    std::vector<dbm::zone_t> successorZones()
    {
        // Runs the one step A -> B through the successor filter and then the delay filter into a
        // recording sink, without any path code, so that the tests can compare a replay with it.
        DefaultFilterConfiguration registry;
        std::unique_ptr<pipeline::Filter<Successor, Successor>> successor(
            registry.require<pipeline::Filter<Successor, Successor>>("successor-filter"));
        std::unique_ptr<pipeline::Filter<Successor, Successor>> delay(
            registry.require<pipeline::Filter<Successor, Successor>>("delay-filter"));
        RecordingSink sink(true);
        successor->setSink(delay.get());
        delay->setSink(&sink);
        SymbolicState* start = f.initial();
        // The initial state has x == 0, which meets only the part x <= 1. Letting time pass first
        // makes all three parts of the guard reachable.
        start->delay();
        Successor element{base::pooled(start), step({toB}), {}};
        successor->put(&element);
        std::vector<dbm::zone_t> zones;
        // Any number of successors other than one gives an empty vector, which the size check in
        // the sibling test reports.
        if (sink.elements.size() == 1)
            for (const dbm::zone_t& z : sink.elements[0].federation) zones.push_back(z);
        return zones;
    }

    Model f;
    Variable* x;
    Process* p;
    Edge* toB;
    Edge* toC;
};

TEST(Path, ZonesOfOneSuccessorBecomeSiblingsSecondZoneFirst)
{
    Split s;
    const std::vector<dbm::zone_t> zones = s.successorZones();
    ASSERT_EQ(zones.size(), 3u);

    DefaultFilterConfiguration registry;
    StatePtr initial = owned(s.f.initial());
    TraceRef trace = traceOf({step({s.toB})});
    PathList frontier;
    Path::regenerate(registry, initial.get(), *trace, frontier, nullptr, nullptr);
    ASSERT_EQ(frontier.size(), 3u);
    const std::vector<SymbolicState*> states = statesOf(frontier);
    // Sibling i must be zone expected[i] of the federation, so the siblings are its second, third
    // and first zone. Changing this order changes which candidate a path without a property ends
    // in.
    const size_t expected[] = {1, 2, 0};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(states[i]->federation.size(), 1u);
        // Compares the zones as sets of clock values, not by how they are stored.
        EXPECT_EQ(states[i]->federation.relation(dbm::fed_t(zones[expected[i]])), dbm::EQUAL)
            << "sibling " << i;
    }
    // One step gives all three nodes, so they share the node of the initial state as parent and
    // carry the same transition.
    for (const PathRef& node : frontier) {
        EXPECT_EQ(node->getParent(), frontier.front()->getParent());
        EXPECT_EQ(node->getTransition(), step({s.toB}));
    }
}

TEST(Path, CandidatesIncludedInAnotherArePruned)
{
    Split s;
    DefaultFilterConfiguration registry;
    StatePtr initial = owned(s.f.initial());
    // B -> C resets x: the three siblings lead to equal states, and the
    // earliest, the child of the first sibling, stays.
    TraceRef trace = traceOf({step({s.toB}), step({s.toC})});
    PathList frontier, previous, relaxed;
    Path::regenerate(registry, initial.get(), *trace, frontier, &previous, &relaxed);
    ASSERT_EQ(frontier.size(), 1u);
    // Pruning removes results of the last step, not its sources, so all three siblings are still
    // listed.
    ASSERT_EQ(previous.size(), 3u) << "the sources of the last step";
    EXPECT_EQ(frontier.front()->getParent(), previous.front());
    EXPECT_TRUE(relaxed.empty());
    // An empty list of bounds means every x >= 0: x is reset on entering C and then time passes
    // without an invariant.
    EXPECT_TRUE(hasZone(frontier.front()->getState(), {}));
}

TEST(Path, PropertyChoosesAmongTheCandidates)
{
    Split s;
    DefaultFilterConfiguration registry;
    StatePtr initial = owned(s.f.initial());
    TraceRef trace = traceOf({step({s.toB})});

    // Candidates in the order zone 2, zone 3, zone 1; the first that
    // satisfies the property wins.
    ExpressionRef oneToTwo = conjoin(clockAtLeast(1, 1), clockBound(1, 0, 2));
    // The property 1 <= x <= 2 misses 3 <= x <= 4 and x >= 6 and meets 0 <= x <= 1 only in x == 1,
    // so the search passes over two candidates and takes the last.
    PathRef low = makePath(registry, initial.get(), *trace, oneToTwo.get(), nullptr, nullptr);
    ASSERT_TRUE(low);
    EXPECT_TRUE(hasZone(low->getState(), {le(1, 0, 1)}))
        << "the property is evaluated on a copy: the candidate keeps 0 <= x <= 1";

    // Asks for x to be 99 and at most 2 at once, which no zone can meet.
    ExpressionRef never = conjoin(ExpressionRef(new Equals(s.x, 99)), clockBound(1, 0, 2));
    PathRef none = makePath(registry, initial.get(), *trace, never.get(), nullptr, nullptr);
    EXPECT_FALSE(none) << "no candidate satisfies the property";

    // Without a property the first candidate wins, which is the second zone of the federation.
    PathRef any = makePath(registry, initial.get(), *trace, nullptr, nullptr, nullptr);
    ASSERT_TRUE(any);
    EXPECT_EQ(any->getState()->federation.relation(dbm::fed_t(s.successorZones()[1])), dbm::EQUAL);

    // A property that cannot be evaluated: the error passes, and the copy it
    // was evaluated on goes back to the pool with every candidate.
    ExpressionRef failing(new Failing());
    EXPECT_THROW(makePath(registry, initial.get(), *trace, failing.get(), nullptr, nullptr),
                 CannotEvaluateExpression);
    EXPECT_FALSE(s.f.inPool(initial.get())) << "the initial state stays the caller's";
}

TEST(Path, AStepNoCandidateCanTakeGivesNoPathAndWritesNothing)
{
    HullModel h;
    DefaultFilterConfiguration registry;
    StatePtr initial = owned(h.model.initial());
    for (Edge* first : {h.early, h.late}) {
        TraceRef trace = traceOf({step({first}), step({h.goal})});
        // Capturing starts anew in each round and must be ended by GetCapturedStdout before the
        // next round starts it again.
        testing::internal::CaptureStdout();
        PathRef path = makePath(registry, initial.get(), *trace, nullptr, nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(path);

        // With the lists, one relaxed retry from the failing step's sources.
        PathList previous, relaxed;
        // The retry frees the clocks of the sources and fills the relaxed list, but the result is
        // still no path: the caller has to look at the lists to learn how far the replay came.
        path = makePath(registry, initial.get(), *trace, nullptr, &previous, &relaxed);
        EXPECT_FALSE(path);
        // The first step succeeded, so the sources of the failing step are the single node it
        // reached.
        ASSERT_EQ(previous.size(), 1u);
        EXPECT_EQ(previous.front()->getState()->getLocation(0), h.p->locations[1]);
        ASSERT_EQ(relaxed.size(), 1u);
        SymbolicState* reached = relaxed.front()->getState();
        EXPECT_EQ(reached->getLocation(0), h.p->locations[2]);
        EXPECT_TRUE(hasZone(reached, {ge(1, 1)})) << "x == 1 once x was free, then delayed";
        // The relaxed node hangs below the real source, so its ancestors are still an exact
        // replay.
        EXPECT_EQ(relaxed.front()->getParent(), previous.front());
    }
}

TEST(Path, RelaxedRetryThatFailsAgainLeavesOnlyThePreviousFrontier)
{
    Model f;
    Variable* x = f.clock("x");
    // No edge assigns v, so it stays 0 and the guard of the second step fails even when x is free.
    Variable* v = f.integer("v", 0);
    Process* p = f.process("P", {"A", "B", "C"});
    Edge* toB = f.edge(p, 0, 1, 0, {}, {}, ExpressionRef(new Assign(x, 0)));
    // Needs v == 1, which the clocks cannot change.
    Edge* toC = f.edge(p, 1, 2, 0, ExpressionRef(new Equals(v, 1)));
    f.finish();

    DefaultFilterConfiguration registry;
    StatePtr initial = owned(f.initial());
    TraceRef trace = traceOf({step({toB}), step({toC})});
    PathList previous, relaxed;
    EXPECT_FALSE(makePath(registry, initial.get(), *trace, nullptr, &previous, &relaxed));
    EXPECT_EQ(previous.size(), 1u);
    EXPECT_TRUE(relaxed.empty());
}

TEST(Path, BroadcastModelsReplayThroughTheTransitionFilter)
{
    Model f;
    f.clock("x");
    // The second argument makes b a broadcast channel. An edge with b sends on it and one with -b
    // receives.
    const int32_t b = f.channel("b", true);
    Process* p = f.process("P", {"A", "B"});
    Process* q = f.process("Q", {"A", "B"});
    Edge* send = f.edge(p, 0, 1, b);
    Edge* receive = f.edge(q, 0, 1, -b);
    f.finish();

    DefaultFilterConfiguration registry;
    StatePtr initial = owned(f.initial());
    // The step names the sender first and then its receiver.
    TraceRef whole = traceOf({step({send, receive})});
    PathRef path = makePath(registry, initial.get(), *whole, nullptr, nullptr, nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->getState()->getLocation(1), q->locations[1]);

    // The sender alone is no transition of this state: Q must receive. Only
    // the transition filter knows that, so a broadcast model replays
    // through it.
    TraceRef alone = traceOf({step({send})});
    EXPECT_FALSE(makePath(registry, initial.get(), *alone, nullptr, nullptr, nullptr));
}

TEST(Path, AMissingFilterIsABugNamingIt)
{
    HullModel h;
    DefaultFilterConfiguration registry;
    // Even an empty trace needs this filter, because the initial state is delayed before it
    // becomes the root.
    registry.remove("delay-filter");
    StatePtr initial = owned(h.model.initial());
    TraceRef trace(new NullTrace());
    try {
        makePath(registry, initial.get(), *trace, nullptr, nullptr, nullptr);
        // Reached only when makePath does not throw. The handler accepts a Bug alone, so another
        // exception fails the test too.
        ADD_FAILURE() << "no delay filter";
    } catch (const Bug& e) {
        EXPECT_NE(std::string(e.what()).find("delay-filter"), std::string::npos);
    }
}

TEST(Path, LongChainsAreReleasedWithoutRecursion)
{
    PathRef last;
    // Each new node takes over the reference to the one before it, so in the end last alone keeps
    // the whole chain alive. The nodes need no state here.
    for (int i = 0; i < 300000; ++i) last = PathRef(new Path(last, EMPTY_TRANSITION, nullptr));
    Path* first = Path::linkForward(last.get());
    EXPECT_EQ(first->getNext()->getParent().get(), first);
    // Drops the only reference, and with it 300000 nodes, each holding the next one up. Releasing
    // them by nested destructor calls could exhaust the stack, so the check is simply that this
    // line returns.
    last.reset();
}

} // namespace
