// The concrete simulator's commands, run in-process on protocol streams the
// way the command loop runs them: the initial concrete state, successors of
// client states, and the replies to client states and steps that do not fit.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/command_loop.h"
#include "server/concrete_commands.h"
#include "server/model_commands.h"
#include "server/protocol.h"
#include "server/query_commands.h"
#include "server/server_state.h"
#include "server/statistical_reply.h"
#include "server/symbolic_commands.h"
#include "server_process.h"
#include "verifier/checker/model_checker.h"
#include "verifier/checker/property_builder.h"
#include "verifier/traces/concrete_run.h"

namespace {

// The reply of one handler to the input, and what it left unread.
struct HandlerReply {
    std::string out;
    std::string rest;
};

HandlerReply call(void (*handler)(), const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    {
        server::ProtocolStreams streams(in, out);
        EXPECT_EQ(server::runGuarded(handler), server::CommandOutcome::carryOn) << out.str();
    }
    std::ostringstream rest;
    rest << in.rdbuf();
    return {out.str(), rest.str()};
}

void load(const std::string& model)
{
    const HandlerReply r = call(server::newXMLSystem3, model + "\n.\n");
    ASSERT_EQ(r.out.rfind("ok\n", 0), 0u) << r.out;
}

// lossy-retry.xml: one process Sender (sending 0, backoff 1, ok 2, failed 3),
// then tries, delivered and the clock x.
std::string state(int location, int tries, double x)
{
    std::ostringstream os;
    os << "1 " << location << " 4 " << tries << " 0 0 " << x << "\n";
    return os.str();
}

// The select records of the n-th transition record of a successor reply, as
// the client sends them back: "count\np e k values...\n". A record is
// "\nok\n" flag, two bounds, "\nok\n", two bounds, "0", the edge count and
// the select values, ended by "\n.\n ".
std::string recordsOf(const std::string& reply, int n)
{
    size_t at = reply.find("ok\n", reply.find("ok\n") + 3) + 3; // past the state
    for (int i = 0; i < n; ++i) at = reply.find("\n.\n ", at) + 4;
    const size_t firing = reply.find("\nok\n", reply.find("\nok\n", at) + 1);
    if (firing == std::string::npos) return {};
    const size_t end = reply.find("\n.\n ", firing);
    std::istringstream line(reply.substr(firing + 4, end - firing - 4));
    std::string token;
    for (int skip = 0; skip < 4; ++skip) line >> token; // the firing window
    int zero, edges;
    line >> zero >> edges;
    std::vector<std::string> parts;
    std::vector<std::string> current;
    while (line >> token) {
        if (token != ";") {
            current.push_back(token);
            continue;
        }
        std::string text = current[0] + " " + current[1] + " " + std::to_string(current.size() - 2);
        for (size_t v = 2; v < current.size(); ++v) text += " " + current[v];
        parts.push_back(text);
        current.clear();
    }
    std::string out = std::to_string(parts.size()) + "\n";
    for (const std::string& part : parts) out += part + "\n";
    return out;
}

class ConcreteCommands : public ::testing::Test {
protected:
    void SetUp() override { load(readExample("lossy-retry.xml")); }
};

TEST_F(ConcreteCommands, InitialStateText)
{
    const HandlerReply r = call(server::concreteGetInitial, "");
    EXPECT_EQ(r.out, "ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 inf 1 \n.\n");
}

TEST_F(ConcreteCommands, SuccessorsListTheEnabledTransitionsAndOneTakenMovesOn)
{
    // No transition: the state itself, with the branch point's two
    // alternatives as its enabled transitions.
    const HandlerReply none =
        call(server::concreteGetSuccessor, "0\n" + state(0, 0, 0) + "0\n.\nnext\n");
    EXPECT_EQ(none.rest, "next\n");
    ASSERT_EQ(none.out.rfind("ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 inf 1 ok\n", 0), 0u) << none.out;
    EXPECT_EQ(occurrences(none.out, "\n.\n "), 2u) << none.out;
    EXPECT_NE(none.out.find("\nok\n0 0.000000 0 inf 1 \nok\n0.000000 0 inf 1 0 1 "),
              std::string::npos)
        << none.out;
    // No Gantt charts.
    const std::string tail = "\n.\n0 \n.\n";
    ASSERT_GE(none.out.size(), tail.size());
    EXPECT_EQ(none.out.substr(none.out.size() - tail.size()), tail);

    // The first listed transition sent back: Sender leaves "sending".
    const std::string chosen = recordsOf(none.out, 0);
    ASSERT_FALSE(chosen.empty());
    const HandlerReply moved =
        call(server::concreteGetSuccessor, "2.5\n" + state(0, 0, 1.5) + chosen + ".\n");
    ASSERT_EQ(moved.out.rfind("ok\nok\n1 ", 0), 0u) << moved.out;
    EXPECT_EQ(moved.out.rfind("ok\nok\n1 0 ", 0), std::string::npos) << moved.out;
    // tries became 1 and x was reset.
    EXPECT_NE(moved.out.find(" 4 1 0 "), std::string::npos) << moved.out;
    EXPECT_NE(moved.out.find("0 0 0.000000 1 "), std::string::npos) << moved.out;
}

TEST_F(ConcreteCommands, ClientStatesThatDoNotFitAreRefusedAfterTheirMessage)
{
    const struct {
        const char* name;
        std::string message;
        std::string reply;
    } cases[] = {
        // The key first, then which item does not fit.
        {"two process slots", "0\n2 0 0 4 0 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system (2 processes, the system has 1).\n"},
        {"location index out of range", "0\n1 4 4 0 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system (location 4 of process 0 Sender, which "
         "has 4 locations).\n"},
        {"pair count", "0\n1 0 5 0 0 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system (5 values, the state needs 4).\n"},
        {"value out of range", "0\n1 0 4 9 0 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system (value 9 of tries, outside 0 to 3).\n"},
        {"value beyond an int", "0\n1 0 4 0 1e10 0 0\n0\n",
         "error\n$State_inconsistent_with_current_system (value 1e10 of delivered, outside 0 to "
         "1).\n"},
        {"reference clock", "0\n1 0 4 0 0 2 0\n0\n",
         "error\n$State_inconsistent_with_current_system (value 2 of the reference clock, which is "
         "0).\n"},
        {"negative clock", "0\n1 0 4 0 0 0 -1\n0\n",
         "error\n$State_inconsistent_with_current_system (value -1 of clock Sender..x, which is "
         "never negative).\n"},
        // Clock values stay below 2^30; a larger one would come back as a
        // number hundreds of digits long.
        {"clock of 2^30", "0\n1 0 4 0 0 0 1073741824\n0\n",
         "error\n$State_inconsistent_with_current_system (value 1073741824 of clock Sender..x, "
         "which stays below 1073741824).\n"},
        {"clock of 1e300", "0\n1 0 4 0 0 0 1e300\n0\n",
         "error\n$State_inconsistent_with_current_system (value 1e300 of clock Sender..x, which "
         "stays below 1073741824).\n"},
        {"not a number", "0\n1 0 4 0 zero 0 0\n0\n", "error\nBad integer value.\n"},
        {"integer overflow", "0\n99999999999 0 4 0 0 0 0\n0\n", "error\nBad integer value.\n"},
        {"process number", "0\n" + state(0, 0, 0) + "1\n1 0 0\n",
         "error\nInvalid process number.\n"},
        {"no such edge", "0\n" + state(0, 0, 0) + "1\n0 7 0\n",
         "error\nInvalid edge!!! (no edge of process 0 Sender has exactly the binding records 0 7 "
         ";).\n"},
        {"message ends early", "0\n1 0 4 0 0 0 0\n",
         "error\nProtocol violation when receiving state.\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const HandlerReply r = call(server::concreteGetSuccessor, k.message + ".\nnext\n");
        EXPECT_EQ(r.out, k.reply);
        EXPECT_EQ(r.rest, "next\n");
    }
    // End of input inside the message: an error reply, not a wait.
    const HandlerReply cut = call(server::concreteGetSuccessor, "0\n1 0 4");
    EXPECT_EQ(cut.out, "error\nProtocol violation when receiving state.\n");
    // Just below 2^30 a clock is still a clock.
    const HandlerReply last =
        call(server::concreteGetSuccessor, "0\n1 0 4 0 0 0 1073741823.5\n0\n.\n");
    EXPECT_EQ(last.out.rfind("ok\nok\n1 0 4 0 0 0 0 0 0 1073741823.500000 1 inf 1 ok\n", 0), 0u)
        << last.out;
}

TEST_F(ConcreteCommands, FailedGuardShowsTheGuardText)
{
    // backoff -> sending needs tries < MAX_TRIES. The error-context block
    // (path, position, message, context) is followed by an empty line and a
    // line ".".
    const HandlerReply r =
        call(server::concreteGetSuccessor, "0\n" + state(1, 3, 0) + "1\n0 3 0\n.\n");
    ASSERT_EQ(r.out.rfind("ok\nerror\n/nta/template[1]/transition[4]/label[1].\n", 0), 0u) << r.out;
    const std::string tail =
        "\n$State_does_not_satisfy_guards_of_transition.\ntries < MAX_TRIES.\n\n.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(occurrences(r.out, "\n"), 8u) << r.out;
}

// An edge enabled in the new state whose update fails (tries++ beyond its
// range): the step holds, so the new state is written, and the listing's
// nested error at the update follows it in place of the records; the next
// command is read as one.
TEST_F(ConcreteCommands, AnEdgeFailingWhileListedFollowsTheNewState)
{
    const HandlerReply r =
        call(server::concreteGetSuccessor, "0\n" + state(0, 3, 0) + "0\n.\nnext\n");
    EXPECT_EQ(r.out,
              "ok\nok\n1 0 4 3 0 0 0 0 0 0.000000 1 inf 1 error\n"
              "/nta/template[1]/transition[1]/label[1].\n1 1 1 8\n"
              "Assignment of value '4' to variable 'tries' is out of range.\ntries++.\n\n.\n");
    EXPECT_EQ(r.rest, "next\n");
}

// The client form of a state the server wrote: the first value of each
// pair, and no delay bound.
std::string clientState(const std::string& text)
{
    std::istringstream in(text);
    size_t slots = 0, pairs = 0;
    std::string token, flag, out;
    in >> slots;
    out = std::to_string(slots);
    for (size_t i = 0; i < slots && in >> token; ++i) out += " " + token;
    in >> pairs;
    out += " " + std::to_string(pairs);
    for (size_t i = 0; i < pairs && in >> token >> flag; ++i) out += " " + token;
    return out + "\n";
}

// The state text of a successor reply: what follows "ok\nok\n" up to the
// "ok" that opens the records.
std::string stateOf(const std::string& reply)
{
    const size_t start = reply.find("ok\nok\n");
    if (start != 0) return {};
    return reply.substr(6, reply.find(" ok\n", 6) - 6);
}

// A transition the state does not offer is refused before the first "ok"
// and changes nothing; one the listing offered is taken.
TEST(ConcreteCommandsErrors, OnlyATransitionTheStateOffersIsTaken)
{
    // lossy-retry.xml: Sender in sending; edge 4 leaves backoff.
    load(readExample("lossy-retry.xml"));
    HandlerReply r =
        call(server::concreteGetSuccessor, "0\n" + state(0, 3, 0) + "1\n0 4 0\n.\nnext\n");
    EXPECT_EQ(r.out, "error\nInvalid edge!!! (the edge Sender: backoff -> failed does not leave "
                     "the current location sending of process 0 Sender).\n");
    EXPECT_EQ(r.rest, "next\n");

    // fischer.xml: Proc(1) waiting; edge 4 leaves critical.
    load(readExample("fischer.xml"));
    r = call(server::concreteGetSuccessor, "0\n6 2 0 0 0 0 0 8 1 0 0 0 0 0 0 0\n1\n0 4 0\n.\n");
    EXPECT_EQ(r.out.rfind("error\nInvalid edge!!! (the edge Proc(1): critical -> ", 0), 0u)
        << r.out;

    // train-gate.xml: a train approaches only together with the controller.
    load(readExample("train-gate.xml"));
    const std::string initial = call(server::concreteGetInitial, "").out;
    ASSERT_EQ(initial.rfind("ok\nok\n", 0), 0u) << initial;
    const std::string start = clientState(initial.substr(6, initial.find("\n.\n") - 6));
    r = call(server::concreteGetSuccessor, "0\n" + start + "1\n0 0 0\n.\n");
    EXPECT_EQ(r.out, "error\nInvalid edge!!! (0 edges receive on the binary channel approach[0], "
                     "which takes one).\n");
    const HandlerReply listed = call(server::concreteGetSuccessor, "0\n" + start + "0\n.\n");
    const std::string handshake = recordsOf(listed.out, 0);
    ASSERT_EQ(handshake.rfind("2\n0 0 0\n", 0), 0u) << listed.out;
    r = call(server::concreteGetSuccessor, "0\n" + start + handshake + ".\n");
    EXPECT_EQ(r.out.rfind("ok\nok\n", 0), 0u) << r.out;
    EXPECT_NE(stateOf(r.out), stateOf(listed.out)) << r.out;
}

// examples/dynamic-jobs.xml through the concrete simulator: a spawn in the
// step runs on the concrete state, the new instance gets a slot and its
// cells (clock c, parameter id) after the static clocks, its edge is listed
// and taken, and its exit frees the slot. The listing spawns on a copy, so
// the system compiles one instance more than runs; a state written before
// that, with fewer slots, is still read.
TEST(ConcreteCommandsErrors, DynamicInstancesAreSpawnedAndEndedByConcreteSteps)
{
    load(readExample("dynamic-jobs.xml"));
    EXPECT_EQ(call(server::concreteGetInitial, "").out,
              "ok\nok\n1 0 4 0 0 0 0 0 0 0.000000 1 1.000000 0 \n.\n");
    // Dispatcher idle with t = 1 takes its edge: started++, spawn Job(1).
    HandlerReply r = call(server::concreteGetSuccessor, "1\n1 0 4 0 0 0 1\n1\n0 0 0\n.\n");
    EXPECT_EQ(stateOf(r.out), "3 0 0 -1 8 1 0 0 0 0 0 0.000000 1 0.000000 1 1 0 0.000000 1 0 0 "
                              "1.000000 0")
        << r.out;
    // The job's exit is listed: its guard c >= WORK holds after 2.
    EXPECT_NE(r.out.find("\nok\n0 2.000000 0 inf 1 \nok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 1 1 0 ; \n.\n "), std::string::npos) << r.out;

    // Two time units later (t kept at 1 by hand): the job ends.
    r = call(server::concreteGetSuccessor, "2\n3 0 0 -1 8 1 0 0 1 2 1 0 0\n1\n1 0 0\n.\n");
    EXPECT_EQ(stateOf(r.out).rfind("3 0 -1 -1 8 1 0 1 0 ", 0), 0u) << r.out;
    // Too early: the guard's error.
    r = call(server::concreteGetSuccessor, "0\n3 0 0 -1 8 1 0 0 1 1 1 0 0\n1\n1 0 0\n.\n");
    EXPECT_EQ(r.out.rfind("ok\nerror\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("c >= WORK.\n\n.\n"), std::string::npos) << r.out;
    // A slot that runs no instance cannot move.
    r = call(server::concreteGetSuccessor, "0\n3 0 0 -1 8 1 0 0 1 1 1 0 0\n1\n2 0 0\n.\n");
    EXPECT_EQ(r.out, "error\nInvalid process number.\n");
    // The state of before the first spawn, one slot only.
    r = call(server::concreteGetSuccessor, "0\n1 0 4 0 0 0 1\n0\n.\n");
    EXPECT_EQ(r.out.rfind("ok\nok\n3 0 -1 -1 ", 0), 0u) << r.out;
}

// A witness whose replay fails (here a log that lets the dispatcher's clock
// run past its invariant t <= 1) is the error reply, with nothing of the
// trace part written before it, and the session goes on.
TEST(ConcreteCommandsErrors, AWitnessThatCannotBeReplayedIsAnErrorReply)
{
    load(readExample("dynamic-jobs.xml"));
    call(server::concreteGetInitial, "");
    System& system = *server::currentModelChecker->getSystem();
    const std::unique_ptr<ConcreteState> start(system.getInitialConcreteState());
    auto run = std::make_unique<ConcreteRun>(*start);
    run->appendDelay(5);
    base::ref<PropertyBuilder> builder = server::currentModelChecker->createPropertyBuilder();
    builder->parse("Pr[<=10](<> finished >= 6)");
    ASSERT_EQ(builder->getProperties().size(), 1u);
    static base::ref<server::Job> job;
    job = base::ref<server::Job>(new server::Job(builder->getProperties().at(0)));
    job->setConcreteTrace(run.release());
    EXPECT_EQ(call([] { server::protocolOutput() << server::concreteTracePart(*job); }, "").out,
              "error\n$Cannot_generate_trace.\n");
    job = base::ref<server::Job>();
    EXPECT_EQ(call(server::concreteGetInitial, "").out.rfind("ok\nok\n", 0), 0u);
}

// examples/broadcast-urgent.xml: Coordinator (ready 0, running 1), three
// Workers (idle 0, working 1, result 2) and the Collector (listening 0,
// counting 1, committed); reports, then the clocks t and the three x.
// Every refused transition says why the state does not offer it.
TEST(ConcreteCommandsErrors, ARefusedTransitionSaysWhy)
{
    load(readExample("broadcast-urgent.xml"));
    const struct {
        const char* name;
        const char* locations;
        const char* transition;
        const char* why;
    } cases[] = {
        {"a broadcast without one of its receivers", "0 0 0 0 0", "2 0 0 0 1 0 0",
         "the broadcast on start leaves out the edge Worker(2): idle -> working on start?, which can "
         "receive it"},
        {"a committed location no edge leaves", "0 0 0 0 1", "4 0 0 0 1 0 0 2 0 0 3 0 0",
         "a process is in a committed location, and no edge of the transition leaves one"},
        {"two senders", "0 2 2 0 0", "3 1 2 0 2 2 0 4 0 0",
         "2 edges send on report, a synchronisation has one"},
        {"two channels", "0 0 0 0 0", "2 1 0 0 4 0 0",
         "the edges synchronise on different channels, start and report"},
        {"an internal edge with a partner", "0 1 0 0 0", "2 1 1 0 4 0 0",
         "the edge Worker(1): working -> result does not synchronise and is taken alone"},
        {"records of another edge", "0 0 0 0 0", "1 0 5 0",
         "no edge of process 0 Coordinator has exactly the binding records 0 5 ;"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const HandlerReply r =
            call(server::concreteGetSuccessor,
                 std::string("0\n5 ") + k.locations + " 6 0 0 1 1 0 0\n" + k.transition + "\n.\n");
        EXPECT_EQ(r.out, std::string("error\nInvalid edge!!! (") + k.why + ").\n");
    }
}

// A window holds only delays after which the step holds: here the guard
// t >= 1 holds from 1 on for ever, but the invariant t <= 1 of the state
// permits no delay beyond 1, so both windows of the one transition end
// there, with or without dynamic templates in the model.
TEST(ConcreteCommandsErrors, FiringWindowsEndAtTheStatesDelayBound)
{
    const std::string automaton =
        "<template><name>D</name><declaration>clock t;</declaration><location id=\"a\"><name>a"
        "</name><label kind=\"invariant\">t &lt;= 1</label></location><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">t &gt;= 1"
        "</label><label kind=\"assignment\">t = 0</label></transition></template>";
    const std::string job = "<template><name>Job</name><parameter>int id</parameter><location "
                            "id=\"w\"><name>w</name></location><init ref=\"w\"/></template>";
    const struct {
        const char* name;
        std::string model;
    } models[] = {
        {"static",
         "<nta><declaration></declaration>" + automaton + "<system>system D;</system></nta>"},
        {"dynamic", "<nta><declaration>dynamic Job(int id);</declaration>" + automaton + job +
                        "<system>system D;</system></nta>"},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.name);
        load(m.model);
        for (const char* t : {"0", "0.25", "1"}) {
            SCOPED_TRACE(t);
            const HandlerReply r =
                call(server::concreteGetSuccessor, std::string("0\n1 0 2 0 ") + t + "\n0\n.\n");
            const std::string rest = std::to_string(1 - std::stod(t)).substr(0, 8);
            EXPECT_NE(r.out.find(" " + rest + " 0 ok\n\nok\n0 " + rest + " 0 inf 1 \nok\n" + rest +
                                 " 0 " + rest + " 0 0 1 0 0 ; \n.\n"),
                      std::string::npos)
                << r.out;
        }
    }
}

// An expression that fails while the model runs is quoted in the error's
// context, as the model writes it: in an update, in the body of a function
// an update calls, an array index; in the step's nested error, in the
// record "3" of getTransitions and in the "E" verdict of a query.
TEST(ConcreteCommandsErrors, AFailingExpressionIsQuotedInTheContext)
{
    const std::string edge = "<transition><source ref=\"a\"/><target ref=\"b\"/><label "
                             "kind=\"assignment\">";
    load("<nta><declaration>int n = 0; int d = 0; int arr[2]; int f(int k) { return k % d; }"
         "</declaration><template><name>P</name><location id=\"a\"><name>a</name></location>"
         "<location id=\"b\"><name>b</name></location><init ref=\"a\"/>" +
         edge + "n = 1 / d</label></transition>" + edge + "n = f(3)</label></transition>" + edge +
         "arr[n+5] = 1</label></transition></template><system>system P;</system></nta>");
    const struct {
        const char* transition;
        std::string block;
    } cases[] = {
        {"1 0 0 0", "/nta/template[1]/transition[1]/label[1].\n1 5 1 10\nDivision by zero.\n"
                    "1 / d.\n"},
        {"1 0 1 0", "/nta/declaration.\n1 57 1 62\nDivision by zero.\nk % d.\n"},
        {"1 0 2 0", "/nta/template[1]/transition[3]/label[1].\n1 1 1 9\nIndex value 5 is out of "
                    "range.. Array range = 0....1.\narr[n+5].\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.transition);
        EXPECT_EQ(call(server::concreteGetSuccessor,
                       std::string("0\n1 0 5 0 0 0 0 0\n") + k.transition + "\n.\n")
                      .out,
                  "ok\nerror\n" + k.block + "\n.\n");
    }
    EXPECT_EQ(call(server::getTransitions, "0 \n.\n.\n0 0 0 0 \n.\n").out,
              "ok\n3\n" + cases[0].block + "\n.\n");
    // A query's exploration meets the first edge's update: the "E" verdict
    // quotes it from the model, and a failing part of the query itself is
    // still quoted from the query.
    EXPECT_EQ(call(server::modelCheck, "E<> P.b\n.\n").out,
              "ok\nE\n" + cases[0].block + ".\n0 -1 0 \n");
    EXPECT_EQ(call(server::modelCheck, "E<> n / d > 0\n.\n").out,
              "ok\nE\n.\n1 5 1 10\nDivision by zero.\nn / d.\n.\n0 -1 0 \n");
}

TEST(ConcreteCommandsErrors, EvaluationErrorAfterTheFirstOkIsANestedError)
{
    load("<nta><declaration>int a;</declaration><template><name>P</name>"
         "<location id=\"l\"><name>A</name></location><init ref=\"l\"/>"
         "<transition><source ref=\"l\"/><target ref=\"l\"/>"
         "<label kind=\"assignment\">a = 1 / a</label></transition></template>"
         "<system>system P;</system></nta>");
    const HandlerReply r = call(server::concreteGetSuccessor, "0\n1 0 2 0 0\n1\n0 0 0\n.\nnext\n");
    ASSERT_EQ(r.out.rfind("ok\nerror\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n.\n");
    EXPECT_EQ(r.rest, "next\n");
}

} // namespace
