// Client input that once ended the server, hung it, leaked or wrote to its
// standard error: every command gets its reply, the server ends with status
// 0 after "quit", and nothing goes to standard error (under the sanitizer
// build a leak or a use after free also makes the exit status non-zero).

#include "server_process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// A cycle idle -> busy -> idle, a clock, a bounded int and an array.
const std::string model = R"(<nta><declaration>clock y;
int[0,10] n;
typedef int[0,2] id_t;
int a[3];</declaration>
<template><name>P</name>
<location id="a"><name>idle</name><label kind="invariant">y &lt;= 5</label></location>
<location id="b"><name>busy</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/><label kind="guard">y &gt;= 1</label><label kind="assignment">n = n + 1</label></transition>
<transition><source ref="b"/><target ref="a"/><label kind="guard">n &lt; 10</label><label kind="assignment">y = 0</label></transition>
</template><system>system P;</system></nta>
)";

std::string options(const std::string& lines) { return "setOptions\n" + lines + "\n.\n"; }

// Whether the texts occur in the output in this order.
void expectInOrder(const std::string& output, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const std::string& text : texts) {
        const std::size_t found = output.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << text << "\n" << output;
        at = found + text.size();
    }
}

// How often the text occurs in the output, occurrences not overlapping.
std::size_t disjointOccurrences(const std::string& output, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos;
         at = output.find(text, at + text.size()))
        ++n;
    return n;
}

// Every expression kind the range analysis has no rule for is answered, and
// what a symbolic state has no single value of is refused at the query.
TEST(ClientInput, SupremumAndInfimumOfEveryKindOfExpression)
{
    const ServerRun run =
        answered(loadText(model) + query("sup: abs(n - 20)") +
                 query("sup: forall (i : id_t) a[i] == 0") + query("inf: n * 2 + 1") +
                 query("sup: (y != y ? 8 : n)") + query("inf: fint(1.5)") + query("sup: y + 1") +
                 query("inf: 2 + y") + query("sup: (n > 0 ? y : y)") + query("sup: n, y"));
    expectInOrder(
        run.output,
        {"abs(n - 20) <= 20\n", "a[i] == 0 <= 1\n", "n * 2 + 1 >= 1\n",
         "error\nAn integer expression in sup or inf cannot depend on clocks (1:7-1:21).\n",
         "error\nAn integer expression in sup or inf cannot use floating-point "
         "values (1:6-1:15).\n",
         // A clock plus an integer has the type of a clock, but no bound of
         // its own in a zone.
         "error\nAn integer expression in sup or inf cannot depend on clocks (1:6-1:11).\n",
         "error\nAn integer expression in sup or inf cannot depend on clocks (1:6-1:11).\n",
         "error\nAn integer expression in sup or inf cannot depend on clocks (1:7-1:20).\n",
         "n <= 10\ny < inf\n"});
}

// The start state of a query the model refuses went back to the pool of a
// released model checker; a scenario query from a state is refused the same
// way.
TEST(ClientInput, RefusedQueryFromAStateKeepsTheServer)
{
    const ServerRun floating =
        answered(loadExample("coffee-machine.xml", KELMIR_TEST_MODELS_DIR) +
                 fromState("0 0 0", "10 0 0 0 0 1", "E<> total() == 2") + "getInitialState\n");
    expectInOrder(floating.output, {"error\n$Symbolic_property_cannot_be_checked_on_models_with_"
                                    "floating_point_operations.\n",
                                    "ok\nok\n"});

    const ServerRun scenario =
        answered(loadExample("logged-requests.xml") + fromState("0 0 0", "0", "sat: Logged") +
                 "getInitialState\n");
    expectInOrder(scenario.output,
                  {"error\n$Scenario_queries_start_from_the_initial_state.\n", "ok\nok\n"});
}

// "#tau" comes with a fastest trace: a state from the client has no such
// clock, and a statistical query has no symbolic trace.
TEST(ClientInput, FastestTraceFromAStateAndWithDynamicTemplates)
{
    const ServerRun fromClient =
        answered(loadText(model) + options("trace 3") + query("E<> P.busy") +
                 fromState("1", "3 0 0 0", "E<> P.idle") + "getInitialState\n");
    EXPECT_EQ(disjointOccurrences(fromClient.output, "ok\nT\n"), 2u) << fromClient.output;
    EXPECT_EQ(disjointOccurrences(fromClient.output, "error\n"), 0u) << fromClient.output;

    const ServerRun dynamic = answered(loadExample("dynamic-jobs.xml") + options("trace 3") +
                                       query("Pr[<=10](<> finished >= 6)") + "getInitialState\n");
    EXPECT_EQ(disjointOccurrences(dynamic.output, "error\n"), 0u) << dynamic.output;
}

// A guard that cannot be evaluated in the state given, in a leads-to
// exploration and in the first state of a fastest search: the state the
// transition filter had not handed on yet leaked.
TEST(ClientInput, EvaluationErrorsLeakNoState)
{
    const ServerRun transitions =
        answered(loadExample("train-gate.xml") + "getTransitions\n1 3 2 2 2\n.\n.\n2 3 0 0 0\n.\n");
    expectInOrder(transitions.output, {"ok\n3\n"});

    const ServerRun leadsTo =
        answered(loadExample("train-gate.xml") +
                 query("true --> (Train(1).near) imply (Train(1).crossing ? Train(3).x / 3 : "
                       "Train(0).x / Train(0).x) >= ((Train(2).near) ? 0 : (6))") +
                 query("A[] gate.count <= N"));
    expectInOrder(leadsTo.output, {"ok\nE\n", "ok\nT\n"});

    const ServerRun fastest = answered(
        loadExample("fischer-rates.xml") + options("trace 3\nrepresentation 4") +
        query("E<> exists (i : pid_t) Proc(5).idle or 6 * Proc(4).x <= 4 imply exists (i : "
              "pid_t) exists (i : pid_t) Proc(3).waiting and (Proc(6).idle)"));
    EXPECT_NE(fastest.output.find("\nok\n"), std::string::npos) << fastest.output;
}

// With the extreme reduction the search kept no state and went round the
// cycle for ever.
TEST(ClientInput, ExtremeReductionEndsOnACycle)
{
    const ServerRun run = answered(loadText(model) + options("reduction 3") + query("E<> false") +
                                   query("E<> n == 10"));
    expectInOrder(run.output, {"ok\nF\n", "ok\nT\n"});
}

// The smallest epsilon the options allow implies about 10^198 runs, the
// smallest delta leaves no indifference region in double (for a test and
// for a comparison), and a run count in the query may not pass the cap: it
// is refused as one below 1 is, at its place.
TEST(ClientInput, QueriesBeyondTheRunCapAreRefusedBeforeAnyRun)
{
    const ServerRun run = answered(
        loadExample("lossy-retry.xml") +
        options("statistical 0.01 0.01 0.05 0.05 1e-99 0.9 1.1 0 0 4096 0.01") +
        query("Pr[<=10](<> Sender.ok)") +
        options("statistical 1e-99 1e-99 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01") +
        query("Pr[<=10](<> Sender.ok) >= 0.5") +
        options("statistical 1e-99 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01") +
        query("Pr[<=10](<> Sender.ok) >= Pr[<=10](<> Sender.failed)") +
        options("statistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01") +
        query("E[<=10; 2147483647](max: tries)") + query("Pr[<=10; 2000000000](<> Sender.ok)") +
        query("simulate [<=10; 2147483647] { tries }") + query("Pr[<=10](<> Sender.ok)"));
    expectInOrder(run.output,
                  {"error\nThe parameters alpha and epsilon give no valid number of runs.\n",
                   "error\nThe parameters delta, alpha and beta give no valid number of runs.\n",
                   "error\nThe parameters delta, alpha and beta give no valid number of runs.\n",
                   "ok\nE\n.\n1 9 1 19\n$Invalid_run_count.\n2147483647.\n.\n0 -1 0 \n",
                   "ok\nE\n.\n1 10 1 20\n$Invalid_run_count.\n2000000000.\n.\n0 -1 0 \n",
                   "error\n$Invalid_run_count (1:17-1:27).\n", "ok\n", "C Runs: "});
}

// A clock reset to a value no zone bound can carry (2^30 wrapped to a
// negative bound and overflowed the closure) is refused as out of range, at
// the update; the largest value a bound carries still works.
TEST(ClientInput, ClockResetBeyondTheBoundsOfAZoneIsRefused)
{
    std::string resetTooFar = model;
    resetTooFar.replace(resetTooFar.find("y = 0"), 5, "y = 1073741824");
    std::string resetFar = model;
    resetFar.replace(resetFar.find("y = 0"), 5, "y = 1073741822");
    const ServerRun run = answered(loadText(resetTooFar) + query("P.busy --> P.idle") +
                                   loadText(resetFar) + query("P.busy --> P.idle"));
    expectInOrder(run.output,
                  {"Assignment of value '1073741824' to variable 'y' is out of range", "ok\nF\n"});
}

// A dynamic template is compiled when its first instance is spawned; a
// compile error then (a clock bound out of range), met while the new
// state's transitions are listed, follows the state as the listing's nested
// error at its place, and the session goes on.
TEST(ClientInput, TemplateThatFailsToCompileAtItsFirstSpawn)
{
    std::string jobs = readExample("dynamic-jobs.xml");
    jobs.replace(jobs.find("const int WORK = 2;"), 19, "const int WORK = 1073741823;");
    const ServerRun run =
        answered(loadText(jobs) + "concreteGetSuccessor\n1.0\n1 0 4 0 0 0 1.000000\n0\n.\n" +
                 query("Pr[<=10](<> finished >= 1)"));
    expectInOrder(run.output, {"ok\nok\n1 0 4 0 0 0 0 0 0 1.000000 1 0.000000 0 error\n",
                               "$Out_of_range_clock_constraint.\nc <= WORK.\n\n.\n", "ok\nE\n",
                               "$Out_of_range_clock_constraint.\n"});
}

// A spawn whose argument is out of its parameter's range fails, in the
// statistical runs and in the concrete simulator, and leaves no instance
// behind: the same query fails the same way again, and the initial state
// still has just the dispatcher's slot.
TEST(ClientInput, FailedSpawnLeavesNoInstanceBehind)
{
    std::string jobs = readExample("dynamic-jobs.xml");
    jobs.replace(jobs.find("spawn Job(started)"), 18, "spawn Job(40000)");
    const std::string simulate = query("simulate [<=5; 1] { foreach (j : Job) (j.id) }");
    const std::string step = "concreteGetSuccessor\n0\n1 0 4 0 0 0 0\n0\n.\n";
    const std::string failedQuery = "ok\nE\n.\n0 1 0 2147483647\n$Initial_value_out_of_range.\n";
    // The step holds; the spawn fails while the new state's transitions are
    // listed.
    const std::string failedStep =
        "ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 1.000000 0 error\n"
        "/nta/declaration.\n0 1 0 2147483647\n$Initial_value_out_of_range."
        "\n.\n\n.\n";
    const ServerRun run = answered(loadText(jobs) + simulate + simulate + step + step +
                                   "concreteGetInitial\n" + simulate);
    expectInOrder(run.output,
                  {failedQuery, failedQuery, failedStep, failedStep,
                   "ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 1.000000 0 \n.\n", failedQuery});
}

// A built-in function makes the query's runs take fine time steps; a run
// bounded by steps that reaches a location it never leaves ("ok") is at its
// dead end there as without them, instead of letting time pass for ever.
TEST(ClientInput, StepBoundedRunsWithFineStepsEndAtADeadEnd)
{
    const ServerRun run = answered(
        loadExample("lossy-retry.xml") + query("simulate [#<=2; 100] { sqrt(4) }") +
        query("simulate [#<=2; 100] { abs(tries - 1) }") +
        query("simulate [#<=2; 100] { fmax(tries, 1) }") + query("Pr[#<=3](<> sqrt(tries) > 5)") +
        query("E[#<=3; 100](max: fmax(tries, 1))"));
    expectInOrder(run.output, {"ok\nT\nP 'Simulations (100)'", "ok\nT\nP 'Simulations (100)'",
                               "ok\nT\nP 'Simulations (100)'", "ok\n", "ok\n"});
    EXPECT_EQ(disjointOccurrences(run.output, "ok\nE\n"), 0u) << run.output;
}

// Zone bounds from 2^29 up to the largest clock value add up past an int
// while the zone is closed; such a state is consistent, and one that puts
// a clock a whole range beyond another is empty where the range ends.
TEST(ClientInput, ZoneBoundsNearTheEndOfTheClockRange)
{
    const auto step = [](const std::string& zone) {
        return "getTransitions\n2 2 2 2 2 2 \n.\n" + zone + ".\n1 \n.\n";
    };
    const std::string big = "1073741824", max = "2147483644";
    const ServerRun run =
        answered(loadExample("fischer.xml") +
                 step("1 0 " + big + "\n.\n2 0 " + big + "\n.\n0 1 -" + big + "\n.\n") +
                 step("1 0 " + max + "\n.\n2 0 " + max + "\n.\n0 1 -" + max + "\n.\n") +
                 step("0 1 -" + max + "\n.\n1 2 -" + max + "\n.\n2 0 " + max + "\n.\n") +
                 // A bound past the largest clock value.
                 step("0 1 -2147483646\n.\n"));
    // The key, with the detail of which item does not fit behind it.
    const std::string inconsistent = "error\n$State_inconsistent_with_current_system (";
    expectInOrder(run.output,
                  {"ok\n0\n2 2 2 2 2 2 \n", "ok\n0\n2 2 2 2 2 2 \n", inconsistent, inconsistent});
    EXPECT_EQ(disjointOccurrences(run.output, inconsistent), 2u) << run.output;
}

// A count of binding records or of select values that promises more than
// the message holds does not fit the model; input that ends early is still
// the protocol violation.
TEST(ClientInput, TransitionCountsBeyondTheMessageAreInconsistent)
{
    const ServerRun run = answered(loadExample("lossy-retry.xml") +
                                   "concreteGetSuccessor\n0\n1 0 4 0 0 0 0\n1000000000 0 0 0\n.\n"
                                   "concreteGetSuccessor\n0\n1 0 4 0 0 0 0\n1 0 0 1000000000\n.\n"
                                   "concreteGetSuccessor\n0\n1 0 4 0 0 0 0\n3 0 1 0 0 0 0\n.\n");
    // The key, with the detail of which item does not fit behind it.
    const std::string inconsistent = "error\n$State_inconsistent_with_current_system (";
    expectInOrder(run.output, {inconsistent, inconsistent, inconsistent});
    EXPECT_EQ(disjointOccurrences(run.output, "Protocol violation"), 0u) << run.output;
}

// Each duplicate after the first is an error: 4,999 of them, of which the
// reply shows 1,000 and one line for the rest.
TEST(ClientInput, LoadReportsAtMostAThousandErrors)
{
    std::string declarations;
    for (int i = 0; i < 5000; ++i) declarations += "int x;";
    const ServerRun run =
        answered(loadText("<nta><declaration>" + declarations +
                          "</declaration><template><name>P</name><location id='a'/><init ref='a'/>"
                          "</template><system>system P;</system></nta>\n") +
                 loadText(model) + query("E<> P.busy"));
    EXPECT_EQ(disjointOccurrences(run.output, "$Duplicate_definition_of x.\n"), 1000u);
    expectInOrder(run.output,
                  {"error\n.\n0 1 0 2147483647\nMore than 1000 errors: the rest of the document "
                   "was not read.\n.\n.\n0\n",
                   "ok\nT\n"});
}

// A free int parameter makes 65,536 processes, each with a clock: more
// clocks than a zone can span.
TEST(ClientInput, TooManyClocksAreRefusedAtTheClock)
{
    const ServerRun run = answered(loadText(
        "<nta><template><name>P</name><parameter>int id</parameter><declaration>clock x;"
        "</declaration><location id=\"a\"><name>a</name></location><init ref=\"a\"/></template>"
        "<system>system P;</system></nta>\n"));
    expectInOrder(run.output,
                  {"error\n/nta/template[1]/declaration.\n",
                   "$Size_limit_exceeded: a system has at most 32765 clocks, the reference "
                   "clock included.\n"});
}

// The observer of a chain of 300 messages would get 90,000 edges to its
// error location.
TEST(ClientInput, OverlongChartIsRefused)
{
    std::string chart = readExample("logged-requests.xml");
    const std::string anchor = "<lsclocation>3</lsclocation><label kind=\"message\">note</label>"
                               "</message>";
    const std::size_t at = chart.find(anchor);
    ASSERT_NE(at, std::string::npos);
    std::string more;
    for (int i = 4; i < 304; ++i) {
        more += "<message><source ref=\"i2\"/><target ref=\"i3\"/><lsclocation>" +
                std::to_string(i) + "</lsclocation><label kind=\"message\">note</label></message>";
    }
    chart.insert(at + anchor.size(), more);
    const ServerRun run = answered(loadText(chart) + query("sat: Logged") + query("sat: Acked"));
    expectInOrder(run.output, {"error\n$Size_limit_exceeded: Logged.\n", "ok\nF\n"});
}

// Errors without a place, and libxml2's own reason for a document it cannot
// read (or what is wrong with it in the user's terms where that reason
// misleads), reach the client and nothing else.
TEST(ClientInput, DocumentErrorsWithoutAPlace)
{
    const ServerRun run =
        answered("newXMLSystem3\n.\nnewXMLSystem3\nhello world\n.\n" +
                 loadText("<nta><template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
                          "</templat><system>system P;</system></nta>\n"));
    EXPECT_EQ(disjointOccurrences(run.output, "\n0 1 0 2147483647\n"), 3u) << run.output;
    EXPECT_EQ(disjointOccurrences(run.output, "2147483648"), 0u) << run.output;
    EXPECT_EQ(disjointOccurrences(run.output, "lost path"), 0u) << run.output;
    expectInOrder(run.output, {"The document is empty: a model is an XML document whose root "
                               "element is nta.\n",
                               "The document holds no XML element: a model is an XML document "
                               "whose root element is nta.\n",
                               "XML line 1: Opening and ending tag mismatch: template line 1 "
                               "and templat.\n"});
}

// A guard on the difference of two clocks.
const std::string differenceModel =
    R"(<nta><template><name>A</name><declaration>clock x, y;</declaration>
<location id="a0"><name>l0</name></location>
<location id="a1"><name>l1</name></location>
<init ref="a0"/>
<transition><source ref="a0"/><target ref="a1"/><label kind="guard">x - y &lt;= 1</label></transition>
</template><instantiation>P = A();</instantiation><system>system P;</system></nta>
)";

const std::string fastestRefused =
    "error\n$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints.\n";

// A fastest trace cannot be had with clock differences. Asked for before
// the load, the load is refused and leaves no model; asked for after it,
// every command that needs the model checker is refused, the state or query
// that follows it is read, and the model stays: with the option back the
// same commands are answered.
TEST(ClientInput, FastestTraceWithClockDifferencesIsRefusedAndTheSessionGoesOn)
{
    const std::string transitions = "getTransitions\n0\n.\n.\n\n.\n";
    const std::string fromInitial = fromState("0", "", "E<> P.l1");

    const ServerRun atLoad = answered(
        options("trace 3") + loadText(differenceModel) + "getInitialState\n" + query("E<> P.l1") +
        "version\n" + options("trace 0") + loadText(differenceModel) + query("E<> P.l1"));
    const std::string refusedLoad = greeting + "ok\n.\n" + fastestRefused +
                                    "error\nNo system received.\n" +
                                    "error\nNo system received.\nok\n";
    EXPECT_EQ(atLoad.output.substr(0, refusedLoad.size()), refusedLoad) << atLoad.output;
    expectInOrder(atLoad.output, {"KELMIR", "ok\n.\nok\n.\n1\n", satisfied});

    const ServerRun atQuery =
        answered(loadText(differenceModel) + options("trace 3") + query("E<> P.l1") + transitions +
                 fromInitial + "getInitialState\nconcreteGetInitial\n" + options("trace 0") +
                 query("E<> P.l1") + transitions + fromInitial);
    EXPECT_EQ(disjointOccurrences(atQuery.output, fastestRefused), 5u) << atQuery.output;
    const std::string answeredAgain = "ok\n.\n" + satisfied + "ok\n";
    const std::size_t at = atQuery.output.rfind(fastestRefused);
    ASSERT_NE(at, std::string::npos);
    const std::string rest = atQuery.output.substr(at + fastestRefused.size());
    EXPECT_EQ(rest.substr(0, answeredAgain.size()), answeredAgain) << rest;
    EXPECT_EQ(disjointOccurrences(rest, "error\n"), 0u) << rest;
    EXPECT_EQ(disjointOccurrences(rest, "ok\nT\n"), 2u) << rest;
}

// The infimum of a clock that is 0 in the initial state and left only
// above 0 is attained, whatever else the query lists.
TEST(ClientInput, AttainedClockInfimumWhateverElseIsListed)
{
    const std::string strictExit = R"(<nta><declaration>int[0,3] g = 0;
int[0,3] h = 2;</declaration>
<template><name>A</name><declaration>clock x;</declaration>
<location id="a0"><name>l0</name></location>
<location id="a1"><name>l1</name></location>
<init ref="a0"/>
<transition><source ref="a0"/><target ref="a1"/><label kind="guard">x &gt; 0</label></transition>
</template><instantiation>P = A();</instantiation><system>system P;</system></nta>
)";
    const ServerRun run = answered(loadText(strictExit) + query("inf: P.x, h") +
                                   query("inf: h, P.x") + query("inf{P.l0 || P.l1}: P.x, h") +
                                   query("inf: P.x") + query("inf{P.l1}: P.x, h"));
    expectInOrder(run.output,
                  {"M inf{true}:\nP..x >= 0\nh >= 2\n\\\n", "M inf{true}:\nh >= 2\nP..x >= 0\n\\\n",
                   "M inf{P..l0 || P..l1}:\nP..x >= 0\nh >= 2\n\\\n",
                   "M inf{true}:\nP..x >= 0\n\\\n", "M inf{P..l1}:\nP..x > 0\nh >= 2\n\\\n"});
}

} // namespace
