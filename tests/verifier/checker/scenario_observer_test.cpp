// The observer automaton of a chart, built step by step on small models, and
// scenario queries checked end to end on a private copy of the model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_checker_fixture.h"
#include "modellib/records.h"
#include "modellib/system.h"
#include "verifier/scenario/scenario_translator.h"
#include "support/xml_text.h"

namespace {

using mc::Loaded;

// Checks the observer automaton that the scenario translation builds from a chart, and the answers
// scenario queries give. The spec structs and string builders turn small tables into model XML.
// Observer loads that XML, runs the composer's steps one by one on the loaded document and renders
// the resulting locations and edges as strings, so that a test can compare a whole automaton at
// once. Edges are compared in the order they were added, so the order of the steps is part of what
// is tested. The later tests go through the checker instead, and also require that the loaded
// model is unchanged and still answers ordinary queries.
struct EdgeSpec {
    std::string from;
    std::string to;
    std::string select;
    std::string sync;
};

// A template whose first location is the initial one.
std::string automaton(const std::string& name, const std::vector<std::string>& locations,
                      const std::vector<EdgeSpec>& edges)
{
    // Location ids are the template name followed by the location name, such as "Aa0". This keeps
    // ids apart when several templates use the same location name, as P1 to P4 do with "s".
    std::string xml = "<template><name>" + name + "</name>";
    for (const std::string& l : locations)
        xml += "<location id='" + name + l + "'><name>" + l + "</name></location>";
    // The list of locations must not be empty, because front() on an empty vector is undefined.
    xml += "<init ref='" + name + locations.front() + "'/>";
    for (const EdgeSpec& e : edges) {
        xml +=
            "<transition><source ref='" + name + e.from + "'/><target ref='" + name + e.to + "'/>";
        // Selections and synchronisations may hold characters that XML reserves, so labels are
        // escaped. Names are inserted as they stand and must be plain.
        if (!e.select.empty()) xml += "<label kind='select'>" + xmlEscaped(e.select) + "</label>";
        xml += "<label kind='synchronisation'>" + xmlEscaped(e.sync) + "</label></transition>";
    }
    return xml + "</template>";
}

// The indexes count from 0 in the chart's list of lines, while the observer's guards number the
// same lines from 1: a message {0, 1, ...} is matched by "src == 1 && dst == 2".
struct MessageSpec {
    int from; // instance line indexes
    int to;
    // Position down the chart: on a shared line the smaller number comes first. Messages on
    // separate lines may have equal positions, as "ca" and "cb" do in the test of independent
    // regions.
    int location;
    std::string channel;
};

// A condition sits on a single instance line. When it fails, a hot one sends the observer to "Err"
// and a cold one sends it back to the start.
struct ConditionSpec {
    int line;
    int location;
    bool hot;
    std::string label;
};

// prechart is the position where the prechart ends, and a negative value leaves it out. With 2, a
// message at 1 belongs to the prechart and one at 3 to the main chart.
std::string chart(const std::string& name, const std::string& mode,
                  const std::vector<std::string>& lines, int prechart,
                  const std::vector<MessageSpec>& messages,
                  const std::vector<ConditionSpec>& conditions = {})
{
    std::string xml =
        "<lsc><name>" + name + "</name><type>Universal</type><mode>" + mode + "</mode>";
    // Ids are the chart name plus the index, such as "S0", so several charts can share one model.
    // The instance name is the name of the process the line stands for.
    for (size_t i = 0; i < lines.size(); ++i)
        xml += "<instance id='" + name + std::to_string(i) + "'><name>" + lines[i] +
               "</name></instance>";
    if (prechart >= 0)
        xml += "<prechart><lsclocation>" + std::to_string(prechart) + "</lsclocation></prechart>";
    // The quotes are part of the result, so it can directly follow "ref=" or "instanceid=".
    auto line = [&](int i) { return "'" + name + std::to_string(i) + "'"; };
    for (const MessageSpec& m : messages)
        xml += "<message><source ref=" + line(m.from) + "/><target ref=" + line(m.to) +
               "/><lsclocation>" + std::to_string(m.location) +
               "</lsclocation><label kind='message'>" + xmlEscaped(m.channel) +
               "</label></message>";
    for (const ConditionSpec& c : conditions)
        xml += "<condition><anchor instanceid=" + line(c.line) + "/><lsclocation>" +
               std::to_string(c.location) + "</lsclocation><temperature>" +
               (c.hot ? "hot" : "cold") + "</temperature><label kind='condition'>" +
               xmlEscaped(c.label) + "</label></condition>";
    return xml + "</lsc>";
}

// Only the declarations are escaped here. Templates and charts are markup already, and the system
// text goes in unchanged, so it must not contain reserved characters.
std::string modelWithCharts(const std::string& declarations, const std::string& templates,
                            const std::string& charts, const std::string& system)
{
    return "<?xml version='1.0' encoding='utf-8'?><nta><declaration>" + xmlEscaped(declarations) +
           "</declaration>" + templates + charts + "<system>" + system + "</system></nta>";
}

// The observer of one chart, built by the observer operations in the order
// the translation runs them, without the composition that follows.
struct Observer {
    // Each early return records a test failure and leaves observer null. The accessors then return
    // empty lists, so a model that failed to load shows up as failed expectations, not as a crash.
    Observer(const std::string& xml, const std::string& chartName) : loaded(xml)
    {
        if (!loaded.loaded || !loaded.checker->getSystem()) {
            ADD_FAILURE() << "model not loaded: " << mc::errorsOf(loaded.document)
                          << loaded.checkError;
            return;
        }
        VORN::symref_t symbol;
        if (!loaded.document.getGlobals().declarationScope.resolve(chartName, symbol)) {
            ADD_FAILURE() << "no chart " << chartName;
            return;
        }
        VORN::instdecl_t* scenario = VORN::asInstance(symbol.getData());
        // The composer works directly on the loaded document, so the observer template ends up in
        // its template list, where the loop below finds it by name.
        Composer composer(loaded.document, loaded.checker->getCompiler(),
                          loaded.checker->getSystem(), scenario);
        composer.prepareSystem();
        VORN::tmpldecl_t& chartTemplate = *scenario->templateRecord;
        composer.beginTemplateFrom(chartTemplate, composer.observerTemplateName);
        composer.beginObserver();
        // Each step appends its edges behind those already there. PrechartMessageThenMainMessage
        // spells out the result: chart edges, the closing edge, the ignore loops, then the edges
        // to "Err".
        composer.addIgnoreLoops();
        composer.addColdConditionExits();
        // Resets need a prechart to start over. The invariant loops come after addIgnoreLoops
        // because they take the place of the guarded loops at the start location.
        if (chartTemplate.hasPrechart) {
            composer.addPrechartResets();
            if (chartTemplate.isInvariant()) composer.addInvariantLoops();
        }
        // Added last, which is why "Err*" closes the expected location lists.
        composer.addErrorLocation();
        composer.procEnd();
        // A text snapshot of the document's errors after building; it is empty when the steps
        // reported none.
        errors = mc::errorsOf(loaded.document);
        for (VORN::tmpldecl_t& t : loaded.document.getTemplates()) {
            if (t.symbol.getName() == composer.observerTemplateName) observer = &t;
        }
        if (observer == nullptr) ADD_FAILURE() << "no observer template";
    }

    // Location names in index order; committed ones marked with '*'.
    std::vector<std::string> locations() const
    {
        std::vector<std::string> out;
        if (observer == nullptr) return out;
        for (const VORN::locdecl_t& l : observer->locations) {
            const bool committed = l.symbol.getType().is(VORN::nodekind_t::COMMITTED);
            out.push_back(l.symbol.getName() + (committed ? "*" : ""));
        }
        return out;
    }

    // "from->to guard | sync | update" of every edge in order; an edge whose
    // source or target matches the filters (empty: any) is kept.
    std::vector<std::string> edges(const std::string& from = "", const std::string& to = "") const
    {
        std::vector<std::string> out;
        if (observer == nullptr) return out;
        for (const VORN::edgedecl_t& e : observer->edges) {
            // "?" stands for an endpoint that is not set, so a dangling edge appears in the
            // comparison instead of being dereferenced.
            const std::string s = e.sourceLocation ? e.sourceLocation->symbol.getName() : "?";
            const std::string t = e.targetLocation ? e.targetLocation->symbol.getName() : "?";
            // The filters apply together: edges("lmin", "Err") keeps the edges that have both that
            // source and that target, and edges() keeps them all.
            if ((!from.empty() && s != from) || (!to.empty() && t != to)) continue;
            // A missing synchronisation prints as nothing and leaves two spaces between the bars,
            // as in "lmax->lpmin 1 |  | 1". The expected strings must match that spacing.
            out.push_back(s + "->" + t + " " + e.guard.toString() + " | " +
                          e.synchronisation.toString() + " | " + e.assignment.toString());
        }
        return out;
    }

    // Holds the document that observer points into, so the pointer is good for as long as this
    // object lives.
    Loaded loaded;
    VORN::tmpldecl_t* observer = nullptr;
    std::string errors;
};

// A sends c1 to B, B answers on c2.
const std::string pingPong =
    automaton("A", {"a0", "a1"}, {{"a0", "a1", "", "c1!"}, {"a1", "a0", "", "c2?"}}) +
    automaton("B", {"b0", "b1"}, {{"b0", "b1", "", "c1?"}, {"b1", "b0", "", "c2!"}});

TEST(ScenarioObserver, PrechartMessageThenMainMessage)
{
    Observer o(
        modelWithCharts("chan c1, c2;", pingPong,
                        chart("S", "permissive", {"A", "B"}, 2, {{0, 1, 1, "c1"}, {1, 0, 3, "c2"}}),
                        "system A, B;"),
        "S");
    EXPECT_EQ(o.errors, "");
    // The start is lpmin, c1 completes the prechart and leads to lmin, and c2 completes the chart
    // at lmax. Being committed, lmax is left for the start again without delay.
    EXPECT_EQ(o.locations(), (std::vector<std::string>{"lpmin", "lmin", "lmax*", "Err*"}));
    const std::string reset = "src = 0, dst = 0";
    // Two channels and two waiting locations give the four ignore loops. The negated guard lets c1
    // pass for any pair except A to B, which the chart edge or the error edge handles.
    EXPECT_EQ(o.edges(), (std::vector<std::string>{
                             // Chart edges, depth first, then the closing edge.
                             "lmin->lmax src == 2 && dst == 1 | c2? | " + reset,
                             "lpmin->lmin src == 1 && dst == 2 | c1? | " + reset,
                             "lmax->lpmin 1 |  | 1",
                             // Foreign pairs on chart channels pass.
                             "lpmin->lpmin !(src == 1 && dst == 2) | c1? | " + reset,
                             "lmin->lmin !(src == 1 && dst == 2) | c1? | " + reset,
                             "lpmin->lpmin !(src == 2 && dst == 1) | c2? | " + reset,
                             "lmin->lmin !(src == 2 && dst == 1) | c2? | " + reset,
                             // The prechart message again in the main chart.
                             "lmin->Err src == 1 && dst == 2 | c1? | 1",
                         }));
}

TEST(ScenarioObserver, InvariantModeAcceptsChartMessagesAtTheStart)
{
    Observer o(
        modelWithCharts("chan c1, c2;", pingPong,
                        chart("S", "invariant", {"A", "B"}, 2, {{0, 1, 1, "c1"}, {1, 0, 3, "c2"}}),
                        "system A, B;"),
        "S");
    // The guarded ignore loops of the start give way to plain ones.
    EXPECT_EQ(o.edges("lpmin", "lpmin"),
              (std::vector<std::string>{"lpmin->lpmin 1 | c1? | 1", "lpmin->lpmin 1 | c2? | 1"}));
    // Only the start changes: lmin still has one loop for c1 and one for c2, as in permissive
    // mode.
    EXPECT_EQ(o.edges("lmin", "lmin").size(), 2u);
}

TEST(ScenarioObserver, PrechartMessageOutOfOrderRestarts)
{
    const std::string templates =
        automaton("A", {"a0"},
                  {{"a0", "a0", "", "c1!"}, {"a0", "a0", "", "c2?"}, {"a0", "a0", "", "c3!"}}) +
        automaton("B", {"b0"},
                  {{"b0", "b0", "", "c1?"}, {"b0", "b0", "", "c2!"}, {"b0", "b0", "", "c3?"}});
    // The prechart ends at 3, so c1 and c2 lie inside it and c3 is the main chart. The cuts follow
    // in a row: lpmin, id1 after c1, lmin after c2, lmax after c3.
    Observer o(modelWithCharts("chan c1, c2, c3;", templates,
                               chart("S", "permissive", {"A", "B"}, 3,
                                     {{0, 1, 1, "c1"}, {1, 0, 2, "c2"}, {0, 1, 4, "c3"}}),
                               "system A, B;"),
               "S");
    EXPECT_EQ(o.locations(), (std::vector<std::string>{"lpmin", "id1", "lmin", "lmax*", "Err*"}));
    const std::string reset = "src = 0, dst = 0";
    // Inside the prechart every message but the next one starts it over.
    EXPECT_EQ(o.edges("id1", "lpmin"),
              (std::vector<std::string>{"id1->lpmin src == 1 && dst == 2 | c1? | " + reset,
                                        "id1->lpmin src == 1 && dst == 2 | c3? | " + reset}));
    // Before the prechart is complete the chart demands nothing, so a message out of order is no
    // error there.
    EXPECT_TRUE(o.edges("lpmin", "Err").empty());
    EXPECT_TRUE(o.edges("id1", "Err").empty());
    // At lmin only c3 is due, so both prechart messages lead to "Err" if they occur again.
    EXPECT_EQ(o.edges("lmin", "Err"),
              (std::vector<std::string>{"lmin->Err src == 1 && dst == 2 | c1? | 1",
                                        "lmin->Err src == 2 && dst == 1 | c2? | 1"}));
}

TEST(ScenarioObserver, IndependentRegionsShareTheirJoinedCut)
{
    // a: P1 -> P2 and b: P3 -> P4 are independent; c: P2 -> P3 follows both.
    const std::string templates =
        automaton("P1", {"s"}, {{"s", "s", "", "ca!"}}) +
        automaton("P2", {"s"}, {{"s", "s", "", "ca?"}, {"s", "s", "", "cc!"}}) +
        automaton("P3", {"s"}, {{"s", "s", "", "cb!"}, {"s", "s", "", "cc?"}}) +
        automaton("P4", {"s"}, {{"s", "s", "", "cb?"}});
    Observer o(modelWithCharts("chan ca, cb, cc;", templates,
                               chart("S", "permissive", {"P1", "P2", "P3", "P4"}, -1,
                                     {{0, 1, 1, "ca"}, {2, 3, 1, "cb"}, {1, 2, 2, "cc"}}),
                               "system P1, P2, P3, P4;"),
               "S");
    EXPECT_EQ(o.errors, "");
    // Depth first, ca leads to id1, cb on to id2 and cc to lmax. Back at the start, cb leads to
    // id4, from where ca rejoins id2 instead of making a second location for the same cut.
    EXPECT_EQ(o.locations(),
              (std::vector<std::string>{"lmin", "id1", "id2", "lmax*", "id4", "Err*"}));
    EXPECT_EQ(o.edges("id4", "id2"),
              (std::vector<std::string>{"id4->id2 src == 1 && dst == 2 | ca? | src = 0, dst = 0"}));
    // Without a prechart the start itself is in the main chart.
    EXPECT_EQ(o.edges("lmin", "Err"),
              (std::vector<std::string>{"lmin->Err src == 2 && dst == 3 | cc? | 1"}));
}

// Each guard listed stands for an edge of its own. "x < 5 && y == 2" fails if either part fails,
// so it gives two edges; "x < 5 || y == 2" fails only if both do, so it gives one edge with a
// joined guard.
struct ConditionCase {
    const char* name;
    std::string label;
    bool hot;
    std::vector<std::string> exitGuards;  // edges back to the start
    std::vector<std::string> errorGuards; // condition edges to "Err"
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name for a
// failing parameter instead of its raw bytes.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ScenarioConditions : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ScenarioConditions, NegatedIntoGuards)
{
    const ConditionCase& c = GetParam();
    // The condition at position 1 precedes the message at 2 and there is no prechart, so the
    // condition is the first thing due at lmin.
    Observer o(modelWithCharts("chan m; int x, y; bool b;",
                               automaton("C", {"c0"}, {{"c0", "c0", "", "m!"}}) +
                                   automaton("D", {"d0"}, {{"d0", "d0", "", "m?"}}),
                               chart("S", "permissive", {"C", "D"}, -1, {{0, 1, 2, "m"}},
                                     {{0, 1, c.hot, c.label}}),
                               "system C, D;"),
               "S");
    EXPECT_EQ(o.errors, "");
    // A cut whose next region is a condition is left without delay.
    ASSERT_FALSE(o.locations().empty());
    EXPECT_EQ(o.locations().front(), "lmin*");
    // Nothing is filtered out here, so the comparison also requires that lmin has no ignore loop
    // on m while the condition is pending.
    std::vector<std::string> exits;
    for (const std::string& e : o.edges("lmin", "lmin")) exits.push_back(e);
    std::vector<std::string> expectedExits;
    for (const std::string& g : c.exitGuards)
        expectedExits.push_back("lmin->lmin " + g + " |  | 1");
    EXPECT_EQ(exits, expectedExits);
    std::vector<std::string> errors;
    for (const std::string& e : o.edges("lmin", "Err")) {
        // Edges to "Err" that receive m come from the message, not the condition, and are left out
        // of the comparison.
        if (e.find("| m? |") == std::string::npos) errors.push_back(e);
    }
    std::vector<std::string> expectedErrors;
    for (const std::string& g : c.errorGuards)
        expectedErrors.push_back("lmin->Err " + g + " |  | 1");
    EXPECT_EQ(errors, expectedErrors);
}

// Comparisons turn into their opposites, such as "x <= 5" into "x > 5". A boolean just gets a "!"
// in front, without simplification, so "!b" becomes "!!b".
INSTANTIATE_TEST_SUITE_P(
    Scenario, ScenarioConditions,
    ::testing::Values(
        ConditionCase{"ColdConjunction", "x < 5 && y == 2", false, {"x >= 5", "y != 2"}, {}},
        ConditionCase{"HotDisjunction", "x < 5 || y == 2", true, {}, {"x >= 5 && y != 2"}},
        ConditionCase{"HotConjunction", "x <= 5 && y > 2", true, {}, {"x > 5", "y <= 2"}},
        ConditionCase{"HotBoolean", "b", true, {}, {"!b"}},
        ConditionCase{"ColdNegation", "!b", false, {"!!b"}, {}},
        // A disjunction over a conjunction is negated as a whole.
        ConditionCase{"HotDisjunctionOverConjunction",
                      "x < 5 || y == 2 && b",
                      true,
                      {},
                      {"!(x < 5 || y == 2 && b)"}},
        ConditionCase{"ConjunctionWithBoolean", "x < 5 && b", false, {"x >= 5", "!b"}, {}}));

TEST(ScenarioObserver, ChannelArrayElementsGetLoopsOfTheirOwn)
{
    // Both templates select i from 0 to 3 and so use all four channels, while the chart names only
    // c[2].
    const std::string templates = automaton("A", {"a0"}, {{"a0", "a0", "i : int[0,3]", "c[i]!"}}) +
                                  automaton("B", {"b0"}, {{"b0", "b0", "i : int[0,3]", "c[i]?"}});
    Observer o(modelWithCharts("chan c[4];", templates,
                               chart("S", "permissive", {"A", "B"}, -1, {{0, 1, 1, "c[2]"}}),
                               "system A, B;"),
               "S");
    EXPECT_EQ(o.errors, "");
    // The chart says nothing about c[0], c[1] and c[3], so their loops have no real guard and no
    // reset. c[2] passes freely only for pairs other than A to B.
    EXPECT_EQ(
        o.edges("lmin", "lmin"),
        (std::vector<std::string>{"lmin->lmin 1 | c[0]? | 1", "lmin->lmin 1 | c[1]? | 1",
                                  "lmin->lmin !(src == 1 && dst == 2) | c[2]? | src = 0, dst = 0",
                                  "lmin->lmin 1 | c[3]? | 1"}));
}

// ---- scenario queries end to end ----------------------------------------------------------

struct Example : Loaded {
    explicit Example(const std::string& xml) : Loaded(xml)
    {
        // Scenario queries are checked on a copy made from this text; without it they throw
        // ModelFailure. The checker may be null when loading failed, and the tests then stop at
        // their check of loaded.
        if (checker) checker->setModelText(std::make_shared<const std::string>(xml), true);
    }

    size_t templateCount() { return document.getTemplates().size(); }
};

TEST(ScenarioQuery, ChecksAPrivateCopyAndLeavesTheModelAlone)
{
    Example m(readExample("logged-requests.xml"));
    ASSERT_TRUE(m.loaded) << mc::errorsOf(m.document);
    // Taken before the first query, as the baseline for the comparisons after the scenario
    // queries.
    const size_t templates = m.templateCount();
    const size_t processes = m.document.getProcesses().size();
    ASSERT_EQ(m.status("A[] not deadlock"), JS_SATISFIED);

    EXPECT_EQ(m.status("sat: Logged"), JS_SATISFIED);
    EXPECT_EQ(m.status("sat: Acked"), JS_NOT_SATISFIED);
    // The same chart again gives the same answer: nothing of the first
    // translation stayed behind.
    EXPECT_EQ(m.status("sat: Logged"), JS_SATISFIED);

    EXPECT_EQ(m.templateCount(), templates);
    EXPECT_EQ(m.document.getProcesses().size(), processes);
    // Both would show an observer attached to the loaded document. The translation has to leave
    // its marks on the copy alone.
    EXPECT_EQ(m.document.observerName, "");
    EXPECT_FALSE(m.document.isObserverAdded());
    EXPECT_EQ(mc::errorsOf(m.document), "");
    ASSERT_TRUE(m.checker->getSystem());
    EXPECT_EQ(m.checker->getSystem()->processes.size(), processes);
    EXPECT_EQ(m.status("A[] not deadlock"), JS_SATISFIED);
    EXPECT_EQ(m.status("E<> served == 10"), JS_SATISFIED);
}

TEST(ScenarioQuery, RefusedChartsLeaveTheCheckerWorking)
{
    // Empty has no messages. Ghost has a line for C, which is instantiated but not listed in the
    // system. AllPrechart ends its prechart at 5, past its only message at 1, so no main chart is
    // left.
    const std::string xml =
        modelWithCharts("chan c1, c2;", pingPong,
                        chart("Empty", "permissive", {"A", "B"}, -1, {}) +
                            chart("Ghost", "permissive", {"A", "C"}, -1, {{0, 1, 1, "c1"}}) +
                            chart("AllPrechart", "permissive", {"A", "B"}, 5, {{0, 1, 1, "c1"}}),
                        "C = A(); system A, B;");
    Example m(xml);
    // The model still loads: these charts are refused when they are queried, not when they are
    // parsed.
    ASSERT_TRUE(m.loaded) << mc::errorsOf(m.document);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"sat: Empty", "$Invalid_scenario: Empty"},
        {"sat: Ghost", "$No_such_TA_process: C"},
        {"sat: AllPrechart", "$Invalid_scenario: AllPrechart"},
    };
    // All three queries share one checker, so each refusal also tests that the previous one left
    // it usable.
    for (const auto& [query, message] : refused) {
        base::ref<TestJob> job = m.job(query);
        ASSERT_TRUE(job);
        try {
            m.checker->check(*job);
            ADD_FAILURE() << query << " was not refused";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message) << query;
        }
        EXPECT_EQ(mc::errorsOf(m.document), "") << query;
        // A single c1 takes both processes from their initial locations to a1 and b1, so this
        // holds whenever the checker still explores the model.
        EXPECT_EQ(m.status("E<> A.a1 && B.b1"), JS_SATISFIED) << query;
    }
}

TEST(ScenarioQuery, QueriesItCannotCheckAreErrors)
{
    {
        // A checker made without the model's text has nothing to copy.
        Loaded m(readExample("logged-requests.xml"));
        ASSERT_TRUE(m.loaded);
        base::ref<TestJob> job = m.job("sat: Logged");
        ASSERT_TRUE(job);
        EXPECT_THROW(m.checker->check(*job), ModelFailure);
    }
    {
        // A state of the loaded model means nothing to the private copy.
        Example m(readExample("logged-requests.xml"));
        ASSERT_TRUE(m.loaded);
        base::ref<TestJob> job = m.job("sat: Logged");
        ASSERT_TRUE(job);
        // This is the loaded system's own initial state, yet the query must still be refused: what
        // counts is that a start state was set, not which one.
        job->setStartState(m.checker->getSystem()->getInitialState());
        try {
            m.checker->check(*job);
            ADD_FAILURE() << "a scenario from a given state was checked";
        } catch (const ModelFailure& e) {
            EXPECT_STREQ(e.what(), "$Scenario_queries_start_from_the_initial_state");
        }
        EXPECT_EQ(m.status("A[] not deadlock"), JS_SATISFIED);
    }
}

} // namespace
