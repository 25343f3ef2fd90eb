// Code of assignments, increments, calls of user functions and the
// expressions over dynamic template instances, over small loaded models:
// what the code does to a state, and the code itself where its shape is
// the point.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "code_fixture.h"
#include "model/concrete_state.h"

namespace {

using testing_compiler::CodeFixture;
using testing_compiler::Edge;
using VORN::expression_t;

class CompileReference : public CodeFixture {};

// The index range starts at 2, so the index has to be shifted before it selects a cell: i = 4
// becomes 4 + -2 = 2, the third of the three elements, which is a[4]. i = 5 becomes 3, just past
// the end, yet the error has to report the index as the model wrote it, 5 against 2..4, and not
// the shifted one.
TEST_F(CompileReference, ElementOfAnArrayWithItsOwnIndexRange)
{
    loadCode("int a[int[2,4]]; int i; int r;", {{"", "a[i] = 5"}, {"", "r = a[i]"}});
    // The exact listing is compared only when the optimiser is on. The run-time checks below do
    // not depend on the shape of the code and hold in both modes.
    if (!Program::optimiserDisabled()) {
        compiler->program->truncate(0);
        EXPECT_EQ(compiled(update(0), false), "push " + std::to_string(cellOf("a[2]")) + "; lid " +
                                                  std::to_string(cellOf("i")) +
                                                  "; push -2; plus; array 3 1 2; push 5; store");
    }
    testing_bc::TestState st = state();
    variable("i")->setValue(&st, 5);
    EXPECT_EQ(testing_bc::evaluationError([&] { effect(update(0), &st); }),
              "Index value 5 is out of range. Array range = 2..4");
    variable("i")->setValue(&st, 4);
    effect(update(0), &st);
    EXPECT_EQ(variable("a[4]")->getValue(&st), 5);
    // The neighbour keeps its initial 0, so a shift that is off by one shows up here.
    EXPECT_EQ(variable("a[3]")->getValue(&st), 0);
    EXPECT_EQ(run(valueOf(1), &st), 5);
}

TEST_F(CompileReference, MembersOfRecords)
{
    // The record holds u followed by the three elements of w, so the accesses cover a plain
    // member, a constant index and an index known only at run time.
    loadCode("typedef struct { int u; int w[3]; } S; S s; int i; int v;",
             {{"", "v = s.w[i]"}, {"", "s.w[2] = 7"}, {"", "s.u = 3"}});
    testing_bc::TestState st = state();
    variable("i")->setValue(&st, 1);
    variable("s.w[1]")->setValue(&st, 9);
    EXPECT_EQ(run(valueOf(0), &st), 9);
    effect(update(1), &st);
    effect(update(2), &st);
    EXPECT_EQ(variable("s.w[2]")->getValue(&st), 7);
    EXPECT_EQ(variable("s.u")->getValue(&st), 3);
    // The member's offset within the record is added to its address.
    Symbol* member = compiler->compileReference(update(1)[0]);
    // The left side of the update is s.w[2], a single int, so its symbol spans one cell and not
    // the three of w.
    EXPECT_EQ(member->size, 1u);
}

// The type of the target, and for clocks also the form of the right side, decides the final store
// instruction. The listings are checked first, then the same updates are run against one state,
// each step building on the values left by earlier ones.
TEST_F(CompileReference, AssignmentsByTargetType)
{
    loadCode("clock x, y; bool b; int[0,9] n; double d; int a[3]; int c[3]; clock xs[2], ys[2];"
             "double ds[2], es[2];",
             {{"", "x = y"},
              {"", "x = y + 2"},
              {"", "x = 0"},
              {"", "b = 5"},
              {"", "n = 4"},
              {"", "d = x"},
              {"", "d = 2.5"},
              {"", "a = c"},
              {"", "a = c"},
              {"", "xs = ys"},
              {"", "ds = es"},
              {"", "n = 12"}});
    // Gives the last instruction of an update, which is the store. The listing needs at least two
    // instructions: without a separator, npos + 2 wraps round to 1 and the first character would
    // be cut off.
    auto lastOp = [&](size_t k) {
        const std::string code = compiled(update(k), false);
        return code.substr(code.rfind("; ") + 2);
    };
    // This has to come before lastOp(0), because compiling the plain clock copy x = y is what
    // turns the flag on.
    EXPECT_FALSE(compiler->system->clockCopyAnalysis);
    EXPECT_EQ(lastOp(0), "clockCopy");
    EXPECT_TRUE(compiler->system->clockCopyAnalysis);
    // The right side y + 2 is a computed value and no longer a bare clock, so it is stored and not
    // copied.
    EXPECT_EQ(lastOp(1), "clockStore");
    EXPECT_EQ(lastOp(5), "doubleStore");
    // A whole array is assigned by one instruction that carries the element count, here 3.
    EXPECT_EQ(lastOp(7), "assignN 3");
    EXPECT_EQ(lastOp(9), "clockCopyN 2");
    EXPECT_EQ(lastOp(10), "doubleAssignN 2");

    testing_bc::TestState st = state(true);
    st.clocks[clockOf("y")] = 3.5;
    effect(update(0), &st);
    EXPECT_EQ(st.clocks[clockOf("x")], 3.5);
    effect(update(1), &st);
    EXPECT_EQ(st.clocks[clockOf("x")], 5.5);
    // Runs ahead of update 2 because d = x has to read the 5.5 still in x; x = 0 would wipe it
    // out.
    effect(update(5), &st);
    EXPECT_EQ(variable("d")->getFPValue(&st), 5.5);
    effect(update(2), &st);
    EXPECT_EQ(st.clocks[clockOf("x")], 0.0);
    effect(update(3), &st);
    // Storing 5 in a bool leaves 1.
    EXPECT_EQ(variable("b")->getValue(&st), 1);
    effect(update(4), &st);
    EXPECT_EQ(variable("n")->getValue(&st), 4);
    effect(update(6), &st);
    EXPECT_EQ(variable("d")->getFPValue(&st), 2.5);
    variable("c[1]")->setValue(&st, 8);
    effect(update(7), &st);
    EXPECT_EQ(variable("a[0]")->getValue(&st), 0);
    EXPECT_EQ(variable("a[1]")->getValue(&st), 8);
    // A value outside the target's range is refused where it is stored.
    EXPECT_NE(testing_bc::evaluationError([&] { effect(update(11), &st); }), "");
    // The refused 12 has not reached the cell: n still holds the 4 from update 4.
    EXPECT_EQ(variable("n")->getValue(&st), 4);
    // An assignment leaves the target's address.
    EXPECT_EQ(effect(update(4), &st), cellOf("n"));
}

TEST_F(CompileReference, CompoundAssignmentsAndIncrements)
{
    struct Case {
        const char* update;
        int32_t before;
        int32_t after;
        // A value of 0 or more is expected as it stands: v++ on 5 leaves the old value 5, while
        // ++v leaves an address. -2 marks the cases whose target is b and stands for the address
        // of b.
        int32_t top; // what the expression leaves: -1 for the address of v
    };
    // The bool cases show that the operator works on the unconverted right side and only the
    // result becomes 0 or 1: 1 & 2 is 0, and 1 ^ 3 is 2, stored as 1. Converting the right side
    // first would give 1 and 0 instead.
    const std::vector<Case> cases = {
        {"v += 3", 5, 8, -1},   {"v -= 3", 5, 2, -1},  {"v *= 3", 5, 15, -1}, {"v /= 2", 5, 2, -1},
        {"v %= 3", 5, 2, -1},   {"v &= 6", 5, 4, -1},  {"v |= 2", 5, 7, -1},  {"v ^= 1", 5, 4, -1},
        {"v <<= 2", 5, 20, -1}, {"v >>= 1", 5, 2, -1}, {"v++", 5, 6, 5},      {"v--", 5, 4, 5},
        {"++v", 5, 6, -1},      {"--v", 5, 4, -1},     {"b |= 4", 0, 1, -2},  {"b &= 2", 1, 0, -2},
        {"b ^= 3", 1, 1, -2},
    };
    std::vector<Edge> edges;
    // Edges are added in the order of the cases, so update(k) belongs to cases[k].
    for (const Case& c : cases) edges.push_back({"", c.update});
    loadCode("int v; bool b;", edges);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const bool onBool = c.top == -2;
        Variable* target = variable(onBool ? "b" : "v");
        // Each case gets a fresh state, so no result carries over into the next one.
        testing_bc::TestState st = state();
        target->setValue(&st, c.before);
        const int32_t top = effect(update(k), &st);
        EXPECT_EQ(target->getValue(&st), c.after) << c.update;
        EXPECT_EQ(top, c.top >= 0 ? c.top : cellOf(onBool ? "b" : "v")) << c.update;
    }
}

TEST_F(CompileReference, CallsPassByValueAndByReference)
{
    loadCode("int a; int r; int w[3]; int s;"
             "int twice(int k) { return 2 * k; }"
             "void bump(int &p) { p = p + 1; }"
             "int peek(const int &p) { return p; }"
             "int total(int v[3]) { v[0] = 100; return v[0] + v[1] + v[2]; }"
             "bool truth(bool t) { return t; }"
             "double half(double h) { return h / 2; }",
             {{"", "r = twice(twice(3))"},
              {"", "bump(a)"},
              {"", "r = peek(3)"},
              {"", "s = total(w)"},
              {"", "r = truth(7)"},
              {"", "r = fint(half(5))"},
              {"", "r = twice(a) + twice(a + 1)"}});
    testing_bc::TestState st = state(true);
    // The inner call's result is the outer call's argument; the outer one
    // still returns into its own cell.
    EXPECT_EQ(run(valueOf(0), &st), 12);
    variable("a")->setValue(&st, 4);
    effect(update(1), &st);
    EXPECT_EQ(variable("a")->getValue(&st), 5);
    // A value bound to a reference gets a cell of its own.
    const size_t cells = compiler->system->variables.size();
    // The number of cells is read before this call because compiling the update adds cells.
    EXPECT_EQ(run(valueOf(2), &st), 3);
    EXPECT_EQ(compiler->system->variables.size(), cells + 2); // the result and the temporary
    // An array by value is copied: the caller's array is untouched.
    for (int k = 0; k < 3; ++k) variable("w[" + std::to_string(k) + "]")->setValue(&st, k + 1);
    // w is 1, 2, 3 and the function overwrites its own first element, giving 100 + 2 + 3 = 105.
    EXPECT_EQ(run(valueOf(3), &st), 105);
    EXPECT_EQ(variable("w[0]")->getValue(&st), 1);
    EXPECT_EQ(run(valueOf(4), &st), 1);
    // The int argument 5 arrives as a double, is halved to 2.5 and fint makes it 2.
    EXPECT_EQ(run(valueOf(5), &st), 2);
    // With a at 5 since bump, this is 10 + 12. The first result has to survive the second call of
    // the same function; if both were read after it, the sum would be 24.
    EXPECT_EQ(run(valueOf(6), &st), 22);
}

TEST_F(CompileReference, RecordsAndDoublesAsParameters)
{
    loadCode("typedef struct { int u; int w; } S; S s; int r; double d;"
             "int byValue(S v) { v.u = 9; return v.u + v.w; }"
             "int byReference(S &v) { v.w = v.w + 1; return v.u + v.w; }"
             "double peek(const double &p) { return p; }"
             "double scale(double x, int k) { return x * k; }",
             {{"", "r = byValue(s)"},
              {"", "r = byReference(s)"},
              {"", "d = peek(1.5)"},
              {"", "d = scale(2, 3)"},
              {"", "d = peek(d)"}});
    testing_bc::TestState st = state(true);
    variable("s.u")->setValue(&st, 1);
    variable("s.w")->setValue(&st, 2);
    // s is (1, 2): the copy's u becomes 9 and 9 + 2 = 11, while s.u stays 1. The call by reference
    // then raises s.w itself to 3 and returns 1 + 3 = 4.
    EXPECT_EQ(run(valueOf(0), &st), 11);
    EXPECT_EQ(variable("s.u")->getValue(&st), 1);
    EXPECT_EQ(run(valueOf(1), &st), 4);
    EXPECT_EQ(variable("s.w")->getValue(&st), 3);
    effect(update(2), &st);
    EXPECT_EQ(variable("d")->getFPValue(&st), 1.5);
    effect(update(3), &st);
    EXPECT_EQ(variable("d")->getFPValue(&st), 6.0);
    // Here the reference is bound to a variable and not to a constant as in update 2, so the 6.0
    // left by scale has to come back unchanged.
    effect(update(4), &st);
    EXPECT_EQ(variable("d")->getFPValue(&st), 6.0);
}

TEST_F(CompileReference, ReferenceParameterReceivesTheArgumentsCell)
{
    loadCode("int a; void set(int &p) { p = 9; }", {{"", "set(a)"}});
    testing_bc::TestState st = state();
    effect(update(0), &st);
    EXPECT_EQ(variable("a")->getValue(&st), 9);
    // The parameter's cell holds a's cell number.
    Symbol* function = entry("set");
    // The function has one parameter, but it is the second child of the function's symbol; another
    // symbol comes before it.
    Symbol* parameter = function->firstChild->next.get();
    EXPECT_EQ(compiler->system->getVariable(parameter->getAbsoluteOffset())->getValue(&st),
              cellOf("a"));
}

TEST_F(CompileReference, ExitOutsideADynamicProcessIsRefused)
{
    loadCode("dynamic Q(); int r;", {});
    // The expression is built by hand with the span 3 to 9, so the position carried by the error
    // can be checked exactly.
    const expression_t e = expression_t::createExit(VORN::srcspan_t(3, 9));
    try {
        compiler->compileExpression(e);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& error) {
        EXPECT_EQ(std::string(error.what()), "Attempt to exit statically instantiated component");
        EXPECT_EQ(error.getStart(), 3);
        EXPECT_EQ(error.getEnd(), 9);
    }
    // numOf (a query expression) pushes the template's number.
    const VORN::tmpldecl_t* q = document.getDynamicTemplate("Q");
    // An assertion and not an expectation, since q is dereferenced right below.
    ASSERT_NE(q, nullptr);
    const expression_t count = expression_t::createUnary(
        VORN::nodekind_t::NUMOF, expression_t::createIdentifier(q->symbol), VORN::srcspan_t(),
        VORN::type_t::createLeaf(VORN::nodekind_t::INT));
    // Q is the only dynamic template, so its number is 0.
    EXPECT_EQ(compiled(count), "push 0; opNumOf");
}

TEST_F(CompileReference, QuantifiersOverNoLiveInstance)
{
    // The dynamic template is defined before the template that uses it.
    const std::string xml =
        "<nta><declaration>dynamic Q(); int s; bool b;</declaration>"
        "<template><name>Q</name><location id=\"q\"/><init ref=\"q\"/></template>"
        "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/>"
        "<label kind=\"assignment\">s = sum (q : Q) 2, b = forall (q : Q) (false)"
        "</label></transition></template>"
        "<system>system P;</system></nta>";
    ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
    for (const VORN::diagnostic_t& e : document.getErrors()) ADD_FAILURE() << e.message;
    build();
    // Q is registered by hand, with one expression slot to match, before the quantifiers over it
    // are compiled.
    compiler->system->dynamicTemplates.push_back(document.getDynamicTemplate("Q"));
    compiler->system->dynamicTemplateExpressions.resize(1);

    // The start address is taken before compiling, so that execution begins at the update's own
    // code.
    const int32_t start = compiler->program->getAddress();
    compiler->compileExpression(document.getTemplates().back().edges.front().assignment);
    // Ends the run after the update; without it execution would go on past the last instruction
    // compiled.
    compiler->program->emit(Program::noPosition, Opcode::halt);
    std::unique_ptr<ConcreteState> st(new ConcreteState(compiler->system.get()));
    // Both variables start at the opposite of what is expected, so the results must come from the
    // update. With no instance of Q alive the sum is 0 although its body is 2, and forall is true
    // although its body is false.
    variable("s")->setValue(st.get(), 5);
    variable("b")->setValue(st.get(), 0);
    compiler->program->execute(st.get(), start);
    EXPECT_EQ(variable("s")->getValue(st.get()), 0);
    EXPECT_EQ(variable("b")->getValue(st.get()), 1);
}

} // namespace
