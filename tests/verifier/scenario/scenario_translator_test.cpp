/*
 * Builds small XML models that contain a chart, compiles them, and checks how the scenario
 * translator rewrites the document, matches channels and builds expressions. ChartModel owns the
 * document and hands it to each translator, so what prepareSystem changes there is seen by later
 * calls of process(), instance() and recompile(). The order is therefore to load, translate, look
 * things up again, and recompile where the compiled result matters. Refusals are checked by
 * turning the exception into text and comparing the whole message.
 */
#include "verifier/scenario/scenario_translator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/object.h"
#include "compiler/compiler.h"
#include "model/process.h"
#include "model/system.h"
#include "model/variable.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "../core/scenario_model_text.h"

namespace {

using namespace scenario_text;

using VORN::expression_t;
using VORN::symref_t;
using VORN::tmpldecl_t;

// ---- model text ----

// Instance lines named by the given texts (ids l0, l1, ...), then the body.
std::string chart(const std::string& name, const std::vector<std::string>& lines,
                  const std::string& body, const std::string& mode = "permissive")
{
    // A name's position in lines is its id: with {"P1", "P2"}, P1 becomes l0 and P2 becomes l1,
    // the numbers that message() takes. Names are pasted in as XML without escaping.
    std::string out =
        "<lsc><name>" + name + "</name><type>Universal</type><mode>" + mode + "</mode>";
    for (size_t i = 0; i < lines.size(); ++i) {
        out += "<instance id='l" + std::to_string(i) + "'><name>" + lines[i] + "</name></instance>";
    }
    return out + body + "</lsc>";
}

// from and to are positions in the lines given to chart(), and position is compared with the
// location of a prechart, if there is one.
std::string message(int from, int to, int position, const std::string& channel)
{
    return "<message><source ref='l" + std::to_string(from) + "'/><target ref='l" +
           std::to_string(to) + "'/><lsclocation>" + std::to_string(position) +
           "</lsclocation><label kind='message'>" + channel + "</label></message>";
}

std::string nta(const std::string& declarations, const std::string& templates,
                const std::string& system)
{
    return "<nta><declaration>" + declarations + "</declaration>" + templates + "<system>" +
           system + "</system></nta>";
}

// A loaded and compiled model with charts, and translators over one of them.
struct ChartModel {
    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    base::ref<System> system;

    explicit ChartModel(const std::string& xml)
    {
        VORN::loadXmlModelText(xml.c_str(), document, true);
        // Fatal assertions cannot be used in a constructor, so a model with errors is reported
        // here and still compiled.
        EXPECT_EQ(errorsOf(document), "") << "in the model";
        compiler = base::ref<Compiler>(new Compiler(&document));
        system = base::ref<System>(compiler->compileSystem());
    }

    // Finds templates and charts alike by their global name. Gives null for an unknown name, and
    // most callers dereference the result at once, so they must pass a name the model declares.
    VORN::instdecl_t* instance(const std::string& name)
    {
        symref_t symbol = document.getGlobals().declarationScope.resolve(name);
        return symbol.empty() ? nullptr : VORN::asInstance(symbol.getData());
    }

    std::unique_ptr<Composer> translator(const std::string& chartName)
    {
        VORN::instdecl_t* scenario = instance(chartName);
        EXPECT_NE(scenario, nullptr) << chartName;
        return std::make_unique<Composer>(document, compiler.get(), system, scenario);
    }

    // Searches the document's current process list, not the compiled system, so a name such as
    // P0_1 is found only once prepareSystem has run. Gives null if no process has the name.
    const VORN::procdecl_t* process(const std::string& name)
    {
        for (const VORN::procdecl_t& p : document.getProcesses())
            if (p.symbol.getName() == name) return &p;
        return nullptr;
    }

    // The document compiled again, as the checker does after a translation.
    base::ref<System> recompile()
    {
        // Uses a new compiler and leaves the members compiler and system as the constructor made
        // them, so checks after a translation must use the returned system.
        base::ref<Compiler> again(new Compiler(&document));
        return base::ref<System>(again->compileSystem());
    }
};

// Gives the exception's text, or an empty text when the action returns normally; tables of cases
// use the empty text for "accepted". Anything not derived from std::exception passes through.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

bool hasVariable(const System& system, const std::string& name)
{
    for (const auto& v : system.variables)
        if (v->getName() == name) return true;
    return false;
}

// ---- shared templates ----

symref_t firstSymbol(const expression_t& e)
{
    // Searches depth first, left to right: for x <= 5 the comparison is no identifier, so its
    // first operand is tried and gives x. Callers need not know how deep the name sits.
    if (e.empty()) return symref_t();
    if (e.getKind() == VORN::nodekind_t::IDENTIFIER) return e.getSymbol();
    for (uint32_t i = 0; i < e.getSize(); ++i) {
        const symref_t s = firstSymbol(e[i]);
        if (!s.empty()) return s;
    }
    return symref_t();
}

// T has local declarations, kinds of locations, a branch point, edges with
// two selects and weights: every process that shared it but the last gets a
// complete copy, and the copies compile into separate processes.
const std::string SHARED_LOCATIONS = loc("A", label("invariant", "x &lt;= 5")) +
                                     loc("B", "<committed/>") + loc("C", "<urgent/>") +
                                     "<branchpoint id='bp'/>";
// The test reads these edges by index, so their order matters: 0 has the selects, guard, channel
// and update, 1 enters the branch point, 2 and 3 leave it with weights 2 and 3, and 4 returns to
// A.
const std::string SHARED_EDGES =
    edge("A", "B",
         label("select", "i : int[0,2], j : int[0,1]") + label("guard", "i + j &lt; f(1)") +
             label("synchronisation", "c!") + label("assignment", "n = i + j")) +
    edge("B", "bp") + edge("bp", "C", label("probability", "2")) +
    edge("bp", "A", label("probability", "3") + label("assignment", "x = 0")) + edge("C", "A");

TEST(ScenarioTranslator, ProcessesOfASharedTemplateGetCompleteCopies)
{
    // P3 has no instance line but still counts as a user of T. If only the charted processes
    // counted, P2 would be the last one and would keep T.
    ChartModel m(nta("chan c;",
                     tmpl("T", SHARED_LOCATIONS, "A", SHARED_EDGES, "",
                          "clock x; int n = 2; int f(int a) { return a + n; }") +
                         chart("S", {"P1", "P2"}, message(0, 1, 1, "c")),
                     "P1 = T(); P2 = T(); P3 = T(); system P1, P2, P3;"));
    auto t = m.translator("S");
    t->prepareSystem();
    EXPECT_EQ(errorsOf(m.document), "");

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"P1", "P1Template"}, {"P2", "P2Template"}, {"P3", "T"}};
    for (const auto& [process, templateName] : expected) {
        const VORN::procdecl_t* p = m.process(process);
        ASSERT_NE(p, nullptr) << process;
        EXPECT_EQ(p->templateRecord->symbol.getName(), templateName) << process;
    }
    const tmpldecl_t& original = *m.process("P3")->templateRecord;
    const tmpldecl_t& copy = *m.process("P1")->templateRecord;
    ASSERT_EQ(copy.locations.size(), 3u);
    EXPECT_EQ(copy.initialLocation.getName(), "A");
    EXPECT_TRUE(copy.locations[1].symbol.getType().is(VORN::nodekind_t::COMMITTED));
    EXPECT_TRUE(copy.locations[2].symbol.getType().is(VORN::nodekind_t::URGENT));
    EXPECT_EQ(copy.branchpoints.size(), 1u);
    // The invariant reads the copy's own clock.
    const symref_t clock = firstSymbol(copy.locations[0].invariant);
    // Compared by symbol, because the invariant's text is the same whichever of the two clocks it
    // refers to.
    EXPECT_EQ(clock, copy.declarationScope.resolve("x"));
    EXPECT_NE(clock, original.declarationScope.resolve("x"));

    ASSERT_EQ(copy.edges.size(), 5u);
    const VORN::edgedecl_t& first = copy.edges[0];
    ASSERT_EQ(first.selectScope.getSize(), 2u);
    EXPECT_EQ(first.guard.toString(), "i + j < f(1)");
    // The guard's node is the comparison: [0] is i + j, so [0][0] is i; [1] is the call, so [1][0]
    // is f. Matching text is not enough, since f must be the copy's function to read the copy's n.
    EXPECT_EQ(first.guard[0][0].getSymbol(), first.selectScope.getSymbol(0));
    EXPECT_EQ(first.guard[1][0].getSymbol(), copy.declarationScope.resolve("f"));
    EXPECT_EQ(first.synchronisation.toString(), "c!");
    EXPECT_EQ(copy.edges[2].probability.toString(), "2");
    EXPECT_EQ(copy.edges[3].probability.toString(), "3");
    EXPECT_NE(copy.edges[1].targetBranchpoint, nullptr);

    // Each copy has state of its own once compiled.
    base::ref<System> compiled = m.recompile();
    ASSERT_EQ(compiled->processes.size(), 3u);
    for (const char* name : {"P1.n", "P2.n", "P3.n"})
        EXPECT_TRUE(hasVariable(*compiled, name)) << name;
}

// ---- process sets ----

const std::string SET_TEMPLATE =
    tmpl("P", loc("A") + loc("B"), "A", edge("A", "B", label("synchronisation", "c!")),
         "const int[0,1] i, const int[0,1] j");

TEST(ScenarioTranslator, MembersOfAProcessSetBecomeInstances)
{
    // P is listed without arguments, so its two parameters over int[0,1] span 2 * 2 = 4 processes,
    // and the chart has a line for each. The system line ranks R below P.
    ChartModel m(nta("chan c;",
                     tmpl("R", loc("A"), "A") + SET_TEMPLATE +
                         chart("S", {"P(0,0)", "P(0,1)", "P(1,0)", "P(1,1)", "R"},
                               message(0, 1, 1, "c") + message(2, 3, 2, "c")),
                     "system R &lt; P;"));
    auto t = m.translator("S");
    t->prepareSystem();
    EXPECT_EQ(errorsOf(m.document), "");

    std::vector<std::string> names;
    for (const VORN::procdecl_t& p : m.document.getProcesses()) names.push_back(p.symbol.getName());
    // A member's name is the template's name followed by its arguments joined with an underscore,
    // so P(0,1) becomes P0_1. The last parameter varies fastest.
    EXPECT_EQ(names, (std::vector<std::string>{"R", "P0_0", "P0_1", "P1_0", "P1_1"}));
    // P0_1 is at index 2 in the list above and has number 3, as the numbers start at 1.
    EXPECT_EQ(t->processNumbers.at("P0_1"), 3);
    // Each member keeps the set's priority.
    EXPECT_EQ(m.document.getProcPriority("P1_0"), m.document.getProcPriority("P"));
    EXPECT_GT(m.document.getProcPriority("P1_0"), m.document.getProcPriority("R"));

    const VORN::procdecl_t* member = m.process("P0_1");
    std::map<std::string, std::string> arguments;
    for (const auto& [parameter, argument] : member->argumentMap)
        arguments[parameter.getName()] = argument.toString();
    EXPECT_EQ(arguments, (std::map<std::string, std::string>{{"i", "0"}, {"j", "1"}}));

    std::vector<std::string> lines;
    for (const auto& line : m.instance("S")->templateRecord->instanceLines)
        lines.push_back(line.symbol.getName());
    // The lines take the members' names but keep the chart's order: R stays last here although it
    // is the first process.
    EXPECT_EQ(lines, (std::vector<std::string>{"P0_0", "P0_1", "P1_0", "P1_1", "R"}));

    // The members compile as plain processes with their own parameter values.
    base::ref<System> compiled = m.recompile();
    ASSERT_EQ(compiled->processes.size(), 5u);
    EXPECT_EQ(compiled->processes[2]->name, "P0_1");
    EXPECT_EQ(compiled->processes[2]->priority, compiled->processes[1]->priority);
}

TEST(ScenarioTranslator, RefusesInstanceLinesWithoutProcess)
{
    // The first chart leaves out P(1,1), one of the four members. In the second, Q(2,3) fits the
    // template Q, but the only process made from it is q with arguments 0 and 0. The third names
    // nothing that the model declares.
    struct Case {
        const char* what;
        std::string model;
        const char* message;
    } cases[] = {
        {"a set member without an instance line",
         nta("chan c;",
             SET_TEMPLATE + chart("S", {"P(0,0)", "P(0,1)", "P(1,0)"}, message(0, 1, 1, "c")),
             "system P;"),
         "Unresolved symbol"},
        {"a line bound to an instance that is no process",
         nta("chan c;",
             tmpl("Q", loc("A"), "A", "", "const int[0,3] a, const int[0,3] b") +
                 tmpl("R", loc("A"), "A") + chart("S", {"Q(2,3)", "R"}, message(0, 1, 1, "c")),
             "q = Q(0, 0); system q, R;"),
         "$No_such_TA_process: Q(2,3)"},
        {"a line naming no process",
         nta("chan c;",
             tmpl("R", loc("A"), "A") + chart("S", {"R", "Nobody"}, message(0, 1, 1, "c")),
             "system R;"),
         "$No_such_TA_process: Nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor expects a model without errors, so the refusal has to come from
        // prepareSystem and not from loading.
        ChartModel m(c.model);
        auto t = m.translator("S");
        EXPECT_EQ(messageOf([&] { t->prepareSystem(); }), c.message);
    }
}

TEST(ScenarioTranslator, GetMappingReadsWholeDecimalValues)
{
    ChartModel m(nta("chan c;", SET_TEMPLATE + chart("S", {"P(0,0)"}, ""), "system P;"));
    auto t = m.translator("S");
    // The parameters are resolved in the template's scope.
    t->pushScope(m.instance("P")->templateRecord->declarationScope);
    // A sign is accepted, so -0 reads as 0. The result is keyed by the parameters' symbols, not by
    // their names.
    const auto table = t->getMapping({{"i", "1"}, {"j", "-0"}});
    ASSERT_EQ(table.size(), 2u);
    for (const auto& [parameter, value] : table)
        EXPECT_EQ(value.getValue(), parameter.getName() == "i" ? 1 : 0);

    // The whole text must be one number: 1+2 and 2 3 start with digits, and a parser that stopped
    // at the first other character would take them for 1 and 2.
    for (const char* text : {"x", "", "1+2", "2 3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(messageOf([&] {
                      t->getMapping({{"i", text}});
                  }),
                  "Error in Translator::getMapping().");
    }
    // The value is a valid number here; k is what fails, being no parameter of P, and that has a
    // message of its own.
    EXPECT_EQ(messageOf([&] { t->getMapping({{"k", "1"}}); }), "Unresolved symbol");
}

// ---- arguments ----

TEST(ScenarioTranslator, InstantiateReplacesParametersOnly)
{
    // P binds k to N - 2, which is 4 - 2 = 2, and out to the channel d.
    ChartModel m(
        nta("const int N = 4; int a[5]; chan c, d;",
            tmpl("T", loc("A"), "A", "", "const int[0,4] k, chan &amp;out") + chart("S", {"P"}, ""),
            "P = T(N - 2, d); system P;"));
    auto t = m.translator("S");
    const VORN::instdecl_t& process = *m.process("P");
    // Names are resolved from the template's scope, which finds its parameters k and out as well
    // as the globals a and N.
    const VORN::scope_t scope = m.instance("T")->templateRecord->declarationScope;
    const auto identifier = [&](const std::string& name) {
        const symref_t s = scope.resolve(name);
        EXPECT_FALSE(s.empty()) << name;
        return expression_t::createIdentifier(s);
    };
    // a[k] + N + k: the value parameter becomes its value, the rest stays.
    const expression_t sum = expression_t::createBinary(
        VORN::nodekind_t::PLUS,
        expression_t::createBinary(
            VORN::nodekind_t::PLUS,
            expression_t::createBinary(VORN::nodekind_t::ARRAY, identifier("a"), identifier("k")),
            identifier("N")),
        identifier("k"));
    // The argument is evaluated, so k becomes 2 and not N - 2, in the index as well as in the sum.
    // N keeps its name although it is a constant, because it is no parameter.
    EXPECT_EQ(t->instantiate(sum, process).toString(), "a[2] + N + 2");
    EXPECT_EQ(sum.toString(), "a[k] + N + k"); // the input is left alone
    // A reference parameter stands for the channel it is bound to.
    EXPECT_EQ(t->instantiate(identifier("out"), process).toString(), "d");
}

// ---- expression builders and chart channels ----

TEST(ScenarioTranslator, ExpressionBuilders)
{
    // The builders look variables up by name in the document, so the model itself must declare
    // src, dst, u and mayFire; the last check shows an undeclared name being refused.
    ChartModel m(nta("int src, dst, u; bool mayFire; chan c;",
                     tmpl("R", loc("A"), "A") + chart("S", {"R"}, ""), "system R;"));
    auto t = m.translator("S");
    const expression_t g = t->makeIntEquals("u", 3);
    EXPECT_EQ(g.toString(), "u == 3");
    // An empty expression and the constant 1 both count as "no condition": g itself comes back,
    // not 1 && g.
    EXPECT_EQ(t->makeAnd(expression_t(), g), g);
    EXPECT_EQ(t->makeAnd(t->makeConstant(1), g), g);
    EXPECT_EQ(t->andIntEquals(g, "src", 1).toString(), "u == 3 && src == 1");
    EXPECT_EQ(t->andIntEquals(t->makeConstant(1), "src", 1).toString(), "src == 1");
    EXPECT_EQ(t->makeSrcDstReset().toString(), "src = 0, dst = 0");
    // The constant 1 also stands for an update that does nothing, so the new assignment replaces
    // it instead of following it after a comma.
    EXPECT_EQ(t->appendIntAssign(t->makeConstant(1), "u", 2).toString(), "u = 2");
    EXPECT_EQ(t->appendIntAssign(expression_t(), "u", 2).toString(), "u = 2");
    EXPECT_EQ(t->appendBoolAssign(t->makeIntAssign("u", 2), "mayFire", false).toString(),
              "u = 2, mayFire = false");
    EXPECT_EQ(t->andBoolTest(g, "mayFire", false).toString(), "u == 3 && !mayFire");
    EXPECT_EQ(t->makeBoolAssign("mayFire", true).toString(), "mayFire = true");
    // The text checks would not notice a conjunction built without its boolean type.
    EXPECT_TRUE(t->makeAnd(g, g).getType().is(VORN::nodekind_t::BOOL));
    EXPECT_EQ(messageOf([&] { t->makeIntEquals("nosuch", 1); }), "Unresolved symbol");
}

TEST(ScenarioTranslator, ChartChannelsAreWholeArraysOrEqualTexts)
{
    ChartModel m(nta("chan c[4], d, e[2];",
                     tmpl("R", loc("A"), "A") +
                         chart("S", {"R", "R"}, message(0, 1, 1, "c[2]") + message(1, 0, 2, "d")),
                     "system R;"));
    auto t = m.translator("S");
    const VORN::scope_t globals = m.document.getGlobals().declarationScope;
    const auto element = [&](const char* name, int index) {
        return expression_t::createBinary(VORN::nodekind_t::ARRAY,
                                          expression_t::createIdentifier(globals.resolve(name)),
                                          expression_t::createConstant(index));
    };
    EXPECT_TRUE(t->isChartChannel(element("c", 2)));
    // The chart sends only on c[2], yet c[0] matches too: an element is judged by its array,
    // whatever the index. No message uses e, so its elements do not match.
    EXPECT_TRUE(t->isChartChannel(element("c", 0)));
    EXPECT_FALSE(t->isChartChannel(element("e", 2)));
    EXPECT_TRUE(t->isChartChannel(expression_t::createIdentifier(globals.resolve("d"))));
    EXPECT_FALSE(t->isChartChannel(expression_t()));
}

// ---- charts the observer cannot follow ----

TEST(ScenarioTranslator, RefusesChartsWithoutMinimalCutOrEnabledRegion)
{
    const std::string templates = tmpl("A", loc("L"), "L") + tmpl("B", loc("L"), "L");
    // An empty message means the chart is accepted. In the second case the prechart reaches to 5
    // and covers the messages at 1 and 2, leaving nothing after it; in the last it reaches to 2,
    // so the message at 1 falls inside and the one at 3 outside.
    struct Case {
        const char* what;
        std::string body;
        const char* message;
    } cases[] = {
        {"no regions", "", "$Invalid_scenario: S"},
        {"every region in the prechart",
         "<prechart><lsclocation>5</lsclocation></prechart>" + message(0, 1, 1, "c") +
             message(1, 0, 2, "c"),
         "$Invalid_scenario: S"},
        {"a followed chart", message(0, 1, 1, "c") + message(1, 0, 2, "c"), ""},
        {"a prechart and a main chart",
         "<prechart><lsclocation>2</lsclocation></prechart>" + message(0, 1, 1, "c") +
             message(1, 0, 3, "c"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChartModel m(nta("chan c;", templates + chart("S", {"A", "B"}, c.body), "system A, B;"));
        auto t = m.translator("S");
        // checkScenario runs without prepareSystem before it, so it judges the chart as it was
        // loaded.
        EXPECT_EQ(messageOf([&] { t->checkScenario(); }), c.message);
    }
}

} // namespace
