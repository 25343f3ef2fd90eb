// Errors of the model that a command meets while it computes a state or a
// trace, through the built server: each is answered in the command's own
// grammar, the reply is whole (never an error inside it), and the server
// goes on. Before, two rates for one clock ended the server from
// getInitialState, getTransitions and concreteGetInitial, and the trace of a
// leads-to error on a model with broadcast channels or priorities was cut by
// a second error reply before the server ended.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// P and Q both stop the global clock gx in their only locations, which the
// rules of rates count as a conflict; P can loop on A, so that every
// successor meets it too.
const char* const twoProcessesStopOneClock =
    "<nta><declaration>clock gx;</declaration>"
    "<template><name>P</name><location id='a'><name>A</name>"
    "<label kind='invariant'>gx' == 0</label></location><init ref='a'/>"
    "<transition><source ref='a'/><target ref='a'/></transition></template>"
    "<template><name>Q</name><location id='m'><name>M</name>"
    "<label kind='invariant'>gx' == 0</label></location><init ref='m'/></template>"
    "<system>system P, Q;</system></nta>\n";

// One location gives the clock two rates.
const char* const oneLocationTwoRates =
    "<nta><declaration>clock x;</declaration>"
    "<template><name>P</name><location id='a'><name>A</name>"
    "<label kind='invariant'>x' == 0 &amp;&amp; x' == 0</label></location><init ref='a'/>"
    "<transition><source ref='a'/><target ref='a'/></transition></template>"
    "<system>system P;</system></nta>\n";

// The conflict met only after a step: P moves from A to B, where it stops
// gx, which Q stops all along.
const char* const conflictAfterAStep =
    "<nta><declaration>clock gx;</declaration>"
    "<template><name>P</name><location id='a'><name>A</name></location>"
    "<location id='b'><name>B</name><label kind='invariant'>gx' == 0</label></location>"
    "<init ref='a'/><transition><source ref='a'/><target ref='b'/></transition></template>"
    "<template><name>Q</name><location id='m'><name>M</name>"
    "<label kind='invariant'>gx' == 0</label></location><init ref='m'/></template>"
    "<system>system P, Q;</system></nta>\n";

// P stops x where Q lets it run, and neither can move: no successor meets
// the conflict, only the time that passes in the state.
const char* const conflictWithoutEdges =
    "<nta><declaration>clock x;</declaration>"
    "<template><name>P</name><location id='a'><name>A</name>"
    "<label kind='invariant'>x' == 0</label></location><init ref='a'/></template>"
    "<template><name>Q</name><location id='b'><name>B</name>"
    "<label kind='invariant'>x' == 1</label></location><init ref='b'/></template>"
    "<system>system P, Q;</system></nta>\n";

// The symbolic state of all processes in their first location, the whole
// zone and no values, as getTransitions and modelCheckFromState read it.
std::string firstLocations(int processes)
{
    std::string s;
    for (int p = 0; p < processes; ++p) s += "0 ";
    return s + "\n.\n.\n\n.\n";
}

struct Door {
    const char* command;
    std::string input; // what follows the command line
    bool nested;       // the error is the nested one after a first "ok"
};

// Every command that computes a state, on a model whose states give a clock
// two rates: the error reply of the command (a nested error where the
// command answers errors of its step so), never the end of the server.
TEST(ModelErrorSession, TwoRatesForOneClockAreAnsweredByEveryCommand)
{
    struct Model {
        const char* text;
        int processes;
        std::string message;
    };
    const std::vector<Model> models = {
        {twoProcessesStopOneClock, 2, "[Q.M] Conflicting gx'==1"},
        {oneLocationTwoRates, 1, "[P.A] Conflicting x'==1"},
        // getTransitions answered a deadlocked state.
        {conflictWithoutEdges, 2, "[Q.B] Conflicting x'==1"},
    };
    for (const Model& m : models) {
        const std::string state = firstLocations(m.processes);
        // The concrete initial state: locations, values (the reference clock
        // and the clock at 0); a step without edges.
        const std::string concrete = m.processes == 2 ? "2 0 0 2 0 0" : "1 0 2 0 0";
        const std::vector<Door> doors = {
            {"getInitialState", "", false},
            {"getTransitions", state, false},
            {"concreteGetInitial", "", false},
            {"concreteGetSuccessor", "0\n" + concrete + "\n0\n.\n", true},
            {"modelCheck", "E<> true\n.\n", false},
            {"modelCheckFromState", state + "A[] true\n.\n", false},
        };
        for (const Door& door : doors) {
            SCOPED_TRACE(std::string(door.command) + " on " + m.message);
            const ServerRun run =
                runServer(loadText(m.text) + door.command + "\n" + door.input + "version\n");
            ASSERT_FALSE(run.timedOut);
            EXPECT_EQ(run.exitStatus, 0) << run.output;
            reply::ReplyReader reader(run.output);
            ASSERT_TRUE(reader.greeting());
            ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
            const reply::Reply r = reader.read(door.command);
            ASSERT_TRUE(r.wellFormed);
            if (door.nested) {
                EXPECT_EQ(r.status, "ok");
                EXPECT_EQ(r.nested, "error");
                ASSERT_TRUE(r.errorContext);
                EXPECT_EQ(r.errorContext->message, m.message);
            } else {
                EXPECT_EQ(r.status, "error");
                EXPECT_EQ(r.message, m.message);
            }
            EXPECT_EQ(reader.read("version").status, "ok");
            EXPECT_TRUE(reader.atEnd());
        }
    }
}

// A conflict that only a successor meets: the records listed before it are
// dropped with the reply, so that the error reply stands alone; the state
// before the step is still shown.
TEST(ModelErrorSession, AConflictAfterAStepIsTheErrorReplyOfGetTransitions)
{
    const ServerRun run =
        runServer(loadText(conflictAfterAStep) + "getInitialState\ngetTransitions\n" +
                  firstLocations(2) + "version\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const reply::Reply initial = reader.read("getInitialState");
    EXPECT_EQ(initial.nested, "ok");
    ASSERT_TRUE(initial.symbolicState);
    const reply::Reply r = reader.read("getTransitions");
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.message, "[Q.M] Conflicting gx'==1");
    EXPECT_EQ(reader.read("version").status, "ok");
    EXPECT_TRUE(reader.atEnd());
}

// Every kind of symbolic query, with and without a trace, answers the
// conflict with its error reply.
TEST(ModelErrorSession, EverySymbolicQueryKindAnswersTheConflict)
{
    const std::vector<std::string> queries = {
        "E<> P.A",     "A[] true", "E[] true", "A<> not P.A",
        "P.A --> P.A", "sup: gx",  "inf: gx",  "A[] not deadlock",
    };
    for (int trace : {0, 1, 2, 3}) {
        std::string input = "setOptions\ntrace " + std::to_string(trace) + "\n.\n" +
                            loadText(twoProcessesStopOneClock);
        for (const std::string& q : queries) input += query(q);
        const ServerRun run = runServer(input + "version\n");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        for (const std::string& q : queries) {
            SCOPED_TRACE(q + " trace " + std::to_string(trace));
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            EXPECT_EQ(r.status, "error");
            EXPECT_EQ(r.message, "[Q.M] Conflicting gx'==1");
        }
        EXPECT_EQ(reader.read("version").status, "ok");
        EXPECT_TRUE(reader.atEnd());
    }
}

// The runs of a statistical query on the model without P's loop take no
// step and keep gx at 0, so they meet nothing wrong; the replay of the
// witness run writes its states, with the rate of every clock, and meets
// the conflict there. The reply is then the error reply alone, not a reply
// cut after the count of the witness's transitions.
TEST(ModelErrorSession, AWitnessRunThatMeetsTheConflictIsTheErrorReply)
{
    std::string model = twoProcessesStopOneClock;
    const std::string loop = "<transition><source ref='a'/><target ref='a'/></transition>";
    model.erase(model.find(loop), loop.size());
    const std::vector<std::string> queries = {
        "simulate [<=10; 1] {gx}", "E[<=10; 2](max: gx)",     "Pr[<=10](<> P.A)",
        "Pr(<>[0,10] P.A)",        "Pr[<=10](<> P.A) >= 0.5",
    };
    for (int trace : {0, 1}) {
        std::string input =
            "setOptions\ntrace " + std::to_string(trace) + "\n.\n" + loadText(model);
        for (const std::string& q : queries) input += query(q);
        const ServerRun run = runServer(input + "version\n");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        ASSERT_TRUE(reader.read("setOptions").wellFormed);
        ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
        for (const std::string& q : queries) {
            SCOPED_TRACE(q + " trace " + std::to_string(trace));
            const reply::Reply r = reader.read("modelCheck");
            ASSERT_TRUE(r.wellFormed);
            if (trace == 0) {
                EXPECT_EQ(r.status, "ok");
                EXPECT_EQ(r.verdict, 'T');
                EXPECT_FALSE(r.concreteTrace);
            } else {
                EXPECT_EQ(r.status, "error");
                EXPECT_EQ(r.message, "[Q.M] Conflicting gx'==1");
            }
        }
        EXPECT_EQ(reader.read("version").status, "ok");
        EXPECT_TRUE(reader.atEnd());
    }
}

// A leads-to query whose search meets an assignment out of range: B's
// second edge sets v to 11, outside int[0,10]. Its error trace shows how
// the failing state was reached; where the replay of that trace meets the
// same error first (a model that declares a broadcast channel or channel
// priorities, even unused ones, replays every transition of the states on
// the way), the answer is the error alone, without a trace.
std::string outOfRangeModel(const std::string& declarations)
{
    return "<nta><declaration>int[0,10] v = 0;\nclock x;\n" + declarations +
           "</declaration>"
           "<template><name>A</name><location id='a0'><name>l0</name>"
           "<label kind='invariant'>x &lt;= 9</label></location><init ref='a0'/></template>"
           "<template><name>B</name><location id='b0'><name>l0</name></location>"
           "<location id='b1'><name>l1</name></location><init ref='b0'/>"
           "<transition><source ref='b0'/><target ref='b1'/>"
           "<label kind='assignment'>v = 1</label></transition>"
           "<transition><source ref='b0'/><target ref='b1'/>"
           "<label kind='assignment'>v = 11</label></transition>"
           "<transition><source ref='b1'/><target ref='b0'/></transition></template>"
           "<system>system A, B;</system></nta>\n";
}

TEST(ModelErrorSession, ALeadsToErrorIsAWholeReplyWithOrWithoutItsTrace)
{
    struct Case {
        const char* name;
        std::string declarations;
        bool trace; // the error trace can be replayed
    };
    const std::vector<Case> cases = {
        {"no channels", "", true},
        {"an unused broadcast channel", "broadcast chan b0;", false},
        {"unused channel priorities", "chan b0, c0;\nchan priority b0 &lt; c0;", false},
    };
    for (const Case& c : cases) {
        for (int trace : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " trace " + std::to_string(trace));
            const ServerRun run =
                runServer("setOptions\ntrace " + std::to_string(trace) + "\n.\n" +
                          loadText(outOfRangeModel(c.declarations)) + query("B.l1 --> v == 5") +
                          // The same search from the client's copy of the initial state.
                          fromState("0 0 ", "0 ", "B.l1 --> v == 5") + "version\n");
            ASSERT_FALSE(run.timedOut);
            EXPECT_EQ(run.exitStatus, 0) << run.output;
            reply::ReplyReader reader(run.output);
            ASSERT_TRUE(reader.greeting());
            ASSERT_TRUE(reader.read("setOptions").wellFormed);
            ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
            for (const char* command : {"modelCheck", "modelCheckFromState"}) {
                const reply::Reply r = reader.read(command);
                ASSERT_TRUE(r.wellFormed) << command;
                EXPECT_EQ(r.status, "ok") << command;
                EXPECT_EQ(r.verdict, 'E') << command;
                ASSERT_TRUE(r.errorContext) << command;
                EXPECT_EQ(r.errorContext->message,
                          "Assignment of value '11' to variable 'v' is out of range")
                    << command;
                EXPECT_EQ(r.symbolicTrace, c.trace) << command;
                // B to l1 with v = 1 and back: the state whose successor failed.
                if (c.trace) {
                    EXPECT_EQ(r.traceLength, 2) << command;
                }
            }
            EXPECT_EQ(reader.read("version").status, "ok");
            EXPECT_TRUE(reader.atEnd());
        }
    }
}

} // namespace
