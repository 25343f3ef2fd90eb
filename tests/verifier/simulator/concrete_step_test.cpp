// One step of the concrete simulator taken on a concrete state: the fault
// of a guard or a target invariant that does not hold, with the place in
// the model the user is shown, and the state a step that holds leads to;
// then a model with a dynamic template stepped through a spawn and an exit
// on its concrete state alone; and the intervals of a Gantt chart.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/location.h"
#include "model/system.h"
#include "simulator_fixture.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"

namespace {

using features::edge;
using features::location;

// P starts in A (x <= 10); its edges lead to B after x >= 2, to C (x <= 4)
// after x >= 1, to D strictly between 1 and 3, to G (x <= 2) after x >= 1
// with x reset, and to S (x < 3) after x >= 1.
std::string stepModel()
{
    const std::string locations = location("A", "x <= 10") + location("B") +
                                  location("C", "x <= 4") + location("D") +
                                  location("G", "x <= 2") + location("S", "x < 3");
    const std::string edges = edge("A", "B", "x >= 2", "") + edge("A", "C", "x >= 1", "") +
                              edge("A", "D", "x > 1 && x < 3", "") +
                              edge("A", "G", "x >= 1", "", "x = 0") + edge("A", "S", "x >= 1", "");
    return features::model("clock x;", features::templ("P", "", "", locations, "A", edges),
                           "system P;");
}

// A step that does not hold names the message key, the label it is about
// (as the document's path to it, the span covering the label's text) and
// that text; the guard is tried at the clock values as they are, with its
// strict bounds, and the target's invariant after the updates.
TEST(TakeTransition, AFaultNamesTheLabelThatDoesNotHold)
{
    const struct {
        const char* target;
        double x;
        const char* message;
        const char* path;
        const char* context;
    } cases[] = {
        {"B", 1, "$State_does_not_satisfy_guards_of_transition",
         "/nta/template[1]/transition[1]/label[1]", "x >= 2"},
        {"D", 1, "$State_does_not_satisfy_guards_of_transition",
         "/nta/template[1]/transition[3]/label[1]", "x > 1 && x < 3"},
        {"C", 5, "$State_violates_invariant", "/nta/template[1]/location[3]/label[1]", "x <= 4"},
        {"S", 3, "$State_violates_invariant", "/nta/template[1]/location[6]/label[1]", "x < 3"},
    };
    simulated::Model m(stepModel());
    ASSERT_NE(m.compiled.system, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("A -> ") + k.target + " at x = " + std::to_string(k.x));
        const auto s = m.initial();
        simulated::setClocks(*s, k.x);
        const std::optional<simulator::StepFault> fault =
            simulator::takeTransition(m.system(), *s, m.edge("P", "A", k.target));
        ASSERT_TRUE(fault.has_value());
        EXPECT_STREQ(fault->message, k.message);
        EXPECT_EQ(fault->context, k.context);
        EXPECT_EQ(m.compiled.document.findPosition(static_cast<uint32_t>(fault->where.start)).path,
                  k.path);
        EXPECT_EQ(fault->where.end - fault->where.start,
                  static_cast<int32_t>(std::string(k.context).size()));
    }
}

// A step that holds leaves the state in the target, the updates done: the
// clock a reset names goes to 0, the others keep their values.
TEST(TakeTransition, AStepThatHoldsMovesTheState)
{
    const struct {
        const char* target;
        double x;
        double after;
    } cases[] = {{"G", 1, 0}, {"D", 1.5, 1.5}, {"B", 2, 2}, {"C", 4, 4}};
    simulated::Model m(stepModel());
    ASSERT_NE(m.compiled.system, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string("A -> ") + k.target);
        const auto s = m.initial();
        simulated::setClocks(*s, k.x);
        EXPECT_FALSE(simulator::takeTransition(m.system(), *s, m.edge("P", "A", k.target)));
        EXPECT_EQ(s->getLocation(0)->name, k.target);
        EXPECT_EQ(s->getClockValues().values.at(1), k.after);
    }
}

// S sends on c (v = 1) or broadcasts b (v = 2); each R(k) receives either
// and writes its w from v, which the sender's update has set by then.
std::string updateOrderModel()
{
    const std::string sender =
        features::templ("S", "", "", location("s0") + location("s1"), "s0",
                        edge("s0", "s1", "", "c!", "v = 1") + edge("s0", "s1", "", "b!", "v = 2"));
    const std::string receiver =
        features::templ("R", "const int k", "int w;", location("r0") + location("r1"), "r0",
                        edge("r0", "r1", "", "c?", "w = 10 * v + k") +
                            edge("r0", "r1", "", "b?", "w = 10 * v + k"));
    return features::model("chan c; broadcast chan b; int v;", sender + receiver,
                           "R1 = R(1); R2 = R(2); system S, R1, R2;");
}

// The updates of a synchronisation run sender first, then the receivers in
// process order, in whatever order the edges were named: the state a step
// leads to does not depend on how the client listed the transition.
TEST(TakeTransition, TheSendersUpdateRunsFirstInWhateverOrderTheEdgesAreNamed)
{
    simulated::Model m(updateOrderModel());
    ASSERT_NE(m.compiled.system, nullptr);
    const struct {
        const char* name;
        std::vector<const Edge*> edges;
        std::vector<int32_t> w;
    } cases[] = {
        {"sender first",
         {m.edgeOf("S", "s0", "s1", "c!"), m.edgeOf("R1", "r0", "r1", "c?")},
         {11, 0}},
        {"receiver first",
         {m.edgeOf("R1", "r0", "r1", "c?"), m.edgeOf("S", "s0", "s1", "c!")},
         {11, 0}},
        {"receiver first, the sender a later process",
         {m.edgeOf("R2", "r0", "r1", "c?"), m.edgeOf("S", "s0", "s1", "c!")},
         {0, 12}},
        {"a broadcast named backwards",
         {m.edgeOf("R2", "r0", "r1", "b?"), m.edgeOf("R1", "r0", "r1", "b?"),
          m.edgeOf("S", "s0", "s1", "b!")},
         {21, 22}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto s = m.initial();
        EXPECT_FALSE(
            simulator::takeTransition(m.system(), *s, simulated::Model::transition(k.edges)));
        EXPECT_EQ(s->getLocation(0)->name, "s1");
        const std::vector<int32_t> values{m.value(*s, "R1.w"), m.value(*s, "R2.w")};
        EXPECT_EQ(values, k.w);
    }
}

// The Gantt chart g shows 1 while x >= 2, 2 while x < 1 and 3 while y >= 1,
// for P in A (x <= 5), in the urgent U, or in S, where y is stopped.
TEST(GanttIntervals, EachEntryShowsTheDelaysForWhichItsConditionHolds)
{
    const std::string locations =
        location("A", "x <= 5") + location("U", "", "<urgent/>") + location("S", "y' == 0");
    simulated::Model m(
        features::model("clock x, y;", features::templ("P", "", "", locations, "A", ""),
                        "system P;\ngantt {\ng: x >= 2 -> 1, x < 1 -> 2, y >= 1 -> 3;\n}"));
    ASSERT_NE(m.compiled.system, nullptr);
    const struct {
        const char* location;
        double x, y;
        std::vector<std::string> intervals;
    } cases[] = {
        {"A", 0, 0, {"1 [2, inf)", "2 [0, 1)", "3 [1, inf)"}},
        {"A", 1.5, 3, {"1 [0.5, inf)", "3 [0, inf)"}},
        // Time may not pass: what holds now, for no delay but 0.
        {"U", 0.5, 0, {"2 [0, 0]"}},
        // y keeps its value: y >= 1 holds never, or for ever.
        {"S", 0, 0, {"1 [2, inf)", "2 [0, 1)"}},
        {"S", 0, 1, {"1 [2, inf)", "2 [0, 1)", "3 [0, inf)"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.location) + " at x = " + std::to_string(k.x) +
                     ", y = " + std::to_string(k.y));
        const auto s = m.initial();
        m.place(*s, "P", k.location);
        s->getClockValues().values.at(1) = k.x;
        s->getClockValues().values.at(2) = k.y;
        std::vector<std::string> intervals;
        for (const simulator::GanttInterval& i : simulator::ganttIntervals(m.system(), *s)) {
            EXPECT_EQ(i.chart, 0);
            intervals.push_back(std::to_string(i.value) + " " + simulated::text(i.window));
        }
        EXPECT_EQ(intervals, k.intervals);
    }
}

// Boss spawns a Job every time unit or two (t between 1 and 2); a Job may
// exit after c >= 2 and must by c <= 3, adding its id to done.
std::string jobsModel()
{
    const std::string boss = features::templ(
        "Boss", "", "clock t;", location("idle", "t <= 2"), "idle",
        edge("idle", "idle", "t >= 1 && made < 10", "", "spawn Job(made + 1), made++, t = 0"));
    const std::string job =
        features::templ("Job", "int id", "clock c;", location("w", "c <= 3") + location("g"), "w",
                        edge("w", "g", "c >= 2", "", "done = done + id, exit()"));
    return features::model("dynamic Job(int id); int[0,10] made; int[0,10] done;", boss + job,
                           "system Boss;");
}

// A model with a dynamic template is stepped on its concrete state: the
// spawn brings the instance into the state with its own clock and
// parameter, its exit is offered within the delay the Boss's invariant
// still permits, and the exit takes it out again. The listing spawns on a
// copy of the state, which leaves the system one instance slot ahead of
// the state; the state is fitted to it before it is shown.
TEST(TakeTransition, ADynamicInstanceIsSpawnedAndExitsOnTheConcreteState)
{
    simulated::Model m(jobsModel());
    ASSERT_NE(m.compiled.system, nullptr);
    System& system = m.system();
    ASSERT_TRUE(simulator::hasDynamicTemplates(system));
    const auto s = m.initial();
    EXPECT_EQ(simulated::texts(simulator::transitionRecords(m.registry, system, *s)),
              std::vector<std::string>{"Boss>idle [1, inf) fires [1, 2]"});

    simulated::delay(*s, 1);
    ASSERT_FALSE(simulator::takeTransition(system, *s, m.edge("Boss", "idle", "idle")));
    EXPECT_EQ(m.value(*s, "made"), 1);
    ASSERT_EQ(s->getLocationCount(), 2u);
    ASSERT_NE(s->getLocation(1), nullptr);
    EXPECT_EQ(s->getLocation(1)->name, "w");

    const std::vector<simulator::TransitionRecord> records =
        simulator::transitionRecords(m.registry, system, *s);
    EXPECT_EQ(simulated::texts(records),
              (std::vector<std::string>{"Boss>idle [1, inf) fires [1, 2]",
                                        "Job(1)>g [2, inf) fires [2, 2]"}));
    simulator::fitToSystem(system, *s);
    EXPECT_EQ(s->getLocationCount(), 3u);
    EXPECT_EQ(s->getLocation(2), nullptr);
    EXPECT_EQ(simulated::text(simulator::permittedDelay(system, *s)), "[0, 2]");

    // Too early for the exit: its guard's fault, the instance still there.
    ASSERT_EQ(records.size(), 2u);
    const Transition exit = records[1].transition;
    simulated::delay(*s, 1);
    {
        const auto early = std::make_unique<ConcreteState>(*s);
        const std::optional<simulator::StepFault> fault =
            simulator::takeTransition(system, *early, exit);
        ASSERT_TRUE(fault.has_value());
        EXPECT_STREQ(fault->message, "$State_does_not_satisfy_guards_of_transition");
        EXPECT_EQ(fault->context, "c >= 2");
    }
    simulated::delay(*s, 1);
    ASSERT_FALSE(simulator::takeTransition(system, *s, exit));
    EXPECT_EQ(m.value(*s, "done"), 1);
    EXPECT_EQ(s->getLocation(1), nullptr);
    // Only the Boss is left, on its bound: it must spawn now.
    EXPECT_EQ(simulated::texts(simulator::transitionRecords(m.registry, system, *s)),
              std::vector<std::string>{"Boss>idle [0, inf) fires [0, 0]"});
}

} // namespace
