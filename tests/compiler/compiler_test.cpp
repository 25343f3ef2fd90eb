// The compiler object: compile-time evaluation and what it leaves behind,
// scopes, the clock-reset test, scalar-set presence, refused statements and
// the start-up switches.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "model_fixture.h"
#include "modellib/statement.h"

namespace {

using testing_compiler::Edge;
using testing_compiler::ModelFixture;
using VORN::expression_t;
using VORN::nodekind_t;

// Gives the tests a way to tell whether an operation on the compiler left code or cells behind.
class CompilerObject : public ModelFixture {
protected:
    // The size of the program and the number of cells, compared before and after an operation.
    // Equal sizes are all it checks, not equal contents.
    struct Footprint {
        int32_t code;
        size_t variables;
        bool operator==(const Footprint&) const = default;
    };
    Footprint footprint() { return {compiler->program->size(), compiler->system->variableCount()}; }
};

// Evaluation may emit code and add cells while it runs, but must remove them on success and on
// failure alike, hence the footprint check after each call.
TEST_F(CompilerObject, EvaluationLeavesNeitherCodeNorCells)
{
    load("int x; const int K = 6; meta int[0,9] m = 4; int r;",
         {{"", "r = 3 + 4 * 2"}, {"", "r = 1 / 0"}, {"", "r = x + 1"}, {"", "r = K * m - 1"}});
    // Code already there stays, and evaluation does not fold into it.
    compiler->program->emit(Program::noPosition, Opcode::push, 1);
    const Footprint before = footprint();

    EXPECT_EQ(compiler->evaluate(valueOf(0)), 11);
    EXPECT_EQ(footprint(), before);
    // The meta variable m holds its value itself, so it can be read without a state: 6 * 4 - 1 =
    // 23.
    EXPECT_EQ(compiler->evaluate(valueOf(3)), 23);
    EXPECT_EQ(footprint(), before);

    try {
        compiler->evaluate(valueOf(1));
        ADD_FAILURE() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_EQ(std::string(e.what()), "Division by zero");
        EXPECT_EQ(e.getStart(), valueOf(1).getPosition().start);
    }
    EXPECT_EQ(footprint(), before);
    // There is no state to read a state variable from.
    EXPECT_THROW(compiler->evaluate(valueOf(2)), CannotEvaluateExpression);
    EXPECT_EQ(footprint(), before);

    // The push 1 emitted before the evaluations must still be open to folding, so that push 1,
    // push 2, plus becomes push 3. Without the optimiser the three instructions would stay, so the
    // check is skipped then.
    if (!Program::optimiserDisabled()) {
        compiler->program->emit(Program::noPosition, Opcode::push, 2);
        compiler->program->emit(Program::noPosition, Opcode::plus);
        EXPECT_EQ(testing_bc::listing(*compiler->program), "push 3");
    }
}

TEST_F(CompilerObject, AnEvaluationScopeRestoresCodeAndCellsOnEveryExit)
{
    load("int x;", {});
    const Footprint before = footprint();
    try {
        // The scope lives inside the try block, so its destructor has run by the time the handler
        // is entered and the footprint is compared.
        CompileTimeScope scope(*compiler);
        compiler->system->addSystemMetaVariable("return f", INT32_MIN, INT32_MAX, 0, false);
        compiler->program->emit(Program::noPosition, Opcode::push, 5);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(footprint(), before);

    // In a dynamic context the dynamic cells count, and only they are cut.
    compiler->dynamicContext = true;
    // Added before the scope opens, so it must survive; the constants 4 and 5 added inside must
    // go, which leaves one dynamic variable.
    compiler->system->addConstant(3, true);
    const Footprint withDynamic = footprint();
    {
        CompileTimeScope scope(*compiler);
        compiler->system->addConstant(4, true);
        compiler->system->addConstant(5, true);
    }
    EXPECT_EQ(footprint(), withDynamic);
    EXPECT_EQ(compiler->system->dynamicVariables.size(), 1u);
}

// Compiler and analyser each keep a current scope. setScope has to move both, or the two would
// resolve names in different places.
TEST_F(CompilerObject, ScopesAreSharedWithTheAnalyser)
{
    load("int x;", {});
    compiler->setScope(compiler->rootScope.get());
    EXPECT_EQ(compiler->currentScope, compiler->rootScope.get());
    EXPECT_EQ(compiler->analyser->getScope(), compiler->rootScope.get());
    compiler->setScope(process);
    EXPECT_EQ(compiler->analyser->getScope(), process);
}

TEST_F(CompilerObject, NonZeroClockResets)
{
    load("clock x, y; int[0,3] n; int[-2,0] neg; double d; int i;", {{"", "x = 0"},
                                                                     {"", "x = y"},
                                                                     {"", "x = 5"},
                                                                     {"", "x = n"},
                                                                     {"", "x = 1.5"},
                                                                     {"", "x = neg"},
                                                                     {"", "x = 0, i = 3"},
                                                                     {"", "i = 1, x = d"},
                                                                     {"", "x = i * 0 + n"},
                                                                     {"", "x = y + 1"}});
    // A reset counts as non-zero when the value's range reaches above 0: n with 0..3 does, neg
    // with -2..0 does not. A plain copy such as x = y does not count, but x = y + 1 does. In a
    // comma list every assignment is looked at, yet only those to clocks matter, so x = 0, i = 3
    // gives false and i = 1, x = d gives true.
    const bool expected[] = {false, false, true, true, true, false, false, true, true, true};
    for (size_t k = 0; k < std::size(expected); ++k)
        EXPECT_EQ(compiler->isNonZeroClockReset(update(k)), expected[k]) << update(k).toString();

    compiler->setScope(compiler->rootScope.get());
    EXPECT_TRUE(compiler->hasNonZeroClockReset());
    // The search over the model's edges must leave the current scope as it found it.
    EXPECT_EQ(compiler->currentScope, compiler->rootScope.get());
}

TEST_F(CompilerObject, OnlyZeroResetsAndCopiesAreNoNonZeroReset)
{
    load("clock x, y;", {{"", "x = 0"}, {"", "x = y, y = 0"}});
    compiler->setScope(compiler->rootScope.get());
    EXPECT_FALSE(compiler->hasNonZeroClockReset());
}

TEST_F(CompilerObject, AValueWithoutARangeMayBeNonZero)
{
    // abs has no range rule: the reset is taken as one that may be non-zero.
    load("clock x; int i;", {{"", "x = abs(i)"}});
    compiler->setScope(compiler->rootScope.get());
    EXPECT_TRUE(compiler->hasNonZeroClockReset());
}

TEST_F(CompilerObject, ScalarSetsArePresentOnceRecorded)
{
    load("typedef scalar[3] S; S s;", {});
    EXPECT_FALSE(compiler->hasScalarsets());
    // Declaring the type and a variable of it is not enough; the record comes into being when
    // findOrCreate is called with the scalar type.
    compiler->getScalarsetInfo().findOrCreate(
        document.getGlobals().declarationScope.resolve("s").getType());
    EXPECT_TRUE(compiler->hasScalarsets());
}

TEST_F(CompilerObject, RefusedStatementsAreNotImplemented)
{
    load("int x;", {});
    const Footprint before = footprint();
    VORN::BreakStatement breakStatement;
    VORN::ContinueStatement continueStatement;
    // The casts give both list elements the same pointer type, which the braced list needs to
    // deduce its own.
    for (VORN::Statement* s : {static_cast<VORN::Statement*>(&breakStatement),
                               static_cast<VORN::Statement*>(&continueStatement)}) {
        try {
            s->accept(compiler.get());
            ADD_FAILURE() << "no error";
        } catch (const Bug& e) {
            EXPECT_EQ(std::string(e.what()), "Not implemented");
        }
    }
    // An empty statement, by contrast, is accepted, returns 0 and emits nothing.
    VORN::EmptyStatement empty;
    EXPECT_EQ(empty.accept(compiler.get()), 0);
    EXPECT_EQ(footprint(), before);
}

// The switches are read before main, so a child process started with them
// set shows them (and the optimiser's, which changes the code).
TEST_F(CompilerObject, StartUpSwitchesCountWhateverTheirValue)
{
    load("clock x, y;", {{"x - y <= 5", ""}, {"5 < x", ""}, {"x == 3", ""}});
    // In this style the child runs the test binary again from the start, so its switches are read
    // with the new environment. A child that was merely forked would inherit the values already
    // read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const names[] = {"KELMIR_DEBUG_VM", "KELMIR_COMPILE_ONLY",
                                 "KELMIR_FORCE_FULL_PRIORITY_ORDER", "KELMIR_DISABLE_OPTIMISER"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // The text is copied because setenv may invalidate the pointer from getenv. An empty
        // optional marks a variable that was not set, so it can be unset again afterwards.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        setenv(name, "", 1);
    }
    const std::string cx = std::to_string(cellOf("x")), cy = std::to_string(cellOf("y"));
    // A bound on a difference is pushed as two clocks and a limit; cexpr 0 stands for <= and cexpr
    // 1 for <. So 5 < x becomes 0 - x < -5, and x == 3 becomes x - 0 <= 3 and 0 - x <= -3. The
    // minus stays a separate uminus because the optimiser is off.
    const std::string expected[] = {
        "push " + cx + "; loadN 1; push " + cy + "; loadN 1; push 5; cexpr 0",
        "push 0; push " + cx + "; loadN 1; push 5; uminus; cexpr 1",
        "push " + cx + "; loadN 1; push 0; push 3; cexpr 0; push 0; push " + cx +
            "; loadN 1; push 3; uminus; cexpr 0; and",
    };
    // The block runs in the child, whose outcome reaches the parent only through the exit status,
    // so the checks are gathered in ok instead of using EXPECT macros.
    EXPECT_EXIT(
        {
            bool ok = Compiler::debugDump() && Compiler::compileOnly() &&
                      Compiler::forceFullPriorityOrder() && Program::optimiserDisabled();
            for (size_t k = 0; k < 3; ++k) {
                const std::string code = compiled(guard(k));
                if (code != expected[k]) {
                    std::fprintf(stderr, "%s\n", code.c_str());
                    ok = false;
                }
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Later tests in this process must see the environment as it was, including which names were
    // unset.
    for (size_t k = 0; k < std::size(names); ++k) {
        if (saved[k])
            setenv(names[k], saved[k]->c_str(), 1);
        else
            unsetenv(names[k]);
    }
}

} // namespace
