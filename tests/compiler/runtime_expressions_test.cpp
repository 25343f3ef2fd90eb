// Run-time expressions built after a system is compiled, as the verifier
// builds its query expressions: clock constraints and compiled parts,
// unrolled quantifiers, the deadlock predicate, suprema, refused kinds and
// the clean-up after a failed build.

#include <gtest/gtest.h>

#include "compiler/program_expression.h"
#include "model/clockexpr.h"
#include "modellib/records.h"
#include "system_fixture.h"

using namespace testing_system;
using VORN::expression_t;
using VORN::nodekind_t;

namespace {

class RuntimeExpressions : public SystemFixture {
protected:
    // Compiles the model whose self-loops carry the guards and enters the
    // process's scope, where the guards were checked.
    void prepare(const std::string& globals, const std::vector<std::string>& guards)
    {
        std::vector<EdgeText> edges;
        for (const std::string& g : guards) edges.push_back({.guard = g});
        load(loops(globals, edges));
        ASSERT_NE(compile(), nullptr);
        compiler->setScope(compiler->rootScope->find(document.getProcesses().front().symbol));
    }
    expression_t guard(size_t k) { return document.getTemplates().front().edges.at(k).guard; }
};

TEST_F(RuntimeExpressions, ConjunctionOfAClockConstraintAndCompiledCode)
{
    prepare("clock x; int i;", {"x > 3 && i == 2"});
    ExpressionRef built = compiler->buildExpression(guard(0), nullptr);
    auto* conjunction = dynamic_cast<AndExpr*>(built.get());
    ASSERT_NE(conjunction, nullptr);
    EXPECT_NE(dynamic_cast<ClockExpr*>(conjunction->getLeft()), nullptr);
    EXPECT_NE(dynamic_cast<ProgramExpression*>(conjunction->getRight()), nullptr);
    const VORN::srcspan_t at = guard(0).getPosition();
    EXPECT_EQ(built->position.start, at.start);
    EXPECT_EQ(built->position.end, at.end);
}

TEST_F(RuntimeExpressions, QuantifiersUnrollIntoConstraints)
{
    prepare("clock c[3]; const int N = 0;",
            {"forall (i : int[0,2]) c[i] <= 5", "forall (i : int[1,N]) c[i] <= 5"});
    ExpressionRef all = compiler->buildExpression(guard(0), nullptr);
    auto* constraints = dynamic_cast<ClockExpr*>(all.get());
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(constraints->getConstraints().size(), 3u);
    ExpressionRef none = compiler->buildExpression(guard(1), nullptr);
    EXPECT_TRUE(none->isConstant());
    EXPECT_EQ(none->evaluate(nullptr), 1);
}

// Ten thousand constraints unroll in linear time: copying the
// conjunction built so far for every value took seconds here, minutes at
// 65,536.
TEST_F(RuntimeExpressions, LongForallOfClockConstraintsIsOneNode)
{
    prepare("clock c[2];", {"forall (i : int[0,9999]) c[i % 2] <= 5 + i"});
    ExpressionRef all = compiler->buildExpression(guard(0), nullptr);
    auto* constraints = dynamic_cast<ClockExpr*>(all.get());
    ASSERT_NE(constraints, nullptr);
    EXPECT_EQ(constraints->getConstraints().size(), 10000u);
}

TEST_F(RuntimeExpressions, DeadlockPredicate)
{
    prepare("clock x;", {"x <= 2"});
    const expression_t deadlock = expression_t::createDeadlock(VORN::srcspan_t(3, 11));
    ExpressionRef stand(new Constant(1));
    EXPECT_EQ(compiler->buildExpression(deadlock, stand.get()).get(), stand.get());
    const expression_t both =
        expression_t::createBinary(nodekind_t::AND, deadlock, guard(0), VORN::srcspan_t(),
                                   VORN::type_t::createLeaf(nodekind_t::FORMULA));
    ExpressionRef built = compiler->buildExpression(both, stand.get());
    auto* conjunction = dynamic_cast<AndExpr*>(built.get());
    ASSERT_NE(conjunction, nullptr);
    EXPECT_EQ(conjunction->getLeft(), stand.get());
    // Without a deadlock object there is nothing to stand for it.
    try {
        compiler->buildExpression(deadlock, nullptr);
        ADD_FAILURE() << "built";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "$Cannot_handle_this_deadlock_predicate");
        EXPECT_EQ(e.getStart(), 3);
        EXPECT_EQ(e.getEnd(), 11);
    }
}

TEST_F(RuntimeExpressions, SupremumOverTheClocksAnExpressionReads)
{
    prepare("clock x, y; int i;", {"x + i <= 5"});
    const expression_t term = guard(0)[0];
    for (bool infimum : {false, true}) {
        ExpressionRef built = infimum ? compiler->buildClockInfExpression(term)
                                      : compiler->buildClockSupExpression(term);
        auto* sup = dynamic_cast<ClockSupExpr*>(built.get());
        ASSERT_NE(sup, nullptr);
        EXPECT_EQ(dynamic_cast<ClockInfExpr*>(built.get()) != nullptr, infimum);
        EXPECT_EQ(sup->getClocks(), std::set<int32_t>{1});
        EXPECT_EQ(sup->getIndex()->reads.count(variable("i")->id), 1u);
    }
}

TEST_F(RuntimeExpressions, RefusedKindLeavesCodeAndCellsAsTheyWere)
{
    prepare("clock x; int i;", {"x > 3 && i == 2"});
    const VORN::type_t formula = VORN::type_t::createLeaf(nodekind_t::FORMULA);
    const expression_t leadsTo = expression_t::createBinary(
        nodekind_t::LEADS_TO, guard(0), guard(0), VORN::srcspan_t(20, 30), formula);
    // The right operand is built first, so its code exists when the left
    // one fails.
    const expression_t both =
        expression_t::createBinary(nodekind_t::AND, leadsTo, guard(0), VORN::srcspan_t(), formula);
    const int32_t code = compiler->program->size();
    const size_t cells = compiler->system->variableCount();
    try {
        compiler->buildExpression(both, nullptr);
        ADD_FAILURE() << "built";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "Operation 110 not supported.");
        EXPECT_EQ(e.getStart(), 20);
    }
    EXPECT_EQ(compiler->program->size(), code);
    EXPECT_EQ(compiler->system->variableCount(), cells);
    // The compiler goes on building.
    EXPECT_NE(compiler->buildExpression(guard(0), nullptr), nullptr);
}

} // namespace
