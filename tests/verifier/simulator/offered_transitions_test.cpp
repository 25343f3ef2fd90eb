// Why a transition the user chose is not one the concrete state offers,
// as the user reads it: the edges and processes named as the model names
// them, and a transition the state does offer let through, its own guards
// being the step's to check.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/process.h"
#include "model/system.h"
#include "simulator_fixture.h"
#include "verifier/simulator/concrete_step.h"
#include "verifier/simulator/delay_windows.h"
#include "verifier/simulator/offered_transitions.h"

namespace {

using features::edge;
using features::location;

// S sends the broadcast go from s0 to s1, or h to the committed s2, from
// which it returns counting n. Each R(lim) receives go after x >= lim, h
// on a self-loop, and returns from r1 to r0 on an internal edge.
std::string broadcastModel()
{
    const std::string sender = features::templ(
        "S", "", "", location("s0") + location("s1") + location("s2", "", "<committed/>"), "s0",
        edge("s0", "s1", "", "go!") + edge("s0", "s2", "", "h!") +
            edge("s2", "s0", "", "", "n = n + 1"));
    const std::string receiver =
        features::templ("R", "const int lim", "", location("r0") + location("r1"), "r0",
                        edge("r0", "r1", "x >= lim", "go?") + edge("r0", "r0", "", "h?") +
                            edge("r1", "r0", "", ""));
    return features::model("clock x; broadcast chan go; chan h; int n;", sender + receiver,
                           "R1 = R(1); R2 = R(2); system S, R1, R2;");
}

struct Chosen {
    const char* process;
    const char* from;
    const char* to;
};

TEST(Refusal, SaysWhyTheStateDoesNotOfferTheTransition)
{
    const struct {
        const char* name;
        const char* s;
        const char* r1;
        double x;
        std::vector<Chosen> edges;
        const char* why;
    } cases[] = {
        {"a broadcast without a receiver whose guard holds",
         "s0",
         "r0",
         1.5,
         {{"S", "s0", "s1"}},
         "the broadcast on go leaves out the edge R1: r0 -> r1 on go?, which can receive it"},
        {"a broadcast with exactly the receivers whose guards hold",
         "s0",
         "r0",
         1.5,
         {{"S", "s0", "s1"}, {"R1", "r0", "r1"}},
         ""},
        {"a broadcast before any receiver's guard holds", "s0", "r0", 0.5, {{"S", "s0", "s1"}}, ""},
        {"a handshake", "s0", "r0", 0, {{"S", "s0", "s2"}, {"R2", "r0", "r0"}}, ""},
        {"a handshake without its receiver",
         "s0",
         "r0",
         0,
         {{"S", "s0", "s2"}},
         "0 edges receive on the binary channel h, which takes one"},
        {"an edge from another location",
         "s1",
         "r0",
         0,
         {{"S", "s0", "s1"}},
         "the edge S: s0 -> s1 on go! does not leave the current location s1 of process 0 S"},
        {"an internal edge with a partner",
         "s0",
         "r1",
         0,
         {{"S", "s0", "s2"}, {"R1", "r1", "r0"}},
         "the edge R1: r1 -> r0 does not synchronise and is taken alone"},
        {"two channels",
         "s0",
         "r0",
         0,
         {{"S", "s0", "s1"}, {"R1", "r0", "r0"}},
         "the edges synchronise on different channels, go and h"},
        {"an edge that does not leave the committed location",
         "s2",
         "r1",
         0,
         {{"R1", "r1", "r0"}},
         "a process is in a committed location, and no edge of the transition leaves one"},
        {"the edge that leaves the committed location", "s2", "r1", 0, {{"S", "s2", "s0"}}, ""},
    };
    simulated::Model m(broadcastModel());
    ASSERT_NE(m.compiled.system, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto s = m.initial();
        m.place(*s, "S", k.s);
        m.place(*s, "R1", k.r1);
        simulated::setClocks(*s, k.x);
        std::vector<const Edge*> edges;
        for (const Chosen& c : k.edges) edges.push_back(m.edgeOf(c.process, c.from, c.to));
        EXPECT_EQ(
            simulator::refusal(m.registry, m.system(), *s, simulated::Model::transition(edges)),
            k.why);
    }
}

// A broadcast that takes a receiver whose guard fails is offered as far as
// the synchronisation goes: the step then fails on that receiver's guard,
// the text the user wrote on it.
TEST(Refusal, AReceiverWhoseGuardFailsIsLeftToTheStep)
{
    simulated::Model m(broadcastModel());
    ASSERT_NE(m.compiled.system, nullptr);
    const auto s = m.initial();
    simulated::setClocks(*s, 1.5);
    const Transition all = simulated::Model::transition(
        {m.edgeOf("S", "s0", "s1"), m.edgeOf("R1", "r0", "r1"), m.edgeOf("R2", "r0", "r1")});
    EXPECT_EQ(simulator::refusal(m.registry, m.system(), *s, all), "");
    const std::optional<simulator::StepFault> fault =
        simulator::takeTransition(m.system(), *s, all);
    ASSERT_TRUE(fault.has_value());
    EXPECT_STREQ(fault->message, "$State_does_not_satisfy_guards_of_transition");
    EXPECT_EQ(fault->context, "x >= lim");
    EXPECT_EQ(m.compiled.document.findPosition(static_cast<uint32_t>(fault->where.start)).path,
              "/nta/template[2]/transition[1]/label[1]");
}

// Two P's, each with self-loops sending and receiving on a and on b, b of
// higher priority; sending on b waits for x >= 1.
std::string priorityModel()
{
    const std::string loops = edge("l0", "l0", "", "a!") + edge("l0", "l0", "", "a?") +
                              edge("l0", "l0", "x >= 1", "b!") + edge("l0", "l0", "", "b?");
    return features::model("clock x; chan a, b; chan priority a < b;",
                           features::templ("P", "", "", location("l0"), "l0", loops),
                           "P1 = P(); P2 = P(); system P1, P2;");
}

// A synchronisation on a is offered only while the one on b is not enabled
// at the state's clock values: its window ends where b's begins, and a
// choice of it after that names the transition that blocks it, its edges
// told apart by their channels.
TEST(Refusal, AHigherPriorityBlocksOnlyWhileItIsEnabled)
{
    simulated::Model m(priorityModel());
    ASSERT_NE(m.compiled.system, nullptr);
    ASSERT_TRUE(m.system().hasPriorities);
    const auto sync = [&m](const char* sender, const char* receiver, const char* channel) {
        const std::string c(channel);
        return simulated::Model::transition(
            {m.edgeOf(sender, "l0", "l0", c + "!"), m.edgeOf(receiver, "l0", "l0", c + "?")});
    };
    const auto s = m.initial();
    EXPECT_EQ(simulated::texts(simulator::transitionRecords(m.registry, m.system(), *s)),
              (std::vector<std::string>{
                  "P1>l0+P2>l0 [0, 1) fires [0, 1)", "P2>l0+P1>l0 [0, 1) fires [0, 1)",
                  "P1>l0+P2>l0 [1, inf) fires [1, inf)", "P2>l0+P1>l0 [1, inf) fires [1, inf)"}));

    const std::string blocked = "the transition P1: l0 -> l0 on b! with P2: l0 -> l0 on b? has a "
                                "higher priority and is enabled";
    const struct {
        double x;
        Transition chosen;
        std::string why;
    } cases[] = {
        {0, sync("P1", "P2", "a"), ""},
        {1, sync("P1", "P2", "a"), blocked},
        {1, sync("P2", "P1", "a"), blocked},
        {1, sync("P1", "P2", "b"), ""},
        // Not yet enabled, but offered: the step reports the guard.
        {0.5, sync("P1", "P2", "b"), ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(simulator::edgeName(*k.chosen[0]) + " at x = " + std::to_string(k.x));
        simulated::setClocks(*s, k.x);
        EXPECT_EQ(simulator::refusal(m.registry, m.system(), *s, k.chosen), k.why);
    }
}

// Edges are named as the user drew them, the synchronisation added when
// there is one, since edges between the same locations differ only in it.
TEST(Names, EdgesAndProcessesAsTheModelNamesThem)
{
    {
        simulated::Model m(broadcastModel());
        ASSERT_NE(m.compiled.system, nullptr);
        EXPECT_EQ(simulator::edgeName(*m.edgeOf("S", "s0", "s1")), "S: s0 -> s1 on go!");
        EXPECT_EQ(simulator::edgeName(*m.edgeOf("R2", "r0", "r0")), "R2: r0 -> r0 on h?");
        EXPECT_EQ(simulator::edgeName(*m.edgeOf("R1", "r1", "r0")), "R1: r1 -> r0");
        EXPECT_EQ(simulator::edgeName(*m.edgeOf("S", "s2", "s0")), "S: s2 -> s0");
        EXPECT_EQ(simulator::processName(*m.system().getProcess(2), 2), "process 2 R2");
    }
    simulated::Model m(priorityModel());
    ASSERT_NE(m.compiled.system, nullptr);
    EXPECT_EQ(simulator::edgeName(*m.edgeOf("P1", "l0", "l0", "a!")), "P1: l0 -> l0 on a!");
    EXPECT_EQ(simulator::edgeName(*m.edgeOf("P1", "l0", "l0", "a?")), "P1: l0 -> l0 on a?");
}

} // namespace
