// Compiled expressions: the factory's shortcuts, the shared constants and the
// evaluation errors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compiler/program_expression.h"
#include "fixture.h"

using namespace testing_bc;

namespace {

// Each test emits bytecode into the program, passes its start address to make() and checks which
// kind of expression comes back: a shared constant, the variable itself or a ProgramExpression
// that runs the code.
class ProgramExpressionTest : public ::testing::Test {
protected:
    // Must stay declared before program, which is constructed from this table; members are
    // initialised in declaration order.
    Cells cells;
    base::ref<Program> program{new Program(cells.table())};
    TestState state = makeState(true);
    // These sets are handed to the factory as they are, not derived from the code. The sum below
    // writes no cell and is still expected to report cellB as written.
    IdRanges reads{cellA}, writes{cellB};

    // The code at start must have been emitted before the call, because the factory looks at it to
    // choose the kind of expression.
    base::ref<Expression> make(int32_t start)
    {
        return base::ref<Expression>(program->makeExpression(start, reads, writes));
    }
};

TEST_F(ProgramExpressionTest, IntegerConstantsAreSharedAcrossPrograms)
{
    auto first = make(emitAll(*program, {{Opcode::push, 5}, {Opcode::halt}}));
    auto second = make(emitAll(*program, {{Opcode::push, 5}, {Opcode::halt}}));
    base::ref<Program> other(new Program(cells.table()));
    // A second program with the same code yields the same object, so the sharing is not tied to
    // one program.
    base::ref<Expression> third(
        other->makeExpression(emitAll(*other, {{Opcode::push, 5}, {Opcode::halt}}), reads, writes));
    ASSERT_NE(dynamic_cast<Constant*>(first.get()), nullptr);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.get(), third.get());
    // A constant needs no state, so null is accepted here.
    EXPECT_EQ(first->evaluate(nullptr), 5);
    EXPECT_NE(first.get(), make(emitAll(*program, {{Opcode::push, 6}, {Opcode::halt}})).get());
    // A folded constant cell is a constant too.
    auto folded = make(emitAll(*program, {{Opcode::lid, cellConst}, {Opcode::halt}}, false));
    EXPECT_EQ(dynamic_cast<Constant*>(folded.get())->getValue(), 42);
}

TEST_F(ProgramExpressionTest, DoubleConstantsAreKeyedByTheirBits)
{
    auto constant = [&](double value) {
        int32_t start = program->getAddress();
        emitDouble(*program, value);
        emitAll(*program, {{Opcode::doubleRet}, {Opcode::halt}});
        return make(start);
    };
    auto a = constant(2.5), b = constant(2.5);
    ASSERT_NE(dynamic_cast<DoubleConstant*>(a.get()), nullptr);
    EXPECT_EQ(a.get(), b.get());
    // A double does not fit the integer return value: evaluate returns 0 and the result is left in
    // the state's resultRegister.
    EXPECT_EQ(a->evaluate(&state), 0);
    EXPECT_EQ(state.resultRegister, 2.5);

    double quiet = std::numeric_limits<double>::quiet_NaN();
    auto zero = constant(0.0), negativeZero = constant(-0.0), notANumber = constant(quiet);
    // Comparison by value would go wrong twice: 0.0 == -0.0 would merge the two zeros, and a NaN,
    // unequal to itself, would never be found again. Their bits settle both cases.
    EXPECT_NE(zero.get(), negativeZero.get());
    EXPECT_NE(zero.get(), notANumber.get());
    EXPECT_NE(negativeZero.get(), notANumber.get());
    EXPECT_EQ(notANumber.get(), constant(quiet).get());
    EXPECT_TRUE(std::signbit(dynamic_cast<DoubleConstant*>(negativeZero.get())->getValue()));
}

TEST_F(ProgramExpressionTest, APlainReadIsTheVariableItself)
{
    auto read = make(emitAll(*program, {{Opcode::lid, cellA}, {Opcode::halt}}));
    // Identity is checked, not just an equal value: no new expression is made for a lone read.
    EXPECT_EQ(read.get(), cells[cellA]);
    auto dynamicRead = make(emitAll(*program, {{Opcode::lid, cellDyn}, {Opcode::halt}}));
    EXPECT_EQ(dynamicRead.get(), cells.dynamics[0].get());
}

TEST_F(ProgramExpressionTest, OtherCodeRunsTheMachine)
{
    state.getIntValues()[cellA] = 4;
    auto sum = make(
        emitAll(*program, {{Opcode::lid, cellA}, {Opcode::push, 1}, {Opcode::plus}, {Opcode::halt}},
                false));
    auto* compiled = dynamic_cast<ProgramExpression*>(sum.get());
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->getProgram(), program.get());
    // Cell a holds 4, so 4 + 1 gives 5, and the negation of that nonzero value below gives 0.
    EXPECT_EQ(sum->evaluate(&state), 5);
    EXPECT_EQ(sum->reads, reads);
    EXPECT_EQ(sum->writes, writes);
    EXPECT_TRUE(sum->trivial);
    EXPECT_TRUE(sum->convex);
    EXPECT_FALSE(sum->isConstant());
    EXPECT_EQ(sum->position, SourcePosition());
    // Negation wraps it.
    EXPECT_EQ(sum->negate()->evaluate(&state), 0);

    // An empty stack at halt is 0; a push not followed by halt is code.
    EXPECT_EQ(make(emitAll(*program, {{Opcode::halt}}))->evaluate(&state), 0);
    // The first push is not directly followed by halt, so this is no constant 5. The code runs and
    // the top of the stack, 1, is the result.
    auto two = make(emitAll(*program, {{Opcode::push, 5}, {Opcode::push, 1}, {Opcode::halt}}));
    EXPECT_NE(dynamic_cast<ProgramExpression*>(two.get()), nullptr);
    EXPECT_EQ(two->evaluate(&state), 1);
    program->getAddress();
    program->emit(Program::noPosition, Opcode::push, 5);
    // A push takes two words, opcode and operand, so it starts at size() - 2. The code ends there
    // without a halt, so the expression is only inspected and not evaluated.
    EXPECT_NE(dynamic_cast<ProgramExpression*>(make(program->size() - 2).get()), nullptr);
    // Nothing has been emitted at this address yet, which the factory reports as a Bug.
    EXPECT_THROW(make(program->size()), Bug);
}

// Expressions made one after the other with equal sets hold one set of
// each, also when expressions with other sets come between them; a set
// that differs is a set of its own.
TEST_F(ProgramExpressionTest, EqualSetsAreSharedAmongTheExpressions)
{
    // Emits the code afresh on each call, so the expressions start at different addresses and have
    // only their sets in common.
    const auto code = [&] {
        return emitAll(*program,
                       {{Opcode::lid, cellA}, {Opcode::push, 1}, {Opcode::plus}, {Opcode::halt}},
                       false);
    };
    auto first = make(code());
    const IdRanges otherReads{cellB}, otherWrites{cellA, cellB};
    base::ref<Expression> between(program->makeExpression(code(), otherReads, otherWrites));
    // The expression made in between had other sets, so remembering just the latest pair would not
    // be enough to share here.
    auto second = make(code());
    EXPECT_TRUE(second->reads.sharesWith(first->reads));
    EXPECT_TRUE(second->writes.sharesWith(first->writes));
    EXPECT_FALSE(between->reads.sharesWith(first->reads));
    EXPECT_EQ(between->reads, otherReads);
    EXPECT_EQ(between->writes, otherWrites);
    // Sharing is about storage; the contents must also still equal what was passed in.
    EXPECT_EQ(second->reads, reads);
    EXPECT_EQ(second->writes, writes);
}

TEST_F(ProgramExpressionTest, TheExpressionKeepsItsProgram)
{
    auto sum = make(
        emitAll(*program, {{Opcode::lid, cellA}, {Opcode::push, 2}, {Opcode::mult}, {Opcode::halt}},
                false));
    // Drops the fixture's reference. The expression must hold its own, or evaluate would run code
    // that is gone: -3 * 2 gives -6.
    program.reset();
    state.getIntValues()[cellA] = -3;
    EXPECT_EQ(sum->evaluate(&state), -6);
}

TEST_F(ProgramExpressionTest, ErrorsOutsideASymbolicStateHaveNoStateId)
{
    program->getAddress();
    program->emit(Program::noPosition, Opcode::lid, cellA);
    program->emit(Program::noPosition, Opcode::push, 0);
    program->getAddress();
    // Only the division gets a source range, so an error that starts at 8 must come from it.
    program->emit(Program::Position(8, 13), Opcode::div);
    program->emit(Program::noPosition, Opcode::halt);
    // The program is new in each test, so its code starts at address 0.
    auto quotient = make(0);
    for (PublicState* on :
         {static_cast<PublicState*>(&state), static_cast<PublicState*>(nullptr)}) {
        try {
            quotient->evaluate(on);
            ADD_FAILURE();
        } catch (const CannotEvaluateExpression& e) {
            // Without a state the read of a fails first, at its own position.
            EXPECT_STREQ(e.what(), on ? "Division by zero" : "Evaluation needs a state");
            EXPECT_EQ(e.getStart(), on ? 8 : 0);
            // The id is -1 in both rounds, with the fixture's state as well as with none.
            EXPECT_EQ(e.getStateId(), -1);
        }
    }
}

} // namespace
