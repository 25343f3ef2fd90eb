// A model with a dynamic template through the built server: statistical
// queries, simulations and the concrete simulator run it; a symbolic query
// and a symbolic step that spawns are error replies, after which the
// session goes on; witness runs whose instances exit and are spawned again
// are replayed into the run's own states.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reply_reader.h"
#include "server_process.h"

namespace {

TEST(DynamicSession, StatisticalQueriesRunAndSymbolicStepsAreRefused)
{
    const std::string session =
        "newXMLSystem3\n" + readExample("dynamic-jobs.xml") +
        "\n.\nsetOptions\nstatistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01\n.\n"
        // Dispatcher idle, started = finished = 0, no zone constraint.
        "getTransitions\n0 \n.\n.\n0 0 \n.\n"
        "modelCheck\nE<> finished == 1\n.\n"
        // The concrete simulator lists the spawning transition: the spawn
        // runs on a copy of the concrete state, which brings a slot for an
        // instance into the state text.
        "concreteGetInitial\n"
        "concreteGetSuccessor\n0\n1 0 4 0 0 0 0\n0\n.\n"
        "modelCheck\nPr[<=10](<> finished >= 6)\n.\n"
        "modelCheck\nsimulate [<=6; 1] { numOf(Job), foreach (j : Job) (j.id) }\n.\n"
        "version\n";
    const ServerRun run = runServer(session);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("Spawn is supported only in SMC"), std::string::npos) << out;
    EXPECT_NE(out.find("Dynamic templates are only supported for SMC queries"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ok\nok\n2 0 -1 6 0 0 0 0 0 0 0.000000 1 0.000000 1 0 0 1.000000 0 ok\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Can not get concrete or process state for SMC"), std::string::npos) << out;
    EXPECT_NE(out.find("ok\nT\n"), std::string::npos) << out;
    EXPECT_NE(out.find("KELMIR version"), std::string::npos) << out;
}

// A simulation over the instances of a dynamic template: every job of
// every run is a series of its own that has points in its run only. The
// reply holds a line for each run in which a series has points, and none
// for the others, so its size follows the points drawn, not series times
// runs (20 runs of 65 jobs once wrote 26,000 empty lines, about 550 KB).
TEST(DynamicSession, SimulationOverInstancesWritesOnlyRunsWithPoints)
{
    const std::string session = "newXMLSystem3\n" + readExample("dynamic-jobs.xml") + "\n.\n" +
                                query("simulate [<=65; 20] { foreach (j : Job) (j.id) }") +
                                "version\n";
    const ServerRun run = runServer(session);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_LT(run.output.size(), 80000u);

    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const reply::Reply r = reader.read("modelCheck");
    ASSERT_TRUE(r.wellFormed);
    ASSERT_EQ(r.status, "ok") << r.message;
    ASSERT_FALSE(r.plot.empty());
    EXPECT_EQ(r.plot[0].text, "'Simulations (20)' 'time' 'value'");
    size_t lines = 0;
    for (size_t k = 1; k < r.plot.size(); ++k) {
        const reply::PlotLine& line = r.plot[k];
        ASSERT_EQ(line.kind, 'D') << line.text;
        ++lines;
        // Each job lives in one run: its one line carries the name, and
        // the job's id as its value, from 1 to 65.
        std::istringstream fields(line.text);
        std::string name, style, colour;
        size_t count = 0;
        fields >> name >> style >> colour >> count;
        EXPECT_EQ(name, "'j.id'") << line.text;
        ASSERT_GE(count, 1u) << line.text;
        double x = 0, y = 0;
        fields >> x >> y;
        EXPECT_GE(y, 1) << line.text;
        EXPECT_LE(y, 65) << line.text;
    }
    // A job is spawned every time unit up to the bound.
    EXPECT_GE(lines, 20u * 64);
    EXPECT_LE(lines, 20u * 66);
    EXPECT_TRUE(reader.read("version").wellFormed);
    EXPECT_TRUE(reader.atEnd());
}

// A spawner starts a task every time unit; a task ends itself one time unit
// later, so at most two run at once and later spawns reuse ended instances.
const char* const taskModel = R"(<nta>
  <declaration>dynamic Task(int id);
int[0,20] spawned = 0;
int[0,20] done = 0;
</declaration>
  <template>
    <name>Task</name>
    <parameter>int id</parameter>
    <declaration>clock c;</declaration>
    <location id="t0"><name>busy</name><label kind="invariant">c &lt;= 1</label></location>
    <init ref="t0"/>
    <transition>
      <source ref="t0"/><target ref="t0"/>
      <label kind="guard">c &gt;= 1</label>
      <label kind="assignment">done++, exit()</label>
    </transition>
  </template>
  <template>
    <name>Spawner</name>
    <declaration>clock t;</declaration>
    <location id="s0"><name>idle</name><label kind="invariant">t &lt;= 1</label></location>
    <init ref="s0"/>
    <transition>
      <source ref="s0"/><target ref="s0"/>
      <label kind="guard">t &gt;= 1 &amp;&amp; spawned &lt; 20</label>
      <label kind="assignment">spawned++, spawn Task(spawned), t = 0</label>
    </transition>
  </template>
  <system>system Spawner;</system>
</nta>)";

// Every query starts its runs with no instance running, however many the
// queries before compiled: the witness of each is replayed from that start
// into the run's states (the same slots throughout, tasks ending and being
// spawned again into ended slots), and a property over the running
// instances sees only those the run spawned.
TEST(DynamicSession, WitnessRunsPassInstanceExitsAndLaterQueriesStartWithNoInstance)
{
    const std::vector<std::string> witnessed = {
        "E[<=6; 20](max: done)",
        // Now that the query before compiled the instances.
        "Pr[<=6](<> done >= 4)",
        "simulate [<=6; 1] { done }",
    };
    std::string session = "newXMLSystem3\n" + std::string(taskModel) +
                          "\n.\nsetOptions\nstatistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 "
                          "4096 0.01\ntrace 1\n.\n";
    for (const std::string& q : witnessed) session += query(q);
    // Within one time unit at most one task runs; within two one is spawned.
    session += query("Pr[<=1](<> numOf(Task) >= 2) >= Pr[<=2](<> spawned >= 1)") + "version\n";
    const ServerRun run = runServer(session);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    ASSERT_TRUE(reader.read("setOptions").wellFormed);
    for (const std::string& q : witnessed) {
        SCOPED_TRACE(q);
        const reply::Reply r = reader.read("modelCheck");
        ASSERT_TRUE(r.wellFormed);
        ASSERT_EQ(r.status, "ok") << r.message;
        ASSERT_TRUE(r.concreteTrace);
        const std::vector<reply::ConcreteState>& states = r.concreteTraceStates;
        ASSERT_GE(states.size(), 2u);
        bool exited = false, spawnedAgain = false;
        std::vector<bool> ended(states[0].locations.size(), false);
        for (size_t k = 1; k < states.size(); ++k) {
            const std::vector<int64_t>& before = states[k - 1].locations;
            const std::vector<int64_t>& after = states[k].locations;
            // The replay reuses the run's instances: it compiles none.
            ASSERT_EQ(after.size(), before.size()) << "state " << k;
            for (size_t p = 1; p < after.size(); ++p) {
                if (before[p] >= 0 && after[p] == -1) exited = ended[p] = true;
                if (before[p] == -1 && after[p] >= 0 && ended[p]) spawnedAgain = true;
            }
        }
        EXPECT_TRUE(exited);
        EXPECT_TRUE(spawnedAgain);
        // spawned, done, the reference clock, Spawner.t, then the slots.
        ASSERT_GE(states.back().pairs.size(), 2u);
        if (q.rfind("Pr", 0) == 0) {
            EXPECT_GE(std::stoi(states.back().pairs[1].value), 4);
        }
    }
    const reply::Reply comparison = reader.read("modelCheck");
    EXPECT_EQ(comparison.verdict, 'F') << comparison.resultText;
    EXPECT_TRUE(reader.read("version").wellFormed);
    EXPECT_TRUE(reader.atEnd());
}

// A dispatcher that spawns Job(1), Job(2), Job(3) two time units apart and
// then stops time; each job may leave once its clock reaches 1 and its
// guard holds. Job(1) exits before Job(2) is spawned, so Job(2) runs in the
// instance compiled for Job(1), and Job(3) in one of its own.
std::string timeLockModel(const std::string& jobInvariant, const std::string& jobGuard)
{
    return "<nta><declaration>dynamic Job(int id);\nint[0,10] started = 0;</declaration>"
           "<template><name>Job</name><parameter>int id</parameter>"
           "<declaration>clock c;</declaration>"
           "<location id='w'><name>working</name><label kind='invariant'>" +
           jobInvariant +
           "</label></location><location id='g'><name>gone</name></location><init ref='w'/>"
           "<transition><source ref='w'/><target ref='g'/><label kind='guard'>" +
           jobGuard +
           "</label><label kind='assignment'>exit()</label></transition></template>"
           "<template><name>D</name><declaration>clock t;</declaration>"
           "<location id='i'><name>idle</name><label kind='invariant'>t &lt;= 2</label></location>"
           "<location id='l'><name>lock</name><label kind='invariant'>t &lt;= 0</label></location>"
           "<init ref='i'/>"
           "<transition><source ref='i'/><target ref='i'/>"
           "<label kind='guard'>t &gt;= 2 &amp;&amp; started &lt; 3</label>"
           "<label kind='assignment'>started++, spawn Job(started), t = 0</label></transition>"
           "<transition><source ref='i'/><target ref='l'/>"
           "<label kind='guard'>t &gt;= 2 &amp;&amp; started == 3</label>"
           "<label kind='assignment'>t = 0</label></transition>"
           "</template><system>system D;</system></nta>\n";
}

struct TimeLockCase {
    const char* name;
    std::string model;
    std::string report; // the "M " text
};

class TimeLockReport : public testing::TestWithParam<TimeLockCase> {};

// The report names each instance by its own spawn, as the listing names a
// process of a template with free parameters, and shows the clocks of the
// running instances only: the instance compiled first was shown under the
// name of its first spawn, and the clock of an instance that had exited
// was shown as if it ran.
TEST_P(TimeLockReport, NamesRunningInstancesBySpawn)
{
    const ServerRun run =
        runServer(loadText(GetParam().model) + query("E[<=10; 20](max: started)"));
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    reply::ReplyReader reader(run.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const reply::Reply r = reader.read("modelCheck");
    ASSERT_TRUE(r.wellFormed) << run.output;
    EXPECT_EQ(r.verdict, 'E');
    EXPECT_EQ(r.resultText, GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    DynamicSession, TimeLockReport,
    testing::Values(
        // Job(2) stays to c = 5, Job(3) leaves at c = 1: at time 8 the
        // dispatcher's lock stops time with Job(2) alone running.
        TimeLockCase{"WholeState",
                     timeLockModel("c &lt;= (id == 2 ? 5 : 1)", "c &gt;= (id == 2 ? 5 : 1)"),
                     "State\n( D.lock Job(2).working )\n[ D.t=0 #time=8 Job(2).c=4 ]\n"
                     "started=3 \nis time-locked.\n"},
        // Job(2) can never leave before its invariant ends.
        TimeLockCase{"OneInstance", timeLockModel("c &lt;= 1", "c &gt;= 1 &amp;&amp; id == 1"),
                     "Location Job(2).working\n[ D.t=0 #time=4 Job(2).c=0 ]\nstarted=2 \n"
                     "is time-locked.\n"}),
    [](const testing::TestParamInfo<TimeLockCase>& info) { return std::string(info.param.name); });

// The changes made between writing a concrete state and sending it back:
// the commands, and how many replies they get.
struct Change {
    std::string text;
    std::vector<std::string> commands;
};

// The concrete state written after the dispatcher's first spawn, sent back
// after the change (a step of zero delay that takes nothing), and the one
// written then, sent back in turn.
struct SentBack {
    reply::Reply before, after, initial;
};

SentBack sendBackAfter(const Change& change, const std::string& firstState)
{
    const std::string start =
        loadExample("dynamic-jobs.xml") + "concreteGetSuccessor\n1\n1 0 4 0 0 0 1\n1 0 0 0\n.\n";
    const auto back = [](const std::string& state) {
        return "concreteGetSuccessor\n0\n" + state + "\n0\n.\n";
    };
    const auto readStart = [&change](reply::ReplyReader& reader) {
        if (!reader.greeting() || !reader.read("newXMLSystem3").loaded) return false;
        reader.read("concreteGetSuccessor");
        for (const std::string& command : change.commands) {
            const reply::Reply changed = reader.read(command);
            EXPECT_EQ(changed.status, "ok") << changed.message;
        }
        return true;
    };
    SentBack result;
    const ServerRun run = runServer(start + change.text + back(firstState));
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    reply::ReplyReader reader(run.output);
    if (!readStart(reader)) return result;
    result.before = reader.read("concreteGetSuccessor");
    if (!result.before.concreteState) return result;

    const ServerRun second =
        runServer(start + change.text + back(firstState) +
                  back(result.before.concreteState->message()) + "getInitialState\n");
    reply::ReplyReader secondReader(second.output);
    if (!readStart(secondReader)) return result;
    secondReader.read("concreteGetSuccessor");
    result.after = secondReader.read("concreteGetSuccessor");
    result.initial = secondReader.read("getInitialState");
    return result;
}

Change options(const std::vector<std::string>& lines)
{
    Change change;
    for (const std::string& line : lines) {
        change.text += "setOptions\n" + line + "\n.\n";
        change.commands.push_back("setOptions");
    }
    return change;
}

Change statistical(const std::string& text) { return {query(text), {"modelCheck"}}; }

// A concrete state the server wrote is read back as long as the same model
// is loaded: an option change that builds the model checker anew, or a
// statistical query of any kind, keeps the instances it names; and the
// symbolic initial state names the clocks of the load listing only.
TEST(DynamicSession, AStateWrittenIsReadBackAfterEveryChange)
{
    const std::string start =
        loadExample("dynamic-jobs.xml") + "concreteGetSuccessor\n1\n1 0 4 0 0 0 1\n1 0 0 0\n.\n";
    const ServerRun first = runServer(start);
    reply::ReplyReader reader(first.output);
    ASSERT_TRUE(reader.greeting());
    ASSERT_TRUE(reader.read("newXMLSystem3").loaded);
    const reply::Reply spawned = reader.read("concreteGetSuccessor");
    ASSERT_TRUE(spawned.concreteState) << spawned.message;
    ASSERT_GT(spawned.concreteState->locations.size(), 1u);
    const std::string state = spawned.concreteState->message();

    const std::vector<Change> changes = {
        options({"zoneFormat 0", "zoneFormat 1"}),
        options({"trace 1"}),
        options({"order 1"}),
        options({"reduction 0"}),
        options({"hashsize 20"}),
        options({"extrapolation 1"}),
        options({"statistical 0.01 0.01 0.05 0.05 0.05 0.9 1.1 0 0 4096 0.01"}),
        statistical("Pr[<=10](<> finished >= 6)"),
        statistical("Pr[<=10](<> finished >= 2) >= 0.5"),
        statistical("E[<=10; 50](max: numOf(Job))"),
        statistical("simulate [<=5; 1]{finished}"),
        statistical("Pr[<=4](<> finished >= 1) >= Pr[<=4](<> finished >= 2)"),
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.text);
        const SentBack got = sendBackAfter(change, state);
        for (const reply::Reply* r : {&got.before, &got.after}) {
            EXPECT_EQ(r->status, "ok") << r->message;
            EXPECT_EQ(r->nested, "ok") << r->message;
        }
        // The same state comes back, with a slot more for each instance a
        // statistical query compiled meanwhile.
        ASSERT_TRUE(got.before.concreteState);
        const std::vector<int64_t>& sent = spawned.concreteState->locations;
        const std::vector<int64_t>& written = got.before.concreteState->locations;
        ASSERT_GE(written.size(), sent.size());
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), written.begin()));
        if (change.commands[0] == "setOptions") {
            EXPECT_EQ(got.before.concreteState->message(), state);
        }
        ASSERT_TRUE(got.initial.symbolicState) << got.initial.message;
        for (const reply::SymbolicState::Constraint& c : got.initial.symbolicState->zone) {
            EXPECT_LT(c.i, 2);
            EXPECT_LT(c.j, 2);
        }
    }
}

} // namespace
