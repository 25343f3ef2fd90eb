// Statistical queries through the built server where the answer does not
// depend on chance: queries from a state the client gives, which has to be
// where every run starts, and servers started together, which must not
// draw the same runs.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Whether the texts occur in the output in this order.
void smcInOrder(const std::string& output, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const std::string& text : texts) {
        const std::size_t found = output.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << text << "\n" << output;
        at = found + text.size();
    }
}

// P leaves A, where x <= 10 holds, at a random time.
const char* const leaveWithinTen = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 10</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="d"/><label kind="assignment">n = 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// The sender of the lossy link has delivered on its first try: in "ok"
// (location 2) nothing moves any more, and tries stays 1.
TEST(StatisticalRunsSession, EveryKindFromAnAbsorbingStateGivesTheStatesOwnValues)
{
    std::string input = loadExample("lossy-retry.xml") + "setOptions\ntrace 1\n.\n";
    for (const char* q : {"E[<=10; 200](max: tries)", "Pr[<=10; 200](<> Sender.backoff)",
                          "Pr[<=10](<> Sender.ok)", "Pr[<=10](<> Sender.backoff) >= 0.5",
                          "Pr[<=10](<> Sender.ok) >= Pr[<=10](<> Sender.backoff)",
                          "Pr (<>[0,10] Sender.backoff)", "simulate [<=10; 2] { tries }"})
        input += fromState("2", "1 1", q);
    const ServerRun run = answered(input);
    // The witness of the expectation starts in the given state, its clock
    // written as 0, and waits there until the bound.
    const std::string given = "2 1 2 4 1 0 1 0 0 0 0.000000 1 inf 1 \n";
    smcInOrder(run.output,
               {"ok\nT\nM (200 runs) E(max) = 1\n\\\nR 1 ± 0\\\n", "1\n0\n" + given + "0 10.0000",
                "ok\nT\nM (200 runs) Pr(<> ......) in [0,", "R ≤ ", "ok\nT\n", "R ≥ ",
                "1\n0\n" + given + "3\n", "ok\nF\n", "H1: ", "ok\nT\n",
                "ok\nT\nM (738 runs) Pr(MITL ) in [0,", "ok\nT\n",
                "D 'tries' l 0xff0000 2 0 1 10 1 \\\n", "1\n0\n" + given});
    EXPECT_EQ(run.output.find("-0.000000"), std::string::npos) << run.output;
}

TEST(StatisticalRunsSession, GivenStateOutsideItsInvariantIsRefusedAndTheServerGoesOn)
{
    // x >= 20 in A, where x <= 10 must hold.
    const std::string outside = "modelCheckFromState\n0\n.\n0 1 -40\n.\n.\n0\n.\n";
    std::string input = loadText(leaveWithinTen);
    for (const char* q : {"E[<=5; 10](max: n)", "Pr[<=5](<> P.Done)", "simulate [<=5; 1] { n }"})
        input += outside + q + "\n.\n";
    input += query("E[<=5; 10](max: P.x)");
    const ServerRun run = answered(input);
    smcInOrder(run.output,
               {"error\n$State_violates_invariant.\n", "error\n$State_violates_invariant.\n",
                "error\n$State_violates_invariant.\n", "ok\nT\nM (10 runs) E(max) = 5\n"});
}

// Time runs up to a strict invariant, where only a loop that leaves the
// clock alone is enabled: delays drawn towards the bound end a hair below
// it, and the run is Zeno there. The server must say so and go on.
TEST(StatisticalRunsSession, RunPressedAgainstAStrictInvariantIsReportedAsZeno)
{
    const char* const model = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock t;</declaration>
    <location id="a"><name>A</name><label kind="invariant">t &lt; 1</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="a"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";
    const ServerRun run = answered(loadText(model) + query("Pr[<=10](<> n == 1)") + "version\n");
    smcInOrder(run.output, {"ok\nE\nM Run exceeds 100000 steps", "ok\n(Community)"});
}

// A run bounded by steps that reaches a state where nothing ever moves lets
// unbounded time pass there; its witness ends in that state, and every line
// of it is one the client can read (a delay is a finite number).
TEST(StatisticalRunsSession, WitnessOfARunEndingAtADeadEndHasNoInfiniteDelay)
{
    const char* const stuck = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="b"/><target ref="a"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";
    const std::vector<std::string> queries = {"E[#<=50; 20](min: n)",
                                              "E[#<=5; 20](max: n + sqrt(4))"};
    std::string input = loadText(stuck) + "setOptions\ntrace 1\n.\n";
    for (const std::string& q : queries) input += query(q);
    const ServerRun run = answered(input);
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    ASSERT_TRUE(reader.read("setOptions").wellFormed);
    for (const std::string& q : queries) {
        SCOPED_TRACE(q);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        ASSERT_EQ(r.status, "ok") << r.message;
        ASSERT_TRUE(r.concreteTrace);
        EXPECT_EQ(r.concreteTraceStates.size(), 1u);
    }
}

// A statistical reply never carries an infinite value or not-a-number, in
// its result or its plots.
void smcNoInfiniteValue(const std::string& output)
{
    static const std::regex word("(^|[^A-Za-z])-?(inf|nan)($|[^A-Za-z])");
    std::smatch found;
    EXPECT_FALSE(std::regex_search(output, found, word)) << "\"" << found.str() << "\" in\n"
                                                         << output;
}

// The lossy sender ends in "ok" or "failed" within a few steps, and nothing
// leaves them. A run bounded by steps ends there, whatever its kind: its
// value is the one of that state (x is under 10 there in all but a vanishing
// share of runs), and a predicate that could become true only by waiting
// there for ever does not.
TEST(StatisticalRunsSession, StepBoundedRunsOfEveryKindEndWhereNothingMovesAnyMore)
{
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"E[#<=5; 40](max: Sender.x)", {"ok\nT\nM (40 runs) E(max) = ", "bucket width="}},
        {"E[#<=50; 40](max: Sender.x + 1.5)", {"ok\nT\nM (40 runs) E(max) = ", "bucket width="}},
        {"Pr[#<=5](<> Sender.x > 100)", {"ok\nT\nM (29 runs) Pr(<> ......) in [0,", "R ≤ "}},
        {"Pr[#<=5]([] Sender.x < 100)", {"ok\nT\nM (29 runs) Pr([] ......) in [0..9", "R ≥ "}},
        {"Pr[#<=5](<> Sender.x > 100) >= 0.5", {"ok\nF\n"}},
        {"Pr[#<=5](<> Sender.ok) >= Pr[#<=5](<> Sender.x > 100)", {"ok\nT\n"}},
        // A value past the largest number is an evaluation error, as in a
        // simulation.
        {"E[#<=5; 3](max: 1e308 * 10.0 * tries)", {"ok\nE\n", "Overflow on observed variable: "}},
        {"E[#<=5; 3](min: 1e308 * 1.5)", {"ok\nE\n", "Overflow on observed variable: "}},
        {"simulate [#<=5; 4] {Sender.x, tries}",
         {"ok\nT\nP 'Simulations (4)' 'steps' 'value'", "D 'Sender..x' l "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ServerRun run = answered(loadExample("lossy-retry.xml") + query(c.query));
        smcInOrder(run.output, c.expected);
        smcNoInfiniteValue(run.output);
        const std::size_t at = run.output.find("E(max) = ");
        if (at != std::string::npos) {
            // Written with its dot doubled.
            std::string text = run.output.substr(at + 9, run.output.find('\n', at) - at - 9);
            const std::size_t dot = text.find("..");
            if (dot != std::string::npos) text.erase(dot, 1);
            const double mean = std::stod(text);
            EXPECT_GT(mean, 0) << text;
            EXPECT_LT(mean, 12) << text;
        }
    }
}

// The varying rate of y in A makes every step of every run a fine one. In
// B nothing moves and nothing but the clocks changes: a run bounded by steps
// ends there instead of taking fine steps for ever.
TEST(StatisticalRunsSession, StepBoundedRunOfAModelWithFineStepsEndsWhereNothingMoves)
{
    const char* const varying = R"(<nta>
  <declaration>double d = 2.5;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x, y;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 3 &amp;&amp; y' == d</label></location>
    <location id="b"><name>B</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";
    const ServerRun run =
        answered(loadText(varying) + query("E[#<=5; 20](max: P.x)") +
                 query("simulate [#<=5; 2] {P.x}") + query("Pr[#<=5](<> P.x > 100)"));
    smcInOrder(run.output, {"ok\nT\nM (20 runs) E(max) = ", "ok\nT\nP 'Simulations (2)'",
                            "ok\nT\nM (29 runs) Pr(<> ......) in [0,"});
    smcNoInfiniteValue(run.output);
}

// P resets x at each of three moves, each within a time unit, and then
// waits for ever. A run whose last reset comes less than one plot step
// before the bound still has its clock series end at the bound.
TEST(StatisticalRunsSession, EveryClockTrajectoryOfASimulationEndsAtTheBound)
{
    const char* const resets = R"(<nta>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="l0"><name>L0</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="l1"><name>L1</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="l2"><name>L2</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="l0"/>
    <transition><source ref="l0"/><target ref="l1"/><label kind="assignment">x = 0</label></transition>
    <transition><source ref="l1"/><target ref="l2"/><label kind="assignment">x = 0</label></transition>
    <transition><source ref="l2"/><target ref="d"/><label kind="assignment">x = 0</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";
    // About one run in 250 ended early at resolution 256: 2000 runs show it
    // all but surely.
    const ServerRun run = answered(
        loadText(resets) + "setOptions\nstatistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 256\n.\n" +
        query("simulate [<=2; 2000] {P.x}"));
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    ASSERT_TRUE(reader.read("setOptions").wellFormed);
    const reply::Reply r = reader.read("modelCheck");
    ASSERT_TRUE(r.wellFormed);
    ASSERT_EQ(r.status, "ok") << r.message;
    int trajectories = 0;
    int early = 0;
    for (const reply::PlotLine& line : r.plot) {
        if (line.kind != 'D') continue;
        // 'label' style colour count x0 y0 x1 y1 ...
        std::istringstream in(line.text.substr(line.text.find('\'', 1) + 1));
        std::string style, colour;
        std::size_t count = 0;
        in >> style >> colour >> count;
        std::vector<double> xy(2 * count);
        for (double& v : xy) in >> v;
        ASSERT_FALSE(in.fail()) << line.text;
        ASSERT_GE(count, 1u);
        ++trajectories;
        const double x = xy[2 * count - 2];
        if (std::fabs(x - 2) > 1e-9 && ++early <= 3) ADD_FAILURE() << "ends at " << x;
    }
    EXPECT_EQ(trajectories, 2000);
    EXPECT_EQ(early, 0);
}

// Each server seeds its random sources once at start-up; two that a client
// starts at the same moment must still draw their own runs.
TEST(StatisticalRunsSession, ServersStartedTogetherDrawDifferentRuns)
{
    InteractiveServer first;
    InteractiveServer second;
    const std::string session = loadText(leaveWithinTen) + query("simulate [<=10; 3] { P.x, n }");
    std::string outputs[2];
    InteractiveServer* servers[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        servers[i]->send(session);
        outputs[i] = servers[i]->readUntil("0 -1 0 \n");
        EXPECT_EQ(servers[i]->finish().exitStatus, 0);
    }
    ASSERT_NE(outputs[0].find("P 'Simulations (3)'"), std::string::npos) << outputs[0];
    EXPECT_NE(outputs[0], outputs[1]);
}

} // namespace
