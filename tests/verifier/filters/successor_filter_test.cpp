/*
 * Runs hand-built transitions through the successor filters and checks both what reaches a
 * recording sink and where the state ends up. A test declares its channels, processes and edges on
 * the shared model, calls finish(), and only then makes states. The step helper wraps a new state
 * and a null-terminated edge list into a Successor and returns the filter's answer. A state that
 * is refused, or whose evaluation throws, has to be back in the model's pool afterwards, and the
 * sink must not have seen it.
 */
#include "verifier/filters/successor_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"
#include "verifier/traces/path.h"

using namespace fixture;

namespace {

class SuccessorFilterTest : public ::testing::Test {
protected:
    // x is the first clock, so it has index 1 in clockBound and le, with index 0 as the zero
    // reference: (1, 0, 5) means x <= 5 and (0, 1, -2) means x >= 2.
    SuccessorFilterTest()
    {
        x = model.clock("x");
        a = model.integer("a", 0);
    }

    // Puts the transition of a fresh initial state, zone x >= 0, through the
    // filter.
    bool step(pipeline::AbstractFilter<Successor, Successor>& f, std::vector<const Edge*> edges,
              ExpressionRef condition = {}, SymbolicState** used = nullptr)
    {
        SymbolicState* state = model.initial();
        state->federation.up();
        // Handed out before the put, so a caller can still look for the state in the pool when put
        // throws.
        if (used != nullptr) *used = state;
        // The null ends the transition. The vector is a by-value copy that lives until put
        // returns, so edges.data() stays valid for the whole call.
        edges.push_back(nullptr);
        Successor successor{base::pooled(state), edges.data(), std::move(condition)};
        return f.put(&successor);
    }

    Model model;
    Variable* x;
    Variable* a;
    RecordingSink sink{true};
};

TEST_F(SuccessorFilterTest, AppliesGuardsMovesProcessesRunsUpdatesAndRecordsTheSource)
{
    const int32_t h = model.channel("h");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    // The guards leave 2 <= x <= 5. The sender then sets a to 3, and the receiver resets x and
    // sets a to 4, so a ends at 4 only if the sender's update runs first. Resetting x before the
    // receiver's guard would break x >= 2 and empty the zone.
    Edge* send = model.edge(p, 0, 1, h, {}, clockBound(1, 0, 5), ExpressionRef(new Assign(a, 3)));
    Edge* receive = model.edge(q, 0, 1, -h, {}, clockBound(0, 1, -2),
                               ExpressionRef(new Assign(x, 0, ExpressionRef(new Assign(a, 4)))));
    model.finish();

    SuccessorFilter f;
    f.setSink(&sink);
    // The test owns this state: it reads it after the put and releases it itself at the end.
    SymbolicState* record = model.system->newSymbolicState();
    f.setProperty(pipeline::keys::RECORD_SOURCE(record));
    ASSERT_TRUE(step(f, {send, receive}));

    ASSERT_EQ(sink.elements.size(), 1u);
    const Seen& seen = sink.elements[0];
    EXPECT_EQ(seen.locations, (std::vector<const Location*>{p->locations[1], q->locations[1]}));
    EXPECT_EQ(seen.values, std::vector<int32_t>{4}) << "updates in transition order";
    EXPECT_TRUE(isZone(seen.federation, {le(1, 0, 0)})) << "x reset after the guards";
    // The recorded source: the source locations and values, the guarded zone.
    EXPECT_EQ(record->getLocation(0), p->locations[0]);
    const PublicState* view = record;
    EXPECT_EQ(view->getIntValues(), std::vector<int32_t>{0});
    EXPECT_TRUE(isZone(record->federation, {le(1, 0, 5), le(0, 1, -2)}));
    record->release();
}

TEST_F(SuccessorFilterTest, AFailingGuardDropsTheStateAndForwardsNothing)
{
    const int32_t h = model.channel("h");
    Process* p = model.process("P", {"A", "B"});
    Process* q = model.process("Q", {"A", "B"});
    Edge* send = model.edge(p, 0, 1, h);
    // Both receivers leave the same location, so either can complete the handshake. This one cuts
    // x >= 0 with x <= -1 to nothing, while the next fails on a guard that is constantly 0.
    Edge* emptyZone = model.edge(q, 0, 1, -h, {}, clockBound(1, 0, -1)); // x <= -1
    Edge* falseGuard = model.edge(q, 0, 1, -h, constant(0));
    model.finish();

    SuccessorFilter f;
    f.setSink(&sink);
    for (const Edge* receiver : {emptyZone, falseGuard}) {
        SymbolicState* state = nullptr;
        EXPECT_FALSE(step(f, {send, receiver}, {}, &state));
        EXPECT_TRUE(sink.elements.empty());
        EXPECT_TRUE(model.inPool(state));
    }
    EXPECT_TRUE(f.put(nullptr)) << "the end-of-batch element";
    EXPECT_TRUE(sink.elements.empty());
}

TEST_F(SuccessorFilterTest, EvaluationErrorsPassThroughAndReleaseTheState)
{
    Process* p = model.process("P", {"A", "B"});
    ExpressionRef failingGuard(new Failing());
    failingGuard->position = SourcePosition{7, 9};
    Edge* badGuard = model.edge(p, 0, 1, 0, {}, failingGuard);
    Edge* badUpdate = model.edge(p, 0, 1, 0, {}, {}, ExpressionRef(new Failing()));
    model.finish();

    SuccessorFilter f;
    f.setSink(&sink);
    struct Case {
        const Edge* edge;
        int32_t start;
    };
    // The start positions differ, so the caught error also tells which expression failed: 7 is the
    // position set on the guard above.
    for (const Case& c : {Case{badGuard, 7}, Case{badUpdate, 40}}) {
        SymbolicState* state = nullptr;
        try {
            step(f, {c.edge}, {}, &state);
            // Not FAIL(), which would return from the test and skip the pool check and the
            // remaining case.
            ADD_FAILURE() << "no error";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(e.getStart(), c.start);
        }
        EXPECT_TRUE(model.inPool(state));
        EXPECT_TRUE(sink.elements.empty());
    }
}

TEST_F(SuccessorFilterTest, KeepFlagFollowsTheReductionMode)
{
    // S -> B -> L -> B makes B a loop entry and L none; C is committed and
    // no loop entry.
    Process* p = model.process("P", {"S", "B", "L", "c:C"});
    Edge* toEntry = model.edge(p, 0, 1);
    Edge* toInner = model.edge(p, 1, 2);
    model.edge(p, 2, 1);
    Edge* toCommitted = model.edge(p, 0, 3);
    Process* q = model.process("Q", {"c:K", "M"});
    Edge* stayCommittedToLoop = model.edge(q, 0, 0); // K is a loop entry (self loop)
    model.finish();
    // The expected flags below rest on these loop marks, so a change in the loop analysis stops
    // the test here.
    ASSERT_TRUE(p->locations[1]->loopEntry);
    ASSERT_FALSE(p->locations[2]->loopEntry);
    ASSERT_TRUE(q->locations[0]->loopEntry);

    struct Case {
        int32_t mode; // -1: never sent
        const Edge* edge;
        int32_t keep;
    };
    // With no mode sent, the step to C clears the flag, but mode 0 sets it, so unset is not the
    // same as 0. Modes 2 and 3 keep B, a loop entry, and not L, while mode 1 still keeps L.
    const Case cases[] = {
        {-1, toInner, 1},    {-1, toCommitted, 0}, {-1, stayCommittedToLoop, 1},
        {0, toCommitted, 1}, {1, toInner, 1},      {2, toEntry, 1},
        {2, toInner, 0},     {3, toEntry, 1},      {3, toInner, 0},
        {7, toCommitted, 0},
    };
    for (const Case& c : cases) {
        // A new filter for each case, so that no mode carries over and -1 really tests the
        // default.
        SuccessorFilter f;
        f.setSink(&sink);
        if (c.mode >= 0) f.setProperty(pipeline::keys::SPACEOPT(c.mode));
        SymbolicState* state = model.initial();
        // toInner leaves B: start there.
        if (c.edge == toInner) state->setLocation(0, p->locations[1]);
        // Q stays committed unless the case moves it.
        if (c.edge != stayCommittedToLoop) state->setLocation(1, q->locations[1]);
        std::vector<const Edge*> edges{c.edge, nullptr};
        Successor successor{base::pooled(state), edges.data(), {}};
        ASSERT_TRUE(f.put(&successor));
        ASSERT_EQ(sink.elements.size(), 1u);
        EXPECT_EQ(sink.elements[0].storeMark, c.keep)
            << "mode " << c.mode << " edge to " << c.edge->target()->name;
        // The sink is shared by all cases, and the next one again expects exactly one element.
        sink.elements.clear();
    }
}

TEST_F(SuccessorFilterTest, BlockingVariantHonoursTheCondition)
{
    Process* p = model.process("P", {"A", "B"});
    Edge* tau = model.edge(p, 0, 1);
    model.finish();

    BlockingSuccessorFilter f;
    f.setSink(&sink);
    EXPECT_TRUE(f.put(nullptr));
    SymbolicState* state = nullptr;
    EXPECT_FALSE(step(f, {tau}, constant(0), &state));
    EXPECT_TRUE(model.inPool(state));
    EXPECT_TRUE(sink.elements.empty());
    // A clock condition restricts the zone before the step.
    EXPECT_TRUE(step(f, {tau}, clockBound(1, 0, 2)));
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_TRUE(isZone(sink.elements[0].federation, {le(1, 0, 2)}));
    EXPECT_THROW(step(f, {tau}, ExpressionRef(new Failing()), &state), CannotEvaluateExpression);
    EXPECT_TRUE(model.inPool(state));
}

TEST_F(SuccessorFilterTest, FilterByTransitionMatchesEdgeByEdge)
{
    Process* p = model.process("P", {"A", "B"});
    Edge* first = model.edge(p, 0, 1);
    Edge* second = model.edge(p, 0, 0);
    model.finish();

    // step builds its own array, so the filter has to compare the edges themselves, not the
    // address of the sequence.
    const Edge* wanted[] = {first, nullptr};
    FilterSuccessorByTransition f(wanted);
    f.setSink(&sink);
    EXPECT_TRUE(step(f, {first})) << "an equal, separately built sequence";
    SymbolicState* state = nullptr;
    EXPECT_FALSE(step(f, {second}, {}, &state));
    EXPECT_TRUE(model.inPool(state));
    // Unlike the two filters above, this one answers false to the null element.
    EXPECT_FALSE(f.put(nullptr));
    EXPECT_EQ(sink.elements.size(), 1u);
}

} // namespace
