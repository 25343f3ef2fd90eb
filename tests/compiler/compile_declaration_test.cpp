// Declaration services: sizes and offsets of entries, default and
// compile-time initial values through the two queues, the evaluation of
// initialisers and what it leaves behind, the cells of channel
// expressions, the expansion of selects, IO channels and cell values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_fixture.h"
#include "model/process.h"
#include "modellib/loader.h"

namespace {

using testing_compiler::CodeFixture;
using testing_compiler::Edge;
using VORN::expression_t;

// Tests load declarations, let the compiler queue or evaluate initial values, and compare the
// result with plain vectors.
class CompileDeclaration : public CodeFixture {
protected:
    struct Values {
        std::vector<int32_t> ints;
        std::vector<double> doubles;
    };
    // Everything the queues hold after prepareInitialValues.
    Values initialValues(Symbol* s)
    {
        compiler->prepareInitialValues(s, false);
        Values v;
        // The bound is read again on every pass, so this relies on nextInitialInt leaving the
        // vector's size alone. If it erased what it returned, an array of three values would yield
        // two.
        for (size_t k = 0; k < compiler->intInitialValues.size(); ++k)
            v.ints.push_back(compiler->nextInitialInt().value);
        for (size_t k = 0; k < compiler->doubleInitialValues.size(); ++k)
            v.doubles.push_back(compiler->nextInitialDouble().value);
        return v;
    }
};

// A default is 0 where the range contains it and the lower bound where it does not, so int[1,5]
// starts at 1 and int[-3,3] at 0. A given initialiser is computed by the compiler, as 2 + 3 is for
// k.
TEST_F(CompileDeclaration, DefaultAndGivenInitialValues)
{
    loadCode("int[1,5] p; int[-3,3] q; double d; bool b; int[1,5] w[3]; int k = 2 + 3;"
             "double e = 1.5; typedef struct { int[2,3] u; bool t; int w[2]; } S; S s;"
             "clock x; int plain; const int N = 4; int m[N] = {1, 2, 3, 4};",
             {});
    struct Case {
        const char* name;
        std::vector<int32_t> ints;
        std::vector<double> doubles;
    };
    // Compound variables are flattened in declaration order: s gives u = 2, the low end of
    // int[2,3], then t = 0 and the two cells of w. Clocks go to the double queue with 0.0, as d
    // does.
    const std::vector<Case> cases = {
        {"p", {1}, {}},       {"q", {0}, {}},     {"d", {}, {0.0}},        {"b", {0}, {}},
        {"w", {1, 1, 1}, {}}, {"k", {5}, {}},     {"e", {}, {1.5}},        {"s", {2, 0, 0, 0}, {}},
        {"x", {}, {0.0}},     {"plain", {0}, {}}, {"m", {1, 2, 3, 4}, {}},
    };
    for (const Case& c : cases) {
        const Values v = initialValues(entry(c.name));
        EXPECT_EQ(v.ints, c.ints) << c.name;
        EXPECT_EQ(v.doubles, c.doubles) << c.name;
    }
    // Every value carries the initialiser's position; defaults have none.
    compiler->prepareInitialValues(entry("k"), false);
    EXPECT_EQ(compiler->nextInitialInt().position, entry("k")->expression.getPosition());
    compiler->prepareInitialValues(entry("p"), false);
    EXPECT_EQ(compiler->nextInitialInt().position, VORN::srcspan_t());
    // Reading past the queue is an internal error, not a read of garbage.
    EXPECT_THROW(compiler->nextInitialInt(), Bug);
}

// Sizes count cells. A row of a has 3, both rows 6; S needs 1 + 2 = 3, which puts y at offset 1,
// and four of them take 12. The bounds checked for a are those of its outer index, 0 to 1.
TEST_F(CompileDeclaration, SizesAndOffsets)
{
    loadCode("int a[2][3]; typedef struct { int x; int y[2]; } S; S s; S t[4]; int v;", {});
    Symbol* a = entry("a");
    compiler->computeSize(a);
    EXPECT_EQ(a->size, 6u);
    EXPECT_EQ(a->firstChild->size, 3u);
    EXPECT_EQ(a->lower, 0);
    EXPECT_EQ(a->upper, 1);
    Symbol* s = entry("s");
    compiler->computeSize(s);
    EXPECT_EQ(s->size, 3u);
    EXPECT_EQ(s->findById(1)->offset, 1u);
    Symbol* t = entry("t");
    compiler->computeSize(t);
    EXPECT_EQ(t->size, 12u);
    compiler->computeSize(entry("v"));
    EXPECT_EQ(entry("v")->size, 1u);
}

// 4096 * 4097 = 16781312 cells, against a limit of 4096 * 4096 = 16777216. The error comes out of
// the load itself.
TEST_F(CompileDeclaration, SizesPastTheLimitAreRefused)
{
    // Each dimension is fine, the product is not; nothing is created first.
    EXPECT_EQ(compileError([&] { loadCode("void h() { int a[4096][4097]; }", {}); }),
              "$Size_limit_exceeded: a variable holds at most 16777216 cells");
    EXPECT_LT(compiler->system->variables.size(), 10u);
}

// A const reference bound to the literal 4 needs a cell to refer to. Preparing it appends a
// constant variable to the system, and the queue receives that cell's number rather than 4.
TEST_F(CompileDeclaration, ReferenceParameterBoundToAValue)
{
    loadCode("int g;", {}, "", "const int &r", "Q = P(4); system Q;");
    Symbol* r = process->firstChild.get();
    ASSERT_TRUE(r->isReference);
    // New cells are appended, so the count taken here is also the index of the next one; the check
    // on the queued value relies on that.
    const size_t before = compiler->system->variables.size();
    compiler->prepareInitialValues(r, false);
    // The reference points at a new constant cell holding 4.
    ASSERT_EQ(compiler->system->variables.size(), before + 1);
    EXPECT_EQ(compiler->nextInitialInt().value, static_cast<int32_t>(before));
    EXPECT_EQ(compiler->system->variables.back()->getValue(nullptr), 4);
    EXPECT_TRUE(compiler->system->variables.back()->isConstant());
}

// Evaluating an initialiser adds code to the program and may create cells for call results. The
// code has to be gone afterwards on success and on failure alike; a cell may stay when the caller
// asked for cells and the value has one.
TEST_F(CompileDeclaration, InitialisersLeaveNothingBehind)
{
    loadCode("const int N = 0; int r; int f(int k) { return k + 1; }",
             {{"", "r = 1 / N"}, {"", "r = f(2)"}, {"", "r = f(2) * 3"}});
    // The calls below share these vectors and their results accumulate, which is why the last
    // check on ints still finds the 9 of an earlier call.
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    const int32_t code = compiler->program->size();
    const size_t cells = compiler->system->variables.size();
    // A failing initialiser takes back its code and cells.
    EXPECT_EQ(testing_bc::evaluationError(
                  [&] { compiler->evaluateInitialiser(valueOf(0), ints, doubles, false); }),
              "Division by zero");
    EXPECT_EQ(compiler->program->size(), code);
    EXPECT_EQ(compiler->system->variables.size(), cells);
    // A call's result cell goes again unless the value is wanted as cells.
    EXPECT_FALSE(compiler->evaluateInitialiser(valueOf(2), ints, doubles, true));
    // f(2) is 3, times 3 is 9. The product has no cell of its own, so the call returned false and
    // stored the number itself, although its last argument asked for cells.
    EXPECT_EQ(ints, std::vector<int32_t>{9});
    EXPECT_EQ(compiler->system->variables.size(), cells);
    EXPECT_TRUE(compiler->evaluateInitialiser(valueOf(1), ints, doubles, true));
    EXPECT_EQ(compiler->program->size(), code);
    EXPECT_EQ(compiler->system->variables.size(), cells + 1);
    // The cells come first: the reference's cell number, then the earlier 9.
    EXPECT_EQ(ints, (std::vector<int32_t>{static_cast<int32_t>(cells), 9}));
    EXPECT_EQ(compiler->system->variables.back()->getValue(nullptr), 3);
}

// Channel numbers start at 1, since 0 is the default level: a, b, c0 and d take 1 to 4, c takes 5
// to 7 and u 8 to 11. The name of an array stands for all its elements.
TEST_F(CompileDeclaration, CellsOfChannelExpressions)
{
    loadCode("chan a, b, c0, d; chan c[3]; urgent chan u[2][2];", {});
    // The list of cells is new on each call, while bits belongs to the caller and gathers the
    // channels of successive calls.
    auto cellsOf = [&](const char* name, std::vector<uint64_t>& bits) {
        std::vector<int32_t> cells;
        const VORN::symref_t symbol = document.getGlobals().declarationScope.resolve(name);
        compiler->collectCells(expression_t::createIdentifier(symbol), cells, bits);
        return cells;
    };
    std::vector<uint64_t> bits;
    EXPECT_EQ(cellsOf("c", bits), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(cellsOf("u", bits), (std::vector<int32_t>{8, 9, 10, 11}));
    EXPECT_EQ(cellsOf("b", bits), std::vector<int32_t>{2});
    ASSERT_EQ(bits.size(), 1u);
    // c sets bits 5 to 7 (0xe0), u bits 8 to 11 (0xf00) and b bit 2 (0x4), together 0xfe4.
    EXPECT_EQ(bits[0], 0xfe4u);
    // The default level is channel 0.
    std::vector<int32_t> none;
    compiler->collectCells(expression_t(), none, bits);
    EXPECT_EQ(none, std::vector<int32_t>{0});
    EXPECT_EQ(bits[0] & 1, 1u);
    // Bits past the caller's words grow the vector.
    std::vector<uint64_t> few;
    std::vector<int32_t> cells;
    compiler->cellsOf(130, VORN::type_t::createLeaf(VORN::nodekind_t::CHANNEL), cells, few);
    // Channel 130 is bit 130 - 2 * 64 = 2 of the third word, so three words are needed and the
    // last one holds 1 << 2 = 4.
    ASSERT_EQ(few.size(), 3u);
    EXPECT_EQ(few[2], 4u);
}

// A clock's cell stands for its clock number and a constant's cell for its value. The plain
// variable v has no value to give at compile time, so asking for it throws.
TEST_F(CompileDeclaration, CellValuesOfConstantsAndClocks)
{
    loadCode("clock x, y; const int K = 7; int v;", {});
    std::set<int32_t> values;
    compiler->cellValues({cellOf("y"), entry("K")->getAbsoluteOffset()}, values);
    EXPECT_EQ(values, (std::set<int32_t>{clockOf("y"), 7}));
    EXPECT_THROW(compiler->cellValues({cellOf("v")}, values), Bug);
    EXPECT_THROW(compiler->getVariable(100000), Bug);
}

class SelectExpansion : public CodeFixture {
protected:
    // Both texts go into the XML unescaped, so a < or & in a guard has to be passed as an entity.
    // The fixed assignment g = i means that the select must declare an i.
    void loadSelect(const std::string& select, const std::string& guard)
    {
        const std::string xml = "<nta><declaration>int g;</declaration><template><name>P</name>"
                                "<location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                                "<transition><source ref=\"a\"/><target ref=\"a\"/>"
                                "<label kind=\"select\">" +
                                select + "</label><label kind=\"guard\">" + guard +
                                "</label><label kind=\"assignment\">g = i</label></transition>"
                                "</template><system>system P;</system></nta>";
        ASSERT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
        for (const VORN::diagnostic_t& e : document.getErrors()) ADD_FAILURE() << e.message;
        build();
    }
};

// Expansion substitutes values without evaluating the guard: the pairs (0,0) and (1,1) give edges
// too, although 0 != 0 and 1 != 1 are false. Two values of i times three of j make six.
TEST_F(SelectExpansion, OneEdgePerCombinationFirstSelectFastest)
{
    loadSelect("i : int[0,1], j : int[0,2]", "i != j");
    const std::deque<VORN::edgedecl_t> edges = compiler->expandSelect(templateP().edges.front());
    ASSERT_EQ(edges.size(), 6u);
    const std::vector<std::vector<int32_t>> expected = {{0, 0}, {1, 0}, {0, 1},
                                                        {1, 1}, {0, 2}, {1, 2}};
    for (size_t k = 0; k < edges.size(); ++k) {
        EXPECT_EQ(edges[k].selectValues, expected[k]);
        const std::string i = std::to_string(expected[k][0]);
        const std::string j = std::to_string(expected[k][1]);
        EXPECT_EQ(edges[k].guard.toString(), i + " != " + j);
        EXPECT_EQ(edges[k].assignment.toString(), "g = " + i);
    }
    // The document's edge is left as it was.
    EXPECT_TRUE(templateP().edges.front().selectValues.empty());
    EXPECT_EQ(templateP().edges.front().guard.toString(), "i != j");
}

TEST_F(SelectExpansion, AnEmptyRangeYieldsNoEdge)
{
    loadSelect("i : int[0,2], j : int[3,2]", "i == 1");
    EXPECT_TRUE(compiler->expandSelect(templateP().edges.front()).empty());
}

TEST_F(SelectExpansion, TooManyCombinations)
{
    loadSelect("i : int[0,4096], j : int[0,4095]", "i == 1");
    EXPECT_EQ(compileError([&] { compiler->expandSelect(templateP().edges.front()); }),
              "$Size_limit_exceeded: a select makes at most 16777216 edges");
}

// A declaration finds its process by instance name and parameters, P with 1 meaning "P(1)", and
// sets the bit of each listed channel's number, here a = 1, b = 2 and c = 3. A set nobody declares
// stays empty.
TEST_F(CompileDeclaration, InputOutputAndCspChannels)
{
    loadCode("chan a, b, c;", {});
    base::ref<Process> p1(new Process(1, "P(1)"));
    base::ref<Process> q(new Process(1, "Q"));
    compiler->system->addProcess(p1, false);
    compiler->system->addProcess(q, false);
    const VORN::scope_t& globals = document.getGlobals().declarationScope;
    auto id = [&](const char* name) {
        return expression_t::createIdentifier(globals.resolve(name));
    };
    std::list<VORN::iospec_t> declarations(3);
    auto it = declarations.begin();
    it->instanceName = "P";
    it->parameters = {expression_t::createConstant(1)};
    it->inputs = {id("a")};
    it->outputs = {id("b"), id("c")};
    ++it;
    it->instanceName = "Q";
    it->cspChannels = {id("c")};
    ++it;
    it->instanceName = "Nobody"; // skipped
    it->inputs = {id("a")};
    compiler->addIOChannels(declarations);
    ASSERT_FALSE(p1->inputChannels.empty());
    EXPECT_EQ(p1->inputChannels[0], 1u << 1);
    EXPECT_EQ(p1->outputChannels[0], (1u << 2) | (1u << 3));
    EXPECT_TRUE(p1->cspChannels.empty());
    ASSERT_FALSE(q->cspChannels.empty());
    EXPECT_EQ(q->cspChannels[0], 1u << 3);
}

} // namespace
