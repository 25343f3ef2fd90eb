/*
 * Checks what a system does with symbolic states: building the initial one, applying invariants,
 * finding stopped clocks, running updates and stepping a zone back over a transition. The fixtures
 * build on each other: InitialState adds process P as number 0 and Q as number 1, StoppedClocks
 * adds a state with buffers for clock bits, and Updates adds three edges. A test usually puts an
 * invariant, rate or update on a location or edge, places a state there, makes one call and
 * compares zones or values. The integers a and b start at 4 and 7, and the clocks x and y have
 * numbers 1 and 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model/decorators.h"
#include "symbolic_fixture.h"

namespace {

class InitialState : public ::testing::Test, public SymbolicSystem {
protected:
    InitialState()
    {
        p = addProcess(*system, "P", {"A", "B"});
        q = addProcess(*system, "Q", {"C", "D"});
    }
    Process* p;
    Process* q;
};

TEST_F(InitialState, InitialLocationsValuesAndAllClocksZero)
{
    // A dirty pool state must come back fully initialised.
    SymbolicState* dirty = system->newSymbolicState();
    dirty->setLocation(0, p->locations[1]);
    dirty->getIntValues() = {50, 60};
    dirty->getMetaValues() = {9};
    dirty->federation = zone({{0, 1, -3, false}});
    dirty->release();

    PooledState state(system->getInitialState());
    // Getting the same object back shows that the values checked below were overwritten and do not
    // come from a newly built state.
    EXPECT_EQ(state.get(), dirty);
    EXPECT_EQ(state->getLocation(0), p->locations[0]);
    EXPECT_EQ(state->getLocation(1), q->locations[0]);
    EXPECT_EQ(state->getIntValues(), (std::vector<int32_t>{4, 7}));
    EXPECT_EQ(state->getMetaValues(), (std::vector<int32_t>{2}));
    dbm::fed_t zero(3);
    zero.setZero();
    EXPECT_EQ(state->federation.relation(zero), dbm::EQUAL);
}

TEST_F(InitialState, AFailingInitialInvariantIsReportedAndTheStateGoesBack)
{
    // The constraint reads 0 - x < 0. All clocks are 0 in the initial state, so it cannot hold
    // there.
    ExpressionRef positive = simpleConstraint(0, 1, 0, true); // x > 0
    positive->position = SourcePosition{30, 35};
    q->locations[0]->setInvariant(positive, "x > 0");
    // Puts one state into the pool so that the count has a known start. getInitialState takes it
    // out and must put it back before the exception leaves, or the count would drop to 0.
    system->newSymbolicState()->release();
    ASSERT_EQ(system->freeStates.size(), 1u);
    try {
        PooledState state(system->getInitialState());
        ADD_FAILURE() << "no exception";
    } catch (const InitialStateUndefinedException& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_EQ(e.getStart(), 30);
        EXPECT_EQ(e.getEnd(), 35);
        EXPECT_EQ(e.getInvariantText(), "x > 0");
    }
    EXPECT_EQ(system->freeStates.size(), 1u);

    // Here evaluating the invariant throws, instead of giving an unsatisfied result. The state has
    // to return to the pool on this way out as well.
    q->locations[0]->setInvariant(ExpressionRef(new FailingExpr()), "f()");
    EXPECT_THROW(system->getInitialState(), CannotEvaluateExpression);
    EXPECT_EQ(system->freeStates.size(), 1u);
}

TEST_F(InitialState, CheckInvariantsHonoursTheMask)
{
    p->locations[0]->setInvariant(clockExpr({{1, 0, 5, false}}), "x <= 5");
    q->locations[0]->setInvariant(ExpressionRef(new Constant(0)), "false");
    PooledState state(system->newSymbolicState());
    state->setLocation(0, p->locations[0]);
    state->setLocation(1, q->locations[0]);
    state->federation = zone({});

    // The mask has one byte per process in process order, and 0 skips that process. Q's invariant
    // is constantly false, so this call can only succeed if Q is really left out.
    const uint8_t none[] = {0, 0};
    EXPECT_TRUE(system->checkInvariants(state.get(), none, nullptr));
    EXPECT_TRUE(sameZones(*state, {zone({})})) << "nothing was evaluated";

    const uint8_t first[] = {1, 0};
    EXPECT_TRUE(system->checkInvariants(state.get(), first, nullptr));
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 5, false}})}));

    uint64_t failed = 99;
    // A null mask checks all processes. P's bound still holds, Q's constant 0 does not, so failed
    // changes from its sentinel 99 to Q's number 1.
    EXPECT_FALSE(system->checkInvariants(state.get(), nullptr, &failed));
    EXPECT_EQ(failed, 1u);
}

// A symbolic state takes constant clock constraints of an invariant into its
// zone without evaluating them; through a decorator the same invariants are
// evaluated. Both must leave the same verdict, failing process and zones.
TEST_F(InitialState, InvariantsTakenDirectlyAgreeWithTheirEvaluation)
{
    const auto conj = [](ExpressionRef l, ExpressionRef r) {
        return ExpressionRef(new AndExpr(std::move(l), std::move(r)));
    };
    const ExpressionRef yes(new Constant(1));
    const ExpressionRef no(new Constant(0));
    const ExpressionRef xAtMost5 = clockExpr({{1, 0, 5, false}});
    // An empty start list stands for an empty federation, and an empty mask is passed on as a null
    // pointer, which means that no process is skipped.
    struct Case {
        const char* name;
        ExpressionRef first, second;
        std::vector<dbm::fed_t> start;
        std::vector<uint8_t> mask;
    };
    // The rows mix bounds, constants and nodes that need evaluation. In "one member emptied" the
    // start zones are x >= 8 and x <= 3: the bound x <= 5 removes the first and leaves the second
    // as it was, so the federation must shrink to one zone without the check failing.
    const std::vector<Case> cases = {
        {"one bound", xAtMost5, yes, {zone({})}, {}},
        {"bound and true, then strict bound",
         conj(xAtMost5, yes),
         clockExpr({{2, 0, 3, true}}),
         {zone({})},
         {}},
        {"two constraints in one node",
         clockExpr({{1, 0, 5, false}, {1, 2, 1, false}}),
         yes,
         {zone({})},
         {}},
        {"contradiction in the second process",
         xAtMost5,
         clockExpr({{0, 1, -7, true}}),
         {zone({})},
         {}},
        {"masked out", xAtMost5, clockExpr({{0, 1, -7, true}}), {zone({})}, {1, 0}},
        {"constants alone on an empty zone", yes, conj(yes, yes), {}, {}},
        {"a bound on an empty zone", yes, xAtMost5, {}, {}},
        {"one member emptied",
         xAtMost5,
         yes,
         {zone({{0, 1, -8, false}}), zone({{1, 0, 3, false}})},
         {}},
        {"evaluated node after plain ones",
         conj(xAtMost5, clockExpr({{2, 0, 2, false}})),
         simpleConstraint(2, 1, 1, true),
         {zone({})},
         {}},
        {"false constant", conj(no, xAtMost5), xAtMost5, {zone({})}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p->locations[0]->setInvariant(c.first, "first");
        q->locations[0]->setInvariant(c.second, "second");
        PooledState direct(system->newSymbolicState());
        PooledState evaluated(system->newSymbolicState());
        for (SymbolicState* s : {direct.get(), evaluated.get()}) {
            s->setLocation(0, p->locations[0]);
            s->setLocation(1, q->locations[0]);
            s->federation = dbm::fed_t(static_cast<uint32_t>(system->clocks.size()));
            for (const dbm::fed_t& z : c.start) s->federation.unionWithDBM(*z.begin());
        }
        const uint8_t* mask = c.mask.empty() ? nullptr : c.mask.data();
        uint64_t directFailed = 99, evaluatedFailed = 99;
        // The decorator hides that the state is symbolic, which forces the evaluating route.
        // Passing evaluated itself would send both states down the direct route and compare it
        // with itself.
        StateDecorator wrapper(evaluated.get());
        const bool viaEvaluation = system->checkInvariants(&wrapper, mask, &evaluatedFailed);
        EXPECT_EQ(system->checkInvariants(direct.get(), mask, &directFailed), viaEvaluation);
        EXPECT_EQ(directFailed, evaluatedFailed);
        // The second call takes the shapes read by the first.
        EXPECT_EQ(system->checkInvariants(direct.get(), mask, nullptr), viaEvaluation);
        // After a failed check the zones are not compared; only the verdict and the number of the
        // failing process have to agree.
        if (!viaEvaluation) continue;
        // The loop below walks both federations in step and tests the end of one only, so unequal
        // sizes must stop the test before the other iterator runs past its end.
        ASSERT_EQ(direct->federation.size(), evaluated->federation.size()) << zoneText(*direct);
        auto it = evaluated->federation.begin();
        for (const dbm::zone_t& z : direct->federation) EXPECT_EQ(z.relation(*it++), dbm::EQUAL);
    }
}

TEST_F(InitialState, ANewInvariantReplacesTheConstraintsTakenFromTheOld)
{
    PooledState state(system->newSymbolicState());
    state->setLocation(0, p->locations[0]);
    state->setLocation(1, q->locations[0]);
    p->locations[0]->setInvariant(clockExpr({{1, 0, 5, false}}), "x <= 5");
    state->federation = zone({});
    EXPECT_TRUE(system->checkInvariants(state.get(), nullptr, nullptr));
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 5, false}})}));

    p->locations[0]->setInvariant(clockExpr({{2, 0, 1, false}}), "y <= 1");
    // The zone is opened again, so a bound x <= 5 in the next result could only come from
    // constraints remembered for the replaced invariant.
    state->federation = zone({});
    EXPECT_TRUE(system->checkInvariants(state.get(), nullptr, nullptr));
    EXPECT_TRUE(sameZones(*state, {zone({{2, 0, 1, false}})}));
}

TEST_F(InitialState, AnInvariantOnAClockOutsideTheZoneFailsAsItsEvaluationDoes)
{
    // The zone has dimension 3, with clock numbers 0 to 2, so clock 5 has no row in it. The direct
    // route has to notice this and end in the same exception as evaluation, not index the matrix.
    p->locations[0]->setInvariant(clockExpr({{5, 0, 1, false}}), "z <= 1");
    PooledState state(system->newSymbolicState());
    state->setLocation(0, p->locations[0]);
    state->setLocation(1, q->locations[0]);
    state->federation = zone({});
    EXPECT_THROW(system->checkInvariants(state.get(), nullptr, nullptr), CannotEvaluateExpression);
}

class StoppedClocks : public InitialState {
protected:
    ExpressionRef rate(double value, SourcePosition where = {})
    {
        ExpressionRef r(new DoubleConstant(value));
        r->floatResult = true;
        r->position = where;
        return r;
    }
    // Runs computeStoppedClocks with P in location a and Q in location b;
    // bits start as a sentinel so untouched words show.
    bool run(size_t a, size_t b)
    {
        state->setLocation(0, p->locations[a]);
        state->setLocation(1, q->locations[b]);
        bits[0] = bits[1] = 0xdeadbeef;
        return system->computeStoppedClocks(state.get(), bits);
    }

    // Base classes are constructed before members, so both processes are already in the system
    // when this state is taken and it has a location slot for each.
    PooledState state{system->newSymbolicState()};
    // With three clocks one 32-bit word is enough per set. The first word takes the stopped
    // clocks, the second those that have a rate at all, with the clock number as the bit number.
    uint32_t bits[2] = {0, 0};
};

TEST_F(StoppedClocks, RatesOfZeroStopAndEveryRatedClockIsRecorded)
{
    p->locations[1]->addRate(ExpressionRef(x), rate(0.0), false);
    p->locations[1]->addRate(ExpressionRef(y), ExpressionRef(new Constant(1)), false);
    EXPECT_FALSE(run(0, 0));
    EXPECT_EQ(bits[0], 0xdeadbeefu) << "no rate: the bits are left alone";

    // The result says whether some clock is stopped. x with rate 0 sets bit 1 in both words; y
    // with rate 1 sets bit 2 only in the second, so the words are 2 and 6.
    EXPECT_TRUE(run(1, 0));
    EXPECT_EQ(bits[0], 1u << 1);
    EXPECT_EQ(bits[1], (1u << 1) | (1u << 2));
}

TEST_F(StoppedClocks, AStoppedClockThatAnotherProcessRunsConflicts)
{
    p->locations[1]->addRate(ExpressionRef(x), rate(0.0), false);
    q->locations[1]->addRate(ExpressionRef(x), rate(1.0), false);
    try {
        // P stops x and is visited first, so the clash shows when Q's rate of 1 is reached, and
        // the message names Q's location.
        run(1, 1);
        ADD_FAILURE() << "no conflict";
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "[Q.D] Conflicting x'==1");
    }
    // Two rates of 1 for one clock do not conflict.
    p->locations[0]->addRate(ExpressionRef(x), rate(1.0), false);
    EXPECT_FALSE(run(0, 1));
}

TEST_F(StoppedClocks, OtherRatesOnlyInConcreteMode)
{
    // At the rate's own place: a constant rate's shared expression has none.
    p->locations[1]->addRate(ExpressionRef(x), rate(2.0), false, {40, 44});
    system->mode = 0;
    try {
        run(1, 0);
        ADD_FAILURE() << "rate 2 accepted in symbolic mode";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Symbolic simulation the clock rate must be 0 or 1.");
        EXPECT_EQ(e.getStart(), 40);
        EXPECT_EQ(e.getEnd(), 44);
        EXPECT_EQ(e.getStateId(), -1);
    }
    // In this mode a rate of 2 is accepted. x is recorded as rated but not as stopped, so the
    // words are written although the call returns false.
    system->mode = 1;
    EXPECT_FALSE(run(1, 0));
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], 1u << 1);
}

TEST_F(StoppedClocks, HybridAndDynamicClocksAreSkipped)
{
    x->hybrid = true;
    p->locations[1]->addRate(ExpressionRef(x), rate(0.0), false);
    // A clock number past the static clocks has no bit to go to.
    p->locations[1]->addRate(ExpressionRef(new Constant(40)), rate(0.0), false);
    // Both rates are 0, so either clock would turn the result to true if it were counted. Bit 40
    // would also lie outside the single word that a set has here.
    EXPECT_FALSE(run(1, 0));
    EXPECT_EQ(bits[0], 0xdeadbeefu);
}

class Updates : public InitialState {
protected:
    Updates()
    {
        edge1 = addEdge(p, 0, 1);
        edge2 = addEdge(q, 0, 1);
        edge3 = addEdge(q, 1, 0);
    }
    Edge* edge1;
    Edge* edge2;
    Edge* edge3;
};

TEST_F(Updates, BeforeEdgesInOrderThenAfter)
{
    std::vector<int32_t> log;
    system->addBeforeUpdate(ExpressionRef(new LoggingExpr(log, 1)));
    edge1->setUpdate(ExpressionRef(new LoggingExpr(log, 2)), "");
    edge3->setUpdate(ExpressionRef(new LoggingExpr(log, 3)), "");
    system->addAfterUpdate(ExpressionRef(new LoggingExpr(log, 4)));
    // The null pointer ends the list, so the array carries no length. edge2 was given no update
    // and adds nothing to the log.
    const Edge* transition[] = {edge1, edge2, edge3, nullptr};
    PooledState state(system->getInitialState());
    for (bool modest : {false, true}) {
        system->modest = modest;
        log.clear();
        system->executeUpdates(state.get(), transition);
        EXPECT_EQ(log, (std::vector<int32_t>{1, 2, 3, 4})) << modest;
    }
}

TEST_F(Updates, ModestAssignsSimultaneously)
{
    // a = b, b = a on the two edges.
    edge1->setUpdate(ExpressionRef(new AssignExpr(a, ExpressionRef(b))), "a = b");
    edge2->setUpdate(ExpressionRef(new AssignExpr(b, ExpressionRef(a))), "b = a");
    const Edge* transition[] = {edge1, edge2, nullptr};
    PooledState state(system->getInitialState());

    // Run in sequence, a = b makes a 7 first, and b = a then reads that new 7.
    system->executeUpdates(state.get(), transition);
    EXPECT_EQ(state->getIntValues(), (std::vector<int32_t>{7, 7})) << "one after the other";

    // Back to the starting values, since the first run left both at 7 and a swap would not show.
    // In modest mode both right sides read the old values, giving a = 7 and b = 4.
    state->getIntValues() = {4, 7};
    system->modest = true;
    system->executeUpdates(state.get(), transition);
    EXPECT_EQ(state->getIntValues(), (std::vector<int32_t>{7, 4})) << "swapped";
}

TEST_F(Updates, ModestCoversIntegerSlotsBeyondTheStaticOnes)
{
    // A slot past intSlots, as a spawned process's local variable has.
    base::ref<Variable> local(new StateVariable(0, -10, 10, "local", 2));
    edge1->setUpdate(ExpressionRef(new AssignExpr(local.get(), ExpressionRef(new Constant(5)))),
                     "");
    const Edge* transition[] = {edge1, nullptr};
    PooledState state(system->getInitialState());
    // Slot 2 lies behind the system's two static slots, so the state's vector has to grow before
    // the update can write there. Modest mode must take in slots by the state's length, not by
    // intSlots, for the 5 to arrive.
    state->getIntValues().push_back(0);
    system->modest = true;
    system->executeUpdates(state.get(), transition);
    EXPECT_EQ(state->getIntValues(), (std::vector<int32_t>{4, 7, 5}));
}

TEST_F(Updates, SteppingBackUndoesResetsThenAppliesGuardsAndInvariants)
{
    p->locations[0]->setInvariant(clockExpr({{2, 0, 10, false}}), "y <= 10");
    edge1->setGuard(ExpressionRef(), clockExpr({{2, 0, 4, false}}), "y <= 4");
    // x = 3, a = 9
    edge1->setUpdate(ExpressionRef(new CommaExpression(
                         ExpressionRef(new AssignExpr(x, ExpressionRef(new Constant(3)))),
                         ExpressionRef(new AssignExpr(a, ExpressionRef(new Constant(9)))))),
                     "x = 3, a = 9");
    const Edge* transition[] = {edge1, nullptr};
    PooledState state(system->getInitialState());
    // This zone has no part in the result: stepBack works on the target alone, so x <= 7 must
    // neither appear there nor be changed here.
    state->federation = zone({{1, 0, 7, false}});
    const dbm::fed_t before = state->federation;

    // Target: 3 <= x <= 5, y >= 1.
    dbm::fed_t target = zone({{0, 1, -3, false}, {1, 0, 5, false}, {0, 2, -1, false}});
    // Undoing x = 3 keeps the part of the target where x is 3 and then frees x, which leaves y >=
    // 1. The guard adds y <= 4, which is tighter than the invariant's y <= 10, so the answer is 1
    // <= y <= 4 with x unbounded.
    system->stepBack(state.get(), transition, target, nullptr);
    PooledState result(system->newSymbolicState());
    result->federation = target;
    EXPECT_TRUE(sameZones(*result, {zone({{0, 2, -1, false}, {2, 0, 4, false}})}));
    EXPECT_EQ(state->getIntValues(), (std::vector<int32_t>{4, 7})) << "the state is unchanged";
    EXPECT_EQ(state->federation.relation(before), dbm::EQUAL);

    // A condition narrows further; a target where x never is 3 gives nothing.
    target = zone({{0, 1, -3, false}, {1, 0, 5, false}, {0, 2, -1, false}});
    // The condition y >= 2 is applied to the stepped-back zone and raises the lower bound from 1
    // to 2.
    ExpressionRef condition = clockExpr({{0, 2, -2, false}});
    system->stepBack(state.get(), transition, target, condition.get());
    result->federation = target;
    EXPECT_TRUE(sameZones(*result, {zone({{0, 2, -2, false}, {2, 0, 4, false}})}));

    // This target says x > 4. The reset leaves x at 3, so no state before the edge can lead into
    // it.
    target = zone({{0, 1, -4, true}});
    system->stepBack(state.get(), transition, target, nullptr);
    EXPECT_TRUE(target.isEmpty());
}

} // namespace
