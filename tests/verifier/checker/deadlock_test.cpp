// The deadlock predicate on hand-built models.
#include "verifier/liveness/deadlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "../core/feature_models.h"
#include "model/polyhedra_state.h"
#include "verifier/core/keys.h"
#include "../core/trace_fixture.h"
#include "trace_search.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/path.h"

using namespace fixture;

namespace {

// A state of the model in its initial locations whose zone is every x >= 0
// with the constraints.
StatePtr stateWithZone(Model& f, std::initializer_list<dbm::clockcons_t> zone)
{
    // release() as the deleter hands the reference back to the state's own counting instead of
    // calling delete on it.
    StatePtr state(f.initial(), [](SymbolicState* s) { s->release(); });
    // The zone from the initial state is replaced, not narrowed. A federation built from a
    // dimension alone is empty, so setInit() has to widen it to all non-negative clock values
    // before constraints can cut it down.
    state->federation = dbm::fed_t(state->federation.getDimension());
    state->federation.setInit();
    // Constraints are intersected one after another, so an empty list keeps every x >= 0 and
    // contradictory ones would leave an empty zone. A triple (i, j, value) bounds clock i minus
    // clock j, with index 0 as the constant zero: le(1, 0, 5) is x <= 5 and lt(0, 1, -10) is x >
    // 10.
    for (const dbm::clockcons_t& c : zone) state->federation.constrain(c.i, c.j, c.value);
    return state;
}

// Holds both halves of an answer: the truth value and the part of the zone for which the predicate
// holds. The federation is a copy, so it survives later evaluations on the same state.
struct Result {
    int32_t value;
    dbm::fed_t federation;
};

// Evaluation has a side effect: the predicate narrows state->federation to the part where it
// holds. A caller who wants to ask a second question about the original zone must build a new
// state first, unless the first answer was the whole zone.
Result evaluate(Expression& e, SymbolicState* state)
{
    // The value is fetched before the federation is read, because the federation holds the answer
    // only after evaluate() has run.
    const int32_t value = e.evaluate(state);
    return {value, state->federation};
}

// P: A -> B with the clock guard; B's invariant, when given, is x <= 2.
struct OneEdge {
    OneEdge(ExpressionRef guard, bool committed = false, bool targetInvariant = false)
    {
        f.clock("x");
        // The "c:" prefix makes the location committed, so time may not pass there and a guard
        // that does not hold yet cannot be waited for.
        p = f.process("P", {committed ? "c:A" : "A", "B"});
        if (targetInvariant) p->locations[1]->setInvariant(clockBound(1, 0, 2), "x <= 2");
        // The fourth argument is the channel; 0 stands for an edge that synchronises with nobody.
        // The guard was taken by value, so moving it here leaves the caller's own reference
        // intact.
        f.edge(p, 0, 1, 0, {}, std::move(guard));
        f.finish();
    }
    // Tests hand out pointers to the system and the registry, so a OneEdge must outlive the
    // expressions built from it. In the tests this holds because the expressions are declared
    // after it.
    Model f;
    Process* p;
    DefaultFilterConfiguration registry;
};

// The guard x <= 10 is an upper bound, so waiting can only lose it. That makes the split sharp: up
// to 10 the edge can be taken, beyond 10 it is gone for good.
TEST(Deadlock, TheZoneSplitsWhereTheGuardStopsHolding)
{
    OneEdge m(clockBound(1, 0, 10));
    DeadlockExpr deadlock(&m.registry, m.f.system.get());
    NotDeadlockExpr live(&m.registry, m.f.system.get());

    StatePtr all = stateWithZone(m.f, {});
    Result r = evaluate(deadlock, all.get());
    EXPECT_EQ(r.value, 1);
    EXPECT_TRUE(isZone(r.federation, {lt(0, 1, -10)})) << "x > 10";

    // A new state is needed because the last evaluation left x > 10 in the old one, where the live
    // predicate would find nothing.
    all = stateWithZone(m.f, {});
    r = evaluate(live, all.get());
    EXPECT_EQ(r.value, 1);
    EXPECT_TRUE(isZone(r.federation, {le(1, 0, 10)})) << "0 <= x <= 10";

    // The time predecessors reach below the zone; the result stays inside.
    StatePtr above5 = stateWithZone(m.f, {ge(1, 5)});
    // Stepping back in time from x <= 10 reaches down to x = 0. Intersecting with the zone x >= 5
    // gives 5 <= x <= 10; without that intersection the answer would contain points the state
    // never had.
    r = evaluate(live, above5.get());
    EXPECT_EQ(r.value, 1);
    EXPECT_TRUE(isZone(r.federation, {ge(1, 5), le(1, 0, 10)}));

    // Within the zone, the negation is the complement.
    ExpressionRef negated = deadlock.negate();
    // Checking the dynamic type comes first because the zones below would not tell whether
    // negation switched to the dedicated class or wrapped the old expression.
    ASSERT_NE(dynamic_cast<NotDeadlockExpr*>(negated.get()), nullptr);
    ExpressionRef back = live.negate();
    ASSERT_NE(dynamic_cast<DeadlockExpr*>(back.get()), nullptr);
    // The upper bound 20 makes both halves finite: the negated deadlock keeps [0, 10] and the
    // negated live predicate keeps (10, 20], which together give the zone back.
    StatePtr upTo20 = stateWithZone(m.f, {le(1, 0, 20)});
    r = evaluate(*negated, upTo20.get());
    EXPECT_TRUE(isZone(r.federation, {le(1, 0, 10)}));
    upTo20 = stateWithZone(m.f, {le(1, 0, 20)});
    r = evaluate(*back, upTo20.get());
    EXPECT_TRUE(isZone(r.federation, {lt(0, 1, -10), le(1, 0, 20)}));
}

// Both cases leave no usable transition, so nothing is subtracted and the deadlocked part is the
// zone itself. The live predicate must then answer 0 and empty the state.
TEST(Deadlock, WithoutEnabledTransitionsTheWholeZoneIsDeadlocked)
{
    struct Case {
        const char* name;
        ExpressionRef guard;
        bool committed;
        bool targetInvariant;
    };
    const Case cases[] = {
        // The guard cannot hold in the zone x <= 5.
        {"guard never holds", clockAtLeast(1, 7), false, false},
        // x >= 4 leads into B, whose invariant x <= 2 then fails.
        {"target invariant fails", clockAtLeast(1, 4), false, true},
    };
    for (const Case& c : cases) {
        // The case is const, so its guard reference is copied and the table stays intact for the
        // whole loop.
        OneEdge m(c.guard, c.committed, c.targetInvariant);
        DeadlockExpr deadlock(&m.registry, m.f.system.get());
        NotDeadlockExpr live(&m.registry, m.f.system.get());
        // No invariant stops the clock in A, so from x <= 5 time alone could reach x >= 7. The
        // expected deadlock shows that a transition counts only if it is enabled somewhere in the
        // given zone.
        StatePtr state = stateWithZone(m.f, {le(1, 0, 5)});
        Result r = evaluate(deadlock, state.get());
        EXPECT_EQ(r.value, 1) << c.name;
        EXPECT_TRUE(isZone(r.federation, {le(1, 0, 5)})) << c.name;
        // The state can be reused without rebuilding: the deadlock answer was the whole zone x <=
        // 5, so its federation still holds what the live predicate should start from.
        r = evaluate(live, state.get());
        EXPECT_EQ(r.value, 0) << c.name;
        EXPECT_TRUE(r.federation.isEmpty()) << c.name;
    }
}

// Both models have the guard x >= 3 and the zone x <= 5. With waiting, stepping back from the
// guard reaches x = 0 and nothing is deadlocked. When committed, the live part is just [3, 5], so
// [0, 3) remains.
TEST(Deadlock, ACommittedSourceCannotWaitForAGuard)
{
    OneEdge waiting(clockAtLeast(1, 3));
    OneEdge committed(clockAtLeast(1, 3), true);
    for (OneEdge* m : {&waiting, &committed}) {
        DeadlockExpr deadlock(&m->registry, m->f.system.get());
        StatePtr state = stateWithZone(m->f, {le(1, 0, 5)});
        Result r = evaluate(deadlock, state.get());
        if (m == &waiting) {
            EXPECT_EQ(r.value, 0) << "every x <= 5 can wait for x >= 3";
        } else {
            EXPECT_EQ(r.value, 1);
            EXPECT_TRUE(isZone(r.federation, {lt(1, 0, 3)})) << "x < 3 must move at once";
        }
    }
}

TEST(Deadlock, SearchForADeadlockUnderAnInvariant)
{
    // L (x <= 5) with a self-loop resetting x: guard x >= 3 always gets its
    // turn, x >= 7 never does. E<> deadlock searches the reachable states,
    // and a deadlock found comes with a path that replays to it.
    for (int32_t bound : {3, 7}) {
        Model f;
        Variable* x = f.clock("x");
        Process* p = f.process("P", {"L"});
        p->locations[0]->setInvariant(clockBound(1, 0, 5), "x <= 5");
        // The reset is what makes the model cycle: after x := 0 the location lets time run to 5
        // again, which gives the zone 0 <= x <= 5 that the search began with.
        f.edge(p, 0, 0, 0, {}, clockAtLeast(1, bound), ExpressionRef(new Assign(x, 0)));
        f.finish();
        DefaultFilterConfiguration registry;
        ExpressionRef deadlock(new DeadlockExpr(&registry, f.system.get()));
        Search<CSSPassedWaitingList> search(f.system.get(), deadlock, false);
        // With bound 3 the guard holds on [3, 5], and stepping back covers [0, 5], so no state
        // matches. The single successor repeats a zone already stored, so the count of explored
        // states stays at 1.
        if (bound == 3) {
            EXPECT_EQ(search.sink.reached, nullptr) << "guard x >= 3";
            EXPECT_EQ(search.explored, 1) << "the loop leads back into the initial zone";
            continue;
        }
        ASSERT_NE(search.sink.reached, nullptr) << "guard x >= 7";
        // x >= 7 has no point in common with x <= 5, so the loop is not enabled and the whole
        // initial zone is deadlocked.
        EXPECT_TRUE(isZone(search.sink.reached->federation, {le(1, 0, 5)}));
        StatePtr initial(f.initial(), [](SymbolicState* s) { s->release(); });
        // The trace is looked up by the id of the state that reached the sink, so the search and
        // its store must still be alive here.
        TraceRef trace = search.store->getTrace(search.sink.reached->stateId);
        // Replay starts from a separately created initial state and follows the stored trace, with
        // the deadlock property as the goal. A null path would mean the trace could not be
        // replayed to a deadlocked state.
        PathRef path = makePath(registry, initial.get(), *trace, deadlock.get(), nullptr, nullptr);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->getState()->getLocation(0), p->locations[0]);
    }
}

// The two edges count only as a pair. If P's unguarded send were taken alone, it would cover every
// x and no deadlock would be found; paired, the receiver's guard limits the live part to x <= 3.
TEST(Deadlock, HandshakesFollowTheTransitionFilter)
{
    // P sends on c at any time; Q receives only while x <= 3. Neither can
    // move alone.
    Model f;
    f.clock("x");
    const int32_t c = f.channel("c");
    Process* p = f.process("P", {"A", "B"});
    Process* q = f.process("Q", {"A", "B"});
    // A positive channel number sends and its negative receives, so the two edges must use the
    // same c with opposite signs.
    f.edge(p, 0, 1, c);
    f.edge(q, 0, 1, -c, {}, clockBound(1, 0, 3));
    f.finish();
    DefaultFilterConfiguration registry;
    DeadlockExpr deadlock(&registry, f.system.get());
    StatePtr state = stateWithZone(f, {});
    EXPECT_EQ(deadlock.evaluate(state.get()), 1);
    EXPECT_TRUE(isZone(state->federation, {lt(0, 1, -3)}));
}

TEST(Deadlock, StopsOnceNothingIsLeftAndRestoresTheZoneOnErrors)
{
    // Two transitions without clock guards, and one whose guard fails to
    // evaluate. The transitions with trivial guards come first; once they
    // cover the zone, the failing one is never examined.
    Model f;
    f.clock("x");
    Process* p = f.process("P", {"A", "B"});
    f.edge(p, 0, 1);
    f.edge(p, 0, 1);
    // The clock bound x <= 4 is what makes this guard non-trivial and moves the edge behind the
    // other two. Two plain edges precede it because the transition after a covering one is still
    // evaluated; with one, the failing guard would be next.
    f.edge(p, 0, 1, 0, {}, conjoin(ExpressionRef(new Failing()), clockBound(1, 0, 4)));
    f.finish();
    DefaultFilterConfiguration registry;
    DeadlockExpr deadlock(&registry, f.system.get());
    NotDeadlockExpr live(&registry, f.system.get());

    StatePtr state = stateWithZone(f, {le(1, 0, 5)});
    EXPECT_EQ(deadlock.evaluate(state.get()), 0);
    EXPECT_TRUE(state->federation.isEmpty());

    // The complement examines every transition, so the error comes out and
    // the state keeps its zone.
    state = stateWithZone(f, {le(1, 0, 5)});
    EXPECT_THROW(live.evaluate(state.get()), CannotEvaluateExpression);
    EXPECT_TRUE(isZone(state->federation, {le(1, 0, 5)}));
    // The next evaluation starts afresh.
    EXPECT_EQ(deadlock.evaluate(state.get()), 0);
}

// What is pinned down here is the order of examination and how far it goes, not the shape of the
// zone. Changing the order, or stopping one transition earlier or later, turns some of the cases
// round.
TEST(Deadlock, TheTransitionAfterACoveringOneFailsAsItIsEvaluated)
{
    // Compiled models whose processes start in A; an edge to B covers every
    // zone, an edge to C may fail in its update (v = v + 4 on v in [0, 3])
    // or by what the case gives. The examination takes the transitions
    // without clock guards latest found first, then the others as found,
    // and once one covers the zone it still evaluates the next one: the
    // check fails exactly when that one, or one before it, fails.
    struct Move {
        // The strings are model source text for an edge leaving A; an empty guard or update means
        // there is none.
        const char* target;
        const char* guard;
        const char* update;
    };
    struct Proc {
        bool committed; // A is committed
        std::vector<Move> moves;
    };
    struct Case {
        const char* name;
        std::vector<Proc> processes;
        const char* invariant; // of C
        bool fails;
    };
    const Move cover{"B", "", ""};
    // v starts at 0, so the update yields 4, which lies outside [0, 3] and makes the evaluation
    // throw.
    const Move failing{"C", "", "v = v + 4"};
    // Example with failing P0, covering P1 and covering P2: the order is P2, P1, P0. P2 empties
    // the rest, P1 is still evaluated, P0 is not, so no error appears. Without P2 the failing edge
    // comes right after the covering one and throws. With v = 0, a[v + 2] is a[2] in an array of
    // two, and x = v - 1 is -1.
    const Case cases[] = {
        {"the earlier edge is examined after the covering one",
         {{false, {failing, cover}}},
         "",
         true},
        {"the earlier edge assigns constants in range",
         {{false, {{"C", "", "v = 3, x = 0"}, cover}}},
         "x <= 2",
         false},
        {"an integer assigned a constant in range",
         {{false, {{"C", "", "v = 1"}, cover}}},
         "",
         false},
        {"an index out of range", {{false, {{"C", "", "a[v + 2] = 1"}, cover}}}, "", true},
        {"a division by zero in a function", {{false, {{"C", "", "v = f()"}, cover}}}, "", true},
        {"a clock reset to a negative value", {{false, {{"C", "", "x = v - 1"}, cover}}}, "", true},
        {"the target's invariant indexes out of range",
         {{false, {{"C", "", ""}, cover}}},
         "x <= a[v + 2]",
         true},
        {"the failing edge of an earlier process comes next",
         {{false, {failing}}, {false, {cover}}},
         "",
         true},
        {"the failing edge comes two after the covering one",
         {{false, {failing}}, {false, {cover}}, {false, {cover}}},
         "",
         false},
        {"the covering edge comes after the failing one",
         {{false, {cover}}, {false, {failing}}},
         "",
         true},
        {"an edge with a clock guard comes after those without",
         {{false, {{"C", "x <= 5", "v = v + 4"}}}, {false, {cover}}},
         "",
         true},
        {"an edge with a clock guard comes after the next one without",
         {{false, {{"C", "x <= 5", "v = v + 4"}}}, {false, {cover}}, {false, {cover}}},
         "",
         false},
        {"a committed location leaves the other edges out",
         {{true, {cover}}, {false, {failing}}},
         "",
         false},
        {"a discrete guard that does not hold leaves the edge out",
         {{false, {{"C", "v == 1", "v = v + 4"}}}, {false, {cover}}},
         "",
         false},
    };
    for (const Case& c : cases) {
        using namespace features;
        std::string templates;
        std::string names;
        for (size_t i = 0; i < c.processes.size(); ++i) {
            const Proc& p = c.processes[i];
            std::string edges;
            // Edges are written in the order of the moves, and that order matters: within a
            // process the later of two unguarded edges is examined first.
            for (const Move& m : p.moves) edges += edge("A", m.target, m.guard, "", m.update);
            const std::string name = "P" + std::to_string(i);
            templates += templ(name, "", "clock x;",
                               location("A", "", p.committed ? "<committed/>" : "") +
                                   location("B") + location("C", c.invariant),
                               "A", edges);
            names += (i == 0 ? "" : ", ") + name;
        }
        // f() divides by v, which is 0 in the initial state, so an update that calls it fails
        // there.
        Compiled compiled(model("int[0,3] v; int a[2]; int f() { return 1 / v; }", templates,
                                "system " + names + ";"));
        ASSERT_NE(compiled.system, nullptr) << c.name;
        DefaultFilterConfiguration registry;
        DeadlockExpr deadlock(&registry, compiled.system);
        StatePtr state = owned(compiled.system->getInitialState());
        if (c.fails) {
            EXPECT_THROW(deadlock.evaluate(state.get()), CannotEvaluateExpression) << c.name;
        } else {
            // In the passing cases an unguarded edge to B covers the zone, so the answer is 0 with
            // an empty federation.
            EXPECT_EQ(deadlock.evaluate(state.get()), 0) << c.name;
            EXPECT_TRUE(state->federation.isEmpty()) << c.name;
        }
    }
}

TEST(Deadlock, AStepThatCoversTheZoneOnlyInPartLeavesTheRest)
{
    // P: A -> B with the options of each case. The deadlocked part must be
    // exactly what the live part leaves of the zone, whether a transition
    // covers the whole zone (nothing deadlocked) or only some of it.
    struct Case {
        const char* name;
        ExpressionRef guard;
        bool committed;
        bool sourceInvariant;                               // A: x <= 3
        bool targetInvariant;                               // B: x <= 2
        bool reset;                                         // x := 0
        // The constraints are read as a conjunction, so an empty list would naturally mean all of
        // x <= 5. Here it means the opposite, and the loop below has to treat it separately.
        std::initializer_list<dbm::clockcons_t> deadlocked; // within x <= 5; {} for none
    };
    // Take the last case: the guard x >= 1 and B's invariant x <= 2 leave [1, 2], waiting extends
    // this down to [0, 2], and (2, 5] is deadlocked. With a reset, B's invariant is tested on x =
    // 0 instead, so it cuts nothing away.
    const Case cases[] = {
        {"no guard, the target invariant cuts", {}, false, false, true, false, {lt(0, 1, -2)}},
        {"no guard, the reset meets the target invariant", {}, false, false, true, true, {}},
        {"a clock guard the zone meets", clockBound(1, 0, 10), false, false, false, false, {}},
        {"a clock guard that cuts",
         clockBound(1, 0, 3),
         false,
         false,
         false,
         false,
         {lt(0, 1, -3)}},
        {"committed, a clock guard the zone meets",
         clockBound(1, 0, 10),
         true,
         false,
         false,
         true,
         {}},
        // A zone beyond its own location's invariant: stepping back keeps
        // to the invariant, so the part above it stays deadlocked.
        {"the zone beyond the source invariant", {}, false, true, false, false, {lt(0, 1, -3)}},
        {"the zone beyond the source invariant, with a reset",
         {},
         false,
         true,
         true,
         true,
         {lt(0, 1, -3)}},
        // A lower bound: the zone reaches the guard only by waiting.
        {"a lower guard reached by waiting", clockBound(0, 1, -3), false, false, false, false, {}},
        {"a lower guard, committed: no waiting",
         clockBound(0, 1, -3),
         true,
         false,
         false,
         false,
         {lt(1, 0, 3)}},
        {"a lower guard beyond the source invariant",
         clockBound(0, 1, -4),
         false,
         true,
         false,
         false,
         {le(1, 0, 5)}},
        {"a lower guard, the reset meets the target invariant",
         clockBound(0, 1, -3),
         false,
         false,
         true,
         true,
         {}},
        {"a lower guard below the target invariant, waiting covers part",
         clockBound(0, 1, -1),
         false,
         false,
         true,
         false,
         {lt(0, 1, -2)}},
    };
    for (const Case& c : cases) {
        Model f;
        Variable* x = f.clock("x");
        Process* p = f.process("P", {c.committed ? "c:A" : "A", "B"});
        if (c.sourceInvariant) p->locations[0]->setInvariant(clockBound(1, 0, 3), "x <= 3");
        if (c.targetInvariant) p->locations[1]->setInvariant(clockBound(1, 0, 2), "x <= 2");
        f.edge(p, 0, 1, 0, {}, c.guard,
               c.reset ? ExpressionRef(new Assign(x, 0)) : ExpressionRef());
        f.finish();
        DefaultFilterConfiguration registry;
        DeadlockExpr deadlock(&registry, f.system.get());
        NotDeadlockExpr live(&registry, f.system.get());

        StatePtr state = stateWithZone(f, {le(1, 0, 5)});
        const Result dead = evaluate(deadlock, state.get());
        // Without this distinction an empty list would build the zone x <= 5 as the expected
        // answer.
        const bool none = c.deadlocked.size() == 0;
        EXPECT_EQ(dead.value, none ? 0 : 1) << c.name;
        if (none) {
            EXPECT_TRUE(dead.federation.isEmpty()) << c.name;
        } else {
            // Dimension 2 is the constant zero clock plus x. The expected set is assembled from
            // the full zone, the bound x <= 5 that each case shares, and then the case's own
            // constraints.
            dbm::fed_t want(2);
            want.setInit();
            want.constrain(1, 0, dbm::makeBound(5, dbm::WEAK));
            for (const dbm::clockcons_t& k : c.deadlocked) want.constrain(k.i, k.j, k.value);
            // exactRelation compares the sets of points, so the result may be cut into zones
            // differently from the expected federation and still be equal.
            EXPECT_EQ(dead.federation.exactRelation(want), dbm::EQUAL) << c.name;
        }

        state = stateWithZone(f, {le(1, 0, 5)});
        // The copy must be taken before the live predicate runs, because that evaluation
        // overwrites the state's federation.
        dbm::fed_t rest = state->federation;
        const Result alive = evaluate(live, state.get());
        // Subtracting the live part from the original zone gives the deadlocked part by a second
        // route. An overlap or a gap between the two predicates shows up as a difference.
        rest.subtract(alive.federation);
        EXPECT_EQ(rest.exactRelation(dead.federation), dbm::EQUAL) << c.name;
    }
}

TEST(Deadlock, WaitingForAGuardAgreesWithTheLivePart)
{
    // Two clocks, 0 <= x <= 5 and y free. The deadlocked part must be
    // exactly what the live part leaves, whether waiting lets the whole
    // zone reach the guard or only some of it, or time may not pass.
    enum Expect { NONE, SOME };
    // The builder receives x because an update needs the variable itself, while guards name clocks
    // by index. It must add the processes before finish() is called.
    struct Case {
        const char* name;
        void (*build)(Model& f, Variable* x);
        Expect expect;
    };
    // In the first case (x = 5, y = 0) must wait until y = 3, when x is 8 and outside the zone,
    // yet nothing is deadlocked: the location's invariant limits waiting, the zone does not. With
    // the invariant y <= 4 and guard x >= 3, (0, 1) arrives at (3, 4) and is live, while (0, 2)
    // would need y = 5 and is deadlocked. A diagonal guard on x - y keeps its value as time
    // passes.
    const Case cases[] = {
        {"a lower guard on y, x reset",
         [](Model& f, Variable* x) {
             Process* p = f.process("P", {"A", "B"});
             f.edge(p, 0, 1, 0, {}, clockAtLeast(2, 3), ExpressionRef(new Assign(x, 0)));
         },
         NONE},
        {"a diagonal guard, which waiting does not change",
         [](Model& f, Variable*) {
             Process* p = f.process("P", {"A", "B"});
             f.edge(p, 0, 1, 0, {}, clockBound(1, 2, -2));
         },
         SOME},
        {"an urgent source location",
         [](Model& f, Variable*) {
             Process* p = f.process("P", {"u:A", "B"});
             f.edge(p, 0, 1, 0, {}, clockAtLeast(1, 3));
         },
         SOME},
        {"the source invariant on y ends the wait for x",
         [](Model& f, Variable*) {
             Process* p = f.process("P", {"A", "B"});
             p->locations[0]->setInvariant(clockBound(2, 0, 4), "y <= 4");
             f.edge(p, 0, 1, 0, {}, clockAtLeast(1, 3));
         },
         SOME},
        {"a handshake whose receiver waits",
         [](Model& f, Variable*) {
             const int32_t c = f.channel("c");
             Process* p = f.process("P", {"A", "B"});
             Process* q = f.process("Q", {"A", "B"});
             f.edge(p, 0, 1, c);
             f.edge(q, 0, 1, -c, {}, clockAtLeast(1, 3));
         },
         NONE},
        {"an urgent handshake: no waiting for the receiver",
         [](Model& f, Variable*) {
             const int32_t c = f.channel("c", false, true);
             Process* p = f.process("P", {"A", "B"});
             Process* q = f.process("Q", {"A", "B"});
             f.edge(p, 0, 1, c);
             f.edge(q, 0, 1, -c, {}, clockAtLeast(1, 3));
         },
         SOME},
        {"a broadcast whose sender waits",
         [](Model& f, Variable*) {
             const int32_t c = f.channel("c", true);
             Process* p = f.process("P", {"A", "B"});
             Process* q = f.process("Q", {"A", "B"});
             f.edge(p, 0, 1, c, {}, clockAtLeast(1, 3));
             f.edge(q, 0, 1, -c);
         },
         NONE},
    };
    for (const Case& c : cases) {
        Model f;
        // The declaration order fixes the indices used in the table: x is clock 1 and y is clock
        // 2.
        Variable* x = f.clock("x");
        f.clock("y");
        c.build(f, x);
        f.finish();
        DefaultFilterConfiguration registry;
        DeadlockExpr deadlock(&registry, f.system.get());
        NotDeadlockExpr live(&registry, f.system.get());

        StatePtr state = stateWithZone(f, {le(1, 0, 5)});
        const Result dead = evaluate(deadlock, state.get());
        // The value tells only whether some part is deadlocked; which part it is gets checked
        // below against the live predicate.
        EXPECT_EQ(dead.value, c.expect == NONE ? 0 : 1) << c.name;

        state = stateWithZone(f, {le(1, 0, 5)});
        dbm::fed_t rest = state->federation;
        const Result alive = evaluate(live, state.get());
        rest.subtract(alive.federation);
        EXPECT_EQ(rest.exactRelation(dead.federation), dbm::EQUAL) << c.name;
    }
}

TEST(Deadlock, NeedsASymbolicStateAndTheRegistry)
{
    OneEdge m(clockBound(1, 0, 10));
    DeadlockExpr deadlock(&m.registry, m.f.system.get());
    NotDeadlockExpr live(&m.registry, m.f.system.get());
    // A polyhedral state is a different kind of state from the symbolic one whose federation the
    // predicates narrow, so both must refuse it with an exception instead of returning a value.
    std::unique_ptr<PolyhedraState> polyhedral(m.f.system->getInitialPolyhedraState());
    EXPECT_THROW(deadlock.evaluate(polyhedral.get()), CannotEvaluateExpression);
    EXPECT_THROW(live.evaluate(polyhedral.get()), CannotEvaluateExpression);
    EXPECT_THROW(deadlock.evaluate(nullptr), CannotEvaluateExpression);
    EXPECT_THROW(deadlock.normalise(), Bug);
    EXPECT_THROW(live.normalise(), Bug);
    EXPECT_FALSE(deadlock.trivial);
    EXPECT_FALSE(deadlock.convex);

    // Counts the visitor calls per class. A total of one each after two accept() calls shows that
    // neither predicate is dispatched as the other.
    struct Visits : ExpressionVisitor {
        void visitDeadlock(DeadlockExpr*) override { ++deadlocks; }
        void visitNotDeadlock(NotDeadlockExpr*) override { ++live; }
        int deadlocks = 0;
        int live = 0;
    } visits;
    deadlock.accept(visits);
    live.accept(visits);
    EXPECT_EQ(visits.deadlocks, 1);
    EXPECT_EQ(visits.live, 1);

    DefaultFilterConfiguration incomplete;
    incomplete.remove("copy-filter");
    try {
        // The missing filter must be noticed during construction, before any state is evaluated,
        // and the message has to name it.
        DeadlockExpr broken(&incomplete, m.f.system.get());
        ADD_FAILURE() << "no copy filter";
    } catch (const Bug& e) {
        EXPECT_NE(std::string(e.what()).find("copy-filter"), std::string::npos);
    }
    // Without a successor filter the member is left out.
    DefaultFilterConfiguration lean;
    lean.remove("successor-filter");
    EXPECT_NO_THROW(DeadlockHelper helper(&lean));
}

// Uses the helper without the predicates around it: it passes the live part of the zone to a sink
// and leaves the decision about it to the receiver.
TEST(DeadlockHelper, EmitsTheLivePartsUntilTheSinkRefuses)
{
    OneEdge m(clockBound(1, 0, 10));
    DeadlockHelper helper(&m.registry);
    // The system is set before init(), so it is already available when the helper initialises.
    helper.setProperty(pipeline::keys::SYSTEM(m.f.system.get()));
    helper.init();
    std::vector<dbm::fed_t> parts;
    bool answer = true;
    // The lambda captures by reference, so changing answer later alters the reply of the same
    // sink. The part arrives as a pointer and is copied into the vector, which keeps its contents
    // independent of what the helper does next.
    auto sink = pipeline::makeSinkAdapter<dbm::fed_t>([&](dbm::fed_t* part) {
        parts.push_back(*part);
        return answer;
    });
    helper.setSink(sink);

    StatePtr state = stateWithZone(m.f, {});
    EXPECT_TRUE(helper.put(state.get()));
    // An assertion that ends the test is used here because the next check reads parts[0].
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(isZone(parts[0], {le(1, 0, 10)}));
    EXPECT_TRUE(isZone(state->federation, {})) << "the state is not changed";

    answer = false;
    // A refusal by the sink must come back as the return value of put(). The state can be put a
    // second time because the first call left its zone alone.
    EXPECT_FALSE(helper.put(state.get()));
    helper.cleanup();
    // The adapter belongs to the test, which deletes it after the helper has been cleaned up.
    delete sink;
}

} // namespace
