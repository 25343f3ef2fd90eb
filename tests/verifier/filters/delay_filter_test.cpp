/*
 * Checks how a successor's zone is let delay and then cut by the invariants of its locations. Each
 * case puts a state into chosen locations, wraps it in a successor and passes it through the
 * filter to a recording sink, whose zone shows what happened. Urgent or committed locations and
 * enabled urgent synchronisations must leave the zone undelayed. A successor whose zone becomes
 * empty is refused, and its state goes back to the pool.
 */
#include "verifier/filters/delay_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/exceptions.h"
#include "verifier/core/keys.h"
#include "../core/successor_fixture.h"

using namespace fixture;

namespace {

class DelayFilterTest : public ::testing::Test {
protected:
    DelayFilterTest() { x = model.clock("x"); }

    // A state with the zone x = 0 and the two processes where the case wants them.
    SymbolicState* stateAt(Location* p, Location* q)
    {
        SymbolicState* state = model.initial();
        state->setLocation(0, p);
        state->setLocation(1, q);
        return state;
    }

    // Needs anyEdge set by the test beforehand. The transition is a list closed by a null pointer,
    // and both it and the successor live only for this call, so a state that is not taken is
    // released on return or when put() throws.
    bool delay(DelayFilter& f, SymbolicState* state)
    {
        const Edge* transition[] = {anyEdge, nullptr};
        Successor successor{base::pooled(state), transition, {}};
        return f.put(&successor);
    }

    Model model;
    Variable* x;
    const Edge* anyEdge = nullptr;
    RecordingSink sink{true};
};

TEST_F(DelayFilterTest, DelaysUnlessUrgentOrCommittedAndAlwaysAppliesInvariants)
{
    // P: A (x <= 4), U urgent (x <= 4), C committed; Q: free or urgent.
    const int32_t u = model.channel("u", false, true);
    Process* p = model.process("P", {"A", "u:U", "c:C", "W"});
    Process* q = model.process("Q", {"F", "u:V", "G"});
    // clockBound(i, j, b) bounds clock i minus clock j by b, with clock 0 as the constant zero, so
    // (1, 0, 4) reads x <= 4.
    for (Location* l : {p->locations[0], p->locations[1]}) l->setInvariant(clockBound(1, 0, 4), "");
    anyEdge = model.edge(p, 0, 1);
    model.edge(p, 3, 3, u);  // W sends on the urgent channel
    model.edge(q, 2, 2, -u); // G receives it
    model.finish();

    struct Case {
        const char* what;
        Location* p;
        Location* q;
        const uint8_t* mask;
        bool delayed;
    };
    // One entry per process slot: P counts, and Q with its urgent location is ignored. A null mask
    // leaves no process out, as the row before shows.
    static const uint8_t onlyP[] = {1, 0};
    const Case cases[] = {
        {"plain", p->locations[0], q->locations[0], nullptr, true},
        {"urgent location", p->locations[1], q->locations[0], nullptr, false},
        {"committed location", p->locations[2], q->locations[0], nullptr, false},
        {"urgent location of another process", p->locations[0], q->locations[1], nullptr, false},
        {"... which the mask leaves out", p->locations[0], q->locations[1], onlyP, true},
        {"enabled urgent synchronisation", p->locations[3], q->locations[2], nullptr, false},
        {"urgent sender without receiver", p->locations[3], q->locations[0], nullptr, true},
    };
    for (const Case& c : cases) {
        DelayFilter f;
        f.setSink(&sink);
        f.setProperty(pipeline::keys::ACTIVEPROC(c.mask));
        ASSERT_TRUE(delay(f, stateAt(c.p, c.q))) << c.what;
        ASSERT_EQ(sink.elements.size(), 1u) << c.what;
        const dbm::fed_t& zone = sink.elements[0].federation;
        // U carries the invariant too, but its row is never delayed and so takes the first branch
        // below. For A the zone x = 0 grows without bound and is then cut to x <= 4.
        const bool bounded = c.p == p->locations[0] || c.p == p->locations[1];
        if (!c.delayed)
            EXPECT_TRUE(isZone(zone, {le(1, 0, 0)})) << c.what;
        else if (bounded)
            EXPECT_TRUE(isZone(zone, {le(1, 0, 4)})) << c.what << ": delayed, then bounded";
        else
            EXPECT_TRUE(isZone(zone, {})) << c.what;
        // The sink is shared by all rows, and each row expects exactly one element in it.
        sink.elements.clear();
    }
}

TEST_F(DelayFilterTest, AnInvariantThatEmptiesTheZoneDropsTheSuccessor)
{
    Process* p = model.process("P", {"A", "B"});
    model.process("Q", {"F"});
    p->locations[1]->setInvariant(clockBound(0, 1, -2), ""); // x >= 2, after a reset to 0
    anyEdge = model.edge(p, 0, 1);
    model.finish();

    DelayFilter f;
    f.setSink(&sink);
    SymbolicState* state = model.initial();
    state->setLocation(0, p->locations[1]);
    // The zone x = 0 itself violates x >= 2, so the successor survives only if the invariant is
    // applied after the delay and not before it.
    state->federation.setZero();
    // Delay makes x >= 2 reachable: kept.
    EXPECT_TRUE(delay(f, state));
    ASSERT_EQ(sink.elements.size(), 1u);
    EXPECT_TRUE(isZone(sink.elements[0].federation,
                       {dbm::clockcons_t{0, 1, dbm::makeBound(-2, dbm::WEAK)}}));

    // An invariant that cannot hold at all.
    p->locations[1]->setInvariant(clockBound(1, 0, -1), "");
    // The invariant is now x <= -1, which no clock value satisfies, delayed or not.
    state = model.initial();
    state->setLocation(0, p->locations[1]);
    EXPECT_FALSE(delay(f, state));
    EXPECT_TRUE(model.inPool(state));
    // Still the one element from the first case: the refused successor never reached the sink.
    EXPECT_EQ(sink.elements.size(), 1u);

    p->locations[1]->setInvariant(ExpressionRef(new Failing()), "");
    state = model.initial();
    state->setLocation(0, p->locations[1]);
    EXPECT_THROW(delay(f, state), CannotEvaluateExpression);
    // An invariant that throws while being evaluated must not leak the state.
    EXPECT_TRUE(model.inPool(state));
    // Null is no end mark for this filter; passing it is an error.
    EXPECT_THROW(f.put(nullptr), Bug);
}

} // namespace
