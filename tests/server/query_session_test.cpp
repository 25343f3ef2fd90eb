// Query commands through the built server: verdicts, result text, traces,
// checks from a client's state, refused queries and progress lines.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Verdict {
    const char* name;
    const char* model;
    std::string query;
    std::string reply;
};

void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

class QueryVerdict : public ::testing::TestWithParam<Verdict> {};

TEST_P(QueryVerdict, RepliesExactly)
{
    const Verdict& v = GetParam();
    EXPECT_EQ(afterLoad(loadExample(v.model) + query(v.query)), v.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Server, QueryVerdict,
    ::testing::Values(
        Verdict{"FischerMutualExclusion", "fischer.xml",
                "A[] forall (i : pid_t) forall (j : pid_t) Proc(i).critical && "
                "Proc(j).critical imply i == j",
                satisfied},
        Verdict{"FischerFirstEnters", "fischer.xml", "E<> Proc(1).critical", satisfied},
        Verdict{"FischerTwoCritical", "fischer.xml",
                "E<> exists (i : pid_t) exists (j : pid_t) i != j && Proc(i).critical && "
                "Proc(j).critical",
                notSatisfied},
        Verdict{"FischerNoDeadlock", "fischer.xml", "A[] not deadlock", satisfied},
        Verdict{"TrainGateQueueBound", "train-gate.xml", "A[] gate.count <= N", satisfied},
        Verdict{"TrainGateOneCrossesOneHalts", "train-gate.xml",
                "E<> Train(0).crossing && Train(1).halted", satisfied},
        // The result text is one escaped block piece ended by a backslash.
        Verdict{"TrainGateSupremumOfTheQueue", "train-gate.xml", "sup: gate.count",
                "ok\nT\nM sup{true}:\ngate..count <= 4\n\\\n.\n0 -1 0 \n"},
        Verdict{"TrainGateSupremumOfAClock", "train-gate.xml", "sup{Train(0).near}: Train(0).x",
                "ok\nT\nM sup{Train[0]..near}:\nTrain[0]..x <= 20\n\\\n.\n0 -1 0 \n"},
        Verdict{"TwoFormulas", "fischer.xml", "E<> Proc(1).critical\nE<> Proc(2).critical",
                "error\n$Can_only_handle_one_property_at_a_time.\n"},
        // The place in the query follows the message: from the end of the
        // first line to the start of the second.
        Verdict{"SyntaxError", "fischer.xml",
                "E<> turn ==", "error\n$syntax_error: $unexpected '\\n' (1:12-2:1).\n"},
        Verdict{"MisspeltNameWithItsPlace", "fischer.xml", "E<> Proc(1).critcal",
                "error\nProc(1) $has_no_member_named critcal (1:5-1:20).\n"}),
    [](const ::testing::TestParamInfo<Verdict>& info) { return info.param.name; });

// Integers compared with doubles in a query on a model without doubles of
// its own: a quantifier's values, a variable on either side.
TEST(QueryCommands, IntegersAgainstDoublesOnSymbolicStates)
{
    EXPECT_EQ(afterLoad(loadExample("fischer.xml") + query("E<> exists (i : pid_t) i == 1.0") +
                        query("A[] forall (i : pid_t) i <= 10.5") +
                        query("A[] forall (i : pid_t) 10.5 >= i") + query("E<> 1.0 == turn") +
                        query("E<> turn == 1.0") + query("E<> exists (i : pid_t) i == 1.5")),
              satisfied + satisfied + satisfied + satisfied + satisfied + notSatisfied);
}

TEST(QueryCommands, EmptyQueryDocumentIsRefusedAndTheNextQueryChecked)
{
    EXPECT_EQ(afterLoad(loadExample("fischer.xml") + "modelCheck\n.\n" + query("E<> turn ==") +
                        query("E<> Proc(1).critical")),
              "error\n$Can_only_handle_one_property_at_a_time.\n"
              "error\n$syntax_error: $unexpected '\\n' (1:12-2:1).\n" +
                  satisfied);
}

// Replies that follow from the project's decisions rather than from the
// command descriptions alone.
struct DecidedCase {
    const char* name;
    const char* model;
    std::string input; // after the load
    std::string replies;
    const char* dir = KELMIR_EXAMPLES_DIR;
};

void PrintTo(const DecidedCase& c, std::ostream* os) { *os << c.name; }

class DecidedQueryReply : public ::testing::TestWithParam<DecidedCase> {};

TEST_P(DecidedQueryReply, Replies)
{
    const DecidedCase& c = GetParam();
    EXPECT_EQ(afterLoad(loadExample(c.model, c.dir) + c.input), c.replies);
}

INSTANTIATE_TEST_SUITE_P(
    Server, DecidedQueryReply,
    ::testing::Values(
        // A model's refusal of a query is an error reply and the server goes
        // on with its model.
        DecidedCase{"FloatingPointModelRefusesSymbolicQuery", "coffee-machine.xml",
                    query("E<> total() == 2") + "quit\n",
                    "error\n$Symbolic_property_cannot_be_checked_on_models_with_floating_"
                    "point_operations.\n",
                    KELMIR_TEST_MODELS_DIR},
        DecidedCase{"StatisticalQueryNeedsBroadcastChannels", "train-gate.xml",
                    query("Pr[<=10](<> Train(0).crossing)") + query("A[] gate.count <= N"),
                    "error\nAll channels must be broadcast (1:1-1:31).\n" + satisfied},
        DecidedCase{"DeadlockUnderExistsAlways", "train-gate.xml", query("E[] deadlock"),
                    "error\n$Cannot_handle_this_deadlock_predicate (1:1-1:13).\n"},
        // The whole client state is the start: both processes are already
        // critical there.
        DecidedCase{"CheckFromTheClientsWholeState", "fischer.xml",
                    fromState("3 3 0 0 0 0", "2", "E<> Proc(1).critical && Proc(2).critical"),
                    satisfied},
        // The query after a refused state is read, not taken for commands.
        DecidedCase{"StateNotOfThisModel", "fischer.xml",
                    fromState("4 3 0 0 0 0", "2", "E<> Proc(1).critical") + "quit\n",
                    "error\n$State_inconsistent_with_current_system (location 4 of process 0 "
                    "Proc(1), which has 4 locations).\n"}),
    [](const ::testing::TestParamInfo<DecidedCase>& info) { return info.param.name; });

// The coffee machine (a test model: it uses doubles and handshake channels,
// so neither symbolic nor statistical queries run on it) is still served
// after the refused query.
TEST(QueryCommands, ModelStaysAfterARefusedQuery)
{
    const std::string out = afterLoad(loadExample("coffee-machine.xml", KELMIR_TEST_MODELS_DIR) +
                                      query("E<> total() == 2") + "getInitialState\n");
    EXPECT_EQ(out.rfind("error\n", 0), 0u) << out;
    EXPECT_NE(out.find(".\nok\nok\n"), std::string::npos) << out;
}

TEST(QueryCommands, EvaluationErrorOfTheQueryIsAnErrorVerdictWithItsPlace)
{
    // The block shows the part of the query text the error points at.
    const std::string out =
        afterLoad(loadExample("train-gate.xml") + query("E<> Train(0).x / 0 > 1"));
    EXPECT_EQ(out.rfind("ok\nE\n.\n1 5 1 15\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nTrain(0)..x.\n.\n0 -1 0 \n"), std::string::npos) << out;
}

// The supremum filter evaluates the value and the condition on the states
// the search stores; the state one fails on goes back to its pool (a lost
// one fails the exit status of the sanitizer-built server).
TEST(QueryCommands, EvaluationErrorsOfASupremumAreErrorVerdicts)
{
    const std::string failing = "gate.count / (gate.count - 1)";
    const std::string message = "Division by zero.\ngate..count / (gate..count - 1).\n.\n0 -1 0 \n";
    const std::string out = afterLoad(loadExample("train-gate.xml") + query("sup: " + failing) +
                                      query("sup{" + failing + " > 0}: gate.count"));
    EXPECT_EQ(out, "ok\nE\n.\n1 6 1 35\n" + message + "ok\nE\n.\n1 5 1 34\n" + message);
}

TEST(QueryCommands, TraceRunsFromTheInitialStateToTheGoal)
{
    const std::string out = afterLoad(loadExample("fischer.xml") + "setOptions\ntrace 1\n.\n" +
                                      query("E<> Proc(1).critical"));
    const std::string head = "ok\n.\nok\nT\n.\n0\n3 0\n0 0 0 0 0 0 \n.\n";
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    // Idle, trying, waiting, critical: the last state has Proc(1) at 3.
    EXPECT_NE(out.find("1 0 3 ; \n.\n3 0 0 0 0 0 \n.\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 3), "\n.\n");
}

TEST(QueryCommands, TraceOfACheckFromAStateStartsThere)
{
    const std::string out =
        afterLoad(loadExample("fischer.xml") + "setOptions\ntrace 1\n.\n" +
                  fromState("3 2 0 0 0 0", "2", "E<> Proc(1).critical && Proc(2).critical"));
    const std::string head = "ok\n.\nok\nT\n.\n0\n1 0\n3 2 0 0 0 0 \n.\n";
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    EXPECT_NE(out.find("1 1 3 ; \n.\n3 3 0 0 0 0 \n.\n"), std::string::npos) << out;
}

TEST(ProgressLines, SystemInformationSwitchesProgressOnForLaterModelCheckers)
{
    ServerRun r =
        runServer("getSystemInfo\n" + loadExample("fischer.xml") + query("E<> Proc(1).critical"));
    ASSERT_FALSE(r.timedOut);
    const std::string out = r.output.substr(greeting.size());
    std::istringstream info(out);
    std::string ok;
    uint64_t total = 0, physical = 0, swap = 0;
    info >> ok >> total >> physical >> swap;
    ASSERT_EQ(ok, "ok") << out;
    EXPECT_EQ(total, physical + swap);
    if (total == 0) GTEST_SKIP() << "no memory figures on this machine";
    const std::string after = out.substr(out.find("\n0\n.\n") + 5);
    // Each progress line: ten numbers and " .".
    int lines = 0;
    for (std::size_t at = after.find("progress\n"); at != std::string::npos;
         at = after.find("progress\n", at + 1)) {
        std::istringstream line(after.substr(at + 9, after.find('\n', at + 9) - at - 9));
        int numbers = 0;
        std::string word;
        while (line >> word && word != ".") {
            EXPECT_NE(word.find_first_not_of("0123456789"), 0u) << word;
            ++numbers;
        }
        EXPECT_EQ(numbers, 10);
        EXPECT_EQ(word, ".");
        ++lines;
    }
    EXPECT_GE(lines, 2) << after;
    EXPECT_EQ(after.substr(after.size() - satisfied.size()), satisfied);
}

// A query whose answer nobody can read any more (the client closed its end
// of the server's standard output) is stopped at its next progress check,
// and the server ends with status 0. Each of the query's runs would take
// 10^9 steps.
TEST(ProgressLines, AQueryStopsWhenNoOneReadsItsAnswer)
{
    const std::string model =
        "<nta><declaration>clock x;</declaration><template><name>P</name>"
        "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 1</label>"
        "</location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
        "<label kind=\"guard\">x &gt;= 1</label><label kind=\"assignment\">x = 0</label>"
        "</transition></template><system>system P;</system></nta>";
    if (!std::ifstream("/proc/meminfo")) GTEST_SKIP() << "no memory figures: no progress checks";
    const auto start = std::chrono::steady_clock::now();
    const ServerRun r = runServerUntilOutputClosed(
        "getSystemInfo\nnewXMLSystem3\n" + model + "\n.\n" + query("Pr[<=1000000000](<> x > 2)"),
        "progress\n");
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace

namespace {

// A query that fails before it runs carries no result text of the query
// checked before it.
TEST(QueryCommands, ErrorVerdictCarriesNoResultTextOfTheQueryBefore)
{
    const ServerRun run =
        runServer(loadExample("lossy-retry.xml") + query("Pr[<=100](<> Sender.ok)") +
                  query("Pr[<=0](<> Sender.ok)"));
    ASSERT_FALSE(run.timedOut);
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    EXPECT_NE(reader.read("modelCheck").resultText, "");
    const reply::Reply refused = reader.read("modelCheck");
    EXPECT_EQ(refused.verdict, 'E');
    ASSERT_TRUE(refused.errorContext.has_value());
    EXPECT_EQ(refused.errorContext->message, "$Invalid_bound_value");
    EXPECT_EQ(refused.errorContext->context, "0");
    EXPECT_EQ(refused.resultText, "");
}

} // namespace
