// A query's answer does not depend on the commands sent before it. Two
// marks of earlier commands used to reach later queries through the built
// server:
// - a symbolic delay that met a stopped clock makes a goal found "M" ("N"
//   for A[]); every delay set that mark for good, the simulators' included,
//   so that after one such delay every later goal was "M", statistical
//   answers too. It is read per search now; with reuse, a list kept for the
//   next query keeps the mark of the delays that filled it.
// - with reuse, a plain query went on with the list of a query from the
//   client's state, whose states need not be reachable.

#include "reply_reader.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// P stops y in b while x and z run. z is reset on the way from a to a1, so
// at b's entry x == y, 0 <= z <= x <= 1; the zones of b then hold states no
// run reaches (y == 0, x >= 1, z < 1: y == 0 means b was entered at time 0,
// where z == x, and from there z == x). a1 is found before any delay in b.
const char* const stoppedYModel = R"(<nta><declaration>clock x, y, z;</declaration>
<template><name>P</name>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 1</label></location>
<location id="a1"><name>a1</name><label kind="invariant">x &lt;= 1</label></location>
<location id="b"><name>b</name><label kind="invariant">y' == 0 &amp;&amp; x &lt;= 3</label></location>
<location id="c"><name>c</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="a1"/><label kind="assignment">z = 0</label></transition>
<transition><source ref="a1"/><target ref="b"/></transition>
<transition><source ref="b"/><target ref="c"/><label kind="guard">x &gt;= 2</label></transition>
</template><system>system P;</system></nta>
)";

// A session's commands and the verdicts expected of its queries (0 for a
// command without one).
struct MarkSession {
    std::string input;
    std::vector<std::pair<std::string, char>> replies;

    void ask(const std::string& text, char verdict)
    {
        input += query(text);
        replies.emplace_back("modelCheck", verdict);
    }
    void send(const std::string& command, const std::string& message)
    {
        input += command + "\n" + message;
        replies.emplace_back(command, 0);
    }
    // state: the locations, zone and values sections, each ending in ".".
    void fromState(const std::string& state, const std::string& text, char verdict)
    {
        input += "modelCheckFromState\n" + state + text + "\n.\n";
        replies.emplace_back("modelCheckFromState", verdict);
    }

    // Runs the session and checks every reply with a verdict.
    void check() const
    {
        const ServerRun run = runServer(input + "version\n");
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        reply::ReplyReader reader(run.output);
        ASSERT_TRUE(reader.greeting());
        for (size_t i = 0; i < replies.size(); ++i) {
            const auto& [command, verdict] = replies[i];
            SCOPED_TRACE("reply " + std::to_string(i) + " (" + command + ")");
            const reply::Reply r = reader.read(command);
            ASSERT_TRUE(r.wellFormed);
            EXPECT_EQ(r.status, "ok") << r.message;
            if (verdict != 0) {
                EXPECT_EQ(r.verdict, verdict);
            }
        }
        EXPECT_EQ(reader.read("version").status, "ok");
        EXPECT_TRUE(reader.atEnd());
    }
};

// The queries asked before and after each interlude, with their answers: a
// goal found before any delay with a stopped clock is exact, and the
// statistical queries follow concrete runs.
void askProbeQueries(MarkSession& s)
{
    s.ask("E<> P.a1", 'T');
    s.ask("A[] not P.a1", 'F');
    s.ask("Pr[<=10](<> P.c)", 'T');
    s.ask("Pr[<=10](<> P.c) >= 0.5", 'T');
    s.ask("E[<=10;5](max: x)", 'T');
    s.ask("simulate [<=5;1] {x}", 'T');
}

TEST(StoppedClockMarkSession, AQueryAnswersAlikeBeforeAndAfterWhatMetAStoppedClock)
{
    // What lets time pass with y stopped, in the checker or elsewhere. The
    // searches ask for clock bounds of their own, so that with reuse the
    // queries after them build their list anew.
    const std::vector<std::pair<std::string, void (*)(MarkSession&)>> interludes = {
        {"stopped-clock searches",
         [](MarkSession& s) {
             s.ask("E<> P.c && x >= 2", 'M');
             s.ask("A[] not (P.b && x >= 2)", 'N');
         }},
        {"a stopped-clock search from the client's state",
         [](MarkSession& s) { s.fromState("2 \n.\n.\n.\n", "E<> P.c", 'M'); }},
        {"symbolic simulator steps",
         [](MarkSession& s) {
             s.send("getInitialState", "");
             s.send("getTransitions", "1 \n.\n.\n.\n");
             s.send("getTransitions", "2 \n.\n.\n.\n");
         }},
        {"concrete simulator steps",
         [](MarkSession& s) {
             s.send("concreteGetInitial", "");
             s.send("concreteGetSuccessor", "0\n1 1 4 0 0.5 0.5 0.25\n0\n.\n");
         }},
    };
    for (const std::string option : {"trace 0", "trace 1", "reuse 1"}) {
        for (const auto& [name, interlude] : interludes) {
            SCOPED_TRACE(name + " with " + option);
            MarkSession s;
            s.send("setOptions", option + "\n.\n");
            s.send("newXMLSystem3", std::string(stoppedYModel) + ".\n");
            askProbeQueries(s);
            interlude(s);
            askProbeQueries(s);
            s.check();
        }
    }
}

TEST(StoppedClockMarkSession, AQueryOnAKeptListCountsTheStoppedClocksOfItsStates)
{
    // The goal lies in the zones of b alone, not in any run: "M". The
    // search for c under the same clock bounds finds nothing and leaves the
    // whole state space stored; with reuse, the goal query after it finds
    // its goal among the stored states without a delay of its own, and is
    // still "M", never "T".
    const std::string goal = "P.b && y <= 0 && x >= 1 && z < 1";
    for (const std::string option : {"reuse 0", "reuse 1"}) {
        SCOPED_TRACE(option);
        MarkSession s;
        s.send("setOptions", option + "\n.\n");
        s.send("newXMLSystem3", std::string(stoppedYModel) + ".\n");
        s.ask("E<> " + goal, 'M');
        s.ask("E<> P.c && y <= 0 && x >= 1 && z < 1", 'F');
        s.ask("E<> " + goal, 'M');
        s.ask("A[] not (" + goal + ")", 'N');
        s.check();
    }
}

TEST(StoppedClockMarkSession, APlainQueryDoesNotReuseTheListOfAQueryFromTheClientsState)
{
    // Fischer's protocol, with four processes for speed. From a state with
    // the first two processes critical, mutual exclusion is violated at
    // once; from the initial state it holds.
    const std::string fischer = fischerExample(4);
    ASSERT_FALSE(fischer.empty());
    const std::string mutex =
        "A[] forall (i : pid_t) forall (j : pid_t) Proc(i).critical && Proc(j).critical "
        "imply i == j";
    const std::string both = "E<> Proc(1).critical && Proc(2).critical";
    // Locations (3 is critical), the whole zone, turn 0.
    const std::string bothCritical = "3 3 0 0 \n.\n.\n0 \n.\n";
    for (const std::string option : {"reuse 0", "reuse 1"}) {
        SCOPED_TRACE(option);
        MarkSession s;
        s.send("setOptions", option + "\n.\n");
        s.send("newXMLSystem3", fischer + ".\n");
        s.ask(mutex, 'T');
        s.fromState(bothCritical, mutex, 'F');
        s.ask(mutex, 'T');
        s.fromState(bothCritical, both, 'T');
        s.ask(both, 'F');
        s.check();
    }
}

} // namespace
