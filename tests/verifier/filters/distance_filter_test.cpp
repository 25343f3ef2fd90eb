#include "verifier/filters/distance_filter.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fischer_model.h"
#include "compiler/compiler.h"
#include "model/location.h"
#include "model/process.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"
#include "../core/store_fixture.h"

namespace {

// An expression that only names what it reads: the goal of the analysis.
class Reads : public TrivialExpression {
public:
    explicit Reads(std::initializer_list<Variable*> variables)
    {
        for (Variable* v : variables) reads.insert(static_cast<int32_t>(v->id));
    }
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override { return 0; }
};

class DistanceTest : public ::testing::Test {
protected:
    DistanceTest()
    {
        dist = model.system->addStateMetaVariable("#dist", 0, 0x7fffffff, 0);
        critical = model.system->addLocationVariable(0, model.location(0, fischer::CS), false);
    }

    Edge* edge(size_t process, size_t index) const
    {
        return model.processes[process]->edges[index].get();
    }

    // The successor of a state with "#dist" = from by the single edge.
    Successor successor(Edge* e, int32_t from)
    {
        SymbolicState* s = model.system->getInitialState();
        dist->setValue(s, from);
        transition[0] = e;
        return Successor{base::pooled(s), transition, {}};
    }

    DistanceFilter& filter(Expression* goal, bool targetOrder = true)
    {
        made.setProperty(pipeline::keys::SYSTEM(model.system.get()));
        made.setProperty(pipeline::keys::EXPRESSION(goal));
        if (targetOrder) made.setProperty(pipeline::keys::TARGET_ORDER());
        made.setSink(&sink);
        made.init();
        return made;
    }

    int32_t lastDistance() const { return sink.seen.back().value; }

    fischer::Model model = fischer::build(2);
    Variable* dist;
    Variable* critical;
    const Edge* transition[2] = {nullptr, nullptr};
    // Notes "#dist" (the first meta value) of what passes.
    class DistSink : public pipeline::Sink<Successor> {
    public:
        struct Seen {
            int32_t value;
        };
        bool put(Successor* s) override
        {
            if (s == nullptr) return true;
            seen.push_back({s->state->getMetaValues()[0]});
            return true;
        }
        std::vector<Seen> seen;
    } sink;
    DistanceFilter made;
};

TEST_F(DistanceTest, EdgesIntoTheGoalAreOneStepAndEachStepBackCostsTheEdgeWeight)
{
    ExpressionRef goal(new Reads({critical}));
    const DistanceAnalysis* analysis = filter(goal.get()).getAnalysis();
    ASSERT_TRUE(made.isActive());
    EXPECT_EQ(analysis->edgeDistance(edge(0, 3)), 1); // wait -> cs
    EXPECT_EQ(analysis->edgeDistance(edge(0, 1)), 4); // req -> wait
    EXPECT_EQ(analysis->edgeDistance(edge(0, 0)), 7); // A -> req
    // wait -> cs reads id: the other process's writers of id depend on it at
    // 1 + twice the process weight.
    EXPECT_EQ(analysis->edgeDistance(edge(1, 1)), 3);
    EXPECT_EQ(analysis->edgeDistance(edge(1, 4)), 3);
}

TEST_F(DistanceTest, SuccessorsCarryTheirAccumulatedEstimate)
{
    ExpressionRef goal(new Reads({critical}));
    filter(goal.get());
    const DistanceAnalysis* analysis = made.getAnalysis();
    const int32_t req = analysis->locationDistance(model.location(0, fischer::REQ));
    const int32_t wait = analysis->locationDistance(model.location(0, fischer::WAIT));
    ASSERT_LT(req, DistanceAnalysis::INFINITE);

    // Defaults COST 0, XCOST 1: a first estimate d doubles (0 stands for d),
    // later ones add d.
    Successor first = successor(edge(0, 0), 0);
    EXPECT_TRUE(made.put(&first));
    EXPECT_EQ(lastDistance(), 2 * req);
    Successor second = successor(edge(0, 1), 2 * req);
    EXPECT_TRUE(made.put(&second));
    EXPECT_EQ(lastDistance(), 2 * req + wait);

    // A state already at infinity has no successors.
    Successor lost = successor(edge(0, 0), DistanceAnalysis::INFINITE);
    EXPECT_FALSE(made.put(&lost));
    EXPECT_EQ(sink.seen.size(), 2u);
}

TEST_F(DistanceTest, WithoutTargetOrderEverythingPassesUntouched)
{
    ExpressionRef goal(new Reads({critical}));
    filter(goal.get(), false);
    EXPECT_FALSE(made.isActive());
    Successor s = successor(edge(0, 0), 42);
    EXPECT_TRUE(made.put(&s));
    EXPECT_EQ(lastDistance(), 42);
}

TEST_F(DistanceTest, GoalThatNothingLeadsToDropsEverySuccessor)
{
    // A variable no edge writes is no target; without a deadlock predicate
    // the filter is active and every edge stays infinitely far.
    Variable* unwritten = model.system->addStateVariable("u", 0, 1, 0, false);
    ExpressionRef goal(new Reads({unwritten}));
    filter(goal.get());
    EXPECT_TRUE(made.isActive());
    Successor s = successor(edge(0, 0), 0);
    EXPECT_FALSE(made.put(&s));
    EXPECT_TRUE(sink.seen.empty());
}

TEST(DistanceAnalysisSums, SaturateBelowInfinity)
{
    EXPECT_EQ(DistanceAnalysis::saturatingSum(3, 4), 7);
    EXPECT_EQ(DistanceAnalysis::saturatingSum(0x7ffffff0, 0x0f), DistanceAnalysis::SATURATED);
    EXPECT_EQ(DistanceAnalysis::saturatingSum(0x7ffffff0, 0x7ffffff0), DistanceAnalysis::SATURATED);
}

TEST_F(DistanceTest, DotGraphListsTheRelevantProcessesAndWhatTheyShare)
{
    ExpressionRef goal(new Reads({critical}));
    filter(goal.get());
    std::ostringstream dot;
    made.getAnalysis()->writeDot(dot);
    const std::string text = dot.str();
    EXPECT_EQ(
        text.rfind("digraph distances {\n  params[shape=box,label=\"Edge distance       = 3", 0),
        0u)
        << text;
    EXPECT_NE(text.find("proc0[label=\"P(1)\\n(L=4,E=5)\\n[1:"), std::string::npos) << text;
    EXPECT_NE(text.find("[label=\"id\"];"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

// An edge's XML; the labels are given escaped.
std::string edgeXml(const std::string& from, const std::string& to, const std::string& guard,
                    const std::string& sync, const std::string& update)
{
    std::string xml = "<transition><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>";
    if (!guard.empty()) xml += "<label kind=\"guard\">" + guard + "</label>";
    if (!sync.empty()) xml += "<label kind=\"synchronisation\">" + sync + "</label>";
    if (!update.empty()) xml += "<label kind=\"assignment\">" + update + "</label>";
    return xml + "</transition>";
}

// The analysis of a compiled model: the graph it writes and every
// location's distance, for goals reading v, then reading P.C.
std::string compiledDistances(const std::string& xml)
{
    VORN::TimedAutomataSystem document;
    EXPECT_EQ(VORN::loadXmlModelText(xml.c_str(), document, true), 0);
    base::ref<Compiler> compiler(new Compiler(&document));
    System* system = compiler->compileSystem();
    if (system == nullptr) return "not compiled";
    system->analyseClockUsage();
    system->analyseProcesses();
    Variable* at = system->addLocationVariable(0, system->processes[0]->locations[2], false);
    std::ostringstream out;
    DistanceAnalysis analysis(system);
    for (Variable* goal : {system->findVariable("v"), at}) {
        ExpressionRef reads(new Reads({goal}));
        EXPECT_TRUE(analysis.computeDistances(reads.get()));
        analysis.writeDot(out);
        for (const ProcessRef& process : system->processes)
            for (const Location* l : process->locations)
                out << l->name << " " << analysis.locationDistance(l) << "\n";
        for (const ProcessRef& process : system->processes)
            out << process->compiledEdgeCount() << " edges\n";
    }
    return out.str();
}

// Copies of a select range that can never be taken are not kept as edges,
// but the analysis, which ignores guards, counts them as the edges they
// were: the same distances and graph as with each copy written out.
TEST(DistanceAnalysisOfCompiledModels, CopiesThatAreNotKeptCountAsTheirEdges)
{
    const auto xml = [](const std::string& copies) {
        return "<nta><declaration>int v, w, u;</declaration>"
               "<template><name>P</name><declaration>clock x;</declaration>"
               "<location id=\"A\"><name>A</name></location>"
               "<location id=\"B\"><name>B</name></location>"
               "<location id=\"C\"><name>C</name></location><init ref=\"A\"/>" +
               edgeXml("A", "A", "", "", "w = w + 1") + copies +
               edgeXml("B", "C", "w &gt; 0", "", "u = 1") + edgeXml("C", "A", "", "", "") +
               edgeXml("C", "C", "", "", "x = 0") +
               "</template><template><name>Q</name>"
               "<location id=\"Q0\"><name>Q0</name></location>"
               "<location id=\"Q1\"><name>Q1</name></location><init ref=\"Q0\"/>" +
               edgeXml("Q0", "Q1", "", "", "w = 2") + edgeXml("Q1", "Q0", "v &gt; 0", "", "") +
               "</template><system>system P, Q;</system></nta>";
    };
    std::string written;
    for (int i = 0; i < 6; ++i) {
        const std::string value = std::to_string(i);
        written += edgeXml("A", "B", value + " == 0 &amp;&amp; x &lt;= 4", "", "v = " + value);
    }
    const std::string range = "<transition><source ref=\"A\"/><target ref=\"B\"/>"
                              "<label kind=\"select\">i : int[0,5]</label>"
                              "<label kind=\"guard\">i == 0 &amp;&amp; x &lt;= 4</label>"
                              "<label kind=\"assignment\">v = i</label></transition>";
    // Also where a process's distance grows with its number of edges.
    for (const char* weight : {"", "2"}) {
        SCOPED_TRACE(weight);
        if (*weight != '\0') setenv("KELMIR_DIST_PROCE", weight, 1);
        const std::string expected = compiledDistances(xml(written));
        EXPECT_NE(expected.find("(L=3,E=10)"), std::string::npos) << expected;
        EXPECT_EQ(compiledDistances(xml(range)), expected);
        unsetenv("KELMIR_DIST_PROCE");
    }
}

} // namespace
