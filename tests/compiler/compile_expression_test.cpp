// Code generation for values, operators, built-ins, quantifiers and clock
// comparisons over small loaded models: the code emitted (with the
// optimiser on, as it runs by default) and what it computes on a state.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model_fixture.h"

namespace {

using testing_compiler::Edge;
using testing_compiler::ModelFixture;
using VORN::expression_t;
using VORN::nodekind_t;

// Tests load a model whose edges carry the expressions of interest, then compile the guard or the
// assigned value of edge k and look at the listing or run the code.
class CompileExpression : public ModelFixture {
protected:
    // Cells and clocks are numbered by the layout; listings name them.
    std::string subst(std::string text)
    {
        // The search starts over after each replacement. This ends because a placeholder is
        // replaced by a number, which holds no brace.
        for (;;) {
            const size_t at = text.find('{');
            if (at == std::string::npos) return text;
            const size_t end = text.find('}', at);
            // Skips the brace and the marker: in "{@a[2]}" the closing brace is at 6, so 6 - 0 - 2
            // = 4 characters remain, "a[2]".
            const std::string name = text.substr(at + 2, end - at - 2);
            const int32_t number = text[at + 1] == '@' ? cellOf(name) : clockOf(name);
            text.replace(at, end - at + 1, std::to_string(number));
        }
    }
};

// With N = 0 the range int[1,N] is empty, which the listings use: forall over it folds to 1,
// exists and sum to 0.
const char* const GLOBALS = "clock x, y; clock cs[3]; int[0,3] n; int i; int j; bool b;"
                            "double d, d1, d2; int a[4]; int e[4]; int r;"
                            "typedef struct { int u; int v[3]; } S; S s;"
                            "const int N = 0; int[0,9] g(int k) { return k; }";

// The last operand of cexpri is twice the bound, plus one when the comparison is not strict: x - y
// <= 5 gives 11, while 5 < x becomes 0 - x < -5 and gives -10. x == 3 takes both directions, x <=
// 3 (7) and 0 - x <= -3 (-5). In x + 2 < y the constant moves to the right, x - y < -2, hence -4.
TEST_F(CompileExpression, ListingsOfOperatorsAndClockComparisons)
{
    // The expected listings are those of optimised code, with folded constants such as "push 14"
    // for 2 + 3 * 4, so they cannot match when the optimiser is off.
    if (Program::optimiserDisabled()) GTEST_SKIP() << "KELMIR_DISABLE_OPTIMISER is set";
    struct Case {
        const char* guard;  // compiled as a guard when set
        const char* update; // else the right side of "r = ..."
        const char* listing;
    };
    // {@v} is the cell of v, {#x} the number of clock x.
    const std::vector<Case> cases = {
        {"x - y <= 5", nullptr, "cexpri {#x} {#y} 11"},
        {"5 < x", nullptr, "cexpri 0 {#x} -10"},
        {"x == 3", nullptr, "cexpri {#x} 0 7; cexpri 0 {#x} -5; and"},
        {"x >= n", nullptr, "push 0; push {#x}; lid {@n}; uminus; cexpr 0"},
        {"x + 2 < y", nullptr, "cexpri {#x} {#y} -4"},
        {"cs[i] <= 4", nullptr,
         "push {@cs[0]}; lid {@i}; array 3 1 0; load; push 0; push 4; cexpr 0"},
        {"x <= d", nullptr, "push {#x}; clockLoad; push {@d}; doubleLoad; doubleLE"},
        {"a == e", nullptr, "push {@a[0]}; push {@e[0]}; compareN 4"},
        {"a != e", nullptr, "push {@a[0]}; push {@e[0]}; compareN 4; not"},
        {"d != 1.5", nullptr, "push {@d}; doubleLoad; doublePush 1.5; doubleEQ; not"},
        {nullptr, "i + j * 2", "lid {@i}; lid {@j}; push 2; mult; plus"},
        {nullptr, "i >= j", "lid {@i}; lid {@j}; lt; not"},
        {nullptr, "i > j", "lid {@i}; lid {@j}; le; not"},
        {nullptr, "i % j", "lid {@i}; lid {@j}; mod"},
        {nullptr, "i << 2", "lid {@i}; push 2; blsh"},
        {nullptr, "-i", "lid {@i}; uminus"},
        {nullptr, "!b", "lid {@b}; not"},
        {nullptr, "b xor b", "lid {@b}; lid {@b}; xor"},
        {nullptr, "a[i]", "push {@a[0]}; lid {@i}; array 4 1 0; load"},
        {nullptr, "a[2]", "lid {@a[2]}"},
        {nullptr, "s.v[1]", "lid {@s.v[1]}"},
        {nullptr, "fint(d * 2)", "push {@d}; doubleLoad; doublePush 2; doubleMul; double2Int"},
        {nullptr, "2 + 3 * 4", "push 14"},
        {nullptr, "forall (k : int[1,N]) a[k] > 0", "push 1"},
        {nullptr, "exists (k : int[1,N]) a[k] > 0", "push 0"},
        {nullptr, "sum (k : int[1,N]) a[k]", "push 0"},
        {nullptr, "sum (k : int[0,1]) a[k]", "push 0; lid {@a[0]}; plus; lid {@a[1]}; plus"},
        {nullptr, "i > 0 && j > 0",
         "lid {@i}; push 0; le; not; copy; jmpz 16; lid {@j}; push 0; le; not; and"},
    };
    std::vector<Edge> edges;
    // One edge per case, in the same order, so that index k below names both the case and its
    // edge.
    for (const Case& c : cases) {
        if (c.guard != nullptr)
            edges.push_back({c.guard, ""});
        else
            edges.push_back({"", std::string("r = ") + c.update});
    }
    load(GLOBALS, edges);
    for (size_t k = 0; k < cases.size(); ++k) {
        const expression_t e = cases[k].guard != nullptr ? guard(k) : valueOf(k);
        // Each listing has to start at address 0 because jump targets are absolute. In the && case
        // the code before the right operand takes 9 words, the right operand 6 and the final "and"
        // one, so jmpz 16 lands just past it with the copied left value still on the stack.
        compiler->program->truncate(0);
        EXPECT_EQ(compiled(e), subst(cases[k].listing)) << e.toString();
    }
}

// The sum weights each element by its index, so {1, 2, 3, 4} gives 0 + 2 + 6 + 12 = 20. The value
// sets also separate the quantifiers: one zero is enough to fail forall, while exists fails when
// no element is positive.
TEST_F(CompileExpression, QuantifiersAndSumsUnrollOverTheirRange)
{
    load(GLOBALS, {{"", "b = forall (k : int[0,3]) a[k] > 0"},
                   {"", "b = exists (k : int[0,3]) a[k] > 0"},
                   {"", "r = sum (k : int[0,3]) a[k] * k"},
                   {"", "d = sum (k : int[1,2]) d1 * k"}});
    struct Case {
        std::vector<int32_t> values;
        int32_t forall, exists, sum;
    };
    for (const Case& c : {Case{{1, 2, 3, 4}, 1, 1, 20}, Case{{1, 0, 3, 4}, 0, 1, 18},
                          Case{{0, 0, 0, 5}, 0, 1, 15}, Case{{0, 0, 0, 0}, 0, 0, 0}}) {
        testing_bc::TestState st = state();
        for (int k = 0; k < 4; ++k) {
            auto* v = compiler->system->variables.at(cellOf("a[" + std::to_string(k) + "]")).get();
            v->setValue(&st, c.values[k]);
        }
        EXPECT_EQ(run(valueOf(0), &st), c.forall);
        EXPECT_EQ(run(valueOf(1), &st), c.exists);
        EXPECT_EQ(run(valueOf(2), &st), c.sum);
    }
    // A double body sums on the floating-point stack.
    testing_bc::TestState st = state(true);
    // d1 * 1 + d1 * 2 = 3.75, which a double holds exactly, so the comparison below needs no
    // tolerance.
    compiler->system->variables.at(cellOf("d1"))->setFPValue(&st, 1.25);
    const int32_t start = compiler->program->getAddress();
    compiler->compileDouble(valueOf(3), false);
    // Compiling an expression leaves the code open at its end; without the halt, execution would
    // run past it. The start address is taken before compiling because new code is appended to
    // what is already there.
    compiler->program->emit(Program::noPosition, Opcode::halt);
    compiler->program->execute(&st, start);
    EXPECT_EQ(compiler->program->getFPStack()[compiler->program->getFPTopAtHalt() - 1], 3.75);
}

// i starts at 0, so evaluating the right operand of the first two edges would divide by zero;
// getting an answer shows that it was skipped. With i = 4 both have to run it, and 10 / 4 = 2 is
// greater than 1.
TEST_F(CompileExpression, ShortCircuitConditionalsAndLists)
{
    load(GLOBALS, {{"", "b = i != 0 && 10 / i > 1"},
                   {"", "b = i == 0 || 10 / i > 1"},
                   {"", "r = b ? a[1] : 7"},
                   {"", "r = b ? 7 : a[1]"},
                   {"", "r = b ? a[1] : a[2]"},
                   {"", "r = s.v[i]"}});
    testing_bc::TestState st = state();
    // The right operand is not run when the left one decides.
    EXPECT_EQ(run(valueOf(0), &st), 0);
    EXPECT_EQ(run(valueOf(1), &st), 1);
    compiler->system->variables.at(cellOf("i"))->setValue(&st, 4);
    EXPECT_EQ(run(valueOf(0), &st), 1);
    EXPECT_EQ(run(valueOf(1), &st), 1);

    compiler->system->variables.at(cellOf("a[1]"))->setValue(&st, 11);
    compiler->system->variables.at(cellOf("a[2]"))->setValue(&st, 12);
    for (int32_t condition : {0, 1}) {
        compiler->system->variables.at(cellOf("b"))->setValue(&st, condition);
        EXPECT_EQ(run(valueOf(2), &st), condition ? 11 : 7);
        EXPECT_EQ(run(valueOf(3), &st), condition ? 7 : 11);
        EXPECT_EQ(run(valueOf(4), &st), condition ? 11 : 12);
    }
    // Both branches addresses: the conditional is an address itself.
    EXPECT_NE(compiler->compileExpression(valueOf(4)), nullptr);
    // One branch a value: the result is a value.
    EXPECT_EQ(compiler->compileExpression(valueOf(2)), nullptr);

    // Subscripts are checked at run time, in the model's numbering.
    compiler->system->variables.at(cellOf("i"))->setValue(&st, 3);
    EXPECT_EQ(testing_bc::evaluationError([&] { run(valueOf(5), &st); }),
              "Index value 3 is out of range. Array range = 0..2");
}

// On a symbolic state a clock comparison hands the state a constraint and takes its answer as the
// result. The test state records these in tightened, so clocks and encoded bound can be checked:
// with n = 2, x > n + 1 becomes 0 - x < -3, encoded as -6.
TEST_F(CompileExpression, ClockComparisonsTestTheZone)
{
    load(GLOBALS, {{"x - y <= 5", ""}, {"x > n + 1", ""}, {"x == 3", ""}, {"x - y + 1 <= d", ""}});
    testing_bc::TestState st = state();
    compiler->system->variables.at(cellOf("n"))->setValue(&st, 2);
    EXPECT_EQ(run(guard(0), &st), 1);
    EXPECT_EQ(run(guard(1), &st), 1);
    ASSERT_EQ(st.tightened.size(), 2u);
    EXPECT_EQ(st.tightened[0].i, static_cast<uint32_t>(clockOf("x")));
    EXPECT_EQ(st.tightened[0].j, static_cast<uint32_t>(clockOf("y")));
    EXPECT_EQ(st.tightened[0].bound, 11);
    // 0 - x < -(n + 1)
    EXPECT_EQ(st.tightened[1].i, 0u);
    EXPECT_EQ(st.tightened[1].j, static_cast<uint32_t>(clockOf("x")));
    EXPECT_EQ(st.tightened[1].bound, -6);
    // From here on the state reports that tightening fails, which has to make the guard false.
    st.tightenAnswer = false;
    EXPECT_EQ(run(guard(2), &st), 0);

    // Against a double, clock values are read on a concrete state.
    testing_bc::TestState concrete = state(true);
    // x - y + 1 = 4.5 - 1.0 + 1 = 4.5, so the guard holds with d at exactly 4.5 and fails at 4.25.
    concrete.clocks[clockOf("x")] = 4.5;
    concrete.clocks[clockOf("y")] = 1.0;
    Variable* d = compiler->system->variables.at(cellOf("d")).get();
    d->setFPValue(&concrete, 4.5);
    EXPECT_EQ(run(guard(3), &concrete), 1);
    d->setFPValue(&concrete, 4.25);
    EXPECT_EQ(run(guard(3), &concrete), 0);
}

// Multiplying by a constant and adding variables keep an expression linear; a product or quotient
// of two variables, abs and sqrt do not. The flag belongs to the system and is raised while
// compiling, without running anything.
TEST_F(CompileExpression, NonLinearFlag)
{
    load(GLOBALS, {{"", "r = abs(i)"},
                   {"", "d = d1 * d2"},
                   {"", "r = i * 2"},
                   {"", "d = d * 2"},
                   {"", "d = sqrt(d)"},
                   {"", "d = d1 / d2"},
                   {"", "d = d1 + d2"}});
    for (auto [k, expected] : {std::pair{0, true},
                               {1, true},
                               {2, false},
                               {3, false},
                               {4, true},
                               {5, true},
                               {6, false}}) {
        // Cleared for each case, so that a flag raised by an earlier expression cannot pass for
        // this one's.
        compiler->system->nonLinear = false;
        compiler->compileValue(valueOf(k));
        EXPECT_EQ(compiler->system->nonLinear, expected) << valueOf(k).toString();
    }
}

// Classification functions leave an integer and are checked through run; those that yield a double
// need the floating-point stack and go through fp below.
TEST_F(CompileExpression, FloatingPointBuiltinsCompute)
{
    load(GLOBALS, {{"", "b = isnan(d)"},
                   {"", "b = isinf(d)"},
                   {"", "b = isfinite(d)"},
                   {"", "b = isnormal(d)"},
                   {"", "r = fpclassify(i)"},
                   {"", "b = signbit(d)"},
                   {"", "b = isunordered(d)"},
                   {"", "d = pow(d1, 3)"},
                   {"", "d = ldexp(d1, i)"},
                   {"", "d = fma(d1, d2, d)"},
                   {"", "d = pow(d1, d2)"}});
    testing_bc::TestState st = state(true);
    Variable* dv = compiler->system->variables.at(cellOf("d")).get();
    struct Case {
        double value;
        int32_t isnan, isinf, isfinite, isnormal, signbit;
    };
    // 0.0 is finite but not normal, and negative infinity still has its sign bit set, so no two of
    // these functions agree on every row.
    for (const Case& c : {Case{NAN, 1, 0, 0, 0, 0}, Case{-INFINITY, 0, 1, 0, 0, 1},
                          Case{0.0, 0, 0, 1, 0, 0}, Case{-2.5, 0, 0, 1, 1, 1}}) {
        dv->setFPValue(&st, c.value);
        EXPECT_EQ(run(valueOf(0), &st), c.isnan) << c.value;
        EXPECT_EQ(run(valueOf(1), &st), c.isinf) << c.value;
        EXPECT_EQ(run(valueOf(2), &st), c.isfinite) << c.value;
        EXPECT_EQ(run(valueOf(3), &st), c.isnormal) << c.value;
        EXPECT_EQ(run(valueOf(5), &st), c.signbit) << c.value;
        // isunordered takes a single argument here and is true just for NaN, as isnan is.
        EXPECT_EQ(run(valueOf(6), &st), std::isnan(c.value) ? 1 : 0) << c.value;
    }
    // The language classifies integers, converted.
    Variable* iv = compiler->system->variables.at(cellOf("i")).get();
    iv->setValue(&st, 0);
    EXPECT_EQ(run(valueOf(4), &st), 2); // zero
    iv->setValue(&st, -7);
    EXPECT_EQ(run(valueOf(4), &st), 4); // normal

    // Runs the value of edge k as a double and returns the top of the floating-point stack.
    // Conversion is allowed by the second argument of compileDouble.
    auto fp = [&](size_t k) {
        const int32_t start = compiler->program->getAddress();
        compiler->compileDouble(valueOf(k), true);
        compiler->program->emit(Program::noPosition, Opcode::halt);
        compiler->program->execute(&st, start);
        return compiler->program->getFPStack()[compiler->program->getFPTopAtHalt() - 1];
    };
    compiler->system->variables.at(cellOf("d1"))->setFPValue(&st, 1.5);
    compiler->system->variables.at(cellOf("d2"))->setFPValue(&st, 2.0);
    compiler->system->variables.at(cellOf("i"))->setValue(&st, 3);
    // Running a value does not perform the assignment, so d keeps 0.25 for the fma: 1.5 * 2 + 0.25
    // = 3.25. The others are 1.5 cubed = 3.375, 1.5 * 8 = 12 and 1.5 squared = 2.25.
    dv->setFPValue(&st, 0.25);
    EXPECT_EQ(fp(7), 3.375);
    EXPECT_EQ(fp(8), 12.0);
    EXPECT_EQ(fp(9), 3.25);
    EXPECT_EQ(fp(10), 2.25);
}

TEST_F(CompileExpression, FailuresAreCompileErrorsAtTheExpression)
{
    const std::string RANGE_LIMIT =
        "$Size_limit_exceeded: a quantifier or sum ranges over at most 16777216 values";
    // The ranges int[0,16777216] and int[-1,16777215] both have 16777217 values, one more than
    // allowed. The model still loads; the error comes when the value is compiled.
    load(GLOBALS + std::string("int big[3];"), {{"", "r = sum (k : int[0,16777216]) k"},
                                                {"", "r = forall (k : int[-1,16777215]) k > 0"},
                                                {"", "r = exists (k : int[0,16777215]) k < 0"},
                                                {"x <= 3", ""},
                                                {"", "r = i"}});
    // Checks the message and that the error carries the span of the offending expression, which is
    // what lets an editor point at it. An exception of another type is not caught here and fails
    // the test.
    auto expectError = [&](const expression_t& e, const std::string& message) {
        try {
            compiler->compileValue(e);
            ADD_FAILURE() << "no error for " << e.toString();
        } catch (const CompileError& error) {
            EXPECT_EQ(std::string(error.what()), message) << e.toString();
            EXPECT_EQ(error.getStart(), e.getPosition().start) << e.toString();
            EXPECT_EQ(error.getEnd(), e.getPosition().end) << e.toString();
        }
    };
    expectError(valueOf(0), RANGE_LIMIT);
    expectError(valueOf(1), RANGE_LIMIT);
    // A clock disequality has no normal form; the checker gives it the
    // constraint type, so it is built here.
    const expression_t clockX = guard(3)[0];
    // An expression built by hand has no source text, so it is given a span of its own for the
    // position check.
    const expression_t unequal = expression_t::createBinary(
        nodekind_t::NEQ, clockX, expression_t::createConstant(3), VORN::srcspan_t(5, 12),
        VORN::type_t::createLeaf(nodekind_t::CONSTRAINT));
    expectError(unequal, "Cannot normalise " + unequal.toString());
    // Kinds that have no bytecode.
    expectError(expression_t::createUnary(nodekind_t::EF, valueOf(4), VORN::srcspan_t(3, 11)),
                "$Cannot_build_expression");
    expectError(expression_t::createBinary(nodekind_t::FRACTION, valueOf(4), valueOf(4),
                                           VORN::srcspan_t(6, 8)),
                "$Cannot_build_expression");
    // An integer where a double is needed and no conversion is allowed.
    const expression_t i = valueOf(4);
    // Written out because expectError goes through compileValue, which accepts this integer;
    // compileDouble with false as its second argument has to refuse it.
    try {
        compiler->compileDouble(i, false);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& error) {
        EXPECT_EQ(std::string(error.what()), "$Cannot_build_expression");
        EXPECT_EQ(error.getStart(), i.getPosition().start);
    }
    // A value where an address is needed.
    EXPECT_EQ(compileError([&] { compiler->compileReference(expression_t::createConstant(3)); }),
              "Expression does not evaluate to a reference");
}

// A list of two for int a[3] is refused rather than padded. A list that fits leaves its elements
// on the stack in order, the first one deepest.
TEST_F(CompileExpression, ArrayInitialiserListsMustFitTheArray)
{
    load("int a[3]; int r;", {{"", "r = 1"}});
    const VORN::type_t arrayType = document.getGlobals().declarationScope.resolve("a").getType();
    auto list = [&](int n) {
        std::vector<expression_t> elements;
        for (int k = 0; k < n; ++k) elements.push_back(expression_t::createConstant(k + 1));
        return expression_t::createNary(nodekind_t::LIST, elements, VORN::srcspan_t(20, 30),
                                        arrayType);
    };
    EXPECT_EQ(compileError([&] { compiler->compileValue(list(2)); }),
              "$Wrong_number_of_elements_in_array_initialiser");
    if (!Program::optimiserDisabled()) {
        EXPECT_EQ(compiled(list(3)), "push 1; push 2; push 3");
    }
}

// c[0] is channel 1, so c[2] is channel 3. The direction becomes the sign of the number left on
// the stack: 0 gives -3 and 1 gives 3. Channel numbers starting at 1 keep the two directions
// distinct.
TEST_F(CompileExpression, SynchronisationsLeaveTheSignedChannel)
{
    load("chan c[3]; int[0,2] i;", {{"", ""}});
    const expression_t channel =
        expression_t::createIdentifier(document.getGlobals().declarationScope.resolve("c"));
    VORN::type_t channelType = VORN::type_t::createLeaf(nodekind_t::CHANNEL);
    const expression_t element =
        expression_t::createBinary(nodekind_t::ARRAY, channel, expression_t::createConstant(2),
                                   VORN::srcspan_t(), channelType);
    testing_bc::TestState st = state();
    for (int direction : {0, 1}) {
        const int32_t start = compiler->program->getAddress();
        compiler->compileValue(expression_t::createSync(element, direction));
        compiler->program->emit(Program::noPosition, Opcode::halt);
        EXPECT_EQ(testing_bc::runTop(*compiler->program, &st, start), direction == 0 ? -3 : 3);
    }
}

} // namespace
