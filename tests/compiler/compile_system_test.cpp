// Whole models through Compiler::compileSystem: the examples, generated
// Fischer models, the system flags and the clean-up after a failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "model/channels.h"
#include "model/concrete_state.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "model/variable.h"
#include "system_fixture.h"

using namespace testing_system;

namespace {

// One model file for the parameterised test. The member dir has a default so that most entries
// give only the file and the syntax flag; coffee-machine.xml passes a third value to be read from
// the test models instead. Adding a member before dir would shift the positional initialisers
// below.
struct Example {
    const char* file;
    bool newSyntax;
    const char* dir = KELMIR_EXAMPLES_DIR;
};

class ExampleTest : public SystemFixture, public ::testing::WithParamInterface<Example> {};

// Runs once per Example. Position p in system->processes is also the index under which the state
// keeps that process's location, so the loop compares the two directly.
TEST_P(ExampleTest, CompilesAndHasAnInitialState)
{
    const Example example = GetParam();
    load(readFile(std::string(example.dir) + "/" + example.file), example.newSyntax);
    System* system = compile();
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->processes.empty());
    for (const ProcessRef& process : system->processes) EXPECT_NE(process->initial, nullptr);
    SymbolicState* initial = system->getInitialState();
    ASSERT_NE(initial, nullptr);
    for (size_t p = 0; p < system->processes.size(); ++p)
        EXPECT_EQ(initial->getLocation(static_cast<uint32_t>(p)), system->processes[p]->initial);
    // The symbolic state is a raw pointer that the test gives back by hand. The checks since the
    // null test are EXPECTs, which carry on after a failure, so this line is still reached; an
    // ASSERT there would return early and skip it.
    initial->release();
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleTest,
    ::testing::Values(Example{"fischer.xml", true}, Example{"train-gate.xml", true},
                      Example{"broadcast-urgent.xml", true}, Example{"lossy-retry.xml", true},
                      Example{"coffee-machine.xml", true, KELMIR_TEST_MODELS_DIR},
                      Example{"models/fischer-old.xml", false}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameterised test's name,
        // and the names must differ within the suite. "models/fischer-old.xml" becomes
        // "models_fischer_old_xml". The cast to unsigned char matters because isalnum is undefined
        // for negative char values.
        std::string name = info.param.file;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

} // namespace

namespace {

TEST_F(SystemFixture, GeneratedFischerWith200Processes)
{
    load(fischer(200));
    System* system = compile();
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(system->processes.size(), 200u);
    EXPECT_EQ(system->processes.front()->name, "P(1)");
    EXPECT_EQ(system->processes.back()->name, "P(200)");
    // Four locations in each of the 200 processes: 200 * 4 = 800.
    EXPECT_EQ(system->locations.size(), 800u);
    EXPECT_EQ(system->clocks.size(), 201u); // the reference clock and one per process
    SymbolicState* initial = system->getInitialState();
    ASSERT_NE(initial, nullptr);
    initial->release();
}

// The variables of every storage kind, their names in cell order and their
// initial values.
TEST_F(SystemFixture, LayoutOfGlobals)
{
    load(loops("int x; int[1,5] y; int[-3,3] z; bool b[4] = {1, 0, 0, 1}; int a[2][3];"
               "struct { int x; bool y; } r = {7, 5}; meta int m = 3; meta bool mb = true;"
               "const int C = 4; chan c[3]; double d = 1; clock t;",
               {}));
    System* system = compile();
    ASSERT_NE(system, nullptr);
    // A plain int must be compiled to a StateVariable, so the cast doubles as a check of the
    // storage kind.
    auto* x = dynamic_cast<StateVariable*>(variable("x"));
    ASSERT_NE(x, nullptr);
    SymbolicState* s = system->getInitialState();
    ASSERT_NE(s, nullptr);
    // Neither y nor z has an initialiser. The range 1..5 leaves out 0, so y starts at its lower
    // bound 1, whereas -3..3 contains 0 and z starts there.
    EXPECT_EQ(variable("y")->getValue(s), 1);
    EXPECT_EQ(variable("z")->getValue(s), 0);
    const int32_t bits[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(variable("b[" + std::to_string(i) + "]")->getValue(s), bits[i]) << i;
    // Row order, consecutive cells.
    const int32_t first = variable("a[0][0]")->id;
    const char* const names[] = {"a[0][0]", "a[0][1]", "a[0][2]", "a[1][0]", "a[1][1]", "a[1][2]"};
    // Element a[i][j] lies at first + 3 * i + j, so a[1][2] is cell first + 5.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(variable(names[i])->id, first + i) << names[i];
    EXPECT_EQ(variable("r.x")->getValue(s), 7);
    // The initialiser gives the bool field 5, which must read back as 1: any non-zero value is
    // stored as true.
    EXPECT_EQ(variable("r.y")->getValue(s), 1);
    // Meta variables hold their value themselves and are not state.
    for (const char* meta : {"m", "mb"}) {
        Variable* v = variable(meta);
        ASSERT_NE(dynamic_cast<SystemMetaVariable*>(v), nullptr) << meta;
        // stateVariables lists cell ids, not pointers, so the variable's id is what must not occur
        // in it.
        EXPECT_EQ(std::count(system->stateVariables.begin(), system->stateVariables.end(),
                             static_cast<uint64_t>(v->id)),
                  0)
            << meta;
    }
    EXPECT_EQ(variable("m")->getValue(s), 3);
    EXPECT_EQ(variable("mb")->getValue(s), 1);
    // The initial value of a double is read from the variable without a state. The integer literal
    // 1 in the model has become 1.0.
    auto* d = dynamic_cast<FPVariable*>(variable("d"));
    ASSERT_NE(d, nullptr);
    EXPECT_DOUBLE_EQ(d->getInitialFPValue(), 1.0);
    // A channel array takes one table entry per element, so chan c[3] alone accounts for all
    // three.
    EXPECT_EQ(ChannelTable::size(), 3u);
    s->release();
}

// Constants, channels and meta variables leave hasGlobalState false; integers, clocks, doubles,
// arrays and structs set it.
TEST_F(SystemFixture, GlobalStateOnlyWhenAGlobalAddsToTheState)
{
    const struct {
        const char* globals;
        bool state;
    } cases[] = {
        {"const int C = 1; chan c; broadcast chan d;", false},
        {"meta int m;", false},
        {"int x;", true},
        {"clock z;", true},
        {"double d;", true},
        {"bool b[2];", true},
        {"struct { int k; int v; } r = {1, 2};", true},
    };
    for (const auto& c : cases) {
        // Document and compiler are made anew for each case, so a flag set by one set of globals
        // cannot carry over to the next.
        VORN::TimedAutomataSystem doc;
        ASSERT_EQ(VORN::loadXmlModelText(loops(c.globals, {}).c_str(), doc, true), 0);
        ASSERT_FALSE(doc.hasErrors()) << c.globals;
        base::ref<Compiler> comp(new Compiler(&doc));
        EXPECT_EQ(comp->compileSystem()->hasGlobalState, c.state) << c.globals;
    }
}

// The value 4 is one past the upper bound 3. The error must span exactly the initialiser, and the
// compiler must drop what it had built by the time the exception reaches the caller.
TEST_F(SystemFixture, InitialValueOutOfRangeAtTheInitialiser)
{
    load(loops("int[0,3] x = 4;", {}));
    const CompileError e = compileError();
    EXPECT_STREQ(e.what(), "$Initial_value_out_of_range");
    const VORN::srcspan_t at = initialiserOf("x");
    EXPECT_EQ(e.getStart(), at.start);
    EXPECT_EQ(e.getEnd(), at.end);
    // Nothing of the failed compilation is kept.
    EXPECT_FALSE(compiler->system);
    EXPECT_FALSE(compiler->program);
    EXPECT_FALSE(compiler->rootScope);
    EXPECT_EQ(compiler->currentScope, nullptr);
    EXPECT_FALSE(compiler->hasScalarsets());
}

TEST_F(SystemFixture, DivisionByZeroInAnInitialiser)
{
    load(loops("const int z = 0; int x = 1 / z;", {}));
    const CompileError e = compileError();
    EXPECT_STREQ(e.what(), "Division by zero");
    const VORN::srcspan_t at = initialiserOf("x");
    // Unlike the range error, this one may point at a part of the initialiser, so the test only
    // requires its span to lie within that of 1 / z.
    EXPECT_GE(e.getStart(), at.start);
    EXPECT_LE(e.getEnd(), at.end);
    EXPECT_FALSE(compiler->system);
}

// Integers meet doubles where a name is bound to integer values: the bodies
// of quantifiers and sums, select values and function parameters. Each
// self-loop's guard is evaluated on the initial concrete state; `enabled`
// lists the select values for which it holds (0 for an edge without
// select).
TEST_F(SystemFixture, IntegerValuesAgainstDoublesInsideBinders)
{
    struct Case {
        const char* select;
        const char* guard;
        std::vector<int32_t> enabled;
    };
    // Each row holds only if integer and double are compared by value. With i in 0..3, i / 2.0 ==
    // 1.5 needs i = 3, and i == 2.5 has no solution. The sum of i * 0.5 over 1..3 is 0.5 + 1.0 +
    // 1.5 = 3.0, and with 1.5 as factor it is 9. For i + s == 4.0, s = 0 would need i = 4, which
    // is out of range, so only 1, 2 and 3 remain.
    const std::vector<Case> cases = {
        {"", "exists (i : int[1,6]) i == 1.0", {0}},
        {"", "exists (i : int[1,6]) 1.0 == i", {0}},
        {"", "forall (i : int[1,6]) i <= 10.5", {0}},
        {"", "forall (i : int[1,6]) 10.5 >= i", {0}},
        {"", "forall (i : int[1,6]) i != 2.5", {0}},
        {"", "exists (i : int[0,3]) i == 2.5", {}},
        {"", "exists (i : int[0,3]) i / 2.0 == 1.5", {0}},
        {"", "exists (i : int[0,3]) n == i * 1.0", {0}},
        {"", "exists (i : int[0,3]) half(i) == 1.5", {0}},
        {"", "exists (i : int[0,3]) fabs(i - 2.5) < 0.6", {0}},
        {"", "exists (i : int[0,3]) pow(i, 2) > 8.5", {0}},
        {"", "(sum (i : int[1,3]) i * 0.5) == 3.0", {0}},
        {"", "fint(sum (i : int[1,3]) i * 1.5) == 9", {0}},
        {"", "(sum (i : int[1,3]) i) == 6.0", {0}},
        {"s : int[0,3]", "s == 2.0", {2}},
        {"s : int[0,3]", "1.5 < s", {2, 3}},
        {"s : int[0,3]", "half(s) >= 1.0", {2, 3}},
        {"s : int[0,3]", "exists (i : int[0,3]) i + s == 4.5", {}},
        {"s : int[0,3]", "exists (i : int[0,3]) i + s == 4.0", {1, 2, 3}},
    };
    std::vector<EdgeText> edges;
    // One template edge per case, in the same order, so that an edge's number leads back to its
    // case below.
    for (const Case& c : cases) edges.push_back({.guard = c.guard, .select = c.select});
    load(loops("int[0,10] n = 3; double half(int k) { return k / 2.0; }", edges));
    System* system = compile();
    ASSERT_NE(system, nullptr);
    std::unique_ptr<ConcreteState> state(system->getInitialConcreteState());
    std::vector<std::vector<int32_t>> enabled(cases.size());
    for (const EdgeRef& edge : system->processes.at(0)->edges) {
        ASSERT_FALSE(edge->selects.empty());
        // A select over 0..3 turns one template edge into several compiled edges that share an
        // edgeNumber and differ in values. An edge without select still has a record, with empty
        // values, and is entered as 0.
        const SelectRecord& record = edge->selects.front();
        ASSERT_LT(record.edgeNumber, cases.size());
        if (edge->evaluateGuard(state.get()))
            enabled[record.edgeNumber].push_back(record.values.empty() ? 0 : record.values[0]);
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        // Sorting keeps the comparison independent of the order in which the process lists its
        // compiled edges.
        std::sort(enabled[k].begin(), enabled[k].end());
        EXPECT_EQ(enabled[k], cases[k].enabled) << cases[k].select << " " << cases[k].guard;
    }
}

// A clock rate is computed as a double and read from the result register:
// x' == 1 runs, y' == 0 stops, z' == (on ? 1 : 0) follows on. Taking the
// integer the code leaves instead stopped every clock with a rate.
TEST_F(SystemFixture, ClockRatesStopOnlyTheClocksWhoseRateIsZero)
{
    load(loops("clock x, y, z; bool on = true;", {}, "",
               "x' == 1 && y' == 0 && z' == (on ? 1 : 0)"));
    System* system = compile();
    ASSERT_NE(system, nullptr);
    std::unique_ptr<ConcreteState> state(system->getInitialConcreteState());
    // Returns the names of the stopped clocks in the order x, y, z. When computeStoppedClocks
    // returns false the bits are not read and the result is empty.
    auto stopped = [&] {
        std::vector<uint32_t> bits(2 * ((system->clocks.size() + 31) / 32) + 1, 0);
        std::string which;
        if (system->computeStoppedClocks(state.get(), bits.data())) {
            for (const char* name : {"x", "y", "z"}) {
                // For a clock variable evaluate gives the clock's index, which needs no state. The
                // index selects word c >> 5 and bit c & 31, so clock 2 is bit 2 of word 0.
                const int32_t c = variable(name)->evaluate(nullptr);
                if ((bits[static_cast<size_t>(c) >> 5] >> (c & 31)) & 1) which += name;
            }
        }
        return which;
    };
    EXPECT_EQ(stopped(), "y");
    // Clearing on turns the rate of z from 1 to 0. The same compiled system is asked again, so the
    // rate has to be computed from the state at each call.
    variable("on")->setValue(state.get(), 0);
    EXPECT_EQ(stopped(), "yz");
}

// The free parameter i takes four values, which makes four processes of three locations: 4 * 3 =
// 12.
TEST_F(SystemFixture, ProcessSetReservesItsLocations)
{
    load(model("", templ("P", "int[0,3] i", "", location("A") + location("B") + location("C"), "A"),
               "system P;"));
    System* system = compile();
    ASSERT_NE(system, nullptr);
    // A capacity equal to the size shows that room for the whole process set was reserved, with no
    // surplus from growing step by step.
    EXPECT_EQ(system->locations.getCapacity(), 12u);
    EXPECT_EQ(system->locations.size(), 12u);
}

// The limit is 2^24 = 16777216 = 4096 * 4096. The range int[0,4096] has 4097 values, so 4097 *
// 4096 = 16781312 exceeds it by a single row of 4096. The limits have to be checked on the
// products, before that many objects are built.
TEST_F(SystemFixture, SizeLimits)
{
    // Each says which limit it goes past.
    const struct {
        std::string model;
        const char* message;
    } cases[] = {
        // 10^4 * 10^4 processes.
        {model("", templ("P", "int[0,9999] i, int[0,9999] j", "", location("A"), "A"), "system P;"),
         "$Size_limit_exceeded: a template with free parameters makes at most 16777216 processes"},
        // 4097 * 4096 edges of one template edge.
        {loops("", {{.select = "i : int[0,4096], j : int[0,4095]"}}),
         "$Size_limit_exceeded: a system has at most 16777216 edges"},
        // Nested unrolling of 4097 * 4096 clock constraints.
        {loops("clock x;",
               {{.guard = "forall (i : int[0,4096]) forall (j : int[0,4095]) x <= i + j"}}),
         "$Size_limit_exceeded: nested quantifiers and sums unroll to at most 16777216 bodies"},
    };
    for (const auto& c : cases) {
        VORN::TimedAutomataSystem doc;
        ASSERT_EQ(VORN::loadXmlModelText(c.model.c_str(), doc, true), 0);
        // GoogleTest evaluates the streamed text only when the assertion fails, so front() is
        // reached only with at least one error in the list.
        ASSERT_FALSE(doc.hasErrors()) << c.model << doc.getErrors().front().message;
        base::ref<Compiler> comp(new Compiler(&doc));
        try {
            comp->compileSystem();
            // Reached only when no exception was thrown. The failure names the model, since the
            // cases share this loop.
            ADD_FAILURE() << "compiled " << c.model;
        } catch (const CompileError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.model;
        }
    }
}

} // namespace

namespace {

// The parameter id is left free in "system P;", so there is one process for each of the three
// scalar values. What is indexed by the scalar type (processes, their clocks, the cells of flags)
// is recorded under elements, one entry per value. A variable that holds a scalar value, such as
// owner, is recorded under data.
TEST_F(SystemFixture, ScalarSetsRecordTheirProcessesAndVariables)
{
    load(model("typedef scalar[3] id_t; id_t owner; int[0,1] flags[id_t];",
               templ("P", "const id_t id", "clock x;", location("A"), "A"), "system P;"));
    ASSERT_NE(compile(), nullptr);
    ASSERT_TRUE(compiler->hasScalarsets());
    // The model declares one scalar type, so the first record is the one for id_t.
    const ScalarsetRecord& set = compiler->getScalarsetInfo().getScalarsets().front();
    EXPECT_EQ(set.size, 3u);
    ASSERT_EQ(set.elements.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // One process, one clock and one array element per value.
        EXPECT_EQ(set.elements[k].locations, std::vector<int32_t>{static_cast<int32_t>(k)});
        EXPECT_EQ(set.elements[k].clocks.size(), 1u);
        EXPECT_EQ(set.elements[k].variables.size(), 1u);
    }
    EXPECT_EQ(set.data.size(), 1u); // owner
}

} // namespace
