/*
 * Evaluates clock guards and expressions against symbolic states, whose federation is narrowed in
 * place, and against recorders, which log the constraints they are given. Guards, conjunctions and
 * disjunctions return 1 or 0 and leave their effect in the state, so a test assigns a fresh
 * federation wherever the next result must not build on the last one. Several tests evaluate one
 * expression repeatedly, because a guard picks its evaluator on the first evaluation and may keep
 * its constraints from then on. Suprema and infima read a zone or plain clock values, depending on
 * the state.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "symbolic_fixture.h"
#include "test_state.h"

namespace {

class ClockEvaluation : public ::testing::Test, public SymbolicSystem {
protected:
    // Base classes are constructed before members, so the system exists by the time the state is
    // drawn from it.
    ClockEvaluation() : state(system->newSymbolicState()) {}
    PooledState state;
};

TEST_F(ClockEvaluation, ASimpleConstraintNarrowsTheZone)
{
    // The arguments read i, j, bound, strict and mean x_i - x_j < bound, or <= when not strict.
    // Clock 0 is the reference, so {1, 0, 5, true} is x < 5 and {0, 1, -6, false} is 0 - x <= -6,
    // that is x >= 6.
    ExpressionRef below5 = simpleConstraint(1, 0, 5, true);
    state->federation = zone({{1, 0, 7, false}});
    EXPECT_EQ(below5->evaluate(state.get()), 1);
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 5, true}})}));

    // x >= 6 contradicts x < 5, so the result is 0 and the federation is left empty rather than
    // restored.
    state->federation = zone({{0, 1, -6, false}});
    EXPECT_EQ(below5->evaluate(state.get()), 0);
    EXPECT_TRUE(state->federation.isEmpty());
}

TEST_F(ClockEvaluation, AConstantConjunctionIsCachedAsOneConstrainCall)
{
    base::ref<ClockExpr> guard = clockExpr({{1, 0, 5, false}, {0, 2, -1, true}, {1, 2, 3, false}});
    EXPECT_EQ(guard->getEvaluator(), ClockExpr::Evaluator::First);
    RecordingState recorder(0, 0, 0);
    recorder.constrainAnswer = true;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(guard->evaluate(&recorder), 1);
        EXPECT_EQ(guard->getEvaluator(), ClockExpr::Evaluator::Cached);
    }
    // Two evaluations give two calls, each carrying the whole conjunction of three constraints in
    // its written order.
    EXPECT_EQ(recorder.constrainCalls, 2);
    ASSERT_EQ(recorder.lastConstraints.size(), 3u);
    const dbm::clockcons_t expected[] = {constraintOf(1, 0, 5, false), constraintOf(0, 2, -1, true),
                                         constraintOf(1, 2, 3, false)};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(recorder.lastConstraints[k].i, expected[k].i);
        EXPECT_EQ(recorder.lastConstraints[k].j, expected[k].j);
        EXPECT_EQ(recorder.lastConstraints[k].value, expected[k].value);
    }

    // The guard was cached while evaluating the recorder and is now used on a real zone: what it
    // keeps must not depend on the state it first saw.
    state->federation = zone({});
    EXPECT_EQ(guard->evaluate(state.get()), 1);
    EXPECT_EQ(zoneText(*state), "y>1, x<=5, x-y<=3");
}

// A bound that is not a plain Constant (a constant variable counts as not
// plain) goes through the general path on every evaluation.
TEST_F(ClockEvaluation, AVariableBoundIsEvaluatedEveryTime)
{
    // The bound given here is a placeholder, replaced below by an expression whose value the test
    // can change between evaluations.
    Constraint k = constraintFrom({1, 0, 0, true});
    base::ref<ValueExpr> bound(new ValueExpr(4));
    k.bound = ExpressionRef(bound.get());
    ClockExpr guard(k);
    state->federation = zone({});
    EXPECT_EQ(guard.evaluate(state.get()), 1);
    // The zone is deliberately not reset: it is x < 4 now and must become x < 2. A bound kept from
    // the first round would leave it at x < 4.
    bound->value = 2;
    EXPECT_EQ(guard.evaluate(state.get()), 1);
    EXPECT_EQ(guard.getEvaluator(), ClockExpr::Evaluator::General);
    EXPECT_EQ(bound->calls, 2);
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 2, true}})}));

    Constraint viaVariable = constraintFrom({1, 0, 0, true});
    viaVariable.bound = ExpressionRef(system->addConstant(3, false));
    ClockExpr second(viaVariable);
    state->federation = zone({});
    EXPECT_EQ(second.evaluate(state.get()), 1);
    EXPECT_EQ(second.getEvaluator(), ClockExpr::Evaluator::General);
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 3, true}})}));
}

TEST_F(ClockEvaluation, ADisjunctionLeavesTheUnionLeftZonesFirst)
{
    // This is x < 2 or x > 5. Applied to x <= 10 it leaves two zones, x < 2 and 5 < x <= 10.
    ExpressionRef either(new OrExpr(clockExpr({{1, 0, 2, true}}), clockExpr({{0, 1, -5, true}})));
    state->federation = zone({{1, 0, 10, false}});
    EXPECT_EQ(either->evaluate(state.get()), 1);
    EXPECT_TRUE(
        sameZones(*state, {zone({{1, 0, 2, true}}), zone({{0, 1, -5, true}, {1, 0, 10, false}})}));

    // 3 <= x <= 4 lies in the gap between the two sides, so neither holds.
    state->federation = zone({{0, 1, -3, false}, {1, 0, 4, false}});
    EXPECT_EQ(either->evaluate(state.get()), 0);
    EXPECT_TRUE(state->federation.isEmpty());

    // Only the right side holds: the state ends with the right side alone.
    state->federation = zone({{0, 1, -6, false}, {1, 0, 8, false}});
    EXPECT_EQ(either->evaluate(state.get()), 1);
    EXPECT_TRUE(sameZones(*state, {zone({{0, 1, -6, false}, {1, 0, 8, false}})}));
    // Only the left side holds.
    state->federation = zone({{1, 0, 1, false}});
    EXPECT_EQ(either->evaluate(state.get()), 1);
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 1, false}})}));
}

// A guard of one constant constraint keeps it encoded in a word where its
// clocks fit, and in a block where they do not; a bound kept as a number
// counts as constant. Either way each evaluation constrains by the same.
TEST_F(ClockEvaluation, AConstantConstraintIsTheSameWhereverItIsKept)
{
    // The clock numbers straddle powers of two: 32767 and 32768 lie around 2^15, 65535 and 65536
    // around 2^16. The large bounds are just inside 2^30 in size, because an encoded bound is
    // twice the number plus one when weak: 2 * 1073741822 + 1 = 2147483645 still fits 32 bits.
    const struct {
        Cons c;
        bool boundAsNumber;
    } cases[] = {
        {{1, 0, 5, false}, false},
        {{0, 1, -7, true}, true},
        {{32767, 65535, -1073741822, true}, false},
        {{32768, 0, 3, false}, true},
        {{0, 65536, 1073741822, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.c.i) + " " + std::to_string(c.c.j));
        Constraint k = constraintFrom(c.c);
        // Clearing the expression and filling in boundValue gives the guard its other form of
        // constant; the expected constraint is the same for both.
        if (c.boundAsNumber) {
            k.bound = {};
            k.boundValue = c.c.bound;
        }
        base::ref<ClockExpr> guard(new ClockExpr(k));
        // A recorder accepts clock numbers such as 65536 without a system that has so many clocks.
        RecordingState recorder(0, 0, 0);
        recorder.constrainAnswer = true;
        const dbm::clockcons_t expected = constraintOf(c.c.i, c.c.j, c.c.bound, c.c.strict);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(guard->evaluate(&recorder), 1);
            EXPECT_EQ(guard->getEvaluator(), ClockExpr::Evaluator::Cached);
            ASSERT_EQ(recorder.lastConstraints.size(), 1u);
            EXPECT_EQ(recorder.lastConstraints[0].i, expected.i);
            EXPECT_EQ(recorder.lastConstraints[0].j, expected.j);
            EXPECT_EQ(recorder.lastConstraints[0].value, expected.value);
        }
        // Appending drops what was kept.
        guard->append(*clockExpr({{1, 0, 9, false}}));
        EXPECT_EQ(guard->getEvaluator(), ClockExpr::Evaluator::First);
        EXPECT_EQ(guard->evaluate(&recorder), 1);
        EXPECT_EQ(recorder.lastConstraints.size(), 2u);
    }
}

TEST_F(ClockEvaluation, ADisjunctionWithADiscreteSideTestsThatSideFirst)
{
    base::ref<ValueExpr> discrete(new ValueExpr(1));
    ExpressionRef clock = clockExpr({{1, 0, 2, true}});
    state->federation = zone({{1, 0, 10, false}});
    // Both operand orders are tried: even as the right operand, a true discrete side must decide
    // before the clock side can narrow x <= 10 to x < 2.
    for (bool discreteLeft : {true, false}) {
        ExpressionRef either(discreteLeft ? new OrExpr(ExpressionRef(discrete.get()), clock)
                                          : new OrExpr(clock, ExpressionRef(discrete.get())));
        EXPECT_EQ(either->evaluate(state.get()), 1);
        EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 10, false}})})) << "the zone is not touched";
    }
    // With the discrete side false, the result rests on the clock side, which narrows the zone as
    // it would alone.
    discrete->value = 0;
    ExpressionRef either(new OrExpr(ExpressionRef(discrete.get()), clock));
    EXPECT_EQ(either->evaluate(state.get()), 1);
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 2, true}})}));
}

TEST_F(ClockEvaluation, AConjunctionStopsAtTheFirstFalseOperand)
{
    base::ref<ValueExpr> right(new ValueExpr(1));
    ExpressionRef both(new AndExpr(clockExpr({{1, 0, 2, true}}), ExpressionRef(right.get())));
    // x >= 3 contradicts x < 2, so the left operand fails and the call counter of the right one
    // must stay at 0.
    state->federation = zone({{0, 1, -3, false}});
    EXPECT_EQ(both->evaluate(state.get()), 0);
    EXPECT_EQ(right->calls, 0);
    state->federation = zone({});
    EXPECT_EQ(both->evaluate(state.get()), 1);
    EXPECT_EQ(right->calls, 1);
    EXPECT_TRUE(sameZones(*state, {zone({{1, 0, 2, true}})}));
}

// A recorder that passes for a concrete state and captures the arguments of tightenDouble instead
// of testing them.
class ClockValues : public RecordingState {
public:
    ClockValues() : RecordingState(0, 0, 0) {}
    // A non-null answer is what lets the supremum and infimum use clock values: the plain
    // RecordingState at the end of the next test makes them throw.
    ConcreteState* getConcreteState() override { return reinterpret_cast<ConcreteState*>(this); }
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override
    {
        seen = {i, j, strict, bound};
        return true;
    }
    struct Call {
        uint32_t i = 0, j = 0;
        bool strict = false;
        double bound = 0.0;
    } seen;
};

TEST_F(ClockEvaluation, SupremaAndInfimaOfZonesAndClockValues)
{
    ExpressionRef sup(new ClockSupExpr(ExpressionRef(new Constant(1)), {1}));
    ExpressionRef inf(new ClockInfExpr(ExpressionRef(new Constant(1)), {1}));

    state->federation = zone({{0, 1, -3, true}, {1, 0, 8, false}});
    // The lower bound is stored as 0 - x < -3, so the infimum negates the number and keeps the
    // strictness: 3, strict.
    EXPECT_EQ(inf->evaluate(state.get()), dbm::makeBound(3, dbm::STRICT));
    EXPECT_EQ(sup->evaluate(state.get()), dbm::makeBound(8, dbm::WEAK));
    state->federation = zone({{0, 1, -3, false}});
    EXPECT_EQ(inf->evaluate(state.get()), dbm::makeBound(3, dbm::WEAK));

    // An empty federation has no bounds to report; INT_MIN stands for that in both directions, for
    // the infimum too.
    state->federation.setEmpty();
    EXPECT_EQ(inf->evaluate(state.get()), INT_MIN);
    EXPECT_EQ(sup->evaluate(state.get()), INT_MIN);

    ClockValues concrete;
    // A fractional value widens to the integers around it: 2.5 gives supremum 3 and infimum 2,
    // while 4.0 gives 4 for both. The bounds are weak even where rounding moved them.
    const struct {
        double value;
        int32_t sup, inf;
    } cases[] = {
        {2.5, dbm::makeBound(3, dbm::WEAK), dbm::makeBound(2, dbm::WEAK)},
        {4.0, dbm::makeBound(4, dbm::WEAK), dbm::makeBound(4, dbm::WEAK)},
        // Out of range: the conversion gives -2147483648, and 2 * that + 1
        // wraps to 1.
        {1e300, 1, 1},
    };
    for (const auto& c : cases) {
        concrete.clockValues[1] = c.value;
        EXPECT_EQ(sup->evaluate(&concrete), c.sup) << c.value;
        EXPECT_EQ(inf->evaluate(&concrete), c.inf) << c.value;
    }

    RecordingState neither(0, 0, 0);
    EXPECT_THROW(sup->evaluate(&neither), Bug);
    EXPECT_THROW(inf->evaluate(&neither), Bug);
}

TEST_F(ClockEvaluation, ADoubleComparisonUsesTheResultRegister)
{
    ExpressionRef value(new DoubleConstant(2.5));
    // Negation flips the sign of the bound alone; the clock order and the strictness reach
    // tightenDouble unchanged.
    for (bool negated : {false, true}) {
        DoubleClockExpr compare(ExpressionRef(new Constant(1)), ExpressionRef(new Constant(2)),
                                value, true, negated);
        ClockValues values;
        EXPECT_EQ(compare.evaluate(&values), 1);
        EXPECT_EQ(values.seen.i, 1u);
        EXPECT_EQ(values.seen.j, 2u);
        EXPECT_TRUE(values.seen.strict);
        EXPECT_EQ(values.seen.bound, negated ? -2.5 : 2.5);
    }
}

TEST_F(ClockEvaluation, ASumAddsTheNewestTermFirstAndWraps)
{
    std::vector<int32_t> log;
    SumExpr sum;
    // A sum without terms is 0.
    EXPECT_EQ(sum.evaluate(state.get()), 0);
    // The total 6 would be the same in any order, so the terms log their tags to reveal the order
    // of evaluation.
    for (int32_t tag : {1, 2, 3}) sum.addTerm(ExpressionRef(new LoggingExpr(log, tag)));
    EXPECT_EQ(sum.evaluate(state.get()), 6);
    EXPECT_EQ(log, (std::vector<int32_t>{3, 2, 1}));

    SumExpr big;
    // INT_MAX + 1 must come out as INT_MIN, which plain signed addition does not guarantee in C++.
    big.addTerm(ExpressionRef(new Constant(INT_MAX)));
    big.addTerm(ExpressionRef(new Constant(1)));
    EXPECT_EQ(big.evaluate(state.get()), INT_MIN);
}

} // namespace
