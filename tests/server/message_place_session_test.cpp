// Query and model errors a client can act on: each names what it is about as
// the client wrote it (a process as Train(1)) and comes at the place of the
// text it is about, in the form its kind of error has; none of them ends the
// server or answers with the number of an internal operation.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Named, as the test files are compiled several to a unit.
namespace message_place {

// Two processes of a template with a parameter, each with a clock and a
// double; the globals are for sums past the largest double.
const std::string workers = loadText(
    "<nta><declaration>const int N = 2;\ntypedef int[1,N] id_t;\ndouble big = 1e308;"
    "</declaration><template><name>W</name><parameter>const id_t i</parameter>"
    "<declaration>clock x; double v = 1.0;</declaration>"
    "<location id=\"a\"><name>a</name><label kind=\"invariant\">x &lt;= 3</label></location>"
    "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
    "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">x &gt;= i</label>"
    "</transition></template><system>system W;</system></nta>\n");

const std::string lossy = loadExample("lossy-retry.xml");
const std::string jobs = loadExample("dynamic-jobs.xml");

struct ReplyCase {
    const char* name;
    std::string session; // ends with the command whose reply is checked
    std::string reply;   // the last reply, whole
};

class PlacedErrorReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(PlacedErrorReply, NamesAndPlacesWhatIsWrong)
{
    const ServerRun run = runServer(GetParam().session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    const std::string& reply = GetParam().reply;
    ASSERT_GE(run.output.size(), reply.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - reply.size()), reply) << run.output;
}

const std::string misplacedForeach = "A foreach over a dynamic template can only be a whole "
                                     "observed expression of simulate (one series per instance)";
const std::string clockSum = "A sum over a dynamic template adds integers, doubles and conditions "
                             "only, not clock values";

INSTANTIATE_TEST_SUITE_P(
    Queries, PlacedErrorReply,
    testing::Values(
        // Processes were named W[2], as no query can write them.
        ReplyCase{"MemberOfAClockOfAProcess", workers + query("E<> W(2).x.y"),
                  "error\nW(2)..x $is_not_a_structure (1:5-1:13).\n"},
        // A sum over clocks answered "Operation 212 not supported.", one
        // inside an integer read an integer cell.
        ReplyCase{"SumOfClocks", jobs + query("E[<=10; 20](max: sum (j : Job) (j.c))"),
                  "error\n" + clockSum + " (1:18-1:37).\n"},
        ReplyCase{"SumOfClocksInsideASum",
                  jobs + query("E[<=10; 20](max: 1 + sum (j : Job) (j.c + 1))"),
                  "error\n" + clockSum + " (1:22-1:45).\n"},
        // A double body freed memory still in use; a clock body read an
        // integer cell.
        ReplyCase{"ForallOfADouble", jobs + query("Pr[<=10](<> forall (j : Job) (j.id * 1.5))"),
                  "error\n$Boolean_expected (1:31-1:41).\n"},
        ReplyCase{"ExistsOfAClock", jobs + query("E[<=10; 2](max: exists (j : Job) (j.c))"),
                  "error\n$Boolean_expected (1:35-1:38).\n"},
        // MITL atoms answered "Operation 144 not supported." at no place.
        ReplyCase{"MitlAtomThatIsADouble", lossy + query("Pr(<>[0,5] 1.5)"),
                  "error\n$Boolean_expected (1:12-1:15).\n"},
        ReplyCase{"MitlAtomThatIsAClock", lossy + query("Pr(Sender.x U[0,5] Sender.ok)"),
                  "error\n$Boolean_expected (1:4-1:12).\n"},
        // A foreach anywhere else ended the server ("Evaluate called before
        // setVal.") or could not be built.
        ReplyCase{"ForeachObservedByAnExpectation",
                  jobs + query("E[<=5; 2](max: foreach (j : Job) (j.id))"),
                  "error\n" + misplacedForeach + " (1:16-1:40).\n"},
        ReplyCase{"ForeachAsAGoal", jobs + query("Pr[<=5](<> foreach (j : Job) (j.id))"),
                  "error\n" + misplacedForeach + " (1:12-1:36).\n"},
        ReplyCase{"ForeachInsideAnObservedExpression",
                  jobs + query("simulate [<=5; 2] {foreach (j : Job) (j.id) + 1}"),
                  "error\n" + misplacedForeach + " (1:20-1:44).\n"},
        ReplyCase{"ForeachInsideAForeach",
                  jobs + query("simulate [<=5; 2] {foreach (j : Job) (foreach (k : Job) (k.id))}"),
                  "error\n" + misplacedForeach + " (1:39-1:63).\n"},
        ReplyCase{"ForeachAsAMitlAtom", jobs + query("Pr(<>[0,5] foreach (j : Job) (j.id))"),
                  "error\n" + misplacedForeach + " (1:12-1:36).\n"},
        // Too many runs were refused without a place, unlike too few.
        ReplyCase{"SimulationRunCountPastTheCap",
                  lossy + query("simulate [<=10; 1000000001] {tries}"),
                  "error\n$Invalid_run_count (1:17-1:27).\n"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

struct BlockCase {
    const char* name;
    std::string session; // loads a model, then checks one query
    reply::ErrorContext block;
};

class QueryErrorBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(QueryErrorBlock, IsAtThePlaceOfItsText)
{
    const BlockCase& c = GetParam();
    const ServerRun run = runServer(c.session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded) << run.output;
    const reply::Reply last = reader.read("modelCheck");
    ASSERT_TRUE(last.wellFormed) << run.output;
    EXPECT_TRUE(reader.atEnd()) << run.output;
    EXPECT_EQ(last.verdict, 'E') << run.output;
    ASSERT_TRUE(last.errorContext.has_value()) << run.output;
    EXPECT_EQ(last.errorContext->path, c.block.path);
    EXPECT_EQ(last.errorContext->position, c.block.position);
    EXPECT_EQ(last.errorContext->message, c.block.message);
    EXPECT_EQ(last.errorContext->context, c.block.context);
}

// One clock with a rate of 2, which only the statistical queries can follow.
const std::string rateTwo = loadText(
    "<nta><declaration>clock x, y;</declaration><template><name>P</name>"
    "<location id=\"a\"><name>a</name><label kind=\"invariant\">x &lt;= 3 &amp;&amp; "
    "y' ==  2</label></location><location id=\"b\"><name>b</name></location><init ref=\"a\"/>"
    "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">x &gt;= 1</label>"
    "</transition></template><system>system P;</system></nta>\n");

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryErrorBlock,
    testing::Values(
        // The rate's place and text: the block had neither.
        BlockCase{"ClockRateOfASymbolicQuery",
                  rateTwo + query("E<> true"),
                  {"/nta/template[1]/location[1]/label[1]",
                   {1, 18, 1, 19},
                   "Symbolic simulation the clock rate must be 0 or 1.",
                   "2"}},
        // Past the cap, a count was a plain error reply: now it is refused as
        // one below 1 is.
        BlockCase{"EstimateRunCountPastTheCap",
                  lossy + query("Pr[<=10; 2000000000](<> Sender.ok)"),
                  {"", {1, 10, 1, 20}, "$Invalid_run_count", "2000000000"}},
        BlockCase{"ExpectationRunCountPastTheCap",
                  lossy + query("E[<=10; 1000000001](max: tries)"),
                  {"", {1, 9, 1, 19}, "$Invalid_run_count", "1000000001"}},
        // Overflow had no place; a process was W[2] when the value was
        // infinite and W(2) when it was not a number. The message names the
        // expression as written, as its context does: it printed 10.0 as
        // 10.000000.
        BlockCase{
            "InfiniteExpectation",
            lossy + query("E[<=5; 2](max: exp(1000.0))"),
            {"", {1, 16, 1, 27}, "Overflow on observed variable: exp(1000.0)", "exp(1000.0)"}},
        BlockCase{"InfiniteExpectationOfAProcess",
                  workers + query("E[<=5; 2](max: W(2).v * big * 10.0)"),
                  {"",
                   {1, 16, 1, 35},
                   "Overflow on observed variable: W(2).v * big * 10.0",
                   "W(2).v * big * 10.0"}},
        BlockCase{"ExpectationThatIsNotANumber",
                  workers + query("E[<=5; 2](max: W(2).v * big * 10.0 - W(1).v * big * 10.0)"),
                  {"",
                   {1, 16, 1, 57},
                   "Overflow on observed variable: W(2).v * big * 10.0 - W(1).v * big * 10.0",
                   "W(2).v * big * 10.0 - W(1).v * big * 10.0"}},
        BlockCase{"InfiniteSimulatedValue",
                  workers + query("simulate [<=5; 2] {W(1).x, W(2).v * big * 10.0}"),
                  {"",
                   {1, 28, 1, 47},
                   "Overflow on observed variable: W(2).v * big * 10.0",
                   "W(2).v * big * 10.0"}},
        // Errors of folding constants had no place.
        BlockCase{"LogarithmOfZero",
                  lossy + query("E[<=5; 2](max: tries + log(0.0))"),
                  {"", {1, 24, 1, 32}, "Log of non-positive number", "log(0.0)"}},
        BlockCase{"DivisionOfConstants",
                  lossy + query("E[<=5; 2](max: tries + 1.0 / 0.0)"),
                  {"", {1, 24, 1, 33}, "Division by zero", "1.0 / 0.0"}},
        BlockCase{"SquareRootAsAPower",
                  lossy + query("E[<=5; 2](max: pow(-8.0, 0.5))"),
                  {"", {1, 16, 1, 30}, "Sqrt of negative number", "pow(-8.0, 0.5)"}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A sum of doubles over the instances of a dynamic template was answered
// "Operation 212 not supported." as a whole observed expression, and right
// inside one. Until the bound of 2 the jobs 1 and 2 run, whatever the order
// of simultaneous moves.
TEST(DynamicSum, OfDoublesIsTheSameWholeAndInsideAnExpression)
{
    const ServerRun run = runServer(jobs + query("E[<=2; 4](max: sum (j : Job) (j.id * 1.5))") +
                                    query("E[<=2; 4](max: 1.0 + sum (j : Job) (j.id * 1.5))") +
                                    query("E[<=2; 4](max: sum (j : Job) (j.id))"));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::vector<std::string> means = {"E(max) = 4..5\n", "E(max) = 5..5\n", "E(max) = 3\n"};
    std::size_t from = 0;
    for (const std::string& mean : means) {
        const std::size_t at = run.output.find("ok\nT\nM (4 runs) " + mean, from);
        ASSERT_NE(at, std::string::npos) << mean << run.output;
        from = at + 1;
    }
}

} // namespace message_place
