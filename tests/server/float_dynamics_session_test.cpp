// Models with floating-point dynamics through the built server: statistical
// queries whose runs reach a state nothing leaves while a floating-point
// rate runs answer, and a clock invariant bounded by a double variable
// loads and is read with the variable's current value.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Q leaves A at a time in [1, 2] and sets n; in B nothing moves while z runs
// at the rate 2.5.
const char* const floatRateDeadEnd = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock x, z;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
    <location id="b"><name>B</name><label kind="invariant">z' == 2.5</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 1</label><label kind="assignment">n = 1</label></transition>
  </template>
  <system>system Q;</system>
</nta>
)";

// Q never moves.
const char* const floatRateStuck = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock z;</declaration>
    <location id="l2"><name>L2</name><label kind="invariant">z' == 2.5</label></location>
    <init ref="l2"/>
  </template>
  <system>system Q;</system>
</nta>
)";

bool infiniteOrNotANumber(const std::string& text)
{
    static const std::regex word("(^|[^A-Za-z])-?(inf|nan)($|[^A-Za-z])");
    return std::regex_search(text, word);
}

// No figure of the reply is infinite or not a number: its result, its
// plots, and the delays and values of its witness (a state's latest delay
// is infinite where no invariant bounds it, and is left out).
void noInfiniteValue(const reply::Reply& r)
{
    EXPECT_FALSE(infiniteOrNotANumber(r.resultText)) << r.resultText;
    for (const std::string& line : r.resultLines) EXPECT_FALSE(infiniteOrNotANumber(line)) << line;
    for (const reply::PlotLine& line : r.plot)
        EXPECT_FALSE(infiniteOrNotANumber(line.text)) << line.text;
    for (const std::string& line : r.concreteTraceLines) {
        if (line.rfind("2 ", 0) == 0) continue;
        EXPECT_FALSE(infiniteOrNotANumber(line)) << line;
    }
    for (const reply::ConcreteState& state : r.concreteTraceStates)
        for (const reply::ConcreteState::Pair& pair : state.pairs)
            EXPECT_FALSE(infiniteOrNotANumber(pair.value)) << pair.value;
}

// Every kind, bounded by steps and by time, with the witness asked for:
// each answers with its verdict, and no reply (witness lines included)
// carries an infinite value or not-a-number.
TEST(FloatDynamicsSession, EveryKindAnswersAtADeadEndWithAFloatingPointRate)
{
    struct Case {
        const char* query;
        char verdict;
        const char* text; // the start of the "M " text, or empty
    };
    const Case cases[] = {
        {"E[#<=10; 20](max: Q.z)", 'T', "(20 runs) E(max) = "},
        {"E[<=10; 20](max: Q.z)", 'T', "(20 runs) E(max) = "},
        {"Pr[#<=10](<> n == 1)", 'T', "(29 runs) Pr(<> ...) in [0.9"},
        {"Pr[#<=10](<> Q.z > 100)", 'T', "(29 runs) Pr(<> ...) in [0,"},
        {"Pr[<=10](<> Q.z > 100)", 'T', "(29 runs) Pr(<> ...) in [0,"},
        {"Pr[#<=10](<> Q.B) >= 0.5", 'T', "(74 runs) H0: "},
        {"Pr[<=10](<> Q.z > 100) >= 0.5", 'F', ""},
        {"Pr[#<=10](<> Q.B) >= Pr[#<=10](<> Q.z > 100)", 'T', ""},
        {"Pr[<=10](<> Q.B) >= Pr[<=10](<> Q.z > 100)", 'T', ""},
        {"simulate [#<=10; 2] {Q.z}", 'T', ""},
        {"simulate [<=10; 2] {Q.z}", 'T', ""},
        {"Pr(<>[0,5] Q.B)", 'T', "(738 runs) Pr(MITL ) in [0.95,1]"},
        {"Pr(<>[0,30] Q.z > 1000)", 'T', "(738 runs) Pr(MITL ) in [0,0.05]"},
    };
    std::string input = loadText(floatRateDeadEnd) + "setOptions\ntrace 1\n.\n";
    for (const Case& c : cases) input += query(c.query);
    const ServerRun run = runServer(input + "quit\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    ASSERT_TRUE(reader.read("setOptions").wellFormed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        ASSERT_EQ(r.status, "ok") << r.message;
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.resultText.rfind(c.text, 0), 0u) << r.resultText;
        noInfiniteValue(r);
    }
}

// The model of the client's report: nothing ever moves. A run bounded by
// steps ends at once, and an MITL formula is decided by the time that
// passes.
TEST(FloatDynamicsSession, RunsOfAModelThatNeverMovesAnswer)
{
    const ServerRun run =
        runServer(loadText(floatRateStuck) + query("E[#<=10; 1](max: n)") +
                  query("Pr(<>[0,1] n == 1)") + query("Pr(<>[0,5] Q.L2)") + "quit\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const char* const texts[] = {"(1 runs) E(max) = 0", "(738 runs) Pr(MITL ) in [0,0.05]",
                                 "(738 runs) Pr(MITL ) in [0.95,1]"};
    for (const char* text : texts) {
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        EXPECT_EQ(r.verdict, 'T');
        EXPECT_EQ(r.resultText.rfind(text, 0), 0u) << r.resultText;
    }
}

// P waits in A while x <= d, with d a double variable; the move into B
// resets x and sets d to 3.
const char* const doubleBound = R"(<nta>
  <declaration>double d = 5.0; int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= d</label></location>
    <location id="b"><name>B</name><label kind="invariant">x &lt;= d</label></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="assignment">x = 0, d = 3.0, n = 1</label></transition>
    <transition><source ref="b"/><target ref="c"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// The model loads, as it does with a constant bound. A symbolic query is
// refused as on every model with floating-point variables; the symbolic
// simulator reads the state as it does with a constant bound; statistical
// runs and the concrete simulator use d's current value.
TEST(FloatDynamicsSession, InvariantBoundedByADoubleVariableLoadsAndFollowsTheVariable)
{
    // The client's state holds no floating-point values: d reads 0 in it,
    // so the step starts where x is 0 too.
    const std::string concreteStep = "concreteGetSuccessor\n0\n1 0 3 0 0 0\n1 0 0 0\n.\n";
    const ServerRun run = runServer(loadText(doubleBound) + "getInitialState\n" + query("E<> P.C") +
                                    query("Pr[<=20](<> P.A && P.x > 5.001)") +
                                    query("Pr[<=20](<> P.B && P.x > 3.001)") +
                                    "concreteGetInitial\n" + concreteStep + "quit\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errorOutput, "");
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    const reply::Reply load = reader.read("newXMLSystem3");
    ASSERT_TRUE(load.loaded);
    EXPECT_TRUE(load.diagnostics.empty());

    const reply::Reply initial = reader.read("getInitialState");
    ASSERT_TRUE(initial.wellFormed);
    EXPECT_EQ(initial.nested, "ok");

    const reply::Reply symbolic = reader.read("modelCheck");
    ASSERT_TRUE(symbolic.wellFormed);
    EXPECT_NE(symbolic.message.find(
                  "$Symbolic_property_cannot_be_checked_on_models_with_floating_point_operations"),
              std::string::npos)
        << symbolic.message;

    for (const char* q : {"Pr[<=20](<> P.A && P.x > 5.001)", "Pr[<=20](<> P.B && P.x > 3.001)"}) {
        SCOPED_TRACE(q);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        EXPECT_EQ(r.verdict, 'T');
        EXPECT_EQ(r.resultText.rfind("(29 runs) Pr(<> ...) in [0,", 0), 0u) << r.resultText;
    }

    ASSERT_TRUE(reader.read("concreteGetInitial").wellFormed);
    // Into B, where x starts at 0 and may grow to the new d.
    const reply::Reply step = reader.read("concreteGetSuccessor");
    ASSERT_TRUE(step.wellFormed);
    ASSERT_EQ(step.nested, "ok") << step.message;
    ASSERT_TRUE(step.concreteState.has_value());
    EXPECT_FALSE(step.concreteState->latestDelay.infinite);
    EXPECT_EQ(step.concreteState->latestDelay.value, 3.0);
}

} // namespace
