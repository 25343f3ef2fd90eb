// User functions: their frames, the code of their statements and what
// calls of them compute, over small loaded models.

#include <gtest/gtest.h>

#include <string>

#include "code_fixture.h"

namespace {

using testing_compiler::CodeFixture;
using testing_compiler::Edge;
using VORN::expression_t;

class CompileStatement : public CodeFixture {
protected:
    // The code of a function: from its first instruction to the first
    // instruction of the function declared after it, or to the end.
    std::string codeOf(const std::string& name)
    {
        auto startOf = [&](Symbol* f) {
            return compiler->system->getVariable(f->getAbsoluteOffset())->getValue(nullptr);
        };
        Symbol* f = entry(name);
        int32_t end = compiler->program->size();
        for (Symbol* s = f->next.get(); s != nullptr; s = s->next.get()) {
            if (s->type.is(VORN::nodekind_t::FUNCTION)) {
                end = startOf(s);
                break;
            }
        }
        int32_t count = 0;
        for (int32_t at = startOf(f); at < end; ++count)
            at += 1 + Program::operandCount(+compiler->program->getOpcode(at));
        const std::string all = testing_bc::listing(*compiler->program, startOf(f));
        size_t cut = 0;
        for (int32_t k = 0; k < count && cut != std::string::npos; ++k)
            cut = all.find("; ", cut + (k > 0 ? 2 : 0));
        return all.substr(0, cut);
    }
};

const char* const FUNCTIONS =
    "int a[3]; int r; bool ok;"
    "int fact(int n) { int p = 1; while (n > 1) { p = p * n; n--; } return p; }"
    "int sumTo(int n) { int s = 0; int k; for (k = 1; k <= n; k++) s += k; return s; }"
    "int countDown(int n) { int c = 0; do { c++; n--; } while (n > 0); return c; }"
    "int sign(int n) { if (n > 0) return 1; else if (n < 0) return -1; return 0; }"
    "void fill() { for (i : int[0,2]) { a[i] = i; } }"
    "void none() { for (i : int[3,1]) { a[0] = 9; } }"
    "int counter() { int x = 5; bool b = 3; int[1,5] v[3]; x++; return x + b + v[0] + v[1] + v[2]; }"
    "int find(int k) { for (i : int[0,2]) { if (a[i] == k) return i; } return -1; }"
    "void check(bool c) { assert(c); }"
    "bool truthy(int n) { return n; }";

TEST_F(CompileStatement, FunctionsComputeThroughTheirStatements)
{
    loadCode(FUNCTIONS, {{"", "r = fact(5)"},
                         {"", "r = sumTo(4)"},
                         {"", "r = countDown(0)"},
                         {"", "r = countDown(3)"},
                         {"", "r = sign(-7) * 10 + sign(0) + sign(3) * 100"},
                         {"", "fill()"},
                         {"", "r = counter()"},
                         {"", "r = find(2)"},
                         {"", "r = find(5)"},
                         {"", "r = truthy(7)"}});
    testing_bc::TestState st = state();
    EXPECT_EQ(run(valueOf(0), &st), 120);
    EXPECT_EQ(run(valueOf(1), &st), 10);
    // The body of a do-while runs once before the test.
    EXPECT_EQ(run(valueOf(2), &st), 1);
    EXPECT_EQ(run(valueOf(3), &st), 3);
    EXPECT_EQ(run(valueOf(4), &st), 90);

    effect(update(5), &st);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(variable("a[" + std::to_string(k) + "]")->getValue(&st), k);
    // The iteration variable ends at the upper bound.
    Symbol* fill = entry("fill");
    Symbol* i = fill->firstChild->next.get();
    EXPECT_EQ(compiler->system->getVariable(i->getAbsoluteOffset())->getValue(&st), 2);

    // Locals are initialised every time the block is entered: x = 6, b = 1
    // and three elements at their lower bound 1.
    EXPECT_EQ(run(valueOf(6), &st), 10);
    EXPECT_EQ(run(valueOf(6), &st), 10);

    // A return inside an iteration leaves the loop and its stack behind.
    EXPECT_EQ(run(valueOf(7), &st), 2);
    EXPECT_EQ(run(valueOf(8), &st), -1);

    // A bool result is 0 or 1, as an assignment would make it.
    EXPECT_EQ(run(valueOf(9), &st), 1);
}

TEST_F(CompileStatement, CodeOfFunctionEndsAndEmptyIterations)
{
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    loadCode(FUNCTIONS, {});
    // An empty range emits nothing, not even the body.
    EXPECT_EQ(codeOf("none"), "return");
    const std::string fill = codeOf("fill");
    EXPECT_EQ(fill.substr(fill.size() - 6), "return");
    // A function with a result that could fall off its end fails there.
    const std::string fact = codeOf("fact");
    EXPECT_EQ(fact.substr(fact.size() - 14), "push 0; assert");
    // Each block local is stored when the block is entered.
    EXPECT_NE(codeOf("counter").find("storeN 3"), std::string::npos);
}

TEST_F(CompileStatement, AssertionsFailAtRunTime)
{
    loadCode(FUNCTIONS, {{"", "check(ok)"}});
    testing_bc::TestState st = state();
    variable("ok")->setValue(&st, 1);
    EXPECT_EQ(testing_bc::evaluationError([&] { effect(update(0), &st); }), "");
    variable("ok")->setValue(&st, 0);
    EXPECT_EQ(testing_bc::evaluationError([&] { effect(update(0), &st); }), "Assertion failure");
}

TEST_F(CompileStatement, FallingOffTheEndFailsAtRunTime)
{
    allowErrors = true; // "$Return_statement_expected"
    loadCode("int r; int g(int n) { if (n > 0) return 1; }", {{"", "r = g(r)"}});
    testing_bc::TestState st = state();
    variable("r")->setValue(&st, 2);
    EXPECT_EQ(run(valueOf(0), &st), 1);
    variable("r")->setValue(&st, 0);
    EXPECT_EQ(testing_bc::evaluationError([&] { run(valueOf(0), &st); }), "Assertion failure");
}

TEST_F(CompileStatement, RecursionIsRefused)
{
    allowErrors = true; // the checker reports it too
    try {
        loadCode("int f(int n) { return n > 0 ? f(n - 1) : 0; }", {});
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(std::string(e.what()), "$Recursion_is_not_allowed");
        EXPECT_NE(e.getEnd(), CompileError::NO_END);
    }
}

struct BadLocal {
    const char* function;
    const char* message;
};

class BadLocals : public CodeFixture, public ::testing::WithParamInterface<BadLocal> {};

TEST_P(BadLocals, AreRefusedAtTheirType)
{
    allowErrors = true;
    EXPECT_EQ(compileError([&] { loadCode(GetParam().function, {}); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    CompileStatement, BadLocals,
    ::testing::Values(
        BadLocal{"void h() { clock c; }", "$Clock_type_not_allowed,_please_use_a_reference"},
        BadLocal{"void h() { chan c; }", "$Channel_type_not_allowed,_please_use_a_reference"},
        BadLocal{"void h() { int[5,1] x; }", "$Upper_bound_must_be_larger_than_lower_bound"}));

} // namespace
