// Processes, locations and edges of compiled systems: process sets, select
// expansion, guards split into their discrete and clock parts, channels of
// synchronisations, branch points, clock constraints and rates.

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/exceptions.h"
#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "model/variable.h"
#include "system_fixture.h"

using namespace testing_system;

namespace {

// A part as the edge holds it, for a test that looks inside or checks
// that it refuses what only the edge may do.
Expression* held(const Expression* facts) { return const_cast<Expression*>(facts); }

// Whether the facts an edge hands out could be run or changed.
template <class Facts>
concept RunnableFacts = requires(Facts facts, PublicState* state)
{
    facts->evaluate(state);
    facts->negate();
};


class Processes : public SystemFixture {
protected:
    const std::vector<EdgeRef>& edgesOf(size_t p) { return process(p)->edges; }

    // The single constraint of a clock guard: first clock, second clock,
    // bound and strictness.
    struct Normal {
        int32_t first, second, bound;
        bool strict;
        bool operator==(const Normal&) const = default;
    };
    static Normal normal(const Constraint& k)
    {
        return {k.clockI->evaluate(nullptr), k.clockJ->evaluate(nullptr), k.evaluateBound(nullptr),
                k.strict};
    }
};


TEST_F(Processes, ProcessSetsNameTheirProcessesByTheirValues)
{
    load(model("",
               templ("P", "int[0,2] i", "", location("A"), "A") +
                   templ("Q", "int[0,1] a, int[0,2] b", "", location("A"), "A"),
               "system P, Q;"));
    ASSERT_NE(compile(), nullptr);
    std::vector<std::string> names;
    for (const ProcessRef& p : compiler->system->processes) names.push_back(p->name);
    // The first free parameter varies slowest.
    EXPECT_EQ(names, (std::vector<std::string>{"P(0)", "P(1)", "P(2)", "Q(0,0)", "Q(0,1)", "Q(0,2)",
                                               "Q(1,0)", "Q(1,1)", "Q(1,2)"}));
    EXPECT_EQ(process(4)->parameters,
              (std::vector<std::pair<std::string, std::string>>{{"a", "0"}, {"b", "1"}}));
}

TEST_F(Processes, SelectsExpandFirstSelectFastest)
{
    load(loops("int s;", {{.update = "s = i * 10 + j", .select = "i : int[0,1], j : int[0,2]"},
                          {.select = "k : int[1,0]"}}));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& edges = edgesOf(0);
    // The empty select range gives no edge.
    ASSERT_EQ(edges.size(), 6u);
    const std::vector<std::vector<int32_t>> expected = {{0, 0}, {1, 0}, {0, 1},
                                                        {1, 1}, {0, 2}, {1, 2}};
    for (size_t k = 0; k < edges.size(); ++k) {
        ASSERT_FALSE(edges[k]->selects.empty());
        EXPECT_EQ(edges[k]->selects.front().values, expected[k]) << k;
        EXPECT_EQ(std::distance(edges[k]->selects.begin(), edges[k]->selects.end()), 1);
        EXPECT_EQ(edges[k]->branchGroup, 0);
        SymbolicState* s = compiler->system->getInitialState();
        edges[k]->evaluateUpdate(s);
        EXPECT_EQ(variable("s")->getValue(s), expected[k][0] * 10 + expected[k][1]);
        s->release();
    }
}

// A range of copies: those whose guard and update fold to constants next to
// those that keep code, and an edge after the range whose code follows
// theirs. Each copy keeps its values, its texts and what its code does, at
// both ends of each range and inside them.
TEST_F(Processes, SelectRangeCopiesKeepValuesTextsAndCode)
{
    const auto text = [](int last) {
        return loops("int s; chan c[3];",
                     {{.guard = "i == 5 || s > i",
                       .sync = "c[i % 3]!",
                       .update = "s = i",
                       .select = "i : int[0,99]"},
                      {.guard = "j == 7", .select = "j : int[0," + std::to_string(last) + "]"},
                      {.guard = "s == 3", .update = "s = s * 2 + 1"}});
    };
    // Copies whose guard, synchronisation and update all fold to constants
    // leave no code behind.
    VORN::TimedAutomataSystem single;
    ASSERT_EQ(VORN::loadXmlModelText(text(0).c_str(), single, true), 0);
    base::ref<Compiler> one(new Compiler(&single));
    ASSERT_NE(one->compileSystem(), nullptr);
    load(text(99));
    ASSERT_NE(compile(), nullptr);
    EXPECT_EQ(compiler->program->size(), one->program->size());

    // Of the second range only the first copy and the one whose guard can
    // hold are edges; the copies between and after them stand as runs.
    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), 103u);
    const auto& dropped = process(0)->droppedCopies;
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(std::tuple(dropped[0].before, dropped[0].count, dropped[0].like.get()),
              std::tuple(101u, 6u, edges[100].get()));
    EXPECT_EQ(std::tuple(dropped[1].before, dropped[1].count, dropped[1].like.get()),
              std::tuple(102u, 92u, edges[101].get()));
    EXPECT_EQ(process(0)->compiledEdgeCount(), 201u);
    SymbolicState* s = compiler->system->getInitialState();
    Variable* shared = variable("s");
    for (int32_t v : {0, 1, 5, 6, 7, 42, 98, 99}) {
        const std::string i = std::to_string(v);
        const ::Edge& kept = *edges[static_cast<size_t>(v)];
        ASSERT_FALSE(kept.selects.empty());
        EXPECT_EQ(kept.selects.front().edgeNumber, 0u) << v;
        EXPECT_EQ(kept.selects.front().values, std::vector<int32_t>{v});
        EXPECT_EQ(kept.guardText(), i + " == 5 || s > " + i);
        EXPECT_EQ(kept.syncText(), "c[" + i + " % 3]!");
        EXPECT_EQ(kept.updateText(), "s = " + i);
        for (int32_t value : {v - 1, v, v + 1}) {
            shared->setValue(s, value);
            EXPECT_EQ(kept.evaluateDiscreteGuard(s), v == 5 || value > v) << v << " " << value;
        }
        // Every copy sends on the channel of its own value.
        EXPECT_EQ(kept.syncValues().size(), 1u) << v;
        EXPECT_EQ(kept.sync()->evaluate(s), *kept.syncValues().begin()) << v;
        EXPECT_EQ(kept.sync()->evaluate(s), edges[static_cast<size_t>(v % 3)]->sync()->evaluate(s));
        kept.evaluateUpdate(s);
        EXPECT_EQ(shared->getValue(s), v);

        if (v > 0) {
            EXPECT_FALSE(kept.sharesWith(*edges[static_cast<size_t>(v - 1)])) << v;
        }
        if (v != 0 && v != 7) continue;
        const ::Edge& folded = *edges[v == 0 ? 100 : 101];
        ASSERT_FALSE(folded.selects.empty());
        EXPECT_EQ(folded.selects.front().edgeNumber, 1u) << v;
        EXPECT_EQ(folded.selects.front().values, std::vector<int32_t>{v});
        EXPECT_EQ(folded.guardText(), i + " == 7");
        EXPECT_EQ(folded.syncText(), "tau");
        EXPECT_TRUE(folded.discreteGuard()->isConstant());
        EXPECT_EQ(folded.evaluateDiscreteGuardCode(s), v == 7 ? 1 : 0) << v;
        EXPECT_EQ(folded.sync()->evaluate(s), 0);
        EXPECT_EQ(held(folded.update())->evaluate(s), 1);
        // Copies alike but for their values share one part; copies that
        // send on channels of their own keep their own.
        EXPECT_TRUE(folded.sharesWith(*edges[100])) << v;
    }
    EXPECT_NE(edges[0]->sync()->evaluate(s), edges[1]->sync()->evaluate(s));

    const ::Edge& after = *edges[102];
    EXPECT_TRUE(after.selects.front().values.empty());
    EXPECT_EQ(after.guardText(), "s == 3");
    EXPECT_EQ(after.updateText(), "s = s * 2 + 1");
    for (int32_t value : {2, 3}) {
        shared->setValue(s, value);
        EXPECT_EQ(after.evaluateDiscreteGuardCode(s), value == 3 ? 1 : 0);
    }
    after.evaluateUpdate(s);
    EXPECT_EQ(shared->getValue(s), 7);
    s->release();
}

// No execution runs the code of two copies of a select range, so the
// stacks are sized by one copy however long the range is. Code that pushes
// more than a copy still gets its room: calls with many arguments of a
// function declared before the range, in copies of a later range and in an
// edge after them (the sanitizers catch an execution outside its stack).
TEST_F(Processes, SelectRangeStacksAreSizedByOneCopy)
{
    const int width = 400;
    std::string parameters = "int a0", sum = "a0";
    for (int k = 1; k < width; ++k) {
        parameters += ", int a" + std::to_string(k);
        sum += " + a" + std::to_string(k);
    }
    // first + (width - 1) * s, with every argument pushed before the call.
    const auto wide = [&](const std::string& first) {
        std::string call = "wide(" + first;
        for (int k = 1; k < width; ++k) call += ", s";
        return call + ")";
    };
    const auto text = [&](int last) {
        return loops(
            "int s; int wide(" + parameters + ") { return " + sum + "; }",
            {{.update = "s = i / 2 + (s * (s - 1))",
              .select = "i : int[0," + std::to_string(last) + "]"},
             {.guard = wide("i") + " > 0", .update = "s = " + wide("i"), .select = "i : int[0,2]"},
             {.update = "s = " + wide("s") + " - " + wide("1")}});
    };
    VORN::TimedAutomataSystem shortRange;
    ASSERT_EQ(VORN::loadXmlModelText(text(1).c_str(), shortRange, true), 0);
    base::ref<Compiler> few(new Compiler(&shortRange));
    ASSERT_NE(few->compileSystem(), nullptr);
    const int32_t last = 19999;
    load(text(last));
    ASSERT_NE(compile(), nullptr);
    EXPECT_EQ(compiler->program->getIntPushes(), few->program->getIntPushes());
    EXPECT_EQ(compiler->program->getIntCapacity(), few->program->getIntCapacity());
    EXPECT_GE(compiler->program->getIntPushes(), static_cast<size_t>(2 * width));

    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), static_cast<size_t>(last) + 5);
    SymbolicState* s = compiler->system->getInitialState();
    Variable* shared = variable("s");
    for (int32_t v : {0, 1, 7777, last}) {
        shared->setValue(s, 3);
        edges[static_cast<size_t>(v)]->evaluateUpdate(s);
        EXPECT_EQ(shared->getValue(s), v / 2 + 6) << v;
    }
    for (int32_t v : {0, 1, 2}) {
        const ::Edge& called = *edges[static_cast<size_t>(last) + 1 + static_cast<size_t>(v)];
        for (int32_t value : {1, -1}) {
            shared->setValue(s, value);
            EXPECT_EQ(called.evaluateDiscreteGuard(s), v + (width - 1) * value > 0) << v;
        }
        shared->setValue(s, 2);
        called.evaluateUpdate(s);
        EXPECT_EQ(shared->getValue(s), v + (width - 1) * 2) << v;
    }
    shared->setValue(s, 5);
    edges.back()->evaluateUpdate(s);
    EXPECT_EQ(shared->getValue(s), 4);
    s->release();
}

// Copies of a select range whose label compiles to the same code, as
// "(i == 5 || s < 0) && x <= 3" does for every i but 5, share one expression, and the
// code of the others is taken back: the code does not grow with the range.
// Copies whose code differs in more than the value keep their own, and
// every copy evaluates as its own label, jumps and calls included.
TEST_F(Processes, SelectRangeCopiesWithTheSameCodeShareIt)
{
    const auto text = [](int last) {
        const std::string range = "i : int[0," + std::to_string(last) + "]";
        return loops("int s; chan c[2]; int f(int k) { return k > 1 ? k - 1 : k + s; }",
                     {{.guard = "(i == 5 || s < 0) && x <= 3",
                       .update = "s = (s > 2 || s == 1) ? s + 1 : 0",
                       .select = range},
                      {.guard = "(i == 5 || s > 2) && s != 1",
                       .sync = "c[s % 2]!",
                       .update = "s = f(i)",
                       .select = "i : int[0,9]"}},
                     "clock x;");
    };
    VORN::TimedAutomataSystem shortRange;
    ASSERT_EQ(VORN::loadXmlModelText(text(9).c_str(), shortRange, true), 0);
    base::ref<Compiler> few(new Compiler(&shortRange));
    ASSERT_NE(few->compileSystem(), nullptr);
    load(text(999));
    ASSERT_NE(compile(), nullptr);
    EXPECT_EQ(compiler->program->size(), few->program->size());

    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), 1010u);
    SymbolicState* s = compiler->system->getInitialState();
    Variable* shared = variable("s");
    for (int32_t v : {0, 4, 5, 6, 998, 999}) {
        const ::Edge& first = *edges[static_cast<size_t>(v)];
        // The copies before 5 share one guard, those after it another (6
        // shares 5's, whose code differs from it in operands that fit the
        // two values).
        const size_t group = v < 5 ? 0 : 7;
        EXPECT_EQ(first.discreteGuard() == edges[group]->discreteGuard(), v < 5 || v > 6) << v;
        EXPECT_EQ(first.update(), edges[0]->update()) << v;
        EXPECT_EQ(first.guardText(), "(" + std::to_string(v) + " == 5 || s < 0) && x <= 3");
        for (int32_t value : {0, 1, 3}) {
            shared->setValue(s, value);
            EXPECT_EQ(first.evaluateDiscreteGuard(s), v == 5) << v << " " << value;
            first.evaluateUpdate(s);
            EXPECT_EQ(shared->getValue(s), value > 2 || value == 1 ? value + 1 : 0)
                << v << " " << value;
        }
    }
    for (int32_t v = 0; v < 10; ++v) {
        const ::Edge& second = *edges[1000 + static_cast<size_t>(v)];
        const size_t group = v < 5 ? 1000 : 1007;
        EXPECT_EQ(second.discreteGuard() == edges[group]->discreteGuard(), v < 5 || v > 6) << v;
        EXPECT_EQ(second.sync(), edges[1000]->sync()) << v;
        // f(i) differs only in the value it is called with.
        EXPECT_EQ(second.update(), edges[1000]->update()) << v;
        int32_t channels[4] = {};
        for (int32_t value : {0, 1, 2, 3}) {
            shared->setValue(s, value);
            EXPECT_EQ(second.evaluateDiscreteGuard(s), (v == 5 || value > 2) && value != 1)
                << v << " " << value;
            channels[value] = second.sync()->evaluate(s);
        }
        EXPECT_EQ(channels[0], channels[2]);
        EXPECT_EQ(channels[1], channels[3]);
        EXPECT_NE(channels[0], channels[1]);
        shared->setValue(s, 3);
        second.evaluateUpdate(s);
        EXPECT_EQ(shared->getValue(s), v > 1 ? v - 1 : v + 3) << v;
    }
    s->release();
}

// A copy of a select range whose guard folds to false is compiled, then
// kept as an edge only when something that reads the edges could tell it
// from the copy kept before it: the other copies stand as runs alike that
// copy, in their place among the edges.
TEST_F(Processes, SelectRangeCopiesThatCanNeverBeTakenAreNotKept)
{
    const struct {
        const char* name;
        EdgeText edge;
        std::vector<int32_t> kept;
    } cases[] = {
        {"false but for one value", {.guard = "i == 3", .update = "v = i"}, {0, 3}},
        {"false but for the first", {.guard = "i == 0", .update = "v = i"}, {0}},
        {"false everywhere", {.guard = "i > 5", .update = "v = i"}, {0}},
        {"true everywhere", {.guard = "i >= 0", .update = "v = i"}, {0, 1, 2, 3, 4, 5}},
        {"depends on the state", {.guard = "v == i"}, {0, 1, 2, 3, 4, 5}},
        {"synchronises alike", {.guard = "i == 3", .sync = "c[1]!", .update = "v = i"}, {0, 3}},
        {"same clock part", {.guard = "i == 3 && x <= 2", .update = "v = i"}, {0, 3}},
        // Each differs from the copy before in what the analyses read.
        {"clock part by value", {.guard = "i == 3 && x <= i"}, {0, 1, 2, 3, 4, 5}},
        {"synchronises by value", {.guard = "i == 3", .sync = "c[i]!"}, {0, 1, 2, 3, 4, 5}},
        {"writes by value", {.guard = "i == 3", .update = "a[i] = 1"}, {0, 1, 2, 3, 4, 5}},
        {"reads by value", {.guard = "i == 3", .update = "v = a[i]"}, {0, 1, 2, 3, 4, 5}},
        {"sets a clock", {.guard = "i == 3", .update = "x = 0, v = i"}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeText edge = c.edge;
        edge.select = "i : int[0,5]";
        VORN::TimedAutomataSystem text;
        ASSERT_EQ(
            VORN::loadXmlModelText(
                loops("int v; int a[6]; chan c[6];",
                      {{.update = "v = 1"}, edge, {.guard = "v == 2", .select = "j : int[0,1]"}},
                      "clock x;")
                    .c_str(),
                text, true),
            0);
        base::ref<Compiler> compiled(new Compiler(&text));
        System* system = compiled->compileSystem();
        ASSERT_NE(system, nullptr);
        const Process& p = *system->processes.at(0);
        EXPECT_EQ(p.compiledEdgeCount(), 9u);
        ASSERT_EQ(p.edges.size(), c.kept.size() + 3);
        std::vector<int32_t> kept;
        for (size_t k = 1; k + 2 < p.edges.size(); ++k) {
            const ::Edge& e = *p.edges[k];
            ASSERT_EQ(e.selects.front().edgeNumber, 1u);
            kept.push_back(e.selects.front().values.at(0));
            // Texts and code are the copy's own.
            EXPECT_NE(e.guardText().find(std::to_string(kept.back())), std::string::npos);
        }
        EXPECT_EQ(kept, c.kept);
        // Each run stands after the copy it is alike, which the run keeps.
        size_t dropped = 0;
        for (const Process::DroppedCopies& run : p.droppedCopies) {
            ASSERT_GT(run.before, 1u);
            EXPECT_EQ(run.like, p.edges[run.before - 1]);
            dropped += run.count;
        }
        EXPECT_EQ(dropped, 6 - c.kept.size());
        // The range after keeps its copies.
        EXPECT_EQ(p.edges.back()->selects.front().values, std::vector<int32_t>{1});
    }
}

// Copies whose discrete guard or update differ only in operands that hold
// the value (plus a constant) share one code, which each copy runs with its
// own value; code that depends on the value otherwise, or that a later copy
// matches only by chance, stays the copy's own. Every copy does what its
// labels say, at both ends of the range and inside it.
TEST_F(Processes, SelectCopiesShareCodeThatHoldsTheValueAsAnOperand)
{
    const struct {
        const char* name;
        EdgeText edge;
        int32_t last;
        // Distinct discrete guards and updates among the copies.
        size_t guards, updates;
        bool (*holds)(int32_t v, int32_t s);
        int32_t (*after)(int32_t v, int32_t s);
    } cases[] = {
        {"value and value plus one",
         {.guard = "s == i", .update = "s = i + 1"},
         9,
         1,
         1,
         [](int32_t v, int32_t s) { return s == v; },
         [](int32_t v, int32_t) { return v + 1; }},
        // s + 0 folds to s: copy 0 updates alone.
        {"value in a comparison of the state",
         {.guard = "s < i && s >= 0", .update = "s = s + i"},
         9,
         1,
         2,
         [](int32_t v, int32_t s) { return s < v && s >= 0; },
         [](int32_t v, int32_t s) { return s + v; }},
        {"twice the value",
         {.guard = "s == i * 2"},
         5,
         1,
         1,
         [](int32_t v, int32_t s) { return s == v * 2; },
         [](int32_t, int32_t s) { return s; }},
        // Ten times the value: a factor too large to share.
        {"ten times the value",
         {.guard = "s == i * 10"},
         5,
         6,
         1,
         [](int32_t v, int32_t s) { return s == v * 10; },
         [](int32_t, int32_t s) { return s; }},
        // 0 and 1 share; 4 (not 2) is copy 2's own, and 9 lies five from it.
        {"square",
         {.update = "s = i * i"},
         3,
         1,
         3,
         [](int32_t, int32_t) { return true; },
         [](int32_t v, int32_t) { return v * v; }},
        // Copy 2 holds 0, as copy 0 does, but its value is 2: its own code,
        // which copy 3 then shares (the value less two).
        {"lowest bit",
         {.update = "s = i & 1"},
         3,
         1,
         2,
         [](int32_t, int32_t) { return true; },
         [](int32_t v, int32_t) { return v & 1; }},
        // Not folded: the value is an operand of the code that divides.
        {"value modulo two",
         {.update = "s = i % 2"},
         3,
         1,
         1,
         [](int32_t, int32_t) { return true; },
         [](int32_t v, int32_t) { return v % 2; }},
        // The clock bound's operand holds twice the value and the
        // strictness: the copies share the discrete guard as well.
        {"clock bound of the value",
         {.guard = "x <= i && s != i", .update = "s = i"},
         4,
         1,
         1,
         nullptr,
         [](int32_t v, int32_t) { return v; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeText edge = c.edge;
        edge.select = "i : int[0," + std::to_string(c.last) + "]";
        VORN::TimedAutomataSystem text;
        ASSERT_EQ(VORN::loadXmlModelText(loops("int s;", {edge}, "clock x;").c_str(), text, true),
                  0);
        compiler = new Compiler(&text);
        ASSERT_NE(compiler->compileSystem(), nullptr);
        const std::vector<EdgeRef>& edges = edgesOf(0);
        ASSERT_EQ(edges.size(), static_cast<size_t>(c.last) + 1);
        std::set<const Expression*> guards, updates;
        for (const EdgeRef& e : edges) {
            guards.insert(e->discreteGuard());
            updates.insert(e->update());
        }
        EXPECT_EQ(guards.size(), c.guards);
        EXPECT_EQ(updates.size(), c.updates);
        SymbolicState* state = compiler->system->getInitialState();
        Variable* s = variable("s");
        for (int32_t v = 0; v <= c.last; ++v) {
            const ::Edge& copy = *edges[static_cast<size_t>(v)];
            for (int32_t before : {v - 1, v, v + 1}) {
                if (c.holds != nullptr) {
                    s->setValue(state, before);
                    EXPECT_EQ(copy.evaluateDiscreteGuard(state), c.holds(v, before))
                        << v << " " << before;
                }
                s->setValue(state, before);
                copy.evaluateUpdate(state);
                EXPECT_EQ(s->getValue(state), c.after(v, before)) << v << " " << before;
            }
        }
        state->release();
    }
}

// The copies share one code that never changes: each copy gives its own
// value to every run, so copies evaluated in any order each answer for
// themselves, and shared code run plainly, without a value, refuses.
TEST_F(Processes, SharedSelectCodeReadsTheValueEachCopyGives)
{
    load(loops("int s;",
               {{.guard = "s == i", .update = "s = 2 * i + 1", .select = "i : int[0,3]"}}));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), 4u);
    const ::Edge& one = *edges[1];
    const ::Edge& two = *edges[2];
    ASSERT_TRUE(two.selectGuard());
    ASSERT_TRUE(two.selectUpdate());
    ASSERT_EQ(one.discreteGuard(), two.discreteGuard());
    ASSERT_EQ(one.update(), two.update());
    EXPECT_EQ(two.codeValue(), 2);

    const auto* code = dynamic_cast<const ProgramExpression*>(two.discreteGuard());
    ASSERT_NE(code, nullptr);
    const Program& program = *code->getProgram();
    const auto words = [&program] {
        std::vector<Program::Word> all;
        for (int32_t at = 0; at < program.size(); ++at) all.push_back(program.wordAt(at));
        return all;
    };
    const std::vector<Program::Word> before = words();

    SymbolicState* state = compiler->system->getInitialState();
    Variable* s = variable("s");
    // Interleaved: neither copy's run leaves anything for the other's.
    for (const auto& [copy, held, holds] : {std::tuple{&two, 2, true},
                                            {&one, 2, false},
                                            {&one, 1, true},
                                            {&two, 1, false},
                                            {&two, 2, true}}) {
        s->setValue(state, held);
        EXPECT_EQ(copy->evaluateDiscreteGuard(state), holds) << copy->codeValue() << " " << held;
    }
    for (const ::Edge* copy : {&one, &two, &one}) {
        copy->evaluateUpdate(state);
        EXPECT_EQ(s->getValue(state), 2 * copy->codeValue() + 1);
    }
    // Read as the copy runs it: the plain instruction with the copy's
    // operand.
    const Program::Instruction push = program.instructionAt(code->getStart() + 2, 2);
    EXPECT_EQ(push.op, Opcode::push);
    EXPECT_EQ(push.operands[0], 2);
    EXPECT_EQ(words(), before);

    // The edge hands out the facts of its parts, which nothing can run:
    // shared code runs only through the edge, with the copy's value.
    static_assert(!RunnableFacts<decltype(two.discreteGuard())>);
    static_assert(!RunnableFacts<decltype(two.update())>);
    static_assert(!RunnableFacts<decltype(two.clockGuardFacts())>);
    // Should anything run the shared code without a value all the same,
    // every way of doing so refuses.
    Expression* guard = held(two.discreteGuard());
    EXPECT_THROW(guard->evaluate(state), Bug);
    EXPECT_THROW(held(two.update())->evaluate(state), Bug);
    EXPECT_THROW(guard->negate()->evaluate(state), Bug);
    // Nor does code of its own take a value.
    EXPECT_THROW(held(edges[0]->clockGuardFacts())->evaluateAt(state, 0), Bug);
    state->release();
}

// A shared expression holds the run of copies that joined it, exactly the
// copies that hold it here, where none is dropped: asking it for a value
// outside the run is a fault (Bug), never an answer for a copy it was not
// built for, even one that shares code of the same shape elsewhere. Nor can
// either kind be copied, which would drop or duplicate the sharing.
TEST_F(Processes, SharedExpressionsRefuseValuesOutsideTheCopiesThatJoinedThem)
{
    static_assert(!std::is_copy_constructible_v<SelectProgramExpression>);
    static_assert(!std::is_constructible_v<ProgramExpression, const SelectProgramExpression&>);
    static_assert(!std::is_copy_constructible_v<SelectClockExpr>);
    static_assert(!std::is_constructible_v<ClockExpr, const SelectClockExpr&>);

    load(loops("clock x; int s;",
               {{.guard = "x <= i && i != 0 && s == i", .select = "i : int[0,5]"}}));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), 6u);
    std::map<const Expression*, std::vector<int32_t>> holders;
    for (const EdgeRef& copy : edges) {
        ASSERT_TRUE(copy->selectGuard());
        ASSERT_TRUE(copy->selectClock());
        const int32_t value = copy->selects.front().values.at(0);
        holders[copy->discreteGuard()].push_back(value);
        holders[copy->clockGuardFacts()].push_back(value);
    }
    SymbolicState* state = compiler->system->getInitialState();
    for (const auto& [shared, values] : holders) {
        const auto* run = dynamic_cast<const SharedByCopies*>(shared);
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->firstCopy(), values.front());
        EXPECT_EQ(run->lastCopy(), values.back());
        const auto* guard = dynamic_cast<const SelectClockExpr*>(shared);
        for (int32_t value : {run->firstCopy() - 1, run->lastCopy() + 1, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(value);
            EXPECT_THROW(held(shared)->evaluateAt(state, value), Bug);
            if (guard != nullptr) {
                EXPECT_THROW(guard->boundAt(value), Bug);
            }
        }
    }
    // The guard holds 2 and 3 apart, whose copies share no code here.
    EXPECT_GT(holders.size(), 2u);
    variable("s")->setValue(state, 3);
    for (size_t k = 0; k < edges.size(); ++k)
        EXPECT_EQ(edges[k]->evaluateDiscreteGuard(state), k == 3) << k;
    state->release();
}

// A copy dropped as never taken may be the one whose code made the copy
// before it share its code: that copy runs the shared form from then on,
// and the copies after it share it too, each with its own value.
TEST_F(Processes, CodeMadeSharedByADroppedCopyStaysSharedForTheRest)
{
    load(loops("int s;", {{.guard = "i != 1", .update = "s = i", .select = "i : int[0,4]"}}));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), 4u);
    SymbolicState* state = compiler->system->getInitialState();
    for (const EdgeRef& copy : edges) {
        EXPECT_TRUE(copy->selectUpdate());
        EXPECT_EQ(copy->update(), edges[0]->update());
        variable("s")->setValue(state, -1);
        copy->evaluateUpdate(state);
        EXPECT_EQ(variable("s")->getValue(state), copy->selects.front().values.at(0));
    }
    EXPECT_EQ(edges[1]->selects.front().values, std::vector<int32_t>{2});
    state->release();
}

// Dropped copies are compiled first: a value whose update cannot be
// evaluated fails the load as it always did, even when its guard is false.
TEST_F(Processes, CopiesThatAreDroppedStillFailTheLoad)
{
    load(loops("double d;",
               {{.guard = "i == 1", .update = "d = sqrt(2.0 - i)", .select = "i : int[0,5]"}}));
    try {
        compiler->compileSystem();
        ADD_FAILURE() << "compiled";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Sqrt of negative number");
    }
}

TEST_F(Processes, GuardSplitsIntoDiscreteAndClockParts)
{
    load(loops("clock x; int i;", {{.guard = "x > 2 && i == 1"}, {.guard = "i == 1"}, {}}));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& edges = edgesOf(0);
    ASSERT_EQ(edges.size(), 3u);
    // The discrete guard is the whole guard, compiled; the full guard only
    // the clock constraint.
    EXPECT_FALSE(edges[0]->discreteGuard()->isConstant());
    auto* full = dynamic_cast<ClockExpr*>(held(edges[0]->clockGuardFacts()));
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->getConstraints().size(), 1u);
    EXPECT_EQ(normal(full->getConstraints()[0]), (Normal{0, 1, -2, true}));
    EXPECT_EQ(edges[0]->guardText(), "x > 2 && i == 1");
    // Without clocks, the full guard is the constant true.
    EXPECT_TRUE(edges[1]->clockGuardFacts()->isConstant());
    EXPECT_EQ(held(edges[1]->clockGuardFacts())->evaluate(nullptr), 1);
    EXPECT_TRUE(edges[2]->clockGuardFacts()->isConstant());
    EXPECT_TRUE(edges[2]->discreteGuard()->isConstant());
}

// The copies of a select range take one tree of clock constraints when the
// clock part of their guard does not depend on the values, or only in
// bounds that hold a small multiple of the value (each copy then reads its
// own from its value), and each build their own otherwise; another model edge with the
// same guard text builds its own too. Every copy's constraint is the one its
// guard says.
TEST_F(Processes, SelectRangeCopiesShareAClockPartThatDoesNotDependOnTheValues)
{
    const struct {
        const char* guard;
        const char* select;
        bool shared;
        // The bound is the value times this, or 1 when it is 0.
        int32_t times;
    } cases[] = {
        {"i == 1 && x >= 1", "i : int[0,2]", true, 0},
        {"x >= 1", "i : int[0,2]", true, 0},
        {"x >= i", "i : int[0,2]", true, 1},
        {"x >= 10 * i", "i : int[0,2]", false, 10},
        {"x >= j", "i : int[0,1], j : int[1,1]", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guard);
        const std::string text = loops("clock x;", {{.guard = c.guard, .select = c.select},
                                                    {.guard = c.guard, .select = c.select}});
        VORN::TimedAutomataSystem own;
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), own, true), 0);
        EXPECT_TRUE(own.getErrors().empty());
        base::ref<Compiler> ownCompiler(new Compiler(&own));
        System* compiled = ownCompiler->compileSystem();
        ASSERT_NE(compiled, nullptr);
        ASSERT_FALSE(compiled->processes.empty());
        const std::vector<EdgeRef>& edges = compiled->processes[0]->edges;
        const size_t half = edges.size() / 2;
        ASSERT_GE(half, 2u);
        for (size_t k = 0; k < edges.size(); ++k) {
            const ExpressionRef own = edges[k]->clockGuard();
            auto* full = dynamic_cast<ClockExpr*>(own.get());
            ASSERT_NE(full, nullptr) << k;
            ASSERT_EQ(full->getConstraints().size(), 1u) << k;
            const int32_t value = edges[k]->selects.front().values.back();
            const int32_t bound = c.times == 0 ? 1 : c.times * value;
            EXPECT_EQ(normal(full->getConstraints()[0]), (Normal{0, 1, -bound, false})) << k;
            EXPECT_EQ(edges[k]->selectClock(), c.times != 0 && c.shared) << k;
            if (k % half == 0) continue;
            EXPECT_EQ(edges[k]->clockGuardFacts() == edges[k - 1]->clockGuardFacts(), c.shared)
                << k;
        }
        EXPECT_NE(edges[0]->clockGuardFacts(), edges[half]->clockGuardFacts());
        EXPECT_EQ(edges[half]->clockGuardFacts()->position.start,
                  edges[half + 1]->clockGuardFacts()->position.start);
    }
}

// Copies whose clock guards differ only in constant bounds that hold a
// small multiple of the value share one guard; each copy gives its value to
// every evaluation, negation or visit, and without a value the guard refuses
// all three. A copy whose discrete guard folds to false takes no guard of
// the copies before it (it may be dropped), and bounds that follow no line
// keep theirs.
TEST_F(Processes, SelectCopiesShareAClockGuardWhoseBoundsHoldTheValue)
{
    const struct {
        const char* guard;
        size_t guards;
        // Each copy's constraints, in order.
        std::vector<Normal> (*normals)(int32_t v);
    } cases[] = {
        {"x <= i", 1,
         [](int32_t v) {
             return std::vector<Normal>{{1, 0, v, false}};
         }},
        {"x <= 2 * i + 1", 1,
         [](int32_t v) {
             return std::vector<Normal>{{1, 0, 2 * v + 1, false}};
         }},
        {"x - y < i && y >= 3", 1,
         [](int32_t v) {
             return std::vector<Normal>{{1, 2, v, true}, {0, 2, -3, false}};
         }},
        // 0 and 1 share; 4 is copy 2's own, and each square after lies more
        // than four times the step from the one before.
        {"x <= i * i", 5,
         [](int32_t v) {
             return std::vector<Normal>{{1, 0, v * v, false}};
         }},
        // Copy 2, whose guard folds to false, takes no guard of the copies
        // before it; copies 3 to 5, whose guards do not fold, share one with
        // it.
        {"i != 2 && x <= i", 2,
         [](int32_t v) {
             return std::vector<Normal>{{1, 0, v, false}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guard);
        VORN::TimedAutomataSystem text;
        ASSERT_EQ(VORN::loadXmlModelText(
                      loops("clock x, y;", {{.guard = c.guard, .select = "i : int[0,5]"}}).c_str(),
                      text, true),
                  0);
        compiler = new Compiler(&text);
        ASSERT_NE(compiler->compileSystem(), nullptr);
        const std::vector<EdgeRef>& edges = edgesOf(0);
        ASSERT_EQ(edges.size(), 6u);
        std::set<const Expression*> guards;
        for (int32_t v = 0; v < 6; ++v) {
            const ::Edge& copy = *edges[static_cast<size_t>(v)];
            guards.insert(copy.clockGuardFacts());
            const ExpressionRef own = copy.clockGuard();
            const auto* full = dynamic_cast<const ClockExpr*>(own.get());
            ASSERT_NE(full, nullptr) << v;
            std::vector<Normal> normals;
            for (const Constraint& k : full->getConstraints()) normals.push_back(normal(k));
            EXPECT_EQ(normals, c.normals(v)) << v;
        }
        EXPECT_EQ(guards.size(), c.guards);
    }

    // Without a value, the shared guard refuses; read through the copy, it
    // is the copy's own, also negated and visited.
    const ::Edge& copy = *edgesOf(0).at(4);
    ASSERT_TRUE(copy.selectClock());
    SymbolicState* state = compiler->system->getInitialState();
    struct Bounds : ExpressionVisitor {
        std::vector<int32_t> seen;
        void visitClockExpr(ClockExpr* e) override
        {
            for (const Constraint& k : e->getConstraints()) seen.push_back(k.high);
        }
    } visitor;
    const auto& shared = static_cast<const ClockExpr&>(*copy.clockGuardFacts());
    EXPECT_THROW(held(copy.clockGuardFacts())->evaluate(state), Bug);
    EXPECT_THROW(held(copy.clockGuardFacts())->negate(), Bug);
    EXPECT_THROW(held(copy.clockGuardFacts())->accept(visitor), Bug);
    EXPECT_THROW(shared.getConstraints(), Bug);
    EXPECT_THROW(shared.constantOperands(), Bug);
    std::vector<dbm::clockcons_t> encoded;
    EXPECT_THROW(shared.appendConstantConstraints(encoded), Bug);
    {
        // Read through the copy, it is the copy's own, and the shared
        // guard is as it was.
        const ExpressionRef own = copy.clockGuard();
        own->accept(visitor);
        EXPECT_EQ(visitor.seen, std::vector<int32_t>{4});
        const ExpressionRef complement = own->negate();
        const auto* negated = dynamic_cast<const ClockExpr*>(complement.get());
        ASSERT_NE(negated, nullptr);
        EXPECT_EQ(normal(negated->getConstraints().at(0)), (Normal{0, 1, -4, true}));
        EXPECT_NE(own.get(), copy.clockGuardFacts());
        EXPECT_TRUE(copy.evaluateGuard(state));
    }
    EXPECT_THROW(held(copy.clockGuardFacts())->evaluate(state), Bug);
    state->release();
}

// The constraints of the copies of a select range differ in their bound
// only: they share their sets of clocks and reads, and a bound that is a
// constant is kept as a number, while one that reads a variable keeps its
// expression. Each copy's bound is still its own.
TEST_F(Processes, SelectRangeConstraintsShareTheirSetsAndKeepConstantBoundsAsNumbers)
{
    const struct {
        const char* guard;
        bool constant;
        int32_t bound(int32_t value, int32_t n) const { return constant ? value : n + value; }
    } cases[] = {
        {"x <= i", true},
        {"x <= n + i", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guard);
        const std::string text =
            loops("clock x; int n = 7;", {{.guard = c.guard, .select = "i : int[0,3]"}});
        VORN::TimedAutomataSystem own;
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), own, true), 0);
        base::ref<Compiler> ownCompiler(new Compiler(&own));
        System* compiled = ownCompiler->compileSystem();
        ASSERT_NE(compiled, nullptr);
        const std::vector<EdgeRef>& edges = compiled->processes.at(0)->edges;
        ASSERT_EQ(edges.size(), 4u);
        SymbolicState* s = compiled->getInitialState();
        const Constraint* first = nullptr;
        std::vector<ExpressionRef> owns;
        for (const EdgeRef& e : edges) {
            // Shared by the copies when the bound is the value.
            const ExpressionRef& own = owns.emplace_back(e->clockGuard());
            auto* full = dynamic_cast<ClockExpr*>(own.get());
            ASSERT_NE(full, nullptr);
            ASSERT_EQ(full->getConstraints().size(), 1u);
            const Constraint& k = full->getConstraints()[0];
            const int32_t value = e->selects.front().values[0];
            EXPECT_EQ(k.bound == nullptr, c.constant) << value;
            EXPECT_EQ(k.constantBound(), c.constant) << value;
            EXPECT_EQ(k.evaluateBound(s), c.bound(value, 7)) << value;
            EXPECT_EQ(k.clockI->evaluate(s), 1);
            EXPECT_EQ(k.clockJ->evaluate(s), 0);
            EXPECT_EQ(full->reads, k.reads);
            EXPECT_TRUE(full->reads.sharesWith(k.reads)) << value;
            if (first == nullptr) {
                first = &k;
                continue;
            }
            EXPECT_TRUE(k.clocksI.sharesWith(first->clocksI)) << value;
            EXPECT_TRUE(k.reads.sharesWith(first->reads)) << value;
            EXPECT_EQ(k.clocksI, (std::set<int32_t>{1}));
            EXPECT_TRUE(k.clocksJ.empty());
        }
        // A negated constraint of a bound kept as a number is the product
        // it always was.
        const ExpressionRef last = edges[3]->clockGuard();
        const Constraint complement =
            Constraint::negated(dynamic_cast<ClockExpr*>(last.get())->getConstraints()[0]);
        EXPECT_FALSE(complement.constantBound());
        EXPECT_EQ(complement.evaluateBound(s), -c.bound(3, 7));
        s->release();
    }
}

TEST_F(Processes, ClockConstraintsInDifferenceForm)
{
    const struct {
        const char* guard;
        Normal normal;
    } cases[] = {
        {"x <= 5", {1, 0, 5, false}},      {"x > 5", {0, 1, -5, true}},
        {"x - y >= 3", {2, 1, -3, false}}, {"5 < x", {0, 1, -5, true}},
        {"x + 2 <= 5", {1, 0, 3, false}},  {"x <= 1073741822", {1, 0, 1073741822, false}},
    };
    std::vector<EdgeText> edges;
    for (const auto& c : cases) edges.push_back({.guard = c.guard});
    load(loops("clock x, y;", edges));
    ASSERT_NE(compile(), nullptr);
    for (size_t k = 0; k < std::size(cases); ++k) {
        auto* full = dynamic_cast<ClockExpr*>(held(edgesOf(0).at(k)->clockGuardFacts()));
        ASSERT_NE(full, nullptr) << cases[k].guard;
        ASSERT_EQ(full->getConstraints().size(), 1u);
        EXPECT_TRUE(normal(full->getConstraints()[0]) == cases[k].normal) << cases[k].guard;
    }
}

TEST_F(Processes, EqualityIsTwoConstraintsAndDoubleBoundsStayDouble)
{
    load(loops("clock x; double d = 1.5;", {{.guard = "x == 5"}, {.guard = "x <= d"}}, "",
               "x <= d"));
    System* system = compile();
    ASSERT_NE(system, nullptr);
    auto* equal = dynamic_cast<ClockExpr*>(held(edgesOf(0)[0]->clockGuardFacts()));
    ASSERT_NE(equal, nullptr);
    ASSERT_EQ(equal->getConstraints().size(), 2u);
    EXPECT_TRUE(normal(equal->getConstraints()[0]) == (Normal{1, 0, 5, false}));
    EXPECT_TRUE(normal(equal->getConstraints()[1]) == (Normal{0, 1, -5, false}));
    // A guard with floating point is one compiled expression for both.
    const EdgeRef& fp = edgesOf(0)[1];
    EXPECT_EQ(fp->clockGuardFacts(), fp->discreteGuard());
    EXPECT_TRUE(fp->clockGuardFacts()->usesClocks);
    EXPECT_TRUE(fp->source()->floatGuard);
    EXPECT_TRUE(system->hasFloatOperations);
    // An invariant keeps the comparison with the double as a clock bound.
    struct Count : ExpressionVisitor {
        int doubles = 0;
        void visitDoubleClock(DoubleClockExpr*) override { ++doubles; }
    } count;
    process(0)->initial->invariant->accept(count);
    EXPECT_EQ(count.doubles, 1);
    EXPECT_TRUE(system->hasFloatInvariant);
}

TEST_F(Processes, BoundOutsideTheZoneRangeIsRefused)
{
    load(loops("clock x;", {{.guard = "x <= 1073741823"}}));
    const CompileError e = compileError();
    EXPECT_STREQ(e.what(), "$Out_of_range_clock_constraint");
    const VORN::srcspan_t at = document.getTemplates().front().edges.front().guard.getPosition();
    EXPECT_EQ(e.getStart(), at.start);
    EXPECT_EQ(e.getEnd(), at.end);
}

TEST_F(Processes, ClockArrayElementsGiveEveryPossibleClock)
{
    load(loops("clock c[3]; int[0,2] i;", {{.guard = "c[i] <= 3"}}));
    ASSERT_NE(compile(), nullptr);
    auto* full = dynamic_cast<ClockExpr*>(held(edgesOf(0)[0]->clockGuardFacts()));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getConstraints()[0].clocksI, (std::set<int32_t>{1, 2, 3}));
    // No second clock: the reference clock, with no cells behind it.
    EXPECT_EQ(full->getConstraints()[0].clocksJ, std::set<int32_t>{});
}

TEST_F(Processes, RatesOfInvariantsGoToTheLocation)
{
    load(loops("clock x; double v = 2.0;", {}, "", "x <= 4 && x' == 2"));
    ASSERT_NE(compile(), nullptr);
    Location* a = process(0)->initial;
    ASSERT_EQ(a->rates.size(), 1u);
    EXPECT_FALSE(a->rates[0].varying);
    EXPECT_EQ(a->rates[0].clock->evaluate(nullptr), 1);
    EXPECT_FALSE(compiler->system->hasFloatInvariant);
    // The rate leaves the constant true in the invariant's place.
    auto* conjunction = dynamic_cast<AndExpr*>(a->invariant.get());
    ASSERT_NE(conjunction, nullptr);
    EXPECT_TRUE(conjunction->getRight()->isConstant());

    VORN::TimedAutomataSystem doc;
    ASSERT_EQ(VORN::loadXmlModelText(loops("clock x; double v = 2.0;", {}, "", "x' == v").c_str(),
                                     doc, true),
              0);
    ASSERT_FALSE(doc.hasErrors());
    base::ref<Compiler> other(new Compiler(&doc));
    System* system = other->compileSystem();
    Location* b = system->processes[0]->initial;
    ASSERT_EQ(b->rates.size(), 1u);
    EXPECT_TRUE(b->rates[0].varying);
    EXPECT_TRUE(system->hasFloatInvariant);
    EXPECT_TRUE(b->invariant->trivial);
}

TEST_F(Processes, LocationsWithoutInvariantAndTheirFlags)
{
    load(model(
        "",
        templ("P", "", "",
              location("A") + location("U", "", "<urgent/>") + location("C", "", "<committed/>"),
              "U"),
        "system P;"));
    ASSERT_NE(compile(), nullptr);
    Process* p = process(0);
    ASSERT_EQ(p->locations.size(), 3u);
    EXPECT_EQ(p->initial, p->locations[1]);
    EXPECT_TRUE(p->locations[0]->invariant->isConstant());
    EXPECT_EQ(p->locations[0]->invariant->evaluate(nullptr), 1);
    EXPECT_TRUE(p->locations[1]->urgent);
    EXPECT_FALSE(p->locations[1]->committed);
    EXPECT_TRUE(p->locations[2]->committed);
    EXPECT_EQ(p->locations[2]->name, "C");
}

TEST_F(Processes, SynchronisationsKnowTheirChannels)
{
    load(loops("chan a; chan c[3]; int[0,2] i;",
               {{.sync = "a!"}, {.sync = "a?"}, {.sync = "c[i]?"}, {}}));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& edges = edgesOf(0);
    EXPECT_EQ(edges[0]->syncValues(), (std::set<int32_t>{1}));
    EXPECT_EQ(edges[1]->syncValues(), (std::set<int32_t>{-1}));
    EXPECT_EQ(edges[2]->syncValues(), (std::set<int32_t>{-4, -3, -2}));
    EXPECT_EQ(edges[3]->syncValues(), std::set<int32_t>{});
    EXPECT_EQ(edges[3]->syncText(), "tau");
    EXPECT_EQ(edges[3]->sync()->evaluate(nullptr), 0);
    EXPECT_EQ(edges[1]->sync()->evaluate(nullptr), -1);
}

TEST_F(Processes, BranchPointsGiveOneEdgePerBranch)
{
    const std::string locations = location("A") + location("B") + location("C") + branchpoint("bp");
    const std::string edges = edge({"A", "bp", "", "", "s = 1"}) +
                              edge({"bp", "B", "", "", "s = s * 10 + 2", "", "3"}) +
                              edge({"bp", "C", "", "", "", "", "1"});
    load(model("int s;", templ("P", "", "", locations, "A", edges), "system P;"));
    ASSERT_NE(compile(), nullptr);
    const std::vector<EdgeRef>& compiled = edgesOf(0);
    ASSERT_EQ(compiled.size(), 2u);
    Process* p = process(0);
    EXPECT_EQ(compiled[0]->target(), p->locations[1]);
    EXPECT_EQ(compiled[1]->target(), p->locations[2]);
    for (const EdgeRef& e : compiled) {
        EXPECT_EQ(e->source(), p->locations[0]);
        EXPECT_EQ(e->branchGroup, 1); // the entering edge's number plus one
        EXPECT_EQ(std::distance(e->selects.begin(), e->selects.end()), 2);
    }
    EXPECT_EQ(compiled[0]->probability()->evaluate(nullptr), 3);
    // The entering edge's update runs first.
    SymbolicState* s = compiler->system->getInitialState();
    compiled[0]->evaluateUpdate(s);
    EXPECT_EQ(variable("s")->getValue(s), 12);
    s->release();
    EXPECT_FALSE(document.hasErrors());
}

// An element chosen at run time from an array may be any of the cells the
// index's range reaches; the read set holds them as one run, whatever the
// array's size, and the clocks among them are found without looking at
// each cell.
TEST_F(Processes, AnElementChosenAtRunTimeIsReadAsOneRunOfCells)
{
    for (const int32_t size : {16384, 65536, 1000000}) {
        SCOPED_TRACE(size);
        VORN::TimedAutomataSystem own;
        const std::string text =
            loops("int a[" + std::to_string(size) + "]; int k; int[0,9] j; clock x, y;",
                  {{.guard = "a[k] >= 1", .update = "k = 0"},
                   {.guard = "x < a[k] && y <= a[j]"},
                   {.guard = "a[k] >= e", .select = "e : int[0,9]"},
                   {.update = "a[k] = a[j]"}});
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), own, true), 0);
        base::ref<Compiler> ownCompiler(new Compiler(&own));
        System* system = ownCompiler->compileSystem();
        ASSERT_NE(system, nullptr);
        const auto idOf = [&](const std::string& name) {
            const Variable* v = system->findVariable(name);
            EXPECT_NE(v, nullptr) << name;
            return v != nullptr ? static_cast<int32_t>(v->id) : -1;
        };
        const int32_t a0 = idOf("a[0]"), k = idOf("k"), j = idOf("j"), x = idOf("x"), y = idOf("y");
        // int k reaches a[0] .. a[32767], or the whole of a smaller array.
        const int32_t lastByK = a0 + std::min(size, 32768) - 1;
        const auto cells = [](std::initializer_list<std::pair<int32_t, int32_t>> runs) {
            IdRanges ids;
            for (const auto& [first, last] : runs) ids.insertRange(first, last);
            return ids;
        };
        const std::vector<EdgeRef>& edges = system->processes.at(0)->edges;
        ASSERT_EQ(edges.size(), 13u);
        EXPECT_EQ(edges[0]->getReads(), cells({{a0, lastByK}, {k, k}}));
        EXPECT_EQ(edges[0]->getWrites(), cells({{k, k}}));
        EXPECT_EQ(edges[1]->getReads(), cells({{a0, lastByK}, {k, k}, {j, j}, {x, x}, {y, y}}));
        for (size_t e = 2; e < 12; ++e) {
            EXPECT_EQ(edges[e]->getReads(), cells({{a0, lastByK}, {k, k}})) << e;
            EXPECT_TRUE(
                edges[e]->discreteGuard()->reads.sharesWith(edges[2]->discreteGuard()->reads));
        }
        // The target's index is read, and the cells the source may be.
        EXPECT_EQ(edges[12]->getReads(), cells({{a0, a0 + 9}, {k, k}, {j, j}}));
        // A run per group of neighbouring ids: a's cells, k and j, x and y.
        for (const EdgeRef& e : edges) EXPECT_LE(e->getReads().runs().size(), 3u);
        // Which element is written is not known: none is certainly written.
        EXPECT_TRUE(edges[12]->getWrites().empty());

        // Of every run only x and y are clocks, and only the guard that
        // names them uses any.
        EXPECT_EQ(system->getClockIndices(edges[1]->getReads()), (IdRanges{1, 2}));
        EXPECT_TRUE(system->getClockIndices(edges[0]->getReads()).empty());
        system->analyseClockUsage();
        const std::vector<uint32_t> xAndY = {(1u << 1) | (1u << 2)};
        EXPECT_EQ(edges[1]->clockUsage(), xAndY);
        EXPECT_EQ(edges[0]->clockUsage(), std::vector<uint32_t>{0u});
    }
}

} // namespace
