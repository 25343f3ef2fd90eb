// Replies a client acts on without a guess: an error block that has a place
// quotes the text at that place as its context, and an error message says
// what is wrong (the operands of a type error, the channel of an edge) in one
// line of the reply, whatever the client sent and however long the detail.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Named, as the test files are compiled several to a unit.
namespace reply_context {

// A sender, two clocks' worth of models that fail only when compiled, and
// two processes whose self-loops differ in their channel alone.
std::string model(const std::string& declaration, const std::string& location,
                  const std::string& transition)
{
    return "<nta><declaration>" + declaration +
           "</declaration><template><name>P</name><location id=\"a\"><name>a</name>" + location +
           "</location><init ref=\"a\"/>" + transition +
           "</template><system>system P;</system></nta>\n";
}

// Where the error block is in the reply to the last command.
enum class Block { Load, Query, Step, Nested };

struct ContextCase {
    const char* name;
    std::string session;               // everything sent, the last command included
    std::vector<std::string> commands; // the commands whose replies are read, in order
    Block block;
    std::vector<uint64_t> position;
    std::string message;
    std::string context;
};

class ErrorBlock : public testing::TestWithParam<ContextCase> {};

TEST_P(ErrorBlock, QuotesTheTextAtItsPlace)
{
    const ContextCase& c = GetParam();
    const ServerRun run = runServer(c.session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    reply::Reply last;
    for (const std::string& command : c.commands) last = reader.read(command);
    ASSERT_TRUE(last.wellFormed) << run.output;
    EXPECT_TRUE(reader.atEnd()) << run.output;

    reply::ErrorContext block;
    switch (c.block) {
    case Block::Load:
        ASSERT_EQ(last.diagnostics.size(), 1u) << run.output;
        EXPECT_EQ(last.diagnostics[0].first, "error");
        EXPECT_FALSE(last.loaded);
        block = last.diagnostics[0].second;
        break;
    case Block::Query:
        EXPECT_EQ(last.verdict, 'E') << run.output;
        ASSERT_TRUE(last.errorContext.has_value()) << run.output;
        block = *last.errorContext;
        break;
    case Block::Step:
        ASSERT_FALSE(last.symbolicRecords.empty()) << run.output;
        ASSERT_EQ(last.symbolicRecords.back().kind, '3') << run.output;
        block = last.symbolicRecords.back().error;
        break;
    case Block::Nested:
        EXPECT_EQ(last.nested, "error") << run.output;
        ASSERT_TRUE(last.errorContext.has_value()) << run.output;
        block = *last.errorContext;
        break;
    }
    EXPECT_EQ(block.position, c.position);
    EXPECT_EQ(block.message, c.message);
    EXPECT_EQ(block.context, c.context);
}

const std::string lossy = loadExample("lossy-retry.xml");

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorBlock,
    testing::Values(
        // A run count below 1 is at the count, and the message is the key.
        ContextCase{"RunCountOfAnEstimate",
                    lossy + query("Pr[<=10; 0](<> Sender.ok)"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 10, 1, 11},
                    "$Invalid_run_count",
                    "0"},
        ContextCase{"RunCountOfAnExpectation",
                    lossy + query("E[<=10;  00](max: tries)"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 10, 1, 12},
                    "$Invalid_run_count",
                    "00"},
        // A time bound below 1 had no place at all.
        ContextCase{"TimeBoundBelowOne",
                    lossy + query("Pr[<=-5](<> Sender.ok)"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 6, 1, 8},
                    "$Invalid_bound_value",
                    "-5"},
        ContextCase{"SecondBoundOfAComparison",
                    lossy + query("Pr[<=10](<> Sender.ok) >= Pr[<=0](<> Sender.failed)"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 32, 1, 33},
                    "$Invalid_bound_value",
                    "0"},
        // A spawn read "SPAWN", the kind of its node.
        ContextCase{"SpawnInASymbolicStep",
                    loadExample("dynamic-jobs.xml") + "getTransitions\n0 \n.\n.\n0 0 \n.\n",
                    {"newXMLSystem3", "getTransitions"},
                    Block::Step,
                    {1, 12, 1, 30},
                    "Spawn is supported only in SMC",
                    "spawn Job(started)"},
        // Errors of compiling a model and of its initial state had an empty
        // context; the text is quoted as written, blanks included.
        ContextCase{"DivisionByZeroInTheInitialInvariant",
                    loadText(model("int d = 0; clock x;",
                                   "<label kind=\"invariant\">x &lt;= 1/ d</label>", "")),
                    {"newXMLSystem3"},
                    Block::Load,
                    {1, 6, 1, 10},
                    "Division by zero",
                    "1/ d"},
        ContextCase{"ClockConstraintOutOfRange",
                    loadText(model("clock x;", "",
                                   "<transition><source ref=\"a\"/><target ref=\"a\"/>"
                                   "<label kind=\"guard\">x&lt;=1073741823</label></transition>")),
                    {"newXMLSystem3"},
                    Block::Load,
                    {1, 1, 1, 14},
                    "$Out_of_range_clock_constraint",
                    "x<=1073741823"},
        ContextCase{"TooManyClocks",
                    loadText(model("clock x[40000];", "", "")),
                    {"newXMLSystem3"},
                    Block::Load,
                    {1, 1, 1, 6},
                    "$Size_limit_exceeded: a system has at most 32765 clocks, the reference "
                    "clock included",
                    "clock"},
        ContextCase{"SyntaxError",
                    loadText(model("int a;\nint b = 1 +;", "", "")),
                    {"newXMLSystem3"},
                    Block::Load,
                    {2, 12, 2, 13},
                    "$syntax_error: $unexpected ';'",
                    ";"},
        // Once the model was loaded, an expression of it that failed was
        // printed by the server: the literal 1.0 read 1.000000.
        ContextCase{"FloatingLiteralOfAModelAsWritten",
                    loadText(model("clock x; double f = 0.0;",
                                   "<label kind=\"invariant\">x &lt;= 5 &amp;&amp; 1.0 / f "
                                   "&gt; 0.0</label>",
                                   "")) +
                        "concreteGetInitial\n",
                    {"newXMLSystem3", "concreteGetInitial"},
                    Block::Nested,
                    {1, 11, 1, 18},
                    "$The_initial_state_with_invalid_invariant",
                    "1.0 / f"},
        // The message named the observed expression as printed, a folded
        // constant in 309 digits cut at the length limit.
        ContextCase{"OverflowNamesTheExpressionAsWritten",
                    lossy + query("E[<=10; 5](max: exp(1000.0))"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 17, 1, 28},
                    "Overflow on observed variable: exp(1000.0)",
                    "exp(1000.0)"},
        ContextCase{"OverflowOfAFoldedConstant",
                    lossy + query("E[<=5; 3](max: 1e308 * 10.0)"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 16, 1, 28},
                    "Overflow on observed variable: 1e308 * 10.0",
                    "1e308 * 10.0"},
        ContextCase{"OverflowOfASimulatedSeries",
                    lossy + query("simulate [<=10; 1] {tries, 2.50e3 * exp(1000.0)}"),
                    {"newXMLSystem3", "modelCheck"},
                    Block::Query,
                    {1, 28, 1, 48},
                    "Overflow on observed variable: 2.50e3 * exp(1000.0)",
                    "2.50e3 * exp(1000.0)"}),
    [](const testing::TestParamInfo<ContextCase>& info) { return std::string(info.param.name); });

struct MessageCase {
    const char* name;
    std::string session; // ends with the command whose error reply is checked
    std::string reply;   // the last reply, whole
};

class ErrorReply : public testing::TestWithParam<MessageCase> {};

TEST_P(ErrorReply, SaysWhatIsWrongOnOneLine)
{
    const ServerRun run = runServer(GetParam().session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    const std::string& reply = GetParam().reply;
    ASSERT_GE(run.output.size(), reply.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - reply.size()), reply) << run.output;
}

const std::string longName(300, 'q');

const std::string prioritised =
    "<nta><declaration>chan a, b; chan priority a &lt; b;</declaration><template><name>P</name>"
    "<location id=\"a\"><name>l0</name></location><init ref=\"a\"/>"
    "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"synchronisation\">a!</label>"
    "</transition><transition><source ref=\"a\"/><target ref=\"a\"/>"
    "<label kind=\"synchronisation\">a?</label></transition><transition><source ref=\"a\"/>"
    "<target ref=\"a\"/><label kind=\"synchronisation\">b!</label></transition><transition>"
    "<source ref=\"a\"/><target ref=\"a\"/><label kind=\"synchronisation\">b?</label>"
    "</transition></template><system>P1 = P(); P2 = P(); system P1, P2;</system></nta>\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorReply,
    testing::Values(
        MessageCase{"TypeErrorNamesItsOperands", lossy + query("sup: tries * (Sender.x > 1)"),
                    "error\n$Type_error: * cannot take an integer and a clock constraint "
                    "(1:6-1:28).\n"},
        MessageCase{"TypeErrorOfATemporalOperator", lossy + query("E<> Sender.x"),
                    "error\n$Type_error: E<> cannot take a clock (1:1-1:13).\n"},
        MessageCase{"SupremumOfADouble", loadText(model("double d;", "", "")) + query("sup: d"),
                    "error\n$Type_error: sup and inf take clocks and integer expressions, not "
                    "a double (1:6-1:7).\n"},
        // The name was missing: "$Unknown_identifier:  ".
        MessageCase{"MemberOfAQuantifierWithoutParentheses",
                    loadExample("dynamic-jobs.xml") + query("E[<=10; 50](max: sum(j : Job) j.c)"),
                    "error\nThe member c is read from the whole sum expression: the body of a "
                    "quantifier over a dynamic template goes in parentheses, as in sum (j : Job) "
                    "(j..c) (1:18-1:34).\n"},
        // Two self-loops looked alike.
        MessageCase{"PriorityRefusalNamesTheChannels",
                    loadText(prioritised) +
                        "concreteGetSuccessor\n0\n2 0 0 1 0\n2 0 0 0 1 1 0\n.\n",
                    "error\nInvalid edge!!! (the transition P1: l0 -> l0 on b! with P2: l0 -> l0 "
                    "on b? has a higher priority and is enabled).\n"},
        // A carriage return inside the line split the reply.
        MessageCase{"CarriageReturnInACommandLine", "ver\rsion\x01\n",
                    "error\nver\\rsion\\x01: Unknown command.\n"},
        // Cut at 255 characters, the place and its parenthesis were lost.
        MessageCase{"LongMessageKeepsItsPlace", lossy + query("E<> " + longName),
                    "error\n$Unknown_identifier: " + std::string(219, 'q') +
                        "...... (1:5-1:305).\n"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

} // namespace reply_context
