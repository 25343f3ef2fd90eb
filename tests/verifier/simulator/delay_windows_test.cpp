// The delays of the concrete simulator on one automaton whose edges out of A
// each show one way a window is made: the delay a state's invariants permit,
// and per offered transition the delays after which its guards hold and
// those after which it can be taken. The model is read once as it is and
// once with a dynamic template declared (never spawned), which sends the
// windows through their computation on the concrete state instead of the
// symbolic one: both must give the same windows.

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "simulator_fixture.h"
#include "verifier/simulator/delay_windows.h"

namespace {

using features::edge;
using features::location;

// P starts in A (x <= 10). The edges out of A lead to: B, after x >= 2;
// C (x <= 4), after x >= 1; D, strictly between 1 and 3; F (x <= 2), only
// after x >= 5; G (x <= 2), after x >= 1 with x reset; H, after x > 20,
// beyond A's invariant; S (x < 3), after x >= 1; B again while x < 2. U is
// urgent with an edge to B after x >= 1; K is committed.
std::string windowsModel(bool dynamic)
{
    const std::string locations =
        location("A", "x <= 10") + location("B") + location("C", "x <= 4") + location("D") +
        location("F", "x <= 2") + location("G", "x <= 2") + location("H") + location("S", "x < 3") +
        location("U", "", "<urgent/>") + location("K", "", "<committed/>");
    const std::string edges = edge("A", "B", "x >= 2", "") + edge("A", "C", "x >= 1", "") +
                              edge("A", "D", "x > 1 && x < 3", "") + edge("A", "F", "x >= 5", "") +
                              edge("A", "G", "x >= 1", "", "x = 0") + edge("A", "H", "x > 20", "") +
                              edge("A", "S", "x >= 1", "") + edge("A", "B", "x < 2", "") +
                              edge("U", "B", "x >= 1", "");
    std::string templates = features::templ("P", "", "", locations, "A", edges);
    std::string globals = "clock x;";
    if (dynamic) {
        globals += " dynamic Job(int id);";
        templates += features::templ("Job", "int id", "", location("w"), "w", "");
    }
    return features::model(globals, templates, "system P;");
}

// The latest delay is read off the invariant of the current location:
// weak or strict as the invariant is, none without one, and 0 alone where
// time may not pass. A state on its bound may not let any time pass.
TEST(PermittedDelay, FollowsTheInvariantOfTheCurrentLocation)
{
    const struct {
        const char* location;
        double x;
        const char* permitted;
    } cases[] = {
        {"A", 0, "[0, 10]"}, {"A", 2.5, "[0, 7.5]"}, {"B", 1, "[0, inf)"}, {"S", 1, "[0, 2)"},
        {"C", 4, "[0, 0]"},  {"U", 1, "[0, 0]"},     {"K", 1, "[0, 0]"},
    };
    for (const bool dynamic : {false, true}) {
        simulated::Model m(windowsModel(dynamic));
        ASSERT_NE(m.compiled.system, nullptr);
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(dynamic ? "dynamic " : "static ") + k.location);
            const auto s = m.initial();
            m.place(*s, "P", k.location);
            simulated::setClocks(*s, k.x);
            EXPECT_EQ(simulated::text(simulator::permittedDelay(m.system(), *s)), k.permitted);
        }
    }
}

// The state text is never written from a state that breaks its own
// invariants; asking for its delay is a fault of the caller, never the
// client's, of a class of its own that replaying a recorded run names.
TEST(PermittedDelay, AStatePastItsInvariantIsAFault)
{
    simulated::Model m(windowsModel(false));
    ASSERT_NE(m.compiled.system, nullptr);
    const auto s = m.initial();
    m.place(*s, "P", "C");
    simulated::setClocks(*s, 4.5);
    try {
        simulator::permittedDelay(m.system(), *s);
        ADD_FAILURE() << "no fault";
    } catch (const simulator::StateOutsideInvariants& fault) {
        EXPECT_EQ(dynamic_cast<const ClientError*>(&fault), nullptr);
    }
}

class TransitionRecords : public ::testing::TestWithParam<bool> {};

// Enabling windows reach as far as the guards hold, past the invariant of
// the source; firing windows stop where the source's or the target's
// invariant (after the updates) would break, and keep the strictness of
// the bound that cuts them. A guard that holds only where the target's
// invariant cannot, or only beyond the source's invariant, is enabled and
// never fires; one that can no longer become true is not offered at all.
// From an urgent location a transition fires at once or not at all.
TEST_P(TransitionRecords, WindowsOfEnablingAndFiring)
{
    const struct {
        const char* location;
        double x;
        std::vector<std::string> records;
    } cases[] = {
        {"A",
         0,
         {"P>B [2, inf) fires [2, 10]", "P>C [1, inf) fires [1, 4]", "P>D (1, 3) fires (1, 3)",
          "P>F [5, inf) fires never", "P>G [1, inf) fires [1, 10]", "P>H (20, inf) fires never",
          "P>S [1, inf) fires [1, 3)", "P>B [0, 2) fires [0, 2)"}},
        {"A",
         2.5,
         {"P>B [0, inf) fires [0, 7.5]", "P>C [0, inf) fires [0, 1.5]",
          "P>D [0, 0.5) fires [0, 0.5)", "P>F [2.5, inf) fires never",
          "P>G [0, inf) fires [0, 7.5]", "P>H (17.5, inf) fires never",
          "P>S [0, inf) fires [0, 0.5)"}},
        {"U", 0, {"P>B [1, inf) fires never"}},
        {"U", 1, {"P>B [0, inf) fires [0, 0]"}},
        {"K", 1, {}},
    };
    simulated::Model m(windowsModel(GetParam()));
    ASSERT_NE(m.compiled.system, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.location) + " at x = " + std::to_string(k.x));
        const auto s = m.initial();
        m.place(*s, "P", k.location);
        simulated::setClocks(*s, k.x);
        EXPECT_EQ(simulated::texts(simulator::transitionRecords(m.registry, m.system(), *s)),
                  k.records);
    }
}

INSTANTIATE_TEST_SUITE_P(StaticAndDynamic, TransitionRecords, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dynamic" : "Static"; });

// y is stopped in A: the bound y <= 2 of A's invariant never runs out, a
// guard on y holds from now on for ever or never, and y arrives in C
// (y <= 3) with the value it had. x runs throughout.
std::string stopwatchModel(bool dynamic)
{
    const std::string locations =
        location("A", "y <= 2 && y' == 0") + location("B") + location("C", "y <= 3");
    const std::string edges = edge("A", "B", "y >= 1", "") +
                              edge("A", "B", "x >= 1 && y <= 2", "") + edge("A", "C", "x >= 1", "");
    std::string templates = features::templ("P", "", "", locations, "A", edges);
    std::string globals = "clock x, y;";
    if (dynamic) {
        globals += " dynamic Job(int id);";
        templates += features::templ("Job", "int id", "", location("w"), "w", "");
    }
    return features::model(globals, templates, "system P;");
}

TEST(StoppedClocks, KeepTheirValuesWhileTheDelayPasses)
{
    const struct {
        double y;
        std::vector<std::string> records;
    } cases[] = {
        {0, {"P>B [1, inf) fires [1, inf)", "P>C [1, inf) fires [1, inf)"}},
        {1,
         {"P>B [0, inf) fires [0, inf)", "P>B [1, inf) fires [1, inf)",
          "P>C [1, inf) fires [1, inf)"}},
    };
    for (const bool dynamic : {false, true}) {
        simulated::Model m(stopwatchModel(dynamic));
        ASSERT_NE(m.compiled.system, nullptr);
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(dynamic ? "dynamic" : "static") +
                         ", y = " + std::to_string(k.y));
            const auto s = m.initial();
            s->getClockValues().values.at(2) = k.y; // x is clock 1, y clock 2
            EXPECT_EQ(simulated::text(simulator::permittedDelay(m.system(), *s)), "[0, inf)");
            EXPECT_EQ(simulated::texts(simulator::transitionRecords(m.registry, m.system(), *s)),
                      k.records);
        }
    }
}

// A broadcast whose receivers have clock guards is offered once per set of
// receivers, each with the delays at which exactly that set receives: the
// sender alone before R1's guard x >= 1 holds, with R1 until R2's x >= 2
// holds, then with both. A receiver already in r1 takes no part.
TEST(TransitionRecords, ABroadcastIsOfferedOncePerSetOfReceivers)
{
    const std::string sender = features::templ("S", "", "", location("s0") + location("s1"), "s0",
                                               edge("s0", "s1", "", "go!"));
    const std::string receiver =
        features::templ("R", "const int lim", "", location("r0") + location("r1"), "r0",
                        edge("r0", "r1", "x >= lim", "go?"));
    const struct {
        bool dynamic;
        const char* r1;
        std::vector<std::string> records;
    } cases[] = {
        {false,
         "r0",
         {"S>s1 [0, 1) fires [0, 1)", "S>s1+R1>r1 [1, 2) fires [1, 2)",
          "S>s1+R1>r1+R2>r1 [2, inf) fires [2, inf)"}},
        {true,
         "r0",
         {"S>s1 [0, 1) fires [0, 1)", "S>s1+R1>r1 [1, 2) fires [1, 2)",
          "S>s1+R1>r1+R2>r1 [2, inf) fires [2, inf)"}},
        {false, "r1", {"S>s1 [0, 2) fires [0, 2)", "S>s1+R2>r1 [2, inf) fires [2, inf)"}},
        {true, "r1", {"S>s1 [0, 2) fires [0, 2)", "S>s1+R2>r1 [2, inf) fires [2, inf)"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.dynamic ? "dynamic, " : "static, ") + "R1 in " + k.r1);
        std::string templates = sender + receiver;
        std::string globals = "clock x; broadcast chan go;";
        if (k.dynamic) {
            globals += " dynamic Job(int id);";
            templates += features::templ("Job", "int id", "", location("w"), "w", "");
        }
        simulated::Model m(
            features::model(globals, templates, "R1 = R(1); R2 = R(2); system S, R1, R2;"));
        ASSERT_NE(m.compiled.system, nullptr);
        const auto s = m.initial();
        m.place(*s, "R1", k.r1);
        EXPECT_EQ(simulated::texts(simulator::transitionRecords(m.registry, m.system(), *s)),
                  k.records);
    }
}

} // namespace
